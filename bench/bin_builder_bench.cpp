// Time of the current-direction bin build on a board-sized raster: a serpentine and a straight
// trace on one metal layer between two dielectrics, at 600 pixels per inch.
#include <benchmark/benchmark.h>

#include <iostream>
#include <memory>
#include <sstream>

#include "bin_builder.h"
#include "cube_overworld.h"

namespace {

std::unique_ptr<Cube_Overworld> board(int width, int height) {
    const double dpi = 600;
    World w(0.0, width / dpi, 0.0, height / dpi, dpi, false);
    std::vector<uint8_t> metal(static_cast<size_t>(width) * height, 0);
    auto rect = [&](int x0, int y0, int x1, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) metal[static_cast<size_t>(y) * width + x] = 1;
    };
    // A serpentine of 8 legs, 6 pixels (10 mil) wide, and a straight trace below it.
    const int legs = 8, pitch = (height - 200) / legs;
    for (int k = 0; k < legs; ++k) {
        const int y = 50 + k * pitch;
        rect(50, y, width - 50, y + 6);
        if (k + 1 < legs) {
            const int x = k % 2 == 0 ? width - 56 : 50;
            rect(x, y + 6, x + 6, y + pitch);
        }
    }
    rect(50, height - 100, width - 50, height - 94);
    for (int type : {0, 1, 0}) {
        const std::vector<uint8_t> px = type == 1 ? metal : std::vector<uint8_t>(metal.size(), 0);
        w.layers.push_back(Layer(type, type == 1 ? 1.0 : 4.2, width, height, type == 1 ? 0.0 : 0.02, px, "l", false,
                                 DXF_settings(), Drill_settings()));
    }
    auto cw = std::make_unique<Cube_Overworld>(w);
    std::ostringstream sink;
    auto* old = std::cout.rdbuf(sink.rdbuf());
    cw->run();
    std::cout.rdbuf(old);
    const auto& m = *cw->electrode_maps[1];
    for (auto& s : cw->solvers) {
        s.enabled = true;
        for (int x : {50, width - 51})
            for (int y = 0; y < height; ++y)
                if (m.values[static_cast<size_t>(y) * width + x] == s.electrode_index + 2) {
                    IO_Endpoint e;
                    e.pixel_x = x;
                    e.pixel_y = y;
                    e.position = V3d(x / dpi, 0, 1);
                    s.io_endpoints.push_back(e);
                    break;
                }
    }
    return cw;
}

void BM_BuildBins(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto cw = board(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
        std::ostringstream sink;
        auto* old = std::cout.rdbuf(sink.rdbuf());
        state.ResumeTiming();
        cw->build_idir_bins({});
        state.PauseTiming();
        std::cout.rdbuf(old);
        state.counters["bins"] = static_cast<double>(cw->solvers[0].wire_path_end_ids.size());
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_BuildBins)->Args({600, 400})->Args({1800, 1200})->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
