// Resistance extraction of a large board electrode: a ground pour with a trace leaving it, on a
// 2000 x 2000 pixel raster. Reports the solver's iteration count beside the time, so that the
// iteration cap is seen never to mean hours.
#include <benchmark/benchmark.h>

#include <iostream>
#include <regex>
#include <sstream>

#include "resistance.h"

namespace {

struct Pour {
    int32_t size;
    std::vector<int32_t> raster;

    explicit Pour(int32_t n) : size(n), raster(size_t(n) * n, 0) {
        auto fill = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
            for (int32_t y = y0; y <= y1; ++y)
                for (int32_t x = x0; x <= x1; ++x) raster[size_t(x) + size_t(n) * y] = 2;
        };
        const int32_t margin = n / 20;
        fill(margin, margin, n - 4 * margin, n - margin);                    // the pour
        fill(n - 4 * margin, n / 2 - 4, n - margin, n / 2 + 3);              // an 8 px trace leaving it
    }

    Resistance_Inputs inputs() const {
        Resistance_Inputs in;
        in.maps.push_back({size, size, raster, 0.0005});
        in.x_max = size / 1000.0;
        in.y_max = size / 1000.0;
        in.electrode_name = "GND";
        in.seed_pixel = {size / 2, size / 2, 0};
        return in;
    }
};

void BM_GroundPourWithTrace(benchmark::State& state) {
    const Pour pour(static_cast<int32_t>(state.range(0)));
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
        benchmark::DoNotOptimize(squares);
    }
    state.counters["squares"] = squares;
    state.counters["iterations"] = iterations;
}

}  // namespace

BENCHMARK(BM_GroundPourWithTrace)->Arg(500)->Arg(1000)->Arg(2000)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
