// Writing DXF: polygon lists through GDAL's DXF writer (one polygon feature per ring on the
// OGR layer "entities", its DXF layer in the field "Layer"), and the export of a layer's
// bitmap that keeps the source drawing's shapes wherever they still agree with the bitmap.
#pragma once

#include <string>
#include <vector>

#include "gdal_interface/polygon_raster.h"

// One DXF layer per list, named by the parallel list of names (which holds at least as many).
// The drawing is made whole in memory and then replaces the file at `path` in one step, so
// that a failure or a kill at any moment leaves the previous file as it was. False, with the
// reason naming the file in `reason`, when the drawing cannot be made or written; true
// otherwise, also when single features were refused ("Possible issue in store_polys_as_dxf"
// on standard output). A layer name is written without its control characters (in DXF each
// value is a line of its own); `notes` gets a line for each name so changed.
bool store_polys_as_dxf(const std::string& path, const std::vector<Polygon_list>& layers,
                        const std::vector<std::string>& names, std::string* reason = nullptr,
                        std::vector<std::string>* notes = nullptr);

// Per-pixel lists of the source shapes (numbered in reading order) whose fill covers the pixel,
// rows from the top of the window.
bool rasterize_dxf_labels(const std::string& path, double dpi, const std::vector<std::string>& layer_names,
                          std::vector<std::vector<int>>& label_lists, int& width, int& height, double x_min,
                          double x_max, double y_min, double y_max, double z_min, double z_max, bool inches,
                          double scale, double line_width);

// Writes the mask (top row first) as DXF in the source drawing's units: the source's shapes that
// cover no cleared pixel are kept as they are, the rest of the mask is traced. `raster_in` ends
// as the traced part. A failure to write gives its reason in `reason`.
bool save_dxf(const std::string& path, const std::string& filename_in, double dpi,
              const std::vector<std::string>& layer_names, std::vector<bool>& raster_in, int width, int height,
              double x_min, double x_max, double y_min, double y_max, double z_min, double z_max, bool inches,
              double scale, double line_width, std::string* reason = nullptr,
              std::vector<std::string>* notes = nullptr);
