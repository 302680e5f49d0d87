// Every command that changes what a save would store marks the project unsaved, and only a save
// (or an open, or Clear Project) says it matches its file again: Exit then asks first.
#include <wx/textdlg.h>

#include <functional>

#include "command_test_support.h"
#include "cube_overworld.h"
#include "world.h"

using namespace gui_test;

namespace {

// Clicks a button the way a user can: only when it is on screen and enabled.
void click_shown(wxButton* button, const std::string& what) {
    ASSERT_NE(button, nullptr) << what;
    ASSERT_TRUE(pump_until([&] { return button->IsShownOnScreen(); })) << what << " is not shown";
    ASSERT_TRUE(button->IsEnabled()) << what << " is disabled";
    click(*button);
}

void show_page(korGUIMainFrame& w, wxWindow* page) {
    const int index = w.m_side_notebook->GetPageIndex(page);
    ASSERT_NE(index, wxNOT_FOUND);
    w.m_side_notebook->SetSelection(static_cast<size_t>(index));
    settle();
}

// Right-clicks electrode i's row of the electrode list and chooses item `id` of its menu.
void electrode_menu_item(korGUIMainFrame& w, size_t i, int id) {
    wxPropertyGrid& list = *w.m_settings_prop_grid;
    wxPGProperty* row = electrode_row(w, i);
    EXPECT_TRUE(choose_in_row_menu(list, row, id)) << "the electrode menu has no enabled item " << id;
}

}  // namespace

TEST_F(Main_Window_Test, EveryProjectEditMarksItUnsavedUntilSavedAndExitAsks) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    EXPECT_FALSE(w.unsaved_changes);
    show_page(w, w.m_simulation_options_page);

    struct Edit {
        const char* name;
        std::function<void()> act;
    };
    const Edit edits[] = {
        {"passive components switched on", [&] { set_check(*w.m_enable_passive_check, true); }},
        {"a resistor added", [&] { click_shown(find_button(w, "Add Resistor"), "Add Resistor"); }},
        {"a resistor removed",
         [&] {
             w.passive_lists.at(0)->SelectRow(0);
             click_shown(find_button(w, "Remove selected Resistor(s)"), "Remove selected Resistor(s)");
         }},
        {"an electrode made floating", [&] { electrode_menu_item(w, 0, 2016); }},
        {"all electrodes not queued", [&] { electrode_menu_item(w, 0, 2020); }},
        {"device profile switched on", [&] { click_menu(w, {"Device", "Enable/disable device profile"}); }},
        {"device profile renamed",
         [&] {
             show_page(w, w.m_device_profile_page);
             Dialog_Answer name{"Input Text", "", wxID_OK};
             name.act = [](wxDialog& d) { dynamic_cast<wxTextEntryDialog&>(d).SetValue("Controller Y"); };
             dialogs.expect(name);
             ASSERT_TRUE(w.m_device_identifier_button->IsShownOnScreen());
             click(*w.m_device_identifier_button);
         }},
        {"a stack-up edit applied",
         [&] {
             show_page(w, w.m_project_editor_page);
             // The finger stays well above the board: no air-gap advice in this flow.
             for (World* s : {&w.get_modified_stackup(), &w.get_active_stackup()})
                 s->finger_probe.positions = {V3d(0.5, 0.6, 0.2)};
             w.build_project_tree();
             ASSERT_TRUE(change_property(*w.m_stackup_prop_grid, "1.thickness", 0.05));
             click_shown(w.m_apply_changes_button, "Apply Changes");
             EXPECT_DOUBLE_EQ(w.get_active_stackup().layers[1].thickness, 0.05);
             show_page(w, w.m_simulation_options_page);
         }},
    };
    for (const Edit& e : edits) {
        ASSERT_FALSE(w.unsaved_changes) << "before: " << e.name;
        e.act();
        EXPECT_TRUE(w.unsaved_changes) << e.name;
        click_menu(w, {"File", "Save Project"});
        EXPECT_FALSE(w.unsaved_changes) << "saved after: " << e.name;
    }

    // An unsaved edit: Exit asks, and Cancel keeps the window and the edit.
    set_check(*w.m_enable_passive_check, false);
    dialogs.expect({"Message", "You have unsaved changes", wxID_CANCEL});
    click_menu(w, {"File", "Exit"});
    settle();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(w.unsaved_changes);
}
