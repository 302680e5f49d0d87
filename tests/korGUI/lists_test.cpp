// The result, electrode and passive-component lists, the layer dialog and the window's hooks.
#include <wx/dcclient.h>
#include <wx/headerctrl.h>
#include <wx/uiaction.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "commands_fixtures.h"
#include "cube_overworld.h"
#include "floating_random_walk.h"
#include "gui_harness.h"
#include "screen_grab.h"
#include "korGL/korGL.h"
#include "korGUI/button_property.h"
#include "korGUI/show_hide_dialog.h"
#include "world.h"

using namespace gui_test;
namespace fs = std::filesystem;

namespace {
std::string example_project() {
    const fs::path folder = fs::path(std::getenv("XDG_DATA_HOME")) / "projects";
    fs::create_directories(folder);
    const std::string path = (folder / "button_demo.korx").string();
    const std::string command = std::string(KORVEL_BINARY_DIR) + "/korvel_make_example " + path + " > /dev/null";
    return std::system(command.c_str()) == 0 ? path : std::string();
}

// Short runs with resistance on in the applied and the edited stack-up alike (no edit waits for
// Apply), so the results table has its widest set of columns.
void short_runs_with_resistance(korGUIMainFrame& w) {
    w.set_max_simulation_iterations(3000);
    w.get_active_stackup().resistance_enabled = true;
    w.get_modified_stackup().resistance_enabled = true;
}

// Drags the right edge of the results table's names column `dx` pixels to the right on its first
// row, with the real pointer.
void drag_names_column_edge(wxPropertyGrid& grid, int dx) {
    wxPGProperty* first = grid.GetFirstChild(grid.GetRoot());
    ASSERT_NE(first, nullptr);
    grid.EnsureVisible(first);
    settle();
    const wxRect row = grid.GetPropertyRect(first, first);
    const int edge = grid.GetSplitterPosition(0);
    move_pointer(grid.ClientToScreen(wxPoint(edge, row.y + row.height / 2)));
    press_pointer();
    for (int step = 10; step <= dx; step += 10) move_pointer(grid.ClientToScreen(wxPoint(edge + step, row.y + row.height / 2)));
    release_pointer();
}

int grid_paints = 0;
void count_grid_paint(wxPaintEvent& event) {
    ++grid_paints;
    event.Skip();
}
}  // namespace

TEST_F(Main_Window_Test, ResultsPageWithoutResultsSaysHowToGetThem) {
    korGUIMainFrame& w = start();
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_simulation_results_page));
    settle();
    wxPropertyGrid* grid = w.m_results_prop_grid_manager->GetGrid();
    wxPGProperty* only = grid->GetFirstChild(grid->GetRoot());
    ASSERT_NE(only, nullptr);
    EXPECT_TRUE(only->IsCategory());
    EXPECT_EQ(text_of(only->GetLabel()), "Click Run Simulation under Simulation options to generate results");
    EXPECT_EQ(grid->GetRoot()->GetChildCount(), 1u);
    EXPECT_EQ(grid->GetColumnCount(), 2);
}

// The results page is laid out and painted whole when it is selected and again after every
// modal dialog: here two New Project wizards over the example's results, the first cancelled
// with the mouse, the second with Escape.
TEST_F(Main_Window_Test, ResultsPageIsPaintedWhenSelectedAndAfterEachModalDialog) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    wxPropertyGrid* grid = w.m_results_prop_grid_manager->GetGrid();
    grid->Bind(wxEVT_PAINT, count_grid_paint);
    const uint64_t refreshes = w.page_refreshes;
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_simulation_results_page));
    ASSERT_TRUE(pump_until([&] { return w.page_refreshes > refreshes && grid_paints > 0; }));
    for (int round = 0; round < 2; ++round) {
        dialogs.expect({"Create new project", "", wxID_CANCEL, {}, "",
                        [round](wxDialog& d) {
                            wxButton* cancel = find_button(d, "Cancel");
                            ASSERT_NE(cancel, nullptr);
                            if (round == 0) {
                                real_click(*cancel, std::chrono::milliseconds(0));
                                return;
                            }
                            d.Raise();
                            settle();
                            wxUIActionSimulator().Char(WXK_ESCAPE);
                            if (!pump_until([&] { return !d.IsModal(); })) {
                                ADD_FAILURE() << "Escape did not close the wizard";
                                real_click(*cancel, std::chrono::milliseconds(0));
                            }
                        },
                        true});
        const uint64_t before = w.page_refreshes;
        click_menu(w, {"File", "New Project"});
        grid_paints = 0;
        ASSERT_TRUE(pump_until([&] { return w.page_refreshes > before && grid_paints > 0; })) << "round " << round;
    }
    for (wxPropertyGridIterator it = grid->GetIterator(); !it.AtEnd(); ++it) {
        if (!(*it)->IsCategory()) {
            EXPECT_FALSE((*it)->IsExpanded()) << text_of((*it)->GetLabel());
        }
    }
    screenshot(w, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/results_after_two_wizards.png");
}

