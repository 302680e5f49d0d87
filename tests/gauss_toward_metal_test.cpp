// The start surface moved toward the metal across: a plate wide beside the gap to the metal
// beyond its dielectric keeps the standard outline, and only its face toward that metal moves to
// half the gap. It must enclose the conductor alone, be taken by the solver where its walks pay,
// and give the plates' values of the method of moments.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "capacitance_test_world.h"
#include "cube_overworld.h"
#include "floating_random_walk.h"
#include "generate_gauss_surface.h"

// Signed solid angle of one patch at p (tests/cube_overworld_test.cpp).
double patch_solid_angle(const Gauss_Patch_Collection& c, const Gauss_Patch_Point& q, const V3d& p);

namespace {

using capacitance_test::make_layer;
using capacitance_test::plates_world;
using capacitance_test::simulate;

const double pi4 = 4 * std::acos(-1.0);

double solid_angle(const Gauss& g, const V3d& p) {
    double s = 0.0;
    for (const auto& c : g.collections)
        for (const auto& q : c.points) s += patch_solid_angle(c, q, p);
    return s;
}

// The two plates without the bottom one: nothing beyond the top plate's dielectric.
World plate_alone_world(double dpi) {
    World w = plates_world(dpi);
    const Layer& l = w.layers[1];
    w.layers[1] = make_layer(1, 1.0, l.width, l.height, 0.0);
    return w;
}

// Builds the world and runs `solver` alone a few walks on the surface toward the metal across.
Floating_Random_Walk& run_toward_metal(Cube_Overworld& cw, size_t solver) {
    cw.run();
    for (auto& s : cw.solvers) s.enabled = false;
    Floating_Random_Walk& s = cw.solvers.at(solver);
    s.gauss_dilation = gauss_dilation_toward_metal;
    simulate(cw, s, 64);
    return s;
}

}  // namespace

// The two plates at 40 dpi (1 in plates, 16 times the 0.0625 in gap): each plate's face toward
// the other lies half the gap out, its face toward the open air a pixel out (the standard
// offset), its sides half a pixel beside its edges. Every point between those planes and within
// half a pixel of the plate sees the whole solid angle, every point beyond them (the other plate
// included) none; the area is that of the box. A plate six gaps wide, and a plate with nothing
// beyond its dielectric, keep the standard surface.
TEST(GaussianSurfaceTowardMetal, MovesOnlyTheFaceTowardTheMetalAcross) {
    const double dpi = 40, px = 1 / dpi, gap = 0.0625, pixel_offset = px;
    for (const size_t solver : {size_t{0}, size_t{1}}) {
        SCOPED_TRACE("plate " + std::to_string(solver));
        Cube_Overworld cw(plates_world(dpi));
        const Floating_Random_Walk& s = run_toward_metal(cw, solver);
        const Gauss& g = s.gauss;
        ASSERT_TRUE(g.toward_metal);
        EXPECT_TRUE(g.to_layers);  // its first steps take the largest empty ball
        EXPECT_EQ(g.dilation, 0);
        const double z0 = solver == 0 ? 0.25 : 0.25 + gap;
        // Bottom plate: the other plate above it; top plate: below it.
        const double top = z0 + (solver == 0 ? gap / 2 : pixel_offset), bottom = z0 - (solver == 0 ? pixel_offset : gap / 2);
        const double lo = 0.5 - px / 2, hi = 1.5 + px / 2;
        double area = 0.0;
        for (const auto& c : g.collections)
            for (const auto& q : c.points) {
                area += c.du * c.dv;
                if (q.direction == 5) {
                    EXPECT_NEAR(q.position.z, bottom, 1e-12);
                }
                if (q.direction == 6) {
                    EXPECT_NEAR(q.position.z, top, 1e-12);
                }
                if (q.direction <= 4) {
                    EXPECT_NEAR(q.position.z, bottom, 1e-12);
                    EXPECT_NEAR(c.dv, top - bottom, 1e-12);
                }
            }
        const double side = hi - lo;
        EXPECT_NEAR(area, 2 * side * side + 4 * side * (top - bottom), 1e-9);
        EXPECT_NEAR(g.get_area(), area, 1e-9);
        for (const double x : {0.3, lo + 0.3 * px, 0.77, 1.0, hi - 0.2 * px, 1.7})
            for (const double y : {lo + 0.1 * px, 1.21, hi - 0.4 * px, 1.9})
                for (const double fz : {-1.5, -0.9, -0.2, 0.3, 0.95, 1.4}) {
                    const double z = z0 + fz * (fz > 0 ? top - z0 : z0 - bottom);
                    const bool inside = x > lo && x < hi && y > lo && y < hi && std::abs(fz) < 1;
                    EXPECT_NEAR(solid_angle(g, V3d(x, y, z)), inside ? pi4 : 0.0, 1e-9) << x << " " << y << " " << z;
                }
        // The other plate lies outside.
        EXPECT_NEAR(solid_angle(g, V3d(1.0, 1.0, solver == 0 ? 0.25 + gap : 0.25)), 0.0, 1e-9);
    }
    struct Row {
        const char* name;
        World world;
    };
    const std::vector<Row> rows = {{"a plate six gaps wide over another", plates_world(64, 6 * 0.0625)},
                                   {"a plate with nothing beyond its dielectric", plate_alone_world(64)}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Cube_Overworld cw(row.world);
        cw.run();
        for (auto& s : cw.solvers) s.enabled = false;
        Floating_Random_Walk& s = cw.solvers.back();  // the top plate
        s.gauss_dilation = gauss_dilation_toward_metal;
        simulate(cw, s, 64);
        EXPECT_FALSE(s.gauss.toward_metal);
        EXPECT_FALSE(s.gauss.to_layers);
        EXPECT_EQ(s.gauss.dilation, 0);
        ASSERT_TRUE(s.gauss.has_patches());
    }
}

