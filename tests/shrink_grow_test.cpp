#include "shrink_grow.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "cube_overworld.h"
#include "debug_output.h"
#include "world.h"

namespace {

constexpr int32_t kSize = 24;

// A world of `count` layers of kSize x kSize empty pixels (alternating electric/dielectric).
World grid_world(int count = 1) {
    World w;
    for (int i = 0; i < count; ++i)
        w.layers.emplace_back(i % 2 == 0 ? 1 : 0, 1.0, kSize, kSize, 0.0,
                              std::vector<uint8_t>(kSize * kSize, 0), "", true, DXF_settings{}, Drill_settings{});
    return w;
}

void fill(World& w, int layer, int x0, int y0, int x1, int y1) {  // inclusive corners
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) w.layers[static_cast<size_t>(layer)].pixels[x + kSize * y] = 1;
}

int count(const World& w, int layer) {
    int n = 0;
    for (uint8_t p : w.layers[static_cast<size_t>(layer)].pixels) n += p != 0;
    return n;
}

// Bounding box and pixel count of the metal of one layer: x0, y0, x1, y1, count.
std::array<int, 5> extent(const World& w, int layer) {
    std::array<int, 5> e{kSize, kSize, -1, -1, 0};
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            if (w.get_pixel({x, y, layer})) {
                e[0] = std::min(e[0], x);
                e[1] = std::min(e[1], y);
                e[2] = std::max(e[2], x);
                e[3] = std::max(e[3], y);
                ++e[4];
            }
    return e;
}

V3i quiet_shrink_grow(ShrinkGrow& s, float amount, float thinner, float thicker, World& w, V3i p) {
    testing::internal::CaptureStdout();
    const V3i r = s.shrink_grow(amount, thinner, thicker, &w, p);
    testing::internal::GetCapturedStdout();
    return r;
}

TEST(ShrinkGrow, SquareGrowsAndShrinksByWholeRings) {
    struct Case { float amount; std::array<int, 5> extent; };
    for (const Case& c : {Case{1, {4, 4, 15, 15, 144}}, Case{2, {3, 3, 16, 16, 196}}, Case{-1, {6, 6, 13, 13, 64}},
                          Case{-2.5f, {8, 8, 11, 11, 16}}, Case{0, {5, 5, 14, 14, 100}}}) {
        World w = grid_world();
        fill(w, 0, 5, 5, 14, 14);
        ShrinkGrow s;
        const V3i p = quiet_shrink_grow(s, c.amount, 0, 0, w, {7, 7, 0});
        EXPECT_EQ(extent(w, 0), c.extent) << c.amount;
        EXPECT_EQ(w.get_pixel(p), 1) << c.amount;
        // The returned pixel lies inside the shape: all eight neighbours are metal.
        for (const auto& d : {V3i{1, 0, 0}, V3i{-1, 0, 0}, V3i{0, 1, 0}, V3i{0, -1, 0}, V3i{1, 1, 0}, V3i{-1, -1, 0}})
            EXPECT_EQ(w.get_pixel(p + d), 1) << c.amount;
        EXPECT_EQ(s.amount, c.amount);
    }
}

TEST(ShrinkGrow, LaterCallsStartFromTheFirstShape) {
    World w = grid_world();
    fill(w, 0, 5, 5, 14, 14);
    ShrinkGrow s;
    V3i p = quiet_shrink_grow(s, 2, 0, 0, w, {7, 7, 0});
    p = quiet_shrink_grow(s, 2, 0, 0, w, p);
    EXPECT_EQ(extent(w, 0), (std::array<int, 5>{3, 3, 16, 16, 196}));
    p = quiet_shrink_grow(s, -1, 0, 0, w, p);
    EXPECT_EQ(extent(w, 0), (std::array<int, 5>{6, 6, 13, 13, 64}));
    quiet_shrink_grow(s, 0, 0, 0, w, p);
    EXPECT_EQ(extent(w, 0), (std::array<int, 5>{5, 5, 14, 14, 100}));
}

TEST(ShrinkGrow, GrowthKeepsOnePixelClearanceToOtherElectrodes) {
    World w = grid_world(3);
    fill(w, 0, 2, 2, 9, 9);     // the electrode
    fill(w, 0, 13, 0, 13, 23);  // another electrode, three pixels to the right
    fill(w, 2, 4, 12, 7, 12);   // foreign metal two layers up is not next to layer 0
    fill(w, 1, 0, 12, 23, 12);  // foreign metal straight above row 12 in the next layer
    ShrinkGrow s;
    quiet_shrink_grow(s, 5, 0, 0, w, {4, 4, 0});
    // Right: x = 10 and 11 are free, 12 touches the other electrode. Down: only row 12 itself
    // has metal straight above it; a neighbour above does not block.
    for (int y = 2; y <= 9; ++y) {
        EXPECT_EQ(w.get_pixel({11, y, 0}), 1) << y;
        EXPECT_EQ(w.get_pixel({12, y, 0}), 0) << y;
    }
    EXPECT_EQ(w.get_pixel({5, 11, 0}), 1);
    EXPECT_EQ(w.get_pixel({5, 12, 0}), 0);  // layer 1 has metal straight above
    EXPECT_EQ(w.get_pixel({5, 13, 0}), 0);  // growth cannot pass the blocked row
    EXPECT_EQ(count(w, 1), kSize);          // other layers untouched
}

