// The design-rule buttons of the main window: the results list of a check run switching the
// violation sets, and the rule editor in both units.
#include <cmath>
#include <cstdlib>

#include <wx/propgrid/propgrid.h>
#include <wx/statbmp.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "../editing/drc_test_world.h"
#include "cube_overworld.h"
#include "editing/drc_run.h"
#include "gui_harness.h"
#include "korGUI/drc_dialogs.h"
#include "persistence/preferences.h"

using namespace gui_test;

namespace {

// The three-layer example of the check tests moved into the window's applied world.
void load_drc_world(Cube_Overworld& world) {
    Drc_Test_World t = Drc_Test_World::three_layer_example();
    world.electrode_maps = t.world->electrode_maps;
    world.stackup = t.world->stackup;
    world.solvers = std::move(t.world->solvers);
    for (auto& s : world.solvers) s.world = &world;
    world.design_rules = Drc_Container();
}

std::vector<size_t> visible_sets(const Drc_Violation_Sets& sets) {
    std::vector<size_t> v;
    for (size_t i = 0; i < sets.size(); ++i)
        if (sets.visible(i)) v.push_back(i);
    return v;
}

std::vector<std::string> children(wxPGProperty* p) {
    std::vector<std::string> out;
    for (unsigned i = 0; i < p->GetChildCount(); ++i)
        out.push_back(text_of(p->Item(i)->GetLabel()) + "/" + text_of(p->Item(i)->GetBaseName()));
    return out;
}

// The design-rule buttons live on the "Device profile" page, which the Device menu brings up; a
// user finds both shown and enabled there.
void show_design_rule_page(korGUIMainFrame& w) {
    if (!w.get_device_profile_active()) click_menu(w, {"Device", "Enable/disable device profile"});
    ASSERT_NE(w.m_side_notebook->GetPageIndex(w.m_device_profile_page), wxNOT_FOUND);
    bring_up_page(*w.m_side_notebook, *w.m_device_profile_page);
    ASSERT_TRUE(pump_until([&] { return w.m_run_design_rule_checks_button->IsShownOnScreen(); }));
    for (wxWindow* button : {static_cast<wxWindow*>(w.m_design_rules_button),
                             static_cast<wxWindow*>(w.m_run_design_rule_checks_button)}) {
        ASSERT_TRUE(button->IsShownOnScreen());
        ASSERT_TRUE(button->IsEnabled());
    }
}

}  // namespace

// A run that finds nothing says so and lists what it checked; a run with every rule switched
// off says that nothing was checked. Both from real clicks on the run button.
TEST_F(Main_Window_Test, CleanDesignRuleRunSaysNoViolationsAndListsTheRulesChecked) {
    korGUIMainFrame& w = start();
    load_drc_world(*w.get_overworld());
    Drc_Container& rules = w.get_overworld()->design_rules;
    // The example fails keep-out, minimum size and via count; the other rules pass.
    rules.keep_out = rules.sensor_min_size = rules.max_number_of_via = false;
    show_design_rule_page(w);
    testing::internal::CaptureStdout();
    real_click(*w.m_run_design_rule_checks_button);
    ASSERT_TRUE(pump_until([&] { return w.drc_dialog_instance && w.drc_dialog_instance->IsShown(); }));
    testing::internal::GetCapturedStdout();
    drc_dialog* d = w.drc_dialog_instance;
    wxPGProperty* row = d->grid->GetPropertyByName("clean_run");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(d->grid->GetRoot()->GetChildCount(), 1u);
    EXPECT_EQ(text_of(row->GetLabel()), "No violations found");
    EXPECT_EQ(text_of(row->GetValueAsString()), "3 rule(s) on 2 electrode(s) passed");
    EXPECT_EQ(children(row), (std::vector<std::string>{"sensor_max_size/checked_sensor_max_size",
                                                       "max_trace_width/checked_max_trace_width",
                                                       "max_trace_length/checked_max_trace_length"}));
    settle();
    screenshot(*d, KORVEL_BINARY_DIR "/test-artifacts/drc_no_violations.png");

    rules = Drc_Container();
    rules.keep_out = rules.sensor_max_size = rules.sensor_min_size = rules.max_trace_width = false;
    rules.max_trace_length = rules.max_number_of_via = rules.angle = false;
    d->Close();
    testing::internal::CaptureStdout();
    real_click(*w.m_run_design_rule_checks_button);
    ASSERT_TRUE(pump_until([&] { return d->IsShown(); }));
    testing::internal::GetCapturedStdout();
    row = d->grid->GetPropertyByName("clean_run");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(text_of(row->GetLabel()), "Nothing checked");
    EXPECT_EQ(text_of(row->GetValueAsString()), "every design rule is switched off");
    EXPECT_EQ(row->GetChildCount(), 0u);
}

