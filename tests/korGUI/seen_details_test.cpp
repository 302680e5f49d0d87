// Details a user meets on the way, each through real clicks and keys: the two "Stackup changed"
// questions, Escape in the new-project wizard, the DXF preview with nothing ticked and the
// extent labels after the first-run dialog.
#include <wx/aui/auibook.h>
#include <wx/uiaction.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>

#include "command_test_support.h"
#include "screen_grab.h"
#include "cube_overworld.h"
#include "floating_random_walk.h"
#include "gdal_interface/dxf_reader.h"
#include "import/gerber_raster.h"
#include "korGL/korGL.h"
#include "korGUI/dxf_wizard.h"
#include "korGUI/main_window_layer_menu.h"
#include "korGUI/new_project_wizard.h"
#include "korGUI/startup_preference_dialog.h"
#include "persistence/preferences.h"
#include "resistance.h"
#include "world.h"

using namespace gui_test;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

const std::string artifacts = std::string(KORVEL_BINARY_DIR) + "/test-artifacts/";

// A message box of this caption let show for real: the caller's act answers it inside its loop.
Dialog_Answer shown_for_real(const std::string& caption) {
    Dialog_Answer a{caption, "", wxID_CANCEL};
    a.run = true;
    return a;
}

// Answers the next message box of this caption by a real click on the button labelled `press`,
// once the box is up and active; `labels` gets the labels of its buttons.
void expect_click(Dialog_Answerer& dialogs, const std::string& caption, const std::string& press,
                  std::set<std::string>& labels, const std::string& png) {
    Dialog_Answer a = shown_for_real(caption);
    a.act = [press, &labels, png](wxDialog& d) {
        EXPECT_TRUE(pump_until([&] { return shown_with_keyboard(d); }, seconds(5)));
        settle();
        std::function<void(wxWindow&)> collect = [&](wxWindow& win) {
            for (wxWindow* c : win.GetChildren()) {
                if (auto* b = dynamic_cast<wxButton*>(c); b != nullptr && b->IsShown())
                    labels.insert(text_of(wxStripMenuCodes(b->GetLabel())));
                collect(*c);
            }
        };
        collect(d);
        screenshot_of_screen(d.GetScreenRect(), artifacts + png);
        wxButton* b = find_button(d, press);
        if (b == nullptr) {
            ADD_FAILURE() << "no button " << press;
            d.EndModal(wxID_CANCEL);
            return;
        }
        real_click(*b, milliseconds(0));
        if (!pump_until([&] { return !d.IsModal(); }, seconds(3))) {
            ADD_FAILURE() << "the click on " << press << " did not end the dialog";
            d.EndModal(wxID_CANCEL);
        }
    };
    dialogs.expect(a);
}

// Answers the next message box of this caption with `decline` (a key, a click) once it is up;
// `ended` tells whether that ended it (otherwise the box is closed, so that no test hangs).
void expect_declined(Dialog_Answerer& dialogs, const std::string& caption, std::function<void(wxDialog&)> decline,
                     bool& ended, const std::string& png = "") {
    Dialog_Answer a = shown_for_real(caption);
    a.act = [decline, &ended, png](wxDialog& d) {
        EXPECT_TRUE(pump_until([&] { return d.IsShownOnScreen(); }));
        // Mapped and given the keyboard by the window manager.
        if (under_window_manager()) pump_until([&] { return shown_with_keyboard(d); }, seconds(5));
        settle();
        if (!png.empty()) screenshot_of_screen(d.GetScreenRect(), artifacts + png);
        decline(d);
        ended = pump_until([&] { return !d.IsModal(); });
        if (!ended) d.EndModal(wxID_CANCEL);
    };
    dialogs.expect(a);
}

// The prompt's clock stands still while it lives: page switches take no time on it.
struct Still_Prompt_Clock {
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    Still_Prompt_Clock() {
        korGUIMainFrame::prompt_clock = [this] { return now; };
    }
    ~Still_Prompt_Clock() { korGUIMainFrame::prompt_clock = [] { return std::chrono::steady_clock::now(); }; }
};

