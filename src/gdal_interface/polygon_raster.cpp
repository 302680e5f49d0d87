#include "gdal_interface/polygon_raster.h"

#include "debug_output.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <limits>
#include <unordered_map>

namespace {

constexpr double kHuge = std::numeric_limits<double>::max();

// Truncation toward zero that stays defined for any double (NaN and far values land far
// outside every raster).
int64_t trunc64(double v) {
    if (!(v == v)) return std::numeric_limits<int64_t>::min() / 4;
    if (v >= 4.0e18) return std::numeric_limits<int64_t>::max() / 4;
    if (v <= -4.0e18) return std::numeric_limits<int64_t>::min() / 4;
    return static_cast<int64_t>(v);
}

// A pixel position within 1e-9 of a whole number is that number: the window mappings round
// edges that lie on pixel boundaries to either side of them otherwise.
double snap(double v) {
    const double r = std::nearbyint(v);
    return std::fabs(v - r) < 1e-9 ? r : v;
}

struct Px {
    double x, y;
};

// Draws a segment between two pixel positions by stepping along the major axis; each step
// marks a 2x2 block (`block`) or one pixel. `mark` receives (col, row).
template <class Mark>
void step_segment(Px a, Px b, bool block, int64_t width, int64_t height, Mark&& mark) {
    const bool major_y = std::fabs(b.y - a.y) > std::fabs(b.x - a.x);
    double s_major = major_y ? a.y : a.x, s_minor = major_y ? a.x : a.y;
    double e_major = major_y ? b.y : b.x, e_minor = major_y ? b.x : b.y;
    if (e_major < s_major) {
        std::swap(s_major, e_major);
        std::swap(s_minor, e_minor);
    }
    const int64_t m0 = trunc64(s_major), m1 = trunc64(e_major);
    if (m1 <= m0) return;
    const int64_t major_size = major_y ? height : width;
    const int64_t minor_size = major_y ? width : height;
    const int64_t step = e_minor > s_minor ? 1 : -1;
    const double d_major = e_major - s_major, d_minor = std::fabs(e_minor - s_minor);
    double error = 0.5 * d_major;
    int64_t n = trunc64(s_minor);
    int64_t m = m0;
    // Skip the stretch before the raster in one go: far-off segments must not loop for ever.
    if (m < -2 && m1 > -2) {
        const double k = static_cast<double>(-2 - m);
        const double steps = std::floor((k * d_minor - error) / d_major) + 1.0;
        if (steps > 0) {
            n += step * static_cast<int64_t>(steps);
            error += steps * d_major;
        }
        error -= k * d_minor;
        m = -2;
    }
    const int64_t m_end = std::min(m1, major_size + 2);
    for (; m < m_end; ++m) {
        if (n >= -2 && n <= minor_size + 2) {
            auto put = [&](int64_t mj, int64_t mi) {
                if (major_y) mark(mi, mj); else mark(mj, mi);
            };
            put(m, n);
            if (block) {
                put(m + 1, n);
                put(m, n + 1);
                put(m + 1, n + 1);
            }
        }
        error -= d_minor;
        if (error < 0) {
            n += step;
            error += d_major;
        }
    }
}

// Even-odd scan-line fill of one ring of pixel positions. The scan line of row r is y' = r;
// an edge crosses it when one end lies below r and the other at or above it. `mark` gets
// (col, row) for every pixel of every span.
template <class Mark>
void scan_fill(const std::vector<Px>& p, int64_t width, int64_t height, Mark&& mark) {
    const size_t n = p.size();
    if (n < 3) return;
    int64_t row_min = height, row_max = 0;
    for (const Px& q : p) {
        if (q.y < static_cast<double>(row_min)) row_min = trunc64(q.y);
        if (q.y > static_cast<double>(row_max)) row_max = trunc64(q.y);
    }
    if (row_max < row_min) return;
    // Rows outside the raster (one beyond for thick marks) cannot mark anything.
    row_min = std::max<int64_t>(row_min, -1);
    row_max = std::min<int64_t>(row_max, height);
    if (row_max < row_min) return;
    struct Edge {
        double x_lo, y_lo, x_hi, y_hi;
        int64_t first, last;  // scan lines crossed
    };
    std::vector<Edge> edges;
    edges.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const Px& a = p[i];
        const Px& b = p[i == 0 ? n - 1 : i - 1];
        if (a.y == b.y || !(a.y == a.y) || !(b.y == b.y)) continue;
        const Px& lo = a.y < b.y ? a : b;
        const Px& hi = a.y < b.y ? b : a;
        // Scan lines r with y_lo < r <= y_hi.
        int64_t first = trunc64(std::floor(lo.y)) + 1;
        int64_t last = trunc64(std::floor(hi.y));
        first = std::max(first, row_min);
        last = std::min(last, row_max);
        if (last < first) continue;
        edges.push_back({lo.x, lo.y, hi.x, hi.y, first, last});
    }
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.first < b.first; });
    std::vector<const Edge*> active;
    std::vector<double> xs;
    size_t next = 0;
    const double w = static_cast<double>(width);
    for (int64_t r = row_min; r <= row_max; ++r) {
        while (next < edges.size() && edges[next].first <= r) active.push_back(&edges[next++]);
        if (active.empty()) {
            if (next >= edges.size()) break;
            continue;
        }
        xs.clear();
        size_t keep = 0;
        const double rd = static_cast<double>(r);
        for (const Edge* e : active) {
            if (e->last < r) continue;
            active[keep++] = e;
            xs.push_back(snap(e->x_lo + (rd - e->y_lo) / (e->y_hi - e->y_lo) * (e->x_hi - e->x_lo)));
        }
        active.resize(keep);
        std::sort(xs.begin(), xs.end());
        for (size_t k = 0; k + 1 < xs.size(); k += 2) {
            double left = xs[k], right = xs[k + 1];
            if (left >= w) break;
            if (right < 0) continue;
            if (left < 0) left = 0;
            if (right > w) right = w;
            for (int64_t col = trunc64(left); static_cast<double>(col) < right; ++col) mark(col, r);
        }
    }
}

}  // namespace

