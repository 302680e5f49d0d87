// The main window's option check boxes: where each writes, and the probe hand-over between the
// single and the area touch probe.
#include <functional>

#include "command_test_support.h"
#include "cube_overworld.h"
#include "korGUI/main_window_options.h"

using namespace gui_test;

namespace {

World board(double width, double height) {
    World w;
    w.x_min = 1.0;
    w.x_max = 1.0 + width;
    w.y_min = -0.5;
    w.y_max = -0.5 + height;
    return w;
}

}  // namespace

// Area grid: one sample per 2 mm (2 in -> 25.4 -> 25, 1 in -> 12.7 -> 12), or the density's
// sqrt(d) samples per cm; a board beyond 9999 samples keeps the old grid and position.
TEST(Option_Probe_Switch, AreaGridFollowsTheBoardOrTheDensity) {
    struct Case {
        double width, height;
        float density;
        int32_t nx, ny;
        bool placed;
    };
    const Case cases[] = {
        {2.0, 1.0, 0.0f, 25, 12, true},
        {2.0, 1.0, 4.0f, 10, 5, true},     // s = 2 x 2.54 = 5.08 per inch
        {12.0, 12.0, 0.0f, 21, 21, false},  // 152 x 152 = 23104 samples
        {0.01, 0.01, 0.0f, 1, 1, true},
    };
    for (const Case& c : cases) {
        World w = board(c.width, c.height);
        w.area_probe.touch_density = c.density;
        w.area_probe.position = V3d(9.0, 9.0, 0.25);
        switch_area_probe(w, true, false);
        EXPECT_EQ(w.area_probe.samples_x, c.nx) << c.width;
        EXPECT_EQ(w.area_probe.samples_y, c.ny) << c.width;
        EXPECT_FALSE(w.area_probe.enabled);  // "Enable touch probe" is off
        if (c.placed) {
            EXPECT_DOUBLE_EQ(w.area_probe.position.x, 1.0 + c.width / 2);
            EXPECT_DOUBLE_EQ(w.area_probe.position.y, -0.5 + c.height / 2);
        } else {
            EXPECT_DOUBLE_EQ(w.area_probe.position.x, 9.0);
            EXPECT_DOUBLE_EQ(w.area_probe.position.y, 9.0);
        }
        EXPECT_DOUBLE_EQ(w.area_probe.position.z, 0.25);
    }
}

TEST(Option_Probe_Switch, SingleAndAreaProbeHandOverPositionAndDiameters) {
    World w = board(2.0, 1.0);
    w.finger_probe.positions = {V3d(0.2, 3.0, 0.1)};
    w.model_finger_probe.use_model = true;
    switch_single_probe(w, true, false);
    EXPECT_TRUE(w.finger_probe.enabled);
    EXPECT_FALSE(w.area_probe.enabled);
    EXPECT_FALSE(w.model_finger_probe.use_model);
    EXPECT_DOUBLE_EQ(w.finger_probe.positions[0].x, 1.0);  // clamped into the board
    EXPECT_DOUBLE_EQ(w.finger_probe.positions[0].y, 0.5);

    w.finger_probe.diameter_bottom = 0.3f;
    w.finger_probe.diameter_top = 0.4f;
    w.area_probe.two_sided = false;
    switch_area_probe(w, true, true);
    EXPECT_TRUE(w.area_probe.enabled);
    EXPECT_FALSE(w.finger_probe.enabled);
    EXPECT_TRUE(w.area_probe.two_sided);
    EXPECT_EQ(w.area_probe.diameter_bottom, 0.3f);
    EXPECT_EQ(w.area_probe.diameter_top, 0.4f);
    EXPECT_DOUBLE_EQ(w.area_probe.position.x, 2.0);  // board centre
    EXPECT_DOUBLE_EQ(w.area_probe.position.z, 0.1);  // the single probe's distance

    // Touch probe while the area box is ticked: the area probe is the one used.
    switch_single_probe(w, true, true);
    EXPECT_TRUE(w.area_probe.enabled);
    EXPECT_FALSE(w.finger_probe.enabled);

    w.area_probe.diameter_top = 0.6f;
    switch_area_probe(w, false, true);
    EXPECT_FALSE(w.area_probe.enabled);
    EXPECT_TRUE(w.finger_probe.enabled);
    ASSERT_EQ(w.finger_probe.positions.size(), 1u);
    EXPECT_DOUBLE_EQ(w.finger_probe.positions[0].x, 2.0);
    EXPECT_DOUBLE_EQ(w.finger_probe.positions[0].y, 0.0);
    EXPECT_EQ(w.finger_probe.diameter_top, 0.6f);
}

