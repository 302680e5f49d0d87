// The layout-editing items of the electrode and layer menus: shrink and grow of electrodes with
// its unit conversion.
#include <wx/valnum.h>

#include <cmath>

#include "commands_fixtures.h"
#include "cube_overworld.h"
#include "floating_random_walk.h"
#include "gui_harness.h"
#include "korGL/edit_strokes.h"
#include "korGUI/editing_menu.h"
#include "korGUI/shrink_grow_dialog.h"
#include "korGUI/view_notifications.h"
#include "world.h"

using namespace gui_test;

namespace {

// Opens the electrode list's menu on `row` and clicks item `id`; the menu's items go to the
// editing items' handler first, as the menus' own dispatch does.
void electrode_list_item(korGUIMainFrame& w, wxPGProperty* row, int id) {
    bool opened = false;
    korGUIMainFrame::popup_menu_answerer = [&](wxMenu& m) {
        opened = true;
        m.Bind(wxEVT_MENU, [&w](wxCommandEvent& e) {
            if (!run_editing_menu_item(w, e)) e.Skip();
        });
        return id;
    };
    wxPropertyGrid& grid = *w.m_settings_prop_grid;
    right_click_row(grid, row);
    korGUIMainFrame::popup_menu_answerer = nullptr;
    EXPECT_TRUE(opened);
}

// The same for the view's electrode menu opened on electrode `electrode`.
void view_electrode_item(korGUIMainFrame& w, int electrode, int id) {
    bool opened = false;
    korGUIMainFrame::popup_menu_answerer = [&](wxMenu& m) {
        opened = true;
        m.Bind(wxEVT_MENU, [&w](wxCommandEvent& e) {
            if (!run_editing_menu_item(w, e)) e.Skip();
        });
        return id;
    };
    wxCommandEvent click(view_evt_right_click, 0);
    click.SetInt(electrode + 2);
    w.ProcessWindowEvent(click);
    korGUIMainFrame::popup_menu_answerer = nullptr;
    EXPECT_TRUE(opened);
}

size_t electrode_pixels(const Cube_Overworld& world, int electrode) {
    size_t n = 0;
    for (const auto& map : world.electrode_maps)
        for (int32_t v : map->values) n += v == electrode + 2;
    return n;
}

wxPGProperty* queue_row(wxPropertyGrid& grid, int electrode) {
    wxPGProperty* p = grid.GetPropertyByName(wxString::Format("queue_heading.%d", electrode));
    return p != nullptr ? p : grid.GetPropertyByName(wxString::Format("%d", electrode));
}

// Answers "Resize electrode": checks what it shows, types the three values and presses OK.
Dialog_Answer resize_answer(std::vector<std::string>* shown, std::vector<std::string> typed) {
    Dialog_Answer a{"Resize electrode"};
    a.run = true;
    a.act = [shown, typed](wxDialog& d) {
        auto* entry = dynamic_cast<shrinkgrownumberentry*>(&d);
        ASSERT_NE(entry, nullptr);
        if (shown != nullptr)
            *shown = {text_of(entry->text_1->GetValue()), text_of(entry->text_2->GetValue()),
                      text_of(entry->text_3->GetValue())};
        entry->text_1->SetValue(wxString::FromUTF8(typed[0]));
        entry->text_2->SetValue(wxString::FromUTF8(typed[1]));
        entry->text_3->SetValue(wxString::FromUTF8(typed[2]));
        press_dialog_button(d, wxID_OK);
    };
    return a;
}

}  // namespace

TEST(Shrink_Grow_Units, FactorFollowsUnitAndResolution) {
    // 254 dpi in millimetres: 0.1 mm per pixel.
    const float mm = shrink_grow_unit_factor(false, 254);
    EXPECT_FLOAT_EQ(10 * mm, 1.0f);
    EXPECT_FLOAT_EQ(1.0f / mm, 10.0f);
    EXPECT_FLOAT_EQ(-0.5f / mm, -5.0f);
    // 0.01 in at 1000 dpi: both rounded to single precision first, so not quite 10 pixels.
    EXPECT_EQ(0.01f / shrink_grow_unit_factor(true, 1000), 9.999999046f);
}

