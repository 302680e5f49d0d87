#include "editing/drc_checks.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <iostream>
#include <limits>
#include <optional>

#include "cube_overworld.h"
#include "debug_output.h"
#include "editing/distance_transform.h"
#include "resistance_longest_path.h"

namespace {

bool find_or_report(Drc_Electrode& electrode, V3i& seed, const char* check_name) {
    if (electrode.first_pixel(seed)) return true;
    debug_out() << "Could not find electrode in " << check_name << std::endl;
    return false;
}

// The caller's shared electrode, or one of the check's own.
class Electrode_Ref {
public:
    Electrode_Ref(const Drc_Maps& maps, uint32_t value, Drc_Electrode* given) : e_(given) {
        if (!e_) e_ = &own_.emplace(maps, value);
    }
    Drc_Electrode& operator*() { return *e_; }
    Drc_Electrode* operator->() { return e_; }

private:
    std::optional<Drc_Electrode> own_;
    Drc_Electrode* e_;
};

// The pixels for which `keep` holds, in their order; tested on all cores for many (`keep` only
// reads).
template <class Keep>
Rule_violations ordered_filter(const std::vector<V3i>& pixels, Keep&& keep) {
    constexpr int64_t kChunk = 16384;
    const auto n = static_cast<int64_t>(pixels.size());
    const int64_t chunks = (n + kChunk - 1) / kChunk;
    std::vector<Rule_violations> found(static_cast<size_t>(chunks));
#pragma omp parallel for schedule(dynamic, 1) if (chunks > 4)
    for (int64_t c = 0; c < chunks; ++c)
        for (int64_t i = c * kChunk; i < std::min(n, (c + 1) * kChunk); ++i)
            if (keep(pixels[static_cast<size_t>(i)])) found[static_cast<size_t>(c)].push_back({pixels[static_cast<size_t>(i)]});
    Rule_violations out;
    for (auto& f : found) out.insert(out.end(), f.begin(), f.end());
    return out;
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
    Pixel_Box() = default;
    explicit Pixel_Box(const Drc_Box& b) {
        if (!b.empty()) x0 = b.x0, y0 = b.y0, x1 = b.x1, y1 = b.y1;
    }
    Distance_Window window(int64_t margin, int64_t w, int64_t h) const {
        auto clip = [](int64_t v, int64_t hi) { return static_cast<uint64_t>(std::clamp<int64_t>(v, 0, hi)); };
        return {clip(x0 - margin, w), clip(y0 - margin, h), clip(x1 + 1 + margin, w), clip(y1 + 1 + margin, h)};
    }
};

}  // namespace

