// Ray and distance primitives for boxes, cylinders and cones.
//
// A ray is the whole line O + t * D for every real t: callers check the range of t they need.
// D need not be of unit length; every returned parameter is in units of D. All functions are
// pure and safe to call from any number of threads.
#pragma once

#include <array>
#include <cstddef>

#include "v3d.h"

// Entry and exit parameters of the slab test; the line meets the box when t_enter <= t_exit.
struct Ray_Box_Span {
    double t_enter = 0.0;
    double t_exit = 0.0;
    bool hits() const { return t_enter <= t_exit; }
};

// None or two line parameters, in the order the producing function documents (not sorted).
struct Ray_Hits {
    std::array<double, 2> t{};
    std::size_t count = 0;

    Ray_Hits() = default;
    Ray_Hits(double first, double second) : t{first, second}, count(2) {}

    bool empty() const { return count == 0; }
    std::size_t size() const { return count; }
    double operator[](std::size_t i) const { return t[i]; }
    const double* begin() const { return t.data(); }
    const double* end() const { return t.data() + count; }
};

// Slab method with plain IEEE division: a zero direction component yields infinities, which the
// min/max handle. A line parallel to a slab that lies exactly in one of its bounding planes
// counts as inside that slab (closed box).
Ray_Box_Span intersect_ray_with_box(const V3d& origin, const V3d& direction, const V3d& corner_p,
                                    const V3d& corner_q);

// Infinite cylinder of radius r around the line C + s * A, A of unit length. Returns
// [(m - sqrt h) / |n|^2, (m + sqrt h) / |n|^2] or nothing when the line passes farther than r
// from the axis. A line parallel to the axis divides by zero: intersect_ray_with_cone handles
// that case before calling.
Ray_Hits intersect_ray_with_cylinder(const V3d& origin, const V3d& direction, const V3d& axis_point,
                                     const V3d& axis_direction, double radius);

// Infinite double cone with apex T whose axis passes through B and whose radius at B is r.
// Both nappes count. Returns [(-b - sqrt disc) / 2a, (-b + sqrt disc) / 2a] (for a < 0 the first
// is the larger) or nothing when the line misses.
Ray_Hits intersect_ray_with_double_cone(const V3d& origin, const V3d& direction, const V3d& base_point,
                                        const V3d& apex, double radius_at_base);

// Distance from X to the cylinder surface, negative inside. A must be of unit length.
double signed_distance_to_cylinder(const V3d& point, const V3d& axis_point, const V3d& axis_direction,
                                   double radius);

// Distance from X to the generating line of the double cone (apex T, radius r at B) in X's
// half-plane through the axis; negative inside.
double signed_distance_to_infinite_cone(const V3d& point, const V3d& base_point, const V3d& apex,
                                        double radius_at_base);

// The lateral surface of a finger body: radius r1 at the bottom point P, radius r2 at P + L * N
// (N is normalised here). A tapered body is the cone through both end circles; equal radii give
// a cylinder. Neither the end discs nor the length bound the answer: the callers compare the
// points with the body's axial extent. A line running exactly along a cylinder's axis yields
// [-100000, 100000] when it lies inside and nothing otherwise. Requires L > 0.
Ray_Hits intersect_ray_with_cone(const V3d& origin, const V3d& direction, const V3d& bottom_point,
                                 const V3d& axis, double bottom_radius, double top_radius, double length);

double signed_distance_to_cone(const V3d& point, const V3d& bottom_point, const V3d& axis,
                               double bottom_radius, double top_radius, double length);

// signed_distance_to_cone of one finger for many points, with the axis and the cone worked out
// once: the same value for every point. It changes by at most the distance a point moves.
class Finger_Distance {
public:
    Finger_Distance(const V3d& bottom_point, const V3d& axis, double bottom_radius, double top_radius, double length);
    double operator()(const V3d& point) const;
    // The distance from the axis line beyond which no point of the box [lo, hi] comes within
    // `within` of the surface (a small margin over the exact bound, for rounding); infinity when
    // the values give no bound.
    double axis_reach(double within, const V3d& lo, const V3d& hi) const;
    // The x range of the line through (., y, z) that lies within `reach` of the axis line (empty:
    // x_lo > x_hi). False when the axis runs (nearly) along x, where the range is no help.
    bool x_span_near_axis(double y, double z, double reach, double& x_lo, double& x_hi) const;

private:
    bool cylinder_;
    V3d base_, axis_, apex_;
    double radius_;
};

// Ray against the double cone with the given apex whose radius at axis_point is `radius`, solved
// from the half-angle atan(radius / |axis_point - apex|). Writes the half-angle to standard
// output as a diagnostic line.
Ray_Hits intersect_ray_with_cone_by_angle(const V3d& origin, const V3d& direction, const V3d& apex,
                                          const V3d& axis_point, double radius);
