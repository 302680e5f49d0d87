// The flat box step of walks in thin layers: its exit point against the mean value property of
// harmonic functions and against a walk on spheres in the same box, and capacitances of covered
// and laminated boards whose walks take it against method-of-moments values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "capacitance_test_world.h"
#include "cube_overworld.h"
#include "walk_random.h"
#include "walk_sampling_test_support.h"
#include "walk_slab_step.h"

namespace {

using capacitance_test::make_layer;
using capacitance_test::mm;

constexpr double a = slab_box_aspect;

using walk_sampling_test::ks_two_sample;
using walk_sampling_test::seeded;

// A function harmonic in the box and its value at the centre.
struct Harmonic {
    const char* what;
    std::function<double(const V3d&)> u;
    double at_centre;
};

// Every point drawn lies on the box's surface, and for a function harmonic in the box the mean
// over the exit points is its value at the centre (the exit law of Brownian motion is the
// harmonic measure). The functions weigh the faces differently: z^2 - x^2 compares the top
// and bottom (z^2 = 1) with the sides (x^2 = a^2) and takes the probability of each; the quartic
// and the products of cosines and hyperbolic cosines the spread across each face. A table of
// the cube's aspect, a wrong top-or-side probability (by 0.3 % of it) or cells uniform over
// the face fail by many standard errors. Three streams of 2 M points each.
TEST(SlabStep, ExitPointKeepsTheMeanOfHarmonicFunctions) {
    const double k = 0.6;
    const std::vector<Harmonic> functions = {
        {"z^2 - x^2", [](const V3d& p) { return p.z * p.z - p.x * p.x; }, 0.0},
        {"x^2 + y^2 - 2 z^2", [](const V3d& p) { return p.x * p.x + p.y * p.y - 2 * p.z * p.z; }, 0.0},
        {"x^4 - 6 x^2 z^2 + z^4",
         [](const V3d& p) { return p.x * p.x * p.x * p.x - 6 * p.x * p.x * p.z * p.z + p.z * p.z * p.z * p.z; }, 0.0},
        {"cos(k x) cosh(k z)", [k](const V3d& p) { return std::cos(k * p.x) * std::cosh(k * p.z); }, 1.0},
        {"cosh(k x) cos(k z)", [k](const V3d& p) { return std::cosh(k * p.x) * std::cos(k * p.z); }, 1.0},
        {"cos(k x) cos(k y) cosh(sqrt2 k z)",
         [k](const V3d& p) { return std::cos(k * p.x) * std::cos(k * p.y) * std::cosh(std::sqrt(2.0) * k * p.z); },
         1.0},
        {"exp(k x) cos(k z)", [k](const V3d& p) { return std::exp(k * p.x) * std::cos(k * p.z); }, 1.0},
        {"x y z", [](const V3d& p) { return p.x * p.y * p.z; }, 0.0},
    };
    const uint64_t n = 2000000;
    for (uint64_t stream = 1; stream <= 3; ++stream) {
        Walk_Random_State g = seeded(stream);
        std::vector<double> sum(functions.size(), 0.0), sq(functions.size(), 0.0);
        uint64_t off_surface = 0;
        for (uint64_t i = 0; i < n; ++i) {
            const V3d p = sample_slab_box_point(g);
            const bool on_z = std::abs(p.z) == 1.0 && std::abs(p.x) <= a && std::abs(p.y) <= a;
            const bool on_side = (std::abs(p.x) == a && std::abs(p.y) <= a) || (std::abs(p.y) == a && std::abs(p.x) <= a);
            off_surface += !(on_z || (on_side && std::abs(p.z) <= 1.0));
            for (size_t f = 0; f < functions.size(); ++f) {
                const double v = functions[f].u(p) - functions[f].at_centre;
                sum[f] += v;
                sq[f] += v * v;
            }
        }
        EXPECT_EQ(off_surface, 0u);
        for (size_t f = 0; f < functions.size(); ++f) {
            const double mean = sum[f] / n, se = std::sqrt((sq[f] / n - mean * mean) / n);
            std::printf("stream %llu, %s: mean - centre value %+.2e, %.2f standard errors\n",
                        static_cast<unsigned long long>(stream), functions[f].what, mean, mean / se);
            EXPECT_LT(std::abs(mean), 4.5 * se) << functions[f].what << ", stream " << stream;
        }
    }
}

// The table's own mean of each function, without sampling: every cell's probability (what its
// alias entries give it) times the function's mean over the cell (4 x 4 Gauss-Legendre points),
// over the eight quadrants of the top and bottom faces and the sixteen of the side faces, against
// the value at the centre. What is left is the table's bias: a fraction of the function's spread
// over the exit points far below what a walk's steps resolve (an equal-probability quadtree of as
// many cells, uniform within each, missed by 5e-3 to 7e-3 of the spread).
TEST(SlabStep, TableBiasIsFarBelowTheSpreadOfAStep) {
    const Slab_Box_Tables& t = slab_box_tables();
    auto probabilities = [](const std::array<Slab_Alias_Cell, slab_cells>& cells) {
        std::vector<double> p(slab_cells, 0.0);
        for (size_t k = 0; k < slab_cells; ++k) {
            p[k] += cells[k].keep;
            p[cells[k].alias] += 1.0 - cells[k].keep;
        }
        for (double& v : p) v /= slab_cells;
        return p;
    };
    const std::vector<double> top = probabilities(t.top), side = probabilities(t.side);
    const double gx[4] = {-0.8611363115940526, -0.3399810435848563, 0.3399810435848563, 0.8611363115940526};
    const double gw[4] = {0.3478548451374538, 0.6521451548625461, 0.6521451548625461, 0.3478548451374538};
    const double k = 0.6;
    const std::vector<Harmonic> functions = {
        {"z^2 - x^2", [](const V3d& p) { return p.z * p.z - p.x * p.x; }, 0.0},
        {"x^4 - 6 x^2 z^2 + z^4",
         [](const V3d& p) { return p.x * p.x * p.x * p.x - 6 * p.x * p.x * p.z * p.z + p.z * p.z * p.z * p.z; }, 0.0},
        {"cos(k x) cos(k y) cosh(sqrt2 k z)",
         [k](const V3d& p) { return std::cos(k * p.x) * std::cos(k * p.y) * std::cosh(std::sqrt(2.0) * k * p.z); },
         1.0},
        {"exp(k x) cos(k z)", [k](const V3d& p) { return std::exp(k * p.x) * std::cos(k * p.z); }, 1.0},
    };
    for (const Harmonic& h : functions) {
        double mean = 0.0, square = 0.0;
        // Mean over a cell [u0, u1] x [v0, v1] of a face, mapped to space by `at`, for all signs.
        auto add = [&](double weight, double u0, double u1, double v0, double v1, auto at) {
            double m = 0.0, q = 0.0;
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) {
                    const double u = 0.5 * (u0 + u1) + 0.5 * (u1 - u0) * gx[i];
                    const double v = 0.5 * (v0 + v1) + 0.5 * (v1 - v0) * gx[j];
                    for (int s = 0; s < 4; ++s) {
                        const double f = h.u(at(s & 1 ? -u : u, s & 2 ? -v : v)) - h.at_centre;
                        m += gw[i] * gw[j] / 16 * f;
                        q += gw[i] * gw[j] / 16 * f * f;
                    }
                }
            mean += weight * m / 4;
            square += weight * q / 4;
        };
        const double pz = t.z_face_probability;
        for (size_t c = 0; c < slab_cells; ++c) {
            const double w = a / slab_top_columns;
            const double u0 = static_cast<double>(c % slab_top_columns) * w, v0 = static_cast<double>(c / slab_top_columns) * w;
            for (double zf : {1.0, -1.0})
                add(pz / 2 * top[c], u0, u0 + w, v0, v0 + w, [zf](double u, double v) { return V3d(u, v, zf); });
            const double ws = a / slab_side_columns, hs = 1.0 / slab_side_rows;
            const double s0 = static_cast<double>(c % slab_side_columns) * ws, z0 = static_cast<double>(c / slab_side_columns) * hs;
            for (double f : {a, -a}) {
                add((1 - pz) / 4 * side[c], s0, s0 + ws, z0, z0 + hs, [f](double u, double v) { return V3d(f, u, v); });
                add((1 - pz) / 4 * side[c], s0, s0 + ws, z0, z0 + hs, [f](double u, double v) { return V3d(u, f, v); });
            }
        }
        const double spread = std::sqrt(square - mean * mean);
        std::printf("%s: the table's mean - centre value %+.2e, %.2e of the spread over the exit points\n", h.what,
                    mean, mean / spread);
        EXPECT_LT(std::abs(mean), 2e-4 * spread) << h.what;
    }
}