Rule_violations keep_out(const Cube_Overworld& world, uint32_t electrode_value, double min_same, double min_diff,
                         Drc_Electrode* given) {
    const Drc_Maps& maps = world.electrode_maps;
    Electrode_Ref e(maps, electrode_value, given);
    V3i seed;
    if (!find_or_report(*e, seed, "keep_out")) return {};
    const double dpi = world.stackup.dpi;
    // Only distances below the larger keep-out matter, so each layer's transform runs over the
    // electrode's box widened by twice that reach (and a few pixels): the seeds that can come
    // that close, and the paths their distances travel, lie inside it. A whole 3000 x 3000
    // layer per electrode made a 50-electrode board take many minutes.
    const Drc_Box& flood_box = e->flood_box();
    const Pixel_Box box(flood_box);
    const double reach = std::max(min_same, min_diff) * dpi;
    const int64_t limit = int64_t{1} << 31;
    const int64_t margin =
        std::isfinite(reach) ? std::min<int64_t>(2 * static_cast<int64_t>(std::ceil(std::max(reach, 0.0))) + 16, limit)
                             : limit;
    // Which layer j a pixel on layer z looks at, and below which distance there it is marked.
    const size_t L = maps.size();
    std::vector<double> top(L);
    for (size_t j = 0; j < L; ++j) top[j] = world.stackup.get_top_layer_position(static_cast<int32_t>(j));
    std::vector<char> looks(L * L, 0);
    std::vector<double> below(L * L, 0.0);
    std::vector<char> wanted(L, 0);
    for (size_t z = 0; z < L; ++z)
        for (size_t j = 0; j < L; ++j) {
            const double v = std::fabs(top[z] - top[j]);
            const double t = j == z ? min_same : min_diff;
            if (v > t) continue;
            looks[z * L + j] = 1;
            below[z * L + j] = (t - v) * dpi;
            if (e->flood_reaches(z) && maps[j]) wanted[j] = 1;
        }
    // The distance maps of the layers within reach of the electrode, side by side on all cores.
    // A layer without any other electrode in the window (all distances the largest double)
    // needs none.
    std::vector<std::vector<double>> distances(L);
    std::vector<Distance_Window> windows(L);
    std::vector<char> built(L, 0);
    std::vector<size_t> layers;
    for (size_t j = 0; j < L; ++j)
        if (wanted[j]) layers.push_back(j);
#pragma omp parallel for schedule(dynamic, 1) if (layers.size() > 1)
    for (size_t k = 0; k < layers.size(); ++k) {
        const size_t j = layers[k];
        const auto& m = *maps[j];
        const Distance_Window win = box.window(margin, m.width, m.height);
        windows[j] = win;
        bool other = false;
        for (uint64_t y = win.y0; y < win.y1 && !other; ++y)
            for (uint64_t x = win.x0; x < win.x1; ++x) {
                const size_t i = static_cast<size_t>(x + static_cast<uint64_t>(m.width) * y);
                if (i < m.values.size() && m.values[i] > 0 && static_cast<uint32_t>(m.values[i]) != electrode_value) {
                    other = true;
                    break;
                }
            }
        if (!other) continue;
        build_keep_out_distances(m, electrode_value, win, distances[j]);
        built[j] = 1;
    }
    // Marks over the flood's box: every finding lies at a pixel of the electrode.
    const int64_t bw = flood_box.width(), bh = flood_box.height();
    std::vector<std::vector<uint8_t>> marks(L);
    for (size_t j = 0; j < L; ++j)
        if (built[j]) marks[j].assign(static_cast<size_t>(bw * bh), 0);
    const std::vector<V3i>& pixels = e->flood();
    const auto n = static_cast<int64_t>(pixels.size());
#pragma omp parallel for schedule(static, 16384) if (n > 65536)
    for (int64_t k = 0; k < n; ++k) {
        const V3i& p = pixels[static_cast<size_t>(k)];
        const size_t z = static_cast<size_t>(p.z);
        for (size_t j = 0; j < L; ++j) {
            if (!looks[z * L + j] || !built[j]) continue;
            if (!drc_inside(maps, p.x, p.y, static_cast<int32_t>(j))) continue;
            const Distance_Window& win = windows[j];
            const size_t wi = static_cast<size_t>(static_cast<uint64_t>(p.x) - win.x0) +
                              static_cast<size_t>(win.x1 - win.x0) * static_cast<size_t>(static_cast<uint64_t>(p.y) - win.y0);
            if (distances[j][wi] < below[z * L + j])
                std::atomic_ref<uint8_t>(marks[j][static_cast<size_t>((p.x - flood_box.x0) + bw * (p.y - flood_box.y0))])
                    .store(1, std::memory_order_relaxed);
        }
    }
    Rule_violations out;
    for (size_t j = 0; j < L; ++j) {
        if (marks[j].empty()) continue;
        for (int64_t y = 0; y < bh; ++y)
            for (int64_t x = 0; x < bw; ++x)
                if (marks[j][static_cast<size_t>(x + bw * y)])
                    out.push_back({V3i(static_cast<int32_t>(flood_box.x0 + x), static_cast<int32_t>(flood_box.y0 + y),
                                       static_cast<int32_t>(j))});
    }
    return out;
}

Rule_violations check_angles(const Drc_Maps& maps, uint32_t electrode_value, double min_angle_deg,
                             Drc_Electrode* given) {
    Electrode_Ref e(maps, electrode_value, given);
    V3i seed;
    if (!find_or_report(*e, seed, "check_angles")) return {};
    auto other = [](const std::vector<V3i>& n, const V3i& g) { return n[0] == g ? n[1] : n[0]; };
    return ordered_filter(e->flood(), [&](const V3i& g) {
        if (!is_boundary_pixel(maps, g)) return false;
        const auto n = find_boundary_neighbours(maps, g);
        if (n.size() != 2) return false;
        const auto n1 = find_boundary_neighbours(maps, n[0]);
        const auto n2 = find_boundary_neighbours(maps, n[1]);
        if (n1.size() != 2 || n2.size() != 2) return false;
        const V3i a = other(n1, g), b = other(n2, g);
        const float ax = static_cast<float>(a.x - g.x), ay = static_cast<float>(a.y - g.y);
        const float bx = static_cast<float>(b.x - g.x), by = static_cast<float>(b.y - g.y);
        const float cosine = (ax * bx + ay * by) / (std::sqrt(ax * ax + ay * ay) * std::sqrt(bx * bx + by * by));
        const float degrees = std::acos(cosine) * 360.0f / 6.283185307179586f;
        return min_angle_deg >= degrees;
    });
}

