// Distances through conductors and the starting potentials built from them.
#include <gtest/gtest.h>

#include <cmath>

#include "debug_output.h"
#include "resistance_longest_path.h"
#include "resistance.h"
#include "resistance_path_estimates.h"
#include "resistance_preload.h"
#include "resistance_test_grid.h"

TEST(LongestPath, StraightTraceFromOneEndReachesTheOther) {
    const Conductor_Masks masks = {rect_mask(12, 3, 1, 1, 10, 1)};
    V3i far;
    double d = -1;
    find_longest_path(masks, 12, 3, {1, 1, 0}, far, d);
    EXPECT_EQ(far, V3i(10, 1, 0));
    EXPECT_FLOAT_EQ(d, 9.0);
}

TEST(LongestPath, DiagonalStepsCountSqrtTwo) {
    const Conductor_Masks masks = {rect_mask(3, 3, 0, 0, 2, 2)};
    V3i far;
    double d = 0;
    find_longest_path(masks, 3, 3, {0, 0, 0}, far, d);
    EXPECT_EQ(far, V3i(2, 2, 0));
    EXPECT_NEAR(d, 2.0 * std::sqrt(2.0), 1e-6);
}

// A via costs nothing: a trace on layer 0 that continues on layer 2 measures as one trace.
TEST(LongestPath, ChangeOfLayerAddsNothing) {
    Conductor_Masks masks = {rect_mask(20, 3, 1, 1, 10, 1), rect_mask(20, 3, 10, 1, 10, 1),
                             rect_mask(20, 3, 10, 1, 18, 1)};
    V3i a, b;
    double length = 0;
    find_longest_path_via(masks, 20, 3, {5, 1, 0}, a, b, length);
    EXPECT_FLOAT_EQ(length, 17.0);
    EXPECT_EQ(a.x + b.x, 19);  // the two ends, in either order
}

TEST(LongestPath, StartWithoutNeighboursAndStartOutsideTheMasks) {
    const Conductor_Masks masks = {rect_mask(5, 5, 2, 2, 2, 2)};
    V3i a, b;
    double length = 1;
    find_longest_path_via(masks, 5, 5, {2, 2, 0}, a, b, length);
    EXPECT_EQ(a, V3i(2, 2, 0));
    EXPECT_EQ(b, V3i(2, 2, 0));
    EXPECT_EQ(length, 0.0);

    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    V3i far;
    find_longest_path(masks, 5, 5, {1, 1, -1}, far, length);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Floodfrom out of range in find_longest_path\n");
    EXPECT_EQ(far, V3i(1, 1, -1));
    EXPECT_EQ(length, 0.0);
}

// A strip one pixel high and five long, A at its first pixel, B at its last: the ratio estimate
// is the linear potential; the offset estimate sees only the opposite terminal at each end
// slice; the blend restores the ends.
TEST(PathEstimates, FivePixelStrip) {
    const int32_t w = 5, h = 1;
    Conductor_Masks masks = {rect_mask(w, h, 0, 0, 4, 0)};
    const Layer_Weights weights = {1.0f};
    Potential_Grid ratio = full_grid(masks, 0.5f);
    estimate_V_by_path_ratio(masks, ratio, weights, w, h, {0, 0, 0}, {4, 0, 0}, {}, {});
    EXPECT_EQ(ratio[0], (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f, 1.0f}));
    Potential_Grid offset = full_grid(masks, 0.5f);
    estimate_V_by_path_offset(masks, offset, weights, w, h, {0, 0, 0}, {4, 0, 0}, {}, {});
    EXPECT_EQ(offset[0], (std::vector<float>{1.0f, 0.25f, 0.5f, 0.75f, 0.0f}));
    Potential_Grid blended = full_grid(masks, 0.5f);
    estimate_V_blended(masks, blended, weights, w, h, {0, 0, 0}, {4, 0, 0}, {}, {});
    EXPECT_EQ(blended[0], (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f, 1.0f}));
}

