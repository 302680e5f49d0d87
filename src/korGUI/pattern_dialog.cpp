#include "korGUI/pattern_dialog.h"

#include <wx/button.h>
#include <wx/image.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/valnum.h>

#include <cfloat>
#include <cmath>
#include <cstring>

#include "persistence/preferences.h"

namespace {

float to_display(float inches) {
    ensure_preferences_loaded();
    return is_inches ? inches : static_cast<float>(static_cast<double>(inches) * 25.4);
}

float to_inches(float shown) {
    ensure_preferences_loaded();
    return is_inches ? shown : static_cast<float>(static_cast<double>(shown) / 25.4);
}

wxBitmap rgb_bitmap(const std::vector<uint8_t>& rgb, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0 || rgb.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * 3)
        return wxBitmap(wxImage(std::max(width, 1), std::max(height, 1), true));
    wxImage image(width, height, false);
    std::memcpy(image.GetData(), rgb.data(), static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    return wxBitmap(image);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The form

PatternDialog_BUILDER::PatternDialog_BUILDER(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                             const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* previews = new wxBoxSizer(wxHORIZONTAL);
    auto* layout_box = new wxStaticBoxSizer(wxVERTICAL, this, "Layout");
    m_layout_bitmap = new wxStaticBitmap(layout_box->GetStaticBox(), wxID_ANY, wxBitmap(256, 256));
    layout_box->Add(m_layout_bitmap, 0, wxALL, 5);
    previews->Add(layout_box, 1, wxALL, 5);
    auto* closeup_box = new wxStaticBoxSizer(wxVERTICAL, this, "Sensor closeup");
    m_closeup_bitmap = new wxStaticBitmap(closeup_box->GetStaticBox(), wxID_ANY, wxBitmap(128, 128));
    closeup_box->Add(m_closeup_bitmap, 0, wxALL, 5);
    previews->Add(closeup_box, 0, wxALL | wxALIGN_BOTTOM, 5);
    top->Add(previews, 0, wxEXPAND | wxALL, 5);

    auto* grid = new wxFlexGridSizer(4, 0, 0);
    const auto label = [&](const wxString& text) { grid->Add(new wxStaticText(this, wxID_ANY, text), 0, wxALL | wxALIGN_CENTER_VERTICAL, 5); };
    const auto control = [&](wxWindow* w) { grid->Add(w, 0, wxALL | wxEXPAND, 5); };
    const auto empty = [&]() {
        grid->AddSpacer(0);
        grid->AddSpacer(0);
    };
    const auto text = [&]() { return new wxTextCtrl(this, wxID_ANY, ""); };
    label("Calculated size X");
    control(m_size_x = text());
    label("Calculated size Y");
    control(m_size_y = text());
    label("Number of X sensors");
    control(m_x_count = new wxSpinCtrl(this, wxID_ANY, "10", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 1, 100, 10));
    label("Number of Y sensors");
    control(m_y_count = new wxSpinCtrl(this, wxID_ANY, "10", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 1, 100, 10));
    label("Sensor diameter");
    control(m_sensor_diameter = text());
    label("Diameter measured");
    const wxString measured[] = {"Center to center", "Along edge"};
    control(m_diameter_measured = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 2, measured));
    m_diameter_measured->SetSelection(0);
    label("Trace width connecting sensors");
    control(m_trace_width = text());
    empty();
    label("Gap between sensors");
    control(m_sensor_gap = text());
    label("Gap direction");
    const wxString direction[] = {"Diamond edge", "Diamond corner"};
    control(m_gap_direction = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 2, direction));
    m_gap_direction->SetSelection(0);
    label("Cut sensors along edge");
    control(m_cut_along_edge = new wxCheckBox(this, wxID_ANY, ""));
    empty();
    label("Generate fanout");
    control(m_generate_fanout = new wxCheckBox(this, wxID_ANY, ""));
    label("Fanout endpoint");
    const wxString corners[] = {"Upper right", "Upper left", "Lower right", "Lower left"};
    control(m_fanout_endpoint = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 4, corners));
    m_fanout_endpoint->SetSelection(0);
    label("Fanout-sensor gap");
    control(m_fanout_sensor_gap = text());
    label("Fanout-fanout gap");
    control(m_fanout_fanout_gap = text());
    label("Fanout trace width");
    control(m_fanout_trace_width = text());
    label("Fanout depth");
    control(m_fanout_depth = text());
    top->Add(grid, 0, wxEXPAND | wxALL, 5);

    auto* bottom = new wxBoxSizer(wxHORIZONTAL);
    m_unit_label = new wxStaticText(this, wxID_ANY, "Unit");
    bottom->Add(m_unit_label, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    bottom->AddStretchSpacer();
    m_ok = new wxButton(this, wxID_OK, "OK");
    m_cancel = new wxButton(this, wxID_CANCEL, "Cancel");
    bottom->Add(m_ok, 0, wxALL, 5);
    bottom->Add(m_cancel, 0, wxALL, 5);
    top->Add(bottom, 0, wxEXPAND | wxALL, 5);
    SetSizer(top);
    Layout();
    Fit();
    Centre(wxBOTH);
}