Rule_violations run_check_angles(const Cube_Overworld& world, uint32_t electrode_value, double min_angle_deg,
                                 Drc_Electrode* electrode) {
    return check_angles(world.electrode_maps, electrode_value, min_angle_deg, electrode);
}

Rule_violations check_sensor_max_size(const Cube_Overworld& world, uint32_t electrode_value, double max_size,
                                      Drc_Electrode* given) {
    const Drc_Maps& maps = world.electrode_maps;
    Electrode_Ref e(maps, electrode_value, given);
    V3i seed;
    if (!find_or_report(*e, seed, "check_sensor_max_size")) return {};
    const V3i c = e->centre();
    const int32_t r = minimum_extent(maps, c, electrode_value);
    const double dpi = world.stackup.dpi;
    if (max_size >= pixels_to_inches(r, dpi)) return {};
    return disc(c, r, max_size * dpi);
}

Rule_violations check_sensor_min_size(const Cube_Overworld& world, uint32_t electrode_value, double min_size,
                                      Drc_Electrode* given) {
    const Drc_Maps& maps = world.electrode_maps;
    Electrode_Ref e(maps, electrode_value, given);
    V3i seed;
    if (!find_or_report(*e, seed, "check_sensor_min_size")) return {};
    const V3i c = e->centre();
    const int32_t r = minimum_extent(maps, c, electrode_value);
    const double dpi = world.stackup.dpi;
    if (pixels_to_inches(r, dpi) > min_size) return {};
    const double radius = min_size * dpi;
    // The disc shows the size the electrode falls short of, around the electrode. A large
    // minimum at a fine resolution would make it hundreds of millions of positions (a 100 mm
    // minimum at 2000 dpi: 1.9e8, 2.3 GB), nearly all far from the electrode or off the board:
    // it is drawn only over the electrode's box widened by the box's own size on each side,
    // and inside the layer.
    const Pixel_Box box(e->flood_box());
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
                                      Drc_Electrode* given) {
    const Drc_Maps& maps = world.electrode_maps;
    Electrode_Ref e(maps, electrode_value, given);
    V3i seed;
    if (!find_or_report(*e, seed, "check_max_trace_width")) return {};
    const V3i c = e->centre();
    auto extents = directional_extents(maps, c, electrode_value);
    std::sort(extents.begin(), extents.end());
    const double pad = 1.1 * static_cast<double>(extents[6]);
    const double dpi = world.stackup.dpi;
    e->measure();
    return ordered_filter(e->flood(), [&](const V3i& p) {
        const double dx = p.x - c.x, dy = p.y - c.y;
        return dx * dx + dy * dy > pad * pad && pixels_to_inches(e->minimum(p), dpi) > max_width;
    });
}

