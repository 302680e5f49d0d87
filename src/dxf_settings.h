// How a layer's DXF design file is read. A new record means "not a DXF file".
#pragma once

#include <string>
#include <vector>

struct DXF_settings {
    bool is_dxf = false;                        // the layer was imported from a DXF file
    bool units_inches = true;                   // drawing units; false: millimetres
    float scale = 1.0f;                         // "Scale factor:"
    std::vector<std::string> selected_layers;   // DXF layers taken into this layer
    double zero_width_line_width = 0.0;         // drawing units; 0: zero-width outlines are filled
    std::vector<std::string> negative_layers;   // DXF layers whose contents are subtracted
    bool connect_lines = false;
    bool invert_polygons_in_polygons = false;
    double laser_router_width = 0.0;            // drawing units; 0: not a laser/router cut
    bool remove_duplicates = true;
    bool rotate_90 = false;
    bool background_as_fill = false;
};
