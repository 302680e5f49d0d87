// The step box of the walk's free steps, against the box written out from its definition: the
// nearest wall (the lowest index among equals), the second distance (the second least of the
// six), and the far wall beyond the nearest face where that face is open. Where the nearer z wall
// is the nearest wall the loop takes a shorter form (a flat box step asks only whether the box
// reaches through that wall), which must answer as the whole box wherever it is asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "walk_sampling_test_support.h"
#include "walk_slab_step.h"
#include "walk_step_box.h"

namespace {

using walk_sampling_test::seeded;

struct Box_Reference {
    double L;
    bool through;
};

// From the definition: L the nearest wall's distance, `wide` the least of the second distance
// and the distance to the far wall beyond the nearest face (-inf where it is closed).
Box_Reference reference_box(const double (&wd)[6], const V3d& p, const Overworld_Cube& R) {
    int nearest = 0;
    for (int k = 1; k < 6; ++k)
        if (wd[k] < wd[nearest]) nearest = k;
    std::array<double, 6> sorted;
    std::copy(std::begin(wd), std::end(wd), sorted.begin());
    std::sort(sorted.begin(), sorted.end());
    const double at[3] = {p.x, p.y, p.z};
    const double far = R.through_far[static_cast<size_t>(nearest)];
    const double beyond = nearest < 3 ? at[nearest] - far : far - at[nearest - 3];
    const double wide = std::min(sorted[1], beyond);
    return {std::max(sorted[0], wide), wide > sorted[0]};
}

// Regions of one to four units across and a tenth to one unit thick, each face open (its far wall
// 0.01 to 3 units beyond) or closed; walkers anywhere in them, near a z wall, and on the plane
// halfway between the z walls (both at the same distance). The whole
// box answers as the definition everywhere, and the flat box step's form wherever a box step asks
// it: the nearer z wall nearest, every x and y wall beyond three times its distance.
TEST(StepBox, ThroughTheNearerZWallAnswersAsTheWholeBox) {
    uint64_t asked = 0, through = 0, level = 0, whole_through = 0, next_to_z = 0;
    for (uint64_t stream : {11u, 12u, 13u, 14u}) {
        Walk_Random_State g = seeded(stream);
        for (int i = 0; i < 200000; ++i) {
            Overworld_Cube R;
            // Dyadic sizes: the midplane between the z walls lies at equal distances exactly.
            const double wx = std::floor(1 + 3 * g.next_uniform()), wy = std::floor(1 + 3 * g.next_uniform());
            const double wz = std::ldexp(1.0, -static_cast<int>(4 * g.next_uniform()));
            R.box_min = V3d(-wx * g.next_uniform(), -wy * g.next_uniform(), -0.25);
            R.box_max = V3d(R.box_min.x + wx, R.box_min.y + wy, R.box_min.z + wz);
            const double lo[3] = {R.box_min.x, R.box_min.y, R.box_min.z}, hi[3] = {R.box_max.x, R.box_max.y, R.box_max.z};
            for (size_t f = 0; f < 6; ++f) {
                const bool open = g.next_uniform() < 0.5;
                const double reach = 0.01 + 3 * g.next_uniform();
                if (open) R.through_far[f] = f < 3 ? lo[f] - reach : hi[f - 3] + reach;
            }
            V3d p(R.box_min.x + wx * g.next_uniform(), R.box_min.y + wy * g.next_uniform(), R.box_min.z + wz * g.next_uniform());
            const double u = g.next_uniform();
            if (u < 0.4) {
                const double h = wz * 0.05 * g.next_uniform();
                p.z = g.next_uniform() < 0.5 ? R.box_min.z + h : R.box_max.z - h;
            } else if (u < 0.5) {
                p.z = R.box_min.z + wz / 2;
            }
            const double wd[6] = {p.x - R.box_min.x, p.y - R.box_min.y, p.z - R.box_min.z,
                                  R.box_max.x - p.x, R.box_max.y - p.y, R.box_max.z - p.z};
            const Box_Reference want = reference_box(wd, p, R);
            const Step_Box got = step_box(wd, p, R);
            ASSERT_EQ(got.L, want.L) << "stream " << stream << " case " << i;
            ASSERT_EQ(got.through, want.through) << "stream " << stream << " case " << i;
            whole_through += want.through;
            // As the loop asks it: wherever the nearer z wall is the nearest wall, and among those
            // the box step's cases.
            const double dz = std::min(wd[2], wd[5]);
            const bool near_low = wd[2] <= wd[5];
            const double across = std::min(std::min(wd[0], wd[3]), std::min(wd[1], wd[4]));
            if (!(dz < across)) continue;
            ++next_to_z;
            const Step_Box z = z_wall_step_box(wd, p, R, near_low, dz, across);
            ASSERT_EQ(z.L, want.L) << "stream " << stream << " case " << i << ": walker (" << p.x << ", " << p.y
                                   << ", " << p.z << ")";
            ASSERT_EQ(z.through, want.through)
                << "stream " << stream << " case " << i << ": walker (" << p.x << ", " << p.y << ", " << p.z << ")";
            if (!(slab_box_aspect * dz < across && dz > 0.0)) continue;
            ++asked;
            through += want.through;
            level += wd[2] == wd[5];
        }
    }
    // Both answers, and walkers level with both z walls, among the cases a box step asks.
    EXPECT_GT(asked, 100000u);
    EXPECT_GT(next_to_z, asked + asked / 10);
    EXPECT_GT(through, asked / 10);
    EXPECT_LT(through, asked - asked / 10);
    EXPECT_GT(level, 1000u);
    EXPECT_GT(whole_through, 0u);
}

}  // namespace
