// Frame rate, reload time and GL memory of the 3D/2D view on a large board. Run under a
// display, e.g. `KORVEL_RESOURCES_DIR=build/resources LIBGL_ALWAYS_SOFTWARE=1
// xvfb-run -a -s "-screen 0 1600x1200x24" build/bench/view_bench` (Mesa llvmpipe; the shader
// sources come from the resources folder). Board: 4 x 4 in at 1000 dpi (4000 x 4000 pixel
// layers): 400 buttons, a cross-hatched pour with 10 000 holes, 100 traces and an empty layer.
// Targets on llvmpipe with 8 threads: 2D >= 30 frames/s with picking, reload <= 3 s, <= 400 MB.
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "cube_overworld.h"
#include "korGL/korGL.h"
#include "korGUI/gui_startup.h"
#include "layer.h"
#include "overworld_manager.h"
#include "world.h"

namespace {

constexpr int n = 4000;
using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

Layer make_layer(int type, double eps, double thickness, std::vector<uint8_t> px = {}) {
    if (px.empty()) px.assign(static_cast<size_t>(n) * n, 0);
    Layer l(type, eps, n, n, thickness, px, "", type == 0, DXF_settings(), Drill_settings());
    l.source_path = "generated";
    return l;
}

World bench_world(bool with_pour) {
    World w(0.0, 4.0, 0.0, 4.0, 1000, false);
    std::vector<uint8_t> buttons(static_cast<size_t>(n) * n, 0), pour(static_cast<size_t>(n) * n, 0),
        traces(static_cast<size_t>(n) * n, 0);
    // 20 x 20 round buttons of 0.12 in diameter on a 0.2 in pitch.
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j) {
            const int cx = 100 + 200 * i, cy = 100 + 200 * j;
            for (int y = cy - 60; y < cy + 60; ++y)
                for (int x = cx - 60; x < cx + 60; ++x)
                    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= 3600) buttons[static_cast<size_t>(x + n * y)] = 1;
        }
    // Cross-hatched pour: 100 x 100 holes of 30 px on a 40 px pitch.
    if (with_pour)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) pour[static_cast<size_t>(x + n * y)] = (x % 40 < 10 || y % 40 < 10) ? 1 : 0;
    // 100 horizontal traces 8 px wide.
    for (int t = 0; t < 100; ++t)
        for (int y = 20 + 40 * t; y < 28 + 40 * t; ++y)
            for (int x = 50; x < n - 50; ++x) traces[static_cast<size_t>(x + n * y)] = 1;
    w.layers.push_back(make_layer(0, 4.0, 0.03));
    w.layers.push_back(make_layer(1, 1.0, 0.0, traces));
    w.layers.push_back(make_layer(0, 4.0, 0.03));
    w.layers.push_back(make_layer(1, 1.0, 0.0, pour));
    w.layers.push_back(make_layer(0, 4.0, 0.03));
    w.layers.push_back(make_layer(1, 1.0, 0.0));
    w.layers.push_back(make_layer(0, 4.0, 0.03));
    w.layers.push_back(make_layer(1, 1.0, 0.0, buttons));
    w.layers.push_back(make_layer(0, 3.0, 0.05));
    return w;
}

long resident_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

void pump() {
    while (wxTheApp->Pending()) wxTheApp->Dispatch();
    wxTheApp->ProcessIdle();
}

void measure(const char* name, korGL& view, Overworld_manager& manager, bool three_d, float tilt) {
    korGL::is_3D = three_d;
    const long before_kb = resident_kb();
    const auto t0 = Clock::now();
    view.set_world(&manager);
    view.render();
    const double reload = seconds_since(t0);
    view.object_rot_x = tilt;
    // Frames with a picking pass each (the mouse moved); only the frame itself is timed.
    int frames = 0;
    double busy = 0.0;
    const auto t1 = Clock::now();
    while (seconds_since(t1) < 4.0) {
        view.pick_is_current = false;
        view.mouse_pos = {100 + frames % 500, 300};
        const auto f0 = Clock::now();
        view.render();
        busy += seconds_since(f0);
        ++frames;
        pump();
    }
    const double fps = frames / busy;
    size_t buffer_bytes = 0;
    for (const auto& o : view.layer_objects)
        for (int part = 0; part < 4; ++part)
            buffer_bytes += static_cast<size_t>(o->vertex_counts[part]) * 5 * sizeof(float);
    for (const auto& o : view.layer_objects) buffer_bytes += static_cast<size_t>(o->wall_index_count) * 4;
    std::printf("%-28s reload %.2f s  %6.1f frames/s  GL textures %.1f MB  vertex data %.1f MB  resident +%.1f MB\n", name, reload,
                fps, view.layer_textures.bytes / 1e6, buffer_bytes / 1e6, (resident_kb() - before_kb) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    if (!init_graphical_toolkit(argc, argv, error)) {
        std::cerr << error << std::endl;
        return 1;
    }
    {
        wxEventLoop loop;
        wxEventLoopActivator active(&loop);
        auto* frame = new wxFrame(nullptr, wxID_ANY, "view_bench");
        auto* view = new korGL(frame);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(view, 1, wxEXPAND);
        frame->SetSizer(sizer);
        frame->SetClientSize(1280, 800);
        frame->Show();
        for (int i = 0; i < 50 && !view->IsShownOnScreen(); ++i) pump();
        for (bool pour : {true, false}) {
            const auto t0 = Clock::now();
            auto* world = new Cube_Overworld(bench_world(pour));
            world->run();
            Overworld_manager manager(world);
            std::printf("world build %s pour: %.2f s\n", pour ? "with" : "without", seconds_since(t0));
            if (pour) {
                measure("2D, pour", *view, manager, false, 0.0f);
            }
            measure(pour ? "3D default, pour" : "3D default, no pour", *view, manager, true, 0.0f);
            measure(pour ? "3D tilted 45, pour" : "3D tilted 45, no pour", *view, manager, true, 0.785398f);
            view->set_world(nullptr);
        }
        frame->Destroy();
        pump();
    }
    cleanup_graphical_toolkit();
    return 0;
}
