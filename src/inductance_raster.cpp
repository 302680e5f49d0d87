#include "inductance_raster.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

#include "inductance_world.h"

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
        return result;
    }
    // Lateral current: the conductor's pixels on the straight line across the current.
    uint32_t n = 1;
    auto walk_side = [&](int sx, int sy) {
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
