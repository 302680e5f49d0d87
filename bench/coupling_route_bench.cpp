// What the crosstalk window spends on a hovered electrode's links: the grid laid over every node
// of the diagram and the links of one electrode to all the others routed round the nodes in
// their way (done again only when a node moves or another is hovered).
//   BM_CouplingRoutes/n: n electrode nodes (104 x 58 pixels) stacked in the diagram's columns
//     4 pixels apart, with the eleven palette components beside them, on a 1 500 x 900 canvas;
//     the first electrode hovered. Counters: links routed round a node, links left crossing one
//     (a node walled in by neighbours closer than the links' clearance: its bowed curve stays),
//     the time per link.
#include <benchmark/benchmark.h>

#include <imgui/imgui.h>

#include <vector>

#include "korGL/crosstalk_gui_drawing.h"

namespace {

std::vector<Screen_Box> diagram(int electrodes) {
    std::vector<Screen_Box> boxes;
    const float pitch = 62, rows = 14;  // 58-pixel nodes 4 pixels apart, fourteen to a column
    for (int k = 0; k < electrodes; ++k) {
        const ImVec2 at(8 + 112 * static_cast<float>(k / static_cast<int>(rows)), 8 + pitch * static_cast<float>(k % static_cast<int>(rows)));
        boxes.push_back(Screen_Box{at, ImVec2(at.x + 104, at.y + 58)});
    }
    const float right = 8 + 112 * (static_cast<float>(electrodes - 1) / rows + 1) + 48;
    for (int k = 0; k < 11; ++k) {
        const ImVec2 at(right + 72 * static_cast<float>(k % 3), 40 + 72 * static_cast<float>(k / 3));
        boxes.push_back(Screen_Box{at, ImVec2(at.x + 64, at.y + 40)});
    }
    return boxes;
}

void BM_CouplingRoutes(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<Screen_Box> boxes = diagram(n);
    size_t routed = 0, crossing = 0;
    for (auto _ : state) {
        const Coupling_Router router(boxes);
        routed = crossing = 0;
        for (int j = 1; j < n; ++j) {
            const std::vector<ImVec2> path = router.path(0, static_cast<size_t>(j), ImVec2(0, 0), ImVec2(1500, 900));
            routed += path.size() != 25;  // the bowed curve has 25 points
            bool crosses = false;
            for (size_t k = 1; k < path.size() && !crosses; ++k)
                for (size_t m = 1; m < boxes.size() && !crosses; ++m)
                    crosses = m != static_cast<size_t>(j) && Coupling_Router::segment_meets(path[k - 1], path[k], boxes[m], 0);
            crossing += crosses;
            benchmark::DoNotOptimize(path.data());
        }
    }
    state.counters["routed"] = static_cast<double>(routed);
    state.counters["crossing"] = static_cast<double>(crossing);
    state.counters["per_link"] = benchmark::Counter(static_cast<double>(n - 1), benchmark::Counter::kIsIterationInvariantRate |
                                                                                   benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_CouplingRoutes)->Arg(8)->Arg(32)->Arg(137)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
