// "Run Simulation", "Export as csv" and "Open Project..." through the window's buttons and menus.
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/progdlg.h>
#include <wx/stattext.h>
#include <wx/tooltip.h>
#include <wx/uiaction.h>
#include <zlib.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <cereal/macros.hpp>
#include <cereal/external/rapidxml/rapidxml.hpp>

#include "../result_csv.h"
#include "command_test_support.h"
#include "cube_overworld.h"
#include "floating_random_walk.h"
#include "korGL/korGL.h"
#include "persistence/preferences.h"
#include "persistence/project_container.h"
#include "world.h"

using namespace gui_test;
namespace fs = std::filesystem;

namespace {

struct Progress_Seen {
    std::string title;
    std::string message;
};

// Records every progress dialog of a run (title and first message); presses `button` ("Skip",
// "Cancel") in the one whose title is `press_in`.
void watch_progress(Dialog_Answerer& dialogs, std::vector<Progress_Seen>& seen, int count,
                    const std::string& press_in = "", const std::string& button = "") {
    for (int i = 0; i < count; ++i)
        dialogs.on_next_progress([&seen, press_in, button](wxDialog& d) {
            auto* p = dynamic_cast<wxGenericProgressDialog*>(&d);
            seen.push_back({text_of(d.GetTitle()), p != nullptr ? text_of(p->GetMessage()) : ""});
            if (!press_in.empty() && seen.back().title == press_in) {
                if (button == "Cancel") press_dialog_button(d, wxID_CANCEL);
                else press_dialog_button(d, button);
            }
        });
}

bool saw_title(const std::vector<Progress_Seen>& seen, const std::string& title) {
    for (const auto& s : seen)
        if (s.title == title) return true;
    return false;
}

const Simulation_result* find_row(const Result_table& t, const std::string& name) {
    for (const auto& r : t)
        if (r.name == name) return &r;
    return nullptr;
}

// Shows "Simulation options", so the queue list is built, and queues exactly the named electrodes
// by ticking and clearing the list's boxes.
void queue_only(korGUIMainFrame& w, const std::set<std::string>& names) {
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_simulation_options_page));
    settle();
    for (size_t i = 0; i < w.get_electrode_count(); ++i) {
        const bool wanted = names.count(w.get_electrode_name(i)) > 0;
        const wxString key = wxString::Format("%zu", i);
        if (w.m_settings_prop_grid->GetPropertyByName(key) == nullptr) continue;
        change_property(*w.m_settings_prop_grid, key, !wanted);
        change_property(*w.m_settings_prop_grid, key, wanted);
    }
}

}  // namespace

TEST_F(Main_Window_Test, RunSimulationAgreesWithScriptMode) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    // The same project simulated by script mode with the same queue and walk budget.
    const fs::path work = fs::path(project).parent_path();
    std::ofstream(work / "run.txt") << "load plain.korx\nset_all_electrodes_disabled\nset_electrode_enabled BTN1 1\n"
                                       "set_electrode_enabled BTN2 1\nset_max_simulation_iterations 20000\n"
                                       "start_simulation\nsave scripted.korx\n";
    const std::string run = "cd " + work.string() + " && " + KORVEL_BINARY_DIR + "/korvel run.txt > run.out 2>&1";
    ASSERT_EQ(std::system(run.c_str()), 0) << read_file((work / "run.out").string());
    Overworld_manager scripted(new Cube_Overworld(World()));
    std::string reason;
    ASSERT_TRUE(scripted.load_project((work / "scripted.korx").string(), reason)) << reason;
    const Result_table reference = scripted.get_results(false);

    korGUIMainFrame& w = start(project);
    queue_only(w, {"BTN1", "BTN2"});
    w.set_max_simulation_iterations(20000);
    std::vector<Progress_Seen> seen;
    watch_progress(dialogs, seen, 12);
    ASSERT_NE(w.view, nullptr);
    EXPECT_FALSE(w.view->results_ready);
    click(*w.m_run_simulation_button);
    // The view keeps itself fresh from now on, also behind other windows.
    EXPECT_TRUE(w.view->results_ready);

    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front().message, "Preparing floating electrodes");
    std::vector<Progress_Seen> electrode_runs;
    for (const auto& s : seen)
        if (s.title.rfind("Simulation ", 0) == 0 && s.title != "Simulation in progress") electrode_runs.push_back(s);
    ASSERT_EQ(electrode_runs.size(), 2u);
    EXPECT_EQ(electrode_runs[0].title, "Simulation 1/2 in progress");
    EXPECT_EQ(electrode_runs[1].title, "Simulation 2/2 in progress");
    EXPECT_EQ(electrode_runs[0].message,
              "Extracting capacitance for BTN1\nStops when the error is below 1 %\n\nCancelling or skipping will preserve the "
              "results obtained so far");
    EXPECT_EQ(electrode_runs[1].message.rfind("Extracting capacitance for BTN2", 0), 0u);

    // The results page lists both buttons with their couplings, within three combined reported
    // errors of the script's run.
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_simulation_results_page));
    settle();
    const Result_table table = w.get_results(false);
    for (const char* name : {"BTN1", "BTN2"}) {
        const Simulation_result* mine = find_row(table, name);
        const Simulation_result* ref = find_row(reference, name);
        ASSERT_NE(mine, nullptr) << name;
        ASSERT_NE(ref, nullptr) << name;
        ASSERT_GT(mine->iterations, 0u);
        wxPGProperty* row = w.m_results_prop_grid_manager->GetGrid()->GetPropertyByName(std::to_string(mine->index));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(text_of(row->GetLabel()), std::string(name) + " self");
        const double tolerance = 3 * std::hypot(mine->uncertainty, ref->uncertainty);
        EXPECT_NEAR(mine->capacitance, ref->capacitance, tolerance) << name;
        ASSERT_FALSE(mine->children.empty());
        for (const Simulation_result& c : mine->children) {
            const Simulation_result* rc = find_row(ref->children, c.name);
            ASSERT_NE(rc, nullptr) << name << " to " << c.name;
            EXPECT_NEAR(c.capacitance, rc->capacitance, 3 * std::hypot(c.uncertainty, rc->uncertainty) + 1e-18)
                << name << " to " << c.name;
        }
    }
}

