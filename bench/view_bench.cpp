// Frame rate, reload time and GL memory of the 3D/2D view on a large board, and what each scene
// part adds to a frame. Run under a display, e.g. `LIBGL_ALWAYS_SOFTWARE=1
// xvfb-run -a -s "-screen 0 1600x1200x24" build/bench/view_bench` (Mesa llvmpipe). The shader
// sources come from $KORVEL_RESOURCES_DIR, else from the build tree's resources folder; without
// them the program refuses to run. Board: 4 x 4 in at 1000 dpi (4000 x 4000 pixel layers): 400
// buttons, a cross-hatched pour with 10 000 holes, 100 traces and an empty layer.
// Targets on llvmpipe with 8 threads: 2D >= 30 frames/s with picking, reload <= 3 s, <= 400 MB;
// 3D without the pour >= 30 frames/s, with it >= 5; on the 3D view without the pour a
// 5 000-triangle model, the finger, 21 x 21 area results, 500 droplets and the cross-section
// window each add <= 20 ms a frame, the cross section's refinement staying in its 17 ms slice.
#include <sys/resource.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

#include "cube_overworld.h"
#include "korGL/cross_section_image.h"
#include "korGL/korGL.h"
#include "korGUI/gui_resources.h"
#include "view_window.h"
#include "layer.h"
#include "overworld_manager.h"
#include "world.h"
#include "world_model.h"
#include "process_cpu_time.h"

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

using bench_view::pump;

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

// Milliseconds of one frame with its picking pass (the pointer moves each frame): wall time and
// the processor time of all threads. The processor time hardly depends on what else the machine
// runs; on an idle machine with the rasteriser's threads the wall time added by a scene part is
// at most its processor time.
struct Frame_Cost {
    double wall_ms = 0, cpu_ms = 0;
};

Frame_Cost render_one(korGL& view, int frame) {
    view.pick_is_current = false;
    view.mouse_pos = {100 + frame % 500, 300};
    const double c0 = process_cpu_seconds();
    const auto f0 = Clock::now();
    view.render();
    Frame_Cost cost{1000.0 * seconds_since(f0), 1000.0 * (process_cpu_seconds() - c0)};
    pump();
    return cost;
}

// Mean cost of a frame over about `seconds` of frames after two unmeasured ones.
Frame_Cost frame_cost(korGL& view, double seconds) {
    for (int i = 0; i < 2; ++i) render_one(view, i);
    int frames = 0;
    Frame_Cost sum;
    const auto t1 = Clock::now();
    while (seconds_since(t1) < seconds) {
        const Frame_Cost c = render_one(view, frames++);
        sum.wall_ms += c.wall_ms;
        sum.cpu_ms += c.cpu_ms;
    }
    return {sum.wall_ms / frames, sum.cpu_ms / frames};
}

// A closed sphere of 5 000 triangles (50 around, 51 bands), radius `r` inches, prepared.
World_Model sphere_model(double r) {
    constexpr int around = 50, bands = 51;
    std::vector<V3d> v, n;
    auto point = [&](int band, int k) {
        const double t = 3.14159265358979 * band / bands, p = 2 * 3.14159265358979 * k / around;
        return V3d(r * std::sin(t) * std::cos(p), r * std::sin(t) * std::sin(p), r + r * std::cos(t));
    };
    auto triangle = [&](V3d a, V3d b, V3d c) {
        v.insert(v.end(), {a, b, c});
        n.push_back(V3d::normalized(V3d::cross(b - a, c - a)));
    };
    for (int band = 0; band < bands; ++band)
        for (int k = 0; k < around; ++k) {
            const V3d a = point(band, k), b = point(band + 1, k), c = point(band + 1, k + 1), d = point(band, k + 1);
            if (band > 0) triangle(a, b, d);
            if (band + 1 < bands) triangle(d, b, c);
        }
    World_Model m;
    m.loaded_vertices = std::make_shared<std::vector<V3d>>(v);
    m.loaded_normals = std::make_shared<std::vector<V3d>>(n);
    m.units_inches = true;
    m.name = "sphere";
    m.run();
    return m;
}

