#include "inductance_field_kernels.h"

#include <algorithm>
#include <cmath>
#include <numbers>

V3d regularized_element_field(const V3d& a, const V3d& dir, const V3d& p, double w) {
    const V3d r = p - a;
    const double r2 = V3d::dot(r, r);
    if (r2 < 1e-20) return V3d{};
    const double d = 0.45 * w;
    const double rl = std::sqrt(r2);
    const double denom = rl * rl * rl + std::pow(d, 1.5) * std::exp(-r2 / (d * d));
    return V3d::cross(dir, r) * (1.0 / denom);
}

double sphere_visibility(const V3d& o, const V3d& p, double r1, const V3d& q, double r2) {
    const double dp = (p - o).length();
    const double dq = (q - o).length();
    if (r1 >= dp || dp >= dq) return 1.0;
    const double a1 = std::asin(r1 / dp);
    const double a2 = std::asin(std::min(r2 / dq, 1.0));
    const double c = std::clamp(V3d::dot((p - o) * (1.0 / dp), (q - o) * (1.0 / dq)), -1.0, 1.0);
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
