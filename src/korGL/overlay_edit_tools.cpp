// The "Edit Layer Tools" window: the layer editor's tool palette, with its pattern menu, the
// sensor customiser and the pending pattern store.
#include <cmath>
#include <cstdio>
#include <iostream>

#include "korGL/view_overlays.h"
#include "layer_editor.h"

namespace {

const char* const kToolSizes[] = {"0.01", "0.02", "0.05", "0.1", "0.2", "0.5", "1.0", "2.0", "5.0", "10.0", "custom"};
const float kToolSizeValues[] = {0.01f, 0.02f, 0.05f, 0.1f, 0.2f, 0.5f, 1.0f, 2.0f, 5.0f, 10.0f};
const char* const kHatchFills[] = {"75%", "42%", "38%", "20%", "10%", "5%"};
const float kHatchFillValues[] = {2, 3, 4, 5, 6, 7};
const char* const kClearances[] = {"none", "0.1 mm", "0.2 mm", "0.5 mm", "1.0 mm", "2.0 mm", "5.0 mm", "10 mm"};
const float kClearanceValues[] = {0, 0.1f, 0.2f, 0.5f, 1.0f, 2.0f, 5.0f, 10.0f};

const ImVec4 kWhite{1, 1, 1, 1};
const ImVec4 kSelectedTint{0.5f, 0.5f, 1.0f, 1.0f};
const ImVec4 kTransparent{0, 0, 0, 0};

std::string format_f(float v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", static_cast<double>(v));
    return buf;
}

// One tool's image button; true when clicked.
bool tool_button(const Edit_Tools_State&, const Edit_Tools_Context& view, size_t index, float s) {
    const Tool_Button& b = tool_buttons()[index];
    ImGui::PushID(b.id);
    const bool selected = *view.edit_tool == b.tool;
    const bool clicked = ImGui::ImageButton(view.icons[index + 2], ImVec2(48 * s, 48 * s), ImVec2(0, 0), ImVec2(1, 1), -1,
                                            kTransparent, selected ? kSelectedTint : kWhite);
    ImGui::PopID();
    log_overlay_item(b.id);
    return clicked;
}

void tooltip_if_hovered(const char* text) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

void refresh(const Edit_Tools_Context& view) {
    if (view.update_edit_layer_buffer) view.update_edit_layer_buffer();
}

}  // namespace

const std::array<Tool_Button, 12>& tool_buttons() {
    static const std::array<Tool_Button, 12> buttons{{
        {1, "draw_layer_tool_pencil", "Pencil draw tool"},
        {2, "draw_layer_tool_line", "Line draw tool"},
        {4, "draw_layer_tool_outlined_rectangle", "Outlined rectangle draw tool"},
        {3, "draw_layer_tool_filled_rectangle", "Filled rectangle draw tool"},
        {6, "draw_layer_tool_outlined_circle", "Outlined circle draw tool"},
        {5, "draw_layer_tool_filled_circle", "Filled circle draw tool"},
        {8, "draw_layer_tool_flood_fill", "Flood fill draw tool"},
        {7, "draw_layer_tool_hatch", "Hatched rectangle draw tool"},
        {9, "draw_layer_tool_pattern", "Custom pattern draw tool"},
        {12, "draw_layer_tool_drag_electrode", "Move electrodes around"},
        {0, "draw_layer_tool_pan", "Pan the layout without drawing"},
        {11, "draw_layer_tool_measure", "Measure tool"},
    }};
    return buttons;
}

std::string draw_pattern_menu(const Pattern_Folder& folder) {
    std::string result;
    if (ImGui::MenuItem("Customizable Sensor")) result = "CustomizableSensor";
    log_overlay_item("Customizable Sensor##" + folder.path);
    for (size_t i = 0; i < folder.subfolders.size() && i < folder.subfolder_names.size(); ++i) {
        const std::string label = folder.subfolder_names[i] + "##" + folder.path;
        const bool open = ImGui::BeginMenu(label.c_str());
        log_overlay_item(label);
        if (open) {
            const Pattern_Folder copy = folder.subfolders[i];
            std::string inner = draw_pattern_menu(copy);
            if (!inner.empty()) result = std::move(inner);
            ImGui::EndMenu();
        }
    }
    for (size_t j = 0; j < folder.file_names.size() && j < folder.file_paths.size(); ++j) {
        const std::string label = folder.file_names[j] + "##" + folder.path;
        if (ImGui::MenuItem(label.c_str())) result = folder.file_paths[j];
        log_overlay_item(label);
    }
    return result;
}

