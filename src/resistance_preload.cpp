/*
 * Fills a potential grid with an approximate field that runs from 0 at one terminal to 1 at the
 * other, in two independent ways. preload_V searches outward from both terminals, subtracts the
 * two distances and maps the differences to 0..1 through a histogram. preload_V_by_levels instead
 * averages neighbouring cells on grids that get finer by a factor of two, each level starting from
 * the one before, with relax_level_cells doing the averaging. fill_distance_from_point stands
 * apart and writes plain distances in the plane.
 */
#include "resistance_preload.h"

#include <cmath>

#include "debug_output.h"
#include "resistance.h"

namespace {

// A start that the field does not hold leaves the field untouched. Only `start` enters the queue;
// list pixels that the caller set to 0 beforehand are not queued here.
void weighted_search(const Conductor_Masks& masks, Distance_Field& field, const Layer_Weights& weights,
                     int32_t width, int32_t height, V3i start) {
    if (!field_holds(field, width, height, start)) return;
    field[start.z][pixel_index(start.x, start.y, width)] = 0.0f;
    std::deque<V3i> queue{start};
    ten_neighbour_search(
        masks, field, width, height, queue, true,
        [&](float d, int32_t dx, int32_t dy, int32_t dz, int32_t qz) {
            // Step length times the weight of layer qz: a diagonal step within a layer of weight 2
            // adds 1.414 * 2 = 2.83.
            return std::sqrt(static_cast<float>(dx * dx + dy * dy + dz * dz)) * weights[qz] + d;
        },
        [](const V3i&, float) {});
}

// Bin of a distance difference, counted from the lowest one in steps of w, which must not be 0.
// With w = 5 a difference of 1000.9 is cut to 1000 and lands in bin 200. Negative and NaN
// differences fail the range test and go to bin 0.
int64_t to_bin(float c, float lowest, int32_t w) {
    // A difference of 2^64 or more converts to 0, as an unsigned conversion of such a value does.
    const double diff = static_cast<double>(c - lowest);
    const uint64_t u = (diff >= 0.0 && diff < 18446744073709551616.0) ? static_cast<uint64_t>(diff) : 0;
    return static_cast<int64_t>(u / static_cast<uint64_t>(w));
}

}  // namespace

