// A flat box step for a walker in a thin layer: the box of half height d (the walker's distance
// to the nearer z wall of its region) and half width slab_box_aspect * d across x and y, centred
// on the walker. Its first exit point is drawn from a table of the box's own exit density, as the
// cube step's is from the cube's: a walker next to a face lands on it with probability about a
// half per step (a cube step: a sixth), so it does not creep up to the face in a series of ever
// smaller cubes. Used where the box lies in the walker's region, clear of vias (see
// free_steps_body in random_walk_step.cpp).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "v3d.h"
#include "walk_random.h"

// The box [-a, a]^2 x [-1, 1] with a = slab_box_aspect. Wider boxes gain little: from the centre
// a walker leaves through the top or bottom with probability slab_box_tables().z_face_probability.
inline constexpr double slab_box_aspect = 3.0;

// A quadrant of a face split into a regular grid of cells, each drawn with its exact probability
// under the face's exit density (an alias table: cell k itself where a uniform falls below
// `keep`, else `alias`), the point then uniform within it. The cells are small enough for the
// density to vary little across one (a table of equal-probability cells, as the cube's, has cells
// a fifth of the box wide in the density's tail, and their uniform points moved the second
// moment across the top face by 1.6 %): see SlabStep.ExitPointKeepsTheMeanOfHarmonicFunctions.
struct Slab_Alias_Cell {
    float keep;
    uint32_t alias;
};

// Top face quadrant [0, a] x [0, a]: slab_top_columns x slab_top_columns cells, row after row (x
// fastest). Side face x = a, quadrant [0, a] across (y) x [0, 1] up (z): slab_side_columns across
// x slab_side_rows up.
inline constexpr std::size_t slab_top_columns = 64, slab_side_columns = 128, slab_side_rows = 32;
inline constexpr std::size_t slab_cells = 4096;
static_assert(slab_top_columns * slab_top_columns == slab_cells && slab_side_columns * slab_side_rows == slab_cells);

struct Slab_Box_Tables {
    // Probability that the first exit from the centre is on the top or bottom face (both together).
    double z_face_probability;
    std::array<Slab_Alias_Cell, slab_cells> top;
    std::array<Slab_Alias_Cell, slab_cells> side;
};

const Slab_Box_Tables& slab_box_tables();

namespace walk_slab_detail {
extern const Slab_Box_Tables tables;

// The tables as the draw reads them: each cell's `keep` as the integer threshold its uniform's 52
// bits are compared with, and the face's probability as one for the whole first output. The draw
// compares u = m 2^-52 (m the output's high 52 bits) with keep: u < keep exactly where m lies below
// ceil(keep 2^52), so an integer compare makes the same choice as the double one, without the
// conversion, the product and the float's widening on the way to the cell. An entry holds that
// threshold above the alias: m 2^12 + 0xFFF lies below it exactly where m lies below the threshold
// (the alias takes the low 12 bits). A cell kept always (threshold 2^52, which leaves no room for
// the alias) holds 2^52 - 1 and itself as its alias, so that the one m at that threshold takes the
// same cell.
struct Slab_Draw_Tables {
    // The first output lies below it exactly where its high 53 bits as a uniform fall below the
    // probability of the top or bottom face.
    uint64_t z_face_below;
    std::array<uint64_t, slab_cells> top;
    std::array<uint64_t, slab_cells> side;
};
extern const Slab_Draw_Tables draw_tables;

// The smallest integer at or above x (x >= 0 and below 2^63).
constexpr uint64_t ceil_to_integer(double x) {
    const uint64_t t = static_cast<uint64_t>(x);
    return static_cast<double>(t) < x ? t + 1 : t;
}

constexpr uint64_t draw_entry(const Slab_Alias_Cell& cell, std::size_t k) {
    constexpr uint64_t kept_always = (uint64_t{1} << 52) - 1;
    const uint64_t below = ceil_to_integer(static_cast<double>(cell.keep) * 0x1p52);
    return below > kept_always ? kept_always << 12 | k : below << 12 | cell.alias;
}

// The cell a draw takes from its second output `pick` and the entry of cell pick % slab_cells: that
// cell, or its alias, by a mask.
[[gnu::always_inline]] inline uint64_t drawn_cell(uint64_t entry, uint64_t pick) {
    const uint64_t keep_mask = 0 - static_cast<uint64_t>((pick | 0xFFF) < entry);
    return (pick % slab_cells & keep_mask) | (entry & 0xFFF & ~keep_mask);
}

constexpr Slab_Draw_Tables draw_tables_of(const Slab_Box_Tables& t) {
    Slab_Draw_Tables d{};
    d.z_face_below = ceil_to_integer(t.z_face_probability * 0x1p53) << 11;
    for (std::size_t k = 0; k < slab_cells; ++k) {
        d.top[k] = draw_entry(t.top[k], k);
        d.side[k] = draw_entry(t.side[k], k);
    }
    return d;
}
}  // namespace walk_slab_detail