TEST_F(Main_Window_Test, OptionBoxesWriteTheEditedStackupOrTheCurrentWorld) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    ASSERT_FALSE(w.stackup_changed);
    const World applied = w.get_overworld()->stackup;

    // Stack-up options go to the edited stack-up, mark it changed and are kept in it; the
    // extractions on the walked world (resistance, inductance) also reach the applied stack-up
    // at once and ask for no Apply.
    struct Stackup_Case {
        wxCheckBox* box;
        std::function<bool(const World&)> flag;
        bool applied_at_once;
    };
    const Stackup_Case stackup_cases[] = {
        {w.m_inductance_check, [](const World& s) { return s.inductance_enabled; }, true},
        {w.m_resistance_check, [](const World& s) { return s.resistance_enabled; }, true},
        {w.m_3d_models_check, [](const World& s) { return s.use_3D_models; }, false},
        {w.m_parametric_check, [](const World& s) { return s.is_parametric_enabled(); }, false},
    };
    // The gain and eye plots box and the counts box stay hidden in this window: a user cannot
    // tick them, so neither does the test.
    EXPECT_FALSE(w.m_gain_eye_check->IsShown());
    EXPECT_FALSE(w.m_display_counts_check->IsShown());
    for (const Stackup_Case& c : stackup_cases) {
        const bool before = c.flag(w.get_modified_stackup());
        w.set_stackup_changed(false);
        bring_up_page_of(*c.box);
        set_check(*c.box, !before);
        EXPECT_EQ(c.flag(w.get_modified_stackup()), !before) << text_of(c.box->GetName());
        // The rebuilt window shows the box as the edited stack-up has it.
        EXPECT_EQ(c.box->GetValue(), !before) << text_of(c.box->GetName());
        EXPECT_EQ(w.stackup_changed, !c.applied_at_once) << text_of(c.box->GetName());
        EXPECT_EQ(w.get_modified_stackup().stackup_changed, !c.applied_at_once) << text_of(c.box->GetName());
        EXPECT_EQ(c.flag(w.get_overworld()->stackup), c.applied_at_once ? !before : c.flag(applied))
            << text_of(c.box->GetName());
    }

    // Display options act on the current world and its profile at once. Leaving the editor with
    // the stack-up edits unapplied asks first; "Not Now", and not again this session.
    dialogs.expect({"Stackup changed", "", wxID_NO, true});
    bring_up_page_of(*w.m_connect_same_names_check);
    set_check(*w.m_connect_same_names_check, true);
    EXPECT_TRUE(w.get_overworld()->connect_electrodes_with_same_names);
    bring_up_page_of(*w.m_enable_passive_check);
    set_check(*w.m_enable_passive_check, true);
    EXPECT_TRUE(w.get_overworld()->custom_components.enabled);
    bring_up_page_of(*w.m_show_delta_check);
    set_check(*w.m_show_delta_check, false);
    EXPECT_FALSE(w.get_device_profile().display_delta_capacitance_on_touch);
    bring_up_page_of(*w.m_enable_driven_shield_check);
    set_check(*w.m_enable_driven_shield_check, true);
    EXPECT_TRUE(w.get_device_profile().driven_shield_active);

    // The area box on the example's board: a grid on the board and the probe at its centre.
    bring_up_page_of(*w.m_touch_probe_check);
    set_check(*w.m_touch_probe_check, true);
    set_check(*w.m_area_touch_check, true);
    const World& edited = w.get_modified_stackup();
    EXPECT_TRUE(edited.area_probe.enabled);
    EXPECT_FALSE(edited.finger_probe.enabled);
    EXPECT_DOUBLE_EQ(edited.area_probe.position.x, (edited.x_min + edited.x_max) / 2);
    EXPECT_DOUBLE_EQ(edited.area_probe.position.y, (edited.y_min + edited.y_max) / 2);
    screenshot(w, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/option_checkboxes.png");
}
