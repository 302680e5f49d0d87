// Point kernels of the eddy-current pass: softened element field, sphere occlusion, and the
// field of a straight segment. Points and lengths in inches.
#pragma once

#include "v3d.h"

// (dir x r) / (|r|^3 + d^1.5 exp(-|r|^2/d^2)), d = 0.45 w, r = p - a; zero at the element.
V3d regularized_element_field(const V3d& a, const V3d& dir, const V3d& p, double w);

// The same field of one element asked at many points: what does not depend on the point is
// worked out once, and the softening is left out where it cannot change the sum (the values
// are those of regularized_element_field, bit for bit).
class Element_Field_Source {
public:
    Element_Field_Source(const V3d& a, const V3d& dir, double w);
    V3d at(const V3d& p) const;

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

private:
    V3d o_, unit_;      // observer; unit vector towards the occluder
    double r1_, dp_;    // occluder radius and distance
    double sin1_, cos1_, a1_;
};

// The Biot-Savart field factor of the straight segment from a to b at p (the field of a
// current I along it is mu0 I / 4 pi times this, lengths in consistent units); zero on its line.
V3d segment_field(const V3d& a, const V3d& b, const V3d& p);
