#include "generate_gauss_surface.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "cube_overworld.h"
#include "debug_output.h"
#include "electrode_map.h"
#include "walk_random.h"
#include "world.h"

namespace {

// Pixel (x, y) of a raster of width x height pixels, `count` of them stored, is set.
inline bool pixel_set(const uint8_t* pixels, size_t count, int32_t width, int32_t height, int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    const size_t i = static_cast<size_t>(x) + static_cast<size_t>(width) * y;
    return i < count && pixels[i] != 0;
}

inline bool metal_at(const World& w, int32_t x, int32_t y, int32_t layer) {
    if (layer < 0 || layer >= static_cast<int32_t>(w.layers.size())) return false;
    const Layer& l = w.layers[layer];
    return pixel_set(l.pixels.data(), l.pixels.size(), l.width, l.height, x, y);
}

// One layer's pixels and its map's cells, looked up once and held by value: a flood fill then
// reads a row through two pointers, not through the layer and the map (whose members every
// write of a cell would make the compiler read again) with their bounds per pixel.
struct Layer_Cells {
    const uint8_t* pixels = nullptr;
    size_t pixel_count = 0;
    int32_t width = 0, height = 0;
    int32_t* cells = nullptr;  // null: the layer has no map
    int64_t cell_count = 0;
    int32_t cell_width = 0;
    Layer_Cells(const Layer* l, electrode_map* m) {
        if (l) pixels = l->pixels.data(), pixel_count = l->pixels.size(), width = l->width, height = l->height;
        if (m) cells = m->values.data(), cell_count = static_cast<int64_t>(m->values.size()), cell_width = m->width;
    }
    bool metal(int32_t x, int32_t y) const { return pixel_set(pixels, pixel_count, width, height, x, y); }
    int32_t& cell(int32_t x, int32_t y) const {
        if (!cells) throw std::out_of_range("electrode map layer out of range in build_gauss_surface");
        const int64_t i = static_cast<int64_t>(x) + static_cast<int64_t>(cell_width) * y;
        if (x < 0 || y < 0 || i < 0 || i >= cell_count)
            throw std::out_of_range("pixel outside its electrode map in build_gauss_surface");
        return cells[i];
    }
    bool free_metal(int32_t x, int32_t y) const { return metal(x, y) && cell(x, y) == 0; }
    // Row y holds pixels and cells for every x in [x0, x1]: they are read without checks.
    bool row_whole(int32_t y, int32_t x0, int32_t x1) const {
        return cells && y >= 0 && y < height && x0 >= 0 && x1 < width && x1 < cell_width &&
               static_cast<size_t>(x1) + static_cast<size_t>(width) * y < pixel_count &&
               static_cast<int64_t>(x1) + static_cast<int64_t>(cell_width) * y < cell_count;
    }
    // f(x, free_metal(x, y)) for x = x0 .. x1.
    template <class F>
    void for_row(int32_t y, int32_t x0, int32_t x1, F&& f) const {
        if (!row_whole(y, x0, x1)) {
            for (int32_t x = x0; x <= x1; ++x) f(x, free_metal(x, y));
            return;
        }
        const uint8_t* p = pixels + static_cast<size_t>(width) * y;
        const int32_t* c = cells + static_cast<int64_t>(cell_width) * y;
        for (int32_t x = x0; x <= x1; ++x) f(x, p[x] != 0 && c[x] == 0);
    }
    // Whether row y holds free metal within [x0, x1] (true where the row is not whole). A
    // branch-free pass: the rows a fill of a plane looks at are mostly taken already or, on a
    // dielectric's raster, empty, and the pass with a call per pixel cost most of the fill.
    bool row_has_free_metal(int32_t y, int32_t x0, int32_t x1) const {
        if (!row_whole(y, x0, x1)) return true;
        const uint8_t* p = pixels + static_cast<size_t>(width) * y;
        const int32_t* c = cells + static_cast<int64_t>(cell_width) * y;
        uint32_t any = 0;
        for (int32_t x = x0; x <= x1; ++x) any |= static_cast<uint32_t>(p[x] != 0) & static_cast<uint32_t>(c[x] == 0);
        return any != 0;
    }
    // The run of free metal through (x, y), a free metal pixel: [x0, x1].
    void free_run(int32_t x, int32_t y, int32_t& x0, int32_t& x1) const {
        x0 = x1 = x;
        if (!row_whole(y, 0, width - 1)) {
            while (free_metal(x0 - 1, y)) --x0;
            while (free_metal(x1 + 1, y)) ++x1;
            return;
        }
        const uint8_t* p = pixels + static_cast<size_t>(width) * y;
        const int32_t* c = cells + static_cast<int64_t>(cell_width) * y;
        while (x0 > 0 && p[x0 - 1] != 0 && c[x0 - 1] == 0) --x0;
        while (x1 + 1 < width && p[x1 + 1] != 0 && c[x1 + 1] == 0) ++x1;
    }
};

// The pixel of another layer's raster that lies at the same place on the board.
inline V3i pixel_on_layer(const World& w, const V3i& p, int32_t to) {
    const int32_t n = static_cast<int32_t>(w.layers.size());
    if (p.z < 0 || p.z >= n || to < 0 || to >= n) return p;
    const Layer& a = w.layers[p.z];
    const Layer& b = w.layers[to];
    if (a.width <= 0 || a.height <= 0) return V3i(p.x, p.y, to);
    return V3i(static_cast<int32_t>(static_cast<double>(p.x) * b.width / a.width),
               static_cast<int32_t>(static_cast<double>(p.y) * b.height / a.height), to);
}

inline double top_of_layer(const World& w, int32_t layer) {
    double z = 0.0;
    for (int32_t i = 0; i <= layer && i < static_cast<int32_t>(w.layers.size()); ++i) z += w.layers[i].thickness;
    return z;
}

// Neighbourhood flags, 1 = no metal there.
enum : uint32_t {
    F_UP = 1u << 0, F_DOWN = 1u << 1, F_S = 1u << 2, F_E = 1u << 3, F_N = 1u << 4, F_W = 1u << 5,
    F_SE = 1u << 6, F_NE = 1u << 7, F_NW = 1u << 8, F_SW = 1u << 9
};

struct Builder {
    Gauss& g;
    std::vector<Electrode_Map_Ptr>& maps;
    const World& w;
    int32_t value;
    bool patches;
    const std::vector<Zeroed_Raster<int16_t>>* bins;
    std::vector<V3i> queue;
    size_t head = 0;
    // Non-null: the maps hold the conductor's number already and are only read; the fill marks
    // the pixels it took here, per layer (run() alone). `unstamped` is set where a pixel it
    // reached holds no number.
    std::vector<std::vector<uint8_t>>* seen = nullptr;
    bool unstamped = false;

    // Whether the fill has taken p (or p belongs to another conductor), and taking it.
    bool taken(const V3i& p) {
        const int32_t c = cell(p);
        if (!seen) return c != 0;
        if (c != value) {
            unstamped = unstamped || c == 0;
            return true;
        }
        auto& layer = (*seen)[static_cast<size_t>(p.z)];
        if (layer.empty()) layer.assign(static_cast<size_t>(layer_cells(p.z).cell_count), 0);
        return layer[static_cast<size_t>(p.x) + static_cast<size_t>(layer_cells(p.z).cell_width) * static_cast<size_t>(p.y)] != 0;
    }
    void take(const V3i& p) {
        if (!seen) {
            cell(p) = value;
            return;
        }
        (*seen)[static_cast<size_t>(p.z)][static_cast<size_t>(p.x) + static_cast<size_t>(layer_cells(p.z).cell_width) * static_cast<size_t>(p.y)] = 1;
    }

    void take_pixels(int32_t x0, int32_t x1, int32_t y, int32_t z) {
        V3i &lo = g.pixel_min, &hi = g.pixel_max;
        lo = V3i(std::min(lo.x, x0), std::min(lo.y, y), std::min(lo.z, z));
        hi = V3i(std::max(hi.x, x1), std::max(hi.y, y), std::max(hi.z, z));
    }
    Layer_Cells layer_cells(int32_t z) const {
        return Layer_Cells(z >= 0 && z < static_cast<int32_t>(w.layers.size()) ? &w.layers[z] : nullptr,
                           z >= 0 && z < static_cast<int32_t>(maps.size()) ? maps[z].get() : nullptr);
    }
    int32_t& cell(const V3i& p) { return layer_cells(p.z).cell(p.x, p.y); }

