// The "Rotate model" and "Edit Layer Tools" windows in an ImGui frame without a renderer.
#include <cmath>
#include <filesystem>
#include <fstream>

#include "imgui_frame.h"
#include "layer_editor.h"
#include "world.h"

namespace {

class Rotate_Model_Window_Test : public Imgui_Frame_Test {
protected:
    void SetUp() override {
        Imgui_Frame_Test::SetUp();
        world.world_models.resize(2);
        world.world_models[1].angles = {10, 20, 30};
        world.world_models[1].update_rotation_matrix();
        view.edited = &world;
        view.rotated_model = &rotated;
        view.probe_model_selected = &probe;
        view.plane_align_model = &plane_align_model;
        view.hovered_plane = &hovered_plane;
        view.notify_model_changed = [this](int m) { notified.push_back(m); };
    }
    void draw() { draw_rotate_model_window(state, view); }

    World world;
    Rotate_Model_State state;
    Rotate_Model_Context view;
    int rotated = 1, plane_align_model = -1, hovered_plane = -1;
    bool probe = false;
    std::vector<int> notified;
};

TEST_F(Rotate_Model_Window_Test, PinnedTopRightAndFourQuarterTurnsReturnToTheStart) {
    const auto d = [this] { draw(); };
    frame(d);
    ImGuiWindow* w = window("Rotate model");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Pos.x, 1280 - 250);
    EXPECT_EQ(w->Pos.y, 0);
    EXPECT_EQ(w->Size.x, 250);
    const Float_Matrix start = world.world_models[1].rotation;
    const V3d before = world.world_models[1].rotate({1, 0, 0});
    click("Z + 90 deg", d);
    const V3d after = world.world_models[1].rotate({1, 0, 0});
    EXPECT_NEAR(after.x, -before.y, 1e-5);
    EXPECT_NEAR(after.y, before.x, 1e-5);
    for (int i = 0; i < 3; ++i) click("Z + 90 deg", d);
    for (size_t i = 0; i < 9; ++i) EXPECT_NEAR(world.world_models[1].rotation[i], start[i], 1e-5);
    EXPECT_EQ(notified, (std::vector<int>{1, 1, 1, 1}));
    click("Leave rotation mode", d);
    EXPECT_EQ(rotated, -1);
    EXPECT_FALSE(shown("Rotate model"));
}

TEST_F(Rotate_Model_Window_Test, ProbeModelPostsNothingAndHiddenWindowResetsItsState) {
    const auto d = [this] { draw(); };
    probe = true;
    rotated = -1;
    state.degrees[2] = 45;
    frame(d);
    ASSERT_TRUE(shown("Rotate model"));
    click("Apply rotation", d);
    EXPECT_NEAR(world.model_finger_probe.angles.z, 45, 1e-3);
    click("Align by planes in model", d);
    EXPECT_TRUE(state.align_by_planes);
    EXPECT_EQ(plane_align_model, -1);  // the plane list follows rotated_model only
    EXPECT_TRUE(notified.empty());
    EXPECT_EQ(state.degrees[2], 45);   // inputs keep their values between presses
    probe = false;
    state.plane_alignments.push_back({0, 1, 0, 0, 1});
    frame(d);
    EXPECT_FALSE(shown("Rotate model"));
    EXPECT_EQ(state.degrees[2], 0);
    EXPECT_TRUE(state.plane_alignments.empty());
    rotated = 5;  // beyond the models: hidden too
    frame(d);
    EXPECT_FALSE(shown("Rotate model"));
}

class Edit_Tools_Window_Test : public Imgui_Frame_Test {
protected:
    void SetUp() override {
        Imgui_Frame_Test::SetUp();
        Bitmap b;
        b.width = b.height = 100;
        b.bits.assign(10000, false);
        editor.set_bitmap(b);
        view.layer_edit_mode = true;
        view.layer_editor = &editor;
        view.edit_tool = &tool;
        view.pattern_texture_dirty = &dirty;
        view.dpi = 100;
        view.patterns_folder = std::string(KORVEL_SOURCE_DIR) + "/resources/Patterns/";
        view.update_edit_layer_buffer = [this] { ++refreshes; };
    }
    void draw() { draw_edit_layer_tools_window(state, view); }

    Editor editor;
    Edit_Tools_State state;
    Edit_Tools_Context view;
    int tool = 1;
    bool dirty = false;
    int refreshes = 0;
};

TEST_F(Edit_Tools_Window_Test, FirstSizeFollowsTheUnitAndTheWindowIsPinnedRight) {
    const auto d = [this] { draw(); };
    frame(d);
    ImGuiWindow* w = window("Edit Layer Tools");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Pos.x, 1280 - 150);
    EXPECT_EQ(w->Pos.y, 0);
    EXPECT_EQ(w->Size.x, 150);
    EXPECT_EQ(w->Size.y, 700);
    EXPECT_EQ(state.tool_size_preset, 2);  // "0.05"
    EXPECT_FLOAT_EQ(state.tool_size, 0.05f);
    Edit_Tools_State mm;
    view.inches = false;
    frame([&] { draw_edit_layer_tools_window(mm, view); });
    EXPECT_EQ(mm.tool_size_preset, 6);  // "1.0"
    EXPECT_FLOAT_EQ(mm.tool_size, 1.0f);
    view.layer_edit_mode = false;
    frame(d);
    EXPECT_FALSE(shown("Edit Layer Tools"));
}

