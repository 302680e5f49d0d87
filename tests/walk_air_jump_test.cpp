// The jump through the open air above the board: its landing point against the half space's
// Poisson kernel and against a walk on spheres, the plane it lands on, and capacitances of
// worlds whose walks take it against values known without our walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "capacitance_test_world.h"
#include "cube_overworld.h"
#include "walk_air_jump.h"
#include "walk_random.h"
#include "walk_sampling_test_support.h"

namespace {

using capacitance_test::make_layer;
using capacitance_test::mm;

constexpr double pi = 3.14159265358979323846;

using walk_sampling_test::ks_distance;
using walk_sampling_test::ks_two_sample;
using walk_sampling_test::seeded;

// The Kolmogorov distribution's quantile at 1 - 1e-4 is 2.11: a sample of the right law
// exceeds 2.11 / sqrt(n) once in ten thousand runs.
constexpr double ks_bound = 2.11;

// Over several heights, planes and streams: every landing point lies on the plane, the radius
// follows P(R < r) = 1 - h / sqrt(r^2 + h^2) and the angle is uniform (each by its own
// Kolmogorov-Smirnov bound). A radius drawn as h V / sqrt(1 - V^2), or an angle of a point
// in the square rather than the disc, fails by far.
TEST(AirJump, LandingFollowsThePoissonKernelOfTheHalfSpace) {
    struct Row {
        double h, floor;
        uint64_t seed;
    };
    const std::vector<Row> rows = {{1.0, 0.0, 1}, {0.003, 0.0626, 2}, {250.0, -3.5, 3}, {1e-6, 1.0, 4}};
    const size_t n = 200000;
    for (const Row& row : rows) {
        Walk_Random_State g = seeded(row.seed);
        const V3d p(0.7, -1.3, row.floor + row.h);
        std::vector<double> radius, angle;
        radius.reserve(n);
        angle.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            const V3d q = sample_air_floor_landing(g, p, row.floor);
            ASSERT_EQ(q.z, row.floor);
            radius.push_back(std::hypot(q.x - p.x, q.y - p.y));
            angle.push_back(std::atan2(q.y - p.y, q.x - p.x));
        }
        const double h = row.h;
        const double dr = ks_distance(radius, [h](double r) { return 1.0 - h / std::sqrt(r * r + h * h); });
        const double da = ks_distance(angle, [](double a) { return (a + pi) / (2 * pi); });
        std::printf("h %g: KS distance of the radius %.5f, of the angle %.5f (bound %.5f)\n", h, dr, da,
                    ks_bound / std::sqrt(static_cast<double>(n)));
        EXPECT_LT(dr * std::sqrt(static_cast<double>(n)), ks_bound) << "h " << h;
        EXPECT_LT(da * std::sqrt(static_cast<double>(n)), ks_bound) << "h " << h;
    }
}

// Independent of the kernel's formula: a walk on spheres in the empty half space (each step to
// a uniform point on the largest sphere that stays above the plane) until the walker is within
// a millionth of its start height of the plane, where it is taken to land below itself. The
// landing radii of the two agree by the two-sample bound, and so do their x and y apart (a
// landing point shifted or turned fails).
TEST(AirJump, LandingAgreesWithAWalkOnSpheres) {
    const double h = 0.04, floor = 0.1;
    const V3d p(0.5, 0.25, floor + h);
    const size_t n = 40000;
    Walk_Random_State g = seeded(11), w = seeded(12);
    std::vector<double> jump_r, jump_x, wos_r, wos_x;
    for (size_t i = 0; i < n; ++i) {
        const V3d q = sample_air_floor_landing(g, p, floor);
        jump_r.push_back(std::hypot(q.x - p.x, q.y - p.y));
        jump_x.push_back(q.x - p.x);
        V3d s = p;
        while (s.z - floor > 1e-6 * h) s += sample_unit_sphere_point(w) * (s.z - floor);
        wos_r.push_back(std::hypot(s.x - p.x, s.y - p.y));
        wos_x.push_back(s.x - p.x);
    }
    const double bound = ks_bound * std::sqrt(2.0 / static_cast<double>(n));
    const double dr = ks_two_sample(jump_r, wos_r), dx = ks_two_sample(jump_x, wos_x);
    std::printf("jump against walk on spheres: KS distance of the radius %.5f, of x %.5f (bound %.5f)\n", dr, dx, bound);
    EXPECT_LT(dr, bound);
    EXPECT_LT(dx, bound);
}

