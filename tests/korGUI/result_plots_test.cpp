// The plots behind the results grid (a sweep's stored simulations, a touch gesture over the area
// probe's grid) and the touch column's in-place update for the area probe's selected touch point.
//
// The expected numbers come from scaling the solvers' measurements by hand: a stored simulation
// whose sums are all multiplied by m shows m times the first one's values; touch position k whose
// sums are (k + 1) times the untouched ones shows k + 1 times the untouched capacitance.
#include <gtest/gtest.h>

#include <wx/propgrid/manager.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "commands_fixtures.h"
#include "cube_overworld.h"
#include "debug_output.h"
#include "floating_random_walk.h"
#include "gui_harness.h"
#include "korGL/area_probe.h"
#include "korGL/korGL.h"
#include "korGUI/kor_gui_main_frame.h"
#include "korGUI/project_file_listing.h"
#include "korGUI/view_model_pick.h"
#include "overworld_manager.h"
#include "world.h"

using namespace gui_test;

namespace {

void scale_measurements(Floating_Random_Walk& s, double m) {
    for (double& v : s.sums) v *= m;
    for (double& v : s.sums_of_squares) v *= m * m;
    for (double& v : s.touched_sums) v *= m;
    for (double& v : s.touched_sums_of_squares) v *= m * m;
}

// Position k measures k + 1 times the untouched sums (errors likewise).
void fill_positions(Floating_Random_Walk& s, size_t positions) {
    s.position_sums.assign(positions, {});
    s.position_sums_of_squares.assign(positions, {});
    for (size_t k = 0; k < positions; ++k) {
        const double m = static_cast<double>(k + 1);
        for (double v : s.sums) s.position_sums[k].push_back(v * m);
        for (double v : s.sums_of_squares) s.position_sums_of_squares[k].push_back(v * m * m);
    }
}

wxPGProperty* row_labelled(korGUIMainFrame& w, const std::string& label) {
    wxPropertyGrid* grid = w.m_results_prop_grid_manager->GetGrid();
    for (wxPropertyGridIterator it = grid->GetIterator(wxPG_ITERATE_ALL); !it.AtEnd(); ++it)
        if (text_of((*it)->GetLabel()) == label) return *it;
    return nullptr;
}

const Simulation_result* result_named(const Result_table& t, const std::string& name) {
    for (const auto& r : t)
        if (r.name == name) return &r;
    return nullptr;
}

void show_results_page(korGUIMainFrame& w) {
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_simulation_results_page));
    settle();
}

// The active stack-up's area probe on a 3 by 2 grid of a 1 inch square, touched at column 2,
// row 0 (sample 2), with `positions` stored positions whose measurements are k + 1 times the
// untouched ones; values shown as touched values in farads.
Multi_Finger_Probe& area_probe_grid(korGUIMainFrame& w, size_t positions) {
    w.get_device_profile().display_delta_capacitance_on_touch = false;
    w.get_device_profile().uncertainty_display_percent = false;
    World& active = w.get_active_stackup();
    active.finger_probe.enabled = false;
    Multi_Finger_Probe& probe = active.area_probe;
    probe.enabled = true;
    probe.samples_x = 3;
    probe.samples_y = 2;
    probe.size_x = probe.size_y = 1.0f;
    probe.positions.assign(positions, V3d(0, 0, 0));
    probe.selected_offset = V3d(0.2, -0.3, 0);  // column trunc(0.7 * 3) = 2, row trunc(0.2 * 2) = 0
    for (auto& s : w.get_overworld()->solvers) fill_positions(s, positions);
    w.clear_cached_results();
    return probe;
}

double cell_number(wxPGProperty* p, int column) {
    return std::strtod(text_of(p->GetCell(static_cast<unsigned>(column)).GetText()).c_str(), nullptr);
}

}  // namespace

