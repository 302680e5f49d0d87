// Raster routines of the design-rule checks: they read the per-layer electrode maps of a world
// (a positive value is electrode index + 2, anything else is no metal) and never change them.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "electrode_map.h"
#include "v3d.h"

using Drc_Maps = std::vector<Electrode_Map_Ptr>;
// One bit per pixel and map, bit x + width * y.
using Drc_Masks = std::vector<std::vector<bool>>;

// All-clear masks of width * height bits, one per map.
Drc_Masks make_drc_masks(const Drc_Maps& maps);

// True when (x, y) of map z exists.
bool drc_inside(const Drc_Maps& maps, int32_t x, int32_t y, int32_t z);
// Value at a position known to be inside.
int32_t drc_value(const Drc_Maps& maps, int32_t x, int32_t y, int32_t z);

// First pixel of the electrode value: lowest map, then row, then column.
bool find_initial_flood_from(const Drc_Maps& maps, uint32_t electrode_value, V3i& out);
// A pixel with a side neighbour outside its map or without metal.
bool is_boundary_pixel(const Drc_Maps& maps, const V3i& p);
// Up to two metal boundary pixels among the eight neighbours, in a fixed order.
std::vector<V3i> find_boundary_neighbours(const Drc_Maps& maps, const V3i& p);
// Pixels of the electrode counted along the eight directions E, NE, N, NW, W, SW, S, SE; the
// diagonal counts are scaled to pixel widths.
std::array<uint64_t, 8> directional_extents(const Drc_Maps& maps, const V3i& p, uint32_t electrode_value);
int32_t minimum_extent(const Drc_Maps& maps, const V3i& p, uint32_t electrode_value);
// Queues the unvisited 26-neighbours of p that hold the electrode value and marks them.
void flood_expand(const Drc_Maps& maps, Drc_Masks& visited, const V3i& p, std::deque<V3i>& queue,
                  uint32_t electrode_value);
// The electrode pixel with the largest minimum extent (the first one in flood order on ties).
V3i find_electrode_centre(const Drc_Maps& maps, const V3i& seed);

// Directional extents of many pixels of one electrode: line prefix counts over the electrode's
// bounding box on each layer (built on first use), so a pass of 32 distances costs 8 look-ups
// instead of 256 pixel reads. Gives exactly what directional_extents gives.
class Drc_Extent_Tables {
public:
    Drc_Extent_Tables(const Drc_Maps& maps, uint32_t electrode_value);
    std::array<uint64_t, 8> extents(const V3i& p);
    int32_t minimum(const V3i& p);
    // Builds the tables of every layer now: afterwards extents and minimum only read, and may
    // be called from several threads at once.
    void build_all();
    // minimum() of each pixel, on all cores for many.
    std::vector<int32_t> minima(const std::vector<V3i>& pixels);

private:
    struct Table {
        bool built = false, empty = true;
        int32_t x0 = 0, y0 = 0, w = 0, h = 0;  // bounding box
        // Padded by one cell on every side; index (x - x0 + 1) + (w + 2) * (y - y0 + 1).
        std::vector<int32_t> row, col, diag, anti;
    };
    const Drc_Maps& maps_;
    uint32_t value_;
    std::vector<Table> tables_;
    Table& table(int32_t z);
};

// Breadth-first flood over the electrode from `seed`; every connected pixel reaches `visit` once.
template <typename Visit>
void drc_flood(const Drc_Maps& maps, const V3i& seed, uint32_t electrode_value, Visit&& visit) {
    Drc_Masks visited = make_drc_masks(maps);
    std::deque<V3i> queue;
    queue.push_back(seed);
    const auto& m = *maps[static_cast<size_t>(seed.z)];
    visited[static_cast<size_t>(seed.z)][static_cast<size_t>(seed.x) + static_cast<size_t>(m.width) * seed.y] = true;
    while (!queue.empty()) {
        const V3i p = queue.front();
        queue.pop_front();
        flood_expand(maps, visited, p, queue, electrode_value);
        visit(p);
    }
}
