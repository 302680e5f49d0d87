// Plane geometry on points and track segments of the main window, and two byte-string tests.
// Points are V3d in inches; the operations work in the x-y plane. Widths, radii, tolerances and
// slopes are single precision, as the layout data they come from.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "v3d.h"

using Segment = std::pair<V3d, V3d>;  // start, end

V3d point_on_line_at_x(float x, const V3d& point, float slope);
V3d point_on_line_at_y(float y, const V3d& point, float slope);
float segment_length_xy(const Segment& segment);
// A point exactly on the circle counts as inside.
bool is_within_radius(const V3d& a, const V3d& b, float radius);
// The four corners of a track of this width along the segment, in outline order (start + n,
// start − n, end − n, end + n, z = 0); none for a segment of zero length.
std::vector<V3d> segment_to_rectangle(const Segment& segment, float width);
Segment vertical_segment_to(const V3d& point, float y);
bool is_on_vertical_segment(const Segment& segment, const V3d& point, float tolerance);
bool is_all_digits(const std::string& text);
bool ends_with(const std::string& text, const std::string& suffix);
