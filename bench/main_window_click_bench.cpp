// What a click costs the view on real boards of the fixtures, imported as New Project imports
// them (tests/imported_board.h). A click in the main window lays the window out anew (a list's
// check box editor is created, a menu comes and goes), and the window system then asks the view
// for its paint; a click that changes an electrode asks for one frame. Run under a display, e.g.
// `LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1600x1200x24" build/bench/main_window_click_bench`
// (Mesa llvmpipe). Before/after: `bench/baseline.sh main main_window_click_bench` builds the
// other commit's program from this file; run both under one xvfb-run, one after the other.
//   BM_WindowRepaint/b: the view's answer to a paint the window system asks for with nothing
//     changed (the frame drawn anew before, the last frame shown again now).
//   BM_Frame/b: one frame drawn anew, with the pick at the pointer (what a change costs).
//   BM_ElectrodeTick/b: an electrode ticked and unticked as the list's click does it (its flag, the
//     colour table) and the frames it asks for, until the view is idle; counter frames per tick.
// Boards missing from the fixtures are skipped with the reason.
#include <benchmark/benchmark.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../tests/imported_board.h"
#include "korGL/korGL.h"
#include "korGUI/gui_resources.h"
#include "view_window.h"

namespace {

struct Board {
    const char* name;
    std::vector<std::string> copper;  // bottom of the stack first
    const char* via_file;
    double dpi;
};

const Board boards[] = {
    {"kicad516-esp32poe",
     {"ESP32-PoE_Rev_L-B_Cu.gbr", "ESP32-PoE_Rev_L-In2_Cu.gbr", "ESP32-PoE_Rev_L-In1_Cu.gbr", "ESP32-PoE_Rev_L-F_Cu.gbr"},
     "ESP32-PoE_Rev_L-PTH.drl", 400},
    {"altium2282-ud31", {"UD3.1.GBL", "UD3.1.GP2", "UD3.1.GP1", "UD3.1.GTL"}, "", 300},
    {"eagle71-rstemmatrix", {"LED_Matrix.GBL", "LED_Matrix.GTL"}, "", 400},
};

wxFrame* frame = nullptr;
korGL* view = nullptr;

using bench_view::pump;

// The board's world, built once per program run, and the reason when it cannot be.
struct Loaded {
    std::unique_ptr<Overworld_manager> manager;
    std::string why_not;
};

Overworld_manager* shown_board(benchmark::State& state) {
    static std::map<size_t, Loaded> loaded;
    static size_t shown = SIZE_MAX;
    const size_t b = static_cast<size_t>(state.range(0));
    state.SetLabel(boards[b].name);
    auto [it, fresh] = loaded.try_emplace(b);
    if (fresh) {
        imported::Quiet_Output quiet;
        it->second.manager = imported::board(boards[b].name, boards[b].copper, boards[b].dpi, it->second.why_not, boards[b].via_file);
    }
    if (!it->second.manager) {
        state.SkipWithError(it->second.why_not.c_str());
        return nullptr;
    }
    if (shown != b) {
        view->set_world(it->second.manager.get());
        view->render();
        pump();
        shown = b;
    }
    state.counters["electrodes"] = static_cast<double>(it->second.manager->get_overworld()->solvers.size());
    return it->second.manager.get();
}

// Lets the frames a change asked for (and those that settle the overlay) be drawn.
void settle() {
    for (int i = 0; i < 8; ++i) pump();
}

void BM_WindowRepaint(benchmark::State& state) {
    if (shown_board(state) == nullptr) return;
    settle();
    for (auto _ : state) {
        // The whole window drawn again, as after a layout: the view is not told of any change.
        frame->Refresh(false);
        frame->Update();
    }
}

void BM_Frame(benchmark::State& state) {
    if (shown_board(state) == nullptr) return;
    int k = 0;
    for (auto _ : state) {
        view->pick_is_current = false;
        view->mouse_pos = {200 + (k++ % 200), 300};
        view->render();
    }
}

void BM_ElectrodeTick(benchmark::State& state) {
    Overworld_manager* m = shown_board(state);
    if (m == nullptr) return;
    settle();
    const uint64_t frames = view->frames_drawn;
    bool on = false;
    for (auto _ : state) {
        view->set_electrode_enabled(1, on = !on);
        view->update_electrode_colors();
        view->Refresh(false);
        settle();
    }
    state.counters["frames_per_tick"] = benchmark::Counter(static_cast<double>(view->frames_drawn - frames), benchmark::Counter::kAvgIterations);
}

void all_boards(benchmark::internal::Benchmark* b) {
    for (size_t i = 0; i < std::size(boards); ++i) b->Arg(static_cast<int64_t>(i));
}

}  // namespace

BENCHMARK(BM_WindowRepaint)->Apply(all_boards)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Frame)->Apply(all_boards)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ElectrodeTick)->Apply(all_boards)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    if (!bench_view::shaders_found("main_window_click_bench")) return 2;
    benchmark::Initialize(&argc, argv);
    if (!bench_view::toolkit_started(argc, argv)) return 1;
    {
        wxEventLoop loop;
        wxEventLoopActivator active(&loop);
        {
            bench_view::View_Window window("main_window_click_bench", 1280, 900);
            frame = window.frame;
            view = window.view;
            benchmark::RunSpecifiedBenchmarks();
        }
    }
    benchmark::Shutdown();
    return 0;
}
