/*
 * Lays out the sensor designer form and turns the parameters typed into it into polygons, a
 * labelled preview picture and the pattern kept in box. The base class only builds controls; the
 * derived class fills them and handles their events. A change of type or parameter updates
 * box.sensor_parameters and then runs regenerate(), which derives everything else from them.
 * Lengths are stored in inches and converted to the user's unit for display. Callers read box, and
 * chosen_layer for a new sensor, after the modal loop ends with OK.
 */
#include "korGUI/sensor_designer_dialog.h"

#include <wx/dcmemory.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/sizer.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "editing/sensor_designer.h"
#include "gdal_interface/polygon_raster.h"
#include "korGUI/gui_resources.h"
#include "persistence/preferences.h"

namespace {

// Decides how a stored value appears in the grid: a length in the user's unit, a percentage as the
// stored fraction times 100 (0.25 shows as 25), a count as a whole number.
enum class Shown { length, degrees, percent, count };

// The key serves as the grid property's name, as the field name in stored_value() and as the name
// given to set_sensor_parameter(), so its spelling must agree in all three.
struct Parameter_Row {
    const char* key;
    const char* label;  // lengths get " (unit)" appended
    Shown shown;
};

// The rows of each sensor type, in the order the grid shows them.
std::vector<Parameter_Row> rows_of(int type) {
    using S = Shown;
    // Types 3, 5 and 6 edit the same stored radius and gap, so a value typed for one of them is
    // still there after switching to another.
    const Parameter_Row wheel_r{"radial_slider_r", "Radius", S::length};
    const Parameter_Row wheel_gap{"radial_slider_air_gap", "Air gap between each element", S::length};
    const std::vector<Parameter_Row> mutual_slider = {
        {"mutual_rud_slider_rx_width", "Rx width", S::length},
        {"mutual_rud_slider_tx_width", "Tx width", S::length},
        {"mutual_rud_slider_sensor_length", type == 9 ? "Tx length" : "Rx length", S::length},
        {"mutual_rud_slider_airgap", "Airgap", S::length},
        {"mutual_rud_slider_no_electrodes", "Number of sensors", S::count}};
    // The case numbers are positions in kSensorTypeNames, because the type comes from the
    // selection of the choice filled from that list. Reordering the names would show the wrong
    // rows. A number without a case, such as wxNOT_FOUND, gives an empty grid.
    switch (type) {
        case 0: return {{"round_sensor_r", "Radius", S::length}};
        case 1:
            return {{"square_sensor_w", "Width", S::length},
                    {"square_sensor_h", "Height", S::length},
                    {"square_sensor_r", "Rounded corner radius", S::length}};
        case 2:
            return {{"slider_w", "Width of each slider element", S::length},
                    {"slider_h", "Height of whole slider", S::length},
                    {"slider_air_gap", "Air gap between each element", S::length},
                    {"slider_angle", "Chevron angle (degrees)", S::degrees},
                    {"slider_segments", "Slider segments", S::count},
                    {"slider_height_elements", "Slider height segments", S::count}};
        case 3: return {wheel_r, wheel_gap, {"radial_slider_segments", "Slider segments", S::count}};
        case 4:
            return {{"hatch_w", "Width", S::length},
                    {"hatch_h", "Height", S::length},
                    {"hatch_trace_w", "Trace width", S::length},
                    {"hatch_fill", "Fill (%)", S::percent},
                    {"hatch_air_gap", "Air gap to other elements", S::length}};
        case 5: return {wheel_r, wheel_gap, {"joystick_touchpad_type1_segments", "Number of sensors", S::count}};
        case 6:
            return {wheel_r, wheel_gap,
                    {"joystick_touchpad_type2_center_diagonal", "Diagonal length of center button", S::length},
                    {"joystick_touchpad_type2_segments", "Number of sensors", S::count}};
        case 7:
            return {{"mutual_button_rx_width", "Rx width", S::length},
                    {"mutual_button_rx_height", "Rx height", S::length},
                    {"mutual_button_tx_width", "Tx Width", S::length},
                    {"mutual_button_x_wall", "X Wall", S::length},
                    {"mutual_button_y_wall", "Y Wall", S::length},
                    {"mutual_button_y_trace", "Y trace", S::length},
                    {"mutual_button_airgap", "Air gap", S::length},
                    {"mutual_button_no_prongs", "Number of prongs", S::count}};
        case 8:
        case 9: return mutual_slider;
        default: return {};
    }
}

// The stored value of a field, by key (float fields and counts).
double stored_value(const SensorDesignerParameters& p, const std::string& key) {
// Makes the compared string and the field read from one name, so the two cannot drift apart. The
// return leaves stored_value() itself. A key not listed below reads as 0, so a new grid row needs
// an entry here too.
#define KOR_FIELD(name) \
    if (key == #name) return static_cast<double>(p.name);
    KOR_FIELD(round_sensor_r) KOR_FIELD(square_sensor_w) KOR_FIELD(square_sensor_h) KOR_FIELD(square_sensor_r)
    KOR_FIELD(slider_w) KOR_FIELD(slider_h) KOR_FIELD(slider_air_gap) KOR_FIELD(slider_angle)
    KOR_FIELD(slider_segments) KOR_FIELD(slider_height_elements) KOR_FIELD(radial_slider_r)
    KOR_FIELD(radial_slider_air_gap) KOR_FIELD(radial_slider_segments) KOR_FIELD(hatch_w) KOR_FIELD(hatch_h)
    KOR_FIELD(hatch_trace_w) KOR_FIELD(hatch_fill) KOR_FIELD(hatch_air_gap) KOR_FIELD(joystick_touchpad_type1_segments)
    KOR_FIELD(joystick_touchpad_type2_center_diagonal) KOR_FIELD(joystick_touchpad_type2_segments)
    KOR_FIELD(mutual_button_rx_width) KOR_FIELD(mutual_button_rx_height) KOR_FIELD(mutual_button_tx_width)
    KOR_FIELD(mutual_button_x_wall) KOR_FIELD(mutual_button_y_wall) KOR_FIELD(mutual_button_y_trace)
    KOR_FIELD(mutual_button_airgap) KOR_FIELD(mutual_button_no_prongs) KOR_FIELD(mutual_rud_slider_rx_width)
    KOR_FIELD(mutual_rud_slider_tx_width) KOR_FIELD(mutual_rud_slider_sensor_length)
    KOR_FIELD(mutual_rud_slider_airgap) KOR_FIELD(mutual_rud_slider_no_electrodes)
#undef KOR_FIELD
    return 0;
}

// The preferences must be loaded before is_inches is read. For 0.5 the text is "0.500 inches" or
// "12.700 mm".
wxString length_text(float inches) {
    ensure_preferences_loaded();
    const double v = is_inches ? static_cast<double>(inches) : static_cast<double>(inches) * 25.4;
    return wxString::Format("%.3f", v) + (is_inches ? " inches" : " mm");
}

}  // namespace

// The type's name is also the file name of its picture, so renaming a type means renaming its
// file. A type out of range gives an empty path, which regenerate() takes as no picture.
wxString sensor_type_picture_path(int type) {
    if (type < 0 || static_cast<size_t>(type) >= kSensorTypeNames.size()) return {};
    return resources_folder() + "/SensorDesigner/" + wxString::FromUTF8(kSensorTypeNames[static_cast<size_t>(type)]) +
           ".png";
}

// ---------------------------------------------------------------------------------------------
// The form

SensorDesignerDialog::SensorDesignerDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                           const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    wxArrayString types;
    for (const std::string& name : kSensorTypeNames) types.Add(wxString::FromUTF8(name));
    m_sensor_type = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, types);
    // SetSelection sends no choice event, so the derived constructors have to fill the grid and
    // generate the first sensor themselves.
    m_sensor_type->SetSelection(0);
    top->Add(m_sensor_type, 0, wxALL, 5);
    m_preview = new wxStaticBitmap(this, wxID_ANY, wxBitmap(512, 256), wxDefaultPosition, wxSize(512, 256));
    top->Add(m_preview, 0, wxALL, 5);
    auto* middle = new wxBoxSizer(wxHORIZONTAL);
    m_grid = new wxPropertyGrid(this, wxID_ANY, wxDefaultPosition, wxSize(-1, 192), wxPG_DEFAULT_STYLE);
    middle->Add(m_grid, 1, wxALL | wxEXPAND, 5);
    wxImage blank(192, 192);
    // A new wxImage is black; the white square stands in until a type picture has been loaded.
    blank.SetRGB(wxRect(0, 0, 192, 192), 255, 255, 255);
    m_type_picture = new wxStaticBitmap(this, wxID_ANY, wxBitmap(blank), wxDefaultPosition, wxSize(192, 192));
    middle->Add(m_type_picture, 0, wxALL, 5);
    // Only this row has a proportion above 0, so extra height goes to the grid's row and not to
    // the preview or the buttons.
    top->Add(middle, 1, wxEXPAND, 5);
    auto* bottom = new wxBoxSizer(wxHORIZONTAL);
    m_apply_label = new wxStaticText(this, wxID_ANY, "Apply to layer");
    bottom->Add(m_apply_label, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    m_layer_choice = new wxChoice(this, wxID_ANY);
    bottom->Add(m_layer_choice, 0, wxALL, 5);
    bottom->AddStretchSpacer();
    // With the standard ids wxID_OK and wxID_CANCEL, wxDialog ends the modal loop by itself; no
    // button handlers are bound here.
    m_ok = new wxButton(this, wxID_OK, "OK");
    bottom->Add(m_ok, 0, wxALL, 5);
    m_cancel = new wxButton(this, wxID_CANCEL, "Cancel");
    bottom->Add(m_cancel, 0, wxALL, 5);
    top->Add(bottom, 0, wxEXPAND, 5);
    SetSizer(top);
    Layout();
    Fit();
    Centre(wxBOTH);
}

