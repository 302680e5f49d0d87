// Meshes the model tests build their cases of.
#pragma once

#include <cmath>
#include <vector>

#include "v3d.h"

// A closed, outward-wound ellipsoid of `rings` x `segments` quads split into triangles, turned by
// the angles (radians) and moved to `centre`.
inline std::vector<V3d> ellipsoid(V3d radii, V3d centre, int rings, int segments, double turn = 0.0) {
    auto point = [&](int i, int j) {
        j %= segments;
        const double th = M_PI * i / rings, ph = 2 * M_PI * j / segments;
        V3d p(radii.x * std::sin(th) * std::cos(ph), radii.y * std::sin(th) * std::sin(ph), radii.z * std::cos(th));
        if (i == 0 || i == rings) p = V3d(0, 0, i == 0 ? radii.z : -radii.z);
        const double c = std::cos(turn), s = std::sin(turn);
        p = V3d(c * p.x - s * p.z, p.y, s * p.x + c * p.z);
        return p + centre;
    };
    std::vector<V3d> v;
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            const V3d a = point(i, j), b = point(i + 1, j), c = point(i + 1, j + 1), d = point(i, j + 1);
            if (i != rings - 1) v.insert(v.end(), {a, b, c});
            if (i != 0) v.insert(v.end(), {a, c, d});
        }
    return v;
}
