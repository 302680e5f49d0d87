// The view's side of layer editing and endpoint picking: the mode switches the main window calls
// and the "Edit Layer Tools" window, registered as an overlay window on first use.
#include <imgui.h>

#include "korGL/edit_strokes.h"
#include "korGL/korGL.h"
#include "korGL/view_overlays.h"
#include "korGUI/gui_resources.h"
#include "layer_editor.h"
#include "overworld_manager.h"
#include "persistence/preferences.h"
#include "world.h"

namespace {

Edit_Tools_State& edit_tools_state() {
    static Edit_Tools_State state;
    return state;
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
        // The edited layer's raster follows the working bitmap, so the view draws the edits.
        if (view.world != nullptr && view.layer_editor != nullptr) {
            World& edited = view.world->get_modified_stackup();
            if (view.edited_layer >= 0 && view.edited_layer < edited.get_number_of_layers())
                view.layer_editor->working.write_to_layer(edited.layers[static_cast<size_t>(view.edited_layer)]);
        }
        view.layers_dirty = true;
        view.Refresh(false);
    };
    Edit_Tools_State& state = edit_tools_state();
    draw_edit_layer_tools_window(state, context);

    // The mouse on the board draws with the chosen tool.
    static Edit_Stroke_Input input;
    const World* active = view.active_world();
    if (view.layer_editor == nullptr || active == nullptr) return;
    const auto& p = view.pointer_plane_point;
    const V3d board(p[0] + active->x_min, active->y_max - p[1], 0);
    const bool over_window = ImGui::GetIO().WantCaptureMouse || view.imgui_wants_mouse;
    if (follow_edit_stroke(input, *view.layer_editor, view.edit_tool, view.left_button_held, over_window, board,
                           state.tool_size, state.tool_adds, context.inches))
        context.update_edit_layer_buffer();
    state.measured_distance = input.measured;
    state.stroke_points.clear();
    for (const V3d& q : input.points)
        state.stroke_points.push_back({static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z)});
}

}  // namespace

void korGL::set_layer_edit_mode(bool on, int layer, Editor* editor) {
    static bool registered = false;
    if (!registered) {
        register_overlay_window("Edit Layer Tools", 50, draw_edit_tools);
        registered = true;
    }
    layer_edit_mode = on && editor != nullptr;
    edited_layer = layer;
    layer_editor = on ? editor : nullptr;
    if (on) edit_tools_state().tools_window_size_pending = true;
    layers_dirty = true;
    Refresh(false);
}

void korGL::set_resistance_endpoint_mode(bool on, int electrode) {
    resistance_endpoint_mode = on;
    chosen_electrode_number = on ? electrode + 2 : -1;
    endpoint_choice = 0;
    Refresh(false);
}

void korGL::set_io_endpoint_mode(bool on, int electrode) {
    io_endpoint_mode = on;
    chosen_electrode_number = on ? electrode + 2 : -1;
    endpoint_choice = 0;
    Refresh(false);
}