// ---------------------------------------------------------------------------------------------
// The designer

SensorDesigner::SensorDesigner(wxWindow* parent, const std::vector<std::string>& names, double dpi_)
    : SensorDesignerDialog(parent, wxID_ANY, "Sensor Designer"), layer_names(names), dpi(dpi_) {
    box = Resize_Box{};
    // find_sensor() counts only placements that carry this mark, so without it the sensor could
    // not be modified or deleted later.
    box.sensor_parameters.is_sensor = true;
    // OK stays off until on_choice() sees a layer picked, since a new sensor needs a target and
    // none is preselected.
    m_ok->Disable();
    m_layer_choice->Clear();
    for (const std::string& n : layer_names) m_layer_choice->Append(wxString::FromUTF8(n));
    m_layer_choice->SetSelection(wxNOT_FOUND);
    bind_handlers();
    fill_property_grid();
    regenerate();
    // The form was fitted to an empty layer list: with the names in it the row is wider, and a
    // dialog kept at the old width would cut off its last button.
    fit_to_content();
}

// Call this after the last control has been filled or hidden, because the sizer measures the
// controls as they are now. SetSizeHints also makes that size the minimum, and the dialog is
// centred again because its size may have changed.
void SensorDesigner::fit_to_content() {
    Layout();
    GetSizer()->SetSizeHints(this);
    Fit();
    Centre(wxBOTH);
}

