// Small closed models for the view tests.
#pragma once

#include <memory>
#include <vector>

#include "model.h"

namespace view_test_models {

// A closed box of side `size` with its lower face at z = 0, centred on x and y, outward normals,
// its bounding box set and marked prepared.
inline void make_box(Model& m, double size) {
    const double h = size / 2;
    const V3d c[8] = {{-h, -h, 0}, {h, -h, 0}, {h, h, 0}, {-h, h, 0}, {-h, -h, size}, {h, -h, size}, {h, h, size}, {-h, h, size}};
    const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                              {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    m.vertices = std::make_shared<std::vector<V3d>>();
    m.face_normals = std::make_shared<std::vector<V3d>>();
    for (const auto& f : faces) {
        for (int k = 0; k < 3; ++k) m.vertices->push_back(c[f[k]]);
        m.face_normals->push_back(V3d::normalized(V3d::cross(c[f[1]] - c[f[0]], c[f[2]] - c[f[0]])));
    }
    m.box_min = V3d(-h, -h, 0);
    m.box_max = V3d(h, h, size);
    m.prepared = true;
}

}  // namespace view_test_models
