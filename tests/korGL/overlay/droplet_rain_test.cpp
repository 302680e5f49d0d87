// The droplet rain of coverage mode, placed droplets, and the droplet outline geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cube_overworld.h"
#include "droplet_rain.h"

namespace {

constexpr int64_t kMs = 1'000'000;

Droplet_layer coverage_layer(double coverage, double diameter) {
    Droplet_layer d;
    d.enabled = true;
    d.coverage_mode = true;
    d.droplet_coverage = coverage;
    d.droplet_diameter = diameter;
    return d;
}

TEST(Droplet_Rain, CoverageKeepsTargetPlusOneAliveNearShuffledGridPoints) {
    // N = trunc(1 * 1 * 0.1 / (pi * 0.05^2)) = 12, so 13 stay alive.
    const Droplet_layer layer = coverage_layer(0.1, 0.1);
    EXPECT_EQ(rain_target_count(1, 1, 0.1, 0.05), 12);
    Droplet_Rain rain(12345, 67890);
    rain.step_coverage(layer, 0, 1, 0, 1, 1000 * kMs);
    ASSERT_EQ(rain.droplets.size(), 13u);
    const auto grid = make_droplet_grid(layer, 0, 1, 0, 1);
    ASSERT_FALSE(grid.empty());
    const double s = circle_diameter_for_coverage(0.1, 0.05);
    const double jitter = s / 2 * (1 - 0.1);
    for (const Rain_Droplet& d : rain.droplets) {
        EXPECT_FLOAT_EQ(d.radius, 0.05f);
        EXPECT_GE(d.lifetime, 0.0f);
        EXPECT_LT(d.lifetime, 2000.0f);
        double nearest = 1e9;
        for (const auto& [gx, gy] : grid) nearest = std::min(nearest, std::max(std::fabs(d.x - gx), std::fabs(d.y - gy)));
        EXPECT_LE(nearest, jitter + 1e-6);
    }
    // Two seconds later every droplet has expired and 13 new ones were made.
    rain.step_coverage(layer, 0, 1, 0, 1, 3001 * kMs);
    ASSERT_EQ(rain.droplets.size(), 13u);
    for (const Rain_Droplet& d : rain.droplets) EXPECT_EQ(d.created, 3001 * kMs);
}

TEST(Droplet_Rain, GuardsAgainstEndlessOrUndefinedRain) {
    Droplet_Rain rain(1, 2);
    rain.step_coverage(coverage_layer(0.5, 0.0), 0, 1, 0, 1, 0);  // radius 0
    EXPECT_TRUE(rain.droplets.empty());
    rain.step_coverage(coverage_layer(0.5, -0.2), 0, 1, 0, 1, 0);
    EXPECT_TRUE(rain.droplets.empty());
    rain.step_coverage(coverage_layer(std::numeric_limits<double>::quiet_NaN(), 0.1), 0, 1, 0, 1, 0);
    EXPECT_TRUE(rain.droplets.empty());  // N not finite
    EXPECT_EQ(rain_target_count(1, 1, 0.5, 0), -1);
    EXPECT_EQ(rain_target_count(1e6, 1e6, 1.0, 0.01), kMaxRainDroplets);
    Droplet_Rain capped(3, 4);
    capped.step_coverage(coverage_layer(1.0, 0.02), 0, 100, 0, 100, 0);
    EXPECT_EQ(capped.droplets.size(), static_cast<size_t>(kMaxRainDroplets + 1));
}

TEST(Droplet_Rain, SmallDropletsFallUniformlyAndPlacedDropletsAreCopied) {
    // Below 0.5 mm there is no grid: droplets fall anywhere on the board.
    const Droplet_layer tiny = coverage_layer(0.5, 0.015);
    EXPECT_TRUE(make_droplet_grid(tiny, 0, 1, 0, 1).empty());
    Droplet_Rain rain(5, 6);
    rain.step_coverage(tiny, 2, 3, 4, 5, 0);
    for (const Rain_Droplet& d : rain.droplets) {
        EXPECT_GE(d.x, 2.0f);
        EXPECT_LE(d.x, 3.0f);
        EXPECT_GE(d.y, 4.0f);
        EXPECT_LE(d.y, 5.0f);
    }
    Droplet_layer placed;
    placed.positions = {{0.5, 0.25, 9}, {1, 2, 0}};
    placed.droplet_diameter = 0.2;
    rain.set_explicit(placed, 77);
    ASSERT_EQ(rain.droplets.size(), 2u);
    EXPECT_EQ(rain.droplets[0].x, 0.5f);
    EXPECT_EQ(rain.droplets[0].y, 0.25f);
    EXPECT_EQ(rain.droplets[1].radius, 0.1f);
    EXPECT_EQ(rain.droplets[1].created, 77);
}

TEST(Droplet_Rain, GridIncludesBothEndsWithIOuter) {
    const Droplet_layer layer = coverage_layer(0.1, 0.1);
    const double s = circle_diameter_for_coverage(0.1, 0.05);
    const auto grid = make_droplet_grid(layer, 0, 1, 0, 0.5);
    const auto nx = static_cast<size_t>(std::trunc(1 / s)), ny = static_cast<size_t>(std::trunc(0.5 / s));
    ASSERT_EQ(grid.size(), (nx + 1) * (ny + 1));
    EXPECT_EQ(grid[0], (std::pair<double, double>{0, 0}));
    EXPECT_DOUBLE_EQ(grid[1].second, s);  // j runs inside i
    EXPECT_DOUBLE_EQ(grid[ny + 1].first, s);
}

TEST(Droplet_Drawing, OutlineAlphaAndSegments) {
    EXPECT_EQ(droplet_segments(200), 64);
    EXPECT_EQ(droplet_segments(201), 8);
    const Rain_Droplet d{0, 0, 0.1f, 0, 1000};
    EXPECT_FLOAT_EQ(droplet_alpha(d, 0), 0.35f);
    EXPECT_FLOAT_EQ(droplet_alpha(d, 500 * kMs), 0.175f);
    EXPECT_FLOAT_EQ(droplet_segment_shade(0, 64), 1.0f);
    EXPECT_FLOAT_EQ(droplet_segment_shade(32, 64), 0.5f);
    // A rectangular droplet of 8 segments: the lower right corner, the middle of the right side,
    // the upper right corner, then on counter-clockwise.
    struct Case { int k; double x, y; };
    const Case cases[] = {{0, 1.5, 1.75}, {1, 1.5, 2}, {2, 1.5, 2.25}, {3, 1, 2.25}, {4, 0.5, 2.25}, {6, 0.5, 1.75}};
    for (const Case& c : cases) {
        const auto p = droplet_ring_point(1, 1, 2, 0.3, 1.0, 0.5, c.k / 8.0);
        EXPECT_NEAR(p[0], c.x, 1e-12) << c.k;
        EXPECT_NEAR(p[1], c.y, 1e-12) << c.k;
    }
    const auto round = droplet_ring_point(0, 1, 2, 0.3, 0, 0, 0.25);
    EXPECT_NEAR(round[0], 1, 1e-12);
    EXPECT_NEAR(round[1], 2.3, 1e-12);
    const auto v = droplet_segment_vertices(0, 0, 0, 1, 0, 0, 0, 4, 0.5, 0.5, 0.25, 0.1);
    EXPECT_EQ(v[6], (Float3{0, 0, 0.25f}));    // bottom centre
    EXPECT_EQ(v[9], (Float3{0, 0, 0.35f}));    // top centre
    EXPECT_EQ(v[1], (Float3{1, 0, 0.6f}));     // P0 at the top
}

}  // namespace
