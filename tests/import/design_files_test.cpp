// Design-file dispatch, its raster cache, and the stack-up generation from wizard data, run
// through the built converter on small hand-written files.
#include <gtest/gtest.h>

#include <limits>

#include "../converter_runs.h"
#include "../persistence/temp_dir.h"

#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <random>
#include <fstream>
#include <tuple>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "debug_output.h"
#include "import/design_files.h"
#include "import/excellon_program.h"
#include "input_file.h"
#include "import/gerber_raster.h"
#include "import/stackup_generation.h"

namespace fs = std::filesystem;

namespace {

class Design : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(converter())) GTEST_SKIP() << "gerber_converter not built";
        set_gerber_converter_path(converter());
        raster_cache() = Raster_Cache{};
    }
    void TearDown() override {
        set_gerber_converter_path("");
        set_drill_format_dialog({});
        raster_cache() = Raster_Cache{};
    }
    static std::string converter() { return std::string(KORVEL_BINARY_DIR) + "/gerber_converter"; }
    std::string write(const std::string& name, const std::string& text) {
        write_file(dir_ + "/" + name, text);
        return dir_ + "/" + name;
    }
    // A filled rectangle region, inches.
    std::string rect(const std::string& name, double x0, double y0, double x1, double y1, const std::string& extra = "") {
        auto c = [](double v) { return std::to_string(std::llround(v * 1e4)); };
        return write(name, "%FSLAX24Y24*%\n%MOIN*%\n" + extra + "G36*\nX" + c(x0) + "Y" + c(y0) + "D02*\nG01X" + c(x1) +
                               "Y" + c(y0) + "D01*\nX" + c(x1) + "Y" + c(y1) + "D01*\nX" + c(x0) + "Y" + c(y1) +
                               "D01*\nX" + c(x0) + "Y" + c(y0) + "D01*\nG37*\nM02*\n");
    }
    Temp_Dir tmp_;
    const std::string dir_ = tmp_.path.string();
};

long metal(const std::vector<uint8_t>& r) {
    long n = 0;
    for (uint8_t v : r) n += v != 0;
    return n;
}

TEST_F(Design, BoundsPolarityAndDrillConfirmation) {
    const std::string pos = rect("a.gbr", 0.1, 0.2, 0.6, 0.45);
    const std::string neg = rect("n.gbr", 0.1, 0.2, 0.6, 0.45, "%TF.FilePolarity,Negative*%\n");
    for (const auto& [path, want_neg] : {std::pair{pos, false}, std::pair{neg, true}}) {
        double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
        bool valid = false, negative = !want_neg;
        Drill_settings drill;
        get_design_file_bounds(path, x0, x1, y0, y1, valid, negative, DXF_settings{}, drill, nullptr, nullptr);
        EXPECT_TRUE(valid);
        EXPECT_EQ(negative, want_neg);
        EXPECT_NEAR(x0, 0.1, 1e-9);
        EXPECT_NEAR(y1, 0.45, 1e-9);
        EXPECT_NEAR(drill.size_signature, 0.5 + 0.25, 1e-9);
        EXPECT_FALSE(drill.drill_file_found);
    }
    // A drill file: the format question comes once, then the record is confirmed.
    const std::string drl = write("d.drl", "M48\nINCH,LZ\nT1C0.02\n%\nT1\nX005000Y003000\nX015000Y008000\nM30\n");
    int asked = 0;
    set_drill_format_dialog([&](const std::string&, Drill_settings& d, const Wizard_Data*, const World*) {
        ++asked;
        d.use_format = true, d.in_inches = true, d.zero_suppression = 0, d.decimals = 4;
    });
    Drill_settings drill;
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    bool valid = false, negative = false;
    get_design_file_bounds(drl, x0, x1, y0, y1, valid, negative, DXF_settings{}, drill, nullptr, nullptr);
    get_design_file_bounds(drl, x0, x1, y0, y1, valid, negative, DXF_settings{}, drill, nullptr, nullptr);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(drill.confirmed && drill.drill_file_found && valid);
    EXPECT_NEAR(drill.size_signature, (x1 - x0) + (y1 - y0), 1e-12);
    EXPECT_NEAR(x0, 0.5 - 0.01, 1e-9);  // hole edge
    // Without a dialog the format is autodetected against the wizard's board, keeping to the
    // header's ",LZ" (leading zeros written, trailing ones dropped): two integer digits.
    set_drill_format_dialog({});
    Wizard_Data wizard;
    wizard.x_max = 2;
    Drill_settings auto_drill;
    get_design_file_bounds(drl, x0, x1, y0, y1, valid, negative, DXF_settings{}, auto_drill, &wizard, nullptr);
    EXPECT_TRUE(auto_drill.use_format && auto_drill.confirmed);
    EXPECT_EQ(auto_drill.zero_suppression, 2);
    EXPECT_EQ(auto_drill.decimals, 2);
    EXPECT_NEAR(x0, 0.5 - 0.01, 1e-9);
    // Garbage: not valid, the converter's reason comes back.
    std::string error;
    Drill_settings g;
    valid = true;
    get_design_file_bounds(write("junk.gbr", "hello\n"), x0, x1, y0, y1, valid, negative, DXF_settings{}, g, nullptr,
                           nullptr, &error);
    EXPECT_FALSE(valid);
    EXPECT_NE(error.find("junk.gbr"), std::string::npos) << error;
}

