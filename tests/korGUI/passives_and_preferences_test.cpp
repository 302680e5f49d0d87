// Passive components, the CPU-priority preference and the saved view, through the window's
// buttons and menus.
#include <wx/dataview.h>

#include <cstring>
#include <fstream>

#include "command_test_support.h"
#include "cube_overworld.h"
#include "floating_random_walk.h"
#include "korGL/korGL.h"
#include "korGUI/color_editor_dialog.h"
#include "persistence/preferences.h"

using namespace gui_test;

namespace {

// The names in the order the components are stored, not sorted, and limited to type 1, since
// `items` can hold other kinds too.
std::vector<std::string> resistor_names(korGUIMainFrame& w) {
    std::vector<std::string> names;
    for (const auto& c : w.get_overworld()->custom_components.items)
        if (c.type == 1) names.push_back(c.name);
    return names;
}

// Compares the stored bytes: unlike ==, this tells 0 from -0 and accepts a NaN that equals itself
// bit for bit.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST_F(Main_Window_Test, ResistorsTakeTheSmallestFreeNameAndAFloatingEndAsksToClearResults) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    wxButton* add = find_button(w, "Add Resistor");
    wxButton* remove = find_button(w, "Remove selected Resistor(s)");
    ASSERT_NE(add, nullptr);
    ASSERT_NE(remove, nullptr);
    // The passive components show once the user ticks "Enable passive components".
    bring_up_page_of(*w.m_enable_passive_check);
    set_check(*w.m_enable_passive_check, true);
    // The button has to be on a visible page before it can be clicked.
    bring_up_page_of(*add);
    for (int i = 0; i < 3; ++i) click(*add);
    EXPECT_EQ(resistor_names(w), (std::vector<std::string>{"R1", "R2", "R3"}));

    wxDataViewListCtrl* list = w.passive_lists.at(0);
    ASSERT_EQ(list->GetItemCount(), 3);
    // Rows count from 0, so this is R2. Removing it leaves a gap at 2, which the next Add fills:
    // the new resistor is named R2 but goes to the end of the list.
    list->SelectRow(1);
    click(*remove);
    EXPECT_EQ(resistor_names(w), (std::vector<std::string>{"R1", "R3"}));
    click(*add);
    EXPECT_EQ(resistor_names(w), (std::vector<std::string>{"R1", "R3", "R2"}));

    // R1 ends at a floating electrode with results: removing it asks to clear them.
    Cube_Overworld& world = *w.get_overworld();
    // Set up directly in the world: electrode 0 floats and has 500 walks, and R1 starts at it.
    world.solvers[0].floating = true;
    world.solvers[0].walk_count = 500;
    world.custom_components.items[0].from = 0;
    // The items were changed behind the grid's back, so it is rebuilt; the list pointer is fetched
    // again afterwards.
    w.build_passive_component_grid();
    dialogs.expect({"Message", "Changing floating electrodes requires the simulations to be re-run from the start.",
                    wxID_OK});
    list = w.passive_lists.at(0);
    // Remove works on the whole selection, so it is cleared first to leave R1 as the only row
    // chosen.
    list->UnselectAll();
    list->SelectRow(0);
    click(*remove);
    EXPECT_EQ(resistor_names(w), (std::vector<std::string>{"R3", "R2"}));
    // Confirming the message discards the 500 walks.
    EXPECT_EQ(w.get_overworld()->solvers[0].walk_count, 0u);
}

TEST_F(Main_Window_Test, BelowNormalPriorityFirstSaysARestartIsNeeded) {
    korGUIMainFrame& w = start();
    ensure_preferences_loaded();
    // The start value comes from the loaded preferences, so the test checks that the click flips
    // it rather than expecting a fixed state.
    const bool before = use_high_priority_CPU_preference;
    dialogs.expect({"Restart required", "The CPU priority will not change until Korvel is restarted.", wxID_OK});
    click_menu(w, {"Preferences", "Below Normal CPU Priority"});
    EXPECT_EQ(use_high_priority_CPU_preference, !before);
    // The menu item states the opposite of the preference. If high priority was on before, it is
    // now off and the item is ticked, so the tick equals the old value.
    EXPECT_EQ(w.m_below_normal_priority_item->IsChecked(), before);
    ASSERT_EQ(dialogs.seen.back().caption, "Restart required");
}

