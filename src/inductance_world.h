// What the inductance extraction reads of a simulation world, gathered into plain views so
// that the extraction's kernels can run on a world or on inputs filled directly.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

// A face's copper stands for a sheet this thick (inches), centred on the face.
inline constexpr double kInductanceFaceThickness = 0.0014;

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
    // Index of the world layer whose electrode map this raster is (-1: none, or not known).
    int32_t layer = -1;
};

struct Inductance_World {
    double resolution = 0.0;  // pixels per inch
    // Every cube in list order contributes its bottom face, electrode map and top face.
    std::vector<Inductance_Raster> rasters;
    // Bin numbers and direction codes per pixel: per world layer when tables_per_layer is set
    // (looked up by each raster's layer), else per layer slot (see inductance_slot_rasters).
    bool tables_per_layer = false;
    std::vector<std::span<const uint16_t>> bin_maps;
    std::vector<std::span<const uint8_t>> current_direction_maps;
    // The solver of the job's electrode, when the world has one.
    bool solver_found = false;
    std::span<const double> bin_widths;  // per bin number, inches
    // Per bin number its two junction ids (0 or 0xffffffff: none); bins sharing an id are
    // neighbours along the current path.
    std::vector<std::pair<uint32_t, uint32_t>> bin_junctions;
    std::vector<std::pair<double, double>> wire_segments;  // (length, width) per path point
    // The pixels of the solver's IO ports, where its current enters and leaves: the index of the
    // bin table (as inductance_table_index gives it) and the column and row.
    struct Port_Pixel {
        size_t table = 0;
        int64_t x = 0;
        int64_t y = 0;
    };
    std::vector<Port_Pixel> ports;
    // Numbers of the electrodes whose solver is enabled.
    std::vector<int32_t> enabled_electrodes;
};

// The rasters that carry layer slots, in slot order: the first cube's bottom face, then every
// cube's electrode map and top face.
std::vector<const Inductance_Raster*> inductance_slot_rasters(const Inductance_World& w);
// The index of the bin and direction tables that belong to slot `slot` (its raster r): the
// raster's layer when the tables are per layer (-1 when it has none or was walked already),
// else the slot itself.
int64_t inductance_table_index(const Inductance_World& w, const Inductance_Raster& r, size_t slot,
                               std::vector<bool>& layers_walked);
