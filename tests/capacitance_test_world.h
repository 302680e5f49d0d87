// Small helpers for tests that build a simulation world from layers and run its solvers.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "cube_overworld.h"
#include "walk_air_jump.h"

namespace capacitance_test {

constexpr double mm = 1.0 / 25.4;

inline Layer make_layer(int32_t type, double eps, int32_t w, int32_t h, double t, std::vector<uint8_t> px = {}) {
    if (px.empty()) px.assign(static_cast<size_t>(w) * h, 0);
    // A source path keeps the raster through the re-stamp of the world build.
    return Layer(type, eps, w, h, t, px, "test-layer", false, DXF_settings(), Drill_settings());
}

// An n x n raster with metal in the disc of radius r around (cx, cy), in inches, for cells of
// 1 / dpi. A world spreads its raster over the board, so a board whose side is no whole number
// of pixels needs the dpi of its own cells (n / side) to hold a disc of that size and place.
inline std::vector<uint8_t> disc_raster(int32_t n, double dpi, double cx, double cy, double r) {
    std::vector<uint8_t> px(static_cast<size_t>(n) * n, 0);
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x) {
            const double dx = (x + 0.5) / dpi - cx, dy = (y + 0.5) / dpi - cy;
            px[x + static_cast<size_t>(n) * y] = dx * dx + dy * dy < r * r ? 1 : 0;
        }
    return px;
}

// Runs one solver with an exact walk budget and no error target.
inline void simulate(Cube_Overworld& cw, Floating_Random_Walk& s, uint64_t walks) {
    cw.limit_seconds_per_electrode = cw.limit_minutes_per_electrode = cw.limit_shared_over_electrodes = false;
    cw.max_simulation_iterations = walks;
    cw.min_relative_error = 0.0;
    cw.min_error = 0.0;
    s.enabled = true;
    s.done = false;
    s.run();
}

// The context a walker thread builds for a run of `cw`'s walks (without diagnostics and the
// finger's prepared bound), for calling `walk_once` directly.
inline Walk_Context walk_context(const Cube_Overworld& cw) {
    Walk_Context ctx;
    ctx.world = &cw;
    cw.get_bounding_sphere(ctx.sphere_centre, ctx.sphere_radius);
    cw.get_bounding_sphere(ctx.board_sphere_centre, ctx.board_sphere_radius, false);
    ctx.pixel_size = 1.0 / cw.stackup.dpi;
    ctx.smallest_cube = cw.get_smallest_cube_size();
    ctx.stack_height = cw.stack_height;
    ctx.air_floor = open_air_floor(cw);
    ctx.air_ceiling = open_air_ceiling(cw);
    return ctx;
}

// A zero-thickness 1 in square plate at 10 dpi in the middle of a 2 in board, 0.25 in of
// permittivity `below` under it and 0.25 in of air above; its Gaussian surface built by a short
// run, and a walk context for calling the plate's `walk_once` directly.
struct Plate_Walks {
    std::unique_ptr<Cube_Overworld> world;
    Walk_Context ctx;
    Floating_Random_Walk& solver() { return world->solvers.at(0); }
};

inline Plate_Walks plate_walks(double below) {
    const double dpi = 10;
    const int32_t n = 20;
    World w(0.0, 2.0, 0.0, 2.0, dpi, false);
    std::vector<uint8_t> plate(static_cast<size_t>(n) * n, 0);
    for (int32_t y = 5; y < 15; ++y)
        for (int32_t x = 5; x < 15; ++x) plate[x + static_cast<size_t>(n) * y] = 1;
    w.layers.push_back(make_layer(0, below, n, n, 0.25));
    w.layers.push_back(make_layer(1, 1.0, n, n, 0.0, plate));
    w.layers.push_back(make_layer(0, 1.0, n, n, 0.25));
    Plate_Walks out;
    out.world = std::make_unique<Cube_Overworld>(w);
    Cube_Overworld& cw = *out.world;
    cw.run();
    simulate(cw, out.solver(), 256);
    out.ctx = walk_context(cw);
    return out;
}

