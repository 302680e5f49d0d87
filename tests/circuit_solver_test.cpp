// Generator waveforms, the cached linear solver, the history look-ups and element stamps.
#include <gtest/gtest.h>

#include <cmath>

#include "circuit.h"
#include "crosstalk.h"
#include "debug_output.h"
#include "s11_spectrum.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

Component_square_wave_signal_generator quiet_generator(double a, double f, double rise) {
    CaptureStdout();
    Component_square_wave_signal_generator g(a, f, rise, 0, -1);
    GetCapturedStdout();
    return g;
}

double value_at(Component_square_wave_signal_generator& g, double t, double dt = 0.0) {
    g.update_value(t, dt);
    return g.value;
}

}  // namespace

TEST(SquareWaveGenerator, ConstructorLineAndSquareWaveShape) {
    CaptureStdout();
    Component_square_wave_signal_generator g = [] {
        Verbose_Output_Scope verbose;  // the constructor's line is a developer line
        return Component_square_wave_signal_generator(3.3, 1e6, 10e-9, 2, -1);
    }();
    EXPECT_EQ(GetCapturedStdout(), "Adding Component_square_wave_signal_generator v 3.3 f 1e+06 fr 2 t -1\n");
    const double A = 3.3;
    struct Case {
        double t, expected;
    };
    for (const Case k : {Case{0.0, 0.0}, Case{2.5e-9, A / 2}, Case{5e-9, A}, Case{0.25e-6, A}, Case{0.5e-6, 0.0},
                         Case{0.75e-6, -A}, Case{1e-6, 0.0}})
        EXPECT_NEAR(value_at(g, k.t), k.expected, 1e-9 * A) << k.t;
    // With no rise time the edge spans 2.5 simulation steps: at 1.25 ns (half of it) the
    // first half-edge from 0 is complete.
    auto sharp = quiet_generator(1.0, 1e6, 0.0);
    EXPECT_NEAR(value_at(sharp, 1.25e-9 / 2, 1e-9), 0.5, 1e-12);
    EXPECT_NEAR(value_at(sharp, 1.25e-9, 1e-9), 1.0, 1e-12);
    // A generator without a usable frequency is a constant 0 without edges.
    auto dead = quiet_generator(1.0, 0.0, 0.0);
    EXPECT_EQ(value_at(dead, 3e-7), 0.0);
    EXPECT_LT(dead.time_to_next_edge(3e-7), 0.0);
    EXPECT_NEAR(g.time_to_next_edge(0.495e-6), 5e-9, 1e-18);
}

TEST(SquareWaveGenerator, BitStreamPulseAndSine) {
    auto prbs = quiet_generator(1.0, 1e9, 0.0);
    prbs.prbs_mode = true;
    int equal_pairs = 0, high = 0;
    for (int64_t k = 1; k < 200; ++k) {
        const double level = prbs.prbs_level(k);
        EXPECT_EQ(std::fabs(level), 1.0);
        EXPECT_EQ(level, prbs.prbs_level(k));
        equal_pairs += level == prbs.prbs_level(k - 1);
        high += level > 0;
        // Mid-bit the output is the bit's level.
        EXPECT_EQ(value_at(prbs, (static_cast<double>(k) + 0.5) * 1e-9), level);
    }
    EXPECT_GT(high, 60);  // a roughly balanced stream
    EXPECT_LT(high, 140);
    EXPECT_GT(equal_pairs, 50);

    auto pulse = quiet_generator(2.0, 0.0, 0.0);
    pulse.pulse_mode = true;
    EXPECT_DOUBLE_EQ(value_at(pulse, 1.75e-9), 2.0);
    EXPECT_EQ(value_at(pulse, 100e-9), 0.0);
    pulse.sweep_stop_frequency = 1e9;  // tau = 0.35 ns, centre 1.75 ns
    EXPECT_NEAR(value_at(pulse, 1.75e-9 + 0.35e-9), 2.0 * std::exp(-1.0), 1e-12);

    auto sine = quiet_generator(1.0, 1e6, 0.0);
    sine.sine_mode = true;
    EXPECT_NEAR(value_at(sine, 0.25e-6), 1.0, 1e-12);
    const double dt = 1.0 / (3.141592653589793 * 1e6);  // x = f pi dt = 1
    EXPECT_NEAR(value_at(sine, 0.25e-6, dt), 4.0 / 3.0, 1e-12);
}

