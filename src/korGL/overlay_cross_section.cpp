// The "Cross section" window: the cut image with pan, zoom, measuring and model picking, and the
// direction and position controls.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "debug_output.h"
#include "korGL/view_overlays.h"

void draw_cross_section_window(Cross_Section_State& st, const Cross_Section_Context& v) {
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigWindowsMoveFromTitleBarOnly = true;
    if (!*v.show) return;
    ImGui::SetNextWindowPos(ImVec2(20, 20), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(528, 570), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSizeConstraints(ImVec2(64, 64), ImVec2(FLT_MAX, FLT_MAX));
    ImGui::Begin("Cross section", v.show);

    static const std::vector<Cross_Section_Level> no_levels;
    const std::vector<Cross_Section_Level>& levels = v.levels ? *v.levels : no_levels;
    size_t shown = 0;
    for (size_t i = 0; i < levels.size(); ++i)
        if (levels[i].finished_rows == levels[i].height) shown = i;
    const int dir = *v.direction;
    double& horizontal = v.center[dir == 0 ? 0 : 1];
    const double f = v.inches ? 1.0 : 25.4;

    st.mouse_over_section = false;
    if (!levels.empty() && levels.back().width > 0 && levels.back().height > 0 && levels[shown].width > 0 &&
        levels[shown].height > 0) {
        const Cross_Section_Level& level = levels[shown];
        const ImVec2 start = ImGui::GetCursorPos();
        ImGui::Image(level.texture, ImVec2(static_cast<float>(levels.back().width), static_cast<float>(levels.back().height)),
                     ImVec2(0, 1), ImVec2(1, 0));
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        log_overlay_item("section image");
        const ImVec2 below = ImGui::GetCursorPos();
        ImGui::SetCursorPos(start);
        if (ImGui::Button("Zoom PCB")) {
            --*v.scene_generation;
            st.zoom_to_pcb = true;
            st.zoom_box_dragging = false;
        }
        log_overlay_item("Zoom PCB");
        if (ImGui::Button("Zoom models")) {
            --*v.scene_generation;
            st.zoom_to_pcb = false;
            st.zoom_box_dragging = false;
        }
        log_overlay_item("Zoom models");
        const bool over_button = ImGui::IsAnyItemHovered();
        ImGui::SetCursorPos(below);

        const ImVec2 m = io.MousePos;
        const double u = (m.x - min.x) / (max.x - min.x), vv = (m.y - min.y) / (max.y - min.y);
        if (u >= 0 && u < 1 && vv >= 0 && vv < 1 && !st.slider_active && !over_button && ImGui::IsWindowHovered()) {
            st.mouse_over_section = true;
            st.mouse_over_section_latched = true;
            const double W = level.width, H = level.height, aspect = H / W;
            const bool shift = io.KeyShift;
            // Measuring.
            if (shift && ImGui::IsMouseClicked(0)) {
                st.measuring = true;
                st.measure_start = ImVec2(static_cast<float>(u), static_cast<float>(vv));
            }
            if (ImGui::IsMouseReleased(0)) {
                st.measuring = false;
            } else if (st.measuring) {
                const char* suffix = v.inches ? " in" : " mm";
                const double dx = (u - st.measure_start.x) * *v.width * f;
                const double dy = aspect * *v.width * f * (vv - st.measure_start.y);
                ImDrawList* fg = ImGui::GetForegroundDrawList();
                const ImVec2 a(min.x + st.measure_start.x * (max.x - min.x), min.y + st.measure_start.y * (max.y - min.y));
                fg->AddLine(a, m, IM_COL32(0, 0, 0, 255), 2);
                char text[64];
                std::snprintf(text, sizeof text, "%.4f%s (dx: %.4f, dy: %.4f)", std::sqrt(dx * dx + dy * dy), suffix,
                              std::fabs(dx), std::fabs(dy));
                const ImVec2 ts = ImGui::CalcTextSize(text);
                fg->AddRectFilled(ImVec2(m.x + 10, m.y + 10), ImVec2(m.x + ts.x + 14, m.y + ImGui::GetTextLineHeight() + 14),
                                  IM_COL32(255, 255, 255, 25));
                fg->AddText(ImVec2(m.x + 12, m.y + 12), IM_COL32(0, 0, 0, 255), text);
            }
            // The model under the mouse.
            const int64_t index = cross_section_pixel_index(u, vv, level.width, level.height);
            const int reference = index >= 0 && index < static_cast<int64_t>(level.references.size())
                                      ? level.references[static_cast<size_t>(index)]
                                      : -1;
            const size_t names = v.model_names ? v.model_names->size() : 0;
            if (reference >= 0 && static_cast<size_t>(reference) < names) {
                ImGui::SetTooltip("%s", (*v.model_names)[static_cast<size_t>(reference)].c_str());
            } else if (reference != -1) {
                debug_out() << "Reference out of range at line " << 6476 << " r " << reference << "\n";
            }
            // Right-button zoom box.
            if (!st.zoom_box_start_set) {
                st.zoom_box_start = ImVec2(static_cast<float>(u), static_cast<float>(vv));
                st.zoom_box_start_set = true;
            }
            if (ImGui::IsMouseReleased(1) && st.zoom_box_dragging) {
                *v.section_changed = true;
                const double u0 = std::min<double>(st.zoom_box_start.x, u), u1 = std::max<double>(st.zoom_box_start.x, u);
                const double w0 = std::min<double>(1 - st.zoom_box_start.y, 1 - vv),
                             w1 = std::max<double>(1 - st.zoom_box_start.y, 1 - vv);
                st.zoom_box_start = ImVec2(static_cast<float>(u0), static_cast<float>(w0));
                horizontal -= (0.5 - (u0 + u1) / 2) * *v.width;
                v.center[2] -= (0.5 - (w0 + w1) / 2) * *v.width * aspect;
                // A zero-width box would collapse the view; it leaves the width alone.
                if (u1 > u0) *v.width = (u1 - u0) * *v.width;
            }
            if (!ImGui::IsMouseDown(1)) st.zoom_box_dragging = false;
            const bool starting = ImGui::IsMouseClicked(1);
            if (starting) {
                st.zoom_box_origin = m;
                st.zoom_box_dragging = true;
                st.zoom_box_start = ImVec2(static_cast<float>(u), static_cast<float>(vv));
            }
            if (starting || st.zoom_box_dragging) {
                ImDrawList* fg = ImGui::GetForegroundDrawList();
                const float alpha = ImGui::GetStyle().Alpha;
                fg->AddRect(st.zoom_box_origin, m, IM_COL32(196, 196, 196, static_cast<int>(128 * alpha)), 0, 0, 1);
                fg->AddRectFilled(st.zoom_box_origin, m, IM_COL32(128, 128, 128, static_cast<int>(32 * alpha)));
            }
            // Wheel zoom about the point under the mouse.
            if (!st.last_wheel_count_set) {
                st.last_wheel_count = v.wheel_count;
                st.last_wheel_count_set = true;
            }
            if (v.wheel_count != st.last_wheel_count) {
                st.last_wheel_count = v.wheel_count;
                *v.section_changed = true;
                const double s = v.last_wheel_delta < 0 ? -0.25 : 0.25;
                const double d = s * *v.width;
                horizontal += (u - 0.5) * -d;
                v.center[2] += (vv - 0.5) * d * aspect;
                *v.width += d;
            }
            // Panning with the left button.
            if (!st.pan_last_set || ImGui::IsMouseClicked(0)) {
                st.pan_last = ImVec2(static_cast<float>(u), static_cast<float>(vv));
                st.pan_last_set = true;
            }
            if (ImGui::IsMouseClicked(0)) st.press_at = ImVec2(static_cast<float>(u), static_cast<float>(vv));
            if (ImGui::IsMouseDown(0) && !st.measuring && !shift) {
                horizontal -= (u - st.pan_last.x) * *v.width;
                v.center[2] += (vv - st.pan_last.y) * *v.width * aspect;
                *v.section_changed = true;
                st.pan_last = ImVec2(static_cast<float>(u), static_cast<float>(vv));
            }
            // A click without movement on a model picks it; a drag that ends still does not.
            if (ImGui::IsMouseReleased(0) && static_cast<float>(u) == st.press_at.x &&
                static_cast<float>(vv) == st.press_at.y && reference >= 0) {
                if (v.pick_model) v.pick_model(reference);
                debug_out() << "clicked on model " << reference << "\n";
            }
        }
    }

    ImGui::TextUnformatted("Direction: ");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(32);
    if (ImGui::Combo("##Direction", v.direction, "X\0Y\0")) {
        --*v.scene_generation;
        st.direction_changed = true;
    }
    log_overlay_item("##Direction");
    ImGui::SameLine();
    ImGui::TextUnformatted("Position: ");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(512 - ImGui::GetCursorPosX());
    if (!ImGui::IsMouseDown(0)) st.slider_active = false;
    double& position = v.center[*v.direction == 0 ? 1 : 0];
    float shown_position = static_cast<float>(position * f);
    if (ImGui::SliderFloat("##cross section", &shown_position, static_cast<float>(st.position_min * f),
                           static_cast<float>(st.position_max * f), "%.3f")) {
        st.slider_active = true;
        position = shown_position / f;
    }
    log_overlay_item("##cross section");
    // At least one pixel each way: a collapsed window reports sizes the renderer cannot allocate.
    st.image_width = std::max(static_cast<int>(ImGui::GetWindowWidth() - 16), 1);
    st.image_height = std::max(static_cast<int>(ImGui::GetWindowHeight() - 58), 1);
    ImGui::End();
}