// Edits a sensor already placed: its layer is fixed, so the layer choice is hidden and OK is
// enabled from the start. The work is done on the dialog's own box; modify_sensor() writes the
// design back only after OK.
SensorDesigner::SensorDesigner(wxWindow* parent, const Resize_Box& placed, double dpi_)
    : SensorDesignerDialog(parent, wxID_ANY, "Sensor Designer"), dpi(dpi_) {
    m_layer_choice->Hide();
    box = placed;
    const int type = box.sensor_parameters.sensor_type;
    // Must come before regenerate(), which writes the selection back into sensor_type. A stored
    // type out of range leaves selection 0, and the sensor becomes type 0.
    if (type >= 0 && type < static_cast<int>(m_sensor_type->GetCount())) m_sensor_type->SetSelection(type);
    bind_handlers();
    fill_property_grid();
    regenerate();
    fit_to_content();
}

void SensorDesigner::bind_handlers() {
    // Both events travel up from the child controls to the dialog. The changing event arrives
    // before the grid accepts the value, so it can still be vetoed.
    Bind(wxEVT_PG_CHANGING, &SensorDesigner::on_property_changing, this);
    Bind(wxEVT_CHOICE, &SensorDesigner::on_choice, this);
}

// Rebuilds the rows from the values stored in box, not from the old rows, so parameters entered
// for another type survive a change of type.
void SensorDesigner::fill_property_grid() {
    m_grid->Clear();
    const int type = m_sensor_type->GetSelection();
    for (const Parameter_Row& row : rows_of(type)) {
        ensure_preferences_loaded();
        const double value = stored_value(box.sensor_parameters, row.key);
        switch (row.shown) {
            case Shown::length:
                // The row's label names the unit the number is in: 0.4 stored shows as 0.4
                // (inches) or 10.16 (mm).
                m_grid->Append(new wxFloatProperty(wxString(row.label) + (is_inches ? " (inches)" : " (mm)"), row.key,
                                                   is_inches ? value : value * 25.4));
                break;
            case Shown::degrees: m_grid->Append(new wxFloatProperty(row.label, row.key, value)); break;
            case Shown::percent: m_grid->Append(new wxFloatProperty(row.label, row.key, value * 100.0)); break;
            case Shown::count:
                m_grid->Append(new wxIntProperty(row.label, row.key, static_cast<long>(value)));
                break;
        }
    }
    m_grid->FitColumns();
}