TEST_F(Main_Window_Test, SavedViewRestoresTheCameraBitForBit) {
    korGUIMainFrame& w = start();
    ASSERT_NE(w.view, nullptr);
    korGL::Camera camera;
    // Values such as 0.1 and 1/3 have no exact binary form, so writing too few digits would change
    // their last bits on the way through the file.
    camera.look_from = {0.1f, -2.75f, 3.0f};
    camera.object_position = {1.0f / 3.0f, 0.2f, -7.125f};
    camera.object_rot_y = 33.3f;
    camera.object_rot_x = -0.7f;
    w.view->set_world_and_view(&w, camera);
    click_menu(w, {"View", "Save current view"});
    const std::string file = data_folder() + "/saved_view.xml";
    const std::string text = read_file(file);
    // This is the float nearest to 0.1, widened to double and written with 17 significant digits,
    // enough to get the same bits back.
    EXPECT_NE(text.find("<lookFrom.x>0.10000000149011612</lookFrom.x>"), std::string::npos) << text;
    EXPECT_NE(text.find("<cereal_class_version>1</cereal_class_version>"), std::string::npos) << text;

    korGL::Camera moved;
    moved.look_from = {5, 5, 5};
    // Moves the camera away first; otherwise a load that did nothing would pass.
    w.view->set_world_and_view(&w, moved);
    click_menu(w, {"View", "Load previously saved view"});
    const korGL::Camera back = w.view->get_camera();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(same_bits(back.look_from[i], camera.look_from[i])) << i;
        EXPECT_TRUE(same_bits(back.object_position[i], camera.object_position[i])) << i;
    }
    EXPECT_TRUE(same_bits(back.object_rot_y, camera.object_rot_y));
    EXPECT_TRUE(same_bits(back.object_rot_x, camera.object_rot_x));

    // A damaged file is reported and changes nothing.
    std::string damaged = text;
    // The tag is 14 characters long, so it is replaced by itself plus "abc", which leaves an
    // element whose text no longer starts as a number.
    damaged.replace(damaged.find("<object_rot_x>"), 14, "<object_rot_x>abc");
    // The temporary stream closes at the end of this statement, so the damaged text is on disk
    // before the menu command reads it.
    std::ofstream(file) << damaged;
    w.view->set_world_and_view(&w, moved);
    dialogs.expect({"Message", "Could not load the saved view from " + file, wxID_OK});
    click_menu(w, {"View", "Load previously saved view"});
    EXPECT_TRUE(same_bits(w.view->get_camera().look_from[0], 5.0f));
}