// The plane is the highest one that holds anything: the top of a cover, the top of the laminate
// under electrodes in air, or metal on a plane with nothing but air above it (the air layers of
// a plate in air are no floor); below the board the lowest one (a ground plane, the lower plate).
// A world without any metal or dielectric has neither.
// The landing as a plain rejection loop for its direction in the plane, one attempt at a time.
V3d plain_landing(Walk_Random_State& rng, const V3d& p, double floor) {
    const double h = std::abs(p.z - floor);
    const double V = (static_cast<double>(rng.next_u64() >> 11) + 1.0) * 0x1p-53;
    const double r = h * std::sqrt(std::max(0.0, (1.0 - V) * (1.0 + V))) / V;
    double a, b, s;
    do {
        a = 2.0 * rng.next_uniform() - 1.0;
        b = 2.0 * rng.next_uniform() - 1.0;
        s = a * a + b * b;
    } while (s >= 1.0 || s < 1e-300);
    const double k = r / s;
    return V3d(p.x + k * (a * a - b * b), p.y + k * (2.0 * a * b), floor);
}

// The landing's direction drawn two attempts at a time gives the plain loop's point and state.
TEST(AirJump, LandingIsThePlainRejectionLoopsPoint) {
    Walk_Random_State g{0x2545F4914F6CDD1Dull, 0x9E3779B97F4A7C15ull}, r = g;
    for (int i = 0; i < 100000; ++i) {
        const V3d p(0.3 * (i % 7), -0.2 * (i % 5), 1.0 + 0.01 * (i % 11));
        const V3d q = sample_air_floor_landing(g, p, 0.5), e = plain_landing(r, p, 0.5);
        ASSERT_EQ(std::memcmp(&q, &e, sizeof(V3d)), 0) << i;
        ASSERT_EQ(g.s0, r.s0) << i;
        ASSERT_EQ(g.s1, r.s1) << i;
    }
}

TEST(AirJump, FloorAndCeilingAreTheOutermostPlanesThatHoldAnything) {
    const int32_t n = 20;
    auto plate = [&] {
        std::vector<uint8_t> px(static_cast<size_t>(n) * n, 0);
        for (int32_t y = 5; y < 15; ++y)
            for (int32_t x = 5; x < 15; ++x) px[x + static_cast<size_t>(n) * y] = 1;
        return px;
    };
    auto air_plate = [&](double below, double above) {
        World w(0.0, 2.0, 0.0, 2.0, 10, false);
        w.layers.push_back(make_layer(0, 1.0, n, n, below));
        w.layers.push_back(make_layer(1, 1.0, n, n, 0.0, plate()));
        w.layers.push_back(make_layer(0, 1.0, n, n, above));
        return w;
    };
    auto empty = [&] {
        World w(0.0, 2.0, 0.0, 2.0, 10, false);
        w.layers.push_back(make_layer(0, 1.0, n, n, 0.3));
        w.layers.push_back(make_layer(1, 1.0, n, n, 0.0));
        w.layers.push_back(make_layer(0, 1.0, n, n, 0.2));
        return w;
    };
    // Laminate under a plate, air above and below.
    auto plate_on_laminate = [&] {
        World w(0.0, 2.0, 0.0, 2.0, 10, false);
        w.layers.push_back(make_layer(0, 1.0, n, n, 0.2));
        w.layers.push_back(make_layer(0, 4.0, n, n, 0.1));
        w.layers.push_back(make_layer(1, 1.0, n, n, 0.0, plate()));
        w.layers.push_back(make_layer(0, 1.0, n, n, 0.3));
        return w;
    };
    struct Row {
        const char* what;
        World world;
        double floor, ceiling;
    };
    const std::vector<Row> rows = {
        {"slider under glass", capacitance_test::slider_world(50, 0.0), 2.6 * mm, 0.0},
        {"thick slider under glass", capacitance_test::slider_world(50, 0.035 * mm), 2.635 * mm, 0.0},
        {"button in air", capacitance_test::button_world(50, 1 * mm, 0.0), 1.6 * mm, 0.0},
        {"plates on laminate in air", capacitance_test::plates_world(10), 0.3125, 0.25},
        {"plate in air", air_plate(0.25, 0.25), 0.25, 0.25},
        {"plate in air, thin air below", air_plate(0.05, 0.4), 0.05, 0.05},
        {"plate on laminate, air below", plate_on_laminate(), 0.3, 0.2},
        {"no metal, no dielectric", empty(), INFINITY, -INFINITY},
    };
    for (const Row& row : rows) {
        Cube_Overworld cw(row.world);
        cw.run();
        const double f = open_air_floor(cw), c = open_air_ceiling(cw);
        EXPECT_EQ(std::isinf(f), std::isinf(row.floor)) << row.what << ": floor " << f;
        EXPECT_EQ(std::isinf(c), std::isinf(row.ceiling)) << row.what << ": ceiling " << c;
        if (!std::isinf(row.floor)) {
            EXPECT_NEAR(f, row.floor, 1e-12) << row.what;
        }
        if (!std::isinf(row.ceiling)) {
            EXPECT_NEAR(c, row.ceiling, 1e-12) << row.what;
        }
        // Everything beyond them is air.
        for (const Overworld_Cube& R : cw.cubes) {
            if (R.box_max.z > f) {
                EXPECT_EQ(R.permittivity, 1.0) << row.what;
            }
            if (R.box_min.z < c) {
                EXPECT_EQ(R.permittivity, 1.0) << row.what;
            }
        }
    }
}