    uint32_t examine(const V3i& p) {
        uint32_t f = F_UP | F_DOWN;
        const bool e = metal_at(w, p.x + 1, p.y, p.z), wst = metal_at(w, p.x - 1, p.y, p.z);
        const bool n = metal_at(w, p.x, p.y + 1, p.z), s = metal_at(w, p.x, p.y - 1, p.z);
        if (!s) f |= F_S;
        if (!e) f |= F_E;
        if (!n) f |= F_N;
        if (!wst) f |= F_W;
        if (!metal_at(w, p.x + 1, p.y - 1, p.z)) f |= F_SE;
        if (!metal_at(w, p.x + 1, p.y + 1, p.z)) f |= F_NE;
        if (!metal_at(w, p.x - 1, p.y + 1, p.z)) f |= F_NW;
        if (!metal_at(w, p.x - 1, p.y - 1, p.z)) f |= F_SW;
        if (e) queue.emplace_back(p.x + 1, p.y, p.z);
        if (wst) queue.emplace_back(p.x - 1, p.y, p.z);
        if (n) queue.emplace_back(p.x, p.y + 1, p.z);
        if (s) queue.emplace_back(p.x, p.y - 1, p.z);
        for (int32_t dz : {1, -1}) {
            const V3i q = pixel_on_layer(w, p, p.z + dz);
            if (q.z == p.z + dz && metal_at(w, q.x, q.y, q.z)) queue.push_back(q);
        }
        return f;
    }

    void book_permittivity(double eps, double a) {
        auto& cls = g.permittivity_classes;
        auto& ar = g.area_per_permittivity;
        for (size_t i = 0; i < cls.size(); ++i) {
            if (cls[i] == eps) { ar[i] += a; return; }
            if (cls[i] < eps) {
                cls.insert(cls.begin() + static_cast<std::ptrdiff_t>(i), eps);
                ar.insert(ar.begin() + static_cast<std::ptrdiff_t>(i), a);
                return;
            }
        }
        cls.push_back(eps);
        ar.push_back(a);
    }

    void add_one(const V3d& corner, uint8_t dir, double du, double dv) {
        Gauss_Patch_Collection* col = nullptr;
        for (auto& c : g.collections)
            if (c.du == du && c.dv == dv) { col = &c; break; }
        if (!col) {
            g.collections.push_back(Gauss_Patch_Collection{du, dv, 0.0, {}});
            col = &g.collections.back();
        }
        col->points.push_back(Gauss_Patch_Point{corner, dir, 0});
        col->area += du * dv;
        g.total_area += du * dv;
    }

    double layer_eps(int32_t l) const {
        return (l >= 0 && l < static_cast<int32_t>(w.layers.size())) ? w.layers[l].permittivity : 1.0;
    }

    // Cuts a horizontal patch where metal of the facing layer continues the conductor.
    void split_at_metal(const V3d& corner, double sx, double sy, int32_t facing, double z, uint8_t dir,
                        double eps) {
        const Layer& f = w.layers[facing];
        const double bw = w.x_max - w.x_min, bh = w.y_max - w.y_min;
        if (f.width <= 0 || f.height <= 0 || bw <= 0.0 || bh <= 0.0) {
            add_one(corner, dir, sx, sy);
            book_permittivity(eps, sx * sy);
            return;
        }
        const double fpx = bw / f.width, fpy = bh / f.height;
        const int32_t c0 = static_cast<int32_t>(corner.x * (f.width / bw));
        const int32_t c1 = static_cast<int32_t>((corner.x + sx) * (f.width / bw));
        const int32_t r0 = static_cast<int32_t>(corner.y * (f.height / bh));
        const int32_t r1 = static_cast<int32_t>((corner.y + sy) * (f.height / bh));
        struct Piece { double x, y, sx, sy; };
        Piece pieces[64];
        std::vector<Piece> many;
        size_t np = 0;
        bool touched = false;
        auto push = [&](double x, double y, double a, double b) {
            if (np < 64) pieces[np++] = Piece{x, y, a, b};
            else many.push_back(Piece{x, y, a, b});
        };
        for (int32_t r = r0; r <= r1; ++r)
            for (int32_t c = c0; c <= c1; ++c) {
                if (metal_at(w, c, r, facing)) { touched = true; continue; }
                int code = 0;
                if (metal_at(w, c - 1, r - 1, facing)) code |= 1;
                if (metal_at(w, c + 1, r - 1, facing)) code |= 2;
                if (metal_at(w, c - 1, r + 1, facing)) code |= 4;
                if (metal_at(w, c + 1, r + 1, facing)) code |= 8;
                const double x = c * fpx, y = r * fpy, hx = fpx / 2, hy = fpy / 2;
                if (code == 0) { push(x, y, fpx, fpy); continue; }
                touched = true;
                const bool LL = code == 4, LR = code == 1 || code == 8 || code == 9;
                const bool UL = code == 1 || code == 4 || code == 2 || code == 3 || code == 5 || code == 6 || code == 7;
                if (LL) push(x, y, hx, hy);
                if (LR) push(x + hx, y, hx, hy);
                if (UL) push(x, y + hy, hx, hy);
                push(x + hx, y + hy, hx, hy);  // every code keeps the upper-right quarter
            }
        if (!touched) {
            add_one(corner, dir, sx, sy);
            book_permittivity(eps, sx * sy);
            return;
        }
        auto emit = [&](Piece p) {
            const double ex = corner.x + sx, ey = corner.y + sy;
            if (p.x < corner.x) { p.sx -= corner.x - p.x; p.x = corner.x; }
            if (p.y < corner.y) { p.sy -= corner.y - p.y; p.y = corner.y; }
            if (p.x + p.sx > ex) p.sx = ex - p.x;
            if (p.y + p.sy > ey) p.sy = ey - p.y;
            if (p.sx <= 0.0 || p.sy <= 0.0 || p.x >= ex || p.y >= ey) return;
            add_one(V3d(p.x, p.y, z), dir, p.sx, p.sy);
            book_permittivity(eps, p.sx * p.sy);
        };
        for (size_t i = 0; i < np; ++i) emit(pieces[i]);
        for (const Piece& p : many) emit(p);
    }

    void add_patch(const V3d& corner, const V3d& normal, const V3d& size, int32_t layer) {
        uint8_t dir;
        if (normal.x != 0.0) dir = normal.x > 0 ? 2 : 1;
        else if (normal.y != 0.0) dir = normal.y > 0 ? 4 : 3;
        else if (normal.z != 0.0) dir = normal.z > 0 ? 6 : 5;
        else {
            debug_out() << "WARNING, NON NORMALIZED NORMAL" << std::endl;
            dir = 2;
        }
        const int32_t nl = static_cast<int32_t>(w.layers.size());
        if (dir == 5 || dir == 6) {
            const int32_t facing = dir == 6 ? layer + 1 : layer - 1;
            if (facing >= 0 && facing < nl)
                split_at_metal(corner, size.x, size.y, facing, corner.z, dir, w.layers[facing].permittivity);
            else {
                add_one(corner, dir, size.x, size.y);
                book_permittivity(1.0, size.x * size.y);
            }
            return;
        }
        const double du = dir <= 2 ? size.y : size.x, dv = size.z;
        add_one(corner, dir, du, dv);
        book_permittivity(layer_eps(layer - 1), du * dv / 2);
        book_permittivity(layer_eps(layer + 1), du * dv / 2);
    }

    void emit_run(int32_t x0, int32_t n, int32_t y, int32_t L, uint32_t f) {
        const Layer& l = w.layers[L];
        const double px = (w.x_max - w.x_min) / l.width, py = (w.y_max - w.y_min) / l.height;
        const double off = gauss_offset(w, L);
        double zl = top_of_layer(w, L);
        if (l.thickness != 0.0) zl -= gauss_offset(w, L + 1) + gauss_offset(w, L);
        const double zb = zl - off, zt = zl + off, h = 2 * off;
        auto P = [&](double a, double b, double z) { return V3d(a * px, b * py, z); };
        const bool E = f & F_E, N = f & F_N, W = f & F_W, S = f & F_S;
        const bool SE = f & F_SE, NE = f & F_NE, NW = f & F_NW, SW = f & F_SW;
        const double xa = x0 - 0.5, xe = x0 + n - 0.5, ya = y - 0.5, yb = y + 0.5, yc = y + 1.5;
        auto horizontal = [&](double xs, double ys, double sx, double sy) {
            add_patch(P(xs, ys, zt), V3d(0, 0, 1), V3d(sx * px, sy * py, 0), L);
            add_patch(P(xs, ys, zb), V3d(0, 0, -1), V3d(sx * px, sy * py, 0), L);
        };
        auto side_x = [&](double xs, double ys, double sy, double nx) {
            add_patch(P(xs, ys, zb), V3d(nx, 0, 0), V3d(0, sy * py, h), L);
        };
        auto side_y = [&](double xs, double ys, double sx, double ny) {
            add_patch(P(xs, ys, zb), V3d(0, ny, 0), V3d(sx * px, 0, h), L);
        };
        // A: the run's own cells.
        horizontal(xa, ya, n, 1);
        if (W && SW) side_x(xa, ya, 1, -1);
        if (S && SW) side_y(xa, ya, n, -1);
        const bool B = E, C = N, D = E && N && NE;
        if (B) {
            horizontal(xe, ya, 1, 1);
            if (S && SE) side_y(xe, ya, 1, -1);
            if (SE) side_x(xe + 1, ya, 1, +1);
        }
        if (C) {
            // With metal to the north-west the first cell's corner is the inner corner of a step,
            // and the pixel there already covers it (its B cell): covering it again would count
            // that flux twice.
            if (NW) horizontal(xa, yb, n, 1);
            else if (n > 1) horizontal(xa + 1, yb, n - 1, 1);
            if (W && NW) side_x(xa, yb, 1, -1);
            if (NW) side_y(xa, yc, n, +1);
        }
        if (D) {
            horizontal(xe, yb, 1, 1);
            side_x(xe + 1, yb, 1, +1);
            side_y(xe, yc, 1, +1);
        }
    }