// A refused value is explained once, in a box that really shows: the row goes back to its value,
// so neither the focus leaving for the box and back, nor a click on Cancel, nor the dialog going
// validates it again. A bad text typed but not entered is not explained at all when Cancel is
// clicked: Cancel discards it.
TEST_F(Main_Window_Test, DesignRuleEditorRefusalShowsOnceAndCancelClosesUnderWindowManager) {
    korGUIMainFrame& w = start();
    const bool inches_before = is_inches;
    is_inches = false;
    Drc_Container rules;
    Dialog_Answer answer{"Edit design rules", "", wxID_CANCEL};
    answer.run = true;
    answer.act = [&](wxDialog& dialog) {
        auto& e = dynamic_cast<drc_edit_dialog&>(dialog);
        wxPropertyGrid& grid = *e.grid;
        wxPGProperty* angle = grid.GetPropertyByName("angle.angle_deg");
        ASSERT_NE(angle, nullptr);
        grid.Expand(angle->GetParent());
        grid.EnsureVisible(angle);
        settle();
        const wxRect cell = grid.GetPropertyRect(angle, angle);
        const int splitter = grid.GetSplitterPosition();
        const wxPoint value_cell(splitter + (cell.GetRight() - splitter) / 2, cell.y + cell.height / 2);
        wxUIActionSimulator sim;
        move_pointer(grid.GetPanel()->ClientToScreen(grid.CalcScrolledPosition(value_cell)));
        sim.MouseClick();
        pump_until([&] { return grid.GetSelection() == angle && grid.GetEditorControl() != nullptr; });
        ASSERT_EQ(grid.GetSelection(), angle);
        sim.Char(WXK_END);
        for (int i = 0; i < 8; ++i) sim.Char(WXK_BACK);
        sim.Text("200");
        settle();
        Dialog_Answer refusal{"Edit design rules", "Minimum angle: an angle is at most 180 degrees.", wxID_OK};
        refusal.run = true;
        refusal.act = [](wxDialog& box) {
            settle_on_screen(box);
            wxUIActionSimulator keys;
            keys.Char(WXK_RETURN);  // the box's default button, OK
        };
        dialogs.expect(refusal);
        sim.Char(WXK_RETURN);
        ASSERT_TRUE(pump_until([&] { return dialogs.answers.empty(); })) << "the value was not refused";
        settle();
        const size_t seen = dialogs.seen.size();
        EXPECT_EQ(text_of(angle->GetValueAsString()), text_of(wxVariant(Drc_Container().angle_deg).GetString()));
        EXPECT_FALSE(grid.IsEditorsValueModified()) << "the refused text still waits in the editor";
        if (auto* editor = dynamic_cast<wxTextCtrl*>(grid.GetEditorControl())) {
            EXPECT_EQ(text_of(editor->GetValue()), text_of(angle->GetValueAsString()));
        }
        // Another bad value, typed and left: Cancel discards it without a word.
        if (grid.GetEditorControl() != nullptr) grid.GetEditorControl()->SetFocus();
        settle();
        sim.Char(WXK_END);
        for (int i = 0; i < 8; ++i) sim.Char(WXK_BACK);
        sim.Text("300");
        settle();
        wxWindow* cancel = dialog.FindWindow(wxID_CANCEL);
        ASSERT_NE(cancel, nullptr);
        real_click(*cancel);  // a box would come here as an unexpected dialog
        EXPECT_TRUE(pump_until([&] { return !dialog.IsModal(); })) << "the click on Cancel did not close the editor";
        settle();
        EXPECT_EQ(dialogs.seen.size(), seen) << "another dialog: " << dialogs.seen.back().caption << ": "
                                             << dialogs.seen.back().text;
        if (dialog.IsModal()) press_dialog_button(dialog, wxID_CANCEL);
    };
    dialogs.expect(answer);
    EXPECT_FALSE(edit_design_rules(&w, rules, 2.0));
    EXPECT_EQ(rules.angle_deg, Drc_Container().angle_deg);
    is_inches = inches_before;
}

