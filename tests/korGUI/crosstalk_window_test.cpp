// The crosstalk analyser window inside the main window's view: switched on and off by the
// "Crosstalk Analysis" command and used with the system mouse, as a user does.
#include <wx/uiaction.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "cube_overworld.h"
#include "gui_harness.h"
#include "korGL/crosstalk_gui.h"
#include "korGL/korGL.h"

using namespace gui_test;

namespace {

void draw(korGL& view) {
    view.render();
    pump_for(std::chrono::milliseconds(20));
}

bool drawn_this_frame(const char* name) {
    const ImGuiWindow* w = ImGui::FindWindowByName(name);
    return w != nullptr && w->Active;
}

// Moves the system pointer to a view pixel, presses and releases there, a frame after each step.
void click_at(korGL& view, wxPoint at) {
    wxUIActionSimulator sim;
    sim.MouseMove(view.ClientToScreen(at));
    pump_for(std::chrono::milliseconds(30));
    draw(view);
    sim.MouseDown();
    pump_for(std::chrono::milliseconds(30));
    draw(view);
    sim.MouseUp();
    pump_for(std::chrono::milliseconds(30));
    draw(view);
    draw(view);
}

void click_item(korGL& view, const std::string& name) {
    float r[4];
    ASSERT_TRUE(crosstalk_gui::last_item_rect(name, r)) << name;
    click_at(view, wxPoint(static_cast<int>((r[0] + r[2]) / 2), static_cast<int>((r[1] + r[3]) / 2)));
}

}  // namespace

TEST_F(Main_Window_Test, CrosstalkAnalysisShowsTheAnalyserWindowWhichPlacesAGroundNode) {
    korGUIMainFrame& w = start();
    korGL& view = *w.view;
    ASSERT_TRUE(pump_until([&] { return view.IsShownOnScreen() && view.get_view_width() > 400; }));
    draw(view);
    EXPECT_FALSE(drawn_this_frame("Crosstalk Analyzer"));
    EXPECT_TRUE(drawn_this_frame("2D/3D view window"));

    click(*w.m_crosstalk_analysis_button);
    EXPECT_TRUE(view.crosstalk_shown);
    EXPECT_TRUE(w.get_overworld()->custom_components.enabled);
    draw(view);
    draw(view);
    const ImGuiWindow* window = ImGui::FindWindowByName("Crosstalk Analyzer");
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->Active);
    EXPECT_EQ(window->Pos.x, 0);
    EXPECT_EQ(window->Pos.y, 0);
    EXPECT_EQ(window->Size.x, view.get_view_width());
    EXPECT_EQ(window->Size.y, view.get_view_height());
    // It takes the place of the view-settings window.
    EXPECT_FALSE(drawn_this_frame("2D/3D view window"));

    // Settings tab, the ground tool from the palette, a click on the empty diagram.
    click_item(view, "Settings");
    click_item(view, "Add GND Node");
    const auto& items = w.get_overworld()->custom_components.items;
    ASSERT_TRUE(items.empty());
    click_at(view, wxPoint(view.get_view_width() / 2, view.get_view_height() / 2));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].label, "GND");
    screenshot(view, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/crosstalk_window.png");

    click(*w.m_crosstalk_analysis_button);
    draw(view);
    EXPECT_FALSE(drawn_this_frame("Crosstalk Analyzer"));
    EXPECT_TRUE(drawn_this_frame("2D/3D view window"));
    EXPECT_EQ(items.size(), 1u);  // hiding keeps the circuit
}
