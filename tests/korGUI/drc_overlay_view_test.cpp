// Design-rule checks end to end: the example project with a maximum sensor size below its
// buttons' size, the check run from the main window, the findings drawn in the view and the
// results list switching what the view shows.
#include <cstdlib>
#include <filesystem>

#include <wx/propgrid/propgrid.h>

#include "cube_overworld.h"
#include "electrode_map.h"
#include "gui_harness.h"
#include "korGL/korGL.h"
#include "korGUI/drc_dialogs.h"
#include "world.h"

using namespace gui_test;
namespace fs = std::filesystem;

namespace {

struct Rgb {
    int r, g, b;
};

Rgb frame_pixel(korGL& view, std::array<double, 2> p) {
    view.take_screenshot = true;
    view.render();
    const size_t at = (static_cast<size_t>(p[1]) * static_cast<size_t>(view.screenshot_width) + static_cast<size_t>(p[0])) * 3;
    return {view.screenshot_pixels[at], view.screenshot_pixels[at + 1], view.screenshot_pixels[at + 2]};
}

// Window point of the centre of electrode e's pixels (the mean of its pixels) on its layer.
std::array<double, 2> electrode_centre(korGL& view, const Cube_Overworld& world, size_t e) {
    double z = 0;
    for (size_t i = 0; i < world.electrode_maps.size(); ++i) {
        const double t = world.stackup.layers[i].thickness;
        const electrode_map* map = world.electrode_maps[i].get();
        double sx = 0, sy = 0, n = 0;
        if (map != nullptr)
            for (int32_t y = 0; y < map->height; ++y)
                for (int32_t x = 0; x < map->width; ++x)
                    if (map->values[static_cast<size_t>(x + map->width * y)] == static_cast<int32_t>(e) + 2) sx += x, sy += y, ++n;
        if (n > 0) {
            const double W = world.stackup.x_max - world.stackup.x_min, H = world.stackup.y_max - world.stackup.y_min;
            return view.project_to_window({(sx / n + 0.5) * W / map->width, (sy / n + 0.5) * H / map->height, z + t / 2});
        }
        z += t;
    }
    ADD_FAILURE() << "electrode " << e << " has no pixel";
    return {0, 0};
}

}  // namespace

TEST_F(Main_Window_Test, DesignRuleRunMarksTheOversizedButtonsInTheView) {
    setenv("KORVEL_RESOURCES_DIR", KORVEL_SOURCE_DIR "/resources", 1);
    const fs::path work = fs::path(std::getenv("XDG_DATA_HOME")) / "example";
    fs::create_directories(work);
    const std::string make = std::string(KORVEL_BINARY_DIR) + "/korvel_make_example " + (work / "plain.korx").string() + " > /dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    korGUIMainFrame& w = start((work / "plain.korx").string());
    korGL& view = *w.view;
    view.copy_screenshot_to_clipboard = false;
    // Away from the project editor the view shows the applied stack-up, which the checks test.
    const int page = w.m_side_notebook->GetPageIndex(w.m_simulation_options_page);
    ASSERT_NE(page, wxNOT_FOUND);
    w.m_side_notebook->SetSelection(static_cast<size_t>(page));
    settle();
    EXPECT_FALSE(view.show_modified_stackup);
    ASSERT_TRUE(pump_until([&] { return view.IsShownOnScreen() && view.get_view_width() > 100; }));
    // The checks run from the device profile's page, there once the profile is on; the view is
    // measured after the page is up.
    click_menu(w, {"Device", "Enable/disable device profile"});
    bring_up_page_of(*w.m_run_design_rule_checks_button);
    EXPECT_FALSE(view.show_modified_stackup);
    settle();
    Cube_Overworld& world = *w.get_overworld();
    ASSERT_FALSE(world.electrode_maps.empty());
    // The size checks measure a button of 10 mm across as 5 mm from its centre: a maximum of
    // 4 mm fails both. The clock stands still for the fade.
    world.design_rules.sensor_max_size_val = 4.0 / 25.4;
    int64_t now = 1'000'000'000'000;
    view.drc_overlay.sets->clock = [&] { return now; };

    // The two buttons are the enabled electrodes (the ground is not).
    std::vector<size_t> buttons;
    for (size_t e = 0; e < world.solvers.size(); ++e)
        if (world.solvers[e].enabled) buttons.push_back(e);
    ASSERT_EQ(buttons.size(), 2u);
    std::vector<std::array<double, 2>> centres;
    std::vector<Rgb> before;
    for (size_t e : buttons) {
        centres.push_back(electrode_centre(view, world, e));
        before.push_back(frame_pixel(view, centres.back()));
    }
    ASSERT_TRUE(w.m_run_design_rule_checks_button->IsShown());
    ASSERT_TRUE(w.m_run_design_rule_checks_button->IsEnabled());
    testing::internal::CaptureStdout();
    click(*w.m_run_design_rule_checks_button);
    testing::internal::GetCapturedStdout();
    drc_dialog* d = w.drc_dialog_instance;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(w.drc_sets, view.drc_overlay.sets);  // the run fills what the view draws

    // Both buttons are listed with their oversize finding, the ground not at all.
    std::vector<wxPGProperty*> oversize;
    for (size_t e = 0; e < world.solvers.size(); ++e) {
        wxPGProperty* row = d->grid->GetPropertyByName("electrode_" + std::to_string(e));
        if (!world.solvers[e].enabled) {
            EXPECT_EQ(row, nullptr) << e;
            continue;
        }
        ASSERT_NE(row, nullptr) << e;
        EXPECT_EQ(text_of(row->GetLabel()), world.solvers[e].name);
        for (unsigned i = 0; i < row->GetChildCount(); ++i)
            if (text_of(row->Item(i)->GetLabel()) == "sensor_max_size") oversize.push_back(row->Item(i));
    }
    ASSERT_EQ(oversize.size(), 2u);

    // Selecting a button's finding shows its set alone; with the highlight faded the button's
    // middle carries the (255, 0, 0, 200) blend, the other button is as before.
    const auto expect_marked = [&](size_t e, bool marked) {
        const Rgb seen = frame_pixel(view, centres[e]);
        const double a = marked ? 200.0 / 255.0 : 0.0;
        EXPECT_NEAR(seen.r, 255 * a + before[e].r * (1 - a), 3) << "button " << buttons[e];
        EXPECT_NEAR(seen.g, before[e].g * (1 - a), 3) << "button " << buttons[e];
        EXPECT_NEAR(seen.b, before[e].b * (1 - a), 3) << "button " << buttons[e];
    };
    for (size_t pick = 0; pick < 2; ++pick) {
        select_property(*d->grid, oversize[pick]);
        size_t shown = 0;
        for (size_t s = 0; s < w.drc_sets->size(); ++s) shown += w.drc_sets->visible(s);
        EXPECT_EQ(shown, 1u);
        EXPECT_TRUE(view.drc_overlay.fading());
        now += 2'500'000'000;
        expect_marked(pick, true);
        expect_marked(1 - pick, false);
    }
    now -= 1'500'000'000;  // the highlight half faded, for the screenshot
    view.render();
    screenshot(view, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/drc_view.png");
    d->Close();
    handle_pending_events();
    expect_marked(0, false);
    expect_marked(1, false);
}
