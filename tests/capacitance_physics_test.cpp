// Capacitances from the floating random walk against known values. Every check allows three
// reported standard errors plus a stated allowance for the discretisation of the geometry.
#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <cstdlib>

#include "capacitance_test_world.h"
#include "cube_overworld.h"

namespace {

constexpr double eps0_per_inch = capacitance_factor;  // F per inch
constexpr double pi = 3.14159265358979323846;

Layer make_layer(int32_t type, double eps, int32_t w, int32_t h, double t, std::vector<uint8_t> px = {}) {
    if (px.empty()) px.assign(static_cast<size_t>(w) * h, 0);
    // A source path keeps the raster through the re-stamp of the world build.
    return Layer(type, eps, w, h, t, px, "test-layer", false, DXF_settings(), Drill_settings());
}

// A raster of w x h pixels with metal where `metal(x, y)` says so (x, y pixel centres in inches).
template <class F>
std::vector<uint8_t> raster(int32_t w, int32_t h, double dpi, F metal) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h, 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) px[x + static_cast<size_t>(w) * y] = metal((x + 0.5) / dpi, (y + 0.5) / dpi) ? 1 : 0;
    return px;
}

// Builds and runs the simulation world; stop criteria: a walk budget and a relative error.
std::unique_ptr<Cube_Overworld> build(const World& w) {
    auto cw = std::make_unique<Cube_Overworld>(w);
    cw->run();
    return cw;
}

void simulate(Cube_Overworld& cw, size_t electrode, uint64_t max_walks, double rel_error_percent) {
    cw.limit_seconds_per_electrode = cw.limit_minutes_per_electrode = cw.limit_shared_over_electrodes = false;
    cw.max_simulation_iterations = max_walks;
    cw.min_relative_error = rel_error_percent;
    auto& s = cw.solvers.at(electrode);
    s.enabled = true;
    s.done = false;
    s.run();
}

// Board of side `side` inches carrying one electric layer between two air layers of thickness t.
World plate_world(double side, double dpi, double t, std::vector<uint8_t> px) {
    World w(0.0, side, 0.0, side, dpi, false);
    const int32_t n = static_cast<int32_t>(std::lround(side * dpi));
    w.layers.push_back(make_layer(0, 1.0, n, n, t));
    w.layers.push_back(make_layer(1, 1.0, n, n, 0.0, std::move(px)));
    w.layers.push_back(make_layer(0, 1.0, n, n, t));
    return w;
}

struct Result {
    double C, sigma;
};

Result self_capacitance(Cube_Overworld& cw, size_t e, uint64_t walks) {
    simulate(cw, e, walks, 0.0);
    const auto& s = cw.solvers[e];
    return {s.get_capacitance(s.own_entry(), false), s.get_capacitance_error(s.own_entry(), false)};
}

// The tight physics checks: the run must reach the given relative sigma, and its mean must lie
// within 3 sigma plus what the walk is known to keep (about +0.3 %) of the reference.
void expect_within_walk_residual(const char* what, const Result& r, double ref, double max_relative_sigma) {
    std::printf("%s: C = %.5g pF +- %.3g pF (%.3f %%), deviation %+.3f %%\n", what, r.C * 1e12, r.sigma * 1e12,
                100 * r.sigma / ref, 100 * (r.C / ref - 1));
    ASSERT_GT(r.sigma, 0.0);
    ASSERT_LT(r.sigma, max_relative_sigma * ref) << what;
    EXPECT_LE(std::abs(r.C - ref), 3 * r.sigma + 0.003 * ref) << what;
}

// What the walk cannot remove: the pixel raster of the reference geometry at 50 pixels per
// inch. A circle drawn in 25-pixel staircases adds about 1.5 % more.
constexpr double discretisation_allowance = 0.01;
constexpr double staircase_allowance = 0.02;

