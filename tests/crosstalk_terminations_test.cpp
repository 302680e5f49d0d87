// Every termination of the Settings tab on an electrode of any name is the circuit's: what the
// window simulates is what ngspice runs for a netlist written here from the capacitance table
// and the terminations alone, and the window's own export agrees with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "circuit.h"
#include "crosstalk.h"
#include "ngspice_runner.h"

namespace {

std::string sci(double x) { return format_scientific(x); }

// The window's job for the electrodes, built quietly; null (and a failure) when there is none
// or it gives no trace.
Analysis_Job* window_job(Crosstalk_analyzer& analyser, const std::vector<Crosstalk_electrode>& electrodes) {
    testing::internal::CaptureStdout();
    generate_diagram(analyser, electrodes, 0, 0);
    testing::internal::GetCapturedStdout();
    if (analyser.jobs.size() != 1) {
        ADD_FAILURE() << analyser.jobs.size() << " jobs";
        return nullptr;
    }
    Analysis_Job& job = *analyser.jobs[0];
    if (!job.no_trace_reason.empty()) {
        ADD_FAILURE() << job.no_trace_reason;
        return nullptr;
    }
    return &job;
}

// Three electrodes: an aggressor driven by a 1 MHz WaveGen, the electrode under test, a floating
// victim; each read through its IO port. Capacitances in farads, the diagonal to ground.
const char* const modes[] = {"Floating", "GND", "VCC", "Pull-GND", "Pull-VCC", "WaveGen"};
const double table[3][3] = {{2e-12, 1e-12, 0.4e-12}, {1e-12, 3e-12, 1e-12}, {0.4e-12, 1e-12, 2e-12}};
constexpr double supply = 3.3, pull = 50e3, aggressor_frequency = 1e6, own_frequency = 2.5e6;

}  // namespace

