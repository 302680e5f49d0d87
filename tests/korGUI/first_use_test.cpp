// The main window as a new user meets it: the first-run dialog on a desktop with a window
// manager, one-click editing of the stack-up grid, the export's file type, the questions "Apply
// Changes" asks, layer materials, the default camera and an idle window's cost.
#include <sys/resource.h>
#include <wx/aui/auibook.h>
#include <wx/evtloop.h>
#include <wx/progdlg.h>
#include <wx/filename.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "command_test_support.h"
#include "gui_harness.h"
#include "floating_random_walk.h"
#include "korGL/korGL.h"
#include "korGUI/startup_preference_dialog.h"
#include "persistence/preferences.h"
#include "result_table.h"
#include "world.h"
#include "process_cpu_time.h"

using namespace gui_test;
namespace fs = std::filesystem;

namespace {

const std::string artifacts = std::string(KORVEL_BINARY_DIR) + "/test-artifacts/";

// The centre of a window on the screen.
wxPoint centre_on_screen(wxWindow& w) {
    const wxSize size = w.GetSize();
    return w.GetScreenPosition() + wxPoint(size.x / 2, size.y / 2);
}

// A real click of the system mouse, as a user's.
}  // namespace

// On a desktop the window manager maps the frame after the program asked for it. The dialog
// must come up over the frame and take the user's click; the unit chosen in it shows at once.
TEST_F(Main_Window_Test, FirstRunDialogUnderWindowManagerIsOnTopTakesTheClickAndAppliesTheUnit) {
    if (const char* why = std::getenv("KORVEL_TEST_NO_WINDOW_MANAGER")) GTEST_SKIP() << why;
    bool dialog_active = false, closed_by_click = false;
    std::string email_line_shown = "unchecked";
    Dialog_Answer answer{"Set default preferences for Korvel", "", wxID_OK};
    answer.run = true;
    answer.act = [&](wxDialog& d) {
        auto& p = dynamic_cast<Startup_Preference_Dialog&>(d);
        dialog_active = pump_until([&] { return shown_with_keyboard(d); }, std::chrono::seconds(5));
        settle();  // the window manager's stacking settles
        if (frame != nullptr) screenshot(*frame, artifacts + "first_run_dialog.png");
        email_line_shown = p.email_link->IsShown() ? "shown" : "hidden";
        ASSERT_TRUE(p.units_choice->IsShown() && p.units_choice->IsEnabled());
        choose(*p.units_choice, 1);  // inches
        ASSERT_TRUE(p.ok_button->IsShown() && p.ok_button->IsEnabled());
        // Where the user sees OK: a dialog behind the frame never gets this click.
        system_click(centre_on_screen(*p.ok_button));
        closed_by_click = pump_until([&] { return !d.IsModal(); }, std::chrono::seconds(3));
        if (!closed_by_click) d.EndModal(wxID_OK);  // the test must not hang
    };
    dialogs.expect(answer);
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project, true);
    EXPECT_TRUE(dialog_active) << "the dialog never had the focus";
    EXPECT_TRUE(closed_by_click) << "a click on OK where it shows did not reach the dialog";
    // No support address is set in the tests: no line offering to write to it.
    EXPECT_EQ(email_line_shown, "hidden");
    // The unit applies to the open window at once.
    EXPECT_TRUE(is_inches);
    EXPECT_EQ(text_of(w.m_statusbar->GetStatusText(0)), "Units in [inches]");
    EXPECT_TRUE(w.m_units_menu->FindItemByPosition(0)->IsChecked());
    EXPECT_EQ(text_of(w.m_x_min_label->GetLabel()), "Xmin: (in)");
    // ... laid out for its new text: none of the four extent labels is cut.
    for (wxStaticText* label : {w.m_x_min_label, w.m_x_max_label, w.m_y_min_label, w.m_y_max_label})
        EXPECT_GE(label->GetSize().x, label->GetBestSize().x) << text_of(label->GetLabel());
    // Every length of the stack-up grid, the layers' thickness too.
    int thickness_rows = 0;
    for (wxPropertyGridIterator it = w.m_stackup_prop_grid->GetIterator(wxPG_ITERATE_ALL); !it.AtEnd(); ++it) {
        if ((*it)->GetBaseName() != "thickness") continue;
        ++thickness_rows;
        EXPECT_EQ(text_of((*it)->GetLabel()), "Thickness (in)") << text_of((*it)->GetParent()->GetLabel());
    }
    EXPECT_EQ(thickness_rows, w.get_modified_stackup().get_number_of_layers());
}

