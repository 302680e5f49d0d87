/*
 * Writes DXF drawings from polygon lists and pixel layers, reads them back through GDAL, the
 * program's own reader and its rasterizer, and compares layer names, feature counts, coordinates
 * and pixels. Other tests kill writes at random moments or make them run out of space, then check
 * that the target is still a whole file and what lies beside it. Each test works in its own
 * Temp_dir. Captured standard output is shared by the process, so a capture has to be fetched
 * before the next one starts, and tests that change TMPDIR or TMP put them back at their end.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

#include "debug_output.h"
#include "dxf_settings.h"
#include "../full_disk.h"
#include "../kill_rounds.h"
#include "dxf_test_util.h"
#include "gdal_interface/dxf_raster.h"
#include "gdal_interface/dxf_writer.h"
#include "gdal_interface/layer_export.h"
#include "layer.h"
#include "temporary_file.h"
#include "world.h"

using namespace dxf_test;

namespace {

// Returns the sorted, distinct layer names of the features. The count tells two cases apart that
// both give no names: -1 when GDAL cannot open the file, 0 when it opens but holds no feature.
std::vector<std::string> gdal_layer_names(const std::string& path, int& features) {
    GDALAllRegister();
    const char* drivers[] = {"DXF", nullptr};
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, drivers, nullptr, nullptr));
    std::vector<std::string> names;
    features = -1;
    if (!ds) return names;
    features = 0;
    for (OGRLayer* layer : ds->GetLayers()) {
        OGRFeature* f;
        while ((f = layer->GetNextFeature()) != nullptr) {
            ++features;
            // GDAL's DXF reader puts the entities in one OGR layer and keeps the drawing's layer
            // name in this field. A layer that is declared but has no entity therefore does not
            // show up.
            names.push_back(f->GetFieldAsString("Layer"));
            OGRFeature::DestroyFeature(f);
        }
    }
    GDALClose(ds);
    // unique removes only neighbouring duplicates, so the names must be sorted first.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// Reads the bytes unaltered. A file that cannot be opened gives an empty string, which the
// comparisons in the tests then report as a difference.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Covers an empty drawing, a drawing of two layers, the units a written file reads back with, and
// a target whose folder does not exist.
TEST(StorePolysAsDxf, LayersRingsAndUnits) {
    Temp_dir dir;
    const std::string empty = dir.path("empty.dxf");
    ASSERT_TRUE(store_polys_as_dxf(empty, {}, {}));
    int n = 0;
    gdal_layer_names(empty, n);
    // Zero and not -1: GDAL did open the drawing without features.
    EXPECT_EQ(n, 0);
    Dxf_document doc;
    ASSERT_TRUE(read_dxf_document(empty, doc));
    EXPECT_TRUE(doc.features.empty());

    const std::string p = dir.path("xy.dxf");
    // The first ring is open and lies at height 5, the second already repeats its first point.
    // Both must come back with four points at height 0, so closing adds a point to the first and
    // none to the second.
    const Polygon_list x = {{{0, 0, 5}, {1, 0, 5}, {1, 1, 5}}};
    const Polygon_list y = {{{2, 2, 0}, {3, 2, 0}, {3, 3, 0}, {2, 2, 0}}};
    ASSERT_TRUE(store_polys_as_dxf(p, {x, y}, {"X_lines", "Y_lines"}));
    EXPECT_EQ(gdal_layer_names(p, n), (std::vector<std::string>{"X_lines", "Y_lines"}));
    EXPECT_EQ(n, 2);
    // Our reader takes the written hatches back: rings closed once, in 2D.
    ASSERT_TRUE(read_dxf_document(p, doc));
    const auto shapes = get_dxf_geometry(doc, {"X_lines", "Y_lines"}, false, 0);
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_EQ(shapes[0].points, (std::vector<V3d>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}}));
    EXPECT_EQ(shapes[1].points, (std::vector<V3d>{{2, 2, 0}, {3, 2, 0}, {3, 3, 0}, {2, 2, 0}}));
    // A written drawing reads as inches, scale 1.
    bool inches = false;
    // Both results start at values other than the expected ones, so the checks fail if the reader
    // leaves them untouched.
    double scale = 0;
    ASSERT_TRUE(read_dxf_units(p, inches, scale));
    EXPECT_TRUE(inches);
    EXPECT_EQ(scale, 1.0);

    std::string why;
    EXPECT_FALSE(store_polys_as_dxf(dir.path("no/such/folder/a.dxf"), {x}, {"X"}, &why));
    EXPECT_NE(why.find("no/such/folder/a.dxf"), std::string::npos) << why;
}

// Rings enough that writing them takes a while (a few megabytes of DXF).
Polygon_list many_rings(int n) {
    Polygon_list rings;
    for (int i = 0; i < n; ++i) {
        // Lays out 100 squares per row using integer division: i = 250 gives x = 50, y = 2. The
        // sides are 0.5 long on a grid of 1, so no two squares touch, and the rings are left open.
        const double x = i % 100, y = i / 100;
        rings.push_back({{x, y, 0}, {x + 0.5, y, 0}, {x + 0.5, y + 0.5, 0}, {x, y + 0.5, 0}});
    }
    return rings;
}

// Files in the folder besides the target: what a cut-off write left behind.
int strays(const std::string& folder, const std::string& target) {
    // Looks only at the folder itself, not below it, and counts subfolders as well as files.
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename() != target) ++n;
    return n;
}

// Overwrites a small drawing with a large one in a child process and kills the child after a
// random delay. The target must then equal byte for byte either the old or the new drawing, which
// relies on equal input giving equal bytes.
TEST(StorePolysAsDxf, KilledWritesLeaveTheOldFileOrTheNewOne) {
    Temp_dir dir;
    const std::string folder = dir.path("out"), path = folder + "/p.dxf";
    std::filesystem::create_directory(folder);
    const Polygon_list big = many_rings(20000);
    // The reference, like the timing file later, goes beside the "out" folder and not into it, so
    // that strays() does not count it.
    ASSERT_TRUE(store_polys_as_dxf(dir.path("reference.dxf"), {big}, {"A"}));
    const std::string complete = read_all(dir.path("reference.dxf"));
    ASSERT_TRUE(store_polys_as_dxf(path, {many_rings(3)}, {"old"}));
    const std::string old = read_all(path);
    // As for the project saves: the kill window shrinks whenever a write finished before its
    // kill, until enough kills have landed inside writes.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(store_polys_as_dxf(dir.path("timing.dxf"), {big}, {"A"}));
    // The extra 1000 microseconds let kills fall at the very end of a write too, and keep the
    // divisor of the random delay above zero.
    auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count() + 1000;
    const int wanted = std::getenv("KORVEL_DXF_KILLS") ? std::atoi(std::getenv("KORVEL_DXF_KILLS")) : 20;
    // A fixed seed gives the same random numbers in each run; where the kills land still depends
    // on the machine's speed.
    std::mt19937 rng(5);
    int killed = 0, replaced = 0;
    // The limit on rounds ends the test on a machine where writes keep finishing first: with 20
    // kills wanted, it stops after 400 rounds.
    for (int round = 0; round < 20 * wanted && killed < wanted; ++round) {
        // Putting the old drawing back each round means that a complete new file can only come
        // from this round's child. This write also clears what the previous kill left, which is
        // why one stray at most is allowed below.
        ASSERT_TRUE(store_polys_as_dxf(path, {many_rings(3)}, {"old"}));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // _exit ends the child without running destructors. A normal return would destroy the
        // child's copy of dir and delete the folder the parent is still using.
        if (child == 0) _exit(store_polys_as_dxf(path, {big}, {"A"}) ? 0 : 1);
        usleep(static_cast<useconds_t>(rng() % span));
        // If the child has already finished, it stays a zombie until waitpid, so its process id
        // cannot belong to another process yet. The signal then has no effect and WIFSIGNALED is
        // false.
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        const std::string now = read_all(path);
        if (WIFSIGNALED(status)) {
            ++killed;
            // Counts the kills that came after the new file had taken the target's name.
            replaced += now == complete;
        } else {
            // A write that finished means the delay was too long: the window shrinks by a quarter,
            // say from 10000 to 7500 microseconds, but not below 200.
            span = std::max<decltype(span)>(span * 3 / 4, 200);
        }
        ASSERT_TRUE(now == old || now == complete) << "round " << round << ": " << now.size() << " bytes";
        ASSERT_LE(strays(folder, "p.dxf"), 1) << "round " << round;
    }
    EXPECT_GE(killed, wanted);
    std::cout << killed << " kills, " << replaced << " after the rename" << std::endl;
    // The next write removes what the last cut-off one left.
    ASSERT_TRUE(store_polys_as_dxf(path, {big}, {"A"}));
    EXPECT_EQ(read_all(path), complete);
    EXPECT_EQ(strays(folder, "p.dxf"), 0);
}

// The failed write has to name the target and the system's reason, leave the old bytes in place
// and leave nothing beside them.
TEST(StorePolysAsDxf, FullDiskFailsWithTheReasonAndKeepsTheOldFile) {
    Temp_dir dir;
    const std::string folder = dir.path("out"), path = folder + "/p.dxf";
    std::filesystem::create_directory(folder);
    // The old content need not be a DXF, since it is only compared as bytes.
    std::ofstream(path) << "previous drawing";
    EXPECT_TRUE(answer_on_a_full_disk([&] {
        std::string why;
        const bool ok = store_polys_as_dxf(path, {many_rings(5000)}, {"A"}, &why);
        // "File too large" is the system's text for EFBIG, the error of a write past the limit on
        // file size. The three conditions are folded into the single answer the lambda returns.
        return !ok && why.find(path) != std::string::npos && why.find("File too large") != std::string::npos;
    }));
    EXPECT_EQ(read_all(path), "previous drawing");
    EXPECT_EQ(strays(folder, "p.dxf"), 0);
}

// A layer with rectangles, holes, one-pixel walls and a diagonal joint.
std::vector<uint8_t> drawn_pixels(int w, int h, unsigned seed) {
    std::vector<uint8_t> px(static_cast<size_t>(w * h), 0);
    // The raw generator output is used without a standard distribution, so a seed gives the same
    // picture with any standard library.
    std::mt19937 rng(seed);
    for (int k = 0; k < 12; ++k) {
        const int c0 = static_cast<int>(rng() % static_cast<unsigned>(w)), r0 = static_cast<int>(rng() % static_cast<unsigned>(h));
        // Sides run from 3 to 42 pixels; the loops below clip what sticks out of the grid.
        const int cw = 3 + static_cast<int>(rng() % 40), rh = 3 + static_cast<int>(rng() % 40);
        // Rounds 3, 7 and 11 clear their rectangle instead of filling it, which cuts holes and
        // notches into what was drawn before.
        const uint8_t v = k % 4 == 3 ? 0 : 1;
        for (int r = r0; r < std::min(h, r0 + rh); ++r)
            for (int c = c0; c < std::min(w, c0 + cw); ++c) px[static_cast<size_t>(r * w + c)] = v;
    }
    px[0] = 1;  // a single pixel in the corner
    // Six pixels step down and left from the corner of row 0, at w = 200 from column 199 to column
    // 194. They meet only at their corners, a hard case for tracing outlines.
    for (int i = 0; i < 6 && i < h && i < w; ++i) px[static_cast<size_t>(i * w + w - 1 - i)] = 1;  // a diagonal chain
    return px;
}

Layer make_layer(const World& world, std::vector<uint8_t> px) {
    // The small addend keeps a product that rounding left just under a whole number from losing a
    // column: 199.9999999999 still gives 200. The pixel vector must hold exactly w * h cells for
    // this size.
    const int w = static_cast<int>(std::floor((world.x_max - world.x_min) * world.dpi + 1e-9));
    const int h = static_cast<int>(std::floor((world.y_max - world.y_min) * world.dpi + 1e-9));
    Layer l(1, 1.0, w, h, 0.001, px, "", false, DXF_settings{}, Drill_settings{});
    return l;
}

// Rasterizes an exported file over the same window and resolution as the export, so cells can be
// compared index by index. The size found goes into w and h, which callers check before they
// compare.
std::vector<int> read_back(const std::string& path, const World& world, const DXF_settings& s, int& w, int& h) {
    std::vector<int> r;
    EXPECT_TRUE(rasterize_dxf(path, world.dpi, s, r, w, h, world.x_min, world.x_max, world.y_min, world.y_max));
    return r;
}

// The layer has no source drawing, so its outlines all come from tracing the pixels, and the way
// back must not change a single one.
TEST(ExportLayerAsDxf, DrawnLayerComesBackPixelForPixel) {
    Temp_dir dir;
    // A pixel of 1/128 is exact in binary and one of 1/100 is not, so the second resolution rules
    // out rounding and the first one includes it.
    for (double dpi : {100.0, 128.0}) {
        const World world(0.5, 2.5, -1.0, 0.5, dpi, false);
        const int w = static_cast<int>(2 * dpi), h = static_cast<int>(1.5 * dpi);
        Layer layer = make_layer(world, drawn_pixels(w, h, static_cast<unsigned>(dpi)));
        ASSERT_EQ(layer.width, w);
        const std::string out = dir.path("drawn.dxf");
        testing::internal::CaptureStdout();
        const Export_result res = export_layer_as_dxf(layer, out, world);
        const std::string said = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(res.ok) << res.message;
        // Without a source to rasterize this message is the expected course and the export still
        // succeeds.
        EXPECT_NE(said.find("Error rasterizing dxf in save_dxf"), std::string::npos);
        int n = 0;
        EXPECT_EQ(gdal_layer_names(out, n), std::vector<std::string>{"layer"});
        DXF_settings s;
        s.is_dxf = true;
        s.selected_layers = {"layer"};
        int rw = 0, rh = 0;
        const std::vector<int> back = read_back(out, world, s, rw, rh);
        ASSERT_EQ(rw, w);
        ASSERT_EQ(rh, h);
        int diff = 0;
        // Compares set against unset, not the stored values.
        for (size_t i = 0; i < back.size(); ++i) diff += (back[i] != 0) != (layer.pixels[i] != 0);
        EXPECT_EQ(diff, 0) << "dpi " << dpi;
    }
}

TEST(ExportLayerAsDxf, BoardOfFractionalPixelsDiffersOnlyAlongOutlines) {
    Temp_dir dir;
    // The window measures 200.5 by 150.3 pixels while the layer has 200 by 150. Pixel edges and
    // window edges do not line up, so a shift along outlines is accepted.
    const World world(0, 2.005, 0, 1.503, 100, false);
    const int w = 200, h = 150;
    Layer layer(1, 1.0, w, h, 0.001, drawn_pixels(w, h, 3), "", false, DXF_settings{}, Drill_settings{});
    const std::string out = dir.path("frac.dxf");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(export_layer_as_dxf(layer, out, world).ok);
    testing::internal::GetCapturedStdout();
    DXF_settings s;
    s.is_dxf = true;
    s.selected_layers = {"layer"};
    int rw = 0, rh = 0;
    const std::vector<int> back = read_back(out, world, s, rw, rh);
    ASSERT_EQ(rw, w);
    ASSERT_EQ(rh, h);
    std::vector<int> orig(layer.pixels.begin(), layer.pixels.end());
    // The original pixels are the second argument, because the uniform neighbourhood is judged on
    // them.
    EXPECT_EQ(differences_off_outline(back, orig, w, h), 0);
}

// Rasterizes a drawing, edits the pixels and exports the layer with its source. Rasterizing the
// export must give the edited pixels again, with only the shape that lost pixels traced anew.
TEST(ExportLayerAsDxf, DxfLayerWithEditsKeepsShapesAndComesBack) {
    Temp_dir dir;
    // Filled polygons in millimetres: squares, a circle and a hatch with a hole.
    const Pairs entities = {
        {0, "LWPOLYLINE"}, {8, "L"}, {90, "4"}, {70, "1"}, {10, "2"}, {20, "2"}, {10, "20"}, {20, "2"}, {10, "20"},
        {20, "15"}, {10, "2"}, {20, "15"},
        {0, "CIRCLE"}, {8, "L"}, {10, "35"}, {20, "12"}, {40, "7.3"},
        {0, "LWPOLYLINE"}, {8, "L"}, {90, "4"}, {70, "1"}, {10, "5.1"}, {20, "20.2"}, {10, "45.7"}, {20, "20.2"},
        {10, "45.7"}, {20, "27.9"}, {10, "5.1"}, {20, "27.9"},
        {0, "LWPOLYLINE"}, {8, "M"}, {90, "3"}, {70, "1"}, {10, "0"}, {20, "0"}, {10, "9"}, {20, "0"}, {10, "0"}, {20, "9"},
    };
    const std::string src = dir.file("src.dxf", drawing(entities));
    for (double dpi : {100.0, 128.0}) {
        const World world(0, 2, 0, 1.25, dpi, false);
        DXF_settings s;
        s.is_dxf = true;
        // The drawing is in millimetres and the window in inches: the first square is 18 mm or
        // about 0.71 inches wide, some 71 pixels at 100 dpi.
        s.units_inches = false;
        // The triangle on layer M is not selected, so it must appear neither in the pixels nor in
        // the export.
        s.selected_layers = {"L"};
        int w = 0, h = 0;
        std::vector<int> r;
        ASSERT_TRUE(rasterize_dxf(src, dpi, s, r, w, h, world.x_min, world.x_max, world.y_min, world.y_max));
        // This copy receives the edits and later serves as the expected result.
        std::vector<uint8_t> px(r.begin(), r.end());
        // Erase a part of the first square and add a bar.
        for (int row = h / 2; row < h / 2 + 12; ++row)
            for (int col = 20; col < 50; ++col) px[static_cast<size_t>(row * w + col)] = 0;
        for (int row = 5; row < 9; ++row)
            for (int col = 10; col < w - 10; ++col) px[static_cast<size_t>(row * w + col)] = 1;
        Layer layer(1, 1.0, w, h, 0.001, px, src, false, s, Drill_settings{});
        const std::string text = read_all(src);
        // The layer carries the bytes of the drawing itself as well as its path.
        layer.source_bytes.assign(text.begin(), text.end());
        const std::string out = dir.path("edited.dxf");
        {
            Verbose_Output_Scope verbose;
            testing::internal::CaptureStdout();
            const Export_result res = export_layer_as_dxf(layer, out, world);
            const std::string said = testing::internal::GetCapturedStdout();
            ASSERT_TRUE(res.ok) << res.message;
            // The square was cut, the circle and the hatch-free rectangle were not... the bar
            // crosses the circle, which therefore stays as it is and is added to.
            EXPECT_NE(said.find("needs_re_vectorization.size(): 1"), std::string::npos) << said;
        }
        int n = 0;
        EXPECT_EQ(gdal_layer_names(out, n), std::vector<std::string>{"L"});
        int rw = 0, rh = 0;
        const std::vector<int> back = read_back(out, world, s, rw, rh);
        ASSERT_EQ(rw, w);
        ASSERT_EQ(rh, h);
        int diff = 0;
        // Checked against the edited pixels, so both the erased patch and the added bar must have
        // survived.
        for (size_t i = 0; i < back.size(); ++i) diff += (back[i] != 0) != (px[i] != 0);
        EXPECT_EQ(diff, 0) << "dpi " << dpi;
    }
}

// Calls save_dxf directly, first with sizes that contradict each other, then with a mask that
// covers everything, and last with a source that cannot be read as DXF.
TEST(SaveDxf, MismatchesAndNames) {
    Temp_dir dir;
    const std::string src = dir.file("s.dxf", drawing({{0, "LWPOLYLINE"}, {8, "A"}, {90, "3"}, {70, "1"}, {10, "0"},
                                                       {20, "0"}, {10, "1"}, {20, "0"}, {10, "0"}, {20, "1"}}));
    // The window is 1 by 0.5 at 100 per unit, so a fitting mask has 100 * 50 = 5000 cells.
    std::vector<bool> mask(100 * 50, false);
    {
        Verbose_Output_Scope verbose;
        testing::internal::CaptureStdout();
        // The mask fits the window but the stated width is 99 instead of 100. Comparing the whole
        // output shows that the call stops at the first mismatch and prints nothing else.
        EXPECT_FALSE(save_dxf(dir.path("o.dxf"), src, 100, {"A"}, mask, 99, 50, 0, 1, 0, 0.5, 0, 0, true, 1, 0));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Mismatching width in save_dxf\n");
        // Here the stated size is right and the mask has 10 cells instead of 5000.
        std::vector<bool> short_mask(10, false);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(save_dxf(dir.path("o.dxf"), src, 100, {"A"}, short_mask, 100, 50, 0, 1, 0, 0.5, 0, 0, true, 1, 0));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Wrong raster_in size in save_dxf\n");
    }
    // Every cell set: the source triangle is kept, the rest is traced, all on one layer.
    std::vector<bool> full(100 * 50, true);
    {
        Verbose_Output_Scope verbose;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(save_dxf(dir.path("two.dxf"), src, 100, {"A", "B"}, full, 100, 50, 0, 1, 0, 0.5, 0, 0, true, 1, 0));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "needs_re_vectorization.size(): 0\n");
    }
    int n = 0;
    // The names asked for are joined with an underscore, even though the source has no entity on
    // B.
    EXPECT_EQ(gdal_layer_names(dir.path("two.dxf"), n), std::vector<std::string>{"A_B"});
    // One feature is the kept triangle, the other the traced rest of the window.
    EXPECT_EQ(n, 2);
    // A source that is no DXF: the mask alone, on the layer "layer".
    testing::internal::CaptureStdout();
    ASSERT_TRUE(save_dxf(dir.path("alone.dxf"), dir.file("x.txt", "text"), 100, {}, full, 100, 50, 0, 1, 0, 0.5, 0, 0,
                         true, 1, 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error rasterizing dxf in save_dxf\n(1) Could not open filename_in in save_dxf\n");
    EXPECT_EQ(gdal_layer_names(dir.path("alone.dxf"), n), std::vector<std::string>{"layer"});
    // A fully set mask without a source is one traced area, hence one feature.
    EXPECT_EQ(n, 1);
}

// Exports of a DXF layer killed at any moment leave no copy of the layer's design: the copy the
// reader is given lies in a locked private folder, which the next export removes. The target is
// the old file or a complete new one.
TEST(ExportLayerAsDxf, KilledExportsLeaveNoCopyOfTheDesign) {
    Temp_dir dir;
    const std::string tmp = dir.path("tmp");
    std::filesystem::create_directories(tmp);
    const char* previous = std::getenv("TMPDIR");
    // setenv may invalidate the pointer getenv returned, so its text is copied first. Afterwards
    // previous is only tested for null.
    const std::string kept = previous ? previous : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);
    Pairs entities;
    for (int k = 0; k < 400; ++k) {
        // Spreads 400 circles over 20 columns and 20 rows in millimetres: k = 45 lands at x =
        // 12.5, y = 3.8. The rows are 1.4 apart and the circles 1.2 across, so they stay separate,
        // and together they make the export last long enough to be hit.
        const std::string x = std::to_string(1 + (k % 20) * 2.3), y = std::to_string(1 + (k / 20) * 1.4);
        entities.insert(entities.end(), {{0, "CIRCLE"}, {8, "L"}, {10, x}, {20, y}, {40, "0.6"}});
    }
    const std::string text = drawing(entities);
    const World world(0, 2, 0, 1.25, 200, false);
    DXF_settings s;
    s.is_dxf = true;
    s.units_inches = false;
    s.selected_layers = {"L"};
    const int w = 400, h = 250;
    // With all pixels set, the gaps between the circles have to be traced as well. The path is
    // empty, so the design can only come from source_bytes.
    Layer layer(1, 1.0, w, h, 0.001, std::vector<uint8_t>(static_cast<size_t>(w) * h, 1), "", false, s,
                Drill_settings{});
    layer.source_bytes.assign(text.begin(), text.end());
    const std::string out = dir.path("out.dxf");
    auto entries = [&] { return folder_entries(tmp); };
    auto loose_files = [&] { return loose_entries(tmp); };
    // Folders holding a copy of the design (anything beside their lock file).
    auto folders_with_copies = [&] {
        size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(tmp)) {
            if (!e.is_directory()) continue;
            bool copy = false;
            for (const auto& f : std::filesystem::directory_iterator(e.path()))
                copy = copy || f.path().filename().string().rfind(".korvel-lock", 0) != 0;
            n += copy;
        }
        return n;
    };
    auto export_once = [&](int kind) {
        // Kind 0 exports the pixels, the other kind the polygons; both are given the design and
        // must clean up after themselves.
        return kind == 0 ? export_layer_as_dxf(layer, out, world).ok : export_layer_polygons_as_dxf(layer, out, &world).ok;
    };
    testing::internal::CaptureStdout();
    const auto t0 = std::chrono::steady_clock::now();
    // This run gives the time for the kill window and also leaves a complete target, so even a
    // very early kill in the first round finds a readable file.
    ASSERT_TRUE(export_once(0));
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    testing::internal::GetCapturedStdout();
    const int kills = std::getenv("KORVEL_EXPORT_KILLS") ? std::atoi(std::getenv("KORVEL_EXPORT_KILLS")) : 20;
    std::mt19937 rng(5);
    int left_behind = 0, round_kind = 0;
    // The window is half as long again as the timed export plus a millisecond, so kills can fall
    // anywhere in it, including the clean-up at its end.
    const int killed = kill_at_random_moments(
        kills, rng, took * 3 / 2 + 1000, [&] { return export_once(round_kind); },
        [&](int round) {
            // The export lambda reads round_kind by reference, so setting it here picks the kind
            // for the following round. The first round uses 0, and after that the two kinds
            // alternate.
            round_kind = (round + 1) % 2;
            left_behind += folders_with_copies() > 0;
            // At most the copy of the export just cut off, in its folder; never a loose copy. (A
            // kill while a folder is being made leaves it empty until it is old enough to go.)
            ASSERT_LE(folders_with_copies(), 1u) << "round " << round;
            ASSERT_EQ(loose_files(), 0u) << "round " << round;
            int features = 0;
            gdal_layer_names(out, features);
            // An unreadable target gives -1 and an empty one 0, so this one check rejects both.
            ASSERT_GT(features, 0) << "round " << round;
        });
    EXPECT_GE(killed, kills);
    testing::internal::CaptureStdout();
    // An export that runs to its end must remove the copy the last killed one left, as well as its
    // own.
    EXPECT_TRUE(export_once(1));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(folders_with_copies(), 0u);
    // Folders cut off while they were being made go once they are old enough; the count of
    // tries bounds the wait.
    clear_abandoned(tmp, remove_abandoned_temporary_folders);
    EXPECT_EQ(entries(), 0u) << folder_listing(tmp);
    std::cout << killed << " kills, " << left_behind << " left a locked folder until the next export" << std::endl;
    // A variable that was not set before is unset again, because an empty TMPDIR is not the same
    // as none.
    if (previous) ::setenv("TMPDIR", kept.c_str(), 1);
    else ::unsetenv("TMPDIR");
}

}  // namespace

// In DXF every value is a line of its own, after the line of its group code: a layer name with
// a line break would add lines (a "0" and "LINE" start an entity of the name's choosing). Every
// control character of a name is written as "_", and said; GDAL's reader finds each feature on
// its layer, and the drawing has the lines of one with plain names.
TEST(StorePolysAsDxf, ALayerNameIsOneValueWhateverItHolds) {
    // Writes the same square on three layers, twice: once under names full of control characters
    // and once under plain ones, and compares the two files.
    Temp_dir dir;
    std::string controls;
    // Collects the 32 characters from 0 to 31 one by one, since a zero byte inside a literal would
    // end the string early. With 0x7f that makes 33.
    for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
    controls += "\x7f";
    const std::vector<std::string> names = {"VIC\r\n  0\r\nLINE\r\n  8\r\nevil", "all" + controls + "end", "plain"};
    const Polygon_list square = {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}};
    const std::string named = dir.path("named.dxf"), plain = dir.path("plain.dxf");
    std::vector<std::string> notes;
    ASSERT_TRUE(store_polys_as_dxf(named, {square, square, square}, names, nullptr, &notes));
    ASSERT_TRUE(store_polys_as_dxf(plain, {square, square, square}, {"a", "b", "plain"}));
    int n = 0;
    // Each control character becomes one underscore, so a carriage return with line feed gives two
    // and the name keeps its length.
    std::vector<std::string> expected = {"VIC__  0__LINE__  8__evil", "all" + std::string(33, '_') + "end", "plain"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(gdal_layer_names(named, n), expected);
    EXPECT_EQ(n, 3);
    const std::string a = read_all(named), b = read_all(plain);
    // The names differ in length but not in lines, so an equal count of line feeds shows that none
    // of them added a group.
    EXPECT_EQ(std::count(a.begin(), a.end(), '\n'), std::count(b.begin(), b.end(), '\n'));
    // The plain name needs no note, and the other two are reported in the order of their layers.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_NE(notes[0].find("\"VIC\\r\\n  0\\r\\nLINE\\r\\n  8\\r\\nevil\" is written as \"VIC__  0__LINE__  8__evil\""),
              std::string::npos)
        << notes[0];
    // Notes show the characters escaped, so a note is readable itself: zero as \0, line breaks as
    // \r and \n, others as two hexadecimal digits.
    EXPECT_NE(notes[1].find("\\0\\x01\\x02"), std::string::npos) << notes[1];
    EXPECT_NE(notes[1].find("\\x1f\\x7fend\""), std::string::npos) << notes[1];

    // The layer export names its drawing's layer after the source layers: their names too.
    const World world(0, 1, 0, 1, 50, false);
    Layer layer = make_layer(world, std::vector<uint8_t>(50 * 50, 1));
    // The export joins the selected names with an underscore and writes the result as one layer
    // name, hence a single note that quotes the joined name.
    layer.dxf_settings.selected_layers = {"Top\tcopper", "Pads\n0\nLINE"};
    testing::internal::CaptureStdout();
    const Export_result r = export_layer_as_dxf(layer, dir.path("layer.dxf"), world);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(gdal_layer_names(dir.path("layer.dxf"), n), std::vector<std::string>{"Top_copper_Pads_0_LINE"});
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_NE(r.notes[0].find("\"Top\\tcopper_Pads\\n0\\nLINE\""), std::string::npos) << r.notes[0];
}

// A TMPDIR naming a folder since removed does not stop the exports' private copies of the
// design: they go into TMP (here), as into the system's folder without it.
TEST(ExportLayerAsDxf, AMissingTmpdirGivesWayToTmp) {
    // Runs both exports with TMPDIR set to a folder that was never created and TMP to an existing
    // one.
    Temp_dir dir;
    const std::string tmp = dir.path("tmp");
    std::filesystem::create_directories(tmp);
    // Kept as strings, since the pointers may not outlast setenv. A variable that was unset and
    // one that was empty both end up unset at the end.
    const std::string kept_tmpdir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "",
                      kept_tmp = std::getenv("TMP") ? std::getenv("TMP") : "";
    ::setenv("TMPDIR", dir.path("removed").c_str(), 1);
    ::setenv("TMP", tmp.c_str(), 1);
    const World world(0, 1, 0, 1, 50, false);
    DXF_settings s;
    s.is_dxf = true;
    s.selected_layers = {"L"};
    // Without a path the exports depend on source_bytes, so they need a place for their private
    // copy.
    Layer layer(1, 1.0, 50, 50, 0.001, std::vector<uint8_t>(50 * 50, 1), "", false, s, Drill_settings{});
    const std::string text = drawing({{0, "CIRCLE"}, {8, "L"}, {10, "0.5"}, {20, "0.5"}, {40, "0.2"}});
    layer.source_bytes.assign(text.begin(), text.end());
    testing::internal::CaptureStdout();
    const Export_result raster = export_layer_as_dxf(layer, dir.path("raster.dxf"), world);
    const Export_result shapes = export_layer_polygons_as_dxf(layer, dir.path("shapes.dxf"), &world);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(raster.ok) << raster.message;
    EXPECT_TRUE(shapes.ok) << shapes.message;
    int n = 0;
    // The polygon export puts its shapes on a layer name of its own, not on the source's "L".
    EXPECT_EQ(gdal_layer_names(dir.path("shapes.dxf"), n), std::vector<std::string>{"export_from_Korvel"});
    EXPECT_EQ(n, 1);
    EXPECT_TRUE(std::filesystem::is_empty(tmp));  // the copies went with their exports
    // Falling back must not create the folder that TMPDIR names.
    EXPECT_FALSE(std::filesystem::exists(dir.path("removed")));
    if (kept_tmpdir.empty()) ::unsetenv("TMPDIR");
    else ::setenv("TMPDIR", kept_tmpdir.c_str(), 1);
    if (kept_tmp.empty()) ::unsetenv("TMP");
    else ::setenv("TMP", kept_tmp.c_str(), 1);
}