TEST(CrosstalkTerminations, EveryTerminationOfANameLikeGroundsOrSuppliesIsApplied) {
    if (std::system("command -v ngspice > /dev/null 2>&1") != 0) GTEST_SKIP() << "ngspice not installed";
    // Names a net list or a user gives that meet the names of ground, of the supply, of SPICE's
    // ground node, of the pull-up's inner node and of the nets of wires; and a plain one.
    for (const std::string name : {"GND", "gnd", "0", "", "VCC", "AGG_R", "wire_connection_0", "X"}) {
        for (int32_t mode = 0; mode < 6; ++mode) {
            SCOPED_TRACE("electrode \"" + name + "\" set to " + modes[mode]);
            Crosstalk_analyzer analyser;
            analyser.set_paused(true);  // the analyser's own worker takes no step
            Crosstalk_inputs in;
            in.electrode_names = {"AGG", name, "VIC"};
            in.coupling_capacitances.assign(3, std::vector<double>(3, 0.0));
            for (int32_t i = 0; i < 3; ++i) {
                in.electrode_ports.emplace_back(i, i + 2);
                for (int32_t j = 0; j < 3; ++j) in.coupling_capacitances[size_t(i)][size_t(j)] = table[i][j];
            }
            in.io_electrodes = {0, 1, 2};
            analyser.set_inputs(in);
            std::vector<Crosstalk_electrode> electrodes(3);
            for (size_t i = 0; i < 3; ++i) {
                electrodes[i].name = in.electrode_names[i];
                electrodes[i].electrode_index = static_cast<int32_t>(i);
                electrodes[i].crosstalk_voltage = static_cast<float>(supply);
                electrodes[i].crosstalk_resistance = 50.0f;  // kOhm
                electrodes[i].crosstalk_resistance_exponent = 1;
            }
            electrodes[0].crosstalk_io_type = 5;
            electrodes[0].crosstalk_frequency = 1.0f;  // MHz
            electrodes[1].crosstalk_io_type = mode;
            electrodes[1].crosstalk_frequency = 2.5f;
            Analysis_Job* built = window_job(analyser, electrodes);
            ASSERT_TRUE(built);
            Analysis_Job& job = *built;
            const std::atomic<bool> go{false};
            for (int k = 0; k < 400 && !job.done.load(); ++k) run_ring_down_step(job, go);
            const Circuit& c = *job.circuit;
            // Each electrode is a node of its own, read by its probe.
            ASSERT_EQ(c.probes.size(), 3u);
            std::string node[3];
            for (size_t i = 0; i < 3; ++i) {
                ASSERT_GE(c.probes[i].from, 0);
                node[i] = "connection" + std::to_string(c.probes[i].from + 1);
            }
            ASSERT_NE(node[0], node[1]);
            ASSERT_NE(node[1], node[2]);

            // The netlist of the table and the terminations, written here.
            std::string text = "* three electrodes\n";
            for (size_t i = 0; i < 3; ++i) {
                text += "Cg" + std::to_string(i) + " " + node[i] + " 0 " + sci(table[i][i]) + "\n";
                for (size_t j = i + 1; j < 3; ++j)
                    text += "Cc" + std::to_string(i) + std::to_string(j) + " " + node[i] + " " + node[j] + " " +
                            sci(table[i][j]) + "\n";
                text += "Rleak" + std::to_string(i) + " " + node[i] + " 0 " + sci(node_leakage_resistance) + "\n";
            }
            const double stop = job.simulated_time, dt = c.dt_per_bin;
            auto generator = [&](const std::string& at, double f) {
                testing::internal::CaptureStdout();
                const Component_square_wave_signal_generator g(supply, f, 0.0, 0, -1);
                testing::internal::GetCapturedStdout();
                std::string line = spice_generator_line(g, stop, dt);
                const size_t first_blank = line.find(' '), second_blank = line.find(' ', first_blank + 1);
                return "Vg" + at + " " + at + line.substr(second_blank) + "\n";
            };
            text += generator(node[0], aggressor_frequency);
            switch (mode) {
                case 1: text += "Vx " + node[1] + " 0 0\n"; break;
                case 2: text += "Vx " + node[1] + " 0 " + sci(supply) + "\n"; break;
                case 3: text += "Rx " + node[1] + " 0 " + sci(pull) + "\n"; break;
                case 4:
                    text += "Rx " + node[1] + " xs " + sci(pull) + "\nVx xs 0 " + sci(supply) +
                            "\nRleakx xs 0 " + sci(node_leakage_resistance) + "\n";
                    break;
                case 5: text += generator(node[1], own_frequency); break;
                default: break;
            }
            text += ".tran " + sci(dt) + " " + sci(stop) + " 0 uic\n.end\n";
            const auto theirs = run_ngspice(text, "terminations");
            const auto exported = run_ngspice(ngspice_over_span(export_spice_netlist(c), stop), "terminations_export");
            ASSERT_TRUE(theirs.count(node[1]) && theirs.count(node[2])) << text;

            std::lock_guard<std::mutex> lock(job.data_lock);
            ASSERT_EQ(job.series.size(), 3u);
            ASSERT_GT(job.series[1].points.size(), 300u);
            double peak = 0.0;
            for (size_t p = 1; p < 3; ++p)
                for (const auto& [t, v] : theirs.at(node[p])) peak = std::max(peak, std::fabs(v));
            ASSERT_GT(peak, 0.05);
            // Compared away from the generators' edges, where a macro step of the window straddles
            // an edge that ngspice resolves with points of its own.
            auto near_edge = [&](double t) {
                for (double f : {aggressor_frequency, mode == 5 ? own_frequency : aggressor_frequency}) {
                    const double half = 0.5 / f;
                    if (std::fabs(t - std::round(t / half) * half) <= 2.0 * dt) return true;
                }
                return false;
            };
            for (size_t p = 1; p < 3; ++p) {
                double worst = 0.0, worst_export = 0.0;
                for (const auto& [v, t] : job.series[p].points) {
                    if (near_edge(t)) continue;
                    worst = std::max(worst, std::fabs(v - waveform_at(theirs.at(node[p]), t)));
                    if (exported.count(node[p]))
                        worst_export = std::max(worst_export, std::fabs(v - waveform_at(exported.at(node[p]), t)));
                }
                EXPECT_TRUE(exported.count(node[p])) << node[p];
                // The floating victim to 0.2 % of the peak; the pulled or driven electrode to the
                // step control's own tolerance (0.5 % of the scale).
                const double tolerance = (p == 2 ? 0.002 : 0.005) * peak;
                EXPECT_LT(worst, tolerance) << (p == 1 ? "the electrode" : "the victim") << ", peak " << peak;
                EXPECT_LT(worst_export, tolerance) << "export, " << (p == 1 ? "the electrode" : "the victim");
            }
        }
    }
}

