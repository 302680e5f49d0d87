// The draws of the short step loop: the flat box's point picks its cell by masks, and a box
// step and a cube step take the same four outputs. The masked draw must be the plain one, and
// the two draws must leave the same state.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "walk_random.h"
#include "walk_sampling_test_support.h"
#include "walk_slab_step.h"

namespace {

using walk_sampling_test::seeded;

// The box's point written with plain branches from the table's own description: the top or
// bottom face where the high 53 bits of the first output fall below the face probability, the
// cell k (the second output modulo the cell count) itself where the second output's high 52
// bits fall below its `keep`, else its alias, and the point uniform in the cell.
V3d plain_slab_point(Walk_Random_State& g) {
    const Slab_Box_Tables& t = slab_box_tables();
    const uint64_t bits = g.next_u64(), pick = g.next_u64();
    const bool z_face = static_cast<double>(bits >> 11) * 0x1p-53 < t.z_face_probability;
    const uint64_t k = pick % slab_cells;
    Slab_Alias_Cell entry;
    if (z_face)
        entry = t.top[k];
    else
        entry = t.side[k];
    uint64_t cell;
    if (static_cast<double>(pick >> 12) * 0x1p-52 < entry.keep)
        cell = k;
    else
        cell = entry.alias;
    const double u = g.next_uniform(), v = g.next_uniform();
    auto sign = [](double x, uint64_t b) { return (b & 1) ? -x : x; };
    if (z_face) {
        const double w = slab_box_aspect / slab_top_columns;
        return {sign((static_cast<double>(cell % slab_top_columns) + u) * w, bits),
                sign((static_cast<double>(cell / slab_top_columns) + v) * w, bits >> 1), sign(1.0, bits >> 2)};
    }
    const double w = slab_box_aspect / slab_side_columns, h = 1.0 / slab_side_rows;
    const double across = sign((static_cast<double>(cell % slab_side_columns) + u) * w, bits);
    const double up = sign((static_cast<double>(cell / slab_side_columns) + v) * h, bits >> 1);
    const double f = sign(slab_box_aspect, bits >> 2);
    if ((bits >> 3) & 1) return {f, across, up};
    return {across, f, up};
}

bool same_bits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// 400 000 draws on four streams: the masked draw gives the plain draw's point bit for bit and
// leaves its state; among them draws on the side faces and draws that take the alias, so that
// both masks are seen either way.
TEST(StepDraws, MaskedBoxDrawIsThePlainOne) {
    const Slab_Box_Tables& t = slab_box_tables();
    uint64_t side = 0, alias = 0, n = 0;
    for (uint64_t stream : {1u, 2u, 3u, 4u}) {
        Walk_Random_State g = seeded(stream), h = g;
        for (int i = 0; i < 100000; ++i, ++n) {
            Walk_Random_State look = h;
            const uint64_t bits = look.next_u64(), pick = look.next_u64();
            const bool z_face = static_cast<double>(bits >> 11) * 0x1p-53 < t.z_face_probability;
            const Slab_Alias_Cell& e = z_face ? t.top[pick % slab_cells] : t.side[pick % slab_cells];
            side += !z_face;
            alias += !(static_cast<double>(pick >> 12) * 0x1p-52 < e.keep);
            const V3d m = sample_slab_box_point(g), p = plain_slab_point(h);
            ASSERT_TRUE(same_bits(m.x, p.x) && same_bits(m.y, p.y) && same_bits(m.z, p.z))
                << "stream " << stream << " draw " << i << ": (" << m.x << ", " << m.y << ", " << m.z << ") against ("
                << p.x << ", " << p.y << ", " << p.z << ")";
            ASSERT_EQ(g.s0, h.s0);
            ASSERT_EQ(g.s1, h.s1);
        }
    }
    // From the centre about 4.3 % of the exits lie on the sides; alias tables send a share of the
    // draws to the alias.
    EXPECT_GT(side, n / 40);
    EXPECT_GT(alias, n / 100);
}

// The box's point and the cube's jump take four outputs each: drawn from the same state they
// leave the same state, which the step keeps whichever of the two it takes.
TEST(StepDraws, BoxPointAndCubeJumpLeaveTheSameState) {
    for (uint64_t stream : {5u, 6u, 7u}) {
        Walk_Random_State g = seeded(stream);
        for (int i = 0; i < 50000; ++i) {
            Walk_Random_State box = g, cube = g, four = g;
            (void)sample_slab_box_point(box);
            (void)sample_cube_surface_point(cube);
            for (int k = 0; k < 4; ++k) (void)four.next_u64();
            ASSERT_EQ(box.s0, cube.s0);
            ASSERT_EQ(box.s1, cube.s1);
            ASSERT_EQ(box.s0, four.s0);
            ASSERT_EQ(box.s1, four.s1);
            (void)g.next_u64();
        }
    }
}

// The draw's integer thresholds decide as the uniforms compared with the tables' doubles: random
// streams reach a threshold's neighbourhood too rarely to show an off-by-one, so every cell of
// both faces is asked at the outputs next to its `keep` (from two below to two above, and at the
// ends of the range), and the face choice at the outputs next to its probability.
TEST(StepDraws, IntegerThresholdsDecideAsTheUniforms) {
    const Slab_Box_Tables& t = slab_box_tables();
    const auto& d = walk_slab_detail::draw_tables;
    constexpr uint64_t top_m = (uint64_t{1} << 52) - 1;
    uint64_t asked = 0, kept = 0;
    for (const bool top : {true, false}) {
        for (uint64_t k = 0; k < slab_cells; ++k) {
            const Slab_Alias_Cell& cell = top ? t.top[k] : t.side[k];
            const uint64_t entry = top ? d.top[k] : d.side[k];
            const uint64_t near = static_cast<uint64_t>(std::ldexp(static_cast<double>(cell.keep), 52));
            for (const int64_t dm : {-2, -1, 0, 1, 2}) {
                for (const uint64_t m : {near + static_cast<uint64_t>(dm), uint64_t{0}, top_m}) {
                    if (m > top_m) continue;
                    const bool keeps = static_cast<double>(m) * 0x1p-52 < cell.keep;
                    const uint64_t pick = m << 12 | k;
                    ASSERT_EQ(walk_slab_detail::drawn_cell(entry, pick), keeps ? k : cell.alias)
                        << (top ? "top" : "side") << " cell " << k << " at m = " << m << " (keep " << cell.keep << ")";
                    ++asked;
                    kept += keeps;
                }
            }
        }
    }
    EXPECT_GT(kept, asked / 4);
    EXPECT_LT(kept, asked - asked / 4);
    const uint64_t near = static_cast<uint64_t>(std::ldexp(t.z_face_probability, 53));
    for (int64_t dm = -2; dm <= 2; ++dm)
        for (const uint64_t low : {uint64_t{0}, uint64_t{0x7FF}}) {
            const uint64_t bits = (near + static_cast<uint64_t>(dm)) << 11 | low;
            EXPECT_EQ(bits < d.z_face_below, static_cast<double>(bits >> 11) * 0x1p-53 < t.z_face_probability)
                << "first output " << bits;
        }
}

}  // namespace
