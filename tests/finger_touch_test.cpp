#include <gtest/gtest.h>

#include "floating_random_walk.h"

// A tapered finger: radius 0.1 at the bottom (z = 0.12), 0.125 at the top, 1 in long.
TEST(FingerTouch, OnlyTheFiniteBodyCounts) {
    const V3d P(0.2, 0.5, 0.12);
    struct Case {
        V3d s, v;
        bool touches;
        const char* what;
    } cases[] = {
        {V3d(0.8, 0.5, 0.2), V3d(0.001, 0.002, 0.05), false, "steep step far beside the body"},
        {V3d(0.8, 0.5, 0.3), V3d(0.01, 0, 0), false, "horizontal step far away"},
        {V3d(0.5, 0.5, 0.5), V3d(-0.5, 0, 0), true, "through the side"},
        {V3d(0.25, 0.5, 0.05), V3d(0, 0, 0.1), true, "up through the bottom disc"},
        {V3d(0.22, 0.5, 1.3), V3d(0, 0.001, -0.25), true, "down through the top disc"},
        {V3d(0.2, 0.5, 0.5), V3d(0.01, 0, 0), true, "inside the body"},
        {V3d(0.2, 0.5, 1.5), V3d(0.3, 0, 0.2), false, "above the top"},
        {V3d(0.15, 0.5, 0.0), V3d(0.1, 0, 0.05), false, "below the bottom"},
    };
    for (const auto& c : cases) EXPECT_EQ(segment_meets_finger_body(c.s, c.v, P, 0.1, 0.125, 1.0), c.touches) << c.what;
    // A cylinder behaves the same way.
    EXPECT_FALSE(segment_meets_finger_body(V3d(0.8, 0.5, 0.2), V3d(0.001, 0.002, 0.05), P, 0.1, 0.1, 1.0));
    EXPECT_TRUE(segment_meets_finger_body(V3d(0.5, 0.5, 0.5), V3d(-0.5, 0, 0), P, 0.1, 0.1, 1.0));
}