// The solver's own choice on the two plates at 100 dpi: it takes the surface toward the metal,
// reaches 0.2 % in well under half the walks the standard surface needs (counted at 0.5 %, the
// walks growing as the inverse square of the error), and both the
// self capacitance and the coupling agree with the method of moments for the zero-thickness
// plates on an unbounded slab (bench/staircase_capacitance.py plates: 19.1523 pF and 18.4741 pF;
// the board here ends half an inch beyond the plates, which takes an estimated 0.04-0.08 % off
// the self value and adds as much to the coupling) within three reported errors and 0.1 %.
TEST(GaussianSurfaceTowardMetal, PlatesTakeItAndMatchTheMethodOfMoments) {
    const double C11 = 19.1523e-12 * (1 - 0.0006), Cm = 18.4741e-12 * (1 + 0.0006);
    uint64_t walks[2] = {0, 0};
    for (const int32_t dilation : {0, gauss_dilation_chosen}) {
        SCOPED_TRACE(dilation == 0 ? "standard" : "chosen");
        Cube_Overworld cw(plates_world(100));
        cw.run();
        for (auto& s : cw.solvers) s.enabled = false;
        Floating_Random_Walk& s = cw.solvers.at(0);
        s.gauss_dilation = dilation;
        cw.limit_seconds_per_electrode = cw.limit_minutes_per_electrode = cw.limit_shared_over_electrodes = false;
        cw.max_simulation_iterations = 20000000;
        cw.min_error = 0.0;
        const double target = dilation == 0 ? 0.5 : 0.2;
        cw.min_relative_error = target;
        s.enabled = true;
        s.done = false;
        s.run();
        const double c = s.get_capacitance(s.own_entry(), false), e = s.get_capacitance_error(s.own_entry(), false);
        const double m = s.get_capacitance(3, false), em = s.get_capacitance_error(3, false);
        std::printf("%s: %llu walks, C11 %.5g pF +- %.3g (%+.3f %%), Cm %.5g pF +- %.3g (%+.3f %%)\n",
                    s.gauss.toward_metal ? "toward the metal" : "standard", static_cast<unsigned long long>(s.walk_count),
                    c * 1e12, e * 1e12, 100 * (c / C11 - 1), m * 1e12, em * 1e12, 100 * (m / Cm - 1));
        EXPECT_EQ(s.gauss.toward_metal, dilation != 0);
        ASSERT_GT(e, 0.0);
        EXPECT_LE(e / c, 0.0105 * target);  // the stop judges the combined estimate
        EXPECT_LE(std::abs(c - C11), 3 * e + 0.001 * C11);
        EXPECT_LE(std::abs(m - Cm), 3 * em + 0.001 * Cm);
        walks[dilation == 0 ? 0 : 1] = s.walk_count;
    }
    EXPECT_LT(static_cast<double>(walks[1]) * std::pow(0.2 / 0.5, 2), 0.4 * static_cast<double>(walks[0]));
}

