// Sensor customiser shapes, the pending pattern, the palette reset and the overlay arithmetic
// (parametric clipboard text, touch-result ranges and colour bar, cross-section pixels).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "layer_editor.h"
#include "sensor_shapes.h"
#include "view_overlay_math.h"
#include "view_palette.h"

namespace {

// Checks the arithmetic behind the sensor customiser and the view overlays by comparing results
// with values worked out by hand. Box2 and bounds() measure generated outlines, so the shape and
// pending-pattern tests can check sizes instead of every point. two_runs() supplies the small
// table that both parametric text tests start from. The palette test works on namespace-level
// settings that outlive it, so it writes values back at its end; the other tests keep their data
// local.
struct Box2 { double x0 = DBL_MAX, x1 = -DBL_MAX, y0 = DBL_MAX, y1 = -DBL_MAX; };
// The box starts inside out, so the first point sets all four limits. An empty list leaves it that
// way, with x0 greater than x1.
Box2 bounds(const Polygon_list& rings) {
    Box2 b;
    for (const auto& r : rings)
        for (const V3d& p : r) {
            b.x0 = std::min(b.x0, p.x), b.x1 = std::max(b.x1, p.x);
            b.y0 = std::min(b.y0, p.y), b.y1 = std::max(b.y1, p.y);
        }
    return b;
}

TEST(Sensor_Shapes, DefaultSliderSquareAndRound) {
    const Polygon_list slider = slider_sensor_shape(0.3, 0.8, 0.1, 60, 5, 2);
    ASSERT_EQ(slider.size(), 10u);
    // Depth of the pointed side: half a row height, 0.8 / 2 / 2 = 0.2, over the tangent of half
    // the 60-degree angle, about 0.3464. Five widths of 0.3 and four gaps of 0.1 add 1.9, which
    // gives 2.2464 in total.
    const double depth = 0.2 / std::tan(3.141592653589793 / 6);
    const Box2 s = bounds(slider);
    EXPECT_NEAR(s.x1 - s.x0, 5 * 0.3 + 4 * 0.1 + depth, 1e-6);  // about 2.2464
    EXPECT_NEAR(s.x1 - s.x0, 2.2464, 1e-4);
    EXPECT_NEAR(s.y1 - s.y0, 0.8, 1e-12);
    // Shapes are stored row by row within a segment: index 1 is the second row of the first
    // segment and not the first row of the second.
    EXPECT_NEAR(slider[1][0].y, 0.4, 1e-12);  // rows from the bottom up, row height 0.4
    EXPECT_NEAR(slider[0][2].x - slider[0][1].x, depth, 1e-12);
    EXPECT_TRUE(slider_sensor_shape(0.3, 0.8, 0.1, 0, 5, 2).empty());  // infinite depth
    EXPECT_TRUE(slider_sensor_shape(0.3, 0.8, 0.1, 60, 0, 2).empty());
    // At 180 degrees the half angle is 90, the depth shrinks to practically nothing and only the
    // plain width of 0.3 remains.
    const Box2 flat = bounds(slider_sensor_shape(0.3, 0.8, 0.1, 180, 1, 1));
    EXPECT_NEAR(flat.x1 - flat.x0, 0.3, 1e-12);

    const Polygon_list square = square_sensor_shape(0.5, 0.4, 0.1);
    ASSERT_EQ(square[0].size(), 40u);
    const Box2 q = bounds(square);
    EXPECT_NEAR(q.x1 - q.x0, 0.5, 1e-12);
    EXPECT_NEAR(q.y1 - q.y0, 0.4, 1e-12);
    // Without a radius the rounded corners reduce to the four corner points.
    EXPECT_EQ(square_sensor_shape(0.5, 0.4, 0)[0].size(), 4u);
    // The radius is limited to half the shorter side: 0.4 / 2 = 0.2 here and 0.3 / 2 = 0.15 below.
    EXPECT_FLOAT_EQ(clamp_corner_radius(0.3f, 0.5f, 0.4f), 0.2f);
    EXPECT_FLOAT_EQ(clamp_corner_radius(0.3f, 0.3f, 0.8f), 0.15f);

    const Polygon_list round = round_sensor_shape(0.25);
    ASSERT_EQ(round[0].size(), 40u);
    EXPECT_EQ(round[0][0], (V3d{0.25, 0, 0}));
    for (const V3d& p : round[0]) EXPECT_NEAR(std::hypot(p.x, p.y), 0.25, 1e-12);
}

TEST(Pending_Pattern, StretchesToTheUnitSquareAndKeepsTheSizeInTheHalfSize) {
    Resize_Box box;
    std::string why;
    // The rectangle is 2 by 0.5 and lies away from the origin, so the test covers both the shift
    // to the centre and the separate stretch of each axis.
    const Polygon_list wide{{{1, 1, 0}, {3, 1, 0}, {3, 1.5, 0}, {1, 1.5, 0}}};
    ASSERT_TRUE(make_pending_pattern(wide, 100, box, why)) << why;
    EXPECT_DOUBLE_EQ(box.half_size.x, 1);
    EXPECT_DOUBLE_EQ(box.half_size.y, 0.25);
    Polygon_list mapped;
    // The box stores its rings as Point, so they are copied to V3d for bounds() to measure.
    for (const auto& ring : box.polygons) {
        mapped.emplace_back();
        for (const Point& p : ring) mapped.back().push_back({p.x, p.y, p.z});
    }
    const Box2 b = bounds(mapped);
    EXPECT_DOUBLE_EQ(b.x0, -0.5);
    EXPECT_DOUBLE_EQ(b.x1, 0.5);
    EXPECT_DOUBLE_EQ(b.y0, -0.5);
    EXPECT_DOUBLE_EQ(b.y1, 0.5);
    EXPECT_EQ(box.preview_width, 100);
    EXPECT_EQ(box.preview_height, 100);
    // A filled rectangle covers (nearly) every cell of the unit square.
    size_t set = 0;
    for (bool bit : box.preview) set += bit;
    // The preview has 100 x 100 cells; up to 199 of them may stay empty, which leaves room for one
    // row and one column at the edge.
    EXPECT_GE(set, 99u * 99u);

    // No extent, no points: nothing changes.
    const Resize_Box before = box;
    // An empty list, a two-point line without height and a square of zero width: each lacks an
    // extent to stretch to the unit square.
    for (const Polygon_list& bad : {Polygon_list{}, Polygon_list{{{0, 0, 0}, {1, 0, 0}}},
                                    square_sensor_shape(0, 0.5, 0)}) {
        EXPECT_FALSE(make_pending_pattern(bad, 100, box, why));
        EXPECT_EQ(box.half_size, before.half_size);
        EXPECT_EQ(box.preview, before.preview);
    }
}

TEST(View_Palette, DefaultsPresetsAndBlendModes) {
    // Starting values that differ from the defaults, so that the reset is visible for the colours
    // and its absence is visible for the blend function and the 3D flag.
    view_preferences::electrode_color = {0.1f, 0.2f, 0.3f, 0.4f};
    view_palette::driven_shield_color = {0, 0, 0, 0};
    view_preferences::blend_func_no = 7;
    view_preferences::is_3D = false;
    view_palette::set_default_colors();
    EXPECT_EQ(view_preferences::electrode_color, (RGBA_Color{220 / 255.0f, 232 / 255.0f, 240 / 255.0f, 0.75f}));
    EXPECT_EQ(view_palette::driven_shield_color, (RGBA_Color{1, 0, 0, 0.55f}));
    EXPECT_EQ(view_palette::background_gradient_color_1, (RGBA_Color{0.784f, 0.784f, 0.784f, 1}));
    EXPECT_EQ(view_preferences::blend_func_no, 7);
    EXPECT_FALSE(view_preferences::is_3D);
    view_palette::set_color_preset(2);
    EXPECT_EQ(view_preferences::pcb_col, (RGBA_Color{9 / 255.0f, 77 / 255.0f, 28 / 255.0f, 0.25f}));
    view_palette::set_color_preset(3);
    EXPECT_EQ(view_preferences::pcb_col, (RGBA_Color{4 / 255.0f, 14 / 255.0f, 83 / 255.0f, 0.25f}));
    EXPECT_EQ(view_preferences::electrode_color, (RGBA_Color{1, 0.8f, 0, 0.55f}));
    view_palette::set_color_preset(0);
    EXPECT_EQ(view_preferences::electrode_color, (RGBA_Color{220 / 255.0f, 232 / 255.0f, 240 / 255.0f, 0.75f}));
    for (int mode : {0, 2, -1}) EXPECT_TRUE(view_palette::blend_mode_for(mode).reverse_subtract);
    EXPECT_FALSE(view_palette::blend_mode_for(1).reverse_subtract);
    // These settings are shared by the whole process; later tests would otherwise see blend
    // function 7 and the 3D flag off.
    view_preferences::blend_func_no = 1;
    view_preferences::is_3D = true;
}

// Columns come in pairs under the same name, the values followed by their uncertainty. The first
// two hold the result, the rest the varied parameter, and each column has one entry per run.
Parametric_Table two_runs() {
    Parametric_Table t;
    t.names = {"A", "A", "width", "width"};
    t.columns = {{2.5, 2.75}, {0.125, 0.25}, {0.1, 0.2}, {0, 0}};
    t.result_columns = 2;
    return t;
}

TEST(Parametric_Text, ClipboardTextByteForByteWithEitherDecimalMark) {
    const Parametric_Table t = two_runs();
    int32_t column = -1;
    const Parametric_X_Axis axis = parametric_x_axis(t, column, "", 0);
    // Only the result pair is written; the "width" columns do not appear in the text.
    EXPECT_EQ(parametric_clipboard_text(t, axis, false), "Simulation no\t0\t1\nA\t2.5\t2.75\nUncertainty\t0.125\t0.25");
    EXPECT_EQ(parametric_clipboard_text(t, axis, true), "Simulation no\t0\t1\nA\t2,5\t2,75\nUncertainty\t0,125\t0,25");

    // No rows: no first line; values are written as floats in six significant digits.
    Parametric_Table empty = t;
    empty.columns[0].clear();
    const Parametric_X_Axis none = parametric_x_axis(empty, column, "", 0);
    EXPECT_TRUE(none.values.empty());
    EXPECT_EQ(parametric_clipboard_text(empty, none, false), "\nA\nUncertainty\t0.125\t0.25");
    Parametric_Table precise = t;
    precise.columns[0] = {1.0 / 3, 1234567.0};
    EXPECT_EQ(parametric_clipboard_text(precise, axis, false),
              "Simulation no\t0\t1\nA\t0.333333\t1.23457e+06\nUncertainty\t0.125\t0.25");
}

TEST(Parametric_Text, XScaleFollowsItsNameAndFallsBack) {
    Parametric_Table t = two_runs();
    // The column is passed by reference and corrected by the call, so its value carries over from
    // one step of this test to the next.
    int32_t column = 2;
    Parametric_X_Axis axis = parametric_x_axis(t, column, "width", 0);
    EXPECT_EQ(axis.label, "width");
    EXPECT_EQ(axis.values, (std::vector<float>{0.1f, 0.2f}));
    // The rebuilt table has the parameter at another place: the name is followed.
    t.names = {"A", "A", "height", "height", "width", "width"};
    t.columns = {{2.5, 2.75}, {0.125, 0.25}, {5, 6}, {0, 0}, {0.3, 0.4}, {0, 0}};
    // Index 2 now holds "height"; the name wins over the old index, and the column moves to 4.
    axis = parametric_x_axis(t, column, "width", 0);
    EXPECT_EQ(column, 4);
    EXPECT_EQ(axis.values, (std::vector<float>{0.3f, 0.4f}));
    // No column of that name: the index axis, labelled for a touched path when one is plotted.
    t.names[4] = t.names[5] = "depth";
    axis = parametric_x_axis(t, column, "width", 2);
    EXPECT_EQ(column, -1);
    EXPECT_EQ(axis.label, "Touched position");
    // A column beyond the table first becomes 0.
    column = 99;
    axis = parametric_x_axis(t, column, "A", 0);
    EXPECT_EQ(column, 0);
    EXPECT_EQ(axis.label, "A");
    // The position is rounded to the nearest point and held within 0 to count - 1; with no points
    // the answer is -1.
    EXPECT_EQ(hovered_path_index(-3, 5), 0);
    EXPECT_EQ(hovered_path_index(1.49, 5), 1);
    EXPECT_EQ(hovered_path_index(1.5, 5), 2);
    EXPECT_EQ(hovered_path_index(9, 5), 4);
    EXPECT_EQ(hovered_path_index(1, 0), -1);
}

TEST(Touch_Results, RangesColourBarAndCrossSectionPixels) {
    // Front values 1, 5 (steep), reverse 2, 9 (steep, reverse value 1 uses normal 1).
    const std::vector<double> values{1, 5, 2, 9};
    const std::vector<V3d> normals{{0, 0, 1}, {1, 0, 0.5}};
    Result_Range front, reverse;
    touch_result_ranges(values, normals, true, true, front, reverse);
    // Values of the steep point count as 0 when the first flag is set, so the front's 1 and 5
    // become 1 and 0. The reverse values follow the front ones and reuse the same normals: 2 and 9
    // become 2 and 0.
    EXPECT_EQ(front.min, 0);
    EXPECT_EQ(front.max, 1);
    EXPECT_EQ(reverse.min, 0);
    EXPECT_EQ(reverse.max, 2);
    touch_result_ranges(values, normals, false, true, front, reverse);
    EXPECT_EQ(front.max, 5);
    EXPECT_EQ(reverse.max, 9);
    // Without a reverse side every value is the front's.
    touch_result_ranges(values, {}, true, false, front, reverse);
    EXPECT_EQ(front.min, 1);
    EXPECT_EQ(front.max, 9);
    // No value went to the reverse side, so its minimum is still the largest double.
    EXPECT_EQ(reverse.min, 1.7976931348623157e308);
    // An exactly 45-degree surface keeps its value.
    touch_result_ranges({3}, {{1, 0, 1}}, true, false, front, reverse);
    EXPECT_EQ(front.max, 3);

    EXPECT_EQ(colour_bar_fade(0, 100, 0, false, true), 1.0f);
    EXPECT_EQ(colour_bar_fade(0, 100, 1, false, true), 0.0f);   // bottom row fully transparent
    EXPECT_EQ(colour_bar_fade(99, 100, 1, false, true), 1.0f);
    EXPECT_EQ(colour_bar_fade(99, 100, 0.5f, true, true), 0.0f);  // inverted: the top fades
    EXPECT_EQ(colour_bar_rows(100, 90, 40), 40);
    EXPECT_EQ(colour_bar_rows(400, 60, 40), 308);

    // Rows are stored bottom up. With 10 columns and 4 rows the top-left pixel is 3 * 10 + 0 = 30,
    // and the bottom-right one is 0 * 10 + 9 = 9.
    EXPECT_EQ(cross_section_pixel_index(0, 0, 10, 4), 30);  // top-left is the last row
    EXPECT_EQ(cross_section_pixel_index(0.99, 0.99, 10, 4), 9);
}

}  // namespace