std::string stroke_readout(int tool, const std::vector<Float3>& points, bool inches) {
    if (points.empty()) return "\n\n";
    const float x0 = points.front()[0], y0 = points.front()[1], x1 = points.back()[0], y1 = points.back()[1];
    // Lengths are measured in inches and converted once, so that 5 in reads 127 mm exactly.
    const float unit = inches ? 1.0f : 25.4f;
    const float length = std::sqrt((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0)) * unit;
    switch (tool) {
        case 2: return "L: " + format_f(length) + "\n\n";
        case 5:
        case 6: return "R: " + format_f(length) + "\n\n";
        case 3:
        case 4:
        case 7: return "Size:\n" + format_f(std::fabs(x1 - x0) * unit) + "x" + format_f(std::fabs(y1 - y0) * unit);
        default: return "\n\n";
    }
}

bool store_pending_pattern(const Edit_Tools_Context& view, const Polygon_list& outline, const std::string& failure) {
    if (view.layer_editor == nullptr) return false;
    Resize_Box candidate = view.layer_editor->template_box;
    std::string why;
    if (!make_pending_pattern(outline, view.dpi, candidate, why)) {
        std::cout << failure << "\n";
        return false;
    }
    candidate.sensor_parameters.is_sensor = false;
    view.layer_editor->template_box = std::move(candidate);
    *view.edit_tool = 9;
    if (view.pattern_texture_dirty) *view.pattern_texture_dirty = true;
    return true;
}

void draw_sensor_customiser(Edit_Tools_State& state, const Edit_Tools_Context& view) {
    if (!ImGui::BeginPopup("Customize sensor", ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoResize)) return;
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0.8f, 0.8f, 0.8f, 1.0f));
    Sensor_Customiser_Values& v = state.sensor;
    int open_tab = -1;
    if (ImGui::BeginTabBar("tabbar")) {
        const auto length = [&v](const char* label, float* value) {
            if (ImGui::DragFloat(label, value, 0.01f, 0, 100000, "%.3f")) v.rebuild_requested = true;
            log_overlay_item(label);
        };
        if (ImGui::BeginTabItem("Square sensor")) {
            open_tab = 0;
            v.rebuild_requested = true;
            length("Width", &v.square_width);
            length("Height", &v.square_height);
            v.square_corner_radius = clamp_corner_radius(v.square_corner_radius, v.square_width, v.square_height);
            length("Rounded corner radius", &v.square_corner_radius);
            ImGui::EndTabItem();
        }
        if (ImGui::BeginTabItem("Round sensor")) {
            open_tab = 1;
            v.rebuild_requested = true;
            length("Radius", &v.round_radius);
            ImGui::EndTabItem();
        }
        if (ImGui::BeginTabItem("Slider")) {
            open_tab = 2;
            v.rebuild_requested = true;
            length("Width of each slider element", &v.slider_element_width);
            length("Height of whole slider", &v.slider_height);
            length("Air gap between each element", &v.slider_air_gap);
            if (ImGui::DragFloat("Chevron angle", &v.slider_chevron_angle, 1.0f, 0, 100000, "%.3f")) v.rebuild_requested = true;
            if (ImGui::DragInt("Slider segments", &v.slider_segments, 0.05f, 1, 100, "%d")) v.rebuild_requested = true;
            if (ImGui::DragInt("Slider height segments", &v.slider_height_segments, 0.05f, 1, 100, "%d"))
                v.rebuild_requested = true;
            ImGui::EndTabItem();
        }
        ImGui::EndTabBar();
        ImGui::Text("Drag numbers or double-click to edit");
        if (v.rebuild_requested && open_tab >= 0) {
            v.rebuild_requested = false;
            Polygon_list shape;
            if (open_tab == 0) shape = square_sensor_shape(v.square_width, v.square_height, v.square_corner_radius);
            else if (open_tab == 1) shape = round_sensor_shape(v.round_radius);
            else
                shape = slider_sensor_shape(v.slider_element_width, v.slider_height, v.slider_air_gap,
                                            v.slider_chevron_angle, v.slider_segments, v.slider_height_segments);
            store_pending_pattern(view, shape, "Could not raster");
        }
    }
    ImGui::PopStyleColor();
    ImGui::EndPopup();
}

