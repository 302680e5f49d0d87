#include <gtest/gtest.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <random>
#include <cmath>
#include <fstream>
#include <sstream>

#include "dxf_test_util.h"
#include "gdal_interface/layer_export.h"
#include "import/gerber_raster.h"
#include "persistence/input_limits.h"
#include "../kill_rounds.h"
#include "layer.h"
#include "temporary_file.h"
#include "world.h"

using namespace dxf_test;

namespace {

Layer small_layer(int w, int h, std::vector<uint8_t> px) {
    return Layer(1, 1.0, w, h, 0.001, std::move(px), "", false, DXF_settings{}, Drill_settings{});
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool exists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

TEST(SaveLayerAsPng, PixelsAndRefusal) {
    Temp_dir dir;
    const Layer l = small_layer(2, 2, {1, 0, 0, 1});
    const std::string p = dir.path("a.png");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(save_layer_as_png(l, p).ok);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Saving to: " + p + " with a png of size 2:2\n");
    int w = 0, h = 0, n = 0;
    unsigned char* img = stbi_load(p.c_str(), &w, &h, &n, 3);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    const unsigned char want[12] = {255, 255, 255, 0, 0, 0, 0, 0, 0, 255, 255, 255};
    EXPECT_EQ(std::vector<unsigned char>(img, img + 12), std::vector<unsigned char>(want, want + 12));
    stbi_image_free(img);

    Layer bad = small_layer(3, 3, {1, 0});
    const Export_result r = save_layer_as_png(bad, dir.path("b.png"));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("b.png"), std::string::npos);
    EXPECT_FALSE(exists(dir.path("b.png")));
    testing::internal::CaptureStdout();
    const Export_result unwritable = save_layer_as_png(l, dir.path("no/dir/c.png"));
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(unwritable.ok);
}

TEST(ImageHelpers, ColoursLinesAndValueImages) {
    uint8_t r = 0, g = 0, b = 0;
    hsv_to_rgb(0.0f, 1.0f, 1.0f, r, g, b);
    EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{255, 0, 0}));
    hsv_to_rgb(1.0f / 3.0f, 1.0f, 1.0f, r, g, b);
    EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{0, 255, 0}));
    label_color(0, r, g, b);
    EXPECT_EQ(r + g + b, 0);
    label_color(7, r, g, b);
    EXPECT_GE(std::min({r, g, b}), 30);
    index_hue_color(-1, r, g, b);
    EXPECT_EQ(r + g + b, 0);
    // A line includes both ends and is clipped to the image.
    std::vector<uint8_t> img(5 * 4 * 3, 0);
    draw_image_line(img, -2, 0, 4, 3, 5, 4, 9, 9, 9);
    EXPECT_EQ(img[3 * (3 * 5 + 4)], 9);
    int lit = 0;
    for (size_t i = 0; i < img.size(); i += 3) lit += img[i] == 9;
    EXPECT_GE(lit, 4);
    Temp_dir dir;
    const std::string p = dir.path("v.png");
    ASSERT_TRUE(save_value_image_as_png({0, 5, 10, 1}, 2, 2, p, false));
    EXPECT_FALSE(save_value_image_as_png({0, 5, 10}, 2, 2, dir.path("bad.png"), false));
    int w = 0, h = 0, n = 0;
    unsigned char* im = stbi_load(p.c_str(), &w, &h, &n, 3);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ((std::vector<int>{im[0], im[1], im[2]}), (std::vector<int>{0, 0, 0}));    // 0: black
    EXPECT_EQ((std::vector<int>{im[6], im[7], im[8]}), (std::vector<int>{255, 0, 0}));  // largest: red
    stbi_image_free(im);
}

TEST(PolygonList, Text) {
    EXPECT_EQ(polygon_list_text({}, {}), "");
    EXPECT_EQ(polygon_list_text({{{0.5, 1, 0}, {1.25, 0.000012, 0}}, {}, {{12.3456789, -0.25, 0}, {1234567, 0, 0}}},
                                {true, true, false}),
              "BEGIN_POLY\nDARK\n0.5\n1\n1.25\n1.2e-05\nEND_POLY\n"
              "BEGIN_POLY\nDARK\nEND_POLY\n"
              "BEGIN_POLY\nCLEAR\n12.3457\n-0.25\n1.23457e+06\n0\nEND_POLY\n");
}

