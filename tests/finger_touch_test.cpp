#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "capacitance_test_world.h"
#include "error_bar_cases.h"
#include "cube_overworld.h"
#include "finger_gap.h"
#include "floating_random_walk.h"
#include "walk_random.h"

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

// Walks 0 .. walks-1 of solver s (pairs seeded alike) under two walk contexts that must walk
// alike: every walk's end, steps, mark, first projection, end point and random state the same
// bit for bit. Counts the walks that touched and their steps.
void walk_alike(const Floating_Random_Walk& s, const Walk_Context& one, const Walk_Context& other, uint64_t walks,
                const std::string& label, int& touched, uint64_t& steps) {
    for (uint64_t k = 0; k < walks; ++k) {
        Walk_State a, b;
        Walk_Random_State ra, rb;
        seed_walk_state(ra, k & ~uint64_t{1}, s.electrode_index, 0);
        rb = ra;
        s.walk_once(a, ra, one, false, true, -1.0, k, static_cast<int64_t>(k) + 1);
        s.walk_once(b, rb, other, false, true, -1.0, k, static_cast<int64_t>(k) + 1);
        ASSERT_EQ(a.end_code, b.end_code) << label << ", walk " << k;
        ASSERT_EQ(a.steps, b.steps) << label << ", walk " << k;
        ASSERT_EQ(a.touched, b.touched) << label << ", walk " << k;
        ASSERT_EQ(a.first_projection, b.first_projection) << label << ", walk " << k;
        ASSERT_EQ(a.end_position.x, b.end_position.x) << label << ", walk " << k;
        ASSERT_EQ(a.end_position.y, b.end_position.y) << label << ", walk " << k;
        ASSERT_EQ(a.end_position.z, b.end_position.z) << label << ", walk " << k;
        ASSERT_EQ(ra.s0, rb.s0) << label << ", walk " << k;
        ASSERT_EQ(ra.s1, rb.s1) << label << ", walk " << k;
        touched += a.touched != 0;
        steps += a.steps;
    }
}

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

// Whether the cube of half side h around p meets the frustum standing on P (radius rb at its
// foot, rt at height H): some height of both holds a point of the cube's square within the
// body's radius there, which is largest at one end of the shared heights.
bool cube_meets_frustum(const V3d& p, double h, const V3d& P, double rb, double rt, double H) {
    const double z0 = std::max(p.z - h, P.z), z1 = std::min(p.z + h, P.z + H);
    if (z0 > z1) return false;
    const double r = std::max(rb + (rt - rb) * (z0 - P.z) / H, rb + (rt - rb) * (z1 - P.z) / H);
    const double ex = std::max(std::abs(p.x - P.x) - h, 0.0), ey = std::max(std::abs(p.y - P.y) - h, 0.0);
    return std::hypot(ex, ey) <= r;
}

