// Point kernels of the eddy-current pass: softened element field, sphere occlusion, and the
// field of a straight segment. Points and lengths in inches.
#pragma once

#include "v3d.h"

// (dir x r) / (|r|^3 + d^1.5 exp(-|r|^2/d^2)), d = 0.45 w, r = p - a; zero at the element.
V3d regularized_element_field(const V3d& a, const V3d& dir, const V3d& p, double w);

// The fraction of the target sphere (q, r2) that the occluder sphere (p, r1) leaves visible
// from the observer o, both seen as flat discs of their angular radii.
double sphere_visibility(const V3d& o, const V3d& p, double r1, const V3d& q, double r2);

// The Biot-Savart field factor of the straight segment from a to b at p (the field of a
// current I along it is mu0 I / 4 pi times this, lengths in consistent units); zero on its line.
V3d segment_field(const V3d& a, const V3d& b, const V3d& p);