TEST(GerberExport, InputsForEachKindOfSource) {
    World world(0, 1, 0, 1, 100, false);
    // No source, no strokes: the stub and no polygon.
    Layer plain = small_layer(100, 100, std::vector<uint8_t>(100 * 100, 0));
    Gerber_export_input in = gerber_export_input(plain, &world);
    EXPECT_EQ(std::string(in.input_bytes.begin(), in.input_bytes.end()), kStubGerber);
    EXPECT_EQ(std::string(kStubGerber).size(), 60u);
    EXPECT_TRUE(in.polygons.empty());

    // A DXF source of three rings (one of them empty after reading) and one removing stroke:
    // the DXF rings first, DARK, then the stroke CLEAR; the input is the stub.
    const std::string dxf = drawing({{0, "LWPOLYLINE"}, {8, "L"}, {90, "3"}, {70, "1"}, {10, "0"}, {20, "0"}, {10, "1"},
                                     {20, "0"}, {10, "0"}, {20, "1"}, {0, "LINE"}, {8, "L"}, {10, "0"}, {20, "0"},
                                     {11, "2"}, {21, "2"}, {0, "POINT"}, {8, "L"}, {10, "3"}, {20, "3"}});
    Layer d = plain;
    d.source_bytes.assign(dxf.begin(), dxf.end());
    d.dxf_settings.is_dxf = true;
    d.dxf_settings.selected_layers = {"L"};
    d.editor.set_bitmap(make_editor_bitmap(world, d));
    Stroke s;
    s.kind = static_cast<int32_t>(Stroke_kind::filled_rectangle);
    s.points = {{0.1, 0.1, 0}, {0.2, 0.2, 0}};
    s.add_material = false;
    d.editor.add_stroke(s);
    in = gerber_export_input(d, &world);
    EXPECT_EQ(std::string(in.input_bytes.begin(), in.input_bytes.end()), kStubGerber);
    ASSERT_EQ(in.polygons.size(), 4u);
    EXPECT_EQ(in.dark, (std::vector<bool>{true, true, true, false}));
    EXPECT_EQ(in.polygons[2].size(), 1u);
    // Inverted, the drawing's rings clear the metal over the board window; the stroke keeps its
    // own polarity.
    d.inverted = true;
    in = gerber_export_input(d, &world);
    EXPECT_TRUE(in.invert);
    EXPECT_EQ(in.dark, (std::vector<bool>{false, false, false, false}));
    d.inverted = false;
    // A further drawing the raster joins adds its rings after the first one's, before the stroke;
    // one named without a stored copy adds nothing.
    d.additional_filenames = {"/boards/second.dxf", "/boards/gone.dxf"};
    d.additional_files = {d.source_bytes, {}};
    in = gerber_export_input(d, &world);
    EXPECT_EQ(in.dark, (std::vector<bool>{true, true, true, true, true, true, false}));
    EXPECT_TRUE(in.further.empty());
    d.additional_filenames.clear();
    d.additional_files.clear();

    // A Gerber source keeps its bytes; an undone stroke gives nothing; a layer offset moves the
    // edits into the design file's frame.
    Layer g = d;
    g.dxf_settings = DXF_settings{};
    const std::string gerber = "%MOIN*%\nD10*\nM02*\n";
    g.source_bytes.assign(gerber.begin(), gerber.end());
    g.x_offset = 1.5;
    in = gerber_export_input(g, &world);
    EXPECT_EQ(std::string(in.input_bytes.begin(), in.input_bytes.end()), gerber);
    ASSERT_EQ(in.polygons.size(), 1u);
    EXPECT_DOUBLE_EQ(in.polygons[0][0].x, 1.6);
    // The board window is given in the same frame.
    ASSERT_TRUE(in.window_known);
    EXPECT_EQ((std::array<double, 4>{in.x_min, in.x_max, in.y_min, in.y_max}), (std::array<double, 4>{1.5, 2.5, 0, 1}));
    g.editor.undo();
    EXPECT_TRUE(gerber_export_input(g, &world).polygons.empty());
    // Further files follow the first in their order, each in its own number format (the layer's
    // where the project kept none for it); one without a stored copy is left out, as the raster
    // leaves it.
    const std::string drill = "M48\nT1C0.03\n%\nT1\nX1000Y1000\nM30\n";
    Drill_settings own;
    own.use_format = true, own.decimals = 3;
    g.drill_settings.decimals = 5;
    g.additional_filenames = {"/boards/holes.drl", "/boards/gone.gbr", "/boards/old.gbr"};
    g.additional_files = {std::vector<char>(drill.begin(), drill.end()), {}, g.source_bytes};
    g.additional_drill_settings = {own};
    in = gerber_export_input(g, &world);
    EXPECT_EQ(in.input_path, g.source_path);
    ASSERT_EQ(in.further.size(), 2u);
    EXPECT_EQ(in.further[0].path, "/boards/holes.drl");
    EXPECT_EQ(std::string(in.further[0].bytes.begin(), in.further[0].bytes.end()), drill);
    EXPECT_EQ(in.further[0].drill.decimals, 3);
    EXPECT_EQ(in.further[1].path, "/boards/old.gbr");
    EXPECT_EQ(in.further[1].drill.decimals, 5);
}

