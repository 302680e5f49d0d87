#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "floating_random_walk.h"

// A tapered finger: radius 0.1 at the bottom (z = 0.12), 0.125 at the top, 1 in long.
TEST(FingerTouch, OnlyTheFiniteBodyCounts) {
    const V3d P(0.2, 0.5, 0.12);
    struct Case {
        V3d s, v;
        bool touches;
        const char* what;
    } cases[] = {
        {V3d(0.8, 0.5, 0.2), V3d(0.001, 0.002, 0.05), false, "steep step far beside the body"},
        {V3d(0.8, 0.5, 0.3), V3d(0.01, 0, 0), false, "horizontal step far away"},
        {V3d(0.5, 0.5, 0.5), V3d(-0.5, 0, 0), true, "through the side"},
        {V3d(0.25, 0.5, 0.05), V3d(0, 0, 0.1), true, "up through the bottom disc"},
        {V3d(0.22, 0.5, 1.3), V3d(0, 0.001, -0.25), true, "down through the top disc"},
        {V3d(0.2, 0.5, 0.5), V3d(0.01, 0, 0), true, "inside the body"},
        {V3d(0.2, 0.5, 1.5), V3d(0.3, 0, 0.2), false, "above the top"},
        {V3d(0.15, 0.5, 0.0), V3d(0.1, 0, 0.05), false, "below the bottom"},
    };
    for (const auto& c : cases) EXPECT_EQ(segment_meets_finger_body(c.s, c.v, P, 0.1, 0.125, 1.0), c.touches) << c.what;
    // A cylinder behaves the same way.
    EXPECT_FALSE(segment_meets_finger_body(V3d(0.8, 0.5, 0.2), V3d(0.001, 0.002, 0.05), P, 0.1, 0.1, 1.0));
    EXPECT_TRUE(segment_meets_finger_body(V3d(0.5, 0.5, 0.5), V3d(-0.5, 0, 0), P, 0.1, 0.1, 1.0));
}

