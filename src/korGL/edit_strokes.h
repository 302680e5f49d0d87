// Strokes of the layer editor made from the mouse in the view: a press on the board starts a
// stroke, every new pointer position while the button is held adds a point, the release hands
// the stroke to the editor. The tool sizes the "Edit Layer Tools" window offers are turned into
// the stroke's own units here.
#pragma once

#include <vector>

#include "layer_editor.h"
#include "v3d.h"

// The stroke's `tool_size` for a tool and the value chosen in the window: line widths and
// outlines (pencil, line, outlined rectangle and circle) are chosen in the user's unit and
// stored in inches; the hatch's spacing code and the flood fill's clearance (millimetres) are
// stored as chosen.
double stroke_tool_size(int tool, float chosen, bool inches);

struct Edit_Stroke_Input {
    bool active = false;
    std::vector<V3d> points;  // board inches
    double measured = 0;      // the measure tool's last length, inches
};

// One step of the mouse: `down` the left button, `over_window` the pointer on an overlay window,
// `point` the board point under the pointer. Returns true when the editor got a stroke.
bool follow_edit_stroke(Edit_Stroke_Input& input, Editor& editor, int tool, bool down, bool over_window,
                        const V3d& point, float chosen_size, bool adds, bool inches);

// The plane's picture while the button is held: a scratch editor over a copy of `editor`'s
// working bitmap with the stroke drawn so far added to it. False (scratch untouched) when no
// stroke is being drawn or the tool draws nothing before its release (pan, measure, pattern
// placement, whose template only the editor itself holds).
bool preview_edit_stroke(const Edit_Stroke_Input& input, const Editor& editor, int tool, float chosen_size, bool adds,
                         bool inches, Editor& scratch);
