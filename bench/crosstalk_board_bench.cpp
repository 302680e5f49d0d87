// The crosstalk run of a board-sized circuit (tests/crosstalk_board_circuit.h: n electrodes, all
// pairs coupled, a 50 ohm driver, a pulled victim) against ngspice on the program's own export
// of the same circuit over the same span.
//   BM_CrosstalkBoard/n/steps: `steps` macro steps of the analyser's job, as its worker takes
//     them (probe series included); counters: the macro step, the simulated span, the time
//     per macro step. steps 0 runs the whole analysis (65 536 macro steps).
//   BM_NgspiceBoard/n/steps: ngspice in batch mode on the exported netlist over the same span.
//   BM_CrosstalkRealBoard/b: the whole analysis of the circuit the window builds for a real board
//     of the fixtures (tests/imported_board.h: imported as New Project imports it, its eight
//     largest electrodes extracted with 20 000 walks each (the budget sets values and how many
//     electrodes each one is seen to couple to, the size of the circuit), and
//     terminated GND / WaveGen 1 MHz / Pull-GND / Pull-VCC / VCC / Floating, O-Scopes on the
//     victims); counters: nodes, capacitors, the simulated span.
//   BM_NgspiceRealBoard/b: ngspice on that circuit's export over the span the analysis simulated.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "../tests/crosstalk_board_circuit.h"
#include "../tests/imported_board.h"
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

bool ngspice_present(benchmark::State& state) {
    if (std::system("command -v ngspice > /dev/null 2>&1") == 0) return true;
    state.SkipWithError("ngspice not installed");
    return false;
}

// ngspice in batch mode on the netlist, once per iteration, writing the binary raw file of
// every node: what a run that keeps its waveforms writes.
void time_ngspice(benchmark::State& state, const std::string& netlist) {
    const auto dir = std::filesystem::temp_directory_path() / ("korvel_board_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "in.cir") << netlist;
    const std::string command = "cd " + dir.string() + " && ngspice -b -r out.raw in.cir > log.txt 2>&1";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("ngspice failed");
    std::filesystem::remove_all(dir);
}

void BM_NgspiceBoard(benchmark::State& state) {
    if (!ngspice_present(state)) return;
    const int n = static_cast<int>(state.range(0));
    const int64_t steps = steps_of(state);
    std::string netlist;
    {
        Board_Job board(n);
        netlist = ngspice_over_span(export_spice_netlist(*board.job->circuit),
                            static_cast<double>(steps) * board.job->circuit->dt_per_bin);
    }
    time_ngspice(state, netlist);
}

// ---- real boards ----

struct Real_Board {
    const char* name;
    std::vector<std::string> copper;  // bottom of the stack first
    double dpi;
};

const Real_Board real_boards[] = {
    {"eagle71-rstemmatrix", {"LED_Matrix.GBL", "LED_Matrix.GTL"}, 100},
    {"kicad516-esp32poe",
     {"ESP32-PoE_Rev_L-B_Cu.gbr", "ESP32-PoE_Rev_L-In2_Cu.gbr", "ESP32-PoE_Rev_L-In1_Cu.gbr", "ESP32-PoE_Rev_L-F_Cu.gbr"},
     100},
    {"altium2282-ud31", {"UD3.1.GBL", "UD3.1.GP2", "UD3.1.GP1", "UD3.1.GTL"}, 100},
};

// The board's world and the window's job for it, built once per program run; the export is
// taken before the analysis advances the circuit, the span once it has.
struct Real_Board_Job {
    std::unique_ptr<Overworld_manager> manager;
    std::shared_ptr<Analysis_Job> job;
    std::string netlist, why_not;
    double span = 0.0;
};

Real_Board_Job& real_board_job(size_t b) {
    static std::map<size_t, Real_Board_Job> built;
    auto [it, fresh] = built.try_emplace(b);
    Real_Board_Job& r = it->second;
    if (!fresh) return r;
    const Real_Board& board = real_boards[b];
    {
        imported::Quiet_Output quiet;
        r.manager = imported::board(board.name, board.copper, board.dpi, r.why_not);
    }
    if (!r.manager) return r;
    using T = imported::Termination;
    imported::terminate_largest(*r.manager,
                                {T{1, false}, T{5, true}, T{3, true}, T{4, true}, T{2, false}, T{0, true}, T{0, true}, T{0, false}},
                                20000);
    Crosstalk_analyzer& analyser = r.manager->get_overworld()->crosstalk_analyzer;
    r.job = analyser.jobs.at(0);
    if (!r.job->no_trace_reason.empty()) r.why_not = r.job->no_trace_reason;
    r.netlist = export_spice_netlist(*r.job->circuit);
    return r;
}

void BM_CrosstalkRealBoard(benchmark::State& state) {
    const size_t b = static_cast<size_t>(state.range(0));
    state.SetLabel(real_boards[b].name);
    Real_Board_Job& r = real_board_job(b);
    if (!r.why_not.empty()) {
        state.SkipWithError(r.why_not.c_str());
        return;
    }
    const std::atomic<bool> go{false};
    for (auto _ : state) {
        for (int64_t k = 0; k < 65536 && !r.job->done.load(); ++k) run_ring_down_step(*r.job, go);
    }
    r.span = r.job->simulated_time;
    const Circuit& c = *r.job->circuit;
    state.counters["nodes"] = static_cast<double>(c.leaking_nodes.size());
    state.counters["capacitors"] = static_cast<double>(c.capacitors.size());
    state.counters["dt_ps"] = c.dt_per_bin * 1e12;
    state.counters["span_ns"] = r.span * 1e9;
}

void BM_NgspiceRealBoard(benchmark::State& state) {
    if (!ngspice_present(state)) return;
    const size_t b = static_cast<size_t>(state.range(0));
    state.SetLabel(real_boards[b].name);
    Real_Board_Job& r = real_board_job(b);
    if (!r.why_not.empty() || !(r.span > 0.0)) {
        state.SkipWithError(r.why_not.empty() ? "run BM_CrosstalkRealBoard first (its span)" : r.why_not.c_str());
        return;
    }
    time_ngspice(state, ngspice_over_span(r.netlist, r.span));
}

void board_sizes(benchmark::internal::Benchmark* b) {
    for (int n : {16, 32, 64, 128}) b->Args({n, 2000});
    b->Args({64, 0});
    b->Args({64, 200});  // for a profile
}

}  // namespace

BENCHMARK(BM_CrosstalkBoard)->Apply(board_sizes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_NgspiceBoard)->Apply(board_sizes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
// Each real board's analysis, then ngspice on its export over the same span.
BENCHMARK(BM_CrosstalkRealBoard)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_NgspiceRealBoard)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
