// Raster routines of the design-rule checks: they read the per-layer electrode maps of a world
// (a positive value is electrode index + 2, anything else is no metal) and never change them.
#pragma once

#include <algorithm>
#include <array>
#include <climits>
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

// Pixels x0..x1, y0..y1 (inclusive) of one map; empty while x1 < x0.
struct Drc_Box {
    int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
    bool empty() const { return x1 < x0; }
    int32_t width() const { return empty() ? 0 : x1 - x0 + 1; }
    int32_t height() const { return empty() ? 0 : y1 - y0 + 1; }
    void add(int32_t x, int32_t y) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
    void add(const Drc_Box& b) {
        if (!b.empty()) add(b.x0, b.y0), add(b.x1, b.y1);
    }
};

// One pass over every map for the electrode values of a check run: per value the box of its
// pixels on each map and its first pixel (the one find_initial_flood_from gives). A run over
// many electrodes of a large board would otherwise scan every map several times per electrode.
class Drc_Value_Index {
public:
    Drc_Value_Index(const Drc_Maps& maps, const std::vector<uint32_t>& values);
    // True when the value was indexed and every map holds its width * height values (a short
    // map is searched the plain way, with its message).
    bool covers(uint32_t value) const;
    bool first_pixel(uint32_t value, V3i& out) const;
    const std::vector<Drc_Box>& boxes(uint32_t value) const;  // one per map

private:
    bool complete_ = true;
    std::vector<int32_t> slot_;  // by value: index into the entries, -1 when not indexed
    struct Entry {
        bool found = false;
        V3i first;
        std::vector<Drc_Box> boxes;
    };
    std::vector<Entry> entries_;
};

// What the checks of one electrode share, each part found on first use: its first pixel, the
// boxes of its pixels, the flood from the first pixel (the pixels in the order drc_flood hands
// them over), the minimum extent of every pixel and the centre. A pour holds millions of pixels:
// flooding and measuring it once instead of once per check is most of a run.
class Drc_Electrode {
public:
    // `index` (may be null) spares the scans of the maps when it covers the value.
    Drc_Electrode(const Drc_Maps& maps, uint32_t electrode_value, const Drc_Value_Index* index = nullptr);
    // The flood starts at `seed` instead of the first pixel (a pixel of the value).
    Drc_Electrode(const Drc_Maps& maps, uint32_t electrode_value, const V3i& seed);

    const Drc_Maps& maps() const { return maps_; }
    uint32_t value() const { return value_; }
    // The first pixel as find_initial_flood_from finds it (and with its messages on a short map,
    // at every call, as each check looks it up).
    bool first_pixel(V3i& out);
    // Per map the box of all pixels of the value, connected or not.
    const std::vector<Drc_Box>& layer_boxes();
    // Pixels connected to the seed, in flood order (empty when there is no seed).
    const std::vector<V3i>& flood();
    // Box over the flood's pixels on every layer, and whether layer z holds any of them.
    const Drc_Box& flood_box();
    bool flood_reaches(size_t z);
    // The minimum extent (minimum_extent) of a pixel of the electrode value; of any other pixel
    // it is not defined. After measure() it only reads, and may be called from several threads.
    int32_t minimum(const V3i& p);
    void measure() { make_minima(); }
    // Floods and measures at once: the flood (one core, in order by its nature) on a thread of
    // its own beside the minimum extents on all cores. For a large electrode.
    void prepare();
    // find_electrode_centre from the seed.
    const V3i& centre();

private:
    struct Minimum_Map {
        Drc_Box box;
        std::vector<int32_t> values;  // (x - x0) + width * (y - y0)
    };
    const Drc_Maps& maps_;
    uint32_t value_;
    const Drc_Value_Index* index_ = nullptr;
    bool seeded_ = false, has_seed_ = false;
    V3i seed_;
    bool boxes_made_ = false, flooded_ = false, minima_made_ = false, centred_ = false;
    std::vector<Drc_Box> boxes_;
    std::vector<V3i> flood_;
    Drc_Box flood_box_;
    std::vector<char> flood_layers_;
    std::vector<Minimum_Map> minima_;
    V3i centre_;
    bool seed(V3i& out);
    void make_minima();
};

// The minimum extents of every pixel of `electrode_value` in `box` of map `m`, with the counts of
// directional_extents: (x - box.x0) + box.width() * (y - box.y0); other pixels get 0. `box`
// must hold every pixel of the value on that map. Run lengths from two sweeps give each pixel the
// reach at which the plain count stops, line prefix sums its eight counts there: a few passes
// over the box instead of a search per pixel.
std::vector<int32_t> drc_minimum_extents(const electrode_map& m, uint32_t electrode_value, const Drc_Box& box);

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
