// The axis gizmo's labels and lines, and the model-move buttons.
#include <string>

#include "korGL/view_overlays.h"

namespace {
const ImU32 kAxisColours[3] = {IM_COL32(255, 0, 0, 127), IM_COL32(0, 191, 0, 127), IM_COL32(0, 0, 255, 127)};

// Screen point of a display-coordinate point under a column-major mvp (no flip of y).
ImVec2 project(const float* mvp, float x, float y, float z) {
    const float cx = mvp[0] * x + mvp[4] * y + mvp[8] * z + mvp[12];
    const float cy = mvp[1] * x + mvp[5] * y + mvp[9] * z + mvp[13];
    const float cw = mvp[3] * x + mvp[7] * y + mvp[11] * z + mvp[15];
    const ImVec2 d = ImGui::GetIO().DisplaySize;
    return {d.x / 2 + cx / cw * d.x / 2, d.y / 2 + cy / cw * d.y / 2};
}
}  // namespace

std::array<std::array<Float3, 2>, 3> axis_gizmo_lines(double x_min, double y_max) {
    const Float3 o{static_cast<float>(-x_min), static_cast<float>(y_max), 0};
    return {{{o, Float3{o[0] + 1, o[1], o[2]}}, {o, Float3{o[0], o[1] - 1, o[2]}}, {o, Float3{o[0], o[1], o[2] + 1}}}};
}

void draw_axis_labels(const float* mvp, double x_min, double y_max) {
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("draw_imgui_axis", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMouseInputs |
                     ImGuiWindowFlags_NoNav);
    const float ox = static_cast<float>(-x_min), oy = static_cast<float>(y_max);
    const float points[3][3] = {{ox + 1, oy + 0.2f, 0}, {ox - 0.2f, oy - 1, 0}, {ox, oy, 1}};
    const char* labels[3] = {"X", "Y", "Z"};
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (int i = 0; i < 3; ++i) {
        const ImVec2 at = project(mvp, points[i][0], points[i][1], points[i][2]);
        dl->AddText(ImGui::GetFont(), ImGui::GetFontSize() * 2, at, kAxisColours[i], labels[i]);
        if (overlay_item_log != nullptr) (*overlay_item_log)[std::string("axis ") + labels[i]] = {at.x, at.y, at.x, at.y};
    }
    ImGui::End();
}

bool draw_model_move_buttons(Model_Move_Buttons& state, const Model_Move_Context& v) {
    bool held = false;
    if (v.positions != nullptr) {
        const ImVec2 atlas(static_cast<float>(ImGui::GetIO().Fonts->TexWidth), static_cast<float>(ImGui::GetIO().Fonts->TexHeight));
        for (size_t i = 0; i < v.positions->size(); ++i) {
            const auto& p = (*v.positions)[i];
            ImGui::SetNextWindowPos(ImVec2(static_cast<float>(p[0]), static_cast<float>(p[1])), ImGuiCond_Always, ImVec2(0, 0));
            const std::string name = "Model move button" + std::to_string(i);
            ImGui::Begin(name.c_str(), nullptr,
                         ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
                             ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoNav);
            ImGui::PushID((name + "Arrow").c_str());
            ImGui::ImageButton(v.font_atlas, ImVec2(22, 22), ImVec2(66 / atlas.x, 0), ImVec2(88 / atlas.x, 22 / atlas.y), -1,
                               ImVec4(0, 0, 0, 0), ImVec4(0, 0, 0, 1));
            ImGui::PopID();
            log_overlay_item(name + "Arrow");
            if (ImGui::IsItemActive()) {
                *v.dragging = true;
                *v.drag_started = true;
                if (state.move_button_released) *v.pick_at_click = true;
                *v.picked_item = 15 + static_cast<int>(i);
                held = true;
            }
            ImGui::End();
        }
    }
    state.move_button_released = !held;
    return held;
}
