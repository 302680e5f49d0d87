// The potential solvers, the cut measurement and the grid utilities.
#include <gtest/gtest.h>
#include "debug_output.h"

#include <array>
#include <cmath>

#include "resistance.h"
#include "resistance_cuts.h"
#include "resistance_grid_utils.h"
#include "resistance_iterative.h"
#include "resistance_test_grid.h"

namespace {

// A strip `rows` high from column 0 to `length` - 1 with the linear potential x / (length - 1).
Potential_Grid linear_potential(int32_t width, int32_t height, int32_t length) {
    // One layer only. The cast comes before the multiplication so that the pixel count is formed
    // in size_t and not in 32 bits. Columns from `length` on keep 0. `length` must be at least 2,
    // since 1 divides 0 by 0, and at most `width`, or the writes run into the next row.
    Potential_Grid v(1, std::vector<float>(size_t(width) * height, 0.0f));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < length; ++x) v[0][x + width * y] = float(x) / float(length - 1);
    return v;
}

}  // namespace

// The step into a layer conducts with 1 / that layer's sheet resistance.
TEST(Relaxation, NeighboursWeighInWithTheirLayersConductance) {
    // The layers overlap only in column 1. Pixel (1, 0, 0) therefore has two conductor neighbours:
    // (0, 0, 0) at potential 0 and, through the layer change, (1, 0, 1) at potential 1.
    const Conductor_Masks masks = {rect_mask(3, 1, 0, 0, 1, 0), rect_mask(3, 1, 1, 0, 1, 0)};
    const Layer_Weights weights = {1.0f, 3.0f};
    // The conductances are 1 and 1/3, so the weighted mean is (0 * 1 + 1 * 1/3) / (4/3) = 0.25.
    // Omega scales the step from the old value: 0.5 + 1.5 * (0.25 - 0.5) = 0.125.
    for (auto [omega, expected] : {std::pair{1.0, 0.25f}, std::pair{1.5, 0.125f}}) {
        // Relaxation writes into the grid, so each omega needs fresh start values.
        Potential_Grid v = {{0.0f, 0.5f, 0.0f}, {0.0f, 1.0f, 0.0f}};
        relax_pixel_list(masks, v, weights, {{1, 0, 0}}, omega, 3, 1);
        EXPECT_FLOAT_EQ(v[0][1], expected) << omega;
    }
    // A pixel without conductor neighbours keeps its potential.
    const Conductor_Masks apart = {{true, false, true}};
    Potential_Grid v = {{0.0f, 0.5f, 0.7f}};
    relax_pixel_list(apart, v, {1.0f}, {{2, 0, 0}}, 1.0, 3, 1);
    EXPECT_EQ(v[0][2], 0.7f);
}

TEST(Relaxation, TerminalsAreWrittenAndLeaveTheFreeLists) {
    const int32_t w = 30, h = 12;
    const Conductor_Masks masks = {rect_mask(w, h, 0, 0, w - 1, h - 1)};
    Potential_Grid v = full_grid(masks, 0.5f);
    Pixel_List even, odd;
    build_free_lists(masks, v, w, h, {2, 2, 0}, {25, 6, 0}, even, odd);
    // The free lists together hold each conductor pixel once, except the two terminal points: 360
    // - 2 = 358.
    EXPECT_EQ(even.size() + odd.size(), size_t(w * h - 2));
    // An empty high list: both terminals are the 11 x 11 squares, clipped to the raster.
    exclude_terminal_pixels(even, v, w, h, false, {}, {}, {{2, 2, 0}}, {}, {2, 2, 0}, {25, 6, 0});
    exclude_terminal_pixels(odd, v, w, h, false, {}, {}, {{2, 2, 0}}, {}, {2, 2, 0}, {25, 6, 0});
    // Each square reaches 5 pixels from its centre. Around (2, 2) columns and rows 0..7 remain
    // after clipping; around (25, 6) columns 20..29 and rows 1..11 remain. The free lists must
    // shrink to 360 - 64 - 110 = 186 pixels.
    const size_t low_square = 8 * 8, high_square = 10 * 11;  // inside the raster
    EXPECT_EQ(even.size() + odd.size(), size_t(w * h) - low_square - high_square);
    EXPECT_EQ(v[0][0], 0.0f);
    EXPECT_EQ(v[0][29 + w * 11], 1.0f);
    // A pixel between the squares belongs to neither terminal and keeps its start value.
    EXPECT_EQ(v[0][15 + w * 6], 0.5f);
    // A pixel in both lists ends at potential 1.
    Pixel_List list = {{1, 1, 0}};
    exclude_terminal_pixels(list, v, w, h, false, {}, {}, {{1, 1, 0}}, {{1, 1, 0}}, {}, {});
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(v[0][1 + w], 1.0f);
}

