#include "editing/drc_raster.h"

#include "debug_output.h"

#include <algorithm>
#include <iostream>
#include <iterator>

namespace {
constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};

size_t index_of(const electrode_map& m, int32_t x, int32_t y) {
    return static_cast<size_t>(x) + static_cast<size_t>(m.width) * static_cast<size_t>(y);
}
}  // namespace

Drc_Masks make_drc_masks(const Drc_Maps& maps) {
    Drc_Masks masks(maps.size());
    for (size_t i = 0; i < maps.size(); ++i) {
        const auto& m = maps[i];
        if (m && m->width > 0 && m->height > 0)
            masks[i].assign(static_cast<size_t>(m->width) * static_cast<size_t>(m->height), false);
    }
    return masks;
}

bool drc_inside(const Drc_Maps& maps, int32_t x, int32_t y, int32_t z) {
    if (z < 0 || static_cast<size_t>(z) >= maps.size() || !maps[static_cast<size_t>(z)]) return false;
    const auto& m = *maps[static_cast<size_t>(z)];
    if (x < 0 || y < 0 || x >= m.width || y >= m.height) return false;
    return index_of(m, x, y) < m.values.size();
}

int32_t drc_value(const Drc_Maps& maps, int32_t x, int32_t y, int32_t z) {
    const auto& m = *maps[static_cast<size_t>(z)];
    return m.values[index_of(m, x, y)];
}

bool find_initial_flood_from(const Drc_Maps& maps, uint32_t electrode_value, V3i& out) {
    for (size_t z = 0; z < maps.size(); ++z) {
        if (!maps[z]) continue;
        const auto& m = *maps[z];
        if (m.height < 1 || m.width < 1) continue;
        for (int32_t y = 0; y < m.height; ++y)
            for (int32_t x = 0; x < m.width; ++x) {
                const size_t i = index_of(m, x, y);
                if (i >= m.values.size()) {
                    debug_out() << "Wrong size in find_initial_flood_from" << std::endl;
                    continue;
                }
                if (m.values[i] > 0 && static_cast<uint32_t>(m.values[i]) == electrode_value) {
                    out = V3i(x, y, static_cast<int32_t>(z));
                    return true;
                }
            }
    }
    return false;
}

bool is_boundary_pixel(const Drc_Maps& maps, const V3i& p) {
    if (!drc_inside(maps, p.x, p.y, p.z)) return false;
    const int32_t n[4][2] = {{p.x, p.y - 1}, {p.x, p.y + 1}, {p.x - 1, p.y}, {p.x + 1, p.y}};
    for (const auto& q : n)
        if (!drc_inside(maps, q[0], q[1], p.z) || drc_value(maps, q[0], q[1], p.z) <= 0) return true;
    return false;
}