struct Value {
    double C, sigma;
    double steps_per_walk;
};

// A solver's own value after `walks` walks, and its walks' steps (one walker thread: the walks
// are the same on every machine).
Value run_solver(const World& world, size_t electrode, uint64_t walks, bool jump) {
    Cube_Overworld cw(world);
    cw.run();
    auto& s = cw.solvers.at(electrode);
    s.air_jump = jump;
    s.gauss_dilation = 0;  // the same surface with and without the jump
    capacitance_test::simulate(cw, s, walks);
    Walk_Context ctx = capacitance_test::walk_context(cw);
    if (!jump) ctx.air_floor = INFINITY, ctx.air_ceiling = -INFINITY;
    // The steps of a sample of walks of this very solver, through the walk itself.
    return {s.get_capacitance(s.own_entry(), false), s.get_capacitance_error(s.own_entry(), false),
            walk_sampling_test::mean_steps_of_walks(s, ctx)};
}

// Walks that take the jump reach the values known without our walk: a square plate in air
// (0.3667874 x 4 pi eps0 a, the plate's known value; at 10 dpi its edges lie on pixel edges),
// whose charge goes wholly to infinity, its own plane being the one the walks jump onto from
// above and from below; and the button on laminate over a ground plane (3.0110 pF from a method-of-moments
// solution of this pixel mask, bench/layered_capacitance.py), with air above its face. The
// allowance is three of the run's errors plus what the walk's capture shell is known to keep
// (0.3 %). The walks with the jump are shorter than without (the reason for it).
TEST(AirJump, CapacitancesWithTheJumpMatchReferences) {
    const double eps0 = capacitance_factor;
    struct Row {
        const char* what;
        World world;
        size_t electrode;
        double reference;
        uint64_t walks;
    };
    const int32_t n = 15;
    World plate(0.0, 1.5, 0.0, 1.5, 10, false);
    {
        std::vector<uint8_t> px(static_cast<size_t>(n) * n, 0);
        for (int32_t y = 0; y < n; ++y)
            for (int32_t x = 0; x < n; ++x) {
                const double cx = (x + 0.5) / 10, cy = (y + 0.5) / 10;
                px[x + static_cast<size_t>(n) * y] = cx >= 0.25 && cx < 1.25 && cy >= 0.25 && cy < 1.25;
            }
        plate.layers.push_back(make_layer(0, 1.0, n, n, 0.2));
        plate.layers.push_back(make_layer(1, 1.0, n, n, 0.0, px));
        plate.layers.push_back(make_layer(0, 1.0, n, n, 0.2));
    }
    // The button of CapacitancePhysics.ButtonOnLaminateMatchesMethodOfMoments (127 dpi, a
    // 50-pixel staircase).
    const World button = capacitance_test::button_on_laminate_world();
    const std::vector<Row> rows = {
        {"square plate in air, 10 dpi", plate, 0, 0.3667874 * 4 * pi * eps0 * 1.0, 3000000},
        {"button on laminate, 127 dpi", button, 1, 3.0110e-12, 3000000},
    };
    for (const Row& row : rows) {
        const Value with = run_solver(row.world, row.electrode, row.walks, true);
        const Value without = run_solver(row.world, row.electrode, 0, false);
        std::printf("%s: C = %.5f +- %.5f pF against %.5f pF (%+.3f %%, %.2f errors); %.1f steps a walk, %.1f "
                    "without the jump\n",
                    row.what, with.C * 1e12, with.sigma * 1e12, row.reference * 1e12, 100 * (with.C / row.reference - 1),
                    (with.C - row.reference) / with.sigma, with.steps_per_walk, without.steps_per_walk);
        ASSERT_GT(with.sigma, 0.0) << row.what;
        EXPECT_LT(with.sigma, 0.005 * row.reference) << row.what;
        EXPECT_LE(std::abs(with.C - row.reference), 3 * with.sigma + 0.003 * row.reference) << row.what;
        EXPECT_LT(with.steps_per_walk, 0.9 * without.steps_per_walk) << row.what;
    }
}

}  // namespace
