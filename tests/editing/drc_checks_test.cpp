#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <tuple>

#include "debug_output.h"
#include "drc_container.h"
#include "drc_test_world.h"
#include "editing/drc_checks.h"

namespace {

using Positions = std::set<std::tuple<int, int, int>>;

Positions as_set(const Rule_violations& v) {
    Positions s;
    for (const auto& r : v) s.insert({r.position.x, r.position.y, r.position.z});
    return s;
}

const Drc_Container kDefaults;

}  // namespace

// --- keep-out ---

TEST(DrcKeepOut, SameLayerGapAgainstDefault) {
    struct Case { int gap; size_t expected; };
    // 0.25 mm at 1000 dpi is 9.84 px: a 9 px gap is too small, 10 px is enough.
    for (const Case c : {Case{9, 20}, Case{10, 0}}) {
        auto t = Drc_Test_World::single(80, 40);
        t.rect(0, 10, 10, 20, 30, 2);                          // electrode under test, x 10..19
        t.rect(0, 19 + c.gap, 10, 19 + c.gap + 10, 30, 3);     // neighbour starting gap px right of x = 19
        const auto found = keep_out(*t.world, 2, kDefaults.keep_out_min_same, kDefaults.keep_out_min_diff);
        EXPECT_EQ(found.size(), c.expected) << "gap " << c.gap;
        for (const auto& f : found) {
            EXPECT_EQ(f.position.x, 19);
            EXPECT_EQ(f.position.z, 0);
        }
    }
}

TEST(DrcKeepOut, OtherLayerAllowanceShrinksByVerticalDistance) {
    const double t_diff = kDefaults.keep_out_min_diff;
    struct Case { double dielectric; int lo, hi; };  // expected findings x in [lo, hi] on layer 2, row 50
    // Other electrode spans x 60..69 on layer 2.
    const Case cases[] = {
        {0.005, 56, 73},   // allowance (0.0098425 - 0.005) * 1000 = 4.84 px beside the edge
        {0.011, 1, 0},     // farther than the gap: layer never examined
    };
    for (const Case& c : cases) {
        Drc_Test_World t(100, 100, {{1, 0.0}, {0, c.dielectric}, {1, 0.0}});
        t.rect(0, 0, 50, 100, 51, 2);
        t.rect(2, 60, 40, 70, 61, 3);
        const auto found = as_set(keep_out(*t.world, 2, kDefaults.keep_out_min_same, t_diff));
        Positions expected;
        for (int x = c.lo; x <= c.hi; ++x) expected.insert({x, 50, 2});
        EXPECT_EQ(found, expected) << "dielectric " << c.dielectric;
    }
}

TEST(DrcKeepOut, LayerExactlyAtGapReportsOnlyInsideOtherElectrode) {
    const double t_diff = kDefaults.keep_out_min_diff;
    Drc_Test_World t(30, 30, {{1, 0.0}, {0, t_diff}, {1, 0.0}});
    t.rect(0, 0, 0, 20, 20, 2);
    t.rect(2, 5, 5, 10, 10, 3);  // 5 x 5: its inner 3 x 3 lies inside, the ring is its boundary
    Positions expected;
    for (int y = 6; y <= 8; ++y)
        for (int x = 6; x <= 8; ++x) expected.insert({x, y, 2});
    EXPECT_EQ(as_set(keep_out(*t.world, 2, kDefaults.keep_out_min_same, t_diff)), expected);
}

TEST(DrcKeepOut, ElectrodeAlonePasses) {
    Drc_Test_World t(30, 30, {{1, 0.0}, {0, 0.001}, {1, 0.0}});
    t.rect(0, 3, 3, 25, 25, 2);
    t.rect(2, 0, 0, 30, 30, 2);  // the same electrode on the other layer is no neighbour
    EXPECT_TRUE(keep_out(*t.world, 2, kDefaults.keep_out_min_same, kDefaults.keep_out_min_diff).empty());
}

TEST(DrcKeepOut, MetalCodesOfTheWorldMapsAreNoElectrode) {
    // Built worlds hold negative distance codes around the metal; they must not count as metal.
    auto t = Drc_Test_World::single(40, 20);
    t.rect(0, 5, 5, 10, 10, 2);
    for (int x = 12; x < 40; ++x) t.set(0, x, 7, -3);
    EXPECT_TRUE(keep_out(*t.world, 2, kDefaults.keep_out_min_same, kDefaults.keep_out_min_diff).empty());
}

