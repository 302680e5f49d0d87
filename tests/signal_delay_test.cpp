/*
 * Checks the travel time find_longest_path reports for traces on small hand-built layer stacks. A
 * stack comes with one raster per layer, in which nonzero cells mark the conductor, and the call
 * searches those rasters from the start pixels to the end pixels. The start and end lists are
 * passed by reference and the call may change them, so the tests inspect them afterwards as well
 * as the delay. A seed outside the board gives 0, an end that cannot be reached gives infinity.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "debug_output.h"
#include "signal_delay.h"
#include "world.h"

namespace {

// Type 0 is a dielectric and type 1 an electric layer; the pixels start out empty. Thickness comes
// before the size here but after it in Layer's constructor.
Layer make_layer(int32_t type, double permittivity, double thickness, int32_t w, int32_t h) {
    return Layer(type, permittivity, w, h, thickness, std::vector<uint8_t>(static_cast<size_t>(w * h), 0), "", true,
                 DXF_settings(), Drill_settings());
}

struct Trace_World {
    World world;
    std::vector<std::vector<int32_t>> rasters;
    int32_t w = 40, h = 40;
};

// Five layers, bottom first: dielectric (4.3), empty electric, dielectric (3.0), the trace's
// layer, dielectric (2.0). On merged layer 3 the flood sees below = 3.0 and above = 2.0.
Trace_World make_world() {
    Trace_World t;
    // One pixel is a thousandth of an inch, which turns step counts into lengths.
    t.world.dpi = 1000.0;
    t.world.layers = {make_layer(0, 4.3, 0.01, t.w, t.h), make_layer(1, 1.0, 0.0, t.w, t.h),
                      make_layer(0, 3.0, 0.005, t.w, t.h), make_layer(1, 1.0, 0.0, t.w, t.h),
                      make_layer(0, 2.0, 0.002, t.w, t.h)};
    t.rasters.assign(5, std::vector<int32_t>(static_cast<size_t>(t.w * t.h), 0));
    return t;
}

TEST(SignalDelay, StraightAndDiagonalTracesOnOneLayer) {
    const double eps_eff = (3.0 + 2.0) / 2;
    for (bool diagonal : {false, true}) {
        Trace_World t = make_world();
        // Thirty pixels make 29 steps: straight, the optical length is 29 * sqrt(2.5), about 45.9
        // pixels or 0.0459 inch; diagonal, it is sqrt(2) times that.
        const int n = 30;
        for (int i = 0; i < n; ++i) {
            const int x = 5 + i, y = diagonal ? 5 + i : 10;
            t.rasters[3][x + t.w * y] = 7;
            t.world.layers[3].pixels[x + t.w * y] = 1;
        }
        std::vector<V3i> starts{{5, diagonal ? 5 : 10, 3}}, ends{{5 + n - 1, diagonal ? 5 + n - 1 : 10, 3}};
        const double delay = find_longest_path(t.world, t.rasters, t.w, t.h, starts[0], {}, {}, starts, ends);
        const double step = diagonal ? std::sqrt(2.0) : 1.0;
        const double expected = (n - 1) * step * std::sqrt(eps_eff) / (t.world.dpi * SPEED_OF_LIGHT_INCHES_PER_SECOND);
        // Delays are around 1e-12 s, so an absolute tolerance would accept nearly anything; the
        // ratio makes it a relative one.
        EXPECT_NEAR(delay / expected, 1.0, 1e-4) << diagonal;
    }
}

TEST(SignalDelay, DefaultsOutOfRangeAndUnreachedEnds) {
    Trace_World t = make_world();
    for (int x = 0; x < 10; ++x) t.rasters[3][x + t.w * 2] = 7;
    std::vector<V3i> starts, ends;
    {
        Verbose_Output_Scope verbose;  // a developer line: the seed comes from the program
        testing::internal::CaptureStdout();
        EXPECT_EQ(find_longest_path(t.world, t.rasters, t.w, t.h, {-1, 0, 3}, {0, 2, 3}, {9, 2, 3}, starts, ends),
                  0.0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Floodfrom out of range in find_longest_path\n");
    }
    ASSERT_EQ(starts.size(), 1u);  // defaults appended before the check
    ASSERT_EQ(ends.size(), 1u);

    // An end off the conductor is never reached.
    std::vector<V3i> s2{{0, 2, 3}}, e2{{20, 20, 3}};
    EXPECT_TRUE(std::isinf(find_longest_path(t.world, t.rasters, t.w, t.h, {0, 2, 3}, {}, {}, s2, e2)));
}

TEST(SignalDelay, EqualRastersAroundAPlainDielectricMerge) {
    for (bool stackup_dielectric : {false, true}) {
        World world;
        world.dpi = 100.0;
        const int32_t w = 10, h = 4;
        world.layers = {make_layer(1, 1.0, 0.0, w, h), make_layer(0, 5.0, 0.01, w, h), make_layer(1, 1.0, 0.0, w, h),
                        make_layer(0, 2.0, 0.01, w, h)};
        // With the flag set the middle dielectric keeps the electric layers apart, so the end
        // stays on layer 2, whose raster is empty.
        world.layers[1].via_drill_layer = stackup_dielectric;
        std::vector<std::vector<int32_t>> rasters(4, std::vector<int32_t>(w * h, 0));
        for (int x = 0; x < w; ++x) rasters[0][x + w * 1] = 3;
        // Built anew for each pass, because the call rewrites the end's z from 2 to 0 when the
        // layers merge.
        std::vector<V3i> starts{{0, 1, 0}}, ends{{9, 1, 2}};
        const double delay = find_longest_path(world, rasters, w, h, {0, 1, 0}, {}, {}, starts, ends);
        if (!stackup_dielectric) {
            // One merged layer (with the middle layer's permittivity) below the top dielectric.
            EXPECT_EQ(ends[0].z, 0);
            const double eps = (1.0 + 2.0) / 2;
            EXPECT_NEAR(delay * SPEED_OF_LIGHT_INCHES_PER_SECOND * world.dpi / (9 * std::sqrt(eps)), 1.0, 1e-5);
        } else {
            EXPECT_EQ(ends[0].z, 2);
            EXPECT_TRUE(std::isinf(delay));  // the trace is not on layer 2
        }
    }
}

}  // namespace
