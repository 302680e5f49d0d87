// The resize box's grab zones and drag steps, and how a new stroke keeps its points.
#include <gtest/gtest.h>

#include <cmath>

#include "layer_editor.h"

namespace {

// A box of half sizes (1, 0.25) at (2, 3), turned by 30 degrees.
Resize_Box sample_box() {
    Resize_Box b;
    b.center = {2, 3, 0};
    b.half_size = {1, 0.25, 0};
    b.angle = 0.5235987755982988;
    return b;
}

// The board point at the box's local fractions (f, g) of its half sizes.
V3d at(const Resize_Box& b, double f, double g) {
    const double u = f * b.half_size.x, v = g * b.half_size.y;
    return {b.center.x + u * std::cos(b.angle) - v * std::sin(b.angle),
            b.center.y + u * std::sin(b.angle) + v * std::cos(b.angle), 0};
}

TEST(Resize_Box_Hit_Test, TableOfZones) {
    // Zone boundaries on an unturned box whose half sizes are powers of two, so that the
    // fractions come back exactly; the interior of every zone on the turned box.
    Resize_Box exact;
    exact.half_size = {1, 0.25, 0};
    struct Case { double f, g; int32_t handle; };
    const Case boundaries[] = {
        {0.7, 0.7, Resize_Box::move}, {0.69, -0.7, Resize_Box::move}, {0.7, 0.8, Resize_Box::topright},
        {0.85, 0.95, Resize_Box::topright}, {0.9, 0.9, Resize_Box::rot}, {0.89, 0.95, Resize_Box::topright},
        {0, 1.4, Resize_Box::top},    {1.1, 0, Resize_Box::right},
    };
    for (const Case& c : boundaries) EXPECT_EQ(exact.hit_test(at(exact, c.f, c.g)), c.handle) << c.f << ", " << c.g;
    EXPECT_EQ(exact.hit_test({1.1 + 1e-9, 0, 0}), Resize_Box::none);  // just beyond the margin line
    const Resize_Box b = sample_box();
    const Case cases[] = {
        {0, 0, Resize_Box::move},       {0.6, 0.6, Resize_Box::move},     {0.8, 0.75, Resize_Box::topright},
        {0.95, 0.92, Resize_Box::rot},
        {1.05, 1.05, Resize_Box::rot},  {-0.95, -0.95, Resize_Box::rot}, {0.5, 0.9, Resize_Box::top},
        {0.5, -0.9, Resize_Box::bot},   {0.9, 0.5, Resize_Box::right},   {-0.9, 0.5, Resize_Box::left},
        {0.8, -0.75, Resize_Box::rightbot}, {-0.8, -0.75, Resize_Box::botleft}, {-0.8, 0.75, Resize_Box::lefttop},
        // The margin is 10 % of the larger half size (0.1), i.e. 40 % of h beyond top and bottom.
        {0, 1.39, Resize_Box::top},     {0, 1.41, Resize_Box::none},     {1.09, 0, Resize_Box::right},
        {1.11, 0, Resize_Box::none},    {-1.11, 0, Resize_Box::none},    {0, -1.41, Resize_Box::none},
    };
    for (const Case& c : cases) EXPECT_EQ(b.hit_test(at(b, c.f, c.g)), c.handle) << c.f << ", " << c.g;
    // A box without extent has no zones.
    EXPECT_EQ(Resize_Box{}.hit_test({0, 0, 0}), Resize_Box::none);
}

TEST(Resize_Box_Geometry, CornersAndHandleHighlights) {
    const Resize_Box b = sample_box();
    std::vector<V3d> lines, points;
    b.corner_points(lines, points);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines, points);
    const V3d c0 = at(b, 1, 1);
    EXPECT_NEAR(lines[0].x, c0.x, 1e-12);
    EXPECT_NEAR(lines[0].y, c0.y, 1e-12);
    b.handle_geometry(Resize_Box::move, lines, points);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines.front(), lines.back());
    b.handle_geometry(Resize_Box::rot, lines, points);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(points.size(), 4u);
    b.handle_geometry(Resize_Box::topright, lines, points);
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_TRUE(points.empty());
    b.handle_geometry(0, lines, points);
    EXPECT_TRUE(lines.empty() && points.empty());
}

