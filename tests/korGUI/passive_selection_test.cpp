// One click on a passive-component cell opens its editor: typed text and Enter then store the
// value; a click on the "Name" column only selects the row.
#include <gtest/gtest.h>

#include <wx/dataview.h>
#include <wx/notebook.h>
#include <wx/uiaction.h>

#include "commands_fixtures.h"
#include "cube_overworld.h"
#include "gui_harness.h"
#include "korGUI/kor_gui_main_frame.h"
#include "korGUI/passive_selection.h"

using namespace gui_test;

namespace {

// Clicks the middle of a list cell with the system mouse.
void click_cell(wxDataViewListCtrl& list, int row, int column) {
    const wxRect r = list.GetItemRect(list.RowToItem(row), list.GetColumn(static_cast<unsigned>(column)));
    ASSERT_FALSE(r.IsEmpty()) << "row " << row << " column " << column << " not shown";
    wxUIActionSimulator sim;
    move_pointer(list.ClientToScreen(wxPoint(r.x + r.width / 2, r.y + r.height / 2)));
    sim.MouseClick();
    settle();
}

void type_and_enter(const std::string& text) {
    wxUIActionSimulator sim;
    sim.Text(text.c_str());
    settle();
    sim.Char(WXK_RETURN);
    settle();
}

}  // namespace

TEST_F(Main_Window_Test, OneClickOnAPassiveCellEditsIt) {
    const std::string project = make_example_project("passives.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_simulation_options_page));
    set_check(*w.m_enable_passive_check, true);
    wxButton* add = dynamic_cast<wxButton*>(w.m_resistors_page->FindWindowByLabel("Add Resistor"));
    ASSERT_NE(add, nullptr);
    click(*add);
    click(*add);
    auto& items = w.get_overworld()->custom_components.items;
    ASSERT_EQ(items.size(), 2u);
    w.m_passive_notebook->SetSelection(0);
    w.Raise();
    wait_active(w);
    wxDataViewListCtrl& resistors = *w.passive_lists[0];
    ASSERT_EQ(resistors.GetItemCount(), 2);

    // "Value" of the second resistor: its editor opens on the click; 250 and Enter store 250 Ω.
    click_cell(resistors, 1, 3);
    ASSERT_TRUE(pump_until([] { return passive_edit_column == 3; }));
    EXPECT_EQ(passive_edit_page, 0);
    EXPECT_EQ(passive_edit_row, 1);
    type_and_enter("250");
    ASSERT_TRUE(pump_until([&] { return items[1].value == 250.0; })) << items[1].value;
    EXPECT_EQ(items[0].value, 100.0);
    screenshot(w, "build/test-artifacts/passive_cell_edit.png");

    // "Name" of the first: selected, no editor; typing does not rename it.
    click_cell(resistors, 0, 0);
    ASSERT_TRUE(pump_until([] { return passive_edit_row == 0; }));
    EXPECT_EQ(passive_edit_column, 0);
    type_and_enter("X");
    EXPECT_EQ(items[0].name, "R1");
}
