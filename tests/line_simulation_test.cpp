#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "brimsel_configuration.h"
#include "debug_output.h"
#include "line_simulation.h"

namespace {

constexpr double pi = 3.14159265358979323846;

// A source straight onto a resistor: the probe shows the drive itself.
void build_drive_probe(Line_Simulation& line) {
    auto& n = line.wire.netlist;
    n.add_component(7, 0.0, "a", "GND", "Vsource");
    n.add_component(1, 50.0, "a", "GND", "R");
    n.add_component(6, 0.0, "a", "", "probe");
}

// Runs a sweep with its developer lines held back; a finished sweep has its 256 rows.
void run_sweep(Line_Simulation& line) {
    testing::internal::CaptureStdout();
    line.run();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(line.done());
    ASSERT_EQ(line.sweep_gains.size(), 256u);
}

std::vector<double> sign_change_times(const Line_Simulation& line) {
    std::vector<double> t;
    const auto& w = line.waveforms.at(0);
    for (uint64_t i = 1; i < w.size(); ++i)
        if ((w[i] > 0) != (w[i - 1] > 0)) t.push_back(line.times[i]);
    return t;
}

TEST(LineSimulation, SquareWaveRunDoublesItsHalfPeriod) {
    Line_Simulation line;
    line.set_frequency(1e9);
    line.wire.time_step = 10e-12;
    build_drive_probe(line);
    line.run();
    EXPECT_TRUE(line.done());
    EXPECT_FALSE(line.running());
    EXPECT_EQ(line.progress.load(), 1.0f);
    const uint64_t N = line.steps_per_period;
    ASSERT_TRUE(N == 100 || N == 99) << N;
    EXPECT_EQ(line.step_count, (256 / N + 40) * N);
    EXPECT_EQ(line.times.size(), line.step_count);
    EXPECT_NEAR(line.time_step, 10e-12, 1e-24);
    EXPECT_GT(line.waveforms[0][0], 0.0);  // starts at +1

    std::vector<double> expected;
    for (int k = 1; k <= 15; ++k) expected.push_back(0.5e-9 * k);
    for (double t = 8.5e-9; t < 16.6e-9; t += 1e-9) expected.push_back(t);
    for (double t = 18.5e-9; t < 42e-9; t += 2e-9) expected.push_back(t);
    const auto got = sign_change_times(line);
    ASSERT_EQ(got.size(), expected.size());
    for (uint64_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-14) << i;

    // A finished run does nothing more.
    line.run();
    EXPECT_EQ(line.times.size(), line.step_count);
}

TEST(LineSimulation, StopKeepsTheLastSampleAndRunContinues) {
    Line_Simulation line;
    line.set_frequency(1e9);
    line.wire.time_step = 10e-12;
    build_drive_probe(line);
    line.request_stop();
    line.run();
    EXPECT_FALSE(line.done());
    EXPECT_FALSE(line.running());
    EXPECT_FALSE(line.stop_requested());
    ASSERT_EQ(line.times.size(), 1u);
    ASSERT_EQ(line.waveforms.at(0).size(), 1u);
    line.run();
    EXPECT_TRUE(line.done());
    EXPECT_EQ(line.times.size(), line.step_count);
    for (uint64_t i = 1; i < line.times.size(); ++i) ASSERT_GT(line.times[i], line.times[i - 1]);
}

TEST(LineSimulation, PrepareRefusesUnusableSteps) {
    for (double f : {0.0, -1.0, std::nan(""), static_cast<double>(INFINITY)}) {
        Line_Simulation line;
        line.set_frequency(f);
        build_drive_probe(line);
        line.run();
        EXPECT_FALSE(line.done());
        EXPECT_FALSE(line.running());
        EXPECT_FALSE(line.prepared);
        EXPECT_NE(line.error_message().find("finite"), std::string::npos);
    }
    Line_Simulation line;
    line.set_frequency(1e9);
    line.wire.time_step = 0.0;
    EXPECT_FALSE(line.prepare());
}

TEST(LineSimulation, NumericFailureEndsTheRunAsStopped) {
    Line_Simulation line;
    line.set_frequency(1e9);
    line.wire.time_step = 10e-12;
    // A capacitor between two otherwise unconnected nodes leaves the system singular.
    line.wire.netlist.add_component(0, 1e-12, "a", "b", "C");
    line.wire.netlist.add_component(6, 0.0, "a", "", "probe");
    line.run();
    EXPECT_FALSE(line.done());
    EXPECT_FALSE(line.running());
    EXPECT_FALSE(line.error_message().empty());
}

TEST(LineSimulation, SweepOfAnRcLowPassGivesItsPowerGain) {
    const double R = 100.0, C = 10e-12;  // RC = 1 ns
    Line_Simulation line;
    line.set_frequency(10e6);
    line.set_sweep_range(500e6, 10e6);
    // 400 samples per cycle at the top frequency: one sample more or less in a measured cycle
    // stays well inside the tolerance.
    line.wire.time_step = 5e-12;
    auto& n = line.wire.netlist;
    n.add_component(7, 0.0, "in", "GND", "Vsource");
    n.add_component(1, R, "in", "out", "R");
    n.add_component(0, C, "out", "GND", "C");
    n.add_component(6, 0.0, "out", "", "probe");
    line.run();
    EXPECT_TRUE(line.done());
    ASSERT_EQ(line.sweep_frequencies.size(), 256u);
    ASSERT_EQ(line.sweep_gains.size(), 256u);
    double worst = 0.0, worst_f = 0.0;
    for (uint64_t k = 0; k < 256; ++k) {
        const double f = line.sweep_frequencies[k];
        EXPECT_NEAR(f, 10e6 + k * (490e6 / 256), 1.0);
        const double w = 2 * pi * f * R * C;
        const double expected = 1.0 / (1.0 + w * w);
        const double e = std::fabs(line.sweep_gains[k].at(0) / expected - 1.0);
        if (e > worst) {
            worst = e;
            worst_f = f;
        }
    }
    std::printf("RC sweep: worst relative gain error %.5f at %g Hz\n", worst, worst_f);
    EXPECT_LT(worst, 0.02) << "at " << worst_f << " Hz";
}

// A series LC trap to ground notches the output at 1/(2 pi sqrt(LC)). The wire's own step gives
// 200 steps per cycle at the start of the sweep and only 125 at the notch, which puts the notch
// several percent high; the sweep refines the step from its highest frequency.
TEST(LineSimulation, SweepFindsAnLcNotchWhereTheClosedFormPutsIt) {
    const double R = 1000.0, L = 1e-3, C = 1e-9;
    const double f0 = 1.0 / (2 * pi * std::sqrt(L * C));  // 159.155 kHz
    Line_Simulation line;
    line.set_frequency(100e3);
    line.set_sweep_range(100e3, 220e3);
    line.wire.time_step = 1.0 / (100e3 * 200);
    auto& n = line.wire.netlist;
    n.add_component(7, 0.0, "in", "GND", "Vsource");
    n.add_component(1, R, "in", "out", "R");
    n.add_component(2, L, "out", "mid", "L");
    n.add_component(0, C, "mid", "GND", "C");
    n.add_component(6, 0.0, "out", "", "probe");
    run_sweep(line);
    if (HasFatalFailure()) return;
    uint64_t lowest = 0;
    for (uint64_t k = 1; k < 256; ++k)
        if (line.sweep_gains[k].at(0) < line.sweep_gains[lowest].at(0)) lowest = k;
    const double notch = line.sweep_frequencies[lowest];
    std::printf("LC notch at %.1f Hz (closed form %.1f Hz)\n", notch, f0);
    // Within one row of the sweep (0.47 kHz, 0.3 %) and what the step still shifts.
    EXPECT_NEAR(notch, f0, 0.008 * f0);
}

// A twin-T notch (R, R, 2C and C, C, R/2) driven from rest, its sweep starting at the notch: every
// row, the first one too, is the steady-state ratio of the output's amplitude to the drive's
// (the mean rectified values of two sines), which ngspice's AC analysis of the same circuit gives.
TEST(LineSimulation, SweepSettlesBeforeItsFirstRow) {
    if (std::system("command -v ngspice > /dev/null 2>&1") != 0) GTEST_SKIP() << "ngspice not installed";
    const double R = 3183.1, C = 1e-9;  // notch at 1 / (2 pi R C) = 50.0 kHz
    const double from = 50e3, to = 100e3;
    Line_Simulation line;
    line.set_frequency(from);
    line.set_sweep_range(from, to);
    line.wire.time_step = 1.0 / (to * 400);
    auto& n = line.wire.netlist;
    n.add_component(7, 0.0, "in", "GND", "Vsource");
    n.add_component(1, R, "in", "a", "R1");
    n.add_component(1, R, "a", "out", "R2");
    n.add_component(0, 2 * C, "a", "GND", "C3");
    n.add_component(0, C, "in", "b", "C1");
    n.add_component(0, C, "b", "out", "C2");
    n.add_component(1, R / 2, "b", "GND", "R3");
    n.add_component(6, 0.0, "out", "", "probe");
    run_sweep(line);
    if (HasFatalFailure()) return;

    const auto dir = std::filesystem::temp_directory_path() / ("korvel_twin_t_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto data = dir / "ac.txt";
    std::ofstream(dir / "twin_t.cir") << "twin-T\nV1 in 0 DC 0 AC 1\nR1 in a " << R << "\nR2 a out " << R << "\nC3 a 0 "
                                      << 2 * C << "\nC1 in b " << C << "\nC2 b out " << C << "\nR3 b 0 " << R / 2
                                      << "\n.control\nac lin 257 " << from << " " << to << "\nwrdata " << data.string()
                                      << " vm(out)\n.endc\n.end\n";
    (void)std::system(("ngspice -b " + (dir / "twin_t.cir").string() + " > " + (dir / "log.txt").string() + " 2>&1").c_str());
    std::vector<std::pair<double, double>> theirs;
    std::ifstream in(data);
    for (double f, v; in >> f >> v;) theirs.emplace_back(f, v);
    std::filesystem::remove_all(dir);
    ASSERT_EQ(theirs.size(), 257u);
    // Within 0.5 % of the drive: the backward-Euler step (400 to 800 per cycle) shifts the notch
    // by under 0.8 %, which moves the amplitude near it by half that. The start-up transient read
    // as the first row was 4 % of the drive.
    for (uint64_t k = 0; k < 256; ++k) {
        ASSERT_NEAR(line.sweep_frequencies[k], theirs[k].first, 1e-6 * to);
        EXPECT_NEAR(std::sqrt(line.sweep_gains[k].at(0)), theirs[k].second, 0.005) << "row " << k << " at " << theirs[k].first << " Hz";
    }
}

TEST(LineSimulation, ConstructionFromAConfiguration) {
    Brimsel_Configuration_container sweep;
    sweep.sine_wave_sweep = true;
    sweep.total_power_loss = true;
    sweep.frequency_from = 5e9;
    sweep.frequency_to = 1e9;
    const Line_Simulation a(7, sweep);
    EXPECT_TRUE(a.sweep_mode);
    EXPECT_EQ(a.sweep_from, 1e9);
    EXPECT_EQ(a.sweep_to, 5e9);
    EXPECT_EQ(a.frequency, 1e9);
    EXPECT_TRUE(a.total_power_loss);
    EXPECT_EQ(a.source_id, 7);

    Brimsel_Configuration_container fixed;
    fixed.frequency = 3e8;
    fixed.total_power_loss = true;
    const Line_Simulation b(1, fixed);
    EXPECT_FALSE(b.sweep_mode);
    EXPECT_EQ(b.frequency, 3e8);
    EXPECT_FALSE(b.total_power_loss);
    EXPECT_EQ(b.sweep_from, 0.0);
    EXPECT_FALSE(b.done());
    EXPECT_FALSE(b.running());
    EXPECT_FALSE(b.stop_requested());
    EXPECT_EQ(b.wire.netlist.find_node("GND"), -1);
    EXPECT_EQ(b.progress.load(), -1.0f);
}

TEST(LineSimulation, WaveformLimits) {
    Line_Simulation line;
    EXPECT_EQ(line.waveform_max(0), -1000.0);
    EXPECT_EQ(line.waveform_min(3), 1000.0);
    line.waveforms = {{-2000.0, -1500.0}};
    EXPECT_EQ(line.waveform_max(0), -1000.0);
    EXPECT_EQ(line.waveform_min(0), -2000.0);
}

// ------------------------------------------------------------------ stopping and releasing

TEST(LineRelease, IdleLineAndContainerWriteOneLineEach) {
    Verbose_Output_Scope verbose;  // the release line is a developer line
    {
        testing::internal::CaptureStdout();
        { Line_Simulation line; }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Stop set in line \n");
    }
    {
        std::vector<Brimsel_Configuration_container> list(1);
        list[0].line_simulations.resize(3);
        for (int i = 0; i < 3; ++i) list[0].line_simulations[i].source_id = i;
        testing::internal::CaptureStdout();
        stop_and_free_line_groups(list);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Stop set in line \nStop set in line \nStop set in line \n");
        EXPECT_TRUE(list.empty());
    }
    {
        // A moved-from line releases silently.
        Line_Simulation a;
        testing::internal::CaptureStdout();
        {
            Line_Simulation b(std::move(a));
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Stop set in line \n");
    }
}

TEST(LineRelease, CopiesShareFlagsAndReleaseWaitsForTheRunMutex) {
    Line_Simulation source;
    {
        Line_Simulation copy(source);
        EXPECT_FALSE(source.stop_requested());
    }
    EXPECT_TRUE(source.stop_requested());  // releasing the copy stops the source's run

    Line_Simulation line;
    std::atomic<bool> released{false};
    std::unique_lock<std::mutex> hold(line.run_mutex());
    std::thread releaser([&] {
        Line_Simulation copy(line);
        copy.stop_and_wait();
        released = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(released.load());
    hold.unlock();
    releaser.join();
    EXPECT_TRUE(released.load());
}

// A run on a worker thread, results read under the results mutex from another, stop and release
// from a third: a ThreadSanitizer build of this test reports no race.
TEST(LineRelease, RunOnAWorkerStoppedAndReleasedFromAnother) {
    auto line = std::make_unique<Line_Simulation>();
    line->set_frequency(1e8);
    line->wire.time_step = 10e-12;
    build_drive_probe(*line);
    std::thread worker([&] { line->run(); });
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        while (reading) {
            (void)line->waveform_max(0);
            std::lock_guard<std::mutex> lock(line->results_mutex());
            (void)line->times.size();
        }
    });
    while (true) {
        std::lock_guard<std::mutex> lock(line->results_mutex());
        if (line->times.size() > 50) break;
    }
    std::thread releaser([&] { line->stop_and_wait(); });
    releaser.join();
    worker.join();
    reading = false;
    reader.join();
    EXPECT_FALSE(line->done());
    EXPECT_FALSE(line->running());
    {
        std::lock_guard<std::mutex> lock(line->results_mutex());
        EXPECT_EQ(line->times.size(), line->step_count);
        EXPECT_LT(line->times.size(), 42u * 1000u);
    }
    line.reset();
}

}  // namespace
