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
        handle_pending_events();
    }
    // Presses and releases the left button over an overlay item through the system.
    void click(const std::string& item) {
        ASSERT_TRUE(items.count(item)) << item;
        const auto r = items.at(item);
        click_at((r[0] + r[2]) / 2, (r[1] + r[3]) / 2);
    }
    // The same at a window point, a frame drawn after each step (the overlay reads the state).
    void click_at(double x, double y) {
        send_pointer(view->ClientToScreen(wxPoint(static_cast<int>(x), static_cast<int>(y))));
        draw();
        send_button(true);
        draw();
        send_button(false);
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
    send_pointer(view->ClientToScreen(wxPoint(static_cast<int>((r[0] + r[2]) / 2), static_cast<int>((r[1] + r[3]) / 2))));
    draw();
    send_button(true);
    draw();
    draw();
    EXPECT_EQ(view->drag_kind, 17);
    EXPECT_TRUE(view->left_drag_active);
    send_button(false);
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

// "Field of View" starts at 60 degrees and sets the projection: a narrower angle moves a point
// off the centre outward by tan(30 deg) / tan(fov / 2) (the pinhole's magnification).
TEST_F(View_Overlay_Test, FieldOfViewSliderSetsTheProjection) {
    korGL::is_3D = true;
    view->reset_view();
    click("Advanced");
    ASSERT_TRUE(items.count("Field of View"));
    EXPECT_NEAR(view->field_of_view * 180 / 3.14159265358979, 60.0, 1e-4);
    const std::array<double, 3> off_centre{0.9, 0.1, 0.06};
    const auto centre = view->project_to_window({0.5, 0.5, 0.03});
    const auto before = view->project_to_window(off_centre);
    // A click a seventh of the way along the slider (10 to 160 degrees): about 30 degrees.
    const auto r = items.at("Field of View");
    click_at(r[0] + (r[2] - r[0]) / 7, (r[1] + r[3]) / 2);
    const double degrees = view->field_of_view * 180 / 3.14159265358979;
    EXPECT_GT(degrees, 20.0);
    EXPECT_LT(degrees, 40.0);
    const auto after = view->project_to_window(off_centre);
    const double gain = std::tan(3.14159265358979 / 6) / std::tan(view->field_of_view / 2);
    EXPECT_NEAR(after[0] - centre[0], (before[0] - centre[0]) * gain, 1.0);
    EXPECT_NEAR(after[1] - centre[1], (before[1] - centre[1]) * gain, 1.0);
    EXPECT_GT(std::abs(after[0] - centre[0]), std::abs(before[0] - centre[0]) * 1.5);
}

// The "View direction" list as a user picks it: each side view stands upright (+z up the screen)
// with the camera on the named side, and the top view shows the board's +x to the right and +y
// up. Display points: x from the board's left edge, y down from its top edge.
TEST_F(View_Overlay_Test, ViewDirectionsLookFromTheirNamedSide) {
    korGL::is_3D = true;
    view->reset_view();
    click("Advanced");
    struct Expected {
        const char* name;
        std::array<double, 3> right;  // a board step that moves the point to the right on screen
        std::array<double, 3> up;     // one that moves it up the screen
    } cases[] = {{"Z (default view from top)", {1, 0, 0}, {0, 1, 0}},
                 {"-Z", {1, 0, 0}, {0, -1, 0}},
                 {"X", {0, 1, 0}, {0, 0, 1}},
                 {"-X", {0, -1, 0}, {0, 0, 1}},
                 {"Y", {-1, 0, 0}, {0, 0, 1}},
                 {"-Y", {1, 0, 0}, {0, 0, 1}}};
    for (const Expected& e : cases) {
        click("##viewdirection");
        click(e.name);
        // Board steps of 0.2 in as display steps (display y runs against board y).
        auto display = [](const std::array<double, 3>& b) { return std::array<double, 3>{0.5 + 0.2 * b[0], 0.5 - 0.2 * b[1], 0.03 + 0.2 * b[2]}; };
        const auto o = view->project_to_window(display({0, 0, 0}));
        const auto r = view->project_to_window(display(e.right));
        const auto u = view->project_to_window(display(e.up));
        EXPECT_GT(r[0] - o[0], 20) << e.name;
        EXPECT_NEAR(r[1], o[1], 2) << e.name;
        EXPECT_LT(u[1] - o[1], -20) << e.name;  // window y grows downward
        EXPECT_NEAR(u[0], o[0], 2) << e.name;
    }
}
