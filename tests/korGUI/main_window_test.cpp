// The main window as a user meets it: start-up, title, project tree, opening projects, the form.
#include <wx/aui/auibook.h>

#include <cstdio>
#include <filesystem>

#include "cube_overworld.h"
#include "gui_harness.h"
#include "persistence/preferences.h"
#include "world.h"

using namespace gui_test;

namespace {

// Gives the property names, not the visible labels, of the direct children of the "Stackup" row,
// in grid order. Deeper rows are not counted, so the size can be compared with the number of
// layers. Without a "Stackup" row the result is an empty list, and a size check then fails instead
// of the test crashing on a null pointer.
std::vector<std::string> stackup_entries(wxPropertyGrid& grid) {
    std::vector<std::string> names;
    wxPGProperty* stackup = grid.GetPropertyByName("Stackup");
    if (stackup == nullptr) return names;
    for (unsigned i = 0; i < stackup->GetChildCount(); ++i) names.push_back(text_of(stackup->Item(i)->GetName()));
    return names;
}

}  // namespace

// Everything checked here happens inside start(): the harness records each dialog in dialogs.seen,
// and the test then reads that record and the finished window.
TEST_F(Main_Window_Test, NoArgumentRebuildsTheDefaultStackupFirstAndIsUntitled) {
    korGUIMainFrame& w = start();
    // Has to be an ASSERT, because front() on an empty vector is undefined and the test must end
    // here if no dialog was recorded.
    ASSERT_FALSE(dialogs.seen.empty());
    EXPECT_TRUE(dialogs.seen.front().progress);
    EXPECT_EQ(dialogs.seen.front().caption, "Rebuilding stackup");
    EXPECT_EQ(text_of(w.GetTitle()), "untitled - Korvel 64bit v10.2.2");
    // Building the default stack-up must not count as an edit by the user, so both flags have to
    // be down after start-up.
    EXPECT_FALSE(w.stackup_changed);
    EXPECT_FALSE(w.unsaved_changes);

    // The tree shows the default stack-up: its two categories and one entry per layer.
    ASSERT_NE(w.m_stackup_prop_grid->GetPropertyByName("Stackup"), nullptr);
    ASSERT_NE(w.m_stackup_prop_grid->GetPropertyByName("Settings"), nullptr);
    EXPECT_EQ(stackup_entries(*w.m_stackup_prop_grid).size(), w.get_modified_stackup().layers.size());
    // The unit is a global setting that this test does not set, so the expected text follows
    // whichever value is in force.
    EXPECT_EQ(text_of(w.m_statusbar->GetStatusText(0)), is_inches ? "Units in [inches]" : "Units in [mm]");
}

