// The view-settings window, endpoint choosers, touch-result settings, cross section, axis labels
// and model-move buttons in an ImGui frame without a renderer.
#include <cmath>

#include "imgui_frame.h"
#include "world.h"

namespace {

class View_Settings_Test : public Imgui_Frame_Test {
protected:
    void SetUp() override {
        Imgui_Frame_Test::SetUp();
        for (const char* name : {"bottom", "L1", "core", "L2", "top"}) {
            const int type = (std::string(name) == "L1" || std::string(name) == "L2") ? 1 : 0;
            Layer l(type, 1.0, 1, 1, type == 0 ? 0.01 : 0.0, {0}, "", false, DXF_settings{}, Drill_settings{});
            l.name = name;
            world.layers.push_back(l);
        }
        v.shown = v.edited = v.applied = &world;
        v.is_3D = &is_3D;
        v.look_from = look_from;
        v.object_position = object_position;
        v.object_rot_y = &rot_y;
        v.object_rot_x = &rot_x;
        v.scene_size = {4, 3, 0.1f};
        v.objects_unlocked = &unlocked;
        v.show_move_handles = &handles;
        v.show_axes = &axes;
        v.show_probe_and_droplets = &probes;
        v.model_transparency = &transparency;
        v.field_of_view = &fov;
        v.highlight_layer_override = &override_layer;
        v.layer_visible = &visible;
        v.set_highlight_layer = [this](int l) { highlighted.push_back(l); };
    }
    void draw() {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        draw_view_settings_window(state, v);
    }

    World world;
    View_Settings_State state;
    View_Settings_Context v;
    bool is_3D = true, unlocked = false, handles = false, axes = false, probes = true;
    float look_from[3] = {1, 2, 3}, object_position[3] = {4, 5, 6}, rot_y = 0.5f, rot_x = 0.25f;
    float transparency = 0.7f, fov = 0.8f;
    int override_layer = -1;
    std::vector<bool> visible = std::vector<bool>(5, true);
    std::vector<int> highlighted;
};

TEST_F(View_Settings_Test, TwoDViewResetsTheCameraAndHidesTheFieldOfView) {
    const auto d = [this] { draw(); };
    frame(d);
    ASSERT_NE(window("2D/3D view window"), nullptr);
    EXPECT_EQ(window("2D/3D view window")->Pos.x, 0);
    click("Advanced", d);
    EXPECT_TRUE(items.count("Field of View"));
    EXPECT_FLOAT_EQ(transparency, 0.25f);  // no world models: forced
    click("2D View", d);
    EXPECT_FALSE(is_3D);
    EXPECT_EQ(look_from[2], 4.0f);
    EXPECT_EQ(look_from[0], 0.0f);
    EXPECT_EQ(object_position[1], 0.0f);
    EXPECT_EQ(rot_y, 0.0f);
    EXPECT_FALSE(items.count("Field of View"));
    EXPECT_FLOAT_EQ(fov, 0.8f);
    click("3D View", d);
    EXPECT_TRUE(is_3D);
}

TEST_F(View_Settings_Test, ShowHideTogglesLinkedLayersAndHighlightsTheHoveredOne) {
    const auto d = [this] { draw(); };
    frame(d);
    click("Advanced", d);
    click("Show/Hide", d);
    // Rows top layer first; toggling the electric layer L2 (3) takes its neighbours along.
    ASSERT_TRUE(items.count("L2##3") && items.count("top##4"));
    EXPECT_LT(items["top##4"][1], items["L2##3"][1]);
    click("L2##3", d);
    EXPECT_EQ(visible, (std::vector<bool>{true, true, false, false, false}));
    hover("bottom##0", d);
    EXPECT_EQ(override_layer, 0);
    ImGui::GetIO().MousePos = ImVec2(1000, 700);
    frame(d);
    EXPECT_EQ(override_layer, -1);
}

TEST_F(View_Settings_Test, EndpointChoosersPostTheirModes) {
    Endpoint_Chooser_Context e;
    int choice = 2;
    bool click_active = false;
    std::vector<int> edges, cleared;
    int done = 0;
    e.endpoint_choice = &choice;
    e.endpoint_click_active = &click_active;
    e.endpoints_at_edges = [&](int m) { edges.push_back(m); };
    e.clear_endpoint = [&](int w) { cleared.push_back(w); };
    e.done = [&] { ++done; };
    const auto d = [&] { draw_resistance_endpoint_chooser(e); };
    frame(d);
    EXPECT_EQ(window("Choose endpoints for resistance extraction")->Pos.x, 100);
    click("Endpoint 2", d);
    EXPECT_EQ(choice, 1);
    EXPECT_TRUE(click_active);
    click("Clear##1", d);
    click("Use mouse to pan", d);
    EXPECT_FALSE(click_active);
    EXPECT_EQ(choice, 2);
    const struct { const char* menu; const char* item; int mode; } cases[] = {
        {"X direction", "All endpoints", 6}, {"X direction", "Only endpoints at maxima", 2},
        {"Y direction", "All endpoints", 4}, {"Y direction", "Only endpoints at maxima", 0}};
    for (const auto& c : cases) {
        click("Set at edges", d);
        hover(c.menu, d, 3);
        click(std::string(c.menu) + "/" + c.item, d);
    }
    EXPECT_EQ(edges, (std::vector<int>{6, 2, 4, 0}));
    click("Done", d);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(cleared, (std::vector<int>{1}));

    // The IO window names its electrode and offers each port of it and a new output.
    e.electrode_name = "BTN1";
    e.io_endpoint_count = 2;
    const auto io = [&] { draw_io_endpoint_chooser(e); };
    frame(io);
    click("Input endpoint", io);
    EXPECT_EQ(choice, 0);
    click("Output endpoint 1", io);
    EXPECT_EQ(choice, 1);
    click("New output endpoint", io);
    EXPECT_EQ(choice, 2);
    click("Use mouse to pan", io);
    EXPECT_EQ(choice, -1);
    EXPECT_NE(window("Choose IO endpoints for electrode"), nullptr);
}

class Touch_Settings_Test : public Imgui_Frame_Test {
protected:
    void SetUp() override {
        Imgui_Frame_Test::SetUp();
        v.opacity_below_limit = &below;
        v.show_touch_probe = &probe;
        v.hide_water_droplets = &hide_droplets;
        v.touch_gesture = &gesture;
        v.touched_path = &path;
        // Red for high values, blue for low ones.
        v.result_color = [](double value, double lo, double hi, bool) {
            const float t = static_cast<float>((value - lo) / (hi - lo));
            return std::array<float, 3>{t, 0, 1 - t};
        };
    }
    void draw() { draw_touch_result_settings(t, v, 2.0, 12.0, &t.result_opacity, false); }