// ---------------------------------------------------------------------------------------------
// The dialog

std::array<float*, 7> PatternDialog::record_fields() {
    return {&pattern.sensor_diameter,   &pattern.connecting_trace_width, &pattern.sensor_gap,
            &pattern.fanout_sensor_gap, &pattern.fanout_fanout_gap,      &pattern.fanout_trace_width,
            &pattern.fanout_depth};
}

PatternDialog::PatternDialog(wxWindow* parent)
    : PatternDialog_BUILDER(parent, wxID_ANY, "Create new touch surface pattern") {
    pattern = Touch_Surface_Pattern{};
    update_previews();
    update_controls();
    length_fields = {m_sensor_diameter,   m_trace_width,        m_sensor_gap,  m_fanout_sensor_gap,
                     m_fanout_fanout_gap, m_fanout_trace_width, m_fanout_depth};
    const auto fields = record_fields();
    for (size_t i = 0; i < length_fields.size(); ++i) {
        display_values[i] = to_display(*fields[i]);
        wxFloatingPointValidator<float> validator(6, &display_values[i], wxNUM_VAL_NO_TRAILING_ZEROES);
        validator.SetRange(-FLT_MAX, FLT_MAX);
        length_fields[i]->SetValidator(validator);
    }
    ensure_preferences_loaded();
    m_unit_label->SetLabel(is_inches ? "Units in [inches]" : "Units in [mm]");

    Bind(wxEVT_SPINCTRL, &PatternDialog::on_spin, this);
    Bind(wxEVT_TEXT, &PatternDialog::on_text, this);
    Bind(wxEVT_CHECKBOX, &PatternDialog::on_check_box, this);
    Bind(wxEVT_CHOICE, &PatternDialog::on_choice, this);
}

void PatternDialog::update_controls() {
    m_x_count->SetValue(pattern.x_sensor_count);
    m_y_count->SetValue(pattern.y_sensor_count);
    m_cut_along_edge->SetValue(pattern.cut_along_edge);
}

void PatternDialog::update_previews() {
    const std::vector<uint8_t> x_color{255, 255, 255}, y_color{128, 128, 128};
    std::vector<uint8_t> image;
    int32_t width = 256, height = 256;
    pattern.get_layout_preview(image, width, height, x_color, y_color);
    m_layout_bitmap->SetBitmap(rgb_bitmap(image, width, height));
    image.clear();
    width = 128;
    height = 128;
    pattern.get_sensor_closeup(image, width, height, x_color, y_color);
    m_closeup_bitmap->SetBitmap(rgb_bitmap(image, width, height));

    float size_x = 0, size_y = 0;
    pattern.get_calculated_size(size_x, size_y);
    ensure_preferences_loaded();
    const double factor = is_inches ? 1.0 : 25.4;
    m_size_x->ChangeValue(wxString::Format("%g", static_cast<double>(size_x) * factor));
    m_size_y->ChangeValue(wxString::Format("%g", static_cast<double>(size_y) * factor));
    m_size_x->Disable();
    m_size_y->Disable();
    Fit();
}

void PatternDialog::on_spin(wxSpinEvent&) {
    pattern.x_sensor_count = m_x_count->GetValue();
    pattern.y_sensor_count = m_y_count->GetValue();
    update_previews();
}

void PatternDialog::on_text(wxCommandEvent& event) {
    // The size fields are written without events; any other text event comes from a length field.
    if (event.GetEventObject() == m_size_x || event.GetEventObject() == m_size_y) return;
    const auto fields = record_fields();
    for (size_t i = 0; i < length_fields.size(); ++i) {
        wxValidator* v = length_fields[i] != nullptr ? length_fields[i]->GetValidator() : nullptr;
        if (v == nullptr) continue;
        // Text that is not a number leaves the display value as it was.
        v->TransferFromWindow();
        // A length of zero or less gives no pattern (and an infinite preview scale): the record
        // keeps the last usable length.
        const float inches = to_inches(display_values[i]);
        if (std::isfinite(inches) && inches > 0) *fields[i] = inches;
    }
    update_previews();
}

void PatternDialog::on_check_box(wxCommandEvent&) {
    pattern.cut_along_edge = m_cut_along_edge->GetValue();
    pattern.generate_fanout = m_generate_fanout->GetValue();
    update_previews();
}

void PatternDialog::on_choice(wxCommandEvent&) {
    pattern.fanout_endpoint = m_fanout_endpoint->GetSelection();
    pattern.gap_along_diamond_edge = m_gap_direction->GetSelection() == 0;
    // "Along edge": the entered diameter is the diamond's own diagonal.
    pattern.diameter_center_to_center = m_diameter_measured->GetSelection() != 1;
    update_previews();
}
