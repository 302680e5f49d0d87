// Throughput of the transient solver (macro steps of an RC ladder with a diode clamp at its end)
// and of the reflection-spectrum extraction of a full-length port record.
#include <benchmark/benchmark.h>

#include <iostream>
#include <sstream>

#include "circuit.h"
#include "s11_spectrum.h"

namespace {

// Silences the set-up's diagnostic lines while a fixture is built.
struct Quiet {
    std::ostringstream sink;
    std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
    ~Quiet() { std::cout.rdbuf(saved); }
};

void BM_MacroStepRcLadder(benchmark::State& state) {
    const int sections = static_cast<int>(state.range(0));
    Circuit c;
    {
        Quiet quiet;
        c.generators.emplace_back(1.0, 1e8, 1e-9, 1, -1);
        for (int k = 1; k <= sections; ++k) {
            c.add_component(1, k, k + 1, 10.0);
            c.add_component(0, k + 1, -1, 1e-12);
        }
        c.add_component(8, sections + 1, -1, 0.0);
        c.add_component(6, sections + 1, -1, 0.0);
        c.set_time_step(1.0 / (128.0 * 1e8));
        c.post_setup();
    }
    double t = 0.0;
    for (auto _ : state) {
        auto [records, advanced] = c.advance_macro_step(t, nullptr);
        t += advanced;
        benchmark::DoNotOptimize(records);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MacroStepRcLadder)->Arg(10)->Arg(50)->Arg(200);

void BM_ExtractS11FullRecord(benchmark::State& state) {
    Component_square_wave_signal_generator* g;
    {
        Quiet quiet;
        g = new Component_square_wave_signal_generator(1.0, 1e9, 0.0, 0, -1);
    }
    g->pulse_mode = true;
    for (size_t j = 0; j < Component_square_wave_signal_generator::max_samples; ++j)
        g->samples.push_back({j * 1e-12, 1.0 / (1.0 + j), 0.5 / (1.0 + j), 1e9});
    std::string report;
    for (auto _ : state) {
        Quiet quiet;
        benchmark::DoNotOptimize(extract_s11_by_fft(*g, 1e-12, 50.0, report, 1e10));
    }
    delete g;
}
BENCHMARK(BM_ExtractS11FullRecord)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
