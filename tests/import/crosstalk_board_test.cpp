// Crosstalk on boards imported from their Gerber files as New Project does: the electrodes carry
// no IO port and their pour is not named "GND". The terminations set on the electrodes are the
// circuit's, the window's trace is ngspice's for the netlist the window exports, and that
// netlist runs in ngspice as written.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

#include "../console_run.h"
#include "../imported_board.h"
#include "../ngspice_runner.h"
#include "circuit.h"

using namespace std::chrono_literals;

namespace {

// Waits until the analyser's first job has simulated `until` seconds (or is done), then pauses
// it; the job, or null when it did not get there in time.
std::shared_ptr<Analysis_Job> run_first_job_to(Crosstalk_analyzer& a, double until) {
    const auto deadline = std::chrono::steady_clock::now() + 300s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::shared_ptr<Analysis_Job> job;
        {
            std::lock_guard<std::mutex> lock(a.jobs_lock);
            if (!a.jobs.empty()) job = a.jobs[0];
        }
        if (job && (job->done.load() || job->time_reached.load() >= until)) {
            a.set_paused(true);
            std::lock_guard<std::mutex> wait_for_step(job->run_lock);
            return job;
        }
        std::this_thread::sleep_for(20ms);
    }
    return nullptr;
}

struct Board_Case {
    const char* board;
    std::vector<std::string> copper;
    double dpi;
};

class Crosstalk_Board : public ::testing::TestWithParam<Board_Case> {};

}  // namespace