    // Without patches only the electrode's pixels are marked and counted: the same pixels as
    // run() (four neighbours in a layer, the pixel at the same place in the layers above and
    // below), filled a row run at a time, without edge flags. Loading a project and every
    // run build the world this way; a large ground plane made it most of a load's time.
    void stamp(const V3i& seed) {
        queue.clear();
        head = 0;
        queue.push_back(seed);
        const int32_t nl = static_cast<int32_t>(w.layers.size());
        while (head < queue.size()) {
            const V3i p = queue[head++];
            const int32_t z = p.z;
            const Layer_Cells here = layer_cells(z);
            if (!here.free_metal(p.x, p.y)) continue;
            if (bins && z >= static_cast<int32_t>(bins->size()))
                throw std::out_of_range("bin maps shorter than the layer count in build_gauss_surface");
            int32_t x0, x1;
            here.free_run(p.x, p.y, x0, x1);
            if (here.row_whole(p.y, x0, x1))
                std::fill_n(here.cells + x0 + static_cast<int64_t>(here.cell_width) * p.y, x1 - x0 + 1, value);
            else
                for (int32_t x = x0; x <= x1; ++x) here.cell(x, p.y) = value;
            take_pixels(x0, x1, p.y, z);
            const int32_t n = x1 - x0 + 1;
            g.pixel_count += static_cast<uint64_t>(n);
            g.total_area += n;
            // One seed per run of free metal in the rows above and below.
            for (int32_t y : {p.y + 1, p.y - 1}) {
                if (!here.row_has_free_metal(y, x0, x1)) continue;
                bool in_run = false;
                here.for_row(y, x0, x1, [&](int32_t x, bool f) {
                    if (f && !in_run) queue.emplace_back(x, y, z);
                    in_run = f;
                });
            }
            for (int32_t dz : {1, -1}) {
                const int32_t to = z + dz;
                if (to < 0 || to >= nl || w.layers[to].pixels.empty()) continue;
                const Layer &a = w.layers[z], &b = w.layers[to];
                if (a.width == b.width && a.height == b.height) {
                    // The same raster: the pixel at the same place is the same pixel.
                    const Layer_Cells there = layer_cells(to);
                    if (there.row_has_free_metal(p.y, x0, x1))
                        there.for_row(p.y, x0, x1, [&](int32_t x, bool f) {
                            if (f) queue.emplace_back(x, p.y, to);
                        });
                    continue;
                }
                for (int32_t x = x0; x <= x1; ++x) {
                    const V3i q = pixel_on_layer(w, V3i(x, p.y, z), to);
                    if (q.z == to && metal_at(w, q.x, q.y, q.z) && cell(q) == 0) queue.push_back(q);
                }
            }
        }
    }

    void run(const V3i& seed) {
        queue.clear();
        queue.push_back(seed);
        head = 0;
        const int32_t nl = static_cast<int32_t>(w.layers.size());
        while (head < queue.size()) {
            V3i p = queue[head++];
            if (taken(p)) continue;
            if (bins && p.z >= static_cast<int32_t>(bins->size()))
                throw std::out_of_range("bin maps shorter than the layer count in build_gauss_surface");
            take(p);
            const uint32_t f = examine(p);
            g.pixel_count += 1;
            if (!patches) g.total_area += 1.0;
            const Layer& l = w.layers[p.z];
            int32_t x0 = p.x, n = 1;
            // Extend the run to the left, then to the right.
            for (int32_t x = p.x - 1; x >= 0; --x) {
                const V3i q(x, p.y, p.z);
                if (!metal_at(w, x, p.y, p.z) || taken(q)) break;
                if (examine(q) != f) break;
                take(q);
                g.pixel_count += 1;
                if (!patches) g.total_area += 1.0;
                x0 = x;
                ++n;
            }
            for (int32_t x = p.x + 1; x < l.width; ++x) {
                const V3i q(x, p.y, p.z);
                if (!metal_at(w, x, p.y, p.z) || taken(q)) break;
                if (examine(q) != f) break;
                take(q);
                g.pixel_count += 1;
                if (!patches) g.total_area += 1.0;
                ++n;
            }
            take_pixels(x0, x0 + n - 1, p.y, p.z);
            if (patches && p.z < nl) emit_run(x0, n, p.y, p.z, f);
        }
    }
};

}  // namespace

void Gauss::update_cumulative_area() {
    start_hint_stamp = 0;  // new or changed patches carry no hints yet (attach_start_hints)
    cumulative_area.resize(collections.size());
    double s = 0.0;
    for (size_t i = 0; i < collections.size(); ++i) {
        s += collections[i].area;
        cumulative_area[i] = s;
    }
    for (auto& st : strata) st = Gauss_Stratum{};
    for (size_t i = 0; i < collections.size(); ++i) {
        const auto& c = collections[i];
        for (size_t k = 0; k < c.points.size(); ++k) {
            const uint8_t dir = c.points[k].direction;
            Gauss_Stratum& st = strata[dir >= 1 && dir <= 6 ? dir - 1 : 1];
            if (st.pieces.empty() || st.pieces.back().collection != i) st.pieces.push_back({static_cast<uint32_t>(i), {}});
            st.pieces.back().points.push_back(static_cast<uint32_t>(k));
        }
    }
    for (auto& st : strata) {
        double a = 0.0;
        for (const auto& piece : st.pieces) {
            const auto& c = collections[piece.collection];
            a += static_cast<double>(piece.points.size()) * c.du * c.dv;
            st.cumulative_area.push_back(a);
        }
        st.area = a;
        // Sixty-four slices per piece (at least two, at most 4096 slices unless two per piece need
        // more): nearly every slice then lies inside one piece, which answers for every area in it
        // without a comparison. A slice counts as inside its piece only with a margin far above the
        // rounding of the slice's bounds and of the draw's own slice index.
        if (a > 0.0 && st.pieces.size() > 1) {
            const size_t n = st.pieces.size();
            const size_t slices = std::min(64 * n, std::max<size_t>(2 * n, 4096));
            const double margin = 1e-9 * a;
            const auto& sums = st.cumulative_area;
            st.guide.resize(slices);
            for (size_t b = 0; b < slices; ++b) {
                const double lower = a * (static_cast<double>(b) / static_cast<double>(slices));
                const double upper = a * (static_cast<double>(b + 1) / static_cast<double>(slices));
                const size_t i = static_cast<size_t>(std::upper_bound(sums.begin(), sums.end(), lower) - sums.begin());
                const bool inside = i < n && (i == 0 || sums[i - 1] < lower - margin) && sums[i] > upper + margin;
                st.guide[b] = static_cast<uint32_t>(i) | (inside ? Gauss_Stratum::guide_inside : 0u);
            }
            st.guide_scale = static_cast<double>(slices) / a;
        }
    }
    for (size_t k = 0; k < gauss_strata; ++k) {
        size_t j = k;
        while (j > 0 && !(strata[j].area > 0.0)) --j;
        drawn_stratum[k] = static_cast<uint8_t>(j);
    }
}