TEST_F(Main_Window_Test, DesignRuleRunListsFailingRulesAndRowsSwitchTheirSets) {
    setenv("KORVEL_RESOURCES_DIR", KORVEL_SOURCE_DIR "/resources", 1);
    korGUIMainFrame& w = start();
    load_drc_world(*w.get_overworld());
    show_design_rule_page(w);
    testing::internal::CaptureStdout();
    click(*w.m_run_design_rule_checks_button);
    testing::internal::GetCapturedStdout();
    drc_dialog* d = w.drc_dialog_instance;
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->IsShown());
    EXPECT_FALSE(d->IsModal());
    EXPECT_EQ(text_of(d->GetTitle()), "Design rule check results");
    ASSERT_TRUE(w.drc_sets);
    const Drc_Violation_Sets& sets = *w.drc_sets;
    ASSERT_EQ(sets.size(), 14u);  // seven per enabled electrode, also for clean rules
    EXPECT_EQ(visible_sets(sets).size(), 14u);

    wxPGProperty* a = d->grid->GetPropertyByName("electrode_0");
    wxPGProperty* b = d->grid->GetPropertyByName("electrode_1");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(d->grid->GetPropertyByName("electrode_2"), nullptr);
    EXPECT_EQ(text_of(a->GetLabel()), "Button A");
    EXPECT_EQ(text_of(a->GetValueAsString()), "3 violations found");
    EXPECT_EQ(text_of(b->GetValueAsString()), "1 violation found");
    EXPECT_EQ(children(a), (std::vector<std::string>{"keep_out/0", "sensor_min_size/3", "max_number_of_via/6"}));
    EXPECT_EQ(children(b), (std::vector<std::string>{"sensor_min_size/10"}));
    EXPECT_FALSE(a->IsExpanded());
    EXPECT_EQ(text_of(a->Item(0)->GetValueAsString()), "Select to see location in 2D/3D view");
    EXPECT_FALSE(d->picture->GetBitmap().IsOk());

    // A rule row: its one set, its text and its picture.
    select_property(*d->grid, a->Item(2));
    EXPECT_EQ(visible_sets(sets), std::vector<size_t>{6});
    EXPECT_EQ(text_of(d->description->GetValue()), drc_recommendation_text("max_number_of_via"));
    EXPECT_TRUE(d->picture->GetBitmap().IsOk());
    settle();
    screenshot(*d, KORVEL_BINARY_DIR "/test-artifacts/drc_results.png");
    // An electrode row: all its failing rules, no picture, the text stays.
    select_property(*d->grid, a);
    EXPECT_EQ(visible_sets(sets), (std::vector<size_t>{0, 3, 6}));
    EXPECT_FALSE(d->picture->GetBitmap().IsOk());
    EXPECT_EQ(text_of(d->description->GetValue()), drc_recommendation_text("max_number_of_via"));

    // Closing hides every finding; the next run reuses the window with fresh rows, all visible.
    d->Close();
    EXPECT_FALSE(d->IsShown());
    EXPECT_TRUE(visible_sets(sets).empty());
    testing::internal::CaptureStdout();
    click(*w.m_run_design_rule_checks_button);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(w.drc_dialog_instance, d);
    EXPECT_TRUE(d->IsShown());
    EXPECT_EQ(visible_sets(sets).size(), 14u);
    EXPECT_EQ(d->grid->GetRoot()->GetChildCount(), 2u);
    EXPECT_EQ(children(d->grid->GetPropertyByName("electrode_0")).size(), 3u);
}

