// The first step of a walk from the Gaussian surface: where the ball around the start point is
// empty, and of one medium or of two across one plane wall, the pair steps over the ball (an exact
// estimate of the normal field); elsewhere it steps along the normal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "capacitance_test_world.h"
#include "cube_overworld.h"
#include "dielectric_wall_step.h"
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
    // A laminate below: the ball reaches across the plane into another medium, with nothing else
    // in it, and still steps off the normal.
    const First_Steps laminate = first_steps_of_plate(4.8);
    EXPECT_GT(laminate.side_walks, 200);
    EXPECT_EQ(laminate.normal_half, 0);
    EXPECT_GT(laminate.ball_off_axis, laminate.side_walks / 2);
}

// The ball step across a dielectric wall against a field known in closed form: two point charges,
// one on either side of the plane z = 0 between permittivities 7 (above) and 4.8 (below), with
// their images (a charge q above gives above (q / e2) (1/R + k/R') with R' from the mirror point,
// below (q / e2) (1 + k) / R, k = (e2 - e1) / (e2 + e1); a charge below likewise with -k).
// From starts above and below the wall, closer to it than the ball's radius, the ball's mean of
// 3/r (u.n) V with the potential continued across the wall gives the normal field for side (x) and
// top (z) normals within its sampling error (under 0.1 %); the same mean with the wall ignored is
// off by more than that.
TEST(FirstStep, BallAcrossADielectricWallGivesTheNormalField) {
    const double e_up = 7.0, e_down = 4.8, k = (e_up - e_down) / (e_up + e_down);
    const V3d s_up(0.5, 0.2, 0.35), s_down(-0.4, -0.1, -0.4);
    const double q_up = 1.0, q_down = -0.6;
    auto potential = [&](const V3d& r) {
        const V3d mu(s_up.x, s_up.y, -s_up.z), md(s_down.x, s_down.y, -s_down.z);
        if (r.z >= 0)
            return q_up / e_up * (1 / (r - s_up).length() + k / (r - mu).length()) +
                   q_down / e_down * (1 - k) / (r - s_down).length();
        return q_up / e_up * (1 + k) / (r - s_up).length() +
               q_down / e_down * (1 / (r - s_down).length() - k / (r - md).length());
    };
    auto gradient = [&](const V3d& r, const V3d& n) {
        const double h = 1e-5;
        return (potential(r + n * h) - potential(r - n * h)) / (2 * h);
    };
    Walk_Random_State rng;
    rng.s0 = 0x243F6A8885A308D3ull;
    rng.s1 = 0x13198A2E03707345ull | 1u;
    const double radius = 0.2;
    for (const double height : {0.05, -0.05, 0.15, -0.12})
        for (const V3d& n : {V3d(1, 0, 0), V3d(0, 0, 1)}) {
            const V3d p(0.1, 0.05, height);
            const double c = height > 0 ? e_up / e_down : e_down / e_up;
            const double exact = gradient(p, n);
            constexpr int pairs = 4000000;
            double sum = 0, sum2 = 0, plain = 0;
            for (int i = 0; i < pairs; ++i) {
                const V3d d = sample_unit_sphere_point(rng);
                double pair = 0;
                for (const V3d& u : {d, -d}) {
                    V3d q = p + u * radius;
                    plain += 3 / radius * V3d::dot(u, n) * potential(q) / 2;
                    double f = 1;
                    if (q.z * p.z < 0) f = continue_across_wall(q, 0.0, c, rng.next_uniform());
                    pair += 3 / radius * f * V3d::dot(u, n) * potential(q) / 2;
                }
                sum += pair;
                sum2 += pair * pair;
            }
            const double mean = sum / pairs, sigma = std::sqrt((sum2 / pairs - mean * mean) / pairs);
            plain /= pairs;
            std::printf("height %+.2f, normal %s: %.6f +- %.6f, exact %.6f, wall ignored %.6f\n", height,
                        n.z != 0 ? "z" : "x", mean, sigma, exact, plain);
            ASSERT_LT(sigma, 0.001 * std::abs(exact)) << height;
            EXPECT_NEAR(mean, exact, 4 * sigma) << "height " << height << ", normal z " << n.z;
            // The mean that ignores the wall misses the jump of the normal field (the top normal) and
            // reads the side normal's field off by up to 0.7 % next to the wall.
            if (n.z != 0 || std::abs(height) < 0.1) {
                EXPECT_GT(std::abs(plain - exact), 4 * sigma) << "height " << height;
            }
        }
}