// At the panel's default width every results title and name shows in full; a column dragged
// wider keeps its width without squeezing the others, and the table then scrolls sideways.
TEST_F(Main_Window_Test, ResultsColumnsShowTheirTextsAndScrollSideways) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    short_runs_with_resistance(w);
    ASSERT_TRUE(w.m_run_simulation_button->IsShown() && w.m_run_simulation_button->IsEnabled());
    bring_up_page_of(*w.m_run_simulation_button);
    click(*w.m_run_simulation_button);
    ASSERT_EQ(w.m_side_notebook->GetCurrentPage(), w.m_simulation_results_page);
    settle();
    wxPropertyGrid& grid = *w.m_results_prop_grid_manager->GetGrid();
    ASSERT_GE(grid.GetColumnCount(), 4);
    // Open every row, so that the coupling rows are laid out too.
    for (wxPropertyGridIterator it = grid.GetIterator(wxPG_ITERATE_ALL); !it.AtEnd(); ++it)
        if ((*it)->GetChildCount() > 0) grid.Expand(*it);
    settle();
    auto widths = [&] {
        std::vector<int> out;
        int left = 0;
        for (int c = 0; c + 1 < static_cast<int>(grid.GetColumnCount()); ++c) {
            out.push_back(grid.GetSplitterPosition(static_cast<unsigned>(c)) - left);
            left = grid.GetSplitterPosition(static_cast<unsigned>(c));
        }
        return out;
    };
    wxClientDC dc(&grid);
    auto extent = [&dc](const wxString& text, const wxFont& font) {
        dc.SetFont(font);
        return dc.GetTextExtent(text).x;
    };
    const std::vector<int> before = widths();
    for (size_t c = 0; c < before.size(); ++c)
        EXPECT_GT(before[c], extent(w.results_column_titles[c], grid.GetFont().Bold())) << text_of(w.results_column_titles[c]);
    for (wxPropertyGridIterator it = grid.GetIterator(wxPG_ITERATE_ALL); !it.AtEnd(); ++it) {
        if ((*it)->IsCategory()) continue;
        int depth = 0;
        for (wxPGProperty* a = (*it)->GetParent(); a != nullptr && !a->IsRoot(); a = a->GetParent()) ++depth;
        EXPECT_GT(before[0], depth * grid.GetFontHeight() + extent((*it)->GetLabel(), grid.GetFont()))
            << text_of((*it)->GetLabel()) << " is cut";
    }
    screenshot(w, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/results_table.png");

    // Drag the names column's right edge 80 pixels to the right on the first row.
    drag_names_column_edge(grid, 80);
    const std::vector<int> after = widths();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_NEAR(after[0], before[0] + 80, 6);
    for (size_t c = 1; c < after.size(); ++c) EXPECT_EQ(after[c], before[c]) << text_of(w.results_column_titles[c]) << " squeezed";
    EXPECT_TRUE(grid.HasScrollbar(wxHORIZONTAL)) << "the wider table does not scroll sideways";
    screenshot(w, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/results_table_widened.png");
}

// The table scrolled sideways by the wheel, then rebuilt by another run: every column title
// stands over its own cells. A real click on the header where a column's cells are names that
// column (the header itself says which title is under the pointer), and GTK prints nothing.
TEST_F(Main_Window_Test, ResultsTitlesStayOverTheirColumnsAfterASidewaysScrollAndARun) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    short_runs_with_resistance(w);
    auto run = [&w] {
        w.m_side_notebook->SetSelection(static_cast<size_t>(w.m_side_notebook->GetPageIndex(w.m_simulation_options_page)));
        settle();
        real_click(*w.m_run_simulation_button);
        ASSERT_TRUE(pump_until([&w] { return w.m_side_notebook->GetCurrentPage() == w.m_simulation_results_page; },
                               std::chrono::seconds(120)));
        settle();
    };
    // GTK's complaints go to the standard error: caught in a file from here on.
    const std::string log = (fs::path(std::getenv("XDG_DATA_HOME")) / "header_stderr.txt").string();
    std::fflush(stderr);
    const int saved = dup(fileno(stderr));
    ASSERT_TRUE(std::freopen(log.c_str(), "w", stderr) != nullptr);
    run();
    wxPropertyGrid& grid = *w.m_results_prop_grid_manager->GetGrid();
    ASSERT_GE(grid.GetColumnCount(), 4);
    drag_names_column_edge(grid, 300);
    ASSERT_TRUE(grid.HasScrollbar(wxHORIZONTAL)) << "nothing to scroll sideways";

    wxHeaderCtrl* header = nullptr;
    for (wxWindow* child : w.m_results_prop_grid_manager->GetChildren())
        if (auto* h = dynamic_cast<wxHeaderCtrl*>(child)) header = h;
    ASSERT_NE(header, nullptr);
    ASSERT_TRUE(header->IsShownOnScreen());
    int clicked_column = -1;
    header->Bind(wxEVT_HEADER_CLICK, [&clicked_column](wxHeaderCtrlEvent& event) {
        clicked_column = event.GetColumn();
        event.Skip();
    });

    wxUIActionSimulator sim;
    const wxSize client = grid.GetClientSize();
    move_pointer(grid.ClientToScreen(wxPoint(client.x / 2, client.y / 2)));
    for (int notch = 0; notch < 20 && grid.GetViewStart().x == 0; ++notch) {
        ASSERT_TRUE(wheel_notch_sideways(true));
        settle();
    }
    for (int notch = 0; notch < 3; ++notch) {
        ASSERT_TRUE(wheel_notch_sideways(true));
        settle();
    }
    // Each column whose middle shows in the table: the title under that x is the column's own.
    auto titles_over_columns = [&](const char* when, int at_least) {
        int checked = 0;
        const int columns = grid.GetColumnCount();
        for (int c = 0; c < columns; ++c) {
            const int left = c == 0 ? 0 : grid.GetSplitterPosition(static_cast<unsigned>(c - 1));
            const int right = c + 1 < columns ? grid.GetSplitterPosition(static_cast<unsigned>(c))
                                              : std::max(grid.GetVirtualSize().x, left + 40);
            // The middle of the part of the column in sight.
            const int shown_left = std::max(grid.CalcScrolledPosition(wxPoint(left, 0)).x, 0);
            const int shown_right = std::min(grid.CalcScrolledPosition(wxPoint(right, 0)).x, client.x);
            if (shown_right - shown_left < 40) continue;
            const int middle = (shown_left + shown_right) / 2;
            const wxPoint at = grid.ClientToScreen(wxPoint(middle, 0));
            const wxRect strip = header->GetScreenRect();
            clicked_column = -1;
            move_pointer(wxPoint(at.x, strip.y + strip.height / 2));
            sim.MouseClick();
            EXPECT_TRUE(pump_until([&clicked_column] { return clicked_column >= 0; }, std::chrono::seconds(5)))
                << when << ": no header title under column " << c;
            EXPECT_EQ(clicked_column, c) << when << ": over the cells of "
                                         << text_of(w.results_column_titles[static_cast<size_t>(c)])
                                         << " stands the title of column " << clicked_column;
            ++checked;
            settle();
        }
        EXPECT_GE(checked, at_least) << when;
    };
    // Every row shows its text: its name or its value (whichever is in sight) on the screen.
    auto rows_show_values = [&](const char* when) {
        int rows_seen = 0;
        for (wxPropertyGridIterator it = grid.GetIterator(wxPG_ITERATE_VISIBLE); !it.AtEnd(); ++it) {
            if ((*it)->IsCategory()) continue;
            const wxRect cell = grid.GetPropertyRect(*it, *it);
            // The value column first; the names only at the left edge (scrolled, their part in
            // sight may hold no letters).
            for (int c = 1; c >= (grid.GetViewStart().x == 0 ? 0 : 1); --c) {
                const int start = c == 0 ? grid.GetMarginWidth() : grid.GetSplitterPosition(0);
                const int left = std::max(grid.CalcScrolledPosition(wxPoint(start, cell.y)).x, 0);
                const int right = std::min(grid.CalcScrolledPosition(wxPoint(grid.GetSplitterPosition(c), cell.y)).x, client.x);
                const wxPoint top = grid.ClientToScreen(wxPoint(left, grid.CalcScrolledPosition(cell.GetTopLeft()).y));
                if (right - left < 60 || top.y + cell.height > grid.GetScreenRect().GetBottom()) continue;
                const wxImage shown = screenshot_of_screen(wxRect(top.x + 2, top.y + 2, right - left - 4, cell.height - 4),
                                                           std::string(KORVEL_BINARY_DIR) + "/test-artifacts/results_cell.png");
                EXPECT_GE(count_colours(shown), 2u) << when << ": " << text_of((*it)->GetLabel()) << " shows no text in column " << c;
                ++rows_seen;
                break;
            }
        }
        EXPECT_GE(rows_seen, 2) << when;
    };
    const int scrolled = grid.GetViewStart().x;
    ASSERT_GT(scrolled, 0) << "the sideways wheel did not scroll the table";
    screenshot(w, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/results_scrolled_sideways.png");
    titles_over_columns("scrolled", 2);
    run();
    screenshot(w, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/results_scrolled_then_run.png");
    // The keys go to the table: the "Series R (Ohm):" field holds no selection that looks as if
    // typing would replace it.
    ASSERT_TRUE(w.m_series_r_field->IsShownOnScreen());
    EXPECT_NE(wxWindow::FindFocus(), w.m_series_r_field);
    EXPECT_EQ(text_of(w.m_series_r_field->GetStringSelection()), "");

    rows_show_values("after the run");
    titles_over_columns("after the run", 1);
    // Scrolled again: the header still moves with the rebuilt table.
    move_pointer(grid.ClientToScreen(wxPoint(client.x / 2, client.y / 2)));
    for (int notch = 0; notch < 4; ++notch) {
        ASSERT_TRUE(wheel_notch_sideways(true));
        settle();
    }
    ASSERT_GT(grid.GetViewStart().x, 0);
    titles_over_columns("scrolled after the run", 2);
    rows_show_values("scrolled after the run");
    screenshot(w, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/results_titles_checked.png");
    std::fflush(stderr);
    dup2(saved, fileno(stderr));
    close(saved);
    const std::string printed = read_file(log);
    EXPECT_EQ(printed.find("Invalid rectangle"), std::string::npos) << printed;
    // A warning about a button allocated a few pixels too small while the window lays itself
    // out comes and goes with the machine's pace; a critical message is a fault of ours.
    EXPECT_EQ(printed.find("Gtk-CRITICAL"), std::string::npos) << printed;
}

// A run shorter than the walker threads' batches still gives every simulated electrode its row:
// forty walks give a value whose uncertainty cell asks for more walks, three hundred in all give
// a spread.
TEST_F(Main_Window_Test, ShortRunsShowTheirRowsAndSayWhenTheSpreadIsUnknown) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    w.set_min_error(0.0);
    w.set_min_relative_error(0.0);
    size_t simulated = 0;
    for (const auto& s : w.get_overworld()->solvers) simulated += s.enabled ? 1 : 0;
    ASSERT_GT(simulated, 0u);
    wxPropertyGrid& grid = *w.m_results_prop_grid_manager->GetGrid();
    struct Case {
        uint64_t walks;
        const char* uncertainty;  // the self rows' uncertainty cell begins so
    } cases[] = {{40, "unknown: run more walks"}, {300, "±"}};
    size_t zero_couplings = 0;
    for (const Case& c : cases) {
        w.set_max_simulation_iterations(c.walks);
        ASSERT_TRUE(w.m_run_simulation_button->IsShown() && w.m_run_simulation_button->IsEnabled());
        bring_up_page_of(*w.m_run_simulation_button);
        click(*w.m_run_simulation_button);
        ASSERT_EQ(w.m_side_notebook->GetCurrentPage(), w.m_simulation_results_page);
        settle();
        const int uncertainty_column = grid.GetColumnCount() - 1;
        ASSERT_GE(uncertainty_column, 2) << c.walks << " walks: no result columns";
        size_t rows = 0;
        for (unsigned i = 0; i < grid.GetRoot()->GetChildCount(); ++i) {
            wxPGProperty* row = grid.GetRoot()->Item(i);
            ASSERT_FALSE(row->IsCategory()) << c.walks << " walks: " << text_of(row->GetLabel());
            ++rows;
            const std::string name = text_of(row->GetLabel());
            // Every walk starts with a weight of one size, so forty walks may well sum to
            // exactly zero on an electrode: a number, not yet a positive one.
            double value = 0;
            EXPECT_TRUE(row->GetCell(1).GetText().ToCDouble(&value) && std::isfinite(value) && (c.walks < 300 || value > 0))
                << c.walks << " walks, " << name << ": " << text_of(row->GetCell(1).GetText());
            const std::string uncertainty = text_of(row->GetCell(static_cast<unsigned>(uncertainty_column)).GetText());
            EXPECT_EQ(uncertainty.rfind(c.uncertainty, 0), 0u) << c.walks << " walks, " << name << ": " << uncertainty;
            EXPECT_EQ(uncertainty.find("Inf"), std::string::npos) << name << ": " << uncertainty;
            // The couplings: one that no walk reached (a value of exactly 0 in the results the
            // table shows) has an empty uncertainty cell, never "±Inf%" nor "unknown: run more
            // walks" beside its neighbours' errors; the others have theirs.
            const Result_table results = w.get_results(false);
            const Simulation_result* result = nullptr;
            for (const Simulation_result& r : results)
                if (r.name + " self" == name) result = &r;
            ASSERT_NE(result, nullptr) << name;
            for (unsigned k = 0; k < row->GetChildCount(); ++k) {
                wxPGProperty* coupling = row->Item(k);
                const std::string label = text_of(coupling->GetLabel());
                const std::string text = text_of(coupling->GetCell(static_cast<unsigned>(uncertainty_column)).GetText());
                EXPECT_EQ(text.find("Inf"), std::string::npos) << name << " / " << label << ": " << text;
                const Simulation_result* entry = nullptr;
                for (const Simulation_result& e : result->children)
                    if ("Coupling w/ " + e.name == label) entry = &e;
                ASSERT_NE(entry, nullptr) << name << " / " << label;
                if (entry->capacitance == 0) {
                    EXPECT_EQ(text, "") << name << " / " << label;
                    ++zero_couplings;
                } else {
                    EXPECT_NE(text, "") << name << " / " << label;
                }
            }
        }
        EXPECT_EQ(rows, simulated) << c.walks << " walks";
        for (const auto& s : w.get_overworld()->solvers)
            if (s.enabled) {
                EXPECT_EQ(s.walk_count, c.walks) << s.name;
            }
    }
    EXPECT_GT(zero_couplings, 0u) << "the untouched rows' coupling to the absent finger";
    screenshot(w, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/results_short_run.png");
}

TEST(Result_Texts, ResistanceDisplayChoices) {
    struct Case {
        int display;
        double ohms, farads, seconds;
        const char* text;
    } cases[] = {
        {7, 1000, 1e-12, 0, "159.155 MHz"},  // 1/(2π·1 ns)
        {5, 1000, 1e-12, 0, "1 ns"},
        {0, 4700, 0, 0, "4700 Ω"},
        {0, 0.0146136, 0, 0, "14.6136 mΩ"},  // a short copper trace
        {0, 0, 0, 0, "0 Ω"},
        {1, 4700, 0, 0, "4.7 kΩ"},
        {9, 0, 0, 2.5e-12, "2.5 ps"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text_of(korGUIMainFrame::resistance_text(c.ohms, c.farads, c.seconds, c.display)), c.text);
}

TEST_F(Main_Window_Test, FloatingElectrodesAreMarkedInGreyAndComponentsShowTheirUnit) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    ASSERT_GE(w.get_electrode_count(), 2u);
    w.set_electrode_name(1, "pad");
    w.get_electrode_solver(1)->floating = true;
    w.build_simulation_queue_list();
    wxPGProperty* pad = w.m_settings_prop_grid->GetPropertyByName("1");
    ASSERT_NE(pad, nullptr);
    EXPECT_EQ(text_of(pad->GetLabel()), "[Floating]pad");
    EXPECT_EQ(pad->GetCell(0).GetFgCol(), *wxLIGHT_GREY);
    wxPGProperty* first = w.m_settings_prop_grid->GetPropertyByName("0");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetCell(0).GetFgCol(), *wxBLACK);

    // "Add Resistor", then 4700 Ω shown in kΩ.
    wxButton* add = dynamic_cast<wxButton*>(w.m_resistors_page->FindWindowByLabel("Add Resistor"));
    ASSERT_NE(add, nullptr);
    // The passive components show once the user ticks "Enable passive components".
    bring_up_page_of(*w.m_enable_passive_check);
    set_check(*w.m_enable_passive_check, true);
    bring_up_page_of(*add);
    click(*add);
    auto& items = w.get_overworld()->custom_components.items;
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, "R1");
    items[0].value = 4700;
    items[0].value_unit = 1;
    w.build_passive_component_grid();
    wxDataViewListCtrl* resistors = w.passive_lists[0];
    ASSERT_EQ(resistors->GetItemCount(), 1);
    EXPECT_EQ(text_of(resistors->GetTextValue(0, 0)), "R1");
    EXPECT_EQ(text_of(resistors->GetTextValue(0, 3)), "4.70");
    wxVariant unit;
    resistors->GetValue(unit, 0, 4);
    EXPECT_EQ(unit.GetLong(), 1);
    wxVariant to;
    resistors->GetValue(to, 0, 2);
    EXPECT_EQ(to.GetLong(), 1);  // "GND at infinity"
    std::vector<std::string> texts;
    std::vector<int32_t> indices;
    collect_electrode_choices(texts, indices, w.get_overworld());
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[0], "Click to select");
    EXPECT_EQ(texts[1], "GND at infinity");
}