    Touch_Settings t;
    Touch_Settings_Context v;
    float below = 0;
    bool probe = true, hide_droplets = true;
    int gesture = 0;
    std::vector<int64_t> path{1, 2, 3};
};

// The colour of a bar vertex on screen row y at the bar's left end. Without anti-aliasing a
// line of width 1 is a quad from its row to the next, so the bar's top edge and bottom edge
// belong to its first and last row alone.
ImU32 bar_colour_at(const std::array<float, 4>& bar, float y) {
    ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        for (const ImDrawVert& vert : list->VtxBuffer)
            if (std::fabs(vert.pos.y - y) < 0.01f && std::fabs(vert.pos.x - (bar[0] + 0.5f)) < 0.01f) return vert.col;
    }
    return 0;
}

TEST_F(Touch_Settings_Test, PinnedTopRightWithTheScaleEndsInTheBar) {
    const auto d = [this] { draw(); };
    ImGui::GetStyle().AntiAliasedLines = false;
    frame(d);
    frame(d);
    ImGuiWindow* w = window("C");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Pos.x, 1280 - 150);
    EXPECT_EQ(w->Pos.y, 0);
    EXPECT_EQ(w->Size.x, 150);
    EXPECT_FALSE(hide_droplets);  // cleared while the settings are closed
    const auto bar = items.at("colour bar");
    EXPECT_EQ(bar[2] - bar[0], 25);
    EXPECT_GE(bar[3] - bar[1], 40);
    // Top row: the maximum (red), bottom row: the minimum (blue), both opaque.
    EXPECT_EQ(bar_colour_at(bar, bar[1]), IM_COL32(255, 0, 0, 255));
    EXPECT_EQ(bar_colour_at(bar, bar[3]), IM_COL32(0, 0, 255, 255));
    below = 1;
    frame(d);
    EXPECT_EQ(bar_colour_at(bar, bar[3]), 0u);  // the bottom row is fully transparent: not drawn
    EXPECT_EQ(bar_colour_at(bar, bar[1]), IM_COL32(255, 0, 0, 255));  // fades to transparent at the bottom
    t.settings_window_visible = false;
    frame(d);
    EXPECT_FALSE(shown("C"));
}

