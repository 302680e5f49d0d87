// The parametric commands of the project tree: "Configure parameters" with its dialog, "Add
// current stackup to parametric queue" and the menu of a stored stack-up.
#include <wx/propgrid/manager.h>

#include <cmath>

#include "korGUI/button_property.h"
#include "commands_fixtures.h"
#include "gui_harness.h"
#include "korGUI/parameter_edit_dialog.h"
#include "persistence/preferences.h"
#include "world.h"

using namespace gui_test;

namespace {

// Goes through the whole tree, collapsed branches included, and returns the first button row whose
// label equals `text` exactly, or null. The row belongs to the grid, so the tests look it up
// afresh before a click instead of keeping it across tree rebuilds.
ButtonProperty* tree_button(korGUIMainFrame& w, const std::string& text) {
    wxPropertyGrid& tree = *w.m_stackup_prop_grid;
    for (wxPropertyGridIterator it = tree.GetIterator(wxPG_ITERATE_ALL); !it.AtEnd(); ++it)
        if (auto* b = dynamic_cast<ButtonProperty*>(*it))
            if (text_of(b->button->GetLabel()) == text) return b;
    return nullptr;
}

// The first parameter row of the dialog whose label ends with `suffix`, with its index.
wxPGProperty* row_ending(parameter_edit_dialog& d, const std::string& suffix, size_t& index) {
    for (size_t i = 0; i < d.parameters.size(); ++i) {
        const std::string& label = d.parameters[i].label;
        // The length test comes first because size() is unsigned: for a label shorter than the
        // suffix the subtraction would wrap to a huge position and compare() would throw.
        if (label.size() >= suffix.size() && label.compare(label.size() - suffix.size(), suffix.size(), suffix) == 0) {
            index = i;
            // The dialog's rows are named by their decimal position in `parameters`, so
            // parameters[4] is the property "4". When no label matches, `index` keeps the caller's
            // value.
            return d.grid_manager->GetGrid()->GetPropertyByName(wxString::Format("%zu", i));
        }
    }
    return nullptr;
}

// The first-column text of the dialog's list of changes, in list order; empty while nothing is
// modified.
std::vector<std::string> modified_lines(parameter_edit_dialog& d) {
    std::vector<std::string> out;
    for (long i = 0; i < d.modified_list->GetItemCount(); ++i) out.push_back(text_of(d.modified_list->GetItemText(i)));
    return out;
}

// rfind() with start position 0 can match at the very beginning only, which makes this a
// starts-with test. The prefix "Simulation #" therefore does not count a row labelled "Click to
// view simulation #1".
std::vector<std::string> entries_of(wxPropertyGrid& tree, const std::string& prefix) {
    std::vector<std::string> out;
    for (wxPropertyGridIterator it = tree.GetIterator(wxPG_ITERATE_ALL); !it.AtEnd(); ++it)
        if (text_of((*it)->GetLabel()).rfind(prefix, 0) == 0) out.push_back(text_of((*it)->GetLabel()));
    return out;
}

}  // namespace

