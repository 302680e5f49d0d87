// A sparse octree of where conductor surfaces lie: each marked finest cell carries coverage 1
// and the conductor's height; internal cells carry the covered share and the mean height.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "v3d.h"

struct Inductance_World;

class Eddy_Current_Map {
public:
    // A map of one root cell: a leaf, coverage 0, level 0.
    Eddy_Current_Map() = default;

    double cell_size = 1.0;
    double root_edge = 1.0;
    V3d root_center;
    std::vector<int32_t> first_child{-1};
    std::vector<float> coverage{0.0f};
    std::vector<int32_t> level{0};
    std::vector<double> surface_z{0.0};

    // Marks the finest cell at p (coverage 1, height p.z), creating the cells on the way.
    // Safe to call from several threads at once.
    void insert_point(const V3d& p);
    // Coverage and height of every internal cell from its children.
    void fill_parents();
    // The cell at level L holding p, or the leaf holding p when the map ends above L.
    int32_t find_cell_at_level(const V3d& p, uint32_t L) const;
    int32_t find_cell(const V3d& p) const;
};

// Fills the map from the world's rasters; `progress` (may be empty) receives per-mille values.
// Throws std::out_of_range when a raster holds fewer cells than its size says.
void generate_eddy_current_map(Eddy_Current_Map& map, const Inductance_World& world,
                               const std::function<void(int)>& progress);
