#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "inductance_raster.h"
#include "inductance_test_world.h"
#include "inductance_world.h"

namespace {

std::vector<int32_t> filled(int32_t w, int32_t h, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t v) {
    std::vector<int32_t> cells(static_cast<size_t>(w) * h, 0);
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) cells[static_cast<size_t>(y) * w + x] = v;
    return cells;
}

}  // namespace

TEST(InductanceRaster, DecodesDirectionCodes) {
    const struct {
        uint8_t code;
        Current_Direction dir;
    } cases[] = {{1, {1, 0, 0}},  {3, {-1, 0, 0}}, {4, {0, 1, 0}},  {12, {0, -1, 0}}, {16, {0, 0, 1}},
                 {48, {0, 0, -1}}, {5, {1, 1, 0}}, {64, {0, 0, 0}}, {0, {0, 0, 0}},   {2, {0, 0, 0}}};
    for (const auto& c : cases) EXPECT_EQ(decode_current_direction(c.code), c.dir) << int(c.code);
}

TEST(InductanceRaster, LateralCrossSectionOfATrace) {
    // A trace 7 pixels wide (rows 3..9) running along x.
    const auto cells = filled(20, 13, 0, 3, 20, 10, 2);
    for (int32_t y = 3; y < 10; ++y) {
        const Current_Cells c = count_current_cells(cells, 20, 13, 8, y, 2, 1, 0, 0, 1);
        EXPECT_EQ(c.count, 7u);
        EXPECT_EQ(c.edge, y == 3 || y == 9) << y;
    }
    EXPECT_EQ(count_current_cells(cells, 20, 13, 8, 5, 2, 1, 0, 0, 3).count, 16u);
    EXPECT_EQ(count_current_cells(cells, 20, 13, 8, 5, 2, -1, 0, 0, 3).count, 16u);
    const auto thin = filled(20, 13, 0, 5, 20, 6, 2);
    EXPECT_EQ(count_current_cells(thin, 20, 13, 8, 5, 2, 1, 0, 0, 3).count, 3u);
    // A trace touching the raster border: the missing neighbour makes the border pixel an edge.
    const auto border = filled(20, 13, 0, 0, 20, 4, 2);
    const Current_Cells top = count_current_cells(border, 20, 13, 8, 0, 2, 1, 0, 0, 1);
    EXPECT_EQ(top.count, 4u);
    EXPECT_TRUE(top.edge);
    // A diagonal current steps diagonally across: the line (x+1, y-1)... of a filled block.
    const auto block = filled(9, 9, 2, 2, 7, 7, 2);
    EXPECT_EQ(count_current_cells(block, 9, 9, 4, 4, 2, 1, 1, 0, 1).count, 5u);
}

TEST(InductanceRaster, VerticalCurrentFlowsInTheViaWall) {
    const auto cells = filled(11, 11, 3, 3, 8, 8, 4);
    for (int32_t y = 3; y < 8; ++y)
        for (int32_t x = 3; x < 8; ++x) {
            const Current_Cells c = count_current_cells(cells, 11, 11, x, y, 4, 0, 0, 1, 9);
            EXPECT_EQ(c.count, 16u);
            EXPECT_EQ(c.edge, x == 3 || x == 7 || y == 3 || y == 7);
        }
    // A footprint wider than the 101-pixel window is counted only inside it: from the centre
    // of a 300 x 300 pad no border pixel is in reach (count at least 1); near the raster's
    // left border the window holds 101 border pixels of column 0.
    const auto pad = filled(300, 300, 0, 0, 300, 300, 4);
    EXPECT_EQ(count_current_cells(pad, 300, 300, 150, 150, 4, 0, 0, -1, 1).count, 1u);
    EXPECT_EQ(count_current_cells(pad, 300, 300, 10, 150, 4, 0, 0, -1, 1).count, 101u);
    // A one-column raster is all edge.
    const std::vector<int32_t> column(5, 4);
    EXPECT_TRUE(count_current_cells(column, 1, 5, 0, 2, 4, 0, 0, 1, 1).edge);
}

TEST(InductanceRaster, IsolationFromForeignMetalAboveOrBelow) {
    // Point at z = 0.01 over a raster at z = 0 holding electrode 3 at 1000 pixels per inch.
    Test_Inductance_World t(100, 100, 1000, 0.0, 0.0);
    Inductance_World w = t.view();
    w.rasters.resize(1);
    std::vector<int32_t> below(100 * 100, 0);
    w.rasters[0].cells = below;
    const V3d p(0.0505, 0.0505, 0.01);
    EXPECT_DOUBLE_EQ(isolation_ratio(w, 2, p, 0.02, 1000), 1.0);
    below[50 * 100 + 50] = 3;  // straight below
    EXPECT_NEAR(isolation_ratio(w, 2, p, 0.02, 1000), 1.0 / 3.0, 1e-12);
    below[50 * 100 + 50] = 2;  // the point's own electrode never counts
    EXPECT_DOUBLE_EQ(isolation_ratio(w, 2, p, 0.02, 1000), 1.0);
    below[50 * 100 + 50] = 0;
    below[50 * 100 + 60] = 3;  // 0.01 sideways: found along the 45-degree ray
    EXPECT_NEAR(isolation_ratio(w, 2, p, 0.02, 1000), 0.47140452079, 5e-12);
    EXPECT_DOUBLE_EQ(get_isolation(w, 2, p, 0.0, 1000), 1.0);
    // A raster in the point's own plane is never searched.
    const V3d level(0.0605, 0.0505, 0.0);
    EXPECT_DOUBLE_EQ(isolation_ratio(w, 2, level, 0.02, 1000), 1.0);
}

