#include "shape_primitives.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "debug_output.h"

namespace {

double component(const V3d& v, int k) { return k == 0 ? v.x : (k == 1 ? v.y : v.z); }

// The cone through both end circles of a tapered finger: the wider end is the reference circle
// (centre R, radius rho); the apex lies on the finger axis beyond the narrower end, at
// rho * L / |r1 - r2| from R.
struct Finger_Cone {
    V3d reference;
    V3d apex;
    double radius;
};

Finger_Cone finger_cone(const V3d& bottom_point, const V3d& unit_axis, double r1, double r2, double length) {
    const double apex_distance_from_wide_end = std::max(r1, r2) * length / std::abs(r1 - r2);
    if (r2 > r1) {
        const V3d top = bottom_point + unit_axis * length;
        return {top, top - unit_axis * apex_distance_from_wide_end, r2};
    }
    return {bottom_point, bottom_point + unit_axis * apex_distance_from_wide_end, r1};
}

// Roots of a t^2 + b t + c = 0 as [(-b - sqrt disc) / 2a, (-b + sqrt disc) / 2a], unsorted.
Ray_Hits quadratic_roots(double a, double b, double c) {
    const double disc = b * b - 4.0 * a * c;
    if (disc < 0) return {};
    const double root = std::sqrt(disc);
    return {(-b - root) / (2.0 * a), (-b + root) / (2.0 * a)};
}

}  // namespace

Ray_Box_Span intersect_ray_with_box(const V3d& origin, const V3d& direction, const V3d& corner_p,
                                    const V3d& corner_q) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    Ray_Box_Span span{-inf, inf};
    for (int k = 0; k < 3; ++k) {
        const double o = component(origin, k), d = component(direction, k);
        const double a = (component(corner_p, k) - o) / d;
        const double b = (component(corner_q, k) - o) / d;
        double lo = std::min(a, b), hi = std::max(a, b);
        // 0/0: the line runs in a bounding plane of this slab.
        if (std::isnan(a) || std::isnan(b)) { lo = -inf; hi = inf; }
        span.t_enter = std::max(span.t_enter, lo);
        span.t_exit = std::min(span.t_exit, hi);
    }
    return span;
}

Ray_Hits intersect_ray_with_cylinder(const V3d& origin, const V3d& direction, const V3d& axis_point,
                                     const V3d& axis_direction, double radius) {
    const V3d n = V3d::cross(direction, axis_direction);
    const V3d q = axis_point - origin;
    const double nn = V3d::dot(n, n);
    const double qn = V3d::dot(q, n);
    const double h = radius * radius * nn - V3d::dot(axis_direction, axis_direction) * qn * qn;
    if (h < 0) return {};
    const double m = V3d::dot(n, V3d::cross(q, axis_direction));
    const double root = std::sqrt(h);
    return {(m - root) / nn, (m + root) / nn};
}

Ray_Hits intersect_ray_with_double_cone(const V3d& origin, const V3d& direction, const V3d& base_point,
                                        const V3d& apex, double radius_at_base) {
    const V3d axis = base_point - apex;
    const double height = V3d::length(axis);
    const V3d v = axis * (1.0 / height);
    const double k1 = 1.0 + radius_at_base * radius_at_base / (height * height);
    const V3d w = origin - apex;
    const double dv = V3d::dot(direction, v);
    const double wv = V3d::dot(w, v);
    const double a = V3d::dot(direction, direction) - k1 * dv * dv;
    const double b = 2.0 * (V3d::dot(direction, w) - k1 * dv * wv);
    const double c = V3d::dot(w, w) - k1 * wv * wv;
    return quadratic_roots(a, b, c);
}

double signed_distance_to_cylinder(const V3d& point, const V3d& axis_point, const V3d& axis_direction,
                                   double radius) {
    const V3d foot = axis_point + axis_direction * V3d::dot(point - axis_point, axis_direction);
    return V3d::length(point - foot) - radius;
}

double signed_distance_to_infinite_cone(const V3d& point, const V3d& base_point, const V3d& apex,
                                        double radius_at_base) {
    const V3d b = base_point - apex;
    const double bb = V3d::dot(b, b);
    const V3d foot = apex + b * (V3d::dot(point - apex, b) / bb);
    const double f = V3d::length(apex - foot);
    const double g = std::sqrt(bb);
    const double rho = radius_at_base * f / g;
    const double h = V3d::length(point - foot);
    // |S - X| is the radial gap |h - rho|; the cosine of the half-angle, f / |S - T|, is taken as
    // g / sqrt(g^2 + r^2), which stays defined when the foot falls on the apex.
    const double cos_half_angle = g / std::sqrt(bb + radius_at_base * radius_at_base);
    const double distance = std::abs(h - rho) * cos_half_angle;
    return h < rho ? -distance : distance;
}

