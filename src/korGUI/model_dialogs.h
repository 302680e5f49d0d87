// The two small dialogs that collect a 3D model's settings before it is made: how a model file
// is read and placed, and the three sizes of a box. Both keep every setting in a member that
// follows the controls as the user edits; the caller reads the members after OK.
#pragma once

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include <string>

class Model_Open_Dialog : public wxDialog {
public:
    Model_Open_Dialog(wxWindow* parent, bool inches, double scale, bool recalculate_center, bool move_together,
                      bool show_move_together, bool show_split, bool remove_flat, bool show_step,
                      wxWindowID id = wxID_ANY, const wxString& title = "Open model",
                      const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(500, 400));

    bool file_in_inches = false;
    double scale = 1.0;
    bool recalculate_center = false;
    bool mirror_x = false, mirror_y = false, mirror_z = false;
    bool force_watertight = true;
    bool move_together = false;
    bool split_parts = true;
    bool remove_flat = true;
    double step_linear_deflection = 0.1;   // millimetres
    double step_angular_deflection = 0.5;  // radians
    std::string step_up_axis = "Z";

    // Controls; one that was not created is null.
    wxRadioButton* mm_radio = nullptr;
    wxRadioButton* inches_radio = nullptr;
    wxTextCtrl* scale_text = nullptr;
    wxCheckBox* recalculate_check = nullptr;
    wxCheckBox* mirror_x_check = nullptr;
    wxCheckBox* mirror_y_check = nullptr;
    wxCheckBox* mirror_z_check = nullptr;
    wxCheckBox* watertight_check = nullptr;
    wxCheckBox* split_check = nullptr;
    wxCheckBox* remove_flat_check = nullptr;
    wxCheckBox* move_together_check = nullptr;
    wxTextCtrl* linear_deflection_text = nullptr;
    wxTextCtrl* angular_deflection_text = nullptr;
    wxChoice* up_axis_choice = nullptr;

private:
    void on_text(wxCommandEvent& event);
    void on_radio(wxCommandEvent& event);
    void on_checkbox(wxCommandEvent& event);
    void on_choice(wxCommandEvent& event);
};

class Create_Box_Dialog : public wxDialog {
public:
    Create_Box_Dialog(wxWindow* parent, bool inches, wxWindowID id = wxID_ANY, const wxString& title = "Add box",
                      const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(500, 400));

    bool file_in_inches;
    double size_x = 10.0, size_y = 10.0, size_z = 10.0;
    wxTextCtrl* x_text = nullptr;
    wxTextCtrl* y_text = nullptr;
    wxTextCtrl* z_text = nullptr;

private:
    void on_text(wxCommandEvent& event);
};