TEST(CapacitancePhysics, IsolatedSquarePlateInAir) {
    const double dpi = 50, side = 1.0;
    World w = plate_world(side, dpi, 0.1, std::vector<uint8_t>(50 * 50, 1));
    auto cw = build(w);
    ASSERT_EQ(cw->solvers.size(), 1u);
    const Result r = self_capacitance(*cw, 0, 600000);
    const double ref = 0.3667874 * 4 * pi * eps0_per_inch * side;  // 1.0366 pF
    std::printf("square plate: C = %.5g pF +- %.3g pF, reference %.5g pF\n", r.C * 1e12, r.sigma * 1e12, ref * 1e12);
    ASSERT_GT(r.sigma, 0.0);
    EXPECT_LT(r.sigma, 0.03 * ref);
    EXPECT_LE(std::abs(r.C - ref), 3 * r.sigma + discretisation_allowance * ref);
}

TEST(CapacitancePhysics, DiscInAir) {
    const double dpi = 50, R = 0.5;
    World w = plate_world(1.0, dpi, 0.1, raster(50, 50, dpi, [&](double x, double y) {
        return (x - 0.5) * (x - 0.5) + (y - 0.5) * (y - 0.5) < R * R;
    }));
    auto cw = build(w);
    ASSERT_EQ(cw->solvers.size(), 1u);
    const Result r = self_capacitance(*cw, 0, 600000);
    const double ref = 8 * eps0_per_inch * R;  // 0.8996 pF
    std::printf("disc: C = %.5g pF +- %.3g pF, reference %.5g pF\n", r.C * 1e12, r.sigma * 1e12, ref * 1e12);
    ASSERT_GT(r.sigma, 0.0);
    EXPECT_LE(std::abs(r.C - ref), 3 * r.sigma + (discretisation_allowance + staircase_allowance) * ref);
}

// The square plate again, coarse enough that 6 M walks pin it to 0.3 %: with the allowance the
// band is about +-1.2 %, so a systematic error of 1 % in the walk (a surface patch counted twice,
// a biased step table) on top of what the walk keeps fails more often than not, 1.5 % always.
// 10 pixels per inch keeps the metal's edges on pixel edges, so the exact value holds without a
// discretisation allowance; what the walk is known to keep, about +0.3 %, is the allowance.
TEST(CapacitancePhysics, SquarePlateInAirWithinOnePercent) {
    // 1 in plate on a 1.5 in board (0.25 in of air around it in the plane), 0.2 in above and below.
    const double dpi = 10, side = 1.0;
    World w = plate_world(1.5, dpi, 0.2, raster(15, 15, dpi, [](double x, double y) {
        return x >= 0.25 && x < 1.25 && y >= 0.25 && y < 1.25;
    }));
    auto cw = build(w);
    ASSERT_EQ(cw->solvers.size(), 1u);
    const Result r = self_capacitance(*cw, 0, 6000000);
    const double ref = 0.3667874 * 4 * pi * eps0_per_inch * side;
    expect_within_walk_residual("square plate, 10 dpi", r, ref, 0.0035);
}

// A square turned by 45 degrees at 10 pixels per inch: its edge is nothing but staircase steps,
// so every inner corner of the Gaussian surface counts. Reference: the capacitance of this very
// pixel mask, 0.7394 pF, from a method-of-moments solution (bench/staircase_capacitance.py:
// panels of 1/1 to 1/4 pixel extrapolated in the panel size agree within 0.02 %; the same
// program gives the square plate's exact value within 0.004 %). A surface that covered each
// step's inner corner twice read +1.9 % here.
TEST(CapacitancePhysics, StaircaseConductorMatchesMethodOfMoments) {
    const double dpi = 10;
    World w = plate_world(1.5, dpi, 0.2, raster(15, 15, dpi, [](double x, double y) {
        return std::abs(x - 0.75) + std::abs(y - 0.75) < 0.5;
    }));
    auto cw = build(w);
    ASSERT_EQ(cw->solvers.size(), 1u);
    const Result r = self_capacitance(*cw, 0, 6000000);
    const double ref = 0.7394e-12;
    expect_within_walk_residual("turned square, 10 dpi", r, ref, 0.004);
}

