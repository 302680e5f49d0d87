// SVG drawings in the narrow subset the Gerber converter writes for outlines (one path per
// line, absolute M/L/C/Z, an optional matrix transform, a stroke width and a transparent-fill
// marker for cut-outs), read into polygon rings in inches (1 SVG unit = 1/72 inch).
#pragma once

#include <array>
#include <string>

#include "gdal_interface/polygon_raster.h"

using Svg_matrix = std::array<double, 6>;  // a, b, c, d, e, f of the SVG matrix

// Never throws for bad text: messages go to standard output and reading goes on.
Polygon_list parse_svg(const std::string& text);

// True when the text is SVG markup: its first non-blank character opens a tag and "<svg"
// follows. Used to keep such files away from the Gerber reader.
bool looks_like_svg(const std::string& text);
// Why a design file's SVG text falls outside the subset parse_svg reads: "unsupported SVG:
// <element>" for other elements, path commands other than M, L, C and Z, a number that is not
// finite, no path at all. Empty when it fits; `line` (from 1) says where.
std::string check_svg_subset(const std::string& text, int& line);

V3d apply_svg_transform(double x, double y, const Svg_matrix& m);
// A straight segment: outline points when width <= 0, a six-point stroked ring otherwise.
void add_svg_segment(Polygon_list& rings, const V3d& a, const V3d& b, double width);
// A cubic curve flattened into 20 segments.
void add_svg_cubic(Polygon_list& rings, const V3d& p0, const V3d& p1, const V3d& p2, const V3d& p3, double width);

// The leading number of a text in the C locale (blanks skipped, stops at the first character
// that cannot continue it); false when there is none. Independent of LC_NUMERIC.
bool read_leading_double(const char* text, double& value);