// The pour (the largest electrode) set to GND, the next one to a 1 MHz 3.3 V WaveGen, the third
// to Pull-GND 50 kOhm with an O-Scope on it; no electrode has an IO port. The circuit holds the
// generator and ties the pour, and the window's trace of the victim is ngspice's for the
// exported netlist, which ngspice runs as written.
TEST_P(Crosstalk_Board, TerminationsWithoutIoPortsAreSimulatedAsNgspiceRunsTheExport) {
    if (std::system("command -v ngspice > /dev/null 2>&1") != 0) GTEST_SKIP() << "ngspice not installed";
    const Board_Case& b = GetParam();
    std::string why_not;
    auto m = imported::board(b.board, b.copper, b.dpi, why_not);
    if (!m) GTEST_SKIP() << why_not;
    Cube_Overworld& w = *m->get_overworld();
    const std::vector<size_t> order = imported::electrodes_by_size(w);
    const size_t pour = order[0], aggressor = order[1], victim = order[2];
    for (size_t i = 0; i < w.solvers.size(); ++i) w.solvers[i].enabled = i == pour || i == aggressor || i == victim;
    for (Floating_Random_Walk& s : w.solvers) EXPECT_TRUE(s.io_endpoints.empty());
    EXPECT_NE(w.solvers[pour].name, "GND");
    run_counted_simulation(*m, 20000);

    w.solvers[pour].crosstalk_floating = 1;  // GND
    w.solvers[aggressor].crosstalk_floating = 5;  // WaveGen
    w.solvers[aggressor].crosstalk_voltage = 3.3f;
    w.solvers[aggressor].crosstalk_factor = 1.0f;  // 1 MHz
    w.solvers[aggressor].crosstalk_option = 2;
    w.solvers[victim].crosstalk_floating = 3;  // Pull-GND
    w.solvers[victim].crosstalk_resistance_mohm = 50.0f;  // 50 kOhm
    w.solvers[victim].crosstalk_mode = 1;
    Custom_Component scope(custom_voltage_probe, 0.0, "", static_cast<int32_t>(victim), -1);
    scope.label = "Read V";
    w.custom_components.enabled = true;
    w.custom_components.items = {scope};

    Crosstalk_analyzer& analyser = w.crosstalk_analyzer;
    analyser.restart();
    m->update_crosstalk_inputs(false);
    testing::internal::CaptureStdout();
    generate_diagram(analyser, m->crosstalk_electrodes(), 0, 0);
    testing::internal::GetCapturedStdout();
    const auto job = run_first_job_to(analyser, 2e-6);
    ASSERT_NE(job, nullptr);
    ASSERT_EQ(job->no_trace_reason, "");
    const Circuit& c = *job->circuit;
    EXPECT_EQ(c.generators.size(), 1u);
    // The pour's GND is a 0 V source on its node.
    EXPECT_EQ(std::count_if(c.voltage_sources.begin(), c.voltage_sources.end(), [](const auto& v) { return v.value == 0.0; }), 1);
    for (const auto& e : c.capacitors) EXPECT_NE(e.value, 0.0) << e.name;

    Spice_Waveform ours;
    {
        std::lock_guard<std::mutex> data(job->data_lock);
        ASSERT_EQ(job->series.size(), 1u);
        EXPECT_EQ(job->series[0].name, "Read V");
        for (const auto& [v, t] : job->series[0].points) ours.emplace_back(t, v);
    }
    ASSERT_GT(ours.size(), 100u);
    const std::string netlist = export_spice_netlist(c);
    std::istringstream lines(netlist);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] == 'C') {
            EXPECT_EQ(line.find(" 0.000000000000000e+00"), std::string::npos) << line;
        }
    }
    EXPECT_NE(netlist.find("\n.save v("), std::string::npos);
    const auto theirs = run_ngspice(netlist, "board");
    ASSERT_FALSE(theirs.empty()) << "ngspice did not run the export";
    ASSERT_EQ(theirs.size(), 1u);  // the probe is the one output
    const Spice_Waveform& v = theirs.begin()->second;
    double peak = 0.0;
    for (const auto& [t, x] : v)
        if (t <= ours.back().first) peak = std::max(peak, std::fabs(x));
    ASSERT_GT(peak, 1e-6);
    // Compared away from the generator's edges (every half microsecond), where a step of the
    // window straddles an edge that ngspice resolves with points of its own. In the tails the
    // two agree to a fraction of a percent of the peak. The netlist as written runs four of the
    // generator's periods; where the window, paused late on a busy machine, has run past them
    // there is nothing of ngspice's to compare with.
    ASSERT_GE(v.back().first, 2e-6) << "ngspice's run ends before the window's first 2 us";
    const double step = c.dt_per_bin;
    double worst = 0.0;
    size_t compared = 0;
    for (const auto& [t, x] : ours) {
        const double from_edge = std::fabs(t - std::round(t / 0.5e-6) * 0.5e-6);
        if (from_edge > 2.0 * step && t <= v.back().first) {
            worst = std::max(worst, std::fabs(x - waveform_at(v, t)));
            ++compared;
        }
    }
    EXPECT_GT(compared, 100u);
    std::cout << b.board << ": victim peak " << peak * 1e3 << " mV (ngspice), worst difference " << worst * 1e3
              << " mV over " << ours.back().first * 1e9 << " ns, " << c.capacitors.size() << " capacitors" << std::endl;
    EXPECT_LT(worst, 0.01 * peak);
}

INSTANTIATE_TEST_SUITE_P(Boards, Crosstalk_Board,
                         ::testing::Values(Board_Case{"eagle-snappergps4", {"copper_bottom_l4.gbr", "copper_top_l1.gbr"}, 100},
                                           Board_Case{"kicad804-oneincheye", {"OneInchEye-B_Cu.gbr", "OneInchEye-F_Cu.gbr"}, 150}),
                         [](const ::testing::TestParamInfo<Board_Case>& info) {
                             return std::string(info.param.board).substr(0, 5);
                         });

namespace {

class Crosstalk_Real_Board : public ::testing::TestWithParam<Board_Case> {};

}  // namespace