size_t Gauss_Stratum::piece_holding(double f) const {
    const size_t n = cumulative_area.size();
    if (guide.empty())
        return static_cast<size_t>(std::upper_bound(cumulative_area.begin(), cumulative_area.end(), f) -
                                   cumulative_area.begin());
    // Any start gives the same answer: the walks below and above end on the first sum above f,
    // since the sums never fall. The guide only makes the walks short.
    const double scaled = f * guide_scale;
    const uint32_t entry = guide[scaled > 0.0 ? std::min(static_cast<size_t>(scaled), guide.size() - 1) : 0];
    // A slice inside one piece: every area whose slice it is lies in that piece (a slice of no
    // number holds none).
    if ((entry & guide_inside) != 0 && f == f) return entry & ~guide_inside;
    size_t i = entry & ~guide_inside;
    while (i > 0 && cumulative_area[i - 1] > f) --i;
    while (i < n && !(cumulative_area[i] > f)) ++i;
    return i;
}

bool Gauss::strata_ready() const {
    if (collections.empty() || cumulative_area.size() != collections.size()) return false;
    size_t points = 0, listed = 0;
    for (const auto& c : collections) points += c.points.size();
    for (const auto& st : strata)
        for (const auto& piece : st.pieces) {
            if (piece.collection >= collections.size()) return false;
            listed += piece.points.size();
        }
    return points == listed;
}

std::mutex& gauss_build_lock() {
    static std::mutex lock;
    return lock;
}

double finger_clearance_of_layer(const World& w, int32_t L) {
    const Finger_Probe& f = w.finger_probe;
    if (!f.enabled || L < 0 || L >= static_cast<int32_t>(w.layers.size())) return INFINITY;
    const double top = top_of_layer(w, L), bottom = top - w.layers[L].thickness;
    const double stack = top_of_layer(w, static_cast<int32_t>(w.layers.size()) - 1);
    double clearance = INFINITY;
    for (const V3d& p : f.positions) clearance = std::min(clearance, f.touch_from_bottom ? bottom + p.z : stack + p.z - top);
    return clearance;
}

double gauss_offset(const World& w, int32_t L) {
    const int32_t n = static_cast<int32_t>(w.layers.size());
    if (L < 0 || L >= n) return 0.0;
    const Layer& l = w.layers[L];
    if (l.type == 1) {
        double a = L + 1 < n ? w.layers[L + 1].thickness : 1e15;
        if (L > 0) a = std::min(w.layers[L - 1].thickness, a);
        double c = a / 2;
        const double pixel = w.dpi > 0 ? 1.0 / w.dpi : c;
        if (c > pixel && w.limit_gauss_offset_to_pixel) c = pixel;
        // A face beyond the finger would start walks inside it, where a touched walk reads the
        // finger's potential instead of the field around the electrode: with the finger less
        // than a pixel above the copper the touched self capacitance fell below the untouched
        // one. Half the clearance also keeps the first step (up to the face's distance from
        // the layer) off the finger.
        const double clearance = finger_clearance_of_layer(w, L);
        if (clearance > 0 && clearance < INFINITY) c = std::min(c, clearance / 2);
        return c;
    }
    auto electric_offset = [&](int32_t k) { return (k >= 0 && k < n && w.layers[k].type == 1) ? gauss_offset(w, k) : 0.0; };
    return 0.5 * (l.thickness - electric_offset(L + 1) - electric_offset(L - 1));
}

void build_gauss_surface(Gauss& gauss, std::vector<Electrode_Map_Ptr> maps, const World& world,
                         const V3i& seed, int32_t value, bool build_patches,
                         const std::vector<Zeroed_Raster<int16_t>>* bin_maps) {
    std::lock_guard<std::mutex> lock(gauss_build_lock());
    gauss.collections.clear();
    gauss.area_per_permittivity.clear();
    gauss.permittivity_classes.clear();
    gauss.cumulative_area.clear();
    gauss.total_area = 0.0;
    gauss.pixel_count = 0;
    gauss.pixel_min = V3i(std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(),
                          std::numeric_limits<int32_t>::max());
    gauss.pixel_max = V3i(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min(),
                          std::numeric_limits<int32_t>::min());
    gauss.dilation = 0;
    gauss.side_step = 0.0;
    gauss.to_layers = gauss.toward_metal = false;
    gauss.side_focus_width = 0.0;
    gauss.seed = seed;
    if (!metal_at(world, seed.x, seed.y, seed.z)) return;
    Builder b{gauss, maps, world, value, build_patches, bin_maps, {}, 0};
    const int32_t c = b.cell(seed);
    if (c >= 1 && c != value) return;
    try {
        if (build_patches)
            b.run(seed);
        else
            b.stamp(seed);
    } catch (...) {
        gauss.update_cumulative_area();
        throw;
    }
    gauss.update_cumulative_area();
}

bool build_gauss_surface_from_stamp(Gauss& gauss, const std::vector<Electrode_Map_Ptr>& maps, const World& world,
                                    const V3i& seed, int32_t value, const std::vector<Zeroed_Raster<int16_t>>* bin_maps) {
    // The builder's maps are only read (seen is set): a copy of the pointers, as the writing build takes.
    std::vector<Electrode_Map_Ptr> read = maps;
    std::lock_guard<std::mutex> lock(gauss_build_lock());
    Gauss g;
    g.pixel_min = V3i(std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(),
                      std::numeric_limits<int32_t>::max());
    g.pixel_max = V3i(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min(),
                      std::numeric_limits<int32_t>::min());
    g.seed = seed;
    if (!metal_at(world, seed.x, seed.y, seed.z)) return false;
    std::vector<std::vector<uint8_t>> seen(maps.size());
    Builder b{g, read, world, value, true, bin_maps, {}, 0, &seen};
    if (b.cell(seed) != value) return false;
    b.run(seed);
    if (b.unstamped || !g.has_pixel_box()) return false;
    // The writing build clears the number within the last build's box first: a pixel there that
    // holds it and is no longer the conductor's would lose it. None may, nor outside the new box.
    // Without a last box that build clears every map.
    V3i lo(0, 0, 0), hi(std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(),
                        std::numeric_limits<int32_t>::max());
    if (gauss.has_pixel_box()) {
        lo = V3i(std::min(g.pixel_min.x, gauss.pixel_min.x), std::min(g.pixel_min.y, gauss.pixel_min.y),
                 std::min(g.pixel_min.z, gauss.pixel_min.z));
        hi = V3i(std::max(g.pixel_max.x, gauss.pixel_max.x), std::max(g.pixel_max.y, gauss.pixel_max.y),
                 std::max(g.pixel_max.z, gauss.pixel_max.z));
    }
    uint64_t marked = 0;
    for (int32_t z = std::max(0, lo.z); z <= hi.z && z < static_cast<int32_t>(maps.size()); ++z) {
        const auto& m = maps[static_cast<size_t>(z)];
        if (!m) continue;
        for (int32_t y = std::max(0, lo.y); y <= std::min(m->height - 1, hi.y); ++y)
            for (int32_t x = std::max(0, lo.x); x <= std::min(m->width - 1, hi.x); ++x) {
                const size_t i = static_cast<size_t>(x) + static_cast<size_t>(m->width) * static_cast<size_t>(y);
                marked += i < m->values.size() && m->values[i] == value;
            }
    }
    if (marked != g.pixel_count) return false;
    g.update_cumulative_area();
    gauss = std::move(g);
    return true;
}

double gauss_sequence_fraction(uint64_t sequence) {
    // Bit i (0..30) of m weighs 2^-(i+1); any bit from 31 upwards counts once as 2^-32. The
    // sum is exact in a double, so it is the 32-bit integer of those bits, reversed, times
    // 2^-32: no branch on the (random) bits.
    const uint64_t m = sequence >> 1;
    uint32_t r = static_cast<uint32_t>(m & 0x7FFFFFFFu);
    r = ((r >> 1) & 0x55555555u) | ((r & 0x55555555u) << 1);
    r = ((r >> 2) & 0x33333333u) | ((r & 0x33333333u) << 2);
    r = ((r >> 4) & 0x0F0F0F0Fu) | ((r & 0x0F0F0F0Fu) << 4);
    r = ((r >> 8) & 0x00FF00FFu) | ((r & 0x00FF00FFu) << 8);
    r = (r >> 16) | (r << 16);
    r |= static_cast<uint32_t>((m >> 31) != 0);
    return static_cast<double>(r) * 0x1p-32;
}