TEST_F(Main_Window_Test, RunSimulationSkipGoesOnCancelKeepsWhatRanUnappliedEditsSimulateTheOldWorld) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    queue_only(w, {"BTN1", "BTN2"});
    w.set_max_simulation_iterations(3000);
    w.get_active_stackup().resistance_enabled = false;

    // Skip in the first electrode's dialog: the second still runs.
    std::vector<Progress_Seen> seen;
    // Preparing floating electrodes, two electrodes (no resistance).
    watch_progress(dialogs, seen, 3, "Simulation 1/2 in progress", "Skip");
    click(*w.m_run_simulation_button);
    ASSERT_EQ(seen.size(), 3u) << seen.back().title;
    EXPECT_TRUE(saw_title(seen, "Simulation 2/2 in progress"));
    size_t btn2 = 0;
    for (size_t i = 0; i < w.get_electrode_count(); ++i)
        if (w.get_electrode_name(i) == "BTN2") btn2 = i;
    const uint64_t btn2_walks = w.get_electrode_solver(btn2)->walk_count;
    EXPECT_GT(btn2_walks, 0u);

    // An unapplied edit: "Stackup changed", No runs the old world; Cancel in the first
    // electrode's dialog ends the run and keeps what earlier runs gathered.
    bring_up_page_of(*w.m_stackup_prop_grid);
    ASSERT_TRUE(change_property(*w.m_stackup_prop_grid, "1.thickness", 0.09));
    Cube_Overworld* world = w.get_overworld();
    // Leaving the editor's page asks first: "Not Now".
    dialogs.expect({"Stackup changed", "have not yet been applied", wxID_NO});
    bring_up_page_of(*w.m_run_simulation_button);
    dialogs.expect({"Stackup changed", "\"Run Without Them\" runs it on the stack-up applied before", wxID_NO});
    seen.clear();
    watch_progress(dialogs, seen, 2, "Simulation 1/2 in progress", "Cancel");
    click(*w.m_run_simulation_button);
    EXPECT_EQ(w.get_overworld(), world);
    EXPECT_FALSE(saw_title(seen, "Simulation 2/2 in progress"));
    EXPECT_EQ(w.get_electrode_solver(btn2)->walk_count, btn2_walks);
    EXPECT_NE(find_row(w.get_results(false), "BTN2"), nullptr);
    EXPECT_DOUBLE_EQ(w.get_modified_stackup().layers[1].thickness, 0.09);
    EXPECT_NE(w.get_active_stackup().layers[1].thickness, 0.09);
}

// Ticking Resistance after a run changes nothing the walks saw: the next run keeps every
// capacitance (not one walk more) and extracts only the resistances.
TEST_F(Main_Window_Test, ResistanceTickedAfterARunKeepsTheCapacitancesAndRunsOnlyTheResistances) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    queue_only(w, {"BTN1", "BTN2"});
    w.set_max_simulation_iterations(3000);
    for (World* s : {&w.get_active_stackup(), &w.get_modified_stackup()}) s->resistance_enabled = false;
    w.build_project_tree();
    real_click(*w.m_run_simulation_button);
    ASSERT_TRUE(pump_until([&w] { return w.m_side_notebook->GetCurrentPage() == w.m_simulation_results_page; }));
    std::map<std::string, std::pair<uint64_t, double>> before;
    for (const Simulation_result& r : w.get_results(false))
        if (r.name == "BTN1" || r.name == "BTN2")
            before[r.name] = {w.get_electrode_solver(static_cast<size_t>(r.index))->walk_count, r.capacitance};
    ASSERT_EQ(before.size(), 2u);

    // The box is in the project editor's "Simulate" row; the run starts from the options page.
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_project_editor_page));
    settle();
    ASSERT_FALSE(w.m_resistance_check->GetValue());
    real_click(*w.m_resistance_check);
    ASSERT_TRUE(w.m_resistance_check->GetValue());
    EXPECT_FALSE(w.stackup_changed) << "a resistance tick asks for no Apply";
    EXPECT_TRUE(w.get_active_stackup().resistance_enabled);
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_simulation_options_page));
    settle();
    std::vector<Progress_Seen> seen;
    watch_progress(dialogs, seen, 2);
    real_click(*w.m_run_simulation_button);
    ASSERT_TRUE(pump_until([&w] { return w.m_side_notebook->GetCurrentPage() == w.m_simulation_results_page; }));
    ASSERT_EQ(seen.size(), 2u);
    for (const Progress_Seen& d : seen) EXPECT_NE(d.message.find("Extracting resistance for "), std::string::npos) << d.message;
    for (const Simulation_result& r : w.get_results(false)) {
        const auto it = before.find(r.name);
        if (it == before.end()) continue;
        EXPECT_EQ(w.get_electrode_solver(static_cast<size_t>(r.index))->walk_count, it->second.first) << r.name;
        EXPECT_EQ(r.capacitance, it->second.second) << r.name;
        EXPECT_TRUE(r.resistance_valid) << r.name;
        EXPECT_GT(r.resistance, 0.0) << r.name;
    }
}

// After a run the keys go to the results table: a key typed then does not replace the series
// resistance, the results page's first field.
TEST_F(Main_Window_Test, AfterARunTheKeysGoToTheResultsTableUnderWindowManager) {
    if (const char* why = std::getenv("KORVEL_TEST_NO_WINDOW_MANAGER")) GTEST_SKIP() << why;
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    w.Raise();
    queue_only(w, {"BTN1"});
    w.set_max_simulation_iterations(1000);
    for (World* s : {&w.get_active_stackup(), &w.get_modified_stackup()}) s->resistance_enabled = true;
    const double series = w.get_active_stackup().series_resistance;
    w.show_results();
    settle();
    // The results page seen once before the run (its field then takes the focus, and GTK
    // selects its text), then the run from the options page.
    click_tab(w, w.m_simulation_results_page);
    click_tab(w, w.m_simulation_options_page);
    real_click(*w.m_run_simulation_button);
    ASSERT_TRUE(pump_until([&w] { return w.m_side_notebook->GetCurrentPage() == w.m_simulation_results_page; }));
    ASSERT_TRUE(w.m_series_r_field->IsShownOnScreen());
    const wxString shown = w.m_series_r_field->GetValue();
    // The window is active again once the run's dialog is gone; the focus it then has counts.
    ASSERT_TRUE(pump_until([&w] { return shown_with_keyboard(w); }));
    settle();
    EXPECT_EQ(wxWindow::FindFocus(), w.m_results_prop_grid_manager->GetGrid());
    // Nor is its text drawn selected, as if it had the keys.
    long from = -1, to = -1;
    w.m_series_r_field->GetSelection(&from, &to);
    EXPECT_EQ(from, to) << "Series R (Ohm) is drawn selected";
    wxUIActionSimulator keys;
    keys.Char('7');
    settle();
    EXPECT_EQ(w.m_series_r_field->GetValue(), shown) << "the key went into Series R (Ohm)";
    EXPECT_EQ(w.get_active_stackup().series_resistance, series);
    screenshot(w, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/focus_after_run.png");
}

// "Run Simulation" with an edit not yet applied offers to apply it: Yes applies and runs the new
// stack-up, unless the apply's own question (save the results first?) is cancelled, which
// leaves the world and its results as they were and runs nothing.
TEST_F(Main_Window_Test, RunSimulationWithPendingEditsAppliesThemOnYesAndRuns) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    queue_only(w, {"BTN1"});
    w.set_max_simulation_iterations(1000);
    for (World* s : {&w.get_active_stackup(), &w.get_modified_stackup()}) s->resistance_enabled = false;
    click(*w.m_run_simulation_button);
    struct Case {
        int save_answer;
        bool runs;
    };
    bool first = true;
    for (const Case& c : {Case{wxID_CANCEL, false}, Case{wxID_NO, true}}) {
        w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_project_editor_page));
        const double thickness = w.get_active_stackup().layers[1].thickness + 0.01;
        ASSERT_TRUE(change_property(*w.m_stackup_prop_grid, "1.thickness", thickness));
        // On the way to the options page the window asks first (No, and not again).
        if (first) dialogs.expect({"Stackup changed", "have not yet been applied", wxID_NO, true});
        first = false;
        w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_simulation_options_page));
        settle();
        EXPECT_TRUE(dialogs.answers.empty());
        dialogs.answers.clear();
        Cube_Overworld* world = w.get_overworld();
        dialogs.expect({"Stackup changed", "would you like to apply them before this run?", wxID_YES});
        dialogs.expect({"Message", "Applying the changes discards the simulation results", c.save_answer});
        real_click(*w.m_run_simulation_button);
        pump_until([&] { return !c.runs || w.m_side_notebook->GetCurrentPage() == w.m_simulation_results_page; });
        EXPECT_TRUE(dialogs.answers.empty()) << "save answer " << c.save_answer;
        if (!c.runs) {
            EXPECT_EQ(w.get_overworld(), world);
            EXPECT_TRUE(w.stackup_changed);
            continue;
        }
        EXPECT_FALSE(w.stackup_changed);
        EXPECT_DOUBLE_EQ(w.get_active_stackup().layers[1].thickness, thickness);
        EXPECT_EQ(w.m_side_notebook->GetCurrentPage(), w.m_simulation_results_page);
        size_t btn1 = 0;
        for (size_t i = 0; i < w.get_electrode_count(); ++i)
            if (w.get_electrode_name(i) == "BTN1") btn1 = i;
        EXPECT_GT(w.get_overworld()->solvers.at(btn1).walk_count, 0u) << "the applied stack-up did not run";
        EXPECT_NE(find_row(w.get_results(false), "BTN1"), nullptr);
    }
}

