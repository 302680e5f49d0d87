// The first-run dialog "Set default preferences for Korvel": view, units, CPU priority and the
// decimal separator of exports. wxStartupPreference is the form; Startup_Preference_Dialog
// follows its radio boxes and holds the four results.
#pragma once

#include <wx/dialog.h>
#include <wx/hyperlink.h>
#include <wx/radiobox.h>
#include <wx/stattext.h>

class wxStartupPreference : public wxDialog {
public:
    wxStartupPreference(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
                        const wxSize& size = wxDefaultSize, long style = wxDEFAULT_DIALOG_STYLE);

    wxStaticText* message;
    wxHyperlinkCtrl* user_guide_link;
    wxHyperlinkCtrl* email_link;
    wxRadioBox* view_choice;
    wxRadioBox* units_choice;
    wxRadioBox* priority_choice;
    wxRadioBox* separator_choice;
    wxButton* ok_button;
};

class Startup_Preference_Dialog : public wxStartupPreference {
public:
    explicit Startup_Preference_Dialog(wxWindow* parent);

    bool inches = false;
    bool view_3d = true;
    bool normal_priority = false;
    bool comma = false;

    void on_radio_box(wxCommandEvent& event);
};