TEST_F(Main_Window_Test, ParameterDialogEditsASweepInMillimetresAndOkStoresItUnderWindowManager) {
    const std::string project = make_example_project("sweep.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    ensure_preferences_loaded();
    // A global display switch. The parameters themselves stay in inches; with false the dialog
    // shows them multiplied by 25.4.
    is_inches = false;
    World& edited = w.get_modified_stackup();
    // Both switches are set before build_project_tree(), so that the button is looked up in a tree
    // built for a parameter sweep.
    edited.set_parametric_enabled(true);
    edited.parametric.use_parameters = true;
    w.build_project_tree();
    ButtonProperty* configure = tree_button(w, "Configure parameters");
    ASSERT_NE(configure, nullptr);

    // Filled in while the dialog is open and read again after it has closed, hence declared
    // outside the callback.
    size_t thickness = 0, permittivity = 0;
    double stored_thickness = 0;
    Dialog_Answer answer{"Edit parameters"};
    answer.run = true;
    answer.act = [&](wxDialog& dialog) {
        auto& d = dynamic_cast<parameter_edit_dialog&>(dialog);
        wxPropertyGrid* grid = d.grid_manager->GetGrid();
        wxPGProperty* t = row_ending(d, " thickness", thickness);
        wxPGProperty* e = row_ending(d, " permittivity", permittivity);
        ASSERT_NE(t, nullptr);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(text_of(t->GetParent()->GetLabel()), "Stackup");
        // Taken before any edit and in inches; the later checks on the stored sweep and on the
        // modified list are all measured against it.
        stored_thickness = d.parameters[thickness].start;
        // Millimetres: column 1 the value, column 2 its "%g" text.
        EXPECT_NEAR(t->GetValue().GetDouble(), stored_thickness * 25.4, 1e-12);
        EXPECT_EQ(text_of(t->GetCell(2).GetText()), text_of(wxString::Format("%g", stored_thickness * 25.4)));
        EXPECT_TRUE(modified_lines(d).empty());
        EXPECT_EQ(d.modified_list->GetColumnWidth(0), 180);

        // A permittivity below 1 is refused with the grid's message and changes nothing.
        dialogs.expect({"Property Error", "invalid value", wxID_OK});
        // The message appears during this call, so its answer has to be queued beforehand. The
        // refused 0.5 must also leave the parameter switched off, as a row that was never edited.
        EXPECT_FALSE(change_property(*grid, e->GetName(), wxVariant(0.5)));
        EXPECT_FALSE(d.parameters[permittivity].enabled);
        set_spin(*d.simulation_count, 7);
        // Twice the thickness typed into "To", still in the label editor when OK is pressed.
        const wxString to = wxString::Format("%g", stored_thickness * 25.4 * 2);
        // The edit is left open on purpose: OK has to take over the pending text itself, otherwise
        // the typed end value would be lost.
        grid->SelectProperty(t);
        grid->BeginLabelEdit(2);
        ASSERT_NE(grid->GetLabelEditor(), nullptr);
        grid->GetLabelEditor()->SetValue(to);
        press_dialog_button(d, wxID_OK);
    };
    // The answer is queued before the click because the dialog opens, is worked through and closes
    // within it.
    dialogs.expect(answer);
    click(*configure->button);

    const std::vector<Parameter>& stored = w.get_modified_stackup().parametric.parameters;
    // `thickness` is a position in the dialog's list and is used here on the stored list, so the
    // bound is checked before indexing.
    ASSERT_LT(thickness, stored.size());
    EXPECT_TRUE(stored[thickness].enabled);
    // The end was typed as "%g" text, which keeps six significant digits, and was converted back
    // from millimetres; hence a tolerance here, while the untouched start below must match as a
    // double.
    EXPECT_NEAR(stored[thickness].end, 2 * stored_thickness, 1e-6 * stored_thickness);
    EXPECT_DOUBLE_EQ(stored[thickness].start, stored_thickness);
    EXPECT_FALSE(stored[permittivity].enabled);
    EXPECT_EQ(w.get_modified_stackup().parametric.get_number_of_simulations(), 7u);
    EXPECT_TRUE(w.stackup_changed);
    // One tree row for each simulation of the sweep, following the count set in the dialog.
    EXPECT_EQ(entries_of(*w.m_stackup_prop_grid, "Click to view simulation #").size(), 7u);

    // The modified list says what the sweep does; Reload/Reset undoes it even when the dialog is
    // then cancelled.
    Dialog_Answer again{"Edit parameters"};
    again.run = true;
    again.act = [&](wxDialog& dialog) {
        auto& d = dynamic_cast<parameter_edit_dialog&>(dialog);
        const std::string label = d.parameters[thickness].label;
        // One line for the one enabled parameter. A thickness of 0.06 in, for example, would read
        // "from 1.524 to 3.048 (mm)" after the label.
        EXPECT_EQ(modified_lines(d), (std::vector<std::string>{
                                         label + " from " + text_of(wxString::Format("%g", stored_thickness * 25.4)) + " to " +
                                         text_of(wxString::Format("%g", 2 * stored_thickness * 25.4)) + " (mm)"}));
        EXPECT_EQ(d.grid_manager->GetGrid()->GetPropertyByName(wxString::Format("%zu", thickness))->GetCell(0).GetFgCol(),
                  *wxRED);
        // Reset comes before Cancel so that the check after the dialog shows the reset reached the
        // stored parameters and was not dropped with the dialog.
        press_dialog_button(d, wxID_RESET);
        EXPECT_TRUE(modified_lines(d).empty());
        press_dialog_button(d, wxID_CANCEL);
    };
    dialogs.expect(again);
    click(*tree_button(w, "Configure parameters")->button);
    for (const Parameter& p : w.get_modified_stackup().parametric.parameters) EXPECT_FALSE(p.enabled) << p.name;
}

TEST_F(Main_Window_Test, StoredStackupsAreQueuedMovedShownAndDeleted) {
    const std::string project = make_example_project("queue.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    World& edited = w.get_modified_stackup();
    edited.set_parametric_enabled(true);
    // With this off, the simulations come from the list of stored stack-ups instead of from
    // parameter ranges.
    edited.parametric.use_parameters = false;
    w.build_project_tree();
    const double dpi = edited.dpi;
    // Two variants told apart by their resolution.
    click(*tree_button(w, "Add current stackup to parametric queue")->button);
    // Changing the edited stack-up after the first Add also shows that the queue holds separate
    // copies. The queue is now {dpi, 2 dpi}, new entries going to the end.
    w.get_modified_stackup().dpi = 2 * dpi;
    click(*tree_button(w, "Add current stackup to parametric queue")->button);
    Parametric_Sim_Container& queue = w.get_modified_stackup().parametric;
    ASSERT_EQ(queue.stackups.size(), 2u);
    EXPECT_EQ(queue.stackups[1]->dpi, 2 * dpi);

    // Chooses one entry of a stored stack-up's context menu without opening the menu: it finds the
    // row by its base name, sends the tree a right click on it and lets the answerer return the
    // menu id.
    auto choose = [&](const std::string& row, int id) {
        wxPropertyGrid& tree = *w.m_stackup_prop_grid;
        wxPGProperty* p = nullptr;
        for (wxPropertyGridIterator it = tree.GetIterator(wxPG_ITERATE_ALL); !it.AtEnd(); ++it)
            if (text_of((*it)->GetBaseName()) == row) p = *it;
        ASSERT_NE(p, nullptr) << row;
        // The answerer is shared by all main frames, so it is cleared again right after the event;
        // left in place, it would answer later menus with this id.
        korGUIMainFrame::popup_menu_answerer = [id](wxMenu&) { return id; };
        wxPropertyGridEvent event(wxEVT_PG_RIGHT_CLICK, tree.GetId());
        // The event is made by hand, so the grid, the row and the sender have to be filled in
        // here.
        event.SetPropertyGrid(&tree);
        event.SetProperty(p);
        event.SetEventObject(&tree);
        tree.GetEventHandler()->ProcessEvent(event);
        korGUIMainFrame::popup_menu_answerer = nullptr;
        settle();  // the queued tree rebuild
    };
    // Row 1 changes places with row 0: {dpi, 2 dpi} becomes {2 dpi, dpi}.
    choose("parametric_stackup 1", 2011);  // Move up
    EXPECT_EQ(w.get_modified_stackup().parametric.stackups[0]->dpi, 2 * dpi);
    choose("parametric_stackup 1", 2012);  // Move down on the last one: nothing
    EXPECT_EQ(w.get_modified_stackup().parametric.stackups[1]->dpi, dpi);
    // Show variant 1 (the first stored one): the edited stack-up becomes it; the list stays.
    w.get_modified_stackup().dpi = 3 * dpi;
    // The edited stack-up was just set to 3 dpi, a value neither stored one has, so reading dpi
    // afterwards proves that stackups[1] was loaded.
    choose("parametric_stackup 1", 2010);
    EXPECT_EQ(w.get_modified_stackup().dpi, dpi);
    EXPECT_EQ(w.get_modified_stackup().parametric.stackups.size(), 2u);
    EXPECT_EQ(w.get_modified_stackup().parametric.selected_stackup, 1);
    // Removes the 2 dpi entry from {2 dpi, dpi}; the remaining one moves to index 0.
    choose("parametric_stackup 0", 2009);  // Delete
    ASSERT_EQ(w.get_modified_stackup().parametric.stackups.size(), 1u);
    EXPECT_EQ(w.get_modified_stackup().parametric.stackups[0]->dpi, dpi);
    EXPECT_EQ(entries_of(*w.m_stackup_prop_grid, "Simulation #").size(), 1u);
}