// A 10 mm disc button on 1.6 mm of permittivity 4.8 over a ground plane, 40 mm board, 127 pixels
// per inch (a 50-pixel staircase). Reference: this pixel mask on an unbounded slab over unbounded
// ground, 3.0110 pF, by the method of moments with the slab's image series
// (bench/staircase_capacitance.py); the finite board changes it by less than the allowance.
// The walk crosses the air/laminate interface beside the metal edge on most walks.
TEST(CapacitancePhysics, ButtonOnLaminateMatchesMethodOfMoments) {
    auto cw = build(capacitance_test::button_on_laminate_world());
    ASSERT_EQ(cw->solvers.size(), 2u);
    const Result res = self_capacitance(*cw, 1, 12000000);
    const double ref = 3.0110e-12;
    expect_within_walk_residual("button on laminate, 127 dpi", res, ref, 0.003);
}

// Two 1 in x 1 in plates with 0.05 in of permittivity 4 between them and air outside.
World parallel_plates_world() {
    const double dpi = 50;
    World w(0.0, 1.0, 0.0, 1.0, dpi, false);
    std::vector<uint8_t> full(50 * 50, 1);
    w.layers.push_back(make_layer(0, 1.0, 50, 50, 0.1));
    w.layers.push_back(make_layer(1, 1.0, 50, 50, 0.0, full));
    w.layers.push_back(make_layer(0, 4.0, 50, 50, 0.05));
    w.layers.push_back(make_layer(1, 1.0, 50, 50, 0.0, full));
    w.layers.push_back(make_layer(0, 1.0, 50, 50, 0.1));
    return w;
}

TEST(CapacitancePhysics, ParallelPlatesWithDielectricReciprocityAndSumRule) {
    auto cw = build(parallel_plates_world());
    ASSERT_EQ(cw->solvers.size(), 2u);
    simulate(*cw, 0, 300000, 0.0);
    simulate(*cw, 1, 300000, 0.0);
    const auto& a = cw->solvers[0];
    const auto& b = cw->solvers[1];
    const double cab = a.get_capacitance(3, false), sab = a.get_capacitance_error(3, false);
    const double cba = b.get_capacitance(2, false), sba = b.get_capacitance_error(2, false);
    const double plate = 4.0 * eps0_per_inch * 1.0 / 0.05;  // eps A / d = 17.99 pF
    std::printf("plates: C_AB = %.5g +- %.3g pF, C_BA = %.5g +- %.3g pF, eps A/d = %.5g pF\n", cab * 1e12, sab * 1e12,
                cba * 1e12, sba * 1e12, plate * 1e12);
    ASSERT_GT(sab, 0.0);
    ASSERT_GT(sba, 0.0);
    // Fringing adds to eps A/d; in air outside the gap it stays below 10 % for d/a = 0.05.
    for (const auto& [c, s] : {std::pair{cab, sab}, std::pair{cba, sba}}) {
        EXPECT_GE(c, plate * (1 - discretisation_allowance) - 3 * s);
        EXPECT_LE(c, plate * (1.10 + discretisation_allowance) + 3 * s);
    }
    EXPECT_LE(std::abs(cab - cba), 3 * std::hypot(sab, sba));
    // Sum rule: the self capacitance is the coupling to the other plate plus the far field
    // ("infinity", the lost walks). Within one solver's sums it holds whatever the walks do (the
    // paired first steps cancel), so the coupling comes from the other plate's own walks. The
    // self and far-field values share their walks: their errors add linearly.
    for (const auto* s : {&a, &b}) {
        const auto* t = s == &a ? &b : &a;
        const double self = s->get_capacitance(s->own_entry(), false), ss = s->get_capacitance_error(s->own_entry(), false);
        const double far = s->get_capacitance(1, false), sf = s->get_capacitance_error(1, false);
        const double coupling = t->get_capacitance(s->own_entry(), false), sc = t->get_capacitance_error(s->own_entry(), false);
        ASSERT_GT(sc, 0.0);
        ASSERT_GT(far, 0.0);
        EXPECT_LE(std::abs(self - (coupling + far)), 3 * std::hypot(ss + sf, sc)) << s->name;
        // The far field of two close plates is a small share of the whole.
        EXPECT_LT(far, 0.1 * self) << s->name;
    }
}

