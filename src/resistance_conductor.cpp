/*
 * Turns electrode rasters into one bit mask per layer, two reference points and two terminal pixel
 * lists, and passes them to the potential solve. resistance_of_conductor drives the steps: it
 * marks the pixels that carry the seed's value, thins stacked copies and then chooses a and b,
 * where each later choice overwrites the earlier one (longest path, given endpoints, extreme
 * lines). Thinning comes first because it changes the layers on which a pixel exists, and the
 * points must lie on pixels that remain.
 */
#include "resistance_conductor.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <unordered_set>

#include "debug_output.h"
#include "resistance.h"
#include "resistance_longest_path.h"

void collapse_vertical_stacks(Conductor_Masks& masks, int32_t width, int32_t height) {
    // Decisions read this untouched copy, so pixels already cleared cannot change the run lengths
    // seen later in the scan.
    const Conductor_Masks copy = masks;
    const int32_t layers = static_cast<int32_t>(masks.size());
    auto has = [&](int32_t x, int32_t y, int32_t z) { return is_conductor(copy, width, height, x, y, z); };
    auto run_length = [&](int32_t x, int32_t y, int32_t from) {
        int32_t l = 0;
        while (from + l < layers && has(x, y, from + l)) ++l;
        return l;
    };
    auto conductor_from = [&](int32_t x, int32_t y, int32_t from) {
        for (int32_t z = from; z < layers; ++z)
            if (has(x, y, z)) return true;
        return false;
    };
    for (int32_t i = 0; i < layers; ++i)
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                // Only the lowest pixel of a run goes on, so a run is judged once, at its full
                // length.
                if (!has(x, y, i) || (i > 0 && has(x, y, i - 1))) continue;
                const int32_t l = run_length(x, y, i);
                if (l < 2) continue;
                bool same = true;
                for (int32_t dy = -1; dy <= 1 && same; ++dy)
                    for (int32_t dx = -1; dx <= 1 && same; ++dx) {
                        if (dx == 0 && dy == 0) continue;
                        const int32_t qx = x + dx, qy = y + dy;
                        if (qx < 0 || qy < 0 || qx >= width || qy >= height) {
                            same = false;
                            break;
                        }
                        // A neighbour that is conductor only higher up has run length 0 from layer
                        // i and so differs too. For a run on layers 0 and 1 (l = 2), a neighbour
                        // on layer 1 alone keeps the stack, since clearing layer 1 here would part
                        // it from this pixel.
                        if (conductor_from(qx, qy, i) && run_length(qx, qy, i) != l) same = false;
                    }
                if (!same) continue;
                for (int32_t z = i + 1; z < i + l; ++z) masks[z][pixel_index(x, y, width)] = false;
            }
}

Pixel_List snap_to_conductor(const Conductor_Masks& masks, int32_t width, int32_t height, const Pixel_List& points) {
    Pixel_List snapped;
    for (const V3i& p : points) {
        int64_t best = -1, best_d = 0;
        for (int32_t j = 0; j < static_cast<int32_t>(masks.size()); ++j) {
            if (!is_conductor(masks, width, height, p.x, p.y, j)) continue;
            const int64_t d = (int64_t(p.z) - j) * (int64_t(p.z) - j);
            // The strict comparison settles ties: a point on layer 1 with conductor on layers 0
            // and 2 meets distance 1 twice and keeps layer 0.
            if (best < 0 || d < best_d) {
                best = j;
                best_d = d;
            }
        }
        if (best >= 0) snapped.emplace_back(p.x, p.y, static_cast<int32_t>(best));
    }
    return snapped;
}

V3i representative_point(const Pixel_List& points) {
    if (points.empty()) return {};
    int32_t min_x = points[0].x, max_x = min_x, min_y = points[0].y, max_y = min_y;
    for (const V3i& p : points) {
        min_x = std::min(min_x, p.x);
        max_x = std::max(max_x, p.x);
        min_y = std::min(min_y, p.y);
        max_y = std::max(max_y, p.y);
    }
    // Half the extent, not the midpoint: the reference point the terminal is chosen around.
    const double hx = (double(max_x) - min_x) * 0.5, hy = (double(max_y) - min_y) * 0.5;
    // For points from (100, 50) to (110, 50) the reference is (5, 0), so (100, 50) is the nearest.
    float best = unmet_distance;
    V3i chosen = points[0];
    for (const V3i& p : points) {
        const float d = static_cast<float>(std::sqrt((p.x - hx) * (p.x - hx) + (p.y - hy) * (p.y - hy)));
        if (d < best) {
            best = d;
            chosen = p;
        }
    }
    return chosen;
}

void remove_repeated_pixels(Pixel_List& list) {
    struct Hash {
        size_t operator()(const V3i& p) const {
            // The shifted fields can overlap for large coordinates; that only costs a collision,
            // as the set still compares the points themselves.
            return std::hash<uint64_t>()((uint64_t(uint32_t(p.z)) << 48) ^ (uint64_t(uint32_t(p.y)) << 24) ^
                                         uint32_t(p.x));
        }
    };
    std::unordered_set<V3i, Hash> seen;
    std::erase_if(list, [&](const V3i& p) { return !seen.insert(p).second; });
}