TEST_F(Main_Window_Test, ColorEditorShowsBytesStoresThemAndResetsThePalette) {
    korGUIMainFrame& w = start();
    namespace v = view_preferences;
    // Copies taken before the dialog opens, to compare with after the palette has been changed and
    // reset.
    const RGBA_Color default_electrode = v::electrode_color, default_outline = v::pcb_outline_color;

    // Opening shows the palette truncated to bytes; OK writes the picker's bytes / 255.
    Dialog_Answer ok{"Color editor", "", wxID_OK};
    ok.act = [](wxDialog& d) {
        auto& editor = dynamic_cast<Change_Colors_Dialog&>(d);
        const wxColour shown = editor.pickers[0]->GetColour();
        EXPECT_EQ(shown.Red(), 220);
        EXPECT_EQ(shown.Green(), 232);
        EXPECT_EQ(shown.Blue(), 240);
        // Opacity has a slider of its own. Truncation matters here: an alpha of 0.75 would give
        // 191.25 and show as 191.
        EXPECT_EQ(editor.sliders[0]->GetValue(), 191);
        editor.pickers[5]->SetColour(wxColour(10, 20, 30, 40));
    };
    dialogs.expect(ok);
    click_menu(w, {"View", "Change colors..."});
    // Picker 5 edits the board colour: the byte 10 is stored as 10 / 255, about 0.039, and the
    // picker's alpha goes along with it.
    EXPECT_FLOAT_EQ(v::pcb_col.r, static_cast<float>(10 / 255.0));
    EXPECT_FLOAT_EQ(v::pcb_col.a, static_cast<float>(40 / 255.0));
    // OK writes back untouched colours as well, so this one is now exactly its displayed byte over
    // 255.
    EXPECT_FLOAT_EQ(v::electrode_color.r, static_cast<float>(220 / 255.0));

    // "Reset to defaults" puts back every palette colour, also those the dialog does not show,
    // and writes them to the preferences file.
    v::pcb_outline_color = RGBA_Color{0.5f, 0.5f, 0.5f, 0.5f};
    Dialog_Answer reset{"Color editor"};
    reset.run = true;
    reset.act = [](wxDialog& d) { press_dialog_button(d, "Reset to defaults"); };
    dialogs.expect(reset);
    click_menu(w, {"View", "Change colors..."});
    EXPECT_EQ(v::electrode_color, default_electrode);
    EXPECT_EQ(v::pcb_outline_color, default_outline);
    // Blanked in memory so that the values checked next can only have come from the preferences
    // file.
    v::electrode_color = RGBA_Color{};
    v::pcb_col = RGBA_Color{};
    read_preferences_from(get_preferences_path());
    EXPECT_EQ(v::electrode_color, default_electrode);
    EXPECT_EQ(v::pcb_outline_color, default_outline);
    EXPECT_FLOAT_EQ(v::pcb_col.b, static_cast<float>(83 / 255.0));
}

TEST_F(Main_Window_Test, ColorPresetTakesEffectAtOnceAndCancelKeepsIt) {
    korGUIMainFrame& w = start();
    namespace v = view_preferences;
    // "Green PCB": a board of RGB 9, 77, 28; the picker shows it while the dialog is open.
    Dialog_Answer cancel{"Color editor", "", wxID_CANCEL};
    // Copied out while the dialog is open, because the picker is gone once it closes.
    wxColour shown;
    cancel.run = true;
    cancel.act = [&shown](wxDialog& d) {
        press_dialog_button(d, "Green PCB");
        shown = dynamic_cast<Change_Colors_Dialog&>(d).pickers[5]->GetColour();
        press_dialog_button(d, wxID_CANCEL);
    };
    dialogs.expect(cancel);
    click_menu(w, {"View", "Change colors..."});
    // One step of slack for the byte conversion: 9 / 255 held as a float may come back just below
    // 9 and truncate to 8.
    EXPECT_NEAR(shown.Red(), 9, 1);
    EXPECT_NEAR(shown.Green(), 77, 1);
    EXPECT_NEAR(shown.Blue(), 28, 1);
    // Checked after Cancel: the preset wrote to the palette itself, and closing the dialog did not
    // roll it back.
    EXPECT_NEAR(v::pcb_col.g, 77 / 255.0, 1e-6);
    // "Dark blue PCB" is the start palette's board again.
    Dialog_Answer dark{"Color editor", "", wxID_CANCEL};
    dark.run = true;
    dark.act = [](wxDialog& d) {
        press_dialog_button(d, "Dark blue PCB");
        press_dialog_button(d, wxID_CANCEL);
    };
    dialogs.expect(dark);
    click_menu(w, {"View", "Change colors..."});
    // Blue is enough to tell the boards apart: 83 / 255 is about 0.325, against 28 / 255, about
    // 0.110, for the green one.
    EXPECT_NEAR(v::pcb_col.b, 83 / 255.0, 1e-6);
}
