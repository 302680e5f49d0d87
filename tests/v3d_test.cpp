/*
 * Fixes the exact arithmetic of the vector types, comparing results with == so that even a change
 * in the last bit shows, and the text that print writes to stdout.
 */
#include "v3d.h"

#include <gtest/gtest.h>

#include "debug_output.h"

TEST(V3d, NormalizedLeavesZeroAndUnderflowingVectorsUnchanged) {
    EXPECT_EQ(V3d::normalized(V3d(0, 0, 0)), V3d(0, 0, 0));
    // The square of 1e-200 underflows to 0, so the computed length is 0 and there is nothing to
    // divide by, although the vector itself is not zero.
    EXPECT_EQ(V3d::normalized(V3d(0, 0, 1e-200)), V3d(0, 0, 1e-200));
    EXPECT_EQ(V3d::normalized(V3d(0, 0, 0.5)), V3d(0, 0, 1));
}

TEST(V3d, NormalizedMultipliesByReciprocal) {
    const V3d n = V3d::normalized(V3d(3, 4, 0));
    EXPECT_EQ(n.x, 0.6000000000000001);  // 3 * 0.2, not 3 / 5
    EXPECT_EQ(n.y, 0.8);
    EXPECT_EQ(n.z, 0.0);
}

TEST(V3d, CrossIsRightHanded) {
    EXPECT_EQ(V3d::cross(V3d(1, 0, 0), V3d(0, 1, 0)), V3d(0, 0, 1));
    EXPECT_EQ(V3d::cross(V3d(0, 1, 0), V3d(1, 0, 0)), V3d(0, 0, -1));
}

TEST(V3d, LengthAndDot) {
    EXPECT_EQ(V3d::length(V3d(2, 3, 6)), 7.0);
    EXPECT_EQ(V3d::dot(V3d(1, 2, 3), V3d(4, -5, 6)), 12.0);
}

TEST(V3d, PrintWritesOneLine) {
    // Must be alive while print runs below.
    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    V3d::print(V3d(1, 2.5, -3));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "x 1 y 2.5 z -3\n");
}

TEST(V3i, Products) {
    EXPECT_EQ(V3i(1, 2, 3) * V3i(4, 5, 6), V3i(4, 10, 18));
    EXPECT_EQ(V3i(1, -2, 3) * 3, V3i(3, -6, 9));
}