// A stand-in converter: logs its arguments one per line beside itself, then copies its polygon
// list to the export path (or fails when asked to).
std::string fake_converter(const Temp_dir& dir, bool fail) {
    const std::string p = dir.file("conv.sh", std::string("#!/bin/sh\n") +
                                                  "for a in \"$@\"; do echo \"$a\"; done > args.log\n" +
                                                  (fail ? "exit 3\n" : "cp \"$6\" \"$4\"\n"));
    chmod(p.c_str(), 0755);
    return p;
}

TEST(GerberExport, RunsTheConverterWithWholeArguments) {
    Temp_dir dir;
    World world(0, 1, 0, 1, 100, false);
    Layer l = small_layer(100, 100, std::vector<uint8_t>(100 * 100, 0));
    l.editor.set_bitmap(make_editor_bitmap(world, l));
    Stroke s;
    s.kind = static_cast<int32_t>(Stroke_kind::filled_rectangle);
    s.points = {{0.1, 0.1, 0}, {0.2, 0.2, 0}};
    l.editor.add_stroke(s);
    const std::string out = dir.path("my export \"x\".gbr");
    testing::internal::CaptureStdout();
    const Export_result r = export_layer_as_gerber(l, out, fake_converter(dir, false), &world);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r.ok) << r.message;
    std::istringstream log(read_all(dir.path("args.log")));
    std::vector<std::string> args;
    for (std::string line; std::getline(log, line);) args.push_back(line);
    // Then the board window in the design file's frame, where the layer is simulated.
    ASSERT_EQ(args.size(), 14u);
    EXPECT_EQ(args[0], "-f");
    EXPECT_EQ(args[2], "-export_to");
    EXPECT_EQ(args[4], "-polygon_list_file");
    EXPECT_EQ(std::vector<std::string>(args.begin() + 6, args.end()),
              (std::vector<std::string>{"-xmin", "0", "-ymin", "0", "-xmax", "1", "-ymax", "1"}));
    EXPECT_EQ(read_all(out).substr(0, 16), "BEGIN_POLY\nDARK\n");
    // Both temporary files are gone, with the folder that held them.
    EXPECT_FALSE(exists(args[1]));
    EXPECT_FALSE(exists(args[5]));
    EXPECT_EQ(std::filesystem::path(args[1]).parent_path(), std::filesystem::path(args[5]).parent_path());
    EXPECT_FALSE(exists(std::filesystem::path(args[1]).parent_path().string()));

    // A failing converter is reported and leaves the earlier export in place.
    testing::internal::CaptureStdout();
    const Export_result f = export_layer_as_gerber(l, out, fake_converter(dir, true), &world);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(f.ok);
    EXPECT_NE(f.message.find("exit code 3"), std::string::npos) << f.message;
    EXPECT_EQ(read_all(out).substr(0, 16), "BEGIN_POLY\nDARK\n");
    testing::internal::CaptureStdout();
    const Export_result missing = export_layer_as_gerber(l, out, dir.path("none"), &world);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Could not start process"), std::string::npos);
    EXPECT_FALSE(missing.ok);
}

