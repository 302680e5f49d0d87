// Resistance extraction of a large board electrode: a ground pour with a trace leaving it, the
// current entering at the trace's end and leaving at a via footprint deep in the pour, on
// 500 x 500, 1000 x 1000 and 2000 x 2000 pixel rasters, each on one thread and on all cores.
// Reports the iteration count and the resistance beside the time; the squares of the trace
// alone (its length over its width) are a lower bound that the result must exceed a little.
//
// Run it also with every core busy (for example `stress -c 8` beside it): the all-core time must
// stay at or below the one-thread time.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <iostream>
#include <regex>
#include <sstream>

#include "resistance.h"

namespace {

struct Pour {
    int32_t size;
    std::vector<int32_t> raster;
    double trace_squares = 0.0;

    explicit Pour(int32_t n) : size(n), raster(size_t(n) * n, 0) {
        auto fill = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
            for (int32_t y = y0; y <= y1; ++y)
                for (int32_t x = x0; x <= x1; ++x) raster[size_t(x) + size_t(n) * y] = 2;
        };
        const int32_t margin = n / 20;
        const int32_t width = std::max(8, n / 50);
        fill(margin, margin, n - 4 * margin, n - margin);                                       // the pour
        fill(n - 4 * margin + 1, n / 2 - width / 2, n - margin, n / 2 - width / 2 + width - 1);  // the trace
        trace_squares = double(3 * margin) / width;
    }

    Resistance_Inputs inputs() const {
        Resistance_Inputs in;
        in.maps.push_back({size, size, raster, 0.0005});
        in.x_max = size;  // one inch per pixel: board positions are pixel positions
        in.y_max = size;
        in.electrode_name = "GND";
        in.seed_pixel = {size / 2, size / 2, 0};
        const int32_t margin = size / 20;
        const int32_t width = std::max(8, size / 50);
        // The trace's end column, and a via footprint of 3 x 3 pixels near the pour's far corner.
        for (int32_t y = size / 2 - width / 2; y < size / 2 - width / 2 + width; ++y)
            in.endpoints_high.emplace_back(size - margin + 0.5, size - y - 0.5, 0);
        for (int32_t dy = 0; dy < 3; ++dy)
            for (int32_t dx = 0; dx < 3; ++dx)
                in.endpoints_low.emplace_back(2 * margin + dx + 0.5, size - (2 * margin + dy) - 0.5, 0);
        return in;
    }
};

void BM_PourWithTrace(benchmark::State& state) {
    const Pour pour(static_cast<int32_t>(state.range(0)));
    const int threads = state.range(1) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(1));
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    const Resistance_Inputs in = pour.inputs();
    double squares = 0.0, iterations = 0.0;
    for (auto _ : state) {
        Resistance job;
        std::ostringstream log;
        auto* old = std::cout.rdbuf(log.rdbuf());
        squares = job.calculate_resistance(in, false, true);
        std::cout.rdbuf(old);
        std::smatch m;
        const std::string text = log.str();
        if (std::regex_search(text, m, std::regex("at i: ([0-9]+)"))) iterations = std::stod(m[1]);
        if (text.find("Warning") != std::string::npos) state.SkipWithError(text.c_str());
        benchmark::DoNotOptimize(squares);
    }
    omp_set_num_threads(saved);
    state.counters["threads"] = threads;
    state.counters["squares"] = squares;
    state.counters["trace_squares"] = pour.trace_squares;
    state.counters["iterations"] = iterations;
}

}  // namespace

BENCHMARK(BM_PourWithTrace)
    ->ArgNames({"size", "threads"})
    ->Args({500, 1})
    ->Args({500, 0})
    ->Args({1000, 1})
    ->Args({1000, 0})
    ->Args({2000, 1})
    ->Args({2000, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_MAIN();