TEST(ShrinkGrow, ShrinkKeepsViaLandings) {
    World w = grid_world(2);
    fill(w, 0, 5, 5, 14, 14);
    w.layers[1].pixels[5 + kSize * 5] = 1;   // a via lands on the corner
    w.layers[1].pixels[10 + kSize * 14] = 1; // and one on the bottom edge
    ShrinkGrow s;
    const V3i p = quiet_shrink_grow(s, -1, 0, 0, w, {7, 7, 0});
    EXPECT_EQ(w.get_pixel({5, 5, 0}), 1);
    EXPECT_EQ(w.get_pixel({10, 14, 0}), 1);
    EXPECT_EQ(extent(w, 0), (std::array<int, 5>{5, 5, 13, 14, 67}));  // core 8 x 8, landings, one link
    EXPECT_EQ(count(w, 1), 2);
    // The landings stay joined to the electrode.
    ShrinkGrow probe;
    probe.extract_material(w, p);
    int joined = 0;
    for (uint8_t v : probe.electrode_original_material[0]) joined += v;
    EXPECT_EQ(joined, count(w, 0));
}

TEST(ShrinkGrow, ThinTracesAreLeftAloneWhileTheButtonChanges) {
    World w = grid_world();
    fill(w, 0, 2, 2, 11, 11);   // 10x10 button
    fill(w, 0, 12, 6, 23, 6);   // 1-pixel trace to the edge
    ShrinkGrow s;
    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    s.shrink_grow(1, 3, 0, &w, {4, 4, 0});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ignore_thinner_than 3 ignore_thinner_than_int 3\n");
    EXPECT_EQ(w.get_pixel({1, 5, 0}), 1);       // the button grew
    EXPECT_EQ(w.get_pixel({20, 5, 0}), 0);      // the trace did not widen away from the button
    EXPECT_EQ(w.get_pixel({20, 7, 0}), 0);
    EXPECT_EQ(w.get_pixel({20, 6, 0}), 1);

    // Every edge of a 20 x 20 plane measures at least 5 pixels inwards in two directions.
    struct Case { float thicker; int remaining; };
    for (const Case& c : {Case{5, 400}, Case{0, 324}}) {
        World plane = grid_world();
        fill(plane, 0, 2, 2, 21, 21);
        ShrinkGrow big;
        quiet_shrink_grow(big, -1, 0, c.thicker, plane, {10, 10, 0});
        EXPECT_EQ(count(plane, 0), c.remaining) << c.thicker;
    }
}

TEST(ShrinkGrow, FractionalAmountAddsThatShareOfTheNextRing) {
    World w = grid_world();
    fill(w, 0, 5, 5, 14, 14);
    ShrinkGrow s;
    std::srand(7);
    quiet_shrink_grow(s, 0.5f, 0, 0, w, {7, 7, 0});
    EXPECT_EQ(count(w, 0), 100 + 44 / 2);
    const auto e = extent(w, 0);
    EXPECT_GE(e[0], 4);
    EXPECT_LE(e[2], 15);
}

TEST(ShrinkGrow, BadStartOrNoWorldChangesNothing) {
    World w = grid_world();
    fill(w, 0, 5, 5, 14, 14);
    const auto before = w.layers[0].pixels;
    for (const V3i start : {V3i{0, 0, 0}, V3i{7, 7, 3}, V3i{-1, 7, 0}}) {
        ShrinkGrow s;
        testing::internal::CaptureStderr();
        EXPECT_EQ(s.shrink_grow(1, 2, 3, &w, start), start);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Wrong floodfrompos in ShrinkGrow extract_material\n"
                  "Wrong electrode_original_material in ShrinkGrow shrink_grow\n");
        EXPECT_EQ(w.layers[0].pixels, before);
        EXPECT_EQ(s.ignore_thicker_than, 3.0f);
        EXPECT_TRUE(s.electrode_original_material.empty());
    }
    ShrinkGrow s;
    EXPECT_EQ(s.shrink_grow(-1, 0, 0, static_cast<Cube_Overworld*>(nullptr), {1, 2, 3}), V3i(1, 2, 3));
    EXPECT_EQ(s.amount, -1.0f);
}

TEST(ShrinkGrow, ElectrodeIsFoundThroughViasButNotAcrossGaps) {
    World w = grid_world(3);
    fill(w, 0, 2, 2, 4, 4);
    fill(w, 1, 4, 4, 4, 4);    // via
    fill(w, 2, 4, 4, 8, 4);    // trace on the layer above
    fill(w, 0, 6, 6, 8, 8);    // a separate electrode (diagonal gap of one pixel)
    ShrinkGrow s;
    s.extract_material(w, {2, 2, 0});
    ASSERT_EQ(s.electrode_original_material.size(), 3u);
    int total = 0;
    for (const auto& r : s.electrode_original_material)
        for (uint8_t v : r) total += v;
    EXPECT_EQ(total, 9 + 1 + 5);
    EXPECT_EQ(s.electrode_original_material[0][6 + kSize * 6], 0);
}

TEST(ShrinkGrow, ShrinkingStopsAtALastPixel) {
    World w = grid_world();
    fill(w, 0, 5, 5, 6, 6);
    ShrinkGrow s;
    const V3i p = quiet_shrink_grow(s, -3, 0, 0, w, {5, 5, 0});
    EXPECT_EQ(count(w, 0), 1);
    EXPECT_EQ(w.get_pixel(p), 1);
}

TEST(ShrinkGrow, WorksOnTheActiveStackupOfASimulationWorld) {
    World w = grid_world();
    fill(w, 0, 5, 5, 14, 14);
    Cube_Overworld sim(w);
    ShrinkGrow s;
    testing::internal::CaptureStdout();
    s.shrink_grow(1, 0, 0, &sim, {7, 7, 0});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(extent(sim.stackup, 0), (std::array<int, 5>{4, 4, 15, 15, 144}));
    EXPECT_EQ(extent(sim.modified_stackup, 0)[4], 100);  // the edited stack-up is not touched
}

}  // namespace