// TMPDIR set to a folder of the test's own for one scope.
class Own_Tmpdir {
public:
    explicit Own_Tmpdir(const std::string& folder) {
        if (const char* old = std::getenv("TMPDIR")) previous_ = old;
        std::filesystem::create_directories(folder);
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    ~Own_Tmpdir() {
        if (previous_.empty()) ::unsetenv("TMPDIR");
        else ::setenv("TMPDIR", previous_.c_str(), 1);
    }

private:
    std::string previous_;
};

size_t entries(const std::string& folder) {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) n += !e.path().empty();
    return n;
}

// What the converter says of its input copies is said of the layer; exports killed at any moment
// leave their copies in a folder that the next export (or start-up) removes.
TEST(GerberExport, ConverterMessagesNameTheLayerAndKilledExportsLeaveNothingForLong) {
    Temp_dir dir;
    const std::string tmp = dir.path("tmp");
    Own_Tmpdir scope(tmp);
    World world(0, 1, 0, 1, 100, false);
    Layer l = small_layer(100, 100, std::vector<uint8_t>(100 * 100, 0));
    l.source_path = "/boards/top copper.gbr";
    l.source_bytes = {'M', '0', '2', '*'};
    auto script = [&](const std::string& name, const std::string& body) {
        const std::string p = dir.file(name, "#!/bin/sh\n" + body);
        chmod(p.c_str(), 0755);
        return p;
    };
    testing::internal::CaptureStdout();
    const Export_result r = export_layer_as_gerber(
        l, dir.path("a.gbr"), script("oom.sh", "echo \"$2:0: out of memory ($6)\" >&2\nexit 1\n"), &world);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("/boards/top copper.gbr:0: out of memory (the layer's edits)"), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find(tmp), std::string::npos) << r.message;
    EXPECT_EQ(entries(tmp), 0u);

    const std::string slow = script("slow.sh", "sleep 0.05\ncp \"$6\" \"$4\"\n");
    const int kills = std::getenv("KORVEL_EXPORT_KILLS") ? std::atoi(std::getenv("KORVEL_EXPORT_KILLS")) : 10;
    std::mt19937 rng(3);
    const int killed = kill_at_random_moments(
        kills, rng, 60000, [&] { return export_layer_as_gerber(l, dir.path("b.gbr"), slow, &world).ok; },
        [&](int round) {
            // The folder of the export just cut off stays, and the one before it while its
            // converter, forked an instant before the kill, still holds a copy of the lock until
            // it is gone too: the folders do not pile up.
            ASSERT_LE(entries(tmp), 3u) << "round " << round;
        });
    EXPECT_GE(killed, kills);
    // Once the last converter child is gone, nothing is left; the count of tries bounds the wait.
    clear_abandoned(tmp, remove_abandoned_temporary_folders);
    EXPECT_EQ(entries(tmp), 0u) << folder_listing(tmp);
}

// A 1 x 1 inch layer at 100 dpi whose design file is one 0.2 inch pad.
const std::string kPadGerber = "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.2*%\nD10*\nX6000Y6000D03*\nM02*\n";
Layer pad_layer() {
    Layer l = small_layer(100, 100, std::vector<uint8_t>(100 * 100, 0));
    l.source_bytes.assign(kPadGerber.begin(), kPadGerber.end());
    return l;
}

