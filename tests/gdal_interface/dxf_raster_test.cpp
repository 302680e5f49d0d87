#include <gtest/gtest.h>

#include "debug_output.h"
#include "dxf_settings.h"
#include "dxf_test_util.h"
#include "gdal_interface/dxf_raster.h"

using namespace dxf_test;

namespace {

Pairs square(const std::string& layer, double x0, double y0, double x1, double y1, bool reverse = false) {
    std::vector<std::pair<double, double>> c = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    if (reverse) std::reverse(c.begin(), c.end());
    Pairs p = {{0, "LWPOLYLINE"}, {8, layer}, {90, "4"}, {70, "1"}};
    for (auto [x, y] : c) {
        p.push_back({10, std::to_string(x)});
        p.push_back({20, std::to_string(y)});
    }
    return p;
}

Pairs cat(std::initializer_list<Pairs> parts) {
    Pairs out;
    for (const Pairs& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Raster {
    std::vector<int> cells;
    int w = 0, h = 0;
    int count() const {
        int n = 0;
        for (int v : cells) n += v != 0;
        return n;
    }
    int at(int col, int row) const { return cells[static_cast<size_t>(row * w + col)]; }
};

Raster run(const std::string& path, DXF_settings s, double dpi, double x0, double x1, double y0, double y1) {
    Raster r;
    EXPECT_TRUE(rasterize_dxf(path, dpi, s, r.cells, r.w, r.h, x0, x1, y0, y1));
    return r;
}

DXF_settings layers(std::vector<std::string> names) {
    DXF_settings s;
    s.is_dxf = true;
    s.selected_layers = std::move(names);
    s.remove_duplicates = false;
    return s;
}

TEST(RasterizeDxf, SizeInInchesAndMillimetres) {
    Temp_dir dir;
    const std::string p = dir.file("a.dxf", drawing(square("L", 0, 0, 1, 1)));
    Raster in = run(p, layers({"L"}), 100, 0, 2, 0, 1);
    EXPECT_EQ(in.w, 200);
    EXPECT_EQ(in.h, 100);
    DXF_settings mm = layers({"L"});
    mm.units_inches = false;
    Raster m = run(p, mm, 100, 0, 2, 0, 1);
    EXPECT_EQ(m.w, 200);  // 50.79999923706055 drawing units
    // A 1 mm square at 100 dpi: about 3.94 pixels a side.
    EXPECT_NEAR(m.count(), 16, 5);
    // A window narrower than one pixel gives a width of 1.
    Raster thin = run(p, layers({"L"}), 100, 0, 0.001, 0, 1);
    EXPECT_EQ(thin.w, 1);
    // Row 0 holds the y_max edge: a square at the top of the window.
    Raster top = run(dir.file("t.dxf", drawing(square("L", 0, 0.5, 1, 1))), layers({"L"}), 10, 0, 1, 0, 1);
    EXPECT_EQ(top.at(0, 0), 1);
    EXPECT_EQ(top.at(0, 9), 0);
}

TEST(RasterizeDxf, ToggleDuplicatesNegativeAndRotate) {
    Temp_dir dir;
    const std::string p = dir.file("a.dxf", drawing(cat({
        square("A", 0, 0, 2, 2), square("A", 1, 1, 3, 3),        // two overlapping squares
        square("F", 0, 0, 4, 4), square("F", 1, 1, 3, 3),        // a square in a square
        square("D", 0, 0, 2, 2), square("D", 0, 0, 2, 2, true),  // the same square twice
        square("N", 1, 1, 2, 2), square("N", 10, 10, 12, 12),    // negative, one outside
        square("R", 1, 2, 2, 4),                                  // turned by 90 degrees
    })));
    const double dpi = 10;
    auto count = [&](DXF_settings s) { return run(p, s, dpi, 0, 5, 0, 5).count(); };
    EXPECT_EQ(count(layers({"A"})), 700);
    DXF_settings t = layers({"A"});
    t.invert_polygons_in_polygons = true;
    EXPECT_EQ(count(t), 600);
    t.selected_layers = {"F"};
    EXPECT_EQ(count(t), 1600 - 400);  // a frame
    t.background_as_fill = true;
    const Raster inv = run(p, t, dpi, 0, 5, 0, 5);
    const Raster frame = [&] { DXF_settings f = t; f.background_as_fill = false; return run(p, f, dpi, 0, 5, 0, 5); }();
    // The background polygon inverts every pixel the window covers... except the window's own
    // lower edge rows and columns, which the scan lines only touch.
    int inverted = 0;
    for (size_t i = 0; i < inv.cells.size(); ++i) inverted += (inv.cells[i] != 0) != (frame.cells[i] != 0);
    EXPECT_EQ(inverted, 50 * 49);

    DXF_settings d = layers({"D"});
    d.invert_polygons_in_polygons = true;
    EXPECT_EQ(count(d), 0);  // two identical squares cancel
    d.remove_duplicates = true;
    EXPECT_EQ(count(d), 400);  // reversed point order still counts as a duplicate

    DXF_settings n = layers({"A"});
    n.negative_layers = {"N"};
    EXPECT_EQ(count(n), 700 - 100);

    DXF_settings r = layers({"R"});
    r.rotate_90 = true;
    const Raster rr = run(p, r, dpi, 0, 5, 0, 5);
    EXPECT_EQ(rr.count(), 200);
    // x 2..4, y 1..2 after the turn: column 25 on the row of y 1.5 (row 50 - 1 - 15).
    EXPECT_EQ(rr.at(25, 50 - 1 - 15), 1);
    EXPECT_EQ(rr.at(15, 50 - 1 - 25), 0);
}

TEST(RasterizeDxf, ArcStepIsTheFilesOwn) {
    auto arc = [](double a0, double a1) {
        return drawing({{0, "ARC"}, {8, "L"}, {10, "0"}, {20, "0"}, {40, "1"}, {50, std::to_string(a0)},
                        {51, std::to_string(a1)}});
    };
    EXPECT_EQ(dxf_arc_step_text(arc(10, 11)), "0.500000");
    EXPECT_EQ(dxf_arc_step_text(arc(10, 10.1)), "0.100000");
    EXPECT_EQ(dxf_arc_step_text(arc(10, 10.02)), "0.100000");
    EXPECT_EQ(dxf_arc_step_text(arc(10, 14)), "");
    EXPECT_EQ(dxf_arc_step_text(arc(359, 1)), "1.000000");  // 359 -> 1 sweeps 2 degrees
    EXPECT_EQ(dxf_arc_step_text(arc(10, 10)), "");

    // A file read after one with tiny arcs keeps its own step: the same raster as alone.
    Temp_dir dir;
    const std::string fine = dir.file("f.dxf", arc(0, 1));
    const std::string circle = dir.file("c.dxf", drawing({{0, "CIRCLE"}, {8, "L"}, {10, "1"}, {20, "1"}, {40, "0.9"}}));
    const Raster before = run(circle, layers({"L"}), 300, 0, 2, 0, 2);
    run(fine, layers({"L"}), 300, 0, 2, 0, 2);
    const Raster after = run(circle, layers({"L"}), 300, 0, 2, 0, 2);
    EXPECT_EQ(before.cells, after.cells);
}

TEST(RasterizeDxf, ElevationIsNotAWidth) {
    // A board outline as 3D CAD exports it: a ring (two circles), an ellipse, a square of four
    // lines and a circle of two arcs, all at one z. Rounding noise and a real board thickness as
    // z must draw the same filled outline as z = 0, whose area the shapes' own areas give.
    const double kPi = 3.14159265358979323846;
    auto outline = [](const std::string& z) {
        Pairs p = {{0, "CIRCLE"}, {8, "L"}, {10, "0"}, {20, "0"}, {30, z}, {40, "10"},
                   {0, "CIRCLE"}, {8, "L"}, {10, "0"}, {20, "0"}, {30, z}, {40, "5"},
                   {0, "ELLIPSE"}, {8, "L"}, {10, "30"}, {20, "0"}, {30, z}, {11, "8"}, {21, "0"}, {31, "0"},
                   {40, "0.5"}, {41, "0"}, {42, "6.283185307179586"},
                   {0, "ARC"}, {8, "L"}, {10, "80"}, {20, "0"}, {30, z}, {40, "6"}, {50, "0"}, {51, "180"},
                   {0, "ARC"}, {8, "L"}, {10, "80"}, {20, "0"}, {30, z}, {40, "6"}, {50, "180"}, {51, "360"}};
        const double sq[5][2] = {{50, -5}, {60, -5}, {60, 5}, {50, 5}, {50, -5}};
        for (int k = 0; k < 4; ++k)
            p.insert(p.end(), {{0, "LINE"}, {8, "L"}, {10, std::to_string(sq[k][0])}, {20, std::to_string(sq[k][1])},
                               {30, z}, {11, std::to_string(sq[k + 1][0])}, {21, std::to_string(sq[k + 1][1])}, {31, z}});
        return drawing(p);
    };
    Temp_dir dir;
    DXF_settings s = layers({"L"});
    s.units_inches = false;
    s.connect_lines = true;
    s.invert_polygons_in_polygons = true;  // the inner circle is the ring's hole
    const double mm = 1 / 25.4, dpi = 254;  // 10 pixels per millimetre
    const Raster flat = run(dir.file("z0.dxf", outline("0")), s, dpi, -12 * mm, 88 * mm, -12 * mm, 12 * mm);
    const double area = kPi * (100 - 25) + kPi * 8 * 4 + 100 + kPi * 36;      // mm^2
    const double perimeter = 2 * kPi * 15 + 2 * kPi * 6.3 + 40 + 2 * kPi * 6;  // mm, ellipse approximated
    EXPECT_NEAR(flat.count(), area * 100, perimeter * 10 * 0.5);
    for (const char* z : {"4.4e-15", "1e-14", "1.6", "-1.6"}) {
        const Raster r = run(dir.file(std::string("z") + z + ".dxf", outline(z)), s, dpi, -12 * mm, 88 * mm, -12 * mm, 12 * mm);
        EXPECT_EQ(r.cells, flat.cells) << "z = " << z;
    }
}

TEST(RasterizeDxf, WidthsAndRefusals) {
    Temp_dir dir;
    const std::string p = dir.file("l.dxf", drawing({{0, "LINE"}, {8, "L"}, {10, "0.5"}, {20, "1"}, {11, "3.5"},
                                                     {21, "1"}}));
    // A zero-width line given a width of 0.4 covers 3 x 0.4 inches.
    DXF_settings s = layers({"L"});
    s.zero_width_line_width = 0.4;
    EXPECT_EQ(run(p, s, 10, 0, 4, 0, 2).count(), 30 * 4);
    // The same line on a negative layer cut with a laser width clears its track.
    const std::string q = dir.file("q.dxf", drawing(cat({square("A", 0, 0, 4, 2),
                                                         {{0, "LINE"}, {8, "C"}, {10, "0.5"}, {20, "1"}, {11, "3.5"}, {21, "1"}}})));
    DXF_settings c = layers({"A"});
    c.negative_layers = {"C"};
    c.laser_router_width = 0.4;
    // The square touches the window's lower edge: its 40 x 19 pixels from canvas row 1 up.
    EXPECT_EQ(run(q, c, 10, 0, 4, 0, 2).count(), 760 - 120);

    std::vector<int> r{5};
    int w = 7, h = 8;
    EXPECT_FALSE(rasterize_dxf(dir.file("x.txt", "not a drawing\n"), 100, s, r, w, h, 0, 1, 0, 1));
    {
        Verbose_Output_Scope verbose;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(rasterize_dxf(p, 1e6, s, r, w, h, 0, 100, 0, 100));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Wrong size in rasterize_dxf\n");
    }
    EXPECT_FALSE(rasterize_dxf(p, std::nan(""), s, r, w, h, 0, 1, 0, 1));
    EXPECT_EQ(r, std::vector<int>{5});
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 8);
}

}  // namespace