// Two 1 in plates on both faces of a 0.0625 in laminate of permittivity 4.8, 2 in x 2 in, at
// 10 pixels per inch (the plates' edges lie on pixel edges). Reference from a boundary-element
// solver: C11 = 19.14 pF and Cm = 18.48 pF for 35 um copper, both about 0.4 % lower for
// zero-thickness copper. The walk's own error and 0.25 % for the reference leave a tolerance
// below 1 %: the finite-difference bias of the first step (+0.8 % here) would show.
TEST(CapacitancePhysics, PlatesOnLaminateMatchBoundaryElementReference) {
    const double dpi = 10, side = 2.0;
    const int32_t n = 20;
    World w(0.0, side, 0.0, side, dpi, false);
    auto plate = raster(n, n, dpi, [](double x, double y) { return x >= 0.5 && x < 1.5 && y >= 0.5 && y < 1.5; });
    w.layers.push_back(make_layer(0, 1.0, n, n, 0.25));
    w.layers.push_back(make_layer(1, 1.0, n, n, 0.0, plate));
    w.layers.push_back(make_layer(0, 4.8, n, n, 0.0625));
    w.layers.push_back(make_layer(1, 1.0, n, n, 0.0, plate));
    w.layers.push_back(make_layer(0, 1.0, n, n, 0.25));
    auto cw = build(w);
    ASSERT_EQ(cw->solvers.size(), 2u);
    simulate(*cw, 0, 2000000, 0.0);
    const auto& s = cw->solvers[0];
    const double c11 = s.get_capacitance(2, false), s11 = s.get_capacitance_error(2, false);
    const double cm = s.get_capacitance(3, false), sm = s.get_capacitance_error(3, false);
    const double ref11 = 19.14e-12 * 0.996, refm = 18.48e-12 * 0.996;
    std::printf("laminate plates: C11 = %.5g +- %.3g pF (ref %.5g), Cm = %.5g +- %.3g pF (ref %.5g)\n", c11 * 1e12,
                s11 * 1e12, ref11 * 1e12, cm * 1e12, sm * 1e12, refm * 1e12);
    ASSERT_GT(s11, 0.0);
    ASSERT_LT(s11, 0.003 * ref11);
    ASSERT_LT(sm, 0.003 * refm);
    EXPECT_LE(std::abs(c11 - ref11), 3 * s11 + 0.0025 * ref11);
    EXPECT_LE(std::abs(cm - refm), 3 * sm + 0.0025 * refm);
}

// The slider under a cover glass (capacitance_test::slider_world: three 5 x 15 mm electrodes,
// 0.5 mm gaps, 1.6 mm FR4 of permittivity 4.8 over ground, 1 mm glass of permittivity 7, 40 mm
// board, 254 dpi so that every edge lies on a pixel edge): the middle electrode's self
// capacitance and its coupling to either neighbour. References from the method of moments with
// the stack's own Green's function (bench/layered_capacitance.py slider --length 15 --below 4.8
// [--copper 0.035]; dielectrics and ground unbounded, a 60 mm board reads the same within 0.03 %):
// the 1/n^2 extrapolations from two pairs of meshes agree within 0.04 %; the copper's side walls
// in 4 panels instead of 2 add 0.05 % and 0.1 %, taken in.
constexpr double slider_sheet_self = 4.7724e-12, slider_sheet_coupling = 1.0337e-12;
constexpr double slider_copper_self = 4.967e-12, slider_copper_coupling = 1.1235e-12;

struct Slider_Reading {
    Result self, left, right;
};

