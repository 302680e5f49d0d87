// What the layer editor pass of the view keeps for the process: the texels of the edited
// layer's working bitmap (2 empty, 3 metal), the editing values it shares with the "Edit Layer
// Tools" window, and the display-free pieces of the pass (grid step and lines, snapping).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "korGL/view_overlays.h"  // Edit_Tools_State
#include "v3d.h"

class Editor;

inline std::vector<int32_t> edit_layer_buffer{2};
inline int edit_layer_width = 1;
inline int edit_layer_height = 1;
// The buffer shows the stroke being drawn (set by the edit tools' overlay while the button is
// held): the pass then leaves it as it is instead of refreshing it from the editor.
inline bool edit_layer_preview_shown = false;

// Tool size and polarity, grid, snapping, stroke points and the measured distance: one set for
// the process, shared by the pass and the "Edit Layer Tools" window.
Edit_Tools_State& edit_tools_state();

// The edited bitmap as texels, row 0 first (3 where a bit is set, else 2); a null editor keeps
// the size and leaves one texel 2 when the buffer would be empty.
void update_edit_layer_buffer(const Editor* editor);

// x and y (when not 0) snapped to multiples of the grid step, halves away from zero, in single
// precision; written back into the argument as well.
V3d snap_to_grid(V3d& p);

// The grid step for a camera `distance` above the plane: a twentieth of its decade in inches,
// 2.5 x the decade in millimetres; 0 for a distance of 0 or one that is not finite.
float editor_grid_step(double distance, bool inches);

// Grid lines over a board (view coordinates, each x0, y0, x1, y1) through the world origin at
// spacing `step`: no lines for a step that is not positive and finite or over 2000 a direction.
std::vector<std::array<float, 4>> editor_grid_lines(double x_min, double x_max, double y_min, double y_max, double step);
