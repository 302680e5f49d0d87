// Sorting the results table by a click on its header: by name, by the row's value, by the third
// column. Each sort covers every level and turns its direction for the next click; a rebuild
// starts again with names ascending and values descending.
#include <wx/propgrid/manager.h>

#include <cstdlib>
#include <cwctype>
#include <string>

#include "korGUI/kor_gui_main_frame.h"
#include "korGUI/main_window_commands.h"

// Names as a reader orders them: a run of digits by its number ("electrode 9" before
// "electrode 10"), the rest character by character; equal numbers written with more leading
// zeros go after.
int compare_result_names(const std::wstring& a, const std::wstring& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::iswdigit(a[i]) && std::iswdigit(b[j])) {
            size_t ei = i, ej = j;
            while (ei < a.size() && std::iswdigit(a[ei])) ++ei;
            while (ej < b.size() && std::iswdigit(b[ej])) ++ej;
            size_t si = i, sj = j;
            while (si + 1 < ei && a[si] == L'0') ++si;
            while (sj + 1 < ej && b[sj] == L'0') ++sj;
            if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
            if (const int c = a.compare(si, ei - si, b, sj, ej - sj); c != 0) return c < 0 ? -1 : 1;
            if (ei - i != ej - j) return ei - i < ej - j ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    return j < b.size() ? -1 : 0;
}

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

int compare_result_rows_by_label(wxPropertyGrid*, wxPGProperty* a, wxPGProperty* b) {
    const int c = compare_result_names(a->GetLabel().ToStdWstring(), b->GetLabel().ToStdWstring());
    return name_sort_ascending ? c : -c;
}

// 1: the first row goes after the second. Equal values keep the rows in the order of their
// names, so that the order is one order and does not change from one sort to the next.
int compare_values(double a, double b, wxPGProperty* p, wxPGProperty* q) {
    if (a != b) return (value_sort_descending ? a < b : b < a) ? 1 : -1;
    return compare_result_names(p->GetLabel().ToStdWstring(), q->GetLabel().ToStdWstring());
}

int compare_result_rows_by_value(wxPropertyGrid*, wxPGProperty* a, wxPGProperty* b) {
    return compare_values(leading_value(column_text(a, 1)), leading_value(column_text(b, 1)), a, b);
}

int compare_result_rows_by_third_column(wxPropertyGrid*, wxPGProperty* a, wxPGProperty* b) {
    return compare_values(leading_value(column_text(a, 2)), leading_value(column_text(b, 2)), a, b);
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