void SensorDesigner::on_choice(wxCommandEvent& event) {
    // One handler receives the events of both choices, so the sender tells them apart.
    if (event.GetEventObject() == m_sensor_type) {
        fill_property_grid();
        regenerate();
    } else if (event.GetEventObject() == m_layer_choice) {
        m_ok->Enable();
        // This is a position in the names given to the constructor, not a stackup layer number;
        // the caller maps it back through its own index list.
        chosen_layer = m_layer_choice->GetSelection();
    }
}

void SensorDesigner::on_property_changing(wxPropertyGridEvent& event) {
    wxPGProperty* p = event.GetProperty();
    if (p != nullptr) {
        const std::string key = p->GetName().ToStdString();
        const wxVariant pending = event.GetValue();
        double shown = 0;
        // Count rows deliver a long and the other rows a double. Anything else is parsed as text,
        // and text that is no number goes on as NaN.
        if (pending.GetType() == "long") shown = static_cast<double>(pending.GetLong());
        else if (pending.GetType() == "double") shown = pending.GetDouble();
        else if (!pending.GetString().ToDouble(&shown)) shown = std::nan("");
        ensure_preferences_loaded();
        // The number is passed as the user sees it, together with the unit flag. When it is
        // refused, the veto makes the grid keep its former value.
        if (!set_sensor_parameter(box.sensor_parameters, key, shown, is_inches)) event.Veto();
    }
    regenerate();
}

