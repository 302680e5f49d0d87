// Geometry of the 3D/2D view that needs no GL context: rotations between directions, aligning a
// model's faces with the board axes, the meshes of the rotation handles and a few small vector
// constructions. Points handed to GL are three floats; model and world positions are V3d.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "primitive_model.h"  // Float3
#include "v3d.h"

class Model;

// p turned about the pivot q by the rotation that carries the unit direction a onto the unit
// direction b (Rodrigues' form). Opposite directions turn by half a turn about an axis
// perpendicular to a: a x (1, 0, 0), or a x (0, 1, 0) when a lies within 0.01 of the x axis.
Float3 rotate_between(const V3d& a, const V3d& b, const Float3& p, const V3d& q);

// 0 below 0, 1 above 1, x otherwise.
float clamp_unit(float x);
// Where a value lies in [min, max] as a fraction of the threshold (1 at or above it). Mutual
// results are inverted when `invert_mutual` is set. 1 for threshold 0, 0 for an empty range.
float scale_fraction(double value, double min, double max, bool mutual, bool invert_mutual, float threshold);
// The vector from p to its foot on the line through a with unit direction d.
Float3 perpendicular_to_line(const Float3& a, const Float3& d, const Float3& p);
// Signed angle turning p1 onto p2 counter-clockwise about the axis n through o (n need not be
// unit), measured between their parts perpendicular to n; single precision.
float signed_angle_about(const Float3& o, const Float3& n, const Float3& p1, const Float3& p2);
// The same in double precision on V3d; 0 when A equals B.
double swept_angle_about_axis(const V3d& center, const V3d& axis, const V3d& a, const V3d& b);
// Axis codes 1..6: +X, -X, +Y, -Y, +Z, -Z; any other code gives the zero vector.
Float3 axis_vector(int32_t code);
// Where the line through a and b meets the plane through c with normal n; `fallback` when the
// line runs parallel to the plane.
Float3 line_plane_intersection(const Float3& a, const Float3& b, const Float3& c, const Float3& n,
                               const Float3& fallback);

// A dashed band of radius r in the x-y plane from z = -h/2 to +h/2: 128 angular steps, of which
// the steps with i mod 32 in 4..27 are present (four dashes, gaps centred on 0, 90, 180 and 270
// degrees), two triangles each: 96 steps, 576 vertices.
std::vector<Float3> ring_mesh(float r, float h);
// The rotation handles' ring: ring_mesh of radius r and height 0.5.
std::vector<Float3> make_dashed_ring(double r);
// The four rotation-handle meshes around the origin: rings about z, x and y (the ring about z
// turned by (x, y, z) -> (z, y, -x) and (x, z, -y)) and a flat annulus of radii 2.2 and 2.7.
// The highlighted mesh (-1 none) is drawn wider: its rings ten times as high, the annulus from
// 1.2 to 4.7.
std::array<std::vector<Float3>, 4> make_rotation_handles(int32_t highlighted);

// The marker of a model plane with normal n (in model coordinates, around the plane's point): a
// square of half side 4.5 (two triangles and a closed outline), a shaft to 3.1875 n and an arrow
// head with its tip at 3.75 n (six triangles).
struct Plane_Marker {
    std::vector<Float3> square_triangles;
    std::vector<Float3> square_outline;
    std::vector<Float3> shaft;
    std::vector<Float3> arrow_head;
};
Plane_Marker make_plane_marker(const V3d& n);

// Grid step for a range of lengths: a twentieth of the range's decade, converted so that a
// millimetre display gets round millimetre steps. 0 for an empty range.
double grid_step_for_range(double a, double b, bool inches);
// As above with the unit preference.
double grid_step_for_range(double a, double b);
// v snapped to a multiple of g (halves away from zero); v unchanged when g or v is 0.
float snap_to_step(float v, float g);

// One picked direction of a model and the axis it shall point along (codes of axis_vector).
struct Axis_Pick {
    int32_t tag = 0;
    float x = 0, y = 0, z = 0;  // direction in the model's own coordinates
    int32_t axis = 0;
};

// Turns the model so that the first pick's direction points along its axis (shortest turn);
// with a second pick, then about the first axis so that the second direction lies in the
// half-plane of the second axis. Skips the second turn when the two axes are parallel or the
// second direction lies along the first axis. An empty list changes nothing.
void align_model_to_axes(Model& model, const std::vector<Axis_Pick>& picks);
void align_model_if_any(Model& model, const std::vector<Axis_Pick>& picks);

// The 3x3 rotation of a unit quaternion (w first), in the model's storage order.
std::array<float, 9> quaternion_matrix(float w, float x, float y, float z);
// a * b in the model's storage order (element 3 * column + row).
std::array<float, 9> multiply_rotations(const std::array<float, 9>& a, const std::array<float, 9>& b);
