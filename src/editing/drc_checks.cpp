#include "editing/drc_checks.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <iostream>
#include <limits>

#include "cube_overworld.h"
#include "debug_output.h"
#include "editing/distance_transform.h"
#include "resistance_longest_path.h"

namespace {

bool find_or_report(const Drc_Maps& maps, uint32_t value, V3i& seed, const char* check_name) {
    if (find_initial_flood_from(maps, value, seed)) return true;
    debug_out() << "Could not find electrode in " << check_name << std::endl;
    return false;
}

// Sizes are compared as r / dpi rather than r * (1 / dpi): the division is correctly rounded,
// so a limit typed as the exact size (0.6 in for 600 px at 1000 dpi) compares as equal.
double pixels_to_inches(double pixels, double dpi) { return pixels / dpi; }

// Positions x0..x1, y0..y1 (inclusive) a disc may cover.
struct Clip {
    int64_t x0 = std::numeric_limits<int32_t>::min(), y0 = std::numeric_limits<int32_t>::min();
    int64_t x1 = std::numeric_limits<int32_t>::max(), y1 = std::numeric_limits<int32_t>::max();
};

Rule_violations disc(const V3i& c, int64_t half, double radius, const Clip& clip = {}) {
    Rule_violations out;
    const double r2 = radius * radius;
    const int64_t ya = std::max<int64_t>(c.y - half, clip.y0), yb = std::min<int64_t>(c.y + half, clip.y1);
    const int64_t xa = std::max<int64_t>(c.x - half, clip.x0), xb = std::min<int64_t>(c.x + half, clip.x1);
    for (int64_t y = ya; y <= yb; ++y)
        for (int64_t x = xa; x <= xb; ++x) {
            const double dx = static_cast<double>(x - c.x), dy = static_cast<double>(y - c.y);
            if (dx * dx + dy * dy <= r2) out.push_back({V3i(static_cast<int32_t>(x), static_cast<int32_t>(y), c.z)});
        }
    return out;
}

// Signed distances of one layer to the other electrodes (the tested one left out), over the
// window around the tested electrode. Only the window and the one-pixel ring around it (which
// decides the seeds on its border) are copied out of the layer.
void build_keep_out_distances(const electrode_map& m, uint32_t electrode_value, const Distance_Window& win,
                              std::vector<double>& out) {
    const uint64_t W = static_cast<uint64_t>(m.width), H = static_cast<uint64_t>(m.height);
    const uint64_t ex0 = win.x0 > 0 ? win.x0 - 1 : 0, ey0 = win.y0 > 0 ? win.y0 - 1 : 0;
    const uint64_t ex1 = std::min(W, win.x1 + 1), ey1 = std::min(H, win.y1 + 1);
    const uint64_t sw = ex1 - ex0, sh = ey1 - ey0;
    // Non-positive values code distances to metal in the world's maps: they are no electrode.
    std::vector<uint32_t> labels(static_cast<size_t>(sw * sh), 0);
    for (uint64_t y = ey0; y < ey1; ++y)
        for (uint64_t x = ex0; x < ex1; ++x) {
            const size_t i = static_cast<size_t>(x + W * y);
            if (i < m.values.size() && m.values[i] > 0)
                labels[static_cast<size_t>((x - ex0) + sw * (y - ey0))] = static_cast<uint32_t>(m.values[i]);
        }
    distance_transform_window(labels, sw, sh, {win.x0 - ex0, win.y0 - ey0, win.x1 - ex0, win.y1 - ey0}, out, true,
                              electrode_value);
}

// Pixels of the electrode's bounding box (over all its layers) widened by `margin` on each side.
struct Pixel_Box {
    int64_t x0 = std::numeric_limits<int64_t>::max(), y0 = std::numeric_limits<int64_t>::max();
    int64_t x1 = std::numeric_limits<int64_t>::min(), y1 = std::numeric_limits<int64_t>::min();
    void add(int64_t x, int64_t y) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
    Distance_Window window(int64_t margin, int64_t w, int64_t h) const {
        auto clip = [](int64_t v, int64_t hi) { return static_cast<uint64_t>(std::clamp<int64_t>(v, 0, hi)); };
        return {clip(x0 - margin, w), clip(y0 - margin, h), clip(x1 + 1 + margin, w), clip(y1 + 1 + margin, h)};
    }
};

}  // namespace