TEST_F(Touch_Settings_Test, CustomScaleFreezesTheRangeAndTouchedPathNeedsAGesture) {
    const auto d = [this] { draw(); };
    frame(d);
    ImGui::SetWindowSize("C", ImVec2(150, 800));  // room for every option
    click("Settings", d);
    click("Use custom scale", d);
    EXPECT_TRUE(t.use_custom_scale);
    EXPECT_EQ(t.custom_scale_min, 2.0f);
    EXPECT_EQ(t.custom_scale_max, 12.0f);
    click("Rescale from view", d);
    EXPECT_FALSE(t.use_custom_scale);
    click("Settings", d);  // close again
    // Ticking "Plot touched path" opens the gesture menu; dismissing it unticks the box.
    click("Plot touched path", d);
    EXPECT_TRUE(t.plot_touched_path);
    ASSERT_TRUE(items.count("Circle gesture"));
    click("Circle gesture", d);
    EXPECT_EQ(gesture, 2);
    EXPECT_TRUE(t.plot_touched_path);
    path = {4, 5, 6};  // the view draws a path
    frame(d);
    EXPECT_EQ(path.size(), 3u);
    click("Plot touched path", d);  // unticked: path emptied, gesture off
    EXPECT_FALSE(t.plot_touched_path);
    EXPECT_EQ(gesture, 0);
    EXPECT_TRUE(path.empty());
    click("Plot touched path", d);
    ImGui::GetIO().MousePos = ImVec2(100, 700);
    ImGui::GetIO().MouseDown[0] = true;
    frame(d);
    ImGui::GetIO().MouseDown[0] = false;
    frame(d);
    frame(d);
    EXPECT_FALSE(t.plot_touched_path);
}

TEST_F(Touch_Settings_Test, ReverseSideSwitchPostsOncePerChange) {
    bool reverse = false;
    int posted = 0;
    const auto d = [&] { draw_touch_side_switch(&reverse, [&] { ++posted; }); };
    frame(d);
    EXPECT_EQ(window("touch_bottom_or_top")->Pos.x, 640);
    click("Touch from reverse side", d);
    EXPECT_TRUE(reverse);
    click("bottom_top_text_button", d);
    EXPECT_FALSE(reverse);
    EXPECT_EQ(posted, 2);
}

class Cross_Section_Test : public Imgui_Frame_Test {
protected:
    void SetUp() override {
        Imgui_Frame_Test::SetUp();
        Cross_Section_Level coarse{50, 40, 40, nullptr, std::vector<int>(2000, -1)};
        Cross_Section_Level fine{100, 80, 80, nullptr, std::vector<int>(8000, -1)};
        // Model 0 fills the left half of the fine level.
        for (int r = 0; r < 80; ++r)
            for (int c = 0; c < 50; ++c) fine.references[static_cast<size_t>(r * 100 + c)] = 0;
        levels = {coarse, fine};
        v.show = &show;
        v.section_changed = &changed;
        v.direction = &direction;
        v.center = center;
        v.width = &width;
        v.levels = &levels;
        v.model_names = &names;
        v.scene_generation = &generation;
        v.pick_model = [this](int r) { picked.push_back(r); };
    }
    void draw() { draw_cross_section_window(st, v); }

    Cross_Section_State st;
    Cross_Section_Context v;
    std::vector<Cross_Section_Level> levels;
    std::vector<std::string> names{"bezel"};
    bool show = true, changed = false;
    int direction = 0, generation = 5;
    double center[3] = {2, 1, 0.1};
    double width = 4;
    std::vector<int> picked;
};

TEST_F(Cross_Section_Test, ClickPicksDragPansAndTheRequestIsAtLeastOnePixel) {
    const auto d = [this] { draw(); };
    frame(d);
    ImGuiWindow* w = window("Cross section");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Pos.x, 20);
    EXPECT_EQ(w->Size.x, 528);
    EXPECT_EQ(st.image_width, 528 - 16);
    EXPECT_EQ(st.image_height, 570 - 58);
    const auto img = items.at("section image");
    EXPECT_EQ(img[2] - img[0], 100);  // shown at the finest level's size
    // A click without movement on the left half picks model 0.
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(img[0] + 20, img[1] + 60);
    frame(d);
    io.MouseDown[0] = true;
    frame(d);
    io.MouseDown[0] = false;
    frame(d);
    EXPECT_EQ(picked, (std::vector<int>{0}));
    EXPECT_TRUE(st.mouse_over_section_latched);
    // A drag of 10 pixels to the right pans by a tenth of the width and picks nothing.
    io.MouseDown[0] = true;
    frame(d);
    io.MousePos.x += 10;
    frame(d);
    io.MouseDown[0] = false;
    frame(d);
    EXPECT_NEAR(center[0], 2 - 0.1 * 4, 1e-5);
    EXPECT_TRUE(changed);
    EXPECT_EQ(picked.size(), 1u);
    // Collapsed, the window still asks for at least 1 x 1 pixels.
    ImGui::SetWindowCollapsed("Cross section", true);
    frame(d);
    EXPECT_GE(st.image_width, 1);
    EXPECT_GE(st.image_height, 1);
    show = false;
    frame(d);
    EXPECT_FALSE(shown("Cross section"));
}