// Where a start toward the other plate may take the box between the plates: the reach the box
// map gives is the distance to the nearer plate edge (both plates alike, 1 in square from 0.5 to
// 1.5 in) less one and a half pixels, down to none at the edge and beyond, for both plates at two
// rasters; only the face toward the other plate has a map, and its side starts gather round the
// plate's own plane. The plate with nothing beyond its dielectric has none of either.
TEST(GaussianSurfaceTowardMetal, BoxMapReachesToThePlatesEdges) {
    for (const double dpi : {40.0, 100.0}) {
        const double px = 1 / dpi;
        for (const size_t solver : {size_t{0}, size_t{1}}) {
            SCOPED_TRACE("plate " + std::to_string(solver) + " at " + std::to_string(dpi) + " dpi");
            Cube_Overworld cw(plates_world(dpi));
            const Gauss& g = run_toward_metal(cw, solver).gauss;
            ASSERT_EQ(g.box_maps.size(), 1u);
            const Gauss_Box_Map& m = g.box_maps[0];
            EXPECT_EQ(m.up, solver == 0);
            const double z0 = solver == 0 ? 0.25 : 0.3125;
            EXPECT_DOUBLE_EQ(g.side_focus_z, z0);
            EXPECT_DOUBLE_EQ(g.side_focus_width, px);
            for (const auto& c : g.collections)
                for (const auto& q : c.points) EXPECT_EQ(q.box_map >= 0, q.direction == (solver == 0 ? 6 : 5));
            for (const double x : {0.45, 0.5, 0.52, 0.6, 0.8, 1.0, 1.13, 1.47, 1.5, 1.6})
                for (const double y : {0.51, 0.75, 1.0, 1.3}) {
                    const double edge = std::min({x - 0.5, 1.5 - x, y - 0.5, 1.5 - y});
                    const double want = std::max(0.0, edge - 1.5 * px);
                    EXPECT_NEAR(std::max(0.0, m.reach_at(V3d(x, y, z0))), want, px + 1e-12) << x << ", " << y;
                    EXPECT_LE(m.reach_at(V3d(x, y, z0)), std::max(0.0, edge)) << x << ", " << y;
                }
        }
    }
    Cube_Overworld alone(plate_alone_world(40));
    const Gauss& g = run_toward_metal(alone, 0).gauss;
    EXPECT_TRUE(g.box_maps.empty());
    EXPECT_EQ(g.side_focus_width, 0.0);
}