Polys_bounds Polys_bounds::empty() { return {kHuge, -kHuge, kHuge, -kHuge, kHuge, -kHuge}; }

bool raster_count(double v, uint64_t& count) {
    v = snap(v);  // an extent of 18.999999999 pixels is 19 pixels wide
    if (!(v > 0.0)) {  // also NaN
        count = 1;
        return true;
    }
    if (v >= 1.8e19) return false;
    count = static_cast<uint64_t>(v);
    if (count == 0) count = 1;
    return true;
}

void Raster_canvas::init(uint64_t w, uint64_t h, double x0, double x1, double y0, double y1, double z0, double z1,
                         double pixels_per_unit) {
    width = w;
    height = h;
    x_min = x0;
    x_max = x1;
    y_min = y0;
    y_max = y1;
    z_low = z0;
    z_high = z1;
    dpi = pixels_per_unit;
    slices.assign(1, std::vector<int>(static_cast<size_t>(w * h), 0));
    pixel_labels.clear();
    slice_bottoms = {z0};
    slice_tops = {z1};
}

double Raster_canvas::to_px(double x) const { return snap((x - x_min) * dpi); }
double Raster_canvas::to_py(double y) const { return snap((y - y_min) * dpi); }

void Raster_canvas::set_pixel(int64_t col, int64_t row, double z_from, double) {
    if (col < 0 || row < 0 || static_cast<uint64_t>(col) >= width || static_cast<uint64_t>(row) >= height) return;
    if (slices.empty()) return;
    if (slice_tops[0] >= z_from) slices[0][static_cast<size_t>(row) * width + static_cast<size_t>(col)] = 1;
}

bool Raster_canvas::toggle_pixel(int64_t col, int64_t row, double z_from, double) {
    if (col < 0 || row < 0 || static_cast<uint64_t>(col) >= width || static_cast<uint64_t>(row) >= height) return false;
    if (slices.empty()) return false;
    if (slice_tops[0] >= z_from) {
        int& c = slices[0][static_cast<size_t>(row) * width + static_cast<size_t>(col)];
        c = c == 0 ? 1 : 0;
    }
    return true;
}

bool Raster_canvas::set_pixel_value(int value, int64_t col, int64_t row, double z_from, double z_to) {
    if (col < 0 || row < 0 || static_cast<uint64_t>(col) >= width || static_cast<uint64_t>(row) >= height) return false;
    if (slices.empty()) return false;
    size_t first = slice_bottoms.size();
    for (size_t i = 0; i < slice_tops.size(); ++i)
        if (slice_tops[i] >= z_from) {
            first = i;
            break;
        }
    size_t last = 0;
    for (size_t i = 0; i < slice_bottoms.size(); ++i)
        if (slice_bottoms[i] <= z_to) {
            last = i;
            break;
        }
    for (size_t i = first; i <= last && i < slices.size(); ++i)
        slices[i][static_cast<size_t>(row) * width + static_cast<size_t>(col)] = value;
    return true;
}

