// What the inductance extraction reads of a simulation world, gathered into plain views so
// that the extraction's kernels can run on a world or on inputs filled directly.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

// One raster of a cube of the world: its bottom face, its electrode map or its top face.
// Cells hold electrode numbers (0 or less: no metal), row by row.
struct Inductance_Raster {
    enum class Kind { bottom_face, electrode_map, top_face };
    Kind kind = Kind::electrode_map;
    size_t cube = 0;  // index of the cube in the world's cube list
    std::span<const int32_t> cells;
    int32_t width = 0;
    int32_t height = 0;
    double z = 0.0;        // height of the raster, inches
    double z_lower = 0.0;  // the cube's lower and upper z bounds
    double z_upper = 0.0;
    double x_lower = 0.0;  // the cube's lower corner in x and y
    double y_lower = 0.0;
    double extent_x = 0.0;  // extents of the raster (its plane's for a face, the cube's for the map)
    double extent_y = 0.0;
};

struct Inductance_World {
    double resolution = 0.0;  // pixels per inch
    // Every cube in list order contributes its bottom face, electrode map and top face.
    std::vector<Inductance_Raster> rasters;
    // Per layer slot (see inductance_slot_rasters): bin numbers and direction codes per pixel.
    std::vector<std::span<const uint16_t>> bin_maps;
    std::vector<std::span<const uint8_t>> current_direction_maps;
    // The solver of the job's electrode, when the world has one.
    bool solver_found = false;
    std::span<const double> bin_widths;  // per bin number, inches
    std::vector<std::pair<uint32_t, uint32_t>> bin_junctions;  // neighbour bins per bin number
    std::vector<std::pair<double, double>> wire_segments;  // (length, width) per path point
    // Numbers of the electrodes whose solver is enabled.
    std::vector<int32_t> enabled_electrodes;
};

// The rasters that carry layer slots, in slot order: the first cube's bottom face, then every
// cube's electrode map and top face.
std::vector<const Inductance_Raster*> inductance_slot_rasters(const Inductance_World& w);
