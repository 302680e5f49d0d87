#include "inductance_eddy_map.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>

#include "debug_output.h"
#include "inductance_world.h"

namespace {

// Guards the growth of every map of the process.
std::mutex& eddy_map_mutex() {
    static std::mutex m;
    return m;
}

int octant_of(const V3d& p, const V3d& c) {
    return (p.x >= c.x ? 1 : 0) + (p.y >= c.y ? 2 : 0) + (p.z >= c.z ? 4 : 0);
}

V3d child_center(const V3d& c, double s, int octant) {
    const double q = s / 4;
    return {c.x + ((octant & 1) ? q : -q), c.y + ((octant & 2) ? q : -q), c.z + ((octant & 4) ? q : -q)};
}

}  // namespace

void Eddy_Current_Map::insert_point(const V3d& p) {
    size_t cell = 0;
    double edge = root_edge;
    V3d center = root_center;
    std::mutex& m = eddy_map_mutex();
    while (edge > cell_size) {
        const int oct = octant_of(p, center);
        int32_t first;
        {
            std::lock_guard<std::mutex> lock(m);
            first = first_child[cell];
            if (first == -1) {
                first = static_cast<int32_t>(first_child.size());
                first_child[cell] = first;
                const int32_t child_level = level[cell] + 1;
                first_child.insert(first_child.end(), 8, -1);
                coverage.insert(coverage.end(), 8, 0.0f);
                level.insert(level.end(), 8, child_level);
                surface_z.insert(surface_z.end(), 8, 0.0);
            }
        }
        center = child_center(center, edge, oct);
        edge /= 2;
        cell = static_cast<size_t>(first + oct);
    }
    std::lock_guard<std::mutex> lock(m);
    coverage[cell] = 1.0f;
    surface_z[cell] = p.z;
}

void Eddy_Current_Map::fill_parents() {
    for (size_t i = first_child.size(); i-- > 0;) {
        const int32_t c = first_child[i];
        if (c < 0) continue;
        double sum = 0.0, w = 0.0, s = 0.0;
        for (int k = 0; k < 8; ++k) {
            const size_t ck = static_cast<size_t>(c + k);
            const double cov = coverage[ck];
            sum += cov;
            if (cov > 0) {
                w += cov;
                s += cov * surface_z[ck];
            }
        }
        coverage[i] = static_cast<float>(std::min(1.0, 0.25 * sum));
        surface_z[i] = w > 0 ? s / w : root_center.z;
    }
}

int32_t Eddy_Current_Map::find_cell_at_level(const V3d& p, uint32_t L) const {
    if (first_child[0] < 0) return 0;
    size_t cell = 0;
    double edge = root_edge;
    V3d center = root_center;
    while (static_cast<int64_t>(level[cell]) < static_cast<int64_t>(L)) {
        const int oct = octant_of(p, center);
        cell = static_cast<size_t>(first_child[cell] + oct);
        if (first_child[cell] < 0) return static_cast<int32_t>(cell);
        center = child_center(center, edge, oct);
        edge /= 2;
    }
    return static_cast<int32_t>(cell);
}

int32_t Eddy_Current_Map::find_cell(const V3d& p) const {
    size_t cell = 0;
    double edge = root_edge;
    V3d center = root_center;
    while (first_child[cell] >= 0) {
        const int oct = octant_of(p, center);
        cell = static_cast<size_t>(first_child[cell] + oct);
        center = child_center(center, edge, oct);
        edge /= 2;
    }
    return static_cast<int32_t>(cell);
}

void generate_eddy_current_map(Eddy_Current_Map& map, const Inductance_World& world,
                               const std::function<void(int)>& progress) {
    debug_out() << "Starting to generate inductance eddy current map" << std::endl;
    map.cell_size = 1.0 / world.resolution;
    map.root_edge = map.cell_size;
    while (map.root_edge < 1000) map.root_edge *= 2;
    map.root_center = V3d(-map.cell_size / 2, -map.cell_size / 2, -map.cell_size / 2);

    const std::vector<int32_t>& filter = world.enabled_electrodes;
    uint64_t total = 0;
    for (const Inductance_Raster& r : world.rasters)
        total += static_cast<uint64_t>(std::max(0, r.width)) * static_cast<uint64_t>(std::max(0, r.height));

    // Per cube: bottom face, top face, then the electrode map over the cube's height.
    std::vector<const Inductance_Raster*> order;
    for (size_t i = 0; i < world.rasters.size(); ++i) {
        const Inductance_Raster& r = world.rasters[i];
        if (r.kind != Inductance_Raster::Kind::bottom_face) continue;
        order.push_back(&r);
        for (const Inductance_Raster& t : world.rasters)
            if (t.cube == r.cube && t.kind == Inductance_Raster::Kind::top_face) order.push_back(&t);
        for (const Inductance_Raster& t : world.rasters)
            if (t.cube == r.cube && t.kind == Inductance_Raster::Kind::electrode_map) order.push_back(&t);
    }

    std::atomic<uint64_t> counter{0};
    std::exception_ptr failure;
    for (const Inductance_Raster* r : order) {
        if (r->height <= 0 || r->width <= 0) continue;
        const bool is_map = r->kind == Inductance_Raster::Kind::electrode_map;
        const double z_from = r->kind == Inductance_Raster::Kind::top_face ? r->z_upper : r->z_lower;
        const double z_to = is_map ? r->z_upper : z_from;
        const int32_t width = r->width, height = r->height;
#pragma omp parallel for schedule(dynamic, 1)
        for (int32_t i = 0; i < height; ++i) {
            for (int32_t j = 0; j < width; ++j) {
                const uint64_t before = counter.fetch_add(1, std::memory_order_relaxed);
                if (before % 1000 == 0 && progress) {
#pragma omp critical
                    progress(static_cast<int>(before * 1000 / total));
                }
                const size_t index = static_cast<size_t>(i) * static_cast<size_t>(width) + static_cast<size_t>(j);
                if (index >= r->cells.size()) {
#pragma omp critical(eddy_map_failure)
                    if (!failure)
                        failure = std::make_exception_ptr(std::out_of_range(
                            "eddy current map: raster holds " + std::to_string(r->cells.size()) +
                            " cells, fewer than its " + std::to_string(width) + " x " +
                            std::to_string(height)));
                    break;
                }
                const int32_t v = r->cells[index];
                if (v <= 0) continue;
                if (!filter.empty() && std::find(filter.begin(), filter.end(), v) == filter.end()) continue;
                const double x = r->x_lower + j * r->extent_x / width;
                const double y = r->y_lower + i * r->extent_y / height;
                for (double z = z_from; z <= z_to; z += map.cell_size) map.insert_point(V3d(x, y, z));
            }
        }
        if (failure) std::rethrow_exception(failure);
    }
    debug_out() << "pre fill dir" << std::endl;
    map.fill_parents();
    debug_out() << "Inductance eddy current map generated, size " << map.first_child.size() << std::endl;
}
