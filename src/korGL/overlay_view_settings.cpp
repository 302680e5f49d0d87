// The "2D/3D view window", the "Drag disabled" hint and the two endpoint choosers.
#include <cmath>

#include "korGL/view_overlays.h"
#include "world.h"

namespace {

constexpr float kPi = 3.14159265358979f;
// Shared by the four windows here. Without a title bar the name given to Begin is not displayed
// and serves as the window's id, and the automatic resize lets a window grow and shrink as its
// sections open and close.
constexpr ImGuiWindowFlags kPlain = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                    ImGuiWindowFlags_AlwaysAutoResize;

// A supplied reset_view callback takes over completely. Only without it are the camera values
// written here, so look_from, object_position and both rotation pointers must then be valid.
void reset_camera(const View_Settings_Context& v) {
    if (v.reset_view) {
        v.reset_view();
        return;
    }
    v.look_from[0] = v.look_from[1] = 0;
    // The height is the larger board side: a scene of 80 by 50 puts the camera at z = 80.
    v.look_from[2] = std::max(v.scene_size[0], v.scene_size[1]);
    v.object_position[0] = v.object_position[1] = v.object_position[2] = 0;
    *v.object_rot_y = 0;
    *v.object_rot_x = 0;
}

bool drag_is_locked(const View_Settings_Context& v) {
    // Kinds 5 to 14 are exempt from the lock, both ends included: with the lock on, a drag of kind
    // 4 or 15 is held back, one of kind 5 or 14 is not.
    return v.object_drag_active && !*v.objects_unlocked && !v.layer_edit_mode && (v.drag_kind < 5 || v.drag_kind > 14);
}

// A null world counts as having none of the three, so callers can pass the applied and the edited
// stack-up unchecked.
bool probes_or_droplets(const World* w) {
    return w != nullptr && (w->finger_probe.enabled || w->area_probe.enabled || w->droplet_layer.enabled);
}

// The layers whose visibility follows layer i: an electric layer and each neighbour that does
// not exclude itself from linking.
std::vector<int> linked_layers(const World& w, int i) {
    // The layer itself comes first, so callers need not treat it separately. i must be a valid
    // index, as it is used unchecked.
    std::vector<int> out{i};
    if (w.layers[static_cast<size_t>(i)].type != 1) return out;
    // The range test drops neighbours beyond either end: for an electric layer 0 of 3 the
    // candidates are -1 and 1, giving {0, 1}. A neighbour's own type is not tested, so linking
    // need not work in both directions.
    for (int n : {i - 1, i + 1})
        if (n >= 0 && n < w.get_number_of_layers() && !w.layers[static_cast<size_t>(n)].hidden) out.push_back(n);
    return out;
}

}  // namespace

const std::array<View_Direction, 6>& view_directions() {
    // The camera looks down the turned frame's -z with +y up. Turning about x by 3 pi / 2 stands
    // the board upright with the camera on its -y side; turning about z first by pi, pi / 2 or
    // 3 pi / 2 brings the +y, -x or +x side before the camera.
    static const std::array<View_Direction, 6> directions = {{{"Z (default view from top)", 0, 0},
                                                              {"-Z", 0, kPi},
                                                              {"X", 3 * kPi / 2, 3 * kPi / 2},
                                                              {"-X", kPi / 2, 3 * kPi / 2},
                                                              {"Y", kPi, 3 * kPi / 2},
                                                              {"-Y", 0, 3 * kPi / 2}}};
    return directions;
}