namespace {
bool draw_point(const Gauss& g, Walk_Random_State& st, double t, Gauss_Patch_Point& out, bool print,
                bool fresh) {
    const double f = t * g.total_area;
    size_t idx = g.collections.size();
    if (!g.cumulative_area.empty() && g.cumulative_area.size() == g.collections.size()) {
        idx = static_cast<size_t>(std::upper_bound(g.cumulative_area.begin(), g.cumulative_area.end(), f) -
                                  g.cumulative_area.begin());
    } else {
        double r = f;
        for (idx = 0; idx < g.collections.size(); ++idx) {
            if (r < g.collections[idx].area) break;
            r -= g.collections[idx].area;
        }
    }
    // Rounding can leave the drawn area just past the last sum: that belongs to the last one.
    if (idx >= g.collections.size() && !g.collections.empty() && f <= g.total_area * (1.0 + 1e-12) && g.total_area > 0)
        idx = g.collections.size() - 1;
    if (idx >= g.collections.size() || g.collections[idx].points.empty()) {
        if (print && !fresh) {
            debug_out() << "flood " << g.seed.x << " " << g.seed.y << " " << g.seed.z << "\n"
                      << "i " << idx << " surface_collections.size() " << g.collections.size() << "\n"
                      << "src/generate_gauss_surface" << " " << 1081 << std::endl;
        }
        return false;
    }
    const Gauss_Patch_Collection& c = g.collections[idx];
    const double u1 = st.next_uniform();
    int64_t k = static_cast<int64_t>(u1 * static_cast<double>(c.points.size()));
    k = std::clamp<int64_t>(k, 0, static_cast<int64_t>(c.points.size()) - 1);
    out = c.points[static_cast<size_t>(k)];
    const double a = st.next_uniform() * c.du;
    const double b = st.next_uniform() * c.dv;
    switch (out.direction) {
        case 5: case 6: out.position += V3d(a, b, 0); break;
        case 3: case 4: out.position += V3d(a, 0, b); break;
        case 1: case 2: out.position += V3d(0, a, b); break;
        default:
            debug_out() << "NO DIR SET";
            out.position += V3d(0, a, b);
            out.direction = 2;
    }
    return true;
}
}  // namespace

bool sample_gauss_surface_point(const Gauss& g, Walk_Random_State& st, uint64_t sequence, Gauss_Patch_Point& out,
                                bool print_failure) {
    return draw_point(g, st, gauss_sequence_fraction(sequence), out, print_failure, false);
}

namespace {
// By selects: a start's direction follows no pattern. Every coordinate takes its sum, a zero
// included, as the three-way choice of offsets did.
void offset_in_patch(Gauss_Patch_Point& out, double a, double b) {
    const uint8_t d = out.direction;
    const bool z_face = d == 5 || d == 6, y_face = d == 3 || d == 4;
    out.position.x += z_face || y_face ? a : 0.0;
    out.position.y += z_face ? b : (y_face ? 0.0 : a);
    out.position.z += z_face ? 0.0 : b;
    if (!z_face && !y_face) out.direction = d == 1 ? 1 : 2;
}
}  // namespace

bool sample_planned_gauss_surface_point(const Gauss& g, Walk_Random_State& st, uint64_t sequence,
                                        const Gauss_Start_Plan& plan, Gauss_Patch_Point& out, int32_t& stratum,
                                        double& factor, double rotation) {
    double t = gauss_sequence_fraction(sequence) + rotation;
    if (t >= 1.0) t -= 1.0;
    factor = 1.0;
    if (!plan.active) {
        if (!draw_point(g, st, t, out, false, false)) return false;
        stratum = out.direction >= 1 && out.direction <= 6 ? out.direction - 1 : 1;
        return true;
    }
    // The stratum whose share holds t (strata without walks have no share); t's place within
    // that share places the point, so the sequence spreads the walks within each stratum too.
    // The sums never fall, so the first one above t is at the count of those that are not: a
    // count, not a loop whose exit depends on the random t.
    size_t k = 0;
    for (size_t j = 0; j + 1 < gauss_strata; ++j) k += !(t < plan.cumulative[j]);
    k = g.drawn_stratum[k];
    const Gauss_Stratum& S = g.strata[k];
    const double lo = k > 0 ? plan.cumulative[k - 1] : 0.0, share = plan.cumulative[k] - lo;
    if (!(S.area > 0.0) || !(share > 0.0) || S.cumulative_area.empty()) return false;
    const double f = std::clamp((t - lo) / share, 0.0, 1.0) * S.area;
    size_t i = std::min(S.piece_holding(f), S.pieces.size() - 1);
    const Gauss_Stratum_Piece& piece = S.pieces[i];
    const Gauss_Patch_Collection& c = g.collections[piece.collection];
    int64_t j = static_cast<int64_t>(st.next_uniform() * static_cast<double>(piece.points.size()));
    j = std::clamp<int64_t>(j, 0, static_cast<int64_t>(piece.points.size()) - 1);
    out = c.points[piece.points[static_cast<size_t>(j)]];
    const double a = st.next_uniform() * c.du;
    const double b = st.next_uniform() * c.dv;
    offset_in_patch(out, a, b);
    stratum = static_cast<int32_t>(k);
    factor = plan.factor[k];
    return true;
}

Gauss_Start_Plan plan_gauss_starts(const Gauss& g, const std::array<double, gauss_strata>& pairs,
                                   const std::array<double, gauss_strata>& squares, double min_pairs) {
    Gauss_Start_Plan plan;
    double area = 0.0, n = 0.0, q = 0.0;
    for (size_t k = 0; k < gauss_strata; ++k) {
        area += g.strata[k].area;
        n += pairs[k];
        q += squares[k];
    }
    if (!(area > 0.0) || n < min_pairs || !(q > 0.0) || !std::isfinite(q) || !g.strata_ready()) return plan;
    // A stratum's mean square leans on the mean of all by this many pairs' worth.
    constexpr double prior_pairs = 16.0;
    constexpr double by_area = 0.3;
    const double mean_square = q / n;
    std::array<double, gauss_strata> want{};
    double total = 0.0;
    for (size_t k = 0; k < gauss_strata; ++k) {
        const double a = g.strata[k].area / area;
        want[k] = a * std::sqrt((squares[k] + prior_pairs * mean_square) / (pairs[k] + prior_pairs));
        total += want[k];
    }
    if (!(total > 0.0) || !std::isfinite(total)) return plan;
    double running = 0.0;
    for (size_t k = 0; k < gauss_strata; ++k) {
        const double a = g.strata[k].area / area;
        const double share = (1 - by_area) * want[k] / total + by_area * a;
        running += share;
        plan.cumulative[k] = running;
        plan.factor[k] = share > 0.0 ? a / share : 0.0;
    }
    plan.cumulative[gauss_strata - 1] = 1.0;
    plan.active = true;
    return plan;
}

bool resample_gauss_surface_point(const Gauss& g, Walk_Random_State& st, Gauss_Patch_Point& out) {
    const double u0 = st.next_uniform();
    return draw_point(g, st, u0, out, false, true);
}

namespace {

// Largest growth (whole pixels) the geometry allows around the pixels `own` of layer `L`, and the
// heights of the top and bottom faces for a growth k. -1 when the standard surface must stay.
// How many gaps wide a conductor must be, at the least, for its face toward the metal across a gap
// to move out (gauss_dilation_toward_metal).
constexpr double toward_metal_width_in_gaps = 8.0;

struct Growth_Limits {
    int32_t by_metal = 0;         // keeps (k + 1/2) pixels from other metal
    int32_t by_board = 0;         // keeps the surface on the board
    int32_t by_board_half = 0;    // half the gap to the board's edge
    double above = 0.0, below = 0.0;  // room for the top and bottom faces (inches)
    double layers = 0.0;              // the thinner neighbouring dielectric (inches)
};

}  // namespace

