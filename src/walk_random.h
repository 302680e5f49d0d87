// Random source and jump samplers of the floating random walk.
//
// Every walk owns one Walk_Random_State; all of its draws come from it in a fixed order, so a
// walk can be replayed from its seed. The two tables are built once, before main() runs, and are
// read-only afterwards: walker threads read them without any locking.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "v3d.h"

// xorshift128+ (shifts 23, 18, 5). A state of two zero words stays zero: seed it with
// non-zero words.
struct Walk_Random_State {
    uint64_t s0 = 0;
    uint64_t s1 = 0;

    uint64_t next_u64() {
        const uint64_t x = s0;
        const uint64_t y = s1;
        const uint64_t t = x ^ (x << 23);
        const uint64_t n = t ^ (t >> 18) ^ y ^ (y >> 5);
        s0 = y;
        s1 = n;
        return y + n;
    }

    // A 64-bit output read as a signed integer and mapped to [0, 1]. Rounding lifts the largest
    // outputs to exactly 1.0; every caller tolerates that.
    static double uniform_from_bits(uint64_t bits) {
        return static_cast<double>(static_cast<int64_t>(bits)) * 0x1p-64 + 0.5;
    }

    double next_uniform() { return uniform_from_bits(next_u64()); }
};

// One equal-probability cell of the quadrant [0,1]x[0,1] of the cube face z = 1.
struct Transition_Cell {
    float x0, x1, y0, y1;
};

inline constexpr std::size_t transition_cell_count = 4096;  // 4^6 leaves of a depth-6 quadtree
inline constexpr std::size_t interface_cdf_size = 101;

using Transition_Cell_Table = std::array<Transition_Cell, transition_cell_count>;
using Interface_Cdf_Table = std::array<double, interface_cdf_size>;

// The quadrant [0,1]^2 of one face of [-1,1]^3 split into 4096 rectangles that carry equal
// probability under the density of the first exit point of Brownian motion started at the cube
// centre. Cells are the leaves of a quadtree stored depth first; each node is split first in x
// at its probability median, then each half in y at its own median; children in the order
// (x low, y low), (x low, y high), (x high, y low), (x high, y high).
const Transition_Cell_Table& transition_cell_table();

// Entry k is cos(theta) at cumulative probability k/100 of the polar angle of the first hitting
// point on a sphere of radius R, seen from a walker at distance 2R from its centre and measured
// from the walker's direction (given that the walker reaches the sphere). Increasing, -1 .. +1.
const Interface_Cdf_Table& interface_cdf_table();

// A point (a, b) uniform in the unit disc and s = a^2 + b^2, from attempts of two uniforms on
// [-1, 1]^2 until one is not `rejected` (s >= 1 at least). Two attempts are drawn at once and the
// first one kept by selects, with the state the plain loop of one attempt at a time would leave:
// a fifth of the attempts fail, and that loop's exit mispredicted on those. Only when both fail
// (one draw in 22) does it go on one attempt at a time.
template <class Rejected>
[[gnu::always_inline]] inline void draw_disc_point(Walk_Random_State& state, double& a, double& b, double& s,
                                                   Rejected rejected) {
    Walk_Random_State second = state;
    a = 2.0 * second.next_uniform() - 1.0;
    b = 2.0 * second.next_uniform() - 1.0;
    s = a * a + b * b;
    const Walk_Random_State after_first = second;
    const double a2 = 2.0 * second.next_uniform() - 1.0;
    const double b2 = 2.0 * second.next_uniform() - 1.0;
    const double s2 = a2 * a2 + b2 * b2;
    // Selects on the bits: the compiler keeps them free of branches.
    const uint64_t keep = 0 - static_cast<uint64_t>(!rejected(s));
    auto pick = [keep](double x, double y) {
        return std::bit_cast<double>((std::bit_cast<uint64_t>(x) & keep) | (std::bit_cast<uint64_t>(y) & ~keep));
    };
    a = pick(a, a2);
    b = pick(b, b2);
    s = pick(s, s2);
    state.s0 = (after_first.s0 & keep) | (second.s0 & ~keep);
    state.s1 = (after_first.s1 & keep) | (second.s1 & ~keep);
    while (rejected(s)) {
        a = 2.0 * state.next_uniform() - 1.0;
        b = 2.0 * state.next_uniform() - 1.0;
        s = a * a + b * b;
    }
}

// A uniformly distributed unit vector (Marsaglia's method: a point in the unit disc lifted onto
// the sphere). Inline: the walk draws it at every start and interface step.
inline V3d sample_unit_sphere_point(Walk_Random_State& state) {
    double a, b, s;
    draw_disc_point(state, a, b, s, [](double q) { return q >= 1.0; });
    const double root = std::sqrt(1.0 - s);
    return {2.0 * a * root, 2.0 * b * root, 1.0 - 2.0 * s};
}

// A direction in the half space of the unit normal n, distributed in proportion to its cosine
// with n, made from a uniform unit vector d: d's polar coordinates come from a point uniform in
// the unit disc (the sphere sampler's own), and that point, lifted onto the hemisphere over n,
// is the cosine law (Malley's method). Draws nothing.
inline V3d cosine_weighted_direction(const V3d& d, const V3d& n) {
    const double root = std::sqrt(std::max(0.0, (1.0 + d.z) / 2));  // sqrt(1 - s) of the disc point
    if (!(root > 1e-150)) return n;
    const double a = d.x / (2 * root), b = d.y / (2 * root);
    // A frame around n; the Gaussian surfaces' normals lie on the axes.
    const V3d e = std::abs(n.x) < 0.9 ? V3d(1, 0, 0) : V3d(0, 1, 0);
    // For a normal on an axis (every Gaussian surface's) the cross product is a unit vector
    // already, which normalising leaves as it is (a root of 1 and a product by 1): the root and
    // the division then stay off the start's chain.
    const V3d c = V3d::cross(n, e);
    const V3d t1 = c.x * c.x + c.y * c.y + c.z * c.z == 1.0 ? c : V3d::normalized(c);
    const V3d t2 = V3d::cross(n, t1);
    return t1 * a + t2 * b + n * root;
}