namespace {
// The largest number of steps a breadth-first search from `start` takes through the pixels of
// the value (eight neighbours in a layer, the same position on the layers below and above: the
// steps of find_longest_path), over `box` of every map. The maps hold the pixels at their own
// positions (same width).
int64_t hop_eccentricity(const Drc_Maps& maps, uint32_t value, const std::vector<Drc_Box>& boxes, const Drc_Box& box,
                         int32_t rows, const V3i& start) {
    // One byte per position and layer with a margin of one: 1 while unreached.
    const int64_t w = box.width(), h = box.height(), W2 = w + 2;
    std::vector<std::vector<uint8_t>> open(maps.size());
    for (size_t z = 0; z < maps.size(); ++z) {
        const Drc_Box& b = boxes[z];
        if (b.empty()) continue;
        const auto& m = *maps[z];
        auto& o = open[z];
        o.assign(static_cast<size_t>(W2 * (h + 2)), 0);
        const int32_t last = std::min(b.y1, rows - 1);
#pragma omp parallel for schedule(static) if (static_cast<int64_t>(b.width()) * b.height() > 262144)
        for (int32_t y = b.y0; y <= last; ++y) {
            const int32_t* row = m.values.data() + static_cast<size_t>(m.width) * static_cast<size_t>(y);
            uint8_t* to = o.data() + (1 - box.x0) + W2 * (y - box.y0 + 1);
            for (int32_t x = b.x0; x <= b.x1; ++x) to[x] = row[x] > 0 && static_cast<uint32_t>(row[x]) == value;
        }
    }
    const auto layers = static_cast<int64_t>(maps.size());
    // Layer in the top bits, cell below.
    constexpr int kShift = 44;
    constexpr uint64_t kCell = (uint64_t{1} << kShift) - 1;
    std::vector<uint64_t> now, next;
    const int64_t first = (start.x - box.x0 + 1) + W2 * (start.y - box.y0 + 1);
    open[static_cast<size_t>(start.z)][static_cast<size_t>(first)] = 0;
    now.push_back(static_cast<uint64_t>(start.z) << kShift | static_cast<uint64_t>(first));
    const int64_t in_plane[8] = {-1 - W2, -W2, 1 - W2, -1, 1, -1 + W2, W2, 1 + W2};
    int64_t depth = 0;
    for (;;) {
        next.clear();
        for (const uint64_t q : now) {
            const auto z = static_cast<int64_t>(q >> kShift);
            const auto c = static_cast<int64_t>(q & kCell);
            uint8_t* o = open[static_cast<size_t>(z)].data();
            for (const int64_t d : in_plane)
                if (o[c + d]) {
                    o[c + d] = 0;
                    next.push_back(q + static_cast<uint64_t>(d));
                }
            for (const int64_t l : {z - 1, z + 1}) {
                if (l < 0 || l >= layers || open[static_cast<size_t>(l)].empty()) continue;
                uint8_t& b = open[static_cast<size_t>(l)][static_cast<size_t>(c)];
                if (b) {
                    b = 0;
                    next.push_back(static_cast<uint64_t>(l) << kShift | static_cast<uint64_t>(c));
                }
            }
        }
        if (next.empty()) return depth;
        ++depth;
        now.swap(next);
    }
}
}  // namespace

Rule_violations check_max_trace_length(const Cube_Overworld& world, uint32_t electrode_value, double max_length,
                                       Drc_Electrode* given) {
    const Drc_Maps& maps = world.electrode_maps;
    Electrode_Ref e(maps, electrode_value, given);
    V3i s;
    if (!find_or_report(*e, s, "check_max_trace_length")) return {};
    const int32_t W = maps[static_cast<size_t>(s.z)]->width, H = maps[static_cast<size_t>(s.z)]->height;
    const size_t n_pixels = static_cast<size_t>(W) * static_cast<size_t>(H);
    // Every pixel of the value, position n of each map read as (n mod W, n div W): on maps of
    // the first pixel's width that is the map's own position, so the boxes of the value's pixels
    // (their rows below H) hold them all, in the same order.
    const std::vector<Drc_Box>& boxes = e->layer_boxes();
    bool boxed = true;
    Drc_Box all;
    for (size_t i = 0; i < maps.size(); ++i) {
        if (boxes[i].empty()) continue;
        const auto& m = *maps[i];
        if (m.width != W || m.values.size() < static_cast<size_t>(m.width) * static_cast<size_t>(std::max(m.height, 0)))
            boxed = false;
        if (boxes[i].y0 < H) all.add(Drc_Box{boxes[i].x0, boxes[i].y0, boxes[i].x1, std::min(boxes[i].y1, H - 1)});
    }
    const double dpi = world.stackup.dpi;
    // The search reports settled distances (a side step adds 1, a diagonal sqrt 2 in floats, a
    // change of layer 0), none longer than the float sum along a path of fewest steps; so none
    // exceeds sqrt 2 times the steps of the deepest pixel, with the floats' rounding, and the
    // second search starts at most as many steps from the first pixel as the deepest one. When that bound meets the limit the search is not needed: a
    // pour of millions of pixels took seconds in it.
    if (boxed && dpi > 0.0 && std::isfinite(dpi)) {
        const auto steps = static_cast<double>(2 * hop_eccentricity(maps, electrode_value, boxes, all, H, s));
        const double rounding = steps * 0x1p-24;
        if (rounding < 0.5) {
            const double bound = 1.4142136 * steps / (1.0 - rounding);
            if (bound / dpi <= max_length) return {};
        }
    }
    Rule_violations pixels;
    int32_t x0 = W, y0 = H, x1 = -1, y1 = -1;
    auto take = [&](int32_t x, int32_t y, size_t z) {
        pixels.push_back({V3i(x, y, static_cast<int32_t>(z))});
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    };
    for (size_t i = 0; i < maps.size(); ++i) {
        if (!maps[i]) continue;
        const auto& values = maps[i]->values;
        if (boxed) {
            const Drc_Box& b = boxes[i];
            for (int32_t y = b.y0; y <= std::min(b.y1, H - 1); ++y)
                for (int32_t x = b.x0; x <= b.x1; ++x) {
                    const size_t n = static_cast<size_t>(x) + static_cast<size_t>(W) * static_cast<size_t>(y);
                    if (values[n] > 0 && static_cast<uint32_t>(values[n]) == electrode_value) take(x, y, i);
                }
            continue;
        }
        for (size_t n = 0; n < n_pixels && n < values.size(); ++n)
            if (values[n] > 0 && static_cast<uint32_t>(values[n]) == electrode_value)
                take(static_cast<int32_t>(n % static_cast<size_t>(W)), static_cast<int32_t>(n / static_cast<size_t>(W)), i);
    }
    // The path only steps between electrode pixels, so the search runs on the electrode's
    // bounding box instead of the whole raster (same length, far less memory on large boards).
    const int32_t bw = x1 - x0 + 1, bh = y1 - y0 + 1;
    Path_Pixels masks(maps.size());
    for (const auto& p : pixels) {
        auto& m = masks[static_cast<size_t>(p.position.z)];
        if (m.empty()) m.assign(static_cast<size_t>(bw) * static_cast<size_t>(bh), 0);
        m[static_cast<size_t>(p.position.x - x0) + static_cast<size_t>(bw) * static_cast<size_t>(p.position.y - y0)] = 1;
    }
    V3i a, b;
    double length = 0.0;
    find_longest_path_via(masks, bw, bh, V3i(s.x - x0, s.y - y0, s.z), a, b, length);
    if (pixels_to_inches(length, dpi) > max_length) return pixels;
    return {};
}