// The fields take their sizes from `potentials`, so its planes must be allocated before the call.
// Pixels near a end close to 0, those near b close to 1. A pixel that fa never reached ends up
// holding unmet_distance, not a potential.
void preload_V(const Conductor_Masks& masks, Potential_Grid& potentials, const Layer_Weights& weights, int32_t width,
               int32_t height, V3i a, V3i b, const Pixel_List& a_list, const Pixel_List& b_list) {
    const size_t layers = std::min(masks.size(), potentials.size());
    Distance_Field fa(layers), fb(layers);
    for (size_t z = 0; z < layers; ++z) {
        fa[z].assign(potentials[z].size(), unmet_distance);
        fb[z].assign(potentials[z].size(), unmet_distance);
    }
    // The lists count only when both are filled; otherwise the points a and b alone stand for the
    // terminals.
    const bool lists = !a_list.empty() && !b_list.empty();
    auto seed_list = [&](Distance_Field& f, const Pixel_List& list) {
        if (!lists) return;
        for (const V3i& p : list)
            if (field_holds(f, width, height, p)) f[p.z][pixel_index(p.x, p.y, width)] = 0.0f;
    };
    seed_list(fa, a_list);
    weighted_search(masks, fa, weights, width, height, a);
    seed_list(fb, b_list);
    weighted_search(masks, fb, weights, width, height, b);

    Distance_Field c = fa;
    float lowest = unmet_distance, highest = -unmet_distance;
    for (size_t z = 0; z < layers; ++z)
        for (size_t i = 0; i < c[z].size(); ++i) {
            if (fa[z][i] == unmet_distance) continue;
            // Most negative next to a and largest next to b, which gives the field its direction.
            c[z][i] = fa[z][i] - fb[z][i];
            lowest = std::min(lowest, c[z][i]);
            highest = std::max(highest, c[z][i]);
        }
    const float range_f = highest - lowest;
    // Converting a float outside the int32 range is undefined, so such a range becomes the int32
    // minimum; the bin count below then falls back to 1.
    int32_t range = (std::isfinite(range_f) && range_f > -2147483648.0f && range_f < 2147483648.0f)
                        ? static_cast<int32_t>(range_f)
                        : std::numeric_limits<int32_t>::min();
    int32_t w = 1;
    if (range > 200) {
        // Integer division keeps the bin count between 201 and 400 for ranges above 200: 1000
        // gives w = 5 and 201 bins, 399 gives w = 1 and 400 bins.
        w = range / 200;
        range /= w;
    }
    const int32_t n = std::max(range + 1, 1);
    std::vector<float> hist(n, 0.0f);
    for (size_t z = 0; z < layers; ++z)
        for (size_t i = 0; i < c[z].size(); ++i) {
            if (fa[z][i] == unmet_distance) continue;
            const int64_t bin = to_bin(c[z][i], lowest, w);
            if (bin < n)
                hist[bin] += 1.0f;
            else
                debug_out() << "Problem in preload_V, pos outside hist size, pos: " << bin << " size: " << n << std::endl;
        }
    // The two end bins add no share to the total, however many pixels they hold.
    hist[0] = 0.0f;
    hist[n - 1] = 0.0f;
    float total = 0.0f;
    // A bin's share is the reciprocal of its count, so the potential climbs fastest where few
    // pixels share a distance difference, as in a narrow passage. Empty bins stay 0, which avoids
    // a division by zero.
    for (float& h : hist) {
        h = h > 0.0f ? 1.0f / h : 0.0f;
        total += h;
    }
    float running = 0.0f;
    // Replaces each share by the sum of the shares before it. Counts 7, 2, 4, 3 become shares 0,
    // 0.5, 0.25, 0 with total 0.75, then potentials 0, 0, 0.67, 1.
    for (float& h : hist) {
        const float share = h;
        h = running;
        if (total > 0.0f) running += share / total;
    }
    // Set outright, because the running sum can miss 1 by rounding and stays 0 when the total is
    // 0.
    hist[n - 1] = 1.0f;
    for (size_t z = 0; z < layers; ++z)
        for (size_t i = 0; i < c[z].size(); ++i) {
            if (fa[z][i] == unmet_distance) continue;
            const int64_t bin = to_bin(c[z][i], lowest, w);
            if (bin < n)
                c[z][i] = hist[bin];
            else
                debug_out() << "Problem in preload_V 2, pos outside hist size, pos: " << bin << " size: " << n
                          << std::endl;
        }
    for (size_t z = 0; z < layers; ++z) potentials[z] = std::move(c[z]);
}

// Distance within the plane, scaled by step_length: a diagonal step of length 0.5 adds 0.707. The
// layer difference is ignored, so a step straight to another layer costs nothing.
void fill_distance_from_point(const Conductor_Masks& masks, Distance_Field& field, int32_t width, int32_t height,
                              V3i start, double step_length) {
    if (!field_holds(field, width, height, start)) return;
    field[start.z][pixel_index(start.x, start.y, width)] = 0.0f;
    std::deque<V3i> queue{start};
    ten_neighbour_search(
        masks, field, width, height, queue, false,
        [&](float d, int32_t dx, int32_t dy, int32_t, int32_t) {
            return static_cast<float>(std::sqrt(double(dx * dx + dy * dy)) * step_length) + d;
        },
        [](const V3i&, float) {});
}