namespace {

// Distance from (rho, z) to the solid trapezoid 0 <= z <= H, 0 <= rho <= rb + (rt - rb) z / H:
// the distance from a point to a solid of revolution, found in its half plane.
double distance_to_trapezoid(double rho, double z, double rb, double rt, double H) {
    const double edge = rb + (rt - rb) * z / H;
    if (z >= 0 && z <= H && rho <= edge) return 0.0;
    auto segment = [&](double x0, double y0, double x1, double y1) {
        const double dx = x1 - x0, dy = y1 - y0;
        const double t = std::clamp(((rho - x0) * dx + (z - y0) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
        return std::hypot(rho - x0 - t * dx, z - y0 - t * dy);
    };
    return std::min({segment(0, 0, rb, 0), segment(rb, 0, rt, H), segment(rt, H, 0, H)});
}

struct Finger_Shape {
    float bottom, top, length;
};

// Two round fingers of one shape standing 0.1 in over the board.
Finger_Probe two_fingers(const Finger_Shape& sh) {
    Finger_Probe fp;
    fp.diameter_bottom = sh.bottom;
    fp.diameter_top = sh.top;
    fp.length = sh.length;
    fp.positions = {V3d(0.5, 0.5, 0.1), V3d(1.2, 0.6, 0.1)};
    return fp;
}

// Uniform numbers in [lo, hi) from a fixed linear congruential stream.
struct Uniform_Stream {
    uint64_t state;
    double operator()(double lo, double hi) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return lo + (hi - lo) * static_cast<double>(state >> 11) * 0x1p-53;
    }
};

}  // namespace

// The walk skips a finger's distance and touch test where this cheap bound exceeds the step: it
// must never exceed the true distance to a body, nor the distance the walk would compute.
TEST(FingerTouch, BodyGapNeverExceedsTheDistance) {
    const Finger_Shape shapes[] = {{0.2f, 0.2f, 1.0f}, {0.2f, 0.25f, 1.0f}, {0.4f, 0.1f, 0.5f}, {0.35f, 0.25f, 2.0f}};
    Uniform_Stream uniform{12345};
    for (const Finger_Shape& sh : shapes) {
        const Finger_Probe fp = two_fingers(sh);
        const double rb = sh.bottom / 2.0, rt = sh.top / 2.0, H = sh.length;
        int far = 0;
        for (int i = 0; i < 20000; ++i) {
            const V3d p(uniform(-0.5, 2.2), uniform(-0.5, 1.6), uniform(-0.6, 0.2 + 1.4 * H));
            double truth = INFINITY, computed = INFINITY;
            bool inside = false;
            for (const V3d& P : fp.positions) {
                truth = std::min(truth, distance_to_trapezoid(std::hypot(p.x - P.x, p.y - P.y), p.z - P.z, rb, rt, H));
                bool in = false;
                computed = std::min(computed, frustum_probe_distance(p, P, H, rb, rt, in));
                inside = inside || in;
            }
            const double gap = finger_body_gap(fp, p);
            ASSERT_LE(gap, truth + 1e-12) << "shape " << sh.bottom << "/" << sh.top << " at " << p.x << " " << p.y << " " << p.z;
            // The walk's own distance, worked out from constants set once per walk, is the
            // frustum's distance to the last bit: the walks stay the same.
            bool walk_inside = false;
            const double walk = finger_walk_distance(fp, p, walk_inside);
            ASSERT_EQ(walk, computed) << "at " << p.x << " " << p.y << " " << p.z;
            ASSERT_EQ(walk_inside, inside);
            if (inside) ASSERT_LE(gap, 0.0);
            else ASSERT_LE(gap, computed * (1 + 1e-12) + 1e-15);
            if (truth > 0.3) {
                EXPECT_GT(gap, 0.3 * truth / 2) << "a bound this loose would skip nothing";
                ++far;
            }
        }
        EXPECT_GT(far, 1000);
    }
    // Shapes the bound does not cover give none.
    Finger_Probe box;
    box.touch_probe_type = 1;
    box.positions = {V3d(0, 0, 0)};
    EXPECT_EQ(finger_body_gap(box, V3d(5, 5, 5)), 0.0);
    Finger_Probe rotated;
    rotated.rotate_radius = 0.1;
    rotated.positions = {V3d(0, 0, 0)};
    EXPECT_EQ(finger_body_gap(rotated, V3d(5, 5, 5)), 0.0);
}

// Along a run of steps the walk keeps a floor under the bound instead of computing it: lowered
// by the step's length, it holds because the bound changes by at most the move in the max norm,
// which is what a cube step of half side L (or a sphere step of radius L) moves by.
TEST(FingerTouch, BodyGapChangesByAtMostTheMoveInTheMaxNorm) {
    const Finger_Shape shapes[] = {{0.2f, 0.2f, 1.0f}, {0.4f, 0.1f, 0.5f}, {0.1f, 0.35f, 2.0f}};
    Uniform_Stream uniform{777};
    for (const Finger_Shape& sh : shapes) {
        const Finger_Probe fp = two_fingers(sh);
        double largest_ratio = 0.0;
        for (int i = 0; i < 20000; ++i) {
            const V3d p(uniform(-0.5, 2.2), uniform(-0.5, 1.6), uniform(-0.6, 2.5));
            // A move to a corner of the cube (the largest Euclidean length for its max norm) or
            // to a point on a face.
            const double L = uniform(1e-4, 0.3);
            const V3d corner(uniform(0, 1) < 0.5 ? -L : L, uniform(0, 1) < 0.5 ? -L : L, uniform(0, 1) < 0.5 ? -L : L);
            const V3d face(L, uniform(-L, L), uniform(-L, L));
            for (const V3d& move : {corner, face}) {
                const double change = std::abs(finger_body_gap(fp, p + move) - finger_body_gap(fp, p));
                ASSERT_LE(change, L * (1 + 1e-12) + 1e-15) << "at " << p.x << " " << p.y << " " << p.z;
                largest_ratio = std::max(largest_ratio, change / L);
            }
        }
        // Beside a steep side a move across it changes the bound by nearly its full length: the
        // floor cannot be lowered by less.
        EXPECT_GT(largest_ratio, 0.9);
    }
}