// An entry whose potential is exactly 1 counts neither in the sum nor in the divisor, so the
// second entry's change from 0 to 1 leaves no trace in the result.
TEST(Relaxation, MeanSquareChangeSkipsEntriesAtOne) {
    Potential_Grid v = {{0.5f, 1.0f, 0.25f, 0.0f}};
    Potential_Grid snapshot = {{0.0f, 0.0f, 0.0f, 0.0f}};
    EXPECT_DOUBLE_EQ(mean_square_change(v, snapshot), (0.25 + 0.0625 + 0.0) / 3.0);
    // The call also copies the new potentials into the snapshot, so the next call measures the
    // change since this one. That is why the snapshot is reset by hand below.
    EXPECT_EQ(snapshot, v);
    const Conductor_Masks masks = {{true, true, false, false}};
    snapshot = {{0.0f, 0.0f, 0.0f, 0.0f}};
    // With a mask, entries off the conductor drop out too. Only the first entry remains: 0.25 / 1.
    EXPECT_DOUBLE_EQ(mean_square_change(v, snapshot, &masks), 0.25);
    Potential_Grid ones = {{1.0f, 1.0f}};
    // When no entry counts, the mean is 0 / 0. A caller has to expect NaN, for which every
    // less-than or greater-than test is false.
    EXPECT_TRUE(std::isnan(mean_square_change(ones, ones)));
}

// The interval is the larger of the x and y distances, held between 10 and 2000. In the second
// case that is max(30, 44) = 44, and the layer difference plays no part.
TEST(Relaxation, CheckIntervalFollowsTheTerminalDistance) {
    EXPECT_EQ(check_interval({0, 0, 0}, {5, 0, 0}), 10);
    EXPECT_EQ(check_interval({0, 0, 0}, {30, 44, 1}), 44);
    EXPECT_EQ(check_interval({0, 0, 0}, {3000, 0, 0}), 2000);
}

// Line terminals through A and B, across a strip: the potential between them is linear.
TEST(IterativeSolver, LineTerminalsConvergeToTheStripResistance) {
    const int32_t w = 60, h = 6;
    const Conductor_Masks masks = {rect_mask(w, h, 0, 1, w - 1, 4)};
    Potential_Grid v = full_grid(masks, 0.5f);
    // The terminal points themselves are not on the lines: they keep their start values.
    v[0][5 + w * 2] = 0.0f;
    v[0][54 + w * 2] = 1.0f;
    Verbose_Output_Scope verbose;  // the convergence line is a developer line
    Resistance job;
    testing::internal::CaptureStdout();
    const bool converged = job.solve_potential_iterative(masks, v, {1.0f}, w, h, {5, 2, 0}, {54, 2, 0}, true, true,
                                                         {}, {}, 5);
    const std::string out = testing::internal::GetCapturedStdout();
    // The captured output is attached so that a failed run shows how far the solver got.
    ASSERT_TRUE(converged) << out;
    EXPECT_EQ(out.rfind("converged at i: ", 0), 0u);
    EXPECT_GE(job.progress.load(), 0);
    EXPECT_LE(job.progress.load(), 10000);
    double sigma = 0;
    const double r = estimate_resistance_from_cuts(masks, v, {1.0f}, w, h, {5, 2, 0}, {54, 2, 0}, sigma);
    // The terminal lines lie 54 - 5 = 49 columns apart on a strip 4 pixels wide, which makes 49 /
    // 4 = 12.25 squares at 1 ohm each. The 2 percent leave room for a solution that has stopped at
    // its convergence limit.
    EXPECT_NEAR(r, 49.0 / 4.0, 0.02 * 49.0 / 4.0);
}