// One click on a value in the stack-up grid opens its editor with the caret in it; the keys typed
// next go into the value.
TEST_F(Main_Window_Test, OneClickOnAStackupValueTakesTheTypedKeys) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    ensure_preferences_loaded();
    is_inches = false;
    w.build_project_tree();
    w.Raise();
    settle();
    wxPropertyGrid& grid = *w.m_stackup_prop_grid;
    ASSERT_TRUE(grid.IsShownOnScreen());
    // The overlay's thickness: the first "thickness" row from the top.
    wxPGProperty* row = nullptr;
    for (wxPropertyGridIterator it = grid.GetIterator(); !it.AtEnd() && row == nullptr; ++it)
        if ((*it)->GetBaseName() == "thickness" && (*it)->GetParent()->GetLabel().Contains("Plastic overlay")) row = *it;
    ASSERT_NE(row, nullptr);
    grid.EnsureVisible(row);
    settle();
    const wxRect cell = grid.GetPropertyRect(row, row);
    ASSERT_FALSE(cell.IsEmpty());
    // The value column: right of the splitter, on the row's line.
    const int splitter = grid.GetSplitterPosition();
    const wxPoint value_cell(splitter + (cell.GetRight() - splitter) / 2, cell.y + cell.height / 2);
    ASSERT_GT(value_cell.x, splitter);
    system_click(grid.GetPanel()->ClientToScreen(grid.CalcScrolledPosition(value_cell)));
    ASSERT_EQ(grid.GetSelection(), row);
    wxUIActionSimulator keys;
    keys.Char(WXK_END);
    for (int i = 0; i < 12; ++i) keys.Char(WXK_BACK);
    keys.Text("1.25");
    settle();
    keys.Char(WXK_RETURN);
    settle();
    const int overlay = w.get_modified_stackup().get_number_of_layers() - 1;
    EXPECT_NEAR(w.get_modified_stackup().layers[static_cast<size_t>(overlay)].thickness * 25.4, 1.25, 1e-9)
        << "the first keys after the click were lost";
    screenshot(w, artifacts + "stackup_one_click_edit.png");
}

// The example's top layer is its overlay: the finger rests on plastic, not on copper. Applying
// asks nothing and leaves the stack-up as it is.
TEST_F(Main_Window_Test, ApplyOnTheExampleDoesNotOfferADielectricOverItsOverlay) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    World& edited = w.get_modified_stackup();
    ASSERT_EQ(edited.layers.back().type, 0);
    edited.finger_probe.positions = {V3d(0.47, 0.67, 0.0)};  // resting on the overlay
    const size_t layers = edited.layers.size();
    w.set_stackup_changed(true);
    ASSERT_TRUE(w.m_apply_changes_button->IsShown() && w.m_apply_changes_button->IsEnabled());
    click(*w.m_apply_changes_button);  // an "Add dielectric" question would fail the test
    for (const auto& d : dialogs.seen) EXPECT_EQ(d.caption.find("Add dielectric"), std::string::npos) << d.caption;
    EXPECT_EQ(w.get_active_stackup().layers.size(), layers);
}

// "Export as csv": CSV is the default, and the typed extension decides the file type.
TEST_F(Main_Window_Test, ExportAsCsvWritesTheTypeTheNameSays) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    const fs::path out = fs::path(data_folder()) / "exports";
    fs::create_directories(out);
    struct Case {
        const char* typed;
        int filter;  // -1: the dialog's default
        const char* written;
        bool csv;
    };
    const Case cases[] = {
        {"results.csv", 0, "results.csv", true},   // typed .csv with the XML filter chosen
        {"bare", -1, "bare.csv", true},            // the default filter is CSV
        {"book.xml", 1, "book.xml", false},        // typed .xml with a CSV filter chosen
    };
    for (const Case& c : cases) {
        int default_filter = -1;
        dialogs.expect({"CSV export settings", "", wxID_OK});
        Dialog_Answer file{"Save File As", "", wxID_OK};
        const std::string path = (out / c.typed).string();
        file.act = [&default_filter, path, c](wxDialog& d) {
            auto& f = dynamic_cast<wxFileDialog&>(d);
            default_filter = f.GetFilterIndex();
            const wxFileName name(wxString::FromUTF8(path));
            f.SetDirectory(name.GetPath());
            f.SetFilename(name.GetFullName());
            f.SetPath(wxString::FromUTF8(path));
            f.wxFileDialogBase::SetPath(wxString::FromUTF8(path));
            if (c.filter >= 0) f.SetFilterIndex(c.filter);
        };
        dialogs.expect(file);
        ASSERT_TRUE(w.m_export_csv_button->IsShown() && w.m_export_csv_button->IsEnabled());
        bring_up_page_of(*w.m_export_csv_button);
        click(*w.m_export_csv_button);
        EXPECT_EQ(default_filter, 1) << "the CSV filter with a period comes first";
        const std::string text = read_file((out / c.written).string());
        ASSERT_FALSE(text.empty()) << c.written << " not written";
        if (c.csv) {
            EXPECT_EQ(text.rfind("sep=,", 0), 0u) << c.written;
        } else {
            EXPECT_NE(text.find("<Workbook"), std::string::npos) << c.written;
        }
    }
    EXPECT_FALSE(fs::exists(out / "bare"));
}

// A typed permittivity is no longer the material of the list; the example's core is PCB.
TEST_F(Main_Window_Test, TypedPermittivityShowsMaterialUndefinedAndTheExampleCoreIsPcb) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    wxPropertyGrid& grid = *w.m_stackup_prop_grid;
    auto material_of = [&](int layer) {
        wxPGProperty* entry = grid.GetPropertyByName(wxString::Format("%d", layer));
        if (entry == nullptr) return std::string("no row");
        for (unsigned i = 0; i < entry->GetChildCount(); ++i)
            if (entry->Item(i)->GetBaseName() == "layer_material") return text_of(entry->Item(i)->GetValueAsString());
        return std::string("no material row");
    };
    EXPECT_EQ(material_of(1), "PCB");      // FR4 core
    EXPECT_EQ(material_of(3), "Plastic");  // the overlay
    wxPGProperty* core = grid.GetPropertyByName("1");
    ASSERT_NE(core, nullptr);
    wxPGProperty* permittivity = nullptr;
    for (unsigned i = 0; i < core->GetChildCount(); ++i)
        if (core->Item(i)->GetBaseName() == "permittivity") permittivity = core->Item(i);
    ASSERT_NE(permittivity, nullptr);
    ASSERT_TRUE(type_into_property(grid, permittivity->GetName(), "4.5"));
    settle();
    EXPECT_DOUBLE_EQ(w.get_modified_stackup().layers[1].permittivity, 4.5);
    EXPECT_EQ(material_of(1), "Undefined");
}

