// The example project with simulation results, opened from the command line as a user would.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "gui_harness.h"
#include "persistence/preferences.h"
#include "world.h"

using namespace gui_test;
namespace fs = std::filesystem;

namespace {

// Writes the example project and runs a short console simulation on it with korvel's own script
// mode; returns the path of the project that holds the results ("button_demo.korx").
std::string simulated_example() {
    const fs::path work = fs::path(std::getenv("XDG_DATA_HOME")) / "example";
    fs::create_directories(work);
    const std::string bin = KORVEL_BINARY_DIR;
    const std::string make = bin + "/korvel_make_example " + (work / "plain.korx").string() + " > /dev/null";
    if (std::system(make.c_str()) != 0) return "";
    std::ofstream(work / "run.txt") << "load plain.korx\nset_all_electrodes_disabled\nset_electrode_enabled BTN1 1\n"
                                       "set_electrode_enabled BTN2 1\nset_max_simulation_iterations 20000\n"
                                       "start_simulation\nsave button_demo.korx\n";
    const std::string run = "cd " + work.string() + " && " + bin + "/korvel run.txt > run.out 2>&1";
    if (std::system(run.c_str()) != 0) return "";
    return (work / "button_demo.korx").string();
}

}  // namespace

TEST_F(Main_Window_Test, ExampleProjectShowsItsLayersAndTheManagersResults) {
    const std::string project = simulated_example();
    ASSERT_FALSE(project.empty()) << "the example project could not be simulated";
    korGUIMainFrame& w = start(project);
    EXPECT_EQ(text_of(w.GetTitle()), "button_demo - Korvel 64bit v10.2.2");
    ASSERT_GE(dialogs.seen.size(), 1u);
    EXPECT_EQ(dialogs.seen.front().caption, "Opening ");  // no rebuild: the project is opened instead

    // Layers top first: entry names are layer indices, descending.
    wxPGProperty* stackup = w.m_stackup_prop_grid->GetPropertyByName("Stackup");
    ASSERT_NE(stackup, nullptr);
    const size_t layers = w.get_modified_stackup().layers.size();
    ASSERT_GE(stackup->GetChildCount(), 2u);
    EXPECT_EQ(text_of(stackup->Item(0)->GetName()), std::to_string(layers - 1));
    EXPECT_EQ(text_of(stackup->Item(stackup->GetChildCount() - 1)->GetName()), "0");
    for (unsigned i = 1; i < stackup->GetChildCount(); ++i)
        EXPECT_GT(std::stoi(text_of(stackup->Item(i - 1)->GetName())), std::stoi(text_of(stackup->Item(i)->GetName())));

    // "Simulation results": one "<name> self" row per row of the manager's table, same value.
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_simulation_results_page));
    settle();
    const Result_table table = w.get_results(false);
    ASSERT_FALSE(table.empty());
    wxPropertyGrid* grid = w.m_results_prop_grid_manager->GetGrid();
    size_t rows = 0;
    for (const Simulation_result& r : table) {
        wxPGProperty* row = grid->GetPropertyByName(std::to_string(r.index));
        ASSERT_NE(row, nullptr) << r.name;
        EXPECT_EQ(text_of(row->GetLabel()), r.name + " self");
        const double shown = std::strtod(text_of(row->GetValueAsString()).c_str(), nullptr);
        EXPECT_NEAR(shown, r.capacitance * 1e12, 1e-6 + 1e-5 * std::fabs(r.capacitance * 1e12)) << r.name;
        // The touch column: the change on touch and, after it, that change's own error (in
        // percent, as the example's profile shows errors). A button the finger's walks never
        // reached changes by nothing and shows no error.
        ASSERT_TRUE(w.get_active_stackup().finger_probe.enabled);
        ASSERT_TRUE(w.get_device_profile().uncertainty_display_percent);
        const std::string touch = text_of(row->GetCell(2).GetText());
        EXPECT_NEAR(std::strtod(touch.c_str(), nullptr), r.capacitance_touched * 1e12,
                    1e-6 + 1e-5 * std::fabs(r.capacitance_touched * 1e12)) << touch;
        if (r.capacitance_touched != 0.0) {
            const size_t pm = touch.find("\xC2\xB1");
            ASSERT_NE(pm, std::string::npos) << touch;
            EXPECT_NE(r.uncertainty_change, 0.0) << r.name;
            EXPECT_NEAR(std::strtod(touch.c_str() + pm + 2, nullptr), r.uncertainty_touched, 1e-6 + 1e-5 * r.uncertainty_touched)
                << touch;
        }
        ++rows;
    }
    EXPECT_EQ(rows, table.size());
    EXPECT_EQ(text_of(w.m_results_prop_grid_manager->GetPageName(0)), "Simulation Results");

    // Touch positions: nothing selected gives the empty caption; an electrode row its own grid.
    EXPECT_EQ(text_of(w.m_touch_results_label->GetLabel()),
              "Select an electrode to view the  capacitance for each touch position below");
    EXPECT_EQ(w.m_touch_results_grid->GetNumberCols(), 0);
    const Simulation_result& first = table.front();
    select_property(*grid, grid->GetPropertyByName(std::to_string(first.index)));
    EXPECT_EQ(text_of(w.m_touch_results_label->GetLabel()).rfind(first.name + " coupling to " + first.name + " for each touch position, maximum uncertainty over the whole grid: ", 0), 0u)
        << text_of(w.m_touch_results_label->GetLabel());
    const Multi_Finger_Probe& probe = w.get_active_stackup().area_probe;
    EXPECT_EQ(w.m_touch_results_grid->GetNumberCols(), probe.samples_x);
    EXPECT_EQ(w.m_touch_results_grid->GetNumberRows(), probe.samples_y);

    // The window for visual review.
    const std::string png = std::string(KORVEL_BINARY_DIR) + "/test-artifacts/main_window.png";
    const wxImage image = screenshot(w, png);
    ASSERT_TRUE(fs::exists(png));
    EXPECT_GE(image.GetWidth(), 800);
    EXPECT_GE(image.GetHeight(), 600);
    EXPECT_GT(count_colours(image), 1u);
}