TEST(CircuitSolver, CachedEliminationAgreesWithAFreshOne) {
    // A ladder with a diode, so that the system has a static and a dynamic block.
    Circuit c;
    c.add_component(4, 1, -1, 2.0);
    c.add_component(1, 1, 2, 100.0);
    c.add_component(0, 2, -1, 1e-9);
    c.add_component(1, 2, 3, 50.0);
    c.add_component(2, 3, 4, 1e-7);
    c.add_component(8, 4, -1, 0.0);
    c.add_component(1, 4, -1, 1e3);
    c.set_time_step(1e-9);
    CaptureStdout();
    c.post_setup();
    GetCapturedStdout();
    ASSERT_GT(c.static_size, 0u);
    ASSERT_LT(c.static_size, c.matrix_size);
    const std::vector<double> x_prev(c.matrix_size, 0.3);
    const std::vector<double> first = c.assemble_and_solve(1e-10, x_prev, 1e-10, 0.0);  // fills the slot
    const std::vector<double> again = c.assemble_and_solve(1e-10, x_prev, 1e-10, 0.0);  // reuses it
    c.step_level = 40;                                                                  // never cached
    const std::vector<double> fresh = c.assemble_and_solve(1e-10, x_prev, 1e-10, 0.0);
    ASSERT_EQ(first.size(), c.matrix_size);
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_NEAR(again[i], first[i], 1e-9 * (1.0 + std::fabs(first[i])));
        EXPECT_NEAR(fresh[i], first[i], 1e-9 * (1.0 + std::fabs(first[i])));
    }
    // The solution satisfies the assembled system.
    for (size_t r = 0; r < c.matrix_size; ++r) {
        double s = 0.0;
        for (size_t k = 0; k < c.matrix_size; ++k) s += c.matrix[r * c.matrix_size + k] * fresh[k];
        EXPECT_NEAR(s, c.rhs[r], 1e-6 * (1.0 + std::fabs(c.rhs[r])));
    }
}

TEST(CircuitSolver, ElementStamps) {
    Circuit c;
    c.add_component(1, 0, 1, 5e-10);   // below 1 nohm: 1e9 S
    c.resistors[0].stamp(c);
    EXPECT_DOUBLE_EQ(c.matrix[0], 1e9);  // no leak of its own: the assembly gives each node one
    EXPECT_DOUBLE_EQ(c.matrix[1], -1e9);
    Circuit v;
    v.voltage_sources.emplace_back(1.5, 3, -1);
    v.voltage_sources[0].branch = 7;
    v.voltage_sources[0].stamp(v);
    EXPECT_EQ(v.matrix[7 * 8 + 3], 1.0);
    EXPECT_EQ(v.matrix[3 * 8 + 7], 1.0);
    EXPECT_EQ(v.matrix[7 * 8 + 7], -1e-9);
    EXPECT_EQ(v.rhs[7], 1.5);
    Circuit m;
    m.generators.emplace_back(1.0, 1e6, 0.0, 2, -1);
    m.generators[0].matched_source = true;
    m.generators[0].stamp(m);
    EXPECT_EQ(m.matrix_size, 3u);
    EXPECT_EQ(m.matrix[2 * 3 + 2], 0.02);
    EXPECT_EQ(m.rhs[2], 0.02);
}

TEST(CircuitSolver, HistoryLookUpsInterpolateAndAverage) {
    Circuit c;
    c.dt_per_bin = 1e-9;
    // Rows hold entry 0 = row number (time grows with the row), history_index 0 -> newest is row 3.
    c.history = c.filtered_history = {{0.0}, {1.0}, {2.0}, {3.0}};
    c.history_index = 0;
    const double t0 = 10e-9;
    EXPECT_DOUBLE_EQ(c.history_value(0, t0, t0), 3.0);
    EXPECT_DOUBLE_EQ(c.history_value(0, t0 - 1e-9, t0), 2.0);
    EXPECT_DOUBLE_EQ(c.history_value(0, t0 - 0.5e-9, t0), 2.5);
    EXPECT_DOUBLE_EQ(c.history_value(5, t0, t0), 0.0);  // entry beyond the rows
    // The mean of a linear ramp over a window is its value at the middle; order and future
    // times do not matter.
    EXPECT_NEAR(c.average_history_window(0, t0 + 5e-9, t0 - 3e-9, t0), 1.5, 1e-12);
    c.filtered_history = {{4.0}, {4.0}, {4.0}, {4.0}};
    EXPECT_NEAR(c.average_history_window(0, t0 - 3e-9, t0, t0), 4.0, 1e-12);
    Circuit empty;
    EXPECT_EQ(empty.history_value(0, 0.0, 0.0), 0.0);
}

