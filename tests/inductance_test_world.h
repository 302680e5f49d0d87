// A one-cube world of W x H pixel rasters for the inductance tests: the bottom face (slot 0),
// the electrode map (slot 1) and the top face (slot 2), with bin numbers and direction codes.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "inductance_world.h"

struct Test_Inductance_World {
    int32_t width = 0, height = 0;
    double resolution = 1000.0;
    double z_lower = 0.0, z_upper = 0.0;
    std::vector<std::vector<int32_t>> cells;  // per slot
    std::vector<std::vector<uint16_t>> bins;
    std::vector<std::vector<uint8_t>> directions;
    std::vector<double> bin_widths;
    std::vector<std::pair<uint32_t, uint32_t>> bin_junctions;
    std::vector<std::pair<double, double>> wire_segments;
    std::vector<Inductance_World::Port_Pixel> ports;  // table: the slot
    bool solver_found = true;

    Test_Inductance_World(int32_t w, int32_t h, double n, double zl, double zu)
        : width(w), height(h), resolution(n), z_lower(zl), z_upper(zu),
          cells(3, std::vector<int32_t>(static_cast<size_t>(w) * h, 0)),
          bins(3, std::vector<uint16_t>(static_cast<size_t>(w) * h, 0)),
          directions(3, std::vector<uint8_t>(static_cast<size_t>(w) * h, 0)) {}

    // Fills the rectangle [x0, x1) x [y0, y1) of a slot with metal of `electrode` in bin `bin`
    // carrying direction `code`.
    void fill(int slot, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t electrode, uint16_t bin,
              uint8_t code) {
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x) {
                const size_t j = static_cast<size_t>(y) * width + x;
                cells[slot][j] = electrode;
                bins[slot][j] = bin;
                directions[slot][j] = code;
            }
    }

    Inductance_World view() const {
        Inductance_World w;
        w.resolution = resolution;
        const Inductance_Raster::Kind kinds[3] = {Inductance_Raster::Kind::bottom_face,
                                                  Inductance_Raster::Kind::electrode_map,
                                                  Inductance_Raster::Kind::top_face};
        const double zs[3] = {z_lower, (z_lower + z_upper) / 2, z_upper};
        for (int s = 0; s < 3; ++s) {
            Inductance_Raster r;
            r.kind = kinds[s];
            r.cube = 0;
            r.cells = cells[s];
            r.width = width;
            r.height = height;
            r.z = zs[s];
            r.z_lower = z_lower;
            r.z_upper = z_upper;
            r.extent_x = width / resolution;
            r.extent_y = height / resolution;
            w.rasters.push_back(r);
        }
        w.bin_maps.assign(bins.begin(), bins.end());
        w.current_direction_maps.assign(directions.begin(), directions.end());
        w.solver_found = solver_found;
        w.bin_widths = bin_widths;
        w.bin_junctions = bin_junctions;
        w.wire_segments = wire_segments;
        w.ports = ports;
        return w;
    }
};