TEST_F(Main_Window_Test, ShrinkGrowSelectedElectrodeInMillimetres) {
    const std::string project = make_example_project("shrink.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    click_menu(w, {"View", "Units", "Metric [mm]"});
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_simulation_options_page));
    settle();
    Cube_Overworld& world = *w.get_overworld();
    ASSERT_DOUBLE_EQ(world.stackup.dpi, 200.0);  // 0.127 mm per pixel
    ASSERT_GE(world.solvers.size(), 2u);
    // Results of every electrode are dropped by the change, also of one not resized.
    world.solvers[1].walk_count = 1234;
    world.solvers[1].batch_count = 12;
    world.solvers[1].resistance.computed = true;
    world.solvers[0].shrink_grow.amount = 10;  // shows as 1.27 mm
    const size_t before = electrode_pixels(world, 0);
    ASSERT_GT(before, 0u);

    wxPGProperty* row = queue_row(*w.m_settings_prop_grid, 0);
    ASSERT_NE(row, nullptr);
    w.m_settings_prop_grid->SelectProperty(row);
    std::vector<std::string> shown;
    dialogs.expect(resize_answer(&shown, {"0.635", "0.254", "nonsense"}));
    electrode_list_item(w, row, 2006);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0], "1.27");
    EXPECT_EQ(shown[1], "0");
    EXPECT_EQ(shown[2], "0");

    const ShrinkGrow& g = w.get_overworld()->solvers[0].shrink_grow;
    EXPECT_NEAR(g.amount, 5.0, 1e-4);  // 0.635 mm / 0.127 mm
    EXPECT_NEAR(g.ignore_thinner_than, 2.0, 1e-4);
    EXPECT_EQ(g.ignore_thicker_than, 0.0f);  // unreadable text keeps the shown value
    EXPECT_GT(electrode_pixels(*w.get_overworld(), 0), before);
    for (const Floating_Random_Walk& s : w.get_overworld()->solvers) {
        EXPECT_EQ(static_cast<uint64_t>(s.walk_count), 0u);
        EXPECT_EQ(s.batch_count, 0u);
        EXPECT_FALSE(s.resistance.computed);
    }
    size_t progress = 0;
    for (const Seen_Dialog& s : dialogs.seen) progress += s.progress && s.caption == "Shrink/Grow";
    EXPECT_EQ(progress, 1u);
    screenshot(w, "build/test-artifacts/shrink_grow.png");
}

TEST_F(Main_Window_Test, ShrinkFromViewAndAllEnabledInInches) {
    const std::string project = make_example_project("shrink_view.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    click_menu(w, {"View", "Units", "Imperial [in]"});
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_simulation_options_page));
    settle();
    Cube_Overworld& world = *w.get_overworld();
    ASSERT_GE(world.solvers.size(), 2u);
    const size_t before = electrode_pixels(world, 1);

    // Electrode 1 under the view's menu shrinks by 0.01 in = 2 pixels at 200 dpi.
    dialogs.expect(resize_answer(nullptr, {"-0.01", "0", "0"}));
    view_electrode_item(w, 1, 20061);
    EXPECT_NEAR(w.get_overworld()->solvers[1].shrink_grow.amount, -2.0, 1e-4);
    EXPECT_LT(electrode_pixels(*w.get_overworld(), 1), before);

    // Cancel changes nothing.
    dialogs.expect({"Resize electrode", "", wxID_CANCEL});
    view_electrode_item(w, 1, 20061);
    EXPECT_NEAR(w.get_overworld()->solvers[1].shrink_grow.amount, -2.0, 1e-4);

    // Every enabled electrode gets the same values; the dialog shows the first one's.
    for (auto& s : w.get_overworld()->solvers) s.enabled = false;
    w.get_overworld()->solvers[0].enabled = true;
    w.get_overworld()->solvers[1].enabled = true;
    std::vector<std::string> shown;
    dialogs.expect(resize_answer(&shown, {"0.005", "0", "0"}));
    wxPGProperty* row = queue_row(*w.m_settings_prop_grid, 0);
    ASSERT_NE(row, nullptr);
    electrode_list_item(w, row, 20062);
    EXPECT_EQ(shown[0], "0");  // electrode 0 was never resized
    EXPECT_NEAR(w.get_overworld()->solvers[0].shrink_grow.amount, 1.0, 1e-4);
    EXPECT_NEAR(w.get_overworld()->solvers[1].shrink_grow.amount, 1.0, 1e-4);
    size_t progress = 0;
    for (const Seen_Dialog& s : dialogs.seen) progress += s.progress && s.caption == "Shrink/Grow";
    EXPECT_EQ(progress, 3u);
}

