// Build time of the area probe's finger grid (Multi_Finger_Probe::update_positions), which runs
// at every world build and when an old project is read: the default 21 x 21 grid, the largest
// grid the window lays over a board (one finger per 2 mm, at most 9 999 positions) and the
// largest grid a project file may hold, over a small and over a wide touch surface. Counters:
// positions (both sides) and the entries of the cell lists (their memory); "refused" for a grid
// whose fingers are too crowded to build. Run with OMP_NUM_THREADS=1 for the cost in CPU time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <stdexcept>

#include "multi_finger_probe.h"

namespace {

// A board 1.6 mm thick with nothing on it.
struct Bare_Board : Probe_Surface {
    double stack_height() const override { return 0.063; }
    double model_height(double, double, bool) const override { return 0.0; }
};

void BM_AreaProbeBuild(benchmark::State& state) {
    Multi_Finger_Probe probe;
    probe.enabled = true;
    probe.samples_x = static_cast<int32_t>(state.range(0));
    probe.samples_y = static_cast<int32_t>(state.range(1));
    probe.size_x = probe.size_y = static_cast<float>(state.range(2)) / 25.4f;  // millimetres
    probe.position = V3d(0, 0, 0.02);
    const Bare_Board board;
    bool refused = false;
    for (auto _ : state) {
        try {
            probe.update_positions(&board);
        } catch (const std::runtime_error&) {
            refused = true;  // fingers too crowded: the time is that of the refusal
        }
        benchmark::DoNotOptimize(probe.near_cells.data());
    }
    state.counters["refused"] = refused ? 1 : 0;
    uint64_t entries = 0;
    for (const auto& list : probe.near_cells) entries += list.size();
    for (const auto& list : probe.inside_cells) entries += list.size();
    state.counters["positions"] = static_cast<double>(probe.positions.size());
    state.counters["cell_entries"] = static_cast<double>(entries);
}

}  // namespace

// nx, ny, touch surface side in mm.
BENCHMARK(BM_AreaProbeBuild)
    ->Args({21, 21, 40})             // the default grid
    ->Args({99, 101, 200})           // the window's largest automatic grid: 2 mm steps, 9 999 fingers
    ->Args({99, 101, 40})            // as many fingers crowded on the default surface: refused
    ->Args({40, 40, 40})             // the most crowded grid on the default surface still built
    ->Args({1, 9999, 200})           // one long row
    ->Args({1, Multi_Finger_Probe::max_grid_positions, 200})    // the most a project file may hold
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK_MAIN();
