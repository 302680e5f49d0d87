// The overlay windows of view_overlays.h inside the real view: found by name after a frame and
// pressed with the system mouse (wxUIActionSimulator), as a user would.
#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <map>

#include "cube_overworld.h"
#include "gui_harness.h"
#include "korGL/korGL.h"
#include "korGL/view_overlays.h"
#include "layer.h"
#include "overworld_manager.h"
#include "world.h"
#include "view_test_models.h"

using namespace gui_test;

namespace {

World two_layer_world() {
    World w(0.0, 1.0, 0.0, 1.0, 50, false);
    std::vector<uint8_t> px(50 * 50, 0);
    for (int r = 10; r < 40; ++r)
        for (int c = 10; c < 40; ++c) px[static_cast<size_t>(c + 50 * r)] = 1;
    Layer pcb(0, 4.0, 50, 50, 0.06, std::vector<uint8_t>(2500, 0), "", true, DXF_settings(), Drill_settings());
    Layer top(1, 1.0, 50, 50, 0.0, px, "", false, DXF_settings(), Drill_settings());
    pcb.source_path = top.source_path = "generated";
    w.layers = {pcb, top};
    World_Model box;
    box.angles = {10, 20, 30};
    box.update_rotation_matrix();
    w.world_models.push_back(box);
    return w;
}

}  // namespace

class View_Overlay_Test : public ::testing::Test {
protected:
    wxFrame* frame = nullptr;
    korGL* view = nullptr;
    std::unique_ptr<Overworld_manager> manager;
    std::map<std::string, std::array<float, 4>> items;

    void SetUp() override {
        load_preferences_file();
        auto* world = new Cube_Overworld(two_layer_world());
        world->run();
        manager = std::make_unique<Overworld_manager>(world);
        manager->get_modified_stackup() = two_layer_world();
        view = view_test_models::view_in_new_frame(frame, "overlay test", 640, 480);
        frame->Show();
        view->set_world(manager.get());
        ASSERT_TRUE(pump_until([&] { return view->IsShownOnScreen() && view->GetClientSize().x == 640; }));
        overlay_item_log = &items;
        draw();
    }
    void TearDown() override {
        overlay_item_log = nullptr;
        if (frame != nullptr) frame->Destroy();
        EXPECT_TRUE(pump_until([] { return wxTopLevelWindows.empty(); }));
        korGL::is_3D = true;
    }
    void draw() {
        view->render();
        pump_for(std::chrono::milliseconds(20));
    }
    // Presses and releases the left button over an overlay item through the system.
    void click(const std::string& item) {
        ASSERT_TRUE(items.count(item)) << item;
        const auto r = items.at(item);
        wxUIActionSimulator sim;
        sim.MouseMove(view->ClientToScreen(wxPoint(static_cast<int>((r[0] + r[2]) / 2), static_cast<int>((r[1] + r[3]) / 2))));
        pump_for(std::chrono::milliseconds(30));
        draw();
        sim.MouseDown();
        pump_for(std::chrono::milliseconds(30));
        draw();
        sim.MouseUp();
        pump_for(std::chrono::milliseconds(30));
        draw();
        draw();
    }
};

TEST_F(View_Overlay_Test, RotateModelWindowTurnsTheModelBackAfterFourQuarterTurns) {
    view->rotated_model = 0;
    draw();
    ImGuiWindow* w = ImGui::FindWindowByName("Rotate model");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Pos.x, 640 - 250);
    EXPECT_EQ(w->Pos.y, 0);
    World_Model& m = manager->get_modified_stackup().world_models[0];
    const Float_Matrix start = m.rotation;
    for (int i = 0; i < 4; ++i) click("Z + 90 deg");
    for (size_t i = 0; i < 9; ++i) EXPECT_NEAR(m.rotation[i], start[i], 1e-5);
    click("Leave rotation mode");
    EXPECT_EQ(view->rotated_model, -1);
}

TEST_F(View_Overlay_Test, TwoDViewChoiceSwitchesTheProjection) {
    ImGuiWindow* w = ImGui::FindWindowByName("2D/3D view window");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Pos.x, 0);
    click("2D View");
    EXPECT_FALSE(korGL::is_3D);
    EXPECT_EQ(view->object_rot_x, 0.0f);
    click("3D View");
    EXPECT_TRUE(korGL::is_3D);
}

// Holding the move button of the third model through the system mouse makes it the dragged
// item (15 + 2); each button sits at its model's place in the window.
TEST_F(View_Overlay_Test, HeldMoveButtonOfTheThirdModelDragsIt) {
    World& edited = manager->get_modified_stackup();
    edited.use_3D_models = true;
    edited.world_models.resize(3, edited.world_models[0]);
    for (int k = 0; k < 3; ++k) edited.world_models[static_cast<size_t>(k)].position = V3d(0.2 + 0.3 * k, 0.3, 0.1);
    view->show_modified_stackup = true;
    view->objects_unlocked = true;
    view->show_move_handles = true;
    view->pick_is_current = false;
    draw();
    draw();
    ASSERT_EQ(view->model_handle_positions.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        const ImGuiWindow* w = ImGui::FindWindowByName(("Model move button" + std::to_string(k)).c_str());
        ASSERT_NE(w, nullptr) << k;
        const auto& m = edited.world_models[static_cast<size_t>(k)].position;
        const auto at = view->project_to_window({m.x, 1.0 - m.y, m.z});  // display y runs from the board's top
        EXPECT_NEAR(w->Pos.x, at[0], 1.0) << k;
        EXPECT_NEAR(w->Pos.y, at[1], 1.0) << k;
    }
    ASSERT_TRUE(items.count("Model move button2Arrow"));
    const auto r = items.at("Model move button2Arrow");
    wxUIActionSimulator sim;
    sim.MouseMove(view->ClientToScreen(wxPoint(static_cast<int>((r[0] + r[2]) / 2), static_cast<int>((r[1] + r[3]) / 2))));
    pump_for(std::chrono::milliseconds(30));
    draw();
    sim.MouseDown();
    pump_for(std::chrono::milliseconds(30));
    draw();
    draw();
    EXPECT_EQ(view->drag_kind, 17);
    EXPECT_TRUE(view->left_drag_active);
    sim.MouseUp();
    pump_for(std::chrono::milliseconds(30));
    draw();
}

// "Show X, Y and Z axis": the three labels stand where the frame's matrices put their points.
TEST_F(View_Overlay_Test, AxisLabelsStandAtTheirProjectedPoints) {
    view->show_axes = true;
    view->object_rot_x = 0.6f;  // tilted, so that z shows
    draw();
    ASSERT_NE(ImGui::FindWindowByName("draw_imgui_axis"), nullptr);
    // The world origin is the board's corner (0, 1) in display coordinates (y runs down the board).
    const std::map<std::string, std::array<double, 3>> points = {
        {"axis X", {1.0, 1.2, 0.0}}, {"axis Y", {-0.2, 0.0, 0.0}}, {"axis Z", {0.0, 1.0, 1.0}}};
    for (const auto& [name, p] : points) {
        ASSERT_TRUE(items.count(name)) << name;
        const auto at = view->project_to_window(p);
        EXPECT_NEAR(items.at(name)[0], at[0], 1.0) << name;
        EXPECT_NEAR(items.at(name)[1], at[1], 1.0) << name;
    }
    view->show_axes = false;
    items.clear();
    draw();
    EXPECT_EQ(items.count("axis X"), 0u);
}
