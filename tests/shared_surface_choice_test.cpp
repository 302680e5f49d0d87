// Electrodes alike one another share what their start surfaces' pilots showed: which electrodes
// count as alike, and what a run takes from the pilots of those before it.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "capacitance_test_world.h"
#include "cube_overworld.h"
#include "floating_random_walk.h"

namespace {

using capacitance_test::make_layer;
using capacitance_test::mm;

struct Box {
    int32_t x0, y0, x1, y1;  // inclusive pixel bounds
};

void paint(std::vector<uint8_t>& px, int32_t n, const Box& b) {
    for (int32_t y = b.y0; y <= b.y1; ++y)
        for (int32_t x = b.x0; x <= b.x1; ++x) px[static_cast<size_t>(x) + static_cast<size_t>(n) * y] = 1;
}

// The bounding box of a solver's pixels in the world's maps (x0 = INT32_MAX where it has none).
Box box_of(const Cube_Overworld& cw, const Floating_Random_Walk& s) {
    Box b{INT32_MAX, INT32_MAX, -1, -1};
    for (const auto& m : cw.electrode_maps) {
        if (!m) continue;
        for (int32_t y = 0; y < m->height; ++y)
            for (int32_t x = 0; x < m->width; ++x)
                if (m->values[static_cast<size_t>(x) + static_cast<size_t>(m->width) * y] == s.electrode_index + 2)
                    b = {std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x), std::max(b.y1, y)};
    }
    return b;
}

}  // namespace

