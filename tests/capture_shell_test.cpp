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
