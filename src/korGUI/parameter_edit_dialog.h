// "Edit parameters": which quantities a parametric sweep steps, from which value to which, and
// how many simulations the sweep has. The dialog edits its own copy of the list; the number of
// simulations and "Reload/Reset" act on the edited stack-up's container at once.
#pragma once

#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/propgrid/manager.h>
#include <wx/spinctrl.h>

#include <vector>

#include "parametric.h"

class Overworld_manager;

class parameter_edit_dialog : public wxDialog {
public:
    parameter_edit_dialog(Overworld_manager& manager, wxWindow* parent, wxWindowID id, const wxString& title,
                          const wxPoint& position, const wxSize& size);

    std::vector<Parameter> parameters;

    void fill_parameter_grid();
    void fill_modified_list();
    void on_parameter_changing(wxPropertyGridEvent& event);
    void on_simulation_count(wxSpinEvent& event);
    void on_button(wxCommandEvent& event);

    wxPropertyGridManager* grid_manager = nullptr;
    wxListView* modified_list = nullptr;
    wxSpinCtrl* simulation_count = nullptr;

private:
    Overworld_manager& manager;
};

// The container's list brought up to date with the stack-up (vanished parameters go, new ones
// join, those not swept take the present values); returns a copy.
std::vector<Parameter> refreshed_parameter_list(Overworld_manager& manager);
// The container's list rebuilt from the stack-up: present values, nothing swept.
void rebuild_parameter_list(Overworld_manager& manager);
