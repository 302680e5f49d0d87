#include <gtest/gtest.h>

#include <cmath>

#include "../gdal_interface/dxf_test_util.h"
#include "editing/touch_surface_pattern.h"
#include "gdal_interface/dxf_reader.h"

namespace {

constexpr double kMm = 1.0 / 25.4;

struct Size_case {
    const char* name;
    bool cut, fanout, along_edge, ctc;
    double size_x_mm, size_y_mm;
    size_t x_rings, y_rings;
};

Touch_Surface_Pattern with(const Size_case& c) {
    Touch_Surface_Pattern t;
    t.cut_along_edge = c.cut;
    t.generate_fanout = c.fanout;
    t.gap_along_diamond_edge = c.along_edge;
    t.diameter_center_to_center = c.ctc;
    return t;
}

TEST(TouchSurfacePattern, DerivedLengthsAtTheInitialValues) {
    const Touch_Surface_Pattern t;
    EXPECT_NEAR(t.gap_along_axes() / kMm, std::sqrt(2.0), 1e-5);
    EXPECT_NEAR(t.diamond_diagonal() / kMm, 5.0 - std::sqrt(2.0), 1e-5);
    EXPECT_NEAR(t.pitch() / kMm, 5.0, 1e-5);
}

// Sizes from the geometry by hand: without cut the X extent is Nx*p + d (outermost Y diamonds
// reach half a diagonal past the half pitch on each side); with cut exactly Nx*p; the fan-out adds
// the sensor gap and Ny traces with their gaps on the right, minus the half pitch trimmed by the
// cut, and the depth on top.
TEST(TouchSurfacePattern, SizesAndRingCounts) {
    const double sq2 = std::sqrt(2.0);
    const Size_case cases[] = {
        {"initial", false, false, true, true, 50 + (5 - sq2), 50 + (5 - sq2), 120, 120},
        {"cut", true, false, true, true, 50, 50, 120, 120},
        {"cut+fanout", true, true, true, true, 54, 55, 150, 140},
        {"diamond corner", false, false, false, true, 54, 54, 120, 120},
        {"diagonal", false, false, true, false, 10 * (5 + sq2) + 5, 10 * (5 + sq2) + 5, 120, 120},
    };
    for (const Size_case& c : cases) {
        SCOPED_TRACE(c.name);
        const Touch_Surface_Pattern t = with(c);
        Polygon_list xl, yl;
        t.build_polygons(xl, yl);
        EXPECT_EQ(xl.size(), c.x_rings);
        EXPECT_EQ(yl.size(), c.y_rings);
        float sx = 0, sy = 0;
        t.get_calculated_size(sx, sy);
        EXPECT_NEAR(sx / kMm, c.size_x_mm, 1e-4);
        EXPECT_NEAR(sy / kMm, c.size_y_mm, 1e-4);
    }
    float sx = 0, sy = 0;
    Touch_Surface_Pattern().get_calculated_size(sx, sy);
    EXPECT_NEAR(sx, 2.10968, 1e-5);
}

TEST(TouchSurfacePattern, CutHalvesEndDiamondsAndRisersReachTheDepth) {
    Touch_Surface_Pattern t;
    t.cut_along_edge = true;
    t.generate_fanout = true;
    Polygon_list xl, yl;
    t.build_polygons(xl, yl);
    // First diamond of the first column: its lower corner clamped onto y = 0.
    ASSERT_EQ(xl[0].size(), 4u);
    EXPECT_EQ(xl[0][3].y, 0.0);
    EXPECT_NEAR(xl[0][1].y, t.diamond_diagonal() / 2, 1e-7);  // the upper corner stays
    // Every riser (third rectangle per column, second per row) ends at 55 mm.
    for (size_t k = 120; k < 150; k += 3) EXPECT_NEAR(xl[k + 2][2].y / kMm, 55.0, 1e-4);
    for (size_t k = 120; k < 140; k += 2) EXPECT_NEAR(yl[k + 1][2].y / kMm, 55.0, 1e-4);
}

TEST(TouchSurfacePattern, FanoutEndpointMirrorsTheWholePattern) {
    Touch_Surface_Pattern base;
    base.generate_fanout = true;
    Polygon_list x0, y0;
    base.build_polygons(x0, y0);
    for (int e : {1, 2, 3}) {
        SCOPED_TRACE(e);
        Touch_Surface_Pattern t = base;
        t.fanout_endpoint = e;
        Polygon_list xl, yl;
        t.build_polygons(xl, yl);
        ASSERT_EQ(xl.size(), x0.size());
        ASSERT_EQ(yl.size(), y0.size());
        const double sx = (e & 1) ? -1 : 1, sy = (e & 2) ? -1 : 1;
        for (size_t i = 0; i < xl.size(); ++i)
            for (size_t k = 0; k < xl[i].size(); ++k) {
                EXPECT_EQ(xl[i][k].x, sx * x0[i][k].x);
                EXPECT_EQ(xl[i][k].y, sy * x0[i][k].y);
            }
        for (size_t i = 0; i < yl.size(); ++i)
            for (size_t k = 0; k < yl[i].size(); ++k) {
                EXPECT_EQ(yl[i][k].x, sx * y0[i][k].x);
                EXPECT_EQ(yl[i][k].y, sy * y0[i][k].y);
            }
    }
    // Without fan-out the corner changes nothing.
    Touch_Surface_Pattern plain;
    plain.fanout_endpoint = 3;
    Polygon_list xl, yl, xr, yr;
    plain.build_polygons(xl, yl);
    Touch_Surface_Pattern().build_polygons(xr, yr);
    EXPECT_EQ(xl, xr);
    EXPECT_EQ(yl, yr);
}

TEST(TouchSurfacePattern, OneByOneAndCollapsedDiamonds) {
    Touch_Surface_Pattern t;
    t.x_sensor_count = 1;
    t.y_sensor_count = 1;
    Polygon_list xl, yl;
    t.build_polygons(xl, yl);
    EXPECT_EQ(xl.size(), 3u);
    EXPECT_EQ(yl.size(), 3u);
    float sx = 0, sy = 0;
    t.get_calculated_size(sx, sy);
    EXPECT_NEAR(sx, t.pitch() + t.diamond_diagonal(), 1e-6);

    t.sensor_diameter = static_cast<float>(1.0 * kMm);  // below g: diamonds collapse to points
    EXPECT_EQ(t.diamond_diagonal(), 0.0);
    EXPECT_NEAR(t.pitch(), t.gap_along_axes(), 1e-7);
}

// The written file read back by GDAL's own DXF driver and by ours: both layers, every ring, the
// pattern's extent.
TEST(TouchSurfacePattern, StoreAsDxfReadsBackWithBothReaders) {
    dxf_test::Temp_dir dir;
    const std::string path = dir.path("pattern.dxf");
    Touch_Surface_Pattern t;
    t.cut_along_edge = true;
    t.generate_fanout = true;
    ASSERT_TRUE(t.store_as_dxf(path));

    std::vector<std::string> names;
    ASSERT_TRUE(get_dxf_layer_names(path, names));
    EXPECT_EQ(names, (std::vector<std::string>{"X_lines", "Y_lines"}));

    std::vector<Raster_shape> gx, gy;
    ASSERT_TRUE(dxf_test::gdal_shapes(path, {"X_lines"}, gx));
    ASSERT_TRUE(dxf_test::gdal_shapes(path, {"Y_lines"}, gy));
    EXPECT_EQ(gx.size(), 150u);
    EXPECT_EQ(gy.size(), 140u);
    std::vector<Raster_shape> all = gx;
    all.insert(all.end(), gy.begin(), gy.end());
    const Polys_bounds b = get_polys_bounds(all);
    EXPECT_NEAR((b.x_max - b.x_min) / kMm, 54.0, 1e-4);
    EXPECT_NEAR((b.y_max - b.y_min) / kMm, 55.0, 1e-4);

    const Polygon_list ours = get_dxf_polys(path, {"X_lines", "Y_lines"}, 1.0, true);
    EXPECT_EQ(ours.size(), 290u);

    EXPECT_FALSE(t.store_as_dxf(dir.path("missing/folder/p.dxf")));
}

TEST(TouchSurfacePattern, CloseupColoursDiamondsAndGaps) {
    const Touch_Surface_Pattern t;
    std::vector<uint8_t> img;
    int32_t w = 200, h = 200;
    const std::vector<uint8_t> xc = {255, 0, 0}, yc = {0, 0, 255};
    t.get_sensor_closeup(img, w, h, xc, yc);
    // The single-precision resolution may lose the last column or row; the image follows the
    // dimensions the rasteriser reports.
    ASSERT_GE(w, 199);
    ASSERT_GE(h, 199);
    ASSERT_EQ(img.size(), 3u * static_cast<size_t>(w) * static_cast<size_t>(h));
    // Window -d/2 .. 3d/2 in both axes, rows from the top.
    const double d = t.diamond_diagonal(), lo = -0.5 * d, span = 2 * d;
    auto px = [&](double x, double y) {
        const int c = static_cast<int>((x - lo) / span * 200), r = static_cast<int>((lo + span - y) / span * 200);
        const size_t i = 3 * (static_cast<size_t>(r) * w + c);
        return std::vector<uint8_t>(img.begin() + i, img.begin() + i + 3);
    };
    const double R = 0.5 * t.pitch();
    EXPECT_EQ(px(0.0 + 1e-3, 0.0 + 1e-3), xc);        // first X diamond, centred on the origin
    EXPECT_EQ(px(R + 1e-3, R + 1e-3), yc);            // Y diamond between the first two columns
    EXPECT_EQ(px(R / 2, R / 2), std::vector<uint8_t>(3, 0));  // in the gap on the diagonal between them
}

// Item: no input hangs or exhausts memory; degenerate windows give blank images.
TEST(TouchSurfacePattern, DegenerateAndHugeInputsStayBounded) {
    Touch_Surface_Pattern t;
    t.sensor_diameter = 0;
    t.sensor_gap = 0;
    t.connecting_trace_width = 0;
    std::vector<uint8_t> img;
    int32_t w = 64, h = 48;
    t.get_sensor_closeup(img, w, h, {1, 2, 3}, {4, 5, 6});
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    EXPECT_EQ(img, std::vector<uint8_t>(3u * 64 * 48, 0));
    t.get_layout_preview(img, w, h, {1, 2, 3}, {4, 5, 6});
    EXPECT_EQ(img.size(), 3u * 64 * 48);

    Touch_Surface_Pattern huge;
    huge.x_sensor_count = 1000000;
    huge.y_sensor_count = 1000000;
    EXPECT_FALSE(huge.is_buildable());
    Polygon_list xl, yl;
    huge.build_polygons(xl, yl);
    EXPECT_TRUE(xl.empty());
    EXPECT_TRUE(yl.empty());

    Touch_Surface_Pattern negative;
    negative.x_sensor_count = -3;
    negative.build_polygons(xl, yl);
    EXPECT_TRUE(xl.empty());
    ASSERT_EQ(yl.size(), 10u);  // Y lines of a trace of length 0 only
    EXPECT_EQ(yl[0][0].x, yl[0][2].x);
}

TEST(TouchSurfacePattern, LayoutPreviewCentresAWidePattern) {
    Touch_Surface_Pattern t;
    t.y_sensor_count = 2;
    std::vector<uint8_t> img;
    int32_t w = 100, h = 100;
    t.get_layout_preview(img, w, h, {1}, {2});
    ASSERT_EQ(img.size(), 100u * 100u);
    int first = -1, last = -1;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            if (img[static_cast<size_t>(r * w + c)] != 0) {
                if (first < 0) first = r;
                last = r;
            }
    ASSERT_GE(first, 0);
    EXPECT_NEAR(first, h - 1 - last, 1);  // equal margins above and below
    EXPECT_GT(first, 20);
}

}  // namespace