// With the example open and nothing happening, the window costs (almost) nothing: the view draws
// no frames and the crosstalk worker sleeps. Measured over 30 s of the program's own event loop,
// then over 15 s with the crosstalk window open, which draws only when its analysis moves on.
TEST_F(Main_Window_Test, IdleWindowWithTheExampleOpenCostsAlmostNoCpu) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    ASSERT_TRUE(pump_until([&] { return w.view->IsShownOnScreen() && w.view->frames_drawn > 0; }));
    struct Case {
        const char* name;
        bool crosstalk;
        int seconds;
    };
    for (const Case c : {Case{"plain window", false, 30}, Case{"crosstalk window open", true, 15}}) {
        SCOPED_TRACE(c.name);
        if (c.crosstalk) {
            w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_simulation_results_page));
            settle();
            ASSERT_TRUE(w.m_crosstalk_analysis_button->IsShownOnScreen() && w.m_crosstalk_analysis_button->IsEnabled());
            system_click(centre_on_screen(*w.m_crosstalk_analysis_button));
            ASSERT_TRUE(pump_until([&] { return w.view->crosstalk_shown; }));
            // The pointer rests over the view, as a user's does while reading the window.
            wxUIActionSimulator().MouseMove(centre_on_screen(*w.view));
        }
        settle();  // the first frames and the overlay
        if (c.crosstalk) screenshot(w, artifacts + "idle_with_crosstalk_window.png");
        const uint64_t frames_before = w.view->frames_drawn;
        const double cpu_before = process_cpu_seconds();
        const auto wall_before = std::chrono::steady_clock::now();
        {
            wxEventLoop loop;
            wxTimer stop;
            stop.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { loop.Exit(); });
            stop.StartOnce(c.seconds * 1000);
            loop.Run();
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
        const double share = (process_cpu_seconds() - cpu_before) / wall;
        const uint64_t frames = w.view->frames_drawn - frames_before;
        std::cout << c.name << ", idle " << c.seconds << " s: " << frames << " frames, " << 100 * share << " % of a core"
                  << std::endl;
        EXPECT_LT(share, 0.05);
        EXPECT_LE(frames, 2u) << "an unchanged view kept drawing";
        // A change still draws.
        w.view->Refresh(false);
        EXPECT_TRUE(pump_until([&] { return w.view->frames_drawn > frames_before + frames; }));
    }
}

namespace {
// The folder the "Open Project" dialog starts in (the dialog is cancelled).
std::string open_dialog_folder(Dialog_Answerer& dialogs, korGUIMainFrame& w) {
    std::string folder = "not asked";
    Dialog_Answer open{"Choose a file to open", "", wxID_CANCEL};
    open.act = [&folder](wxDialog& d) { folder = text_of(dynamic_cast<wxFileDialog&>(d).wxFileDialogBase::GetDirectory()); };
    dialogs.expect(open);
    click_menu(w, {"File", "Open Project..."});
    return folder;
}
}  // namespace

// "Open Project" starts where the user's projects are, never in the program's own folder.
TEST_F(Main_Window_Test, OpenProjectStartsAtHomeWithoutAProject) {
    korGUIMainFrame& w = start();
    EXPECT_EQ(open_dialog_folder(dialogs, w), text_of(wxGetHomeDir()));
}

// Without a project shown, the folder of the project opened last that still exists.
TEST_F(Main_Window_Test, OpenProjectStartsInTheFolderOfTheLastProjectStillThere) {
    const fs::path older = fs::path(data_folder()) / "older projects";
    const fs::path newer = fs::path(data_folder()) / "newer projects";
    const fs::path gone = fs::path(data_folder()) / "removed since";
    fs::create_directories(older);
    fs::create_directories(newer);
    struct Case {
        std::vector<fs::path> recent;  // oldest first, as the list is kept
        std::string expected;
    };
    const Case cases[] = {
        {{older / "a.korx", newer / "b.korx"}, newer.string()},
        {{older / "a.korx", gone / "c.korx"}, older.string()},
        {{gone / "c.korx"}, text_of(wxGetHomeDir())},
    };
    for (const Case& c : cases) {
        load_preferences_file();
        const fs::path list = fs::path(get_preferences_path()).parent_path() / "recent_files.txt";
        fs::create_directories(list.parent_path());
        {
            std::ofstream out(list);
            for (const fs::path& f : c.recent) out << f.string() << "\n";
        }
        korGUIMainFrame& w = start();
        EXPECT_EQ(open_dialog_folder(dialogs, w), c.expected) << c.recent.back();
        close_window();
    }
}

