// "Resize electrode": the three-value entry dialog, the job that shrinks or grows one electrode of
// the simulation world on a progress dialog's worker thread, and the command that joins them.
#pragma once

#include <wx/dialog.h>
#include <wx/textctrl.h>

#include <vector>

#include "shrink_grow.h"
#include "threadable_object.h"
#include "v3d.h"

class korGUIMainFrame;
class Cube_Overworld;

// Display units per raster pixel: (1 for inches, 25.4 for millimetres) / dpi, in single precision.
float shrink_grow_unit_factor(bool inches, double dpi);

// Three groups of message, unit prompt and number field. OK copies each field's number into its
// value (a field that does not read as a number keeps its value) and never refuses to close.
class shrinkgrownumberentry : public wxDialog {
public:
    shrinkgrownumberentry() = default;
    bool Create(wxWindow* parent, const wxString& message_1, const wxString& prompt_1, const wxString& message_2,
                const wxString& prompt_2, const wxString& message_3, const wxString& prompt_3, const wxString& title,
                float value_1, float value_2, float value_3, const wxPoint& position = wxDefaultPosition);

    float value_1 = 0;
    float value_2 = 0;
    float value_3 = 0;
    wxTextCtrl* text_1 = nullptr;
    wxTextCtrl* text_2 = nullptr;
    wxTextCtrl* text_3 = nullptr;

private:
    void on_ok(wxCommandEvent& event);
    void on_cancel(wxCommandEvent& event);
    wxTextCtrl* add_group(wxSizer* top, const wxString& message, const wxString& prompt, float* value);
};

// One shrink or grow of one electrode, then the world rebuilt and every result reset.
class ShrinkGrowThreadable : public Threadable_Object {
public:
    ShrinkGrowThreadable(V3i reference, float amount, float thinner, float thicker, Cube_Overworld* world,
                         ShrinkGrow* grow, int electrode)
        : electrode_original_material(reference), amount(amount), ignore_thinner_than(thinner),
          ignore_thicker_than(thicker), world(world), grow(grow), electrode(electrode) {}
    int run() override;
    int get_progress_max() override { return 100; }

    V3i electrode_original_material;
    float amount;
    float ignore_thinner_than;
    float ignore_thicker_than;
    Cube_Overworld* world;
    ShrinkGrow* grow;
    int electrode;
};

// Asks for the amount and the two width limits (shown for the first listed electrode) and resizes
// every listed electrode with them. An empty list or Cancel changes nothing.
void resize_electrode(korGUIMainFrame& w, const std::vector<int>& electrodes);
