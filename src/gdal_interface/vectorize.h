// Tracing a one-bit raster back into polygons without losing a pixel.
//
// vectorize_layer gives one ring per 8-connected group of set pixels. The ring walks every
// outline of the group along pixel edges: the outer outline, the outlines of its holes (also
// holes touching the outline, one-pixel walls and corner joints) joined to it by horizontal
// bridges walked there and back. Under the even-odd rule of rasterize_polys the ring covers
// exactly the group's pixels. Vertices are in pixel units: pixel (c, r) spans x from c to c + 1
// and y from r - 1 to r (row r of the mask, row 0 first); collinear vertices are merged.
#pragma once

#include <vector>

#include "gdal_interface/polygon_raster.h"

// Mask bit index = row * width + column. A mask whose length is not width * height prints
// "Mismatching size in vectorize_layer" and gives an empty list.
Polygon_list vectorize_layer(const std::vector<bool>& mask, int width, int height);
