#include <gtest/gtest.h>

#include <cmath>

#include "editing/sensor_designer.h"

namespace {

constexpr double kPi = 3.141592653589793;

Polys_bounds bounds(const Polygon_list& rings) { return get_polygon_list_bounds(rings); }

// Covered area of the union of the rings, counted on a raster of the window.
double raster_area(const Polygon_list& rings, double x0, double x1, double y0, double y1, double dpi) {
    std::vector<int> r;
    int w = 0, h = 0;
    EXPECT_TRUE(rasterize_polys(rings, dpi, r, w, h, x0, x1, y0, y1, false));
    long n = 0;
    for (int v : r) n += v != 0;
    return n / (dpi * dpi);
}

SensorDesignerParameters of_type(int t) {
    SensorDesignerParameters p;
    p.sensor_type = t;
    return p;
}

TEST(SensorDesigner, RoundButtonPattern) {
    const Polygon_list rings = build_sensor_polygons(of_type(0));
    ASSERT_EQ(rings.size(), 1u);
    ASSERT_EQ(rings[0].size(), 40u);
    for (const V3d& v : rings[0]) EXPECT_NEAR(std::hypot(v.x, v.y), 0.25, 1e-7);
    Resize_Box box;
    ASSERT_TRUE(regenerate_sensor(of_type(0), 100.9, box));
    EXPECT_NEAR(box.half_size.x, 0.25, 1e-6);
    EXPECT_NEAR(box.half_size.y, 0.25, 1e-6);
    EXPECT_EQ(box.preview_width, 100);
    EXPECT_EQ(box.preview_height, 100);
    EXPECT_TRUE(box.sensor_parameters.is_sensor);
    // The 40-gon inscribed in the unit square covers 40/2 sin(2 pi/40) / 4 of it.
    long n = 0;
    for (bool b : box.preview) n += b;
    EXPECT_NEAR(n / 10000.0, 20 * std::sin(2 * kPi / 40) / 4, 0.03);
    EXPECT_TRUE(box.preview[50 * 100 + 0] || box.preview[50 * 100 + 1]);  // touches the left edge
}

TEST(SensorDesigner, ExtentsOfTheDefaultShapes) {
    struct Case {
        int type;
        double x0, x1, y0, y1;
        size_t rings;
    } cases[] = {
        {1, -0.4, 0.1, -0.4, 0.1, 1},
        // Slider: 5 elements 0.3 wide at 0.4 pitch, tip depth (0.4/2)/tan(30 deg).
        {2, 0, 4 * 0.4 + 0.3 + 0.2 / std::tan(kPi / 6), 0, 0.8, 10},
        // Mutual button: two prongs, the frame around them.
        {7, -0.05 - 0.05 - 0.15, 0.55, -0.2, 0.6, 1 + 3 + 1 + 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const Polygon_list rings = build_sensor_polygons(of_type(c.type));
        EXPECT_EQ(rings.size(), c.rings);
        const Polys_bounds b = bounds(rings);
        EXPECT_NEAR(b.x_min, c.x0, 1e-6);
        EXPECT_NEAR(b.x_max, c.x1, 1e-6);
        EXPECT_NEAR(b.y_min, c.y0, 1e-6);
        EXPECT_NEAR(b.y_max, c.y1, 1e-6);
    }
    EXPECT_NEAR(bounds(build_sensor_polygons(of_type(2))).x_max, 2.2464, 1e-4);
    const Polys_bounds m = bounds(build_sensor_polygons(of_type(7)));
    EXPECT_NEAR(m.x_max - m.x_min, 0.8, 1e-6);
    EXPECT_NEAR(m.y_max - m.y_min, 0.8, 1e-6);
}

// The pitch, the cell count and the rasterised metal of the hatch against the cell's geometry.
TEST(SensorDesigner, HatchPitchCellsAndFill) {
    SensorDesignerParameters p = of_type(4);
    EXPECT_NEAR(hatch_pitch(p), 0.1851, 1e-4);
    EXPECT_EQ(build_sensor_polygons(p).size(), 27u * 27u);
    p.hatch_w = p.hatch_h = 1.0f;
    const Polygon_list rings = build_sensor_polygons(p);
    const Polys_bounds b = bounds(rings);
    const double area = (b.x_max - b.x_min) * (b.y_max - b.y_min);
    // The cell is the square less four triangular notches of base p - 2s and height p/2 - s.
    const double pitch = hatch_pitch(p), s = p.hatch_trace_w / std::sqrt(2.0);
    const double metal = 1 - (pitch - 2 * s) * (pitch - 2 * s) / (pitch * pitch);
    EXPECT_NEAR(raster_area(rings, b.x_min, b.x_max, b.y_min, b.y_max, 1000) / area, metal, 0.01);

    p.hatch_w = 0.1f;  // narrower than one cell
    EXPECT_TRUE(build_sensor_polygons(p).empty());

    Resize_Box box;
    box.clearance = 0.3;
    ASSERT_TRUE(regenerate_sensor(of_type(4), 50, box));
    EXPECT_FLOAT_EQ(static_cast<float>(box.clearance), 0.1f);
    ASSERT_TRUE(regenerate_sensor(of_type(0), 50, box));  // another type keeps the hatch's clearance
    EXPECT_FLOAT_EQ(static_cast<float>(box.clearance), 0.1f);
}

TEST(SensorDesigner, JoystickPadsAreCentredOnTheirAngles) {
    const struct {
        int n;
        double first_deg;
    } cases[] = {{4, 90}, {3, 60}, {5, 36}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        SensorDesignerParameters p = of_type(5);
        p.joystick_touchpad_type1_segments = c.n;
        const Polygon_list rings = build_sensor_polygons(p);
        ASSERT_EQ(rings.size(), static_cast<size_t>(c.n));
        // The apex lies on the pad's bisector.
        EXPECT_NEAR(std::atan2(rings[0][0].y, rings[0][0].x) * 180 / kPi, c.first_deg, 1e-9);
    }
}

TEST(SensorDesigner, JoystickType2CutsPadsAndEndsWithTheButton) {
    const SensorDesignerParameters p = of_type(6);
    const Polygon_list rings = build_sensor_polygons(p);
    ASSERT_GE(rings.size(), 5u);
    const auto& button = rings.back();
    ASSERT_EQ(button.size(), 4u);
    EXPECT_NEAR(std::hypot(button[0].x - button[2].x, button[0].y - button[2].y), 0.3, 1e-6);
    // Every pad keeps the air gap from the button: no pad pixel within g of it (with a pixel of slack).
    const Polygon_list pads(rings.begin(), rings.end() - 1);
    const double dpi = 400, g = p.radial_slider_air_gap;
    std::vector<int> pr, br;
    int w = 0, h = 0;
    ASSERT_TRUE(rasterize_polys(pads, dpi, pr, w, h, -0.6, 0.6, -0.6, 0.6, false));
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            if (!pr[static_cast<size_t>(r * w + c)]) continue;
            const double x = -0.6 + (c + 0.5) / dpi, y = 0.6 - (r + 0.5) / dpi;
            // Distance to the button square |x| + |y| <= D/2 in the rotated metric.
            const double dist = (std::abs(x) + std::abs(y) - 0.15) / std::sqrt(2.0);
            ASSERT_GT(dist, g - 2 / dpi) << x << "," << y;
        }
    // The pads still reach the rim.
    EXPECT_NEAR(bounds(pads).y_max, 0.5, 1e-3);
}

std::vector<V3d> square(double x0, double x1, double y0, double y1) {
    return {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
}

// Areas by hand: a hole kept by a bridge, P swallowed by Q, crossings, and a Q of the other
// orientation with a repeated point.
TEST(SensorDesigner, PolygonDifferenceCasesByArea) {
    const auto P = square(0, 4, 0, 4);
    struct Case {
        const char* name;
        std::vector<V3d> q;
        double area;
    } cases[] = {
        {"hole", square(1, 2, 1, 2), 16 - 1},
        {"inside", square(-1, 5, -1, 5), 0},
        {"crossing", square(3, 5, 1, 2), 16 - 1},
        {"corner", square(2, 6, 2, 6), 16 - 4},
        {"apart", square(5, 6, 5, 6), 16},
        {"reversed", {{1, 1, 0}, {1, 3, 0}, {1, 3, 0}, {3, 3, 0}, {3, 1, 0}}, 16 - 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Polygon_list d = polygon_difference(P, c.q);
        if (c.area == 0) {
            EXPECT_TRUE(d.empty());
            continue;
        }
        EXPECT_NEAR(raster_area(d, -1, 5, -1, 5, 50), c.area, 0.1);
    }
}

TEST(SensorDesigner, MutualSliderStripesJoinTheNextElectrode) {
    SensorDesignerParameters p = of_type(8);
    p.mutual_rud_slider_no_electrodes = 2;
    const Polygon_list rings = build_sensor_polygons(p);
    ASSERT_EQ(rings.size(), 6u);
    const double L = p.mutual_rud_slider_sensor_length, g = p.mutual_rud_slider_airgap;
    EXPECT_NEAR(bounds({rings[0]}).x_max, L + g, 1e-7);  // Tx runs through to the next electrode
    EXPECT_NEAR(bounds({rings[1]}).x_max, L, 1e-7);      // Rx stays a separate piece
    EXPECT_NEAR(bounds({rings[3]}).x_min, L + g, 1e-7);
    p.sensor_type = 9;
    const Polygon_list r9 = build_sensor_polygons(p);
    EXPECT_NEAR(bounds({r9[0]}).x_max, L, 1e-7);
    EXPECT_NEAR(bounds({r9[1]}).x_max, L + g, 1e-7);
}

TEST(SensorDesigner, ParameterAcceptanceAndLimits) {
    SensorDesignerParameters p;
    const struct {
        const char* key;
        double value;
        bool ok;
    } cases[] = {
        {"round_sensor_r", 0, false},        {"round_sensor_r", -1, false},
        {"round_sensor_r", 0.1, true},       {"mutual_button_rx_width", 0, true},
        {"mutual_button_airgap", -0.1, false}, {"slider_segments", 0, false},
        {"slider_segments", 1e6, false},     {"slider_segments", 256, true},
        {"slider_segments", 2.5, false},     {"hatch_fill", 1.5, false},
        {"hatch_fill", 0.99, true},          {"hatch_trace_w", 1e-6, false},
        {"square_sensor_r", 0.25, false},    {"square_sensor_r", 0.2499, true},
        {"slider_angle", 0, false},          {"no_such_key", 1, false},
        {"round_sensor_r", std::nan(""), false},
    };
    for (const auto& c : cases) EXPECT_EQ(sensor_parameter_accepted(p, c.key, c.value), c.ok) << c.key << " " << c.value;

    ASSERT_TRUE(set_sensor_parameter(p, "round_sensor_r", 25.4, false));
    EXPECT_FLOAT_EQ(p.round_sensor_r, 1.0f);
    EXPECT_FALSE(set_sensor_parameter(p, "round_sensor_r", 0, false));
    EXPECT_FLOAT_EQ(p.round_sensor_r, 1.0f);  // refused: old value kept
    ASSERT_TRUE(set_sensor_parameter(p, "hatch_fill", 40, true));
    EXPECT_FLOAT_EQ(p.hatch_fill, 0.4f);
    EXPECT_FALSE(set_sensor_parameter(p, "hatch_fill", 150, true));
    EXPECT_FLOAT_EQ(p.hatch_fill, 0.4f);

    // Stored data beyond the limits and empty geometry leave the pattern as it was.
    SensorDesignerParameters big = of_type(2);
    big.slider_segments = 1000000;
    EXPECT_TRUE(build_sensor_polygons(big).empty());
    Resize_Box box;
    ASSERT_TRUE(regenerate_sensor(of_type(0), 20, box));
    const auto before = box.polygons;
    EXPECT_FALSE(regenerate_sensor(big, 20, box));
    EXPECT_EQ(box.polygons.size(), before.size());
    EXPECT_EQ(box.sensor_parameters.sensor_type, 0);
    SensorDesignerParameters flat = of_type(8);
    flat.mutual_rud_slider_rx_width = flat.mutual_rud_slider_tx_width = flat.mutual_rud_slider_airgap = 0;
    EXPECT_FALSE(regenerate_sensor(flat, 20, box));  // no height
}

}  // namespace
