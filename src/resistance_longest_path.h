// Distances through a conductor measured in pixels (side step 1, diagonal step sqrt 2, a change
// of layer 0), and the longest path through it found by a double sweep. The one search behind
// the resistance terminals and the design-rule trace length check.
#pragma once

#include <cstdint>
#include <vector>

#include "resistance_grid.h"

// The pixels a path may step on: one byte per position and layer, nonzero for a pixel of the
// conductor (width * height bytes, position x + width * y; a layer with fewer bytes has no pixel).
using Path_Pixels = std::vector<std::vector<uint8_t>>;

// From `start`, the pixel farthest from it along the conductor and that distance: the search
// runs until every distance is settled, then the largest final distance wins. Of pixels at the
// same distance it is the one whose distance was set first (the one the search reached first at
// that distance); the start itself while nothing lies farther. The start need not be a pixel of
// the conductor. A start outside the raster prints a message and returns the start with
// distance 0.
void find_longest_path(const Path_Pixels& pixels, int32_t width, int32_t height, V3i start, V3i& far_pixel,
                       double& largest_distance);

// Two sweeps: start -> a, then a -> b; `length` is the distance from a to b.
void find_longest_path_via(const Path_Pixels& pixels, int32_t width, int32_t height, V3i start, V3i& a, V3i& b,
                           double& length);

// The same over bit masks (a pixel counts where its bit exists and is set).
void find_longest_path(const Conductor_Masks& masks, int32_t width, int32_t height, V3i start, V3i& far_pixel,
                       double& largest_distance);
void find_longest_path_via(const Conductor_Masks& masks, int32_t width, int32_t height, V3i start, V3i& a, V3i& b,
                           double& length);