std::vector<V3i> find_boundary_neighbours(const Drc_Maps& maps, const V3i& p) {
    static constexpr int32_t order[8][2] = {{0, 1}, {1, 0}, {0, -1}, {-1, 0}, {-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    std::vector<V3i> result;
    for (const auto& d : order) {
        const V3i q(p.x + d[0], p.y + d[1], p.z);
        if (!drc_inside(maps, q.x, q.y, q.z) || drc_value(maps, q.x, q.y, q.z) <= 0) continue;
        if (!is_boundary_pixel(maps, q)) continue;
        result.push_back(q);
        if (result.size() == 2) break;
    }
    return result;
}

std::array<uint64_t, 8> directional_extents(const Drc_Maps& maps, const V3i& p, uint32_t electrode_value) {
    std::array<uint64_t, 8> counts{};
    int64_t first = 1, last = 33;
    for (;;) {
        for (int64_t d = first; d <= last; ++d)
            for (int k = 0; k < 8; ++k) {
                const int64_t x = p.x + d * kDx[k], y = p.y + d * kDy[k];
                if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) continue;
                if (!drc_inside(maps, static_cast<int32_t>(x), static_cast<int32_t>(y), p.z)) continue;
                const int32_t v = drc_value(maps, static_cast<int32_t>(x), static_cast<int32_t>(y), p.z);
                if (v > 0 && static_cast<uint32_t>(v) == electrode_value) ++counts[static_cast<size_t>(k)];
            }
        const uint64_t largest = *std::max_element(counts.begin(), counts.end());
        if (largest < static_cast<uint64_t>(last)) break;
        first = last + 1;
        last += 32;
    }
    for (int k = 1; k < 8; k += 2)
        counts[static_cast<size_t>(k)] =
            static_cast<uint64_t>(static_cast<double>(counts[static_cast<size_t>(k)]) * 1.41421356237);
    return counts;
}

int32_t minimum_extent(const Drc_Maps& maps, const V3i& p, uint32_t electrode_value) {
    const auto e = directional_extents(maps, p, electrode_value);
    return static_cast<int32_t>(*std::min_element(e.begin(), e.end()));
}

void flood_expand(const Drc_Maps& maps, Drc_Masks& visited, const V3i& p, std::deque<V3i>& queue,
                  uint32_t electrode_value) {
    // The layer below, the pixel's own and the one above, looked up once: a flood over a pour
    // expands millions of pixels, nearly all far from a layer's edge.
    struct Layer_Step {
        const electrode_map* m = nullptr;
        std::vector<bool>* mask = nullptr;
        bool interior = false;  // all eight neighbours of (p.x, p.y) inside the map and mask
    };
    Layer_Step layers[3];
    for (int dz = -1; dz <= 1; ++dz) {
        const int32_t z = p.z + dz;
        if (z < 0 || static_cast<size_t>(z) >= maps.size() || !maps[static_cast<size_t>(z)]) continue;
        Layer_Step& l = layers[dz + 1];
        l.m = maps[static_cast<size_t>(z)].get();
        l.mask = &visited[static_cast<size_t>(z)];
        const size_t cells = static_cast<size_t>(std::max(l.m->width, 0)) * static_cast<size_t>(std::max(l.m->height, 0));
        l.interior = p.x >= 1 && p.y >= 1 && p.x + 1 < l.m->width && p.y + 1 < l.m->height &&
                     l.m->values.size() >= cells && l.mask->size() >= cells;
    }
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            for (int dz = -1; dz <= 1; ++dz) {
                if (dx == 0 && dy == 0 && dz == 0) continue;
                const Layer_Step& l = layers[dz + 1];
                if (!l.m) continue;
                const V3i q(p.x + dx, p.y + dy, p.z + dz);
                if (!l.interior && !drc_inside(maps, q.x, q.y, q.z)) continue;
                const size_t i = index_of(*l.m, q.x, q.y);
                std::vector<bool>& mask = *l.mask;
                if (i >= mask.size() || mask[i]) continue;
                const int32_t v = l.m->values[i];
                if (v > 0 && static_cast<uint32_t>(v) == electrode_value) {
                    queue.push_back(q);
                    mask[i] = true;
                }
            }
}

Drc_Extent_Tables::Drc_Extent_Tables(const Drc_Maps& maps, uint32_t electrode_value)
    : maps_(maps), value_(electrode_value), tables_(maps.size()) {}

Drc_Extent_Tables::Table& Drc_Extent_Tables::table(int32_t z) {
    Table& t = tables_[static_cast<size_t>(z)];
    if (t.built) return t;
    t.built = true;
    const auto& m = *maps_[static_cast<size_t>(z)];
    int32_t x0 = m.width, y0 = m.height, x1 = -1, y1 = -1;
    auto is_electrode = [&](int32_t x, int32_t y) {
        const size_t i = index_of(m, x, y);
        return i < m.values.size() && m.values[i] > 0 && static_cast<uint32_t>(m.values[i]) == value_;
    };
    // The box: a plain search per row (the layer can hold ten million pixels, and every size and
    // width check of every electrode builds these tables).
    const auto v = static_cast<int32_t>(value_);
    for (int32_t y = 0; y < m.height; ++y) {
        const size_t begin = index_of(m, 0, y);
        if (begin >= m.values.size()) break;
        const auto row = m.values.begin() + static_cast<std::ptrdiff_t>(begin);
        const auto end = row + std::min<std::ptrdiff_t>(m.width, static_cast<std::ptrdiff_t>(m.values.size() - begin));
        const auto first = std::find(row, end, v);
        if (first == end || v <= 0) continue;
        const auto last = std::find(std::make_reverse_iterator(end), std::make_reverse_iterator(first), v);
        x0 = std::min(x0, static_cast<int32_t>(first - row));
        x1 = std::max(x1, static_cast<int32_t>(last.base() - 1 - row));
        y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
    if (x1 < 0) return t;
    t.empty = false;
    t.x0 = x0, t.y0 = y0, t.w = x1 - x0 + 1, t.h = y1 - y0 + 1;
    const size_t W2 = static_cast<size_t>(t.w) + 2, n = W2 * (static_cast<size_t>(t.h) + 2);
    t.row.assign(n, 0), t.col.assign(n, 0), t.diag.assign(n, 0), t.anti.assign(n, 0);
    // row: along +x; col: along +y; diag: along (+1, +1); anti: along (+1, -1). The padding
    // cells stay 0; `anti` is filled from the bottom row up.
    for (int32_t j = 1; j <= t.h; ++j)
        for (int32_t i = 1; i <= t.w; ++i) {
            const size_t k = static_cast<size_t>(i) + W2 * static_cast<size_t>(j);
            const int32_t e = is_electrode(x0 + i - 1, y0 + j - 1) ? 1 : 0;
            t.row[k] = t.row[k - 1] + e;
            t.col[k] = t.col[k - W2] + e;
            t.diag[k] = t.diag[k - W2 - 1] + e;
        }
    for (int32_t j = t.h; j >= 1; --j)
        for (int32_t i = 1; i <= t.w; ++i) {
            const size_t k = static_cast<size_t>(i) + W2 * static_cast<size_t>(j);
            const int32_t e = is_electrode(x0 + i - 1, y0 + j - 1) ? 1 : 0;
            t.anti[k] = t.anti[k + W2 - 1] + e;
        }
    return t;
}

std::array<uint64_t, 8> Drc_Extent_Tables::extents(const V3i& p) {
    if (p.z < 0 || static_cast<size_t>(p.z) >= maps_.size() || !maps_[static_cast<size_t>(p.z)])
        return directional_extents(maps_, p, value_);
    const Table& t = table(p.z);
    std::array<uint64_t, 8> counts{};
    if (t.empty) return counts;
    const int64_t i = static_cast<int64_t>(p.x) - t.x0 + 1, j = static_cast<int64_t>(p.y) - t.y0 + 1;
    // Pixels off the box and its one-cell margin are rare (never an electrode pixel): plain count.
    if (i < 0 || j < 0 || i > t.w + 1 || j > t.h + 1) return directional_extents(maps_, p, value_);
    const int64_t W2 = t.w + 2;
    auto at = [&](const std::vector<int32_t>& v, int64_t a, int64_t b) -> int64_t {
        return v[static_cast<size_t>(a + W2 * b)];
    };
    // Steps from (i, j) along (mx, my) that stay inside the box (no pixel beyond holds the value).
    auto room = [&](int mx, int my) {
        int64_t s = INT64_MAX;
        if (mx > 0) s = std::min<int64_t>(s, t.w - i);
        if (mx < 0) s = std::min<int64_t>(s, i - 1);
        if (my > 0) s = std::min<int64_t>(s, t.h - j);
        if (my < 0) s = std::min<int64_t>(s, j - 1);
        return s;
    };
    // Line prefixes P(c) = P(c - u) + e(c) along u: count of k = 1..s along +u is
    // P(c + s u) - P(c), along -u it is P(c - u) - P(c - (s + 1) u).
    auto ray = [&](int k, int64_t D) -> uint64_t {
        const int mx = kDx[k], my = kDy[k];
        const int64_t s = std::min(D, room(mx, my));
        if (s <= 0) return 0;
        const std::vector<int32_t>* v;
        int ux, uy;
        if (my == 0) v = &t.row, ux = 1, uy = 0;
        else if (mx == 0) v = &t.col, ux = 0, uy = 1;
        else if (mx == my) v = &t.diag, ux = 1, uy = 1;
        else v = &t.anti, ux = 1, uy = -1;
        const bool ascending = mx == ux && my == uy;
        if (ascending) return static_cast<uint64_t>(at(*v, i + s * ux, j + s * uy) - at(*v, i, j));
        return static_cast<uint64_t>(at(*v, i - ux, j - uy) - at(*v, i - (s + 1) * ux, j - (s + 1) * uy));
    };
    // The plain count widens its reach by 32 pixels (33, 65, ...) until no direction is
    // electrode all the way: it stops at the first reach beyond the longest unbroken run from p.
    // A run is found by bisection on the prefixes (a ray of s pixels counts s exactly while the
    // run lasts), so a pixel deep in a pour costs a few dozen look-ups, not a hundred passes.
    int64_t last = 33;
    for (int k = 0; k < 8; ++k) {
        if (ray(k, last) < static_cast<uint64_t>(last)) continue;
        int64_t lo = last, hi = room(kDx[k], kDy[k]);
        while (lo < hi) {
            const int64_t mid = lo + (hi - lo + 1) / 2;
            if (ray(k, mid) == static_cast<uint64_t>(mid)) lo = mid;
            else hi = mid - 1;
        }
        last = 33 + 32 * ((lo - 33) / 32 + 1);
    }
    for (int k = 0; k < 8; ++k) counts[static_cast<size_t>(k)] = ray(k, last);
    for (int k = 1; k < 8; k += 2)
        counts[static_cast<size_t>(k)] =
            static_cast<uint64_t>(static_cast<double>(counts[static_cast<size_t>(k)]) * 1.41421356237);
    return counts;
}

int32_t Drc_Extent_Tables::minimum(const V3i& p) {
    const auto e = extents(p);
    return static_cast<int32_t>(*std::min_element(e.begin(), e.end()));
}

void Drc_Extent_Tables::build_all() {
    for (size_t z = 0; z < maps_.size(); ++z)
        if (maps_[z]) table(static_cast<int32_t>(z));
}

std::vector<int32_t> Drc_Extent_Tables::minima(const std::vector<V3i>& pixels) {
    build_all();
    const auto n = static_cast<int64_t>(pixels.size());
    std::vector<int32_t> out(pixels.size());
#pragma omp parallel for schedule(dynamic, 4096) if (n > 65536)
    for (int64_t i = 0; i < n; ++i) out[static_cast<size_t>(i)] = minimum(pixels[static_cast<size_t>(i)]);
    return out;
}

V3i find_electrode_centre(const Drc_Maps& maps, const V3i& seed) {
    if (!drc_inside(maps, seed.x, seed.y, seed.z)) return seed;
    const int32_t value = drc_value(maps, seed.x, seed.y, seed.z);
    if (value <= 0) return seed;
    const auto electrode_value = static_cast<uint32_t>(value);
    Drc_Extent_Tables tables(maps, electrode_value);
    tables.build_all();
    // The pixels in flood order, then their extents on all cores: a pour holds millions.
    std::vector<V3i> pixels;
    drc_flood(maps, seed, electrode_value, [&](const V3i& p) { pixels.push_back(p); });
    const std::vector<int32_t> minimum = tables.minima(pixels);
    // The first pixel in flood order with the largest extent (the seed while none exceeds 0).
    V3i centre = seed;
    int32_t best = 0;
    for (size_t i = 0; i < pixels.size(); ++i)
        if (minimum[i] > best) {
            best = minimum[i];
            centre = pixels[i];
        }
    return centre;
}
