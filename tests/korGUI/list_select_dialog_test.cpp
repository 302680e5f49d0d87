// The list selection dialog as its creator uses it.
#include "gui_harness.h"
#include "korGUI/list_select_dialog.h"

using namespace gui_test;

namespace {
int pick(Dialog_Answerer& dialogs, const std::function<void(Select_Item_From_List&)>& user, int& selected) {
    Select_Item_From_List dialog(nullptr);
    dialog.selected_index = -1;
    dialog.label->SetLabel("Set drill file parameters");
    dialog.ok_button->Disable();
    for (const char* line : {"2.4 inch", "3.3 metric", "2.4 metric"}) dialog.list->Append(line);
    Dialog_Answer answer{"", "", wxID_NONE};
    answer.run = true;
    answer.act = [&](wxDialog&) { user(dialog); };
    dialogs.expect(answer);
    const int code = dialog.ShowModal();
    selected = dialog.selected_index;
    return code;
}

// A row chosen as a user does: a real click into the list and the arrow keys; a double click's
// taking of the row by Enter.
void select(Select_Item_From_List& d, int row, wxEventType type) { pick_row(*d.list, row, type == wxEVT_LISTBOX_DCLICK); }
}  // namespace

TEST_F(Main_Window_Test, ListSelectionByDoubleClickOkAndCancel) {
    start();
    int selected = -1;
    // A double click chooses without OK.
    EXPECT_EQ(pick(dialogs, [](Select_Item_From_List& d) { select(d, 2, wxEVT_LISTBOX_DCLICK); }, selected), 0);
    EXPECT_EQ(selected, 2);
    // OK does nothing while no entry is selected. (GTK selects the focused first row when the
    // dialog opens, so the selection is taken away first.)
    EXPECT_EQ(pick(dialogs,
                   [](Select_Item_From_List& d) {
                       d.list->SetSelection(wxNOT_FOUND);
                       click(*d.ok_button);
                       EXPECT_TRUE(d.IsModal());
                       select(d, 1, wxEVT_LISTBOX);
                       EXPECT_TRUE(d.ok_button->IsEnabled());
                       click(*d.ok_button);
                   },
                   selected),
              0);
    EXPECT_EQ(selected, 1);
    // Cancel after a selection: the creator sees wxID_CANCEL (and falls back to the first entry).
    EXPECT_EQ(pick(dialogs,
                   [](Select_Item_From_List& d) {
                       select(d, 1, wxEVT_LISTBOX);
                       press_dialog_button(d, wxID_CANCEL);
                   },
                   selected),
              wxID_CANCEL);
    EXPECT_EQ(selected, 1);
}
