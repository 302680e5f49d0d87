// The crosstalk run of board-sized circuits (every pair of electrodes coupled) against ngspice on
// the program's own export of the same circuit: the driven electrode, the pulled and the floating
// victim follow ngspice's waveforms at every macro step of the generator's first edge and beyond.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "circuit.h"
#include "crosstalk.h"
#include "crosstalk_board_circuit.h"
#include "ngspice_runner.h"

TEST(CrosstalkBoard, WaveformsOfEveryCoupledPairCircuitAgreeWithNgspice) {
    if (std::system("command -v ngspice > /dev/null 2>&1") != 0) GTEST_SKIP() << "ngspice not installed";
    // Sizes and independent coupling tables; 1 500 macro steps cover the 1 ns edge and ~15 ns.
    for (const auto& [n, seed] : {std::pair{12, 3u}, std::pair{40, 11u}, std::pair{64, 7u}}) {
        SCOPED_TRACE("electrodes " + std::to_string(n) + ", seed " + std::to_string(seed));
        Crosstalk_Board board = synthetic_crosstalk_board(n, seed);
        board.inputs.io_electrodes.push_back(3);  // a floating victim read too
        Crosstalk_analyzer analyser;
        analyser.set_paused(true);  // the analyser's own worker takes no step
        analyser.set_inputs(board.inputs);
        testing::internal::CaptureStdout();
        generate_diagram(analyser, board.electrodes, 0, 0);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(analyser.jobs.size(), 1u);
        Analysis_Job& job = *analyser.jobs[0];
        ASSERT_TRUE(job.no_trace_reason.empty()) << job.no_trace_reason;
        const std::atomic<bool> go{false};
        for (int k = 0; k < 1500 && !job.done.load(); ++k) run_ring_down_step(job, go);
        const Circuit& circuit = *job.circuit;
        const auto spice = run_ngspice(ngspice_over_span(export_spice_netlist(circuit), job.simulated_time), "board");
        ASSERT_FALSE(spice.empty());
        std::lock_guard<std::mutex> lock(job.data_lock);
        ASSERT_EQ(job.series.size(), circuit.probes.size());
        ASSERT_EQ(circuit.probes.size(), 4u);
        for (size_t p = 1; p < circuit.probes.size(); ++p) {  // the driven, the pulled and the floating electrode
            const std::string node = "connection" + std::to_string(circuit.probes[p].from + 1);
            ASSERT_TRUE(spice.count(node)) << node;
            const Spice_Waveform& theirs = spice.at(node);
            double peak = 0.0;
            for (const auto& [t, v] : theirs) peak = std::max(peak, std::fabs(v));
            ASSERT_GT(peak, 1e-4) << node;
            double worst = 0.0;
            for (const auto& [v, t] : job.series[p].points) worst = std::max(worst, std::fabs(v - waveform_at(theirs, t)));
            // The solvers' step controls differ; both follow the 1 ns edge to 0.05 % of the peak (0.2 % allowed).
            EXPECT_LT(worst, 0.002 * peak) << circuit.probes[p].name << " peak " << peak;
        }
    }
}
