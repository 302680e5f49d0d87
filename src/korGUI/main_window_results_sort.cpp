// Sorting the results table by a click on its header: by name, by the row's value, by the third
// column. Each sort covers every level and turns its direction for the next click; a rebuild
// starts again with names ascending and values descending.
#include <wx/propgrid/manager.h>

#include <string>

#include "korGUI/electrode_grouping.h"
#include "korGUI/kor_gui_main_frame.h"

namespace {

bool name_sort_ascending = true;


int compare_result_rows_by_label(wxPropertyGrid*, wxPGProperty* a, wxPGProperty* b) {
    const int c = a->GetLabel().ToStdWstring().compare(b->GetLabel().ToStdWstring());
    return name_sort_ascending ? c : -c;
}

// The third column's leading number, in the value sort's direction (equal values never 0).
int compare_result_rows_by_third_column(wxPropertyGrid*, wxPGProperty* p, wxPGProperty* q) {
    const double a = leading_number(p->GetCell(2).GetText().utf8_string());
    const double b = leading_number(q->GetCell(2).GetText().utf8_string());
    if (!results_sort_descending) return a > b ? 1 : -1;
    return b > a ? 1 : -1;
}

}  // namespace

void korGUIMainFrame::reset_results_sort_order() {
    name_sort_ascending = true;
    results_sort_descending = true;
}

void korGUIMainFrame::sort_results_by_name() {
    wxPropertyGrid* grid = m_results_prop_grid_manager->GetGrid();
    grid->SetSortFunction(compare_result_rows_by_label);
    grid->Sort();
    name_sort_ascending = !name_sort_ascending;
    grid->Refresh();
}

void korGUIMainFrame::sort_results_by_value() {
    wxPropertyGrid* grid = m_results_prop_grid_manager->GetGrid();
    grid->SetSortFunction(compare_results_by_value);
    grid->Sort();
    results_sort_descending = !results_sort_descending;
    grid->Refresh();
}

void korGUIMainFrame::sort_results_by_third_column() {
    wxPropertyGrid* grid = m_results_prop_grid_manager->GetGrid();
    if (grid->GetColumnCount() <= 3) return;
    grid->SetSortFunction(compare_result_rows_by_third_column);
    grid->Sort();
    results_sort_descending = !results_sort_descending;
    grid->Refresh();
}

void korGUIMainFrame::on_results_header_click(wxHeaderCtrlEvent& event) {
    event.Skip();
    switch (event.GetColumn()) {
        case 0: sort_results_by_name(); break;
        case 1: sort_results_by_value(); break;
        case 2: sort_results_by_third_column(); break;
        default: break;
    }
}