// Against a walk on spheres in the same box (independent of the tables: each step a uniform
// point on the largest sphere around the walker, until it comes within 1e-7 of a face): the
// share of exits through the top and bottom within a few binomial errors, and the exit point's
// distance across the top face from the start, and its height on a side face, by the
// Kolmogorov-Smirnov two-sample bound at 1e-4.
TEST(SlabStep, ExitPointAgreesWithAWalkOnSpheres) {
    const uint64_t n = 300000;
    Walk_Random_State g = seeded(7), h = seeded(8);
    std::vector<double> table_across, table_up, sphere_across, sphere_up;
    for (uint64_t i = 0; i < n; ++i) {
        const V3d p = sample_slab_box_point(g);
        if (std::abs(p.z) == 1.0) table_across.push_back(std::hypot(p.x, p.y));
        else table_up.push_back(std::abs(p.z));
    }
    for (uint64_t i = 0; i < n; ++i) {
        V3d p(0, 0, 0);
        for (;;) {
            const double r = std::min({a - std::abs(p.x), a - std::abs(p.y), 1.0 - std::abs(p.z)});
            if (r < 1e-7) break;
            p += sample_unit_sphere_point(h) * r;
        }
        const double to_z = 1.0 - std::abs(p.z), to_side = a - std::max(std::abs(p.x), std::abs(p.y));
        if (to_z <= to_side) sphere_across.push_back(std::hypot(p.x, p.y));
        else sphere_up.push_back(std::abs(p.z));
    }
    const double share_table = static_cast<double>(table_across.size()) / n;
    const double share_sphere = static_cast<double>(sphere_across.size()) / n;
    const double se = std::sqrt(2 * share_sphere * (1 - share_sphere) / n);
    std::printf("top and bottom: %.5f from the table (%.5f compiled in), %.5f by the walk on spheres (+- %.5f)\n",
                share_table, slab_box_tables().z_face_probability, share_sphere, se);
    EXPECT_LT(std::abs(share_table - share_sphere), 4.5 * se);
    EXPECT_LT(std::abs(slab_box_tables().z_face_probability - share_sphere), 4.5 * se / std::sqrt(2.0));
    auto bound = [](size_t u, size_t v) {
        return 2.11 * std::sqrt(static_cast<double>(u + v) / (static_cast<double>(u) * static_cast<double>(v)));
    };
    const double across = ks_two_sample(table_across, sphere_across);
    const double up = ks_two_sample(table_up, sphere_up);
    std::printf("K-S distance across the top face %.4f (bound %.4f), up a side face %.4f (bound %.4f)\n", across,
                bound(table_across.size(), sphere_across.size()), up, bound(table_up.size(), sphere_up.size()));
    EXPECT_LT(across, bound(table_across.size(), sphere_across.size()));
    EXPECT_LT(up, bound(table_up.size(), sphere_up.size()));
}

