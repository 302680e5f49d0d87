// The first-run dialog "Set default preferences for Korvel": units, view, process priority and
// the decimal separator of exports.
#pragma once

#include <wx/dialog.h>
#include <wx/radiobox.h>

class Startup_Preference_Dialog : public wxDialog {
public:
    explicit Startup_Preference_Dialog(wxWindow* parent);

    bool units_in_inches() const { return units->GetSelection() == 0; }
    bool view_in_3d() const { return view->GetSelection() == 0; }
    bool high_cpu_priority() const { return priority->GetSelection() == 0; }
    bool decimal_comma() const { return separator->GetSelection() == 0; }

    wxRadioBox* units;
    wxRadioBox* view;
    wxRadioBox* priority;
    wxRadioBox* separator;
};
