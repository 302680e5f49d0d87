// The pixel grid on which a conductor's resistance is solved: one bit mask and one potential
// array per layer, all layers of the same width and height, pixel (x, y) at index x + width*y.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "v3d.h"

// Per layer a width*height bit mask of conductor pixels. A mask with fewer than two bits
// marks a layer that takes no part.
using Conductor_Masks = std::vector<std::vector<bool>>;
// Per layer width*height potentials (a single value on a layer that takes no part).
using Potential_Grid = std::vector<std::vector<float>>;
// Per layer the sheet resistance in ohms per square (or 1 everywhere when results are squares).
using Layer_Weights = std::vector<float>;
using Pixel_List = std::vector<V3i>;

// Marks a pixel that a distance search has not met yet.
inline constexpr float unmet_distance = std::numeric_limits<float>::max();
// A cut or station through which no current flows.
inline constexpr double no_current_resistance = static_cast<double>(std::numeric_limits<float>::max());

// Below this many items a pass runs on one thread: waking the team costs more than it saves.
inline constexpr int64_t parallel_threshold = 65536;

inline bool layer_takes_part(const std::vector<bool>& mask) { return mask.size() >= 2; }

inline int64_t pixel_index(int32_t x, int32_t y, int32_t width) {
    return static_cast<int64_t>(x) + static_cast<int64_t>(width) * y;
}

// True when (x, y, z) lies on the raster and is conductor there; never reads past a mask.
inline bool is_conductor(const Conductor_Masks& masks, int32_t width, int32_t height, int32_t x, int32_t y,
                         int32_t z) {
    if (z < 0 || static_cast<size_t>(z) >= masks.size() || x < 0 || y < 0 || x >= width || y >= height)
        return false;
    const auto& m = masks[z];
    const int64_t i = pixel_index(x, y, width);
    return static_cast<uint64_t>(i) < m.size() && m[i];
}
