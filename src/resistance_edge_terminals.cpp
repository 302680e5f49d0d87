#include "resistance_edge_terminals.h"

#include <algorithm>

#include "resistance_conductor.h"

void find_edge_terminals(const Resistance_Inputs& rasters, std::vector<V3d>& low, std::vector<V3d>& high,
                         int electrode, bool by_columns) {
    low.clear();
    high.clear();
    // Positions on the board's raster, as the extraction reads them back on every layer.
    // Plain names, not a structured binding: the lambda below captures them (clang 14 cannot).
    const std::pair<int32_t, int32_t> size = board_raster_size(rasters);
    const int32_t width = size.first, height = size.second;
    if (width <= 0 || height <= 0) return;
    const int64_t value = int64_t(electrode) + 2;
    int64_t longest = std::max(width, height);
    for (const auto& map : rasters.maps) longest = std::max<int64_t>(longest, std::max(map.width, map.height));
    Extreme_Lines lines(longest + 1);
    for (size_t z = 0; z < rasters.maps.size(); ++z) {
        const auto& map = rasters.maps[z];
        if (map.width <= 1 || map.height <= 1 || map.values.size() <= 1) continue;
        // Each layer's raster read with its own size; it stands at the board's top-left corner.
        for (int32_t y = 0; y < map.height; ++y)
            for (int32_t x = 0; x < map.width; ++x) {
                const uint64_t i = static_cast<uint64_t>(pixel_index(x, y, map.width));
                if (i >= map.values.size() || map.values[i] != value) continue;
                by_columns ? lines.add(x, y, int32_t(z)) : lines.add(y, x, int32_t(z));
            }
    }
    if (!lines.found()) return;
    // Named copies for the lambda: clang before 16 cannot capture structured bindings.
    auto position = [&, width = width, height = height](int32_t key, const std::pair<int32_t, int32_t>& e) {
        const double column = by_columns ? key : e.first, row = by_columns ? e.first : key;
        return V3d((rasters.x_max - rasters.x_min) * column / width,
                   rasters.y_max - (rasters.y_max - rasters.y_min) * row / height, double(e.second));
    };
    for (const auto& e : lines.low()) low.push_back(position(lines.smallest(), e));
    for (const auto& e : lines.high()) high.push_back(position(lines.largest(), e));
}
