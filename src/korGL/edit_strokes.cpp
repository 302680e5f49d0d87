#include "korGL/edit_strokes.h"

#include <cmath>

double stroke_tool_size(int tool, float chosen, bool inches) {
    switch (static_cast<Stroke_kind>(tool)) {
        case Stroke_kind::pencil:
        case Stroke_kind::line:
        case Stroke_kind::outlined_rectangle:
        case Stroke_kind::outlined_circle: return inches ? chosen : static_cast<double>(chosen) / 25.4;
        default: return chosen;
    }
}

bool follow_edit_stroke(Edit_Stroke_Input& input, Editor& editor, int tool, bool down, bool over_window,
                        const V3d& point, float chosen_size, bool adds, bool inches) {
    // The pan tool leaves the mouse to the camera.
    if (tool == static_cast<int>(Stroke_kind::pan)) {
        input.active = false;
        return false;
    }
    if (down && !input.active) {
        if (over_window) return false;
        input.active = true;
        input.points.assign(1, point);
        return false;
    }
    if (!input.active) return false;
    // Every new position while the button is held, and the one where it was released.
    const V3d& last = input.points.back();
    if (last.x != point.x || last.y != point.y) input.points.push_back(point);
    if (down) return false;
    input.active = false;
    if (tool == static_cast<int>(Stroke_kind::measure)) {
        const V3d d = input.points.back() - input.points.front();
        input.measured = std::sqrt(d.x * d.x + d.y * d.y);
        return false;
    }
    Stroke stroke(input.points, tool, stroke_tool_size(tool, chosen_size, inches), adds);
    if (tool == static_cast<int>(Stroke_kind::pattern_placement)) stroke.box.center = input.points.back();
    editor.add_stroke(stroke);
    return true;
}

bool preview_edit_stroke(const Edit_Stroke_Input& input, const Editor& editor, int tool, float chosen_size, bool adds,
                         bool inches, Editor& scratch) {
    if (!input.active || input.points.empty()) return false;
    switch (static_cast<Stroke_kind>(tool)) {
        case Stroke_kind::pan:
        case Stroke_kind::measure:
        case Stroke_kind::pattern_placement:
        case Stroke_kind::pattern_stamp: return false;
        default: break;
    }
    // Drawn on the working bitmap as it stands, never on the editor itself: the stroke is only
    // committed on release.
    scratch.working = editor.working;
    scratch.strokes.clear();
    scratch.applied_count = 0;
    scratch.add_stroke(Stroke(input.points, tool, stroke_tool_size(tool, chosen_size, inches), adds));
    return true;
}