// Both ends are tested independently, so the first pixel enters both lists, and a conductor one
// line wide leaves them equal. Keys 5, 5, 3 leave one entry for 3 in low_ and two for 5 in high_.
void Extreme_Lines::add(int32_t key, int32_t other, int32_t layer) {
    if (key < smallest_ || low_.empty()) {
        smallest_ = key;
        low_.assign(1, {other, layer});
    } else if (key == smallest_) {
        low_.emplace_back(other, layer);
    }
    if (key > largest_ || high_.empty()) {
        largest_ = key;
        high_.assign(1, {other, layer});
    } else if (key == largest_) {
        high_.emplace_back(other, layer);
    }
}

double Resistance::resistance_of_conductor(const std::vector<std::vector<uint32_t>>& maps,
                                           const Layer_Weights& weights, int32_t width, int32_t height, V3i seed,
                                           bool line, bool vertical, Pixel_List low_list, Pixel_List high_list) {
    const int32_t layers = static_cast<int32_t>(maps.size());
    const size_t plane = (width > 0 && height > 0) ? static_cast<size_t>(width) * static_cast<size_t>(height) : 0;
    // A seed outside the raster, or on a layer without a full raster, cannot name the electrode.
    if (seed.z < 0 || seed.z >= layers || seed.x < 0 || seed.x >= width || seed.y < 0 || seed.y >= height ||
        maps[seed.z].size() < plane) {
        debug_out() << "Floodfrom out of range in find_longest_path" << std::endl;
        return 0.0;
    }
    // Every pixel with this value joins the masks, whether or not it connects to the seed.
    const uint32_t n = maps[seed.z][pixel_index(seed.x, seed.y, width)];
    Conductor_Masks masks(layers, std::vector<bool>(plane, false));
    for (int32_t z = 0; z < layers; ++z) {
        const auto& copy = maps[z];
        const size_t count = std::min(copy.size(), plane);
        for (size_t j = 0; j < count; ++j)
            if (copy[j] == n) masks[z][j] = true;
    }
    collapse_vertical_stacks(masks, width, height);

    V3i a, b;
    double length = 0.0;
    // Needed even when endpoints are given: these ends stay in use when either list finds no
    // conductor.
    find_longest_path_via(masks, width, height, seed, a, b, length);

    if (!low_list.empty() && !high_list.empty()) {
        // An endpoint on a layer that lost its pixel to the thinning moves to one that kept it,
        // for example from layer 1 to layer 0 of a pair.
        low_list = snap_to_conductor(masks, width, height, low_list);
        high_list = snap_to_conductor(masks, width, height, high_list);
        if (low_list.empty() || high_list.empty()) {
            std::cout << "Warning: Could not use custom endpoints for R extraction" << std::endl;
        } else {
            a = representative_point(low_list);
            b = representative_point(high_list);
        }
    }
    remove_repeated_pixels(low_list);
    remove_repeated_pixels(high_list);

    if (line) {
        Extreme_Lines lines(int64_t(std::max(width, height)) + 1);
        for (int32_t z = 0; z < layers; ++z)
            for (int32_t y = 0; y < height; ++y)
                for (int32_t x = 0; x < width; ++x)
                    if (masks[z][pixel_index(x, y, width)]) vertical ? lines.add(x, y, z) : lines.add(y, x, z);
        if (lines.found()) {
            auto pixel = [&](int32_t key, const std::pair<int32_t, int32_t>& e) {
                return vertical ? V3i(key, e.first, e.second) : V3i(e.first, key, e.second);
            };
            // The middle entry in scan order, which runs layer by layer: of five pixels the third,
            // index 2.
            a = pixel(lines.smallest(), lines.low()[lines.low().size() / 2]);
            b = pixel(lines.largest(), lines.high()[lines.high().size() / 2]);
            for (const auto& e : lines.low()) low_list.push_back(pixel(lines.smallest(), e));
            for (const auto& e : lines.high()) high_list.push_back(pixel(lines.largest(), e));
        }
    }

    const int64_t dx = int64_t(a.x) - b.x, dy = int64_t(a.y) - b.y;
    // Only the distance in the plane counts, so points above each other on different layers are 0
    // apart. A diagonal step gives 1 + 1 = 2 and stops here; two columns apart gives 4 and is
    // solved. Clearing both estimates keeps the job from showing those of an earlier solve.
    if (dx * dx + dy * dy < 4) {
        std::cout << "Conductor too small, 0 resistance returned" << std::endl;
        first_estimate = 0.0;
        second_estimate = 0.0;
        return 0.0;
    }
    return solve_resistance(masks, weights, width, height, a, b, low_list, high_list, line, vertical);
}
