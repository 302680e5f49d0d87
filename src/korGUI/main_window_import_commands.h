// Import commands of the main window: the Gerber job import, electrode names from an IPC-356
// netlist and the diamond touch-surface pattern run through the new-project wizard.
#pragma once

#include <wx/dialog.h>
#include <wx/propgrid/propgrid.h>

#include <functional>
#include <optional>

#include "editing/touch_surface_pattern.h"

class korGUIMainFrame;
class wxButton;

// The layer-mapping dialog of the netlist import: one choice row per IPC layer, each naming the
// stack-up layer its test points lie on. The caller fills the grid and reads it after OK.
class IPC_356_dialog : public wxDialog {
public:
    IPC_356_dialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                   long style);
    wxButton* ok_button = nullptr;
    wxButton* cancel_button = nullptr;
    wxPropertyGrid* property_grid = nullptr;
};

// "Import electrode names from external file (ipc-356)...": asks for the netlist, maps its
// layers to the applied stack-up's design-file layers and names the electrodes under its test
// points after their nets. False when cancelled or the file could not be read (the user was told).
bool import_electrode_names_from_ipc356(korGUIMainFrame& window);

// The pattern question of "Diamond Pattern (Touch Screen/Surface)": the pattern the user set up,
// or nothing when cancelled. Empty restores the built-in dialog.
using Pattern_dialog_runner = std::function<std::optional<Touch_Surface_Pattern>(wxWindow* parent)>;
void set_pattern_dialog_runner(Pattern_dialog_runner runner);
std::optional<Touch_Surface_Pattern> run_pattern_dialog(wxWindow* parent);