TEST_F(Main_Window_Test, ParametricPlotFollowsTheSelectedRowThroughTheStoredSimulations) {
    const std::string project = make_simulated_example("sweep.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    ASSERT_NE(w.view, nullptr);
    show_results_page(w);
    // The plots give uncertainties in farads whatever the display shows.
    Device_Profile absolute = w.get_device_profile();
    absolute.uncertainty_display_percent = false;
    const Result_table base = w.build_results(false, absolute);
    const Simulation_result* btn1 = result_named(base, "BTN1");
    ASSERT_NE(btn1, nullptr);
    ASSERT_GT(btn1->capacitance, 0);
    ASSERT_TRUE(btn1->touched);  // the example's finger probe

    // Three stored simulations, the second and third measuring 2 and 3 times the first.
    Parametric_Sim_Container& sweep = w.get_active_stackup().parametric;
    sweep.parametric_enabled = true;
    sweep.number_of_simulations = 3;
    Parameter p;
    p.name = "Layer permittivity";
    p.start = 3;
    p.end = 5;
    p.enabled = true;
    sweep.parameters = {p};
    for (int i = 0; i < 3; ++i) store_simulation(sweep, *w.get_overworld(), -1);
    for (int i = 1; i < 3; ++i)
        for (auto& s : sweep.simulations[static_cast<size_t>(i)]->solvers) scale_measurements(s, i + 1.0);

    // A click on the row (its selection event) builds the plot.
    wxPGProperty* row = row_labelled(w, "BTN1 self");
    ASSERT_NE(row, nullptr);
    select_property(*w.m_results_prop_grid_manager->GetGrid(), row);
    korGL& v = *w.view;
    ASSERT_TRUE(v.parametric_plot_visible);
    // The example extracts resistance: its pair follows the touch pair, in ohms.
    ASSERT_TRUE(w.get_active_stackup().resistance_enabled);
    // The example's profile shows touched values as changes, its limits off: the label says so.
    ASSERT_TRUE(w.get_device_profile().display_delta_capacitance_on_touch);
    ASSERT_FALSE(w.get_device_profile().device_profile_active);
    const std::vector<std::string> labels = {"BTN1 self rud",    "Error",
                                             "Delta capacitance w/touch", "Error w/touch",
                                             "BTN1 resistance",  "BTN1 resistance error",
                                             "Layer permittivity", "Layer permittivity error"};
    EXPECT_EQ(v.parametric_plot.names, labels);
    EXPECT_EQ(v.parametric_plot.result_columns, 6);
    ASSERT_EQ(v.parametric_plot.columns.size(), 8u);
    const double pf = btn1->capacitance * 1e12, pf_err = btn1->uncertainty * 1e12;
    ASSERT_EQ(v.parametric_plot.columns[0].size(), 3u);
    for (size_t s = 0; s < 3; ++s) {
        EXPECT_NEAR(v.parametric_plot.columns[0][s], pf * (s + 1), 1e-9 * pf) << s;
        EXPECT_NEAR(v.parametric_plot.columns[1][s], pf_err * (s + 1), 1e-9 * pf) << s;
        EXPECT_NEAR(v.parametric_plot.columns[2][s], btn1->capacitance_touched * 1e12 * (s + 1), 1e-9 * pf) << s;
    }
    EXPECT_EQ(v.parametric_plot.columns[4], (std::vector<double>(3, btn1->resistance)));
    EXPECT_EQ(v.parametric_plot.columns[5], (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(v.parametric_plot.columns[6], (std::vector<double>{3, 4, 5}));
    EXPECT_EQ(v.parametric_plot.columns[7], (std::vector<double>{0, 0, 0}));
    screenshot(w, "build/test-artifacts/parametric_plot.png");

    // A coupling row: "<electrode> to <other>".
    wxPGProperty* coupling = nullptr;
    for (unsigned i = 0; i < row->GetChildCount(); ++i)
        if (text_of(row->Item(i)->GetLabel()) == "Coupling w/ BTN2") coupling = row->Item(i);
    ASSERT_NE(coupling, nullptr);
    select_property(*w.m_results_prop_grid_manager->GetGrid(), coupling);
    ASSERT_FALSE(v.parametric_plot.names.empty());
    EXPECT_EQ(v.parametric_plot.names[0], "BTN1 to BTN2");
    const Simulation_result* to_btn2 = nullptr;
    for (const auto& e : btn1->children)
        if (e.name == "BTN2") to_btn2 = &e;
    ASSERT_NE(to_btn2, nullptr);
    EXPECT_NEAR(v.parametric_plot.columns[0][2], to_btn2->capacitance * 1e12 * 3, 1e-9 * pf);

    // "aF (10⁻¹⁸ F)": the values a million times the picofarads.
    select_property(*w.m_results_prop_grid_manager->GetGrid(), row_labelled(w, "BTN1 self"));
    choose(*w.m_capacitance_unit_choice, 4);
    settle();
    ASSERT_EQ(v.parametric_plot.names.size(), 8u);
    EXPECT_NEAR(v.parametric_plot.columns[0][1], pf * 2 * 1e6, 1e-9 * pf * 1e6);

    // The stored simulation without BTN1 (its solver switched off) leaves a gap, not a neighbour's value.
    for (auto& s : sweep.simulations[1]->solvers)
        if (s.name == "BTN1") s.enabled = false;
    // The plot is drawn again when the row is chosen again: another row first, then it.
    select_property(*w.m_results_prop_grid_manager->GetGrid(), row_labelled(w, "BTN2 self"));
    select_property(*w.m_results_prop_grid_manager->GetGrid(), row_labelled(w, "BTN1 self"));
    ASSERT_EQ(v.parametric_plot.columns[0].size(), 3u);
    EXPECT_TRUE(std::isnan(v.parametric_plot.columns[0][1]));
    EXPECT_NEAR(v.parametric_plot.columns[0][2], pf * 3 * 1e6, 1e-9 * pf * 1e6);

    // The sweep switched off: the plot hides and keeps its table.
    sweep.parametric_enabled = false;
    select_property(*w.m_results_prop_grid_manager->GetGrid(), row_labelled(w, "BTN2 self"));
    select_property(*w.m_results_prop_grid_manager->GetGrid(), row_labelled(w, "BTN1 self"));
    EXPECT_FALSE(v.parametric_plot_visible);
    EXPECT_EQ(v.parametric_plot.names.size(), 8u);
}

TEST_F(Main_Window_Test, AreaProbeTouchColumnAndGesturePlotReadTheChosenPositions) {
    const std::string project = make_simulated_example("area.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    ASSERT_NE(w.view, nullptr);
    korGL& v = *w.view;

    // The area probe on a 3 by 2 grid of a 1 inch square; the measurements of position k are
    // k + 1 times the untouched ones, so its values are k + 1 times those of position 0 (shown
    // as touched values, not as their change on touch).
    Multi_Finger_Probe& probe = area_probe_grid(w, 6);
    show_results_page(w);

    const Result_table table = w.get_results(false);
    const Simulation_result* btn1 = result_named(table, "BTN1");
    ASSERT_NE(btn1, nullptr);
    ASSERT_EQ(btn1->capacitance_per_position.size(), 6u);
    const double pf = btn1->capacitance_per_position[0] * 1e12;
    ASSERT_GT(pf, 0);
    const double err = btn1->uncertainty_per_position[0] * 1e12;
    ASSERT_GT(err, 0);
    const Simulation_result* to_btn2 = nullptr;
    for (const auto& e : btn1->children)
        if (e.name == "BTN2") to_btn2 = &e;
    ASSERT_NE(to_btn2, nullptr);
    ASSERT_EQ(to_btn2->capacitance_per_position.size(), 6u);

    wxPGProperty* row = row_labelled(w, "BTN1 self");
    ASSERT_NE(row, nullptr);
    // Name, value, touch, resistance, uncertainty.
    EXPECT_EQ(w.m_results_prop_grid_manager->GetGrid()->GetColumnCount(), 5);
    EXPECT_EQ(probe.selected_position, 2u);
    EXPECT_NEAR(cell_number(row, 2), 3 * pf, 1e-6);  // the grid shows 6 decimals

    // The touch point moved to column 0, row 1 (index 3) and the drag in the view ended: the touch
    // column is rewritten in place, the rows stay the same objects.
    probe.selected_offset = V3d(-0.4, 0.4, 0);
    area_touch_position_changed = true;
    v.left_drag_active = true;
    wxMouseEvent up(wxEVT_LEFT_UP);
    v.GetEventHandler()->ProcessEvent(up);
    settle();
    EXPECT_FALSE(area_touch_position_changed);
    EXPECT_EQ(probe.selected_position, 3u);
    EXPECT_EQ(row_labelled(w, "BTN1 self"), row);
    EXPECT_NEAR(cell_number(row, 2), 4 * pf, 1e-6);
    wxPGProperty* coupling = nullptr;
    for (unsigned i = 0; i < row->GetChildCount(); ++i)
        if (text_of(row->Item(i)->GetLabel()) == "Coupling w/ BTN2") coupling = row->Item(i);
    ASSERT_NE(coupling, nullptr);
    EXPECT_NEAR(cell_number(coupling, 2), 4 * to_btn2->capacitance_per_position[0] * 1e12, 1e-6);

    // A swipe over positions 0, 1, 5 and 7 (beyond the grid), then the button released in the view.
    select_property(*w.m_results_prop_grid_manager->GetGrid(), row);
    EXPECT_FALSE(v.parametric_plot_visible);
    w.get_device_profile().uncertainty_display_percent = true;
    // As chosen in the touch-result window: "Plot touched path" ticked, "Swipe gesture".
    area_touch_settings().plot_touched_path = true;
    v.touch_path_gesture = 1;
    v.touch_path = {0, 1, 5, 7};
    {
        // The position beyond the grid is skipped with a developer note.
        Verbose_Output_Scope verbose;
        testing::internal::CaptureStdout();
        v.left_drag_active = false;
        wxMouseEvent release(wxEVT_LEFT_UP);
        v.GetEventHandler()->ProcessEvent(release);
        settle();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Out of select on area touch range"), std::string::npos) << out;
    }
    ASSERT_TRUE(v.parametric_plot_visible);
    const std::vector<std::string> labels = {"Capacitance w/touch", "Error w/touch", "Water capacitance w/touch",
                                             "Water error w/touch"};
    EXPECT_EQ(v.parametric_plot.names, labels);
    EXPECT_EQ(v.parametric_plot.result_columns, 4);
    ASSERT_EQ(v.parametric_plot.columns[0].size(), 3u);
    const double factors[] = {1, 2, 6};  // errors in farads, although the display shows percent
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(v.parametric_plot.columns[0][i], factors[i] * pf, 1e-9 * pf) << i;
        EXPECT_NEAR(v.parametric_plot.columns[1][i], factors[i] * err, 1e-6 * pf) << i;
    }
    EXPECT_TRUE(w.get_device_profile().uncertainty_display_percent);
    w.get_device_profile().uncertainty_display_percent = false;

    // From the reverse side every position reads half the stored positions further on.
    v.touch_from_reverse_side = true;
    v.touch_path = {0, 1};
    wxCommandEvent gesture_up(view_evt_gesture_left_up, 0);
    w.ProcessWindowEvent(gesture_up);
    ASSERT_EQ(v.parametric_plot.columns[0].size(), 2u);
    EXPECT_NEAR(v.parametric_plot.columns[0][0], 4 * pf, 1e-9 * pf);
    EXPECT_NEAR(v.parametric_plot.columns[0][1], 5 * pf, 1e-9 * pf);
    v.touch_from_reverse_side = false;

    // No gesture: nothing changes.
    v.touch_path_gesture = 0;
    v.parametric_plot.names.clear();
    w.ProcessWindowEvent(gesture_up);
    EXPECT_TRUE(v.parametric_plot.names.empty());
}

TEST(Project_File_Listing, ListsTheProjectsOfAResourcesFolder) {
    namespace fs = std::filesystem;
    const fs::path resources = fs::path(std::getenv("XDG_DATA_HOME")) / "listing_resources";
    fs::create_directories(resources / "examples");
    for (const char* name : {"a.korx", "b.korx", "notes.txt", "c.korx.bak"}) std::ofstream(resources / "examples" / name) << "x";
    setenv("KORVEL_RESOURCES_DIR", resources.c_str(), 1);
    wxArrayString names = list_project_files("examples");
    names.Sort();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "a");
    EXPECT_EQ(names[1], "b");
    EXPECT_TRUE(list_project_files("missing").empty());
    unsetenv("KORVEL_RESOURCES_DIR");
}

// "Touch from reverse side" reaches the main window: its notification rewrites the touch column
// with the selected sample's value from the reverse block (sample 2 of 6: position 8, whose
// measurements are 9 times the untouched ones) and back again.
TEST_F(Main_Window_Test, ReverseSideSwitchRewritesTheTouchColumn) {
    const std::string project = make_simulated_example("reverse.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    ASSERT_NE(w.view, nullptr);
    korGL& v = *w.view;
    Multi_Finger_Probe& probe = area_probe_grid(w, 12);  // a block of 6 for each side
    ASSERT_TRUE(probe.two_sided);
    show_results_page(w);
    const Result_table table = w.get_results(false);
    const Simulation_result* btn1 = result_named(table, "BTN1");
    ASSERT_NE(btn1, nullptr);
    ASSERT_EQ(btn1->capacitance_per_position.size(), 12u);
    const double pf = btn1->capacitance_per_position[0] * 1e12;
    wxPGProperty* row = row_labelled(w, "BTN1 self");
    ASSERT_NE(row, nullptr);
    EXPECT_NEAR(cell_number(row, 2), 3 * pf, 1e-6);
    // The switch as the view's touch-result window throws it: the flag, then notification 7.
    for (const auto& [reverse, factor] : {std::pair{true, 9.0}, std::pair{false, 3.0}}) {
        v.touch_from_reverse_side = reverse;
        wxCommandEvent switched(view_evt_touch_settings, 0);
        switched.SetInt(7);
        wxQueueEvent(v.GetEventHandler(), switched.Clone());
        ASSERT_TRUE(pump_until([&] { return std::abs(cell_number(row_labelled(w, "BTN1 self"), 2) - factor * pf) < 1e-6; }))
            << "reverse " << reverse << ": " << cell_number(row_labelled(w, "BTN1 self"), 2) << " want " << factor * pf;
        EXPECT_EQ(probe.selected_position, reverse ? 8u : 2u);
    }
}
