// The electrode menu of the electrode list and the view, driven through right clicks and the
// menu's own event path: renaming, batch renaming, names from an IPC-356 netlist, floating and
// queued flags, hiding unqueued rows and the view's cross section.
#include <wx/textdlg.h>

#include <filesystem>
#include <fstream>

#include "commands_fixtures.h"
#include "cube_overworld.h"
#include "floating_random_walk.h"
#include "gui_harness.h"
#include "korGL/korGL.h"
#include "korGUI/view_model_pick.h"
#include "world.h"

using namespace gui_test;

namespace {

// Right-clicks electrode i's row of the electrode list and chooses item `id`.
bool electrode_item(korGUIMainFrame& w, size_t i, int id) {
    wxPropertyGrid& list = *w.m_settings_prop_grid;
    wxPGProperty* row = electrode_row(w, i);
    if (row == nullptr) {
        ADD_FAILURE() << "no row for electrode " << i;
        return false;
    }
    return choose_in_row_menu(list, row, id);
}

Dialog_Answer type_text(const std::string& caption, const std::string& text) {
    Dialog_Answer a{caption, "", wxID_OK};
    a.act = [text](wxDialog& d) { static_cast<wxTextEntryDialog&>(d).SetValue(wxString::FromUTF8(text.c_str())); };
    return a;
}

class Electrode_Menu_Test : public Main_Window_Test {
protected:
    korGUIMainFrame& open_example(const std::string& name) {
        const std::string project = make_example_project(name);
        EXPECT_FALSE(project.empty());
        korGUIMainFrame& w = start(project);
        w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_simulation_options_page));
        settle();
        return w;
    }
    // Gives the electrodes these names and rebuilds the list.
    static void name_all(korGUIMainFrame& w, const std::vector<std::string>& names) {
        for (size_t i = 0; i < names.size() && i < w.get_electrode_count(); ++i) w.set_electrode_name(i, names[i]);
        w.build_simulation_queue_list();
    }
};

}  // namespace

TEST_F(Electrode_Menu_Test, RenameAndBatchRename) {
    korGUIMainFrame& w = open_example("rename.korx");
    ASSERT_GE(w.get_electrode_count(), 3u);
    name_all(w, {"A", "B", "C"});

    // One electrode; no question while no other carries the old name.
    w.unsaved_changes = false;
    dialogs.expect(type_text("Rename", "SENSE"));
    ASSERT_TRUE(electrode_item(w, 0, 2004));
    EXPECT_EQ(w.get_electrode_name(0), "SENSE");
    EXPECT_TRUE(w.unsaved_changes);
    // To a name another electrode has: still no question.
    dialogs.expect(type_text("Rename", "B"));
    ASSERT_TRUE(electrode_item(w, 2, 2004));
    EXPECT_EQ(w.get_electrode_name(2), "B");
    // Two carry "B": Yes renames both, No only the chosen one.
    dialogs.expect(type_text("Rename", "X"));
    dialogs.expect({"Rename other nets with old name?", "There are other nets with the old name.", wxID_YES});
    ASSERT_TRUE(electrode_item(w, 1, 2004));
    EXPECT_EQ(w.get_electrode_name(1), "X");
    EXPECT_EQ(w.get_electrode_name(2), "X");
    dialogs.expect(type_text("Rename", "Z"));
    dialogs.expect({"Rename other nets with old name?", "", wxID_NO});
    ASSERT_TRUE(electrode_item(w, 1, 2004));
    EXPECT_EQ(w.get_electrode_name(1), "Z");
    EXPECT_EQ(w.get_electrode_name(2), "X");
    // Cancel changes nothing.
    dialogs.expect({"Rename", "", wxID_CANCEL});
    ASSERT_TRUE(electrode_item(w, 1, 2004));
    EXPECT_EQ(w.get_electrode_name(1), "Z");

    // Batch: numbered from past the highest existing number, in the order the rows were selected.
    name_all(w, {"E3", "E10", "BE5"});
    wxPropertyGrid& list = *w.m_settings_prop_grid;
    list.SelectProperty(electrode_row(w, 2));
    list.AddToSelection(electrode_row(w, 0));
    dialogs.expect(type_text("Batch rename", "E"));
    ASSERT_TRUE(electrode_item(w, 0, 2015));
    EXPECT_EQ(w.get_electrode_name(2), "E11");
    EXPECT_EQ(w.get_electrode_name(0), "E12");
    EXPECT_EQ(w.get_electrode_name(1), "E10");
    // The list shows the new names.
    EXPECT_EQ(text_of(electrode_row(w, 2)->GetLabel()).find("E11") != std::string::npos, true);
}

