// Gerber converter speed: 10^4 pads and 10^3 traces drawn into 8000 x 8000 pixels, with the
// process's peak memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <random>
#include <string>

#include "gerber.h"

namespace {

std::string board() {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pos(2000, 78000);  // 0.2 .. 7.8 in, format 2.4
    std::string s = "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.06*%\n%ADD11R,0.05X0.08*%\n%ADD12C,0.01*%\n";
    for (int i = 0; i < 10000; ++i)
        s += (i % 2 ? "D10*\nX" : "D11*\nX") + std::to_string(pos(rng)) + "Y" + std::to_string(pos(rng)) + "D03*\n";
    s += "D12*\n";
    for (int i = 0; i < 1000; ++i)
        s += "X" + std::to_string(pos(rng)) + "Y" + std::to_string(pos(rng)) + "D02*\nX" + std::to_string(pos(rng)) + "Y" +
             std::to_string(pos(rng)) + "D01*\n";
    return s + "M02*\n";
}

void report_memory(benchmark::State& state) {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    state.counters["peak_MiB"] = static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_parse(benchmark::State& state) {
    const std::string text = board();
    for (auto _ : state) benchmark::DoNotOptimize(gerber::parse_gerber(text, "bench.gbr"));
    report_memory(state);
}
BENCHMARK(BM_parse)->Unit(benchmark::kMillisecond);

void BM_rasterize_8000(benchmark::State& state) {
    const gerber::Image img = gerber::parse_gerber(board(), "bench.gbr");
    for (auto _ : state) benchmark::DoNotOptimize(gerber::rasterize(img, 0, 0, 8, 8, 8000, 8000));
    report_memory(state);
}
BENCHMARK(BM_rasterize_8000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