Rule_violations keep_out(const Cube_Overworld& world, uint32_t electrode_value, double min_same, double min_diff) {
    const Drc_Maps& maps = world.electrode_maps;
    V3i seed;
    if (!find_or_report(maps, electrode_value, seed, "keep_out")) return {};
    Drc_Masks marks = make_drc_masks(maps);
    const double dpi = world.stackup.dpi;
    // Only distances below the larger keep-out matter, so each layer's transform runs over the
    // electrode's box widened by twice that reach (and a few pixels): the seeds that can come
    // that close, and the paths their distances travel, lie inside it. A whole 3000 x 3000
    // layer per electrode made a 50-electrode board take many minutes.
    Pixel_Box box;
    drc_flood(maps, seed, electrode_value, [&](const V3i& p) { box.add(p.x, p.y); });
    const double reach = std::max(min_same, min_diff) * dpi;
    const int64_t limit = int64_t{1} << 31;
    const int64_t margin =
        std::isfinite(reach) ? std::min<int64_t>(2 * static_cast<int64_t>(std::ceil(std::max(reach, 0.0))) + 16, limit)
                             : limit;
    // Distance maps are built on first use: a layer out of reach of every layer the electrode
    // occupies, or without any other electrode in the window (all distances the largest double),
    // costs nothing.
    std::vector<std::vector<double>> distances(maps.size());
    std::vector<Distance_Window> windows(maps.size());
    std::vector<char> state(maps.size(), 0);  // 0 not built, 1 built, 2 never below any threshold
    auto distance_map = [&](size_t j) -> const std::vector<double>* {
        if (state[j] == 0) {
            state[j] = 2;
            const auto& m = *maps[j];
            const Distance_Window win = box.window(margin, m.width, m.height);
            windows[j] = win;
            for (uint64_t y = win.y0; y < win.y1 && state[j] == 2; ++y)
                for (uint64_t x = win.x0; x < win.x1; ++x) {
                    const size_t i = static_cast<size_t>(x + static_cast<uint64_t>(m.width) * y);
                    if (i < m.values.size() && m.values[i] > 0 && static_cast<uint32_t>(m.values[i]) != electrode_value) {
                        state[j] = 0;
                        break;
                    }
                }
            if (state[j] == 0) {
                build_keep_out_distances(m, electrode_value, win, distances[j]);
                state[j] = 1;
            }
        }
        return state[j] == 1 ? &distances[j] : nullptr;
    };
    drc_flood(maps, seed, electrode_value, [&](const V3i& p) {
        const double hz = world.stackup.get_top_layer_position(p.z);
        for (size_t j = 0; j < maps.size(); ++j) {
            const double v = std::fabs(hz - world.stackup.get_top_layer_position(static_cast<int32_t>(j)));
            const double t = static_cast<int32_t>(j) == p.z ? min_same : min_diff;
            if (v > t) continue;
            if (!drc_inside(maps, p.x, p.y, static_cast<int32_t>(j))) continue;
            const std::vector<double>* d = distance_map(j);
            if (!d) continue;
            const Distance_Window& win = windows[j];
            const size_t wi = static_cast<size_t>(static_cast<uint64_t>(p.x) - win.x0) +
                              static_cast<size_t>(win.x1 - win.x0) * static_cast<size_t>(static_cast<uint64_t>(p.y) - win.y0);
            const size_t i = static_cast<size_t>(p.x) + static_cast<size_t>(maps[j]->width) * p.y;
            if ((*d)[wi] < (t - v) * dpi) marks[j][i] = true;
        }
    });
    Rule_violations out;
    for (size_t j = 0; j < maps.size(); ++j) {
        if (marks[j].empty()) continue;
        const int32_t w = maps[j]->width, h = maps[j]->height;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                if (marks[j][static_cast<size_t>(x) + static_cast<size_t>(w) * y])
                    out.push_back({V3i(x, y, static_cast<int32_t>(j))});
    }
    return out;
}

