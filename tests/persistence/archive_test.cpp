/*
 * Checks the archive's byte layout against fixtures built by hand, so that a change to the stored
 * format fails here even if writing and reading still agree with each other. Values go through put
 * into a string, are compared with the expected bytes, and come back through get from the same or
 * a hand-made string. Items have no names in the data, so a read must ask for the same kinds of
 * values in the order they were written. Damaged input is judged by the exact text of the
 * exception.
 */
#include "persistence/archive.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "byte_fixture.h"

namespace {

using Bytes = std::string;

template <class F>
Bytes write_with(F&& f) {
    std::ostringstream os;
    {
        // The inner scope ends the archive before the string is taken, so anything its destructor
        // writes is part of the result.
        Output_Archive ar(os);
        f(ar);
    }
    return os.str();
}

template <class F>
void read_with(const Bytes& bytes, F&& f) {
    std::istringstream is(bytes);
    // The callers' lambdas take Input_Archive&, so this type has to bind to that reference.
    Project_Input_Archive ar(is);
    f(ar);
}

// Runs f on an archive over `bytes` and returns the message of the cereal::Exception it throws.
template <class F>
std::string read_error(const Bytes& bytes, F&& f) {
    try {
        read_with(bytes, f);
    } catch (const cereal::Exception& e) {
        return e.what();
    }
    // A read that succeeds gives this text instead of a message, so a case that expects an error
    // fails on the comparison. Exceptions of other types pass through to the test.
    return "no error";
}

TEST(Archive, BoolVectorIsCountAndOneBytePerElementAndAnyNonZeroReadsTrue) {
    const std::vector<bool> v{true, false, true};
    EXPECT_EQ(write_with([&](Output_Archive& ar) { put(ar, v); }), u64(3) + hex("01 00 01"));

    // Starts longer than the stored count, so the read has to shrink it from five elements to
    // three as well as overwrite them. The bytes 02 and ff both have to come back as true.
    std::vector<bool> back{false, false, false, false, false};
    read_with(u64(3) + hex("02 00 ff"), [&](Input_Archive& ar) { get(ar, back); });
    EXPECT_EQ(back, (std::vector<bool>{true, false, true}));

    bool b = false;
    read_with(hex("07"), [&](Input_Archive& ar) { get(ar, b); });
    EXPECT_TRUE(b);
}

TEST(Archive, StringIsByteCountThenRawBytes) {
    // The length is passed because the text holds a zero byte; without it the string would end
    // after "a".
    const std::string s("a\0b\xff", 4);
    const Bytes bytes = u64(4) + s;
    EXPECT_EQ(write_with([&](Output_Archive& ar) { put(ar, s); }), bytes);
    EXPECT_EQ(write_with([&](Output_Archive& ar) { put(ar, std::string()); }), u64(0));

    std::string back = "previous contents";
    read_with(bytes, [&](Input_Archive& ar) { get(ar, back); });
    EXPECT_EQ(back, s);
}

TEST(Archive, NumberVectorIsOneBlockAndNestedVectorsCountEachLevel) {
    const std::vector<std::vector<int32_t>> v{{1, -2}, {}};
    // Outer count 2, then the first inner vector as count 2 with 1 and -2 in four bytes each, then
    // the second as count 0 with no data.
    const Bytes bytes = u64(2) + u64(2) + hex("01 00 00 00 fe ff ff ff") + u64(0);
    EXPECT_EQ(write_with([&](Output_Archive& ar) { put(ar, v); }), bytes);

    std::vector<std::vector<int32_t>> back{{9}, {9}, {9}};
    read_with(bytes, [&](Input_Archive& ar) { get(ar, back); });
    EXPECT_EQ(back, v);
}

TEST(Archive, ZeroedRastersAreStoredAsVectorsOfTheirValues) {
    // The world's tables in both forms, of sizes about a page and about the size from which a
    // raster takes the system's pages, mostly zero: the same bytes, and each form reads the other's
    // (a file written with vectors reads into rasters); a cut file fails as the vectors' does.
    std::mt19937 rng(9044);
    std::vector<std::vector<int16_t>> vectors;
    std::vector<Zeroed_Raster<int16_t>> rasters;
    for (const size_t n : {size_t{0}, size_t{3}, size_t{2049}, size_t{32768}, size_t{70001}}) {
        std::vector<int16_t> v(n, 0);
        // Sets at most n / 1000 + 1 values: one for 3 elements, up to 71 for 70001. The test for n
        // > 0 keeps n - 1 from wrapping round for the empty vector.
        for (size_t k = 0; k < n / 1000 + 1 && n > 0; ++k)
            v[std::uniform_int_distribution<size_t>(0, n - 1)(rng)] = static_cast<int16_t>(rng());
        vectors.push_back(v);
        rasters.emplace_back(v.data(), v.size());
    }
    const Bytes bytes = write_with([&](Output_Archive& ar) { put(ar, vectors); });
    EXPECT_EQ(write_with([&](Output_Archive& ar) { put(ar, rasters); }), bytes);
    std::vector<Zeroed_Raster<int16_t>> back;
    read_with(bytes, [&](Input_Archive& ar) { get(ar, back); });
    EXPECT_EQ(back, rasters);
    // The cuts drop the last byte, end inside the values of the largest table, and end inside the
    // first inner count (8 bytes of outer count plus 4).
    for (size_t cut : {bytes.size() - 1, bytes.size() / 2, size_t{12}}) {
        const Bytes part = bytes.substr(0, cut);
        std::vector<std::vector<int16_t>> as_vectors;
        EXPECT_EQ(read_error(part, [&](Input_Archive& ar) { get(ar, back); }),
                  read_error(part, [&](Input_Archive& ar) { get(ar, as_vectors); }))
            << cut << " bytes";
    }
}

TEST(Archive, ClassVersionOfV3dStandsBeforeTheFirstObjectOnly) {
    const std::vector<V3d> none;
    const std::vector<V3d> list{{4, 5, 6}};
    const Bytes bytes = write_with([&](Output_Archive& ar) {
        put(ar, none);  // an empty vector writes no version
        put(ar, list);
        put(ar, V3d(1, 2, 3));
        put(ar, V3i(-1, 0, 7));
    });
    // The u32(0) after the count of 1 is the version, written once before 4, 5, 6; the single V3d
    // that follows has none. V3i is another class, so its first object brings its own version.
    const Bytes expected = u64(0) + u64(1) + u32(0) + f64(4) + f64(5) + f64(6) + f64(1) + f64(2) + f64(3) +
                           u32(0) + i32(-1) + i32(0) + i32(7);
    EXPECT_EQ(bytes, expected);

    std::vector<V3d> l1, l2;
    V3d a;
    V3i b;
    read_with(bytes, [&](Input_Archive& ar) {
        get(ar, l1);
        get(ar, l2);
        get(ar, a);
        get(ar, b);
    });
    EXPECT_EQ(l2, list);
    EXPECT_EQ(a, V3d(1, 2, 3));
    EXPECT_EQ(b, V3i(-1, 0, 7));
}

TEST(Archive, SharedPointeeIsStoredOnceAndSharedAgainAfterReading) {
    auto array = std::make_shared<std::vector<float>>(std::vector<float>{1.5f});
    const std::shared_ptr<std::vector<float>> none;
    const Bytes bytes = write_with([&](Output_Archive& ar) {
        put(ar, array);
        put(ar, array);
        put(ar, none);
    });
    // Read as little-endian numbers, the first id is 0x80000001: the high bit marks a pointee
    // whose data follows. The second use is the bare id 1, and a null pointer is id 0.
    EXPECT_EQ(bytes, hex("01 00 00 80") + u64(1) + f32(1.5f) + hex("01 00 00 00") + hex("00 00 00 00"));

    // c starts out non-null, so the last check shows that reading id 0 clears a pointer that was
    // set.
    std::shared_ptr<std::vector<float>> a, b, c = std::make_shared<std::vector<float>>();
    read_with(bytes, [&](Input_Archive& ar) {
        get(ar, a);
        get(ar, b);
        get(ar, c);
    });
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(*a, std::vector<float>{1.5f});
    EXPECT_FALSE(c);
}

TEST(Archive, DamagedDataGivesTheArchiveErrors) {
    std::shared_ptr<std::vector<float>> p;
    std::shared_ptr<std::vector<double>> q;
    double d = 0;
    std::vector<double> v;
    std::vector<std::vector<double>> vv;
    std::string s;
    // In the third case id 1 is first stored as a vector of float and then asked for as a vector
    // of double. The count of 2^40 doubles gives 2^40 * 8 = 8796093022208 bytes in the message, of
    // which 16 are there. The nested vector with the largest count reads its two empty elements
    // and fails on the count of the third, where no byte is left.
    const struct {
        Bytes bytes;
        std::function<void(Input_Archive&)> read;
        std::string message;
    } cases[] = {
        {hex("00 00 f8"), [&](Input_Archive& ar) { get(ar, d); },
         "Failed to read 8 bytes from input stream! Read 3"},
        {hex("05 00 00 00"), [&](Input_Archive& ar) { get(ar, p); },
         "Error while trying to deserialize a smart pointer. Could not find id 5"},
        {hex("01 00 00 80") + u64(0) + hex("01 00 00 00"),
         [&](Input_Archive& ar) { get(ar, p); get(ar, q); },
         "Error while trying to deserialize a smart pointer. Id 1 refers to data of another type"},
        // Counts far beyond the data: no allocation of their size, the short read names the block.
        {u64(uint64_t{1} << 40) + f64(1) + f64(2), [&](Input_Archive& ar) { get(ar, v); },
         "Failed to read 8796093022208 bytes from input stream! Read 16"},
        {u64(~uint64_t{0}) + "xy", [&](Input_Archive& ar) { get(ar, s); },
         "Failed to read 18446744073709551615 bytes from input stream! Read 2"},
        {u64(~uint64_t{0}) + u64(0) + u64(0), [&](Input_Archive& ar) { get(ar, vv); },
         "Failed to read 8 bytes from input stream! Read 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error(c.bytes, c.read), c.message);
}

}  // namespace
