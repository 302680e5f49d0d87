// Touch-disk and probe-body geometry of a box region.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

#include "cube_overworld.h"
#include "walk_random.h"

namespace {
constexpr double pi = 3.14159265358979323846;

// Fraction of the unit square covered by a centred circle of diameter d.
double covered_fraction(double d) {
    if (d <= 0) return 0.0;
    if (d <= 1) return pi * d * d / 4;
    if (d <= 1.4142135623730951)
        return ((pi / 2 - 2 * std::acos(1 / d)) / (pi / 2)) * pi * d * d / 4 + std::sqrt(d * d - 1);
    return 1.0;
}

// One uniform draw of the region's random source.
inline double draw(Walk_Random_State& s) { return s.next_uniform(); }
}  // namespace

double circle_diameter_for_coverage(double a, double b) {
    double c = 0.7071067811865476;
    for (int k = 2; k <= 31; ++k) {
        const double step = 1.4142135623730951 / std::ldexp(1.0, k);
        if (a <= covered_fraction(2 * c)) c -= step;
        else c += step;
    }
    return b / c;
}

void touch_geometry_placeholder() {}

V3d Overworld_Cube::nearest_touch_node(const V3d& p, std::pair<double, double> offset) const {
    if (touch_disks_on_grid) {
        const double s = touch_disk_pitch;
        if (!(s > 0)) return V3d(offset.first * s, offset.second * s, p.z);
        const double k = std::round((p.x - offset.first * s) / (2 * s));
        const double l = std::round((p.y - offset.second * s) / (2 * s));
        return V3d(offset.first * s + 2 * s * k, offset.second * s + 2 * s * l, p.z);
    }
    constexpr double far = 3.4028234663852886e38;
    V3d best(far, far, p.z);
    double bd = std::numeric_limits<double>::infinity();
    for (const auto& [x, y] : touch_disk_centres) {
        const double d = (p.x - x) * (p.x - x) + (p.y - y) * (p.y - y);
        if (d < bd) {
            bd = d;
            best = V3d(x, y, p.z);
        }
    }
    return best;
}

bool Overworld_Cube::is_within_touch_disk(const V3d& p, std::pair<double, double> offset) const {
    const V3d c = nearest_touch_node(p, offset);
    return touch_disk_radius > std::hypot(p.x - c.x, p.y - c.y);
}

V3d Overworld_Cube::sample_touch_disk_point(const V3d& c, Walk_Random_State& st) const {
    const double r = touch_disk_radius;
    const V3d lo(std::max(c.x - r, box_min.x), std::max(c.y - r, box_min.y), box_min.z);
    const V3d hi(std::min(c.x + r, box_max.x), std::min(c.y + r, box_max.y), box_max.z);
    V3d q;
    for (int guard = 0; guard < 100000; ++guard) {
        q.x = lo.x + (hi.x - lo.x) * draw(st);
        q.y = lo.y + (hi.y - lo.y) * draw(st);
        q.z = lo.z + (hi.z - lo.z) * draw(st);
        if ((q.x - c.x) * (q.x - c.x) + (q.y - c.y) * (q.y - c.y) < r * r) break;
    }
    const double faces[6] = {q.x - lo.x, q.y - lo.y, q.z - lo.z, hi.x - q.x, hi.y - q.y, hi.z - q.z};
    int f = 0;
    for (int i = 1; i < 6; ++i)
        if (faces[i] < faces[f]) f = i;
    V3d face_point = q;
    switch (f) {
        case 0: face_point.x = lo.x; break;
        case 1: face_point.y = lo.y; break;
        case 2: face_point.z = lo.z; break;
        case 3: face_point.x = hi.x; break;
        case 4: face_point.y = hi.y; break;
        default: face_point.z = hi.z; break;
    }
    const double l = faces[f];
    const double F = std::hypot(q.x - c.x, q.y - c.y);
    if (l <= r - F) return face_point;
    if (F == 0) return V3d(c.x, c.y, face_point.z);
    return V3d(c.x + r * (q.x - c.x) / F, c.y + r * (q.y - c.y) / F, q.z);
}

double round_body_distance(double x, double y, double z, double x0, double y0, double z0, double L, double rb,
                           double rt, bool& inside_out) {
    const double h = z - z0;
    const double rho = std::hypot(x - x0, y - y0);
    if (h < 0) return rho < rb ? -h : frustum_rim_distance(rho, h, rb, rt, L, true);
    if (h > L) return rho < rt ? h - L : frustum_rim_distance(rho, h, rb, rt, L, false);
    const double q = h * (rt - rb) - rho * L + rb * L;
    const double side = std::abs(q) / std::sqrt((rt - rb) * (rt - rb) + L * L);
    if (q > 0) {
        inside_out = true;
        return std::min({L - h, h, side});
    }
    return side;
}

double parallelepiped_distance(double x, double y, double z, double x0, double y0, double z0, double L, double X,
                               double Y, double ox, double oy, bool& inside_out) {
    bool inside = false;
    const double d = box_probe_distance(V3d(x, y, z), V3d(x0, y0, z0), L, X, Y, ox, oy, inside);
    if (inside) inside_out = true;
    return d;
}

