/*
 * Measures the current that a solved potential drives across lines of pixels and turns it into a
 * resistance. estimate_resistance_from_cuts spreads stations between a and b; each station reduces
 * nine neighbouring cuts from measure_cut to a median, and the mean over the stations kept is the
 * result. The potentials must already be solved with a difference of 1 between the terminals,
 * since a cut's resistance is taken as 1 / current. Cuts without current carry
 * no_current_resistance, which the median drops as long as another value remains.
 */
#include "resistance_cuts.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "debug_output.h"

namespace {

struct Cut_Geometry {
    bool rows;  // cuts are rows (constant y) when the terminals lie more apart in y than in x
    int32_t cx, cy;
};

// Interpolates from b (m = 0) to a (m = 1) and truncates to a pixel. With a = (10, 0), b = (50,
// 20) and m = 0.25 the centre is (40, 15), and as 40 columns outweigh 20 rows the cuts are
// columns. Equal distances give rows.
Cut_Geometry station_centre(V3i a, V3i b, float m) {
    const int64_t dx = int64_t(a.x) - b.x, dy = int64_t(a.y) - b.y;
    const float x = m * static_cast<float>(a.x) + (1.0f - m) * static_cast<float>(b.x);
    const float y = m * static_cast<float>(a.y) + (1.0f - m) * static_cast<float>(b.y);
    return {dy * dy >= dx * dx, static_cast<int32_t>(x), static_cast<int32_t>(y)};
}

// z must be a valid index into masks; only the potentials' layer count is tested here.
bool full_layer(const Conductor_Masks& masks, const Potential_Grid& potentials, size_t z, size_t plane) {
    return masks[z].size() >= 2 && masks[z].size() >= plane && z < potentials.size() && potentials[z].size() >= plane;
}

double resistance_of_current(double s) {
    // The sign only tells in which direction along the axis the potential falls.
    s = std::abs(s);
    return s == 0.0 ? no_current_resistance : 1.0 / s;
}

// One cut at `offset` across the axis. With `forward_only` the gradient is the one-sided
// difference to the forward neighbour; otherwise the weighted mean of the differences to the
// three forward and three backward neighbours.
double measure_cut(const Conductor_Masks& masks, const Potential_Grid& potentials, const Layer_Weights& weights,
                   int32_t width, int32_t height, const Cut_Geometry& g, int32_t offset, bool forward_only,
                   int& layer_count, bool& any_pixel) {
    const size_t plane = static_cast<size_t>(width) * static_cast<size_t>(std::max(height, 0));
    const int32_t line = g.rows ? g.cy + offset : g.cx + offset;
    const int32_t length = g.rows ? width : height;
    double s = 0.0;
    layer_count = 0;
    any_pixel = false;
    int32_t previous_layer = -1;
    // Near the raster border some of a station's cuts fall outside; they report no current, so the
    // median can leave them out.
    if (line < 0 || line >= (g.rows ? height : width)) return no_current_resistance;
    for (size_t z = 0; z < masks.size(); ++z) {
        if (!full_layer(masks, potentials, z, plane)) continue;
        const auto& mask = masks[z];
        const auto& v = potentials[z];
        auto conductor = [&](int32_t x, int32_t y) {
            return x >= 0 && y >= 0 && x < width && y < height && mask[pixel_index(x, y, width)];
        };
        for (int32_t t = 0; t < length; ++t) {
            const int32_t x = g.rows ? t : line, y = g.rows ? line : t;
            if (!conductor(x, y)) continue;
            // Layers come in ascending order, so each counts once, at its first conductor pixel,
            // even if that pixel adds no current.
            if (static_cast<int32_t>(z) != previous_layer) {
                ++layer_count;
                previous_layer = static_cast<int32_t>(z);
            }
            const float vp = v[pixel_index(x, y, width)];
            if (forward_only) {
                const int32_t fx = g.rows ? x : x + 1, fy = g.rows ? y + 1 : y;
                if (!conductor(fx, fy)) continue;
                const float delta = vp - v[pixel_index(fx, fy, width)];
                // Potential difference over weight is the current through one pixel, so the weight
                // acts as a resistance per square.
                s += static_cast<float>(delta / weights[z]);
                any_pixel = true;
                continue;
            }
            double total = 0.0, sum = 0.0;
            for (int32_t j = -1; j <= 1; ++j) {
                // Diagonal neighbours weigh 1 / sqrt(2), the straight one 1.
                const double w = j == 0 ? 1.0 : 0.7071067811865475;
                const int32_t fx = g.rows ? x + j : x + 1, fy = g.rows ? y + 1 : y + j;
                const int32_t bx = g.rows ? x + j : x - 1, by = g.rows ? y - 1 : y + j;
                if (conductor(fx, fy)) {
                    const float delta = vp - v[pixel_index(fx, fy, width)];
                    total += w * delta;
                    sum += w;
                }
                if (conductor(bx, by)) {
                    const float delta = vp - v[pixel_index(bx, by, width)];
                    // Subtracted because the backward difference runs the other way. With 0.4
                    // behind, 0.5 here and 0.6 ahead, the straight neighbours give -0.1 - 0.1 over
                    // a weight of 2, a gradient of -0.1; ten such pixels in a layer of weight 1
                    // make a current of -1 and a resistance of 1.
                    total -= w * delta;
                    sum += w;
                }
            }
            // A pixel with no neighbour ahead or behind has no gradient; dividing would give 0 /
            // 0.
            if (sum == 0.0) continue;
            const float gradient = static_cast<float>(total / sum);
            s += static_cast<float>(gradient / weights[z]);
            any_pixel = true;
        }
    }
    return resistance_of_current(s);
}

double median_of_cuts(std::vector<double> values) {
    if (values.size() > 1) {
        std::vector<double> kept;
        for (double v : values)
            if (v < no_current_resistance) kept.push_back(v);
        // When every value means "no current", one of them stays.
        if (kept.empty()) kept.push_back(values.front());
        values.swap(kept);
    }
    if (values.empty()) return no_current_resistance;
    std::sort(values.begin(), values.end());
    // With an even count this is the upper of the two middle values: the third of four.
    return values[values.size() / 2];
}

}  // namespace

