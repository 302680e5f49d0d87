// Conductor masks drawn as text for the resistance tests: '#' is conductor, anything else empty.
#pragma once

#include <string>
#include <vector>

#include "resistance_grid.h"

inline Conductor_Masks draw_masks(const std::vector<std::vector<std::string>>& layers) {
    Conductor_Masks masks;
    for (const auto& rows : layers) {
        std::vector<bool> m;
        for (const std::string& row : rows)
            for (char c : row) m.push_back(c == '#');
        masks.push_back(std::move(m));
    }
    return masks;
}

// A width x height layer with the rectangle [x0, x1] x [y0, y1] conductor.
inline std::vector<bool> rect_mask(int32_t width, int32_t height, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    std::vector<bool> m(size_t(width) * height, false);
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) m[size_t(x) + size_t(width) * y] = true;
    return m;
}

inline Potential_Grid full_grid(const Conductor_Masks& masks, float value) {
    Potential_Grid v;
    for (const auto& m : masks) v.emplace_back(m.size() < 2 ? 1 : m.size(), value);
    return v;
}