// What each scene part adds to a frame of the default 3D view (the world without the pour shown):
// a baseline is measured just before each part, so slow drifts of the machine cancel.
void measure_additions(korGL& view, Overworld_manager& manager) {
    korGL::is_3D = true;
    view.object_rot_x = 0.0f;
    // The parts go into the stack-up the view shows (the edited one unless told otherwise).
    World& active = view.show_modified_stackup ? manager.get_modified_stackup() : manager.get_active_stackup();
    const double top = active.get_stack_height();
    struct Addition {
        const char* name;
        std::function<void()> add, remove;
    };
    const World_Model sphere = sphere_model(0.5);
    std::printf("sphere model: %zu triangles\n", sphere.triangle_count());
    std::vector<Addition> additions = {
        {"5000-triangle model",
         [&] {
             World_Model m = sphere;
             m.position = V3d(2.0, 2.0, top);
             active.world_models.push_back(m);
             active.use_3D_models = true;
         },
         [&] {
             active.world_models.clear();
             active.use_3D_models = false;
         }},
        {"finger",
         [&] {
             active.finger_probe.enabled = true;
             active.finger_probe.positions = {V3d(2.0, 2.0, 0.05)};
         },
         [&] { active.finger_probe.enabled = false; }},
        {"21 x 21 area results",
         [&] {
             Multi_Finger_Probe& p = active.area_probe;
             p.enabled = true;
             p.position = V3d(2.0, 2.0, 0.05);
             p.samples_x = p.samples_y = 21;
             p.size_x = p.size_y = 2.1f;
             view.touch_results_shown = true;
             view.show_touch_probe = false;
             view.touch_map.values.clear();
             for (int k = 0; k < 441; ++k) view.touch_map.values.push_back(k);
             view.touch_map.range = {0.0, 440.0};
         },
         [&] {
             active.area_probe.enabled = false;
             view.touch_results_shown = false;
             view.touch_map.values.clear();
         }},
        {"500 droplets",
         [&] {
             Droplet_layer& d = active.droplet_layer;
             d.enabled = true;
             d.coverage_mode = false;
             d.droplet_diameter = 0.1;
             d.droplet_height = 0.02;
             d.positions.clear();
             for (int k = 0; k < 500; ++k) d.positions.emplace_back(0.2 + 0.15 * (k % 25), 0.2 + 0.18 * (k / 25), 0.0);
         },
         [&] {
             active.droplet_layer.enabled = false;
             active.droplet_layer.positions.clear();
         }},
    };
    std::printf("%-30s %22s %22s %22s  %s\n", "added to 3D, no pour", "base ms (wall / cpu)", "with ms (wall / cpu)",
                "added ms (wall / cpu)", "target");
    auto report = [](const char* name, Frame_Cost base, Frame_Cost with, double target, const std::string& note) {
        const double wall = with.wall_ms - base.wall_ms, cpu = with.cpu_ms - base.cpu_ms;
        std::printf("%-30s %10.1f / %9.1f %10.1f / %9.1f %+10.1f / %+9.1f  <= %.0f ms %s%s\n", name, base.wall_ms, base.cpu_ms,
                    with.wall_ms, with.cpu_ms, wall, cpu, target, wall <= target ? "met" : "OVER", note.c_str());
    };
    view.copy_screenshot_to_clipboard = false;
    auto picture = [&view] {
        view.take_screenshot = true;
        view.render();
        pump();
        return view.screenshot_pixels;
    };
    // A part that draws nothing would be measured as free: the frames must differ.
    auto changed_pixels = [](const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
        size_t n = 0;
        for (size_t i = 0; i + 2 < std::min(a.size(), b.size()); i += 3)
            if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) ++n;
        return n;
    };
    for (const Addition& a : additions) {
        const Frame_Cost base = frame_cost(view, 3.0);
        const auto before = picture();
        a.add();
        const auto after = picture();
        const size_t changed = changed_pixels(before, after);
        const Frame_Cost with = frame_cost(view, 3.0);
        a.remove();
        report(a.name, base, with, 20, changed == 0 ? " but it DREW NOTHING" : " (" + std::to_string(changed) + " pixels changed)");
    }
    // The cross-section window: frames while the cut refines (each with its 17 ms slice of CPU
    // work), then frames showing the finished cut; on the bare board, then with the sphere
    // standing in the cut (the applied stack-up's models are what the cut shows).
    World& applied = manager.get_active_stackup();
    for (bool with_model : {false, true}) {
        if (with_model) {
            World_Model m = sphere;
            m.position = V3d(2.0, 2.0, top);
            applied.world_models.push_back(m);
        }
        const Frame_Cost base = frame_cost(view, 3.0);
        view.show_cross_section = true;
        view.cross_section_redraw = true;
        int frames = 0;
        Frame_Cost sum;
        double worst = 0;
        const auto t0 = Clock::now();
        while (view.cross_section.rows_done[3] < view.cross_section.heights[3] || frames == 0) {
            const Frame_Cost c = render_one(view, frames++);
            sum.wall_ms += c.wall_ms;
            sum.cpu_ms += c.cpu_ms;
            worst = std::max(worst, c.wall_ms);
            if (seconds_since(t0) > 120) break;
        }
        char note[200];
        std::snprintf(note, sizeof note, " (%d frames to the finest level, %.2f s; slowest %.1f ms; %lld x %lld px)", frames,
                      seconds_since(t0), worst, static_cast<long long>(view.cross_section.widths[3]),
                      static_cast<long long>(view.cross_section.heights[3]));
        report(with_model ? "cross section, model, refining" : "cross section, refining", base, {sum.wall_ms / frames, sum.cpu_ms / frames},
               17, note);
        const Frame_Cost shown = frame_cost(view, 3.0);
        view.show_cross_section = false;
        report(with_model ? "cross section, model, shown" : "cross section, shown", base, shown, 20, "");
        if (with_model) applied.world_models.clear();
    }
}


}  // namespace