Slider_Reading run_slider(double copper, uint64_t walks) {
    auto cw = build(capacitance_test::slider_world(254, copper));
    EXPECT_EQ(cw->solvers.size(), 4u);
    simulate(*cw, 2, walks, 0.0);
    const auto& s = cw->solvers.at(2);
    auto entry = [&](int32_t e) { return Result{s.get_capacitance(e, false), s.get_capacitance_error(e, false)}; };
    const Slider_Reading r{entry(s.own_entry()), entry(cw->solvers.at(1).own_entry()), entry(cw->solvers.at(3).own_entry())};
    std::printf("slider, copper %.0f um: self %.5f +- %.5f pF, couplings %.5f +- %.5f and %.5f +- %.5f pF\n",
                copper / capacitance_test::mm * 1000, r.self.C * 1e12, r.self.sigma * 1e12, r.left.C * 1e12,
                r.left.sigma * 1e12, r.right.C * 1e12, r.right.sigma * 1e12);
    return r;
}

// Sheets between laminate and glass: walks cross the interface next to every electrode edge,
// where most of the coupling's field lies. Besides the reported error, 0.1 % for the reference.
// The sheets also read what sheets are known to miss against 35 um copper: the field between
// the copper edges across the gaps, a few percent of the self capacitance and more of the
// coupling.
TEST(CapacitancePhysics, SliderSheetsBetweenLaminateAndGlassMatchMethodOfMoments) {
    const Slider_Reading r = run_slider(0.0, 40000000);
    ASSERT_LT(r.self.sigma, 0.002 * slider_sheet_self);
    EXPECT_LE(std::abs(r.self.C - slider_sheet_self), 3 * r.self.sigma + 0.001 * slider_sheet_self);
    for (const Result& m : {r.left, r.right}) {
        ASSERT_LT(m.sigma, 0.005 * slider_sheet_coupling);
        EXPECT_LE(std::abs(m.C - slider_sheet_coupling), 3 * m.sigma + 0.001 * slider_sheet_coupling);
        EXPECT_LT(m.C, 0.94 * slider_copper_coupling);
    }
    EXPECT_LT(r.self.C, 0.97 * slider_copper_self);
}

// The same slider with 35 um copper as a thick electric layer: both values within 3 reported
// errors plus 0.3 % of the reference (its side walls are meshed more coarsely than the sheets),
// and within the 2 % a user may expect of it, where the sheets miss the coupling by 8 %.
// (capacitance_accuracy_bench --case slider_thick pins it closer: 120 M walks read the self
// capacitance 0.03 % +- 0.22 % low and the coupling 0.2 % +- 0.54 % high.)
TEST(CapacitancePhysics, ThickCopperSliderMatchesMethodOfMoments) {
    const Slider_Reading r = run_slider(0.035 * capacitance_test::mm, 40000000);
    ASSERT_LT(r.self.sigma, 0.005 * slider_copper_self);
    EXPECT_LE(std::abs(r.self.C - slider_copper_self), 3 * r.self.sigma + 0.003 * slider_copper_self);
    EXPECT_LE(std::abs(r.self.C - slider_copper_self), 0.02 * slider_copper_self);
    for (const Result& m : {r.left, r.right}) {
        ASSERT_LT(m.sigma, 0.01 * slider_copper_coupling);
        EXPECT_LE(std::abs(m.C - slider_copper_coupling), 3 * m.sigma + 0.003 * slider_copper_coupling);
        EXPECT_LE(std::abs(m.C - slider_copper_coupling), 0.02 * slider_copper_coupling);
    }
}