TEST_F(Main_Window_Test, CtrlHListsTheLayers) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    w.Raise();
    w.SetFocus();
    settle();
    wxUIActionSimulator keys;
    keys.Char('H', wxMOD_CONTROL);
    ASSERT_TRUE(pump_until([&] { return w.show_hide_dialog->IsShown(); }, std::chrono::seconds(3)))
        << "Ctrl+H did not reach Show/Hide Layers";
    wxPropertyGrid& grid = *w.show_hide_dialog->property_grid;
    wxPGProperty* stackup = grid.GetPropertyByName("Stackup");
    ASSERT_NE(stackup, nullptr);
    const World& active = w.get_active_stackup();
    ASSERT_EQ(stackup->GetChildCount(), active.layers.size());
    for (unsigned i = 0; i < stackup->GetChildCount(); ++i)
        EXPECT_EQ(text_of(stackup->Item(i)->GetLabel()), "Show layer " + active.layers[i].name);

    // Unticking a layer hides it in the view; closing only hides the dialog; "Show All Layers" ticks all.
    ASSERT_TRUE(change_property(grid, "1", false));
    EXPECT_FALSE(w.view->layer_visible[1]);
    w.show_hide_dialog->Close();
    EXPECT_FALSE(w.show_hide_dialog->IsShown());
    click_menu(w, {"View", "Show All Layers"});
    EXPECT_TRUE(w.view->layer_visible[1]);
    EXPECT_TRUE(grid.GetPropertyByName("1")->GetValue().GetBool());
}

