// Label-correcting distance searches over conductor pixels: a first-in-first-out queue over the
// eight neighbours of a pixel in its layer, with the pixels below and above taking the place of
// the pixel itself. A pixel is queued again whenever a shorter distance reaches it.
#pragma once

#include <cmath>
#include <deque>

#include "resistance_grid.h"

// Per layer one float per pixel (a layer may hold a single value: it takes no part).
using Distance_Field = std::vector<std::vector<float>>;

// Runs the search from the pixels already in `queue` (their field values set by the caller).
// `candidate(d, dx, dy, dz, qz)` gives the new distance of a neighbour; `on_lower(q, t)` is called
// after a neighbour's distance was lowered to t. With `require_full_layer` a neighbour's layer
// must hold more than one field value. No position outside the field or the masks is read.
template <class Candidate, class On_Lower>
void ten_neighbour_search(const Conductor_Masks& masks, Distance_Field& field, int32_t width, int32_t height,
                          std::deque<V3i>& queue, bool require_full_layer, Candidate candidate, On_Lower on_lower) {
    const int32_t layers = static_cast<int32_t>(masks.size());
    auto visit = [&](const V3i& p, float d, int32_t dx, int32_t dy, int32_t dz) {
        const V3i q(p.x + dx, p.y + dy, p.z + dz);
        if (q.x < 0 || q.y < 0 || q.z < 0 || q.x >= width || q.y >= height || q.z >= layers) return;
        if (static_cast<size_t>(q.z) >= field.size()) return;
        auto& f = field[q.z];
        if (require_full_layer && f.size() <= 1) return;
        const int64_t i = pixel_index(q.x, q.y, width);
        if (static_cast<uint64_t>(i) >= f.size()) return;
        const auto& m = masks[q.z];
        if (static_cast<uint64_t>(i) >= m.size() || !m[i]) return;
        const float t = candidate(d, dx, dy, dz, q.z);
        if (f[i] > t) {
            f[i] = t;
            queue.push_back(q);
            on_lower(q, t);
        }
    };
    while (!queue.empty()) {
        const V3i p = queue.front();
        queue.pop_front();
        const float d = field[p.z][pixel_index(p.x, p.y, width)];
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx) {
                if (dx == 0 && dy == 0) {
                    visit(p, d, 0, 0, -1);
                    visit(p, d, 0, 0, 1);
                } else {
                    visit(p, d, dx, dy, 0);
                }
            }
    }
}

// True when p lies in the raster and in a layer of the field that holds a value for it.
inline bool field_holds(const Distance_Field& field, int32_t width, int32_t height, const V3i& p) {
    if (p.x < 0 || p.y < 0 || p.x >= width || p.y >= height || p.z < 0 || static_cast<size_t>(p.z) >= field.size())
        return false;
    return static_cast<uint64_t>(pixel_index(p.x, p.y, width)) < field[p.z].size();
}