TEST_F(Main_Window_Test, OpenProjectStartsInTheFolderOfTheProjectShown) {
    const std::string project = example_project("started.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    EXPECT_EQ(open_dialog_folder(dialogs, w), fs::path(project).parent_path().string());
}

// A run: the progress bar moves with the walks, the results page comes up, resistances read in
// the unit that suits them and coupling rows carry none of their own.
TEST_F(Main_Window_Test, RunShowsProgressThenTheResultsWithResistanceOnTheElectrodeRowsOnly) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    ASSERT_TRUE(w.get_active_stackup().resistance_enabled);
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_simulation_options_page));
    settle();
    for (size_t i = 0; i < w.get_electrode_count(); ++i) {
        const wxString key = wxString::Format("%zu", i);
        if (w.m_settings_prop_grid->GetPropertyByName(key) == nullptr) continue;
        const bool wanted = w.get_electrode_name(i) == "BTN1";
        change_property(*w.m_settings_prop_grid, key, !wanted);
        change_property(*w.m_settings_prop_grid, key, wanted);
    }
    w.set_max_simulation_iterations(60000);
    int most_progress = 0;
    for (int i = 0; i < 6; ++i)
        dialogs.on_next_progress([&most_progress](wxDialog& d) {
            auto* p = dynamic_cast<wxGenericProgressDialog*>(&d);
            if (p == nullptr || text_of(p->GetTitle()).rfind("Simulation 1/1", 0) != 0) return;
            pump_until([&] {
                most_progress = std::max(most_progress, p->GetValue());
                return !d.IsModal();
            }, std::chrono::seconds(60));
        });
    ASSERT_TRUE(w.m_run_simulation_button->IsShown() && w.m_run_simulation_button->IsEnabled());
    click(*w.m_run_simulation_button);
    EXPECT_EQ(w.m_side_notebook->GetSelection(), w.m_side_notebook->GetPageIndex(w.m_simulation_results_page));
    wxPropertyGrid* grid = w.m_results_prop_grid_manager->GetGrid();
    const Result_table table = w.get_results(false);
    const Simulation_result* btn1 = nullptr;
    for (const auto& r : table)
        if (r.name == "BTN1") btn1 = &r;
    ASSERT_NE(btn1, nullptr);
    ASSERT_TRUE(btn1->resistance_valid);
    // The trace: 0.5 mm wide, about 16 mm from the button to the board edge, 0.5 mΩ per square:
    // some 32 squares, 16 mΩ, in series with part of the button.
    EXPECT_GT(btn1->resistance, 0.010);
    EXPECT_LT(btn1->resistance, 0.025);
    wxPGProperty* row = grid->GetPropertyByName(std::to_string(btn1->index));
    ASSERT_NE(row, nullptr);
    auto resistance_cells = [&](wxPGProperty* p) {
        std::string found;
        for (unsigned c = 2; c < grid->GetColumnCount(); ++c) {
            const std::string text = text_of(p->GetCell(c).GetText());
            if (text.find("Ω") != std::string::npos) found += text;
        }
        return found;
    };
    EXPECT_NE(resistance_cells(row).find("mΩ"), std::string::npos) << resistance_cells(row);
    ASSERT_GT(row->GetChildCount(), 0u);
    for (unsigned i = 0; i < row->GetChildCount(); ++i) {
        wxPGProperty* coupling = row->Item(i);
        EXPECT_EQ(resistance_cells(coupling), "") << text_of(coupling->GetLabel());
        // The empty cell looks like its neighbours.
        for (unsigned c = 2; c < grid->GetColumnCount(); ++c)
            EXPECT_EQ(coupling->GetCell(c).GetBgCol(), coupling->GetCell(1).GetBgCol()) << "column " << c;
    }
    grid->Expand(row);
    screenshot(w, artifacts + "results_after_run.png");

    // A red cell says why: the pointer resting on the row shows it. A device profile whose
    // maximum lies below BTN1's capacitance makes the capacitance red and names that maximum.
    Device_Profile& profile = w.get_device_profile();
    profile.device_profile_active = true;
    profile.apply_limits_to_self_capacitance = true;
    profile.max_capacitance = 0.5 * btn1->capacitance;
    w.clear_cached_results();
    w.show_results();
    row = grid->GetPropertyByName(std::to_string(btn1->index));
    ASSERT_NE(row, nullptr);
    const std::string limit = text_of(w.format_capacitance(profile.max_capacitance * 1e12)) + " pF";
    EXPECT_NE(text_of(row->GetHelpString()).find("Capacitance in red: above the device profile's maximum capacitance, " + limit),
              std::string::npos)
        << text_of(row->GetHelpString());
    // Every row with a red uncertainty explains it; the rows without red say nothing.
    const Result_table shown = w.get_results(false);
    for (const auto& r : shown)
        for (const auto& c : r.children) {
            wxPGProperty* sub = nullptr;
            if (wxPGProperty* parent = grid->GetPropertyByName(std::to_string(r.index)))
                for (unsigned i = 0; i < parent->GetChildCount(); ++i)
                    if (text_of(parent->Item(i)->GetName()).ends_with("." + std::to_string(c.index)) ||
                        text_of(parent->Item(i)->GetBaseName()) == std::to_string(c.index))
                        sub = parent->Item(i);
            if (sub == nullptr) continue;
            const std::string help = text_of(sub->GetHelpString());
            if (c.uncertainty_too_large) {
                EXPECT_NE(help.find("Uncertainty in red: the uncertainty "), std::string::npos) << c.name << ": " << help;
            } else if (!c.exceeds_max && !c.out_of_range) {
                EXPECT_EQ(help, "") << c.name;
            }
        }
    // Whether the example's weak couplings come out red depends on the walks; the note of one
    // that does, built from its numbers: the spread and the change on touch in the unit shown and
    // how many times the one is the other, whether the table gives the spread in percent or not.
    struct Weak_case {
        bool percent;
        double change, spread;  // the spread in farads, or in percent of the change
        const char* note;
    };
    const Weak_case weak_cases[] = {
        {true, -0.2e-15, 150,
         "Uncertainty in red: the uncertainty 0.0003 pF is 1.5 times the change on touch -0.0002 pF, so it cannot "
         "be told from noise. Run the simulation longer or lower the stop error."},
        {false, 0.0069e-12, 0.083e-12,
         "Uncertainty in red: the uncertainty 0.083 pF is 12 times the change on touch 0.0069 pF, so it cannot be "
         "told from noise. Run the simulation longer or lower the stop error."},
        {true, 0.0069e-12, 100,
         "Uncertainty in red: the uncertainty 0.0069 pF is as large as the change on touch 0.0069 pF, so it cannot "
         "be told from noise. Run the simulation longer or lower the stop error."},
    };
    for (const Weak_case& c : weak_cases) {
        Simulation_result weak;
        weak.touched = true;
        weak.capacitance_touched = c.change;
        weak.uncertainty_touched = c.spread;
        weak.uncertainty_too_large = true;
        profile.uncertainty_display_percent = c.percent;
        EXPECT_EQ(text_of(w.red_cell_notes(weak, true, true, 1e12, "pF")), c.note);
    }
    // The help shows as the tooltip where the pointer rests.
    grid->EnsureVisible(row);
    settle();
    const wxRect cell = grid->GetPropertyRect(row, row);
    move_pointer(grid->ClientToScreen(wxPoint(cell.x + cell.width / 4, cell.y + cell.height / 2)));
    move_pointer(grid->ClientToScreen(wxPoint(cell.x + cell.width / 4 + 2, cell.y + cell.height / 2)));
    EXPECT_EQ(text_of(grid->GetToolTipText()), text_of(row->GetHelpString()));
}