TEST_F(Main_Window_Test, ParametricRunOfThreeSetsEndsOnTheThird) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    queue_only(w, {"BTN1"});
    w.set_max_simulation_iterations(1000);
    for (World* s : {&w.get_active_stackup(), &w.get_modified_stackup()}) {
        s->resistance_enabled = false;
        s->set_parametric_enabled(true);
        s->parametric.number_of_simulations = 3;
    }
    std::vector<Progress_Seen> seen;
    watch_progress(dialogs, seen, 20);
    click(*w.m_run_simulation_button);
    size_t sets = 0;
    for (const auto& s : seen)
        if (s.message.rfind("Parametric simulation 3 of 3 in progress\n", 0) == 0) ++sets;
    EXPECT_GE(sets, 1u);
    EXPECT_EQ(w.get_active_stackup().parametric.get_simulation_count(), 3u);
    EXPECT_EQ(w.m_parametric_number_spin->GetMin(), 1);
    EXPECT_EQ(w.m_parametric_number_spin->GetMax(), 3);
    EXPECT_EQ(w.m_parametric_number_spin->GetValue(), 3);
    // The three runs are not in the file yet: Exit asks before they are lost.
    EXPECT_TRUE(w.unsaved_changes);
    dialogs.expect({"Message", "You have unsaved changes", wxID_CANCEL});
    click_menu(w, {"File", "Exit"});
    settle();
    EXPECT_NE(frame, nullptr);
}

// Applying an edit on a project with unsaved results says, before it offers to save, that the
// results go; Cancel keeps the world and its results.
TEST_F(Main_Window_Test, ApplyChangesWithResultsSaysTheyAreDiscarded) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    queue_only(w, {"BTN1"});
    w.set_max_simulation_iterations(1000);
    w.get_active_stackup().resistance_enabled = false;
    ASSERT_TRUE(w.m_run_simulation_button->IsShown() && w.m_run_simulation_button->IsEnabled());
    click(*w.m_run_simulation_button);
    ASSERT_TRUE(w.unsaved_changes);
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_project_editor_page));
    EXPECT_TRUE(change_property(*w.m_stackup_prop_grid, "1.thickness", 0.05));
    Cube_Overworld* world = w.get_overworld();
    size_t btn1 = 0;
    for (size_t i = 0; i < w.get_electrode_count(); ++i)
        if (w.get_electrode_name(i) == "BTN1") btn1 = i;
    ASSERT_GT(world->solvers.at(btn1).walk_count, 0u);
    dialogs.expect({"Message", "Applying the changes discards the simulation results of the current stack-up.\n\n"
                               "You have unsaved changes. Do you want to save",
                    wxID_CANCEL});
    ASSERT_TRUE(w.m_apply_changes_button->IsShown() && w.m_apply_changes_button->IsEnabled());
    click(*w.m_apply_changes_button);
    EXPECT_TRUE(dialogs.answers.empty());
    EXPECT_EQ(w.get_overworld(), world);
    EXPECT_GT(world->solvers.at(btn1).walk_count, 0u);
}

namespace {

// "Export as csv" through its two dialogs to `path`.
void export_through_the_window(korGUIMainFrame& w, Dialog_Answerer& dialogs, const std::string& path, int filter) {
    dialogs.expect({"CSV export settings", "", wxID_OK});
    Dialog_Answer file{"Save File As", "", wxID_OK};
    // The path first, then the filter, as a user picks them (GTK may match a filter to a path
    // it is given).
    file.act = [filter, path](wxDialog& d) {
        auto& f = dynamic_cast<wxFileDialog&>(d);
        const wxFileName name(wxString::FromUTF8(path));
        f.SetDirectory(name.GetPath());
        f.SetFilename(name.GetFullName());
        f.SetPath(wxString::FromUTF8(path));
        f.wxFileDialogBase::SetPath(wxString::FromUTF8(path));
        f.SetFilterIndex(filter);
    };
    dialogs.expect(file);
    ASSERT_TRUE(w.m_export_csv_button->IsShownOnScreen() && w.m_export_csv_button->IsEnabled());
    real_click(*w.m_export_csv_button);
    ASSERT_TRUE(pump_until([&] { return dialogs.answers.empty(); }));
}

}  // namespace

TEST_F(Main_Window_Test, ExportAsCsvWritesWhatStoreResultsWrites) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    queue_only(w, {"BTN1", "BTN2"});
    w.set_max_simulation_iterations(2000);
    w.get_active_stackup().resistance_enabled = false;
    click(*w.m_run_simulation_button);
    ensure_preferences_loaded();
    choose(*w.m_capacitance_unit_choice, 2);  // pF: 1e12 units per farad

    const fs::path out = fs::path(data_folder()) / "exports";
    fs::create_directories(out);
    const char* names[] = {"sheet.xml", "comma.csv", "semicolon.csv"};
    const Result_table table = w.get_results(false);
    std::vector<bool> selves(table.size(), true), mutuals;
    for (const auto& r : table)
        if (!r.children.empty()) {
            mutuals.assign(r.children.size(), true);
            break;
        }
    for (int filter = 0; filter < 3; ++filter) {
        const std::string path = (out / names[filter]).string();
        export_through_the_window(w, dialogs, path, filter);
        const std::string expected_path = (out / ("expected_" + std::string(names[filter]))).string();
        w.store_results(expected_path, 1e12, is_inches, filter != 2, true, true, selves, mutuals, filter == 0, true);
        const std::string written = read_file(path);
        ASSERT_FALSE(written.empty()) << names[filter];
        EXPECT_EQ(written, read_file(expected_path)) << names[filter];
        if (filter == 1) {
            EXPECT_NE(written.find(','), std::string::npos);
        }
        if (filter == 2) {
            EXPECT_NE(written.find(';'), std::string::npos);
        }
        if (filter == 0) {
            EXPECT_NE(written.find("<Workbook"), std::string::npos);
        }
    }

    // An unwritable path is named with the system's reason.
    dialogs.expect({"CSV export settings", "", wxID_OK});
    dialogs.expect({"Save File As", "", wxID_OK, std::nullopt, "/nonexistent-korvel-folder/x.csv"});
    dialogs.expect({"Message", "Could not write /nonexistent-korvel-folder/x.csv\nNo such file or directory", wxID_OK});
    click(*w.m_export_csv_button);
}

