// Signed distances, in pixels, to the boundary pixels of source regions: negative inside a
// region, positive outside. Two raster passes (8-neighbour seed propagation), no correction pass.
#pragma once

#include <cstdint>
#include <vector>

// labels: one label per pixel, row-major (only the first width * height are examined; 0 is
// empty). A source pixel has a label other than 0 (and, with `exclude`, other than `excluded`).
// distances gets one value per label entry; unreached pixels keep the largest double.
void distance_transform(const std::vector<uint32_t>& labels, uint64_t width, uint64_t height,
                        std::vector<double>& distances, bool exclude, uint32_t excluded);

// The transform restricted to the pixels [x0, x1) x [y0, y1) (clipped to the raster). Seeds are
// decided against the whole raster; distances propagate inside the window only. d gets one
// value per window pixel, row by row. Near a seed well inside the window the values equal the
// full transform's, at a fraction of its cost on a large raster.
struct Distance_Window {
    uint64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
void distance_transform_window(const std::vector<uint32_t>& labels, uint64_t width, uint64_t height,
                               const Distance_Window& window, std::vector<double>& distances, bool exclude,
                               uint32_t excluded);

// The same over a mask: every set bit is a source pixel of label 1.
void distance_transform_mask(const std::vector<bool>& mask, uint64_t width, uint64_t height,
                             std::vector<double>& distances, bool exclude, uint32_t excluded);
