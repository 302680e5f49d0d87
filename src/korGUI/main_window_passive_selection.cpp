// One click on a passive-component cell starts editing it: the selection-changed handler defers
// the work until the list has finished its own selection handling, then the cell under the list's
// cursor gets its editor (the "Name" column excepted: a click there only selects the row).
#include <wx/dataview.h>
#include <wx/notebook.h>

#include "korGUI/kor_gui_main_frame.h"
#include "korGUI/passive_selection.h"

int passive_edit_page = -1;
int passive_edit_column = -1;
int passive_edit_row = -1;

void korGUIMainFrame::on_passive_selection_changed(wxDataViewEvent& event) {
    event.Skip();
    CallAfter(&korGUIMainFrame::edit_passive_component_on_selection);
}

void korGUIMainFrame::edit_passive_component_on_selection() {
    const int page = m_passive_notebook->GetSelection();
    if (page < 0 || static_cast<size_t>(page) >= passive_lists.size()) return;
    wxDataViewListCtrl* list = passive_lists[static_cast<size_t>(page)];
    wxDataViewColumn* column = list->GetCurrentColumn();
    // An editor still open in that column is closed and its text dropped. (The toolkit's own
    // text editors are cancelled by the list when the next editor opens.)
    if (column != nullptr && column->GetRenderer() != nullptr && column->GetRenderer()->GetEditorCtrl() != nullptr)
        column->GetRenderer()->CancelEditing();

    passive_edit_page = page;
    const wxDataViewItem item = list->GetCurrentItem();
    passive_edit_column = column != nullptr ? static_cast<int>(list->GetColumnPosition(column)) : -1;
    passive_edit_row = list->GetSelectedItemsCount() == 1 ? list->ItemToRow(list->GetSelection()) : -1;
    if (passive_edit_column > 0 && item.IsOk()) list->EditItem(item, column);
}
