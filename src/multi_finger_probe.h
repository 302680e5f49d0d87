// The area touch probe: a grid of finger positions over a touch surface, on the top and the
// bottom side of the stack-up, with a cell grid that lets every walk step be tested against all
// fingers at once. Lengths in inches.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "v3d.h"

// What the probe needs of the simulation world to stand its fingers on the local surface.
class Probe_Surface {
public:
    virtual ~Probe_Surface() = default;
    // Height of the top of the stack-up.
    virtual double stack_height() const = 0;
    // Height of the 3D models above (top) or below (bottom) the board at (x, y); 0 for none.
    virtual double model_height(double x, double y, bool top) const = 0;
};

class Multi_Finger_Probe {
public:
    V3d position{0.0, 0.0, 0.0};
    uint64_t selected_position = 0;
    V3d selected_offset{0.0, 0.0, 0.0};
    float diameter_bottom = 0.5f;
    float diameter_top = 0.5f;
    float length = 2.0f;
    bool enabled = false;
    int32_t samples_x = 21;
    int32_t samples_y = 21;
    float size_x = 1.5748031f;  // 40 mm
    float size_y = 1.5748031f;
    std::vector<double> grid_x;
    std::vector<double> grid_y;
    std::vector<uint64_t> ring_lower;
    std::vector<uint64_t> ring_upper;
    std::vector<int32_t> offset_x;
    std::vector<int32_t> offset_y;
    V3d cached_position{0.0, 0.0, 0.0};
    std::array<int32_t, 2> cached_samples{-1, -1};
    std::array<float, 2> cached_size{-1.0f, -1.0f};
    V3d box_min{0.0, 0.0, 0.0};
    V3d box_max{0.0, 0.0, 0.0};
    std::vector<V3d> positions;
    std::vector<V3d> normals;
    std::vector<std::vector<uint64_t>> near_cells;
    std::vector<std::vector<uint64_t>> inside_cells;
    V3i cell_counts{0, 0, 0};
    double cell_size = 0.0;
    float touch_density = 25.0f;
    bool touch_from_bottom = false;
    bool two_sided = true;
    bool align_to_surface_normal = true;

    // The largest grid (fingers_x x fingers_y) a project may hold: the window lays at most this
    // many over a board, and the build of the cell lists (update_positions) grows with it.
    static constexpr int64_t max_grid_positions = 9999;
    // The most entries of the cell lists (near and inside) a build makes: fingers crowded so
    // closely that they would need more are refused (update_positions throws).
    static constexpr int64_t max_cell_entries = int64_t{1} << 25;

    Multi_Finger_Probe();

    // Rebuilds every derived list from the parameters; `surface` is the simulation world or null.
    // Throws std::runtime_error, before building the cell lists, for fingers crowded beyond
    // max_cell_entries.
    void update_positions(const Probe_Surface* surface);
    // Marks in `hits` every finger position that the walk step start .. start + step enters;
    // clears `flag` when it marks any. A zero step becomes (1, 0, 0) in the caller's variable.
    void segment_hit(const V3d& start, V3d& step, std::vector<bool>& hits, uint8_t& flag,
                     double stack_height) const;
    void set_sample_counts_from_area();
    // Index of the grid sample under `selected_offset`.
    uint64_t sample_index_under_offset() const;
};
