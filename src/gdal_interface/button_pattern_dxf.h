// A two-layer DXF test pattern for a round touch button: "Top" is a diagonal hatch with a frame;
// "Bottom" holds the round pad, its straight trace up to the board's top edge and a hatch with a
// frame kept clear of both by a clearance. Lengths are in the DXF file's units (nothing converts).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "gdal_interface/polygon_raster.h"

struct Button_Pattern_Settings {
    double pad_x = 0.0;  // pad centre
    double pad_y = 0.0;
    double reserved = 0.0;
    float pad_diameter = 0.0f;
    float clearance = 0.0f;  // kept free around the pad and around the trace
    float trace_width = 0.0f;
    float board_width = 0.0f;  // the board is centred on the origin
    float board_height = 0.0f;
    float bottom_strip_width = 0.0f;
    float bottom_strip_spacing = 0.0f;
    float top_strip_width = 0.0f;
    float top_strip_spacing = 0.0f;
};

using Pattern_Segment = std::array<V3d, 2>;

// The line through (x0, y0) and (x1, y1) cut to the board of W by H centred on the origin
// (enlarged by max(W, H)/1000 on every side); false when less than two crossings lie on it.
bool clip_line_to_board(const V3d& p0, const V3d& p1, double W, double H, Pattern_Segment& out);
// Diagonal hatch lines `spacing` apart (perpendicular to them), slope -1 first, then +1; the
// line through the centre comes twice for each slope.
std::vector<Pattern_Segment> hatch_lines(double spacing, double W, double H);
// A rectangle of `width` around each segment; a segment of length 0 gives none.
Polygon_list segment_strips(const std::vector<Pattern_Segment>& segments, double width);
// The "Top" and "Bottom" polygon lists. Throws std::invalid_argument (naming the field) for a
// spacing, clearance or board size that is not a positive number.
std::vector<Polygon_list> button_pattern_layers(const Button_Pattern_Settings& s);
// Writes the two layers through the DXF writer; false, with the reason in `reason`, when the
// file cannot be written.
bool write_button_pattern_dxf(const Button_Pattern_Settings& s, const std::string& path, std::string* reason = nullptr);
