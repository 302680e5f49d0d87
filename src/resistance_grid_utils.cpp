/*
 * Works on small neighbourhoods of the potential grid and the conductor masks, testing positions
 * before each access so that callers may pass points at or past the raster's edge. Painting a line
 * uses the pixels found by the outward walk of collect_line_pixels. The diamond mean, outline and
 * fill share one row pattern and one anchor, while the conductor test walks the same pattern
 * itself so that it can stop early. relax_random_diamond joins these steps: draw a pixel, grow the
 * size against the masks, then take a mean and fill with it. The generator state belongs to the
 * caller.
 */
#include "resistance_grid_utils.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "debug_output.h"
#include "resistance_cuts.h"

namespace {

// Null for a position off the raster or past the end of the layer's array, so callers need a
// single test. On a layer that holds one value, pixel (0, 0) is the one position that passes.
float* potential_at(Potential_Grid& potentials, int32_t width, int32_t height, int32_t x, int32_t y, int32_t z) {
    if (x < 0 || y < 0 || x >= width || y >= height || z < 0 || static_cast<size_t>(z) >= potentials.size())
        return nullptr;
    auto& layer = potentials[z];
    const int64_t i = pixel_index(x, y, width);
    return static_cast<uint64_t>(i) < layer.size() ? &layer[i] : nullptr;
}

// Calls f(x, y, is_outline) for every pixel of the diamond of size s at anchor t.
template <class F>
void for_diamond(V3i t, int32_t s, F f) {
    // For s = 3, k runs from 0 to 4 and e is 0, 1, 2, 1, 0, giving rows of 1, 3, 5, 3 and 1
    // pixels. A tip row's pixel is both ends of its row but is passed once, so a mean counts it
    // once.
    if (s <= 0) return;
    for (int32_t k = 0; k <= 2 * s - 2; ++k) {
        const int32_t e = std::min(k, 2 * s - 2 - k);
        for (int32_t x = t.x - e; x <= t.x + e; ++x) f(x, t.y + k, x == t.x - e || x == t.x + e);
    }
}

// The anchor is the tip with the smallest y; the diamond extends from row p.y towards larger y.
// The division is an integer one: n = 5 shifts it 2 columns.
V3i anchor(V3i p, int32_t n) { return {p.x - n / 2, p.y, p.z}; }

}  // namespace

// With vp 0.5, neighbours at 0.4 and 0.3 and weights of 1, the sum is 0.3 and the result about
// 3.33. The result is negative when the neighbours lie higher on balance.
double local_resistance_at_pixel(const Conductor_Masks& masks, const Potential_Grid& potentials,
                                 const Layer_Weights& weights, int32_t width, int32_t height, V3i p, double vp) {
    const V3i neighbours[6] = {{p.x, p.y - 1, p.z}, {p.x - 1, p.y, p.z}, {p.x + 1, p.y, p.z},
                               {p.x, p.y + 1, p.z}, {p.x, p.y, p.z - 1}, {p.x, p.y, p.z + 1}};
    double sum = 0.0;
    bool any = false;
    for (const V3i& q : neighbours) {
        if (!is_conductor(masks, width, height, q.x, q.y, q.z)) continue;
        if (static_cast<size_t>(q.z) >= potentials.size() || static_cast<size_t>(q.z) >= weights.size()) continue;
        const auto& v = potentials[q.z];
        const int64_t i = pixel_index(q.x, q.y, width);
        if (static_cast<uint64_t>(i) >= v.size()) continue;
        sum += (vp - static_cast<double>(v[i])) / static_cast<double>(weights[q.z]);
        any = true;
    }
    if (!any || sum == 0.0) return no_current_resistance;
    return 1.0 / sum;
}

Pixel_List collect_line_pixels(const Conductor_Masks& masks, int32_t width, int32_t height, V3i p, bool vertical) {
    Pixel_List line;
    const int32_t extent = vertical ? height : width;
    if (extent <= 1) return line;
    // Both sides advance together, and a gap on one side ends the walk for both once that distance
    // is finished. From x = 4 with a gap at x = 2, the list is 3, 5, 6.
    for (int32_t d = 1; d <= extent - 1; ++d) {
        bool stop = false;
        for (int32_t sign : {-1, 1}) {
            const int32_t x = vertical ? p.x : p.x + sign * d;
            const int32_t y = vertical ? p.y + sign * d : p.y;
            // Leaving the raster does not stop the walk: the other side may still have pixels to
            // collect.
            if (x < 0 || y < 0 || x >= width || y >= height) continue;
            if (is_conductor(masks, width, height, x, y, p.z))
                line.emplace_back(x, y, p.z);
            else
                stop = true;
        }
        if (stop) break;
    }
    return line;
}

void paint_line_potential(const Conductor_Masks& masks, Potential_Grid& potentials, int32_t width, int32_t height,
                          V3i p, double value, bool vertical) {
    for (const V3i& q : collect_line_pixels(masks, width, height, p, vertical))
        if (float* v = potential_at(potentials, width, height, q.x, q.y, q.z)) *v = static_cast<float>(value);
}

// Layers do not count: points above each other are 0 apart. Widening before the subtraction keeps
// far apart coordinates from overflowing.
int64_t chebyshev_distance(V3i a, V3i b) {
    return std::max(std::llabs(int64_t(a.x) - b.x), std::llabs(int64_t(a.y) - b.y));
}