// A board of rectangles at 100 dpi (laminate 1.6 mm over ground, 1 mm overlay: the stack reaches
// 11 pixels): two equal squares far apart, a 24 x 20 rectangle and the same turned, a square with
// a strip 3 pixels beside it and its mirror image, a square 2 pixels from the board's edge, and a
// square on the overlay's top. Each row compares two of them, with the settings given.
TEST(SharedSurfaceChoice, ElectrodesAreAlikeByShapeRoomLayerAndSettings) {
    const int32_t nx = 200, ny = 120;
    const Box A{15, 15, 34, 34}, B{55, 15, 74, 34}, C{95, 15, 118, 34}, G{140, 15, 159, 38}, D{15, 60, 34, 79},
        E{38, 60, 41, 79}, D2{80, 60, 99, 79}, E2{73, 60, 76, 79}, F{2, 95, 21, 114}, H{140, 70, 159, 89};
    std::vector<uint8_t> copper(static_cast<size_t>(nx) * ny, 0), top(copper.size(), 0);
    for (const Box& b : {A, B, C, G, D, E, D2, E2, F}) paint(copper, nx, b);
    paint(top, nx, H);
    World w(0.0, nx / 100.0, 0.0, ny / 100.0, 100, false);
    w.layers.push_back(make_layer(1, 1.0, nx, ny, 0.0, std::vector<uint8_t>(copper.size(), 1)));
    w.layers.push_back(make_layer(0, 4.8, nx, ny, 1.6 * mm));
    w.layers.push_back(make_layer(1, 1.0, nx, ny, 0.0, copper));
    w.layers.push_back(make_layer(0, 3.0, nx, ny, 1.0 * mm));
    w.layers.push_back(make_layer(1, 1.0, nx, ny, 0.0, top));
    Cube_Overworld cw(w);
    cw.run();
    auto solver_at = [&](const Box& b) -> Floating_Random_Walk& {
        for (auto& s : cw.solvers) {
            const Box f = box_of(cw, s);
            if (f.x0 == b.x0 && f.y0 == b.y0 && f.x1 == b.x1 && f.y1 == b.y1) return s;
        }
        ADD_FAILURE() << "no electrode at " << b.x0 << ", " << b.y0;
        return cw.solvers.at(0);
    };
    const std::array<int32_t, 3> grown{3, 3, 0};
    struct Row {
        const char* name;
        Box a, b;
        bool alike;
        std::array<int32_t, 3> growth_b{3, 3, 0};
        bool b_cube_layers = false, finger = false;
    };
    const std::vector<Row> rows = {
        {"two squares far apart", A, B, true},
        {"a rectangle and the same turned", C, G, true},
        {"a square beside a strip and its mirror image", D, D2, true},
        {"a square and a wider rectangle", A, C, false},
        {"a square alone and one beside a strip", A, D, false},
        {"a square alone and one at the board's edge", A, F, false},
        {"a square under the overlay and one on it", A, H, false},
        {"two squares, one with cube steps in the layers", A, B, false, {3, 3}, true},
        {"two squares whose grown surfaces grow unalike", A, B, false, {2, 3}},
        {"two squares under a finger", A, B, false, {3, 3}, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Floating_Random_Walk& a = solver_at(row.a);
        Floating_Random_Walk& b = solver_at(row.b);
        b.slab_steps = !row.b_cube_layers;
        for (Floating_Random_Walk* s : {&a, &b}) {
            s->finger_probe.enabled = row.finger;
            s->finger_probe.positions = {V3d(1.0, 0.6, 0.1)};
        }
        const Electrode_Kind ka = a.electrode_kind(grown), kb = b.electrode_kind(row.growth_b);
        ASSERT_GE(ka.map, 0);
        ASSERT_GE(kb.map, 0);
        EXPECT_EQ(electrodes_alike(ka, kb), row.alike);
        EXPECT_EQ(electrodes_alike(kb, ka), row.alike);
        EXPECT_TRUE(electrodes_alike(ka, ka));  // under a finger too
        b.slab_steps = true;
        for (Floating_Random_Walk* s : {&a, &b}) s->finger_probe.enabled = false;
    }
    // The room is what lies within the stack's height: 11 pixels here.
    const Electrode_Kind ka = solver_at(A).electrode_kind(grown), kd = solver_at(D).electrode_kind(grown),
                         kf = solver_at(F).electrode_kind(grown);
    EXPECT_EQ(ka.reach, 11);
    EXPECT_EQ(ka.room, (std::array<int32_t, 4>{12, 12, 12, 12}));
    EXPECT_EQ(kd.room, (std::array<int32_t, 4>{4, 12, 12, 12}));
    EXPECT_EQ(kf.room, (std::array<int32_t, 4>{3, 6, 12, 12}));
    EXPECT_EQ(ka.extent, (std::array<int32_t, 2>{20, 20}));
    EXPECT_EQ(ka.pixels, 400);
}

// Five sheet strips of the slider (capacitance_test::slider_world, 254 dpi, a 50 mm board) run
// one after the other on a walk budget long enough for pilots: the second and fourth strip pilot
// (the fourth's choice pools both pilots), the third, alike them, starts on the surface their
// pilots favour without a pilot or first walks of its own; the outer strips, with open room on
// one side, are unlike the inner ones and pilot for themselves. Every self capacitance lies
// within three reported errors and 0.1 % (the references' own spread) of the method of moments
// for the same stack (bench/layered_capacitance.py slider --length 15 --below 4.8 --strips 5,
// n 16 and 24: 4.29916 pF outside, 4.77199 / 4.77202 / 4.77199 pF inside).
TEST(SharedSurfaceChoice, AlikeStripsTakeThePooledChoiceAndMatchTheMethodOfMoments) {
    Cube_Overworld cw(capacitance_test::slider_world(254, 0.0, 50 * mm, 7.0, 5));
    cw.run();
    ASSERT_EQ(cw.solvers.size(), 6u);
    const double reference[6] = {0, 4.29916e-12, 4.77199e-12, 4.77202e-12, 4.77199e-12, 4.29916e-12};
    std::array<Start_Surface_Choice, 6> choices{};
    for (const size_t i : {2, 4, 3, 1, 5}) {
        auto& s = cw.solvers[i];
        capacitance_test::simulate(cw, s, 1500000);
        choices[i] = s.surface_choice;
        const double C = s.get_capacitance(s.own_entry(), false), sigma = s.get_capacitance_error(s.own_entry(), false);
        const Start_Surface_Choice& ch = s.surface_choice;
        std::printf("strip %zu: %s, pilots of %d strips, pilot %llu walks, grown %d px%s, costs %.4g / %.4g / %.4g, "
                    "C = %.5g +- %.3g pF (%+.3f %%)\n",
                    i, ch.shared ? "shared" : "own", ch.pooled, static_cast<unsigned long long>(ch.pilot_walks),
                    ch.growth, ch.to_layers ? " to the layers" : "", ch.standard_cost, ch.grown_cost, ch.layers_cost,
                    C * 1e12, sigma * 1e12, 100 * (C / reference[i] - 1));
        ASSERT_GT(sigma, 0.0);
        EXPECT_LE(std::abs(C - reference[i]), 3 * sigma + 0.001 * reference[i]);
        EXPECT_GT(ch.standard_cost, 0.0);
    }
    // The first two inner strips pilot; the fourth's costs pool both pilots.
    for (const size_t i : {2, 4}) {
        EXPECT_FALSE(choices[i].shared);
        EXPECT_GT(choices[i].pilot_walks, 8192u);
    }
    EXPECT_EQ(choices[2].pooled, 1);
    EXPECT_EQ(choices[4].pooled, 2);
    // The third takes the fourth's choice from the same pooled pilots, with no walks of its own
    // before the run.
    EXPECT_TRUE(choices[3].shared);
    EXPECT_EQ(choices[3].pooled, 2);
    EXPECT_EQ(choices[3].pilot_walks, 0u);
    EXPECT_EQ(choices[3].growth, choices[4].growth);
    EXPECT_EQ(choices[3].to_layers, choices[4].to_layers);
    EXPECT_NEAR(choices[3].standard_cost, choices[4].standard_cost, 0.01 * choices[4].standard_cost);
    EXPECT_EQ(cw.solvers[3].walk_count, 1500000u);
    // The outer strips are unlike the inner ones (the first pools no inner pilot) and pilot for
    // themselves: the first alone, the second with the first's pilots.
    for (const size_t i : {1, 5}) {
        EXPECT_FALSE(choices[i].shared);
        EXPECT_GT(choices[i].pilot_walks, 8192u);
    }
    EXPECT_EQ(choices[1].pooled, 1);
    EXPECT_EQ(choices[5].pooled, 2);

    // The third strip again, its surface built afresh: under a time limit it keeps the standard
    // surface whatever its kind's pilots showed, and with sharing off it pilots for itself.
    auto& s = cw.solvers[3];
    auto run_again = [&](bool share, bool time_limited) {
        s.gauss.collections.clear();
        s.gauss.cumulative_area.clear();
        s.gauss.total_area = 0.0;
        s.clear_statistics();
        s.share_surface_choice = share;
        if (time_limited) {
            cw.limit_seconds_per_electrode = true;
            cw.limit_shared_over_electrodes = cw.limit_minutes_per_electrode = false;
            cw.simulation_limit = 1;
            cw.min_relative_error = cw.min_error = 0.0;
            s.enabled = true;
            s.done = false;
            s.run();
        } else {
            capacitance_test::simulate(cw, s, 1500000);
        }
        return s.surface_choice;
    };
    const Start_Surface_Choice limited = run_again(true, true);
    EXPECT_FALSE(limited.shared);
    EXPECT_EQ(limited.growth, 0);
    EXPECT_EQ(limited.pilot_walks, 0u);
    EXPECT_EQ(s.gauss.dilation, 0);
    EXPECT_GT(s.walk_count, 0u);
    const Start_Surface_Choice own = run_again(false, false);
    EXPECT_FALSE(own.shared);
    EXPECT_EQ(own.pooled, 1);
    EXPECT_GT(own.pilot_walks, 8192u);
}

// Forty streams of the inner strip that takes its kind's choice (the second and fourth strips of
// the five-strip slider piloted first; each stream builds its surface afresh and runs 100 000
// walks from the surface and with the start plan the pooled pilots give): the scatter of the
// streams is what their errors say, chi-square of (value - mean)^2 / error^2 on 39 inside its
// two-sided 99 % band (Wilson-Hilferty), and their mean within three of its errors and 0.1 % of
// the method of moments (4.77202 pF).
TEST(SharedSurfaceChoice, StreamsOfASharedChoiceScatterAsTheirErrors) {
    Cube_Overworld cw(capacitance_test::slider_world(254, 0.0, 50 * mm, 7.0, 5));
    cw.run();
    ASSERT_EQ(cw.solvers.size(), 6u);
    for (const size_t i : {2, 4}) capacitance_test::simulate(cw, cw.solvers[i], 600000);
    auto& s = cw.solvers[3];
    constexpr int streams = 40;
    std::vector<double> value, error;
    int shared = 0;
    for (int k = 0; k < streams; ++k) {
        s.gauss.collections.clear();
        s.gauss.cumulative_area.clear();
        s.gauss.total_area = 0.0;
        s.clear_statistics();
        s.stream_offset = static_cast<uint64_t>(k) + 1;
        capacitance_test::simulate(cw, s, 100000);
        shared += s.surface_choice.shared && s.surface_choice.pilot_walks == 0 ? 1 : 0;
        value.push_back(s.get_capacitance(s.own_entry(), false));
        error.push_back(s.get_capacitance_error(s.own_entry(), false));
        ASSERT_GT(error.back(), 0.0);
    }
    EXPECT_EQ(shared, streams);
    double mean = 0.0, mean_error = 0.0;
    for (int k = 0; k < streams; ++k) mean += value[k] / streams, mean_error += error[k] / streams;
    double chi2 = 0.0;
    for (int k = 0; k < streams; ++k) chi2 += std::pow((value[k] - mean) / error[k], 2);
    const double dof = streams - 1, z = 2.5758293035489, a = 2.0 / (9.0 * dof);
    const double low = dof * std::pow(1.0 - a - z * std::sqrt(a), 3), high = dof * std::pow(1.0 - a + z * std::sqrt(a), 3);
    std::printf("%d streams of the shared strip: mean %.5g pF, error per stream %.3g pF, chi2 %.1f on %.0f (99 %% band "
                "%.1f-%.1f), mean %+.3f %% from the method of moments\n",
                streams, mean * 1e12, mean_error * 1e12, chi2, dof, low, high, 100 * (mean / 4.77202e-12 - 1));
    EXPECT_GT(chi2, low);
    EXPECT_LT(chi2, high);
    EXPECT_LE(std::abs(mean - 4.77202e-12), 3 * mean_error / std::sqrt(streams) + 0.001 * 4.77202e-12);
}

// The three-strip slider (capacitance_test::slider_world, 254 dpi): the outer strips are alike.
// The left one pilots on a long budget; the right one, on a budget too short for a pilot of its
// own, takes the left one's choice where the switch pays for the first walks it forgets (100 000
// walks: 8 192 made, the rest far more than the cost ratio of about 0.4 asks), and keeps the
// standard surface and its first walks where it does not (12 000 walks: the 3 808 still to make
// cost less than a whole run on the grown surface). Values within three errors and 0.1 % of the
// method of moments' 4.29916 pF (bench/layered_capacitance.py slider --length 15 --below 4.8).
TEST(SharedSurfaceChoice, AShortRunTakesTheChoiceOfOnePilotWhereTheSwitchPays) {
    Cube_Overworld cw(capacitance_test::slider_world(254, 0.0));
    cw.run();
    ASSERT_EQ(cw.solvers.size(), 4u);
    capacitance_test::simulate(cw, cw.solvers[1], 600000);
    const Start_Surface_Choice first = cw.solvers[1].surface_choice;
    ASSERT_FALSE(first.shared);
    ASSERT_GT(first.pilot_walks, 8192u);
    ASSERT_GT(first.growth, 0);  // the pilots favour a grown surface
    auto& s = cw.solvers[3];
    struct Row {
        uint64_t walks;
        bool switches;
    };
    for (const Row row : {Row{100000, true}, Row{12000, false}}) {
        SCOPED_TRACE(row.walks);
        s.gauss.collections.clear();
        s.gauss.cumulative_area.clear();
        s.gauss.total_area = 0.0;
        s.clear_statistics();
        capacitance_test::simulate(cw, s, row.walks);
        const Start_Surface_Choice& ch = s.surface_choice;
        const double C = s.get_capacitance(s.own_entry(), false), sigma = s.get_capacitance_error(s.own_entry(), false);
        std::printf("%llu walks: %s, pilots of %d strips, first and pilot walks %llu, grown %d px%s, C = %.5g +- %.3g pF\n",
                    static_cast<unsigned long long>(row.walks), ch.shared ? "shared" : "own", ch.pooled,
                    static_cast<unsigned long long>(ch.pilot_walks), ch.growth, ch.to_layers ? " to the layers" : "",
                    C * 1e12, sigma * 1e12);
        EXPECT_TRUE(ch.shared);
        EXPECT_EQ(ch.pooled, 1);
        EXPECT_EQ(s.walk_count, row.walks);
        if (row.switches) {
            EXPECT_EQ(ch.growth, first.growth);
            EXPECT_EQ(ch.to_layers, first.to_layers);
            EXPECT_GE(ch.pilot_walks, 8192u);  // the first walks, forgotten, and the cost probes
        } else {
            EXPECT_EQ(ch.growth, 0);
            EXPECT_EQ(s.gauss.dilation, 0);
        }
        ASSERT_GT(sigma, 0.0);
        EXPECT_LE(std::abs(C - 4.29916e-12), 3 * sigma + 0.001 * 4.29916e-12);
    }
}

// The five-strip slider run to an error target, strip by strip, once on one thread and once on
// four: every strip takes the same start surface from the same pilots (costs equal to the last
// bit), since the choice reads the first walks' error from batches of consecutive pairs and the
// pilots by pair number, neither of which the threads' share of the walks changes. The first
// inner strip pilots for its kind (three strips alike) and takes what the two after it take.
// With each strip's start surfaces built during the last walks of the strip before it
// (next_in_run), on four threads and on one, the choices are the same again, and on one thread
// every value, error and walk count is that of the runs that build their own surfaces.
TEST(SharedSurfaceChoice, ChoiceIsTheSameOnEveryThreadCount) {
    struct Outcome {
        std::vector<Start_Surface_Choice> choices;
        std::vector<double> values, errors;
        std::vector<uint64_t> walks;
    };
    auto choices_on = [](int threads, bool ahead) {
        Cube_Overworld cw(capacitance_test::slider_world(254, 0.0, 50 * mm, 7.0, 5));
        cw.run();
        EXPECT_EQ(cw.solvers.size(), 6u);
        cw.limit_seconds_per_electrode = cw.limit_minutes_per_electrode = cw.limit_shared_over_electrodes = false;
        cw.max_simulation_iterations = 4000000;
        cw.min_relative_error = 1.0;
        cw.min_error = 0.0;
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        Outcome out;
        for (size_t i = 1; i < cw.solvers.size(); ++i) {
            auto& s = cw.solvers[i];
            s.next_in_run = ahead && i + 1 < cw.solvers.size() ? static_cast<int32_t>(i + 1) : -1;
            s.enabled = true;
            s.done = false;
            s.run();
            out.choices.push_back(s.surface_choice);
            out.values.push_back(s.get_capacitance(s.own_entry(), false));
            out.errors.push_back(s.get_capacitance_error(s.own_entry(), false));
            out.walks.push_back(s.walk_count);
            EXPECT_GT(s.walk_count, 0u);
        }
        omp_set_num_threads(before);
        return out;
    };
    const Outcome serial = choices_on(1, false), ahead = choices_on(1, true), four_ahead = choices_on(4, true),
                  four_serial = choices_on(4, false);
    const std::vector<Start_Surface_Choice>& one = serial.choices;
    EXPECT_EQ(ahead.values, serial.values);
    EXPECT_EQ(ahead.errors, serial.errors);
    EXPECT_EQ(ahead.walks, serial.walks);
    for (const Outcome* other : {&ahead, &four_ahead, &four_serial}) {
        for (size_t i = 0; i < one.size(); ++i) {
            SCOPED_TRACE(i + 1);
            ASSERT_EQ(one.size(), other->choices.size());
            const Start_Surface_Choice &a = one[i], &b = other->choices[i];
            if (other == &ahead)
                std::printf("strip %zu: grown %d px%s, costs %.6g / %.6g / %.6g, %s, pooled %d, pilot %llu walks%s\n",
                            i + 1, a.growth, a.to_layers ? " to the layers" : "", a.standard_cost, a.grown_cost,
                            a.layers_cost, a.shared ? "shared" : "own", a.pooled,
                            static_cast<unsigned long long>(a.pilot_walks), a.second_pilot ? ", piloted twice" : "");
            EXPECT_EQ(a.growth, b.growth);
            EXPECT_EQ(a.to_layers, b.to_layers);
            EXPECT_EQ(a.standard_cost, b.standard_cost);
            EXPECT_EQ(a.grown_cost, b.grown_cost);
            EXPECT_EQ(a.layers_cost, b.layers_cost);
            EXPECT_EQ(a.toward_cost, b.toward_cost);
            EXPECT_EQ(a.shared, b.shared);
            EXPECT_EQ(a.pooled, b.pooled);
            EXPECT_EQ(a.pilot_walks, b.pilot_walks);
            EXPECT_EQ(a.second_pilot, b.second_pilot);
        }
    }
    // The inner strips (2, 3, 4) are alike: the first of them pilots although its own run would
    // not pay for a pilot alone, and all three start on one surface.
    EXPECT_FALSE(one[1].shared);
    EXPECT_GT(one[1].standard_cost, 0.0);
    for (const size_t i : {2, 3}) {
        EXPECT_EQ(one[i].growth, one[1].growth);
        EXPECT_EQ(one[i].to_layers, one[1].to_layers);
    }
}