Rule_violations check_angles(const Drc_Maps& maps, uint32_t electrode_value, double min_angle_deg) {
    V3i seed;
    if (!find_or_report(maps, electrode_value, seed, "check_angles")) return {};
    Rule_violations out;
    auto other = [](const std::vector<V3i>& n, const V3i& g) { return n[0] == g ? n[1] : n[0]; };
    drc_flood(maps, seed, electrode_value, [&](const V3i& g) {
        if (!is_boundary_pixel(maps, g)) return;
        const auto n = find_boundary_neighbours(maps, g);
        if (n.size() != 2) return;
        const auto n1 = find_boundary_neighbours(maps, n[0]);
        const auto n2 = find_boundary_neighbours(maps, n[1]);
        if (n1.size() != 2 || n2.size() != 2) return;
        const V3i a = other(n1, g), b = other(n2, g);
        const float ax = static_cast<float>(a.x - g.x), ay = static_cast<float>(a.y - g.y);
        const float bx = static_cast<float>(b.x - g.x), by = static_cast<float>(b.y - g.y);
        const float cosine = (ax * bx + ay * by) / (std::sqrt(ax * ax + ay * ay) * std::sqrt(bx * bx + by * by));
        const float degrees = std::acos(cosine) * 360.0f / 6.283185307179586f;
        if (min_angle_deg >= degrees) out.push_back({g});
    });
    return out;
}

Rule_violations run_check_angles(const Cube_Overworld& world, uint32_t electrode_value, double min_angle_deg) {
    return check_angles(world.electrode_maps, electrode_value, min_angle_deg);
}

Rule_violations check_sensor_max_size(const Cube_Overworld& world, uint32_t electrode_value, double max_size,
                                      const V3i* centre) {
    const Drc_Maps& maps = world.electrode_maps;
    V3i seed;
    if (!find_or_report(maps, electrode_value, seed, "check_sensor_max_size")) return {};
    const V3i c = centre ? *centre : find_electrode_centre(maps, seed);
    const int32_t r = minimum_extent(maps, c, electrode_value);
    const double dpi = world.stackup.dpi;
    if (max_size >= pixels_to_inches(r, dpi)) return {};
    return disc(c, r, max_size * dpi);
}

Rule_violations check_sensor_min_size(const Cube_Overworld& world, uint32_t electrode_value, double min_size,
                                      const V3i* centre) {
    const Drc_Maps& maps = world.electrode_maps;
    V3i seed;
    if (!find_or_report(maps, electrode_value, seed, "check_sensor_min_size")) return {};
    const V3i c = centre ? *centre : find_electrode_centre(maps, seed);
    const int32_t r = minimum_extent(maps, c, electrode_value);
    const double dpi = world.stackup.dpi;
    if (pixels_to_inches(r, dpi) > min_size) return {};
    const double radius = min_size * dpi;
    // The disc shows the size the electrode falls short of, around the electrode. A large
    // minimum at a fine resolution would make it hundreds of millions of positions (a 100 mm
    // minimum at 2000 dpi: 1.9e8, 2.3 GB), nearly all far from the electrode or off the board:
    // it is drawn only over the electrode's box widened by the box's own size on each side,
    // and inside the layer.
    Pixel_Box box;
    drc_flood(maps, seed, electrode_value, [&](const V3i& p) { box.add(p.x, p.y); });
    const int64_t bw = box.x1 - box.x0 + 1, bh = box.y1 - box.y0 + 1;
    const auto& layer = *maps[static_cast<size_t>(c.z)];
    Clip clip;
    clip.x0 = std::max<int64_t>(box.x0 - bw, 0);
    clip.y0 = std::max<int64_t>(box.y0 - bh, 0);
    clip.x1 = std::min<int64_t>(box.x1 + bw, int64_t{layer.width} - 1);
    clip.y1 = std::min<int64_t>(box.y1 + bh, int64_t{layer.height} - 1);
    const double half = std::isfinite(radius) ? std::min(1.0 + radius, 4.0e9) : 4.0e9;
    return disc(c, static_cast<int64_t>(half), radius, clip);
}

Rule_violations check_max_trace_width(const Cube_Overworld& world, uint32_t electrode_value, double max_width,
                                      const V3i* centre) {
    const Drc_Maps& maps = world.electrode_maps;
    V3i seed;
    if (!find_or_report(maps, electrode_value, seed, "check_max_trace_width")) return {};
    const V3i c = centre ? *centre : find_electrode_centre(maps, seed);
    auto extents = directional_extents(maps, c, electrode_value);
    std::sort(extents.begin(), extents.end());
    const double pad = 1.1 * static_cast<double>(extents[6]);
    const double dpi = world.stackup.dpi;
    Rule_violations out;
    Drc_Extent_Tables tables(maps, electrode_value);
    std::vector<V3i> outside;  // in flood order
    drc_flood(maps, seed, electrode_value, [&](const V3i& p) {
        const double dx = p.x - c.x, dy = p.y - c.y;
        if (dx * dx + dy * dy > pad * pad) outside.push_back(p);
    });
    const std::vector<int32_t> widths = tables.minima(outside);
    for (size_t i = 0; i < outside.size(); ++i)
        if (pixels_to_inches(widths[i], dpi) > max_width) out.push_back({outside[i]});
    return out;
}