// Apart from the highlight state, the window keeps nothing itself: each control reads and writes
// the view through the context's pointers, so a change takes effect in the same frame.
void draw_view_settings_window(View_Settings_State& state, const View_Settings_Context& v) {
    ImGui::Begin("2D/3D view window", nullptr, kPlain);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0.8f, 0.8f, 0.8f, 1.0f));
    // RadioButton reports a click even on the mode already chosen, so pressing it again also
    // resets the camera. The mode is written first, so that a reset_view callback reading it finds
    // the new one.
    if (ImGui::RadioButton("2D View", !*v.is_3D)) {
        *v.is_3D = false;
        reset_camera(v);
    }
    log_overlay_item("2D View");
    if (ImGui::RadioButton("3D View", *v.is_3D)) {
        *v.is_3D = true;
        reset_camera(v);
    }
    log_overlay_item("3D View");
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.3f, 0.3f, 0.3f, 1.0f));
    ImGui::TextUnformatted(view_mouse_help(*v.is_3D));
    ImGui::PopStyleColor();
    log_overlay_item("view mouse help");

    if (v.show_modified_stackup) {
        // The view stores "unlocked" while the box shows "locked", so a negated copy is edited and
        // negated again on the way back.
        bool locked = !*v.objects_unlocked;
        // Held in a constant because the checkbox below may change objects_unlocked. Testing again
        // after the click could skip the pop for the two colours already pushed and leave ImGui's
        // style stack unbalanced.
        const bool warn = v.object_drag_active && !*v.objects_unlocked && !v.layer_edit_mode &&
                          (v.drag_kind < 5 || v.drag_kind > 14);
        if (warn) {
            ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 0, 0, 1));
            ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(1, 0, 0, 1));
        }
        if (ImGui::Checkbox("Lock 3D objects", &locked)) *v.objects_unlocked = !locked;
        log_overlay_item("Lock 3D objects");
        if (warn) ImGui::PopStyleColor(2);
        // Read after the checkbox, so the handles option appears in the frame in which the objects
        // are unlocked.
        if (*v.objects_unlocked && v.edited != nullptr && !v.edited->world_models.empty()) {
            ImGui::Checkbox("Show Move Handles", v.show_move_handles);
            log_overlay_item("Show Move Handles");
        }
    }

    const bool advanced = ImGui::TreeNode("Advanced");
    log_overlay_item("Advanced");
    // While the section is closed, nothing below runs, and this window leaves the transparency,
    // field of view and highlight override at their last values.
    if (advanced) {
        ImGui::Checkbox("Show X, Y and Z axis", v.show_axes);
        log_overlay_item("Show X, Y and Z axis");
        // The preview text is fixed because a direction is an action, not a lasting choice: the
        // user may turn the view afterwards. Picking one sets the two rotations and leaves the
        // camera and object positions alone.
        if (ImGui::BeginCombo("##viewdirection", "View direction")) {
            for (const View_Direction& d : view_directions()) {
                if (ImGui::Selectable(d.name)) {
                    *v.object_rot_y = d.rot_y;
                    *v.object_rot_x = d.rot_x;
                }
                log_overlay_item(d.name);
            }
            ImGui::EndCombo();
        }
        log_overlay_item("##viewdirection");
        if (v.shown != nullptr) {
            // Either stack-up is enough, so the option does not vanish when the view switches
            // between the two.
            if (probes_or_droplets(v.applied) || probes_or_droplets(v.edited)) {
                ImGui::Checkbox("Show Touch Probe and Droplets", v.show_probe_and_droplets);
                log_overlay_item("Show Touch Probe and Droplets");
            }
            // Without models there is no slider, and the transparency is put back to 0.25 in each
            // frame that the section is open.
            if (!v.shown->world_models.empty()) {
                ImGui::SliderFloat("3D model transparency", v.model_transparency, 0, 1, "%.3f");
                log_overlay_item("3D model transparency");
            } else {
                *v.model_transparency = 0.25f;
            }
        } else {
            *v.model_transparency = 0.25f;
        }
        if (*v.is_3D) {
            // The view keeps radians, the slider shows degrees: 0.7854 appears as 45, and choosing
            // 90 stores about 1.5708.
            float degrees = *v.field_of_view * 180 / kPi;
            ImGui::SliderFloat("Field of View", &degrees, 10, 160, "%.0f\xc2\xb0");
            log_overlay_item("Field of View");
            *v.field_of_view = degrees * kPi / 180;
        }

        // Returns to "no layer chosen". The override is not touched here; the test at the end of
        // the section sets it to -1 in the same frame unless a layer is hovered.
        const auto reset_highlight = [&] {
            state.highlight_label = "Highlight layer";
            state.highlight_selection = -1;
            if (v.set_highlight_layer) v.set_highlight_layer(-1);
        };
        // A layer index means nothing in the other stack-up, so a switch drops the choice. The
        // first pass only records which one is shown.
        if (!state.seen_modified_valid || state.seen_modified != v.show_modified_stackup) {
            if (state.seen_modified_valid) reset_highlight();
            state.seen_modified = v.show_modified_stackup;
            state.seen_modified_valid = true;
        }
        if (ImGui::BeginCombo("##combo", state.highlight_label.c_str())) {
            std::vector<std::string> names;
            if (v.shown != nullptr)
                for (const Layer& l : v.shown->layers) names.push_back(l.name);
            names.push_back("Show all layers");
            // The names are gathered only while the list is open, so an added, removed or renamed
            // layer is noticed at the next opening and clears the choice.
            if (names != state.last_layer_names) {
                reset_highlight();
                state.last_layer_names = names;
            }
            // Counting down puts "Show all layers" at the top and then the layers from the highest
            // index: with 3 layers the order is 3, 2, 1, 0, where 3 is the extra entry.
            for (int i = static_cast<int>(names.size()) - 1; i >= 0; --i) {
                const bool selected = i == state.highlight_selection;
                // ImGui hides what follows "##" but uses it in the id, so two layers of the same
                // name stay separate items.
                const std::string label = names[static_cast<size_t>(i)] + "##" + std::to_string(i);
                if (ImGui::Selectable(label.c_str(), selected)) {
                    if (i == static_cast<int>(names.size()) - 1) {
                        reset_highlight();
                    } else {
                        state.highlight_selection = i;
                        state.highlight_label = names[static_cast<size_t>(i)];
                    }
                }
                log_overlay_item(label);
                if (selected) ImGui::SetItemDefaultFocus();
            }
            ImGui::EndCombo();
        }
        log_overlay_item("##combo");
        // Applied again every frame and before the Show/Hide list, so a hovered layer can override
        // the choice for a moment and the choice returns afterwards.
        if (state.highlight_selection >= 0) {
            *v.highlight_layer_override = state.highlight_selection;
            if (v.set_highlight_layer) v.set_highlight_layer(state.highlight_selection);
        }

        bool any_hovered = false;
        const bool show_hide = ImGui::TreeNode("Show/Hide");
        log_overlay_item("Show/Hide");
        if (show_hide) {
            if (v.shown != nullptr && v.layer_visible != nullptr) {
                const World& w = *v.shown;
                // Only ever grows: new layers start visible and existing choices are kept.
                if (v.layer_visible->size() < w.layers.size()) v.layer_visible->resize(w.layers.size(), true);
                for (int i = w.get_number_of_layers() - 1; i >= 0; --i) {
                    const Layer& l = w.layers[static_cast<size_t>(i)];
                    if (l.hidden) continue;
                    const std::string label = l.name + "##" + std::to_string(i);
                    // A copy is needed because std::vector<bool> packs its values and cannot give
                    // the checkbox a bool pointer.
                    bool on = (*v.layer_visible)[static_cast<size_t>(i)];
                    if (ImGui::Checkbox(label.c_str(), &on))
                        for (int k : linked_layers(w, i)) (*v.layer_visible)[static_cast<size_t>(k)] = on;
                    log_overlay_item(label);
                    // Refers to the last item submitted, so no other widget may come between the
                    // checkbox and this test.
                    if (ImGui::IsItemHovered(ImGuiHoveredFlags_RectOnly)) {
                        any_hovered = true;
                        for (int k : linked_layers(w, i)) {
                            *v.highlight_layer_override = k;
                            if (v.set_highlight_layer) v.set_highlight_layer(k);
                        }
                    }
                }
            }
            ImGui::TreePop();
        }
        if (!any_hovered && state.highlight_selection < 0) *v.highlight_layer_override = -1;
        ImGui::TreePop();
    }
    ImGui::PopStyleColor();
    ImGui::End();
}