// A floating victim held only by tiny couplings (0.25 pF in all: to ground, to the aggressor, to a
// supply electrode and to nine other floating electrodes) keeps the charge the supply gives it at
// the start for the whole run: the solver's one leak per node is the export's, and ngspice's trace
// is the window's over 20 us (a leak of 0.1 nS per element end would drain it with a time
// constant of some 190 us, 70 mV in the run).
TEST(CrosstalkTerminations, AFloatingVictimOfTinyCouplingsKeepsItsChargeAsInNgspice) {
    if (std::system("command -v ngspice > /dev/null 2>&1") != 0) GTEST_SKIP() << "ngspice not installed";
    constexpr size_t n = 12;  // aggressor, victim, a supply, nine floating neighbours
    Crosstalk_inputs in;
    in.coupling_capacitances.assign(n, std::vector<double>(n, 0.0));
    for (size_t i = 0; i < n; ++i) {
        in.electrode_names.push_back(i == 0 ? "AGG" : i == 1 ? "VIC" : "E" + std::to_string(i));
        in.electrode_ports.emplace_back(static_cast<int32_t>(i), static_cast<int32_t>(i) + 2);
        in.coupling_capacitances[i][i] = i == 1 ? 0.05e-12 : 2e-12;
    }
    auto couple = [&](size_t i, size_t j, double c) { in.coupling_capacitances[i][j] = in.coupling_capacitances[j][i] = c; };
    couple(0, 1, 0.05e-12);
    couple(1, 2, 0.05e-12);
    for (size_t j = 2; j < n; ++j) {
        if (j > 2) couple(1, j, 0.01e-12);
        couple(0, j, 0.3e-12);
    }
    in.io_electrodes = {1};
    Crosstalk_analyzer analyser;
    analyser.set_paused(true);
    analyser.set_inputs(in);
    std::vector<Crosstalk_electrode> electrodes(n);
    for (size_t i = 0; i < n; ++i) {
        electrodes[i].name = in.electrode_names[i];
        electrodes[i].electrode_index = static_cast<int32_t>(i);
    }
    electrodes[0].crosstalk_io_type = 5;  // WaveGen 1 MHz 3.3 V
    electrodes[2].crosstalk_io_type = 2;  // VCC 3.3 V from the start
    Analysis_Job* built = window_job(analyser, electrodes);
    ASSERT_TRUE(built);
    Analysis_Job& job = *built;
    const std::atomic<bool> go{false};
    while (!job.done.load() && job.simulated_time < 20e-6) run_ring_down_step(job, go);
    const Circuit& c = *job.circuit;
    ASSERT_EQ(c.probes.size(), 1u);
    const auto theirs = run_ngspice(ngspice_over_span(export_spice_netlist(c), job.simulated_time), "tiny_victim");
    const std::string node = "connection" + std::to_string(c.probes[0].from + 1);
    ASSERT_TRUE(theirs.count(node));
    double peak = 0.0;
    for (const auto& [t, v] : theirs.at(node)) peak = std::max(peak, std::fabs(v));
    ASSERT_GT(peak, 0.3);
    const double dt = c.dt_per_bin;
    std::lock_guard<std::mutex> lock(job.data_lock);
    double worst = 0.0;
    for (const auto& [v, t] : job.series[0].points)
        if (std::fabs(t - std::round(t / 0.5e-6) * 0.5e-6) > 2.0 * dt)
            worst = std::max(worst, std::fabs(v - waveform_at(theirs.at(node), t)));
    EXPECT_LT(worst, 0.002 * peak) << "peak " << peak << " over " << job.simulated_time << " s";
}
