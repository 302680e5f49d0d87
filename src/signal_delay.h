// Delay of a signal along one conductor of the stack-up: a flood over the conductor's pixels on
// every layer it occupies, each step weighted by the square root of an effective permittivity.
#pragma once

#include <cstdint>
#include <vector>

#include "v3d.h"

class World;

constexpr double SPEED_OF_LIGHT_INCHES_PER_SECOND = 299792458.0 / 0.0254;

// Seconds from the nearest start to the nearest reachable end along the conductor under
// flood_from; +infinity when no end is reached. An empty starts or ends list receives the
// default point; the z of every point is rewritten to its merged-layer index.
double find_longest_path(const World& world, const std::vector<std::vector<int32_t>>& electrode_rasters, int32_t width,
                         int32_t height, V3i flood_from, V3i default_start, V3i default_end, std::vector<V3i>& starts,
                         std::vector<V3i>& ends);
