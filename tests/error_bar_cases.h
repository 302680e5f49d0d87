// The cases of the error-bar table (tests/error_bar_statistics_test.cpp) and the runs of one case
// on independent random streams, shared with bench/error_bar_streams_bench.cpp, which runs them on
// many more streams than a test can.
#pragma once

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "capacitance_test_world.h"
#include "cube_overworld.h"

namespace error_bar_cases {

using capacitance_test::mm;
using capacitance_test::plates_world;

inline World plain_button_world(double dpi, bool finger) {
    World w = capacitance_test::button_world(dpi, 2 * mm, 0.0);
    w.finger_probe.enabled = finger;
    w.probe_not_fixed_potential = false;
    return w;
}

// The button under a 3 x 3 area probe of fingers 2 mm above the board: the self capacitance with
// the probe at each of its positions is measured twice by the same walks too.
inline World area_probe_button_world(double dpi) {
    World w = plain_button_world(dpi, false);
    const double c = 20 * mm;
    w.area_probe.enabled = true;
    w.area_probe.position = V3d(c, c, 2 * mm);
    w.area_probe.samples_x = w.area_probe.samples_y = 3;
    w.area_probe.size_x = w.area_probe.size_y = static_cast<float>(8 * mm);
    w.area_probe.diameter_bottom = w.area_probe.diameter_top = static_cast<float>(6 * mm);
    return w;
}

// The button under a finger 0.465 mm above it: on a surface grown 0.8 mm round the button, the
// side starts next to the button's plane lie less than their first step from the finger.
inline World close_finger_button_world(double dpi) {
    World w = capacitance_test::button_world(dpi, 0.465 * mm, 0.0);
    w.probe_not_fixed_potential = false;
    return w;
}

// The three-strip slider under 1 mm of glass with a finger on the glass between the middle strip
// and its neighbour: every change on touch, of the self value and each coupling, is its own.
inline World slider_finger_world(double dpi) {
    World w = capacitance_test::slider_world(dpi, 0.0);
    const double c = 20 * mm;
    w.finger_probe.enabled = true;
    w.finger_probe.positions = {V3d(c + 2.75 * mm, c, 0.0)};
    w.finger_probe.diameter_bottom = w.finger_probe.diameter_top = static_cast<float>(8 * mm);
    w.finger_probe.length = static_cast<float>(40 * mm);
    w.probe_not_fixed_potential = false;
    return w;
}

// The table's scatter check (tests/error_bar_statistics_test.cpp): the streams of a case, and the
// normal quantile of the chi-square band each cell holds, 1 - 0.01 / table_cells for the table's
// cells together.
inline constexpr int table_streams = 160;
inline constexpr int table_cells = 117;
inline constexpr double table_band_z = 3.93;

struct Reading {
    std::string name;
    double value = 0.0, error = 0.0;
};

// Every value the result table shows for the solver's row: the self capacitance (untouched and,
// with a probe, touched) and each coupling the walks reach.
inline std::vector<Reading> readings(const Floating_Random_Walk& s, bool touched) {
    std::vector<Reading> out;
    const Self_Estimate self = s.get_self_capacitance(Sum_Family::untouched, false);
    out.push_back({"self", self.value, self.error});
    // The first of the probe's two position sets (the second is off here: it reads the untouched value).
    const bool area_probe = s.world != nullptr && s.world->stackup.area_probe.enabled;
    const size_t slots = area_probe ? s.get_capacitance_per_position(s.own_entry(), false).size() / 2 : 0;
    for (size_t k = 0; k < slots; k += 4) {
        const Self_Estimate p = s.get_self_capacitance(Sum_Family::position, false, k);
        out.push_back({"self at position " + std::to_string(k), p.value, p.error});
        // What the probe at this position changes, each with the error of that change.
        const Self_Estimate change = s.get_self_capacitance_change(false, Sum_Family::position, k);
        out.push_back({"self change at position " + std::to_string(k), change.value, change.error});
        for (int32_t c = 1; c < static_cast<int32_t>(s.sums.size()); ++c)
            if (c != s.own_entry())
                out.push_back({"column " + std::to_string(c) + " change at position " + std::to_string(k),
                               s.get_capacitance_per_position(c, false)[k] - s.get_capacitance(c, false),
                               s.get_capacitance_change_error(c, false, Sum_Family::position, k)});
    }
    if (touched) {
        const Self_Estimate t = s.get_self_capacitance(Sum_Family::touched, false);
        out.push_back({"self touched", t.value, t.error});
        out.push_back({"finger", s.get_capacitance_touched(0, false), s.get_capacitance_touched_error(0, false)});
        // What the finger changes, each value with the error of the change (the delta display).
        const Self_Estimate change = s.get_self_capacitance_change(false);
        out.push_back({"self change", change.value, change.error});
        for (int32_t c = 1; c < static_cast<int32_t>(s.sums.size()); ++c)
            if (c != s.own_entry())
                out.push_back({"column " + std::to_string(c) + " change",
                               s.get_capacitance_touched(c, false) - s.get_capacitance(c, false),
                               s.get_capacitance_change_error(c, false)});
    }
    for (int32_t c = 1; c < static_cast<int32_t>(s.sums.size()); ++c)
        if (c != s.own_entry())
            out.push_back({"column " + std::to_string(c), s.get_capacitance(c, false), s.get_capacitance_error(c, false)});
    return out;
}

struct Case {
    const char* name;
    std::function<World()> world;
    size_t electrode;
    bool touched;
    uint64_t walks;         // per run of the scatter check
    double target_percent;  // relative target of the stopped runs
    // The start surface (gauss_dilation): as the solver chooses, or one of the grown ones.
    int32_t dilation = gauss_dilation_chosen;
};

inline void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Runs `runs` streams of the case, each on one thread, spread over the machine's threads, each
// thread on its own world. `walks` is the budget; a relative target of 0 switches it off.
inline std::vector<std::vector<Reading>> run_streams(const Case& c, int runs, uint64_t first_stream, uint64_t walks,
                                                     double target_percent, std::vector<uint64_t>* walk_counts = nullptr,
                                                     bool slab_steps = true, int threads = 0,
                                                     const std::function<void(int, const Floating_Random_Walk&)>& seen = {}) {
    std::vector<std::vector<Reading>> out(static_cast<size_t>(runs));
    if (walk_counts) walk_counts->assign(static_cast<size_t>(runs), 0);
    if (threads <= 0) threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()) / 2, 1, 4);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            omp_set_num_threads(1);
            auto cw = std::make_unique<Cube_Overworld>(c.world());
            cw->run();
            for (int k = t; k < runs; k += threads) {
                auto& s = cw->solvers.at(c.electrode);
                s.gauss_dilation = c.dilation;
                s.slab_steps = slab_steps;
                s.clear_statistics();
                s.stream_offset = first_stream + static_cast<uint64_t>(k);
                cw->limit_seconds_per_electrode = cw->limit_minutes_per_electrode = cw->limit_shared_over_electrodes =
                    false;
                cw->max_simulation_iterations = walks;
                cw->min_error = 0.0;
                cw->min_relative_error = target_percent;
                s.enabled = true;
                s.done = false;
                s.run();
                out[static_cast<size_t>(k)] = readings(s, c.touched);
                if (walk_counts) (*walk_counts)[static_cast<size_t>(k)] = s.walk_count;
                if (seen) seen(k, s);
            }
        });
    for (auto& th : pool) th.join();
    return out;
}