// --- corner angle ---

TEST(DrcCornerAngle, RectangleReportsItsFourCorners) {
    struct Case { int w, h; double angle; bool corners; };
    const Case cases[] = {{4, 4, 130.0, true}, {4, 4, 90.0, true}, {4, 4, 89.0, false},
                          {9, 5, 130.0, true}, {9, 5, 90.0, true}, {9, 5, 89.0, false}};
    for (const Case& c : cases) {
        auto t = Drc_Test_World::single(20, 20);
        t.rect(0, 3, 4, 3 + c.w, 4 + c.h, 2);
        Positions expected;
        if (c.corners)
            expected = {{3, 4, 0}, {3 + c.w - 1, 4, 0}, {3, 4 + c.h - 1, 0}, {3 + c.w - 1, 4 + c.h - 1, 0}};
        EXPECT_EQ(as_set(run_check_angles(*t.world, 2, c.angle)), expected) << c.w << "x" << c.h << " at " << c.angle;
    }
}

TEST(DrcCornerAngle, StraightOnePixelTraceNever) {
    for (bool vertical : {false, true}) {
        auto t = Drc_Test_World::single(30, 30);
        for (int i = 2; i < 25; ++i) vertical ? t.set(0, 10, i, 2) : t.set(0, i, 10, 2);
        EXPECT_TRUE(run_check_angles(*t.world, 2, 179.0).empty());
    }
}

// --- sensor sizes ---

namespace {
// A star of one-pixel rays around (c, c): the centre's minimum extent is exactly `straight`
// when trunc(diagonal * sqrt 2) >= straight, and every other pixel has extent 0.
Drc_Test_World star(int straight, int diagonal, int margin) {
    const int c = std::max(straight, margin) + 5;
    auto t = Drc_Test_World::single(2 * c + 1, 2 * c + 1);
    t.set(0, c, c, 2);
    const int dx[8] = {1, 1, 0, -1, -1, -1, 0, 1}, dy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    for (int k = 0; k < 8; ++k)
        for (int d = 1; d <= (k % 2 ? diagonal : straight); ++d) t.set(0, c + d * dx[k], c + d * dy[k], 2);
    return t;
}
}  // namespace

TEST(DrcSensorSize, DefaultsAndLimits) {
    struct Case { int extent, diagonal; bool max_rule; double limit; double radius; };  // radius 0: passes
    const Case cases[] = {
        {200, 142, true, kDefaults.sensor_max_size_val, 0.0},
        {200, 142, false, kDefaults.sensor_min_size_val, 0.0},
        {600, 425, true, kDefaults.sensor_max_size_val, 590.55},
        {100, 71, false, kDefaults.sensor_min_size_val, 118.11},
        {600, 425, true, 0.6, 0.0},   // equal to the maximum passes
        {100, 71, false, 0.1, 100.0}, // equal to the minimum fails
    };
    for (const Case& c : cases) {
        auto t = star(c.extent, c.diagonal, 130);
        const int centre = t.width / 2;
        const auto found = c.max_rule ? check_sensor_max_size(*t.world, 2, c.limit)
                                      : check_sensor_min_size(*t.world, 2, c.limit);
        SCOPED_TRACE(testing::Message() << c.extent << " px, " << (c.max_rule ? "max" : "min") << " " << c.limit);
        if (c.radius == 0.0) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        const int whole = static_cast<int>(std::floor(c.radius + 1e-9));
        // The disc of the limit around the centre: no position twice, none beyond the radius,
        // the whole radius reached along the axes.
        std::vector<char> seen(static_cast<size_t>(t.width) * t.height, 0);
        size_t repeated = 0, outside = 0, off_layer = 0;
        for (const auto& f : found) {
            const double dx = f.position.x - centre, dy = f.position.y - centre;
            outside += std::hypot(dx, dy) > c.radius + 0.01;
            off_layer += f.position.z != 0;
            char& s = seen[static_cast<size_t>(f.position.y) * t.width + f.position.x];
            repeated += s;
            s = 1;
        }
        EXPECT_EQ(repeated, 0u);
        EXPECT_EQ(outside, 0u);
        EXPECT_EQ(off_layer, 0u);
        auto at = [&](int x, int y) { return seen[static_cast<size_t>(y) * t.width + x] != 0; };
        EXPECT_TRUE(at(centre + whole, centre));
        EXPECT_TRUE(at(centre, centre - whole));
        EXPECT_FALSE(at(centre + whole + 1, centre));
        EXPECT_NEAR(static_cast<double>(found.size()), M_PI * c.radius * c.radius, 0.01 * M_PI * c.radius * c.radius);
    }
}

