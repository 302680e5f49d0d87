#include "inductance_raster.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <limits>
#include <map>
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

std::vector<V3d> bin_through_directions(const Inductance_World& world, int32_t label, size_t bins) {
    std::vector<V3d> through(bins, V3d{});
    if (!world.solver_found) return through;
    std::vector<V3d> centre_sum(bins, V3d{});
    std::vector<uint64_t> pixels(bins, 0);
    // Per (bin, bin it meets) the sum and number of the midpoints of their shared pixel edges.
    std::map<std::pair<size_t, size_t>, std::pair<V3d, uint64_t>> contacts;
    const std::vector<const Inductance_Raster*> slots = inductance_slot_rasters(world);
    std::vector<bool> layers_walked;
    for (size_t slot = 0; slot < slots.size(); ++slot) {
        const Inductance_Raster& r = *slots[slot];
        const int64_t table = inductance_table_index(world, r, slot, layers_walked);
        if (table < 0 || static_cast<size_t>(table) >= world.bin_maps.size()) continue;
        const std::span<const uint16_t> map = world.bin_maps[static_cast<size_t>(table)];
        auto bin_at = [&](int32_t x, int32_t y) -> size_t {
            if (x < 0 || y < 0 || x >= r.width || y >= r.height) return 0;
            const size_t j = static_cast<size_t>(y) * static_cast<size_t>(r.width) + static_cast<size_t>(x);
            if (j >= r.cells.size() || j >= map.size() || r.cells[j] != label) return 0;
            return map[j] < bins ? map[j] : 0;
        };
        static constexpr int kSides[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        for (int32_t y = 0; y < r.height; ++y)
            for (int32_t x = 0; x < r.width; ++x) {
                const size_t b = bin_at(x, y);
                if (b == 0) continue;
                centre_sum[b] += V3d(x, y, 0);
                pixels[b] += 1;
                for (const auto& s : kSides) {
                    const size_t h = bin_at(x + s[0], y + s[1]);
                    if (h == 0 || h == b) continue;
                    auto& [sum, n] = contacts[{b, h}];
                    sum += V3d(x + 0.5 * s[0], y + 0.5 * s[1], 0);
                    n += 1;
                }
            }
    }
    auto names = [](uint32_t id) { return id != 0 && id != 0xffffffffu; };
    const auto& junctions = world.bin_junctions;
    for (size_t b = 1; b < bins && b < junctions.size(); ++b) {
        if (pixels[b] == 0) continue;
        const auto [left, right] = junctions[b];
        V3d at_left, at_right;
        uint64_t n_left = 0, n_right = 0;
        for (auto it = contacts.lower_bound({b, 0}); it != contacts.end() && it->first.first == b; ++it) {
            const size_t h = it->first.second;
            if (h >= junctions.size()) continue;
            const V3d meet = it->second.first * (1.0 / static_cast<double>(it->second.second));
            auto shares = [&](uint32_t id) { return names(id) && (id == junctions[h].first || id == junctions[h].second); };
            if (shares(left)) {
                at_left += meet;
                ++n_left;
            }
            if (shares(right)) {
                at_right += meet;
                ++n_right;
            }
        }
        const V3d centre = centre_sum[b] * (1.0 / static_cast<double>(pixels[b]));
        if (n_left > 0 && n_right > 0)
            through[b] = at_right * (1.0 / n_right) - at_left * (1.0 / n_left);
        else if (n_left > 0)
            through[b] = centre - at_left * (1.0 / n_left);
        else if (n_right > 0)
            through[b] = at_right * (1.0 / n_right) - centre;
    }
    return through;
}

// Where the current fans out from a one-pixel port the pixels point every way, and those
// running along the conductor's end see its whole length as their cross-section: a plain
// majority could hand the bin a current across the trace.
Pixel_Kinds::const_iterator prevailing_kind(const Pixel_Kinds& kinds, const V3d& through) {
    auto most = [&](auto accept) {
        auto best = kinds.end();
        for (auto it = kinds.begin(); it != kinds.end(); ++it)
            if (accept(it->first.first) && (best == kinds.end() || it->second > best->second)) best = it;
        return best;
    };
    const auto any = most([](uint8_t) { return true; });
    if (std::hypot(through.x, through.y) < 1e-9) return any;
    double sense = 0;
    for (const auto& [kind, n] : kinds) {
        const Current_Direction d = decode_current_direction(kind.first);
        const double steps = std::sqrt(static_cast<double>(d.dx * d.dx + d.dy * d.dy + d.dz * d.dz));
        if (steps > 0) sense += static_cast<double>(n) * (d.dx * through.x + d.dy * through.y) / steps;
    }
    const double octant = std::round(std::atan2(through.y, through.x) / (M_PI / 4)) + (sense < 0 ? 4 : 0);
    const int sx = static_cast<int>(std::lround(std::cos(octant * M_PI / 4)));
    const int sy = static_cast<int>(std::lround(std::sin(octant * M_PI / 4)));
    const auto along = most([&](uint8_t code) { return decode_current_direction(code) == Current_Direction{sx, sy, 0}; });
    return along != kinds.end() ? along : any;
}

namespace {

// The bin table of each slot raster (-1: none), as inductance_table_index gives it.
std::vector<int64_t> slot_tables(const Inductance_World& world, const std::vector<const Inductance_Raster*>& slots) {
    std::vector<int64_t> tables;
    std::vector<bool> layers_walked;
    for (size_t slot = 0; slot < slots.size(); ++slot) {
        const int64_t t = inductance_table_index(world, *slots[slot], slot, layers_walked);
        tables.push_back(t >= 0 && static_cast<size_t>(t) < world.bin_maps.size() ? t : -1);
    }
    return tables;
}

// The steps a flow solve may take: its own limit unless a lower one is set.
size_t flow_steps(size_t own) {
    const int64_t limit = flow_solve_step_limit.load(std::memory_order_relaxed);
    return limit > 0 ? std::min(own, static_cast<size_t>(limit)) : own;
}

// Laplace's equation on a pixel graph, solved to a residual by conjugate gradients (Jacobi
// preconditioned): pixel i is linked on side s to pixel link[i][s] (>= 0), to a boundary held at
// `boundary(link[i][s])` (another negative value), or to nothing (`none`). `phi` holds the
// potentials on return. True when the current that arises or vanishes at the pixels, summed,
// is below `tolerance` times the current the boundaries could drive.
template <class Boundary>
bool solve_link_potential(std::vector<double>& phi, const std::vector<std::array<int64_t, 4>>& link, int64_t none,
                          Boundary boundary, double tolerance) {
    const size_t n = phi.size();
    std::vector<double> degree(n, 0.0), b(n, 0.0);
    double scale = 0;
    for (size_t i = 0; i < n; ++i)
        for (int s = 0; s < 4; ++s) {
            const int64_t k = link[i][s];
            if (k == none) continue;
            degree[i] += 1;
            if (k < 0) b[i] += boundary(k), scale += 1;
        }
    auto apply = [&](const std::vector<double>& x, std::vector<double>& y) {
        for (size_t i = 0; i < n; ++i) {
            double v = degree[i] * x[i];
            for (int s = 0; s < 4; ++s)
                if (link[i][s] >= 0) v -= x[static_cast<size_t>(link[i][s])];
            y[i] = v;
        }
    };
    std::vector<double> r(n), z(n), p(n), q(n);
    apply(phi, q);
    for (size_t i = 0; i < n; ++i) r[i] = b[i] - q[i];
    auto lost = [&] {
        double sum = 0;
        for (double v : r) sum += std::fabs(v);
        return sum;
    };
    const double goal = tolerance * std::max(scale, 1.0);
    double rz = 0;
    for (size_t it = 0, steps = flow_steps(20 * n + 1000); it < steps && lost() > goal; ++it) {
        for (size_t i = 0; i < n; ++i) z[i] = degree[i] > 0 ? r[i] / degree[i] : 0.0;
        double rz_new = 0;
        for (size_t i = 0; i < n; ++i) rz_new += r[i] * z[i];
        if (it == 0) p = z;
        else for (size_t i = 0; i < n; ++i) p[i] = z[i] + rz_new / rz * p[i];
        rz = rz_new;
        apply(p, q);
        double pq = 0;
        for (size_t i = 0; i < n; ++i) pq += p[i] * q[i];
        if (!(pq > 0) || !std::isfinite(pq)) break;  // nothing left to gain in double precision
        for (size_t i = 0; i < n; ++i) phi[i] += rz / pq * p[i], r[i] -= rz / pq * q[i];
    }
    // The residual of the potentials themselves, not the recurrence's.
    apply(phi, q);
    for (size_t i = 0; i < n; ++i) r[i] = b[i] - q[i];
    return lost() <= goal;
}

bool names_junction(uint32_t id) { return id != 0 && id != 0xffffffffu; }

}  // namespace

std::atomic<int64_t> flow_solve_step_limit{0};

Port_Paths dead_end_bins(const Inductance_World& world, int32_t label, size_t bins) {
    Port_Paths paths;
    paths.dead.assign(bins, 0);
    if (!world.solver_found || bins < 2) return paths;
    std::vector<char> port(bins, 0);
    const std::vector<const Inductance_Raster*> slots = inductance_slot_rasters(world);
    const std::vector<int64_t> tables = slot_tables(world, slots);
    for (const Inductance_World::Port_Pixel& p : world.ports) {
        size_t found = 0;
        Inductance_World::Port_Pixel at;
        for (size_t slot = 0; slot < slots.size() && found == 0; ++slot) {
            if (tables[slot] < 0 || static_cast<size_t>(tables[slot]) != p.table) continue;
            const Inductance_Raster& r = *slots[slot];
            const std::span<const uint16_t> map = world.bin_maps[p.table];
            // The bin under the port's pixel, or the nearest of a few pixels around it (a port
            // placed on the copper's edge).
            int64_t nearest = std::numeric_limits<int64_t>::max();
            constexpr int64_t kReach = 3;
            for (int64_t dy = -kReach; dy <= kReach; ++dy)
                for (int64_t dx = -kReach; dx <= kReach; ++dx) {
                    const int64_t x = p.x + dx, y = p.y + dy;
                    if (x < 0 || y < 0 || x >= r.width || y >= r.height) continue;
                    const size_t j = static_cast<size_t>(y) * static_cast<size_t>(r.width) + static_cast<size_t>(x);
                    if (j >= r.cells.size() || j >= map.size() || r.cells[j] != label || map[j] == 0 || map[j] >= bins) continue;
                    if (dx * dx + dy * dy < nearest) nearest = dx * dx + dy * dy, found = map[j], at = {p.table, x, y};
                }
        }
        if (found != 0) port[found] = 1, paths.ports.push_back(found), paths.pixels.push_back(at);
    }
    if (paths.ports.size() < 2) return paths;
    const auto& junctions = world.bin_junctions;
    std::map<uint32_t, size_t> naming;  // per junction id the remaining bins that name it
    for (size_t b = 1; b < bins && b < junctions.size(); ++b) {
        if (names_junction(junctions[b].first)) ++naming[junctions[b].first];
        if (names_junction(junctions[b].second) && junctions[b].second != junctions[b].first) ++naming[junctions[b].second];
    }
    auto open_end = [&](uint32_t id) { return !names_junction(id) || naming[id] < 2; };
    std::vector<char>& dead = paths.dead;
    for (bool cut = true; cut;) {
        cut = false;
        for (size_t b = 1; b < bins && b < junctions.size(); ++b) {
            if (dead[b] || port[b]) continue;
            const auto [first, second] = junctions[b];
            if (!names_junction(first) && !names_junction(second)) continue;  // a bin on its own: nothing tells
            if (!open_end(first) && !open_end(second)) continue;
            dead[b] = 1;
            cut = true;
            if (names_junction(first)) --naming[first];
            if (names_junction(second) && second != first) --naming[second];
        }
    }
    return paths;
}

Bin_Flows bin_potential_flows(const Inductance_World& world, int32_t label, const std::vector<Uniform_Current>& uniform,
                              const std::vector<char>& dead, bool* converged) {
    Bin_Flows flows;
    auto is_dead = [&](size_t b) { return b < dead.size() && dead[b] != 0; };
    const size_t bins = uniform.size();
    if (!world.solver_found) return flows;
    const auto& junctions = world.bin_junctions;
    auto names = [](uint32_t id) { return id != 0 && id != 0xffffffffu; };
    auto junction_ids = [&](size_t b) {
        std::array<uint32_t, 2> ids{0, 0};
        if (b < junctions.size()) {
            if (names(junctions[b].first)) ids[0] = junctions[b].first;
            if (names(junctions[b].second)) ids[1] = junctions[b].second;
        }
        return ids;
    };
    // The junction bins a and h share (0: none).
    auto shared = [&](size_t a, size_t h) -> uint32_t {
        for (uint32_t i : junction_ids(a))
            for (uint32_t k : junction_ids(h))
                if (i != 0 && i == k) return i;
        return 0;
    };
    std::map<uint32_t, std::vector<size_t>> at_junction;
    for (size_t b = 1; b < bins && b < junctions.size(); ++b)
        for (uint32_t id : junction_ids(b))
            if (id != 0) at_junction[id].push_back(b);
    const std::vector<const Inductance_Raster*> slots = inductance_slot_rasters(world);
    std::vector<bool> layers_walked;
    static constexpr int kSides[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (size_t slot = 0; slot < slots.size(); ++slot) {
        const Inductance_Raster& r = *slots[slot];
        const int64_t table = inductance_table_index(world, r, slot, layers_walked);
        if (table < 0 || static_cast<size_t>(table) >= world.bin_maps.size()) continue;
        const std::span<const uint16_t> map = world.bin_maps[static_cast<size_t>(table)];
        const size_t width = static_cast<size_t>(r.width);
        auto bin_at = [&](int64_t x, int64_t y) -> size_t {
            if (x < 0 || y < 0 || x >= r.width || y >= r.height) return 0;
            const size_t j = static_cast<size_t>(y) * width + static_cast<size_t>(x);
            if (j >= r.cells.size() || j >= map.size() || r.cells[j] != label) return 0;
            return map[j] < bins ? map[j] : 0;
        };
        std::map<size_t, std::vector<size_t>> patches;  // per bin its raster indices, ascending
        for (int32_t y = 0; y < r.height; ++y)
            for (int32_t x = 0; x < r.width; ++x)
                if (const size_t b = bin_at(x, y); b != 0) patches[b].push_back(static_cast<size_t>(y) * width + static_cast<size_t>(x));
        for (const auto& [b, own] : patches) {
            const Uniform_Current& u = uniform[b];
            if (u.across == 0) continue;  // no current element to carry the flow
            if (u.step.dx == 0 && u.step.dy == 0) continue;  // a via's current: no flow in the plane
            // Across a diagonal the copper of a Manhattan bend is as many pixels wide as its legs.
            const bool bends = (u.step.dx != 0 && u.step.dy != 0) || std::any_of(own.begin(), own.end(), [&](size_t j) {
                const int32_t x = static_cast<int32_t>(j % width), y = static_cast<int32_t>(j / width);
                const int64_t c = count_current_cells(r.cells, r.width, r.height, x, y, label, u.step.dx, u.step.dy, 0, 1).count;
                return std::llabs(c - static_cast<int64_t>(u.across)) > std::max<int64_t>(2, u.across / 4);
            });
            // A bin that ends at a junction no other bin names (the outer corner of a bend, a
            // stub) carries what the current of its neighbours leaves it, not a current of its own.
            const std::array<uint32_t, 2> ids = junction_ids(b);
            const bool dead_end = std::any_of(ids.begin(), ids.end(), [&](uint32_t id) { return id != 0 && at_junction[id].size() < 2; });
            if (!bends && !dead_end) continue;
            // The bin and the bins it meets: the current turns through all of them (the outer
            // corner of a bend may be a bin of its own that meets only one junction). Where the
            // group meets the rest of the conductor at other than two junctions (the builder cut
            // the bend into pieces that hang on each other), it takes in the bins there, a few
            // times at most; a branch or a port that stays is left with its uniform currents.
            std::vector<size_t> group{b};
            auto take_junction_bins = [&](size_t h) {
                for (uint32_t id : junction_ids(h))
                    if (id != 0)
                        for (size_t k : at_junction[id])
                            if (patches.count(k) != 0 && std::find(group.begin(), group.end(), k) == group.end())
                                group.push_back(k);
            };
            take_junction_bins(b);
            std::vector<size_t> px;
            std::vector<std::array<int64_t, 4>> link;
            std::vector<uint32_t> exits;
            bool into_dead_end = false;
            // Per pixel and side: the neighbour's index in the group, or -1 - k for the k-th
            // junction where the group meets the rest of the conductor, or kNone.
            constexpr int64_t kNone = std::numeric_limits<int64_t>::min();
            for (int round = 0; round < 4; ++round) {
                px.clear();
                for (size_t h : group) px.insert(px.end(), patches[h].begin(), patches[h].end());
                std::sort(px.begin(), px.end());
                auto index_of = [&](size_t j) -> int64_t {
                    const auto it = std::lower_bound(px.begin(), px.end(), j);
                    return it != px.end() && *it == j ? it - px.begin() : -1;
                };
                link.assign(px.size(), {kNone, kNone, kNone, kNone});
                exits.clear();
                std::vector<char> exit_live;
                std::vector<size_t> met;
                for (size_t i = 0; i < px.size(); ++i) {
                    const int64_t x = static_cast<int64_t>(px[i] % width), y = static_cast<int64_t>(px[i] / width);
                    const size_t m = map[px[i]];
                    for (int s = 0; s < 4; ++s) {
                        const int64_t nx = x + kSides[s][0], ny = y + kSides[s][1];
                        const size_t h = bin_at(nx, ny);
                        if (h == 0) continue;
                        if (std::find(group.begin(), group.end(), h) != group.end()) {
                            link[i][s] = index_of(static_cast<size_t>(ny) * width + static_cast<size_t>(nx));
                            continue;
                        }
                        const uint32_t id = shared(m, h);
                        if (id == 0) continue;
                        auto e = std::find(exits.begin(), exits.end(), id);
                        if (e == exits.end()) e = exits.insert(exits.end(), id), exit_live.push_back(0);
                        if (exit_live[static_cast<size_t>(e - exits.begin())] == 0)
                            exit_live[static_cast<size_t>(e - exits.begin())] = std::any_of(at_junction[id].begin(), at_junction[id].end(), [&](size_t k) {
                                return !is_dead(k) && std::find(group.begin(), group.end(), k) == group.end();
                            });
                        link[i][s] = -1 - (e - exits.begin());
                        if (std::find(met.begin(), met.end(), h) == met.end()) met.push_back(h);
                    }
                }
                into_dead_end = std::find(exit_live.begin(), exit_live.end(), 0) != exit_live.end();
                if (exits.size() == 2) break;
                for (size_t h : met) group.push_back(h);
            }
            const size_t n = px.size();
            // The current enters at one junction and leaves at the other. A way out where only
            // dead-end bins go on (a branch) carries no current: the whole conductor's flow takes
            // such bins.
            if (exits.size() != 2 || into_dead_end) continue;
            // The steady current between the two: Laplace's equation on the pixel graph, the
            // potential 0 at the first junction and 1 at the second.
            std::vector<double> phi(n, 0.5);
            auto value = [&](size_t i, int s) {
                const int64_t k = link[i][s];
                return k >= 0 ? phi[static_cast<size_t>(k)] : k == -1 ? 0.0 : 1.0;
            };
            if (!solve_link_potential(phi, link, kNone, [](int64_t k) { return k == -1 ? 0.0 : 1.0; }, 1e-9)) {
                if (converged != nullptr) *converged = false;
                continue;
            }
            double total = 0;
            for (size_t i = 0; i < n; ++i)
                for (int s = 0; s < 4; ++s)
                    if (link[i][s] == -2) total += 1.0 - phi[i];
            if (!(total > 0)) continue;
            // The face currents towards +x and +y, averaged over the pixel's two faces.
            auto current_at = [&](size_t i) {
                auto face = [&](int s) { return link[i][s] == kNone ? 0.0 : value(i, s) - phi[i]; };
                return V3d((face(0) - face(1)) / 2 / total, (face(2) - face(3)) / 2 / total, 0);
            };
            // The sense the group's pixels tell (those of a dead end point into it, the others
            // along the current).
            double sense = 0;
            const std::span<const uint8_t> codes = static_cast<size_t>(table) < world.current_direction_maps.size()
                                                       ? world.current_direction_maps[static_cast<size_t>(table)]
                                                       : std::span<const uint8_t>();
            for (size_t i = 0; i < n; ++i)
                if (px[i] < codes.size()) {
                    const Current_Direction d = decode_current_direction(codes[px[i]]);
                    sense += V3d::dot(current_at(i), V3d(d.dx, d.dy, 0));
                }
            for (size_t i = 0; i < n; ++i)
                if (map[px[i]] == b) flows.emplace(flow_key(static_cast<size_t>(table), px[i]), current_at(i) * (sense < 0 ? -1.0 : 1.0));
        }
    }
    return flows;
}


namespace {

// The copper of `label` on raster r (with bin table `map`): whether pixel (x, y) is some.
bool label_at(const Inductance_Raster& r, std::span<const uint16_t> map, int32_t label, int64_t x, int64_t y) {
    if (x < 0 || y < 0 || x >= r.width || y >= r.height) return false;
    const size_t j = static_cast<size_t>(y) * static_cast<size_t>(r.width) + static_cast<size_t>(x);
    return j < r.cells.size() && j < map.size() && r.cells[j] == label;
}

// The side of the largest square of the conductor's copper that holds pixel (x, y), up to `most`:
// the conductor's width at the pixel, whichever way its current runs there (a trace's width on
// its side, at its end and at the outer corner of a bend; a pad's shorter side).
int64_t copper_width_at(const Inductance_Raster& r, std::span<const uint16_t> map, int32_t label, int64_t x, int64_t y,
                        int64_t most) {
    if (most <= 1) return 1;
    // Per pixel of the window the largest square of copper with its lower right corner there.
    const int64_t u0 = x - most + 1, v0 = y - most + 1, n = 2 * most - 1;
    std::vector<int32_t> corner(static_cast<size_t>(n * n), 0);
    int64_t best = 1;
    for (int64_t v = 0; v < n; ++v)
        for (int64_t u = 0; u < n; ++u) {
            if (!label_at(r, map, label, u0 + u, v0 + v)) continue;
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
// than its side), else the shorter, else the first side; the pixel alone when it opens to no side
// (side -1).
struct Port_Face {
    std::vector<size_t> pixels;
    int side = -1;  // of kPixelSides: where the face opens to the outside
};

constexpr int kPixelSides[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
// A conductor wider than this at a port is taken this wide there.
constexpr int64_t kWidestPortFace = 512;

Port_Face port_face(const Inductance_Raster& r, std::span<const uint16_t> map, int32_t label, int64_t x, int64_t y) {
    const size_t width = static_cast<size_t>(r.width);
    Port_Face best{{static_cast<size_t>(y) * width + static_cast<size_t>(x)}, -1};
    bool best_whole = false;
    int64_t across = -1;  // the conductor's width at the pixel, once needed
    for (int s = 0; s < 4; ++s) {
        const int* side = kPixelSides[s];
        if (label_at(r, map, label, x + side[0], y + side[1])) continue;
        // Along the side's edge: the step perpendicular to it.
        const int64_t sx = side[1] != 0 ? 1 : 0, sy = side[0] != 0 ? 1 : 0;
        auto on_face = [&](int64_t u, int64_t v) {
            return label_at(r, map, label, u, v) && !label_at(r, map, label, u + side[0], v + side[1]);
        };
        int64_t a = 0, b = 0;
        while (on_face(x - (a + 1) * sx, y - (a + 1) * sy)) ++a;
        while (on_face(x + (b + 1) * sx, y + (b + 1) * sy)) ++b;
        const int64_t run = a + b + 1;
        if (across < 0) across = copper_width_at(r, map, label, x, y, kWidestPortFace);
        const bool whole = run <= across;
        const int64_t k = whole ? run : across;
        const int64_t first = whole ? -a : std::clamp(-k / 2, -a, b - k + 1);
        if (best.side >= 0 && (best_whole && !whole)) continue;
        if (best.side >= 0 && best_whole == whole && static_cast<size_t>(k) >= best.pixels.size()) continue;
        best.side = s;
        best_whole = whole;
        best.pixels.clear();
        for (int64_t m = first; m < first + k; ++m)
            best.pixels.push_back(static_cast<size_t>(y + m * sy) * width + static_cast<size_t>(x + m * sx));
    }
    return best;
}

}  // namespace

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
        std::map<int64_t, double> cuts;
        for (const auto& [p, c] : currents) cuts[axis == 0 ? p.first : p.second] += axis == 0 ? c.x : c.y;
        const auto low = span(faces.low, axis), high = span(faces.high, axis);
        for (const auto& [at, through] : cuts) {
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

Conductor_Flow conductor_potential_flows(const Inductance_World& world, int32_t label, const Port_Paths& paths) {
    Conductor_Flow result;
    if (paths.pixels.size() < 2) return result;
    const Inductance_World::Port_Pixel& in = paths.pixels.front();
    const Inductance_World::Port_Pixel& out = paths.pixels.back();
    if (in.table != out.table) return result;  // the flow is solved in one plane
    const std::vector<const Inductance_Raster*> slots = inductance_slot_rasters(world);
    const std::vector<int64_t> tables = slot_tables(world, slots);
    for (size_t slot = 0; slot < slots.size(); ++slot) {
        if (tables[slot] < 0 || static_cast<size_t>(tables[slot]) != in.table) continue;
        const size_t table = in.table;
        const Inductance_Raster& r = *slots[slot];
        const std::span<const uint16_t> map = world.bin_maps[table];
        if (!label_at(r, map, label, in.x, in.y) || !label_at(r, map, label, out.x, out.y)) return result;
        const size_t width = static_cast<size_t>(r.width);
        // The solve runs on the conductor's bounding box.
        int64_t x0 = r.width, x1 = -1, y0 = r.height, y1 = -1;
        for (size_t j = 0; j < std::min(r.cells.size(), map.size()); ++j)
            if (r.cells[j] == label) {
                const int64_t x = static_cast<int64_t>(j % width), y = static_cast<int64_t>(j / width);
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
        const int32_t bw = static_cast<int32_t>(x1 - x0 + 1), bh = static_cast<int32_t>(y1 - y0 + 1);
        const size_t plane = static_cast<size_t>(bw) * static_cast<size_t>(bh);
        auto box = [&](int64_t x, int64_t y) { return static_cast<size_t>(y - y0) * static_cast<size_t>(bw) + static_cast<size_t>(x - x0); };
        Conductor_Masks masks(1, std::vector<bool>(plane, false));
        for (int64_t y = y0; y <= y1; ++y)
            for (int64_t x = x0; x <= x1; ++x)
                if (label_at(r, map, label, x, y)) masks[0][box(x, y)] = true;
        // The potential: 0 over the first port's face, 1 over the last's; the current enters and
        // leaves spread over the conductor's end as a bar's does.
        Role_Grid roles(1, std::vector<Pixel_Role>(plane, Pixel_Role::free));
        const Port_Face low = port_face(r, map, label, in.x, in.y), high = port_face(r, map, label, out.x, out.y);
        std::vector<int8_t> feed_side(plane, -1);
        for (size_t j : low.pixels) roles[0][box(j % width, j / width)] = Pixel_Role::low, feed_side[box(j % width, j / width)] = static_cast<int8_t>(low.side);
        for (size_t j : high.pixels) {
            Pixel_Role& role = roles[0][box(j % width, j / width)];
            if (role != Pixel_Role::free) return result;  // the two faces meet: no path between them
            role = Pixel_Role::high, feed_side[box(j % width, j / width)] = static_cast<int8_t>(high.side);
        }
        // Laplace's equation on the pixel graph, solved to a residual (conjugate gradients with a
        // multigrid preconditioner); the potentials are read back in double precision and judged
        // below by the current they conserve, whatever the solver says of itself.
        Terminal_Potential_Solver solver(masks, {1.0f}, bw, bh, roles);
        Potential_Grid grid(1, std::vector<float>(plane, 0.5f));
        solver.solve(grid, 1e-7, static_cast<int64_t>(flow_steps(1000)), [](int64_t, double) { return true; });
        std::vector<double> phi(plane, std::nan(""));
        for (size_t i = 0; i < plane; ++i)
            if (masks[0][i]) phi[i] = solver.solved_potential(0, static_cast<int64_t>(i));
        // Per pixel the current out of each side: the potential drop to a neighbour that carries
        // potential; a face to the outside carries nothing, except the face of a port, which feeds
        // what its pixel passes on. A pixel joined to no port (NaN) carries nothing.
        auto outflow = [&](size_t i, std::array<double, 4>& f) {
            f = {0, 0, 0, 0};
            if (std::isnan(phi[i])) return;
            const int64_t x = static_cast<int64_t>(i % static_cast<size_t>(bw)), y = static_cast<int64_t>(i / static_cast<size_t>(bw));
            double passed = 0;
            for (int s = 0; s < 4; ++s) {
                const int64_t nx = x + kPixelSides[s][0], ny = y + kPixelSides[s][1];
                if (nx < 0 || ny < 0 || nx >= bw || ny >= bh) continue;
                const size_t k = static_cast<size_t>(ny) * static_cast<size_t>(bw) + static_cast<size_t>(nx);
                if (!masks[0][k] || std::isnan(phi[k])) continue;
                f[static_cast<size_t>(s)] = phi[i] - phi[k];
                passed += f[static_cast<size_t>(s)];
            }
            if (roles[0][i] != Pixel_Role::free && feed_side[i] >= 0) f[static_cast<size_t>(feed_side[i])] = -passed;
        };
        // What each port passes into the conductor.
        double from_high = 0, into_low = 0;
        std::array<double, 4> f{};
        for (size_t i = 0; i < plane; ++i) {
            if (!masks[0][i]) continue;
            outflow(i, f);
            const double net = f[0] + f[1] + f[2] + f[3];
            if (roles[0][i] == Pixel_Role::high) from_high += feed_side[i] >= 0 ? -f[static_cast<size_t>(feed_side[i])] : net;
            else if (roles[0][i] == Pixel_Role::low) into_low -= feed_side[i] >= 0 ? -f[static_cast<size_t>(feed_side[i])] : net;
        }
        const double total = 0.5 * (from_high + into_low);
        if (!(total > 0) || !std::isfinite(total)) return result;  // the faces are not joined
        // The current of a pixel's cell along each axis: the mean of its two faces' currents.
        auto current_at = [&](size_t i) {
            std::array<double, 4> g{};
            outflow(i, g);
            if (roles[0][i] != Pixel_Role::free && feed_side[i] < 0)  // a port pixel that opens nowhere feeds itself
                return V3d(g[0] - g[1], g[2] - g[3], 0) * (1.0 / total);
            return V3d((g[0] - g[1]) / 2, (g[2] - g[3]) / 2, 0) * (1.0 / total);
        };
        // The sense the pixels on the port-to-port path tell, as the bins' currents take theirs.
        const std::span<const uint8_t> codes =
            table < world.current_direction_maps.size() ? world.current_direction_maps[table] : std::span<const uint8_t>();
        std::vector<std::pair<size_t, V3d>> cells;
        double sense = 0;
        for (int64_t y = y0; y <= y1; ++y)
            for (int64_t x = x0; x <= x1; ++x) {
                const size_t i = box(x, y);
                if (!masks[0][i]) continue;
                const size_t j = static_cast<size_t>(y) * width + static_cast<size_t>(x);
                const V3d c = current_at(i);
                cells.emplace_back(j, c);
                if (j < codes.size() && !(map[j] < paths.dead.size() && paths.dead[map[j]] != 0)) {
                    const Current_Direction d = decode_current_direction(codes[j]);
                    sense += V3d::dot(c, V3d(d.dx, d.dy, 0));
                }
            }
        // The solve is judged by what its currents promise: the port current through every full
        // row and column of the conductor, to kConductorFlowTolerance. The residual summed over
        // all pixels refused flows whose every cut held the current to a few parts in 10 000.
        auto at = [width](size_t j) { return std::pair<int64_t, int64_t>(static_cast<int64_t>(j % width), static_cast<int64_t>(j / width)); };
        for (size_t j : low.pixels) result.faces.low.push_back(at(j));
        for (size_t j : high.pixels) result.faces.high.push_back(at(j));
        std::vector<std::pair<std::pair<int64_t, int64_t>, V3d>> by_pixel;
        by_pixel.reserve(cells.size());
        for (const auto& [j, c] : cells) by_pixel.emplace_back(at(j), c);
        result.imbalance = std::max(std::fabs(from_high - into_low) / total, worst_cut_error(by_pixel, result.faces));
        result.conserved = result.imbalance <= kConductorFlowTolerance;
        result.flows.reserve(cells.size());
        for (const auto& [j, c] : cells) result.flows.emplace(flow_key(table, j), c * (sense < 0 ? -1.0 : 1.0));
        break;
    }
    return result;
}
