#include "inductance_field_kernels.h"

#include <algorithm>
#include <cmath>
#include <numbers>

Element_Field_Source::Element_Field_Source(const V3d& a, const V3d& dir, double w)
    : a_(a), dir_(dir), soft_(std::pow(0.45 * w, 1.5)), soft_d2_(0.45 * w * (0.45 * w)) {}

V3d Element_Field_Source::at(const V3d& p) const {
    const V3d r = p - a_;
    const double r2 = V3d::dot(r, r);
    if (r2 < 1e-20) return V3d{};
    const double rl = std::sqrt(r2);
    const double r3 = rl * rl * rl;
    const double q = r2 / soft_d2_;
    // exp(-q) < 8.8e-27 beyond q = 60: where d^1.5 times that is below half an ulp of r^3 the
    // sum is r^3 exactly, and the exponential (slow where it underflows) is not needed.
    const double softening = q > 60 && soft_ * 8.8e-27 < r3 * 5.4e-17 ? 0.0 : soft_ * std::exp(-q);
    return V3d::cross(dir_, r) * (1.0 / (r3 + softening));
}

V3d regularized_element_field(const V3d& a, const V3d& dir, const V3d& p, double w) {
    return Element_Field_Source(a, dir, w).at(p);
}

Sphere_Occluder::Sphere_Occluder(const V3d& o, const V3d& p, double r1) : o_(o), r1_(r1) {
    dp_ = (p - o).length();
    unit_ = (p - o) * (1.0 / dp_);
    sin1_ = r1 / dp_;
    a1_ = r1 < dp_ ? std::asin(sin1_) : 0.0;
    cos1_ = r1 < dp_ ? std::sqrt(1.0 - sin1_ * sin1_) : 0.0;
}

double Sphere_Occluder::visibility(const V3d& q, double r2) const {
    const double dq = (q - o_).length();
    if (r1_ >= dp_ || dp_ >= dq) return 1.0;
    const double s2 = std::min(r2 / dq, 1.0);
    const double c = std::clamp(V3d::dot(unit_, (q - o_) * (1.0 / dq)), -1.0, 1.0);
    // theta >= a1 + a2 (the discs apart) when cos theta lies below cos(a1 + a2) by a margin
    // far beyond the rounding of the inverse functions.
    if (c < cos1_ * std::sqrt(1.0 - s2 * s2) - sin1_ * s2 - 1e-9) return 1.0;
    const double a1 = a1_;
    const double a2 = std::asin(s2);
    const double theta = std::acos(c);
    if (theta >= a1 + a2) return 1.0;
    if (a1 - a2 >= theta) return 0.0;
    if (a2 - a1 >= theta) return 1.0 - (a1 * a1) / (a2 * a2);
    const double lens =
        a2 * a2 * std::acos((theta * theta + a2 * a2 - a1 * a1) / (2 * theta * a2)) +
        a1 * a1 * std::acos((a1 * a1 + theta * theta - a2 * a2) / (2 * theta * a1)) -
        0.5 * std::sqrt((a1 + a2 - theta) * (a2 + theta - a1) * (theta - a2 + a1) * (a2 + theta + a1));
    return 1.0 - lens / (std::numbers::pi * a2 * a2);
}

double sphere_visibility(const V3d& o, const V3d& p, double r1, const V3d& q, double r2) {
    return Sphere_Occluder(o, p, r1).visibility(q, r2);
}

V3d segment_field(const V3d& a, const V3d& b, const V3d& p) {
    const V3d L = b - a, r1 = p - a, r2 = p - b;
    const double lL = L.length();
    if (lL < 1e-12) return V3d{};
    const V3d n = V3d::cross(L, r1);
    const double n2 = V3d::dot(n, n);
    if (n2 < 1e-22) return V3d{};
    // Biot-Savart of a straight segment: (L x r1)/|L x r1|^2 (L.r1/|r1| - L.r2/|r2|); the end
    // distances can only vanish on the segment's line, excluded above.
    const double t = V3d::dot(L, r1) / r1.length() - V3d::dot(L, r2) / r2.length();
    return n * (t / n2);
}