// Two round fingers of one shape standing 0.1 in over the board, or the first of them alone.
Finger_Probe two_fingers(const Finger_Shape& sh, bool one = false) {
    Finger_Probe fp;
    fp.diameter_bottom = sh.bottom;
    fp.diameter_top = sh.top;
    fp.length = sh.length;
    fp.positions = {V3d(0.5, 0.5, 0.1), V3d(1.2, 0.6, 0.1)};
    if (one) fp.positions.resize(1);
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
        for (const bool one : {false, true}) {
            const Finger_Probe fp = two_fingers(sh, one);
            const double rb = sh.bottom / 2.0, rt = sh.top / 2.0, H = sh.length;
            int far = 0, over_an_end = 0;
            for (int i = 0; i < 20000; ++i) {
                // One point in four over or under an end disc, within a few units in the last place
                // of its rim for some: there the walk's distance takes no root.
                V3d p(uniform(-0.5, 2.2), uniform(-0.5, 1.6), uniform(-0.6, 0.2 + 1.4 * H));
                if (i % 4 == 0) {
                    const V3d& P = fp.positions[static_cast<size_t>(i / 4) % fp.positions.size()];
                    const bool above = uniform(0, 1) < 0.5;
                    const double r = above ? rt : rb, a = uniform(0, 6.283185307179586);
                    const double rho = i % 8 == 0 ? r * (1 + uniform(-4, 4) * 0x1p-52) : uniform(0, r);
                    p = V3d(P.x + rho * std::cos(a), P.y + rho * std::sin(a), above ? P.z + H + uniform(0, 0.3) : P.z - uniform(0, 0.3));
                    ++over_an_end;
                }
                double truth = INFINITY, computed = INFINITY;
                bool inside = false;
                for (const V3d& P : fp.positions) {
                    truth = std::min(truth, distance_to_trapezoid(std::hypot(p.x - P.x, p.y - P.y), p.z - P.z, rb, rt, H));
                    bool in = false;
                    computed = std::min(computed, frustum_probe_distance(p, P, H, rb, rt, in));
                    inside = inside || in;
                }
                // The walk's distance bounds its sphere steps: it must not exceed the true one
                // (beside a finger that widens towards its top, below its foot, the leaning side
                // lies nearer than the rim).
                if (!inside) {
                    ASSERT_LE(computed, truth * (1 + 1e-12) + 1e-15)
                        << "shape " << sh.bottom << "/" << sh.top << " at " << p.x << " " << p.y << " " << p.z;
                }
                const double gap = finger_body_gap(fp, p);
                ASSERT_LE(gap, truth + 1e-12) << "shape " << sh.bottom << "/" << sh.top << " at " << p.x << " " << p.y << " " << p.z;
                // The walk's own distance, worked out from constants set once per run, is the
                // frustum's distance to the last bit: the walks stay the same.
                bool walk_inside = false;
                const double walk = finger_walk_distance(fp, p, walk_inside);
                ASSERT_EQ(walk, computed) << "at " << p.x << " " << p.y << " " << p.z;
                ASSERT_EQ(walk_inside, inside);
                // The short step loop's form gives the same distance and a cube clearance: a cube
                // of that half side meets no body.
                bool loop_inside = false;
                double clearance = 0.0;
                ASSERT_EQ(Finger_Gap(fp, 0.001, true).body_distance(p, loop_inside, clearance), computed);
                ASSERT_EQ(loop_inside, inside);
                if (clearance > 0) {
                    for (const V3d& P : fp.positions) {
                        ASSERT_FALSE(cube_meets_frustum(p, clearance * (1 - 1e-9), P, rb, rt, H))
                            << "clearance " << clearance << " at " << p.x << " " << p.y << " " << p.z;
                    }
                }
                if (inside) ASSERT_LE(gap, 0.0);
                else ASSERT_LE(gap, computed * (1 + 1e-12) + 1e-15);
                if (truth > 0.3) {
                    EXPECT_GT(gap, 0.3 * truth / 2) << "a bound this loose would skip nothing";
                    ++far;
                }
            }
            EXPECT_GT(far, 1000);
            EXPECT_EQ(over_an_end, 5000);
        }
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

// Within a region whose box lies clear of the finger's, the walk skips the finger on a step
// shorter than the region's floor: the floor must lie below the bound at every point of the box,
// rounding included, and close enough to it to skip steps in regions beside the finger.
TEST(FingerTouch, RegionFloorLiesUnderTheBoundEverywhereInTheBox) {
    const Finger_Shape shapes[] = {{0.2f, 0.2f, 1.0f}, {0.4f, 0.1f, 0.5f}, {0.1f, 0.35f, 2.0f}};
    Uniform_Stream uniform{777};
    for (const Finger_Shape& sh : shapes)
        for (const bool one : {false, true}) {
            const Finger_Probe fp = two_fingers(sh, one);
            const Finger_Gap gap_of(fp, 0.001, true);
            ASSERT_TRUE(gap_of.bounds());
            int clear = 0;
            for (int i = 0; i < 4000; ++i) {
                // A box anywhere around the fingers, from a sliver to an inch or two.
                const V3d lo(uniform(-2.0, 2.5), uniform(-2.0, 2.0), uniform(-1.5, 2.5));
                const V3d size(uniform(1e-4, 1.0) * (i % 3 == 0 ? 3 : 1), uniform(1e-4, 1.0), uniform(1e-4, 0.6));
                const V3d hi = lo + size;
                const double floor = gap_of.region_floor(lo, hi);
                ASSERT_GE(floor, 0.0);
                if (floor == 0.0) continue;
                ++clear;
                // Corners, points inside, and per body the box's point nearest to it, where the
                // bound is least.
                std::vector<V3d> points;
                for (const V3d& P : fp.positions) {
                    const double z = hi.z < P.z ? hi.z : lo.z > P.z + sh.length ? lo.z : std::max(lo.z, P.z);
                    points.emplace_back(std::clamp(P.x, lo.x, hi.x), std::clamp(P.y, lo.y, hi.y), z);
                }
                for (int k = 0; k < 40; ++k) {
                    const auto pick = [&](double a, double b) {
                        return k < 8 ? ((k >> (a == lo.x ? 0 : a == lo.y ? 1 : 2)) & 1 ? b : a) : a + (b - a) * uniform(0, 1);
                    };
                    points.emplace_back(pick(lo.x, hi.x), pick(lo.y, hi.y), pick(lo.z, hi.z));
                }
                double least = INFINITY;
                for (const V3d& p : points) {
                    const double gap = finger_body_gap(fp, p);
                    ASSERT_LT(floor, gap) << "box " << lo.x << " " << lo.y << " " << lo.z << " + " << size.x << " "
                                          << size.y << " " << size.z << " at " << p.x << " " << p.y << " " << p.z;
                    least = std::min(least, gap);
                }
                // The floor is the bound's least value in the box, but for its margin.
                EXPECT_GT(floor, least * (1 - 1e-8) - 1e-11);
            }
            EXPECT_GT(clear, 500);
            // A box that reaches to infinity or meets a body has none.
            EXPECT_EQ(gap_of.region_floor(V3d(-INFINITY, 0, 0), V3d(-1, 1, 1)), 0.0);
            EXPECT_EQ(gap_of.region_floor(V3d(0.4, 0.4, 0.0), V3d(0.6, 0.6, 0.2)), 0.0);
        }
}

// The walk context carries the finger's bound worked out once for its solver; a walk without it
// (a continuation on another conductor) builds its own. Both must walk alike, bit for bit: a
// 5 mm button under a round finger 0.465 mm above it, and under a tapered finger at two
// positions.
TEST(FingerTouch, PreparedBoundWalksAsTheWalksOwnBound) {
    using namespace capacitance_test;
    for (const bool tapered : {false, true}) {
        World w = finger_over_plane_world(40, 50.8 * mm, 0.465 * mm, 12.7 * mm, 40 * mm, 5 * mm);
        if (tapered) {
            w.finger_probe.diameter_top = static_cast<float>(18 * mm);
            w.finger_probe.positions.push_back(w.finger_probe.positions[0] + V3d(15 * mm, 5 * mm, 0.2 * mm));
        }
        Cube_Overworld cw(w);
        cw.run();
        Floating_Random_Walk& s = cw.solvers.at(1);
        ASSERT_FALSE(s.is_probe_solver);
        simulate(cw, s, 256);
        const Walk_Context own = walk_context(cw);
        Walk_Context prepared = own;
        prepare_finger_gap(prepared, s.finger_probe);
        ASSERT_TRUE(prepared.finger_gap.bounds());
        int touched = 0;
        uint64_t steps = 0;
        walk_alike(s, own, prepared, 4000, tapered ? "tapered" : "round", touched, steps);
        if (HasFatalFailure()) return;
        // Both kinds of walk occur: the finger's own path and the one without it.
        EXPECT_GT(touched, 400);
        EXPECT_LT(touched, 3600);
    }
}

// The crossings of walks under a finger that only marks them, taken between runs of the short
// step loop (its touch tests of the crossing's segments, the finger's distance on the wall, the
// crossings handed back where the walk touches), against the general loop's crossings: the same
// walks bit for bit. Over the button: the finger 0.02 mm above the laminate, where a crossing's
// segment meets the finger and the crossing is handed back (taking the segment tests out, or
// keeping the draws of a crossing handed back, changes walks there), and higher, to the side,
// where the finger only bounds the crossings' balls. The button has no ground plane under its
// laminate: a walk that enters the laminate leaves it only through its faces, by crossings, where
// over a plane the flat box steps under the finger would take most walks down to it in a few steps.
TEST(FingerTouch, CrossingsBetweenLoopRunsWalkAsTheGeneralLoop) {
    using namespace capacitance_test;
    for (const auto& [gap, shift] : {std::pair{0.02 * mm, 0.0}, std::pair{0.2 * mm, 0.0}, std::pair{0.465 * mm, 4.0 * mm}, std::pair{2.0 * mm, 0.0}}) {
        World w = button_world(100, gap, shift);
        w.layers.front().pixels.assign(w.layers.front().pixels.size(), 0);
        Cube_Overworld cw(w);
        cw.run();
        ASSERT_EQ(cw.solvers.size(), 1u) << "the button alone";
        Floating_Random_Walk& s = cw.solvers.at(0);
        ASSERT_FALSE(s.is_probe_solver);
        simulate(cw, s, 256);
        Walk_Context in_loop = walk_context(cw);
        ASSERT_TRUE(in_loop.slab_steps);
        prepare_finger_gap(in_loop, s.finger_probe);
        ASSERT_TRUE(in_loop.finger_gap.bounds());
        Walk_Context general = in_loop;
        general.finger_crossings_in_loop = false;
        int touched = 0;
        uint64_t steps = 0;
        walk_alike(s, in_loop, general, 6000, "gap " + std::to_string(gap), touched, steps);
        if (HasFatalFailure()) return;
        // Walks of both kinds, and long enough to cross the laminate's faces.
        EXPECT_GT(touched, 60) << "gap " << gap;
        EXPECT_LT(touched, 5400) << "gap " << gap;
        EXPECT_GT(steps, 6000u * 6) << "gap " << gap;
    }
}

// Flat box steps under a finger that only marks walks (in the laminate, and in the air under the
// finger's end, resting on the end plane, where a landing on the end disc marks the walk), against
// the same streams in cube steps alone (no box step, no far-reaching crossing): every value of the
// button, untouched, touched, its change and the coupling to the finger, agrees within 3.5
// standard errors of the streams' paired differences, at two finger heights. A box reaching into
// the finger, or a landing on its end left unmarked, would lose the walks that meet it there: the
// coupling to the finger would read low.
TEST(FingerTouch, BoxStepsUnderTheFingerKeepEveryValue) {
    using namespace capacitance_test;
    for (const double gap : {0.2 * mm, 2.0 * mm}) {
        const error_bar_cases::Case c{"button under a finger", [gap] {
                                          World w = button_world(100, gap, 0.0);
                                          w.probe_not_fixed_potential = false;
                                          return w;
                                      },
                                      1, true, 50000, 0.0};
        constexpr int K = 48;
        const auto box = error_bar_cases::run_streams(c, K, 7000, c.walks, 0.0, nullptr, true);
        const auto cube = error_bar_cases::run_streams(c, K, 7000, c.walks, 0.0, nullptr, false);
        ASSERT_EQ(box.front().size(), cube.front().size());
        for (size_t v = 0; v < box.front().size(); ++v) {
            double mean = 0.0, square = 0.0, scale = 0.0;
            for (int k = 0; k < K; ++k) {
                const double d = box[static_cast<size_t>(k)][v].value - cube[static_cast<size_t>(k)][v].value;
                mean += d / K;
                square += d * d / K;
                scale += std::abs(cube[static_cast<size_t>(k)][v].value) / K;
            }
            const double se = std::sqrt((square - mean * mean) / (K - 1));
            std::printf("gap %.2f mm, %s: box - cube %+.4f %% of %.4f pF (%.2f standard errors)\n", gap / mm,
                        box.front()[v].name.c_str(), 100 * mean / scale, scale * 1e12, mean / se);
            ASSERT_GT(se, 0.0) << box.front()[v].name;
            EXPECT_LE(std::abs(mean), 3.5 * se) << "gap " << gap / mm << " mm, " << box.front()[v].name;
        }
    }
}