size_t electrode_named(korGUIMainFrame& w, const std::string& name) {
    for (size_t i = 0; i < w.get_electrode_count(); ++i)
        if (w.get_electrode_name(i) == name) return i;
    ADD_FAILURE() << "no electrode " << name;
    return 0;
}

}  // namespace

// Leaving the project editor with an edit not yet applied asks whether to apply it, and
// "Run Simulation" asks whether to apply it before the run: each button says what it does, and
// does it.
TEST_F(Main_Window_Test, StackupQuestionsButtonsSayWhatTheyDoUnderWindowManager) {
    if (const char* why = std::getenv("KORVEL_TEST_NO_WINDOW_MANAGER")) GTEST_SKIP() << why;
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    w.Raise();
    Still_Prompt_Clock still;
    w.m_side_notebook->SetSelection(static_cast<size_t>(w.m_side_notebook->GetPageIndex(w.m_simulation_options_page)));
    settle();
    for (size_t i = 0; i < w.get_electrode_count(); ++i)
        change_property(*w.m_settings_prop_grid, wxString::Format("%zu", i), w.get_electrode_name(i) == "BTN1");
    w.set_max_simulation_iterations(1000);
    for (World* s : {&w.get_active_stackup(), &w.get_modified_stackup()}) s->resistance_enabled = false;
    click_tab(w, w.m_project_editor_page);
    const double applied = w.get_active_stackup().layers[1].thickness;
    ASSERT_TRUE(change_property(*w.m_stackup_prop_grid, "1.thickness", applied + 0.01));
    ASSERT_TRUE(w.stackup_changed);

    std::set<std::string> tab_buttons, run_buttons;
    // Leaving the tab: "Not Now" leaves the edit unapplied.
    expect_click(dialogs, "Stackup changed", "Not Now", tab_buttons, "stackup_question_tab.png");
    click_tab(w, w.m_simulation_options_page);
    EXPECT_TRUE(dialogs.answers.empty());
    EXPECT_EQ(tab_buttons, (std::set<std::string>{"Apply Changes", "Not Now"}));
    EXPECT_TRUE(w.stackup_changed);
    EXPECT_EQ(w.get_active_stackup().layers[1].thickness, applied);
    EXPECT_EQ(w.m_side_notebook->GetCurrentPage(), w.m_simulation_options_page);

    // "Run Without Them" runs on the stack-up applied before, and leaves the edit pending.
    expect_click(dialogs, "Stackup changed", "Run Without Them", run_buttons, "stackup_question_run.png");
    real_click(*w.m_run_simulation_button);
    ASSERT_TRUE(pump_until([&w] { return w.m_side_notebook->GetCurrentPage() == w.m_simulation_results_page; },
                           seconds(120)));
    EXPECT_EQ(run_buttons, (std::set<std::string>{"Apply and Run", "Run Without Them", "Cancel"}));
    EXPECT_TRUE(w.stackup_changed);
    EXPECT_EQ(w.get_active_stackup().layers[1].thickness, applied);
    EXPECT_GT(w.get_overworld()->solvers.at(electrode_named(w, "BTN1")).walk_count, 0u);

    // Back and on again after the quiet second: "Apply Changes" applies, and runs nothing.
    click_tab(w, w.m_project_editor_page);
    still.now += seconds(2);
    tab_buttons.clear();
    dialogs.expect({"Message", "Applying the changes discards the simulation results", wxID_NO});
    expect_click(dialogs, "Stackup changed", "Apply Changes", tab_buttons, "stackup_question_tab_apply.png");
    click_tab(w, w.m_simulation_options_page);
    EXPECT_TRUE(pump_until([&] { return dialogs.answers.empty(); }));
    EXPECT_FALSE(w.stackup_changed);
    EXPECT_DOUBLE_EQ(w.get_active_stackup().layers[1].thickness, applied + 0.01);
    EXPECT_EQ(w.get_overworld()->solvers.at(electrode_named(w, "BTN1")).walk_count, 0u) << "the apply ran a simulation";
    screenshot(w, artifacts + "stackup_question_after_apply.png");
}