namespace walk_random_detail {
// The cell table itself, computed when the program is built (see transition_cell_table()).
extern const Transition_Cell_Table transition_cells;

// The same cells as the sampler reads them: the four children of a depth-5 node share its x
// range [x0, x1], split at xs, and its y range [y0, y1], split at ysl in the low x half and at
// ysh in the high one. Seven floats name all four cells; a group of 32 bytes holds them as
//   {x0, xs, x1, y1, ysh, y0, ysl, y1}
// so that child c (x half hx = c >> 1, y half hy = c & 1) has x edges v[hx], v[hx + 1] and y
// edges v[5 + s hy], v[5 + s (hy + 1)] with s = +1 for hx = 0 and -1 for hx = 1 (the high
// half's y edges run backwards from y0). 32 KB in all instead of 64: the table stays in the
// first cache level beside the walk's other data. The floats are the cell table's own, so
// every draw is the same.
struct Transition_Cell_Group {
    float v[8];
};
using Transition_Group_Table = std::array<Transition_Cell_Group, transition_cell_count / 4>;
extern const Transition_Group_Table transition_groups;
}  // namespace walk_random_detail

// A point on the surface of [-1,1]^3 distributed as the first exit point of Brownian motion from
// the centre. Uses exactly four generator outputs and no rejection. Scale by the half side of the
// empty cube and add the walker position. Inline: it is drawn on nearly every step of a walk.
[[gnu::always_inline]] inline V3d sample_cube_surface_point(Walk_Random_State& state) {
    const uint64_t bits = state.next_u64();
    const uint64_t k = state.next_u64() % transition_cell_count;
    const float* g = walk_random_detail::transition_groups[k >> 2].v;
    const unsigned hx = static_cast<unsigned>(k >> 1) & 1u, hy = static_cast<unsigned>(k) & 1u;
    const int s = 1 - 2 * static_cast<int>(hx);
    const int iy = 5 + s * static_cast<int>(hy);
    const float x0 = g[hx], x1 = g[hx + 1], y0 = g[iy], y1 = g[iy + s];
    const double u = x0 + static_cast<double>(x1 - x0) * state.next_uniform();
    const double v = y0 + static_cast<double>(y1 - y0) * state.next_uniform();

    // Fold the quadrant onto the whole face (swap and two mirrors), then pick one of six faces:
    // 0 (a, b, +1), 1 (a, b, -1), 2 (a, +1, b), 3 (a, -1, b), 4 (+1, a, b), 5 (-1, a, b).
    // The choices are random, so they are made on the numbers' bits with masks: compilers turn
    // conditionals into branches, which would mispredict on most draws, and a choice by index
    // goes through memory.
    const uint64_t ub = std::bit_cast<uint64_t>(u), vb = std::bit_cast<uint64_t>(v);
    const uint64_t swap = 0 - (bits & 1);                                // all ones: a = u, b = v
    const uint64_t ab = ((ub & swap) | (vb & ~swap)) ^ ((~bits & 2) << 62);  // negated unless bit 1
    const uint64_t bb = ((vb & swap) | (ub & ~swap)) ^ ((~bits & 4) << 61);  // negated unless bit 2
    const uint64_t face = (bits >> 3) % 6;
    const uint64_t fb = std::bit_cast<uint64_t>(1.0) | ((face & 1) << 63);
    // Face pairs 0-1: z fixed, (a, b, f); 2-3: y fixed, (a, f, b); 4-5: x fixed, (f, a, b).
    const uint64_t pair = face >> 1;
    const uint64_t m0 = 0 - static_cast<uint64_t>(pair == 0), m1 = 0 - static_cast<uint64_t>(pair == 1),
                   m2 = 0 - static_cast<uint64_t>(pair == 2);
    const double x = std::bit_cast<double>((fb & m2) | (ab & ~m2));
    const double y = std::bit_cast<double>((bb & m0) | (fb & m1) | (ab & m2));
    const double z = std::bit_cast<double>((fb & m0) | (bb & ~m0));
    return {x, y, z};
}

// Far-field jump of a walker at `walker`, outside the scene's bounding sphere around `centre`.
// Returns `centre` itself (bitwise) when the walker escapes to infinity; otherwise a point on the
// sphere of radius |walker - centre| / 2 around `centre`, distributed as where the walker first
// reaches that sphere. Uses three uniforms when it does not escape, one when it does.
V3d far_field_return(Walk_Random_State& state, const V3d& walker, const V3d& centre);

// Pointer forms, for callers that pass the walk's state by address.
inline V3d sample_unit_sphere_point(Walk_Random_State* state) { return sample_unit_sphere_point(*state); }
inline V3d sample_cube_surface_point(Walk_Random_State* state) { return sample_cube_surface_point(*state); }
inline V3d far_field_return(Walk_Random_State* state, const V3d& walker, const V3d& centre) {
    return far_field_return(*state, walker, centre);
}
