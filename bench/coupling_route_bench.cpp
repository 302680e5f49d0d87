// What the crosstalk window spends on a hovered electrode's links: the grid laid over every node
// of the diagram and the links of one electrode to all the others routed round the nodes in
// their way (done again only when a node moves or another is hovered).
//   BM_CouplingRoutes/n/packed/large: n electrode nodes (104 x 58 pixels) on a canvas of
//     1 500 x 900 (large 0) or 2 400 x 1 300 pixels (large 1, a 2 560 x 1 440 screen), laid out as the window lays out nodes the user has not placed (packed 0), or stacked in columns
//     4 pixels apart as a user may pack them (packed 1), with the eleven palette components beside
//     them; the first electrode hovered. Counters: links routed round a node, links left crossing
//     one (no way round: the window draws them beneath the nodes), the time per link.
#include <benchmark/benchmark.h>

#include <imgui/imgui.h>

#include <algorithm>
#include <vector>

#include "korGL/crosstalk_gui_drawing.h"
#include "korGL/crosstalk_gui_model.h"

namespace {

std::vector<Screen_Box> diagram(int electrodes, bool packed, ImVec2 canvas_max) {
    using crosstalk_gui::Point2;
    const Point2 size{104, 58}, lo{8, 8}, hi{canvas_max.x - 96, canvas_max.y - 64};
    const Point2 clearance =
        packed ? Point2{0, 0}
               : crosstalk_gui::automatic_node_clearance(static_cast<size_t>(electrodes), size, lo, hi, Coupling_Router::channel, ground_mark_depth);
    std::vector<Point2> placed, sizes;
    std::vector<Screen_Box> boxes;
    float right = 0;
    for (int k = 0; k < electrodes; ++k) {
        const Point2 p = crosstalk_gui::find_free_node_position(Point2{-1, -1}, size, placed, sizes, lo, hi, clearance);
        placed.push_back(p), sizes.push_back(size);
        boxes.push_back(Screen_Box{ImVec2(p.x, p.y), ImVec2(p.x + size.x, p.y + size.y)});
        right = std::max(right, p.x + size.x);
    }
    for (int k = 0; k < 11; ++k) {
        const ImVec2 at(right + 48 + 72 * static_cast<float>(k % 3), 40 + 72 * static_cast<float>(k / 3));
        boxes.push_back(Screen_Box{at, ImVec2(at.x + 64, at.y + 40)});
    }
    return boxes;
}

void BM_CouplingRoutes(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const ImVec2 canvas_min(0, 0), canvas_max = state.range(2) != 0 ? ImVec2(2400, 1300) : ImVec2(1500, 900);
    const std::vector<Screen_Box> boxes = diagram(n, state.range(1) != 0, canvas_max);
    size_t routed = 0, crossing = 0;
    for (auto _ : state) {
        const Coupling_Router router(boxes);
        routed = crossing = 0;
        for (int j = 1; j < n; ++j) {
            const std::vector<ImVec2> path = router.path(0, static_cast<size_t>(j), canvas_min, canvas_max);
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

BENCHMARK(BM_CouplingRoutes)->ArgsProduct({{8, 32, 137}, {0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