TEST_F(Main_Window_Test, CopyElectrodeNamesQuestionWithItsCheckBox) {
    korGUIMainFrame& w = start();
    dialogs.expect({"Message", "Copy electrode names to new layout?", wxID_NO, true});
    EXPECT_FALSE(w.ask_copy_electrode_names());
    EXPECT_EQ(dialogs.seen.back().check_text, "Don't show this message again in this session");
    // Ticked: the answer stands for the rest of the session, without asking.
    EXPECT_FALSE(w.ask_copy_electrode_names());
}

TEST_F(Main_Window_Test, PopupMenusAreAnsweredThroughTheWindow) {
    korGUIMainFrame& w = start();
    wxMenu menu;
    menu.Append(2049, "Rename");
    menu.Append(2050, "Toggle visibility");
    int chosen = 0;
    menu.Bind(wxEVT_MENU, [&](wxCommandEvent& e) { chosen = e.GetId(); });
    std::vector<std::string> offered;
    korGUIMainFrame::popup_menu_answerer = [&](wxMenu& m) {
        offered = menu_labels(m);
        return 2050;
    };
    EXPECT_EQ(w.popup_menu(menu), 2050);
    EXPECT_EQ(chosen, 2050);
    EXPECT_EQ(offered, (std::vector<std::string>{"Rename", "Toggle visibility"}));
}

