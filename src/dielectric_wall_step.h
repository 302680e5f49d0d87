// The first step of a walk whose ball reaches across a plane wall into another dielectric.
#pragma once

#include <cmath>

#include "v3d.h"

// The potential on the start's side, continued harmonically across the plane wall z = `wall`, is
// at a point q beyond it (2 V(q) + (c - 1) V(q')) / (1 + c), with q' the mirror image of q in the
// wall and c the start side's permittivity over the other's: the field's part even in the wall
// is common to both sides, its odd part is c times as large beyond it. The ball's mean of that
// continuation times (u.n) gives the normal field at the ball's centre exactly, as in one medium.
// The walk goes on from q or from q', drawn by `uniform` in proportion to the two coefficients;
// q is moved to the point drawn and the factor returned (magnitude (2 + |c - 1|) / (1 + c), 1
// when the start lies in the higher permittivity) multiplies the walk's weight.
inline double continue_across_wall(V3d& q, double wall, double c, double uniform) {
    const double a = 2 / (1 + c), b = (c - 1) / (1 + c);
    const double total = a + std::abs(b);
    if (uniform * total < a) return total;
    q.z = 2 * wall - q.z;
    return b < 0 ? -total : total;
}