TEST_F(Main_Window_Test, DesignRuleEditorShowsTheUnitAndOnlyOkStores) {
    korGUIMainFrame& w = start();
    const bool inches_before = is_inches;
    struct Case {
        bool inches;
        const char* label;
        double shown;
        double typed;
        double stored;
    };
    const Case cases[] = {
        {false, "Max trace width val (mm)", 0.2286, 0.25, 0.25 / 25.4},
        {true, "Max trace width val (in)", 0.009, 0.011, 0.011},
    };
    for (const Case& c : cases) {
        is_inches = c.inches;
        for (int ok : {0, 1}) {
            Dialog_Answer answer{"Edit design rules", "", ok ? wxID_OK : wxID_CANCEL};
            answer.run = true;
            answer.act = [&](wxDialog& dialog) {
                auto& e = dynamic_cast<drc_edit_dialog&>(dialog);
                wxPropertyGrid& g = *e.grid;
                // Seven rule rows with check boxes, in the editor's order, collapsed.
                std::vector<std::string> rows;
                for (unsigned i = 0; i < g.GetRoot()->GetChildCount(); ++i) {
                    rows.push_back(text_of(g.GetRoot()->Item(i)->GetName()));
                    EXPECT_FALSE(g.GetRoot()->Item(i)->IsExpanded());
                }
                EXPECT_EQ(rows, (std::vector<std::string>{"sensor_max_size", "sensor_min_size", "max_trace_width",
                                                          "max_trace_length", "max_number_of_via", "keep_out",
                                                          "angle"}));
                wxPGProperty* width = g.GetPropertyByName("max_trace_width.max_trace_width_val");
                ASSERT_NE(width, nullptr);
                EXPECT_EQ(text_of(width->GetLabel()), c.label);
                EXPECT_NEAR(width->GetValue().GetDouble(), c.shown, 1e-12);
                EXPECT_EQ(text_of(g.GetPropertyByName("sensor_max_size.sensor_max_size_val")->GetLabel()),
                          std::string("sensor_max_size") + (c.inches ? " (in)" : " (mm)"));
                EXPECT_EQ(text_of(g.GetPropertyByName("angle.angle_deg")->GetLabel()), "Minimum angle");
                EXPECT_TRUE(change_property(g, "max_trace_width.max_trace_width_val", c.typed));
                EXPECT_TRUE(change_property(g, "angle.angle_deg", 100.0));  // degrees in any unit
                EXPECT_TRUE(change_property(g, "keep_out", false));
                EXPECT_TRUE(change_property(g, "max_number_of_via.max_number_of_via_val", 4L));
                // A value row shows its rule's text; the corner rule's is the check_angles text.
                select_property(g, g.GetPropertyByName("angle.angle_deg"));
                EXPECT_EQ(text_of(e.description->GetValue()), "Sharp edges are not recommended for touch sensors.");
                press_dialog_button(dialog, ok ? wxID_OK : wxID_CANCEL);
            };
            dialogs.expect(answer);
            w.get_overworld()->design_rules = Drc_Container();
            show_design_rule_page(w);
            click(*w.m_design_rules_button);
            const Drc_Container& r = w.get_overworld()->design_rules;
            if (ok) {
                EXPECT_NEAR(r.max_trace_width_val, c.stored, 1e-15);
                EXPECT_EQ(r.angle_deg, 100.0);
                EXPECT_FALSE(r.keep_out);
                EXPECT_EQ(r.max_number_of_via_val, 4);
            } else {
                EXPECT_EQ(r.max_trace_width_val, Drc_Container().max_trace_width_val);
                EXPECT_TRUE(r.keep_out);
                EXPECT_EQ(r.angle_deg, Drc_Container().angle_deg);
            }
        }
    }
    is_inches = inches_before;
}