TEST(GerberExport, RunsUnderTheImportLimitsAndGivesTheConvertersReason) {
    const std::string converter = std::string(KORVEL_BINARY_DIR) + "/gerber_converter";
    if (!exists(converter)) GTEST_SKIP() << "gerber_converter not built";
    Temp_dir dir;
    World world(0, 1, 0, 1, 100, false);
    Layer l = pad_layer();
    auto script = [&](const std::string& name, const std::string& body) {
        const std::string p = dir.file(name, "#!/bin/sh\n" + body);
        chmod(p.c_str(), 0755);
        return p;
    };
    auto run = [&](const std::string& program, const std::string& out) {
        testing::internal::CaptureStdout();
        const Export_result r = export_layer_as_gerber(l, out, program, &world);
        testing::internal::GetCapturedStdout();
        return r;
    };
    // The address-space limit of the import, as the shell reports it in KiB.
    const Export_result limited = run(script("limit.sh", "ulimit -v > limit.log\nexit 4\n"), dir.path("a.gbr"));
    EXPECT_FALSE(limited.ok);
    EXPECT_EQ(read_all(dir.path("limit.log")), std::to_string(input_limits::converter_max_address_space / 1024) + "\n");
    // The real converter meeting a full file: its own reason ("File too large" for a file-size
    // limit, the way a full disk gives "No space left on device"), no partial file left.
    const Export_result full =
        run(script("full.sh", "trap '' XFSZ\nulimit -f 0\nexec \"" + converter + "\" \"$@\"\n"), dir.path("full.gbr"));
    EXPECT_FALSE(full.ok);
    EXPECT_NE(full.message.find("cannot write the Gerber file: File too large"), std::string::npos) << full.message;
    EXPECT_FALSE(exists(dir.path("full.gbr")));
    EXPECT_FALSE(exists(dir.path("full.gbr.partial")));
    // A converter that never ends is stopped at the import's time-out; nothing is left behind.
    const double timeout = gerber_converter_timeout();
    set_gerber_converter_timeout(1);
    const Export_result hung = run(script("hang.sh", "touch \"$4\"\nexec sleep 1000\n"), dir.path("hung.gbr"));
    set_gerber_converter_timeout(timeout);
    EXPECT_FALSE(hung.ok);
    EXPECT_NE(hung.message.find("did not finish in time"), std::string::npos) << hung.message;
    EXPECT_FALSE(exists(dir.path("hung.gbr.partial")));
}

TEST(GerberExport, RealConverterWritesTheLayerWithItsEdits) {
    const std::string converter = std::string(KORVEL_BINARY_DIR) + "/gerber_converter";
    if (!exists(converter)) GTEST_SKIP() << "gerber_converter not built";
    Temp_dir dir;
    World world(0, 1, 0, 1, 100, false);
    Layer l = pad_layer();
    l.source_path = dir.file("pad.gbr", kPadGerber);
    l.editor.set_bitmap(make_editor_bitmap(world, l));
    Stroke s;
    s.kind = static_cast<int32_t>(Stroke_kind::filled_rectangle);
    s.points = {{0.1, 0.1, 0}, {0.2, 0.2, 0}};
    l.editor.add_stroke(s);
    const std::string out = dir.path("with edits.gbr");
    testing::internal::CaptureStdout();
    const Export_result r = export_layer_as_gerber(l, out, converter, &world);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r.ok) << r.message;
    // The written file rasterises to the pad plus the 0.1 x 0.1 in rectangle, each where it was.
    set_gerber_converter_path(converter);
    const Gerber_image img = get_gerber_raster(out, 0, 1, 0, 1, 100, Drill_settings{});
    const Gerber_image src = get_gerber_raster(l.source_path, 0, 1, 0, 1, 100, Drill_settings{});
    set_gerber_converter_path("");
    ASSERT_TRUE(img.valid && src.valid) << img.error << src.error;
    long extra = 0, lost = 0;
    for (int r0 = 0; r0 < 100; ++r0)
        for (int c = 0; c < 100; ++c) {
            const bool in_rect = c >= 10 && c < 20 && r0 >= 80 && r0 < 90;  // row 0 at y = 1
            const size_t i = static_cast<size_t>(r0) * 100 + c;
            const bool want = in_rect || src.pixels[i];
            extra += !want && img.pixels[i];
            lost += want && !img.pixels[i];
        }
    EXPECT_EQ(extra, 0);
    // The stroke's own rasterisation may differ from the exact square by its edge pixels.
    EXPECT_LE(lost, 40);
    EXPECT_GT(std::count(img.pixels.begin(), img.pixels.end(), 255), 300 + 90);
}

