// The Gaussian surface grown on all sides: it must enclose exactly the conductor's footprint
// grown by the requested distance (and nothing of any other metal), book its area to the media
// it lies in, and fall back to the standard surface where it cannot grow.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <utility>
#include <vector>

#include "capacitance_test_world.h"
#include "floating_random_walk.h"
#include "generate_gauss_surface.h"
#include "walk_random.h"

// Signed solid angle of one patch at p (tests/cube_overworld_test.cpp).
double patch_solid_angle(const Gauss_Patch_Collection& c, const Gauss_Patch_Point& q, const V3d& p);

namespace {

using capacitance_test::make_layer;
using Pixels = std::vector<std::pair<int, int>>;

constexpr double dpi = 10.0, px = 1.0 / dpi;
const double pi4 = 4 * std::acos(-1.0);

// A zero-thickness metal layer between two dielectrics; `vias` are metal pixels of the
// dielectric above.
struct Board {
    int n;
    World w;
    std::vector<Electrode_Map_Ptr> maps;
    Board(int n_, const Pixels& metal, double t_below = 0.5, double t_above = 0.5, double eps_below = 1.0,
          double eps_above = 1.0, const Pixels& vias = {})
        : n(n_), w(0.0, n_ / dpi, 0.0, n_ / dpi, dpi, false) {
        std::vector<uint8_t> m(static_cast<size_t>(n) * n, 0), v(m);
        for (auto [x, y] : metal) m[static_cast<size_t>(x + n * y)] = 1;
        for (auto [x, y] : vias) v[static_cast<size_t>(x + n * y)] = 1;
        w.layers.push_back(make_layer(0, eps_below, n, n, t_below));
        w.layers.push_back(make_layer(1, 1.0, n, n, 0.0, m));
        w.layers.push_back(make_layer(0, eps_above, n, n, t_above, v));
        for (int i = 0; i < 3; ++i) {
            auto e = std::make_shared<electrode_map>();
            e->width = e->height = n;
            e->values.assign(static_cast<size_t>(n) * n, 0);
            maps.push_back(e);
        }
    }
    double plane() const { return w.layers[0].thickness; }
};

double solid_angle(const Gauss& g, const V3d& p) {
    double s = 0;
    for (const auto& c : g.collections)
        for (const auto& q : c.points) s += patch_solid_angle(c, q, p);
    return s;
}

// Chessboard distance (inches) from (x, y) to the nearest of the pixel squares.
double square_distance(const Pixels& pixels, double x, double y) {
    double best = 1e300;
    for (auto [i, j] : pixels) {
        const double dx = std::max({i * px - x, x - (i + 1) * px, 0.0});
        const double dy = std::max({j * px - y, y - (j + 1) * px, 0.0});
        best = std::min(best, std::max(dx, dy));
    }
    return best;
}

Pixels shifted(Pixels p, int d) {
    for (auto& [x, y] : p) x += d, y += d;
    return p;
}

TEST(GaussianSurfaceGrown, EnclosesTheGrownFootprintExactlyOnce) {
    // Every point within (k + 1/2) pixels (chessboard distance) of the metal and less than k
    // pixels above or below it sees the full solid angle 4 pi; every point further out sees 0.
    // A face counted twice, a gap, or a face on the wrong side breaks this somewhere.
    struct Shape {
        const char* name;
        Pixels metal;
    };
    std::vector<Shape> shapes;
    shapes.push_back({"square", {}});
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) shapes.back().metal.push_back({x, y});
    shapes.push_back({"disc", {}});
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 11; ++x)
            if ((x - 5) * (x - 5) + (y - 5) * (y - 5) < 5.2 * 5.2) shapes.back().metal.push_back({x, y});
    shapes.push_back({"plus", {{2, 0}, {2, 1}, {0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {2, 3}, {2, 4}, {3, 4}}});
    shapes.push_back({"ring", {}});
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            if (x == 0 || x == 7 || y == 0 || y == 7) shapes.back().metal.push_back({x, y});
    const int n = 24, margin = 6;
    for (const auto& sh : shapes)
        for (int k : {1, 2, 3}) {
            SCOPED_TRACE(std::string(sh.name) + " grown by " + std::to_string(k));
            const Pixels metal = shifted(sh.metal, margin);
            // 0.25 in of dielectric: k = 3 px (0.3 in) is capped at half of it for the faces.
            Board b(n, metal, 0.25, 0.5);
            Gauss g;
            ASSERT_EQ(build_dilated_gauss_surface(g, b.maps, b.w, V3i(metal[0].first, metal[0].second, 1), 2, k, nullptr), k);
            EXPECT_DOUBLE_EQ(g.side_step, (k + 0.5) * px);
            const double h_top = k * px, h_bottom = std::min(k * px, 0.125), z0 = b.plane();
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i)
                    for (auto [fx, fy] : {std::pair{0.5, 0.5}, std::pair{0.13, 0.71}, std::pair{0.97, 0.02}})
                        for (double fz : {0.0, 0.6, -0.8, 1.3, -1.2}) {
                            const double x = (i + fx) * px, y = (j + fy) * px, z = z0 + fz * (fz > 0 ? h_top : h_bottom);
                            const double d = square_distance(metal, x, y), edge = (k + 0.5) * px;
                            if (std::abs(d - edge) < 1e-6) continue;  // on a side face
                            const bool inside = d < edge && std::abs(fz) < 1.0;
                            ASSERT_NEAR(solid_angle(g, V3d(x, y, z)), inside ? pi4 : 0.0, 1e-9)
                                << "point " << x << " " << y << " " << z;
                        }
        }
}