TEST_F(Electrode_Menu_Test, FloatingAndQueuedFlagsAndHiddenRows) {
    korGUIMainFrame& w = open_example("flags.korx");
    ASSERT_GE(w.get_electrode_count(), 3u);
    name_all(w, {"A", "B", "C"});
    wxPropertyGrid& list = *w.m_settings_prop_grid;
    auto floating = [&w]() {
        std::vector<bool> f;
        for (size_t i = 0; i < 3; ++i) f.push_back(w.is_electrode_floating(i));
        return f;
    };

    // Two rows selected, the menu opened on one of them (a right click keeps the selection
    // then): the selected two toggle.
    list.SelectProperty(electrode_row(w, 0));
    list.AddToSelection(electrode_row(w, 1));
    ASSERT_TRUE(electrode_item(w, 1, 2016));
    EXPECT_EQ(floating(), (std::vector<bool>{true, true, false}));
    EXPECT_EQ(text_of(electrode_row(w, 0)->GetLabel()).rfind("[Floating]", 0), 0u);
    // Nothing selected: the row under the menu (which the right click chooses alone).
    list.ClearSelection();
    ASSERT_TRUE(electrode_item(w, 2, 2016));
    EXPECT_EQ(floating(), (std::vector<bool>{true, true, true}));
    ASSERT_NE(w.view, nullptr);
    EXPECT_TRUE(w.view->electrode_dimmed.size() > 4 && w.view->electrode_dimmed[2 + 2]);

    ASSERT_TRUE(electrode_item(w, 0, 2019));
    EXPECT_EQ(floating(), (std::vector<bool>{false, false, false}));

    // Default names: exactly "electrode" and digits.
    name_all(w, {"electrode 3", "Electrode 3", "electrode 3a"});
    ASSERT_TRUE(electrode_item(w, 0, 2021));
    EXPECT_EQ(floating(), (std::vector<bool>{true, false, false}));
    name_all(w, {"electrode 12", "electrode 3 top", "C"});
    w.get_electrode_solver(0)->floating = false;
    ASSERT_TRUE(electrode_item(w, 2, 2021));
    EXPECT_EQ(floating(), (std::vector<bool>{true, false, false}));

    // Queued flags: all cleared; then only A queued hides the other rows until "Show all".
    name_all(w, {"A", "B", "C"});
    ASSERT_TRUE(electrode_item(w, 0, 2020));
    for (size_t i = 0; i < w.get_electrode_count(); ++i) EXPECT_FALSE(w.get_electrode_solver(i)->enabled) << i;
    EXPECT_FALSE(electrode_row(w, 0)->GetValue().GetBool());
    w.get_electrode_solver(0)->enabled = true;
    w.build_simulation_queue_list();
    ASSERT_TRUE(electrode_item(w, 0, 2046));
    EXPECT_FALSE(electrode_row(w, 0)->HasFlag(wxPG_PROP_HIDDEN));
    EXPECT_TRUE(electrode_row(w, 1)->HasFlag(wxPG_PROP_HIDDEN));
    EXPECT_TRUE(electrode_row(w, 2)->HasFlag(wxPG_PROP_HIDDEN));
    ASSERT_TRUE(electrode_item(w, 0, 2047));
    for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(electrode_row(w, i)->HasFlag(wxPG_PROP_HIDDEN)) << i;
}