// A minimum far beyond the electrode (100 mm at 2000 dpi would be a disc of 1.9e8 positions)
// is shown over the electrode's box widened by its own size, inside the layer: every position
// of that window lies within the huge radius, so the finding is exactly the window.
TEST(DrcSensorSize, HugeMinimumIsBoundedByTheElectrodesOwnSize) {
    struct Case { int x0, y0, w, h; double limit; };
    const Case cases[] = {
        {100, 80, 10, 6, 100.0 / 25.4},  // in the middle: a 30 x 18 window
        {2, 3, 10, 6, 100.0 / 25.4},     // at the corner: cut by the layer's edge
        {100, 80, 10, 6, INFINITY},
    };
    for (const Case& c : cases) {
        auto t = Drc_Test_World::single(300, 200);
        t.rect(0, c.x0, c.y0, c.x0 + c.w, c.y0 + c.h, 2);
        const auto found = check_sensor_min_size(*t.world, 2, c.limit);
        const int wx0 = std::max(0, c.x0 - c.w), wx1 = std::min(299, c.x0 + 2 * c.w - 1);
        const int wy0 = std::max(0, c.y0 - c.h), wy1 = std::min(199, c.y0 + 2 * c.h - 1);
        Positions window;
        for (int y = wy0; y <= wy1; ++y)
            for (int x = wx0; x <= wx1; ++x) window.insert({x, y, 0});
        EXPECT_EQ(found.size(), window.size()) << c.x0 << "," << c.y0 << " limit " << c.limit;
        EXPECT_EQ(as_set(found), window) << c.x0 << "," << c.y0 << " limit " << c.limit;
    }
    // A limit that is no number finds nothing instead of failing.
    auto t = Drc_Test_World::single(50, 50);
    t.rect(0, 10, 10, 20, 20, 2);
    EXPECT_TRUE(check_sensor_min_size(*t.world, 2, NAN).empty());
}

TEST(DrcSensorSize, OnePixelElectrodeFailsAnyMinimum) {
    auto t = Drc_Test_World::single(10, 10);
    t.set(0, 5, 5, 2);
    EXPECT_FALSE(check_sensor_min_size(*t.world, 2, 0.001).empty());
}

// --- trace width ---

TEST(DrcTraceWidth, WideTraceReportedAlongCentreRowOnly) {
    struct Case { int width; bool reported; };
    for (const Case c : {Case{21, true}, Case{17, false}}) {
        auto t = Drc_Test_World::single(380, 80);
        t.rect(0, 5, 5, 66, 66, 2);                                    // pad, centre (35, 35)
        t.rect(0, 66, 35 - c.width / 2, 366, 35 + c.width / 2 + 1, 2);  // trace to x = 365
        Positions expected;
        // Pad circle: 1.1 x the second largest extent at the centre (42, a diagonal) = 46.2.
        if (c.reported)
            for (int x = 82; x <= 355; ++x) expected.insert({x, 35, 0});
        EXPECT_EQ(as_set(check_max_trace_width(*t.world, 2, kDefaults.max_trace_width_val)), expected)
            << c.width << " px";
    }
}

// --- trace length ---

TEST(DrcTraceLength, LongestPathAgainstLimit) {
    struct Case { int pixels; bool fails; };
    // n pixels in a row make a path of n - 1 pixel widths; the limit is 0.1 in = 100 px.
    for (const Case c : {Case{102, true}, Case{101, false}}) {
        Drc_Test_World t(120, 20, {{1, 0.0}, {1, 0.0}});
        t.rect(0, 0, 5, c.pixels, 6, 2);
        t.set(1, 50, 5, 2);  // continues onto the next layer: no length of its own
        t.set(0, 0, 15, 2);  // not connected: not measured, still reported
        const auto found = check_max_trace_length(*t.world, 2, 0.1);
        if (!c.fails) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        const auto s = as_set(found);
        EXPECT_EQ(s.size(), static_cast<size_t>(c.pixels) + 2);
        EXPECT_TRUE(s.count({50, 5, 1}));
        EXPECT_TRUE(s.count({0, 15, 0}));
    }
}