int main(int argc, char** argv) {
    if (!bench_view::shaders_found("view_bench")) return 2;
    // "--no-pour": only the world without the pour (its frames and the additions).
    const bool no_pour_only = argc > 1 && std::string(argv[1]) == "--no-pour";
    int status = 0;
    if (!bench_view::toolkit_started(argc, argv)) return 1;
    {
        wxEventLoop loop;
        wxEventLoopActivator active(&loop);
        bench_view::View_Window window("view_bench", 1280, 800);
        korGL* view = window.view;
        for (bool pour : {true, false}) {
            if (pour && no_pour_only) continue;
            const auto t0 = Clock::now();
            auto* world = new Cube_Overworld(bench_world(pour));
            world->run();
            Overworld_manager manager(world);
            std::printf("world build %s pour: %.2f s\n", pour ? "with" : "without", seconds_since(t0));
            if (pour) {
                measure("2D, pour", *view, manager, false, 0.0f);
                if (view->shader_failed || !view->gl_initialised) {
                    std::cerr << "view_bench: the view's shader program did not build; no frame would be drawn" << std::endl;
                    status = 2;
                    view->set_world(nullptr);
                    break;
                }
            }
            measure(pour ? "3D default, pour" : "3D default, no pour", *view, manager, true, 0.0f);
            measure(pour ? "3D tilted 45, pour" : "3D tilted 45, no pour", *view, manager, true, 0.785398f);
            if (!pour) measure_additions(*view, manager);
            view->set_world(nullptr);
        }
    }
    cleanup_graphical_toolkit();
    return status;
}