// `done` is set before the call, so the solver gives up at iteration 0 and reports it by returning
// false. The warning has to appear without a Verbose_Output_Scope, unlike the convergence line.
TEST(IterativeSolver, CancelStopsAtTheFirstIteration) {
    const Conductor_Masks masks = {rect_mask(40, 5, 0, 0, 39, 4)};
    Potential_Grid v = full_grid(masks, 0.5f);
    Resistance job;
    job.done = true;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(job.solve_potential_iterative(masks, v, {1.0f}, 40, 5, {0, 2, 0}, {39, 2, 0}, false, true, {}, {}, 5));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: No converge at i: 0\n");
}

// The counts fit one station per ten whole pixels of distance, held between 2 and 39: 19 gives 1
// and is raised to 2, 25 gives 2, 399 gives 39, and 400 would give 40 but is capped.
TEST(Cuts, StationCount) {
    for (auto [d, n] : {std::pair{19, 2}, {20, 2}, {25, 2}, {30, 3}, {399, 39}, {400, 39}, {5000, 39}}) {
        EXPECT_EQ(station_count(V3i(0, 0, 0), V3i(d, 3, 0)), n) << d;
    }
}

TEST(Cuts, LinearPotentialOnAStripGivesLengthOverWidth) {
    const int32_t w = 40, h = 4;
    const Conductor_Masks masks = {rect_mask(w, h, 0, 0, w - 1, h - 1)};
    const Potential_Grid v = linear_potential(w, h, w);
    double sigma = -1;
    // Each of the 4 rows carries 1/39 across any cut, together 4/39 at a potential difference of
    // 1, hence 39/4. All stations measure the same current, so their spread is zero.
    EXPECT_NEAR(estimate_resistance_from_cuts(masks, v, {1.0f}, w, h, {0, 1, 0}, {39, 1, 0}, sigma), 39.0 / 4.0, 1e-4);
    EXPECT_NEAR(sigma, 0.0, 1e-4);
    // Ohms per square scale the result.
    EXPECT_NEAR(estimate_resistance_from_cuts(masks, v, {0.5f}, w, h, {0, 1, 0}, {39, 1, 0}, sigma), 39.0 / 8.0, 1e-4);
    EXPECT_NEAR(station_resistance_forward(masks, v, {1.0f}, w, h, {0, 1, 0}, {39, 1, 0}, 0.5f), 39.0 / 4.0, 1e-4);
}

// Stations whose cuts cross an overlap on a second layer are the minority and are left out.
TEST(Cuts, StationsThroughMoreLayersThanTheMajorityAreDropped) {
    const int32_t w = 100, h = 4;
    const Conductor_Masks masks = {rect_mask(w, h, 0, 0, w - 1, h - 1), rect_mask(w, h, 40, 0, 59, h - 1)};
    Potential_Grid v = linear_potential(w, h, w);
    // Equal potentials on both layers mean that no current passes between them. A cut through
    // columns 40..59 would see twice the current and give 99/8, pulling the average below the
    // expected 99/4.
    v.push_back(v[0]);
    double sigma = -1;
    EXPECT_NEAR(estimate_resistance_from_cuts(masks, v, {1.0f, 1.0f}, w, h, {0, 1, 0}, {99, 1, 0}, sigma), 99.0 / 4.0,
                1e-3);
}

// A flat potential drives no current, so the quotient has no value and the named constant is
// returned instead. The layer count is still filled in.
TEST(Cuts, NoCurrentGivesTheNoCurrentValue) {
    const Conductor_Masks masks = {rect_mask(40, 4, 0, 0, 39, 3)};
    const Potential_Grid v = full_grid(masks, 0.5f);
    int layers = 0;
    EXPECT_EQ(station_resistance(masks, v, {1.0f}, 40, 4, {0, 1, 0}, {39, 1, 0}, 0.5f, layers),
              no_current_resistance);
    EXPECT_EQ(layers, 1);
}

TEST(Cuts, ProfileWritesTwoThousandLines) {
    const int32_t w = 40, h = 4;
    const Conductor_Masks masks = {rect_mask(w, h, 0, 0, w - 1, h - 1)};
    const Potential_Grid v = linear_potential(w, h, w);
    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    print_resistance_profile(masks, v, {1.0f}, w, h, {0, 1, 0}, {39, 1, 0});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2000);
    EXPECT_EQ(out.rfind("0, 39, 1, 0\n", 0), 0u) << out.substr(0, 40);  // at B: no forward neighbour
    // The exact value is 39/4 = 9.75. The expected text holds the rounding of the float sums, so a
    // different order of summation can change its last digit.
    EXPECT_NE(out.find(", 19, 1, 9.74999\n"), std::string::npos);  // single-precision potentials
}

