/*
 * Builds two settings forms and keeps their public members in step with what the user enters. The
 * constructors lay out rows of label and control in a two-column grid, fill them from the members
 * and bind the change events last. From then on a change in a control moves up to a handler on the
 * dialog, which reads the controls of that kind back into the members. The caller therefore finds
 * the settings in the members and needs no transfer step on OK.
 */
#include "korGUI/model_dialogs.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace {

// "OK" and "Cancel" at the right of a row that spans the dialog.
wxSizer* button_row(wxWindow* parent) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddStretchSpacer();
    // The stock ids wxID_OK and wxID_CANCEL make wxDialog close itself with that result, so
    // neither dialog binds a button handler.
    row->Add(new wxButton(parent, wxID_OK, "OK"), 0, wxALL, 5);
    row->Add(new wxButton(parent, wxID_CANCEL, "Cancel"), 0, wxALL, 5);
    return row;
}

}  // namespace

Model_Open_Dialog::Model_Open_Dialog(wxWindow* parent, bool inches, double scale_in, bool recalculate_center_in,
                                     bool move_together_in, bool show_move_together, bool show_split,
                                     bool remove_flat_in, bool show_step, wxWindowID id, const wxString& title,
                                     const wxPoint& pos, const wxSize& size)
    : wxDialog(parent, id, title, pos, size, wxDEFAULT_DIALOG_STYLE, "dialog"),
      file_in_inches(inches),
      scale(scale_in),
      recalculate_center(recalculate_center_in),
      move_together(move_together_in),
      remove_flat(remove_flat_in) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(new wxStaticText(this, wxID_ANY, "Please select units and scale"), 0, wxALL, 5);
    auto* grid = new wxFlexGridSizer(2);
    // The grid has two columns and fills row by row, so left and right must go in together to keep
    // labels beside their controls.
    auto add = [&](wxWindow* left, wxWindow* right) {
        grid->Add(left, 0, wxALL, 5);
        grid->Add(right, 0, wxALL, 5);
    };
    auto label = [&](const char* text) { return new wxStaticText(this, wxID_ANY, text); };
    auto check = [&](const char* text, bool value, wxCheckBox*& box) {
        box = new wxCheckBox(this, wxID_ANY, wxEmptyString);
        box->SetValue(value);
        add(label(text), box);
    };
    // wxRB_GROUP starts a new group that the next radio button joins, so one of the two excludes
    // the other and on_radio needs to read just inches_radio.
    mm_radio = new wxRadioButton(this, wxID_ANY, "mm", wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    inches_radio = new wxRadioButton(this, wxID_ANY, "inches");
    (inches ? inches_radio : mm_radio)->SetValue(true);
    add(mm_radio, inches_radio);
    scale_text = new wxTextCtrl(this, wxID_ANY, wxString::Format("%g", scale));
    add(label("Scale:"), scale_text);
    check("Recalculate center from file:", recalculate_center, recalculate_check);
    check("Mirror along X axis:", false, mirror_x_check);
    check("Mirror along Y axis:", false, mirror_y_check);
    check("Mirror along Z axis:", false, mirror_z_check);
    check("Try to force watertightness:", true, watertight_check);
    // A box left out here keeps its pointer null; on_checkbox then skips it and split_parts stays
    // at its initial true.
    if (show_split) check("Split disconnected parts in multiple models:", true, split_check);
    check("Remove flat models (decals etc.):", remove_flat, remove_flat_check);
    if (show_move_together) check("Move selected models together:", move_together, move_together_check);
    if (show_step) {
        // Shown with three decimals, so the initial 0.1 appears as 0.100. The member keeps its own
        // value until a text event arrives.
        linear_deflection_text = new wxTextCtrl(this, wxID_ANY, wxString::Format("%.3f", step_linear_deflection));
        add(label("STEP Linear Deflection (mm):"), linear_deflection_text);
        angular_deflection_text = new wxTextCtrl(this, wxID_ANY, wxString::Format("%.3f", step_angular_deflection));
        add(label("STEP Angular Deflection (rad):"), angular_deflection_text);
        up_axis_choice = new wxChoice(this, wxID_ANY);
        for (const char* axis : {"Z", "-Z", "Y", "-Y", "X", "-X"}) up_axis_choice->Append(axis);
        up_axis_choice->SetSelection(0);
        add(label("STEP Up-Axis:"), up_axis_choice);
    }
    top->Add(grid, 0, wxALL, 5);
    top->Add(button_row(this), 0, wxEXPAND);
    SetSizer(top);
    top->Fit(this);
    // Command events travel up from the child controls to the dialog, so one binding for each kind
    // serves all the fields of that kind.
    Bind(wxEVT_TEXT, &Model_Open_Dialog::on_text, this);
    Bind(wxEVT_RADIOBUTTON, &Model_Open_Dialog::on_radio, this);
    Bind(wxEVT_CHECKBOX, &Model_Open_Dialog::on_checkbox, this);
    Bind(wxEVT_CHOICE, &Model_Open_Dialog::on_choice, this);
}

