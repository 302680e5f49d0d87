#include "signal_delay.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <iostream>
#include <limits>

#include "debug_output.h"
#include "world.h"

namespace {
struct Merged_Layer {
    float thickness = 0.0f;
    float permittivity = 1.0f;
    std::vector<bool> mask;
    std::vector<float> distance;
};

bool inside(const V3i& p, const std::vector<Merged_Layer>& layers, int32_t width, int32_t height) {
    return p.z >= 0 && static_cast<uint64_t>(p.z) < layers.size() && !layers[p.z].distance.empty() && p.x >= 0 &&
           p.x < width && p.y >= 0 && p.y < height;
}
}  // namespace

double find_longest_path(const World& world, const std::vector<std::vector<int32_t>>& electrode_rasters, int32_t width,
                         int32_t height, V3i flood_from, V3i default_start, V3i default_end, std::vector<V3i>& starts,
                         std::vector<V3i>& ends) {
    if (starts.empty()) starts.push_back(default_start);
    if (ends.empty()) ends.push_back(default_end);
    if (flood_from.z < 0 || static_cast<uint64_t>(flood_from.z) >= electrode_rasters.size() || flood_from.x < 0 ||
        flood_from.x >= width || flood_from.y < 0 || flood_from.y >= height) {
        debug_out() << "Floodfrom out of range in find_longest_path" << std::endl;
        return 0.0;
    }
    const int32_t E = electrode_rasters[flood_from.z].at(static_cast<uint64_t>(flood_from.x) +
                                                          static_cast<uint64_t>(width) * flood_from.y);
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    const auto& layers = world.layers;

    std::vector<Merged_Layer> merged;
    for (uint64_t i = 0; i < electrode_rasters.size();) {
        const auto& raster = electrode_rasters[i];
        const bool occurs = std::find(raster.begin(), raster.end(), E) != raster.end();
        Merged_Layer m;
        if (i < layers.size()) {
            m.thickness = static_cast<float>(layers[i].thickness);
            m.permittivity = static_cast<float>(layers[i].permittivity);
        }
        uint64_t h = 0;
        if (i + 2 < layers.size() && layers[i + 1].type == 0 && !layers[i + 1].via_drill_layer &&
            layers[i].pixels == layers[i + 1].pixels && layers[i + 1].pixels == layers[i + 2].pixels) {
            m.thickness = static_cast<float>(layers[i + 1].thickness);
            m.permittivity = static_cast<float>(layers[i + 1].permittivity);
            h = 2;
        }
        if (occurs) {
            m.mask.assign(pixels, false);
            for (uint64_t p = 0; p < pixels && p < raster.size(); ++p) m.mask[p] = raster[p] == E;
        }
        merged.push_back(std::move(m));
        const int32_t index = static_cast<int32_t>(merged.size() - 1);
        for (auto* list : {&starts, &ends})
            for (auto& p : *list)
                if (p.z >= static_cast<int64_t>(i) && p.z <= static_cast<int64_t>(i + h)) p.z = index;
        i += h + 1;
    }
    constexpr float unreached = std::numeric_limits<float>::max();
    for (auto& m : merged) m.distance.assign(m.mask.size(), unreached);

    std::deque<V3i> queue;
    for (const auto& p : starts) {
        if (!inside(p, merged, width, height)) continue;
        queue.push_back(p);
        merged[p.z].distance[static_cast<uint64_t>(p.x) + static_cast<uint64_t>(width) * p.y] = 0.0f;
    }
    std::vector<V3i> valid_ends;
    for (const auto& p : ends)
        if (inside(p, merged, width, height)) valid_ends.push_back(p);

    const double pitch = 1.0 / world.dpi;
    const int32_t n_layers = static_cast<int32_t>(merged.size());
    while (!queue.empty()) {
        const V3i p = queue.front();
        queue.pop_front();
        const float d = merged[p.z].distance[static_cast<uint64_t>(p.x) + static_cast<uint64_t>(width) * p.y];
        for (int32_t dz = -1; dz <= 1; ++dz) {
            const int32_t nz = p.z + dz;
            if (nz < 0 || nz >= n_layers) continue;
            Merged_Layer& target = merged[nz];
            if (target.distance.empty()) continue;
            for (int32_t ny = p.y - 1; ny <= p.y + 1; ++ny)
                for (int32_t nx = p.x - 1; nx <= p.x + 1; ++nx) {
                    const int32_t dx = nx - p.x, dy = ny - p.y;
                    if (dx == 0 && dy == 0 && dz == 0) continue;
                    if (ny < 0 || ny >= height || nx < 0 || nx >= width) continue;
                    const uint64_t q = static_cast<uint64_t>(nx) + static_cast<uint64_t>(width) * ny;
                    if (!target.mask[q]) continue;
                    const double below = (nz == 0 || nz == 1) ? 1.0 : merged[nz - 1].permittivity;
                    const double above = nz + 1 < n_layers ? merged[nz + 1].permittivity : 1.0;
                    const double T = std::max(target.thickness, merged[p.z].thickness);
                    if (T == 0 && dz != 0) debug_out() << "Possible problem in Signal Velocity" << std::endl;
                    const double step2 = (dx * dx + dy * dy) * pitch * pitch + dz * dz * T * T;
                    const double eps = (below + above) * 0.5;
                    const float candidate = static_cast<float>(d + std::sqrt(eps) * std::sqrt(step2));
                    if (candidate < target.distance[q]) {
                        target.distance[q] = candidate;
                        queue.push_back({nx, ny, nz});
                    }
                }
        }
    }
    float best = unreached;
    for (const auto& e : valid_ends)
        best = std::min(best, merged[e.z].distance[static_cast<uint64_t>(e.x) + static_cast<uint64_t>(width) * e.y]);
    // An end that the flood never reached has no finite delay.
    if (best == unreached) return std::numeric_limits<double>::infinity();
    return static_cast<double>(best) / SPEED_OF_LIGHT_INCHES_PER_SECOND;
}