// The error bars mean what they say: runs on independent random streams scatter as much as
// each run's reported standard error, for the self term and for a coupling term. The default
// stream (offset 0) repeats itself exactly and another offset does not. 40 runs leave the scatter itself about 11 % uncertain
// for a normal spread, more for these plates' heavy-tailed walks (sets of 20 runs ranged from 0.50 to 1.46 of the reported
// error, with flat box steps in the laminate and without, 1.01 over 160 runs), so the band is wide; reruns that repeat
// each other (scatter 0) or error bars off by half fail.
TEST(CapacitancePhysics, IndependentRunsScatterAsTheirErrorBars) {
    const double dpi = 10, side = 2.0;
    const int32_t n = 20;
    World w(0.0, side, 0.0, side, dpi, false);
    auto plate = raster(n, n, dpi, [](double x, double y) { return x >= 0.5 && x < 1.5 && y >= 0.5 && y < 1.5; });
    w.layers.push_back(make_layer(0, 1.0, n, n, 0.25));
    w.layers.push_back(make_layer(1, 1.0, n, n, 0.0, plate));
    w.layers.push_back(make_layer(0, 4.8, n, n, 0.0625));
    w.layers.push_back(make_layer(1, 1.0, n, n, 0.0, plate));
    w.layers.push_back(make_layer(0, 1.0, n, n, 0.25));
    auto run = [&](uint64_t offset) {
        auto cw = build(w);
        cw->solvers.at(0).stream_offset = offset;
        simulate(*cw, 0, 20000, 0.0);
        const auto& s = cw->solvers[0];
        return std::array<double, 4>{s.get_capacitance(2, false), s.get_capacitance_error(2, false),
                                     s.get_capacitance(3, false), s.get_capacitance_error(3, false)};
    };
    {
        // The default seeding is reproducible. On one thread the batches are the same too (with
        // more threads the walks are the same but the batches they are folded in are not).
        const int threads = omp_get_max_threads();
        omp_set_num_threads(1);
        const auto a = run(0), b = run(0);
        omp_set_num_threads(threads);
        EXPECT_EQ(a, b);
        EXPECT_NE(a[0], run(1)[0]);
    }
    constexpr int K = 40;
    std::array<double, 4> sum{}, sum2{};
    for (int k = 1; k <= K; ++k) {
        const auto r = run(static_cast<uint64_t>(k));
        for (int i = 0; i < 4; ++i) {
            sum[i] += r[i];
            sum2[i] += r[i] * r[i];
        }
    }
    for (int term : {0, 2}) {
        const double mean = sum[term] / K;
        const double scatter = std::sqrt(std::max(0.0, (sum2[term] - K * mean * mean) / (K - 1)));
        const double reported = sum[term + 1] / K;
        std::printf("term %d: scatter of %d runs %.4g pF, mean reported error %.4g pF, ratio %.3f\n", term, K,
                    scatter * 1e12, reported * 1e12, scatter / reported);
        EXPECT_GT(scatter / reported, 0.6) << term;
        EXPECT_LT(scatter / reported, 1.5) << term;
    }
}

// A run of a few hundred walks ends before any walker thread has a whole batch: it still
// delivers its value and a spread, and they are those of the walks made. Thirty such runs of the
// square plate average to its exact capacitance within three standard errors of their mean (plus
// what the walk keeps), and scatter as their reported errors say (loosely: how the walks fall into
// two to five batches depends on the threads' timing, and an error from so few batches of
// heavy-tailed walks reads low on average).
TEST(CapacitancePhysics, ShortRunsDeliverTheirValuesAndErrors) {
    const double dpi = 10, side = 1.0;
    const World w = plate_world(1.5, dpi, 0.2, raster(15, 15, dpi, [](double x, double y) {
        return x >= 0.25 && x < 1.25 && y >= 0.25 && y < 1.25;
    }));
    const double ref = 0.3667874 * 4 * pi * eps0_per_inch * side;
    const int threads = omp_get_max_threads();
    for (const int t : {1, 8}) {
        omp_set_num_threads(t);
        constexpr int K = 30;
        double sum = 0, sum2 = 0, reported = 0;
        for (int k = 1; k <= K; ++k) {
            auto cw = build(w);
            auto& s = cw->solvers.at(0);
            s.stream_offset = static_cast<uint64_t>(k);
            const Result r = self_capacitance(*cw, 0, 300);
            ASSERT_EQ(s.walk_count, 300u);
            ASSERT_GE(s.batch_count, 2u) << t << " threads: no spread from 300 walks";
            ASSERT_TRUE(std::isfinite(r.sigma) && r.sigma > 0) << t << " threads";
            sum += r.C;
            sum2 += r.C * r.C;
            reported += r.sigma / K;
        }
        const double mean = sum / K;
        const double scatter = std::sqrt(std::max(0.0, (sum2 - K * mean * mean) / (K - 1)));
        std::printf("%d threads, 300 walks: mean %.4g pF, scatter %.3g pF, mean reported error %.3g pF\n", t,
                    mean * 1e12, scatter * 1e12, reported * 1e12);
        EXPECT_LE(std::abs(mean - ref), 3 * scatter / std::sqrt(double(K)) + 0.003 * ref) << t << " threads";
        EXPECT_GT(scatter / reported, 0.4) << t << " threads";
        EXPECT_LT(scatter / reported, 4.0) << t << " threads";
    }
    omp_set_num_threads(threads);
}

