// Where walks end on a conductor: a walk is absorbed once it comes within the capture distance of
// the metal, so the capture distance is how far from the conductor's surface its potential is
// taken. A thicker shell acts like thicker metal, most of all next to an edge, where the field
// is strongest.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "capacitance_test_world.h"
#include "cube_overworld.h"
#include "walk_random.h"

TEST(CaptureShell, WalksAreAbsorbedAtTheConductorNotAShellAwayFromIt) {
    // A zero-thickness 1 in square at 10 dpi in the middle of a 2 in board, 0.25 in of air above
    // and below: many walks leave the board with steps of an inch and more and come back.
    const double dpi = 10, air = 0.25;
    capacitance_test::Plate_Walks plate = capacitance_test::plate_walks(1.0);
    Floating_Random_Walk& s = plate.solver();
    ASSERT_TRUE(s.gauss.has_patches());
    const Walk_Context& ctx = plate.ctx;
    // Every walk that ends on the plate ends next to its plane (the plate has no thickness): the
    // mean distance of those ends from the plane is the thickness the walk gives the plate.
    int on_plate = 0;
    double gap_sum = 0.0, worst = 0.0;
    for (uint64_t k = 0; k < 40000; ++k) {
        Walk_State st;
        Walk_Random_State rng;
        rng.s0 = 0x9E3779B97F4A7C15ull * (k + 1);
        rng.s1 = 0xD1B54A32D192ED03ull ^ (k * 0x94D049BB133111EBull) ^ 1u;
        s.walk_once(st, rng, ctx, false, false, -1.0, k, 0);
        if (st.end_code != 2) continue;
        ++on_plate;
        const double gap = std::abs(st.end_position.z - air) * dpi;  // in pixels
        gap_sum += gap;
        worst = std::max(worst, gap);
    }
    const double mean_gap = gap_sum / on_plate;
    std::printf("walks ended on the plate: %d, mean distance from it %.3g pixel, farthest %.3g pixel\n", on_plate,
                mean_gap, worst);
    ASSERT_GT(on_plate, 10000);
    // The shell is a thousandth of the step that sets it, and a cube step that touches the plane
    // lands on it (no distance at all) with probability 1/6: the mean came out at 2e-6 pixel and
    // the farthest end at 2e-3 pixel. With a hundredth, kept at the walk's largest step, walks
    // came back from long excursions with a shell of a tenth of a pixel: mean 1.4e-4 pixel,
    // farthest 0.1 pixel, and the plate read 0.24 % high.
    EXPECT_LT(mean_gap, 2e-5);
    EXPECT_LT(worst, 0.02);
}

TEST(CaptureShell, WalksTheFingerAbsorbsEndAtItsSurface) {
    // The finger (12.7 mm across, 50.8 mm long) as a conductor of its own over a ground plane in
    // air: its own walks end on it (code 0). Far from the finger a walk's shell grows with its
    // largest step (tens of millimetres there); next to the finger it must stay a thousandth of
    // the finger's radius, or the finger acts as if it were that much thicker for walks that
    // come back from far away. A walk that returns from the far field lands on a sphere around
    // the whole scene: nothing may end it on the finger from there.
    using namespace capacitance_test;
    auto cw = std::make_unique<Cube_Overworld>(finger_over_plane_world(50, 50.8 * mm));
    cw->run();
    Floating_Random_Walk& probe = cw->solver_template;
    ASSERT_TRUE(probe.is_probe_solver);
    const Finger_Probe& fp = probe.finger_probe;
    ASSERT_EQ(fp.positions.size(), 1u);
    const Walk_Context ctx = capacitance_test::walk_context(*cw);
    const double r = fp.diameter_bottom / 2.0;
    int on_finger = 0, far_ends = 0;
    double worst = 0.0;
    for (uint64_t k = 0; k < 100000; ++k) {
        Walk_State st;
        Walk_Random_State rng;
        seed_walk_state(rng, k, probe.electrode_index, 0);
        probe.walk_once(st, rng, ctx, false, true, -1.0, k, static_cast<int64_t>(k));
        if (st.end_code != 0) continue;
        ++on_finger;
        bool inside = false;
        const double d = frustum_probe_distance(st.end_position, fp.positions[0], fp.length, r, r, inside);
        if (!inside) worst = std::max(worst, d);
        if (!inside && d > 1e-3 * r) ++far_ends;
    }
    std::printf("walks ended on the finger: %d, farthest %.3g of its radius from it, %d beyond a thousandth\n",
                on_finger, worst / r, far_ends);
    ASSERT_GT(on_finger, 10000);
    // A contact test along a step moves its ends by the small length: a walk may end that much
    // beyond the shell.
    EXPECT_LT(worst, 1e-3 * r + 4 * probe.small_length);
}
