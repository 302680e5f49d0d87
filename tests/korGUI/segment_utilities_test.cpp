// Track geometry of the main window against hand-worked coordinates.
#include <gtest/gtest.h>

#include <limits>

#include "korGUI/segment_utilities.h"

namespace {
// The checks are non-fatal, so one wrong coordinate still lets the others be reported.
void expect_point(const V3d& p, double x, double y, double z) {
    EXPECT_DOUBLE_EQ(p.x, x);
    EXPECT_DOUBLE_EQ(p.y, y);
    EXPECT_DOUBLE_EQ(p.z, z);
}
}  // namespace

TEST(Segment_Utilities, RectangleOfATrackFollowsItsOutline) {
    const auto r = segment_to_rectangle({V3d(0, 0, 0), V3d(2, 0, 0)}, 1.0f);
    ASSERT_EQ(r.size(), 4u);
    // Corner order matters: both corners at the start, then both at the end, so consecutive points
    // trace the outline without crossing.
    expect_point(r[0], 0, -0.5, 0);
    expect_point(r[1], 0, 0.5, 0);
    expect_point(r[2], 2, 0.5, 0);
    expect_point(r[3], 2, -0.5, 0);
    // A diagonal track: corners half the width from the axis, z forced to 0.
    const auto d = segment_to_rectangle({V3d(0, 0, 3), V3d(3, 4, 3)}, 2.0f);
    ASSERT_EQ(d.size(), 4u);
    // The direction is (0.6, 0.8), so half the width, 1, along the perpendicular gives (0.8,
    // -0.6).
    expect_point(d[0], 0.8, -0.6, 0);
    // Ends that differ only in z have no direction in the xy plane, hence no corners.
    EXPECT_TRUE(segment_to_rectangle({V3d(1, 1, 0), V3d(1, 1, 5)}, 1.0f).empty());
}

TEST(Segment_Utilities, LinesCirclesAndVerticalSegments) {
    expect_point(point_on_line_at_x(3, V3d(1, 1, 7), std::numeric_limits<float>::infinity()), 3, 1, 7);
    expect_point(point_on_line_at_x(3, V3d(1, 1, 7), 0.5f), 3, 2, 7);
    // A slope of 0 never reaches y = 5, so the point's own x is kept instead of dividing by zero.
    expect_point(point_on_line_at_y(5, V3d(2, 1, 0), 0.0f), 2, 5, 0);
    expect_point(point_on_line_at_y(5, V3d(2, 1, 0), 2.0f), 4, 5, 0);
    EXPECT_FLOAT_EQ(segment_length_xy({V3d(0, 0, 9), V3d(3, 4, 0)}), 5.0f);
    EXPECT_TRUE(is_within_radius(V3d(0, 0, 0), V3d(1, 0, 0), 1.0f));
    EXPECT_FALSE(is_within_radius(V3d(0, 0, 0), V3d(1.01, 0, 0), 1.0f));
    const Segment vertical = vertical_segment_to(V3d(1, 0, 4), 2.0f);
    expect_point(vertical.second, 1, 2, 0);
    EXPECT_TRUE(is_on_vertical_segment(vertical, V3d(1, 0, 0), 0.25f));   // the lower end counts
    // 1.25 and 0.25 are exact in binary, so the distance equals the tolerance without rounding.
    EXPECT_FALSE(is_on_vertical_segment(vertical, V3d(1.25, 1, 0), 0.25f));  // the tolerance is strict
    EXPECT_TRUE(is_on_vertical_segment(vertical, V3d(1.2, 1, 0), 0.25f));
    EXPECT_FALSE(is_on_vertical_segment(vertical, V3d(1, 2.5, 0), 0.25f));
}

TEST(Segment_Utilities, ByteStringTests) {
    // Empty text passes, so a caller that needs a number must check for it separately.
    EXPECT_TRUE(is_all_digits(""));
    EXPECT_TRUE(is_all_digits("0123"));
    EXPECT_FALSE(is_all_digits("12a"));
    EXPECT_TRUE(ends_with("abc", ""));
    EXPECT_TRUE(ends_with("abc", "bc"));
    EXPECT_FALSE(ends_with("bc", "abc"));
}
