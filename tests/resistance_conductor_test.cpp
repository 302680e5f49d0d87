// Conductor preparation: stacked footprints, terminal choice, line contacts and edge terminals.
#include <gtest/gtest.h>
#include "debug_output.h"

#include "resistance.h"
#include "resistance_conductor.h"
#include "resistance_edge_terminals.h"
#include "resistance_test_grid.h"

namespace {

// Corners are inclusive and nothing is clipped, so the rectangle must lie inside the raster: an x1
// of `width` would spill into the next row. Pixels outside it stay 0.
std::vector<uint32_t> rect_map(int32_t width, int32_t height, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                               uint32_t value = 2) {
    std::vector<uint32_t> m(size_t(width) * height, 0);
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) m[size_t(x) + size_t(width) * y] = value;
    return m;
}

// Returns an int rather than the bit proxy of a `std::vector<bool>`, so that tests can compare it
// with 0 or 1 and add it up over layers.
int bit(const Conductor_Masks& m, int z, int x, int y, int w) { return m[z][x + w * y] ? 1 : 0; }

}  // namespace

TEST(CollapseStacks, SameFootprintOnTwoLayersStaysOnTheLowerOnly) {
    const int32_t w = 20, h = 9;
    Conductor_Masks masks = {rect_mask(w, h, 2, 3, 17, 5), rect_mask(w, h, 2, 3, 17, 5)};
    collapse_vertical_stacks(masks, w, h);
    EXPECT_EQ(masks[0], rect_mask(w, h, 2, 3, 17, 5));
    EXPECT_EQ(masks[1], std::vector<bool>(w * h, false));
    // A trace on one layer only is unchanged.
    Conductor_Masks single = {rect_mask(w, h, 2, 3, 17, 5), std::vector<bool>(w * h, false)};
    // The collapse edits the masks in place, so the comparison needs a copy taken beforehand.
    const Conductor_Masks before = single;
    collapse_vertical_stacks(single, w, h);
    EXPECT_EQ(single, before);
}

TEST(CollapseStacks, StackKeepsItsLayersWhereTheStackingChangesBesideIt) {
    const int32_t w = 20, h = 12;
    Conductor_Masks masks = {rect_mask(w, h, 2, 3, 17, 5), rect_mask(w, h, 2, 3, 17, 5)};
    for (int32_t y = 6; y <= 8; ++y)
        for (int32_t x = 8; x <= 10; ++x) masks[1][x + w * y] = true;  // pad on layer 1 alone
    collapse_vertical_stacks(masks, w, h);
    // The pad starts at row 6 on layer 1, directly below this pixel. Were the stack reduced to
    // layer 0 here, pad and trace would share neither a side step within a layer nor a position on
    // both layers, and the connection would be lost.
    EXPECT_EQ(bit(masks, 1, 9, 5, w), 1);   // next to the pad
    EXPECT_EQ(bit(masks, 1, 7, 5, w), 1);   // diagonal to the pad
    EXPECT_EQ(bit(masks, 1, 4, 4, w), 0);   // away from it
    EXPECT_EQ(bit(masks, 1, 9, 7, w), 1);   // the pad itself
}

// The middle layer holds a single pixel, the only link between the two 5 x 5 pads. Dropping any of
// the three pixels at (4, 4) would cut the pads apart, hence the sum of 3.
TEST(CollapseStacks, ViaBetweenPadsOnOuterLayersKeepsAllLayers) {
    const int32_t w = 9, h = 9;
    Conductor_Masks masks = {rect_mask(w, h, 2, 2, 6, 6), rect_mask(w, h, 4, 4, 4, 4), rect_mask(w, h, 2, 2, 6, 6)};
    collapse_vertical_stacks(masks, w, h);
    EXPECT_EQ(bit(masks, 0, 4, 4, w) + bit(masks, 1, 4, 4, w) + bit(masks, 2, 4, 4, w), 3);
}

TEST(CustomTerminals, SnapRepresentativeAndRepeats) {
    const int32_t w = 40, h = 4;
    const Conductor_Masks masks = {std::vector<bool>(w * h, false), rect_mask(w, h, 0, 0, 39, 0),
                                   std::vector<bool>(w * h, false), rect_mask(w, h, 0, 0, 39, 0)};
    // Layer 2 is empty and layers 1 and 3 are equally near, so the first point lands on 1. Row 2
    // has no conductor on any layer, so the second is dropped. The third has z = 4, past the last
    // layer, and still snaps to 3.
    EXPECT_EQ(snap_to_conductor(masks, w, h, {{3, 0, 2}, {3, 2, 2}, {5, 0, 4}}),
              (Pixel_List{{3, 0, 1}, {5, 0, 3}}));  // a tie goes down; off-conductor points leave
    // The result is a pixel of the list, not the mean, which would be column 20.
    EXPECT_EQ(representative_point({{10, 0, 0}, {30, 0, 0}, {20, 0, 0}}), V3i(10, 0, 0));
    // The repeat is not adjacent to its first occurrence, and the same x and y on another layer
    // counts as a different pixel.
    Pixel_List list = {{1, 1, 0}, {2, 1, 0}, {1, 1, 0}, {1, 1, 1}};
    remove_repeated_pixels(list);
    EXPECT_EQ(list, (Pixel_List{{1, 1, 0}, {2, 1, 0}, {1, 1, 1}}));
}

