// Writes the example project "button_demo.korx": two round touch buttons with their traces on
// the top layer of a 1.6 mm two-layer board, a hatched ground pour on the bottom layer, a 1 mm
// plastic overlay and a finger probe over the first button.
//
//   korvel_make_example <output.korx>
#include <cmath>
#include <iostream>
#include <string>

#include "cube_overworld.h"
#include "persistence/root_archive.h"
#include "world.h"

namespace {

constexpr double mm = 1.0 / 25.4;
constexpr double board_w = 40 * mm, board_h = 30 * mm;
constexpr double dpi = 200;

Layer make_layer(int32_t type, double eps, int32_t w, int32_t h, double t, std::vector<uint8_t> px, const std::string& name) {
    Layer l(type, eps, w, h, t, px, "", type == 0, DXF_settings(), Drill_settings());
    l.name = name;
    return l;
}

// Pixel (x, y) has its centre at board x = (x + 0.5)/dpi and board y = y_max - (y + 0.5)/dpi.
template <class F>
std::vector<uint8_t> draw(int32_t w, int32_t h, F metal) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h, 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const double bx = (x + 0.5) / dpi, by = board_h - (y + 0.5) / dpi;
            px[static_cast<size_t>(x) + static_cast<size_t>(w) * y] = metal(bx, by) ? 1 : 0;
        }
    return px;
}

bool in_circle(double x, double y, double cx, double cy, double r) {
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: korvel_make_example <output.korx>" << std::endl;
        return 2;
    }
    const int32_t w = static_cast<int32_t>(std::lround(board_w * dpi));
    const int32_t h = static_cast<int32_t>(std::lround(board_h * dpi));

    const double r = 5 * mm;  // 10 mm buttons
    const double b1x = 12 * mm, b2x = 28 * mm, by = 17 * mm;
    const double trace = 0.5 * mm;
    auto top = draw(w, h, [&](double x, double y) {
        if (in_circle(x, y, b1x, by, r) || in_circle(x, y, b2x, by, r)) return true;
        // traces from each button down to the connector edge
        if (std::abs(x - b1x) < trace / 2 && y < by && y > 1 * mm) return true;
        if (std::abs(x - b2x) < trace / 2 && y < by && y > 1 * mm) return true;
        return false;
    });
    // Hatched ground (1 mm lines on a 3 mm pitch), kept 2 mm away from the board edge.
    auto bottom = draw(w, h, [&](double x, double y) {
        if (x < 2 * mm || x > board_w - 2 * mm || y < 2 * mm || y > board_h - 2 * mm) return false;
        return std::fmod(x + y, 3 * mm) < 1 * mm;
    });

    World world(0.0, board_w, 0.0, board_h, dpi, false);
    world.layers.push_back(make_layer(1, 1.0, w, h, 0.0, bottom, "Bottom copper"));
    world.layers.push_back(make_layer(0, 4.8, w, h, 1.6 * mm, std::vector<uint8_t>(bottom.size(), 0), "FR4 core"));
    world.layers.push_back(make_layer(1, 1.0, w, h, 0.0, top, "Top copper"));
    world.layers.push_back(make_layer(0, 3.4, w, h, 1.0 * mm, std::vector<uint8_t>(top.size(), 0), "Plastic overlay"));
    world.finger_probe.enabled = true;
    world.finger_probe.positions = {V3d(b1x, by, 0.0)};
    world.finger_probe.diameter_bottom = static_cast<float>(8 * mm);
    world.finger_probe.diameter_top = static_cast<float>(10 * mm);
    world.finger_probe.length = static_cast<float>(40 * mm);

    Cube_Overworld simulation(world);
    simulation.run();
    for (Floating_Random_Walk& s : simulation.solvers) {
        const V3i seed = s.gauss.seed;
        if (seed.z == 0) {
            s.name = "GND";
            continue;
        }
        s.name = (seed.x + 0.5) / dpi < board_w / 2 ? "BTN1" : "BTN2";
        s.enabled = true;
    }

    std::string reason;
    if (!save_project_file(simulation, argv[1], reason)) {
        std::cerr << "Could not write " << argv[1] << ": " << reason << std::endl;
        return 1;
    }
    std::cout << "Wrote " << argv[1] << " with " << simulation.solvers.size() << " electrodes" << std::endl;
    return 0;
}