V3d Overworld_Cube::walk_in_region(V3d& P, std::pair<double, double> offset, Walk_Random_State& st, double a,
                                   const Finger_Probe& probe, bool& hit, bool check_probe) const {
    const double edge = std::min({box_max.x - box_min.x, box_max.y - box_min.y, box_max.z - box_min.z});
    const double B = std::min(a, edge / 100);
    bool disk_suspended = false;
    auto unit_sphere = [&]() {
        double z, y, s;
        do {
            z = 2 * draw(st) - 1;
            y = 2 * draw(st) - 1;
            s = z * z + y * y;
        } while (s >= 1);
        const double r = std::sqrt(1 - s);
        return V3d(2 * z * r, 2 * y * r, 1 - 2 * s);
    };
    auto probe_distance = [&](const V3d& p, double capture) {
        double J = std::numeric_limits<double>::infinity();
        for (const V3d& pos : probe.positions) {
            double px = pos.x, py = pos.y;
            if (probe.rotate_radius > 0) {
                const double ang = probe.rotate_angle * pi / 180;
                px += probe.rotate_radius * std::cos(ang);
                py += probe.rotate_radius * std::sin(ang);
            }
            bool inside = false;
            double d;
            if (probe.touch_probe_type == 0)
                d = round_body_distance(p.x, p.y, p.z, px, py, pos.z, probe.length, probe.diameter_bottom / 2.0,
                                        probe.diameter_top / 2.0, inside);
            else if (probe.touch_probe_type == 1)
                d = parallelepiped_distance(p.x, p.y, p.z, px, py, pos.z, probe.length, probe.x_width, probe.y_width,
                                            probe.x_offset_top, probe.y_offset_top, inside);
            else {
                if (capture > 0) hit = true;
                d = 0.0;
            }
            if (d < capture || inside) hit = true;
            J = std::min(J, d);
        }
        return J;
    };
    for (int guard = 0; guard < 10000000; ++guard) {
        const double faces[6] = {P.x - box_min.x, P.y - box_min.y, P.z - box_min.z,
                                 box_max.x - P.x, box_max.y - P.y, box_max.z - P.z};
        double J = *std::min_element(faces, faces + 6);
        if (J < B) {
            P.x = std::clamp(P.x, box_min.x, box_max.x);
            P.y = std::clamp(P.y, box_min.y, box_max.y);
            P.z = std::clamp(P.z, box_min.z, box_max.z);
            return P;
        }
        if (check_probe && probe.enabled && !hit) {
            J = std::min(J, probe_distance(P, a));
            if (hit && probe.glove_thickness > 0) return P;
        }
        if (touch_disks_enabled && !disk_suspended && is_within_touch_disk(P, offset)) {
            const V3d c = nearest_touch_node(P, offset);
            if (draw(st) >= touch_disk_coverage) {
                disk_suspended = true;
                continue;
            }
            P = sample_touch_disk_point(c, st);
            if (check_probe && probe.enabled) probe_distance(P, touch_disk_radius);
            disk_suspended = true;
            continue;
        }
        double rim = std::numeric_limits<double>::infinity();
        if (touch_disks_enabled) {
            const V3d c = nearest_touch_node(P, offset);
            rim = std::abs(std::hypot(P.x - c.x, P.y - c.y) - touch_disk_radius);
            if (rim < B) {
                // Across the disk's material interface: onto the rim, then a side by permittivity.
                const double F = std::hypot(P.x - c.x, P.y - c.y);
                V3d out(F > 0 ? (P.x - c.x) / F : 1.0, F > 0 ? (P.y - c.y) / F : 0.0, 0.0);
                P.x = c.x + touch_disk_radius * out.x;
                P.y = c.y + touch_disk_radius * out.y;
                if (draw(st) < 1.0 / (permittivity + 1)) out = -out;
                V3d u = unit_sphere();
                if (V3d::dot(u, out) < 0) u = u - out * (2 * V3d::dot(u, out));
                P += u * std::max(10 * B, std::min(J, B));
                disk_suspended = false;
                continue;
            }
        }
        if (check_probe && probe.enabled && probe.glove_thickness > 0) {
            const double g = probe_distance(P, 0.0) - probe.glove_thickness;
            if (g >= 0 && g <= B) {
                const V3d toward = probe.distance_and_normal(P);
                P += toward * g;
                const double e1 = probe.glove_permittivity, e2 = 1.0;
                V3d u = unit_sphere();
                const bool into_glove = draw(st) < e1 / (e1 + e2);
                const V3d side = into_glove ? toward : -toward;
                if (V3d::dot(u, side) < 0) u = u - side * (2 * V3d::dot(u, side));
                P += u * (10 * B);
                continue;
            }
        }
        const V3d u = unit_sphere();
        P += u * std::max(10 * B, std::min(rim, J));
    }
    return P;
}
