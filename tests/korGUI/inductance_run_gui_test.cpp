// The inductance extraction as a new user runs it: tick "Inductance", "Apply Changes", "Run
// Simulation"; Cancel; and a second run after saving and opening the project again.
#include <wx/dcclient.h>
#include <wx/infobar.h>
#include <wx/progdlg.h>
#include <wx/propgrid/manager.h>

#include <cmath>
#include <filesystem>
#include <thread>

#include "../bin_test_world.h"
#include "command_test_support.h"
#include "cube_overworld.h"
#include "floating_random_walk.h"
#include "inductance_raster.h"
#include "inductance_run.h"
#include "korGL/korGL.h"
#include "korGUI/progress_dialog_with_thread.h"
#include "persistence/root_archive.h"
#include "world.h"

using namespace gui_test;
namespace fs = std::filesystem;

namespace {

// The world saved as a project without the inductance flag, as a user would find it.
std::string saved_project(Cube_Overworld& cw, const std::string& name) {
    // Off in both the applied and the edited stack-up, so that the box shows it off and the user
    // ticks it.
    cw.stackup.inductance_enabled = false;
    cw.modified_stackup.inductance_enabled = false;
    const fs::path folder = fs::path(std::getenv("XDG_DATA_HOME")) / "projects";
    fs::create_directories(folder);
    const std::string path = (folder / name).string();
    std::string reason;
    return save_project_file(cw, path, reason) ? path : std::string();
}

// Two parallel strips in free space, a port at each end.
std::string two_strip_project(const std::string& name) {
    auto cw = make_bin_world(32, 20, 50, {{0, 0.01, 1.0}, {1, 0.0, 1.0}, {0, 0.01, 1.0}},
                             {{1, 5, 5, 27, 6}, {1, 5, 12, 27, 13}});
    for (int row : {5, 12}) {
        add_io_port(*cw, 1, 5, row);
        add_io_port(*cw, 1, 26, row);
    }
    return saved_project(*cw, name);
}

// The manager's own run on the project with the flag set: the reference.
Inductance_Run_Outcome headless_run(const std::string& path) {
    std::string error;
    std::unique_ptr<Cube_Overworld> world = load_project_file(path, error);
    if (!world) return {Inductance_Run_Status::failed, error, {}};
    world->stackup.inductance_enabled = true;
    Overworld_manager manager(world.release());
    return manager.run_inductance({});
}

// When to press Cancel in the inductance dialog: while `armed`; with `after_the_end` only once
// the job's thread has ended (waiting without serving events), so that the Cancel comes after
// the run's last stage and before the dialog closes.
struct Cancel_Plan {
    bool armed = false;
    bool after_the_end = false;
    bool pressed = false;
};

// Every progress dialog takes one queued action, so the plan is read when the dialog comes;
// the other dialogs run to the end.
void cancel_inductance_dialog(Dialog_Answerer& dialogs, Cancel_Plan& plan) {
    for (int i = 0; i < 32; ++i)
        dialogs.on_next_progress([&plan](wxDialog& d) {
            if (!plan.armed || text_of(d.GetTitle()) != "Inductance extraction in progress") return;
            if (plan.after_the_end) {
                auto* progress = dynamic_cast<Progress_Dialog_With_Thread*>(&d);
                ASSERT_NE(progress, nullptr);
                Paced_Limit limit(std::chrono::minutes(2));
                for (wxThread* t = progress->GetThread(); t != nullptr && t->IsRunning(); t = progress->GetThread()) {
                    ASSERT_FALSE(limit.passed()) << "the inductance job did not end";
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
            plan.pressed = true;
            press_dialog_button(d, wxID_CANCEL);
        });
}

// The cells of results column `column`, per electrode row key, read in the inductance unit
// (henries).
std::map<std::string, double> shown_inductances(korGUIMainFrame& w, unsigned column) {
    std::map<std::string, double> out;
    wxPropertyGrid* grid = w.m_results_prop_grid_manager->GetGrid();
    if (column >= grid->GetColumnCount()) return out;
    const double unit = std::pow(10.0, -3.0 * w.m_inductance_unit_choice->GetSelection() - 6.0);
    for (wxPropertyGridIterator it = grid->GetIterator(); !it.AtEnd(); ++it) {
        std::string text = text_of((*it)->GetCell(static_cast<unsigned>(column)).GetText());
        text.erase(std::remove(text.begin(), text.end(), ','), text.end());
        if (!text.empty()) out[text_of((*it)->GetBaseName())] = std::stod(text) * unit;
    }
    return out;
}

// "Run Simulation" on its page, then the user turns to the results.
void run_and_look(korGUIMainFrame& w) {
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_simulation_options_page));
    click(*w.m_run_simulation_button);
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_simulation_results_page));
    settle();
}