TEST_F(Main_Window_Test, SettingsCategoriesStandNewestFirst) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    wxPropertyGrid& grid = *w.m_stackup_prop_grid;
    auto children = [&] {
        std::vector<std::string> names;
        wxPGProperty* settings = grid.GetPropertyByName("Settings");
        for (unsigned i = 0; settings != nullptr && i < settings->GetChildCount(); ++i)
            names.push_back(text_of(settings->Item(i)->GetName()));
        return names;
    };
    const World& world = w.get_modified_stackup();
    std::vector<std::string> expected;
    if (world.resistance_enabled) expected.push_back("resistance settings");
    if (world.finger_probe.enabled) expected.push_back("touch");
    EXPECT_EQ(children(), expected);
    if (world.finger_probe.enabled) {
        wxPGProperty* touch = grid.GetPropertyByName("touch");
        ASSERT_NE(touch, nullptr);
        EXPECT_NE(grid.GetPropertyByName("touch.touch_distance_from_top_layer"), nullptr);
        wxPGProperty* fingers = grid.GetPropertyByName("touch.touch_advanced.number_of_fingers");
        ASSERT_NE(fingers, nullptr);
        EXPECT_EQ(fingers->GetValue().GetLong(), static_cast<long>(world.finger_probe.positions.size()));
    }

    // Switching droplets on puts their category on top, selected once.
    w.set_water_droplets_enabled(true);
    w.build_project_tree();
    ASSERT_FALSE(children().empty());
    EXPECT_EQ(children().front(), "droplet");
    EXPECT_EQ(grid.GetSelection(), grid.GetPropertyByName("droplet"));
    wxPGProperty* advanced = grid.GetPropertyByName("droplet.water_advanced");
    ASSERT_NE(advanced, nullptr);
    EXPECT_FALSE(advanced->IsExpanded());  // all advanced values at their defaults
    grid.ClearSelection();
    w.build_project_tree();
    EXPECT_EQ(grid.GetSelection(), nullptr);
    EXPECT_EQ(children().front(), "droplet");
}

