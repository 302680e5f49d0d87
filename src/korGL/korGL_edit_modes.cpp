// The view's side of layer editing and endpoint picking: the mode switches the main window calls
// and the "Edit Layer Tools" window, registered as an overlay window on first use.
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "korGL/edit_pattern.h"
#include "korGL/edit_strokes.h"
#include "korGL/korGL.h"
#include "korGL/layer_edit_pass.h"
#include "korGL/view_overlays.h"
#include "korGUI/gui_resources.h"
#include "layer_editor.h"
#include "overworld_manager.h"
#include "persistence/preferences.h"
#include "world.h"

namespace {

// The display point (u right from the board's left edge, v down from its top) where the ray
// under the mouse meets the plane at height z; false when the ray runs parallel to it.
bool display_point_under_mouse(const korGL& view, double z, V3d& point) {
    const int w = view.get_view_width(), h = view.get_view_height();
    if (w <= 0 || h <= 0) return false;
    std::array<float, 16> P{}, VM{};
    view.frame_matrices(w, h, P, VM);
    const glm::mat4 vm = glm::make_mat4(VM.data()), pm = glm::make_mat4(P.data());
    const glm::vec4 viewport(0, 0, w, h);
    const float x = static_cast<float>(view.mouse_pos[0]) + 0.5f, y = static_cast<float>(h - view.mouse_pos[1]) - 0.5f;
    const glm::vec3 near = glm::unProject(glm::vec3(x, y, 0.0f), vm, pm, viewport);
    const glm::vec3 far = glm::unProject(glm::vec3(x, y, 1.0f), vm, pm, viewport);
    const double dz = static_cast<double>(far.z) - near.z;
    if (std::abs(dz) < 1e-12) return false;
    const double t = (z - near.z) / dz;
    point = V3d(near.x + t * (static_cast<double>(far.x) - near.x), near.y + t * (static_cast<double>(far.y) - near.y), z);
    return true;
}

// The stroke the mouse is drawing; it belongs to one stay in the mode.
Edit_Stroke_Input mouse_stroke;
// What the preview last showed: the number of points and the last point of the stroke.
size_t preview_points = 0;
V3d preview_last;

// While the button is held the plane shows the working bitmap with the stroke so far; the
// committed stroke (or the unchanged bitmap) takes its place once the button is up.
void show_stroke_preview(korGL& view, const Edit_Stroke_Input& input, const Edit_Tools_State& state, bool inches) {
    if (!input.active) {
        if (edit_layer_preview_shown) {
            edit_layer_preview_shown = false;
            preview_points = 0;
            update_edit_layer_buffer(view.layer_editor);
            view.Refresh(false);
        }
        return;
    }
    if (edit_layer_preview_shown && input.points.size() == preview_points && input.points.back() == preview_last) return;
    Editor scratch;
    if (!preview_edit_stroke(input, *view.layer_editor, view.edit_tool, state.tool_size, state.tool_adds, inches, scratch)) return;
    update_edit_layer_buffer(&scratch);
    edit_layer_preview_shown = true;
    preview_points = input.points.size();
    preview_last = input.points.back();
    // The plane was drawn before this window: the next frame shows the preview.
    view.Refresh(false);
}

void draw_edit_tools(korGL& view) {
    if (!view.layer_edit_mode) return;
    static bool icons_made = false;
    static std::array<ImTextureID, 14> icons{};
    if (!icons_made) {
        icons = create_tool_icon_textures();
        icons_made = true;
    }
    Edit_Tools_Context context;
    context.layer_edit_mode = view.layer_edit_mode;
    context.layer_editor = view.layer_editor;
    context.edit_tool = &view.edit_tool;
    context.pattern_texture_dirty = &view.pattern_preview_changed;
    if (const World* edited = view.edited_world()) context.dpi = edited->dpi;
    context.patterns_folder = (resources_folder() + "/Patterns/").ToStdString();
    ensure_preferences_loaded();
    context.inches = is_inches;
    context.icons = icons;
    context.update_edit_layer_buffer = [&view]() {
        // The edited layer's raster follows the working bitmap, so "Apply Changes" builds the
        // world with the edits.
        if (view.world != nullptr && view.layer_editor != nullptr) {
            World& edited = view.world->get_modified_stackup();
            if (view.edited_layer >= 0 && view.edited_layer < edited.get_number_of_layers())
                view.layer_editor->working.write_to_layer(edited.layers[static_cast<size_t>(view.edited_layer)]);
        }
        view.Refresh(false);
    };
    context.done = [&view] {
        wxCommandEvent event(view_evt_endpoints_done, 0);
        view.post_to_self(event);
    };
    Edit_Tools_State& state = edit_tools_state();
    draw_edit_layer_tools_window(state, context);

    // The mouse on the board draws with the chosen tool.
    Edit_Stroke_Input& input = mouse_stroke;
    const World* active = view.active_world();
    if (view.layer_editor == nullptr || active == nullptr) return;
    // The pointer on the edited layer's plane.
    const int layer = std::clamp(view.edited_layer, 0, std::max(active->get_number_of_layers() - 1, 0));
    V3d p;
    if (!display_point_under_mouse(view, active->layers.empty() ? 0.0 : active->get_top_layer_position(layer), p)) return;
    V3d board(p.x + active->x_min, active->y_max - p.y, 0);
    // With the grid shown and snapping on, the pointer's point is snapped before it joins the
    // stroke: preview, commit and measure line all see the grid point.
    if (state.show_grid && state.snap_to_grid_enabled) snap_to_grid(board);
    // A press on the pasted pattern's box moves or shapes the pattern instead of drawing.
    const bool over_window = ImGui::GetIO().WantCaptureMouse || view.imgui_wants_mouse || edit_pattern_box_engaged;
    if (follow_edit_stroke(input, *view.layer_editor, view.edit_tool, view.left_button_held, over_window, board,
                           state.tool_size, state.tool_adds, context.inches))
        context.update_edit_layer_buffer();
    show_stroke_preview(view, input, state, context.inches);
    state.measured_distance = input.measured;
    state.stroke_points.clear();
    for (const V3d& q : input.points)
        state.stroke_points.push_back({static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z)});
}

}  // namespace

