// The crosstalk run of a board-sized circuit (tests/crosstalk_board_circuit.h: n electrodes, all
// pairs coupled, a 50 ohm driver, a pulled victim) against ngspice on the program's own export
// of the same circuit over the same span.
//   BM_CrosstalkBoard/n/steps: `steps` macro steps of the analyser's job, as its worker takes
//     them (probe series included); counters: the macro step, the simulated span, the time
//     per macro step. steps 0 runs the whole analysis (65 536 macro steps).
//   BM_NgspiceBoard/n/steps: ngspice in batch mode on the exported netlist over the same span.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "../tests/crosstalk_board_circuit.h"
#include "../tests/ngspice_runner.h"
#include "circuit.h"
#include "crosstalk.h"

namespace {

struct Quiet {
    std::ostringstream sink;
    std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
    ~Quiet() { std::cout.rdbuf(saved); }
};

// The analyser (paused: its own worker takes no step) and the job of the board's circuit.
struct Board_Job {
    Crosstalk_analyzer analyser;
    std::shared_ptr<Analysis_Job> job;
    explicit Board_Job(int n) {
        Quiet quiet;
        const Crosstalk_Board board = synthetic_crosstalk_board(n);
        analyser.set_paused(true);
        analyser.set_inputs(board.inputs);
        generate_diagram(analyser, board.electrodes, 0, 0);
        job = analyser.jobs.at(0);
    }
};

int64_t steps_of(const benchmark::State& state) { return state.range(1) > 0 ? state.range(1) : 65536; }

void BM_CrosstalkBoard(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int64_t steps = steps_of(state);
    const std::atomic<bool> go{false};
    double dt = 0.0, span = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        auto board = std::make_unique<Board_Job>(n);
        state.ResumeTiming();
        for (int64_t k = 0; k < steps && !board->job->done.load(); ++k) run_ring_down_step(*board->job, go);
        state.PauseTiming();
        dt = board->job->circuit->dt_per_bin;
        span = board->job->simulated_time;
        board.reset();
        state.ResumeTiming();
    }
    state.counters["dt_ps"] = dt * 1e12;
    state.counters["span_ns"] = span * 1e9;
    state.counters["us_per_step"] =
        benchmark::Counter(static_cast<double>(steps) * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                                                                  benchmark::Counter::kInvert);
}

void BM_NgspiceBoard(benchmark::State& state) {
    if (std::system("command -v ngspice > /dev/null 2>&1") != 0) {
        state.SkipWithError("ngspice not installed");
        return;
    }
    const int n = static_cast<int>(state.range(0));
    const int64_t steps = steps_of(state);
    std::string netlist;
    {
        Board_Job board(n);
        netlist = ngspice_over_span(export_spice_netlist(*board.job->circuit),
                            static_cast<double>(steps) * board.job->circuit->dt_per_bin);
    }
    const auto dir = std::filesystem::temp_directory_path() / ("korvel_board_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "in.cir") << netlist;
    // Binary raw file of every node: what a run that keeps its waveforms writes.
    const std::string command = "cd " + dir.string() + " && ngspice -b -r out.raw in.cir > log.txt 2>&1";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("ngspice failed");
    std::filesystem::remove_all(dir);
}

void board_sizes(benchmark::internal::Benchmark* b) {
    for (int n : {16, 32, 64, 128}) b->Args({n, 2000});
    b->Args({64, 0});
    b->Args({64, 200});  // for a profile
}

}  // namespace

BENCHMARK(BM_CrosstalkBoard)->Apply(board_sizes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_NgspiceBoard)->Apply(board_sizes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
