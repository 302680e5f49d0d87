// A project whose compressed bytes were altered must be refused, never loaded as if it were
// whole: the checksum at the end of the compressed stream is what tells.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <sstream>

#include "../../fuzz/sample_world.h"
#include "byte_fixture.h"
#include "persistence/project_container.h"
#include "persistence/root_archive.h"
#include "temp_dir.h"

namespace {

std::string payload_of(const Cube_Overworld& world) {
    std::ostringstream os;
    write_project_payload(os, [&](Output_Archive& ar) { put(ar, world); });
    return os.str();
}

std::string deflated(const std::string& raw, bool gzip) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, gzip ? 31 : 15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, raw.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// What zlib itself decodes from a whole stream; empty when it finds a fault.
std::string inflated(const std::string& data) {
    std::string out(1 << 22, '\0');
    uLongf size = out.size();
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                   data.size()) != Z_OK)
        return {};
    out.resize(size);
    return out;
}

// The altered payload compressed, with the checksum trailer of the original: the stream
// decompresses without a fault, and only its checksum shows the change.
std::string with_old_trailer(const std::string& original, const std::string& altered, bool gzip) {
    const std::string good = deflated(original, gzip);
    std::string bad = deflated(altered, gzip);
    const size_t trailer = gzip ? 8 : 4;  // gzip: CRC-32 and length; zlib: Adler-32
    bad.replace(bad.size() - trailer, trailer, good.substr(good.size() - trailer));
    return bad;
}

struct Loaded {
    std::unique_ptr<Cube_Overworld> world;
    std::string error;
};

Loaded load(const std::string& path) {
    Loaded r;
    std::string error_text;
    testing::internal::CaptureStdout();
    try {
        r.world = load_project_file(path, error_text);
    } catch (const std::exception& e) {
        r.error = e.what();
    }
    testing::internal::GetCapturedStdout();
    return r;
}

std::string bytes_of(double v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); }

class Project_Damage : public testing::Test {
protected:
    static void SetUpTestSuite() {
        testing::internal::CaptureStdout();
        world = fuzz_sample_world().release();
        testing::internal::GetCapturedStdout();
    }
    static void TearDownTestSuite() { delete world; }
    static Cube_Overworld* world;
};
Cube_Overworld* Project_Damage::world = nullptr;

TEST_F(Project_Damage, AlteredRasterOrResultIsRefusedByTheChecksum) {
    const std::string original = payload_of(*world);
    // One pixel of the electrode raster (the first metal pixel and the zeros before it) and
    // one stored result value.
    std::string raster(63, '\0');
    raster += '\x01';
    const size_t pixel = original.find(raster);
    ASSERT_NE(pixel, std::string::npos);
    const size_t result = original.find(bytes_of(1e-3));
    ASSERT_NE(result, std::string::npos);

    struct Case {
        const char* what;
        size_t at;
        std::string replacement;
    } cases[] = {{"raster", pixel + 63, std::string(1, '\0')}, {"result", result, bytes_of(2e-3)}};
    Temp_Dir dir;
    for (const auto& c : cases)
        for (bool gzip : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (gzip ? " gzip" : " zlib"));
            std::string altered = original;
            altered.replace(c.at, c.replacement.size(), c.replacement);

            // With a matching checksum the change loads: the bytes really are the raster or
            // the result, so the refusal below is the checksum's doing.
            write_file(dir.file("ok.korx"), deflated(altered, gzip));
            const Loaded changed = load(dir.file("ok.korx"));
            ASSERT_TRUE(changed.world) << changed.error;

            write_file(dir.file("bad.korx"), with_old_trailer(original, altered, gzip));
            const Loaded refused = load(dir.file("bad.korx"));
            EXPECT_FALSE(refused.world);
            EXPECT_NE(refused.error.find("incorrect data check"), std::string::npos) << refused.error;
        }
}