Rule_violations check_max_number_of_via(const Cube_Overworld& world, uint32_t electrode_value, int32_t max_count,
                                        Drc_Electrode* given) {
    const Drc_Maps& maps = world.electrode_maps;
    Electrode_Ref e(maps, electrode_value, given);
    // Via pixels lie in the boxes of the value: the scan and its marks cover those only.
    const std::vector<Drc_Box>& boxes = e->layer_boxes();
    int64_t vias = 0;
    Rule_violations pixels;
    for (size_t i = 0; i < maps.size(); ++i) {
        if (i >= world.stackup.layers.size() || !world.stackup.layers[i].via_drill_layer || !maps[i]) continue;
        const Drc_Box& box = boxes[i];
        if (box.empty()) continue;
        const auto z = static_cast<int32_t>(i);
        const int64_t bw = box.width();
        std::vector<uint8_t> visited(static_cast<size_t>(bw * box.height()), 0);
        auto is_via = [&](int32_t x, int32_t y) {
            if (!drc_inside(maps, x, y, z)) return false;
            const int32_t v = drc_value(maps, x, y, z);
            return v > 0 && static_cast<uint32_t>(v) == electrode_value;
        };
        // Only asked of via pixels, which lie in the box.
        auto bit = [&](int32_t x, int32_t y) -> uint8_t& {
            return visited[static_cast<size_t>((x - box.x0) + bw * (y - box.y0))];
        };
        for (int32_t y = box.y0; y <= box.y1; ++y)
            for (int32_t x = box.x0; x <= box.x1; ++x) {
                if (!is_via(x, y) || bit(x, y)) continue;
                std::deque<std::pair<int32_t, int32_t>> queue{{x, y}};
                while (!queue.empty()) {
                    const auto [px, py] = queue.front();
                    queue.pop_front();
                    if (!is_via(px, py) || bit(px, py)) continue;
                    bit(px, py) = 1;
                    pixels.push_back({V3i(px, py, z)});
                    static constexpr int32_t d[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
                    for (const auto& st : d) queue.emplace_back(px + st[0], py + st[1]);
                }
                ++vias;
            }
    }
    if (vias > max_count && vias > 0) return pixels;
    return {};
}