TEST_F(Main_Window_Test, OpenProjectShowsTheChosenProjectOrTheLoadersReason) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start();
    dialogs.expect({"Choose a file to open", "", wxID_OK, std::nullopt, project});
    click_menu(w, {"File", "Open Project..."});
    EXPECT_EQ(text_of(w.GetTitle()), "plain - Korvel 64bit v10.2.2");
    EXPECT_EQ(text_of(w.project_path), project);
    EXPECT_EQ(w.get_modified_stackup().layers.size(), 4u);
    EXPECT_NE(w.m_stackup_prop_grid->GetPropertyByName("3"), nullptr);

    // A file of a newer format: the loader's reason; the window keeps the open project.
    const std::string newer = (fs::path(project).parent_path() / "newer.korx").string();
    {
        const std::string payload = "Korvel_Project_Ver_1099\n";
        uLongf size = compressBound(payload.size());
        std::vector<Bytef> packed(size);
        ASSERT_EQ(compress(packed.data(), &size, reinterpret_cast<const Bytef*>(payload.data()), payload.size()), Z_OK);
        std::ofstream(newer, std::ios::binary).write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(size));
    }
    dialogs.expect({"Choose a file to open", "", wxID_OK, std::nullopt, newer});
    dialogs.expect({"Unable to open project file", std::string("Could not open ") + newer + "\n" + newer_project_message});
    click_menu(w, {"File", "Open Project..."});
    EXPECT_EQ(text_of(w.project_path), project);
    EXPECT_EQ(text_of(w.GetTitle()), "plain - Korvel 64bit v10.2.2");
    EXPECT_EQ(w.get_modified_stackup().layers.size(), 4u);
    // The failed file heads the recent list all the same.
    const std::string recent = read_file(text_of(korGUIMainFrame::recent_files_path()));
    EXPECT_NE(recent.find(newer), std::string::npos);
    EXPECT_EQ(recent.rfind(newer + "\n"), recent.size() - newer.size() - 1);
}

TEST_F(Main_Window_Test, QueuedFloatingElectrodesRunFirstHighestIndexFirst) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    size_t gnd = 0, highest = 0;
    for (size_t i = 0; i < w.get_electrode_count(); ++i) {
        if (w.get_electrode_name(i) == "GND") gnd = i;
        else highest = std::max(highest, i);
    }
    // Both buttons floating, the ground driven: the buttons run first, the higher index first.
    for (size_t i = 0; i < w.get_electrode_count(); ++i) w.get_electrode_solver(i)->floating = i != gnd;
    queue_only(w, {"BTN1", "BTN2", "GND"});
    w.set_max_simulation_iterations(500);
    w.get_active_stackup().resistance_enabled = false;
    std::vector<Progress_Seen> seen;
    watch_progress(dialogs, seen, 4);
    click(*w.m_run_simulation_button);
    std::vector<std::string> order;
    for (const auto& s : seen)
        if (s.title.rfind("Simulation ", 0) == 0 && s.title != "Simulation in progress") order.push_back(s.message);
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0].rfind("Extracting capacitance for " + w.get_electrode_name(highest), 0), 0u) << order[0];
    EXPECT_EQ(order[2].rfind("Extracting capacitance for GND", 0), 0u) << order[2];
    // The floating flags are back after the run.
    for (size_t i = 0; i < w.get_electrode_count(); ++i) EXPECT_EQ(w.get_electrode_solver(i)->floating, i != gnd) << i;
}

namespace {

size_t electrode_index(korGUIMainFrame& w, const std::string& name) {
    for (size_t i = 0; i < w.get_electrode_count(); ++i)
        if (w.get_electrode_name(i) == name) return i;
    ADD_FAILURE() << "no electrode " << name;
    return 0;
}

// Replaces a text field's content by typing, as a user does: a click into it, Ctrl+A, the text.
void type_into_field(wxTextCtrl& field, const std::string& text) {
    ASSERT_TRUE(field.IsShownOnScreen() && field.IsEnabled());
    wxUIActionSimulator sim;
    const wxRect r = field.GetScreenRect();
    move_pointer(wxPoint(r.x + r.width / 2, r.y + r.height / 2));
    sim.MouseClick();
    pump_until([&] { return wxWindow::FindFocus() == &field; });
    sim.Char('a', wxMOD_CONTROL);
    settle();
    if (text.empty()) sim.Char(WXK_DELETE);
    else sim.Text(text.c_str());
    pump_until([&] { return text_of(field.GetValue()) == text; });
}

}  // namespace

// The results shown belong to the stack-up shown as applied. A model imported after a run and
// saved before "Apply Changes" is a pending edit in the file and after reopening: "Apply Changes"
// is marked, "Run Simulation" says "Stackup changed", the results say they are the applied
// stack-up's. After applying, a run walks on the new world.
TEST_F(Main_Window_Test, EditsSavedBeforeApplyReopenPendingWithTheResultsMarked) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    queue_only(w, {"BTN1"});
    w.set_max_simulation_iterations(3000);
    w.get_active_stackup().resistance_enabled = false;
    std::vector<Progress_Seen> seen;
    watch_progress(dialogs, seen, 3);
    click(*w.m_run_simulation_button);
    const size_t btn1 = electrode_index(w, "BTN1");
    const uint64_t walked = w.get_electrode_solver(btn1)->walk_count;
    ASSERT_GT(walked, 0u);

    const std::string model = (fs::path(project).parent_path() / "knob.stl").string();
    write_tetrahedron(model);
    dialogs.expect({"Choose an STL or STEP file to open", "", wxID_OK, std::nullopt, model});
    dialogs.expect({"Open model", "", wxID_OK});
    choose_model_item(w, -1, 2018);
    ASSERT_EQ(w.get_modified_stackup().world_models.size(), 1u);
    ASSERT_TRUE(w.stackup_changed);
    click_menu(w, {"File", "Save Project"});

    // The file holds the edit as pending, beside the applied stack-up its results belong to.
    {
        Overworld_manager stored(new Cube_Overworld(World()));
        std::string reason;
        ASSERT_TRUE(stored.load_project(project, reason)) << reason;
        EXPECT_TRUE(stored.get_modified_stackup().stackup_changed);
        EXPECT_EQ(stored.get_modified_stackup().world_models.size(), 1u);
        EXPECT_TRUE(stored.get_active_stackup().world_models.empty());
        EXPECT_EQ(stored.get_electrode_solver(btn1)->walk_count, walked);
    }

    dialogs.expect({"Message", "You have unsaved changes", wxID_NO});
    dialogs.expect({"Choose a file to open", "", wxID_OK, std::nullopt, project});
    click_menu(w, {"File", "Open Project..."});
    settle();
    EXPECT_TRUE(w.stackup_changed);
    EXPECT_EQ(w.m_apply_changes_button->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
    // The pending edit can be taken back as it can be applied.
    EXPECT_TRUE(w.m_undo_button->IsEnabled());
    EXPECT_EQ(w.get_modified_stackup().world_models.size(), 1u);
    EXPECT_TRUE(w.get_active_stackup().world_models.empty());
    EXPECT_EQ(w.get_electrode_solver(btn1)->walk_count, walked);
    // "Run Simulation" says the edit is not applied; No runs the applied world, whose results
    // are shown, marked as its own.
    dialogs.expect({"Stackup changed", "\"Run Without Them\" runs it on the stack-up applied before", wxID_NO});
    watch_progress(dialogs, seen, 3);
    bring_up_page_of(*w.m_run_simulation_button);
    click(*w.m_run_simulation_button);
    settle();
    ASSERT_TRUE(w.m_results_note->IsShownOnScreen());
    EXPECT_NE(note_text(w).find("Results of the applied stack-up"), std::string::npos);
    screenshot(w, "build/test-artifacts/results_of_the_applied_stackup.png");

    // Applied: the old results are gone and the run walks on the world with the model.
    w.m_side_notebook->SetSelection(0);
    settle();
    dialogs.expect({"Message", "You have unsaved changes", wxID_NO});
    click(*w.m_apply_changes_button);
    EXPECT_FALSE(w.stackup_changed);
    EXPECT_EQ(w.get_active_stackup().world_models.size(), 1u);
    EXPECT_FALSE(w.m_results_note->IsShown());
    queue_only(w, {"BTN1"});
    w.set_max_simulation_iterations(3000);
    w.get_active_stackup().resistance_enabled = false;
    watch_progress(dialogs, seen, 3);
    const size_t again = electrode_index(w, "BTN1");
    EXPECT_EQ(w.get_electrode_solver(again)->walk_count, 0u);
    click(*w.m_run_simulation_button);
    EXPECT_GT(w.get_electrode_solver(again)->walk_count, 0u);
}