TEST_F(Main_Window_Test, TreeButtonRowsShowTheirButtonAndRunTheirHandler) {
    korGUIMainFrame& w = start();
    World& world = w.get_modified_stackup();
    world.model_finger_probe.use_model = true;
    w.set_water_droplets_enabled(true);
    w.build_project_tree();
    wxPropertyGrid& grid = *w.m_stackup_prop_grid;
    auto* rotate = dynamic_cast<RotateManuallyButtonProperty*>(grid.GetPropertyByName("touch.rotate_manually_for_finger_model"));
    ASSERT_NE(rotate, nullptr);
    EXPECT_EQ(text_of(rotate->GetLabel()), "Rotate manually");
    EXPECT_EQ(text_of(rotate->button->GetLabel()), "Rotate Manually");
    EXPECT_FALSE(w.view->probe_model_selected);
    click(*rotate->button);
    EXPECT_TRUE(w.view->probe_model_selected);  // model index -1: the touch-probe model

    // The droplet button row is drawn as its button once the grid paints it.
    wxPGProperty* droplet = grid.GetPropertyByName("droplet");
    ASSERT_NE(droplet, nullptr);
    ButtonProperty* edit = nullptr;
    for (unsigned i = 0; i < droplet->GetChildCount(); ++i)
        if (auto* b = dynamic_cast<ButtonProperty*>(droplet->Item(i))) edit = b;
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(text_of(edit->button->GetLabel()), "Edit droplet positions");
    grid.EnsureVisible(edit);
    grid.Refresh();
    EXPECT_TRUE(pump_until([&] { return button_row_on_screen(*edit->button); }, std::chrono::seconds(3)));
    // Once shown, the grid goes quiet: showing the button must not ask for the next paint (a
    // paint that hid every button and drew them again kept the event loop busy for ever).
    settle();
    grid_paints = 0;
    grid.Bind(wxEVT_PAINT, &count_grid_paint);
    pump_for(std::chrono::milliseconds(500));
    grid.Unbind(wxEVT_PAINT, &count_grid_paint);
    EXPECT_LE(grid_paints, 5);
    EXPECT_TRUE(button_row_on_screen(*edit->button));
    // Collapsing its category hides it at the next paint.
    grid.Collapse(droplet);
    grid.Refresh();
    EXPECT_TRUE(pump_until([&] { return !button_row_on_screen(*edit->button); }, std::chrono::seconds(3)));
}

