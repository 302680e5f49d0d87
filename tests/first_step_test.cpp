// The first step of a walk from the Gaussian surface: where the ball around the start point is
// empty and of one medium the pair steps over the ball (an exact estimate of the normal field);
// elsewhere it steps along the normal.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "capacitance_test_world.h"
#include "cube_overworld.h"
#include "walk_random.h"

namespace {

struct First_Steps {
    int side_walks = 0;     // walks that started on a side patch (first step at most half a pixel)
    int normal_half = 0;    // of those, the half normal step of the extrapolated difference
    int ball_off_axis = 0;  // of those, ball steps that left the normal (|d.n| well below 1)
};

// A zero-thickness 1 in square plate at 10 dpi on a 2 in board, with permittivity `below` in
// the 0.25 in under it and air above.
First_Steps first_steps_of_plate(double below) {
    const double dpi = 10;
    capacitance_test::Plate_Walks plate = capacitance_test::plate_walks(below);
    Floating_Random_Walk& s = plate.solver();
    EXPECT_TRUE(s.gauss.has_patches());
    const Walk_Context& ctx = plate.ctx;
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