// To 1 % a plate's run is a little long for the pilots, and a pair's steps are heavy-tailed (a
// few side walks wander thousands of steps): sixteen pairs had read the surface toward the metal
// across several times too dear, or the standard surface's rest of the run too cheap, on about
// one stream in ten at 200 dpi (streams 105, 107, 110 and 118 of these kept the standard surface
// or took the one grown on all sides); at 100 dpi the run is shorter still, and on more than half
// the streams too short for whole pilots (they kept the standard surface: eight times the walks).
// Every stream takes it now at both rasters, and their values agree with the method of moments;
// a stream's choice on four threads is its choice on one, bit for bit (a short pilot's too).
TEST(GaussianSurfaceTowardMetal, EveryStreamTakesItToOnePercent) {
    const double C11 = 19.1523e-12 * (1 - 0.0006), Cm = 18.4741e-12 * (1 + 0.0006);
    struct Run {
        bool toward = false;
        Start_Surface_Choice choice;
        double c = 0.0, e = 0.0, m = 0.0, em = 0.0;
    };
    auto run = [](double dpi, uint64_t stream, int threads) {
        Cube_Overworld cw(plates_world(dpi));
        cw.run();
        for (auto& s : cw.solvers) s.enabled = false;
        cw.limit_seconds_per_electrode = cw.limit_minutes_per_electrode = cw.limit_shared_over_electrodes = false;
        cw.max_simulation_iterations = 20000000;
        cw.min_error = 0.0;
        cw.min_relative_error = 1.0;
        Floating_Random_Walk& s = cw.solvers.at(0);
        s.enabled = true;
        s.done = false;
        s.stream_offset = stream;
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        s.run();
        omp_set_num_threads(before);
        return Run{s.gauss.toward_metal,
                   s.surface_choice,
                   s.get_capacitance(s.own_entry(), false),
                   s.get_capacitance_error(s.own_entry(), false),
                   s.get_capacitance(3, false),
                   s.get_capacitance_error(3, false)};
    };
    for (const double dpi : {100.0, 200.0}) {
        double sum = 0.0, sum_m = 0.0, variance = 0.0, variance_m = 0.0;
        const uint64_t first = 100, streams = 20;
        for (uint64_t stream = first; stream < first + streams; ++stream) {
            SCOPED_TRACE("stream " + std::to_string(stream) + " at " + std::to_string(dpi) + " dpi");
            const Run r = run(dpi, stream, 1);
            EXPECT_TRUE(r.toward);
            EXPECT_TRUE(r.choice.toward_metal);
            sum += r.c, variance += r.e * r.e;
            sum_m += r.m, variance_m += r.em * r.em;
        }
        const double n = static_cast<double>(streams);
        std::printf("%.0f dpi, %llu streams: C11 %.5g pF +- %.3g (%+.3f %%), Cm %.5g pF +- %.3g (%+.3f %%)\n", dpi,
                    static_cast<unsigned long long>(streams), sum / n * 1e12, std::sqrt(variance) / n * 1e12,
                    100 * (sum / n / C11 - 1), sum_m / n * 1e12, std::sqrt(variance_m) / n * 1e12,
                    100 * (sum_m / n / Cm - 1));
        EXPECT_LE(std::abs(sum / n - C11), 3 * std::sqrt(variance) / n + 0.001 * C11);
        EXPECT_LE(std::abs(sum_m / n - Cm), 3 * std::sqrt(variance_m) / n + 0.001 * Cm);
    }
    // Stream 102 at 100 dpi pilots on fewer pairs than a whole pilot's.
    for (const auto& [dpi, stream] : {std::pair{200.0, uint64_t{105}}, std::pair{100.0, uint64_t{102}}}) {
        SCOPED_TRACE("stream " + std::to_string(stream) + " at " + std::to_string(dpi) + " dpi");
        const Run one = run(dpi, stream, 1), four = run(dpi, stream, 4);
        const Start_Surface_Choice &a = one.choice, &b = four.choice;
        EXPECT_EQ(a.toward_metal, b.toward_metal);
        EXPECT_EQ(a.standard_cost, b.standard_cost);
        EXPECT_EQ(a.grown_cost, b.grown_cost);
        EXPECT_EQ(a.layers_cost, b.layers_cost);
        EXPECT_EQ(a.toward_cost, b.toward_cost);
        EXPECT_EQ(a.pilot_walks, b.pilot_walks);
    }
}