TEST(CapacitancePhysics, FingerRaisesButtonSelfCapacitance) {
    // A round button of radius 0.25 in under a 0.06 in overlay of permittivity 3, a finger of
    // 0.4 in diameter resting on the overlay above it.
    const double dpi = 50;
    World w(0.0, 1.0, 0.0, 1.0, dpi, false);
    w.layers.push_back(make_layer(0, 4.0, 50, 50, 0.06));
    w.layers.push_back(make_layer(1, 1.0, 50, 50, 0.0, raster(50, 50, dpi, [](double x, double y) {
                                      return (x - 0.5) * (x - 0.5) + (y - 0.5) * (y - 0.5) < 0.25 * 0.25;
                                  })));
    w.layers.push_back(make_layer(0, 3.0, 50, 50, 0.06));
    w.finger_probe.enabled = true;
    w.finger_probe.positions = {V3d(0.5, 0.5, 0.0)};
    w.finger_probe.diameter_bottom = w.finger_probe.diameter_top = 0.4f;
    w.finger_probe.length = 1.0f;
    w.probe_not_fixed_potential = true;  // the finger also gets a solver of its own
    auto cw = build(w);
    ASSERT_EQ(cw->solvers.size(), 1u);
    simulate(*cw, 0, 300000, 0.0);
    const auto& s = cw->solvers[0];
    const double cu = s.get_capacitance(2, false), su = s.get_capacitance_error(2, false);
    const double ct = s.get_capacitance_touched(2, false), st = s.get_capacitance_touched_error(2, false);
    const double cf = s.get_capacitance_touched(0, false);  // button to finger
    std::printf("button: untouched %.5g +- %.3g pF, touched %.5g +- %.3g pF, to finger %.4g pF\n", cu * 1e12, su * 1e12,
                ct * 1e12, st * 1e12, cf * 1e12);
    ASSERT_GT(su, 0.0);
    ASSERT_GT(st, 0.0);
    EXPECT_GT(ct - cu, 3 * std::hypot(su, st));
    EXPECT_LT(st, 0.03 * ct);  // the touched value has converged to a few percent
    // The finger takes its coupling from the field that went elsewhere: the self capacitance
    // grows by less than the finger coupling.
    EXPECT_GT(cf, 0.0);
    EXPECT_LE(ct - cu, cf + 3 * std::hypot(su, st));

    // Walks from the finger's own surface see the same finger-to-button coupling.
    auto& probe = cw->solver_template;
    ASSERT_TRUE(probe.is_probe_solver);
    EXPECT_EQ(probe.name, "Touch probe");
    EXPECT_NEAR(probe.probe_surface_offset, 0.003937007874015749, 1e-15);  // resting on the overlay: 0.1 mm
    cw->max_simulation_iterations = 200000;
    probe.done = false;
    probe.run();
    const double cp = probe.get_capacitance(2, false), sp = probe.get_capacitance_error(2, false);
    const double sf = s.get_capacitance_touched_error(0, false);
    std::printf("finger to button: %.4g +- %.3g pF from the finger, %.4g +- %.3g pF from the button\n", cp * 1e12,
                sp * 1e12, cf * 1e12, sf * 1e12);
    ASSERT_GT(sp, 0.0);
    EXPECT_LE(std::abs(cp - cf), 3 * std::hypot(sp, sf) + 0.05 * cf);
}

}  // namespace
