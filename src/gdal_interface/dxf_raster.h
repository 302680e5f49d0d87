// Rasterising the chosen layers of a DXF drawing over a window, following a layer's DXF import
// settings. Every value the reading depends on (line widths, arc step) belongs to the call, so
// rasterisations may run on several threads at once.
#pragma once

#include <string>
#include <vector>

#include "gdal_interface/polygon_raster.h"

struct DXF_settings;

// Raster of width x height cells (1 metal, 0 empty), row 0 at y_max, over the window in inches
// at `dpi`. False when the file does not read as DXF or the raster would exceed 2^31 - 1 cells
// ("Wrong size in rasterize_dxf" on standard output); the outputs are then untouched.
bool rasterize_dxf(const std::string& path, double dpi, const std::vector<std::string>& layer_names,
                   std::vector<int>& raster, int& width, int& height, double x_min, double x_max, double y_min,
                   double y_max, double z_min, double z_max, bool units_inches, double scale,
                   double zero_width_line_width, const std::vector<std::string>& negative_layers, bool connect_lines,
                   bool invert_polygons_in_polygons, bool background_as_fill, double laser_router_width,
                   bool remove_duplicates, bool rotate_90);

// The same with every setting taken from a layer's record.
bool rasterize_dxf(const std::string& path, double dpi, const DXF_settings& settings, std::vector<int>& raster,
                   int& width, int& height, double x_min, double x_max, double y_min, double y_max);

// Drops shapes with the same flag, point count and set of distinct points as another, whatever
// their point order; the survivors come in a new order.
void remove_duplicated_polygons(std::vector<Raster_shape>& shapes);