namespace {

// What the user sees of a running walk, read every 100 ms until its dialog closes.
struct Progress_Reading {
    double seconds;
    double share;           // the bar, 0 to 1
    double remaining = -1;  // "Remaining time" in seconds, -1 while it says "Unknown"
};

double seconds_of(const std::string& clock) {
    unsigned h = 0, m = 0, s = 0;
    if (std::sscanf(clock.c_str(), "%u:%u:%u", &h, &m, &s) != 3) return -1;
    return 3600.0 * h + 60.0 * m + s;
}

// Every control of the dialog lies inside its client area, clear of the edges: nothing touches
// the title bar or is cut off at the bottom.
void expect_contents_inside(wxDialog& d, const std::string& when) {
    const wxRect client(wxPoint(0, 0), d.GetClientSize());
    for (wxWindow* child : d.GetChildren()) {
        if (!child->IsShown()) continue;
        const wxRect r = child->GetRect();
        const std::string what = text_of(child->GetLabel()) + " (" + text_of(child->GetClassInfo()->GetClassName()) + ")";
        EXPECT_GE(r.y, 4) << when << ": " << what << " touches the top edge";
        EXPECT_GE(r.x, 4) << when << ": " << what;
        EXPECT_LE(r.GetBottom(), client.GetBottom() - 2) << when << ": " << what << " is cut off";
        EXPECT_LE(r.GetRight(), client.GetRight() - 2) << when << ": " << what << " is cut off";
    }
}

std::vector<Progress_Reading> watch_walk(wxDialog& d, const std::string& shot) {
    std::vector<Progress_Reading> readings;
    auto* p = dynamic_cast<wxGenericProgressDialog*>(&d);
    if (p == nullptr) return readings;
    const auto start = std::chrono::steady_clock::now();
    bool shot_taken = false;
    pump_until([&] {
        if (!d.IsModal()) return true;
        Progress_Reading r{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                           static_cast<double>(p->GetValue()) / p->GetRange()};
        if (auto* remaining = dynamic_cast<wxStaticText*>(d.FindWindow("remaining_time")))
            r.remaining = seconds_of(text_of(remaining->GetLabel()));
        readings.push_back(r);
        if (!shot_taken && r.seconds > 2.0) {
            shot_taken = true;
            expect_contents_inside(d, shot);
            // The dialog with its frame from the window manager: the title bar above it.
            screenshot_of_screen(d.GetScreenRect().Inflate(0, 40), artifacts + shot);
        }
        pump_for(std::chrono::milliseconds(100));
        return false;
    }, std::chrono::seconds(120));
    return readings;
}

// What the user sees of a run's "Remaining time" and bar: the bar rises and never goes back and
// ends high, the time left is shown and counts down. How well the time left matches the run's
// pace is the estimate's own matter (tested with a scripted clock); on a machine whose load comes
// and goes it can rise for a while, so only its counting down is judged here.
void expect_sensible_progress(const std::vector<Progress_Reading>& readings, const std::string& what) {
    ASSERT_GE(readings.size(), 10u) << what;
    double last_share = 0, last_shown = -1;
    int estimates = 0, down = 0;
    for (const Progress_Reading& r : readings) {
        EXPECT_GE(r.share, last_share) << what << ": the bar went back at " << r.seconds << " s";
        last_share = r.share;
        if (r.remaining < 0) continue;
        ++estimates;
        if (last_shown >= 0 && r.remaining < last_shown) ++down;
        last_shown = r.remaining;
    }
    EXPECT_GT(estimates, 3) << what << ": no estimate of the time left was shown";
    EXPECT_GT(down, 0) << what << ": the time left never counted down";
    EXPECT_GT(last_share, 0.6) << what << ": the bar stayed low to the end";
}

}  // namespace

