// Per-layer electrode raster of the simulation world. After the electrode set-up a positive
// value is an electrode's map number (electrode index + 2); after fill_distances a value <= 0
// codes the chessboard distance d to the nearest electrode pixel as -(d - 1).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct electrode_map {
    std::vector<int32_t> values;  // row by row: (c, r) at c + width * r
    int32_t width = 0;
    int32_t height = 0;
    int32_t layer_index = -1;
    double sheet_resistance = 1.0;

    // Set by fill_distances where every cell holds one code: a map without metal, or one whose
    // every cell is metal of one electrode (a full ground plane).
    bool uniform = false;

    // Value a map without any electrode pixel holds everywhere after fill_distances.
    static constexpr int32_t no_metal = -1000000000;

    // Turns every non-positive value into the chessboard distance code (two raster passes).
    void fill_distances(int32_t w, int32_t h);
    // Variant that measures along rows and columns only.
    void fill_axis_distances(int32_t w, int32_t h);
};

// One step of the axis scan of fill_axis_distances: b is the running code of the scan.
void axis_distance_step(int32_t& value, int32_t& b);

using Electrode_Map_Ptr = std::shared_ptr<electrode_map>;

// The map without cells that every blank or boundary plane shares.
const Electrode_Map_Ptr& empty_electrode_map();