struct Value {
    double C, sigma;
    std::vector<double> couplings, coupling_sigmas;
    double steps_per_walk;
};

// A solver's values after `walks` walks, and the steps of a sample of its walks through the walk
// itself (one walker thread: the walks are the same on every machine).
Value run_solver(const World& world, size_t electrode, const std::vector<size_t>& others, uint64_t walks,
                 bool slab) {
    Cube_Overworld cw(world);
    cw.run();
    auto& s = cw.solvers.at(electrode);
    s.slab_steps = slab;
    s.gauss_dilation = 0;  // the same surface with and without the step
    capacitance_test::simulate(cw, s, walks);
    Walk_Context ctx = capacitance_test::walk_context(cw);
    ctx.slab_steps = slab;
    Value v{s.get_capacitance(s.own_entry(), false), s.get_capacitance_error(s.own_entry(), false), {}, {},
            walk_sampling_test::mean_steps_of_walks(s, ctx)};
    for (size_t o : others) {
        v.couplings.push_back(s.get_capacitance(cw.solvers.at(o).own_entry(), false));
        v.coupling_sigmas.push_back(s.get_capacitance_error(cw.solvers.at(o).own_entry(), false));
    }
    return v;
}

// Walks that take the flat box step in the laminate and the cover reach values known without
// our walk: the button on 1.6 mm laminate over ground with air above (3.0110 pF, method of
// moments on this pixel mask, bench/layered_capacitance.py), and the middle strip of the slider
// under 1 mm glass (4.7724 pF self, 1.0337 pF to either neighbour, method of moments with the
// stack's Green's function; CapacitancePhysics.SliderSheetsBetweenLaminateAndGlassMatchMethodOfMoments).
// Allowed: three of the run's errors and 0.3 % (the capture shell's known share) plus the
// reference's 0.1 %. The walks are much shorter with the step than without.
TEST(SlabStep, CapacitancesWithTheStepMatchReferences) {
    struct Row {
        const char* what;
        World world;
        size_t electrode;
        std::vector<size_t> others;
        double reference;
        std::vector<double> coupling_references;
        uint64_t walks;
    };
    const World button = capacitance_test::button_on_laminate_world();
    const std::vector<Row> rows = {
        {"button on laminate, 127 dpi", button, 1, {}, 3.0110e-12, {}, 3000000},
        {"slider's middle strip under glass, 254 dpi", capacitance_test::slider_world(254, 0.0), 2, {1, 3},
         4.7724e-12, {1.0337e-12, 1.0337e-12}, 6000000},
    };
    for (const Row& row : rows) {
        const Value with = run_solver(row.world, row.electrode, row.others, row.walks, true);
        const Value without = run_solver(row.world, row.electrode, row.others, 0, false);
        std::printf("%s: C = %.5f +- %.5f pF against %.5f pF (%+.3f %%, %.2f errors); %.1f steps a walk, %.1f "
                    "with cube steps alone\n",
                    row.what, with.C * 1e12, with.sigma * 1e12, row.reference * 1e12, 100 * (with.C / row.reference - 1),
                    (with.C - row.reference) / with.sigma, with.steps_per_walk, without.steps_per_walk);
        ASSERT_GT(with.sigma, 0.0) << row.what;
        EXPECT_LT(with.sigma, 0.004 * row.reference) << row.what;
        EXPECT_LE(std::abs(with.C - row.reference), 3 * with.sigma + 0.004 * row.reference) << row.what;
        for (size_t i = 0; i < row.coupling_references.size(); ++i) {
            const double ref = row.coupling_references[i], C = with.couplings[i], s = with.coupling_sigmas[i];
            std::printf("  coupling to %zu: %.5f +- %.5f pF against %.5f pF (%.2f errors)\n", row.others[i], C * 1e12,
                        s * 1e12, ref * 1e12, (C - ref) / s);
            EXPECT_LT(s, 0.02 * ref) << row.what;
            EXPECT_LE(std::abs(C - ref), 3 * s + 0.004 * ref) << row.what << ", coupling " << i;
        }
        EXPECT_LT(with.steps_per_walk, 0.7 * without.steps_per_walk) << row.what;
    }
}

}  // namespace