// A project whose stored results were gathered on another stack-up than the applied one it
// stores (here: BTN1's sums, made recognisable at 1000 times their value, kept while the applied
// overlay's permittivity changed) opens with no result rows and a note saying why; "Run
// Simulation" then walks afresh on the applied stack-up instead of returning the stored sums.
TEST_F(Main_Window_Test, ProjectWithResultsOfAnotherStackupShowsNoneAndRunSimulates) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    double stale = 0;
    size_t btn1 = 0;
    {
        Overworld_manager m(new Cube_Overworld(World()));
        std::string reason;
        ASSERT_TRUE(m.load_project(project, reason)) << reason;
        Cube_Overworld& world = *m.get_overworld();
        for (size_t i = 0; i < world.solvers.size(); ++i)
            if (world.solvers[i].name == "BTN1") btn1 = i;
        Floating_Random_Walk& s = world.solvers.at(btn1);
        ASSERT_EQ(s.name, "BTN1");
        m.prepare_results_for_run();
        world.max_simulation_iterations = 3000;
        world.min_error = world.min_relative_error = 0;
        s.enabled = true;
        s.done = false;
        s.run();
        for (double& v : s.sums) v *= 1000;
        stale = s.get_capacitance(s.own_entry(), false);
        ASSERT_GT(stale, 0);
        World& applied = m.get_active_stackup();
        applied.layers.back().permittivity += 1.0;
        ASSERT_TRUE(m.save_project(project, reason)) << reason;
    }
    korGUIMainFrame& w = start(project);
    ASSERT_EQ(w.get_electrode_name(btn1), "BTN1");
    EXPECT_EQ(w.get_electrode_solver(btn1)->walk_count, 3000u);
    EXPECT_TRUE(w.get_results(false).empty());
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_simulation_results_page));
    settle();
    wxPropertyGrid& grid = *w.m_results_prop_grid_manager->GetGrid();
    ASSERT_EQ(grid.GetRoot()->GetChildCount(), 1u);
    EXPECT_TRUE(grid.GetRoot()->Item(0)->IsCategory());
    ASSERT_TRUE(w.m_results_note->IsShownOnScreen());
    EXPECT_NE(note_text(w).find("computed on another stack-up than the applied one"), std::string::npos)
        << note_text(w);
    screenshot(w, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/results_of_another_stackup.png");

    queue_only(w, {"BTN1"});
    w.set_max_simulation_iterations(3000);
    w.get_active_stackup().resistance_enabled = false;
    ASSERT_TRUE(w.m_run_simulation_button->IsShown() && w.m_run_simulation_button->IsEnabled());
    click(*w.m_run_simulation_button);
    EXPECT_EQ(w.get_electrode_solver(btn1)->walk_count, 3000u);
    const Simulation_result* row = find_row(w.get_results(false), "BTN1");
    ASSERT_NE(row, nullptr) << "no row after the run";
    EXPECT_LT(row->capacitance, stale / 10) << "the stored sums of the other stack-up came back";
    EXPECT_GT(row->capacitance, 0);
    EXPECT_EQ(note_text(w).find("another stack-up"), std::string::npos) << note_text(w);
}

// The field "Stop if error below" shows the target the run uses: the example's 1 % from the start.
// A run its target ends before its budget says so in the progress dialog and over the results;
// an empty field is no target, and the run takes its whole walk budget.
TEST_F(Main_Window_Test, StopTargetIsShownAndAnEmptyFieldRunsTheWholeBudget) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    w.Raise();
    queue_only(w, {"BTN1"});
    EXPECT_EQ(text_of(w.m_stop_error_field->GetValue()), "1");
    EXPECT_EQ(text_of(w.m_stop_error_unit_choice->GetStringSelection()), "%");
    w.get_active_stackup().resistance_enabled = false;
    const size_t btn1 = electrode_index(w, "BTN1");
    const Floating_Random_Walk& s = *w.get_electrode_solver(btn1);

    // A 20 % target is met long before a budget of 50 million walks.
    type_into_field(*w.m_stop_error_field, "20");
    EXPECT_DOUBLE_EQ(w.get_min_relative_error(), 20.0);
    w.set_max_simulation_iterations(50'000'000);
    std::vector<Progress_Seen> seen;
    watch_progress(dialogs, seen, 3);
    click(*w.m_run_simulation_button);
    EXPECT_LT(s.walk_count, 50'000'000u);
    bool told = false;
    for (const auto& p : seen) told |= p.message.find("Stops when the error is below 20 %") != std::string::npos;
    EXPECT_TRUE(told) << "the progress dialog does not show the target";
    ASSERT_TRUE(w.m_results_note->IsShown());
    const std::string note = note_text(w);
    EXPECT_NE(note.find("BTN1 stopped at "), std::string::npos) << note;
    EXPECT_NE(note.find(" % \xE2\x89\xA4 20 %"), std::string::npos) << note;
    screenshot(w, "build/test-artifacts/stopped_by_target.png");

    // No target: the run goes on to its budget.
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_simulation_options_page));
    settle();
    type_into_field(*w.m_stop_error_field, "");
    EXPECT_EQ(w.get_min_relative_error(), 0.0);
    EXPECT_EQ(w.get_min_error(), 0.0);
    const uint64_t budget = s.walk_count + 20000;
    w.set_max_simulation_iterations(budget);
    watch_progress(dialogs, seen, 3);
    click(*w.m_run_simulation_button);
    EXPECT_GE(s.walk_count, budget);
    EXPECT_EQ(note_text(w).find("stopped at"), std::string::npos);
}