// The question on leaving the project editor with an edit unapplied is declined by Escape as by
// "Not Now": the edit stays unapplied and the page changes.
TEST_F(Main_Window_Test, TabStackupQuestionEscapedIsNotNowUnderWindowManager) {
    if (const char* why = std::getenv("KORVEL_TEST_NO_WINDOW_MANAGER")) GTEST_SKIP() << why;
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    w.Raise();
    Still_Prompt_Clock still;
    click_tab(w, w.m_project_editor_page);
    const double applied = w.get_active_stackup().layers[1].thickness;
    ASSERT_TRUE(change_property(*w.m_stackup_prop_grid, "1.thickness", applied + 0.01));
    ASSERT_TRUE(w.stackup_changed);
    bool ended = false;
    expect_declined(dialogs, "Stackup changed", [](wxDialog&) { wxUIActionSimulator().Char(WXK_ESCAPE); }, ended,
                    "stackup_question_tab_escape.png");
    click_tab(w, w.m_simulation_options_page);
    EXPECT_TRUE(pump_until([&] { return dialogs.answers.empty(); }));
    EXPECT_TRUE(ended) << "Escape left the question open";
    EXPECT_TRUE(w.stackup_changed);
    EXPECT_EQ(w.get_active_stackup().layers[1].thickness, applied);
    EXPECT_EQ(w.m_side_notebook->GetCurrentPage(), w.m_simulation_options_page);
}