Rule_violations check_max_trace_length(const Cube_Overworld& world, uint32_t electrode_value, double max_length) {
    const Drc_Maps& maps = world.electrode_maps;
    V3i s;
    if (!find_or_report(maps, electrode_value, s, "check_max_trace_length")) return {};
    const int32_t W = maps[static_cast<size_t>(s.z)]->width, H = maps[static_cast<size_t>(s.z)]->height;
    const size_t n_pixels = static_cast<size_t>(W) * static_cast<size_t>(H);
    Rule_violations pixels;
    int32_t x0 = W, y0 = H, x1 = -1, y1 = -1;
    for (size_t i = 0; i < maps.size(); ++i) {
        if (!maps[i]) continue;
        const auto& values = maps[i]->values;
        for (size_t n = 0; n < n_pixels && n < values.size(); ++n)
            if (values[n] > 0 && static_cast<uint32_t>(values[n]) == electrode_value) {
                const auto x = static_cast<int32_t>(n % static_cast<size_t>(W));
                const auto y = static_cast<int32_t>(n / static_cast<size_t>(W));
                pixels.push_back({V3i(x, y, static_cast<int32_t>(i))});
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    }
    // The path only steps between electrode pixels, so the search runs on the electrode's
    // bounding box instead of the whole raster (same length, far less memory on large boards).
    const int32_t bw = x1 - x0 + 1, bh = y1 - y0 + 1;
    Conductor_Masks masks(maps.size(), std::vector<bool>(static_cast<size_t>(bw) * static_cast<size_t>(bh), false));
    for (const auto& p : pixels)
        masks[static_cast<size_t>(p.position.z)][static_cast<size_t>(p.position.x - x0) +
                                                 static_cast<size_t>(bw) * static_cast<size_t>(p.position.y - y0)] = true;
    V3i a, b;
    double length = 0.0;
    find_longest_path_via(masks, bw, bh, V3i(s.x - x0, s.y - y0, s.z), a, b, length);
    if (pixels_to_inches(length, world.stackup.dpi) > max_length) return pixels;
    return {};
}

Rule_violations check_max_number_of_via(const Cube_Overworld& world, uint32_t electrode_value, int32_t max_count) {
    const Drc_Maps& maps = world.electrode_maps;
    int64_t vias = 0;
    Rule_violations pixels;
    for (size_t i = 0; i < maps.size(); ++i) {
        if (i >= world.stackup.layers.size() || !world.stackup.layers[i].via_drill_layer || !maps[i]) continue;
        const auto& m = *maps[i];
        const auto z = static_cast<int32_t>(i);
        std::vector<bool> visited(static_cast<size_t>(std::max(m.width, 0)) * static_cast<size_t>(std::max(m.height, 0)));
        auto is_via = [&](int32_t x, int32_t y) {
            if (!drc_inside(maps, x, y, z)) return false;
            const int32_t v = drc_value(maps, x, y, z);
            return v > 0 && static_cast<uint32_t>(v) == electrode_value;
        };
        auto bit = [&](int32_t x, int32_t y) { return visited[static_cast<size_t>(x) + static_cast<size_t>(m.width) * y]; };
        for (int32_t y = 0; y < m.height; ++y)
            for (int32_t x = 0; x < m.width; ++x) {
                if (!is_via(x, y) || bit(x, y)) continue;
                std::deque<std::pair<int32_t, int32_t>> queue{{x, y}};
                while (!queue.empty()) {
                    const auto [px, py] = queue.front();
                    queue.pop_front();
                    if (!is_via(px, py) || bit(px, py)) continue;
                    bit(px, py) = true;
                    pixels.push_back({V3i(px, py, z)});
                    static constexpr int32_t d[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
                    for (const auto& s : d) queue.emplace_back(px + s[0], py + s[1]);
                }
                ++vias;
            }
    }
    if (vias > max_count && vias > 0) return pixels;
    return {};
}
