// "Sensor Designer": pick one of the ten sensor types, edit its dimensions in a property grid and
// watch the preview with the sensor's width and height. OK hands back the sensor as a placement
// pattern for the layer editor (`box`) and, for a new sensor, the chosen layer.
#pragma once

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/propgrid/propgrid.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <string>
#include <vector>

#include "layer_editor.h"

// The form: the controls and their arrangement.
class SensorDesignerDialog : public wxDialog {
public:
    SensorDesignerDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
                         const wxSize& size = wxDefaultSize, long style = wxDEFAULT_DIALOG_STYLE);

    wxChoice* m_sensor_type = nullptr;
    wxStaticBitmap* m_preview = nullptr;
    wxPropertyGrid* m_grid = nullptr;
    wxStaticBitmap* m_type_picture = nullptr;
    wxStaticText* m_apply_label = nullptr;
    wxChoice* m_layer_choice = nullptr;
    wxButton* m_ok = nullptr;
    wxButton* m_cancel = nullptr;
};

class SensorDesigner : public SensorDesignerDialog {
public:
    // A new sensor, to be drawn on one of `layer_names`.
    SensorDesigner(wxWindow* parent, const std::vector<std::string>& layer_names, double dpi);
    // A sensor already placed: its box.
    SensorDesigner(wxWindow* parent, const Resize_Box& placed, double dpi);

    std::vector<std::string> layer_names;
    double dpi = 0;
    int32_t chosen_layer = -1;
    Resize_Box box;
    // The preview image with its dimension labels, as last drawn.
    wxImage preview_image;
    // The two dimension labels, as last drawn.
    wxString width_label, height_label;

    void fill_property_grid();
    void regenerate();

private:
    void on_property_changing(wxPropertyGridEvent& event);
    void on_choice(wxCommandEvent& event);
    void bind_handlers();
    // Lays the form out and fits the dialog to what its rows now hold.
    void fit_to_content();
};

// The picture that explains the parameters of sensor type `type` (empty path when out of range).
wxString sensor_type_picture_path(int type);