// Start-up with a file that exists but holds no project: the error has to be shown first, then the
// default world built, and the refused path must not be kept.
TEST_F(Main_Window_Test, ANonProjectFileIsRefusedAndTheTitleAndPathStay) {
    // A std::string cannot be built from a null pointer, so XDG_DATA_HOME must be set before this
    // line runs.
    const std::string bad = std::string(std::getenv("XDG_DATA_HOME")) + "/not_a_project.korx";
    {
        FILE* f = std::fopen(bad.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("this is no project", f);
        // Closing flushes the buffered text, so the complete file is on disk before start() opens
        // it.
        std::fclose(f);
    }
    // Queued before start(), because the dialog comes up while the window is still being built and
    // needs its answer by then. The text given here is only the beginning of the message; the
    // whole of it is compared further down.
    dialogs.expect({"Unable to open project file", "Could not open " + bad, wxID_OK});
    korGUIMainFrame& w = start(bad);
    // An answer still in the queue would mean that the error dialog never came up.
    ASSERT_TRUE(dialogs.answers.empty());
    std::string text;
    // The record also holds the progress dialog, so the error is looked up by its caption. If
    // there is none, text stays empty and the comparison below fails.
    for (const Seen_Dialog& d : dialogs.seen)
        if (d.caption == "Unable to open project file") text = d.text;
    EXPECT_EQ(text, "Could not open " + bad + "\nIt is not a Korvel project file");
    // The window is built with the default world, as without a project.
    ASSERT_FALSE(dialogs.seen.empty());
    // The last dialog has to be the rebuild: the default stack-up is built after the error was
    // answered, not before it.
    EXPECT_EQ(dialogs.seen.back().caption, "Rebuilding stackup");
    EXPECT_EQ(text_of(w.GetTitle()), "untitled - Korvel 64bit v10.2.2");
    // The next "Save Project" must not overwrite the file that failed to open.
    EXPECT_TRUE(w.project_path.empty());
}

// A project that is not there is named as missing; the window comes up whole with the default
// world, as when started without a project.
TEST_F(Main_Window_Test, AMissingProjectIsNamedMissingAndTheWindowIsWhole) {
    // The test never creates this file, so opening it fails at the file system and not on its
    // content. That is why the message differs from the one for a file that is no project.
    const std::string missing = std::string(std::getenv("XDG_DATA_HOME")) + "/gone.korx";
    dialogs.expect({"Unable to open project file", "", wxID_OK});
    korGUIMainFrame& w = start(missing);
    ASSERT_TRUE(dialogs.answers.empty());
    // Without this flag the loop would pass without checking anything if no dialog had the
    // caption.
    bool told = false;
    for (const Seen_Dialog& s : dialogs.seen)
        if (s.caption == "Unable to open project file") {
            EXPECT_EQ(s.text, "Could not open " + missing + ": No such file or directory");
            told = true;
        }
    EXPECT_TRUE(told);
    EXPECT_TRUE(w.project_path.empty());
    EXPECT_EQ(text_of(w.GetTitle()), "untitled - Korvel 64bit v10.2.2");
    EXPECT_EQ(stackup_entries(*w.m_stackup_prop_grid).size(), w.get_modified_stackup().layers.size());
    ASSERT_FALSE(dialogs.seen.empty());
    EXPECT_EQ(dialogs.seen.back().caption, "Rebuilding stackup");  // the default world was built
    EXPECT_FALSE(w.unsaved_changes);

    // Opened from a running window (a recent entry whose file went): the open project stays.
    const std::string project = std::string(std::getenv("XDG_DATA_HOME")) + "/kept.korx";
    // Saving under a new name gives the window an open project, so the failed open below has a
    // path, a world and tree rows that it could lose.
    dialogs.expect({"Save File As", "", wxID_OK, std::nullopt, project});
    click_menu(w, {"File", "Save Project As..."});
    ASSERT_EQ(text_of(w.project_path), project);
    // Kept as a plain pointer and only compared later: a different address would show that the
    // open project's world had been replaced.
    Cube_Overworld* before = w.get_overworld();
    const size_t entries = stackup_entries(*w.m_stackup_prop_grid).size();
    // open_project_file() takes no argument; the path to open is put into project_path beforehand.
    // When the open fails, the member has to go back to kept.korx, or a later save would go to the
    // missing file's path.
    w.project_path = wxString::FromUTF8(missing);
    dialogs.expect({"Unable to open project file", "Could not open " + missing + ": No such file or directory", wxID_OK});
    w.open_project_file();
    EXPECT_EQ(w.get_overworld(), before);
    EXPECT_EQ(text_of(w.project_path), project);
    EXPECT_EQ(stackup_entries(*w.m_stackup_prop_grid).size(), entries);
}

// The harness commits an edit as the grid does: one value-changing event per edit, so an edit
// that is not idempotent (adding layers, springs, fingers) happens once.
TEST(Gui_Harness, ChangePropertySendsOneChangingEventPerEdit) {
    // This test uses no fixture and no main window, just a bare frame with one grid. Both are made
    // with new and never deleted here, since wxWidgets owns its windows: the grid goes with its
    // parent, the frame through Destroy().
    wxFrame* host = new wxFrame(nullptr, wxID_ANY, "grid", wxDefaultPosition, wxSize(400, 300));
    auto* grid = new wxPropertyGrid(host, wxID_ANY);
    grid->Append(new wxIntProperty("Count", "count", 4));
    host->Show();
    int changing = 0, changed = 0;
    // Stands in for a validating handler: it counts each attempt before it decides, so a refused
    // edit still raises the first counter. Negative values are vetoed.
    grid->Bind(wxEVT_PG_CHANGING, [&](wxPropertyGridEvent& e) {
        ++changing;
        if (e.GetValue().GetLong() < 0) {
            // With no behaviour flags set, the grid neither beeps, shows a message nor holds the
            // user in the cell after the veto, so nothing waits for input.
            e.SetValidationFailureBehavior(0);
            e.Veto();
        }
    });
    grid->Bind(wxEVT_PG_CHANGED, [&](wxPropertyGridEvent&) { ++changed; });
    // The accepted edit raises both counters from 0 to 1 and stores 8. The refused -1 below raises
    // only the changing counter, to 2; the changed counter stays at 1 and the value stays 8.
    EXPECT_TRUE(change_property(*grid, "count", 8L));
    EXPECT_EQ(changing, 1);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(grid->GetPropertyByName("count")->GetValue().GetLong(), 8);
    EXPECT_FALSE(change_property(*grid, "count", -1L));
    EXPECT_EQ(changing, 2);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(grid->GetPropertyByName("count")->GetValue().GetLong(), 8);
    // Destroy() only queues a frame for deletion, so events are pumped until the list of top-level
    // windows is empty. The handlers hold references to this function's counters, so the grid
    // should be gone before they are.
    host->Destroy();
    pump_until([] { return wxTopLevelWindows.empty(); });
}

// Every label, accelerator and default of the form, exactly as the user reads them.
TEST_F(Main_Window_Test, FormLabelsAcceleratorsAndDefaults) {
    korGUIMainFrame& w = start();
    // The pointer is to the common base class, so buttons, static labels and check boxes can share
    // one table and one GetLabel() call.
    struct Label_Case {
        wxWindow* window;
        const char* text;
    };
    const Label_Case labels[] = {
        {w.m_apply_changes_button, "Apply Changes"},
        {w.m_undo_button, "Revert to Applied"},
        {w.m_add_layer_above_button, "Add Layer above"},
        {w.m_add_layer_below_button, "Add Layer below"},
        {w.m_delete_layer_button, "Delete Layer"},
        {w.m_capacitance_label, "Capacitance"},
        {w.m_inductance_label, "Inductance"},
        {w.m_resistance_label, "Resistance"},
        {w.m_touch_probe_label, "Enable touch probe"},
        {w.m_water_droplets_label, "Enable water droplet simulation"},
        {w.m_area_touch_label, "Enable area touch"},
        {w.m_3d_models_label, "Use 3D Models"},
        {w.m_parametric_label, "Enable parametric simulation"},
        {w.m_gain_eye_label, "Enable Gain vs Frequency plot and Eye Diagram"},
        {w.m_dpi_label, "DPI:"},
        {w.m_fit_layout_label, "Fit layout to design"},
        {w.m_run_simulation_button, "Run Simulation"},
        {w.m_max_run_label, "Run simulation for max.:"},
        {w.m_stop_error_label, "Stop if error below:"},
        {w.m_hide_default_names_check, "Hide electrodes w/ default names"},
        {w.m_connect_same_names_check, "Connect electrodes w/ same names"},
        {w.m_enable_passive_check, "Enable passive components"},
        {w.m_run_design_rule_checks_button, "Run design rule checks"},
        {w.m_max_capacitance_label, "Maximum capacitance:"},
        {w.m_min_delta_label, "Minimum detectable delta:"},
        {w.m_apply_limits_label, "Apply limits to:"},
        {w.m_display_counts_label, "Display counts (beta):"},
        {w.m_filter_level_label, "Filter level:"},
        {w.m_gain_label, "Gain:"},
        {w.m_driven_shield_type_label, "Driven shield type (beta):"},
        {w.m_parametric_number_label, "Parametric simulation no:"},
        {w.m_probe_configuration_label, "Probe configuration:"},
        {w.m_probe_capacitance_label, "Rud (pF):"},
        {w.m_series_r_label, "Series R (Ohm):"},
        {w.m_show_delta_check, "Show delta rud. on touch"},
        {w.m_enable_driven_shield_check, "Enable driven shield"},
        {w.m_uncertainty_percent_check, "Uncertainty as %"},
        {w.m_decimals_label, "Decimals"},
        {w.m_results_hide_default_names_check, "Hide electrodes w/ default names"},
        {w.m_export_csv_button, "Export as csv"},
        {w.m_crosstalk_analysis_button, "Crosstalk Analysis"},
        {w.m_driven_shield_efficiency_label, "Driven shield efficiency:"},
        {w.m_driven_shield_percent_label, "%"},
        {w.m_exit_droplet_edit_button, "Exit droplet edit mode"},
    };
    // GetLabel() keeps a control's mnemonic ampersand, so adding one to a label breaks the match.
    for (const auto& c : labels) EXPECT_EQ(text_of(c.window->GetLabel()), c.text);
    // The two "Unit" labels show the results' capacitance unit.
    EXPECT_EQ(text_of(w.m_max_capacitance_unit_label->GetLabel()), "pF (10⁻¹² F)");
    EXPECT_EQ(text_of(w.m_undo_button->GetToolTipText()),
              "Revert all changes since the last time Apply Changes was pressed: the stack-up goes back to the one "
              "last applied (edits are not undone one at a time)");

    // The selection is a zero-based index into items, so the order of the items matters as much as
    // their text.
    struct Choice_Case {
        wxChoice* choice;
        std::vector<std::string> items;
        int selection;
    };
    const std::vector<std::string> capacitance = {"uF (10⁻⁶ F)", "nF (10⁻⁹ F)", "pF (10⁻¹² F)", "fF (10⁻¹⁵ F)",
                                                  "aF (10⁻¹⁸ F)"};
    // A copy of the five capacitance units with "%" added as the sixth, which gives it index 5.
    // The stop-error case below expects 5 with a relative error above 0, and otherwise 2, the pF
    // entry.
    std::vector<std::string> stop_units = capacitance;
    stop_units.push_back("%");
    const Choice_Case choices[] = {
        {w.m_max_run_unit_choice,
         {"Seconds (per electrode)", "Minutes (per electrode)", "Iterations (per electrode)", "Minutes (total)"},
         3},
        // The window switches the stop-error unit to "%" when the world stops on a relative error.
        {w.m_stop_error_unit_choice, stop_units, w.get_min_relative_error() > 0 ? 5 : 2},
        {w.m_apply_limits_choice, {"None", "Self Rud", "Mutual Rud", "Self and Mutual"}, 0},
        {w.m_filter_level_choice,
         {"FILTER_LEVEL_1", "FILTER_LEVEL_2", "FILTER_LEVEL_4", "FILTER_LEVEL_8", "FILTER_LEVEL_16", "FILTER_LEVEL_32",
          "FILTER_LEVEL_64"},
         0},
        {w.m_gain_choice, {"GAIN_1", "GAIN_2", "GAIN_4", "GAIN_8", "GAIN_16", "GAIN_32"}, 0},
        {w.m_driven_shield_type_choice, {"Normal", "Two level", "Three level"}, 0},
        {w.m_probe_configuration_choice, {"Grounded", "Floating", "Probe to GND through rud"}, 0},
        {w.m_series_r_display_choice,
         {"Resistance (ohm)", "Resistance (kiloohm)", "Resistance (megaohm)", "RC time constant (ms)",
          "RC time constant (us)", "RC time constant (ns)", "Cutoff frequency (kHz)", "Cutoff frequency (MHz)",
          "Cutoff frequency (GHz)", "Signal propagation time (picoseconds)"},
         1},
        {w.m_capacitance_unit_choice, capacitance, 2},
        {w.m_inductance_unit_choice, {"uH (10⁻⁶ H)", "nH (10⁻⁹ H)", "pH (10⁻¹² H)", "fH (10⁻¹⁵ H)", "aH (10⁻¹⁸ H)"}, 1},
    };
    // Whole lists are compared, so a missing, extra or reordered item fails. The first item is
    // printed to tell which choice is wrong, so no list in the table may be empty.
    for (const auto& c : choices) {
        std::vector<std::string> items;
        for (unsigned i = 0; i < c.choice->GetCount(); ++i) items.push_back(text_of(c.choice->GetString(i)));
        EXPECT_EQ(items, c.items);
        EXPECT_EQ(c.choice->GetSelection(), c.selection) << c.items.front();
    }
    EXPECT_EQ(w.m_decimals_spin->GetValue(), 6);
    EXPECT_EQ(w.m_decimals_spin->GetMin(), 0);
    EXPECT_EQ(w.m_decimals_spin->GetMax(), 9);
    EXPECT_EQ(w.m_parametric_number_spin->GetValue(), 0);
    EXPECT_EQ(w.m_parametric_number_spin->GetMax(), 10);
    EXPECT_TRUE(w.m_uncertainty_percent_check->GetValue());
    // Ticked but disabled: capacitance is on and the user cannot switch it off.
    EXPECT_TRUE(w.m_capacitance_check->GetValue());
    EXPECT_FALSE(w.m_capacitance_check->IsEnabled());
    EXPECT_TRUE(w.m_fit_layout_check->GetValue());
    EXPECT_EQ(w.m_droplet_results_radio->GetString(2), "Droplets deltas");

    // Menus: items with their accelerators, character for character.
    struct Menu_Case {
        // The path holds the plain names from the menu bar down, while full_label is the item's
        // raw label, including the tab and the accelerator.
        std::vector<std::string> path;
        const char* full_label;
    };
    // The labels are compared as text, not as parsed shortcuts. "CTRL-SHIFT+S" therefore has to
    // keep its mixed separators, although wxWidgets reads "-" and "+" alike.
    const Menu_Case menus[] = {
        {{"File", "New Project"}, "New Project\tCTRL+N"},
        {{"File", "Open Project..."}, "Open Project...\tCTRL+O"},
        {{"File", "Save Project"}, "Save Project\tCTRL+S"},
        {{"File", "Save Project As..."}, "Save Project As...\tCTRL-SHIFT+S"},
        {{"File", "Open Recent", "Clear Recent Files"}, "Clear Recent Files"},
        {{"File", "Clear Project"}, "Clear Project"},
        {{"File", "Import Gerber Job (.gbrjob)..."}, "Import Gerber Job (.gbrjob)..."},
        {{"File", "New Pattern", "Diamond Pattern (Touch Screen/Surface)"}, "Diamond Pattern (Touch Screen/Surface)"},
        {{"File", "Exit"}, "Exit\tALT+F4"},
        {{"View", "Units", "Imperial [in]"}, "Imperial [in]"},
        {{"View", "Units", "Metric [mm]"}, "Metric [mm]"},
        {{"View", "Show/Hide Layers"}, "Show/Hide Layers\tCTRL+H"},
        {{"View", "Show All Layers"}, "Show All Layers"},
        {{"View", "Reset 3D view"}, "Reset 3D view\tCTRL+R"},
        {{"View", "Save current view"}, "Save current view"},
        {{"View", "Save 2D/3D image to clipboard"}, "Save 2D/3D image to clipboard"},
        {{"View", "Load previously saved view"}, "Load previously saved view"},
        {{"View", "Toggle 3D/2D"}, "Toggle 3D/2D\tCTRL+T"},
        {{"View", "Show/Hide water droplets"}, "Show/Hide water droplets"},
        {{"View", "Change colors..."}, "Change colors..."},
        {{"Device", "Enable/disable device profile"}, "Enable/disable device profile"},
        {{"Device", "Load", "Load from file..."}, "Load from file..."},
        {{"Device", "Store..."}, "Store..."},
        {{"Preferences", "Below Normal CPU Priority"}, "Below Normal CPU Priority"},
        {{"Preferences", "Use period separator when exporting results"}, "Use period separator when exporting results"},
        {{"Help", "About..."}, "About...\tF1"},
        {{"Help", "Online Documentation"}, "Online Documentation"},
    };
    for (const auto& m : menus) {
        wxMenuItem* item = find_menu_item(w, m.path);
        // Stops at the first item not found, since the next line dereferences it; the label tells
        // which one it was.
        ASSERT_NE(item, nullptr) << m.full_label;
        EXPECT_EQ(text_of(item->GetItemLabel()), m.full_label);
    }
    // A new sensor is designed from the File menu.
    wxMenuItem* designer = find_menu_item(w, {"File", "Open Sensor Designer"});
    ASSERT_NE(designer, nullptr);
    EXPECT_TRUE(designer->IsEnabled());
    std::vector<std::string> titles;
    // GetMenuLabelText() strips mnemonics, so the titles compare as plain words, and in menu bar
    // order.
    for (size_t i = 0; i < w.m_menubar->GetMenuCount(); ++i) titles.push_back(text_of(w.m_menubar->GetMenuLabelText(i)));
    EXPECT_EQ(titles, (std::vector<std::string>{"File", "View", "Device", "Preferences", "Help"}));

    // Notebook pages: "Device profile" only while the profile is on, then third; "Inductors" is taken
    // out of the passive notebook.
    auto pages = [&] {
        // Reads the notebook afresh on each call, because the test looks at the pages before and
        // after the profile is switched on.
        std::vector<std::string> p;
        for (size_t i = 0; i < w.m_side_notebook->GetPageCount(); ++i) p.push_back(text_of(w.m_side_notebook->GetPageText(i)));
        return p;
    };
    EXPECT_EQ(pages(), (std::vector<std::string>{"Project editor", "Simulation options", "Simulation results"}));
    // The flag is set directly on the profile, not through the menu, so the test calls
    // build_driven_shield_list() itself before it looks at the pages again.
    w.get_device_profile().device_profile_active = true;
    w.build_driven_shield_list();
    EXPECT_EQ(pages(), (std::vector<std::string>{"Project editor", "Simulation options", "Device profile", "Simulation results"}));
    // The new page goes in at index 2, behind the selected one, and must not take the selection
    // from "Project editor".
    EXPECT_EQ(w.m_side_notebook->GetSelection(), 0);
    EXPECT_EQ(w.m_passive_notebook->GetPageCount(), 2u);
    // There is one list more than there are pages: taking a page out of the notebook does not
    // shorten passive_lists.
    EXPECT_EQ(w.passive_lists.size(), 3u);
    EXPECT_TRUE(w.m_crosstalk_analysis_button->IsShown());  // the way into the crosstalk window
    // The inductance check box is how a user asks "Run Simulation" for inductances.
    EXPECT_TRUE(w.m_inductance_check->IsShown());
    EXPECT_TRUE(w.m_inductance_label->IsShown());
}

// Checks that items two levels down reach their handlers, by what they change: the global unit,
// the status bar and a form label.
TEST_F(Main_Window_Test, HandlersBoundOnSubmenusRunThroughTheMenuPath) {
    korGUIMainFrame& w = start();
    // Starts from inches whatever was set before, so that choosing metric is a real change and the
    // check below cannot pass by itself.
    is_inches = true;
    click_menu(w, {"View", "Units", "Metric [mm]"});
    EXPECT_FALSE(is_inches);
    EXPECT_EQ(text_of(w.m_statusbar->GetStatusText(0)), "Units in [mm]");
    EXPECT_EQ(text_of(w.m_x_min_label->GetLabel()), "Xmin: (mm)");
    click_menu(w, {"View", "Units", "Imperial [in]"});
    EXPECT_TRUE(is_inches);
    EXPECT_EQ(text_of(w.m_statusbar->GetStatusText(0)), "Units in [inches]");
}

TEST_F(Main_Window_Test, ClosingLeavesNoWindow) {
    korGUIMainFrame& w = start();
    click_menu(w, {"File", "Exit"});
    // The window does not have to be gone as soon as the menu click returns, so events are pumped
    // until the harness's frame pointer is null. From then on w refers to a destroyed window and
    // must not be used.
    EXPECT_TRUE(pump_until([&] { return frame == nullptr; }));
}
