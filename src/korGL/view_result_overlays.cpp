// Plugs the windows that show the view's results into its ImGui frame: the touch-result window
// "C" with its colour bar and settings and the reverse-side switch, fed by what the area-probe
// pass drew in this frame, and the "Cross section" window, which edits the cut the cross-section
// pass refines and shows that pass's level textures.
#include <GL/glew.h>

#include <imgui_internal.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>

#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cstdint>

#include "korGL/area_probe.h"
#include "korGL/cross_section_image.h"
#include "korGL/korGL.h"
#include "korGL/view_overlays.h"
#include "korGL/view_tables.h"
#include "overworld_manager.h"
#include "persistence/preferences.h"
#include "view_overlay_math.h"
#include "world.h"

namespace {

// Sends a view notification to the window that holds the view.
void post(korGL& view, const wxEventType& type, int value) {
    wxCommandEvent event(type);
    event.SetInt(value);
    if (wxWindow* parent = view.GetParent()) wxQueueEvent(parent, event.Clone());
}

// The front and reverse ranges again from the shown values ("Hide edge results" changed).
void recompute_touch_ranges(korGL& view) {
    const World* shown = view.displayed_world();
    if (shown == nullptr || view.touch_map.values.empty()) return;
    const Multi_Finger_Probe& probe = shown->area_probe;
    const size_t samples = probe.samples_x >= 1 && probe.samples_y >= 1
                               ? static_cast<size_t>(probe.samples_x) * static_cast<size_t>(probe.samples_y)
                               : 0;
    const bool reverse = samples > 0 && view.touch_map.values.size() == 2 * samples;
    Result_Range front, back;
    touch_result_ranges(view.touch_map.values, probe.normals, area_touch_settings().hide_edge_results, reverse, front, back);
    if (front.min <= front.max) view.touch_map.range = {front.min, front.max};
    if (reverse && back.min <= back.max) {
        view.touch_map.second_range = {back.min, back.max};
        view.touch_map.has_second_range = true;
    }
}

void draw_touch_results(korGL& view) {
    Touch_Settings& settings = area_touch_settings();
    // Shown in the frames whose area-probe pass drew results (the passes run before the overlay).
    settings.settings_window_visible = area_results_drawn;
    if (!area_results_drawn) return;
    const World* shown = view.displayed_world();
    Touch_Settings_Context c;
    c.opacity_below_limit = &opacity_below_limit;
    c.show_touch_probe = &view.show_touch_probe;
    c.hide_water_droplets = &view.hide_water_droplets;
    c.droplets_enabled = shown != nullptr && shown->droplet_layer.enabled;
    c.show_hide_below_min = view.touch_map.profile.device_profile_active;
    c.touch_gesture = &view.touch_path_gesture;
    c.touched_path = &view.touch_path;
    c.result_color = [&settings](double value, double lo, double hi, bool mutual) {
        return result_color(value, lo, hi, mutual, false, settings.invert_mutual, settings.color_blind_scale);
    };
    c.recompute_ranges = [&view] { recompute_touch_ranges(view); };
    draw_touch_result_settings(settings, c, area_scale_shown_min, area_scale_shown_max, &settings.result_opacity,
                               view.touch_map.mutual);

    // The reverse-side switch, when the results hold a block for each side.
    if (shown == nullptr) return;
    const Multi_Finger_Probe& probe = shown->area_probe;
    const size_t samples = probe.samples_x >= 1 && probe.samples_y >= 1
                               ? static_cast<size_t>(probe.samples_x) * static_cast<size_t>(probe.samples_y)
                               : 0;
    if (samples == 0 || view.touch_map.values.size() != 2 * samples) return;
    draw_touch_side_switch(&view.touch_from_reverse_side, [&view] {
        post(view, view_evt_touch_settings, 7);
        view.Refresh(false);
    });
}

// ---- "Cross section"

Cross_Section_State section_state;
std::vector<Cross_Section_Level> section_levels;
std::array<int64_t, 4> section_levels_rows{-1, -1, -1, -1};
std::vector<std::string> section_model_names;
std::vector<int> section_model_index;  // visible model -> world model
int section_generation = 0;

// The window's levels from the pass's image: textures, progress and per pixel the model (index
// into the visible models) or -1, refilled when a level made progress.
void refresh_section_levels(const korGL& view, const World& applied) {
    const Cross_Section_Image& image = view.cross_section;
    int layer_regions = 0;
    for (const Layer& l : applied.layers)
        if (l.thickness > 0) ++layer_regions;
    section_model_names.clear();
    section_model_index.clear();
    for (size_t m = 0; m < applied.world_models.size(); ++m)
        if (applied.world_models[m].is_visible) {
            section_model_names.push_back(applied.world_models[m].name);
            section_model_index.push_back(static_cast<int>(m));
        }
    section_levels.resize(4);
    for (size_t L = 0; L < 4; ++L) {
        Cross_Section_Level& level = section_levels[L];
        level.width = static_cast<int>(image.widths[L]);
        level.height = static_cast<int>(image.heights[L]);
        level.finished_rows = static_cast<int>(image.rows_done[L]);
        level.texture = L < view.cross_section_textures.size()
                            ? reinterpret_cast<ImTextureID>(static_cast<intptr_t>(view.cross_section_textures[L]))
                            : nullptr;
        if (section_levels_rows[L] == image.rows_done[L] && level.references.size() == image.regions[L].size()) continue;
        section_levels_rows[L] = image.rows_done[L];
        const std::vector<int32_t>& regions = image.regions[L];
        level.references.resize(regions.size());
        for (size_t i = 0; i < regions.size(); ++i)
            level.references[i] = regions[i] >= layer_regions ? regions[i] - layer_regions : -1;
    }
}

void draw_section(korGL& view) {
    // Keeps the title-bar-only moving set even while closed, as the window itself does.
    if (!view.show_cross_section || view.world == nullptr || view.cross_section_textures.size() < 4) {
        view.mouse_over_section = false;
        ImGui::GetIO().ConfigWindowsMoveFromTitleBarOnly = true;
        return;
    }
    const World& applied = view.world->get_active_stackup();
    refresh_section_levels(view, applied);
    Cross_Section_Image& image = view.cross_section;
    section_state.position_min = cross_section_position_range[0];
    section_state.position_max = cross_section_position_range[1];
    std::array<double, 3> center{image.center.x, image.center.y, image.center.z};
    const int axis_before = image.axis;
    const int generation_before = section_generation;
    bool changed = false;
    Cross_Section_Context c;
    c.show = &view.show_cross_section;
    c.section_changed = &changed;
    c.direction = &image.axis;
    c.center = center.data();
    c.width = &image.extent;
    c.levels = &section_levels;
    c.model_names = &section_model_names;
    c.scene_generation = &section_generation;
    c.wheel_count = view.wheel_count;
    c.last_wheel_delta = view.last_wheel_delta;
    c.inches = is_inches;
    c.pick_model = [&view](int reference) {
        if (reference >= 0 && static_cast<size_t>(reference) < section_model_index.size()) {
            const int model = section_model_index[static_cast<size_t>(reference)];
            view.set_highlight_world_model(model);
            // The picked model's entry is selected in the project tree at its rebuild.
            if (view.world != nullptr && view.world->get_overworld() != nullptr) {
                World& edited = view.world->get_modified_stackup();
                if (static_cast<size_t>(model) < edited.world_models.size()) edited.world_model_to_select = model + 1;
            }
            view.request_project_tree_rebuild();
        }
        view.Refresh(false);
    };
    draw_cross_section_window(section_state, c);
    image.center = V3d(center[0], center[1], center[2]);
    view.mouse_over_section = section_state.mouse_over_section;
    cross_section_requested_size = {section_state.image_width, section_state.image_height};
    // A new direction or zoom choice fits the cut again (board or models).
    if (section_generation != generation_before || image.axis != axis_before) {
        cross_section_fit_models = !section_state.zoom_to_pcb;
        if (!cross_section_bounds(image, applied, cross_section_fit_models, false, cross_section_position_range))
            cross_section_fit_models = false;
        section_state.direction_changed = false;
        changed = true;
    }
    // The cut is computed again from the next frame on (the pointer's own events redraw; asking
    // for a repaint here would repaint without end while the button is held).
    if (changed) view.cross_section_redraw = true;
}

// ---- "Parametric plots" and the values on the area-touch cells

Parametric_Plot_State plot_state;

void put_on_clipboard(const std::string& text) {
    if (!wxTheClipboard->Open()) return;
    wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(text)));
    wxTheClipboard->Close();
    wxTheClipboard->Flush();  // kept after exit where a clipboard manager runs
}