// The eight largest electrodes of a board nobody else tests, extracted and terminated in the
// Settings tab (GND, WaveGen 1 MHz, Pull-GND, Pull-VCC, VCC, Floating), O-Scopes on the driven,
// the pulled and two floating electrodes. The circuit the window builds couples them to every
// electrode they see, hundreds of nodes mostly floating: each trace is ngspice's for the
// exported netlist, the floating victims to 0.2 % of their peak (the solver's leak is the
// export's), the driven and pulled ones to the step control's 0.5 %.
TEST_P(Crosstalk_Real_Board, FloatingDrivenAndPulledVictimsAreNgspicesForTheExport) {
    if (std::system("command -v ngspice > /dev/null 2>&1") != 0) GTEST_SKIP() << "ngspice not installed";
    const Board_Case& b = GetParam();
    std::string why_not;
    std::unique_ptr<Overworld_manager> m;
    {
        imported::Quiet_Output quiet;
        m = imported::board(b.board, b.copper, b.dpi, why_not);
    }
    if (!m) GTEST_SKIP() << why_not;
    using T = imported::Termination;
    const std::vector<T> terms = {T{1, false}, T{5, true}, T{3, true}, T{4, true},
                                  T{2, false}, T{0, true}, T{0, true}, T{0, false}};
    imported::terminate_largest(*m, terms, 20000);
    Crosstalk_analyzer& analyser = m->get_overworld()->crosstalk_analyzer;
    ASSERT_EQ(analyser.jobs.size(), 1u);
    Analysis_Job& job = *analyser.jobs[0];
    ASSERT_EQ(job.no_trace_reason, "");
    const std::string netlist = export_spice_netlist(*job.circuit);
    // The window's run, to its end or 20 us.
    const std::atomic<bool> go{false};
    for (int k = 0; k < 65536 && !job.done.load() && job.simulated_time < 20e-6; ++k) run_ring_down_step(job, go);
    const Circuit& c = *job.circuit;
    EXPECT_GT(c.leaking_nodes.size(), 300u);
    ASSERT_EQ(c.probes.size(), 5u);
    EXPECT_EQ(c.generators.size(), 1u);
    const auto theirs = run_ngspice(ngspice_over_span(netlist, job.simulated_time), "real_board");
    ASSERT_FALSE(theirs.empty()) << "ngspice did not run the export";
    const double dt = c.dt_per_bin;
    auto near_edge = [&](double t) { return std::fabs(t - std::round(t / 0.5e-6) * 0.5e-6) <= 2.0 * dt; };
    std::lock_guard<std::mutex> lock(job.data_lock);
    ASSERT_EQ(job.series.size(), 5u);
    const char* what[] = {"driven", "Pull-GND", "Pull-VCC", "floating", "floating"};
    for (size_t p = 0; p < 5; ++p) {
        const std::string node = "connection" + std::to_string(c.probes[p].from + 1);
        ASSERT_TRUE(theirs.count(node)) << node;
        const Spice_Waveform& v = theirs.at(node);
        const double peak = waveform_peak(v);
        double worst = 0.0;
        for (const auto& [x, t] : job.series[p].points)
            if (!near_edge(t)) worst = std::max(worst, std::fabs(x - waveform_at(v, t)));
        std::cout << b.board << " " << what[p] << ": peak " << peak * 1e3 << " mV, worst difference " << worst * 1e3
                  << " mV over " << job.simulated_time * 1e9 << " ns, " << c.leaking_nodes.size() << " nodes"
                  << std::endl;
        ASSERT_GT(peak, 1e-4) << what[p];
        EXPECT_LT(worst, (p >= 3 ? 0.002 : 0.005) * peak) << what[p];
    }
}

INSTANTIATE_TEST_SUITE_P(
    MoreBoards, Crosstalk_Real_Board,
    ::testing::Values(Board_Case{"eagle71-rstemmatrix", {"LED_Matrix.GBL", "LED_Matrix.GTL"}, 100},
                      Board_Case{"kicad516-esp32poe",
                                 {"ESP32-PoE_Rev_L-B_Cu.gbr", "ESP32-PoE_Rev_L-In2_Cu.gbr", "ESP32-PoE_Rev_L-In1_Cu.gbr",
                                  "ESP32-PoE_Rev_L-F_Cu.gbr"},
                                 100},
                      Board_Case{"altium2282-ud31", {"UD3.1.GBL", "UD3.1.GP2", "UD3.1.GP1", "UD3.1.GTL"}, 100}),
    [](const ::testing::TestParamInfo<Board_Case>& info) {
        return std::string(info.param.board).substr(0, std::string(info.param.board).find('-'));
    });
