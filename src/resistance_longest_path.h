// Distances through a conductor measured in pixels (side step 1, diagonal step sqrt 2, a change
// of layer 0), and the longest path through it found by a double sweep.
#pragma once

#include "resistance_grid.h"

// From `start`, the pixel that reached the largest distance and that distance. A start outside
// the masks prints a message and returns the start with distance 0.
void find_longest_path(const Conductor_Masks& masks, int32_t width, int32_t height, V3i start, V3i& far_pixel,
                       double& largest_distance);

// Two sweeps: start -> a, then a -> b; `length` is the largest distance measured from a.
void find_longest_path_via(const Conductor_Masks& masks, int32_t width, int32_t height, V3i start, V3i& a, V3i& b,
                           double& length);