// The written Gerber file holds no outside text: a layer and a design file named with every
// control character give the same file as plain names, all of it the converter's own lines.
TEST(GerberExport, NoNameOfTheLayerOrItsFileIsALineOfTheExport) {
    const std::string converter = std::string(KORVEL_BINARY_DIR) + "/gerber_converter";
    if (!exists(converter)) GTEST_SKIP() << "gerber_converter not built";
    Temp_dir dir;
    World world(0, 1, 0, 1, 100, false);
    std::string controls;
    for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
    controls += "\x7f";
    Layer named = pad_layer(), plain = pad_layer();
    named.name = "Top" + controls + "%TF.FileFunction,Copper*%";
    named.source_path = dir.path("top" + std::string("\n%TA.Evil*%\n") + ".gbr");
    plain.name = "Top";
    for (Layer* l : {&named, &plain}) {
        l->editor.set_bitmap(make_editor_bitmap(world, *l));
        Stroke s;
        s.kind = static_cast<int32_t>(Stroke_kind::filled_rectangle);
        s.points = {{0.1, 0.1, 0}, {0.2, 0.2, 0}};
        l->editor.add_stroke(s);
    }
    testing::internal::CaptureStdout();
    const Export_result a = export_layer_as_gerber(named, dir.path("named.gbr"), converter, &world);
    const Export_result b = export_layer_as_gerber(plain, dir.path("plain.gbr"), converter, &world);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(a.ok && b.ok) << a.message << b.message;
    const std::string text = read_all(dir.path("named.gbr"));
    EXPECT_EQ(text, read_all(dir.path("plain.gbr")));
    for (const char c : text) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << int(c);
}

TEST(ExportLayerPolygonsAsDxf, EditsAddAndCut) {
    Temp_dir dir;
    World world(0, 1, 0, 1, 100, false);
    const std::string dxf = drawing({{0, "LWPOLYLINE"}, {8, "L"}, {90, "4"}, {70, "1"}, {10, "0"}, {20, "0"}, {10, "0.5"},
                                     {20, "0"}, {10, "0.5"}, {20, "0.5"}, {10, "0"}, {20, "0.5"}});
    Layer l = small_layer(100, 100, std::vector<uint8_t>(100 * 100, 0));
    l.source_bytes.assign(dxf.begin(), dxf.end());
    l.dxf_settings.is_dxf = true;
    l.dxf_settings.selected_layers = {"L"};
    l.editor.set_bitmap(make_editor_bitmap(world, l));
    Stroke cut;
    cut.kind = static_cast<int32_t>(Stroke_kind::filled_rectangle);
    cut.points = {{0.1, 0.1, 0}, {0.2, 0.2, 0}};
    cut.add_material = false;
    l.editor.add_stroke(cut);
    Stroke add = cut;
    add.points = {{0.7, 0.7, 0}, {0.9, 0.9, 0}};
    add.add_material = true;
    l.editor.add_stroke(add);
    const std::string out = dir.path("poly.dxf");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(export_layer_polygons_as_dxf(l, out, &world).ok);
    testing::internal::GetCapturedStdout();
    // GDAL reads the areas back: 0.25 - 0.01 + 0.04 square inches.
    std::vector<Raster_shape> shapes;
    ASSERT_TRUE(gdal_shapes(out, {"export_from_Korvel"}, shapes));
    const auto r = shapes_raster(shapes, 0, 1, 0, 1, 200);
    int n = 0;
    for (int v : r) n += v != 0;
    EXPECT_NEAR(n / 40000.0, 0.28, 0.01);
}


