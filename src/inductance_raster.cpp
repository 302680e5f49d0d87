#include "inductance_raster.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <limits>
#include <vector>

#include "inductance_world.h"
#include "resistance_pcg.h"

std::vector<const Inductance_Raster*> inductance_slot_rasters(const Inductance_World& w) {
    std::vector<const Inductance_Raster*> slots;
    slots.reserve(w.rasters.size());
    for (const Inductance_Raster& r : w.rasters) {
        if (r.kind == Inductance_Raster::Kind::bottom_face && r.cube != 0) continue;
        slots.push_back(&r);
    }
    return slots;
}

int64_t inductance_table_index(const Inductance_World& w, const Inductance_Raster& r, size_t slot,
                               std::vector<bool>& layers_walked) {
    if (!w.tables_per_layer) return static_cast<int64_t>(slot);
    if (r.layer < 0) return -1;
    // A layer can be the face of two regions; its current is counted once.
    const size_t l = static_cast<size_t>(r.layer);
    if (layers_walked.size() <= l) layers_walked.resize(l + 1, false);
    if (layers_walked[l]) return -1;
    layers_walked[l] = true;
    return r.layer;
}

Current_Direction decode_current_direction(uint8_t code) {
    auto axis = [code](int step_bit) {
        if (!(code & (1u << step_bit))) return 0;
        return (code & (1u << (step_bit + 1))) ? -1 : 1;
    };
    return {axis(0), axis(2), axis(4)};
}

namespace {

bool holds(std::span<const int32_t> cells, int32_t width, int32_t height, int32_t x, int32_t y,
           int32_t v) {
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    const size_t j = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
    return j < cells.size() && cells[j] == v;
}

// Interior: off the raster's border with all eight neighbours of the same label.
bool is_interior(std::span<const int32_t> cells, int32_t width, int32_t height, int32_t x, int32_t y,
                 int32_t v) {
    if (x < 1 || y < 1 || x > width - 2 || y > height - 2) return false;
    for (int oy = -1; oy <= 1; ++oy)
        for (int ox = -1; ox <= 1; ++ox)
            if ((ox != 0 || oy != 0) && !holds(cells, width, height, x + ox, y + oy, v)) return false;
    return true;
}

}  // namespace