// Wheel notches over the project tree scroll it; at every position each button stands inside its
// own row (or is hidden with its row off the screen), and the scrolling makes GTK print nothing.
TEST_F(Main_Window_Test, TreeButtonsStayInTheirRowsWhileTheTreeScrolls) {
    korGUIMainFrame& w = start();
    World& world = w.get_modified_stackup();
    world.model_finger_probe.use_model = true;
    w.set_water_droplets_enabled(true);
    w.build_project_tree();
    wxPropertyGrid& grid = *w.m_stackup_prop_grid;
    std::vector<std::pair<wxPGProperty*, wxButton*>> rows;
    for (wxPropertyGridIterator it = grid.GetIterator(wxPG_ITERATE_ALL); !it.AtEnd(); ++it) {
        if ((*it)->GetChildCount() > 0) grid.Expand(*it);
        if (auto* b = dynamic_cast<ButtonProperty*>(*it)) rows.emplace_back(b, b->button);
        if (auto* r = dynamic_cast<RotateManuallyButtonProperty*>(*it)) rows.emplace_back(r, r->button);
    }
    ASSERT_GE(rows.size(), 2u);
    // A window of a small screen's size, so that the opened tree is longer than its panel.
    w.Maximize(false);
    w.SetSize(1024, 700);
    w.Raise();
    grid.Scroll(0, 0);
    grid.Refresh();
    settle();
    ASSERT_TRUE(grid.IsShownOnScreen());
    ASSERT_GT(grid.GetVirtualSize().y, grid.GetClientSize().y + 3 * grid.GetRowHeight()) << "nothing to scroll";

    // GTK's complaints go to the standard error: caught in a file while the wheel turns.
    const std::string log = (fs::path(std::getenv("XDG_DATA_HOME")) / "scroll_stderr.txt").string();
    std::fflush(stderr);
    const int saved = dup(fileno(stderr));
    ASSERT_TRUE(std::freopen(log.c_str(), "w", stderr) != nullptr);
    const wxSize client = grid.GetClientSize();
    move_pointer(grid.ClientToScreen(wxPoint(client.x / 2, client.y / 2)));
    int moved = 0, checked = 0, last_start = grid.GetViewStart().y;
    for (int notch = 0; notch < 16; ++notch) {
        ASSERT_TRUE(wheel_notch(notch < 10));  // down the tree, then back up
        settle();
        moved += grid.GetViewStart().y != last_start;
        last_start = grid.GetViewStart().y;
        for (const auto& [row, button] : rows) {
            const wxRect place = grid.GetPropertyRect(row, row);
            const wxPoint top_left = grid.GetPanel()->ClientToScreen(grid.CalcScrolledPosition(place.GetTopLeft()));
            const bool on_screen = top_left.y + place.height > grid.GetScreenPosition().y &&
                                   top_left.y < grid.GetScreenPosition().y + grid.GetClientSize().y;
            if (!on_screen) continue;
            ++checked;
            EXPECT_TRUE(button_row_on_screen(*button)) << text_of(button->GetLabel()) << " missing after notch " << notch;
            // Where the window system has the button (not where the toolkit last put it).
            const wxPoint at = button->ClientToScreen(wxPoint(0, 0));
            EXPECT_NEAR(at.y, top_left.y, 2) << text_of(button->GetLabel()) << " out of its row after notch " << notch;
            EXPECT_GE(at.x, grid.GetScreenPosition().x) << text_of(button->GetLabel());
            EXPECT_LE(button->GetSize().y, place.height + 1) << text_of(button->GetLabel());
        }
    }
    std::fflush(stderr);
    dup2(saved, fileno(stderr));
    close(saved);
    EXPECT_GE(moved, 4) << "the wheel did not scroll the tree";
    EXPECT_GT(checked, 0);
    const std::string printed = read_file(log);
    EXPECT_EQ(printed.find("Gtk-"), std::string::npos) << printed;
    screenshot(w, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/tree_buttons_scrolled.png");
}

// A probe not tied to ground gets its connection on the results page: each choice sets the
// world's probe capacitance to ground, and a typed "Rud (pF):" is kept and comes back.
TEST_F(Main_Window_Test, ProbeConfigurationIsOfferedForAProbeNotTiedToGround) {
    const std::string project = make_example_project("probe.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    auto show = [&](wxWindow* page) {
        w.m_side_notebook->SetSelection(static_cast<size_t>(w.m_side_notebook->GetPageIndex(page)));
        settle();
    };
    show(w.m_simulation_results_page);
    ASSERT_TRUE(w.get_active_stackup().finger_probe.enabled);
    EXPECT_FALSE(w.m_probe_configuration_choice->IsShown());  // connected to ground: nothing to choose

    show(w.m_project_editor_page);
    // The finger stays well above the board: no air-gap advice in this flow.
    for (World* s : {&w.get_modified_stackup(), &w.get_active_stackup()}) s->finger_probe.positions = {V3d(0.5, 0.6, 0.2)};
    w.build_project_tree();
    ASSERT_TRUE(change_property(*w.m_stackup_prop_grid, "touch_advanced.fixed_pot", false));
    ASSERT_TRUE(w.m_apply_changes_button->IsShownOnScreen());
    click(*w.m_apply_changes_button);
    show(w.m_simulation_results_page);

    wxChoice& choice = *w.m_probe_configuration_choice;
    wxTextCtrl& rud = *w.m_probe_capacitance_field;
    ASSERT_TRUE(choice.IsShownOnScreen());
    ASSERT_TRUE(choice.IsEnabled());
    EXPECT_TRUE(w.m_probe_configuration_label->IsShownOnScreen());
    ASSERT_EQ(choice.GetCount(), 3u);
    EXPECT_EQ(text_of(choice.GetString(2)), "Probe to GND through rud");
    double& c = w.get_active_stackup().probe_ground_capacitance;
    EXPECT_EQ(choice.GetSelection(), 1);  // a new stack-up's probe floats
    EXPECT_TRUE(rud.IsShownOnScreen());

    choose(choice, 0);
    EXPECT_TRUE(std::isinf(c) && c > 0);
    EXPECT_FALSE(rud.IsShown());
    EXPECT_FALSE(w.m_probe_capacitance_label->IsShown());
    choose(choice, 2);
    EXPECT_DOUBLE_EQ(c, 20e-12);
    ASSERT_TRUE(rud.IsShownOnScreen());
    EXPECT_EQ(text_of(rud.GetValue()), "20");
    type_text(rud, "33");  // typed: the text event stores it
    EXPECT_DOUBLE_EQ(c, 33e-12);
    EXPECT_EQ(text_of(rud.GetValue()), "33");
    choose(choice, 1);
    EXPECT_EQ(c, 0.0);
    choose(choice, 2);
    EXPECT_DOUBLE_EQ(c, 33e-12);
    EXPECT_EQ(text_of(rud.GetValue()), "33");
    type_text(rud, "20");
    EXPECT_DOUBLE_EQ(c, 20e-12);
    choose(choice, 0);
    choose(choice, 2);
    EXPECT_DOUBLE_EQ(c, 20e-12);
    EXPECT_EQ(text_of(rud.GetValue()), "20");
    EXPECT_TRUE(w.unsaved_changes);
}

// The results page is named once, by its tab: no control of the page repeats "Simulation
// results" under the tab strip, where it stood below the "Project editor" tab.
TEST_F(Main_Window_Test, TheResultsPageIsNamedOnceByItsTab) {
    const std::string project = make_simulated_example("title.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    w.m_side_notebook->SetSelection(static_cast<size_t>(w.m_side_notebook->GetPageIndex(w.m_simulation_results_page)));
    settle();
    ASSERT_TRUE(w.m_simulation_results_page->IsShownOnScreen());
    std::vector<wxWindow*> pending{w.m_simulation_results_page};
    int shown = 0;
    while (!pending.empty()) {
        wxWindow* win = pending.back();
        pending.pop_back();
        for (wxWindow* child : win->GetChildren()) pending.push_back(child);
        if (!win->IsShownOnScreen()) continue;
        ++shown;
        EXPECT_NE(text_of(win->GetLabel()), "Simulation results") << text_of(win->GetClassInfo()->GetClassName());
    }
    EXPECT_GT(shown, 10);
    screenshot(w, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/results_page_title.png");
}

// A click on an electrode's checkbox in the electrode list ticks or unticks it on the first
// click, also on a row that was not selected, and the list shows the new state right after,
// the pointer left where it clicked: the box as drawn then is the box a full repaint draws.
TEST_F(Main_Window_Test, ElectrodeCheckboxTogglesOnTheFirstClickAndShowsItAtOnceUnderWindowManager) {
    if (const char* why = std::getenv("KORVEL_TEST_NO_WINDOW_MANAGER")) GTEST_SKIP() << why;
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    w.Raise();
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_simulation_options_page));
    settle();
    wxPropertyGrid& list = *w.m_settings_prop_grid;
    auto queued = [&](size_t e) { return w.enable_custom_component_electrodes().at(e).second; };
    auto grab = [&](const wxRect& r, const std::string& name) {
        return screenshot_of_screen(r, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/" + name + ".png");
    };
    auto same = [](const wxImage& a, const wxImage& b) {
        if (!a.IsOk() || !b.IsOk() || a.GetSize() != b.GetSize()) return false;
        const size_t n = static_cast<size_t>(a.GetWidth()) * static_cast<size_t>(a.GetHeight()) * 3;
        for (size_t i = 0; i < n; ++i)
            if (std::abs(a.GetData()[i] - b.GetData()[i]) > 8) return false;
        return true;
    };
    ASSERT_NE(electrode_row(w, 1), nullptr);
    ASSERT_NE(electrode_row(w, 0), nullptr);
    int step = 0;
    // Row 1 (not selected), row 0 (not selected), row 1 again (selected now): each click toggles.
    for (const size_t e : {size_t{1}, size_t{0}, size_t{1}}) {
        SCOPED_TRACE("electrode " + std::to_string(e) + ", click " + std::to_string(++step));
        ASSERT_TRUE(list.IsShownOnScreen() && list.IsEnabled());
        wxPGProperty* row = electrode_row(w, e);
        ASSERT_NE(row, nullptr);
        ASSERT_TRUE(row->IsEnabled());
        list.EnsureVisible(row);
        settle();
        const bool before = queued(e);
        ASSERT_EQ(row->GetValue().GetBool(), before);
        const wxRect box = electrode_check_box(w, e);
        const wxImage drawn_before = grab(box, "queue_box_before_" + std::to_string(step));
        const wxPoint middle(box.x + box.height / 2 + 2, box.y + box.height / 2);
        wxUIActionSimulator mouse;
        move_pointer(middle);
        mouse.MouseClick();
        EXPECT_TRUE(pump_until([&] { return queued(e) != before; }, std::chrono::seconds(3)))
            << "the first click did not toggle the electrode";
        // Drawn at once: a few frames after the change, what the list shows is the new box.
        settle();
        row = electrode_row(w, e);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->GetValue().GetBool(), !before);
        const wxImage shown = grab(box, "queue_box_after_" + std::to_string(step));
        EXPECT_FALSE(same(shown, drawn_before)) << "the box is drawn as before the click";
        list.Refresh();
        list.Update();
        settle();
        EXPECT_TRUE(same(shown, grab(box, "queue_box_repainted_" + std::to_string(step))))
            << "what the list showed after the click is not what it draws anew";
    }
    screenshot(w, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/queue_checkbox_clicks.png");
}