// Source and edits of a 1 x 1 in layer at 200 dpi: a round pad, a trace, a region with a hole
// cleared by a second region; a rectangle drawn on, one cut across the region, a circle added
// (radii that are whole pixels: the editor truncates a radius to whole pixels).
struct Edited_gerber_layer {
    World world{0, 1, 0, 1, 200, false};
    Layer layer = small_layer(200, 200, std::vector<uint8_t>(200 * 200, 0));
    std::string converter = std::string(KORVEL_BINARY_DIR) + "/gerber_converter";
    explicit Edited_gerber_layer(Temp_dir& dir) {
        const std::string src =
            "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.2*%\n%ADD11C,0.033*%\nD10*\nX3000Y3000D03*\nD11*\nX1000Y5500D02*\n"
            "X4000Y6500D01*\nG36*\nX5000Y5000D02*\nG01X9000Y5000D01*\nX9000Y9000D01*\nX5000Y9000D01*\nX5000Y5000D01*\n"
            "G37*\n%LPC*%\nG36*\nX6000Y6000D02*\nG01X7000Y6000D01*\nX7000Y7000D01*\nX6000Y7000D01*\nX6000Y6000D01*\n"
            "G37*\nM02*\n";
        layer.source_path = dir.file("source.gbr", src);
        layer.source_bytes.assign(src.begin(), src.end());
        set_gerber_converter_path(converter);
        const Gerber_image img = get_gerber_raster(layer.source_path, 0, 1, 0, 1, 200, Drill_settings{});
        set_gerber_converter_path("");
        if (!img.valid || img.pixels.size() != layer.pixels.size()) return;
        for (size_t i = 0; i < img.pixels.size(); ++i) layer.pixels[i] = img.pixels[i] != 0;
        layer.editor.set_bitmap(make_editor_bitmap(world, layer));
        Stroke add;
        add.kind = static_cast<int32_t>(Stroke_kind::filled_rectangle);
        add.points = {{0.1, 0.7, 0}, {0.2, 0.9, 0}};
        add.add_material = true;
        layer.editor.add_stroke(add);
        Stroke cut = add;
        cut.points = {{0.8, 0.45, 0}, {0.95, 0.95, 0}};
        cut.add_material = false;
        layer.editor.add_stroke(cut);
        Stroke circle = add;
        circle.kind = static_cast<int32_t>(Stroke_kind::filled_circle);
        circle.points = {{0.75, 0.25, 0}, {0.875, 0.25, 0}};
        layer.editor.add_stroke(circle);
        layer.editor.apply_to_layer(world, layer);
    }
};

TEST(GerberExport, ExportedLayerRasterisesToItsRasterWithinOnePixelAlongOutlines) {
    Temp_dir dir;
    Edited_gerber_layer e(dir);
    if (!exists(e.converter)) GTEST_SKIP() << "gerber_converter not built";
    Layer& l = e.layer;
    const std::string out = dir.path("edited.gbr");
    testing::internal::CaptureStdout();
    const Export_result r = export_layer_as_gerber(l, out, e.converter, &e.world);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r.ok) << r.message;
    set_gerber_converter_path(e.converter);
    const Gerber_image img = get_gerber_raster(out, 0, 1, 0, 1, 200, Drill_settings{});
    set_gerber_converter_path("");
    ASSERT_TRUE(img.valid) << img.error;
    ASSERT_EQ(img.pixels.size(), l.pixels.size());
    // A pixel may differ only where the layer has an outline within one pixel of it.
    const int W = 200, H = 200;
    auto at = [&](int c, int row) { return l.pixels[static_cast<size_t>(row) * W + c] != 0; };
    long differ = 0, far_from_outline = 0, metal = 0;
    for (int row = 0; row < H; ++row)
        for (int c = 0; c < W; ++c) {
            metal += at(c, row);
            if ((img.pixels[static_cast<size_t>(row) * W + c] != 0) == at(c, row)) continue;
            ++differ;
            bool outline = false;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc) {
                    const int cc = c + dc, rr = row + dr;
                    if (cc >= 0 && rr >= 0 && cc < W && rr < H && at(cc, rr) != at(c, row)) outline = true;
                }
            far_from_outline += !outline;
        }
    EXPECT_EQ(far_from_outline, 0) << differ << " pixels differ";
    // The edits are in the layer: the added rectangle and circle, the cut through the region.
    EXPECT_TRUE(at(30, 40) && at(160, 150));
    EXPECT_FALSE(at(175, 60));
    EXPECT_GT(metal, 8000);
}