// --- vias ---

TEST(DrcVias, BlobsOnViaDrillLayers) {
    struct Blob { int x, y; };
    struct Case { std::vector<Blob> blobs; int32_t limit; size_t reported; };
    const Case cases[] = {
        {{{2, 2}, {10, 2}, {20, 2}}, 2, 12},  // three vias of 4 px fail the default
        {{{2, 2}, {10, 2}}, 2, 0},
        {{{2, 2}, {4, 4}, {20, 2}}, 2, 0},    // the first two touch at a corner: one via
        {{{2, 2}, {4, 4}, {20, 2}}, 1, 12},
        {{{2, 2}}, -1, 4},                   // a negative limit fails a single via
        {{}, -1, 0},                         // ... but no via passes
    };
    for (const Case& c : cases) {
        Drc_Test_World t(30, 10, {{1, 0.0}, {0, 0.0016, true}, {1, 0.0}});
        t.rect(0, 0, 0, 30, 10, 2);
        for (int k = 0; k < 6; ++k) t.rect(2, 5 * k, 0, 5 * k + 2, 2, 2);  // blobs on a layer without the flag
        for (const Blob& b : c.blobs) t.rect(1, b.x, b.y, b.x + 2, b.y + 2, 2);
        const auto found = check_max_number_of_via(*t.world, 2, c.limit);
        EXPECT_EQ(found.size(), c.reported) << c.blobs.size() << " blobs, limit " << c.limit;
        for (const auto& f : found) EXPECT_EQ(f.position.z, 1);
    }
}

// --- missing electrode ---

// The note is a developer line: a user's console stays quiet, verbose mode shows it.
TEST(DrcChecks, MissingElectrodeNamesTheCheck) {
    auto t = Drc_Test_World::single(10, 10);
    t.rect(0, 2, 2, 5, 5, 2);
    const Cube_Overworld& w = *t.world;
    struct Case { const char* line; std::function<Rule_violations()> run; };
    const Case cases[] = {
        {"Could not find electrode in keep_out\n", [&] { return keep_out(w, 9, 0.01, 0.01); }},
        {"Could not find electrode in check_angles\n", [&] { return run_check_angles(w, 9, 130.0); }},
        {"Could not find electrode in check_sensor_max_size\n", [&] { return check_sensor_max_size(w, 9, 0.1); }},
        {"Could not find electrode in check_sensor_min_size\n", [&] { return check_sensor_min_size(w, 9, 0.1); }},
        {"Could not find electrode in check_max_trace_width\n", [&] { return check_max_trace_width(w, 9, 0.1); }},
        {"Could not find electrode in check_max_trace_length\n", [&] { return check_max_trace_length(w, 9, 0.1); }},
        {"", [&] { return check_max_number_of_via(w, 9, -1); }},
    };
    for (const Case& c : cases) {
        for (const bool verbose : {false, true}) {
            Verbose_Output_Scope mode(verbose);
            testing::internal::CaptureStdout();
            const auto found = c.run();
            EXPECT_EQ(testing::internal::GetCapturedStdout(), verbose ? c.line : "") << c.line;
            EXPECT_TRUE(found.empty());
        }
    }
}

// --- raster routines ---