// The editor refuses a value that is no finite number, is negative, or is larger than the
// board (trace lengths may exceed it), naming the field; the rule keeps its value.
TEST_F(Main_Window_Test, DesignRuleEditorRefusesImpossibleValues) {
    korGUIMainFrame& w = start();
    const bool inches_before = is_inches;
    is_inches = false;
    struct Case {
        const char* row;
        wxVariant typed;
        const char* message;  // empty: accepted
    };
    const Case cases[] = {
        {"sensor_min_size.sensor_min_size_val", wxVariant(std::nan("")), "Sensor Min Size / sensor_min_size (mm): the value must be a finite number."},
        {"max_trace_width.max_trace_width_val", wxVariant(HUGE_VAL), "Max Trace Width / Max trace width val (mm): the value must be a finite number."},
        {"sensor_max_size.sensor_max_size_val", wxVariant(-1.0), "Sensor Max Size / sensor_max_size (mm): the value must not be negative."},
        {"keep_out.keep_out_min_same", wxVariant(100.0), "Min keep away same layer (mm): 100 mm is larger than the board (50.8 mm)."},
        {"angle.angle_deg", wxVariant(200.0), "Minimum angle: an angle is at most 180 degrees."},
        {"max_number_of_via.max_number_of_via_val", wxVariant(-3L), "Max Number of Via val: the value must not be negative."},
        {"max_trace_length.max_trace_length_val", wxVariant(300.0), ""},  // longer than the board: fine
        {"sensor_min_size.sensor_min_size_val", wxVariant(50.8), ""},     // the board itself: fine
    };
    Drc_Container rules;
    Dialog_Answer answer{"Edit design rules", "", wxID_OK};
    answer.run = true;
    answer.act = [&](wxDialog& dialog) {
        auto& e = dynamic_cast<drc_edit_dialog&>(dialog);
        ASSERT_TRUE(e.IsShown());
        for (const Case& c : cases) {
            if (*c.message) dialogs.expect({"Edit design rules", c.message, wxID_OK});
            // No key types a value that is not a number: such a value reaches the grid's own
            // commit directly (as a rules file could bring it); the others are typed.
            const bool finite = c.typed.GetType() != "double" || std::isfinite(c.typed.GetDouble());
            const bool taken = finite ? change_property(*e.grid, c.row, c.typed)
                                      : e.grid->ChangePropertyValue(e.grid->GetPropertyByName(c.row), c.typed);
            EXPECT_EQ(taken, *c.message == 0) << c.row;
            EXPECT_TRUE(dialogs.answers.empty()) << c.row << ": no message \"" << c.message << "\"";
            dialogs.answers.clear();
        }
        wxWindow* ok = dialog.FindWindow(wxID_OK);
        ASSERT_TRUE(ok != nullptr && ok->IsShown() && ok->IsEnabled());
        press_dialog_button(dialog, wxID_OK);
    };
    dialogs.expect(answer);
    ASSERT_TRUE(edit_design_rules(&w, rules, 2.0));  // a 2 in (50.8 mm) board
    const Drc_Container d;
    EXPECT_EQ(rules.sensor_max_size_val, d.sensor_max_size_val);
    EXPECT_EQ(rules.max_trace_width_val, d.max_trace_width_val);
    EXPECT_EQ(rules.keep_out_min_same, d.keep_out_min_same);
    EXPECT_EQ(rules.angle_deg, d.angle_deg);
    EXPECT_EQ(rules.max_number_of_via_val, d.max_number_of_via_val);
    EXPECT_NEAR(rules.max_trace_length_val, 300.0 / 25.4, 1e-12);
    EXPECT_NEAR(rules.sensor_min_size_val, 2.0, 1e-12);
    is_inches = inches_before;
}