int32_t build_dilated_gauss_surface(Gauss& g, std::vector<Electrode_Map_Ptr> maps, const World& w,
                                    const V3i& seed, int32_t value, int32_t pixels,
                                    const std::vector<Zeroed_Raster<int16_t>>* bin_maps, Gauss* standard,
                                    bool build_standard) {
    if (build_standard) build_gauss_surface(g, maps, w, seed, value, true, bin_maps);
    if (pixels == 0 || !g.has_patches()) return 0;
    std::lock_guard<std::mutex> lock(gauss_build_lock());
    const int32_t nl = static_cast<int32_t>(w.layers.size()), L = seed.z;
    if (L < 0 || L >= nl || L >= static_cast<int32_t>(maps.size()) || !maps[L]) return 0;
    const Layer& l = w.layers[L];
    const electrode_map& m = *maps[L];
    const int32_t W = l.width, H = l.height;
    const double bw = w.x_max - w.x_min, bh = w.y_max - w.y_min;
    if (l.type != 1 || l.thickness != 0.0 || W <= 0 || H <= 0 || m.width != W || m.height != H ||
        m.values.size() != static_cast<size_t>(W) * H || bw <= 0 || bh <= 0)
        return 0;
    // Bodies the surface cannot be checked against keep the standard surface.
    if (w.droplet_layer.enabled || w.area_probe.enabled || w.model_finger_probe.use_model ||
        (w.use_3D_models && !w.world_models.empty()))
        return 0;
    // The conductor continues on another layer.
    if (!g.has_pixel_box() || g.pixel_min.z != L || g.pixel_max.z != L) return 0;
    for (int32_t i : {L - 1, L + 1})
        if (i >= 0 && i < nl && w.layers[i].type == 1) return 0;

    const double px = bw / W, py = bh / H, pmin = std::min(px, py);
    const double z0 = top_of_layer(w, L);
    auto own = [&](int32_t x, int32_t y) { return m.values[static_cast<size_t>(x) + static_cast<size_t>(W) * y] == value; };

    // The conductor's bounding box and the growth the board, the layers and the request allow;
    // then other metal only where it can bound that growth further (other metal at a chessboard
    // distance of 2k + 3 or more leaves a growth of k free), in a window that far around the box.
    // Every table below covers its window alone: the board's raster, once per surface and
    // candidate, had been most of the serial time before each electrode's run.
    const int32_t x_lo = g.pixel_min.x, x_hi = g.pixel_max.x, y_lo = g.pixel_min.y, y_hi = g.pixel_max.y;
    if (x_lo < 0 || y_lo < 0 || x_hi >= W || y_hi >= H) return 0;
    constexpr int32_t max_growth = 64;
    Growth_Limits lim;
    // The grown cells centred on pixel corners must stay inside the board.
    lim.by_board = std::min({x_lo - 1, W - 2 - x_hi, y_lo - 1, H - 2 - y_hi});
    // The board's edge counted as metal one pixel outside it.
    lim.by_board_half = std::min({(x_lo - 1) / 2, (W - 2 - x_hi) / 2, (y_lo - 1) / 2, (H - 2 - y_hi) / 2});
    if (x_lo < 1 || y_lo < 1 || W - 2 - x_hi < 0 || H - 2 - y_hi < 0) lim.by_board = lim.by_board_half = 0;
    const double unbounded = 1e300;
    lim.above = L + 1 < nl ? w.layers[L + 1].thickness : unbounded;
    lim.below = L > 0 ? w.layers[L - 1].thickness : unbounded;
    lim.layers = std::min(lim.above, lim.below);
    if (w.finger_probe.enabled && !w.finger_probe.positions.empty()) {
        // The finger (glove included) stands its height above the top of the stack, or below
        // its bottom: the face towards it keeps below half the clearance. The growth in the
        // plane still follows the layers: only that face comes closer.
        const double clearance = finger_clearance_of_layer(w, L);
        if (!(clearance > 0)) return 0;
        if (w.finger_probe.touch_from_bottom) lim.below = std::min(lim.below, clearance);
        else lim.above = std::min(lim.above, clearance);
    }
    // Toward the metal across: the outline stays the standard surface's; only the faces that look
    // across a dielectric at metal beyond it move (below).
    const bool toward_metal = pixels == gauss_dilation_toward_metal;
    // A face that looks across a dielectric at metal over the conductor (the other plate, a ground
    // plane) carries most of the flux, in a field nearly uniform: a first step as long as half the
    // gap gives a pair whose two walks end apart, where from a pixel out they differ by the rare
    // walk alone. A face towards a thick layer with nothing beyond it stays at the standard
    // height: walks from far out there wander long for little flux. Only a conductor wide beside
    // the gap sends most of its flux across it (the fringe at its edges carries a share of about
    // the gap over the width): a button or a strip a few gaps wide is served better by the
    // surfaces grown on all sides or to the layers.
    auto metal_across = [&](int32_t dielectric, int32_t beyond) {
        if (dielectric < 0 || dielectric >= nl || beyond < 0 || beyond >= nl) return false;
        const Layer& d = w.layers[dielectric];
        const Layer& f = w.layers[beyond];
        const double narrower = std::min((x_hi - x_lo + 1) * px, (y_hi - y_lo + 1) * py);
        if (d.type == 1 || !(d.thickness > 0) || narrower < toward_metal_width_in_gaps * d.thickness || f.type != 1 ||
            f.width <= 0 || f.height <= 0)
            return false;
        for (int32_t y = y_lo; y <= y_hi; ++y)
            for (int32_t x = x_lo; x <= x_hi; ++x)
                if (own(x, y) && metal_at(w, static_cast<int32_t>(static_cast<int64_t>(x) * f.width / W),
                                          static_cast<int32_t>(static_cast<int64_t>(y) * f.height / H), beyond))
                    return true;
        return false;
    };
    const bool across_above = toward_metal && metal_across(L + 1, L + 2);
    const bool across_below = toward_metal && metal_across(L - 1, L - 2);
    if (toward_metal && !across_above && !across_below) return 0;
    int32_t k;
    if (toward_metal) {
        k = 0;
    } else if (pixels > 0) {
        k = std::min({pixels, max_growth, lim.by_board});
    } else {
        const double thinner = lim.layers;
        const int32_t by_layers =
            thinner >= unbounded ? max_growth : static_cast<int32_t>(std::floor(thinner / 2 / pmin * (1 + 1e-12)));
        k = std::min({max_growth, lim.by_board_half, by_layers});
    }
    if (k <= 0 && !toward_metal) return 0;

    const int32_t reach = 2 * k + 3;
    const int32_t wx0 = std::max(0, x_lo - reach), wx1 = std::min(W - 1, x_hi + reach);
    const int32_t wy0 = std::max(0, y_lo - reach), wy1 = std::min(H - 1, y_hi + reach);
    const int32_t ww = wx1 - wx0 + 1, wh = wy1 - wy0 + 1;
    const size_t window_cells = static_cast<size_t>(ww) * wh;
    auto at_window = [&](int32_t x, int32_t y) { return static_cast<size_t>(x - wx0) + static_cast<size_t>(ww) * (y - wy0); };
    // Other metal: the layer's own raster, and vias of the dielectrics on either side, mapped
    // onto this layer's pixels (every pixel a via pixel overlaps).
    std::vector<uint8_t> other(window_cells, 0);
    for (int32_t y = wy0; y <= wy1; ++y)
        for (int32_t x = wx0; x <= wx1; ++x)
            if (!own(x, y) && metal_at(w, x, y, L)) other[at_window(x, y)] = 1;
    for (int32_t i : {L - 1, L + 1}) {
        if (i < 0 || i >= nl) continue;
        const Layer& f = w.layers[i];
        if (f.width <= 0 || f.height <= 0) continue;
        // The pixels of f whose footprint may reach into the window (one more on each side).
        const int32_t c0 = std::max(0, static_cast<int32_t>(std::floor(static_cast<double>(wx0) * f.width / W)) - 1);
        const int32_t c1 = std::min(f.width - 1, static_cast<int32_t>(std::ceil(static_cast<double>(wx1 + 1) * f.width / W)) + 1);
        const int32_t r0 = std::max(0, static_cast<int32_t>(std::floor(static_cast<double>(wy0) * f.height / H)) - 1);
        const int32_t r1 = std::min(f.height - 1, static_cast<int32_t>(std::ceil(static_cast<double>(wy1 + 1) * f.height / H)) + 1);
        for (int32_t r = r0; r <= r1; ++r)
            for (int32_t c = c0; c <= c1; ++c) {
                if (!metal_at(w, c, r, i)) continue;
                const int32_t xa = std::max(wx0, static_cast<int32_t>(std::floor(static_cast<double>(c) * W / f.width)));
                const int32_t xb = std::min(wx1, static_cast<int32_t>(std::ceil(static_cast<double>(c + 1) * W / f.width)) - 1);
                const int32_t ya = std::max(wy0, static_cast<int32_t>(std::floor(static_cast<double>(r) * H / f.height)));
                const int32_t yb = std::min(wy1, static_cast<int32_t>(std::ceil(static_cast<double>(r + 1) * H / f.height)) - 1);
                for (int32_t y = ya; y <= yb; ++y)
                    for (int32_t x = xa; x <= xb; ++x) other[at_window(x, y)] = 1;
            }
    }
    // Chessboard distance (in pixel indices) from the conductor to the nearest other metal: other
    // metal at distance d leaves a gap of d - 1 pixels, and the grown outline keeps (k + 1/2)
    // from both sides when d >= 2k + 2. The raster's own distance fill codes a pixel at distance
    // d as 1 - d; within a window that holds the whole conductor it gives the board's distances.
    {
        electrode_map from_own;
        from_own.values.assign(window_cells, 0);
        for (int32_t y = y_lo; y <= y_hi; ++y)
            for (int32_t x = x_lo; x <= x_hi; ++x)
                if (own(x, y)) from_own.values[at_window(x, y)] = 1;
        from_own.fill_distances(ww, wh);
        int32_t nearest = reach;
        for (size_t j = 0; j < window_cells; ++j)
            if (other[j]) nearest = std::min(nearest, 1 - from_own.values[j]);
        lim.by_metal = nearest < 2 ? 0 : (nearest - 2) / 2;
        // The standard outline, half a pixel out, touches metal at a chessboard distance of 1: its
        // side faces, grown tall, would pass through a via there.
        if (toward_metal && nearest < 2) return 0;
    }
    k = std::min(k, lim.by_metal);
    if (k <= 0 && !toward_metal) return 0;
    // Grown to the layers, the top and bottom faces go to half the dielectric on their side (or
    // half a finger's clearance) whatever the gaps in the plane allow: a first step from a face is
    // as long as its distance to the metal's layer, and the spread of a pair falls with that
    // length. The side faces grow as tall; their first steps reach as far as the metal's own plane
    // allows (largest_start_ball in the walk), so their height costs less than their area.
    const bool layers_out = pixels == gauss_dilation_to_layers;
    double h_top = layers_out && lim.above < unbounded ? lim.above / 2 : std::min(k * pmin, lim.above / 2),
           h_bottom = layers_out && lim.below < unbounded ? lim.below / 2 : std::min(k * pmin, lim.below / 2);
    if (toward_metal) {
        const double standard = gauss_offset(w, L);
        h_top = across_above ? lim.above / 2 : std::min(standard, lim.above / 2);
        h_bottom = across_below ? lim.below / 2 : std::min(standard, lim.below / 2);
    }
    if (!(h_top > 0) || !(h_bottom > 0)) return 0;

    // Footprint on the grid of pixel corners: the cell centred on corner (a, b) is in when a
    // conductor pixel (i, j) has a - 1 - k <= i <= a + k and b - 1 - k <= j <= b + k, i.e. the
    // union of the standard surface's cells grown by k. Box sums over a prefix table of the
    // conductor's bounding box; the corners in reach of it are qa0..qa1, qb0..qb1.
    const int32_t CW = W + 1, CH = H + 1;
    const int32_t bw_px = x_hi - x_lo + 1, bh_px = y_hi - y_lo + 1;
    std::vector<int32_t> pre(static_cast<size_t>(bw_px + 1) * (bh_px + 1), 0);
    auto P = [&](int32_t x, int32_t y) -> int32_t& { return pre[static_cast<size_t>(x) + static_cast<size_t>(bw_px + 1) * y]; };
    for (int32_t y = 0; y < bh_px; ++y)
        for (int32_t x = 0; x < bw_px; ++x)
            P(x + 1, y + 1) = (own(x + x_lo, y + y_lo) ? 1 : 0) + P(x, y + 1) + P(x + 1, y) - P(x, y);
    auto box = [&](int32_t xa, int32_t xb, int32_t ya, int32_t yb) {  // inclusive pixel ranges
        xa = std::max(xa, x_lo) - x_lo, ya = std::max(ya, y_lo) - y_lo, xb = std::min(xb, x_hi) - x_lo, yb = std::min(yb, y_hi) - y_lo;
        if (xa > xb || ya > yb) return 0;
        return P(xb + 1, yb + 1) - P(xa, yb + 1) - P(xb + 1, ya) + P(xa, ya);
    };
    const int32_t qa0 = std::max(0, x_lo - k), qa1 = std::min(CW - 1, x_hi + k + 1);
    const int32_t qb0 = std::max(0, y_lo - k), qb1 = std::min(CH - 1, y_hi + k + 1);
    const int32_t qw = qa1 - qa0 + 1;
    std::vector<uint8_t> q(static_cast<size_t>(qw) * (qb1 - qb0 + 1), 0);
    for (int32_t b = qb0; b <= qb1; ++b)
        for (int32_t a = qa0; a <= qa1; ++a)
            q[static_cast<size_t>(a - qa0) + static_cast<size_t>(qw) * (b - qb0)] = box(a - 1 - k, a + k, b - 1 - k, b + k) > 0;
    auto Q = [&](int32_t a, int32_t b) {
        return a >= qa0 && b >= qb0 && a <= qa1 && b <= qb1 && q[static_cast<size_t>(a - qa0) + static_cast<size_t>(qw) * (b - qb0)] != 0;
    };

    // Rebuild the patches: the maps keep what the standard build wrote.
    if (standard) *standard = g;
    const uint64_t pixel_count = g.pixel_count;
    g.collections.clear();
    g.area_per_permittivity.clear();
    g.permittivity_classes.clear();
    g.cumulative_area.clear();
    g.total_area = 0.0;
    Builder bld{g, maps, w, value, true, bin_maps, {}, 0};
    const double zt = z0 + h_top, zb = z0 - h_bottom, h = h_top + h_bottom;
    const double eps_above = L + 1 < nl ? w.layers[L + 1].permittivity : 1.0;
    const double eps_below = L > 0 ? w.layers[L - 1].permittivity : 1.0;
    auto side = [&](const V3d& corner, uint8_t dir, double du) {
        bld.add_one(corner, dir, du, h);
        bld.book_permittivity(eps_below, du * h_bottom);
        bld.book_permittivity(eps_above, du * h_top);
    };
    // Top and bottom: runs of cells along x. (No face lies outside the corners in reach.)
    for (int32_t b = qb0; b <= qb1; ++b)
        for (int32_t a = qa0; a <= qa1;) {
            if (!Q(a, b)) { ++a; continue; }
            int32_t e = a;
            while (Q(e + 1, b)) ++e;
            const double x = (a - 0.5) * px, y = (b - 0.5) * py, sx = (e - a + 1) * px;
            bld.add_one(V3d(x, y, zt), 6, sx, py);
            bld.book_permittivity(eps_above, sx * py);
            bld.add_one(V3d(x, y, zb), 5, sx, py);
            bld.book_permittivity(eps_below, sx * py);
            a = e + 1;
        }
    // Faces between rows b - 1 and b (y = (b - 1/2) py), in runs of one kind.
    for (int32_t b = qb0; b <= std::min(CH, qb1 + 1); ++b)
        for (int32_t a = qa0; a <= qa1;) {
            const int kind = Q(a, b) == Q(a, b - 1) ? 0 : Q(a, b) ? 1 : 2;  // 1: outside below (-y)
            if (kind == 0) { ++a; continue; }
            int32_t e = a;
            while (e + 1 < CW && (Q(e + 1, b) == Q(e + 1, b - 1) ? 0 : Q(e + 1, b) ? 1 : 2) == kind) ++e;
            side(V3d((a - 0.5) * px, (b - 0.5) * py, zb), kind == 1 ? 3 : 4, (e - a + 1) * px);
            a = e + 1;
        }
    // Faces between columns a - 1 and a (x = (a - 1/2) px), in runs along y.
    for (int32_t a = qa0; a <= std::min(CW, qa1 + 1); ++a)
        for (int32_t b = qb0; b <= qb1;) {
            const int kind = Q(a, b) == Q(a - 1, b) ? 0 : Q(a, b) ? 1 : 2;  // 1: outside to the left (-x)
            if (kind == 0) { ++b; continue; }
            int32_t e = b;
            while (e + 1 < CH && (Q(a, e + 1) == Q(a - 1, e + 1) ? 0 : Q(a, e + 1) ? 1 : 2) == kind) ++e;
            side(V3d((a - 0.5) * px, (b - 0.5) * py, zb), kind == 1 ? 1 : 2, (e - b + 1) * py);
            b = e + 1;
        }
    g.pixel_count = pixel_count;
    g.update_cumulative_area();
    g.dilation = k;
    g.side_step = (k + 0.5) * pmin;
    g.to_layers = layers_out || toward_metal;
    g.toward_metal = toward_metal;
    g.side_z_lo = zb, g.side_z_hi = zt, g.side_focus_z = z0;
    g.side_focus_width = toward_metal && zb < z0 && z0 < zt ? pmin : 0.0;
    return k;
}