// The results note names how each electrode's walks ended, not only those the target ended:
// BTN1, already at its walk budget from a run without target, "stopped at the walk budget with
// x %" beside BTN2, which a 20 % target ended ("stopped at y % ≤ 20 %"). Each electrode once.
TEST_F(Main_Window_Test, ResultsNoteNamesEachElectrodesEndUnderWindowManager) {
    if (const char* why = std::getenv("KORVEL_TEST_NO_WINDOW_MANAGER")) GTEST_SKIP() << why;
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    w.Raise();
    w.get_active_stackup().resistance_enabled = false;
    const size_t btn1 = electrode_index(w, "BTN1"), btn2 = electrode_index(w, "BTN2");
    const uint64_t budget = 200'000;
    w.set_max_simulation_iterations(budget);
    queue_only(w, {"BTN1"});
    type_into_field(*w.m_stop_error_field, "");
    std::vector<Progress_Seen> seen;
    watch_progress(dialogs, seen, 3);
    ASSERT_TRUE(w.m_run_simulation_button->IsShownOnScreen() && w.m_run_simulation_button->IsEnabled());
    real_click(*w.m_run_simulation_button);
    ASSERT_TRUE(pump_until([&] { return w.m_side_notebook->GetCurrentPage() == w.m_simulation_results_page; },
                           std::chrono::seconds(120)));
    ASSERT_GE(w.get_electrode_solver(btn1)->walk_count, budget);
    const double btn1_error = w.get_electrode_solver(btn1)->error_estimate;
    ASSERT_GT(btn1_error, 0.0);

    click_tab(w, w.m_simulation_options_page);
    queue_only(w, {"BTN1", "BTN2"});
    type_into_field(*w.m_stop_error_field, "20");
    ASSERT_DOUBLE_EQ(w.get_min_relative_error(), 20.0);
    watch_progress(dialogs, seen, 3);
    ASSERT_TRUE(w.m_run_simulation_button->IsShownOnScreen() && w.m_run_simulation_button->IsEnabled());
    real_click(*w.m_run_simulation_button);
    ASSERT_TRUE(pump_until([&] { return w.m_side_notebook->GetCurrentPage() == w.m_simulation_results_page; },
                           std::chrono::seconds(120)));
    settle();
    ASSERT_LT(w.get_electrode_solver(btn2)->walk_count, budget) << "the target did not end BTN2";
    ASSERT_TRUE(w.m_results_note->IsShownOnScreen());
    const std::string note = note_text(w);
    char expected[96];
    std::snprintf(expected, sizeof expected, "BTN1 stopped at the walk budget with %.3g %%", btn1_error);
    EXPECT_NE(note.find(expected), std::string::npos) << note;
    const size_t at = note.find("BTN2 stopped at ");
    ASSERT_NE(at, std::string::npos) << note;
    EXPECT_NE(note.find(" % \xE2\x89\xA4 20 %", at), std::string::npos) << note;
    // Each electrode named once.
    EXPECT_EQ(note.find("BTN1 stopped", note.find("BTN1 stopped") + 1), std::string::npos) << note;
    screenshot(w, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/results_note_each_end.png");
}

// A run of two electrodes that a 20 % target ends, started by a real click on a desktop: the
// floating electrodes and both walks show in one progress dialog that stays on the screen from
// the first job to the last, with never a second one over it; as each walk ends, its own line
// "BTNn stopped at … ≤ 20 %" shows under the bar of the dialog it ran in (not in the next
// electrode's text), and the results say it too. A screenshot at each electrode's end.
TEST_F(Main_Window_Test, ARunShowsOneDialogAndEachElectrodesStopAsItEndsUnderWindowManager) {
    if (const char* why = std::getenv("KORVEL_TEST_NO_WINDOW_MANAGER")) GTEST_SKIP() << why;
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    w.Raise();
    queue_only(w, {"BTN1", "BTN2"});
    w.get_active_stackup().resistance_enabled = false;
    type_into_field(*w.m_stop_error_field, "20");
    EXPECT_DOUBLE_EQ(w.get_min_relative_error(), 20.0);
    w.set_max_simulation_iterations(50'000'000);

    struct Job_Seen {
        wxDialog* dialog = nullptr;
        std::string title, message, outcome_at_end;
        bool shown_at_end = false;
    };
    std::vector<Job_Seen> jobs;
    size_t overlapping = 0;
    for (int i = 0; i < 3; ++i)  // floating electrodes, then the two walks
        dialogs.on_next_progress([&](wxDialog& d) {
            auto& p = dynamic_cast<wxGenericProgressDialog&>(d);
            Job_Seen seen{&d, text_of(d.GetTitle()), text_of(p.GetMessage())};
            // Every moment of the job, and its end (the dialog's loop ends once the job did).
            pump_until([&] {
                for (wxWindow* top : wxTopLevelWindows)
                    if (top != &d && top->IsShown() && dynamic_cast<wxGenericProgressDialog*>(top) != nullptr) ++overlapping;
                return !d.IsModal();
            }, std::chrono::seconds(120));
            seen.shown_at_end = d.IsShownOnScreen();
            if (auto* line = dynamic_cast<wxStaticText*>(d.FindWindow("job_outcome")); line != nullptr && line->IsShown())
                seen.outcome_at_end = text_of(line->GetLabel());
            settle();  // drawn, as the user sees it before the next job
            if (seen.title.rfind("Simulation ", 0) == 0)
                screenshot_of_screen(d.GetScreenRect().Inflate(0, 40), std::string(KORVEL_BINARY_DIR) + "/test-artifacts/run_dialog_" +
                                                                            std::to_string(jobs.size()) + ".png");
            jobs.push_back(seen);
        });
    ASSERT_TRUE(w.m_run_simulation_button->IsShownOnScreen());
    real_click(*w.m_run_simulation_button);
    pump_until([&] { return jobs.size() == 3 && !w.m_run_simulation_button->IsShownOnScreen(); }, std::chrono::seconds(5));

    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(overlapping, 0u) << "a progress dialog came up over another";
    for (const Job_Seen& j : jobs) {
        EXPECT_EQ(j.dialog, jobs[0].dialog) << j.title << ": a dialog of its own";
        EXPECT_TRUE(j.shown_at_end) << j.title << ": the dialog left the screen as the job ended";
    }
    const std::string at_most_20 = " % \xE2\x89\xA4 20 %";
    EXPECT_EQ(jobs[1].title, "Simulation 1/2 in progress");
    EXPECT_NE(jobs[1].message.find("Extracting capacitance for BTN1"), std::string::npos) << jobs[1].message;
    EXPECT_EQ(jobs[1].outcome_at_end.rfind("BTN1 stopped at ", 0), 0u) << jobs[1].outcome_at_end;
    EXPECT_NE(jobs[1].outcome_at_end.find(at_most_20), std::string::npos) << jobs[1].outcome_at_end;
    EXPECT_EQ(jobs[2].title, "Simulation 2/2 in progress");
    EXPECT_NE(jobs[2].message.find("Extracting capacitance for BTN2"), std::string::npos) << jobs[2].message;
    EXPECT_EQ(jobs[2].message.find("stopped at"), std::string::npos) << "the first electrode's end in the second's text";
    EXPECT_NE(jobs[2].outcome_at_end.find("BTN2 stopped at "), std::string::npos) << jobs[2].outcome_at_end;
    const std::string note = note_text(w);
    EXPECT_NE(note.find("BTN1 stopped at "), std::string::npos) << note;
    EXPECT_NE(note.find("BTN2 stopped at "), std::string::npos) << note;
    EXPECT_TRUE(w.IsEnabled());
}

// What the side page shows right after a run's dialog has gone, without the pointer moving, is
// what a full repaint of it then draws (the table's titles and every row, the note, the unit
// box): after two runs, each started with a real click on "Run Simulation", and after the device
// profile's tab came and went over the results.
TEST_F(Main_Window_Test, ResultsPageShowsTheRunAsItsDialogClosesUnderWindowManager) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    w.set_max_simulation_iterations(2000);
    w.Raise();
    // The pointer stays where it clicked "Run Simulation", over the results page after the run:
    // a tooltip popping up there in one of the two pictures below is no stale drawing.
    wxToolTip::Enable(false);
    struct Tips_Back {
        ~Tips_Back() { wxToolTip::Enable(true); }
    } tips_back;
    // The page as it is on the screen against the same page laid out and painted anew.
    auto shown_is_current = [&](const std::string& name) {
        const wxRect page = w.m_side_notebook->GetScreenRect();
        const wxImage shown = screenshot_of_screen(page, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/" + name + ".png");
        wxWindow* current = w.m_side_notebook->GetCurrentPage();
        current->Layout();
        if (current == w.m_simulation_results_page) w.m_results_prop_grid_manager->GetGrid()->Refresh();
        w.m_side_notebook->Refresh();
        w.m_side_notebook->Update();
        settle();
        const wxImage fresh = screenshot_of_screen(page, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/" + name + "_repainted.png");
        ASSERT_TRUE(shown.IsOk() && fresh.IsOk());
        // The text field's caret blinks: its box is left out.
        const wxRect caret = w.m_series_r_field->GetScreenRect();
        size_t differ = 0;
        wxRect where;
        for (int y = 0; y < shown.GetHeight(); ++y)
            for (int x = 0; x < shown.GetWidth(); ++x) {
                if (caret.Contains(page.GetPosition() + wxPoint(x, y))) continue;
                const int i = 3 * (y * shown.GetWidth() + x);
                // A shade or two apart is the toolkit's blending, not another drawing.
                const auto near = [](unsigned char a, unsigned char b) { return std::abs(a - b) <= 8; };
                if (std::equal(shown.GetData() + i, shown.GetData() + i + 3, fresh.GetData() + i, near)) continue;
                where = differ++ == 0 ? wxRect(x, y, 1, 1) : where.Union(wxRect(x, y, 1, 1));
            }
        // Under load the grid may be painted in pieces, and the corners where its cell borders
        // cross then blend a shade lighter (one pixel each, 16 on this page); a stale page
        // differs by whole text lines: a missing row or title is hundreds of pixels.
        EXPECT_LE(differ, 32u) << name << ": pixels differ within " << where.x << "," << where.y << " " << where.width
                              << "x" << where.height;
    };
    auto progress_dialogs = [&] {
        return std::count_if(dialogs.seen.begin(), dialogs.seen.end(), [](const Seen_Dialog& d) { return d.progress; });
    };
    // No dialog left on the screen (the run's progress dialog is gone); a name tag over the
    // view may come and go.
    auto only_the_frame_shown = [&] {
        return std::none_of(wxTopLevelWindows.begin(), wxTopLevelWindows.end(),
                            [&](wxWindow* t) { return dynamic_cast<wxDialog*>(t) != nullptr && t->IsShown(); });
    };
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        click_tab(w, w.m_simulation_options_page);
        const auto before = progress_dialogs();
        real_click(*w.m_run_simulation_button, std::chrono::milliseconds(0));
        // The run starts (its dialog comes), then ends: two waits, so that a click that started
        // nothing is told as such at once.
        const bool started = pump_until([&] { return progress_dialogs() > before; }, std::chrono::seconds(20));
        const bool ended = started && pump_until([&] {
            return w.m_side_notebook->GetCurrentPage() == w.m_simulation_results_page && only_the_frame_shown();
        }, std::chrono::seconds(120));
        if (!ended) {
            screenshot_of_screen(wxRect(0, 0, 1600, 1200), std::string(KORVEL_BINARY_DIR) + "/test-artifacts/run_not_ended.png");
            for (wxWindow* t : wxTopLevelWindows)
                std::cerr << "top: " << text_of(t->GetLabel()) << " shown " << t->IsShown() << "\n";
            std::cerr << "progress dialogs: " << progress_dialogs() << ", before the click " << before << "\n";
        }
        ASSERT_TRUE(started) << "the click on Run Simulation started no run";
        ASSERT_TRUE(ended);
        settle();
        shown_is_current("results_after_run_" + std::to_string(run));
        // Every electrode row stands collapsed, as built: none opened by itself, and the rows in
        // the order of their names, the same at each run.
        wxPropertyGrid& table = *w.m_results_prop_grid_manager->GetGrid();
        std::vector<std::string> order;
        for (unsigned i = 0; i < table.GetRoot()->GetChildCount(); ++i) {
            wxPGProperty* row = table.GetRoot()->Item(i);
            order.push_back(text_of(row->GetLabel()));
            EXPECT_FALSE(row->IsExpanded()) << order.back() << " expanded after the run";
        }
        EXPECT_EQ(order, (std::vector<std::string>{"BTN1 self", "BTN2 self"}));
    }
    for (const char* state : {"on", "off"}) {
        const uint64_t refreshes = w.page_refreshes;
        click_menu(w, {"Device", "Enable/disable device profile"});
        ASSERT_TRUE(pump_until([&] { return w.page_refreshes > refreshes; }));
        settle();
        shown_is_current(std::string("device_profile_") + state);
    }
}

namespace {

// A number shown on the results page ("1,234.5" with the thousands mark, "0").
double page_number(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ','), text.end());
    return std::strtod(text.c_str(), nullptr);
}