void draw_plot(korGL& view) {
    Parametric_Plot_Context c;
    c.visible = view.parametric_plot_visible;
    c.results_page_shown = view.results_page_shown;
    c.table = &view.parametric_plot;
    c.touch_gesture = view.touch_path_gesture;
    c.touch_path_length = view.touch_path.size();
    c.hovered_path_point = &hovered_path_point;
    c.decimal_comma = use_comma_decimal_separator;
    c.copy_to_clipboard = put_on_clipboard;
    // The plot draws in the dark scheme; the windows after it keep the view's own style.
    const ImGuiStyle style = ImGui::GetStyle();
    draw_parametric_plot(plot_state, c);
    ImGui::GetStyle() = style;
}

void draw_area_values(korGL& view) {
    if (!area_results_drawn || area_cell_quads.empty()) return;
    Area_Cell_Lists cells;
    cells.quads.reserve(area_cell_quads.size());
    for (const auto& q : area_cell_quads)
        cells.quads.push_back({Float3{q[0], q[1], q[2]}, Float3{q[3], q[4], q[5]}, Float3{q[6], q[7], q[8]}, Float3{q[9], q[10], q[11]}});
    cells.values = area_cell_values;
    cells.colors = area_cell_colors;
    std::array<float, 16> P{}, VM{};
    view.frame_matrices(view.get_view_width(), view.get_view_height(), P, VM);
    glm::mat4 mvp = glm::make_mat4(P.data()) * glm::make_mat4(VM.data());
    // Screen y counts down from the top: the clip y row turned over (as for the axis labels).
    for (int k = 0; k < 4; ++k) mvp[k][1] = -mvp[k][1];
    draw_imgui_area_touch_values(glm::value_ptr(mvp), cells);
}

}  // namespace

void register_view_result_overlays() {
    korGL::register_overlay_window("C", 30, draw_touch_results);
    korGL::register_overlay_window("Cross section", 35, draw_section);
    korGL::register_overlay_window("Area touch values", 45, draw_area_values);
    korGL::register_overlay_window("Parametric plots", 65, draw_plot);
}
