#include "korGUI/startup_preference_dialog.h"

#include <wx/button.h>
#include <wx/sizer.h>

#include "korGUI/gui_resources.h"

wxStartupPreference::wxStartupPreference(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                         const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
    SetSizeHints(wxDefaultSize, wxDefaultSize);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    message = new wxStaticText(this, wxID_ANY,
                               "Please select your default preferences for Korvel.\n\nAll preferences can be changed at "
                               "any later time by selecting new options from the menu.\n\nCPU priority will only be "
                               "changed after restarting Korvel, and it is recommended to keep it the CPU priority at "
                               "\"Below normal\" to ensure that other applications run normally while the simulation is "
                               "in progress.");
    message->Wrap(420);
    sizer->Add(message, 0, wxALL, 5);
    const wxString guide = setting_address("KORVEL_DOCUMENTATION_URL");
    const wxString email = setting_address("KORVEL_SUPPORT_EMAIL");
    user_guide_link = new wxHyperlinkCtrl(this, wxID_ANY, "For help, please see our user manual",
                                          is_openable_address(guide) ? guide : wxString(" "));
    user_guide_link->Enable(is_openable_address(guide));
    sizer->Add(user_guide_link, 0, wxALL, 5);
    email_link = new wxHyperlinkCtrl(this, wxID_ANY, "Or send an email to " + email,
                                     email.empty() ? wxString(" ") : "mailto:" + email);
    email_link->Enable(!email.empty());
    sizer->Add(email_link, 0, wxALL, 5);
    // Without a support address there is no one to write to: no line for it.
    if (email.empty()) email_link->Hide();
    auto* grid = new wxFlexGridSizer(0, 1, 0, 0);
    grid->SetFlexibleDirection(wxBOTH);
    grid->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);
    auto radio = [&](const char* label, const char* first, const char* second, int flags) {
        wxString choices[] = {first, second};
        auto* box = new wxRadioBox(this, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, 2, choices, 1, wxRA_SPECIFY_COLS);
        box->SetSelection(0);
        grid->Add(box, 0, flags, 5);
        return box;
    };
    view_choice = radio("Default view", "3D", "2D", wxALL | wxEXPAND);
    units_choice = radio("Default units", "mm", "inches", wxALL | wxEXPAND);
    priority_choice = radio("Default CPU priority for simulations", "Below normal", "Normal", wxALL | wxEXPAND);
    separator_choice = radio("Separator to use when exporting results", "Period", "Comma", wxALL);
    sizer->Add(grid, 1, wxEXPAND, 5);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    ok_button = new wxButton(this, wxID_OK, "OK");
    buttons->Add(ok_button, 0, wxALL, 5);
    ok_button->SetDefault();
    sizer->Add(buttons, 0, wxEXPAND, 5);
    SetSizer(sizer);
    Layout();
    sizer->Fit(this);
    Centre(wxBOTH);
}

Startup_Preference_Dialog::Startup_Preference_Dialog(wxWindow* parent)
    : wxStartupPreference(parent, wxID_ANY, "Set default preferences for Korvel") {
    Bind(wxEVT_RADIOBOX, &Startup_Preference_Dialog::on_radio_box, this);
    // Above the main window with the keyboard in it: Return takes the defaults at once.
    Bind(wxEVT_SHOW, [this](wxShowEvent& e) {
        e.Skip();
        if (!e.IsShown()) return;
        Raise();
        ok_button->SetFocus();
    });
}

void Startup_Preference_Dialog::on_radio_box(wxCommandEvent&) {
    view_3d = view_choice->GetSelection() == 0;
    inches = units_choice->GetSelection() == 1;
    normal_priority = priority_choice->GetSelection() == 1;
    comma = separator_choice->GetSelection() == 1;
}