TEST(GaussianSurfaceGrown, StopsShortOfOtherMetal) {
    // A 4 x 4 conductor at pixels 12..15 of a 40-pixel board, 1 in of dielectric on either side
    // (10 pixels), and other metal nearby. The grown outline must keep (k + 1/2) pixels from all
    // other metal, so that neither the surface nor a first step from it reaches that metal; the
    // growth is the largest that does. Chessboard distance d between pixel indices leaves room
    // for k when 2k + 2 <= d. "geometry" takes half the gap to the nearest metal, the board's
    // edge (12 pixels: k <= 5) or the next layer (10 pixels: k <= 5).
    struct Row {
        const char* name;
        Pixels other, vias;
        int request, expected;
        double t_below = 1.0;
        double finger_gap = -1;  // a finger's bottom this far above the board (none when < 0)
    };
    const std::vector<Row> rows = {
        {"nothing near", {}, {}, 3, 3},
        {"conductor 7 pixels to the east", {{22, 12}, {22, 13}, {23, 13}}, {}, 9, 2},
        {"conductor 5 pixels off the corner", {{20, 20}}, {}, 9, 1},
        {"via 4 pixels to the north", {}, {{13, 19}}, 9, 1},
        {"conductor 2 pixels off the corner", {{17, 17}}, {}, 9, 0},
        {"geometry, nothing near", {}, {}, gauss_dilation_from_geometry, 5},
        {"geometry, conductor 7 pixels away", {{22, 12}}, {}, gauss_dilation_from_geometry, 2},
        {"geometry, 0.3 in below", {}, {}, gauss_dilation_from_geometry, 1, 0.3},
        // A finger 0.1 in above the metal: the top face stays below 0.05 in; the growth in the
        // plane still follows the layers.
        {"geometry, finger above", {}, {}, gauss_dilation_from_geometry, 5, 1.0, 0.1},
    };
    Pixels conductor;
    for (int y = 12; y < 16; ++y)
        for (int x = 12; x < 16; ++x) conductor.push_back({x, y});
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Pixels metal = conductor;
        metal.insert(metal.end(), r.other.begin(), r.other.end());
        Board b(40, metal, r.t_below, 1.0, 1.0, 1.0, r.vias);
        if (r.finger_gap >= 0) {
            // Nothing above the metal: the finger's height counts from it.
            b.w.layers.pop_back();
            b.w.finger_probe.enabled = true;
            b.w.finger_probe.positions = {V3d(1.4, 1.4, r.finger_gap)};
        }
        Gauss g;
        const int k = build_dilated_gauss_surface(g, b.maps, b.w, V3i(12, 12, 1), 2, r.request, nullptr);
        EXPECT_EQ(k, r.expected);
        EXPECT_EQ(g.dilation, k);
        ASSERT_TRUE(g.has_patches());
        const double z0 = b.plane();
        // Points of the other metal and of the via, and every point within (k + 1/2) pixels of
        // them, lie outside; the conductor itself inside.
        Pixels others = r.other;
        others.insert(others.end(), r.vias.begin(), r.vias.end());
        for (int j = 0; j < b.n; ++j)
            for (int i = 0; i < b.n; ++i) {
                const double x = (i + 0.5) * px, y = (j + 0.5) * px;
                const bool near_other = !others.empty() && square_distance(others, x, y) < (k + 0.5) * px;
                const bool in_conductor = square_distance(conductor, x, y) == 0.0;
                for (double z : {z0, z0 + 0.3 * px, z0 + 0.5 * k * px, z0 - 0.5 * k * px}) {
                    if (near_other) {
                        ASSERT_NEAR(solid_angle(g, V3d(x, y, z)), 0.0, 1e-9) << i << " " << j << " " << z;
                    }
                    if (in_conductor && z == z0) {
                        ASSERT_NEAR(solid_angle(g, V3d(x, y, z)), pi4, 1e-9) << i << " " << j;
                    }
                    // The top face lies at half the finger's clearance.
                    if (r.finger_gap >= 0) {
                        ASSERT_NEAR(solid_angle(g, V3d(x, y, z0 + r.finger_gap / 2 + 1e-4)), 0.0, 1e-9);
                        if (in_conductor) {
                            ASSERT_NEAR(solid_angle(g, V3d(x, y, z0 + r.finger_gap / 2 - 1e-4)), pi4, 1e-9);
                        }
                    }
                }
            }
    }
}