// "Inductance" ticked and applied as a user does it, and a short capacitance run.
// Ticking Inductance changes no walked world: it reaches the applied stack-up at once.
void tick_inductance(korGUIMainFrame& w) {
    ASSERT_TRUE(w.m_inductance_check->IsShown() && w.m_inductance_check->IsEnabled());
    set_check(*w.m_inductance_check, true);
    ASSERT_TRUE(w.get_active_stackup().inductance_enabled);
    bring_up_page_of(*w.m_max_run_unit_choice);
    choose(*w.m_max_run_unit_choice, 2);  // "Iterations (per electrode)"
    w.set_max_simulation_iterations(2000);
}

bool no_bins(const Cube_Overworld& cw) {
    if (!cw.inductance_byte_tables.empty() || !cw.electrode_bin_tables.empty()) return false;
    for (const auto& s : cw.solvers)
        if (!s.wire_path_end_ids.empty() || !s.inductance.free_matrix.empty()) return false;
    return true;
}

}  // namespace

TEST_F(Main_Window_Test, InductanceRunFromTheWindowMatchesTheManagersRunAndCancelLeavesNothing) {
    const std::string project = two_strip_project("strips.korx");
    ASSERT_FALSE(project.empty());
    const Inductance_Run_Outcome reference = headless_run(project);
    ASSERT_EQ(reference.status, Inductance_Run_Status::completed) << reference.message;
    ASSERT_EQ(reference.results.size(), 2u);

    korGUIMainFrame& w = start(project);
    ASSERT_TRUE(w.m_inductance_check->IsShown());
    set_check(*w.m_inductance_check, true);
    EXPECT_TRUE(w.get_modified_stackup().inductance_enabled);
    // Extracted on the walked world, not part of it: the tick needs no "Apply Changes".
    EXPECT_FALSE(w.stackup_changed);
    ASSERT_TRUE(w.get_active_stackup().inductance_enabled);
    bring_up_page_of(*w.m_max_run_unit_choice);
    choose(*w.m_max_run_unit_choice, 2);  // "Iterations (per electrode)"
    w.set_max_simulation_iterations(2000);

    // Cancel in the inductance dialog, while the job runs or only once it has ended: neither
    // bins nor inductances remain.
    unsigned columns = 0;
    Cancel_Plan plan;
    cancel_inductance_dialog(dialogs, plan);
    for (const bool after_the_end : {false, true}) {
        SCOPED_TRACE(after_the_end ? "Cancel after the job ended" : "Cancel while the job runs");
        plan = {true, after_the_end, false};
        run_and_look(w);
        plan.armed = false;
        ASSERT_TRUE(plan.pressed);
        EXPECT_TRUE(no_bins(*w.get_overworld()));
        EXPECT_TRUE(w.inductance_results.empty());
        EXPECT_FALSE(w.get_results(false).empty());  // the capacitances of the run stay
        // Capacitance, uncertainty: no column past them.
        columns = w.m_results_prop_grid_manager->GetGrid()->GetColumnCount();
        EXPECT_TRUE(shown_inductances(w, columns).empty());
        EXPECT_FALSE(w.m_inductance_unit_choice->IsShown());
    }

    // A run to the end: each enabled electrode's partial self inductance, as the manager finds it.
    run_and_look(w);
    EXPECT_TRUE(w.inductance_bins_built);
    // One more column, the inductances, in the unit of the inductance choice.
    ASSERT_EQ(w.m_results_prop_grid_manager->GetGrid()->GetColumnCount(), columns + 1);
    std::map<std::string, double> shown = shown_inductances(w, columns);
    ASSERT_EQ(shown.size(), 2u);
    for (const Inductance_Run_Result& r : reference.results) {
        const std::string key = std::to_string(r.electrode_index);
        ASSERT_TRUE(shown.count(key)) << key;
        // The run has no random part; the table rounds to 6 decimals of nH.
        EXPECT_NEAR(shown[key], r.partial_self_inductance, 1e-6 * r.partial_self_inductance + 1e-15) << r.name;
    }
    EXPECT_TRUE(w.m_inductance_unit_choice->IsShown());
    EXPECT_FALSE(w.get_overworld()->inductance_byte_tables.empty());
    screenshot(w, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/inductance_results.png");

    // Saved and opened again: the second run finds its bins and does not build them anew.
    const std::string saved = (fs::path(project).parent_path() / "strips_run.korx").string();
    dialogs.expect({"Save File As", "", wxID_OK, std::nullopt, saved});
    click_menu(w, {"File", "Save Project As..."});
    ASSERT_TRUE(fs::exists(saved));
    dialogs.expect({"Choose a file to open", "", wxID_OK, std::nullopt, saved});
    click_menu(w, {"File", "Open Project..."});
    ASSERT_EQ(text_of(w.project_path), saved);
    ASSERT_FALSE(w.get_overworld()->inductance_byte_tables.empty());
    run_and_look(w);
    EXPECT_FALSE(w.inductance_bins_built);
    shown = shown_inductances(w, columns);
    ASSERT_EQ(shown.size(), 2u);
    for (const Inductance_Run_Result& r : reference.results)
        EXPECT_NEAR(shown[std::to_string(r.electrode_index)], r.partial_self_inductance,
                    1e-6 * r.partial_self_inductance + 1e-15) << r.name;
}

TEST_F(Main_Window_Test, InductanceDialogShowsTheRunsProgressWhileItsStagesWork) {
    // Two traces 6 inches long at 1200 dpi, 86 000 copper pixels each: the bins and each trace's
    // steady current and cell sums take a few of the dialog's half-second readings.
    auto world = make_trace_pair(1200, 10, 6.0, 0.1, false);
    const std::string project = saved_project(*world, "traces.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    ASSERT_NO_FATAL_FAILURE(tick_inductance(w));

    // What the bar showed while the inductance job's thread ran, read as the user sees it.
    std::vector<int> shown;
    int range = 0;
    bool watched = false;
    const std::string picture = std::string(KORVEL_BINARY_DIR) + "/test-artifacts/inductance_progress.png";
    for (int i = 0; i < 32; ++i)
        dialogs.on_next_progress([&](wxDialog& d) {
            if (text_of(d.GetTitle()) != "Inductance extraction in progress") return;
            auto* progress = dynamic_cast<Progress_Dialog_With_Thread*>(&d);
            ASSERT_NE(progress, nullptr);
            watched = true;
            range = progress->GetRange();
            bool pictured = false;
            pump_until(
                [&] {
                    wxThread* t = progress->GetThread();
                    if (t == nullptr || !t->IsRunning()) return true;
                    const int v = progress->GetValue();
                    if (shown.empty() || v != shown.back()) shown.push_back(v);
                    // The first reading inside the run, after one inside an earlier stage.
                    if (!pictured && shown.size() >= 3 && v > 0 && v < range) {
                        screenshot_of_screen(d.GetScreenRect(), picture);
                        pictured = true;
                    }
                    return false;
                },
                std::chrono::minutes(5));
        });
    run_and_look(w);
    ASSERT_TRUE(watched);
    ASSERT_EQ(w.inductance_results.size(), 2u);

    // The bar went forward through the run, never back to the start of a stage, and stood at
    // values inside the run more than once: the stages' own counts moved it.
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    const auto inside = std::count_if(shown.begin(), shown.end(), [&](int v) { return v > 0 && v < range; });
    EXPECT_GE(inside, 2) << "the bar moved only between stages";
}

// The partial self inductance of a thin straight strip of length l and width w (henries; lengths
// in metres): the bar with uniform current, Ruehli's closed form for zero thickness.
double thin_strip_inductance(double l, double w) {
    return 2e-7 * l * (std::log(2.0 * l / w) + 0.5 + 0.2235 * w / l);
}

// The example project as korvel_make_example writes it, in this test's data folder.
std::string made_example(const std::string& name) {
    const fs::path work = fs::path(std::getenv("XDG_DATA_HOME")) / "example_inductance";
    fs::create_directories(work);
    const std::string path = (work / name).string();
    const std::string make = std::string(KORVEL_BINARY_DIR) + "/korvel_make_example " + path + " > /dev/null";
    return std::system(make.c_str()) == 0 ? path : std::string();
}

// The example project as written: each button's trace carries its IO ports, so both get an
// inductance.
TEST_F(Main_Window_Test, InductanceOnTheExampleAsWrittenGivesBothButtonsTheirInductance) {
    const std::string plain = made_example("plain.korx");
    ASSERT_FALSE(plain.empty());
    const Inductance_Run_Outcome as_written = headless_run(plain);
    ASSERT_EQ(as_written.status, Inductance_Run_Status::completed) << as_written.message;
    EXPECT_EQ(as_written.results.size(), 2u);
}

// With BTN2's ports taken away and "Inductance" ticked, BTN1 gets its inductance, between that
// of its bare 11 mm trace and that of a strip reaching the button's centre; for BTN2 the window
// says, over the view and under the results, that it has no IO port and names the electrode-menu
// item that places one, and that item is in BTN2's menu and opens the mode.
TEST_F(Main_Window_Test, InductanceOnTheExampleNamesTheMenuItemThatPlacesAMissingIoPort) {
    const std::string plain = made_example("plain.korx");
    ASSERT_FALSE(plain.empty());
    std::string error;
    std::unique_ptr<Cube_Overworld> cw = load_project_file(plain, error);
    ASSERT_NE(cw, nullptr) << error;
    size_t btn2 = cw->solvers.size();
    for (size_t i = 0; i < cw->solvers.size(); ++i)
        if (cw->solvers[i].name == "BTN2") btn2 = i;
    ASSERT_LT(btn2, cw->solvers.size());
    cw->solvers[btn2].io_endpoints.clear();
    cw->solvers[btn2].io_pad_radii.clear();
    const std::string project = saved_project(*cw, "one_port_less.korx");
    ASSERT_FALSE(project.empty());

    korGUIMainFrame& w = start(project);
    ASSERT_NO_FATAL_FAILURE(tick_inductance(w));
    testing::internal::CaptureStdout();
    run_and_look(w);
    const std::string out = testing::internal::GetCapturedStdout();
    // An electrode without a port is not said to have no copper around the port it lacks.
    EXPECT_EQ(out.find("No copper of BTN2"), std::string::npos) << out;
    ASSERT_EQ(w.inductance_results.size(), 1u);
    EXPECT_EQ(w.inductance_results[0].name, "BTN1");
    const double L = w.inductance_results[0].partial_self_inductance;
    EXPECT_GT(L, thin_strip_inductance(11e-3, 0.5e-3)) << L;
    EXPECT_LT(L, thin_strip_inductance(15.5e-3, 0.5e-3)) << L;

    const std::string line = "BTN2 has no IO port: choose one with \"Choose IO endpoints for electrode\" in its menu "
                             "(right-click it in the view or in the electrode list) to extract its inductance.";
    ASSERT_TRUE(pump_until([&] { return w.m_notice_bar->IsShown(); }));
    auto times_shown = [&] {
        return std::count_if(w.shown_notices.begin(), w.shown_notices.end(), [&](const wxString& n) { return text_of(n) == line; });
    };
    EXPECT_EQ(times_shown(), 1);
    // A second run finds the same port missing: the bar still says it once.
    run_and_look(w);
    ASSERT_EQ(w.inductance_results.size(), 1u);
    EXPECT_EQ(times_shown(), 1);
    EXPECT_TRUE(w.m_results_note->IsShown());
    std::string note = text_of(w.m_results_note->GetLabel());  // wrapped to the pane: compare words
    std::replace(note.begin(), note.end(), '\n', ' ');
    EXPECT_NE(note.find(line), std::string::npos) << note;
    screenshot(w, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/inductance_missing_io_port.png");

    // The item the line names, in BTN2's row menu of the electrode list.
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_simulation_options_page));
    settle();
    wxPGProperty* row = electrode_row(w, btn2);
    ASSERT_NE(row, nullptr);
    std::vector<std::string> labels;
    korGUIMainFrame::popup_menu_answerer = [&](wxMenu& menu) {
        labels = menu_labels(menu);
        wxMenuItem* item = menu.FindItem(2030);
        return item != nullptr && item->IsEnabled() ? 2030 : wxID_NONE;
    };
    right_click_row(*w.m_settings_prop_grid, row);
    korGUIMainFrame::popup_menu_answerer = nullptr;
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Choose IO endpoints for electrode"), labels.end());
    ASSERT_TRUE(pump_until([&] { return w.view->io_endpoint_mode; }));
    EXPECT_EQ(w.view->only_electrode, static_cast<int>(btn2) + 2);
}

// A current whose solve did not converge gives no number: the inductance column reads "not
// converged" in the electrode's row, and the note says why.
TEST_F(Main_Window_Test, AnUnconvergedInductanceShowsNoNumber) {
    auto cw = make_l_trace(200, 8, 300, 200);
    ASSERT_EQ(cw->solvers.size(), 1u);
    cw->solvers[0].name = "L trace";
    const std::string project = saved_project(*cw, "l_trace.korx");
    ASSERT_FALSE(project.empty());

    korGUIMainFrame& w = start(project);
    ASSERT_NO_FATAL_FAILURE(tick_inductance(w));
    const unsigned columns = w.m_results_prop_grid_manager->GetGrid()->GetColumnCount();
    struct Limit {
        Limit() { flow_solve_step_limit = 1; }
        ~Limit() { flow_solve_step_limit = 0; }
    } one_step;
    run_and_look(w);
    ASSERT_EQ(w.inductance_results.size(), 1u);
    EXPECT_FALSE(w.inductance_results[0].converged);
    wxPropertyGrid* grid = w.m_results_prop_grid_manager->GetGrid();
    ASSERT_GT(grid->GetColumnCount(), columns);
    const unsigned column = grid->GetColumnCount() - 1;
    std::vector<std::string> cells;
    for (wxPropertyGridIterator it = grid->GetIterator(); !it.AtEnd(); ++it) {
        const std::string text = text_of((*it)->GetCell(column).GetText());
        if (!text.empty()) cells.push_back(text);
    }
    EXPECT_EQ(cells, std::vector<std::string>{"not converged"});
    // The column is as wide as its text: the words are read whole, not cut to "not".
    {
        wxClientDC dc(grid);
        dc.SetFont(grid->GetFont());
        const int left = column == 0 ? 0 : grid->GetSplitterPosition(column - 1);
        const int right = column + 1 < grid->GetColumnCount() ? grid->GetSplitterPosition(column)
                                                             : std::max(grid->GetVirtualSize().x, grid->GetClientSize().x);
        EXPECT_GE(right - left, dc.GetTextExtent("not converged").x) << left << " " << right;
    }
    std::string note = text_of(w.m_results_note->GetLabel());
    std::replace(note.begin(), note.end(), '\n', ' ');
    EXPECT_NE(note.find("The inductance of L trace did not converge"), std::string::npos) << note;
    screenshot(w, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/inductance_not_converged.png");
}