TEST(Multigrid, StripSolvedFromCoarseToFine) {
    const int32_t w = 200, h = 11;
    // On row 5 the 11 x 11 terminal squares cover the full height of the strip. The current then
    // runs straight along it, and length over width applies.
    const Conductor_Masks masks = {rect_mask(w, h, 0, 0, w - 1, h - 1)};
    Potential_Grid v = full_grid(masks, 0.5f);
    Resistance job;
    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    job.solve_potential_multigrid(masks, v, {1.0f}, w, h, {0, 5, 0}, {199, 5, 0});
    const std::string out = testing::internal::GetCapturedStdout();
    // 200 x 11, 101 x 6, 51 x 4, 26 x 3; the last has 52 conductor pixels and is not coarsened.
    EXPECT_EQ(out.rfind("Levels: 4\nLevel: 3 x: 26 y: 3\n", 0), 0u) << out;
    EXPECT_NE(out.find("Level: 0 x: 200 y: 11\n"), std::string::npos);
    double sigma = 0;
    const double r = estimate_resistance_from_cuts(masks, v, {1.0f}, w, h, {0, 5, 0}, {199, 5, 0}, sigma);
    EXPECT_NEAR(r, 188.0 / 11.0, 0.02 * 188.0 / 11.0);  // free columns 6 .. 193
}

// No coarser level: a raster one pixel high, and a conductor of 64 pixels.
TEST(Multigrid, OneLevelCases) {
    // `head` is compared only with the start of the output, so the lines that follow from the
    // solver are left open.
    struct Case {
        int32_t w, h;
        std::vector<bool> mask;
        V3i a, b;
        const char* head;
    };
    // The first conductor has 200 pixels, so it is the height of 1 that rules out a coarser level.
    // The second raster could be halved, but its conductor has just 32 x 2 = 64 pixels.
    const std::vector<Case> cases = {
        {200, 1, rect_mask(200, 1, 0, 0, 199, 0), {0, 0, 0}, {199, 0, 0},
         "Size below 1\n\n\nLevels: 1\nLevel: 0 x: 200 y: 1\n"},
        {40, 8, rect_mask(40, 8, 2, 2, 33, 3), {2, 2, 0}, {33, 3, 0}, "Levels: 1\nLevel: 0 x: 40 y: 8\n"},
    };
    for (const Case& k : cases) {
        const Conductor_Masks masks = {k.mask};
        Potential_Grid v = full_grid(masks, 0.5f);
        Resistance job;
        Verbose_Output_Scope verbose;
        testing::internal::CaptureStdout();
        job.solve_potential_multigrid(masks, v, {1.0f}, k.w, k.h, k.a, k.b);
        EXPECT_EQ(testing::internal::GetCapturedStdout().rfind(k.head, 0), 0u) << k.head;
    }
}

TEST(GridUtils, LocalResistanceAtAPixel) {
    const Conductor_Masks masks = {rect_mask(3, 3, 1, 1, 2, 1)};
    const Potential_Grid v = full_grid(masks, 0.0f);
    EXPECT_DOUBLE_EQ(local_resistance_at_pixel(masks, v, {1.0f}, 3, 3, {1, 1, 0}, 1.0), 1.0);
    EXPECT_EQ(local_resistance_at_pixel(masks, v, {1.0f}, 3, 3, {1, 1, 0}, 0.0), no_current_resistance);
}

// Painting goes outwards from column 5 on both sides at once, and the start pixel itself is not
// written. At offset 3 the left side reaches the empty column 2: column 8 is still painted, but
// column 9 is not, although it is conductor.
TEST(GridUtils, PaintLineStopsWhereEitherSideLeavesTheConductor) {
    const Conductor_Masks masks = draw_masks({{"...#######.."}});
    Potential_Grid v = full_grid(masks, 0.0f);
    paint_line_potential(masks, v, 12, 1, {5, 0, 0}, 1.0, false);
    EXPECT_EQ(v[0], (std::vector<float>{0, 0, 0, 1, 1, 0, 1, 1, 1, 0, 0, 0}));
}

