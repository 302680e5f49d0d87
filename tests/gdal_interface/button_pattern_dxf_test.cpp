// The round-button test pattern: hatch geometry checked by hand, the keep-out around pad and
// trace, and the written file read back through GDAL's own DXF reader.
#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include "dxf_test_util.h"
#include "gdal_interface/button_pattern_dxf.h"

using namespace dxf_test;

namespace {

Button_Pattern_Settings button_on_10_by_10() {
    Button_Pattern_Settings s;
    s.pad_x = 1.0;
    s.pad_y = -1.0;
    s.pad_diameter = 2.0f;
    s.clearance = 0.5f;
    s.trace_width = 0.3f;
    s.board_width = 10.0f;
    s.board_height = 10.0f;
    s.bottom_strip_width = 0.2f;
    s.bottom_strip_spacing = 1.0f;
    s.top_strip_width = 0.1f;
    s.top_strip_spacing = 1.0f;
    return s;
}

}  // namespace

TEST(ButtonPattern, HatchLinesLieOneSpacingApartInBothDirections) {
    const std::vector<Pattern_Segment> lines = hatch_lines(1.0, 10.0, 10.0);
    // Lines y = k x - k o with o a multiple of sqrt(2): intercept c = y - k x = -k o. The board's
    // corners (±5, ±5) are reached for |c| <= 10 (+ the 1/1000 margin): o = j sqrt(2), |j| <= 7,
    // 15 lines per slope, the centre line twice.
    std::map<int, std::vector<double>> intercepts;
    for (const Pattern_Segment& s : lines) {
        const double dx = s[1].x - s[0].x, dy = s[1].y - s[0].y;
        ASSERT_GT(std::abs(dx), 0);
        const int k = dy / dx > 0 ? 1 : -1;
        EXPECT_NEAR(dy / dx, k, 1e-6);
        for (const V3d& p : s) {
            EXPECT_LE(std::abs(p.x), 5.01);
            EXPECT_LE(std::abs(p.y), 5.01);
            // Each end on the board's edge.
            EXPECT_NEAR(std::max(std::abs(p.x), std::abs(p.y)), 5.0, 1e-5);
        }
        intercepts[k].push_back(s[0].y - k * s[0].x);
    }
    ASSERT_EQ(intercepts.size(), 2u);
    for (auto& [k, c] : intercepts) {
        ASSERT_EQ(c.size(), 16u) << "slope " << k;
        std::sort(c.begin(), c.end());
        EXPECT_EQ(std::count_if(c.begin(), c.end(), [](double v) { return std::abs(v) < 1e-9; }), 2);
        c.erase(std::unique(c.begin(), c.end(), [](double a, double b) { return std::abs(a - b) < 1e-9; }), c.end());
        ASSERT_EQ(c.size(), 15u);
        // Neighbouring parallel lines: perpendicular distance |c1 - c2| / sqrt(2).
        for (size_t i = 1; i < c.size(); ++i) EXPECT_NEAR((c[i] - c[i - 1]) / std::sqrt(2.0), 1.0, 1e-6) << i;
    }
}