int station_count(V3i a, V3i b) { return station_count(chebyshev_distance(a, b)); }

double diamond_outline_mean(const Potential_Grid& potentials, int32_t width, int32_t height, V3i p, int32_t n) {
    const int32_t s = n + 2;
    if (s <= 0) return std::numeric_limits<double>::quiet_NaN();
    double sum = 0.0;
    int64_t count = 0;
    // potential_at takes a mutable grid; the cast only allows the call, and nothing is written
    // through it.
    auto& grid = const_cast<Potential_Grid&>(potentials);
    for_diamond(anchor(p, n), s, [&](int32_t x, int32_t y, bool outline) {
        if (!outline) return;
        if (const float* v = potential_at(grid, width, height, x, y, p.z)) {
            sum += *v;
            ++count;
        }
    });
    // When no outline pixel lies on the raster this is 0 / 0, so the caller gets NaN.
    return sum / static_cast<double>(count);
}

void set_diamond_outline(Potential_Grid& potentials, int32_t width, int32_t height, V3i p, int32_t n, double value) {
    for_diamond(anchor(p, n), n, [&](int32_t x, int32_t y, bool outline) {
        if (!outline) return;
        if (float* v = potential_at(potentials, width, height, x, y, p.z)) *v = static_cast<float>(value);
    });
}

void fill_diamond(Potential_Grid& potentials, int32_t width, int32_t height, V3i p, int32_t n, double value) {
    for_diamond(anchor(p, n), n, [&](int32_t x, int32_t y, bool) {
        if (float* v = potential_at(potentials, width, height, x, y, p.z)) *v = static_cast<float>(value);
    });
}

bool diamond_outline_in_conductor(int32_t width, int32_t height, const Conductor_Masks& masks, V3i p, int32_t n) {
    if (!(p.x + n < width && p.y + n < height && p.x - n >= 0 && p.y - n >= 0)) return false;
    if (n <= 0) return true;
    // Outline pixels that fall outside the raster count as not conductor.
    const V3i t = anchor(p, n);
    for (int32_t k = 0; k <= 2 * n - 2; ++k) {
        const int32_t e = std::min(k, 2 * n - 2 - k);
        if (!is_conductor(masks, width, height, t.x + e, t.y + k, p.z)) return false;
        if (!is_conductor(masks, width, height, t.x - e, t.y + k, p.z)) return false;
    }
    return true;
}

void relax_random_diamond(Potential_Grid& potentials, std::array<uint64_t, 2>& state, int32_t width, int32_t height,
                          const Pixel_List& pixels, const Conductor_Masks& masks) {
    uint64_t s0 = state[0];
    const uint64_t s1 = state[1];
    const uint64_t t = s0 ^ (s0 << 23);
    state[0] = s1;
    state[1] = t ^ s1 ^ (t >> 18) ^ (s1 >> 5);
    if (pixels.empty()) return;
    const uint64_t draw = state[0] + state[1];
    const V3i p = pixels[draw % pixels.size()];
    if (p.x + 3 >= width) return;
    // The first odd size that no longer fits to the right of p. With width 20 and p.x = 10 it is
    // 11, as p.x + 9 is still inside.
    const int32_t limit = ((width - 4 - p.x) / 2) * 2 + 5;
    int32_t size = 11;
    for (int32_t n = 3; n <= 11; n += 2) {
        if (n >= limit || p.y + n >= height || p.x - n < 0 || p.y - n < 0 ||
            !diamond_outline_in_conductor(width, height, masks, p, n) ) {
            // A failure at 9 leaves size 5. A failure at 3 or 5 leaves -1 or 1, which the test for
            // at least 3 below turns into no change.
            size = n - 4;
            break;
        }
    }
    if (size >= 3) {
        const double m = diamond_outline_mean(potentials, width, height, p, size);
        fill_diamond(potentials, width, height, p, size, m);
    }
}

double abs_difference(double a, double b) { return std::abs(a - b); }

void print_pixel_neighbours(const Conductor_Masks& masks, int32_t width, int32_t height, V3i p) {
    debug_out() << "Point x: " << p.x << " y: " << p.y << " z: " << p.z << std::endl;
    const V3i neighbours[6] = {{p.x, p.y, p.z - 1}, {p.x, p.y - 1, p.z}, {p.x - 1, p.y, p.z},
                               {p.x + 1, p.y, p.z}, {p.x, p.y + 1, p.z}, {p.x, p.y, p.z + 1}};
    for (const V3i& q : neighbours)
        if (is_conductor(masks, width, height, q.x, q.y, q.z))
            debug_out() << "N x: " << q.x << " y: " << q.y << " z: " << q.z << std::endl;
}

Pixel_List set_square_potential(Potential_Grid& potentials, int32_t width, int32_t height, V3i p, double value) {
    Pixel_List square;
    square.reserve(121);
    for (int32_t dy = -5; dy <= 5; ++dy)
        for (int32_t dx = -5; dx <= 5; ++dx) {
            // Positions off the raster are returned too, so users of the list need their own
            // bounds test.
            const V3i q(p.x + dx, p.y + dy, p.z);
            square.push_back(q);
            if (float* v = potential_at(potentials, width, height, q.x, q.y, q.z)) *v = static_cast<float>(value);
        }
    return square;
}
