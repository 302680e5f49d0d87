/*
 * Checks a Layer as a container: its raster, the bytes of its source files, its content hash and
 * its editor's serial number. The constructor takes a declared size and a raster that may
 * disagree, so much of the testing is about a raster that is too short being kept and reported
 * while pixel access stays within it. Messages go to standard output, where the tests capture them
 * and compare the exact text.
 */
#include "layer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "debug_output.h"

namespace {

using Raster = std::vector<uint8_t>;

// Size and pixels are passed on unchecked, because some tests hand in a raster that is too short
// on purpose.
Layer make_layer(int32_t type, int32_t width, int32_t height, const Raster& pixels, double thickness = 0.1,
                 const std::string& path = "") {
    return Layer(type, 4.8, width, height, thickness, pixels, path, true, DXF_settings{}, Drill_settings{});
}

std::string temp_file(const std::string& name, const std::string& content) {
    const auto path = std::filesystem::temp_directory_path() / ("korvel_layer_test_" + name);
    // Binary mode keeps the bytes as given. The unnamed stream is closed at the end of this
    // statement, so the content is written out before the caller gets the path.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
}

TEST(Layer, ElectricLayerIsThinAndCarriesNoVias) {
    Layer l = make_layer(1, 2, 1, {0, 1}, 0.5);
    // Both layers are built with the same arguments but for the type, so the type alone decides:
    // type 1 drops the thickness of 0.5 and the via flag, type 0 keeps both.
    EXPECT_EQ(l.thickness, 0.0);
    EXPECT_FALSE(l.via_drill_layer);
    Layer d = make_layer(0, 2, 1, {0, 1}, 0.5);
    EXPECT_EQ(d.thickness, 0.5);
    EXPECT_TRUE(d.via_drill_layer);
    EXPECT_EQ(d.per_layer_sheet_resistance, 1.0);
    EXPECT_EQ(d.layer_material, 1);
    EXPECT_EQ(d.silkscreen_colour, (std::array<int32_t, 3>{255, 255, 255}));
}

TEST(Layer, ShortRasterIsReportedKeptAndNeverReadPastItsEnd) {
    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    Layer l = make_layer(1, 3, 2, {1, 1, 1, 1, 1});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nMaterial size mismatch");
    EXPECT_EQ(l.pixels.size(), 5u);
    EXPECT_EQ(l.width, 3);
    EXPECT_EQ(l.height, 2);
    // Index 1 * 3 + 1 = 4 is the last element present, so a short raster can still be read up to
    // its end.
    EXPECT_EQ(l.get_pixel({1, 1, 0}), 1);
    EXPECT_EQ(l.get_pixel({2, 1, 0}), 0);  // element 5 lies beyond the raster
    EXPECT_FALSE(l.set_pixel({2, 1, 0}, 1));
    // These work on whole rows and must cope with a last row of two pixels where three are
    // declared, without changing the raster's length.
    l.invert();
    l.mirror_x_pixels();
    l.mirror_y_pixels();
    EXPECT_EQ(l.pixels.size(), 5u);
}

TEST(Layer, PixelAccessOutsideTheRaster) {
    Layer l = make_layer(1, 3, 2, {1, 2, 3, 4, 5, 6});
    struct Case { V3i p; uint8_t value; };
    // Point (3, 0) would be index 3, which exists and holds 4; expecting 0 there shows that x is
    // checked against the width, not just the index against the raster's size.
    for (const Case& c : {Case{{0, 0, 0}, 1}, Case{{2, 1, 0}, 6}, Case{{-1, 0, 0}, 0}, Case{{3, 0, 0}, 0},
                          Case{{0, 2, 0}, 0}, Case{{0, -1, 0}, 0}}) {
        EXPECT_EQ(l.get_pixel(c.p), c.value) << c.p.x << "," << c.p.y;
        // The pixels inside hold 1 and 6, so a value other than 0 also marks the points where
        // writing must succeed.
        EXPECT_EQ(l.set_pixel(c.p, 9), c.value != 0) << c.p.x << "," << c.p.y;
    }
    Layer empty = make_layer(1, 0, 0, {});
    EXPECT_EQ(empty.get_pixel({0, 0, 0}), 0);
    EXPECT_FALSE(empty.set_pixel({0, 0, 0}, 1));
}

TEST(Layer, MirrorAndInvert) {
    struct Case { const char* what; void (Layer::*op)(); Raster expected; };
    const Raster rows = {1, 1, 0, 0, 0, 0};
    for (const Case& c : {Case{"rows reversed", &Layer::mirror_y_pixels, {0, 0, 0, 1, 1, 0}},
                          Case{"each row reversed", &Layer::mirror_x_pixels, {0, 1, 1, 0, 0, 0}}}) {
        Layer l = make_layer(1, 3, 2, rows);
        (l.*c.op)();
        EXPECT_EQ(l.pixels, c.expected) << c.what;
    }
    // With an odd number of rows the middle one stays where it is.
    Layer odd = make_layer(1, 1, 3, {1, 2, 3});
    odd.mirror_y_pixels();
    EXPECT_EQ(odd.pixels, (Raster{3, 2, 1}));
    // Inverting flips the lowest bit only, so 2 becomes 3 and not 0.
    Layer inv = make_layer(1, 3, 1, {0, 1, 2});
    inv.invert();
    EXPECT_EQ(inv.pixels, (Raster{1, 0, 3}));
}

TEST(Layer, ClearKeepsGeometryAndSettings) {
    // Four pixels for a 3 x 2 layer: clear must size the new raster from width and height, giving
    // 6 zeros, not from the old pixel count.
    Layer l = make_layer(0, 3, 2, {1, 1, 1, 1});
    l.mirror_x = l.mirror_y = l.inverted = true;
    l.source_path = "a.gbr";
    l.source_bytes = {'x'};
    l.additional_filenames = {"b"};
    l.additional_files = {{'y'}};
    l.name = "top";
    l.dxf_settings.is_dxf = true;
    testing::internal::CaptureStdout();
    l.clear();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(l.pixels, Raster(6, 0));
    EXPECT_TRUE(l.source_path.empty());
    EXPECT_TRUE(l.source_bytes.empty());
    EXPECT_TRUE(l.additional_filenames.empty());
    EXPECT_TRUE(l.additional_files.empty());
    EXPECT_FALSE(l.mirror_x || l.mirror_y || l.inverted);
    EXPECT_EQ(l.name, "top");
    EXPECT_TRUE(l.dxf_settings.is_dxf);
    EXPECT_EQ(l.thickness, 0.1);
}

TEST(Layer, SourceFilesAreReadWholeOrReported) {
    // The length of 8 is given because the text holds a zero byte, at which a plain C string would
    // end.
    const std::string good = temp_file("good.gbr", std::string("G04\0bin*", 8));
    const std::string missing = (std::filesystem::temp_directory_path() / "korvel_layer_test_missing.gbr").string();
    // A file left under this name would make the tests for a missing file fail.
    std::remove(missing.c_str());

    Layer l = make_layer(1, 1, 1, {0}, 0.0, good);
    EXPECT_EQ(l.source_path, good);
    EXPECT_EQ(std::string(l.source_bytes.begin(), l.source_bytes.end()), std::string("G04\0bin*", 8));

    testing::internal::CaptureStdout();
    // A failed load drops the old bytes but leaves source_path on the earlier file.
    l.load_source_file(missing);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nCould not open " + missing);
    EXPECT_TRUE(l.source_bytes.empty());
    EXPECT_EQ(l.source_path, good);

    testing::internal::CaptureStdout();
    // The constructor, unlike load_source_file, records the path even when the file cannot be
    // opened.
    Layer m = make_layer(1, 1, 1, {0}, 0.0, missing);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nCould not open " + missing);
    EXPECT_EQ(m.source_path, missing);

    const std::string empty = temp_file("empty.txt", "");
    // An empty file is still a file: it is listed with no bytes. The missing one is reported and
    // not listed, and the empty name is passed over without a message.
    m.add_source_file(empty);
    testing::internal::CaptureStdout();
    m.add_source_file(missing);
    m.add_source_file("");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nCould not open " + missing);
    ASSERT_EQ(m.additional_filenames, std::vector<std::string>{empty});
    ASSERT_EQ(m.additional_files.size(), 1u);
    EXPECT_TRUE(m.additional_files[0].empty());
}

TEST(Layer, SetPixelsReplacesTheRasterAndReportsAMismatch) {
    Layer l = make_layer(1, 1, 1, {0});
    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    l.set_pixels({1, 0, 1, 0}, 2, 2, "");
    // Three pixels for 2 x 2: the raster is replaced all the same. The single message captured
    // belongs to this call, as the first one fits.
    l.set_pixels({1, 0, 1}, 2, 2, "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nMaterial size mismatch");
    EXPECT_EQ(l.pixels, (Raster{1, 0, 1}));
    EXPECT_EQ(l.width, 2);
}

TEST(Layer, ContentHash) {
    // Reference values computed independently from the block and finalisation steps.
    Layer l = make_layer(1, 3, 3, {1, 0, 1, 1, 0, 0, 1, 0, 1});
    l.source_bytes = {'G', '0', '4', ' ', 't', 'e', 's', 't', '*'};
    EXPECT_EQ(l.hash_pixels(), 0x2549bc8c263b4b96ull);
    Layer eight = make_layer(1, 8, 1, {1, 0, 1, 1, 0, 0, 1, 0});
    EXPECT_EQ(eight.hash_pixels(), 0xd283f3f5df9b3368ull);
    EXPECT_EQ(make_layer(1, 0, 0, {}).hash_pixels(), 0u);

    // 9 x 1 holds the same nine pixels as 3 x 3, so the size can change without touching the
    // raster; size, name and thickness must not enter the hash.
    Layer other = l;
    other.width = 9;
    other.height = 1;
    other.name = "x";
    other.thickness = 1.0;
    EXPECT_EQ(other.hash_pixels(), l.hash_pixels());
    // Pixels 0 and 1 differ (1 and 0), so the swap keeps the amount of metal and changes only its
    // position.
    std::swap(other.pixels[0], other.pixels[1]);
    EXPECT_NE(other.hash_pixels(), l.hash_pixels());
}

TEST(Layer, EditorSerialNumbers) {
    Layer a = make_layer(1, 1, 1, {0});
    Layer b = make_layer(1, 1, 1, {0});
    // Serials come from a counter shared by the whole program, so the test compares them with each
    // other and not with fixed numbers. Building a layer takes the next one; copying a layer keeps
    // the old one.
    EXPECT_EQ(b.editor.serial, a.editor.serial + 1);
    Layer c = a;
    EXPECT_EQ(c.editor.serial, a.editor.serial);
    raise_editor_serial_above(a.editor.serial + 100);
    EXPECT_EQ(make_layer(1, 1, 1, {0}).editor.serial, a.editor.serial + 101);
}

TEST(Layer, MaterialPermittivity) {
    struct Case { int32_t material; double expected; };
    // Codes 1 to 4 have fixed values; 0 and the unknown 9 give back the 2.5 passed in.
    for (const Case& c : {Case{0, 2.5}, Case{1, 1.0}, Case{2, 4.8}, Case{3, 3.4}, Case{4, 7.0}, Case{9, 2.5}})
        EXPECT_EQ(material_permittivity(c.material, 2.5), c.expected) << c.material;
}

}  // namespace