void draw_drag_disabled_hint(const View_Settings_Context& v, ImVec2 press_pos) {
    // Leaving before SetNextWindowPos matters: a position set without a Begin after it would move
    // the next window drawn.
    if (!drag_is_locked(v) || !v.show_modified_stackup) return;
    ImGui::SetNextWindowPos(press_pos);
    ImGui::Begin("Drag disabled", nullptr, kPlain);
    ImGui::TextUnformatted("3D objects are locked. Unlock to move");
    ImGui::End();
}

namespace {
void endpoint_radio(const Endpoint_Chooser_Context& v, const char* label, int choice) {
    // Lit only while clicks set endpoints, so together with the pan button these act as one group
    // although they use two variables.
    if (ImGui::RadioButton(label, *v.endpoint_choice == choice && *v.endpoint_click_active)) {
        *v.endpoint_choice = choice;
        *v.endpoint_click_active = true;
    }
    log_overlay_item(label);
}
// The choice stored while panning is one that no endpoint button of the calling window uses: 2
// beside 0 and 1, or -1 beside indices from 0 up.
void pan_radio(const Endpoint_Chooser_Context& v, int choice) {
    if (ImGui::RadioButton("Use mouse to pan", !*v.endpoint_click_active)) {
        *v.endpoint_choice = choice;
        *v.endpoint_click_active = false;
    }
    log_overlay_item("Use mouse to pan");
}
void done_button(const Endpoint_Chooser_Context& v) {
    // Button stands first in the condition, so it is drawn even when no callback is set.
    if (ImGui::Button("Done") && v.done) v.done();
    log_overlay_item("Done");
}
}  // namespace

