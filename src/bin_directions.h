// Current-direction estimates of an electrode's bins, with a diagnostic of whether its two IO
// ports are joined by a chain of bins, and bin-to-bin hop counts.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One layer as the world holds it: the electrode map (electrode e is stored as e + 2) and the
// bin-id map on the same raster (0 = no bin). Either may be absent.
struct Bin_Layer_View {
    int64_t width = 0;
    int64_t height = 0;
    const std::vector<uint32_t>* electrode_values = nullptr;
    const std::vector<uint16_t>* bin_ids = nullptr;
};

// What the estimate reads of one electrode's solver.
struct Bin_Electrode_View {
    int32_t electrode_index = -1;
    std::string name;
    std::vector<std::pair<int32_t, int32_t>> bins;  // (L, R) end ids, -1 none
    std::vector<uint64_t> io_bins;                  // low 32 bits: the bin of each IO port
};

struct Bin_direction {
    double direction_x = 1.0, direction_y = 0.0, direction_z = 0.0;
    double curvature = 1.0;
    double dead_end = 0.0;
    double centroid_x = 0.0, centroid_y = 0.0, centroid_z = 0.0;
};

std::vector<Bin_direction> compute_bin_directions(const std::vector<Bin_Layer_View>& layers,
                                                  const Bin_Electrode_View& electrode);
std::vector<std::vector<int32_t>> bin_hop_distances(const std::vector<std::pair<int32_t, int32_t>>& bins);