// Runs of the example on a desktop: in a run limited by time and in one limited by walks the
// bar moves with the run, "Remaining time" is shown and counts down, and the dialog ends with the
// run; the dialog of the second run is as large as its text and buttons.
TEST_F(Main_Window_Test, RunProgressUnderWindowManagerMovesAndCountsDown) {
    if (const char* why = std::getenv("KORVEL_TEST_NO_WINDOW_MANAGER")) GTEST_SKIP() << why;
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_simulation_options_page));
    settle();
    size_t btn1 = 0;
    for (size_t i = 0; i < w.get_electrode_count(); ++i) {
        const wxString key = wxString::Format("%zu", i);
        if (w.m_settings_prop_grid->GetPropertyByName(key) == nullptr) continue;
        const bool wanted = w.get_electrode_name(i) == "BTN1";
        if (wanted) btn1 = i;
        change_property(*w.m_settings_prop_grid, key, !wanted);
        change_property(*w.m_settings_prop_grid, key, wanted);
    }
    threads_to_use_while_simulating = 2;  // a share of the machine that stays steady
    w.set_min_relative_error(0);
    w.set_min_error(0);
    const double run_seconds = 6;
    w.set_limit_seconds_per_electrode();
    w.set_simulation_limit(static_cast<uint64_t>(run_seconds), true);

    std::vector<Progress_Reading> timed, counted;
    auto queue_watch = [&](std::vector<Progress_Reading>& into, const std::string& shot) {
        for (int i = 0; i < 3; ++i)  // floating electrodes, the walk, the resistance
            dialogs.on_next_progress([&into, shot](wxDialog& d) {
                if (text_of(d.GetTitle()).rfind("Simulation 1/1", 0) == 0) into = watch_walk(d, shot);
            });
    };
    queue_watch(timed, "progress_time_limited.png");
    ASSERT_TRUE(w.m_run_simulation_button->IsShown() && w.m_run_simulation_button->IsEnabled());
    click(*w.m_run_simulation_button);
    expect_sensible_progress(timed, "time-limited run");

    // The second run goes on from the walks made, for twice as many again: long enough to show
    // its estimate for seconds even when the machine's load eases. A first run that other
    // programs slowed made few walks, and twice those would be over in a moment once they stop:
    // the run goes on for as many more times as the machine was busier than idle (up to five).
    const uint64_t walks = w.get_electrode_solver(btn1)->walk_count;
    ASSERT_GT(walks, 0u);
    const uint64_t total = walks + static_cast<uint64_t>(2.0 * std::min(machine_slowness(), 5.0) * static_cast<double>(walks));
    w.set_limit_iterations_per_electrode();
    w.set_max_simulation_iterations(total);
    queue_watch(counted, "progress_walk_limited.png");
    ASSERT_TRUE(w.m_run_simulation_button->IsShown() && w.m_run_simulation_button->IsEnabled());
    bring_up_page_of(*w.m_run_simulation_button);
    click(*w.m_run_simulation_button);
    expect_sensible_progress(counted, "walk-limited run");
    EXPECT_EQ(w.get_electrode_solver(btn1)->walk_count, total);
    EXPECT_EQ(w.m_side_notebook->GetSelection(), w.m_side_notebook->GetPageIndex(w.m_simulation_results_page));
}

