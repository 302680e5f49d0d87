// The "Rotate model" window and the overlay item log.
#include <cmath>

#include "korGL/view_overlays.h"
#include "world.h"

// Edits the orientation and place of one selected model, either the finger probe or an entry of
// world_models, directly from the controls. Each frame picks the target anew, with the probe
// taking precedence, and clears the typed angles and plane choices when there is none. Typed and
// quick turns are gathered while the controls are drawn and applied at the end, whereas reset, fit
// and plane alignment act at once. The item log stores the rectangle of the last ImGui item, so it
// has to be called straight after the widget it names.
void log_overlay_item(const std::string& name) {
    if (overlay_item_log == nullptr) return;
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    (*overlay_item_log)[name] = {a.x, a.y, b.x, b.y};
}

namespace {
// The position in this list is the axis number stored in a plane alignment and passed to
// choose_plane_axis, with 0 for no axis, so the order must not change on its own.
const char* const kAxisNames[] = {"None", "+X (Right)", "-X (Left)", "+Y (Up)", "-Y (Down)", "+Z (Front)", "-Z (Back)"};
}

void draw_rotate_model_window(Rotate_Model_State& state, const Rotate_Model_Context& view) {
    World* world = view.edited;
    const int rotated = *view.rotated_model;
    const bool probe = *view.probe_model_selected;
    // The index is checked against the list because models may have gone since it was set.
    // Comparing as int lets -1 pass when the probe is selected; as an unsigned size it would be a
    // huge number and hide the window.
    const bool shown = world != nullptr && rotated < static_cast<int>(world->world_models.size()) && (probe || rotated >= 0);
    if (!shown) {
        state.degrees[0] = state.degrees[1] = state.degrees[2] = 0;
        *view.plane_align_model = -1;
        state.plane_alignments.clear();
        return;
    }
    // Both sides are cast to the common base so that the conditional yields one reference type and
    // edits the real object, not a copy.
    Model& target = probe ? static_cast<Model&>(world->model_finger_probe)
                          : static_cast<Model&>(world->world_models[static_cast<size_t>(rotated)]);
    // The change callback takes an index into world_models, which the probe does not have, so
    // probe edits are not reported.
    const bool is_world_model = !probe;
    const float s = view.ui_scale;
    const float w = std::floor(250 * s);
    // Position and size are set every frame, which pins the window to the right edge. The height
    // of 0 lets it fit its contents within the limits below.
    ImGui::SetNextWindowPos(ImVec2(ImGui::GetIO().DisplaySize.x - w, 0), ImGuiCond_Always, ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(w, 0), ImGuiCond_Always);
    ImGui::SetNextWindowSizeConstraints(ImVec2(w, 100 * s), ImVec2(w, 650 * s));
    ImGui::Begin("Rotate model");

    bool turn = false;
    float inc[3] = {0, 0, 0};
    const char* labels[3] = {"Degrees around X axis:", "Degrees around Y axis:", "Degrees around Z axis:"};
    const char* ids[3] = {"##Degrees around X axis", "##Degrees around Y axis", "##Degrees around Z axis"};
    for (int i = 0; i < 3; ++i) {
        ImGui::Text("%s", labels[i]);
        ImGui::InputFloat(ids[i], &state.degrees[i], 0.0f, 0.0f, "%.3f");
        log_overlay_item(ids[i]);
    }
    if (ImGui::Button("Apply rotation")) {
        turn = true;
        for (int i = 0; i < 3; ++i) inc[i] = state.degrees[i];
    }
    log_overlay_item("Apply rotation");
    ImGui::Text(" ");
    ImGui::Text("Quick rotate options");
    const char* quick[3][2] = {{"X + 90 deg", "X - 90 deg"}, {"Y + 90 deg", "Y - 90 deg"}, {"Z + 90 deg", "Z - 90 deg"}};
    for (int axis = 0; axis < 3; ++axis)
        for (int sign = 0; sign < 2; ++sign) {
            if (sign == 1) ImGui::SameLine();
            if (ImGui::Button(quick[axis][sign])) {
                turn = true;
                // A quick turn ignores the typed degrees: "Y - 90 deg" gives the increments (0,
                // -90, 0).
                inc[0] = inc[1] = inc[2] = 0;
                inc[axis] = sign == 0 ? 90.0f : -90.0f;
            }
            log_overlay_item(quick[axis][sign]);
        }
    ImGui::Checkbox("Align by planes in model", &state.align_by_planes);
    log_overlay_item("Align by planes in model");
    // With the probe selected and no world model chosen, rotated is -1, so ticking the box still
    // lists no planes.
    if (state.align_by_planes) {
        *view.plane_align_model = rotated;
    } else {
        *view.plane_align_model = -1;
        *view.hovered_plane = -1;
    }
    const int align_model = *view.plane_align_model;
    if (align_model >= 0 && align_model < static_cast<int>(world->world_models.size())) {
        World_Model& m = world->world_models[static_cast<size_t>(align_model)];
        // The planes are found once, on first use, when the model has none listed yet.
        if (m.plane_normals.empty() && m.triangle_count() > 0) m.find_alignment_planes(5);
        *view.hovered_plane = -1;
        for (size_t i = 0; i < m.plane_normals.size(); ++i) {
            ImGui::Text("Plane %d", static_cast<int>(i) + 1);
            ImGui::SameLine();
            // A plane with no entry in the alignments shows "None".
            int current = 0;
            for (const Plane_Alignment& a : state.plane_alignments)
                if (a.plane == static_cast<int>(i)) {
                    current = a.axis;
                    break;
                }
            ImGui::SetNextItemWidth(120 * s);
            const std::string id = "##combo_" + std::to_string(i);
            int chosen = current;
            if (ImGui::Combo(id.c_str(), &chosen, kAxisNames, 7)) {
                // The model is realigned from the whole list of choices, not just this one, and
                // only when the choice was accepted.
                if (choose_plane_axis(state.plane_alignments, static_cast<int>(i), m.plane_normals[i], chosen)) {
                    align_planes(m, state.plane_alignments);
                    world->propagate_model_transform(m);
                }
            }
            log_overlay_item(id);
            // The hovered plane was cleared before the loop, so it lasts no longer than the mouse
            // stays over a combo.
            if (ImGui::IsItemHovered()) *view.hovered_plane = static_cast<int>(i);
        }
    }
    ImGui::Text(" ");
    if (ImGui::Button("Reset all rotations")) {
        // Setting the angles must be followed by the matrix update, which derives the rotation
        // from them.
        target.angles = {0, 0, 0};
        target.update_rotation_matrix();
        if (is_world_model && view.notify_model_changed) view.notify_model_changed(rotated);
    }
    log_overlay_item("Reset all rotations");
    ImGui::Text(" ");
    if (ImGui::Button("Move model to fit in design")) {
        // Just the x and y limits are passed, so height is not part of the fit.
        target.clamp_to_bounds(world->x_min, world->x_max, world->y_min, world->y_max);
        if (is_world_model && view.notify_model_changed) view.notify_model_changed(rotated);
    }
    log_overlay_item("Move model to fit in design");
    ImGui::Text(" ");
    ImGui::Text(" ");
    // The selection is cleared for the next frame; this one finishes with the target and index
    // read at the top, and the next call then resets the state.
    if (ImGui::Button("Leave rotation mode")) {
        *view.rotated_model = -1;
        *view.probe_model_selected = false;
    }
    log_overlay_item("Leave rotation mode");

    // The increments are relative to the present orientation, so pressing "Apply rotation" twice
    // with 30 typed turns by 30 twice.
    if (turn) {
        apply_rotation_increment(target, inc[0], inc[1], inc[2]);
        if (is_world_model && view.notify_model_changed) view.notify_model_changed(rotated);
    }
    ImGui::End();
}