Ray_Hits intersect_ray_with_cone(const V3d& origin, const V3d& direction, const V3d& bottom_point,
                                 const V3d& axis, double bottom_radius, double top_radius, double length) {
    const V3d unit_axis = V3d::normalized(axis);
    if (bottom_radius != top_radius) {
        const Finger_Cone cone = finger_cone(bottom_point, unit_axis, bottom_radius, top_radius, length);
        return intersect_ray_with_double_cone(origin, direction, cone.reference, cone.apex, cone.radius);
    }
    const V3d n = V3d::cross(unit_axis, direction);
    if (n.x == 0.0 && n.y == 0.0 && n.z == 0.0) {
        if (signed_distance_to_cylinder(origin, bottom_point, unit_axis, bottom_radius) < 0) {
            return {-100000.0, 100000.0};
        }
        return {};
    }
    return intersect_ray_with_cylinder(origin, direction, bottom_point, unit_axis, bottom_radius);
}

double signed_distance_to_cone(const V3d& point, const V3d& bottom_point, const V3d& axis,
                               double bottom_radius, double top_radius, double length) {
    return Finger_Distance(bottom_point, axis, bottom_radius, top_radius, length)(point);
}

Finger_Distance::Finger_Distance(const V3d& bottom_point, const V3d& axis, double bottom_radius, double top_radius,
                                 double length)
    : cylinder_(bottom_radius == top_radius), base_(bottom_point), axis_(V3d::normalized(axis)), apex_(0, 0, 0),
      radius_(bottom_radius) {
    if (cylinder_) return;
    const Finger_Cone cone = finger_cone(bottom_point, axis_, bottom_radius, top_radius, length);
    base_ = cone.reference;
    apex_ = cone.apex;
    radius_ = cone.radius;
}

double Finger_Distance::operator()(const V3d& point) const {
    if (cylinder_) return signed_distance_to_cylinder(point, base_, axis_, radius_);
    return signed_distance_to_infinite_cone(point, base_, apex_, radius_);
}

double Finger_Distance::axis_reach(double within, const V3d& lo, const V3d& hi) const {
    constexpr double none = std::numeric_limits<double>::infinity();
    // A cylinder: the radius plus `within`. A cone: the radius grows with the distance along
    // the axis from the apex, at most the farthest corner's, and the distance across the
    // surface is the radial gap times the cosine of the half-angle.
    double reach = radius_ + within;
    if (!cylinder_) {
        const double g = V3d::length(base_ - apex_);
        double along = 0.0;
        for (int corner = 0; corner < 8; ++corner) {
            const V3d c(corner & 1 ? hi.x : lo.x, corner & 2 ? hi.y : lo.y, corner & 4 ? hi.z : lo.z);
            along = std::max(along, std::abs(V3d::dot(c - apex_, axis_)));
        }
        const double slope = std::abs(radius_) / g;
        reach = slope * along + within * std::sqrt(1.0 + slope * slope);
    }
    const double margin = 1e-6 * (V3d::length(hi - lo) + std::abs(reach));
    reach = reach * (1.0 + 1e-9) + margin;
    return std::isfinite(reach) ? reach : none;
}

bool Finger_Distance::x_span_near_axis(double y, double z, double reach, double& x_lo, double& x_hi) const {
    // Squared distance from the axis of the point base + (X, Y, Z): A X^2 + B X + C.
    const double a = 1.0 - axis_.x * axis_.x;
    if (!(a > 1e-2) || !std::isfinite(reach)) return false;
    const double Y = y - base_.y, Z = z - base_.z;
    const double s = axis_.y * Y + axis_.z * Z;
    const double b = -2.0 * axis_.x * s;
    const double c = Y * Y + Z * Z - s * s - reach * reach;
    const double disc = b * b - 4.0 * a * c;
    if (!std::isfinite(disc)) return false;
    if (disc < 0 || reach < 0) {
        x_lo = 1.0;
        x_hi = -1.0;
        return true;
    }
    const double root = std::sqrt(disc);
    x_lo = base_.x + (-b - root) / (2.0 * a);
    x_hi = base_.x + (-b + root) / (2.0 * a);
    return true;
}

Ray_Hits intersect_ray_with_cone_by_angle(const V3d& origin, const V3d& direction, const V3d& apex,
                                          const V3d& axis_point, double radius) {
    const V3d axis = axis_point - apex;
    const double height = V3d::length(axis);
    const double half_angle = std::atan(radius / height);
    debug_out() << "\nscosa " << half_angle << std::endl;
    const V3d v = axis * (1.0 / height);
    const double cos2 = std::cos(half_angle) * std::cos(half_angle);
    // Points X of the double cone satisfy ((X - T) . v)^2 = cos^2(alpha) |X - T|^2.
    const V3d w = origin - apex;
    const double dv = V3d::dot(direction, v);
    const double wv = V3d::dot(w, v);
    const double a = dv * dv - cos2 * V3d::dot(direction, direction);
    const double b = 2.0 * (dv * wv - cos2 * V3d::dot(direction, w));
    const double c = wv * wv - cos2 * V3d::dot(w, w);
    return quadratic_roots(a, b, c);
}