TEST_F(Project_Damage, EveryFlippedByteOfASavedProjectIsRefused) {
    Temp_Dir dir;
    std::string reason;
    testing::internal::CaptureStdout();
    const bool saved = save_project_file(*world, dir.file("p.korx"), reason);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(saved) << reason;
    const std::string whole = read_file(dir.file("p.korx"));
    ASSERT_TRUE(load(dir.file("p.korx")).world);
    const std::string payload = inflated(whole);
    // 40 places spread over the file, the header and the trailer included. A few bits of a
    // deflate stream do not change what it decodes to (zlib itself then finds nothing wrong);
    // such a flip is no damage, and the project loads.
    int refused = 0;
    for (size_t k = 0; k < 40; ++k) {
        const size_t at = k * (whole.size() - 1) / 39;
        std::string flipped = whole;
        flipped[at] = static_cast<char>(flipped[at] ^ 0x10);
        write_file(dir.file("f.korx"), flipped);
        const bool loaded = static_cast<bool>(load(dir.file("f.korx")).world);
        EXPECT_EQ(loaded, inflated(flipped) == payload) << "byte " << at << " of " << whole.size();
        refused += loaded ? 0 : 1;
    }
    EXPECT_GE(refused, 35);
}

// A payload that turns to zeros after its first bytes (with a checksum that matches) reads
// zeros as empty records: it must be refused, not loaded as an empty project that a save would
// then write over the file.
TEST_F(Project_Damage, APayloadOfZerosAfterItsStartIsRefused) {
    const std::string original = payload_of(*world);
    Temp_Dir dir;
    for (const size_t kept : {100u, 150u, 200u}) {
        SCOPED_TRACE(kept);
        const std::string zeroed = original.substr(0, kept) + std::string(original.size() - kept, '\0');
        write_file(dir.file("z.korx"), deflated(zeroed, false));
        const Loaded r = load(dir.file("z.korx"));
        EXPECT_FALSE(r.world);
        EXPECT_EQ(r.error.rfind("Damaged data: ", 0), 0u) << r.error;
    }
}

// A damaged layer size is refused before its raster is read: a raster that does not fill its
// stored size, and one far beyond the board's extent at its resolution. The sample board is
// 2 x 1 inch at 10 pixels per inch, its layers 20 x 10 pixels.
TEST_F(Project_Damage, LayerSizesThatDisagreeWithTheRasterOrTheBoardAreRefused) {
    const std::string original = payload_of(*world);
    const std::string head = i32(0) + i32(20) + i32(10) + f64(0.06) + f64(4.2);
    const size_t at = original.find(head);
    ASSERT_NE(at, std::string::npos);
    const size_t pixels = original.find(u64(200) + std::string(200, '\0'), at);
    ASSERT_NE(pixels, std::string::npos);
    const std::string label = "layer 1 from the bottom (fuzz-layer): ";

    struct Case {
        const char* what;
        int32_t width, height;
        std::string raster;  // count and bytes in place of the stored 200 bytes
        std::string error;
    } cases[] = {
        {"one bit flipped in the height", 20, 10 | (1 << 23), u64(200) + std::string(200, '\0'),
         label + "raster holds 200 bytes, 20 x 8388618 needs 167772360"},
        {"one bit flipped in the width", 20 | (1 << 16), 10, u64(200) + std::string(200, '\0'),
         label + "raster holds 200 bytes, 65556 x 10 needs 655560"},
        {"raster shorter than its size", 20, 10, u64(199) + std::string(199, '\0'),
         label + "raster holds 199 bytes, 20 x 10 needs 200"},
        // The 1.6 G bytes the count announces are not there: the refusal comes before reading.
        {"size and count far beyond the board", 40000, 40000, u64(1600000000),
         label + "a raster of 40000 x 40000 pixels on a board of 20 x 10 pixels"},
        {"whole raster far beyond the board", 400, 10, u64(4000) + std::string(4000, '\0'),
         label + "a raster of 400 x 10 pixels on a board of 20 x 10 pixels"},
    };
    Temp_Dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string damaged = original;
        damaged.replace(pixels, 8 + 200, c.raster);
        damaged.replace(at, head.size(), i32(0) + i32(c.width) + i32(c.height) + f64(0.06) + f64(4.2));
        write_file(dir.file("d.korx"), deflated(damaged, false));
        const Loaded r = load(dir.file("d.korx"));
        EXPECT_FALSE(r.world);
        EXPECT_EQ(r.error, "Damaged data: " + c.error);
    }

    // An edited stack-up whose resolution was lowered keeps its rasters until it is rebuilt:
    // the resolution of the other stack-up still admits them.
    Cube_Overworld edited = *world;
    edited.modified_stackup.dpi = 1;
    write_file(dir.file("e.korx"), deflated(payload_of(edited), false));
    const Loaded lowered = load(dir.file("e.korx"));
    ASSERT_TRUE(lowered.world) << lowered.error;
    EXPECT_EQ(lowered.world->modified_stackup.layers.at(0).width, 20);
}

}  // namespace