TEST(RingDown, CompletionNeedsTimeSamplesAndQuiet) {
    auto g = quiet_generator(1.0, 1e6, 0.0);
    EXPECT_FALSE(ring_down_complete(g, 1.0));  // not a pulse port
    g.pulse_mode = true;
    EXPECT_FALSE(ring_down_complete(g, 8.7e-6));  // before 25 / (0.35 f)... t_min = 8.75 us
    {
        std::lock_guard<std::mutex> lock(g.samples_lock);
        g.samples.assign(199, Generator_Sample{});
    }
    EXPECT_FALSE(ring_down_complete(g, 1.0));
    {
        std::lock_guard<std::mutex> lock(g.samples_lock);
        g.samples.assign(200, Generator_Sample{0.0, 1e-4, 2e-5, 0.0});  // 50 * 2e-5 = 1 mV
    }
    {
        Verbose_Output_Scope verbose;  // the activity line is a developer line
        CaptureStdout();
        EXPECT_FALSE(ring_down_complete(g, 1.0));
        EXPECT_EQ(GetCapturedStdout(), "max_activity 0.001\n");
    }
    {
        std::lock_guard<std::mutex> lock(g.samples_lock);
        for (auto& s : g.samples) s.current = 1e-6;
    }
    CaptureStdout();
    EXPECT_TRUE(ring_down_complete(g, 1.0));
    GetCapturedStdout();
}

TEST(RingDown, PausedStepChangesNothingAndTimeOutEndsTheJob) {
    Analysis_Job job;
    job.circuit = std::make_shared<Circuit>();
    std::atomic<bool> pause{true};
    run_ring_down_step(job, pause);
    EXPECT_FALSE(job.done.load());
    EXPECT_EQ(job.simulated_time, 0.0);
    pause = false;
    job.circuit->set_time_step(1e-9);
    job.end_time = 2.5e-9;
    for (int i = 0; i < 3; ++i) run_ring_down_step(job, pause);
    EXPECT_TRUE(job.done.load());
    EXPECT_NEAR(job.simulated_time, 3e-9, 1e-21);
}

TEST(ReflectionSpectrum, BinsFollowTheZeroPaddedTransformLength) {
    auto g = quiet_generator(1.0, 1e9, 0.0);
    g.pulse_mode = true;
    std::string report = "old";
    EXPECT_TRUE(extract_s11_by_fft(g, 1e-9, 50.0, report, 1e10).empty());
    EXPECT_EQ(report, "old");  // no samples: report kept
    {
        std::lock_guard<std::mutex> lock(g.samples_lock);
        g.samples = {{0.0, 50.0, 1.0, 0.0}};  // V = z0 I: no reflected wave
    }
    CaptureStdout();
    const auto one = extract_s11_by_fft(g, 1e-9, 50.0, report, 1e10);
    GetCapturedStdout();
    ASSERT_EQ(one.size(), 7u);  // N = 16, bins 1..7
    EXPECT_DOUBLE_EQ(one[0].frequency, 1.0 / (16 * 1e-9));
    EXPECT_EQ(one[3].s11_db, -100.0);
    EXPECT_DOUBLE_EQ(one[3].impedance_magnitude, 50.0);
    {
        std::lock_guard<std::mutex> lock(g.samples_lock);
        g.samples.assign(1000, Generator_Sample{0.0, 0.0, 0.0, 0.0});
        g.samples[0].voltage = 1.0;  // zero current everywhere
    }
    CaptureStdout();
    const auto many = extract_s11_by_fft(g, 1e-9, 50.0, report, 1e10);
    GetCapturedStdout();
    ASSERT_EQ(many.size(), 8191u);  // N = 16384, bins 1..8191
    EXPECT_EQ(many[0].impedance_magnitude, 1e9);
    EXPECT_EQ(many[0].reactance, 0.0);
    CaptureStdout();
    EXPECT_TRUE(extract_s11_by_fft(g, 1e-9, 50.0, report, 1e3).empty());  // below the first bin
    GetCapturedStdout();
    EXPECT_EQ(report, "\n=== INTRINSIC ANTENNA RESONANCES (EXTREMUM METHOD) ===\n" + std::string(56, '=') + "\n\n");
}
