// The stored touch position under a point of the area probe's grid (21 x 21 over 40 mm).
#include <gtest/gtest.h>

#include "multi_finger_probe.h"
#include "multi_finger_sample_index.h"

namespace {

Multi_Finger_Probe probe_with(size_t stored) {
    Multi_Finger_Probe p;
    p.samples_x = p.samples_y = 21;
    p.size_x = p.size_y = 1.574803f;
    p.positions.assign(stored, V3d());
    return p;
}

}  // namespace

TEST(AreaProbeSampleIndex, CellsOfTheGridWithClampedEdges) {
    const Multi_Finger_Probe p = probe_with(441);
    struct Case { double x, y; uint64_t index; };
    for (const Case& c : {Case{0, 0, 220},         // centre cell (10, 10)
                          Case{-1.0, 0, 210},      // column -2 clamps to 0
                          Case{0.8, 0.8, 440},     // just past the far corner: (20, 20)
                          Case{0, -1.0, 10},       // a row before the first counts as row 0
                          Case{0.7, -0.2, 166},    // (19, 7)
                          Case{1e300, -1e300, 20}}) // far away: the edge, never an overflow
        EXPECT_EQ(get_sample_index(p, c.x, c.y, false), c.index) << c.x << ", " << c.y;
}

TEST(AreaProbeSampleIndex, SecondBlockOnlyWhenStoredAndAllowed) {
    Multi_Finger_Probe p = probe_with(882);
    EXPECT_EQ(get_sample_index(p, 0, 0, true), 661u);
    EXPECT_EQ(get_sample_index(p, 0, 0, false), 220u);
    p.two_sided = false;
    EXPECT_EQ(get_sample_index(p, 0, 0, true), 220u);
    const Multi_Finger_Probe one_block = probe_with(441);
    EXPECT_EQ(get_sample_index(one_block, 0, 0, true), 220u);
}

TEST(AreaProbeSampleIndex, NothingStoredOrNoGridGivesZero) {
    EXPECT_EQ(get_sample_index(probe_with(0), 0.3, 0.3, false), 0u);
    Multi_Finger_Probe p = probe_with(441);
    p.size_x = 0;
    EXPECT_EQ(get_sample_index(p, 0.3, 0.3, false), 0u);
    p = probe_with(441);
    p.samples_y = -3;
    EXPECT_EQ(get_sample_index(p, 0.3, 0.3, false), 0u);
    // Fewer stored positions than cells: the last stored one.
    EXPECT_EQ(get_sample_index(probe_with(100), 0.7, 0.7, false), 99u);
}