// Replaces each listed cell by the conductance-weighted mean of its up to six neighbours. The
// cells must lie inside the grid, on allocated layers, and share one parity of x + y + z: every
// neighbour then has the other parity, so no thread reads a cell that another one writes.
void relax_level_cells(const Layer_Weights& weights, const std::vector<std::vector<uint8_t>>& cell_weights,
                       std::vector<std::vector<float>>& level_potentials, const Pixel_List& cells, int32_t cw,
                       int32_t ch) {
    const int32_t layers = static_cast<int32_t>(level_potentials.size());
    const int64_t count = static_cast<int64_t>(cells.size());
#pragma omp parallel for schedule(static) if (count >= parallel_threshold)
    for (int64_t k = 0; k < count; ++k) {
        const V3i c = cells[k];
        const V3i neighbours[6] = {{c.x, c.y, c.z - 1}, {c.x, c.y, c.z + 1}, {c.x - 1, c.y, c.z},
                                   {c.x + 1, c.y, c.z}, {c.x, c.y - 1, c.z}, {c.x, c.y + 1, c.z}};
        double r[6], v[6];
        int taken = 0;
        for (const V3i& q : neighbours) {
            if (q.z < 0 || q.z >= layers || level_potentials[q.z].empty() || q.x < 0 || q.y < 0 || q.x >= cw ||
                q.y >= ch)
                continue;
            const int64_t i = pixel_index(q.x, q.y, cw);
            if (static_cast<size_t>(q.z) >= cell_weights.size() || cell_weights[q.z].size() <= size_t(i)) continue;
            const uint8_t weight = cell_weights[q.z][i];
            // Neighbours without conductor do not count, nor do layers whose weight is zero,
            // negative or NaN.
            if (weight == 0 || !(weights[q.z] > 0.0f)) continue;
            // A fuller cell conducts better, so its resistance falls with its cell weight.
            r[taken] = static_cast<double>(weights[q.z]) / weight;
            v[taken] = level_potentials[q.z][i];
            ++taken;
        }
        if (taken == 0) continue;
        // Multiplying through by the product of all r gives the mean of v weighted by 1 / r. For v
        // = 0, 1 and r = 1, 3 the product is 3, num = 1, den = 4 and the result 0.25.
        double product = 1.0;
        for (int j = 0; j < taken; ++j) product *= r[j];
        double num = 0.0, den = 0.0;
        for (int j = 0; j < taken; ++j) {
            num += v[j] * (product / r[j]);
            den += product / r[j];
        }
        if (den == 0.0) continue;
        level_potentials[c.z][pixel_index(c.x, c.y, cw)] = static_cast<float>(num / den);
    }
}