// A run of two electrodes: the first one's "Remaining time" counts the second one too; one
// progress dialog shows at a time; afterwards the keys go to the results table, not into
// "Series R (Ohm)".
TEST_F(Main_Window_Test, RemainingTimeCountsTheWholeRunInOneDialogAtATimeUnderWindowManager) {
    if (const char* why = std::getenv("KORVEL_TEST_NO_WINDOW_MANAGER")) GTEST_SKIP() << why;
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_simulation_options_page));
    settle();
    for (size_t i = 0; i < w.get_electrode_count(); ++i) {
        const wxString key = wxString::Format("%zu", i);
        if (w.m_settings_prop_grid->GetPropertyByName(key) == nullptr) continue;
        const bool wanted = w.get_electrode_name(i) == "BTN1" || w.get_electrode_name(i) == "BTN2";
        change_property(*w.m_settings_prop_grid, key, !wanted);
        change_property(*w.m_settings_prop_grid, key, wanted);
    }
    w.get_active_stackup().resistance_enabled = false;
    threads_to_use_while_simulating = 2;
    w.set_min_relative_error(0);
    w.set_min_error(0);
    const double per_electrode = 5;
    w.set_limit_seconds_per_electrode();
    w.set_simulation_limit(static_cast<uint64_t>(per_electrode), true);

    std::vector<Progress_Reading> first, second;
    size_t overlapping = 0, progress_dialogs = 0;
    for (int i = 0; i < 3; ++i)  // floating electrodes, then the two walks
        dialogs.on_next_progress([&](wxDialog& d) {
            ++progress_dialogs;
            for (wxWindow* top : wxTopLevelWindows)
                if (top != &d && top->IsShown() && dynamic_cast<wxGenericProgressDialog*>(top) != nullptr) ++overlapping;
            const std::string title = text_of(d.GetTitle());
            if (title.rfind("Simulation 1/2", 0) == 0) first = watch_walk(d, "progress_first_of_two.png");
            else if (title.rfind("Simulation 2/2", 0) == 0) second = watch_walk(d, "progress_second_of_two.png");
        });
    ASSERT_TRUE(w.m_run_simulation_button->IsShown() && w.m_run_simulation_button->IsEnabled());
    click(*w.m_run_simulation_button);
    EXPECT_EQ(progress_dialogs, 3u);
    EXPECT_EQ(overlapping, 0u) << "a progress dialog came up over another";
    expect_sensible_progress(first, "first of two");
    expect_sensible_progress(second, "second of two");
    // Each walk is limited by its own clock and its bar follows that clock: past the middle of
    // the first walk, what is left of it alone is below half its limit, while the whole run
    // still has at least as long to go as the first walk has run (whatever the machine's pace,
    // the second walk lasts its limit too).
    int judged = 0;
    for (const Progress_Reading& r : first) {
        if (r.share < 0.5 || r.remaining < 0) continue;
        ++judged;
        EXPECT_GE(r.remaining, r.share * per_electrode - 1) << "the second walk is not counted, at " << r.seconds << " s";
    }
    EXPECT_GT(judged, 0) << "no estimate in the second half of the first walk";
    settle();
    EXPECT_NE(wxWindow::FindFocus(), w.m_series_r_field) << "the keys would replace the series resistance";
    EXPECT_EQ(wxWindow::FindFocus(), w.m_results_prop_grid_manager->GetGrid());
}

// A project that uses its 3D models shows "Use 3D Models" ticked when opened again.
TEST_F(Main_Window_Test, ReopenedProjectShowsItsUseOfModels) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    EXPECT_FALSE(w.m_3d_models_check->GetValue());
    w.get_modified_stackup().use_3D_models = true;
    w.get_active_stackup().use_3D_models = true;
    const std::string saved = (fs::path(project).parent_path() / "models.korx").string();
    dialogs.expect({"Save File As", "", wxID_OK, std::nullopt, saved});
    click_menu(w, {"File", "Save Project As..."});
    ASSERT_TRUE(fs::exists(saved));
    w.m_3d_models_check->SetValue(false);  // the box alone, as a stale display would show it
    dialogs.expect({"Choose a file to open", "", wxID_OK, std::nullopt, saved});
    click_menu(w, {"File", "Open Project..."});
    EXPECT_TRUE(w.get_modified_stackup().use_3D_models);
    EXPECT_TRUE(w.m_3d_models_check->GetValue());
}

namespace {

// The lines of a program's error output in which GTK complains, one per line.
std::string gtk_complaints(const std::string& output) {
    std::string found;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.find("Gtk-CRITICAL") != std::string::npos || line.find("Gtk-WARNING") != std::string::npos)
            found += line + "\n";
    return found;
}

}  // namespace

// On a desktop the window starts, opens a project and lays out its pages without a GTK warning
// (a control given less room than it needs makes GTK complain), at its default size and made
// smaller or larger than the screen; at the default size the side pages' labels and headings
// are not cut off.
TEST_F(Main_Window_Test, DefaultLayoutUnderWindowManagerRaisesNoGtkWarningsAndClipsNoLabel) {
    if (const char* why = std::getenv("KORVEL_TEST_NO_WINDOW_MANAGER")) GTEST_SKIP() << why;
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    // From before the frame exists: GTK lays the frame out first while the window manager maps
    // it and the project opens, before any of the window's own layout runs.
    testing::internal::CaptureStderr();
    korGUIMainFrame& w = start(project);
    settle();
    std::vector<std::string> clipped;
    for (size_t page = 0; page < w.m_side_notebook->GetPageCount(); ++page) {
        w.m_side_notebook->SetSelection(page);
        settle();
        wxWindow* shown = w.m_side_notebook->GetPage(page);
        ASSERT_TRUE(shown->IsShownOnScreen()) << "page " << page;
        screenshot(*shown, artifacts + "default_layout_page" + std::to_string(page) + ".png");
        // Every visible label, check box and button gets the width its text needs and lies
        // inside the page.
        std::function<void(wxWindow*)> visit = [&](wxWindow* win) {
            for (wxWindow* child : win->GetChildren()) {
                if (!child->IsShown()) continue;
                const bool text_control = dynamic_cast<wxStaticText*>(child) || dynamic_cast<wxCheckBox*>(child) ||
                                          dynamic_cast<wxButton*>(child) || dynamic_cast<wxRadioButton*>(child);
                if (text_control && !child->GetLabel().empty()) {
                    const wxRect on_page(shown->ScreenToClient(child->GetScreenPosition()), child->GetSize());
                    if (child->GetSize().x < child->GetBestSize().x || on_page.GetRight() >= shown->GetClientSize().x)
                        clipped.push_back(text_of(child->GetLabel()));
                }
                visit(child);
            }
        };
        visit(shown);
    }
    // The headings of the stack-up grid span the grid; a property's name fits left of the
    // splitter.
    w.m_side_notebook->SetSelection(static_cast<size_t>(w.m_side_notebook->GetPageIndex(w.m_project_editor_page)));
    settle();
    wxPropertyGrid& grid = *w.m_stackup_prop_grid;
    for (wxPropertyGridIterator it = grid.GetIterator(wxPG_ITERATE_VISIBLE); !it.AtEnd(); ++it) {
        const wxPGProperty* p = *it;
        const int text = grid.GetTextExtent(p->GetLabel()).x;
        const int room = p->IsCategory() ? grid.GetClientSize().x - 2 * grid.GetMarginWidth()
                                         : grid.GetSplitterPosition() - grid.GetMarginWidth() * (static_cast<int>(p->GetDepth()));
        if (text > room) clipped.push_back(text_of(p->GetLabel()));
    }
    EXPECT_EQ(gtk_complaints(testing::internal::GetCapturedStderr()), "") << "starting at the default size";
    for (const std::string& c : clipped) ADD_FAILURE() << "cut off at the default size: " << c;

    // A user's smaller window, and one larger than this screen.
    w.Maximize(false);
    EXPECT_TRUE(pump_until([&] { return !w.IsMaximized(); })) << "the window stayed maximized";
    for (const wxSize size : {wxSize(1024, 768), wxSize(2000, 1500)}) {
        const std::string at = std::to_string(size.x) + "x" + std::to_string(size.y);
        testing::internal::CaptureStderr();
        w.SetSize(size);
        pump_until([&] { return std::abs(w.GetSize().x - size.x) <= 10 && std::abs(w.GetSize().y - size.y) <= 40; });
        settle();
        for (size_t page = 0; page < w.m_side_notebook->GetPageCount(); ++page) {
            w.m_side_notebook->SetSelection(page);
            settle();
        }
        screenshot_of_screen(w.GetScreenRect(), artifacts + "layout_" + at + ".png");
        EXPECT_EQ(gtk_complaints(testing::internal::GetCapturedStderr()), "") << "at " << at;
        EXPECT_NEAR(w.GetSize().x, size.x, 10) << at;
        EXPECT_NEAR(w.GetSize().y, size.y, 40) << at;
    }
}