TEST_F(Electrode_Menu_Test, NamesFromAnIpc356NetlistAndTheCrossSection) {
    korGUIMainFrame& w = open_example("ipc.korx");
    size_t btn2 = w.get_electrode_count();
    for (size_t i = 0; i < w.get_electrode_count(); ++i)
        if (w.get_electrode_name(i) == "BTN2") btn2 = i;
    ASSERT_LT(btn2, w.get_electrode_count());
    const std::filesystem::path folder = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "ipc";
    std::filesystem::create_directories(folder);

    // A test point at the centre of BTN2 (28 mm, 17 mm = 1.1024 in, 0.6693 in) on IPC layer 1, which
    // the dialog maps to the top-most layer with a design file: the top copper.
    std::string record = "317SENSE_B";
    record.resize(38, ' ');
    record += "A01X+011024Y+006693";
    const std::string netlist = (folder / "board.ipc").string();
    std::ofstream(netlist) << "C test netlist\n" << record << "\n999\n";
    std::vector<std::string> rows;
    Dialog_Answer mapping{"Name  electrodes from IPC-356 file", "", wxID_OK};
    mapping.act = [&rows](wxDialog& d) {
        wxPropertyGrid* grid = nullptr;
        for (wxWindow* c : d.GetChildren())
            if (auto* g = dynamic_cast<wxPropertyGrid*>(c)) grid = g;
        ASSERT_NE(grid, nullptr);
        for (wxPropertyGridIterator it = grid->GetIterator(); !it.AtEnd(); ++it)
            rows.push_back(text_of((*it)->GetLabel()) + " = " + text_of((*it)->GetValueAsString()));
    };
    dialogs.expect({"Choose an IPC-356 file to open", "", wxID_OK, std::nullopt, netlist});
    dialogs.expect(mapping);
    ASSERT_TRUE(electrode_item(w, btn2, 2023));
    EXPECT_EQ(rows, (std::vector<std::string>{"IPC layer 1 = Layer 2 : generated by korvel_make_example",
                                              "IPC layer 2 = Layer 0 : generated by korvel_make_example"}));
    EXPECT_EQ(w.get_electrode_name(btn2), "SENSE_B");

    // A file that is no netlist.
    const std::string junk = (folder / "junk.ipc").string();
    std::ofstream(junk) << "hello\n";
    dialogs.expect({"Choose an IPC-356 file to open", "", wxID_OK, std::nullopt, junk});
    dialogs.expect({"Message", "The file could not be read, possibly not a valid IPC file?"});
    ASSERT_TRUE(electrode_item(w, btn2, 2023));
    EXPECT_EQ(w.get_electrode_name(btn2), "SENSE_B");

    // The view's menu off the electrodes, on the project page: the cross section.
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_project_editor_page));
    settle();
    ASSERT_NE(w.view, nullptr);
    w.view->show_cross_section = false;
    korGUIMainFrame::popup_menu_answerer = [](wxMenu&) { return 2048; };
    wxCommandEvent right(view_evt_right_click, 0);
    right.SetInt(0);
    w.ProcessWindowEvent(right);
    korGUIMainFrame::popup_menu_answerer = nullptr;
    EXPECT_TRUE(w.view->show_cross_section);

    // "Rotate manually": the model the right click found goes into manual rotation.
    w.get_modified_stackup().world_models.resize(1);
    model_pick_result().nearest_model = 0;
    w.view->rotated_model = -1;
    wxMenu menu;
    menu.Append(2039, "Rotate manually");
    menu.Bind(wxEVT_MENU, &korGUIMainFrame::on_electrode_menu, &w);
    korGUIMainFrame::popup_menu_answerer = [](wxMenu&) { return 2039; };
    w.popup_menu(menu);
    korGUIMainFrame::popup_menu_answerer = nullptr;
    EXPECT_EQ(w.view->rotated_model, 0);
}