TEST_F(Cross_Section_Test, WheelZoomKeepsThePointUnderTheMouse) {
    const auto d = [this] { draw(); };
    frame(d);
    const auto img = items.at("section image");
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(img[0] + 75, img[1] + 60);  // u = 0.75, below the zoom buttons
    frame(d);
    const double u = 0.75, x_before = center[0] + (u - 0.5) * width;
    v.wheel_count = 1;
    v.last_wheel_delta = -120;  // zoom in: the width shrinks by a quarter
    frame(d);
    EXPECT_DOUBLE_EQ(width, 3);
    EXPECT_NEAR(center[0] + (u - 0.5) * width, x_before, 1e-12);
}

TEST(Axis_Gizmo, LinesRunAlongTheBoardAxes) {
    const auto lines = axis_gizmo_lines(1.5, 4);
    EXPECT_EQ(lines[0][0], (Float3{-1.5f, 4, 0}));
    EXPECT_EQ(lines[0][1], (Float3{-0.5f, 4, 0}));
    EXPECT_EQ(lines[1][1], (Float3{-1.5f, 3, 0}));  // display y = y_max - y: board y + 1
    EXPECT_EQ(lines[2][1], (Float3{-1.5f, 4, 1}));
}

TEST_F(Touch_Settings_Test, AxisLabelsAtTheirProjectedPointsAndHeldMoveButtonPicksItsModel) {
    // An mvp that maps display x, y straight to clip space: x / 10, y / 10.
    float mvp[16] = {0.1f, 0, 0, 0, 0, 0.1f, 0, 0, 0, 0, 0.1f, 0, 0, 0, 0, 1};
    frame([&] { draw_axis_labels(mvp, 1, 2); });
    ASSERT_NE(window("draw_imgui_axis"), nullptr);
    const auto x = items.at("axis X");  // at (0 + 0.2 ... ): o = (-1, 2), label point (0, 2.2)
    EXPECT_NEAR(x[0], 640 + 0.0f * 640, 1e-3);
    EXPECT_NEAR(x[1], 400 + 0.22f * 400, 1e-3);

    Model_Move_Buttons buttons;
    std::vector<std::array<double, 2>> positions{{100, 100}, {200, 100}, {300, 100}};
    bool dragging = false, pick = false, started = false;
    int picked_item = 0;
    Model_Move_Context mv{&positions, &dragging, &pick, &started, &picked_item, nullptr};
    const auto d = [&] { draw_model_move_buttons(buttons, mv); };
    frame(d);
    EXPECT_EQ(window("Model move button2")->Pos.x, 300);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = centre_of("Model move button2Arrow");
    frame(d);
    io.MouseDown[0] = true;
    frame(d);
    EXPECT_EQ(picked_item, 17);
    EXPECT_TRUE(pick && dragging && started);
    pick = false;
    frame(d);  // still held: the pick request is made on the first frame only
    EXPECT_FALSE(pick);
    EXPECT_EQ(picked_item, 17);
    io.MouseDown[0] = false;
    frame(d);
    EXPECT_TRUE(buttons.move_button_released);
}

}  // namespace

namespace {

TEST_F(Touch_Settings_Test, CalloutSitsAboveItsAnchorAndReportsClicksOnItsButton) {
    bool clicked = false;
    const auto d = [&] { clicked = draw_callout(ImVec2(400, 300), "Pad 3", IM_COL32(255, 0, 0, 255)) || clicked; };
    frame(d);
    const auto b = items.at("callout button");
    EXPECT_EQ(b[3], 300 - 12);        // the box's bottom 12 pixels above the anchor
    EXPECT_EQ(b[2] - b[0], 28);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(390, 200);   // away from the button
    io.MouseDown[0] = true;
    frame(d);
    io.MouseDown[0] = false;
    frame(d);
    EXPECT_FALSE(clicked);
    io.MousePos = centre_of("callout button");
    frame(d);
    io.MouseDown[0] = true;
    frame(d);
    EXPECT_TRUE(clicked);
    io.MouseDown[0] = false;
}

}  // namespace