bool Raster_canvas::add_pixel_label(int label, int64_t col, int64_t row) {
    if (pixel_labels.empty() && width * height > 0) pixel_labels.assign(static_cast<size_t>(width * height), {});
    if (col < 0 || row < 0 || static_cast<uint64_t>(col) >= width || static_cast<uint64_t>(row) >= height) return false;
    pixel_labels[static_cast<size_t>(row) * width + static_cast<size_t>(col)].push_back(label);
    return true;
}

void Raster_canvas::draw_segment(const std::vector<V3d>& pts) {
    if (pts.size() != 2) return;
    const Px a{to_px(pts[0].x), to_py(pts[0].y)}, b{to_px(pts[1].x), to_py(pts[1].y)};
    step_segment(a, b, true, static_cast<int64_t>(width), static_cast<int64_t>(height),
                 [&](int64_t c, int64_t r) { set_pixel(c, r, 0.0, 0.0); });
}

void Raster_canvas::draw_segment_pixels(std::vector<V3d>& pts, bool block) {
    if (pts.size() != 2) return;
    for (V3d& p : pts) {
        p.x = (p.x - x_min) * dpi;
        p.y = (p.y - y_min) * dpi;
    }
    step_segment({snap(pts[0].x), snap(pts[0].y)}, {snap(pts[1].x), snap(pts[1].y)}, block,
                 static_cast<int64_t>(width), static_cast<int64_t>(height),
                 [&](int64_t c, int64_t r) { set_pixel(c, r, 0.0, 0.0); });
}

// Each chain takes, one after another, the earliest later segment with an end on one of its two
// ends (checked in the order last = s0, last = s1, first = s1, first = s0), looking on from the
// segment it took last and, when it reaches the end having taken one, once more from the start;
// it stops after a look from the start that takes none. The segments still free sit in a hash
// map from each of their ends to their indices in order, so a chain finds its next segment
// without walking the others: a drawing of many loose lines joins in linear time, not squared.
void join_loose_segments(std::vector<Raster_shape>& shapes, std::vector<std::vector<int>>* owners) {
    // Equal points hash alike: -0 is hashed as 0, which it equals.
    struct Point_hash {
        size_t operator()(const V3d& p) const {
            const auto bits = [](double v) {
                const double u = v == 0.0 ? 0.0 : v;
                uint64_t b = 0;
                std::memcpy(&b, &u, sizeof b);
                return b;
            };
            uint64_t h = bits(p.x) * 0x9E3779B97F4A7C15ull;
            h = (h ^ (h >> 29) ^ bits(p.y)) * 0xBF58476D1CE4E5B9ull;
            h = (h ^ (h >> 31) ^ bits(p.z)) * 0x94D049BB133111EBull;
            return static_cast<size_t>(h ^ (h >> 32));
        }
    };
    // A NaN equals nothing, so an end with one is never met; it stays out of the map.
    const auto meetable = [](const V3d& p) { return p.x == p.x && p.y == p.y && p.z == p.z; };
    const size_t n = shapes.size();
    // Indices in descending order: the earliest, the one a chain takes as a rule, comes off the
    // back, so that a point where very many segments meet costs no more than any other.
    std::unordered_map<V3d, std::vector<size_t>, Point_hash> free_ends;
    for (size_t j = n; j-- > 0;) {
        if (shapes[j].points.size() != 2) continue;
        for (const V3d& e : shapes[j].points) {
            if (!meetable(e)) continue;
            std::vector<size_t>& at = free_ends[e];
            if (at.empty() || at.back() != j) at.push_back(j);  // a zero-length segment once
        }
    }
    const auto take_out = [&](size_t j) {
        for (const V3d& e : shapes[j].points) {
            if (!meetable(e)) continue;
            const auto it = free_ends.find(e);
            if (it == free_ends.end()) continue;
            std::vector<size_t>& at = it->second;
            const auto k = std::lower_bound(at.begin(), at.end(), j, std::greater<size_t>());
            if (k != at.end() && *k == j) at.erase(k);
            if (at.empty()) free_ends.erase(it);
        }
    };
    // The earliest free segment from index `from` on with an end at `p`; n when there is none.
    const auto first_at = [&](const V3d& p, size_t from) {
        if (!meetable(p)) return n;
        const auto it = free_ends.find(p);
        if (it == free_ends.end()) return n;
        // Past the last index at or above `from` come the ones below it.
        const auto k = std::upper_bound(it->second.begin(), it->second.end(), from, std::greater<size_t>());
        return k == it->second.begin() ? n : *(k - 1);
    };
    std::vector<char> taken(n, 0);
    for (size_t i = 0; i < n; ++i) {
        if (taken[i] || shapes[i].points.size() != 2) continue;
        take_out(i);
        std::deque<V3d> chain(shapes[i].points.begin(), shapes[i].points.end());
        size_t from = i + 1;
        bool took_in_this_look = false;
        for (;;) {
            const V3d first = chain.front(), last = chain.back();
            const size_t j = std::min(first_at(first, from), first_at(last, from));
            if (j == n) {
                if (!took_in_this_look) break;
                took_in_this_look = false;
                from = i + 1;
                continue;
            }
            const std::vector<V3d>& seg = shapes[j].points;
            if (last == seg[0]) chain.push_back(seg[1]);
            else if (last == seg[1]) chain.push_back(seg[0]);
            else if (first == seg[1]) chain.push_front(seg[0]);
            else chain.push_front(seg[1]);
            take_out(j);
            taken[j] = 1;
            if (owners) (*owners)[i].insert((*owners)[i].end(), (*owners)[j].begin(), (*owners)[j].end());
            took_in_this_look = true;
            from = j + 1;
        }
        if (chain.size() > 2) shapes[i].points.assign(chain.begin(), chain.end());
    }
    size_t kept = 0;
    for (size_t j = 0; j < n; ++j) {
        if (taken[j]) continue;
        if (kept != j) {
            shapes[kept] = std::move(shapes[j]);
            if (owners) (*owners)[kept] = std::move((*owners)[j]);
        }
        ++kept;
    }
    shapes.resize(kept);
    if (owners) owners->resize(kept);
}