// A point on the surface of [-a, a]^2 x [-1, 1] (a = slab_box_aspect) distributed as the first exit
// point of Brownian motion from its centre: four generator outputs, no rejection. Scale by the
// half height and add the walker's position.
[[gnu::always_inline]] inline V3d sample_slab_box_point(Walk_Random_State& state) {
    const walk_slab_detail::Slab_Draw_Tables& t = walk_slab_detail::draw_tables;
    const uint64_t bits = state.next_u64();
    const uint64_t pick = state.next_u64();
    // The top or bottom face from the high 53 bits; the signs and the side face from the low ones.
    const bool z_face = bits < t.z_face_below;
    const uint64_t k = pick % slab_cells;
    // The face's table by its address and the alias by a mask, not by branches: whether a draw
    // keeps its cell is a coin toss that a branch mispredicted on many steps. One entry is read
    // (reading both and keeping one by a mask took a second cache line on every step).
    const uint64_t cell = walk_slab_detail::drawn_cell((z_face ? t.top.data() : t.side.data())[k], pick);
    const double u = state.next_uniform(), v = state.next_uniform();
    auto signed_by = [](double value, uint64_t bit) {
        return std::bit_cast<double>(std::bit_cast<uint64_t>(value) ^ ((bit & 1) << 63));
    };
    if (z_face) {
        constexpr double width = slab_box_aspect / slab_top_columns;
        const double x = (static_cast<double>(cell % slab_top_columns) + u) * width;
        const double y = (static_cast<double>(cell / slab_top_columns) + v) * width;
        return {signed_by(x, bits), signed_by(y, bits >> 1), signed_by(1.0, bits >> 2)};
    }
    constexpr double width = slab_box_aspect / slab_side_columns, height = 1.0 / slab_side_rows;
    const double across = signed_by((static_cast<double>(cell % slab_side_columns) + u) * width, bits);
    const double up = signed_by((static_cast<double>(cell / slab_side_columns) + v) * height, bits >> 1);
    // Side faces: x = +-a (across y) or y = +-a (across x).
    const double f = signed_by(slab_box_aspect, bits >> 2);
    return (bits >> 3) & 1 ? V3d(f, across, up) : V3d(across, f, up);
}

// A crossing of a plane z wall between two layers (the general loop of walk_once) goes to one
// side with probability eps / (eps_here + eps_there) and onto a uniform point of the hemisphere
// there. That is exact for a ball of any radius that holds the wall and no other wall, metal or
// via: reflect the far side's potential through the wall; eps_here u_here + eps_there u_there
// reflected is harmonic and even across it (the normal flux is continuous), so its mean over
// either hemisphere is its value at the centre, (eps_here + eps_there) u. The ball may thus reach
// nearly to the next wall on either side (a crossing then lands a wall's distance away in one
// step, not a quarter of it); the margin keeps its points inside the region's half-open box.
inline constexpr double slab_crossing_reach = 0.99;

// The walker's distance reached by a flat box step of half height 1: the box's corner.
inline constexpr double slab_box_reach = 4.358898943540674;  // sqrt(1 + 2 a^2)

// Where a flat box step of half height dz takes p, v being the point sample_slab_box_point drew,
// in the region box [lo, hi] whose nearer z wall lies dz below p (near_low) or above it. A landing
// on the nearer wall is put on it exactly, and one on the far face kept within the region (a
// rounding away from it), so that the walker stays in its region and meets the wall at the next
// pass as a cube step's landing there would.
[[gnu::always_inline]] inline V3d slab_step_end(const V3d& p, const V3d& v, double dz, bool near_low, double lo_z, double hi_z) {
    const double z = std::min(std::max(p.z + v.z * dz, lo_z), hi_z);
    const bool on_near_wall = v.z == (near_low ? -1.0 : 1.0);
    return {p.x + v.x * dz, p.y + v.y * dz, on_near_wall ? (near_low ? lo_z : hi_z) : z};
}
