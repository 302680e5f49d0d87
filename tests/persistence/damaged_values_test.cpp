// Damaged counts, class versions and sizes in a project's archive are refused with a message
// naming the limit, before the loader allocates or loops on them.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "archive_io.h"
#include "byte_fixture.h"
#include "persistence/layer_archive.h"

// A record that older versions stored without any field.
struct Sometimes_Empty {
    double value = 0;
};
CEREAL_CLASS_VERSION(Sometimes_Empty, 1)
void save(Output_Archive& ar, const Sometimes_Empty& r, std::uint32_t) { put(ar, r.value); }
void load(Input_Archive& ar, Sometimes_Empty& r, std::uint32_t version) {
    if (version >= 1) get(ar, r.value);
}

namespace {

std::string read_error(const std::string& bytes) {
    std::vector<Sometimes_Empty> v;
    try {
        read_with(bytes, [&](Input_Archive& ar) { get(ar, v); });
    } catch (const cereal::Exception& e) {
        return e.what();
    }
    return "no error, " + std::to_string(v.size()) + " elements";
}

TEST(Damaged_Archive, ListOfEmptyElementsIsRefusedAtTheLimit) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(read_error(u64(uint64_t{1} << 60) + u32(0)).find("limit on empty list elements"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));  // a hang guard, not a speed target
    // Up to the limit such a list is read: old files may hold a few.
    EXPECT_EQ(read_error(u64(1000) + u32(0)), "no error, 1000 elements");
    // Elements that take bytes end with the data, as before.
    EXPECT_NE(read_error(u64(uint64_t{1} << 60) + u32(1) + f64(1)).find("Failed to read"), std::string::npos);
}

TEST(Damaged_Archive, ClassVersionNewerThanTheProgramIsRefused) {
    const std::string e = read_error(u64(1) + u32(7) + f64(1));
    EXPECT_NE(e.find("class version 7 of Sometimes_Empty is out of range (newest known: 1)"), std::string::npos) << e;
    EXPECT_EQ(read_error(u64(1) + u32(1) + f64(1)), "no error, 1 elements");
}

TEST(Damaged_Archive, LayerSizesAndValuesThatMakeNoSenseAreRefused) {
    const Layer l(0, 3.0, 2, 1, 0.25, {0, 0}, "", false, DXF_settings{}, Drill_settings{});
    testing::internal::CaptureStdout();
    clear_layer_cache();
    const std::string bytes = write_with([&](Output_Archive& ar) { put(ar, std::vector<Layer>{l}); });
    testing::internal::GetCapturedStdout();
    const std::string head = i32(0) + i32(2) + i32(1) + f64(0.25) + f64(3.0);
    const size_t at = bytes.find(head);
    ASSERT_NE(at, std::string::npos);
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    struct Case {
        int32_t w, h;
        double thickness, permittivity;
        const char* limit;
    } cases[] = {
        {-1, 1, 0.25, 3.0, "limit on raster pixels"},
        {1 << 20, 1 << 20, 0.25, 3.0, "limit on raster pixels"},
        {2, 1, 1e308, 3.0, "limit on layer thickness"},
        {2, 1, 1e20, 3.0, "limit on layer thickness"},
        {2, 1, 5e-324, 3.0, "limit on layer thickness"},
        {2, 1, nan, 3.0, "limit on layer thickness"},
        {2, 1, inf, 3.0, "limit on layer thickness"},
        {2, 1, -0.1, 3.0, "limit on layer thickness"},
        {2, 1, 0.25, nan, "layer permittivity"},
        {2, 1, 0.25, inf, "layer permittivity"},
    };
    for (const auto& c : cases) {
        std::string damaged = bytes;
        damaged.replace(at, head.size(), i32(0) + i32(c.w) + i32(c.h) + f64(c.thickness) + f64(c.permittivity));
        std::vector<Layer> back;
        std::string error = "no error";
        testing::internal::CaptureStdout();
        try {
            read_with(damaged, [&](Input_Archive& ar) { get(ar, back); });
        } catch (const cereal::Exception& e) {
            error = e.what();
        }
        testing::internal::GetCapturedStdout();
        EXPECT_NE(error.find(c.limit), std::string::npos) << c.w << " " << c.h << " " << c.thickness << ": " << error;
    }
}

}  // namespace