TEST(GridUtils, DiamondOutlines) {
    Potential_Grid v(1, std::vector<float>(25, 0.0f));
    set_diamond_outline(v, 5, 5, {2, 0, 0}, 1, 1.0);  // anchor (2, 0): one pixel
    EXPECT_EQ(std::count(v[0].begin(), v[0].end(), 1.0f), 1);
    EXPECT_EQ(v[0][2], 1.0f);
    set_diamond_outline(v, 5, 5, {3, 0, 0}, 2, 2.0);  // anchor (2, 0): rows 0..2
    // The outline of size 2 is the four pixels around (2, 1), with the anchor as its top. Filling
    // below adds that centre, which makes five.
    EXPECT_EQ(v[0][2], 2.0f);
    EXPECT_EQ(v[0][1 + 5], 2.0f);
    EXPECT_EQ(v[0][3 + 5], 2.0f);
    EXPECT_EQ(v[0][2 + 10], 2.0f);
    EXPECT_EQ(std::count(v[0].begin(), v[0].end(), 2.0f), 4);
    fill_diamond(v, 5, 5, {3, 0, 0}, 2, 3.0);
    EXPECT_EQ(v[0][2 + 5], 3.0f);
    EXPECT_EQ(std::count(v[0].begin(), v[0].end(), 3.0f), 5);
    EXPECT_DOUBLE_EQ(diamond_outline_mean(v, 5, 5, {2, 0, 0}, 0), 3.0);  // outline of size 2 at (2, 0)
    // This outline has no pixels, so its mean is NaN and must not be written into a grid
    // unchecked.
    EXPECT_TRUE(std::isnan(diamond_outline_mean(v, 5, 5, {3, 0, 0}, -2)));
}

// With a potential linear in the row, the random step fills a diamond with the mean of the
// outline one size larger, whose middle row it takes.
TEST(GridUtils, RandomDiamondRelaxation) {
    const int32_t w = 40, h = 40;
    const Conductor_Masks masks = {rect_mask(w, h, 0, 0, w - 1, h - 1)};
    Potential_Grid v(1, std::vector<float>(w * h));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) v[0][x + w * y] = float(y);
    std::array<uint64_t, 2> state = {1, 2};
    // With a single pixel in the list, the random draw cannot change where the diamond goes. The
    // generator state is updated in place, so that a following call draws anew.
    relax_random_diamond(v, state, w, h, {{20, 20, 0}}, masks);
    EXPECT_NE(state, (std::array<uint64_t, 2>{1, 2}));
    // Size 11 reaches past the bottom row, so size 7 is used: rows 20..32 take row 28's value.
    EXPECT_EQ(v[0][17 + w * 20], 28.0f);
    EXPECT_EQ(v[0][17 + w * 32], 28.0f);
    // Column 17 holds the top and bottom tips of the diamond, so rows 20 and 32 are its outermost
    // changed pixels and row 33 keeps its own value.
    EXPECT_EQ(v[0][17 + w * 33], 33.0f);
    EXPECT_TRUE(diamond_outline_in_conductor(w, h, masks, {20, 20, 0}, 3));
    EXPECT_FALSE(diamond_outline_in_conductor(w, h, masks, {2, 20, 0}, 3));
}

TEST(GridUtils, SquareAndNeighbourPrint) {
    Potential_Grid v(1, std::vector<float>(16, 0.0f));
    const Pixel_List square = set_square_potential(v, 4, 4, {0, 0, 0}, 1.0);
    // The returned list holds the full 11 x 11 square, including pixels outside the raster such as
    // (-5, -5), while only the 16 inside are written. Check the range before using an entry as an
    // index.
    EXPECT_EQ(square.size(), 121u);
    EXPECT_EQ(square.front(), V3i(-5, -5, 0));
    EXPECT_EQ(std::count(v[0].begin(), v[0].end(), 1.0f), 16);
    // The pixel (1, 1, 0) has one neighbour in its own layer and one directly below it in the
    // stack. Both are listed, the pixel itself is not.
    const Conductor_Masks masks = {rect_mask(3, 3, 1, 0, 1, 1), rect_mask(3, 3, 1, 1, 1, 1)};
    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    print_pixel_neighbours(masks, 3, 3, {1, 1, 0});
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Point x: 1 y: 1 z: 0\nN x: 1 y: 0 z: 0\nN x: 1 y: 1 z: 1\n");
    EXPECT_EQ(abs_difference(1.0, 3.5), 2.5);
    // Only x and y count: max(3, 2) = 3, although the layers differ by 7.
    EXPECT_EQ(chebyshev_distance({0, 0, 0}, {-3, 2, 7}), 3);
}
