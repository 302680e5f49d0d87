// The touch-button case the solver benches share: a 10 mm disc button (zero thickness) on 1.6 mm
// FR4 (permittivity 4.8, 40 x 40 mm) over a full ground plane, and optionally a round finger of
// 12.7 mm diameter and 50.8 mm length `gap_mm` above the board top.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "../tests/capacitance_test_world.h"
#include "cube_overworld.h"
#include "world.h"

namespace bench_cases {

inline Layer make_layer(int32_t type, double eps, int32_t w, int32_t h, double t, std::vector<uint8_t> px) {
    return Layer(type, eps, w, h, t, px, "bench-layer", false, DXF_settings(), Drill_settings());
}

inline World button_world(double dpi, bool finger, double gap_mm) {
    constexpr double mm = 1.0 / 25.4;
    const double side = 40 * mm, c = side / 2, r = 5 * mm;
    World w(0.0, side, 0.0, side, dpi, false);
    const int32_t n = static_cast<int32_t>(std::lround(side * dpi));
    std::vector<uint8_t> full(static_cast<size_t>(n) * n, 1), none(full.size(), 0), disc(full.size(), 0);
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x) {
            const double dx = (x + 0.5) / dpi - c, dy = (y + 0.5) / dpi - c;
            disc[x + static_cast<size_t>(n) * y] = dx * dx + dy * dy < r * r ? 1 : 0;
        }
    w.layers.push_back(make_layer(1, 1.0, n, n, 0.0, full));
    w.layers.push_back(make_layer(0, 4.8, n, n, 1.6 * mm, none));
    w.layers.push_back(make_layer(1, 1.0, n, n, 0.0, disc));
    if (finger) {
        w.finger_probe.enabled = true;
        w.finger_probe.positions = {V3d(c, c, gap_mm * mm)};
        w.finger_probe.diameter_bottom = w.finger_probe.diameter_top = static_cast<float>(12.7 * mm);
        w.finger_probe.length = static_cast<float>(50.8 * mm);
    }
    return w;
}

// N round 6 mm buttons on a 10 mm grid, row by row, with a 5 mm margin: the board's size in
// inches and pixels and its button raster.
struct Button_Board {
    double width = 0.0, height = 0.0;
    int32_t w = 0, h = 0;
    std::vector<uint8_t> buttons;
};

inline Button_Board button_board(int n, double dpi) {
    constexpr double mm = 1.0 / 25.4;
    const int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
    const int rows = (n + columns - 1) / columns;
    const double pitch = 10 * mm, radius = 3 * mm;
    Button_Board b;
    b.width = columns * pitch + 10 * mm;
    b.height = rows * pitch + 10 * mm;
    b.w = static_cast<int32_t>(std::lround(b.width * dpi));
    b.h = static_cast<int32_t>(std::lround(b.height * dpi));
    b.buttons.assign(static_cast<size_t>(b.w) * b.h, 0);
    for (int32_t y = 0; y < b.h; ++y)
        for (int32_t x = 0; x < b.w; ++x) {
            const double bx = (x + 0.5) / dpi - 5 * mm, by = (y + 0.5) / dpi - 5 * mm;
            const int cx = static_cast<int>(std::floor(bx / pitch)), cy = static_cast<int>(std::floor(by / pitch));
            if (cx < 0 || cy < 0 || cx >= columns || cy >= rows || cy * columns + cx >= n) continue;
            const double dx = bx - (cx + 0.5) * pitch, dy = by - (cy + 0.5) * pitch;
            if (dx * dx + dy * dy <= radius * radius) b.buttons[static_cast<size_t>(x) + static_cast<size_t>(b.w) * y] = 1;
        }
    return b;
}

// The board of those buttons: 1.6 mm FR4 of permittivity 4.8 over a ground plane, the buttons on
// it under a 1 mm overlay of permittivity 3.
inline World button_board_world(int n, double dpi) {
    constexpr double mm = 1.0 / 25.4;
    const Button_Board b = button_board(n, dpi);
    const std::vector<uint8_t> ground(b.buttons.size(), 1), none(b.buttons.size(), 0);
    World world(0.0, b.width, 0.0, b.height, dpi, false);
    world.layers.push_back(make_layer(1, 1.0, b.w, b.h, 0.0, ground));
    world.layers.push_back(make_layer(0, 4.8, b.w, b.h, 1.6 * mm, none));
    world.layers.push_back(make_layer(1, 1.0, b.w, b.h, 0.0, b.buttons));
    world.layers.push_back(make_layer(0, 3.0, b.w, b.h, 1.0 * mm, none));
    return world;
}

// Runs one solver of the world for exactly `walks` walks (no time limit, no error target);
// returns the wall time in seconds.
inline double run_walks(Cube_Overworld& cw, Floating_Random_Walk& s, uint64_t walks) {
    const auto t0 = std::chrono::steady_clock::now();
    capacitance_test::simulate(cw, s, walks);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace bench_cases