TEST(Edit_Strokes, ToolSizesInTheStrokesUnits) {
    // Line widths are chosen in the user's unit and stored in inches.
    EXPECT_DOUBLE_EQ(stroke_tool_size(1, 1.0f, false), 1.0 / 25.4);
    EXPECT_DOUBLE_EQ(stroke_tool_size(6, 0.05f, true), 0.05f);
    EXPECT_DOUBLE_EQ(stroke_tool_size(4, 2.0f, false), 2.0 / 25.4);
    // The hatch's spacing code and the flood fill's clearance in millimetres stay as chosen.
    EXPECT_DOUBLE_EQ(stroke_tool_size(7, 3.0f, false), 3.0);
    EXPECT_DOUBLE_EQ(stroke_tool_size(8, 0.5f, true), 0.5);
}

TEST(Edit_Strokes, MouseDragDrawsALine) {
    Bitmap b;
    b.width = b.height = 100;  // 1 x 1 in at 100 dpi
    b.bits.assign(100 * 100, false);
    Editor editor;
    editor.set_bitmap(b);
    Edit_Stroke_Input input;
    // A press on an overlay window starts nothing.
    EXPECT_FALSE(follow_edit_stroke(input, editor, 2, true, true, V3d(0.2, 0.5, 0), 0.1f, true, true));
    EXPECT_FALSE(input.active);
    follow_edit_stroke(input, editor, 2, false, false, V3d(0.2, 0.5, 0), 0.1f, true, true);
    EXPECT_TRUE(editor.strokes.empty());

    follow_edit_stroke(input, editor, 2, true, false, V3d(0.2, 0.505, 0), 0.1f, true, true);
    follow_edit_stroke(input, editor, 2, true, false, V3d(0.5, 0.505, 0), 0.1f, true, true);
    follow_edit_stroke(input, editor, 2, true, false, V3d(0.8, 0.505, 0), 0.1f, true, true);
    // While the button is held a scratch copy shows the line; the editor itself is untouched.
    Editor preview;
    ASSERT_TRUE(preview_edit_stroke(input, editor, 2, 0.1f, true, true, preview));
    EXPECT_TRUE(editor.strokes.empty());
    EXPECT_EQ(editor.working.bits, b.bits);
    EXPECT_TRUE(follow_edit_stroke(input, editor, 2, false, false, V3d(0.8, 0.505, 0), 0.1f, true, true));
    ASSERT_EQ(editor.strokes.size(), 1u);
    EXPECT_EQ(preview.working.bits, editor.working.bits) << "the preview differs from the stroke made on release";
    // Nothing is drawn once the button is up.
    EXPECT_FALSE(preview_edit_stroke(input, editor, 2, 0.1f, true, true, preview));
    EXPECT_EQ(editor.strokes[0].kind, 2);
    EXPECT_DOUBLE_EQ(editor.strokes[0].tool_size, 0.1f);
    size_t set = 0;
    for (bool bit : editor.working.bits) set += bit;
    // A capsule 60 px long and 10 px wide: 600 + 25 pi pixels.
    EXPECT_NEAR(static_cast<double>(set), 600 + 25 * M_PI, 0.1 * (600 + 25 * M_PI));
    EXPECT_TRUE(editor.working.get(50, 49));
    EXPECT_FALSE(editor.working.get(50, 30));

    // The measure tool measures and draws nothing.
    follow_edit_stroke(input, editor, 11, true, false, V3d(0.1, 0.1, 0), 0.1f, true, true);
    follow_edit_stroke(input, editor, 11, true, false, V3d(0.4, 0.5, 0), 0.1f, true, true);
    EXPECT_FALSE(preview_edit_stroke(input, editor, 11, 0.1f, true, true, preview));
    EXPECT_FALSE(follow_edit_stroke(input, editor, 11, false, false, V3d(0.4, 0.5, 0), 0.1f, true, true));
    EXPECT_DOUBLE_EQ(input.measured, 0.5);
    EXPECT_EQ(editor.strokes.size(), 1u);
}