TEST(Resize_Box_Interaction, DragsStretchScaleRotateAndMove) {
    {  // Dragging the right edge leftwards past the centre stops at the floor.
        Resize_Box b = sample_box();
        b.interact(true, at(b, 0.9, 0));
        EXPECT_EQ(b.handle, Resize_Box::right);
        const V3d far_left = at(b, -3, 0);
        b.interact(true, far_left);
        EXPECT_DOUBLE_EQ(b.half_size.x, 0.0001);
        EXPECT_DOUBLE_EQ(b.half_size.y, 0.25);
        EXPECT_EQ(b.interact(false, far_left), Resize_Box::none);
        EXPECT_FALSE(b.button_down);
    }
    {  // A corner dragged to the centre collapses the box to the floor.
        Resize_Box b = sample_box();
        b.interact(true, at(b, 0.8, 0.8));
        ASSERT_EQ(b.handle, Resize_Box::topright);
        b.interact(true, b.center);
        EXPECT_DOUBLE_EQ(b.half_size.x, 0.0001);
        EXPECT_DOUBLE_EQ(b.half_size.y, 0.0001);
        EXPECT_EQ(b.half_size.z, 0.0);
    }
    {  // A corner dragged outwards scales both half sizes by the distance ratio.
        Resize_Box b = sample_box();
        const V3d start = at(b, 0.8, 0.8);
        b.interact(true, start);
        const V3d further{b.center.x + 2 * (start.x - b.center.x), b.center.y + 2 * (start.y - b.center.y), 0};
        b.interact(true, further);
        EXPECT_NEAR(b.half_size.x, 2, 1e-12);
        EXPECT_NEAR(b.half_size.y, 0.5, 1e-12);
    }
    {  // Rotation follows the pointer's angle about the centre.
        Resize_Box b = sample_box();
        const V3d start = at(b, 0.95, 0.95);
        b.interact(true, start);
        ASSERT_EQ(b.handle, Resize_Box::rot);
        const double a0 = std::atan2(start.y - b.center.y, start.x - b.center.x);
        const double r = std::hypot(start.x - b.center.x, start.y - b.center.y);
        b.interact(true, {b.center.x + r * std::cos(a0 + 0.3), b.center.y + r * std::sin(a0 + 0.3), 0});
        EXPECT_NEAR(b.angle, 0.5235987755982988 + 0.3, 1e-12);
    }
    {  // Moving translates the centre; the highlight follows the dragged handle.
        Resize_Box b = sample_box();
        b.interact(true, b.center);
        EXPECT_EQ(b.interact(true, {b.center.x + 5, b.center.y, 0}), Resize_Box::move);
        EXPECT_NEAR(b.center.x, 7, 1e-12);
        EXPECT_NEAR(b.center.y, 3, 1e-12);
    }
    {  // A press outside every zone drags nothing; hovering highlights the zone underneath.
        Resize_Box b = sample_box();
        b.interact(true, {50, 50, 0});
        b.interact(true, {60, 50, 0});
        EXPECT_EQ(b.center, (V3d{2, 3, 0}));
        Resize_Box hover = sample_box();
        EXPECT_EQ(hover.interact(false, at(hover, 0.9, 0)), Resize_Box::right);
        EXPECT_EQ(hover.handle, Resize_Box::none);
    }
}

TEST(Stroke_Construction, KeepsThePointsEachKindNeeds) {
    const std::vector<V3d> pts{{1, 1, 0}, {2, 2, 0}, {3, 5, 0}};
    struct Case { Stroke_kind kind; std::vector<V3d> kept; };
    const Case cases[] = {
        {Stroke_kind::pan, pts},
        {Stroke_kind::pencil, pts},
        {Stroke_kind::pattern_stamp, pts},
        {Stroke_kind::line, {pts.front(), pts.back()}},
        {Stroke_kind::hatch, {pts.front(), pts.back()}},
        {Stroke_kind::measure, {pts.front(), pts.back()}},
        {Stroke_kind::drag_electrode, {pts.front(), pts.back()}},
        {Stroke_kind::flood_fill, {pts.back()}},
        {Stroke_kind::pattern_placement, {pts.back()}},
    };
    for (const Case& c : cases) {
        const Stroke s(pts, static_cast<int32_t>(c.kind), 0.2, false);
        EXPECT_EQ(s.points, c.kept) << static_cast<int>(c.kind);
        EXPECT_EQ(s.tool_size, 0.2);
        EXPECT_FALSE(s.add_material);
    }
    const Stroke single({{4, 4, 0}}, static_cast<int32_t>(Stroke_kind::line), 0.1, true);
    EXPECT_EQ(single.points, (std::vector<V3d>{{4, 4, 0}, {4, 4, 0}}));
    const Stroke pattern(pts, static_cast<int32_t>(Stroke_kind::pattern_placement), 0, true);
    EXPECT_EQ(pattern.box.center, pts.back());
    EXPECT_EQ(pattern.box.half_size, (V3d{0.25, 0.25, 0}));
    EXPECT_TRUE(Stroke({}, static_cast<int32_t>(Stroke_kind::line), 0, true).points.empty());
}

}  // namespace