namespace {
std::vector<Px> to_pixels(const Raster_canvas& c, const std::vector<V3d>& pts) {
    std::vector<Px> p(pts.size());
    for (size_t i = 0; i < pts.size(); ++i) p[i] = {c.to_px(pts[i].x), c.to_py(pts[i].y)};
    return p;
}

void fill_all(Raster_canvas& c, std::vector<Raster_shape>& shapes, bool toggle, bool thick, double line_width) {
    if (line_width <= 0) join_loose_segments(shapes);
    const int64_t w = static_cast<int64_t>(c.width), h = static_cast<int64_t>(c.height);
    for (Raster_shape& s : shapes) {
        const size_t n = s.points.size();
        if (n < 2) continue;
        if (n == 2) {
            c.draw_segment(s.points);
            continue;
        }
        if (s.is_polyline) {
            for (size_t k = 1; k < n; ++k) c.draw_segment({s.points[k - 1], s.points[k]});
            continue;
        }
        const std::vector<Px> p = to_pixels(c, s.points);
        scan_fill(p, w, h, [&](int64_t col, int64_t r) {
            if (toggle) {
                c.toggle_pixel(col, r, c.z_low, c.z_high);
            } else if (thick) {
                for (int64_t dr = -1; dr <= 1; ++dr)
                    for (int64_t dc = -1; dc <= 1; ++dc) c.set_pixel(col + dc, r + dr, c.z_low, c.z_high);
            } else {
                c.set_pixel(col, r, c.z_low, c.z_high);
            }
        });
    }
}
}  // namespace

void for_each_shape_pixel(const Raster_canvas& c, const Raster_shape& s,
                          const std::function<void(int64_t, int64_t)>& mark) {
    const size_t n = s.points.size();
    const int64_t w = static_cast<int64_t>(c.width), h = static_cast<int64_t>(c.height);
    if (n < 2) return;
    if (n == 2 || s.is_polyline) {
        for (size_t k = 1; k < n; ++k)
            step_segment({c.to_px(s.points[k - 1].x), c.to_py(s.points[k - 1].y)},
                         {c.to_px(s.points[k].x), c.to_py(s.points[k].y)}, true, w, h, mark);
        return;
    }
    scan_fill(to_pixels(c, s.points), w, h, mark);
}

void Raster_canvas::fill_shapes(std::vector<Raster_shape>& shapes, bool thick, double line_width) {
    fill_all(*this, shapes, false, thick, line_width);
}

void Raster_canvas::fill_shapes_xor(std::vector<Raster_shape>& shapes, bool toggle, bool thick, double line_width) {
    fill_all(*this, shapes, toggle, thick, line_width);
}

