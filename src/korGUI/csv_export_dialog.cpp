#include "korGUI/csv_export_dialog.h"

#include "debug_output.h"
#include "korGUI/dialog_keys.h"

#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <iostream>
#include <sstream>

bool is_numbered_electrode_name(const std::string& name) {
    std::istringstream words(name);
    std::vector<std::string> list;
    for (std::string w; words >> w;) list.push_back(w);
    if (list.size() != 2 || list[0] != "electrode") return false;
    for (const char c : list[1])
        if (c < '0' || c > '9') return false;
    return true;
}

CSV_export_dialog::CSV_export_dialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                     const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* boxes = new wxBoxSizer(wxHORIZONTAL);
    auto box = [&](const char* caption, wxPropertyGrid*& grid, wxButton*& all, wxButton*& none, wxButton*& named) {
        auto* b = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, caption), wxVERTICAL);
        wxWindow* parent_box = b->GetStaticBox();
        grid = new wxPropertyGrid(parent_box, wxID_ANY, wxDefaultPosition, wxSize(-1, 200), wxPG_DEFAULT_STYLE);
        b->Add(grid, 1, wxEXPAND | wxALL, 5);
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        all = new wxButton(parent_box, wxID_ANY, "Select all");
        none = new wxButton(parent_box, wxID_ANY, "Select none");
        named = new wxButton(parent_box, wxID_ANY, "Select named");
        for (wxButton* button : {all, none, named}) row->Add(button, 0, wxALL, 5);
        b->Add(row, 0, wxEXPAND, 5);
        boxes->Add(b, 1, wxEXPAND, 5);
    };
    box("Self capacitances to include", m_self_prop_grid, m_self_all_button, m_self_none_button, m_self_named_button);
    box("Mutual capacitances to include", m_mutual_prop_grid, m_mutual_all_button, m_mutual_none_button,
        m_mutual_named_button);
    sizer->Add(boxes, 1, wxEXPAND, 5);
    auto* options = new wxFlexGridSizer(0, 2, 0, 0);
    options->SetFlexibleDirection(wxBOTH);
    auto option = [&](const char* label) {
        options->Add(new wxStaticText(this, wxID_ANY, label), 0, wxALL, 5);
        auto* c = new wxCheckBox(this, wxID_ANY, wxEmptyString);
        c->SetValue(true);
        options->Add(c, 0, wxALL, 5);
        return c;
    };
    m_uncertainties_check = option("Include uncertainties:");
    m_stackup_check = option("Include stackup information:");
    m_resistances_check = option("Include resistances:");
    sizer->Add(options, 0, wxEXPAND, 5);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(0, 0, 1, wxEXPAND, 5);
    m_ok_button = new wxButton(this, wxID_OK, "OK");
    m_cancel_button = new wxButton(this, wxID_CANCEL, "Cancel");
    buttons->Add(m_ok_button, 0, wxALL, 5);
    buttons->Add(m_cancel_button, 0, wxALL, 5);
    sizer->Add(buttons, 0, wxEXPAND, 5);
    SetSizer(sizer);
    Layout();
    sizer->Fit(this);
    Centre(wxBOTH);
}

CSV_dialog::CSV_dialog(wxWindow* parent, const std::vector<std::string>& electrodes,
                       const std::vector<std::string>& couplings)
    : CSV_export_dialog(parent, wxID_ANY, "CSV export settings"),
      electrode_names(electrodes),
      coupling_names(couplings),
      self_selection(electrodes.size(), true),
      mutual_selection(couplings.size(), true) {
    Bind(wxEVT_CHECKBOX, &CSV_dialog::on_check_box, this);
    Bind(wxEVT_BUTTON, &CSV_dialog::on_button, this);
    Bind(wxEVT_PG_CHANGED, &CSV_dialog::on_property_changed, this);
    enter_presses(*this, *m_ok_button);
    refresh_grids();
}

void CSV_dialog::refresh_grids() {
    auto fill = [](wxPropertyGrid* grid, const std::vector<std::string>& names, const std::vector<bool>& selection) {
        grid->Clear();
        grid->SetColumnCount(2);
        grid->Refresh();
        for (size_t i = 0; i < names.size(); ++i)
            grid->Append(new wxBoolProperty(wxString::FromUTF8(names[i].c_str()), wxString::Format("%zu", i),
                                            i < selection.size() && selection[i]));
        grid->SetPropertyAttributeAll(wxPG_BOOL_USE_CHECKBOX, true);
    };
    fill(m_self_prop_grid, electrode_names, self_selection);
    fill(m_mutual_prop_grid, coupling_names, mutual_selection);
}

void CSV_dialog::on_property_changed(wxPropertyGridEvent& event) {
    wxPGProperty* p = event.GetProperty();
    if (p == nullptr) return;
    const bool self = p->GetGrid() == m_self_prop_grid;
    if (!self && p->GetGrid() != m_mutual_prop_grid) return;
    long index = -1;
    if (!p->GetName().ToLong(&index)) return;
    std::vector<bool>& selection = self ? self_selection : mutual_selection;
    const bool value = p->GetValue().GetBool();
    if (index >= 0 && static_cast<size_t>(index) < selection.size()) selection[static_cast<size_t>(index)] = value;
    debug_out() << (self ? "m_self_prop_grid" : "m_mutual_prop_grid") << "\n"
                << "i; " << index << "\n"
                << "event.GetPropertyValue().GetBool(); " << (value ? 1 : 0) << std::endl;
}

void CSV_dialog::on_check_box(wxCommandEvent& event) {
    if (event.GetEventObject() == m_uncertainties_check) include_uncertainties = event.IsChecked();
    if (event.GetEventObject() == m_stackup_check) include_stackup = event.IsChecked();
    if (event.GetEventObject() == m_resistances_check) include_resistances = event.IsChecked();
}

void CSV_dialog::on_button(wxCommandEvent& event) {
    const wxObject* source = event.GetEventObject();
    auto set = [](std::vector<bool>& selection, const std::vector<std::string>* names, bool value) {
        for (size_t i = 0; i < selection.size(); ++i)
            selection[i] = names != nullptr ? !is_numbered_electrode_name((*names)[i]) : value;
    };
    if (source == m_self_all_button) set(self_selection, nullptr, true);
    if (source == m_self_none_button) set(self_selection, nullptr, false);
    if (source == m_self_named_button) set(self_selection, &electrode_names, false);
    if (source == m_mutual_all_button) set(mutual_selection, nullptr, true);
    if (source == m_mutual_none_button) set(mutual_selection, nullptr, false);
    if (source == m_mutual_named_button) set(mutual_selection, &coupling_names, false);
    if ((event.GetId() == wxID_OK || event.GetId() == wxID_CANCEL) && IsModal()) EndModal(event.GetId());
    refresh_grids();
}
