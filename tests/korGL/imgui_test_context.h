// An ImGui context with a built font atlas and no renderer: frames are run and their draw lists
// inspected, mouse input is injected through io.
#pragma once

#include <imgui/imgui.h>

#include <functional>
#include <vector>

#include "korGL/kor_plot.h"

class Imgui_Test_Context {
public:
    explicit Imgui_Test_Context(ImVec2 display = ImVec2(800, 600)) {
        imgui = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = display;
        io.IniFilename = nullptr;
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        plot = KorPlot::CreateContext();
        KorPlot::SetCurrentContext(plot);
    }
    ~Imgui_Test_Context() {
        KorPlot::DestroyContext(plot);
        ImGui::DestroyContext(imgui);
    }
    Imgui_Test_Context(const Imgui_Test_Context&) = delete;
    Imgui_Test_Context& operator=(const Imgui_Test_Context&) = delete;

    // One frame: body runs inside a full-display window "Test" (or on its own when
    // own_windows is set).
    void frame(const std::function<void()>& body, bool own_windows = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        if (own_windows) {
            body();
        } else {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(io.DisplaySize);
            ImGui::Begin("Test", nullptr,
                         ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoSavedSettings);
            body();
            ImGui::End();
        }
        ImGui::Render();
    }
    void mouse_at(ImVec2 p) { ImGui::GetIO().MousePos = p; }
    void mouse_down(bool down) { ImGui::GetIO().MouseDown[0] = down; }

    // Vertex positions of the last frame whose colour is exactly c.
    static std::vector<ImVec2> vertices_of_color(ImU32 c) {
        std::vector<ImVec2> out;
        const ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l) {
            const ImDrawList* list = data->CmdLists[l];
            for (const ImDrawVert& v : list->VtxBuffer)
                if (v.col == c) out.push_back(v.pos);
        }
        return out;
    }

    // Whether p lies in a triangle of the last frame that has a vertex of colour c (an
    // anti-aliased line's triangles each join its core to its transparent fringe).
    static bool covered_by_color(ImVec2 p, ImU32 c) {
        const ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l) {
            const ImDrawList* list = data->CmdLists[l];
            for (const ImDrawCmd& cmd : list->CmdBuffer) {
                for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
                    const ImDrawVert* v[3];
                    bool colored = false;
                    for (int k = 0; k < 3; ++k) {
                        v[k] = &list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + i + k]];
                        colored = colored || v[k]->col == c;
                    }
                    if (!colored) continue;
                    auto side = [&](const ImVec2& a, const ImVec2& b) {
                        return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
                    };
                    const float d0 = side(v[0]->pos, v[1]->pos), d1 = side(v[1]->pos, v[2]->pos),
                                d2 = side(v[2]->pos, v[0]->pos);
                    const bool negative = d0 < 0 || d1 < 0 || d2 < 0, positive = d0 > 0 || d1 > 0 || d2 > 0;
                    if (!(negative && positive)) return true;
                }
            }
        }
        return false;
    }

    ImGuiContext* imgui = nullptr;
    KorPlot::Context* plot = nullptr;
};