// The table's cases: the scatter check's walks per run and the stopped runs' relative target.
inline std::vector<Case> all_cases() {
    return {Case{"button_100dpi", [] { return plain_button_world(100, false); }, 1, false, 200000, 2.0},
            Case{"button_400dpi", [] { return plain_button_world(400, false); }, 1, false, 100000, 2.0},
            Case{"button_1000dpi", [] { return plain_button_world(1000, false); }, 1, false, 100000, 3.0},
            Case{"button_finger_200dpi", [] { return plain_button_world(200, true); }, 1, true, 200000, 2.0},
            Case{"button_finger_800dpi", [] { return plain_button_world(800, true); }, 1, true, 100000, 3.0},
            Case{"area_probe_button_200dpi", [] { return area_probe_button_world(200); }, 1, false, 50000,
                 3.0},
            Case{"plates_10dpi", [] { return plates_world(10); }, 0, false, 20000, 2.0},
            Case{"plates_50dpi_half_percent", [] { return plates_world(50); }, 0, false, 50000, 0.5},
            Case{"slider_254dpi", [] { return capacitance_test::slider_world(254, 0.0); }, 2, false, 50000,
                 2.0},
            Case{"slider_finger_254dpi", [] { return slider_finger_world(254); }, 2, true, 50000, 2.0},
            // The grown start surfaces, whose walks start far from the metal.
            Case{"button_finger_200dpi_grown", [] { return plain_button_world(200, true); }, 1, true, 50000,
                 2.0, gauss_dilation_from_geometry},
            Case{"slider_finger_254dpi_grown", [] { return slider_finger_world(254); }, 2, true, 50000,
                 2.0, gauss_dilation_from_geometry},
            Case{"button_close_finger_254dpi_grown", [] { return close_finger_button_world(254); }, 1, true, 50000,
                 2.0, gauss_dilation_from_geometry},
            // Grown to the layers: tall side faces whose first steps reach past the metal's plane.
            Case{"button_finger_200dpi_layers", [] { return plain_button_world(200, true); }, 1, true, 50000,
                 2.0, gauss_dilation_to_layers},
            Case{"slider_finger_254dpi_layers", [] { return slider_finger_world(254); }, 2, true, 50000,
                 2.0, gauss_dilation_to_layers},
            // Toward the metal across: the plates' faces toward each other half the gap out.
            Case{"plates_50dpi_toward", [] { return plates_world(50); }, 0, false, 20000, 2.0,
                 gauss_dilation_toward_metal},
            Case{"plates_200dpi_toward", [] { return plates_world(200); }, 0, false, 20000, 2.0,
                 gauss_dilation_toward_metal}};
}

}  // namespace error_bar_cases