Current_Cells count_current_cells(std::span<const int32_t> cells, int32_t width, int32_t height,
                                  int32_t x, int32_t y, int32_t v, int dx, int dy, int dz, int nz) {
    Current_Cells result;
    if (dz != 0) {
        // A vertical current flows in the wall of the via: count the border pixels of its
        // footprint within a window of 101 x 101 pixels.
        result.edge = width == 1 || !is_interior(cells, width, height, x, y, v);
        const int32_t x0 = std::max(0, x - 50), x1 = std::min(width - 1, x + 50);
        const int32_t y0 = std::max(0, y - 50), y1 = std::min(height - 1, y + 50);
        const int32_t ww = x1 - x0 + 1, wh = y1 - y0 + 1;
        uint32_t count = 0;
        if (ww > 0 && wh > 0 && x >= x0 && x <= x1 && y >= y0 && y <= y1) {
            std::vector<uint8_t> visited(static_cast<size_t>(ww) * static_cast<size_t>(wh), 0);
            std::vector<int32_t> qx, qy;
            qx.reserve(256);
            qy.reserve(256);
            qx.push_back(x);
            qy.push_back(y);
            visited[static_cast<size_t>(y - y0) * ww + (x - x0)] = 1;
            static constexpr int offsets[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
            for (size_t head = 0; head < qx.size(); ++head) {
                const int32_t cx = qx[head], cy = qy[head];
                if (!is_interior(cells, width, height, cx, cy, v)) ++count;
                for (const auto& o : offsets) {
                    const int32_t nx = cx + o[0], ny = cy + o[1];
                    if (nx < x0 || nx > x1 || ny < y0 || ny > y1) continue;
                    uint8_t& seen = visited[static_cast<size_t>(ny - y0) * ww + (nx - x0)];
                    if (seen || !holds(cells, width, height, nx, ny, v)) continue;
                    seen = 1;
                    qx.push_back(nx);
                    qy.push_back(ny);
                }
            }
        }
        result.count = std::max<uint32_t>(1, count);
        result.pixels = result.count;
        return result;
    }
    // Lateral current: the conductor's pixels on the straight line across the current.
    uint32_t n = 1;
    auto walk_side = [&](int sx, int sy) {
        if (sx == 0 && sy == 0) return;  // no direction: the pixel alone
        int32_t cx = x + sx, cy = y + sy;
        if (!holds(cells, width, height, cx, cy, v)) {
            result.edge = true;
            return;
        }
        while (holds(cells, width, height, cx, cy, v)) {
            ++n;
            cx += sx;
            cy += sy;
        }
    };
    walk_side(-dy, dx);
    walk_side(dy, -dx);
    const uint32_t w = n;
    result.pixels = w;
    const uint32_t layers = static_cast<uint32_t>(std::max(nz, 0));
    if (nz <= 1) result.count = w;
    else if (w == 1) result.count = layers;
    else result.count = 2 * layers + 2 * w - 4;
    return result;
}

namespace {

struct Isolation_Ray {
    double x, y, z, length_factor;
};
constexpr double kDiagonal = 1.41421356237;
constexpr Isolation_Ray kIsolationRays[10] = {
    {0, 0, 1, 1},          {0, 0, -1, 1},         {1, 0, 1, kDiagonal},  {-1, 0, 1, kDiagonal},
    {0, 1, 1, kDiagonal},  {0, -1, 1, kDiagonal}, {1, 0, -1, kDiagonal}, {-1, 0, -1, kDiagonal},
    {0, 1, -1, kDiagonal}, {0, -1, -1, kDiagonal}};

}  // namespace

double isolation_ratio(const Inductance_World& world, int32_t label, const V3d& p, double width,
                       double resolution) {
    const double R = 1.5 * width;
    double best = R;
    for (const Inductance_Raster& r : world.rasters) {
        const double d = r.z - p.z;
        if (std::fabs(d) < 1e-9 || r.cells.empty()) continue;
        const double ad = std::fabs(d);
        for (const Isolation_Ray& ray : kIsolationRays) {
            if ((d < 0 && ray.z > 0) || (d > 0 && ray.z < 0)) continue;
            if (!(ray.length_factor * ad < best)) continue;
            const double col = std::floor((ray.x * ad + p.x) * resolution);
            const double row = std::floor((ray.y * ad + p.y) * resolution);
            if (col < 0 || row < 0 || col >= r.width || row >= r.height) continue;
            const size_t j = static_cast<size_t>(row) * static_cast<size_t>(r.width) +
                             static_cast<size_t>(col);
            if (j >= r.cells.size()) continue;
            const int32_t c = r.cells[j];
            if (c > 0 && c != label) best = ray.length_factor * ad;
        }
    }
    return best / R;
}

double get_isolation(const Inductance_World& world, int32_t label, const V3d& p, double width,
                     double resolution) {
    if (width <= 1e-9) return 1.0;
    return isolation_ratio(world, label, p, width, resolution);
}

namespace {

// Breadth-first fill from (x, y) along the given offsets. `take` decides for an in-raster,
// unvisited pixel whether it is marked and expanded, and whether it counts.
template <class Take>
double share_fill(int32_t width, int32_t height, int32_t x, int32_t y, int dx, int dy, Take take) {
    int offsets[4][2];
    int n_offsets;
    if (dx != 0 || dy != 0) {
        offsets[0][0] = dy;  offsets[0][1] = -dx;
        offsets[1][0] = -dy; offsets[1][1] = dx;
        n_offsets = 2;
    } else {
        const int four[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        std::copy(&four[0][0], &four[0][0] + 8, &offsets[0][0]);
        n_offsets = 4;
    }
    std::vector<uint8_t> visited(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    std::deque<std::pair<int32_t, int32_t>> queue{{x, y}};
    uint64_t count = 0;
    while (!queue.empty()) {
        const auto [cx, cy] = queue.front();
        queue.pop_front();
        if (cx < 0 || cy < 0 || cx >= width || cy >= height) continue;
        const size_t j = static_cast<size_t>(cy) * static_cast<size_t>(width) + static_cast<size_t>(cx);
        if (visited[j]) continue;
        bool counts = false;
        if (!take(cx, cy, j, counts)) continue;
        visited[j] = 1;
        if (counts) ++count;
        for (int o = 0; o < n_offsets; ++o) queue.emplace_back(cx + offsets[o][0], cy + offsets[o][1]);
    }
    return count > 0 ? 1.0 / static_cast<double>(count) : 0.0;
}

}  // namespace

double cross_section_share(std::span<const uint16_t> bins, int32_t width, int32_t height, int32_t x,
                           int32_t y, int dx, int dy) {
    if (width <= 0 || height <= 0 ||
        bins.size() < static_cast<size_t>(width) * static_cast<size_t>(height))
        return 0.0;
    return share_fill(width, height, x, y, dx, dy, [&](int32_t, int32_t, size_t j, bool& counts) {
        if (bins[j] == 0) return false;
        counts = true;
        return true;
    });
}

double edge_cross_section_share(std::span<const int32_t> cells, int32_t width, int32_t height,
                                int32_t x, int32_t y, uint16_t label, int dx, int dy) {
    if (width <= 0 || height <= 0 ||
        cells.size() < static_cast<size_t>(width) * static_cast<size_t>(height))
        return 0.0;
    const int32_t v = label;
    return share_fill(width, height, x, y, dx, dy, [&](int32_t cx, int32_t cy, size_t j, bool& counts) {
        if (cells[j] != v) return false;
        counts = !is_interior(cells, width, height, cx, cy, v);
        return true;
    });
}

namespace {

// The table of each slot raster (-1: none), as inductance_table_index gives it.
std::vector<int64_t> slot_tables(const Inductance_World& world, const std::vector<const Inductance_Raster*>& slots) {
    std::vector<int64_t> tables;
    std::vector<bool> layers_walked;
    for (size_t slot = 0; slot < slots.size(); ++slot) tables.push_back(inductance_table_index(world, *slots[slot], slot, layers_walked));
    return tables;
}

// The steps a flow solve may take: its own limit unless a lower one is set.
size_t flow_steps(size_t own) {
    const int64_t limit = flow_solve_step_limit.load(std::memory_order_relaxed);
    return limit > 0 ? std::min(own, static_cast<size_t>(limit)) : own;
}

// The copper of `label` on raster r: whether pixel (x, y) is some.
bool label_at(const Inductance_Raster& r, int32_t label, int64_t x, int64_t y) {
    if (x < 0 || y < 0 || x >= r.width || y >= r.height) return false;
    const size_t j = static_cast<size_t>(y) * static_cast<size_t>(r.width) + static_cast<size_t>(x);
    return j < r.cells.size() && r.cells[j] == label;
}

// The side of the largest square of the conductor's copper that holds pixel (x, y), up to `most`:
// the conductor's width at the pixel, whichever way its current runs there (a trace's width on
// its side, at its end and at the outer corner of a bend; a pad's shorter side).
int64_t copper_width_at(const Inductance_Raster& r, int32_t label, int64_t x, int64_t y, int64_t most) {
    if (most <= 1) return 1;
    // Per pixel of the window the largest square of copper with its lower right corner there.
    const int64_t u0 = x - most + 1, v0 = y - most + 1, n = 2 * most - 1;
    std::vector<int32_t> corner(static_cast<size_t>(n * n), 0);
    int64_t best = 1;
    for (int64_t v = 0; v < n; ++v)
        for (int64_t u = 0; u < n; ++u) {
            if (!label_at(r, label, u0 + u, v0 + v)) continue;
            const auto at = [&](int64_t a, int64_t b) { return a < 0 || b < 0 ? 0 : corner[static_cast<size_t>(b * n + a)]; };
            const int32_t k = 1 + std::min({at(u - 1, v), at(u, v - 1), at(u - 1, v - 1)});
            corner[static_cast<size_t>(v * n + u)] = k;
            // The square of side k ending here holds (x, y) when it reaches back to it.
            const int64_t reach = std::max(u0 + u - x, v0 + v - y) + 1;
            if (u0 + u >= x && v0 + v >= y && k >= reach) best = std::max<int64_t>(best, k);
        }
    return std::min(best, most);
}

// The face through a port's pixel on the conductor's outline: the run of copper pixels through it
// that open to the outside on the same side, but no more of it than the conductor is wide at the
// pixel (k pixels), the port's pixel k / 2 into it as far as the run allows, as the middle of a
// trace's end is clicked: at a trace's end its end, on its side as much of the side as the trace
// is wide, where the user placed the port (the whole edge of a leg held at one potential shorted
// the leg). Of a corner pixel's faces one that takes its whole run (the end of a trace rather
// than its side), else one that looks away from the copper behind it (the end of a 1 px trace),
// else the shorter, else the first side; the pixel alone when it opens to no side (side -1).
struct Port_Face {
    std::vector<std::pair<int64_t, int64_t>> pixels;
    int side = -1;  // of kPixelSides: where the face opens to the outside
};

constexpr int kPixelSides[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
// A conductor wider than this at a port is taken this wide there.
constexpr int64_t kWidestPortFace = 512;

Port_Face port_face(const Inductance_Raster& r, int32_t label, int64_t x, int64_t y) {
    Port_Face best{{{x, y}}, -1};
    bool best_whole = false, best_away = false;
    int64_t across = -1;  // the conductor's width at the pixel, once needed
    for (int s = 0; s < 4; ++s) {
        const int* side = kPixelSides[s];
        if (label_at(r, label, x + side[0], y + side[1])) continue;
        // Along the side's edge: the step perpendicular to it.
        const int64_t sx = side[1] != 0 ? 1 : 0, sy = side[0] != 0 ? 1 : 0;
        auto on_face = [&](int64_t u, int64_t v) {
            return label_at(r, label, u, v) && !label_at(r, label, u + side[0], v + side[1]);
        };
        int64_t a = 0, b = 0;
        while (on_face(x - (a + 1) * sx, y - (a + 1) * sy)) ++a;
        while (on_face(x + (b + 1) * sx, y + (b + 1) * sy)) ++b;
        const int64_t run = a + b + 1;
        if (across < 0) across = copper_width_at(r, label, x, y, kWidestPortFace);
        const bool whole = run <= across;
        const int64_t k = whole ? run : across;
        const int64_t first = whole ? -a : std::clamp(-k / 2, -a, b - k + 1);
        // A side that looks away from the copper behind it: the end of a trace one pixel wide,
        // whose pixel opens to three sides.
        const bool away = label_at(r, label, x - side[0], y - side[1]);
        if (best.side >= 0 && (best_whole && !whole)) continue;
        if (best.side >= 0 && best_whole == whole && best_away && !away) continue;
        if (best.side >= 0 && best_whole == whole && best_away == away && static_cast<size_t>(k) >= best.pixels.size()) continue;
        best.side = s;
        best_whole = whole;
        best_away = away;
        best.pixels.clear();
        for (int64_t m = first; m < first + k; ++m) best.pixels.emplace_back(x + m * sx, y + m * sy);
    }
    return best;
}

// The planes a conductor's copper occupies, from the lowest up: a face's copper is a sheet of
// kInductanceFaceThickness about the face, a cube's map fills the cube's height.
struct Copper_Plane {
    const Inductance_Raster* raster = nullptr;
    size_t table = 0;
    double z = 0.0, thickness = 0.0;
};

std::vector<Copper_Plane> copper_planes(const Inductance_World& world, int32_t label) {
    const std::vector<const Inductance_Raster*> slots = inductance_slot_rasters(world);
    const std::vector<int64_t> tables = slot_tables(world, slots);
    std::vector<Copper_Plane> planes;
    for (size_t slot = 0; slot < slots.size(); ++slot) {
        const Inductance_Raster& r = *slots[slot];
        if (tables[slot] < 0 || std::find(r.cells.begin(), r.cells.end(), label) == r.cells.end()) continue;
        const bool map = r.kind == Inductance_Raster::Kind::electrode_map;
        const double height = std::fabs(r.z_upper - r.z_lower);
        if (map && !(height > 0)) continue;
        planes.push_back({&r, static_cast<size_t>(tables[slot]), map ? (r.z_lower + r.z_upper) / 2 : r.z,
                          map ? height : kInductanceFaceThickness});
    }
    std::stable_sort(planes.begin(), planes.end(), [](const Copper_Plane& a, const Copper_Plane& b) { return a.z < b.z; });
    return planes;
}

}  // namespace

std::atomic<int64_t> flow_solve_step_limit{0};

std::vector<Conductor_Port> locate_ports(const Inductance_World& world, int32_t label) {
    const std::vector<const Inductance_Raster*> slots = inductance_slot_rasters(world);
    const std::vector<int64_t> tables = slot_tables(world, slots);
    std::vector<Conductor_Port> located;
    for (const Inductance_World::Port_Pixel& p : world.ports) {
        Conductor_Port c{p, p, Port_Problem::off_copper, 0};
        const Inductance_Raster* r = nullptr;
        for (size_t slot = 0; slot < slots.size() && r == nullptr; ++slot)
            if (tables[slot] >= 0 && static_cast<size_t>(tables[slot]) == p.table) r = slots[slot];
        const bool inside = r != nullptr && p.x >= 0 && p.y >= 0 && p.x < r->width && p.y < r->height;
        const int32_t under = inside ? r->cells[static_cast<size_t>(p.y) * static_cast<size_t>(r->width) + static_cast<size_t>(p.x)] : 0;
        if (under == label) {
            c.problem = Port_Problem::none;
        } else if (under > 0) {
            c.problem = Port_Problem::other_copper;
            c.other = under;
        } else if (r != nullptr) {
            // The nearest copper of the conductor within the snap (a click beside its edge).
            int64_t nearest = std::numeric_limits<int64_t>::max();
            for (int64_t dy = -kPortSnapPixels; dy <= kPortSnapPixels; ++dy)
                for (int64_t dx = -kPortSnapPixels; dx <= kPortSnapPixels; ++dx)
                    if (dx * dx + dy * dy < nearest && dx * dx + dy * dy <= kPortSnapPixels * kPortSnapPixels &&
                        label_at(*r, label, p.x + dx, p.y + dy)) {
                        nearest = dx * dx + dy * dy;
                        c.pixel = {p.table, p.x + dx, p.y + dy};
                        c.problem = Port_Problem::none;
                    }
        }
        located.push_back(c);
    }
    return located;
}

double worst_cut_error(const std::vector<std::pair<std::pair<int64_t, int64_t>, V3d>>& currents, const Port_Faces& faces) {
    if (currents.empty() || faces.low.empty() || faces.high.empty()) return 0.0;
    // Per axis (0: columns, the current along x; 1: rows, along y) the span of each face.
    auto span = [](const std::vector<std::pair<int64_t, int64_t>>& face, int axis) {
        std::pair<int64_t, int64_t> s{std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()};
        for (const auto& p : face) {
            const int64_t v = axis == 0 ? p.first : p.second;
            s.first = std::min(s.first, v), s.second = std::max(s.second, v);
        }
        return s;
    };
    double worst[2] = {0, 0};  // for the current from the high face to the low one, and back
    for (int axis = 0; axis < 2; ++axis) {
        // Per column (row) the current through it, over the span the conductor takes.
        int64_t first = std::numeric_limits<int64_t>::max(), last = std::numeric_limits<int64_t>::min();
        for (const auto& pc : currents) {
            const int64_t at = axis == 0 ? pc.first.first : pc.first.second;
            first = std::min(first, at), last = std::max(last, at);
        }
        std::vector<double> cuts(static_cast<size_t>(last - first + 1), 0.0);
        std::vector<bool> crossed(cuts.size(), false);
        for (const auto& [p, c] : currents) {
            const size_t k = static_cast<size_t>((axis == 0 ? p.first : p.second) - first);
            cuts[k] += axis == 0 ? c.x : c.y;
            crossed[k] = true;
        }
        const auto low = span(faces.low, axis), high = span(faces.high, axis);
        for (size_t k = 0; k < cuts.size(); ++k) {
            if (!crossed[k]) continue;
            const int64_t at = first + static_cast<int64_t>(k);
            const double through = cuts[k];
            if ((at >= low.first && at <= low.second) || (at >= high.first && at <= high.second)) continue;
            // +1 where a face lies before the cut, -1 after it.
            const int low_before = at > low.second ? 1 : -1, high_before = at > high.second ? 1 : -1;
            const double expected = (high_before - low_before) / 2.0;
            worst[0] = std::max(worst[0], std::fabs(through - expected));
            worst[1] = std::max(worst[1], std::fabs(through + expected));
        }
    }
    return std::min(worst[0], worst[1]);
}

Conductor_Flow conductor_potential_flows(const Inductance_World& world, int32_t label,
                                         const std::vector<Conductor_Port>& ports, const std::function<bool()>& stop) {
    Conductor_Flow result;
    std::vector<Inductance_World::Port_Pixel> on_copper;
    for (const Conductor_Port& p : ports)
        if (p.problem == Port_Problem::none) on_copper.push_back(p.pixel);
    if (on_copper.empty()) return result;
    const std::vector<Copper_Plane> planes = copper_planes(world, label);
    auto plane_of = [&](size_t table) -> int64_t {
        for (size_t k = 0; k < planes.size(); ++k)
            if (planes[k].table == table) return static_cast<int64_t>(k);
        return -1;
    };
    const Inductance_World::Port_Pixel& in = on_copper.front();
    if (plane_of(in.table) < 0) return result;
    // The solve runs on the box that holds the conductor's copper on every plane.
    int64_t x0 = std::numeric_limits<int64_t>::max(), x1 = -1, y0 = std::numeric_limits<int64_t>::max(), y1 = -1;
    for (const Copper_Plane& p : planes) {
        // The rows from the first pixel of the label to the last, found from both ends of the
        // board's raster; only those are read for the columns.
        const std::span<const int32_t> cells = p.raster->cells;
        const auto first = std::find(cells.begin(), cells.end(), label);
        if (first == cells.end()) continue;
        const auto last = std::find(cells.rbegin(), std::make_reverse_iterator(first), label).base() - 1;
        const size_t width = static_cast<size_t>(p.raster->width);
        const size_t a = static_cast<size_t>(first - cells.begin()), b = static_cast<size_t>(last - cells.begin());
        y0 = std::min(y0, static_cast<int64_t>(a / width)), y1 = std::max(y1, static_cast<int64_t>(b / width));
        for (size_t j = a; j <= b; ++j)
            if (cells[j] == label) {
                const int64_t x = static_cast<int64_t>(j % width);
                x0 = std::min(x0, x), x1 = std::max(x1, x);
            }
    }
    const int32_t bw = static_cast<int32_t>(x1 - x0 + 1), bh = static_cast<int32_t>(y1 - y0 + 1);
    const size_t plane = static_cast<size_t>(bw) * static_cast<size_t>(bh);
    const int64_t layers = static_cast<int64_t>(planes.size());
    auto box = [&](int64_t x, int64_t y) { return static_cast<size_t>(y - y0) * static_cast<size_t>(bw) + static_cast<size_t>(x - x0); };
    Conductor_Masks masks(planes.size(), std::vector<bool>(plane, false));
    for (size_t k = 0; k < planes.size(); ++k)
        for (int64_t y = y0; y <= y1; ++y)
            for (int64_t x = x0; x <= x1; ++x)
                if (label_at(*planes[k].raster, label, x, y)) masks[k][box(x, y)] = true;
    // Per side of a pixel (kPixelSides, then down and up) its neighbour's plane and box index, or -1.
    auto neighbour = [&](int64_t k, size_t i, int s) -> std::pair<int64_t, int64_t> {
        const int64_t x = static_cast<int64_t>(i % static_cast<size_t>(bw)), y = static_cast<int64_t>(i / static_cast<size_t>(bw));
        if (s >= 4) {
            const int64_t nk = k + (s == 4 ? -1 : 1);
            return nk >= 0 && nk < layers && masks[static_cast<size_t>(nk)][i] ? std::pair<int64_t, int64_t>{nk, static_cast<int64_t>(i)} : std::pair<int64_t, int64_t>{-1, -1};
        }
        const int64_t nx = x + kPixelSides[s][0], ny = y + kPixelSides[s][1];
        if (nx < 0 || ny < 0 || nx >= bw || ny >= bh) return {-1, -1};
        const size_t ni = static_cast<size_t>(ny) * static_cast<size_t>(bw) + static_cast<size_t>(nx);
        return masks[static_cast<size_t>(k)][ni] ? std::pair<int64_t, int64_t>{k, static_cast<int64_t>(ni)} : std::pair<int64_t, int64_t>{-1, -1};
    };
    Inductance_World::Port_Pixel out = on_copper.back();
    if (on_copper.size() < 2) {
        // One port: the current runs to the far end of the copper, the pixel the most steps away
        // along it.
        std::vector<std::vector<int32_t>> steps(planes.size(), std::vector<int32_t>(plane, -1));
        std::vector<std::pair<int64_t, size_t>> queue{{plane_of(in.table), box(in.x, in.y)}};
        steps[static_cast<size_t>(queue[0].first)][queue[0].second] = 0;
        for (size_t head = 0; head < queue.size(); ++head) {
            const auto [k, i] = queue[head];
            for (int s = 0; s < 6; ++s) {
                const auto [nk, ni] = neighbour(k, i, s);
                if (nk < 0 || steps[static_cast<size_t>(nk)][static_cast<size_t>(ni)] >= 0) continue;
                steps[static_cast<size_t>(nk)][static_cast<size_t>(ni)] = steps[static_cast<size_t>(k)][i] + 1;
                queue.emplace_back(nk, static_cast<size_t>(ni));
            }
        }
        const auto [k, i] = queue.back();
        out = {planes[static_cast<size_t>(k)].table, x0 + static_cast<int64_t>(i % static_cast<size_t>(bw)), y0 + static_cast<int64_t>(i / static_cast<size_t>(bw))};
        result.to_far_end = true;
        result.far_end = out;
    }
    const int64_t k_in = plane_of(in.table), k_out = plane_of(out.table);
    if (k_out < 0) return result;
    // The potential: 0 over the first port's face, 1 over the last's; the current enters and
    // leaves spread over the conductor's end as a bar's does.
    Role_Grid roles(planes.size(), std::vector<Pixel_Role>(plane, Pixel_Role::free));
    std::vector<std::vector<int8_t>> feed_side(planes.size(), std::vector<int8_t>(plane, -1));
    const Port_Face low = port_face(*planes[static_cast<size_t>(k_in)].raster, label, in.x, in.y);
    const Port_Face high = port_face(*planes[static_cast<size_t>(k_out)].raster, label, out.x, out.y);
    for (const auto& [x, y] : low.pixels) {
        roles[static_cast<size_t>(k_in)][box(x, y)] = Pixel_Role::low;
        feed_side[static_cast<size_t>(k_in)][box(x, y)] = static_cast<int8_t>(low.side);
    }
    for (const auto& [x, y] : high.pixels) {
        Pixel_Role& role = roles[static_cast<size_t>(k_out)][box(x, y)];
        if (role != Pixel_Role::free) {
            result.status = Flow_Status::faces_meet;  // no path between them
            return result;
        }
        role = Pixel_Role::high;
        feed_side[static_cast<size_t>(k_out)][box(x, y)] = static_cast<int8_t>(high.side);
    }
    // A sheet's pixels are joined through their common side (the conductance of a sheet that
    // thick), a map's pixel to the sheet above or below through the copper column between their
    // heights.
    Layer_Weights weights;
    Layer_Links between;
    const double pixel = 1.0 / world.resolution;
    for (size_t k = 0; k < planes.size(); ++k) {
        weights.push_back(static_cast<float>(1.0 / planes[k].thickness));
        if (k + 1 < planes.size())
            between.push_back(pixel * pixel / std::max(planes[k + 1].z - planes[k].z, 1e-3 * (planes[k].thickness + planes[k + 1].thickness)));
    }
    auto conductance = [&](int64_t k, int s) {
        return s < 4 ? 1.0 / static_cast<double>(weights[static_cast<size_t>(k)]) : between[static_cast<size_t>(s == 4 ? k - 1 : k)];
    };
    // Laplace's equation on the pixel graph, solved to a residual (conjugate gradients with a
    // multigrid preconditioner); the potentials are read back in double precision and judged
    // below by the current they conserve, whatever the solver says of itself.
    Terminal_Potential_Solver solver(masks, weights, bw, bh, roles, between);
    Potential_Grid grid(planes.size(), std::vector<float>(plane, 0.5f));
    solver.solve(grid, 1e-7, static_cast<int64_t>(flow_steps(1000)), [&](int64_t, double) { return !(stop && stop()); });
    // The potentials in double precision, NaN off the copper and where no port reaches.
    auto phi = [&](int64_t k, size_t i) { return solver.solved_potential(static_cast<int32_t>(k), static_cast<int64_t>(i)); };
    // Per pixel the current out of each side: the potential drop to a neighbour that carries
    // potential times their conductance; a side to the outside carries nothing, except the face
    // of a port, which feeds what its pixel passes on. A pixel joined to no port (NaN) carries
    // nothing.
    auto outflow = [&](int64_t k, size_t i, std::array<double, 6>& f) {
        f = {0, 0, 0, 0, 0, 0};
        const double p = phi(k, i);
        if (std::isnan(p)) return;
        double passed = 0;
        for (int s = 0; s < 6; ++s) {
            const auto [nk, ni] = neighbour(k, i, s);
            if (nk < 0 || std::isnan(phi(nk, static_cast<size_t>(ni)))) continue;
            f[static_cast<size_t>(s)] = conductance(k, s) * (p - phi(nk, static_cast<size_t>(ni)));
            passed += f[static_cast<size_t>(s)];
        }
        const int8_t feed = feed_side[static_cast<size_t>(k)][i];
        if (roles[static_cast<size_t>(k)][i] != Pixel_Role::free && feed >= 0) f[static_cast<size_t>(feed)] = -passed;
    };
    // What each port passes into the conductor.
    double from_high = 0, into_low = 0;
    std::array<double, 6> f{};
    for (size_t k = 0; k < planes.size(); ++k)
        for (size_t i = 0; i < plane; ++i) {
            const Pixel_Role role = roles[k][i];
            if (!masks[k][i] || role == Pixel_Role::free) continue;
            outflow(static_cast<int64_t>(k), i, f);
            const int8_t feed = feed_side[k][i];
            const double net = f[0] + f[1] + f[2] + f[3] + f[4] + f[5];
            const double passes = feed >= 0 ? -f[static_cast<size_t>(feed)] : net;
            if (role == Pixel_Role::high) from_high += passes;
            else into_low -= passes;
        }
    const double total = 0.5 * (from_high + into_low);
    if (!(total > 0) || !std::isfinite(total)) {
        result.status = Flow_Status::not_joined;
        return result;
    }
    // The current runs from the first port to the last: against the potential's rise.
    const double unit = -1.0 / total;
    for (size_t k = 0; k < planes.size(); ++k)
        for (size_t i = 0; i < plane; ++i) {
            if (!masks[k][i] || std::isnan(phi(static_cast<int64_t>(k), i))) continue;
            outflow(static_cast<int64_t>(k), i, f);
            Pixel_Current c;
            c.table = planes[k].table;
            c.x = x0 + static_cast<int64_t>(i % static_cast<size_t>(bw));
            c.y = y0 + static_cast<int64_t>(i / static_cast<size_t>(bw));
            c.pixel = static_cast<size_t>(c.y) * static_cast<size_t>(planes[k].raster->width) + static_cast<size_t>(c.x);
            c.z = planes[k].z;
            c.thickness = planes[k].thickness;
            if (roles[k][i] != Pixel_Role::free && feed_side[k][i] < 0) {
                // A port pixel that opens nowhere feeds itself: all it passes crosses the whole pixel.
                c.x_low = c.x_high = (f[0] - f[1]) * unit;
                c.y_low = c.y_high = (f[2] - f[3]) * unit;
            } else {
                c.x_low = -f[1] * unit, c.x_high = f[0] * unit;
                c.y_low = -f[3] * unit, c.y_high = f[2] * unit;
            }
            c.z_low = -f[4] * unit, c.z_high = f[5] * unit;
            result.pixels.push_back(c);
        }
    // The solve is judged by what its currents promise: the port current through every full
    // row and column of the conductor (on all its planes together), to kConductorFlowTolerance.
    for (const auto& p : low.pixels) result.faces.low.push_back(p);
    for (const auto& p : high.pixels) result.faces.high.push_back(p);
    std::vector<std::pair<std::pair<int64_t, int64_t>, V3d>> by_pixel;
    by_pixel.reserve(result.pixels.size());
    for (const Pixel_Current& c : result.pixels) by_pixel.push_back({{c.x, c.y}, c.mean()});
    result.imbalance = std::max(std::fabs(from_high - into_low) / total, worst_cut_error(by_pixel, result.faces));
    result.conserved = result.imbalance <= kConductorFlowTolerance;
    result.status = Flow_Status::solved;
    return result;
}