void Raster_canvas::fill_ring(std::vector<V3d>& ring, bool toggle, bool label_mode, int label, bool thick) {
    if (ring.size() < 3) return;
    for (V3d& q : ring) {
        q.x = to_px(q.x);
        q.y = to_py(q.y);
    }
    std::vector<Px> p(ring.size());
    for (size_t i = 0; i < ring.size(); ++i) p[i] = {ring[i].x, ring[i].y};
    scan_fill(p, static_cast<int64_t>(width), static_cast<int64_t>(height), [&](int64_t col, int64_t r) {
        if (label_mode) {
            add_pixel_label(label, col, r);
        } else if (toggle) {
            toggle_pixel(col, r, z_low, z_high);
        } else if (thick) {
            for (int64_t dr = -1; dr <= 1; ++dr)
                for (int64_t dc = -1; dc <= 1; ++dc) set_pixel(col + dc, r + dr, z_low, z_high);
        } else {
            set_pixel(col, r, z_low, z_high);
        }
    });
}

namespace {
bool rasterize_impl(const Polygon_list& polys, double dpi, std::vector<int>& raster, int& width, int& height,
                    double x_min, double x_max, double y_min, double y_max, bool thick, bool xor_mode, bool toggle,
                    bool flipped, double line_width) {
    uint64_t w = 1, h = 1;
    const bool ok_w = raster_count((x_max - x_min) * dpi, w), ok_h = raster_count((y_max - y_min) * dpi, h);
    // The size is checked before the canvas is allocated: a far too large window must fail,
    // not take the process's memory.
    if (!ok_w || !ok_h || w > 2147483647ull || h > 2147483647ull || w * h > 2147483647ull) {
        debug_out() << "Wrong size in rasterize_polys" << std::endl;
        return false;
    }
    Raster_canvas c;
    c.init(w, h, x_min, x_max, y_min, y_max, 0.0, 0.0, dpi);
    std::vector<Raster_shape> shapes;
    shapes.reserve(polys.size());
    for (const auto& ring : polys) shapes.push_back({false, ring});
    if (xor_mode) c.fill_shapes_xor(shapes, toggle, thick, line_width);
    else c.fill_shapes(shapes, thick, line_width);
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    const std::vector<int>& s = c.slices[0];
    raster.assign(static_cast<size_t>(w * h), 0);
    for (uint64_t i = 0; i < h; ++i) {
        const uint64_t src = flipped ? i : h - 1 - i;
        std::copy(s.begin() + static_cast<std::ptrdiff_t>(src * w), s.begin() + static_cast<std::ptrdiff_t>((src + 1) * w),
                  raster.begin() + static_cast<std::ptrdiff_t>(i * w));
    }
    return true;
}
}  // namespace

bool rasterize_polys(const Polygon_list& polys, double dpi, std::vector<int>& raster, int& width, int& height,
                     double x_min, double x_max, double y_min, double y_max, bool thick, double line_width) {
    return rasterize_impl(polys, dpi, raster, width, height, x_min, x_max, y_min, y_max, thick, false, false, false,
                          line_width);
}

bool rasterize_polys_into(const Polygon_list& polys, double dpi, std::vector<int>& raster, int& width, int& height,
                          double x_min, double x_max, double y_min, double y_max, bool thick) {
    return rasterize_polys(polys, dpi, raster, width, height, x_min, x_max, y_min, y_max, thick);
}

bool rasterize_polys_flipped(const Polygon_list& polys, double dpi, std::vector<int>& raster, int& width,
                             int& height, double x_min, double x_max, double y_min, double y_max, bool thick) {
    return rasterize_impl(polys, dpi, raster, width, height, x_min, x_max, y_min, y_max, thick, false, false, true,
                          0.0);
}

bool rasterize_polys_xor(const Polygon_list& polys, double dpi, std::vector<int>& raster, int& width, int& height,
                         double x_min, double x_max, double y_min, double y_max, bool thick, bool toggle) {
    return rasterize_impl(polys, dpi, raster, width, height, x_min, x_max, y_min, y_max, thick, true, toggle, false,
                          0.0);
}

Polys_bounds get_polys_bounds(const std::vector<Raster_shape>& shapes) {
    Polys_bounds b = Polys_bounds::empty();
    for (const Raster_shape& s : shapes)
        for (const V3d& p : s.points) {
            b.x_min = std::min(b.x_min, p.x);
            b.x_max = std::max(b.x_max, p.x);
            b.y_min = std::min(b.y_min, p.y);
            b.y_max = std::max(b.y_max, p.y);
            b.z_min = std::min(b.z_min, p.z);
            b.z_max = std::max(b.z_max, p.z);
        }
    return b;
}

Polys_bounds get_polygon_list_bounds(const Polygon_list& polys) {
    std::vector<Raster_shape> shapes;
    for (const auto& r : polys) shapes.push_back({false, r});
    return get_polys_bounds(shapes);
}