// A 10 mm disc button on 1.6 mm FR4 (permittivity 4.8, 40 x 40 mm) over a full ground plane, a
// round finger of 12.7 mm diameter and 50.8 mm length whose bottom stands `gap` above the
// button, its axis `shift` from the button's centre.
inline World button_world(double dpi, double gap, double shift) {
    const double side = 40 * mm;
    World w(0.0, side, 0.0, side, dpi, false);
    const int32_t n = static_cast<int32_t>(std::lround(side * dpi));
    const double c = side / 2;
    std::vector<uint8_t> full(static_cast<size_t>(n) * n, 1), disc = disc_raster(n, n / side, c, c, 5 * mm);
    w.layers.push_back(make_layer(1, 1.0, n, n, 0.0, full));
    w.layers.push_back(make_layer(0, 4.8, n, n, 1.6 * mm));
    w.layers.push_back(make_layer(1, 1.0, n, n, 0.0, disc));
    w.finger_probe.enabled = true;
    w.finger_probe.positions = {V3d(c + shift, c, gap)};
    w.finger_probe.diameter_bottom = w.finger_probe.diameter_top = static_cast<float>(12.7 * mm);
    w.finger_probe.length = static_cast<float>(50.8 * mm);
    w.probe_not_fixed_potential = true;
    return w;
}

// A round finger of `diameter` and `length` over a round ground plane of `plane` radius (a
// disc raster on a board of twice that side), all in air: the finger's bottom stands `gap` over
// the top of 1.6 mm of air above the plane. The finger is a conductor of its own (not connected
// to ground); solver 0 is the plane. A plane of radius 0 leaves the board (20 mm) without metal:
// the finger stands alone. bench/round_body_capacitance.py finger gives the reference. A
// `button` radius above 0 puts a disc of that radius on the board top under the finger's axis
// (solver 1; bench/round_body_capacitance.py button).
inline World finger_over_plane_world(double dpi, double length, double gap = 0.465 * mm, double diameter = 12.7 * mm,
                                     double plane = 40 * mm, double button = 0.0) {
    const double side = plane > 0 ? 2 * plane : 20 * mm, c = side / 2;
    World w(0.0, side, 0.0, side, dpi, false);
    const int32_t n = static_cast<int32_t>(std::lround(side * dpi));
    w.layers.push_back(make_layer(1, 1.0, n, n, 0.0, disc_raster(n, n / side, c, c, plane)));
    w.layers.push_back(make_layer(0, 1.0, n, n, 1.6 * mm));
    std::vector<uint8_t> top = button > 0 ? disc_raster(n, n / side, c, c, button) : std::vector<uint8_t>{};
    w.layers.push_back(make_layer(1, 1.0, n, n, 0.0, top));
    w.finger_probe.enabled = true;
    w.finger_probe.positions = {V3d(c, c, gap)};
    w.finger_probe.diameter_bottom = w.finger_probe.diameter_top = static_cast<float>(diameter);
    w.finger_probe.length = static_cast<float>(length);
    w.probe_not_fixed_potential = true;
    return w;
}

// Two 1 in plates (square plates `width` inches wide) on both faces of 0.0625 in of permittivity
// 4.8, in the middle of a 2 in board at `dpi`, with 0.25 in of air above and below; solver 0 is
// the bottom plate, 1 the top one.
inline World plates_world(double dpi, double width = 1.0) {
    const double side = 2.0;
    const int32_t n = static_cast<int32_t>(std::lround(side * dpi));
    World w(0.0, side, 0.0, side, dpi, false);
    std::vector<uint8_t> plate(static_cast<size_t>(n) * n, 0);
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x) {
            const double px = (x + 0.5) / dpi, py = (y + 0.5) / dpi;
            const double lo = 1 - width / 2, hi = 1 + width / 2;
            plate[x + static_cast<size_t>(n) * y] = px >= lo && px < hi && py >= lo && py < hi ? 1 : 0;
        }
    w.layers.push_back(make_layer(0, 1.0, n, n, 0.25));
    w.layers.push_back(make_layer(1, 1.0, n, n, 0.0, plate));
    w.layers.push_back(make_layer(0, 4.8, n, n, 0.0625));
    w.layers.push_back(make_layer(1, 1.0, n, n, 0.0, plate));
    w.layers.push_back(make_layer(0, 1.0, n, n, 0.25));
    return w;
}

