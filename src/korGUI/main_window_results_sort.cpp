// Sorting the results table by a click on its header: by name, by the row's value, by the third
// column. Each sort covers every level and turns its direction for the next click; a rebuild
// starts again with names ascending and values descending.
#include <wx/propgrid/manager.h>

#include <cstdlib>
#include <string>

#include "korGUI/kor_gui_main_frame.h"

namespace {

bool name_sort_ascending = true;
bool value_sort_descending = true;

// The leading number of a text by C conventions, 0 when it does not start with one.
double leading_value(const wxString& text) {
    const wxScopedCharBuffer b = text.utf8_str();
    return std::strtod(b.data(), nullptr);
}

wxString column_text(wxPGProperty* p, unsigned column) {
    if (column == 1 && (p->GetCell(1).GetText().empty())) return p->GetValueAsString();
    return p->GetCell(column).GetText();
}

int compare_values(double a, double b) {
    // 1: the first row goes after the second. Equal values give -1.
    if (value_sort_descending) return a < b ? 1 : -1;
    return b < a ? 1 : -1;
}

int compare_result_rows_by_label(wxPropertyGrid*, wxPGProperty* a, wxPGProperty* b) {
    const int c = a->GetLabel().ToStdWstring().compare(b->GetLabel().ToStdWstring());
    return name_sort_ascending ? c : -c;
}

int compare_result_rows_by_value(wxPropertyGrid*, wxPGProperty* a, wxPGProperty* b) {
    return compare_values(leading_value(column_text(a, 1)), leading_value(column_text(b, 1)));
}

int compare_result_rows_by_third_column(wxPropertyGrid*, wxPGProperty* a, wxPGProperty* b) {
    return compare_values(leading_value(column_text(a, 2)), leading_value(column_text(b, 2)));
}

}  // namespace

void korGUIMainFrame::reset_results_sort_order() {
    name_sort_ascending = true;
    value_sort_descending = true;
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
    grid->SetSortFunction(compare_result_rows_by_value);
    grid->Sort();
    value_sort_descending = !value_sort_descending;
    grid->Refresh();
}

void korGUIMainFrame::sort_results_by_third_column() {
    wxPropertyGrid* grid = m_results_prop_grid_manager->GetGrid();
    if (grid->GetColumnCount() <= 3) return;
    grid->SetSortFunction(compare_result_rows_by_third_column);
    grid->Sort();
    value_sort_descending = !value_sort_descending;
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
