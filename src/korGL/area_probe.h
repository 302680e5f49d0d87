// What the area touch-probe pass of the view shares with the overlay: the result cells it drew
// in the last visible pass (for the values written on them), the colour range it used, and the
// touch-result options it reads.
#pragma once

#include <array>
#include <vector>

#include "korGL/view_overlays.h"  // Touch_Settings

// Per drawn result cell, in drawing order: its four corners (x, y, z each), value and colour.
inline std::vector<std::array<float, 12>> area_cell_quads;
inline std::vector<double> area_cell_values;
inline std::vector<std::array<float, 3>> area_cell_colors;
inline double area_scale_shown_min = 0.0;
inline double area_scale_shown_max = 100.0;
inline bool area_results_drawn = false;

// The touch-result options of the "Settings" window, one set for the process.
Touch_Settings& area_touch_settings();
// Below this fraction of the colour range result cells fade out (0: never).
inline float opacity_below_limit = 1.0f / 3.0f;
// The touched-path entry under the parametric plot's cursor (-1 none).
inline int hovered_path_point = -1;
