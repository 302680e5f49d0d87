// "Create new touch surface pattern": the diamond pattern's parameters with a layout preview, a
// close-up of one sensor and the overall size, redrawn after every change. Lengths are shown in
// the user's unit and kept in inches in the record.
#pragma once

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/spinctrl.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <array>

#include "editing/touch_surface_pattern.h"

// The form: the controls and their arrangement.
class PatternDialog_BUILDER : public wxDialog {
public:
    PatternDialog_BUILDER(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
                          const wxSize& size = wxDefaultSize, long style = wxDEFAULT_DIALOG_STYLE);

    wxStaticBitmap* m_layout_bitmap = nullptr;
    wxStaticBitmap* m_closeup_bitmap = nullptr;
    wxTextCtrl* m_size_x = nullptr;
    wxTextCtrl* m_size_y = nullptr;
    wxSpinCtrl* m_x_count = nullptr;
    wxSpinCtrl* m_y_count = nullptr;
    wxTextCtrl* m_sensor_diameter = nullptr;
    wxChoice* m_diameter_measured = nullptr;
    wxTextCtrl* m_trace_width = nullptr;
    wxTextCtrl* m_sensor_gap = nullptr;
    wxChoice* m_gap_direction = nullptr;
    wxCheckBox* m_cut_along_edge = nullptr;
    wxCheckBox* m_generate_fanout = nullptr;
    wxChoice* m_fanout_endpoint = nullptr;
    wxTextCtrl* m_fanout_sensor_gap = nullptr;
    wxTextCtrl* m_fanout_fanout_gap = nullptr;
    wxTextCtrl* m_fanout_trace_width = nullptr;
    wxTextCtrl* m_fanout_depth = nullptr;
    wxStaticText* m_unit_label = nullptr;
    wxButton* m_ok = nullptr;
    wxButton* m_cancel = nullptr;
};

class PatternDialog : public PatternDialog_BUILDER {
public:
    explicit PatternDialog(wxWindow* parent);

    Touch_Surface_Pattern pattern;  // inches

    void update_previews();
    void update_controls();

    // The seven length fields in table order and their display values.
    std::array<wxTextCtrl*, 7> length_fields{};
    std::array<float, 7> display_values{};

private:
    void on_spin(wxSpinEvent& event);
    void on_text(wxCommandEvent& event);
    void on_check_box(wxCommandEvent& event);
    void on_choice(wxCommandEvent& event);
    std::array<float*, 7> record_fields();
};