int station_count(int64_t d) {
    if (d >= 400) return 39;
    if (d >= 20) return static_cast<int>(d / 10);
    return 2;
}

double station_resistance(const Conductor_Masks& masks, const Potential_Grid& potentials,
                          const Layer_Weights& weights, int32_t width, int32_t height, V3i a, V3i b, float m,
                          int& layer_count) {
    const Cut_Geometry g = station_centre(a, b, m);
    std::vector<double> values;
    values.reserve(9);
    int most_layers = 0;
    const int64_t line_pixels = int64_t(masks.size()) * (g.rows ? width : height);
#pragma omp parallel for schedule(static) if (line_pixels >= parallel_threshold)
    for (int32_t offset = -4; offset <= 4; ++offset) {
        int count = 0;
        bool any = false;
        const double r = measure_cut(masks, potentials, weights, width, height, g, offset, false, count, any);
#pragma omp critical(resistance_cut_list)
        {
            // Threads append in no fixed order, which does not matter because the median sorts.
            values.push_back(r);
            most_layers = std::max(most_layers, count);
        }
    }
    layer_count = most_layers;
    return median_of_cuts(std::move(values));
}

double station_resistance_forward(const Conductor_Masks& masks, const Potential_Grid& potentials,
                                  const Layer_Weights& weights, int32_t width, int32_t height, V3i a, V3i b,
                                  float m) {
    const Cut_Geometry g = station_centre(a, b, m);
    std::vector<double> values;
    for (int32_t offset = -4; offset <= 4; ++offset) {
        int count = 0;
        bool any = false;
        values.push_back(measure_cut(masks, potentials, weights, width, height, g, offset, true, count, any));
    }
    return median_of_cuts(std::move(values));
}

double estimate_resistance_from_cuts(const Conductor_Masks& masks, const Potential_Grid& potentials,
                                     const Layer_Weights& weights, int32_t width, int32_t height, V3i a, V3i b,
                                     double& sigma) {
    const int64_t d = std::max(std::llabs(int64_t(a.x) - b.x), std::llabs(int64_t(a.y) - b.y));
    const int n = station_count(d);
    std::vector<double> r(n);
    std::vector<int> u(n);
    for (int k = 0; k < n; ++k) {
        // m runs from 1 / (n + 1) near b to n / (n + 1) near a. For d = 400 the 39 stations lie 10
        // pixels apart.
        const float m = static_cast<float>(static_cast<double>(k + 1) / (n + 1));
        r[k] = station_resistance(masks, potentials, weights, width, height, a, b, m, u[k]);
    }
    // Stations that cross more layers than the majority (through a via or an overlap) leave.
    bool remove = false;
    int e = 0;
    for (int f : u) {
        const int64_t c = std::count_if(u.begin(), u.end(), [&](int x) { return x >= f; });
        // e ends as the smallest layer count that fewer than half of the stations reach. Counts 1,
        // 1, 1, 2, 3 give c = 2 for f = 2, below 2.5, so e = 2 and the three single-layer stations
        // stay.
        if (n * 0.5 > static_cast<double>(c) && (!remove || f < e)) {
            remove = true;
            e = f;
        }
    }
    std::vector<double> kept;
    for (int k = 0; k < n; ++k)
        if (!remove || u[k] < e) kept.push_back(r[k]);
    const double h = static_cast<double>(kept.size());
    double mean = 0.0;
    for (double x : kept) mean += x / h;
    double sq = 0.0;
    for (double x : kept) sq += (x - mean) * (x - mean);
    // The divisor is at least 1: n is 2 or more and fewer than half of the stations are removed,
    // so two or more remain.
    sigma = std::sqrt(sq / (h - 1.0));
    return mean;
}

void print_resistance_profile(const Conductor_Masks& masks, const Potential_Grid& potentials,
                              const Layer_Weights& weights, int32_t width, int32_t height, V3i a, V3i b) {
    for (float m = 0.0f; m < 1.0f; m += 0.0005f) {
        const Cut_Geometry g = station_centre(a, b, m);
        int count = 0;
        bool any = false;
        const double r = measure_cut(masks, potentials, weights, width, height, g, 0, true, count, any);
        // Prints 0 where the cut carries no current, in place of the no_current_resistance marker.
        const double u = (!any || r == no_current_resistance) ? 0.0 : r;
        debug_out() << m << ", " << g.cx << ", " << g.cy << ", " << u << std::endl;
    }
}