TEST(InductanceRaster, CrossSectionShares) {
    std::vector<uint16_t> bins(10 * 10, 0);
    for (int y = 3; y < 7; ++y)
        for (int x = 0; x < 10; ++x) bins[y * 10 + x] = static_cast<uint16_t>(1 + (x % 2));
    EXPECT_DOUBLE_EQ(cross_section_share(bins, 10, 10, 5, 4, 1, 0), 0.25);
    EXPECT_DOUBLE_EQ(cross_section_share(bins, 10, 10, 5, 4, 0, 0), 1.0 / 40.0);
    EXPECT_DOUBLE_EQ(cross_section_share(bins, 10, 10, 5, 0, 1, 0), 0.0);
    EXPECT_DOUBLE_EQ(cross_section_share(std::span<const uint16_t>(bins).first(99), 10, 10, 5, 4, 1, 0), 0.0);

    // Label 5 in rows 2..6 of a larger raster: across the current only rows 2 and 6 are edge.
    const auto cells = filled(12, 10, 0, 2, 12, 7, 5);
    EXPECT_DOUBLE_EQ(edge_cross_section_share(cells, 12, 10, 6, 4, 5, 1, 0), 0.5);
    EXPECT_DOUBLE_EQ(edge_cross_section_share(cells, 12, 10, 6, 0, 5, 1, 0), 0.0);
    EXPECT_DOUBLE_EQ(edge_cross_section_share(std::span<const int32_t>(cells).first(10), 12, 10, 6, 4, 5, 1, 0), 0.0);
}

// Without a direction in the plane the lateral cross-section is the pixel alone (it used to walk
// on the spot for ever).
TEST(InductanceRaster, LateralCrossSectionWithoutADirectionIsThePixel) {
    const std::vector<int32_t> cells(25, 7);
    const Current_Cells c = count_current_cells(cells, 5, 5, 2, 2, 7, 0, 0, 0, 1);
    EXPECT_EQ(c.count, 1u);
}

// The cut check of a conductor's pixel currents: a bar 3 pixels across fed at its two ends
// carries the unit current through every column (either sense); a pixel left out of the middle
// shows as a third of it missing; a U fed at the ends of its two arms, both on the left, carries
// the unit current through each row between them and none through the columns right of its faces.
TEST(InductanceRaster, CutErrorOfPixelCurrents) {
    using Currents = std::vector<std::pair<std::pair<int64_t, int64_t>, V3d>>;
    Currents bar;
    for (int64_t x = 0; x < 10; ++x)
        for (int64_t y = 0; y < 3; ++y) bar.push_back({{x, y}, V3d(1.0 / 3, 0, 0)});
    const Port_Faces ends{{{0, 0}, {0, 1}, {0, 2}}, {{9, 0}, {9, 1}, {9, 2}}};
    EXPECT_LT(worst_cut_error(bar, ends), 1e-12);
    Currents reversed = bar;
    for (auto& [p, c] : reversed) c = c * -1.0;
    EXPECT_LT(worst_cut_error(reversed, ends), 1e-12);
    Currents gap = bar;
    gap.erase(gap.begin() + 5 * 3 + 1);
    EXPECT_NEAR(worst_cut_error(gap, ends), 1.0 / 3, 1e-12);
    // The U: arms along x in rows 0 and 4, joined by column 9; current in along the top arm, out
    // along the bottom one.
    Currents u;
    for (int64_t x = 0; x < 9; ++x) u.push_back({{x, 0}, V3d(1, 0, 0)}), u.push_back({{x, 4}, V3d(-1, 0, 0)});
    for (int64_t y = 0; y < 5; ++y) u.push_back({{9, y}, V3d(0, y == 0 || y == 4 ? 0.5 : 1, 0)});
    u.push_back({{9, 0}, V3d(0.5, 0, 0)}), u.push_back({{9, 4}, V3d(-0.5, 0, 0)});
    const Port_Faces arms{{{0, 0}}, {{0, 4}}};
    EXPECT_LT(worst_cut_error(u, arms), 1e-12);
    Currents leak = u;
    leak.push_back({{5, 2}, V3d(0.01, 0, 0)});
    EXPECT_NEAR(worst_cut_error(leak, arms), 0.01, 1e-12);
}