// The CSV's result table: its header and each line's cells after its label, by the label.
struct Csv_Table {
    std::vector<std::string> header;  // after "Electrode name"
    std::map<std::string, std::vector<std::string>> lines;
};
Csv_Table csv_lines(const std::string& text) {
    Csv_Table t;
    std::istringstream in(text);
    bool table = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Simulation results,", 0) == 0) table = true;
        else if (table && line.rfind("Electrode name,", 0) == 0) {
            t.header = csv_cells(line);
            t.header.erase(t.header.begin());
        } else if (!t.header.empty() && !line.empty()) {
            std::vector<std::string> c = csv_cells(line);
            const std::string label = c.front();
            c.erase(c.begin());
            t.lines[label] = c;
        }
    }
    return t;
}

// Each line's cells by header name: a name's value column, and the "Uncertainty" after it as
// "<name>|error".
std::map<std::string, std::map<std::string, std::string>> csv_table(const std::string& text) {
    const Csv_Table t = csv_lines(text);
    std::map<std::string, std::map<std::string, std::string>> out;
    for (const auto& [label, cells] : t.lines) {
        std::string last;
        for (size_t k = 0; k < cells.size() && k < t.header.size(); ++k) {
            const bool error = t.header[k] == "Uncertainty";
            if (!error) last = t.header[k];
            out[label][error ? last + "|error" : last] = cells[k];
        }
    }
    return out;
}

