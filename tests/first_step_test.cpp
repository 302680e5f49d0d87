// The first step of a walk from the Gaussian surface: where the ball around the start point is
// empty and of one medium the pair steps over the ball (an exact estimate of the normal field);
// elsewhere it steps along the normal.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "cube_overworld.h"
#include "walk_random.h"

namespace {

Layer make_layer(int32_t type, double eps, int32_t n, double t, std::vector<uint8_t> px = {}) {
    if (px.empty()) px.assign(static_cast<size_t>(n) * n, 0);
    return Layer(type, eps, n, n, t, px, "test-layer", false, DXF_settings(), Drill_settings());
}

struct First_Steps {
    int side_walks = 0;     // walks that started on a side patch (first step at most half a pixel)
    int normal_half = 0;    // of those, the half normal step of the extrapolated difference
    int ball_off_axis = 0;  // of those, ball steps that left the normal (|d.n| well below 1)
};

// A zero-thickness 1 in square plate at 10 dpi on a 2 in board, with permittivity `below` in
// the 0.25 in under it and air above.
First_Steps first_steps_of_plate(double below) {
    const double dpi = 10;
    const int32_t n = 20;
    World w(0.0, 2.0, 0.0, 2.0, dpi, false);
    std::vector<uint8_t> plate(static_cast<size_t>(n) * n, 0);
    for (int32_t y = 5; y < 15; ++y)
        for (int32_t x = 5; x < 15; ++x) plate[x + static_cast<size_t>(n) * y] = 1;
    w.layers.push_back(make_layer(0, below, n, 0.25));
    w.layers.push_back(make_layer(1, 1.0, n, 0.0, plate));
    w.layers.push_back(make_layer(0, 1.0, n, 0.25));
    auto cw = std::make_unique<Cube_Overworld>(w);
    cw->run();
    // A short run builds the surface's patches.
    cw->limit_seconds_per_electrode = cw->limit_minutes_per_electrode = cw->limit_shared_over_electrodes = false;
    cw->max_simulation_iterations = 256;
    cw->min_relative_error = 0.0;
    auto& s = cw->solvers.at(0);
    s.enabled = true;
    s.done = false;
    s.run();
    EXPECT_TRUE(s.gauss.has_patches());

    Walk_Context ctx;
    ctx.world = cw.get();
    cw->get_bounding_sphere(ctx.sphere_centre, ctx.sphere_radius);
    ctx.pixel_size = 1.0 / dpi;
    ctx.smallest_cube = cw->get_smallest_cube_size();
    ctx.stack_height = cw->stack_height;
    First_Steps out;
    const double half_pixel = 0.5 / dpi;
    for (uint64_t k = 0; k < 20000; ++k) {
        Walk_State st;
        Walk_Random_State rng;
        rng.s0 = 0x9E3779B97F4A7C15ull * (k + 1);
        rng.s1 = 0xD1B54A32D192ED03ull ^ (k * 0x94D049BB133111EBull) ^ 1u;
        s.walk_once(st, rng, ctx, false, false, -1.0, 2 * k, 0);
        if (!(st.first_length > 0.0) || st.first_length > half_pixel) continue;
        ++out.side_walks;
        if (std::abs(st.first_length - 0.95 * half_pixel / 2) < 1e-12) ++out.normal_half;
        if (std::abs(st.first_length - 0.95 * half_pixel) < 1e-12 && std::abs(st.first_projection) < 0.9 * st.first_length)
            ++out.ball_off_axis;
    }
    return out;
}

}  // namespace

TEST(FirstStep, SidePatchesTakeTheBallWhereBothSidesAreOneMedium) {
    // Air on both sides: the ball across the plate's plane is empty and of one permittivity,
    // so no side walk takes the normal step.
    const First_Steps air = first_steps_of_plate(1.0);
    EXPECT_GT(air.side_walks, 200);
    EXPECT_EQ(air.normal_half, 0);
    EXPECT_GT(air.ball_off_axis, air.side_walks / 2);
    // A laminate below: the ball would reach into another medium; the part of the side patches
    // within the ball's reach of the plane keeps the normal step.
    const First_Steps laminate = first_steps_of_plate(4.8);
    EXPECT_GT(laminate.side_walks, 200);
    EXPECT_GT(laminate.normal_half, laminate.side_walks / 10);
}