// Works from coarse to fine cells of s by s pixels and overwrites the potentials of every layer
// that has a mask. Pixels without conductor end at 0.5 unless a terminal list names them.
void Resistance::preload_V_by_levels(const Conductor_Masks& masks, Potential_Grid& potentials,
                                     const Layer_Weights& weights, int32_t width, int32_t height,
                                     const Pixel_List& low_list, const Pixel_List& high_list) {
    auto pow2 = [](int32_t v) {
        int64_t p = 1;
        while (p < v) p *= 2;
        return p;
    };
    const int64_t w2 = pow2(width), h2 = pow2(height);
    const size_t layers = masks.size();
    // The first level has one cell along the shorter side. A 300 x 100 grid is padded to 512 x
    // 128, so it starts with s = 128 and 4 x 1 cells, then 8 x 2, down to single pixels.
    int64_t s = std::min(w2, h2);
    std::vector<std::vector<float>> previous;
    int64_t previous_cw = 0;
    for (;;) {
        progress = static_cast<int32_t>(10000.0 / static_cast<double>(s + 1));
        const int32_t cw = static_cast<int32_t>(w2 / s), ch = static_cast<int32_t>(h2 / s);
        auto project = [&](const Pixel_List& list) {
            Pixel_List out;
            for (const V3i& p : list) out.emplace_back(static_cast<int32_t>(p.x / s), static_cast<int32_t>(p.y / s), p.z);
            return out;
        };
        Pixel_List a_cells = project(low_list), b_cells = project(high_list);
        std::vector<std::vector<uint8_t>> cell_weights(layers);
        std::vector<std::vector<float>> level(layers);
        // Scales the pixel counts to fit a byte: a full cell weighs 128 from s = 16 upwards (256 /
        // 2) and s * s below that, such as 64 for s = 8.
        const int64_t divisor = std::max<int64_t>((s * s) >> 7, 1);
        for (size_t z = 0; z < layers; ++z) {
            const auto& mask = masks[z];
            if (mask.empty()) continue;
            cell_weights[z].assign(size_t(cw) * ch, 0);
            std::vector<int64_t> counts(size_t(cw) * ch, 0);
            for (int32_t y = 0; y < height; ++y)
                for (int32_t x = 0; x < width; ++x) {
                    const int64_t i = pixel_index(x, y, width);
                    if (static_cast<size_t>(i) < mask.size() && mask[i]) ++counts[pixel_index(int32_t(x / s), int32_t(y / s), cw)];
                }
            for (size_t i = 0; i < counts.size(); ++i) {
                int64_t weight = counts[i] / divisor;
                // Keeps a thin trace conducting: a few pixels in a large cell would otherwise
                // round to 0 and break the connection.
                if (counts[i] > 0 && weight == 0) weight = 1;
                if (weight > 255) debug_out() << "Elements out of size warning resistance: " << weight << std::endl;
                cell_weights[z][i] = static_cast<uint8_t>(weight & 0xff);
            }
        }
        Pixel_List even, odd;
        for (size_t z = 0; z < layers; ++z) {
            if (cell_weights[z].empty()) continue;
            level[z].assign(size_t(cw) * ch, 0.5f);
            for (int32_t y = 0; y < ch; ++y)
                for (int32_t x = 0; x < cw; ++x) {
                    const int64_t i = pixel_index(x, y, cw);
                    if (cell_weights[z][i] == 0) continue;
                    ((x + y + int32_t(z)) % 2 == 0 ? even : odd).emplace_back(x, y, int32_t(z));
                    // Cells halve in size from level to level, so x >> 1, y >> 1 is the cell that
                    // covered this one before. The first level has no predecessor and keeps 0.5.
                    if (!previous.empty() && !previous[z].empty())
                        level[z][i] = previous[z][pixel_index(x >> 1, y >> 1, int32_t(previous_cw))];
                }
        }
        // Terminal cells hold their potential and leave the lists.
        auto hold = [&](const Pixel_List& cells, float value) {
            for (const V3i& c : cells) {
                if (c.z < 0 || size_t(c.z) >= layers || level[c.z].empty() || c.x < 0 || c.y < 0 || c.x >= cw ||
                    c.y >= ch)
                    continue;
                level[c.z][pixel_index(c.x, c.y, cw)] = value;
                for (Pixel_List* list : {&even, &odd}) {
                    // Several pixels of a terminal can project to the same cell, so a repeated
                    // cell is simply not found the second time.
                    auto it = std::find(list->begin(), list->end(), c);
                    if (it != list->end()) list->erase(it);
                }
            }
        };
        hold(a_cells, 0.0f);
        // Comes after the low terminal, so a coarse cell that holds pixels of both is kept at 1.
        hold(b_cells, 1.0f);
        // 500 passes for each parity in turn, so each pass already uses the values the previous
        // one wrote.
        for (int k = 0; k < 1000; ++k)
            relax_level_cells(weights, cell_weights, level, k % 2 == 0 ? odd : even, cw, ch);
        previous = std::move(level);
        previous_cw = cw;
        // Must leave before the halving, since s = 0 would be a division by zero in the next
        // round.
        if (s == 1) break;
        s /= 2;
    }
    for (size_t z = 0; z < previous.size(); ++z) {
        if (potentials.size() <= z) potentials.emplace_back();
        if (previous[z].empty()) continue;
        const size_t plane = size_t(width) * size_t(height);
        if (potentials[z].size() != plane) potentials[z].assign(plane, 0.0f);
        // The finest level has rows of w2 cells, the potentials rows of `width`; copying by x and
        // y drops the padding.
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                potentials[z][pixel_index(x, y, width)] = previous[z][pixel_index(x, y, int32_t(w2))];
    }
}