void draw_edit_layer_tools_window(Edit_Tools_State& state, const Edit_Tools_Context& view) {
    if (!view.layer_edit_mode) return;
    const float s = view.ui_scale;
    const float W = std::floor(150 * s);
    ImGui::SetNextWindowPos(ImVec2(ImGui::GetIO().DisplaySize.x - W, 0), ImGuiCond_Always, ImVec2(0, 0));
    ImGui::SetNextWindowSizeConstraints(ImVec2(W, 100 * s), ImVec2(W, 800 * s));
    if (state.tools_window_size_pending) {
        ImGui::SetNextWindowSize(ImVec2(W, 700 * s));
        state.tools_window_size_pending = false;
    }
    ImGui::Begin("Edit Layer Tools");
    // First, so that it shows however far the tools reach down.
    if (ImGui::Button("Done", ImVec2(-1, 0)) && view.done) view.done();
    log_overlay_item("Done");
    tooltip_if_hovered("Apply the changes and leave the editor");

    ImGui::PushID("draw_layer_add");
    if (ImGui::ImageButton(view.icons[state.tool_adds ? 0 : 1], ImVec2(112 * s, 48 * s), ImVec2(0, 0), ImVec2(1, 1), -1,
                           kTransparent, kWhite))
        state.tool_adds = !state.tool_adds;
    ImGui::PopID();
    log_overlay_item("draw_layer_add");
    tooltip_if_hovered("Change from add material to remove material");

    std::string selection;
    for (size_t i = 0; i < tool_buttons().size(); ++i) {
        const Tool_Button& b = tool_buttons()[i];
        if (i % 2 == 1) ImGui::SameLine();
        const bool clicked = tool_button(state, view, i, s);
        const bool hovered = ImGui::IsItemHovered();
        if (b.tool == 7 && !state.pattern_folder_scanned) {
            state.pattern_folder_root = Pattern_Folder{};
            state.pattern_folder_root.path = view.patterns_folder;
            scan_pattern_folder(state.pattern_folder_root, view.patterns_folder, "txt");
            state.pattern_folder_scanned = true;
        }
        if (b.tool == 9) {
            // The pattern tool is chosen from its menu, which opens when the button is released.
            if (ImGui::BeginPopupContextItem("pattern_menu", ImGuiPopupFlags_MouseButtonLeft)) {
                const Pattern_Folder copy = state.pattern_folder_root;
                selection = draw_pattern_menu(copy);
                ImGui::EndPopup();
            }
            if (selection == "CustomizableSensor") {
                selection.clear();
                state.sensor.rebuild_requested = true;
                ImGui::OpenPopup("Customize sensor");
            }
            draw_sensor_customiser(state, view);
            if (!selection.empty()) {
                Polygon_list polys;
                if (read_pattern_definition_file(selection, polys, state.pattern_load_error)) {
                    store_pending_pattern(view, polys, "Could not raster dxf");
                } else {
                    ImGui::OpenPopup("could_not_open_pattern_popup");
                    state.failed_pattern_path = selection;
                }
            }
            if (ImGui::BeginPopup("could_not_open_pattern_popup")) {
                ImGui::TextUnformatted("Could not open pattern file");
                ImGui::TextUnformatted(state.failed_pattern_path.c_str());
                ImGui::TextUnformatted("because of error");
                ImGui::TextUnformatted(state.pattern_load_error.c_str());
                ImGui::EndPopup();
            }
        } else if (clicked) {
            *view.edit_tool = b.tool;
        }
        // Taken right after the button: the pattern tool's pop-ups come between.
        if (hovered) ImGui::SetTooltip("%s", b.tooltip);
    }

    if (state.tool_size_preset < 0) {
        state.tool_size_preset = 6;
        if (view.inches) {
            state.tool_size_preset = 2;
            state.tool_size = 0.05f;
        } else {
            state.tool_size = 1.0f;
        }
    }

    const int tool = *view.edit_tool;
    ImGui::PushItemWidth(50 * s);
    if (tool == 1 || tool == 2 || tool == 4 || tool == 6) {
        const bool picked = ImGui::Combo("Tool size", &state.tool_size_preset, kToolSizes, 11, 11);
        log_overlay_item("Tool size");
        if (picked && state.tool_size_preset == 10) ImGui::OpenPopup("Enter custom tool size");
        if (state.tool_size_preset >= 0 && state.tool_size_preset <= 9)
            state.tool_size = kToolSizeValues[state.tool_size_preset];
    } else if (tool == 7) {
        ImGui::Combo("Hatch fill", &state.hatch_fill_preset, kHatchFills, 6, 6);
        log_overlay_item("Hatch fill");
        if (state.hatch_fill_preset >= 0 && state.hatch_fill_preset < 6) state.tool_size = kHatchFillValues[state.hatch_fill_preset];
    } else if (tool == 8) {
        ImGui::Combo("Clearance", &state.clearance_preset, kClearances, 8, 8);
        log_overlay_item("Clearance");
        if (state.clearance_preset >= 0 && state.clearance_preset < 8) state.tool_size = kClearanceValues[state.clearance_preset];
    } else {
        Editor* e = view.layer_editor;
        const bool pattern_waits = e != nullptr && e->applied_count > 0 &&
                                   static_cast<int64_t>(e->strokes.size()) >= e->applied_count &&
                                   e->strokes[static_cast<size_t>(e->applied_count - 1)].kind ==
                                       static_cast<int32_t>(Stroke_kind::pattern_placement);
        if (pattern_waits) {
            if (ImGui::Button("Apply Pattern")) {
                e->add_stroke(Stroke({}, static_cast<int32_t>(Stroke_kind::pattern_stamp), 0.0, state.tool_adds));
                refresh(view);
            }
            log_overlay_item("Apply Pattern");
        } else if (tool == 11) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "Length: %.3f%s", view.inches ? state.measured_distance : state.measured_distance * 25.4,
                          view.inches ? " inches" : " mm");
            ImGui::TextUnformatted(buf);
            log_overlay_item("Length");
            ImGui::Dummy(ImVec2(1, 1 * s));
        } else {
            ImGui::Dummy(ImVec2(1, 19 * s));
        }
    }
    if (ImGui::BeginPopupModal("Enter custom tool size", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::InputFloat(view.inches ? "inches" : "mm", &state.tool_size, 0.0f, 0.0f, "%.3f");
        log_overlay_item("custom size");
        if (ImGui::Button("OK", ImVec2(120, 0))) ImGui::CloseCurrentPopup();
        log_overlay_item("OK");
        ImGui::EndPopup();
    }
    ImGui::PopItemWidth();

    const ImGuiIO& io = ImGui::GetIO();
    const auto key = [&io](ImGuiKey k) { return io.KeyCtrl && ImGui::IsKeyPressed(ImGui::GetKeyIndex(k), true); };
    const bool undo = ImGui::Button("Undo (ctrl+Z)    ") || key(ImGuiKey_Z);
    log_overlay_item("Undo");
    if (undo && view.layer_editor != nullptr) {
        view.layer_editor->undo();
        refresh(view);
    }
    const bool redo = ImGui::Button("Redo (ctrl+Y)    ") || key(ImGuiKey_Y) || key(ImGuiKey_X);
    log_overlay_item("Redo");
    if (redo && view.layer_editor != nullptr) {
        view.layer_editor->redo();
        refresh(view);
    }
    const std::string readout = stroke_readout(tool, state.stroke_points, view.inches);
    ImGui::TextUnformatted(readout.c_str());
    log_overlay_item("readout");
    if (ImGui::Button("Clear all changes") && view.layer_editor != nullptr) {
        view.layer_editor->clear_all_changes();
        refresh(view);
    }
    log_overlay_item("Clear all changes");
    ImGui::Checkbox("Show grid", &state.show_grid);
    log_overlay_item("Show grid");
    if (state.show_grid) {
        ImGui::Checkbox("Snap to grid", &state.snap_to_grid_enabled);
        log_overlay_item("Snap to grid");
        const std::string spacing = "Grid spacing:\n" +
                                    (view.inches ? format_f(state.grid_step) + " in" : format_f(state.grid_step * 25.4f) + " mm");
        ImGui::TextUnformatted(spacing.c_str());
    }
    ImGui::TextUnformatted("\nClick in the left\npane or \"Done\" to\napply changes.\nEscape asks: apply\nor drop them.");
    ImGui::End();
}