// A dead-end branch on the middle of the strip: its outer pixel carries no current and leaves
// the mask; the inner one (diagonal to two strip pixels) conducts; both get the middle potential.
TEST(PathEstimates, DeadEndBranchIsPrunedFromTheMask) {
    Conductor_Masks masks = draw_masks({{"#####", "..#..", "..#.."}});
    Potential_Grid v = full_grid(masks, 0.5f);
    estimate_V_by_path_offset(masks, v, {1.0f}, 5, 3, {0, 0, 0}, {4, 0, 0}, {}, {});
    EXPECT_TRUE(masks[0][2 + 5 * 1]);
    EXPECT_FALSE(masks[0][2 + 5 * 2]);
    EXPECT_FLOAT_EQ(v[0][2 + 5 * 1], v[0][2]);
    EXPECT_FLOAT_EQ(v[0][2 + 5 * 2], v[0][2]);
}

TEST(PathEstimates, OnePixelConductorAndUnreachedPixelsStayUntouched) {
    Conductor_Masks masks = draw_masks({{"#..##"}});
    Potential_Grid v = full_grid(masks, 0.3f);
    estimate_V_by_path_offset(masks, v, {1.0f}, 5, 1, {0, 0, 0}, {0, 0, 0}, {}, {});
    EXPECT_EQ(v[0], std::vector<float>(5, 0.3f));
    EXPECT_EQ(masks[0], (std::vector<bool>{true, false, false, true, true}));
    // Pixels reached from one terminal only take no part.
    estimate_V_by_path_ratio(masks, v, {1.0f}, 5, 1, {3, 0, 0}, {0, 0, 0}, {}, {});
    EXPECT_EQ(v[0], std::vector<float>(5, 0.3f));
}

TEST(Preload, HistogramChainOnFivePixelStripIndependentOfSheetResistance) {
    for (float sheet : {1.0f, 2.0f}) {
        SCOPED_TRACE(sheet);
        const Conductor_Masks masks = {rect_mask(5, 2, 0, 0, 4, 0)};
        Potential_Grid v = full_grid(masks, 0.5f);
        preload_V(masks, v, {sheet}, 5, 2, {0, 0, 0}, {4, 0, 0}, {}, {});
        EXPECT_FLOAT_EQ(v[0][0], 0.0f);
        EXPECT_FLOAT_EQ(v[0][1], 0.0f);
        EXPECT_FLOAT_EQ(v[0][2], 1.0f / 3.0f);
        EXPECT_FLOAT_EQ(v[0][3], 2.0f / 3.0f);
        EXPECT_FLOAT_EQ(v[0][4], 1.0f);
        EXPECT_EQ(v[0][5], unmet_distance);  // off the strip
    }
}

TEST(Preload, ByLevelsRelaxesTowardsTheLinearPotential) {
    const int32_t w = 64, h = 8;
    const Conductor_Masks masks = {rect_mask(w, h, 0, 2, 63, 5)};
    Potential_Grid v = full_grid(masks, 0.5f);
    Pixel_List a, b;
    for (int32_t y = 2; y <= 5; ++y) {
        a.emplace_back(0, y, 0);
        b.emplace_back(63, y, 0);
    }
    Resistance job;
    job.preload_V_by_levels(masks, v, {1.0f}, w, h, a, b);
    EXPECT_EQ(job.progress.load(), 5000);  // the finest level reports half of the job
    for (int32_t x = 0; x < w; x += 9)
        for (int32_t y = 2; y <= 5; ++y) EXPECT_NEAR(v[0][x + w * y], x / 63.0, 0.02) << x << "," << y;
}

TEST(Preload, DistanceFromPointCostsNothingAcrossLayers) {
    const Conductor_Masks masks = {rect_mask(4, 1, 0, 0, 3, 0), rect_mask(4, 1, 0, 0, 0, 0)};
    Distance_Field f = {std::vector<float>(4, unmet_distance), std::vector<float>(4, unmet_distance)};
    fill_distance_from_point(masks, f, 4, 1, {0, 0, 0}, 0.5);
    EXPECT_EQ(f[1][0], 0.0f);
    EXPECT_EQ(f[0][3], 1.5f);
    EXPECT_EQ(f[1][1], unmet_distance);
}
