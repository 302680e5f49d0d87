// A first step for a start between a conductor and the metal across it (a plate over a plate or
// a plane): the box around the start whose bottom is the conductor, whose top is the metal
// across and whose four sides stand in the dielectric between them.
//
// The potential phi of either conductor (1 on it, 0 on every other) is harmonic in the box, and
// so is the linear psi that takes phi's values on the box's top and bottom (1 - t/g for the
// conductor, t/g for the metal across, 0 for any other; t the height over the conductor, g the
// gap). The normal field at the start s is then
//     d phi/dn (s) = d psi/dn + integral over the four sides of (phi - psi)(y) dP(s, y)/ds_n dy,
// P the box's exit density: the uniform field's 1/g exactly, and a correction from the sides
// that falls like exp(-pi b / g) with the box's half width b (the field between wide plates is
// the uniform one). A walk from a start in such a box thus carries the uniform field in closed
// form and, with a probability that follows the correction's size, one walk from a point of a
// side, weighted by the exit density's derivative there; its end counts against the known psi.
// Unbiased: only the correction is drawn, and that exactly (the series below to 1e-10 of its
// leading term). Where phi is nearly psi (far from the plates' edges) the start's contribution
// has nearly no spread, where a ball step's pair of walks spreads by about its own mean.
#pragma once

#include <cstdint>

struct Walk_Random_State;

// The box's smallest half width in gaps: narrower boxes leave most of the field to the
// correction, and its series needs many more terms.
inline constexpr double box_start_min_half_width = 0.25;

// dP/ds_t on a side face of the box [0, 2b] x [0, 2b] x [0, g] from the source (b, b, t0), at the
// point of that face `u` along it and `t` up (0 <= u <= 2b, 0 <= t <= g): the same on all four
// faces by symmetry. Per unit area.
double box_side_flux_kernel(double b, double g, double t0, double u, double t);

// What a box start drew: whether a walk goes on from a side point, the point (face 0..3: +x, -x,
// +y, -y; `u` along the face from its lower corner, `t` up from the conductor) and that walk's
// weight (the kernel times the sides' area over the probability of drawing a walk at all).
struct Box_Side_Draw {
    bool walks = false;
    int face = 0;
    double u = 0.0, t = 0.0;
    double weight = 0.0;
};
// The probability of a side walk: a few times the correction's leading term over the uniform
// field, between 1/64 and 1.
double box_side_walk_probability(double b, double g, double t0);
Box_Side_Draw draw_box_side(double b, double g, double t0, Walk_Random_State& rng);