// Brings everything derived from the parameters up to date: preview, type picture, labels and
// pattern. It reads box and the type choice, never the grid, so it can run while the grid still
// holds the old value.
void SensorDesigner::regenerate() {
    SensorDesignerParameters& params = box.sensor_parameters;
    params.sensor_type = m_sensor_type->GetSelection();
    const Polygon_list rings = build_sensor_polygons(params);

    // The bounds start inverted so that the first point sets all four. With no points the
    // differences below overflow to minus infinity, which the isfinite test rejects.
    float x_min = FLT_MAX, x_max = -FLT_MAX, y_min = FLT_MAX, y_max = -FLT_MAX;
    for (const auto& ring : rings)
        for (const V3d& v : ring) {
            x_min = std::min(x_min, static_cast<float>(v.x));
            x_max = std::max(x_max, static_cast<float>(v.x));
            y_min = std::min(y_min, static_cast<float>(v.y));
            y_max = std::max(y_max, static_cast<float>(v.y));
        }
    const float w = x_max - x_min, h = y_max - y_min;

    wxImage image(512, 256);
    image.SetRGB(wxRect(0, 0, 512, 256), 255, 255, 255);
    // Without any point (or width or height) there is no frame to draw: the preview stays blank.
    if (!rings.empty() && std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0) {
        // Leaves a margin of 15 % on three sides and none at y_min. The frame is then widened in
        // one direction to the preview's 2:1 shape, so that x and y share one scale.
        float X1 = x_max + 0.15f * w, X0 = x_min - 0.15f * w, Y1 = y_max + 0.15f * h, Y0 = y_min;
        float sx = X1 - X0, sy = Y1 - Y0;
        if (sx / sy > 2) {
            // Too wide: the height grows to sx / 2, half of the addition on each side. A 4 by 1
            // sensor has sx 5.2 and sy 1.15, so e is 0.725 and the frame is 2.6 high.
            const float e = ((sx / (2 * sy)) * sy - sy) * 0.5f;
            Y1 = Y1 + e;
            Y0 = y_min - e;
        } else {
            // Too narrow: the width grows to 2 * sy. A 1 by 1 sensor has sx 1.3 and sy 1.15, so e
            // is 0.5 and the new width is 2.3.
            const float e = ((2 * sy / sx) * sx - sx) * 0.5f;
            X1 = X1 + e;
            X0 = X0 - e;
            // The scale 512 / sx below needs the widened width; the other branch leaves sx
            // unchanged.
            sx = X1 - X0;
        }
        std::vector<int> raster;
        int rw = 512, rh = 256;
        // The image takes the size that rw and rh hold after the call, and the size test keeps the
        // loop inside raster. If any test fails, the white image remains.
        if (rasterize_polys_into(rings, 512.0 / sx, raster, rw, rh, X0, X1, Y0, Y1, false) && rw > 0 && rh > 0 &&
            raster.size() >= static_cast<size_t>(rw) * static_cast<size_t>(rh)) {
            image = wxImage(rw, rh);
            unsigned char* d = image.GetData();
            for (size_t i = 0; i < static_cast<size_t>(rw) * static_cast<size_t>(rh); ++i) {
                const bool metal = raster[i] != 0;
                // wxImage stores three bytes per pixel, red, green and blue, so pixel 2 fills
                // bytes 6 to 8.
                d[3 * i] = metal ? 70 : 255;
                d[3 * i + 1] = metal ? 114 : 255;
                d[3 * i + 2] = metal ? 196 : 255;
            }
        }
    }

    // Type picture: kept as it was when the file is missing.
    const wxString picture = sensor_type_picture_path(params.sensor_type);
    if (!picture.empty() && wxFileName::FileExists(picture)) {
        // A file that exists but cannot be read also leaves the former picture, without a message
        // box.
        wxLogNull quiet;
        wxImage loaded;
        if (loaded.LoadFile(picture)) m_type_picture->SetBitmap(wxBitmap(loaded));
    }

    // The dimension labels go into the image itself, so every repaint of the control shows them.
    width_label = wxString::FromUTF8("\xE2\x86\x90 ") + length_text(w) + wxString::FromUTF8(" \xE2\x86\x92");
    // Uses the same end marks as the width label; the whole text is turned when drawn, so they
    // point along the height.
    height_label = wxString::FromUTF8("\xE2\x86\x90 ") + length_text(h) + wxString::FromUTF8(" \xE2\x86\x92");
    wxBitmap bitmap(image);
    {
        // The inner block destroys the DC, which releases the bitmap before it is converted and
        // handed to the control.
        wxMemoryDC dc(bitmap);
        dc.SetFont(wxFont(16, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
        dc.SetTextForeground(*wxBLACK);
        const int tw = dc.GetTextExtent(width_label).GetWidth();
        // Centred on the image: a text 100 pixels wide starts at x = 205.
        dc.DrawText(width_label, 255 - tw / 2, 5);
        const int th = dc.GetTextExtent(height_label).GetWidth();
        // At -90 degrees the text runs downwards and its body extends to the left of x = 506. Its
        // length therefore counts vertically, which is why th is the extent's width.
        dc.DrawRotatedText(height_label, 506, 127 - th / 2, -90);
    }
    preview_image = bitmap.ConvertToImage();
    m_preview->SetBitmap(bitmap);

    // Uses the same rings as the preview, so box matches what is on screen whenever OK is pressed.
    make_sensor_pattern(rings, dpi, box);
    // For type 4 the clearance is the user's own air gap; it is set after the pattern call so that
    // this value is the one that stands.
    if (params.sensor_type == 4) box.clearance = params.hatch_air_gap;
}