namespace {
// The edited layer's own drawing is hidden while its plane is shown; its visibility is given
// back on leaving.
int hidden_layer = -1;
bool hidden_layer_was_visible = true;
}  // namespace

void korGL::set_layer_edit_mode(bool on, int layer, Editor* editor) {
    // This window (with drawing from the mouse) takes the place of the plain tool palette.
    if (on) register_overlay_window("Edit Layer Tools", 60, draw_edit_tools);
    if (hidden_layer >= 0 && static_cast<size_t>(hidden_layer) < layer_visible.size())
        layer_visible[static_cast<size_t>(hidden_layer)] = hidden_layer_was_visible;
    hidden_layer = -1;
    if (on && layer >= 0 && static_cast<size_t>(layer) < layer_visible.size()) {
        hidden_layer = layer;
        hidden_layer_was_visible = layer_visible[static_cast<size_t>(layer)];
        layer_visible[static_cast<size_t>(layer)] = false;
    }
    layer_edit_mode = on && editor != nullptr;
    edited_layer = layer;
    layer_editor = on ? editor : nullptr;
    // A stroke left unfinished when the mode changed is dropped.
    mouse_stroke = Edit_Stroke_Input{};
    edit_layer_preview_shown = false;
    update_edit_layer_buffer(layer_editor);
    if (on) edit_tools_state().tools_window_size_pending = true;
    Refresh(false);
}

namespace {

// The view a mode found when it was switched on, given back when it is switched off.
struct Saved_View {
    bool is_3D = true;
    korGL::Camera camera;
};

// Points are chosen on the board seen from the top in 2D: a turned 3D view would put the click
// on whatever surface lies in front. Switching a mode off that was not on leaves the view alone
// (leaving the edit modes switches every mode off).
void switch_endpoint_mode(korGL& view, bool& mode, Saved_View& saved, bool on, int electrode) {
    if (on && !mode) {
        saved = Saved_View{korGL::is_3D, view.get_camera()};
        korGL::is_3D = false;
        view.reset_view();
    } else if (!on && mode) {
        korGL::is_3D = saved.is_3D;
        view.lookFrom = saved.camera.look_from;
        view.object_position = saved.camera.object_position;
        view.object_rot_y = saved.camera.object_rot_y;
        view.object_rot_x = saved.camera.object_rot_x;
    }
    mode = on;
    view.chosen_electrode_number = on ? electrode + 2 : -1;
    // Only the chosen electrode is drawn in full and picked.
    view.only_electrode = on && electrode >= 0 ? electrode + 2 : -1;
    view.endpoint_choice = 0;
    view.pick_is_current = false;
    view.Refresh(false);
}

}  // namespace

void korGL::set_resistance_endpoint_mode(bool on, int electrode) {
    static Saved_View saved;
    switch_endpoint_mode(*this, resistance_endpoint_mode, saved, on, electrode);
}

void korGL::set_io_endpoint_mode(bool on, int electrode) {
    static Saved_View saved;
    switch_endpoint_mode(*this, io_endpoint_mode, saved, on, electrode);
}
