// Judging which drill tools sit on washer pads: a panel of n washer flashes stepped on a fine
// grid and a drill program of n holes, one on each. Time against n (it must grow as n log n, not
// as n squared: 250 000 of each once took 39 s).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "drill_settings.h"
#include "import/drill_format.h"

namespace {

void BM_tools_on_washer_pads(benchmark::State& state) {
    char tmpl[] = "/tmp/korvel_washer_bench_XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const long n = state.range(0), side = std::lround(std::ceil(std::sqrt(static_cast<double>(n))));
    constexpr double pitch = 0.004;  // inch: a fine step, many washers to one 0.1 in square
    std::vector<Pad_flash> washers;
    std::string drill = "M48\nINCH\nT1C0.001\n%\nT1\n";
    char line[64];
    for (long i = 0; i < n; ++i) {
        Pad_flash w;
        w.x = pitch * static_cast<double>(i % side), w.y = pitch * static_cast<double>(i / side);
        w.half_w = w.half_h = 0.001, w.washer = true;
        washers.push_back(w);
        std::snprintf(line, sizeof line, "X%.4fY%.4f\n", w.x, w.y);
        drill += line;
    }
    drill += "M30\n";
    const std::string path = std::string(tmpl) + "/panel.drl";
    std::ofstream(path) << drill;
    for (auto _ : state) {
        const std::vector<int32_t> tools = tools_on_washer_pads(path, Drill_settings{}, washers);
        if (tools.size() != 1) state.SkipWithError("the tool is not on its washers");
        benchmark::DoNotOptimize(tools);
    }
    std::filesystem::remove_all(tmpl);
    state.SetComplexityN(n);
}
BENCHMARK(BM_tools_on_washer_pads)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 18)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

}  // namespace

BENCHMARK_MAIN();