TEST(ExportLayerPolygonsAsDxf, GerberSourceThroughTheConverter) {
    Temp_dir dir;
    Edited_gerber_layer e(dir);
    if (!exists(e.converter)) GTEST_SKIP() << "gerber_converter not built";
    const std::string out = dir.path("edited.dxf");
    set_gerber_converter_path(e.converter);
    testing::internal::CaptureStdout();
    const Export_result r = export_layer_polygons_as_dxf(e.layer, out, &e.world);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r.ok) << r.message;
    // GDAL's reader: pad pi 0.1^2, trace 0.033 x |(0.3, 0.1)| + pi 0.0165^2, region 0.3 x 0.4
    // left of the cut less the 0.1 x 0.1 hole, the 0.1 x 0.2 rectangle, the circle of radius 0.1.
    std::vector<Raster_shape> shapes;
    ASSERT_TRUE(gdal_shapes(out, {"export_from_Korvel"}, shapes));
    const double pi = 3.14159265358979;
    const double expected =
        pi * 0.01 + 0.033 * std::hypot(0.3, 0.1) + pi * 0.0165 * 0.0165 + 0.3 * 0.4 - 0.01 + 0.02 + pi * 0.125 * 0.125;
    const auto raster = shapes_raster(shapes, 0, 1, 0, 1, 400);
    long n = 0;
    for (int v : raster) n += v != 0;
    EXPECT_NEAR(n / 160000.0, expected, 0.004);

    // A source the converter cannot read is reported, not written as an empty drawing.
    Layer broken = e.layer;
    const std::string junk = "this is no Gerber file\n";
    broken.source_bytes.assign(junk.begin(), junk.end());
    const Export_result bad = export_layer_polygons_as_dxf(broken, dir.path("bad.dxf"), &e.world);
    set_gerber_converter_path("");
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.message.find("bad.dxf"), std::string::npos) << bad.message;
}


TEST(ImageHelpers, LabelConnectionImage) {
    Temp_dir dir;
    // 4 x 3: label 1 at (0,0), (1,0) and (2,0) (the last owned by someone else), label 2 at (3,2).
    const std::vector<uint16_t> labels{1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    const std::vector<int> owners{4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4};
    // Both labels link to node 7, whose centroid is the mean of theirs: ((0.5 + 3) / 2, 1).
    const std::map<uint16_t, std::pair<int, int>> links{{1, {7, -1}}, {2, {-1, 7}}};
    const std::string out = dir.path("links.png");
    ASSERT_TRUE(save_label_connection_image_as_png(labels, owners, 4, links, 4, 3, out));
    int w = 0, h = 0, n = 0;
    stbi_uc* img = stbi_load(out.c_str(), &w, &h, &n, 3);
    ASSERT_TRUE(img != nullptr);
    ASSERT_EQ(w, 4);
    ASSERT_EQ(h, 3);
    auto px = [&](int x, int y) {
        const stbi_uc* p = img + 3 * (y * 4 + x);
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    uint8_t r = 0, g = 0, b = 0;
    index_hue_color(7, r, g, b);
    const std::array<int, 3> hue{r, g, b};
    label_color(1, r, g, b);
    const std::array<int, 3> one{r, g, b};
    // Lines (0,0)-(1,1) and (3,2)-(2,1)-(1,1) in node 7's hue, the node white at (1,1).
    EXPECT_EQ(px(0, 0), hue);
    EXPECT_EQ(px(3, 2), hue);
    EXPECT_EQ(px(2, 1), hue);
    EXPECT_EQ(px(1, 1), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(px(1, 0), one);
    EXPECT_EQ(px(2, 0), (std::array<int, 3>{0, 0, 0}));  // another owner's pixel
    EXPECT_EQ(px(0, 2), (std::array<int, 3>{0, 0, 0}));
    stbi_image_free(img);
    // Refusals: nothing written.
    EXPECT_FALSE(save_label_connection_image_as_png({}, {}, 4, links, 0, 0, dir.path("a.png")));
    EXPECT_FALSE(save_label_connection_image_as_png(labels, {4, 4}, 4, links, 4, 3, dir.path("b.png")));
    EXPECT_FALSE(save_label_connection_image_as_png(labels, owners, 4, links, 5, 3, dir.path("c.png")));
    EXPECT_FALSE(exists(dir.path("a.png")) || exists(dir.path("b.png")) || exists(dir.path("c.png")));
}

}  // namespace
