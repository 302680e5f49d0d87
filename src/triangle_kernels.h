// Geometric kernels on single triangles, in double precision. Pure functions, safe from any
// number of threads; nothing allocates and the two hot kernels take no square root.
#pragma once

#include "v3d.h"

// Squared distance from p to the closed triangle (a, b, c). A triangle without area (collinear
// or coincident corners) is measured as its edges.
double point_triangle_distance_squared(const V3d& p, const V3d& a, const V3d& b, const V3d& c);

// Distance t along the unit direction from origin to the triangle (a, b, c), or -1 for a miss:
// a direction parallel to the plane (|det| < 1e-15), a hit outside the triangle (barycentric
// tolerance 1e-12), or t outside [0, max_length].
double ray_triangle_intersection(const V3d& a, const V3d& b, const V3d& c, const V3d& origin,
                                 const V3d& unit_direction, double max_length);

// (q - a) . ((p2 - a) x (p1 - a)) > 0.
bool is_positive_orientation(const V3d& p1, const V3d& a, const V3d& q, const V3d& p2);

// True when the triangle (p, a, b) is a sliver: (|a - p| + |b - p|) / 100000 > |(a - p) x (b - p)|.
bool is_degenerate_triangle(const V3d& p, const V3d& a, const V3d& b);

// True when the segment p -> q crosses the triangle; false for a segment shorter than 1e-9.
bool segment_hits_triangle(const V3d& a, const V3d& b, const V3d& c, const V3d& p, const V3d& q);

// Signed volume of the tetrahedron: ((b - a) x (c - a)) . (d - a) / 6.
double tetrahedron_volume(const V3d& a, const V3d& b, const V3d& c, const V3d& d);

// A bucket 0..1023 for grouping vertices: 0 when x*y*z is 0, otherwise the standard hash of that
// product masked to 10 bits.
int vertex_bucket(const V3d& v);
