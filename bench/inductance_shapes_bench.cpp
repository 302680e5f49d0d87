// Partial self inductance of bent Manhattan traces in free space against an independent value
// (straight filaments along each leg's centre line, tests/manhattan_traces.h): meanders of 3 to
// 7 legs, a U, an L, a rectangular loop and a comb, 10 to 40 mil wide, at 200 to 800 pixels
// per inch, and a 5-leg meander 20 mil wide at 400 pixels per inch whose legs grow pixel by
// pixel from 380 to 420 mil. Counters: the extraction's value, the reference and the deviation
// in per cent; at 200 pixels per inch also the deviation from the steady current's own sum,
// which holds its crowding into the bends' inner corners (manhattan_crowded_self). The cases
// too slow or too many for the unit tests.
#include <benchmark/benchmark.h>

#include "inductance_bench_support.h"

#include <iostream>
#include <sstream>

#include "../tests/first_solver_self.h"
#include "../tests/manhattan_traces.h"
#include "bin_builder.h"
#include "inductance_run.h"
#include "inductance_simulation.h"

namespace {

constexpr double kSheet = 1.4e-3 * 0.0254;

Manhattan_Trace shape(int kind, int leg, int across) {
    switch (kind) {
        case 0: case 1: case 2: case 3: case 4: return meander(kind + 3, leg, 3 * across, across);
        case 5: return meander(2, leg, 3 * across, across);
        case 6: return l_trace(leg, 3 * leg / 4, across);
        case 7: return rectangular_loop(leg, 3 * leg / 4, 2 * across, across);
        default: return comb(leg, 4, leg / 4, across);
    }
}

void extract(benchmark::State& state, const Manhattan_Trace& t, int dpi) {
    double self = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto cw = make_manhattan_world(t, dpi, dpi / 10);
        state.ResumeTiming();
        Quiet q;
        self = first_solver_self(*cw);
    }
    const double ref = manhattan_reference_self(t, dpi, kSheet);
    state.SetLabel(t.name);
    state.counters["self_nH"] = self * 1e9;
    state.counters["reference_nH"] = ref * 1e9;
    state.counters["deviation_percent"] = (self / ref - 1) * 100;
    // The reference that holds the crowding sums every pair of pixels: at 200 pixels per inch only.
    if (dpi <= 200) state.counters["crowded_deviation_percent"] = (self / manhattan_crowded_self(t, dpi, kSheet) - 1) * 100;
}

// Arguments: shape (0-4 meanders of 3-7 legs, 5 U, 6 L, 7 loop, 8 comb), width in mil, pixels
// per inch; legs 0.4 inch.
void BM_ManhattanShape(benchmark::State& state) {
    const int dpi = static_cast<int>(state.range(2));
    const int across = static_cast<int>(state.range(1)) * dpi / 1000;
    extract(state, shape(static_cast<int>(state.range(0)), 2 * dpi / 5, across), dpi);
}

// Argument: the leg in pixels at 400 pixels per inch.
void BM_MeanderLegSweep(benchmark::State& state) {
    extract(state, meander(5, static_cast<int>(state.range(0)), 24, 8), 400);
}

}  // namespace

BENCHMARK(BM_ManhattanShape)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8}, {10, 20, 40}, {200, 300, 400, 500, 600, 800}})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_MeanderLegSweep)->DenseRange(152, 168, 1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