// A round button 10 mm across on 1.6 mm of FR4 (permittivity 4.8) over a full ground plane, with
// 0.25 in of air above and below, on a 40 mm board at 127 dpi (a 200-pixel raster): solver 0 is
// the ground, 1 the button. The method of moments gives its pixel staircase 3.0110 pF.
inline World button_on_laminate_world() {
    const double dpi = 127, side = 40 * mm, c = side / 2;
    const int32_t n = 200;
    World w(0.0, side, 0.0, side, dpi, false);
    w.layers.push_back(make_layer(0, 1.0, n, n, 0.25));
    w.layers.push_back(make_layer(1, 1.0, n, n, 0.0, std::vector<uint8_t>(static_cast<size_t>(n) * n, 1)));
    w.layers.push_back(make_layer(0, 4.8, n, n, 1.6 * mm));
    w.layers.push_back(make_layer(1, 1.0, n, n, 0.0, disc_raster(n, dpi, c, c, 5 * mm)));
    w.layers.push_back(make_layer(0, 1.0, n, n, 0.25));
    return w;
}

// Electrodes 5 mm wide and 15 mm long with 0.5 mm gaps (the middle one centred) on 1.6 mm
// of FR4 (permittivity 4.8) over a full ground plane, under 1 mm of cover glass (permittivity 7),
// on a square board of `side` inches. `copper` is the electrodes' thickness in inches: 0 gives
// sheets between laminate and glass; otherwise a thick electric layer whose body is filled with
// the glass between the electrodes (glued covers leave no air there), the glass 1 mm over the
// copper; `glass` changes the cover's permittivity. Solver 0 is the ground plane, 1 to `count` the
// electrodes from left to right (an odd number, three by default, the middle one centred). At 254
// dpi every edge lies on a pixel edge.
inline World slider_world(double dpi, double copper, double side = 40 * mm, double glass = 7.0, int count = 3) {
    World w(0.0, side, 0.0, side, dpi, false);
    const int32_t n = static_cast<int32_t>(std::lround(side * dpi));
    const double c = side / 2, half = 2.5 * mm, pitch = 5.5 * mm, half_length = 7.5 * mm;
    std::vector<uint8_t> full(static_cast<size_t>(n) * n, 1), strips(full.size(), 0);
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x) {
            const double px = (x + 0.5) / dpi - c, py = (y + 0.5) / dpi - c;
            bool metal = false;
            for (int k = -count / 2; k <= count / 2; ++k) metal = metal || std::abs(px - k * pitch) < half;
            strips[x + static_cast<size_t>(n) * y] = metal && std::abs(py) < half_length ? 1 : 0;
        }
    w.layers.push_back(make_layer(1, 1.0, n, n, 0.0, full));
    w.layers.push_back(make_layer(0, 4.8, n, n, 1.6 * mm));
    if (copper > 0) {
        // A face without a source path takes the body's metal when the world is built.
        w.layers.push_back(Layer(1, glass, n, n, 0.0, std::vector<uint8_t>(full.size(), 0), "", false, DXF_settings(),
                                 Drill_settings()));
        w.layers.push_back(make_layer(0, glass, n, n, copper, strips));
        w.layers.push_back(Layer(1, glass, n, n, 0.0, std::vector<uint8_t>(full.size(), 0), "", false, DXF_settings(),
                                 Drill_settings()));
    } else {
        w.layers.push_back(make_layer(1, 1.0, n, n, 0.0, strips));
    }
    w.layers.push_back(make_layer(0, glass, n, n, 1.0 * mm));
    return w;
}

struct Value {
    double C = 0.0, sigma = 0.0;
};

}  // namespace capacitance_test