struct Conductor_Case {
    const char* name;
    Pixel_List low, high;
    bool line;
    const char* first_line;  // the first line printed
    // At the sheet resistance of 1 used below, squares and ohms are the same number.
    double squares;          // expected result
};

// A trace 4 px wide from column 10 to 109.
TEST(ResistanceOfConductor, TerminalChoices) {
    const int32_t w = 120, h = 20;
    // The trace has 100 columns, so its end columns are 99 steps apart: 99 / 4 = 24.75 squares.
    // The unusable high list must give the same 22.25 as the empty one, which shows the fallback
    // to the longest path.
    const std::vector<Conductor_Case> cases = {
        {"one list empty: longest path, squares", {{10, 8, 0}}, {}, false, "converged at i: ", 89.0 / 4.0},
        {"line contacts on the end columns", {}, {}, true, "converged at i: ", 99.0 / 4.0},
        {"high list off the conductor", {{10, 8, 0}}, {{5, 5, 0}}, false,
         "Warning: Could not use custom endpoints for R extraction\n", 89.0 / 4.0},
        {"terminals too close", {{50, 8, 0}}, {{51, 9, 0}}, false, "Conductor too small, 0 resistance returned\n",
         0.0},
    };
    for (const Conductor_Case& k : cases) {
        SCOPED_TRACE(k.name);
        Resistance job;
        Verbose_Output_Scope verbose;  // the convergence line is a developer line
        job.first_estimate = 5.0;
        testing::internal::CaptureStdout();
        const double r = job.resistance_of_conductor({rect_map(w, h, 10, 8, 109, 11)}, {1.0f}, w, h, {50, 9, 0},
                                                     k.line, true, k.low, k.high);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.rfind(k.first_line, 0), 0u) << out;
        // For the case expecting 0 squares the tolerance is 0 as well, so the result must be
        // exactly 0.
        EXPECT_NEAR(r, k.squares, 0.02 * k.squares);
        // The preset 5.0 must be replaced even when the result is 0.
        EXPECT_EQ(job.first_estimate, r);
    }
}

TEST(ResistanceOfConductor, SeedOutsideTheRasterLeavesTheEstimates) {
    Resistance job;
    job.first_estimate = 5.0;
    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    // Row 10 is one past the last row of a raster 10 high. The 0.0 returned equals that of a
    // conductor too small, but here the earlier estimate survives.
    EXPECT_EQ(job.resistance_of_conductor({rect_map(10, 10, 1, 1, 8, 2)}, {1.0f}, 10, 10, {3, 10, 0}, false, true,
                                          {}, {}),
              0.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Floodfrom out of range in find_longest_path\n");
    EXPECT_EQ(job.first_estimate, 5.0);
}

TEST(EdgeTerminals, ExtremeColumnsOverAllLayersAsBoardPositions) {
    const int32_t w = 200, h = 100;
    std::vector<int32_t> layer0(w * h, 0), layer2(w * h, 0), dielectric = {0};
    // Map values are the electrode index plus 2, so index 3 is stored as 5.
    for (int32_t x = 20; x <= 150; ++x) layer0[x + w * 50] = 5;      // electrode index 3
    layer2[20 + w * 10] = 5;                                          // same first column, layer 2
    layer2[180 + w * 60] = 6;                                         // another electrode
    Resistance_Inputs in;
    in.maps = {{w, h, layer0, 0}, {1, 1, dielectric, 0}, {w, h, layer2, 0}};
    in.x_min = 1.0;
    in.x_max = 3.0;
    in.y_min = 0.0;
    in.y_max = 1.0;
    std::vector<V3d> low, high;
    find_edge_terminals(in, low, high, 3, true);
    // A pixel is 2.0 / 200 = 0.01 wide. Column 20 gives 0.2, measured from the left edge without
    // adding `x_min`; y counts upwards, so row 10 gives (100 - 10) * 0.01 = 0.9. The z is the
    // map's index, with the dielectric counted.
    EXPECT_EQ(low, (std::vector<V3d>{{0.2, 0.5, 0.0}, {0.2, 0.9, 2.0}}));
    // Column 180 belongs to another electrode and must not move the high end beyond column 150.
    EXPECT_EQ(high, (std::vector<V3d>{{1.5, 0.5, 0.0}}));
    find_edge_terminals(in, low, high, 3, false);  // rows: 10 on layer 2, 50 on layer 0
    EXPECT_EQ(low, (std::vector<V3d>{{0.2, 0.9, 2.0}}));
    // Row 50 holds columns 20 to 150, which is 131 pixels.
    EXPECT_EQ(high.size(), 131u);
    // Both lists still hold the previous call's terminals, so this also checks that they are
    // emptied.
    find_edge_terminals(in, low, high, 7, true);  // no pixel
    EXPECT_TRUE(low.empty() && high.empty());
}