TEST_F(Edit_Tools_Window_Test, ButtonsChooseToolsAndOptionsSetTheToolSize) {
    const auto d = [this] { draw(); };
    frame(d);
    click("draw_layer_tool_line", d);
    EXPECT_EQ(tool, 2);
    click("draw_layer_add", d);
    EXPECT_FALSE(state.tool_adds);
    click("draw_layer_tool_flood_fill", d);
    EXPECT_EQ(tool, 8);
    EXPECT_EQ(state.tool_size, 0.0f);     // "none"
    click("draw_layer_tool_pencil", d);
    EXPECT_FLOAT_EQ(state.tool_size, 0.05f);
    click("draw_layer_tool_hatch", d);
    EXPECT_EQ(state.tool_size, 3.0f);     // "42%"
    EXPECT_EQ(stroke_readout(2, {{0, 0, 0}, {3, 4, 0}}, true), "L: 5.000000\n\n");
    EXPECT_EQ(stroke_readout(2, {{0, 0, 0}, {3, 4, 0}}, false), "L: 127.000000\n\n");
    EXPECT_EQ(stroke_readout(4, {{1, 1, 0}, {0.5f, 3, 0}}, true), "Size:\n0.500000x2.000000");
    EXPECT_EQ(stroke_readout(1, {}, true), "\n\n");
}

TEST_F(Edit_Tools_Window_Test, UndoRedoByButtonsAndCtrlKeys) {
    const auto d = [this] { draw(); };
    editor.add_stroke(Stroke({{0.2, 0.2, 0}, {0.8, 0.8, 0}}, 3, 0, true));
    editor.add_stroke(Stroke({{0.1, 0.1, 0}, {0.3, 0.3, 0}}, 3, 0, false));
    frame(d);
    click("Undo", d);
    EXPECT_EQ(editor.applied_count, 1);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(10, 10);
    io.KeyCtrl = true;
    io.KeysDown['X'] = true;  // Ctrl+X redoes like Ctrl+Y
    frame(d);
    io.KeysDown['X'] = false;
    frame(d);
    EXPECT_EQ(editor.applied_count, 2);
    io.KeysDown['Z'] = true;
    frame(d);
    io.KeysDown['Z'] = false;
    io.KeyCtrl = false;
    frame(d);
    EXPECT_EQ(editor.applied_count, 1);
    click("Clear all changes", d);
    EXPECT_EQ(editor.applied_count, 0);
    EXPECT_EQ(refreshes, 4);
}

TEST_F(Edit_Tools_Window_Test, PatternMenuStartsEveryLevelWithTheCustomizableSensor) {
    const auto d = [this] { draw(); };
    const std::string root = view.patterns_folder;
    frame(d);
    click("draw_layer_tool_pattern", d);
    const auto y_of = [this](const std::string& item) { return items.count(item) ? items.at(item)[1] : -1.0f; };
    ASSERT_TRUE(items.count("Customizable Sensor##" + root));
    const float top = y_of("Customizable Sensor##" + root);
    for (const auto& [name, rect] : items)
        if (name.size() > root.size() && name.compare(name.size() - root.size(), root.size(), root) == 0)
            EXPECT_GE(rect[1], top) << name;
    EXPECT_GT(y_of("Buttons##" + root), top);
    hover("Buttons##" + root, d, 3);
    const std::string sub = root + "Buttons/";
    ASSERT_TRUE(items.count("Customizable Sensor##" + sub));
    EXPECT_LT(y_of("Customizable Sensor##" + sub), y_of("round_button.txt##" + sub));

    // A definition file becomes the pending pattern: the tool switches to the pattern tool.
    click("round_button.txt##" + sub, d);
    EXPECT_EQ(tool, 9);
    EXPECT_TRUE(dirty);
    // The circle is drawn as chords of a few degrees: its extent is within r (1 - cos 2 deg).
    EXPECT_NEAR(editor.template_box.half_size.x, 5 / 25.4, 5e-4);
    EXPECT_NEAR(editor.template_box.half_size.y, 5 / 25.4, 5e-4);
    EXPECT_EQ(editor.template_box.preview_width, 100);
}

TEST_F(Edit_Tools_Window_Test, CustomizableSensorBuildsTheDefaultSquare) {
    const auto d = [this] { draw(); };
    frame(d);
    click("draw_layer_tool_pattern", d);
    click("Customizable Sensor##" + view.patterns_folder, d);
    EXPECT_EQ(tool, 9);
    EXPECT_DOUBLE_EQ(editor.template_box.half_size.x, 0.25);
    EXPECT_DOUBLE_EQ(editor.template_box.half_size.y, 0.25);
    ASSERT_EQ(editor.template_box.polygons.size(), 1u);
    EXPECT_EQ(editor.template_box.polygons[0].size(), 40u);
    EXPECT_TRUE(items.count("Rounded corner radius"));
    // A width of 0 leaves the last pattern in place rather than dividing by zero.
    state.sensor.square_width = 0;
    frame(d);
    EXPECT_DOUBLE_EQ(editor.template_box.half_size.x, 0.25);
}

TEST_F(Edit_Tools_Window_Test, UnreadableDefinitionOpensTheErrorPopup) {
    const auto d = [this] { draw(); };
    char tmpl[] = "/tmp/korvel_patterns_XXXXXX";
    const std::string dir = std::string(mkdtemp(tmpl)) + "/";
    std::ofstream(dir + "broken.txt") << "filename:\nnone.dxf\n";
    view.patterns_folder = dir;
    frame(d);
    click("draw_layer_tool_pattern", d);
    click("broken.txt##" + dir, d);
    EXPECT_EQ(tool, 1);
    EXPECT_EQ(state.failed_pattern_path, dir + "broken.txt");
    EXPECT_EQ(state.pattern_load_error, "Missing layer name(s) in pattern definition file");
    std::filesystem::remove_all(dir);
}

}  // namespace
