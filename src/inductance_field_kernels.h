// Point kernels of the eddy-current pass: softened element field, sphere occlusion, and the
// field of a straight segment. Points and lengths in inches.
#pragma once

#include <cmath>
#include <cstdint>

#include "v3d.h"

// Points asked of the kernels' many-point forms at once.
inline constexpr int kKernelLanes = 8;
using Lane_Doubles = double[kKernelLanes];
using Lane_Flags = int64_t[kKernelLanes];

// (dir x r) / (|r|^3 + d^1.5 exp(-|r|^2/d^2)), d = 0.45 w, r = p - a; zero at the element.
V3d regularized_element_field(const V3d& a, const V3d& dir, const V3d& p, double w);

// The same field of one element asked at many points: what does not depend on the point is
// worked out once, and the softening is left out where it cannot change the sum (the values
// are those of regularized_element_field, bit for bit).
class Element_Field_Source {
public:
    Element_Field_Source(const V3d& a, const V3d& dir, double w);
    V3d at(const V3d& p) const;
    // at(p) times `scale` at the points (x[k], y[k], z[k]) without a branch per point, for the
    // points that need neither the softening's exponential nor the zero at the element:
    // plain[k] is 0 where at() must be asked instead (the lane's field is then meaningless).
    // The same operations in the same order: where plain[k] is set the values are at()'s.
    void plain_at(const Lane_Doubles& x, const Lane_Doubles& y, const Lane_Doubles& z, double scale,
                  Lane_Doubles& fx, Lane_Doubles& fy, Lane_Doubles& fz, Lane_Flags& plain) const;

private:
    V3d a_, dir_;
    double soft_;     // d^1.5
    double soft_d2_;  // d^2
};

// The fraction of the target sphere (q, r2) that the occluder sphere (p, r1) leaves visible
// from the observer o, both seen as flat discs of their angular radii.
double sphere_visibility(const V3d& o, const V3d& p, double r1, const V3d& q, double r2);

// The same for one observer and occluder and many targets (the values of sphere_visibility,
// bit for bit): targets whose disc lies clear of the occluder's by more than rounding are
// answered without the inverse cosines.
class Sphere_Occluder {
public:
    Sphere_Occluder(const V3d& o, const V3d& p, double r1);
    double visibility(const V3d& q, double r2) const;
    // For the targets (x[k], y[k], z[k]) of radius r2: clear[k] is set where visibility() answers
    // 1 by one of its tests before the inverse functions (the occluder not nearer, or the discs
    // apart), found by the same operations without a branch per target; 0 where visibility()
    // must be asked.
    void clear_of(const Lane_Doubles& x, const Lane_Doubles& y, const Lane_Doubles& z, double r2,
                  Lane_Flags& clear) const;

private:
    V3d o_, unit_;      // observer; unit vector towards the occluder
    double r1_, dp_;    // occluder radius and distance
    double sin1_, cos1_, a1_;
};

inline void Element_Field_Source::plain_at(const Lane_Doubles& x, const Lane_Doubles& y, const Lane_Doubles& z,
                                          double scale, Lane_Doubles& fx, Lane_Doubles& fy, Lane_Doubles& fz,
                                          Lane_Flags& plain) const {
    const double soft_far = soft_ * 8.8e-27;
    // r2 beyond this makes r2 / d^2 > 60 whatever the rounding of the division; the few points
    // nearer the limit are left to at().
    const double beyond_softening = 60 * soft_d2_ * (1 + 1e-9);
    for (int k = 0; k < kKernelLanes; ++k) {
        const double rx = x[k] - a_.x, ry = y[k] - a_.y, rz = z[k] - a_.z;
        const double r2 = rx * rx + ry * ry + rz * rz;
        const double rl = std::sqrt(r2);
        const double r3 = rl * rl * rl;
        // Without the softening the denominator is r^3 + 0, that is r^3.
        const double inv = 1.0 / r3;
        fx[k] = (dir_.y * rz - dir_.z * ry) * inv * scale;
        fy[k] = (dir_.z * rx - dir_.x * rz) * inv * scale;
        fz[k] = (dir_.x * ry - dir_.y * rx) * inv * scale;
        plain[k] = !(r2 < 1e-20) & (r2 > beyond_softening) & (soft_far < r3 * 5.4e-17);
    }
}

inline void Sphere_Occluder::clear_of(const Lane_Doubles& x, const Lane_Doubles& y, const Lane_Doubles& z, double r2,
                                      Lane_Flags& clear) const {
    const bool inside = r1_ >= dp_;
    for (int k = 0; k < kKernelLanes; ++k) {
        const double vx = x[k] - o_.x, vy = y[k] - o_.y, vz = z[k] - o_.z;
        const double dq = std::sqrt((vx * vx + vy * vy) + vz * vz);
        // std::min and std::clamp as value selections, which compile without a branch.
        const double s = r2 / dq, s2 = 1.0 < s ? 1.0 : s;
        const double inv = 1.0 / dq;
        const double u = unit_.x * (vx * inv) + unit_.y * (vy * inv) + unit_.z * (vz * inv);
        const double c = u < -1.0 ? -1.0 : (1.0 < u ? 1.0 : u);
        clear[k] = inside | (dp_ >= dq) | (c < cos1_ * std::sqrt(1.0 - s2 * s2) - sin1_ * s2 - 1e-9);
    }
}

// The Biot-Savart field factor of the straight segment from a to b at p (the field of a
// current I along it is mu0 I / 4 pi times this, lengths in consistent units); zero on its line.
V3d segment_field(const V3d& a, const V3d& b, const V3d& p);