// The question of "Run Simulation" can be declined: its Cancel, Escape and the window manager's
// close (as its title bar's close button asks) end it with nothing run and nothing applied.
TEST_F(Main_Window_Test, RunsStackupQuestionClosedOrEscapedRunsNothingUnderWindowManager) {
    if (const char* why = std::getenv("KORVEL_TEST_NO_WINDOW_MANAGER")) GTEST_SKIP() << why;
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    w.Raise();
    w.set_max_simulation_iterations(1000);
    click_tab(w, w.m_project_editor_page);
    const double applied = w.get_active_stackup().layers[1].thickness;
    ASSERT_TRUE(change_property(*w.m_stackup_prop_grid, "1.thickness", applied + 0.01));
    ASSERT_TRUE(w.stackup_changed);
    dialogs.expect({"Stackup changed", "applies them without running a simulation", wxID_NO});  // "Not Now"
    click_tab(w, w.m_simulation_options_page);
    ASSERT_EQ(w.m_side_notebook->GetCurrentPage(), w.m_simulation_options_page);

    struct Way {
        const char* name;
        std::function<void(wxDialog&)> decline;
    };
    const std::vector<Way> ways = {
        {"Cancel", [](wxDialog& d) {
             if (wxButton* b = find_button(d, "Cancel")) real_click(*b, milliseconds(0));
             else ADD_FAILURE() << "no Cancel";
         }},
        {"Escape", [](wxDialog&) { wxUIActionSimulator().Char(WXK_ESCAPE); }},
        {"the title bar's close", [](wxDialog& d) {
             EXPECT_TRUE(window_manager_close(text_of(d.GetTitle()))) << "the window manager does not list the question";
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        bool ended = false;
        expect_declined(dialogs, "Stackup changed", way.decline, ended);
        const size_t seen = dialogs.seen.size();
        // The click goes to the frame once the window manager has given it back the focus.
        w.Raise();
        ASSERT_TRUE(pump_until([&] { return shown_with_keyboard(w); }));
        real_click(*w.m_run_simulation_button);
        ASSERT_TRUE(pump_until([&] { return dialogs.answers.empty(); })) << "the question never came";
        settle();
        EXPECT_TRUE(ended) << "the question stayed";
        for (size_t i = seen; i < dialogs.seen.size(); ++i)
            EXPECT_EQ(dialogs.seen[i].caption, "Stackup changed") << "the run went on";
        EXPECT_TRUE(w.stackup_changed);
        EXPECT_EQ(w.get_active_stackup().layers[1].thickness, applied);
        EXPECT_EQ(w.get_overworld()->solvers.at(electrode_named(w, "BTN1")).walk_count, 0u);
        EXPECT_EQ(w.m_side_notebook->GetCurrentPage(), w.m_simulation_options_page);
    }
}

// "Choose IO endpoints for electrode" is named by the advice as the item of the electrode's
// menu: a real right-click opens that menu on every cell of its row in the electrode list (the
// name, the tick), and on its copper in the view whichever side page is shown.
TEST_F(Main_Window_Test, ElectrodeMenuOpensOnEveryCellOfItsRowAndOnItsCopperUnderWindowManager) {
    if (const char* why = std::getenv("KORVEL_TEST_NO_WINDOW_MANAGER")) GTEST_SKIP() << why;
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    w.Raise();
    ASSERT_TRUE(pump_until([&] { return shown_with_keyboard(w); }));
    std::vector<std::string> labels;
    std::string named;
    size_t menus = 0;
    korGUIMainFrame::popup_menu_answerer = [&](wxMenu& menu) {
        ++menus;
        labels = menu_labels(menu);
        named = menu_client_text(&menu);
        return wxID_NONE;
    };
    wxUIActionSimulator sim;
    auto right_click = [&](const wxPoint& at) {
        labels.clear();
        named.clear();
        move_pointer(at);
        sim.MouseClick(wxMOUSE_BTN_RIGHT);
        return pump_until([&] { return !labels.empty(); }, seconds(3));
    };
    auto has_io_item = [&] {
        if (std::find(labels.begin(), labels.end(), "Choose IO endpoints for electrode") != labels.end()) return true;
        std::string all;
        for (const auto& l : labels) all += l + "|";
        ADD_FAILURE() << "the menu: " << all;
        return false;
    };
    auto names_electrode = [&](size_t e) { return !named.empty() && wxString::FromUTF8(named).AfterLast('.') == wxString::Format("%zu", e); };

    click_tab(w, w.m_simulation_options_page);
    const size_t btn2 = electrode_named(w, "BTN2");
    wxPropertyGrid& grid = *w.m_settings_prop_grid;
    wxPGProperty* row = electrode_row(w, btn2);
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(grid.IsShownOnScreen() && grid.IsEnabled());
    const wxRect cell = grid.GetPropertyRect(row, row);
    const int splitter = grid.GetSplitterPosition();
    for (const auto& [what, x] : {std::pair<const char*, int>{"name", splitter / 2},
                                  {"tick", splitter + (cell.GetRight() - splitter) / 2}}) {
        SCOPED_TRACE(what);
        // Where the pointer lands as the grid reads it: the grid's own screen position can be off
        // by the window manager's frame (it sits in a box), so the point is corrected once.
        const wxPoint want = grid.CalcScrolledPosition(wxPoint(x, cell.y + cell.height / 2));
        wxPoint at = grid.ClientToScreen(want);
        sim.MouseMove(at);
        ASSERT_TRUE(pump_until([&] { return wxGetMousePosition() == at; }));
        at += want - grid.ScreenToClient(wxGetMousePosition());
        EXPECT_TRUE(right_click(at)) << "no menu";
        EXPECT_TRUE(has_io_item());
        EXPECT_TRUE(names_electrode(btn2)) << named;
        EXPECT_EQ(grid.GetLabelEditor(), nullptr) << "the name editor opened";
        settle();
        // A second right click soon after, once the window has handled the first: the toolkit
        // reports it as a double click, not as a press. The menu again, never the name's editor.
        {
            const Double_Click_Time quick(seconds(30));
            int doubles = 0;
            const auto count_double = [&doubles](wxMouseEvent& e) {
                ++doubles;
                e.Skip();
            };
            grid.Bind(wxEVT_RIGHT_DCLICK, count_double);
            for (int click = 1; click <= 2; ++click) {
                const size_t before = menus;
                sim.MouseClick(wxMOUSE_BTN_RIGHT);
                EXPECT_TRUE(pump_until([&] { return menus > before; }, seconds(3))) << "no menu at click " << click;
                settle();
            }
            grid.Unbind(wxEVT_RIGHT_DCLICK, count_double);
            EXPECT_EQ(doubles, 1) << "the toolkit saw no double click";
            EXPECT_TRUE(names_electrode(btn2)) << named;
            EXPECT_EQ(grid.GetLabelEditor(), nullptr) << "the name editor opened on the second right click";
        }
    }

    // The view: a point of its middle row over an electrode, found by hovering.
    korGL& view = *w.view;
    int hovered = -1;
    view.Bind(view_evt_hover, [&hovered](wxCommandEvent& e) {
        hovered = e.GetInt();
        e.Skip();
    });
    const int W = view.get_view_width(), H = view.get_view_height();
    wxPoint over(-1, -1);
    for (int k = 1; k < 16 && over.x < 0; ++k) {
        const wxPoint p(W * k / 16, H / 2);
        hovered = -1;
        sim.MouseMove(view.ClientToScreen(p));
        pump_until([&] { return hovered >= 0; }, seconds(3));
        if (hovered >= 2) over = p;
    }
    ASSERT_GE(over.x, 0) << "no electrode under the view's middle row";
    const size_t electrode = static_cast<size_t>(hovered - 2);
    for (wxWindow* page : {w.m_simulation_options_page, w.m_simulation_results_page}) {
        SCOPED_TRACE(text_of(w.m_side_notebook->GetPageText(static_cast<size_t>(w.m_side_notebook->GetPageIndex(page)))));
        click_tab(w, page);
        EXPECT_TRUE(right_click(view.ClientToScreen(over))) << "no menu";
        EXPECT_TRUE(has_io_item());
        EXPECT_TRUE(names_electrode(electrode)) << named;
    }
    korGUIMainFrame::popup_menu_answerer = nullptr;
}

// A second click on a selected electrode's name opens its editor on the name, selected, so the
// keys typed replace it and Enter renames the electrode.
TEST_F(Main_Window_Test, QueueListNameEditorOpensOnTheNameUnderWindowManager) {
    if (const char* why = std::getenv("KORVEL_TEST_NO_WINDOW_MANAGER")) GTEST_SKIP() << why;
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    w.Raise();
    click_tab(w, w.m_simulation_options_page);
    const size_t btn2 = electrode_named(w, "BTN2");
    wxPropertyGrid& grid = *w.m_settings_prop_grid;
    wxPGProperty* row = electrode_row(w, btn2);
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(grid.IsShownOnScreen() && grid.IsEnabled());
    const wxRect cell = grid.GetPropertyRect(row, row);
    const wxPoint name_cell(grid.GetSplitterPosition() / 2, cell.y + cell.height / 2);
    for (int click = 0; click < 2; ++click) system_click(grid.GetPanel()->ClientToScreen(grid.CalcScrolledPosition(name_cell)));
    wxTextCtrl* editor = grid.GetLabelEditor();
    ASSERT_NE(editor, nullptr) << "no name editor after two clicks on the name";
    screenshot(w, artifacts + "queue_list_name_editor.png");
    EXPECT_EQ(text_of(editor->GetValue()), "BTN2");
    long from = 0, to = 0;
    editor->GetSelection(&from, &to);
    EXPECT_EQ(to - from, 4) << "the name is not selected";
    wxUIActionSimulator keys;
    keys.Text("Slider");
    keys.Char(WXK_RETURN);
    settle();
    EXPECT_EQ(w.get_electrode_name(btn2), "Slider");
    row = electrode_row(w, btn2);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(text_of(row->GetLabel()), "Slider");
}

// Escape closes the new-project wizard as Cancel does, wherever the focus is in it.
TEST_F(Main_Window_Test, EscapeClosesTheNewProjectWizardUnderWindowManager) {
    if (const char* why = std::getenv("KORVEL_TEST_NO_WINDOW_MANAGER")) GTEST_SKIP() << why;
    set_gerber_converter_path(std::string(KORVEL_BINARY_DIR) + "/gerber_converter");
    struct Restore {
        ~Restore() { set_gerber_converter_path(""); }
    } restore;
    korGUIMainFrame& w = start();
    const World before = w.get_modified_stackup();
    // A one-layer board: a 1 x 0.5 in copper region.
    const std::string top = std::string(std::getenv("XDG_DATA_HOME")) + "/escape.GTL";
    std::ofstream(top, std::ios::binary) << "%FSLAX24Y24*%\n%MOIN*%\nG36*\nX2000Y2000D02*\nG01X12000Y2000D01*\n"
                                            "X12000Y7000D01*\nX2000Y7000D01*\nX2000Y2000D01*\nG37*\nM02*\n";
    // A DXF drawing whose dialog the user cancels.
    const std::string drawing = std::string(std::getenv("XDG_DATA_HOME")) + "/escape.dxf";
    std::ofstream(drawing, std::ios::binary) << "0\nSECTION\n2\nENTITIES\n0\nLWPOLYLINE\n8\nCOPPER\n90\n4\n70\n1\n"
                                                "10\n0\n20\n0\n10\n1\n20\n0\n10\n1\n20\n1\n10\n0\n20\n1\n0\nENDSEC\n0\nEOF\n";
    for (const char* where :
         {"start", "DPI field", "layer grid", "layer row", "layer's invert box", "cancelled file dialog",
          "layer list after a cancelled DXF"}) {
        bool closed = false;
        Dialog_Answer a{"Create new project", "", wxID_CANCEL};
        a.run = true;
        a.act = [&](wxDialog& d) {
            auto& wizard = dynamic_cast<New_project_wizard&>(d);
            EXPECT_TRUE(pump_until([&] { return shown_with_keyboard(d); }, seconds(5)));
            settle();
            const std::string at = where;
            if (at == "DPI field") real_click(*wizard.dpi_text);
            if (at == "layer grid") real_click(*wizard.layer_grid);
            if (at == "cancelled file dialog") {
                dialogs.expect({"Open gerber or drill file", "", wxID_CANCEL});
                real_click(*wizard.add_layers_button);
            }
            if (at == "layer row") {
                // A layer whose row is selected, its value's editor open under the pointer.
                wizard.add_design_files({top}, false, {}, {});
                wizard.refresh_dialog(0);
                settle();
                wxPropertyGrid& grid = *wizard.layer_grid;
                wxPGProperty* row = grid.GetPropertyByName("0");
                ASSERT_NE(row, nullptr);
                const wxRect cell = grid.GetPropertyRect(row, row);
                const int splitter = grid.GetSplitterPosition();
                system_click(grid.GetPanel()->ClientToScreen(
                    grid.CalcScrolledPosition(wxPoint(splitter + 30, cell.y + cell.height / 2))));
            }
            if (at == "layer's invert box") {
                // The box ticked with a click: the grid keeps its editor open on the row.
                wizard.add_design_files({top}, false, {}, {});
                wizard.refresh_dialog(0);
                wxPropertyGrid& grid = *wizard.layer_grid;
                wxPGProperty* row = grid.GetPropertyByName("0");
                ASSERT_NE(row, nullptr);
                grid.Expand(row);
                settle();
                ASSERT_GT(row->GetChildCount(), 0u);
                wxPGProperty* invert = row->Item(0);
                const wxRect cell = grid.GetPropertyRect(invert, invert);
                ASSERT_TRUE(grid.IsShownOnScreen() && grid.IsEnabled());
                system_click(grid.GetPanel()->ClientToScreen(
                    grid.CalcScrolledPosition(wxPoint(grid.GetSplitterPosition() + 8, cell.y + cell.height / 2))));
                settle();
                EXPECT_EQ(grid.GetSelection(), invert);
            }
            if (at == "layer list after a cancelled DXF") {
                // Files added, a DXF among them whose dialog is cancelled, then a click on the
                // first layer's name in the list: the keyboard is in the layer list.
                wizard.add_design_files({top}, false, {}, {});
                wizard.refresh_dialog(0);
                settle();
                dialogs.expect({"Open gerber or drill file", "", wxID_OK, {}, drawing});
                dialogs.expect({"", "", wxID_CANCEL});
                real_click(*wizard.add_layers_button);
                EXPECT_TRUE(pump_until([&] { return dialogs.answers.empty() && shown_with_keyboard(d); }, seconds(5)));
                settle();
                wxPropertyGrid& grid = *wizard.layer_grid;
                wxPGProperty* row = grid.GetPropertyByName("0");
                ASSERT_NE(row, nullptr);
                const wxRect cell = grid.GetPropertyRect(row, row);
                ASSERT_TRUE(grid.IsShownOnScreen() && grid.IsEnabled());
                system_click(grid.GetPanel()->ClientToScreen(
                    grid.CalcScrolledPosition(wxPoint(grid.GetSplitterPosition() / 2, cell.y + cell.height / 2))));
                settle();
                EXPECT_EQ(grid.GetSelection(), row);
                wxWindow* focus = wxWindow::FindFocus();
                bool in_list = false;
                for (wxWindow* f = focus; f != nullptr && !in_list; f = f->GetParent()) in_list = f == &grid;
                EXPECT_TRUE(in_list) << "the keyboard is not in the layer list";
            }
            screenshot_of_screen(d.GetScreenRect(), artifacts + "wizard_escape_" + std::to_string(at.size()) + ".png");
            wxUIActionSimulator keys;
            keys.Char(WXK_ESCAPE);
            closed = pump_until([&] { return !d.IsModal(); }, seconds(3));
            if (!closed) d.EndModal(wxID_CANCEL);
        };
        dialogs.expect(a);
        click_menu(w, {"File", "New Project"});
        EXPECT_TRUE(closed) << "Escape with the focus at the " << where;
        EXPECT_EQ(w.get_modified_stackup().layers.size(), before.layers.size());
    }
}

// A DPI typed into the wizard's field and Enter: the wizard ends as OK does, with that DPI, and
// said before what raster that DPI gives each layer.
TEST_F(Main_Window_Test, WizardTakesEnterInTheDpiFieldAsOkUnderWindowManager) {
    if (const char* why = std::getenv("KORVEL_TEST_NO_WINDOW_MANAGER")) GTEST_SKIP() << why;
    korGUIMainFrame& w = start();
    New_project_wizard wizard(&w);
    bool ended = false;
    std::string cost;
    Dialog_Answer a{"Create new project", "", wxID_CANCEL};
    a.run = true;
    a.act = [&](wxDialog& d) {
        EXPECT_TRUE(pump_until([&] { return shown_with_keyboard(d); }, seconds(5)));
        settle();
        type_text(*wizard.dpi_text, "1500");
        cost = text_of(wizard.dpi_cost_text->GetLabel());
        screenshot_of_screen(d.GetScreenRect(), artifacts + "wizard_dpi_enter.png");
        wxUIActionSimulator().Char(WXK_RETURN);
        ended = pump_until([&] { return !d.IsModal(); }, seconds(3));
        if (!ended) d.EndModal(wxID_CANCEL);
    };
    dialogs.expect(a);
    EXPECT_EQ(wizard.ShowModal(), wxID_OK);
    EXPECT_TRUE(ended) << "Enter did nothing";
    EXPECT_EQ(wizard.data.dpi, 1500);
    const Wizard_Data& d = wizard.data;
    const auto [width, height] = board_raster_size(d.x_min, d.x_max, d.y_min, d.y_max, 1500);
    EXPECT_EQ(cost, "Each layer: " + std::to_string(width) + " x " + std::to_string(height) + " pixels, " +
                        text_of(wxString::FromCDouble(width * double(height) / 1e6, 1)) + " MB");
}

// After the first-run dialog in millimetres, the four extent labels of the project editor show
// their whole text.
TEST_F(Main_Window_Test, FirstRunInMillimetresLeavesTheExtentLabelsWholeUnderWindowManager) {
    if (const char* why = std::getenv("KORVEL_TEST_NO_WINDOW_MANAGER")) GTEST_SKIP() << why;
    Dialog_Answer answer{"Set default preferences for Korvel", "", wxID_OK};
    answer.run = true;
    answer.act = [&](wxDialog& d) {
        auto& p = dynamic_cast<Startup_Preference_Dialog&>(d);
        EXPECT_TRUE(pump_until([&] { return shown_with_keyboard(d); }, seconds(5)));
        settle();
        ASSERT_TRUE(p.units_choice->IsShown() && p.units_choice->IsEnabled());
        choose(*p.units_choice, 0);  // mm
        real_click(*p.ok_button, milliseconds(0));
        if (!pump_until([&] { return !d.IsModal(); }, seconds(3))) d.EndModal(wxID_OK);
    };
    dialogs.expect(answer);
    korGUIMainFrame& w = start("", true);
    EXPECT_FALSE(is_inches);
    click_tab(w, w.m_project_editor_page);
    settle();
    screenshot(w, artifacts + "first_run_mm_extent_labels.png");
    const std::pair<wxStaticText*, wxTextCtrl*> rows[] = {{w.m_x_min_label, w.m_x_min_field},
                                                          {w.m_x_max_label, w.m_x_max_field},
                                                          {w.m_y_min_label, w.m_y_min_field},
                                                          {w.m_y_max_label, w.m_y_max_field}};
    for (const auto& [label, field] : rows) {
        EXPECT_TRUE(label->IsShownOnScreen());
        EXPECT_EQ(text_of(label->GetLabel()).substr(4), ": (mm)");
        EXPECT_GE(label->GetSize().x, label->GetBestSize().x) << text_of(label->GetLabel());
        // Its field starts after it, not over its last letters.
        EXPECT_LE(label->GetScreenRect().GetRight(), field->GetScreenPosition().x) << text_of(label->GetLabel());
    }
}

// "Revert to Applied" can be clicked whenever "Apply Changes" has something to apply: right after
// a key typed into the DPI field (an edit outside the tree, which builds no tree), before any
// other event, and a click on it then puts the applied resolution back.
TEST_F(Main_Window_Test, RevertToAppliedIsEnabledAtOnceAfterATypedEditUnderWindowManager) {
    if (const char* why = std::getenv("KORVEL_TEST_NO_WINDOW_MANAGER")) GTEST_SKIP() << why;
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    w.Raise();
    click_tab(w, w.m_project_editor_page);
    settle();
    ASSERT_FALSE(w.stackup_changed);
    EXPECT_FALSE(w.m_undo_button->IsEnabled());
    const double applied_dpi = w.get_active_stackup().dpi;
    const wxString shown = w.m_dpi_field->GetValue();
    real_click(*w.m_dpi_field);
    ASSERT_TRUE(w.m_dpi_field->HasFocus());
    w.m_dpi_field->SetInsertionPointEnd();
    wxUIActionSimulator keys;
    keys.Char('1');
    ASSERT_TRUE(pump_until([&] { return w.stackup_changed; }, seconds(5)));
    // Read at the moment the edit took effect, not after the next rebuild of anything.
    EXPECT_EQ(w.m_apply_changes_button->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
    EXPECT_TRUE(w.m_undo_button->IsEnabled()) << "\"Apply Changes\" active, \"Revert to Applied\" grey";
    EXPECT_EQ(text_of(w.m_dpi_field->GetValue()), text_of(shown) + "1");
    screenshot(w, artifacts + "revert_after_typed_edit.png");
    real_click(*w.m_undo_button);
    EXPECT_FALSE(w.stackup_changed);
    EXPECT_EQ(w.get_modified_stackup().dpi, applied_dpi);
    EXPECT_EQ(text_of(w.m_dpi_field->GetValue()), text_of(shown));
    EXPECT_FALSE(w.m_undo_button->IsEnabled());
}

// The button that undoes the edits says that it goes back to the stack-up last applied, and a
// click on it does that.
TEST_F(Main_Window_Test, RevertToAppliedPutsBackTheAppliedStackupUnderWindowManager) {
    if (const char* why = std::getenv("KORVEL_TEST_NO_WINDOW_MANAGER")) GTEST_SKIP() << why;
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    w.Raise();
    click_tab(w, w.m_project_editor_page);
    const double applied = w.get_active_stackup().layers[1].thickness;
    ASSERT_TRUE(change_property(*w.m_stackup_prop_grid, "1.thickness", applied + 0.01));
    settle();
    wxButton& revert = *w.m_undo_button;
    EXPECT_EQ(text_of(revert.GetLabel()), "Revert to Applied");
    EXPECT_GE(revert.GetSize().x, revert.GetBestSize().x) << "the label is cut";
    screenshot(w, artifacts + "revert_to_applied.png");
    real_click(revert);
    EXPECT_FALSE(w.stackup_changed);
    EXPECT_EQ(w.get_modified_stackup().layers[1].thickness, applied);
    EXPECT_FALSE(revert.IsEnabled());
}