const char* view_mouse_help(bool is_3D) {
    return is_3D ? "Right-drag turns the view, left-drag moves it,\nthe wheel zooms"
                 : "Left-drag moves the view, the wheel zooms";
}

void draw_resistance_endpoint_chooser(const Endpoint_Chooser_Context& v) {
    ImGui::SetNextWindowPos(ImVec2(100, 0));
    ImGui::Begin("Choose endpoints for resistance extraction", nullptr, kPlain);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0.8f, 0.8f, 0.8f, 1.0f));
    ImGui::TextUnformatted(
        "Click anywhere on the chosen electrode to specify an endpoint.\nIf one or no endpoints are set, Korvel will "
        "use the longest\npath for resistance extraction.");
    ImGui::Button("Set at edges");
    log_overlay_item("Set at edges");
    // Opens on a left click on the item just before it, which is why the result of "Set at edges"
    // is not used.
    if (ImGui::BeginPopupContextItem("set_as_edge_popup", ImGuiPopupFlags_MouseButtonLeft)) {
        for (int x_direction = 1; x_direction >= 0; --x_direction) {
            const char* menu = x_direction ? "X direction" : "Y direction";
            const bool open = ImGui::BeginMenu(menu);
            log_overlay_item(menu);
            if (open) {
                for (int all = 1; all >= 0; --all) {
                    const char* item = all ? "All endpoints" : "Only endpoints at maxima";
                    if (ImGui::MenuItem(item) && v.endpoints_at_edges) {
                        // Packs both choices into one number: X with all endpoints gives 6, X at
                        // maxima 2, Y with all 4 and Y at maxima 0.
                        v.endpoints_at_edges(4 * all + 2 * x_direction);
                        ImGui::CloseCurrentPopup();
                    }
                    log_overlay_item(std::string(menu) + "/" + item);
                }
                ImGui::EndMenu();
            }
        }
        ImGui::EndPopup();
    }
    endpoint_radio(v, "Endpoint 1", 0);
    ImGui::SameLine();
    // The clear callback counts endpoints from 1, whereas the radio choices count from 0.
    if (ImGui::Button("Clear##1") && v.clear_endpoint) v.clear_endpoint(1);
    log_overlay_item("Clear##1");
    endpoint_radio(v, "Endpoint 2", 1);
    ImGui::SameLine();
    if (ImGui::Button("Clear##2") && v.clear_endpoint) v.clear_endpoint(2);
    log_overlay_item("Clear##2");
    pan_radio(v, 2);
    done_button(v);
    ImGui::PopStyleColor();
    ImGui::End();
}

void draw_io_endpoint_chooser(const Endpoint_Chooser_Context& v) {
    ImGui::SetNextWindowPos(ImVec2(100, 0));
    ImGui::Begin("Choose IO endpoints for electrode", nullptr, kPlain);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0.8f, 0.8f, 0.8f, 1.0f));
    const std::string electrode = "Electrode: " + v.electrode_name;
    // Drawn unformatted, so a percent sign in the electrode name is shown as it is.
    ImGui::TextUnformatted(electrode.c_str());
    log_overlay_item(electrode);
    ImGui::TextUnformatted("Click anywhere on the chosen electrode to specify an endpoint.");
    // Each port is moved by its own choice; once the input is placed, a further choice adds
    // the next output (a trace has its input at one end and an output at the other).
    endpoint_radio(v, "Input endpoint", 0);
    // With 3 ports this gives outputs 1 and 2 with the same numbers as choices, and the new output
    // below gets choice 3. With no ports only the input is offered.
    for (size_t k = 1; k < v.io_endpoint_count; ++k)
        endpoint_radio(v, ("Output endpoint " + std::to_string(k)).c_str(), static_cast<int>(k));
    if (v.io_endpoint_count >= 1) endpoint_radio(v, "New output endpoint", static_cast<int>(v.io_endpoint_count));
    pan_radio(v, -1);
    done_button(v);
    ImGui::PopStyleColor();
    ImGui::End();
}