TEST(ButtonPattern, BottomLayerKeepsClearOfPadAndTrace) {
    const Button_Pattern_Settings s = button_on_10_by_10();
    const std::vector<Polygon_list> layers = button_pattern_layers(s);
    ASSERT_EQ(layers.size(), 2u);
    // Top: 32 hatch strips and 4 frame strips.
    EXPECT_EQ(layers[0].size(), 36u);
    for (const auto& poly : layers[0]) {
        ASSERT_EQ(poly.size(), 4u);
        const double w = std::hypot(poly[1].x - poly[0].x, poly[1].y - poly[0].y);
        EXPECT_NEAR(w, s.top_strip_width, 1e-6);
    }

    const Polygon_list& bottom = layers[1];
    ASSERT_GT(bottom.size(), 201u);
    // The pad: 200 triangles whose area is that of a regular 200-gon of radius 1.
    double area = 0;
    for (size_t i = 0; i < 200; ++i) {
        const auto& t = bottom[i];
        ASSERT_EQ(t.size(), 3u);
        area += std::abs((t[1].x - t[0].x) * (t[2].y - t[0].y) - (t[2].x - t[0].x) * (t[1].y - t[0].y)) / 2;
    }
    EXPECT_NEAR(area, 100 * std::sin(2 * M_PI / 200), 1e-5);
    // The trace from the pad's lowest point up to the top edge, 0.3 wide.
    const auto& trace = bottom[200];
    ASSERT_EQ(trace.size(), 4u);
    EXPECT_NEAR(std::min({trace[0].y, trace[1].y, trace[2].y, trace[3].y}), -2.0, 1e-6);
    EXPECT_NEAR(std::max({trace[0].y, trace[1].y, trace[2].y, trace[3].y}), 5.0, 1e-6);
    EXPECT_NEAR(std::max({trace[0].x, trace[1].x, trace[2].x, trace[3].x}), 1.15, 1e-6);

    // Every hatch strip's centre line stays 1.5 (radius + clearance) from the pad centre and out
    // of the corridor |x - 1| < 0.5, -2 <= y <= 5 (up to the corridor walk's step of 0.005),
    // sampled densely along each strip.
    const double R = 1.5;
    size_t near_pad = 0;
    for (size_t i = 201; i < bottom.size(); ++i) {
        const auto& q = bottom[i];
        ASSERT_EQ(q.size(), 4u);
        const V3d a((q[0].x + q[1].x) / 2, (q[0].y + q[1].y) / 2, 0), b((q[2].x + q[3].x) / 2, (q[2].y + q[3].y) / 2, 0);
        for (int j = 0; j <= 2000; ++j) {
            const double t = j / 2000.0, x = a.x + (b.x - a.x) * t, y = a.y + (b.y - a.y) * t;
            const double d = std::hypot(x - s.pad_x, y - s.pad_y);
            ASSERT_GE(d, R * (1 - 1e-5)) << "strip " << i;
            ASSERT_FALSE(std::abs(x - 1.0) < 0.5 - 0.01 && y >= -2.0 + 0.01 && y <= 5.0 - 0.01) << "strip " << i;
            if (d < R + 0.05) ++near_pad;
        }
    }
    EXPECT_GT(near_pad, 0u);  // the hatch reaches the keep-out's edge, it is not simply left out
}

TEST(ButtonPattern, FileHasTopAndBottomLayersAsGdalReadsThem) {
    const Button_Pattern_Settings s = button_on_10_by_10();
    Temp_dir dir;
    const std::string path = dir.path("button.dxf");
    ASSERT_TRUE(write_button_pattern_dxf(s, path));
    const std::vector<Polygon_list> layers = button_pattern_layers(s);
    GDALAllRegister();
    const char* drivers[] = {"DXF", nullptr};
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, drivers, nullptr, nullptr));
    ASSERT_NE(ds, nullptr);
    std::map<std::string, size_t> count;
    for (OGRLayer* layer : ds->GetLayers()) {
        OGRFeature* f;
        while ((f = layer->GetNextFeature()) != nullptr) {
            ++count[f->GetFieldAsString("Layer")];
            OGRFeature::DestroyFeature(f);
        }
    }
    GDALClose(ds);
    EXPECT_EQ(count["Top"], layers[0].size());
    EXPECT_EQ(count["Bottom"], layers[1].size());
    EXPECT_EQ(count.size(), 2u);
}

TEST(ButtonPattern, RefusesSpacingsAndClearanceThatAreNotPositive) {
    struct Case {
        float Button_Pattern_Settings::*field;
        float value;
        const char* name;
    };
    const Case cases[] = {{&Button_Pattern_Settings::top_strip_spacing, 0.0f, "top strip spacing"},
                          {&Button_Pattern_Settings::bottom_strip_spacing, -1.0f, "bottom strip spacing"},
                          {&Button_Pattern_Settings::clearance, 0.0f, "clearance"},
                          {&Button_Pattern_Settings::board_width, 0.0f, "board width"},
                          {&Button_Pattern_Settings::top_strip_spacing, NAN, "top strip spacing"}};
    for (const Case& c : cases) {
        Button_Pattern_Settings s = button_on_10_by_10();
        s.*c.field = c.value;
        try {
            button_pattern_layers(s);
            ADD_FAILURE() << c.name << " " << c.value << " was taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
        }
    }
}
