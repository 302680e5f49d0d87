#include "korGUI/startup_preference_dialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

Startup_Preference_Dialog::Startup_Preference_Dialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Set default preferences for Korvel", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto radio = [&](const wxString& title, const wxString& yes, const wxString& no, bool yes_selected) {
        wxString items[] = {yes, no};
        auto* box = new wxRadioBox(this, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, 2, items, 2,
                                   wxRA_SPECIFY_COLS);
        box->SetSelection(yes_selected ? 0 : 1);
        sizer->Add(box, 0, wxEXPAND | wxALL, 5);
        return box;
    };
    // Defaults: millimetres, 3D view, below-normal priority, decimal point.
    units = radio("Units", "Inches", "Millimetres", false);
    view = radio("View", "3D", "2D", true);
    priority = radio("CPU priority while simulating", "Above normal", "Below normal", false);
    separator = radio("Decimal separator when exporting results", "Comma", "Period", false);
    sizer->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 5);
    SetSizerAndFit(sizer);
}