void Model_Open_Dialog::on_text(wxCommandEvent&) {
    // A text that is no number leaves its value as it was; the text stays as typed.
    double v = 0;
    if (scale_text != nullptr && scale_text->GetValue().ToDouble(&v)) scale = v;
    if (linear_deflection_text != nullptr && linear_deflection_text->GetValue().ToDouble(&v)) step_linear_deflection = v;
    if (angular_deflection_text != nullptr && angular_deflection_text->GetValue().ToDouble(&v)) step_angular_deflection = v;
}

void Model_Open_Dialog::on_radio(wxCommandEvent&) {
    if (inches_radio != nullptr) file_in_inches = inches_radio->GetValue();
}

void Model_Open_Dialog::on_checkbox(wxCommandEvent&) {
    // Fills the value only from a box that exists; the optional ones may be null.
    auto read = [](wxCheckBox* box, bool& value) {
        if (box != nullptr) value = box->GetValue();
    };
    read(recalculate_check, recalculate_center);
    read(mirror_x_check, mirror_x);
    read(mirror_y_check, mirror_y);
    read(mirror_z_check, mirror_z);
    read(watertight_check, force_watertight);
    read(split_check, split_parts);
    read(remove_flat_check, remove_flat);
    read(move_together_check, move_together);
}

void Model_Open_Dialog::on_choice(wxCommandEvent&) {
    // With nothing selected the string would be empty, so step_up_axis keeps its last axis.
    if (up_axis_choice != nullptr && up_axis_choice->GetSelection() != wxNOT_FOUND)
        step_up_axis = up_axis_choice->GetStringSelection().utf8_string();
}

Create_Box_Dialog::Create_Box_Dialog(wxWindow* parent, bool inches, wxWindowID id, const wxString& title,
                                     const wxPoint& pos, const wxSize& size)
    : wxDialog(parent, id, title, pos, size, wxDEFAULT_DIALOG_STYLE, "dialog"), file_in_inches(inches) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    // The flag picks the unit's name in this text and is kept for the caller; the sizes are not
    // converted, so the fields start at 10 in either unit.
    top->Add(new wxStaticText(this, wxID_ANY, wxString("Set size of box, units in") + (inches ? " inches" : " mm")), 0,
             wxALL, 5);
    auto* grid = new wxFlexGridSizer(2);
    auto row = [&](const char* text, double value) {
        grid->Add(new wxStaticText(this, wxID_ANY, text), 0, wxALL, 5);
        auto* field = new wxTextCtrl(this, wxID_ANY, wxString::Format("%g", value));
        grid->Add(field, 0, wxALL, 5);
        return field;
    };
    x_text = row("X size:", size_x);
    y_text = row("Y size:", size_y);
    z_text = row("Z size:", size_z);
    top->Add(grid, 0, wxALL, 5);
    top->Add(button_row(this), 0, wxEXPAND);
    SetSizer(top);
    top->Fit(this);
    Bind(wxEVT_TEXT, &Create_Box_Dialog::on_text, this);
}

void Create_Box_Dialog::on_text(wxCommandEvent&) {
    // A size that is no number is put back at once, so a cleared field shows the last size.
    auto read = [](wxTextCtrl* field, double& value) {
        if (field == nullptr) return;
        double v = 0;
        // ChangeValue sends no wxEVT_TEXT, where SetValue would call this handler again from
        // within itself.
        if (field->GetValue().ToDouble(&v)) value = v;
        else field->ChangeValue(wxString::Format("%g", value));
    };
    read(x_text, size_x);
    read(y_text, size_y);
    read(z_text, size_z);
}