// The cell texts of the XML sheet's rows, by the row's first cell.
std::map<std::string, std::vector<std::string>> xml_rows(std::string text) {
    std::map<std::string, std::vector<std::string>> out;
    cereal::rapidxml::xml_document<> doc;
    doc.parse<0>(text.data());
    auto* sheet = doc.first_node("Workbook")->first_node("Worksheet");
    for (auto* r = sheet->first_node("Table")->first_node("Row"); r; r = r->next_sibling("Row")) {
        std::vector<std::string> cells;
        for (auto* c = r->first_node("Cell"); c; c = c->next_sibling("Cell"))
            cells.push_back(c->first_node("Data") ? c->first_node("Data")->value() : "");
        if (!cells.empty()) out[cells[0]] = cells;
    }
    return out;
}

}  // namespace

// A run of the example with the finger, as a user makes it: the results page, the CSV and the
// XML that "Export as csv" writes hold the same values and errors, and a value of 0 (the
// untouched rows' coupling to the finger, which the untouched world does not hold; a change the
// finger does not make) has no error in any of them: no "±" on the page, 0 beside it in the
// files. The note that names how the walks ended comes back with the project after save and
// reopen.
TEST_F(Main_Window_Test, PageAndExportsAgreeAndZerosHaveNoErrorAndTheNoteIsKeptUnderWindowManager) {
    if (const char* why = std::getenv("KORVEL_TEST_NO_WINDOW_MANAGER")) GTEST_SKIP() << why;
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    w.Raise();
    ASSERT_TRUE(w.get_active_stackup().finger_probe.enabled);
    w.get_active_stackup().resistance_enabled = false;
    w.set_max_simulation_iterations(40'000);
    queue_only(w, {"BTN1", "BTN2"});
    type_into_field(*w.m_stop_error_field, "20");
    std::vector<Progress_Seen> seen;
    watch_progress(dialogs, seen, 6);
    ASSERT_TRUE(w.m_run_simulation_button->IsShownOnScreen() && w.m_run_simulation_button->IsEnabled());
    real_click(*w.m_run_simulation_button);
    ASSERT_TRUE(pump_until([&] { return w.m_side_notebook->GetCurrentPage() == w.m_simulation_results_page; },
                           std::chrono::seconds(120)));
    settle();
    ASSERT_TRUE(w.get_device_profile().uncertainty_display_percent);  // the window's default
    choose(*w.m_capacitance_unit_choice, 2);                           // pF
    const std::string note = note_text(w);
    ASSERT_NE(note.find("How the walks ended: "), std::string::npos) << note;

    const fs::path out = fs::path(data_folder()) / "exports";
    fs::create_directories(out);
    export_through_the_window(w, dialogs, (out / "page.csv").string(), 1);
    export_through_the_window(w, dialogs, (out / "page.xml").string(), 0);
    const auto csv = csv_table(read_file((out / "page.csv").string()));
    const auto xml = xml_rows(read_file((out / "page.xml").string()));
    ASSERT_EQ(csv.count("BTN1"), 1u);

    // Every row and coupling of the page against the files.
    wxPropertyGrid* grid = w.m_results_prop_grid_manager->GetGrid();
    const std::vector<wxString>& titles = w.results_column_titles;
    const auto column = [&](const char* title) {
        for (size_t c = 0; c < titles.size(); ++c)
            if (text_of(titles[c]).rfind(title, 0) == 0) return static_cast<unsigned>(c);
        ADD_FAILURE() << "no column " << title;
        return 0u;
    };
    const unsigned touch = column("\xCE\x94Rud. w/Touch"), error = column("Rud. Uncertainty");
    int zeros = 0, compared = 0;
    for (wxPropertyGridIterator it = grid->GetIterator(wxPG_ITERATE_ALL); !it.AtEnd(); ++it) {
        wxPGProperty* p = *it;
        if (p->IsCategory()) continue;
        const bool coupling = p->GetParent() != nullptr && !p->GetParent()->IsRoot();
        const std::string label = text_of(p->GetLabel());
        const std::string row = text_of((coupling ? p->GetParent() : p)->GetLabel());
        const std::string electrode = row.substr(0, row.size() - std::string(" self").size());
        const std::string key = coupling ? label.substr(std::string("Coupling w/ ").size()) : "Self capacitance";
        SCOPED_TRACE(row + ", " + label);
        for (const bool touched : {false, true}) {
            const std::string line = (touched ? "w/touch " : "") + electrode;
            ASSERT_EQ(csv.count(line), 1u) << line;
            ASSERT_EQ(csv.at(line).count(key), 1u) << key;
            const double file_value = std::strtod(csv.at(line).at(key).c_str(), nullptr);
            const double file_error = std::strtod(csv.at(line).at(key + "|error").c_str(), nullptr);
            std::string shown_value, shown_error;
            if (touched) {
                const std::string cell = text_of(p->GetCell(touch).GetText());
                const size_t pm = cell.find("\xC2\xB1");
                shown_value = cell.substr(0, pm);
                shown_error = pm == std::string::npos ? "" : cell.substr(pm + 2);
            } else {
                shown_value = text_of(p->GetValueAsString());
                shown_error = text_of(p->GetCell(error).GetText());
                if (shown_error.rfind("\xC2\xB1", 0) == 0) shown_error = shown_error.substr(2);
            }
            const double value = page_number(shown_value);
            EXPECT_NEAR(value, file_value, 2e-6 + 1e-5 * std::fabs(file_value)) << line;
            if (file_value == 0.0) {
                ++zeros;
                EXPECT_EQ(file_error, 0.0) << line << ": an error beside a 0 in the CSV";
                EXPECT_EQ(shown_error, "") << line << ": an error beside a 0 on the page";
            } else if (!shown_error.empty()) {
                // The page's percent of the value, the file's farads.
                EXPECT_NEAR(page_number(shown_error) / 100 * std::fabs(file_value), file_error, 1e-4 * file_error + 1e-9) << line;
                ++compared;
            }
            EXPECT_EQ(shown_error.find("inf"), std::string::npos) << line;
        }
    }
    EXPECT_GE(zeros, 2) << "the untouched rows' couplings to the finger";
    EXPECT_GE(compared, 10);
    // The XML holds the CSV's numbers, cell for cell.
    for (const auto& [line, cells] : csv_lines(read_file((out / "page.csv").string())).lines) {
        ASSERT_EQ(xml.count(line), 1u) << line;
        const std::vector<std::string>& row = xml.at(line);
        ASSERT_EQ(row.size(), cells.size() + 1) << line;
        for (size_t k = 0; k < cells.size(); ++k) {
            const double c = std::strtod(cells[k].c_str(), nullptr);
            EXPECT_NEAR(std::strtod(row[k + 1].c_str(), nullptr), c, 1e-5 * std::fabs(c)) << line << " cell " << k;
        }
    }
    // Saved, the window cleared and the project opened again: the note is there.
    click_menu(w, {"File", "Save Project"});
    ASSERT_FALSE(w.unsaved_changes);
    dialogs.expect({"Choose a file to open", "", wxID_OK, std::nullopt, project});
    click_menu(w, {"File", "Open Project..."});
    click_tab(w, w.m_simulation_results_page);
    settle();
    ASSERT_TRUE(w.m_results_note->IsShownOnScreen());
    EXPECT_EQ(note_text(w), note);
    // Over the table, not on it.
    EXPECT_LE(w.m_results_note->GetScreenRect().GetBottom(), w.m_results_prop_grid_manager->GetScreenRect().GetTop());
    screenshot(w, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/results_zeros_and_note_reopened.png");
}