TEST(GaussianSurfaceGrown, OtherMetalFarOnALargeBoardBoundsTheGrowthAsNearby) {
    // A growth of k pixels needs d >= 2k + 2 between pixel indices: other metal up to that far
    // and nothing beyond it may bound the growth (the largest, 64, needs d >= 130), on a board
    // much larger than that reach (the metal on this layer, or a via of a coarser raster above
    // it), in every direction and across the corner.
    const int n = 420, half = n / 2;
    Pixels conductor;
    for (int y = 200; y < 204; ++y)
        for (int x = 200; x < 204; ++x) conductor.push_back({x, y});
    struct Row {
        const char* name;
        Pixels other;  // on the conductor's raster
        Pixels vias;   // on the raster of half its resolution above
        int expected;
        int request = 64;
        double layers = 10.0;  // inches of dielectric on either side
    };
    const std::vector<Row> rows = {
        {"nothing else", {}, {}, 64},
        {"100 pixels east", {{303, 201}}, {}, 49},
        {"129 pixels east", {{332, 202}}, {}, 63},
        {"130 pixels west", {{70, 200}}, {}, 64},
        {"128 pixels north", {{201, 331}}, {}, 63},
        {"129 pixels south and across the corner", {{74, 71}}, {}, 63},
        {"131 pixels north-east", {{334, 334}}, {}, 64},
        {"a coarse via 129 pixels east", {}, {{166, 100}}, 63},   // covers pixels 332..333
        {"a coarse via 129 pixels west", {}, {{35, 101}}, 63},    // covers pixels 70..71: d = 130 and 129
        {"a coarse via 131 pixels south", {}, {{100, 34}}, 64},   // covers pixels 68..69
        // From the geometry on 1 in of dielectric either side the layers allow 5 pixels, which
        // metal 11 pixels away bounds to 4 and metal 12 pixels away leaves.
        {"geometry, 11 pixels east", {{214, 201}}, {}, 4, gauss_dilation_from_geometry, 1.0},
        {"geometry, 12 pixels east", {{215, 201}}, {}, 5, gauss_dilation_from_geometry, 1.0},
        {"geometry, a coarse via 11 pixels north", {}, {{100, 107}}, 4, gauss_dilation_from_geometry, 1.0},
        {"to the layers, 11 pixels west", {{189, 203}}, {}, 4, gauss_dilation_to_layers, 1.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        World w(0.0, n / dpi, 0.0, n / dpi, dpi, false);
        std::vector<uint8_t> m(static_cast<size_t>(n) * n, 0), v(static_cast<size_t>(half) * half, 0);
        for (auto [x, y] : conductor) m[static_cast<size_t>(x + n * y)] = 1;
        for (auto [x, y] : r.other) m[static_cast<size_t>(x + n * y)] = 1;
        for (auto [x, y] : r.vias) v[static_cast<size_t>(x + half * y)] = 1;
        w.layers.push_back(make_layer(0, 1.0, n, n, r.layers));
        w.layers.push_back(make_layer(1, 1.0, n, n, 0.0, m));
        w.layers.push_back(make_layer(0, 1.0, half, half, r.layers, v));
        std::vector<Electrode_Map_Ptr> maps;
        for (int i = 0; i < 3; ++i) {
            auto e = std::make_shared<electrode_map>();
            e->width = e->height = i == 2 ? half : n;
            e->values.assign(static_cast<size_t>(e->width) * e->height, 0);
            maps.push_back(e);
        }
        Gauss g;
        EXPECT_EQ(build_dilated_gauss_surface(g, maps, w, V3i(200, 200, 1), 2, r.request, nullptr), r.expected);
        ASSERT_TRUE(g.has_patches());
        // The surface is closed around the conductor and leaves the other metal outside.
        const double z0 = w.layers[0].thickness;
        EXPECT_NEAR(solid_angle(g, V3d(202 * px, 202 * px, z0)), pi4, 1e-9);
        for (auto [x, y] : r.other) EXPECT_NEAR(solid_angle(g, V3d((x + 0.5) * px, (y + 0.5) * px, z0)), 0.0, 1e-9);
        for (auto [x, y] : r.vias) EXPECT_NEAR(solid_angle(g, V3d((2 * x + 1) * px, (2 * y + 1) * px, z0 + 0.1)), 0.0, 1e-9);
    }
}

TEST(GaussianSurfaceGrown, KeepsTheStandardSurfaceWhereItCannotGrow) {
    Pixels square;
    for (int y = 6; y < 10; ++y)
        for (int x = 6; x < 10; ++x) square.push_back({x, y});
    auto standard_area = [](Board& b, V3i seed) {
        Board fresh = b;
        for (auto& m : fresh.maps) m = std::make_shared<electrode_map>(*m);
        Gauss g;
        build_gauss_surface(g, fresh.maps, fresh.w, seed, 2, true, nullptr);
        return g.total_area;
    };
    struct Row {
        const char* name;
        Pixels metal, vias;
        int request;
    };
    const std::vector<Row> rows = {
        {"no growth asked", square, {}, 0},
        // A via under the conductor carries it into the next layer.
        {"conductor on two layers", square, {{7, 7}}, 2},
        {"conductor at the board's edge", {{0, 5}, {1, 5}}, {}, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Board b(16, r.metal, 0.5, 0.5, 1.0, 1.0, r.vias);
        const V3i seed(r.metal[0].first, r.metal[0].second, 1);
        const double expected = standard_area(b, seed);
        Gauss g;
        EXPECT_EQ(build_dilated_gauss_surface(g, b.maps, b.w, seed, 2, r.request, nullptr), 0);
        EXPECT_EQ(g.dilation, 0);
        EXPECT_EQ(g.side_step, 0.0);
        EXPECT_GT(expected, 0.0);
        EXPECT_DOUBLE_EQ(g.total_area, expected);
    }
}

TEST(GaussianSurfaceGrown, BooksItsAreaToTheMediaItLiesIn) {
    // A 5 x 5 pixel square grown by 2 pixels on 0.15 in of permittivity 4.8 with air above: the
    // footprint is (5 + 1 + 4) pixels = 1 in square, the top face 0.2 in up, the bottom face at
    // half the laminate (0.075 in); the side faces split between the media by height.
    Pixels square;
    for (int y = 10; y < 15; ++y)
        for (int x = 10; x < 15; ++x) square.push_back({x, y});
    Board b(25, square, 0.15, 1.0, 4.8, 1.0);
    Gauss g;
    ASSERT_EQ(build_dilated_gauss_surface(g, b.maps, b.w, V3i(10, 10, 1), 2, 2, nullptr), 2);
    const double a = 1.0, h_top = 0.2, h_bottom = 0.075;
    EXPECT_NEAR(g.total_area, 2 * a * a + 4 * a * (h_top + h_bottom), 1e-12);
    ASSERT_EQ(g.permittivity_classes, (std::vector<double>{4.8, 1.0}));
    EXPECT_NEAR(g.area_per_permittivity[0], a * a + 4 * a * h_bottom, 1e-12);
    EXPECT_NEAR(g.area_per_permittivity[1], a * a + 4 * a * h_top, 1e-12);
    double sum = 0;
    for (const auto& c : g.collections) sum += c.area;
    EXPECT_NEAR(sum, g.total_area, 1e-12);
}

// The button of CapacitancePhysics.ButtonOnLaminateMatchesMethodOfMoments (10 mm disc on 1.6 mm
// of permittivity 4.8 over ground, 127 pixels per inch) with the surface grown by the geometry:
// half the laminate, 4 pixels, on all sides. Reference: the pixel mask on an unbounded slab over
// ground by the method of moments, 3.0110 pF. The mean checks that the grown surface encloses
// the conductor alone and books its flux to the right media; the error checks what the growth is
// for: 5 M walks reach 0.18 %, where the standard surface (or first steps from the grown side
// faces only half a pixel long) gives 0.4-0.6 % and needs 12 M walks for 0.25 %.
World button_on_laminate() {
    const double mm = capacitance_test::mm, dpi = 127, side = 40 * mm, c = side / 2;
    const int32_t n = 200;
    World w(0.0, side, 0.0, side, dpi, false);
    w.layers.push_back(make_layer(0, 1.0, n, n, 0.25));
    w.layers.push_back(make_layer(1, 1.0, n, n, 0.0, std::vector<uint8_t>(static_cast<size_t>(n) * n, 1)));
    w.layers.push_back(make_layer(0, 4.8, n, n, 1.6 * mm));
    w.layers.push_back(make_layer(1, 1.0, n, n, 0.0, capacitance_test::disc_raster(n, dpi, c, c, 5 * mm)));
    w.layers.push_back(make_layer(0, 1.0, n, n, 0.25));
    return w;
}

TEST(GaussianSurfaceGrown, ButtonOnLaminateMatchesMethodOfMoments) {
    Cube_Overworld cw(button_on_laminate());
    cw.run();
    ASSERT_EQ(cw.solvers.size(), 2u);
    auto& s = cw.solvers[1];
    s.gauss_dilation = gauss_dilation_from_geometry;
    capacitance_test::simulate(cw, s, 5000000);
    EXPECT_EQ(s.gauss.dilation, 4);
    const double C = s.get_capacitance(s.own_entry(), false), sigma = s.get_capacitance_error(s.own_entry(), false);
    const double ref = 3.0110e-12;
    std::printf("button on laminate, surface grown by 4 pixels: C = %.5g pF +- %.3g pF, deviation %+.3f %%\n",
                C * 1e12, sigma * 1e12, 100 * (C / ref - 1));
    ASSERT_GT(sigma, 0.0);
    EXPECT_LT(sigma, 0.0025 * ref);
    // Three standard errors and what the walk is known to keep (about 0.3 %).
    EXPECT_LE(std::abs(C - ref), 3 * sigma + 0.003 * ref);
}

// The solver chooses its start surface: a run long enough to pay for pilot walks from the
// standard and the grown surfaces takes the grown one, whose walks reach the target in a fraction
// of the walks and agree with the reference; a short run keeps the standard surface and makes no
// pilot walks.
TEST(GaussianSurfaceGrown, SolverTakesTheGrownSurfaceWhereTheRunIsLong) {
    const double ref = 3.0110e-12;
    struct Run {
        int32_t dilation;
        double target;
        uint64_t walks = 0;
        Start_Surface_Choice choice;
        double C = 0, sigma = 0;
        Walk_Stop_Cause stop = Walk_Stop_Cause::none;
        uint64_t batches = 0;
    };
    std::vector<Run> runs{{0, 0.5, 0, {}, 0, 0}, {gauss_dilation_chosen, 0.5, 0, {}, 0, 0}, {gauss_dilation_chosen, 5.0, 0, {}, 0, 0}};
    for (Run& r : runs) {
        Cube_Overworld cw(button_on_laminate());
        cw.run();
        auto& s = cw.solvers.at(1);
        s.gauss_dilation = r.dilation;
        cw.limit_seconds_per_electrode = cw.limit_minutes_per_electrode = cw.limit_shared_over_electrodes = false;
        cw.max_simulation_iterations = 100000000;
        cw.min_error = 0.0;
        cw.min_relative_error = r.target;
        s.enabled = true;
        s.done = false;
        s.run();
        r.walks = s.walk_count;
        r.choice = s.surface_choice;
        r.C = s.get_self_capacitance(Sum_Family::untouched, false).value;
        r.sigma = s.get_self_capacitance(Sum_Family::untouched, false).error;
        r.stop = s.last_stop.cause;
        r.batches = s.batch_count;
        std::printf("surface %d, target %.1f %%: %llu walks (pilot %llu), grown by %d px, C = %.5g pF +- %.3g pF "
                    "(%.4f %%; the stop read %.4f %%)\n",
                    r.dilation, r.target, static_cast<unsigned long long>(r.walks),
                    static_cast<unsigned long long>(r.choice.pilot_walks), r.choice.growth, r.C * 1e12, r.sigma * 1e12,
                    100 * r.sigma / r.C, s.last_stop.relative_error);
    }
    const Run &standard = runs[0], &chosen = runs[1], &short_run = runs[2];
    EXPECT_GT(chosen.choice.growth, 0);
    EXPECT_GT(chosen.choice.pilot_walks, 0u);
    EXPECT_LT(chosen.choice.grown_cost, chosen.choice.standard_cost);
    EXPECT_LT(static_cast<double>(chosen.walks + chosen.choice.pilot_walks), 0.5 * static_cast<double>(standard.walks));
    // Batches a run may fold after its check read the error under the target: each thread's
    // unfolded walks (pooled, less than a batch per thread) and a batch a thread may close with
    // the walk it was making.
    const double late = 2.0 * omp_get_max_threads();
    for (const Run* r : {&standard, &chosen}) {
        ASSERT_GT(r->sigma, 0.0);
        EXPECT_EQ(r->stop, Walk_Stop_Cause::relative_target);
        // The run stops at the check that reads its error under the target, from the batches
        // folded by then; the late batches move an error read from n batches by about
        // sqrt(2 k) / (2 n) of itself for k of them (their squared deviations scatter as a
        // chi-square of k), whichever way: three of that is the tolerance.
        ASSERT_GT(r->batches, 0u);
        const double n = static_cast<double>(r->batches);
        EXPECT_LE(r->sigma, 0.005 * r->C * (1 + 3 * std::sqrt(2 * late) / (2 * n)));
        // Three standard errors and what the walk is known to keep (about 0.3 %).
        EXPECT_LE(std::abs(r->C - ref), 3 * r->sigma + 0.003 * ref);
    }
    EXPECT_EQ(short_run.choice.growth, 0);
    EXPECT_EQ(short_run.choice.pilot_walks, 0u);
}

}  // namespace

// The first step from a surface grown to the layers: around points on either side of the
// slider's sheets (in the laminate, in the glass, over the gaps and over the metal), the ball of
// largest_start_ball holds no metal pixel and no ground plane, crosses at most one of the layer
// walls, and reaches at least half as far as the exact clearance (the nearest metal in 3D and
// the second wall) that a search over every metal pixel gives.
TEST(GaussianSurfaceGrown, FirstBallHoldsNoMetalAndCrossesOneWallAtMost) {
    const double mm = capacitance_test::mm, dpi = 254, side = 40 * mm;
    const World w = capacitance_test::slider_world(dpi, 0.0);
    Cube_Overworld cw(w);
    cw.run();
    const double z_ground = 0.0, z_sheets = 1.6 * mm, z_top = 2.6 * mm, px = 1.0 / dpi;
    const Overworld_Cube* laminate = cw.find_cube_containing(V3d(side / 2, side / 2, 0.8 * mm));
    const Overworld_Cube* glass = cw.find_cube_containing(V3d(side / 2, side / 2, 2.0 * mm));
    ASSERT_TRUE(laminate && glass);
    ASSERT_EQ(laminate->permittivity, 4.8);
    ASSERT_EQ(glass->permittivity, 7.0);
    const Layer& sheets = w.layers.at(2);
    std::vector<std::pair<int, int>> metal;
    for (int j = 0; j < sheets.height; ++j)
        for (int i = 0; i < sheets.width; ++i)
            if (sheets.pixels[static_cast<size_t>(i) + static_cast<size_t>(sheets.width) * j]) metal.push_back({i, j});
    ASSERT_FALSE(metal.empty());
    // Distance in the plane from (x, y) to the nearest metal pixel of the sheets.
    auto plane_distance = [&](double x, double y) {
        double best = INFINITY;
        for (auto [i, j] : metal) {
            const double dx = std::max({i * px - x, x - (i + 1) * px, 0.0});
            const double dy = std::max({j * px - y, y - (j + 1) * px, 0.0});
            best = std::min(best, std::sqrt(dx * dx + dy * dy));
        }
        return best;
    };
    Walk_Random_State rng;
    seed_walk_state(rng, 7, 0, 0, 11);
    int crossing = 0, checked = 0;
    for (int k = 0; k < 400; ++k) {
        // Round the middle strip's long edge (x = 17.25 mm) and its end (y = 27.5 mm).
        const bool edge = k % 2 == 0;
        const double x = edge ? 17.25 * mm + (rng.next_uniform() - 0.5) * 3 * mm : 20 * mm + (rng.next_uniform() - 0.5) * 4 * mm;
        const double y = edge ? 20 * mm + (rng.next_uniform() - 0.5) * 10 * mm : 27.5 * mm + (rng.next_uniform() - 0.5) * 3 * mm;
        const double z = z_ground + 0.05 * mm + rng.next_uniform() * (z_top - z_ground - 0.1 * mm);
        if (std::abs(z - z_sheets) < 1e-9) continue;
        const V3d p(x, y, z);
        const Overworld_Cube* R = cw.find_cube_containing(p);
        ASSERT_NE(R, nullptr);
        const double r = largest_start_ball(cw, *R, p);
        const double dz = std::abs(z - z_sheets), d = plane_distance(x, y);
        SCOPED_TRACE("point " + std::to_string(x / mm) + " " + std::to_string(y / mm) + " " + std::to_string(z / mm) +
                     " mm, ball " + std::to_string(r / px) + " px");
        ASSERT_GT(r, 0.0);
        // No ground, never both walls, no metal pixel of the sheets inside the disc the ball cuts
        // from their plane (the radius is the bound: it may touch them; the walk takes 0.95 of it).
        const bool in_laminate = z < z_sheets;
        const double far = in_laminate ? z - z_ground : z_top - z;  // the region's other wall
        EXPECT_LE(r, (z - z_ground) * (1 + 1e-12));
        EXPECT_LE((r > dz ? 1 : 0) + (r > far ? 1 : 0), 1);
        if (r > dz) {
            EXPECT_GT(d * d + dz * dz, r * r * (1 - 1e-12));
            ++crossing;
        }
        // The exact largest such ball: inside the region, or reaching over its nearer wall (over
        // the sheets' plane clear of their metal; over the glass top into the air; never into the
        // ground).
        double exact = std::min(dz, far);
        if (dz <= far)
            exact = std::max(exact, std::min({std::sqrt(d * d + dz * dz), far, in_laminate ? z_top - z : z - z_ground}));
        else if (!in_laminate)
            exact = std::max(exact, dz);
        EXPECT_LE(r, exact * (1 + 1e-9));
        EXPECT_GE(r, 0.5 * exact);
        ++checked;
    }
    EXPECT_GT(checked, 300);
    EXPECT_GT(crossing, 50);  // the case the disc test is for
}

// The surface grown to the layers, on the slider's middle sheet between laminate and glass
// (capacitance_test::slider_world at 254 dpi: its outline 2 pixels out, its faces 0.8 mm down
// and 0.5 mm up) and on the button on laminate (4 pixels out, half the laminate down): the self
// capacitance within three reported errors and 0.1 % (slider: the method of moments with the
// stack's Green's function, CapacitancePhysics) or 0.3 % (button: the pixel mask by the method of
// moments, as above) of the reference, and a smaller error for the walks than the standard
// surface's walks give (its tall side faces keep the first steps long).
TEST(GaussianSurfaceGrown, ToTheLayersMatchesTheReferences) {
    struct Row {
        const char* name;
        World world;
        size_t solver;
        double reference, known;
    };
    const std::vector<Row> rows = {{"slider", capacitance_test::slider_world(254, 0.0), 2, 4.7724e-12, 0.001},
                                   {"button on laminate", button_on_laminate(), 1, 3.0110e-12, 0.003}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        double errors[2] = {0, 0};
        for (const int32_t dilation : {0, gauss_dilation_to_layers}) {
            Cube_Overworld cw(row.world);
            cw.run();
            auto& s = cw.solvers.at(row.solver);
            s.gauss_dilation = dilation;
            capacitance_test::simulate(cw, s, 3000000);
            const double C = s.get_capacitance(s.own_entry(), false), sigma = s.get_capacitance_error(s.own_entry(), false);
            std::printf("%s, surface %s: grown %d px, C = %.5g pF +- %.3g pF, deviation %+.3f %%\n", row.name,
                        dilation == 0 ? "standard" : "to the layers", s.gauss.dilation, C * 1e12, sigma * 1e12,
                        100 * (C / row.reference - 1));
            ASSERT_GT(sigma, 0.0);
            errors[dilation == 0 ? 0 : 1] = sigma;
            if (dilation != 0) {
                EXPECT_TRUE(s.gauss.to_layers);
                EXPECT_GT(s.gauss.dilation, 0);
                EXPECT_LE(std::abs(C - row.reference), 3 * sigma + row.known * row.reference);
            }
        }
        EXPECT_LT(errors[1], 0.8 * errors[0]);
    }
}
