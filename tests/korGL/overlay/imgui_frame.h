// A Dear ImGui context with a built font atlas and no renderer, for driving overlay windows
// frame by frame: the mouse and keys are set in the context's input state, items are found
// through the overlay item log, windows by name.
#pragma once

#include <gtest/gtest.h>
#include <imgui/imgui.h>
#include <imgui/imgui_internal.h>

#include <functional>
#include <map>
#include <string>

#include "korGL/view_overlays.h"

class Imgui_Frame_Test : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280, 800);
        io.DeltaTime = 1.0f / 60;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        io.KeyMap[ImGuiKey_Z] = 'Z';
        io.KeyMap[ImGuiKey_Y] = 'Y';
        io.KeyMap[ImGuiKey_X] = 'X';
        overlay_item_log = &items;
    }
    void TearDown() override {
        overlay_item_log = nullptr;
        ImGui::DestroyContext();
    }

    // One frame with the given drawing.
    void frame(const std::function<void()>& draw) {
        items.clear();
        ImGui::NewFrame();
        draw();
        ImGui::Render();
    }
    ImVec2 centre_of(const std::string& item) const {
        const auto it = items.find(item);
        EXPECT_NE(it, items.end()) << item;
        if (it == items.end()) return {-1, -1};
        return {(it->second[0] + it->second[2]) / 2, (it->second[1] + it->second[3]) / 2};
    }
    // Moves the mouse onto the item, presses and releases the left button (three frames, then
    // one more so that what the click opened is drawn).
    void click(const std::string& item, const std::function<void()>& draw) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = centre_of(item);
        frame(draw);
        io.MouseDown[0] = true;
        frame(draw);
        io.MouseDown[0] = false;
        frame(draw);
        frame(draw);
    }
    void hover(const std::string& item, const std::function<void()>& draw, int frames = 2) {
        ImGui::GetIO().MousePos = centre_of(item);
        for (int i = 0; i < frames; ++i) frame(draw);
    }
    static ImGuiWindow* window(const char* name) { return ImGui::FindWindowByName(name); }
    // Drawn in the last frame.
    static bool shown(const char* name) {
        ImGuiWindow* w = window(name);
        return w != nullptr && w->Active;
    }

    std::map<std::string, std::array<float, 4>> items;
};