// With the device profile on, the side notebook has four tabs. Whichever page is chosen (the
// results, as after a run), at the default window size and at 800 x 600, the "Project editor"
// tab lies inside the notebook, in sight, and a real click on it brings its page up.
TEST_F(Main_Window_Test, ProjectEditorTabStaysInSightWithTheDeviceProfileOnUnderWindowManager) {
    if (const char* why = std::getenv("KORVEL_TEST_NO_WINDOW_MANAGER")) GTEST_SKIP() << why;
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    settle();
    // The device profile's page is laid out without a GTK complaint (a field given a negative
    // width), at either size.
    testing::internal::CaptureStderr();
    click_menu(w, {"Device", "Enable/disable device profile"});
    struct Told {
        ~Told() { EXPECT_EQ(gtk_complaints(testing::internal::GetCapturedStderr()), "") << "with the device profile"; }
    } told;
    ASSERT_EQ(w.m_side_notebook->GetPageCount(), 4u);
    for (const wxSize size : {wxDefaultSize, wxSize(800, 600)}) {
        const std::string at = size == wxDefaultSize ? std::string("default") : "800x600";
        if (size != wxDefaultSize) {
            w.Maximize(false);
            EXPECT_TRUE(pump_until([&] { return !w.IsMaximized(); })) << "the window stayed maximized";
            w.SetSize(size);
            pump_until([&] { return std::abs(w.GetSize().x - size.x) <= 10 && std::abs(w.GetSize().y - size.y) <= 40; });
        }
        settle();
        for (size_t page = w.m_side_notebook->GetPageCount(); page-- > 1;) {
            w.m_side_notebook->SetSelection(page);
            settle();
            wxAuiTabCtrl* tabs = nullptr;
            int index = -1;
            ASSERT_TRUE(w.m_side_notebook->FindTab(w.m_project_editor_page, &tabs, &index));
            // The strip lays its tabs out on its next paint, which a busy machine may bring late.
            pump_until([&] { return wxRect(tabs->GetClientSize()).Contains(tabs->GetPage(static_cast<size_t>(index)).rect); });
            const wxRect tab = tabs->GetPage(static_cast<size_t>(index)).rect;
            const wxPoint middle(tab.x + tab.width / 2, tab.y + tab.height / 2);
            const std::string where = at + ", page " + std::to_string(page) + " chosen";
            // Tabs scrolled out of sight keep the place where they were last drawn: the strip's
            // own hit test says what a click there reaches.
            wxWindow* hit = nullptr;
            EXPECT_TRUE(tabs->TabHitTest(middle.x, middle.y, &hit) && hit == w.m_project_editor_page) << where;
            EXPECT_TRUE(wxRect(tabs->GetClientSize()).Contains(tab)) << where;
            EXPECT_TRUE(w.m_side_notebook->GetScreenRect().Contains(tabs->ClientToScreen(middle))) << where;
            if (page == 3) screenshot_of_screen(w.GetScreenRect(), artifacts + "device_profile_tabs_" + at + ".png");
            ASSERT_TRUE(tabs->IsShownOnScreen() && tabs->IsEnabled());
            system_click(tabs->ClientToScreen(middle));
            pump_until([&] { return w.m_side_notebook->GetSelection() == 0; });
            EXPECT_EQ(w.m_side_notebook->GetSelection(), 0) << where << ": the click did not bring up the project editor";
        }
    }
}
