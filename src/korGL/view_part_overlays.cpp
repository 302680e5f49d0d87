// Plugs the overlay windows of view_overlays.h into the view's ImGui frame (the layer tools and
// the endpoint choosers register themselves with the edit modes): each window's lasting
// state lives here for the whole run, its context is filled from the view's members every frame.
#include <imgui_internal.h>

#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "floating_random_walk.h"
#include "korGL/korGL.h"
#include "korGL/plane_marker.h"
#include "korGL/view_overlays.h"
#include "overworld_manager.h"
#include "persistence/preferences.h"
#include "world.h"

namespace {

Rotate_Model_State rotate_state;
View_Settings_State settings_state;
Model_Move_Buttons move_buttons;
bool move_dragging = false, move_pick = false, move_started = false;

void draw_rotate_model(korGL& view) {
    Rotate_Model_Context c;
    c.edited = view.world ? &view.world->get_modified_stackup() : nullptr;
    c.rotated_model = &view.rotated_model;
    c.probe_model_selected = &view.probe_model_selected;
    c.plane_align_model = &plane_align_model;
    c.hovered_plane = &hovered_plane;
    c.notify_model_changed = [&view](int m) {
        if (view.world) view.notify_model_changed(view.world->get_modified_stackup(), m);
    };
    draw_rotate_model_window(rotate_state, c);
}

// Sends a view notification to the window that holds the view.
void post(korGL& view, const wxEventType& type, int value) {
    wxCommandEvent event(type);
    event.SetInt(value);
    if (wxWindow* parent = view.GetParent()) wxQueueEvent(parent, event.Clone());
}

void draw_settings(korGL& view) {
    // Not while the crosstalk analyser window drew in this frame.
    if (const ImGuiWindow* crosstalk = ImGui::FindWindowByName("Crosstalk Analyzer"); crosstalk != nullptr && crosstalk->Active)
        return;
    View_Settings_Context c;
    c.shown = view.displayed_world();
    c.edited = view.edited_world();
    c.applied = view.active_world();
    c.show_modified_stackup = view.show_modified_stackup;
    c.is_3D = &korGL::is_3D;
    c.look_from = view.lookFrom.data();
    c.object_position = view.object_position.data();
    c.object_rot_y = &view.object_rot_y;
    c.object_rot_x = &view.object_rot_x;
    c.scene_size = view.scene_size;
    c.objects_unlocked = &view.objects_unlocked;
    c.object_drag_active = view.object_drag_active;
    c.layer_edit_mode = view.layer_edit_mode;
    c.drag_kind = view.drag_kind;
    c.show_move_handles = &view.show_move_handles;
    c.show_axes = &view.show_axes;
    c.show_probe_and_droplets = &view.show_probe_and_droplets;
    c.model_transparency = &view.model_transparency;
    c.field_of_view = &view.field_of_view;
    c.highlight_layer_override = &view.highlight_layer_override;
    c.layer_visible = &view.layer_visible;
    c.set_highlight_layer = [&view](int l) { view.set_highlight_layer(l); };
    c.reset_view = [&view] { view.reset_view(); };
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    draw_view_settings_window(settings_state, c);
    draw_drag_disabled_hint(c, ImVec2(static_cast<float>(view.press_pos[0]), static_cast<float>(view.press_pos[1])));

    Endpoint_Chooser_Context e;
    if (view.world != nullptr && view.chosen_electrode_number >= 2)
        if (const Floating_Random_Walk* s = view.world->get_electrode_solver(static_cast<size_t>(view.chosen_electrode_number - 2))) {
            e.electrode_name = s->name;
            e.io_endpoint_count = s->io_endpoints.size();
        }
    e.endpoint_choice = &view.endpoint_choice;  // read by the main window's endpoint picking
    e.endpoint_click_active = &view.endpoint_click_active;
    e.endpoints_at_edges = [&view](int mode) { post(view, view_evt_endpoints_at_edges, mode); };
    e.clear_endpoint = [&view](int which) {
        post(view, which == 1 ? view_evt_clear_endpoint_1 : view_evt_clear_endpoint_2, 0);
    };
    e.done = [&view] {
        wxCommandEvent event(view_evt_endpoints_done, 0);
        view.post_to_self(event);
    };
    if (view.resistance_endpoint_mode) draw_resistance_endpoint_chooser(e);
    if (view.io_endpoint_mode) draw_io_endpoint_chooser(e);
}

void draw_move_buttons(korGL& view) {
    // The world-model pass counts y from the bottom edge, as GL does; the overlay from the top.
    static std::vector<std::array<double, 2>> positions;
    positions = view.model_handle_positions;
    for (auto& p : positions) p[1] = view.get_view_height() - p[1];
    Model_Move_Context c;
    c.positions = &positions;
    c.dragging = &move_dragging;
    c.pick_at_click = &move_pick;
    c.drag_started = &move_started;
    c.picked_item = &view.drag_kind;
    c.font_atlas = ImGui::GetIO().Fonts->TexID;
    if (draw_model_move_buttons(move_buttons, c)) {
        view.left_drag_active = true;
        view.drag_started = true;
        if (move_pick) view.click_pick_request = true;
        move_pick = false;
    }
}

// The labels of the axis gizmo at the world origin of the shown stack-up.
void draw_axes(korGL& view) {
    const World* shown = view.displayed_world();
    if (!view.show_axes || shown == nullptr) return;
    std::array<float, 16> P{}, VM{};
    view.frame_matrices(view.get_view_width(), view.get_view_height(), P, VM);
    glm::mat4 mvp = glm::make_mat4(P.data()) * glm::make_mat4(VM.data());
    // The labels count screen y down from the top: turn the clip y over.
    for (int c = 0; c < 4; ++c) mvp[c][1] = -mvp[c][1];
    draw_axis_labels(glm::value_ptr(mvp), shown->x_min, shown->y_max);
}

}  // namespace

void register_view_part_overlays() {
    korGL::register_overlay_window("Axis labels", 10, draw_axes);
    korGL::register_overlay_window("Model move buttons", 20, draw_move_buttons);
    korGL::register_overlay_window("Rotate model", 40, draw_rotate_model);
    korGL::register_overlay_window("2D/3D view window", 100, draw_settings);
    register_view_result_overlays();
    register_start_picture();
}
