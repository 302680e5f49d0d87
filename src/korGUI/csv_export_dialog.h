// "CSV export settings": which result rows and coupling columns go into an export, and whether
// uncertainties, the board description and resistances are included. CSV_export_dialog is the
// form; CSV_dialog holds the choices.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/propgrid/propgrid.h>

#include <string>
#include <vector>

class CSV_export_dialog : public wxDialog {
public:
    CSV_export_dialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
                      const wxSize& size = wxDefaultSize, long style = wxDEFAULT_DIALOG_STYLE);

    wxPropertyGrid* m_self_prop_grid;
    wxPropertyGrid* m_mutual_prop_grid;
    wxButton* m_self_all_button;
    wxButton* m_self_none_button;
    wxButton* m_self_named_button;
    wxButton* m_mutual_all_button;
    wxButton* m_mutual_none_button;
    wxButton* m_mutual_named_button;
    wxCheckBox* m_uncertainties_check;
    wxCheckBox* m_stackup_check;
    wxCheckBox* m_resistances_check;
    wxButton* m_ok_button;
    wxButton* m_cancel_button;
};

class CSV_dialog : public CSV_export_dialog {
public:
    CSV_dialog(wxWindow* parent, const std::vector<std::string>& electrode_names,
               const std::vector<std::string>& coupling_names);
    void refresh_grids();

    std::vector<std::string> electrode_names;
    std::vector<std::string> coupling_names;
    std::vector<bool> self_selection;
    std::vector<bool> mutual_selection;
    bool include_uncertainties = true;
    bool include_stackup = true;
    bool include_resistances = true;

private:
    void on_check_box(wxCommandEvent& event);
    void on_button(wxCommandEvent& event);
    void on_property_changed(wxPropertyGridEvent& event);
};

// "electrode <digits>": a name the program gave by itself.
bool is_numbered_electrode_name(const std::string& name);
