// A project whose compressed bytes were altered must be refused, never loaded as if it were
// whole: the checksum at the end of the compressed stream is what tells.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <sstream>

#include "../../fuzz/sample_world.h"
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

}  // namespace