double side_start_height(const Gauss& g, double u, double& weight) {
    const double lo = g.side_z_lo, hi = g.side_z_hi, c = g.side_focus_z, d = g.side_focus_width;
    weight = 1.0;
    if (!(d > 0.0)) return lo + u * (hi - lo);
    // r(z) = sign(z - c) log(1 + |z - c| / d) grows with slope 1 / (|z - c| + d): drawn uniform
    // between its ends and inverted.
    auto r = [&](double z) { return std::copysign(std::log1p(std::abs(z - c) / d), z - c); };
    const double r_lo = r(lo), r_hi = r(hi), v = r_lo + u * (r_hi - r_lo);
    const double z = std::clamp(c + std::copysign(d * std::expm1(std::abs(v)), v), lo, hi);
    weight = (std::abs(z - c) + d) * (r_hi - r_lo) / (hi - lo);
    return z;
}

namespace {
// The grid covers the region's cells within [lo, hi] in x and y (the faces' extent: beyond it the
// conductor is not below), so that it takes no more room than the surface.
Gauss_Box_Map box_reach_map(const Overworld_Cube& R, int32_t region, bool up, int32_t own_code, double cell,
                            const V3d& lo, const V3d& hi) {
    Gauss_Box_Map G;
    G.region = region, G.up = up, G.cell = cell;
    const double i0 = std::max(0.0, std::floor((lo.x - R.box_min.x) / cell)), j0 = std::max(0.0, std::floor((lo.y - R.box_min.y) / cell));
    G.origin = V3d(R.box_min.x + i0 * cell, R.box_min.y + j0 * cell, R.box_min.z);
    G.nx = static_cast<int32_t>(std::floor((std::min(hi.x, R.box_max.x) - G.origin.x) / cell));
    G.ny = static_cast<int32_t>(std::floor((std::min(hi.y, R.box_max.y) - G.origin.y) / cell));
    if (G.nx <= 0 || G.ny <= 0 || static_cast<int64_t>(G.nx) * G.ny > (int64_t{1} << 26)) return G;
    const Plane_Map& below = up ? R.min_planes[2] : R.max_planes[2];
    const Plane_Map& above = up ? R.max_planes[2] : R.min_planes[2];
    const size_t n = static_cast<size_t>(G.nx) * static_cast<size_t>(G.ny);
    std::vector<int32_t> across(n, -1);
    for (int32_t j = 0; j < G.ny; ++j)
        for (int32_t i = 0; i < G.nx; ++i) {
            const V3d c(G.origin.x + (i + 0.5) * cell, G.origin.y + (j + 0.5) * cell, 0.0);
            const int32_t a = above.get_value_at(c);
            if (below.get_value_at(c) == own_code && a >= 2 && a != own_code) across[i + static_cast<size_t>(G.nx) * j] = a;
        }
    // Outside the grid counts as bad: the border cells lie one cell from it. Then the two passes of
    // the eight-neighbour Chebyshev transform.
    std::vector<int32_t> d(n);
    for (int32_t j = 0; j < G.ny; ++j)
        for (int32_t i = 0; i < G.nx; ++i) {
            const size_t k = i + static_cast<size_t>(G.nx) * j;
            const int32_t a = across[k];
            const bool bad = a < 0 || (i > 0 && across[k - 1] != a) || (i + 1 < G.nx && across[k + 1] != a) ||
                             (j > 0 && across[k - G.nx] != a) || (j + 1 < G.ny && across[k + G.nx] != a);
            d[k] = bad ? 0 : 1 + std::min({i, j, G.nx - 1 - i, G.ny - 1 - j});
        }
    auto at = [&](int32_t i, int32_t j) -> int32_t& { return d[i + static_cast<size_t>(G.nx) * j]; };
    for (int32_t j = 0; j < G.ny; ++j)
        for (int32_t i = 0; i < G.nx; ++i) {
            int32_t& v = at(i, j);
            if (i > 0) v = std::min(v, at(i - 1, j) + 1);
            if (j > 0) {
                v = std::min(v, at(i, j - 1) + 1);
                if (i > 0) v = std::min(v, at(i - 1, j - 1) + 1);
                if (i + 1 < G.nx) v = std::min(v, at(i + 1, j - 1) + 1);
            }
        }
    for (int32_t j = G.ny - 1; j >= 0; --j)
        for (int32_t i = G.nx - 1; i >= 0; --i) {
            int32_t& v = at(i, j);
            if (i + 1 < G.nx) v = std::min(v, at(i + 1, j) + 1);
            if (j + 1 < G.ny) {
                v = std::min(v, at(i, j + 1) + 1);
                if (i + 1 < G.nx) v = std::min(v, at(i + 1, j + 1) + 1);
                if (i > 0) v = std::min(v, at(i - 1, j + 1) + 1);
            }
        }
    G.distance.resize(n);
    for (size_t k = 0; k < n; ++k) G.distance[k] = static_cast<uint16_t>(std::min(d[k], 65535));
    // A via bounds every box of the region by its distance (the plane's lower bound), the box's
    // corner reaching sqrt(2) times its half width.
    if (R.via_uniform_distance < 0.0) {
        double nearest = INFINITY;
        for (int32_t j = 0; j < G.ny; ++j)
            for (int32_t i = 0; i < G.nx; ++i)
                if (G.distance[i + static_cast<size_t>(G.nx) * j] > 1)
                    nearest = std::min(nearest, R.via_plane.signed_distance(
                                                    V3d(G.origin.x + (i + 0.5) * cell, G.origin.y + (j + 0.5) * cell, 0.0)));
        G.via_reach = (nearest - cell) / std::sqrt(2.0);
    }
    return G;
}
}  // namespace

