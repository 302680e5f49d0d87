#include "triangle_kernels.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// Squared distance from p to the segment start + s * edge, s in [0, 1]; `rel` is p - start.
double edge_distance_squared(const V3d& edge, const V3d& rel) {
    const double ee = V3d::dot(edge, edge);
    const double s = ee > 0 ? std::clamp(V3d::dot(edge, rel) / ee, 0.0, 1.0) : 0.0;
    const V3d gap = edge * s - rel;
    return V3d::dot(gap, gap);
}

}  // namespace

double point_triangle_distance_squared(const V3d& p, const V3d& a, const V3d& b, const V3d& c) {
    const V3d e0 = b - a, e1 = c - b, e2 = a - c;
    const V3d n = V3d::cross(e0, e2);
    const V3d pa = p - a, pb = p - b, pc = p - c;
    const double nn = V3d::dot(n, n);
    // With n = e0 x e2 the vectors e_i x n point into the triangle from each edge.
    if (nn > 0 && V3d::dot(V3d::cross(e0, n), pa) >= 0 && V3d::dot(V3d::cross(e1, n), pb) >= 0 &&
        V3d::dot(V3d::cross(e2, n), pc) >= 0) {
        const double height = V3d::dot(n, pa);
        return height * height / nn;
    }
    return std::min({edge_distance_squared(e2, pc), edge_distance_squared(e1, pb), edge_distance_squared(e0, pa)});
}

double ray_triangle_intersection(const V3d& a, const V3d& b, const V3d& c, const V3d& origin,
                                 const V3d& unit_direction, double max_length) {
    constexpr double miss = -1.0;
    constexpr double eps = 1e-12;
    const V3d e1 = b - a, e2 = c - a;
    const V3d n = V3d::cross(e1, e2);
    const double det = V3d::dot(unit_direction, n);
    if (std::abs(det) < 1e-15) return miss;
    const V3d w = origin - a;
    const V3d q = V3d::cross(w, unit_direction);
    const double inv = -1.0 / det;
    const double beta = V3d::dot(e2, q) * inv;
    if (beta < -eps || beta > 1.0 + eps) return miss;
    const double gamma = -V3d::dot(e1, q) * inv;
    if (gamma < -eps || beta + gamma > 1.0 + eps) return miss;
    const double t = V3d::dot(w, n) * inv;
    if (t < 0.0 || t > max_length) return miss;
    return t;
}

bool is_positive_orientation(const V3d& p1, const V3d& a, const V3d& q, const V3d& p2) {
    const V3d r0 = q - a, r1 = p2 - a, r2 = p1 - a;
    const double det = r0.x * (r1.y * r2.z - r1.z * r2.y) - r0.y * (r1.x * r2.z - r1.z * r2.x) +
                       r0.z * (r1.x * r2.y - r1.y * r2.x);
    return det > 0;
}

bool is_degenerate_triangle(const V3d& p, const V3d& a, const V3d& b) {
    const V3d u = a - p, v = b - p;
    return (V3d::length(u) + V3d::length(v)) / 100000.0 > V3d::length(V3d::cross(u, v));
}

bool segment_hits_triangle(const V3d& a, const V3d& b, const V3d& c, const V3d& p, const V3d& q) {
    const V3d d = q - p;
    const double len = V3d::length(d);
    if (len < 1e-9) return false;
    return ray_triangle_intersection(a, b, c, p, d * (1.0 / len), len) >= 0;
}

double tetrahedron_volume(const V3d& a, const V3d& b, const V3d& c, const V3d& d) {
    return V3d::dot(V3d::cross(b - a, c - a), d - a) / 6.0;
}

int vertex_bucket(const V3d& v) {
    const double product = v.x * v.y * v.z;
    if (product == 0.0) return 0;
    return static_cast<int>(std::hash<double>{}(product) & 1023u);
}