TEST(DrcRaster, MinimumExtentMapsMatchRayCounting) {
    // Random blobs with holes and a second electrode value, rays long enough for several passes;
    // then a pour (one electrode over nearly all of a larger board, with clearings and islands of
    // another electrode), whose rays run hundreds of pixels and end just before, at and after the
    // reaches the plain count steps through (33, 65, ...); then thin slanted traces, where the
    // diagonal counts decide. Each map against the plain count of every pixel, over the box of
    // the value and over a larger box.
    struct Board {
        int w, h, blobs, largest_w, largest_h;
        bool pour;
        uint32_t seed;
    };
    for (const Board& b : {Board{150, 120, 40, 90, 60, false, 777}, Board{420, 300, 60, 24, 20, true, 777},
                           Board{97, 211, 25, 40, 3, false, 31}, Board{64, 64, 12, 2, 50, true, 4242}}) {
        uint32_t seed = b.seed;
        auto next = [&] { seed = seed * 1664525u + 1013904223u; return seed >> 8; };
        Drc_Test_World t(b.w, b.h, {{1, 0.0}, {1, 0.0}});
        if (b.pour) {
            t.rect(0, 3, 2, b.w - 2, b.h - 3, 2);
            t.rect(1, 0, 0, b.w, b.h, 2);
        }
        for (int k = 0; k < b.blobs; ++k) {
            const int x = static_cast<int>(next() % static_cast<uint32_t>(b.w - 10)),
                      y = static_cast<int>(next() % static_cast<uint32_t>(b.h - 10));
            const int w = 1 + static_cast<int>(next() % static_cast<uint32_t>(b.largest_w)),
                      h = 1 + static_cast<int>(next() % static_cast<uint32_t>(b.largest_h));
            t.rect(static_cast<int>(next() % 2), x, y, std::min(b.w, x + w), std::min(b.h, y + h),
                   next() % 5 == 0 ? 3 : (next() % (b.pour ? 2 : 6) == 0 ? 0 : 2));
        }
        if (!b.pour)  // a slanted trace of 1 to 3 pixels
            for (int k = 0; k < 60; ++k)
                for (int d = 0; d <= static_cast<int>(k % 3); ++d) t.set(k % 2, 5 + k + d, 8 + k, 2);
        const auto& maps = t.world->electrode_maps;
        Drc_Electrode electrode(maps, 2);
        const auto& boxes = electrode.layer_boxes();
        for (int z = 0; z < 2; ++z) {
            const auto& m = *maps[static_cast<size_t>(z)];
            Drc_Box tight;
            for (int y = 0; y < b.h; ++y)
                for (int x = 0; x < b.w; ++x)
                    if (m.values[static_cast<size_t>(x + b.w * y)] == 2) tight.add(x, y);
            ASSERT_FALSE(tight.empty());
            EXPECT_EQ(std::tie(boxes[static_cast<size_t>(z)].x0, boxes[static_cast<size_t>(z)].y0,
                               boxes[static_cast<size_t>(z)].x1, boxes[static_cast<size_t>(z)].y1),
                      std::tie(tight.x0, tight.y0, tight.x1, tight.y1));
            Drc_Box wide = tight;
            wide.add(0, 0), wide.add(b.w - 1, b.h - 1);
            for (const Drc_Box& box : {tight, wide}) {
                const auto minima = drc_minimum_extents(m, 2, box);
                for (int y = box.y0; y <= box.y1; ++y)
                    for (int x = box.x0; x <= box.x1; ++x) {
                        const V3i p(x, y, z);
                        const bool mine = m.values[static_cast<size_t>(x + b.w * y)] == 2;
                        const int32_t got = minima[static_cast<size_t>((x - box.x0) + box.width() * (y - box.y0))];
                        ASSERT_EQ(got, mine ? minimum_extent(maps, p, 2) : 0)
                            << b.w << " x " << b.h << " at " << x << "," << y << "," << z;
                        if (mine && box.x0 == tight.x0) {
                            ASSERT_EQ(electrode.minimum(p), got);
                        }
                    }
            }
        }
    }
}

TEST(DrcRaster, SquareExtentsAndCentre) {
    auto t = Drc_Test_World::single(20, 20);
    t.rect(0, 5, 5, 15, 15, 2);  // 10 x 10
    const auto& maps = t.world->electrode_maps;
    const auto e = directional_extents(maps, V3i(5, 5, 0), 2);  // lower left corner
    const std::array<uint64_t, 8> expected = {9, static_cast<uint64_t>(9 * 1.41421356237), 9, 0, 0, 0, 0, 0};
    EXPECT_EQ(e, expected);
    EXPECT_EQ(minimum_extent(maps, V3i(5, 5, 0), 2), 0);
    const V3i c = find_electrode_centre(maps, V3i(5, 5, 0));
    EXPECT_EQ(minimum_extent(maps, c, 2), 4);
    V3i first;
    ASSERT_TRUE(find_initial_flood_from(maps, 2, first));
    EXPECT_EQ(first, V3i(5, 5, 0));
}