void attach_start_hints(Gauss& g, const Cube_Overworld& world, int32_t own_code) {
    const bool tables = world.z_tables_regions == world.cubes.size() && !world.z_walls.empty();
    g.box_maps.clear();
    const double cell = world.stackup.dpi > 0 ? 1.0 / world.stackup.dpi : 0.0;
    // The extent of the top and bottom faces, which the box maps need not pass.
    V3d face_lo(INFINITY, INFINITY, 0.0), face_hi(-INFINITY, -INFINITY, 0.0);
    if (g.toward_metal)
        for (const Gauss_Patch_Collection& c : g.collections)
            for (const Gauss_Patch_Point& q : c.points)
                if (q.direction == 5 || q.direction == 6) {
                    face_lo = V3d(std::min(face_lo.x, q.position.x), std::min(face_lo.y, q.position.y), 0.0);
                    face_hi = V3d(std::max(face_hi.x, q.position.x + c.du), std::max(face_hi.y, q.position.y + c.dv), 0.0);
                }
    for (Gauss_Patch_Collection& c : g.collections)
        for (Gauss_Patch_Point& q : c.points) {
            // The patch's centre: a start anywhere in the patch lies in its region unless the
            // patch crosses a region's wall, where the start's check sends it to the search.
            const uint8_t d = q.direction;
            const bool z_face = d == 5 || d == 6, y_face = d == 3 || d == 4;
            const double a = 0.5 * c.du, b = 0.5 * c.dv;
            const V3d centre = q.position + (z_face ? V3d(a, b, 0) : y_face ? V3d(a, 0, b) : V3d(0, a, b));
            const Overworld_Cube* R = world.find_cube_containing(centre);
            q.region = R ? static_cast<int32_t>(R - world.cubes.data()) : -1;
            // A start on a top or bottom face keeps the patch's height (its offset adds zero).
            q.start_step = tables && z_face ? world.start_step_at_height(q.position.z + 0.0) : -1.0;
            q.box_map = -1;
            if (!g.toward_metal || own_code < 2 || !z_face || !R || !(cell > 0) || R->min_planes.size() < 3 ||
                R->max_planes.size() < 3 || !(centre.z > R->box_min.z && centre.z < R->box_max.z))
                continue;
            const bool up = d == 6;
            auto it = std::find_if(g.box_maps.begin(), g.box_maps.end(),
                                   [&](const Gauss_Box_Map& m) { return m.region == q.region && m.up == up; });
            if (it == g.box_maps.end()) {
                g.box_maps.push_back(box_reach_map(*R, q.region, up, own_code, cell, face_lo, face_hi));
                it = g.box_maps.end() - 1;
            }
            if (!it->distance.empty()) q.box_map = static_cast<int32_t>(it - g.box_maps.begin());
        }
    // Maps where no box stands (the face toward the air) go; the others keep their order.
    std::vector<int32_t> kept(g.box_maps.size(), -1);
    size_t n = 0;
    for (size_t i = 0; i < g.box_maps.size(); ++i)
        if (std::any_of(g.box_maps[i].distance.begin(), g.box_maps[i].distance.end(), [](uint16_t d) { return d > 1; })) {
            kept[i] = static_cast<int32_t>(n);
            if (n != i) g.box_maps[n] = std::move(g.box_maps[i]);
            ++n;
        }
    g.box_maps.resize(n);
    for (Gauss_Patch_Collection& c : g.collections)
        for (Gauss_Patch_Point& q : c.points)
            if (q.box_map >= 0) q.box_map = kept[static_cast<size_t>(q.box_map)];
    g.start_hint_stamp = tables ? world.z_tables_stamp : 0;
}