TEST_F(Design, RasterCacheHitsMissesAndTrimming) {
    World world(0, 1, 0, 1, 100, false);
    const std::string a = rect("a.gbr", 0.2, 0.2, 0.5, 0.6);
    std::vector<uint8_t> r;
    int32_t w = 0, h = 0;
    Drill_settings drill;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(rasterize_design_file(a, world, r, w, h, DXF_settings{}, drill, 0, 0, false, false, 0, 0, 0, 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(w, 100);
    EXPECT_EQ(metal(r), 30 * 40);
    // A Gerber layer is found in the cache but rebuilt (its format is never confirmed); the
    // cache notes are developer lines, shown in verbose mode only.
    for (const bool verbose : {false, true}) {
        Verbose_Output_Scope mode(verbose);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(rasterize_design_file(a, world, r, w, h, DXF_settings{}, drill, 0, 0, false, false, 0, 0, 0, 0));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  verbose ? "Hash true\nDrill file configurator not shown, ask user for correct size\n" : "");
    }
    EXPECT_EQ(raster_cache().keys.size(), 1u);
    // A confirmed record is served from the cache without the converter.
    drill.confirmed = true;
    ASSERT_TRUE(rasterize_design_file(a, world, r, w, h, DXF_settings{}, drill, 0, 0, false, false, 0, 0, 0, 0));
    set_gerber_converter_path(dir_ + "/no-such-converter");
    {
        Verbose_Output_Scope verbose;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(rasterize_design_file(a, world, r, w, h, DXF_settings{}, drill, 0, 0, false, false, 0, 0, 0, 0));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Hash true\n");
    }
    EXPECT_EQ(metal(r), 1200);
    set_gerber_converter_path(converter());

    // Key inputs: file bytes, either record, window, offsets, resolution; not the mirror flags.
    uint64_t k0 = 0, k = 0;
    ASSERT_TRUE(make_raster_cache_key(a, 0, 1, 0, 1, 100, drill, DXF_settings{}, k0));
    Drill_settings d2 = drill;
    d2.decimals = 5;
    DXF_settings x2;
    x2.rotate_90 = true;
    ASSERT_TRUE(make_raster_cache_key(a, 0, 1, 0, 1, 100, d2, DXF_settings{}, k));
    EXPECT_NE(k, k0);
    ASSERT_TRUE(make_raster_cache_key(a, 0, 1, 0, 1, 100, drill, x2, k));
    EXPECT_NE(k, k0);
    ASSERT_TRUE(make_raster_cache_key(a, 0, 1, 0, 1.5, 100, drill, DXF_settings{}, k));
    EXPECT_NE(k, k0);
    ASSERT_TRUE(make_raster_cache_key(a, 0, 1, 0, 1, 101, drill, DXF_settings{}, k));
    EXPECT_NE(k, k0);
    const std::string b = rect("b.gbr", 0.2, 0.2, 0.5, 0.7);
    ASSERT_TRUE(make_raster_cache_key(b, 0, 1, 0, 1, 100, drill, DXF_settings{}, k));
    EXPECT_NE(k, k0);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(make_raster_cache_key(dir_ + "/gone.gbr", 0, 1, 0, 1, 100, drill, DXF_settings{}, k));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nCould not open " + dir_ + "/gone.gbr");

    // Trimming: over the limit the least recently used entries go, one by one.
    raster_cache().limit_bytes = 1300;  // each 100 x 100 raster packs into 1250 bytes
    ASSERT_TRUE(rasterize_design_file(b, world, r, w, h, DXF_settings{}, drill, 0, 0, false, false, 0, 0, 0, 0));
    EXPECT_EQ(raster_cache().keys.size(), 2u);  // stored beyond the limit until the next store
    {
        Verbose_Output_Scope verbose;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(rasterize_design_file(b, world, r, w, h, DXF_settings{}, drill, 0.1, 0, false, false, 0, 0, 0, 0));
        // One removal brings the cache under the limit; the new raster is stored beyond it.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Garbage collection, removing element 0\n");
    }
    EXPECT_EQ(raster_cache().keys.size(), 2u);

    // Failures: empty path, missing file, garbage.
    std::string error;
    EXPECT_FALSE(rasterize_design_file("", world, r, w, h, DXF_settings{}, drill, 0, 0, false, false, 0, 0, 0, 0));
    EXPECT_TRUE(r.empty() && w == 0 && h == 0);
    {
        Verbose_Output_Scope verbose;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(rasterize_design_file(write("junk.gbr", "%FSLAX24Y24*%\nD55*\n"), world, r, w, h, DXF_settings{},
                                           drill, 0, 0, false, false, 0, 0, 0, 0, &error));
        EXPECT_NE(testing::internal::GetCapturedStdout().find("temp_image.IsOk() false"), std::string::npos);
    }
    EXPECT_NE(error.find("junk.gbr:2:"), std::string::npos) << error;
}

// One converter run per file (per strip) where the raster run can tell the extents itself; a
// drill program whose format is still to be asked is measured first. Raster, record, error
// and cache key are those of measuring and drawing in two runs.
TEST_F(Design, ConverterFilesAreMeasuredByTheirRasterRun) {
    const Counting_Converter counting(dir_, converter());
    set_gerber_converter_path(counting.path);
    const std::string drl = write("d.drl", "M48\nINCH,LZ\nT1C0.04\n%\nT1\nX002000Y003000\nX007000Y006000\nM30\n");
    Drill_settings known;
    known.drill_file_found = true;
    Drill_settings confirmed = known;
    confirmed.confirmed = true;
    Drill_settings chosen = confirmed;
    chosen.use_format = true, chosen.zero_suppression = 1, chosen.decimals = 5;
    Drill_settings shifted = confirmed;
    shifted.x_shift = 0.15, shifted.y_shift = -0.1;
    Drill_settings fresh_shifted;
    fresh_shifted.x_shift = 0.15;
    const std::string svg = write("ok.svg", "<?xml version=\"1.0\"?>\n<svg>\n<path style=\"fill:#000000;stroke:none;\" "
                                            "d=\"M 0 0 L 36 0 L 36 54 L 0 54 Z\"/>\n</svg>\n");
    struct Case {
        const char* name;
        std::string path;
        Drill_settings drill;
        bool choose_format;  // the question picks 2:5 inches, leading zeros left out
        double x_max, y_max, dpi;
        size_t runs;
        int asked;
    };
    const Case cases[] = {
        {"Gerber", rect("g.gbr", 0.2, 0.2, 0.5, 0.6), {}, false, 1, 1, 100, 1, 0},
        {"Gerber that draws nothing", write("e.gbr", "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.1*%\nM02*\n"), {}, false, 1, 1,
         100, 1, 0},
        {"SVG drawing", svg, {}, false, 1, 1, 100, 1, 0},
        {"garbage", write("junk.gbr", "%FSLAX24Y24*%\nD55*\n"), {}, false, 1, 1, 100, 1, 0},
        {"confirmed drill, its stated format", drl, confirmed, false, 1, 1, 100, 1, 0},
        {"confirmed drill, a chosen format", drl, chosen, false, 1, 1, 100, 1, 0},
        {"confirmed drill with its own origin", drl, shifted, false, 1, 1, 100, 1, 0},
        {"drill whose format is still to be asked", drl, known, true, 1, 1, 100, 2, 1},
        {"new record of a drill, the stated format kept", drl, {}, false, 1, 1, 100, 1, 1},
        {"new record of a drill, a format chosen", drl, {}, true, 1, 1, 100, 2, 1},
        {"new record of a drill with its own origin", drl, fresh_shifted, false, 1, 1, 100, 2, 1},
        {"window of two strips", rect("w.gbr", 32.5, 0, 33, 0.02), {}, false, 33.5, 0.02, 1000, 2, 0},
    };
    int asked = 0;
    bool choose = false;
    set_drill_format_dialog([&](const std::string&, Drill_settings& d, const Wizard_Data*, const World*) {
        ++asked;
        if (choose) d.use_format = true, d.in_inches = true, d.zero_suppression = 1, d.decimals = 5;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const World world(0, c.x_max, 0, c.y_max, c.dpi, false);
        choose = c.choose_format;
        asked = 0;
        const Made want = measured_then_drawn(c.path, world, c.drill);
        EXPECT_EQ(asked, c.asked);

        raster_cache() = Raster_Cache{};
        counting.reset();
        asked = 0;
        Made got;
        got.drill = c.drill;
        got.ok = rasterize_design_file(c.path, world, got.raster, got.width, got.height, DXF_settings{}, got.drill, 0, 0,
                                       false, false, 0, 0, 0, 0, &got.error);
        EXPECT_EQ(counting.runs(), c.runs);
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(got.ok, want.ok);
        EXPECT_EQ(got.error, want.error);
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        EXPECT_TRUE(got.raster == want.raster);
        EXPECT_EQ(drill_fields(got.drill), drill_fields(want.drill));
        uint64_t key = 0;
        ASSERT_TRUE(make_raster_cache_key(c.path, 0, c.x_max, 0, c.y_max, c.dpi, want.drill, DXF_settings{}, key));
        EXPECT_EQ(raster_cache().keys, want.ok ? std::vector<uint64_t>{key} : std::vector<uint64_t>{});
    }
}

TEST_F(Design, ImagesPixelForPixelAndMirroredWindows) {
    // 3 x 2 image: transparent, (0,0,1), (0,0,0) / white, red, transparent white.
    const unsigned char px[] = {9, 9, 9, 0, 0, 0, 1, 255, 0, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 255, 255, 255, 255, 0};
    const std::string png = dir_ + "/i.png";
    ASSERT_TRUE(stbi_write_png(png.c_str(), 3, 2, 4, px, 12));
    World world(0, 5, 0, 5, 300, false);
    std::vector<uint8_t> r;
    int32_t w = 0, h = 0;
    Drill_settings drill;
    ASSERT_TRUE(rasterize_design_file(png, world, r, w, h, DXF_settings{}, drill, 0, 0, false, false, 0, 0, 0, 0));
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(r, (std::vector<uint8_t>{0, 1, 0, 1, 1, 0}));

    // Board x 0..2, reference 0..4, offset 0.5, mirrored about the y axis: the window is 1.5..3.5.
    World board(0, 2, 0, 1, 100, false);
    const std::string g = rect("m.gbr", 2.9, 0.4, 3.1, 0.6);
    ASSERT_TRUE(rasterize_design_file(g, board, r, w, h, DXF_settings{}, drill, 0.5, 0, false, true, 0, 4, 0, 1));
    EXPECT_EQ(metal(r), 20 * 20);
    const Gerber_image direct = get_gerber_raster(g, 1.5, 3.5, 0, 1, 100, drill);
    ASSERT_TRUE(direct.valid);
    for (size_t i = 0; i < r.size(); ++i) ASSERT_EQ(r[i] != 0, direct.pixels[i] != 0) << i;
    ASSERT_TRUE(rasterize_design_file(g, board, r, w, h, DXF_settings{}, drill, 0.5, 0, false, false, 0, 4, 0, 1));
    EXPECT_EQ(metal(r), 0);  // 0.5 .. 2.5 does not reach the pad
}

// The offset dialog takes only offsets that leave the holes within reach of the board: finite,
// and the shifted holes meeting the board widened by its own size.
TEST(Drill_Offset, WithinReachOfTheBoard) {
    Copper_raster board;
    board.x_min = 0, board.y_max = 1, board.dpi = 100, board.width = 100, board.height = 100;
    board.metal.assign(100 * 100, 1);
    const std::vector<Drill_hit> hits = {{0.2, 0.2}, {0.8, 0.8}};
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double dx, dy;
        bool board_known, within;
    };
    const Case cases[] = {
        {0, 0, true, true},       {1.7, -1.7, true, true}, {2.3, 0, true, false}, {0, -2.3, true, false},
        {nan, 0, true, false},    {0, -inf, true, false},  {1e308, 0, true, false},
        {500, 0, false, true},    {1001, 0, false, false}, {0, nan, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(drill_offset_within_reach(hits, c.board_known ? board : Copper_raster{}, c.dx, c.dy), c.within)
            << c.dx << ", " << c.dy;
}

TEST_F(Design, BoardExtentFollowsTheStoredDesignFiles) {
    World world(5, 6, 5, 6, 100, true);
    const std::string a = rect("a.gbr", 0, 0, 1, 1);
    const std::string b = rect("b.gbr", 2, -1, 3, 0.5);
    for (const std::string& p : {a, b}) {
        Layer l(1, 1.0, 1, 1, 0, {0}, p, false, DXF_settings{}, Drill_settings{});
        std::ifstream in(p, std::ios::binary);
        l.source_bytes.assign(std::istreambuf_iterator<char>(in), {});
        world.layers.push_back(l);
    }
    // The file on disk changed after import: the stored copy counts.
    rect("b.gbr", 2, -1, 9, 0.5);
    EXPECT_EQ(update_layer_design_bounds(world), "");
    EXPECT_NEAR(world.x_min, 0, 1e-9);
    EXPECT_NEAR(world.x_max, 3, 1e-9);
    EXPECT_NEAR(world.y_min, -1, 1e-9);
    EXPECT_NEAR(world.y_max, 1, 1e-9);
    World none(5, 6, 5, 6, 100, true);
    none.layers.push_back(Layer(1, 1.0, 1, 1, 0, {0}, dir_ + "/gone.gbr", false, DXF_settings{}, Drill_settings{}));
    EXPECT_EQ(update_layer_design_bounds(none), "");
    EXPECT_EQ(none.x_min, 5);
    // Files drawing a board 500 inches wide at 200 dpi (beyond the pixels a project may hold):
    // the board keeps its extent, and the message says why.
    World wide(5, 6, 5, 6, 200, true);
    for (const std::string& p : {rect("near.gbr", 0, 0, 1, 1), rect("far.gbr", 499, 0, 500, 400)}) {
        Layer l(1, 1.0, 1, 1, 0, {0}, p, false, DXF_settings{}, Drill_settings{});
        std::ifstream in(p, std::ios::binary);
        l.source_bytes.assign(std::istreambuf_iterator<char>(in), {});
        wide.layers.push_back(l);
    }
    const std::string kept = update_layer_design_bounds(wide);
    EXPECT_EQ(kept.rfind("The board keeps its extent: the design files' extent would make a board of 100000 x 80000 pixels "
                         "(limit on raster pixels: ", 0), 0u) << kept;
    EXPECT_EQ(wide.x_min, 5);
    EXPECT_EQ(wide.x_max, 6);
}

// ---- Stack-up generation ----

Wizard_Layer entry(const std::string& path) {
    Wizard_Layer l;
    l.path = path;
    return l;
}

struct Expect_layer {
    int type;
    double thickness;
    bool empty;
};

void expect_stack(const World& w, const std::vector<Expect_layer>& want, const char* what) {
    ASSERT_EQ(w.layers.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(w.layers[i].type, want[i].type) << what << " layer " << i;
        EXPECT_NEAR(w.layers[i].thickness, want[i].thickness, 1e-12) << what << " layer " << i;
        EXPECT_EQ(metal(w.layers[i].pixels) == 0, want[i].empty) << what << " layer " << i;
        EXPECT_EQ(w.layers[i].layer_material, want[i].thickness > 0 ? 2 : 1) << what << " layer " << i;
    }
}

std::vector<std::string> names(const World& w) {
    std::vector<std::string> out;
    for (const Layer& l : w.layers) out.push_back(l.name);
    return out;
}

// A drill program whose origin lies far from the Gerbers': with no one to ask, the chosen
// format stands and the holes that miss the copper are named on standard output; the same
// holes on the pads (no shift needed) say nothing.
TEST_F(Design, DrillOffTheCopperIsNamedWithoutADialog) {
    std::string pads = "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.06*%\nD10*\n";
    std::string near = "M48\nINCH\nT1C0.03\n%\nT1\n", far = near, far_points = near;
    // Every digit written, four after the point: 0.3 in is "003000".
    auto tz = [](double v) {
        char t[16];
        std::snprintf(t, sizeof t, "%06lld", std::llround(v * 1e4));
        return std::string(t);
    };
    for (int k = 0; k < 10; ++k) {
        const double x = 0.3 + 0.15 * k, y = 0.5;
        pads += "X" + std::to_string(std::llround(x * 1e4)) + "Y" + std::to_string(std::llround(y * 1e4)) + "D03*\n";
        near += "X" + tz(x) + "Y" + tz(y) + "\n";
        far += "X" + tz(x + 20.9) + "Y" + tz(y + 14.8) + "\n";
        // As KiCad writes it: decimal points, the Y of a line that repeats it left out.
        far_points += "X" + std::to_string(x + 20.9) + (k == 0 ? "Y" + std::to_string(y + 14.8) : "") + "\n";
    }
    // A mounting pad of 0.2 in near the origin: read as millimetres with six decimals ("212000"
    // is 0.212 mm) every far hit falls inside it, which takes one pad, not ten.
    pads += "%ADD11C,0.2*%\nD11*\nX500Y500D03*\n";
    Wizard_Data wizard;
    Wizard_Layer top;
    top.path = write("top.GTL", pads + "M02*\n");
    wizard.layers.push_back(top);
    wizard.x_min = 0.2, wizard.x_max = 1.8, wizard.y_min = 0.4, wizard.y_max = 0.6;
    for (const auto& [name, text, named] : {std::tuple{"far.drl", far, true}, std::tuple{"far-points.drl", far_points, true},
                                             std::tuple{"near.drl", near, false}}) {
        const std::string drl = write(name, text + "M30\n");
        double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
        bool valid = false, negative = false;
        Drill_settings d;
        testing::internal::CaptureStdout();
        get_design_file_bounds(drl, x0, x1, y0, y1, valid, negative, DXF_settings{}, d, &wizard, nullptr);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(valid) << name;
        EXPECT_EQ(out.find(drl + ": only 0 of 10 drill holes land on the board's pads") != std::string::npos, named)
            << name << ": " << out;
        const Drill_copper_report r = drill_copper_report(drl, d, &wizard, nullptr);
        EXPECT_EQ(r.hits, 10) << name;
        EXPECT_EQ(r.on_copper, named ? 0 : 10) << name;
    }
}

// The PADS 9.5 set's drill has an origin of its own: centring puts its holes on the pads its
// copper flashes (47 of 51 within 0.002 in of a pad centre, 4 mounting holes off them), where
// the centre of the holes' extent on the centre of the copper puts none there.
TEST_F(Design, CentringPutsAnOwnOriginDrillOnItsPads) {
    std::string root = std::string(KORVEL_SOURCE_DIR) + "/../shared/fixtures/gerber/more-boards/pads95-pararf";
    if (!fs::exists(root)) root = std::string(KORVEL_SOURCE_DIR) + "/../../shared/fixtures/gerber/more-boards/pads95-pararf";
    if (!fs::exists(root + "/drl01.drl")) GTEST_SKIP() << "no PADS set at " << root;
    Copper_raster copper;
    for (const char* layer : {"art0118.pho", "art0618.pho"}) {
        std::string error;
        ASSERT_TRUE(get_gerber_pads(root + "/" + layer, copper.pads, &error)) << error;
    }
    ASSERT_GT(copper.pads.size(), 51u);
    const std::string drl = root + "/drl01.drl";
    const Drill_fit fit = centre_drill_on_copper(drl, Drill_settings{}, copper);
    ASSERT_EQ(fit.hits, 51);
    EXPECT_NEAR(fit.format.x_shift, 20.669, 0.005);
    EXPECT_NEAR(fit.format.y_shift, 14.764, 0.005);
    // Counted here by brute force: hits within 0.002 in of a pad centre.
    int centred = 0;
    for (const Drill_hit& h : read_drill_hits(drl, fit.format)) {
        bool near = false;
        for (const Pad_flash& p : copper.pads)
            near = near || std::hypot(h.x + fit.format.x_shift - p.x, h.y + fit.format.y_shift - p.y) <= 0.002;
        centred += near;
    }
    EXPECT_GE(centred, 47);
    EXPECT_GE(fit.on_copper, centred);
    EXPECT_LE(fit.on_copper, 51);
}

// KiCad 7.0.6's plated drill of the Watchy set routes its four connector slots ("G00 ... M15
// G01 ... M16"): they are holes of the format question's count beside the 108 drilled ones, and
// each lands on its slotted pad of the copper, as the converter draws it.
TEST_F(Design, RoutedSlotsAreCountedAmongTheHolesOnTheirPads) {
    std::string root = std::string(KORVEL_SOURCE_DIR) + "/../shared/fixtures/gerber/more-boards/kicad706-watchy";
    if (!fs::exists(root)) root = std::string(KORVEL_SOURCE_DIR) + "/../../shared/fixtures/gerber/more-boards/kicad706-watchy";
    if (!fs::exists(root + "/Watchy-PTH.drl")) GTEST_SKIP() << "no KiCad 7 set at " << root;
    Copper_raster copper;
    for (const char* layer : {"Watchy-F_Cu.gbr", "Watchy-B_Cu.gbr"}) {
        std::string error;
        ASSERT_TRUE(get_gerber_pads(root + "/" + layer, copper.pads, &error)) << error;
    }
    const std::string drl = root + "/Watchy-PTH.drl";
    const std::vector<Drill_hit> hits = read_drill_hits(drl, Drill_settings{});
    ASSERT_EQ(hits.size(), 112u);
    // The slots' centres, from the file's own lines (T3, T4): each inside a pad's box.
    for (const Drill_hit& slot : {Drill_hit{3.97835, -3.5504}, Drill_hit{3.97835, -3.826}, Drill_hit{3.872, -3.5898},
                                  Drill_hit{3.872, -3.7866}}) {
        EXPECT_EQ(std::count_if(hits.begin(), hits.end(),
                                [&](const Drill_hit& h) { return std::hypot(h.x - slot.x, h.y - slot.y) < 1e-9; }),
                  1)
            << slot.x << " " << slot.y;
        EXPECT_EQ(hits_on_copper({slot}, copper), 1) << slot.x << " " << slot.y;
    }
    EXPECT_EQ(hits_on_copper(hits, copper), 112);
}

// A hole on a washer pad (X2 "WasherPad", the pad round an unplated mounting hole) is unplated
// though the drill says nothing of plating: in either spelling of the attribute (a "G04 #@!"
// comment as Pulsonix writes it, an extended command), a mere mark or a copper ring, on any
// copper layer, its shift applied. A tool with one hole off a washer stays plated, and so does a
// tool the attribute no longer covers (after "TD").
TEST_F(Design, HolesOnWasherPadsAreUnplated) {
    // Top: a component pad at (0.5, 0.5), a washer mark at (1.5, 1.5) and a washer ring at
    // (1.5, 0.5); bottom: a washer ring at (0.5, 1.5), a washer mark at (1.0, 0.5) and, after TD,
    // a plain pad at (1.0, 1.0).
    const std::string top = write("top.gbr", "%FSLAX24Y24*%\n%MOIN*%\nG04 #@! TA.AperFunction,ComponentPad*\n"
                                             "%ADD10C,0.0600*%\nG04 #@! TA.AperFunction,WasherPad*\n%ADD11C,0.00001*%\n"
                                             "%ADD12C,0.1500*%\nG04 #@! TD*\nD10*\nX5000Y5000D03*\nD11*\nX15000Y15000D03*\n"
                                             "D12*\nX15000Y5000D03*\nM02*\n");
    const std::string bottom = write("bottom.gbr", "%FSLAX24Y24*%\n%MOIN*%\n%TA.AperFunction,WasherPad*%\n%ADD10C,0.1500*%\n"
                                                   "%ADD13C,0.00001*%\n%TD*%\n%ADD11C,0.0600*%\nD10*\nX5000Y15000D03*\n"
                                                   "D13*\nX10000Y5000D03*\nD11*\nX10000Y10000D03*\nM02*\n");
    // T1 on the component pad, T2 on three washers, T3 on the fourth washer and the plain pad,
    // T4 on the plain pad.
    const std::string holes = "M48\nINCH\nT1C0.020\nT2C0.036\nT3C0.040\nT4C0.030\n%\nT1\nX0.5Y0.5\nT2\nX1.5Y1.5\n"
                              "X1.5Y0.5\nX0.5Y1.5\nT3\nX1.0Y0.5\nX1.0Y1.0\nT4\nX1.0Y1.0\nM30\n";
    Wizard_Data wizard;
    wizard.dpi = 200;
    for (const std::string& f : {top, bottom}) {
        Wizard_Layer l = entry(f);
        bool valid = false;
        get_design_file_bounds(f, l.x_min, l.x_max, l.y_min, l.y_max, valid, l.invert, DXF_settings{}, l.drill_settings,
                               nullptr, nullptr);
        ASSERT_TRUE(valid) << f;
        wizard.layers.push_back(l);
    }
    wizard.x_min = 0, wizard.x_max = 2, wizard.y_min = 0, wizard.y_max = 2;
    std::vector<Pad_flash> washers = board_washer_pads(&wizard, nullptr);
    ASSERT_EQ(washers.size(), 4u);
    for (const Pad_flash& w : washers) EXPECT_TRUE(w.washer);
    // The record settled with the wizard names T2 alone.
    const std::string drl = write("holes.drl", holes);
    Drill_settings drill;
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    bool valid = false, negative = false;
    get_design_file_bounds(drl, x0, x1, y0, y1, valid, negative, DXF_settings{}, drill, &wizard, nullptr);
    ASSERT_TRUE(valid);
    EXPECT_EQ(drill.unplated_tools, std::vector<int32_t>{2});
    // The via layer the wizard builds lays metal in T1, T3 and T4's holes and none in T2's.
    wizard.via_path = drl, wizard.via_drill_settings = drill;
    const World s = generate_stackup_from_wizard(wizard);
    const Layer* via = nullptr;
    for (const Layer& l : s.layers)
        if (l.via_drill_layer && l.source_path == drl) via = &l;
    ASSERT_NE(via, nullptr);
    EXPECT_EQ(via->drill_settings.unplated_tools, std::vector<int32_t>{2});
    auto at = [&](double x, double y) {
        const long c = std::lround((x - s.x_min) * s.dpi - 0.5), r = std::lround((s.y_max - y) * s.dpi - 0.5);
        return via->pixels.at(static_cast<size_t>(r * via->width + c)) != 0;
    };
    EXPECT_TRUE(at(0.5, 0.5)) << "T1, on a component pad";
    EXPECT_TRUE(at(1.0, 1.0)) << "T3 and T4, on a plain pad";
    EXPECT_TRUE(at(1.0, 0.5)) << "T3, on a washer but plated for its other hole";
    for (const auto& [x, y] : {std::pair{1.5, 1.5}, {1.5, 0.5}, {0.5, 1.5}}) EXPECT_FALSE(at(x, y)) << x << " " << y;
    // The project's own copies give the same when the drill is settled against the world.
    Drill_settings again;
    again.drill_file_found = true;
    get_design_file_bounds(drl, x0, x1, y0, y1, valid, negative, DXF_settings{}, again, nullptr, &s);
    EXPECT_EQ(again.unplated_tools, std::vector<int32_t>{2});
    // A drill first settled when the stack-up is generated: the same.
    Wizard_Data late = wizard;
    late.via_drill_settings = Drill_settings{};
    late.via_drill_settings.drill_file_found = true;
    std::vector<std::vector<int32_t>> settled;
    for (const Layer& l : generate_stackup_from_wizard(late).layers)
        if (l.via_drill_layer && l.source_path == drl) settled.push_back(l.drill_settings.unplated_tools);
    ASSERT_FALSE(settled.empty());
    EXPECT_EQ(settled, std::vector<std::vector<int32_t>>(settled.size(), std::vector<int32_t>{2}));  // every via layer
    // A program with its own origin 0.25 in to the left of the copper's: on the washers with its
    // shift, on none without.
    const std::string shifted =
        write("shifted.drl", "M48\nINCH\nT1C0.020\nT2C0.036\n%\nT1\nX0.25Y0.5\nT2\nX1.25Y1.5\nX1.25Y0.5\nX0.25Y1.5\nM30\n");
    Drill_settings moved;
    moved.x_shift = 0.25;
    EXPECT_EQ(tools_on_washer_pads(shifted, moved, washers), std::vector<int32_t>{2});
    EXPECT_TRUE(tools_on_washer_pads(shifted, Drill_settings{}, washers).empty());
    // Without washer pads nothing changes.
    EXPECT_TRUE(tools_on_washer_pads(write("plain.drl", holes), Drill_settings{}, {}).empty());
}

// The washer test of an indexed search agrees with looking at every washer for every hole, on
// panels of marks, rings and planes stepped finely and coarsely, washers repeated and holes a
// little off their washers.
TEST_F(Design, WasherPadToolsAgreeWithEveryWasherLookedAt) {
    constexpr double slack = 0.0005;  // the rounding of a 2:3 coordinate
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        const double pitch = std::vector<double>{0.002, 0.01, 0.05, 0.3}[seed % 4];
        std::vector<Pad_flash> pads;
        for (int i = 0; i < 400; ++i) {
            Pad_flash p;
            p.x = pitch * std::floor(u(rng) * 40), p.y = pitch * std::floor(u(rng) * 40);
            const double kind = u(rng);
            p.half_w = kind < 0.3 ? 0.000005 : kind < 0.97 ? pitch * u(rng) : 2.0;  // mark, ring, plane
            p.half_h = kind < 0.3 ? p.half_w : p.half_w * (0.5 + u(rng));
            p.washer = u(rng) < 0.8;
            pads.push_back(p);
            if (u(rng) < 0.1) pads.push_back(p);  // the other side's copper
        }
        // Five tools of holes on washers, each hole moved by up to twice the slack.
        std::string drill = "M48\nINCH\n";
        for (int t = 1; t <= 5; ++t) drill += "T" + std::to_string(t) + "C0.010\n";
        drill += "%\n";
        std::map<int, std::vector<std::pair<double, double>>> holes;
        for (int t = 1; t <= 5; ++t) {
            drill += "T" + std::to_string(t) + "\n";
            for (int h = 0; h < 1 + t * 3; ++h) {
                const Pad_flash& on = pads[static_cast<size_t>(u(rng) * static_cast<double>(pads.size()))];
                // Whole tenths of a mil, as the program writes them.
                const long x = std::lround((on.x + on.half_w * (2 * u(rng) - 1) + 2 * slack * (2 * u(rng) - 1)) * 10000);
                const long y = std::lround((on.y + on.half_h * (2 * u(rng) - 1) + 2 * slack * (2 * u(rng) - 1)) * 10000);
                char line[64];
                std::snprintf(line, sizeof line, "X%.4fY%.4f\n", x / 10000.0, y / 10000.0);
                drill += line;
                holes[t].push_back({x / 10000.0, y / 10000.0});
            }
        }
        drill += "M30\n";
        std::vector<int32_t> expected;
        for (const auto& [tool, at] : holes) {
            bool all = true;
            for (const auto& [x, y] : at) {
                bool on = false;
                for (const Pad_flash& w : pads)
                    on = on || (w.washer && std::abs(x - w.x) <= w.half_w + slack + 1e-9 &&
                                std::abs(y - w.y) <= w.half_h + slack + 1e-9);
                all = all && on;
            }
            if (all) expected.push_back(tool);
        }
        EXPECT_EQ(tools_on_washer_pads(write("panel.drl", drill), Drill_settings{}, pads), expected)
            << "seed " << seed << ", pitch " << pitch;
    }
}

// The Pulsonix 8.5 set's drill states no plating; its copper flashes a WasherPad mark at each of
// the four 0.036 in holes. The tools the board makes unplated are the ones the set's own drill
// table (in the set's design report, Plated false) lists, with its counts, and the via layer lays no
// metal there while its 0.010 in vias stay plated.
TEST_F(Design, PulsonixMountingHolesOnWasherPadsAreUnplated) {
    std::string root = std::string(KORVEL_SOURCE_DIR) + "/../shared/fixtures/gerber/more-boards/pulsonix85-rabbit";
    if (!fs::exists(root)) root = std::string(KORVEL_SOURCE_DIR) + "/../../shared/fixtures/gerber/more-boards/pulsonix85-rabbit";
    const std::string drl = root + "/rabbit watch(DRILL).drl";
    if (!fs::exists(drl)) GTEST_SKIP() << "no Pulsonix set at " << root;
    // The drill table stands in one of the set's text reports: "ID  D (mm)  (mil)  Plated  Count",
    // then rows such as " L   0.9144   36.0 false       4".
    std::map<double, long> unplated_mils, plated_mils;
    const std::regex row(R"(^\s*\S+\s+[0-9.]+\s+([0-9.]+)\s+(true|false)\s+([0-9]+)\s*$)");
    for (const fs::directory_entry& e : fs::directory_iterator(root)) {
        if (e.path().extension() != ".txt") continue;
        std::ifstream report(e.path());
        bool in_table = false;
        for (std::string l; std::getline(report, l);) {
            if (!l.empty() && l.back() == '\r') l.pop_back();
            if (l.rfind("ID  D (mm)  (mil)  Plated  Count", 0) == 0) in_table = true;
            std::smatch m;
            if (in_table && std::regex_match(l, m, row))
                (m[2] == "false" ? unplated_mils : plated_mils)[std::stod(m[1])] += std::stol(m[3]);
        }
    }
    ASSERT_EQ(unplated_mils.size(), 1u) << "the set's drill table was not read";
    Wizard_Data wizard;
    bool any = false;
    for (const char* name : {"rabbit watch(Cu2 - BOT).gbr", "rabbit watch(Cu1 - TOP).gbr"}) {
        Wizard_Layer l = entry(root + "/" + name);
        bool valid = false;
        get_design_file_bounds(l.path, l.x_min, l.x_max, l.y_min, l.y_max, valid, l.invert, DXF_settings{},
                               l.drill_settings, nullptr, nullptr);
        ASSERT_TRUE(valid) << name;
        if (!any) wizard.x_min = l.x_min, wizard.x_max = l.x_max, wizard.y_min = l.y_min, wizard.y_max = l.y_max, any = true;
        wizard.x_min = std::min(wizard.x_min, l.x_min), wizard.x_max = std::max(wizard.x_max, l.x_max);
        wizard.y_min = std::min(wizard.y_min, l.y_min), wizard.y_max = std::max(wizard.y_max, l.y_max);
        wizard.layers.push_back(l);
    }
    wizard.dpi = 400;
    Drill_settings drill;
    drill.drill_file_found = true;
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    bool valid = false, negative = false;
    get_design_file_bounds(drl, x0, x1, y0, y1, valid, negative, DXF_settings{}, drill, &wizard, nullptr);
    ASSERT_TRUE(valid);
    // The reader's holes by plating and diameter, with the settled record.
    struct By_size : Excellon_sink {
        std::map<double, long> plated, unplated;
        std::vector<Excellon_point> unplated_at, plated_at;
        void hole(Excellon_point p, Excellon_tool t, int, bool) override {
            (t.plated ? plated : unplated)[std::round(t.diameter * 1e4) / 10]++;
            (t.plated ? plated_at : unplated_at).push_back(p);
        }
    } sink;
    std::string text, why, program;
    ASSERT_TRUE(read_input_file(drl, text, why)) << why;
    ASSERT_TRUE(excellon_program_of(text, program));
    read_excellon_program(program, drl, drill, sink);
    EXPECT_EQ(sink.unplated, unplated_mils);
    EXPECT_EQ(sink.plated, plated_mils);
    wizard.via_path = drl, wizard.via_drill_settings = drill;
    const World s = generate_stackup_from_wizard(wizard);
    const Layer* via = nullptr;
    for (const Layer& l : s.layers)
        if (l.via_drill_layer) via = &l;
    ASSERT_NE(via, nullptr);
    auto at = [&](const Excellon_point& p) {
        const long c = std::lround((p.x - s.x_min) * s.dpi - 0.5), r = std::lround((s.y_max - p.y) * s.dpi - 0.5);
        return c >= 0 && r >= 0 && c < via->width && r < via->height &&
               via->pixels[static_cast<size_t>(r * via->width + c)] != 0;
    };
    for (const Excellon_point& p : sink.unplated_at) EXPECT_FALSE(at(p)) << p.x << " " << p.y;
    long drawn = 0;
    for (const Excellon_point& p : sink.plated_at) drawn += at(p);
    EXPECT_EQ(drawn, static_cast<long>(sink.plated_at.size()));
}

// The pad listing of a few bytes that ask for a million pads is refused by its size, with the
// file and the reason, before the pads are made; a real listing of the same kind is read.
TEST_F(Design, PadListingCostsWhatItsFileIsWorth) {
    const std::string head = "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.005*%\nD10*\n";
    const std::string many = write("many.gbr", head + "%SRX1000Y1000I0.01J0.01*%\nX0Y0D03*\n%SR*%\nM02*\n");
    std::vector<Pad_flash> pads;
    std::string error;
    EXPECT_FALSE(get_gerber_pads(many, pads, &error));
    EXPECT_TRUE(pads.empty());
    EXPECT_NE(error.find(many + ":7: step and repeat would make 1000000 objects (limit "), std::string::npos) << error;
    EXPECT_NE(error.find(" bytes)"), std::string::npos) << error;
    const std::string panel = write("panel.gbr", head + "%SRX20Y20I0.01J0.01*%\nX0Y0D03*\n%SR*%\nM02*\n");
    EXPECT_TRUE(get_gerber_pads(panel, pads, &error)) << error;
    EXPECT_EQ(pads.size(), 400u);
}

// Centring finds a drill's own origin among many pads however the samples fall: the first
// samples (the anchors looked at first) may be holes without pads, as mounting holes are.
TEST_F(Design, CentringFindsTheShiftWhenTheFirstSamplesMissThePads) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> at(0.1, 9.9);
    Copper_raster copper;
    for (int k = 0; k < 20000; ++k) copper.pads.push_back({at(rng), at(rng), 0.01, 0.01});
    for (const auto& [strays, dx, dy] : {std::tuple{0, 3.2, -1.7}, std::tuple{6, -12.5, 7.25}, std::tuple{3, 0.0, 0.0}}) {
        std::string drill = "M48\nINCH,TZ\nT1C0.01\n%\nT1\n";
        auto line = [](double x, double y) {
            char t[64];
            std::snprintf(t, sizeof t, "X%.4fY%.4f\n", x, y);
            return std::string(t);
        };
        // Hits are sampled evenly through the program: strays spread so that the first samples
        // are strays.
        const int holes = 40;
        for (int k = 0; k < holes; ++k) {
            if (k % 6 == 0 && k / 6 < strays) drill += line(at(rng) - dx + 0.5, 20.0 - dy + k);  // off every pad
            else {
                const Pad_flash& p = copper.pads[static_cast<size_t>(rng() % copper.pads.size())];
                drill += line(p.x - dx, p.y - dy);
            }
        }
        const std::string drl = write("own-origin.drl", drill + "M30\n");
        Drill_settings base;
        base.use_format = true, base.in_inches = true, base.zero_suppression = 1, base.decimals = 4;
        const Drill_fit fit = centre_drill_on_copper(drl, base, copper);
        EXPECT_NEAR(fit.format.x_shift, dx, 1e-3) << strays;
        EXPECT_NEAR(fit.format.y_shift, dy, 1e-3) << strays;
        EXPECT_GE(fit.on_copper, holes - strays) << strays;
    }
}

TEST_F(Design, StacksFromTheWizard) {
    const std::string m0 = rect("m0.gbr", 0.1, 0.1, 0.3, 0.3), m1 = rect("m1.gbr", 0.4, 0.1, 0.6, 0.3),
                      m2 = rect("m2.gbr", 0.7, 0.1, 0.9, 0.3);
    auto wizard = [&](std::vector<std::string> files, double copper) {
        Wizard_Data w;
        w.dpi = 100;
        w.copper_thickness = copper;
        for (auto& f : files) w.layers.push_back(entry(f));
        return w;
    };
    const Expect_layer M{1, 0, false}, E{1, 0, true};
    {
        Wizard_Data w = wizard({m0, m1, m2}, 0);
        const World s = generate_stackup_from_wizard(w);
        const Expect_layer V{0, 0.0315, true};
        expect_stack(s, {M, V, M, V, M}, "c = 0, n = 3");
        // Rasters are the converter's, in list order from the bottom.
        const Gerber_image g = get_gerber_raster(m1, 0, 1, 0, 1, 100, Drill_settings{});
        ASSERT_TRUE(g.valid);
        for (size_t i = 0; i < g.pixels.size(); ++i) ASSERT_EQ(s.layers[2].pixels[i] != 0, g.pixels[i] != 0);
        EXPECT_EQ(s.layers[0].source_path, m0);
        EXPECT_DOUBLE_EQ(s.layers[1].permittivity, 4.8);
        // Named for their place in the stack and their files, bottom first.
        EXPECT_EQ(names(s), (std::vector<std::string>{"Bottom copper (m0.gbr)", "Dielectric 2", "Inner copper 1 (m1.gbr)",
                                                      "Dielectric 1", "Top copper (m2.gbr)"}));
    }
    {
        Wizard_Data w = wizard({m0, m1, m2}, 0.0014);
        const World s = generate_stackup_from_wizard(w);
        const Expect_layer C{0, 0.0014, false}, V{0, 0.0294, true};
        expect_stack(s, {E, C, E, V, E, C, E, V, E, C, E}, "c = 0.0014, n = 3");
        // The bare sheets on either side of a copper slab are named after it.
        EXPECT_EQ(names(s), (std::vector<std::string>{
                                "Bottom copper bottom side", "Bottom copper (m0.gbr)", "Bottom copper top side",
                                "Dielectric 2", "Inner copper 1 bottom side", "Inner copper 1 (m1.gbr)",
                                "Inner copper 1 top side", "Dielectric 1", "Top copper bottom side",
                                "Top copper (m2.gbr)", "Top copper top side"}));
    }
    {
        Wizard_Data w = wizard({m0, m1, m2}, 0.03);
        const World s = generate_stackup_from_wizard(w);
        const Expect_layer C{0, 0.03, false}, V{0, 0.00004, true};
        expect_stack(s, {E, C, E, V, E, C, E, V, E, C, E}, "via floor");
    }
    {
        Wizard_Data w = wizard({m0}, 0);
        expect_stack(generate_stackup_from_wizard(w), {E, {0, 0.063, true}, M}, "c = 0, n = 1");
        Wizard_Data w1 = wizard({m0}, 0.001);
        expect_stack(generate_stackup_from_wizard(w1), {E, {0, 0.062, true}, E, {0, 0.001, false}, E}, "c > 0, n = 1");
    }
    {
        Wizard_Data w = wizard({}, 0);
        EXPECT_EQ(generate_stackup_from_wizard(w).layers.size(), 0u);
        Wizard_Data v = wizard({}, 0);
        v.via_path = m1;
        const World only_via = generate_stackup_from_wizard(v);
        expect_stack(only_via, {E, {0, 0.063, false}, E}, "only a via file");
        EXPECT_EQ(names(only_via), (std::vector<std::string>{"Bottom copper", "Dielectric (m1.gbr)", "Top copper"}));
    }
}

TEST_F(Design, SilkscreensAndFailedFiles) {
    const std::string m0 = rect("m0.gbr", 0.1, 0.1, 0.3, 0.3), m1 = rect("m1.gbr", 0.4, 0.1, 0.6, 0.3);
    const std::string silk = rect("s.gto", 0.1, 0.5, 0.2, 0.6);
    Wizard_Data w;
    w.dpi = 100;
    w.layers = {entry(m0), entry(silk), entry(m1), entry(dir_ + "/missing.gbr")};
    w.layers[1].silkscreen = true;
    std::vector<std::string> said;
    const World s = generate_stackup_from_wizard(w, [&](const std::string& t) { said.push_back(t); });
    // m0, V, m1, V, (missing: an empty layer of the current size).
    ASSERT_EQ(s.layers.size(), 5u);
    EXPECT_TRUE(said.empty());
    // The silkscreen sits on the layer below it, at 600 dpi: a 0.1 in square is 60 x 60 bits.
    const Layer& l0 = s.layers[0];
    EXPECT_EQ(l0.silkscreen_width, 600);
    EXPECT_EQ(l0.silkscreen_height, 600);
    EXPECT_EQ(std::count(l0.silkscreen.begin(), l0.silkscreen.end(), true), 3600);
    EXPECT_TRUE(s.layers[2].silkscreen.empty());
    EXPECT_EQ(metal(s.layers[4].pixels), 0);
    EXPECT_EQ(s.layers[4].pixels.size(), 100u * 100u);

    Wizard_Data bad;
    bad.dpi = 100;
    bad.layers = {entry(m0), entry(dir_ + "/nothing.gto")};
    bad.layers[1].silkscreen = true;
    said.clear();
    generate_stackup_from_wizard(bad, [&](const std::string& t) { said.push_back(t); });
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "The selected file could not be used as a silkscreen.\nAre you sure it is a Gerber or Drill file?");
}

TEST(WizardLayers, RemoveReturnsTheNextSelection) {
    std::vector<Wizard_Layer> l(3);
    EXPECT_EQ(remove_wizard_layer(l, -1), -1);
    EXPECT_EQ(remove_wizard_layer(l, 3), 2);
    EXPECT_EQ(l.size(), 3u);
    EXPECT_EQ(remove_wizard_layer(l, 2), 1);
    EXPECT_EQ(remove_wizard_layer(l, 0), 0);
    EXPECT_EQ(remove_wizard_layer(l, 0), 0);
    EXPECT_TRUE(l.empty());
    EXPECT_EQ(remove_wizard_layer(l, 0), 0);
    Wizard_Data d;
    EXPECT_EQ(d.dpi, 600.0);
    EXPECT_EQ(d.total_thickness, 0.063);
    EXPECT_TRUE(d.fit_to_design);
    Wizard_Layer a;
    a.drill_settings.decimals = 2;
    Wizard_Layer b = a;
    b.drill_settings.decimals = 5;
    b.invert = true;
    EXPECT_EQ(a.drill_settings.decimals, 2);
    EXPECT_FALSE(a.invert);
}

}  // namespace
