// What the layer editor's pattern drawing shares with the stroke input: whether the pointer rests
// on (or drags) a grab zone of the last pasted pattern's box. A press there moves, stretches or
// turns the pattern and must not start a stroke.
#pragma once

#include <array>
#include <vector>

#include "v3d.h"

inline bool edit_pattern_box_engaged = false;

// The measure tool's line in view coordinates from its first to its last point (x, y, z each):
// the line, then a tick 0.1 across each way at both ends (six points for separate lines); its
// length in `length`. Fewer than two points or coinciding ends: no points, length 0.
std::vector<std::array<float, 3>> measure_line_points(const std::array<float, 3>& p0, const std::array<float, 3>& p1, double& length);
