#include "korGUI/color_editor_dialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "korGL/korGL.h"
#include "korGUI/kor_gui_main_frame.h"

namespace {

namespace v = view_preferences;

// The palette as the program starts: the preferences' constant initialisers, copied before any
// preferences file is read.
struct Palette {
    RGBA_Color background, selected_electrode, selected_self_electrode, selected_layer, electrode, dielectric_1,
        dielectric_10, simulation_enabled, pcb_outline, pcb_selected_outline, pcb;
};
const Palette start_palette{v::background_color,       v::selected_electrode_color, v::selected_self_electrode_color,
                            v::selected_layer_color,   v::electrode_color,          v::layer_dielectric_1_color,
                            v::layer_dielectric_10_color, v::simulation_enabled_color, v::pcb_outline_color,
                            v::pcb_selected_outline_color, v::pcb_col};

std::array<RGBA_Color*, 6> rows() {
    return {&v::electrode_color, &v::simulation_enabled_color, &driven_shield_color(), &v::selected_self_electrode_color,
            &v::selected_electrode_color, &v::pcb_col};
}

unsigned char to_byte(float c) { return static_cast<unsigned char>(static_cast<int>(static_cast<double>(c) * 255.0)); }
wxColour to_wx_colour(const RGBA_Color& c) { return wxColour(to_byte(c.r), to_byte(c.g), to_byte(c.b), to_byte(c.a)); }
float to_float(unsigned char b) { return static_cast<float>(b / 255.0); }

}  // namespace

RGBA_Color& driven_shield_color() { return view_palette::driven_shield_color; }

void reset_view_colors_to_defaults() {
    korGL::set_default_colors();  // also the colours the preferences do not hold
    v::background_color = start_palette.background;
    v::selected_electrode_color = start_palette.selected_electrode;
    v::selected_self_electrode_color = start_palette.selected_self_electrode;
    v::selected_layer_color = start_palette.selected_layer;
    v::electrode_color = start_palette.electrode;
    v::layer_dielectric_1_color = start_palette.dielectric_1;
    v::layer_dielectric_10_color = start_palette.dielectric_10;
    v::simulation_enabled_color = start_palette.simulation_enabled;
    v::pcb_outline_color = start_palette.pcb_outline;
    v::pcb_selected_outline_color = start_palette.pcb_selected_outline;
    v::pcb_col = start_palette.pcb;
}

Change_Colors_Dialog::Change_Colors_Dialog(wxWindow* parent, wxWindowID id, const wxString& title,
                                           const wxPoint& position, const wxSize& size)
    : wxDialog(parent, id, title, position, size, wxDEFAULT_DIALOG_STYLE) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* grid = new wxFlexGridSizer(3);
    for (const char* heading : {" ", "Color", "Transparency"})
        grid->Add(new wxStaticText(this, wxID_ANY, heading), 0, wxALL, 5);
    const char* labels[] = {"Electrode", "Simulation enabled", "Driven shield enabled", "Selected electrode self",
                            "Selected electrode mutual", "PCB"};
    const auto palette = rows();
    for (size_t i = 0; i < 6; ++i) {
        grid->Add(new wxStaticText(this, wxID_ANY, labels[i]), 0, wxALL, 5);
        pickers[i] = new wxColourPickerCtrl(this, wxID_ANY, to_wx_colour(*palette[i]), wxDefaultPosition, wxDefaultSize,
                                            wxCLRP_DEFAULT_STYLE | wxCLRP_SHOW_ALPHA);
        grid->Add(pickers[i], 0, wxALL, 5);
        sliders[i] = new wxSlider(this, wxID_ANY, pickers[i]->GetColour().Alpha(), 0, 255);
        grid->Add(sliders[i], 0, wxALL, 5);
        sliders[i]->Bind(wxEVT_SCROLL_CHANGED, &Change_Colors_Dialog::on_transparency_changed, this);
        sliders[i]->Bind(wxEVT_SCROLL_THUMBTRACK, &Change_Colors_Dialog::on_transparency_changed, this);
        sliders[i]->Bind(wxEVT_SCROLL_THUMBRELEASE, &Change_Colors_Dialog::on_transparency_changed, this);
        sliders[i]->Bind(wxEVT_SCROLL_TOP, &Change_Colors_Dialog::on_transparency_changed, this);
        sliders[i]->Bind(wxEVT_SCROLL_BOTTOM, &Change_Colors_Dialog::on_transparency_changed, this);
        sliders[i]->Bind(wxEVT_SCROLL_LINEUP, &Change_Colors_Dialog::on_transparency_changed, this);
        sliders[i]->Bind(wxEVT_SCROLL_LINEDOWN, &Change_Colors_Dialog::on_transparency_changed, this);
        sliders[i]->Bind(wxEVT_SCROLL_PAGEUP, &Change_Colors_Dialog::on_transparency_changed, this);
        sliders[i]->Bind(wxEVT_SCROLL_PAGEDOWN, &Change_Colors_Dialog::on_transparency_changed, this);
    }
    top->Add(grid);
    auto* presets = new wxBoxSizer(wxHORIZONTAL);
    const char* preset_names[] = {"Dark blue PCB", "Light blue PCB", "Green PCB", "Old color scheme"};
    for (int preset = 0; preset < 4; ++preset) {
        // A preset takes effect in the view's palette at once; OK or Reset saves it.
        auto* b = new wxButton(this, wxID_ANY, preset_names[preset]);
        b->Bind(wxEVT_BUTTON, [this, preset](wxCommandEvent&) {
            korGL::set_color_preset(preset);
            show_current_colors();
        });
        presets->Add(b);
    }
    auto* blind = new wxButton(this, wxID_ANY, "Color blind mode");
    blind->Bind(wxEVT_BUTTON, &Change_Colors_Dialog::on_color_blind_mode, this);
    presets->Add(blind);
    top->Add(presets, 0, wxEXPAND);
    auto* ends = new wxBoxSizer(wxHORIZONTAL);
    ends->Add(new wxButton(this, wxID_OK, "OK"));
    auto* reset = new wxButton(this, wxID_ANY, "Reset to defaults");
    reset->Bind(wxEVT_BUTTON, &Change_Colors_Dialog::on_reset_to_defaults, this);
    ends->Add(reset);
    ends->Add(new wxButton(this, wxID_CANCEL, "Cancel"));
    top->Add(ends, 0, wxEXPAND);
    SetSizer(top);
    Layout();
    top->Fit(this);
}

void Change_Colors_Dialog::show_current_colors() {
    const auto palette = rows();
    for (size_t i = 0; i < 6; ++i) {
        pickers[i]->SetColour(to_wx_colour(*palette[i]));
        sliders[i]->SetValue(pickers[i]->GetColour().Alpha());
    }
}

void Change_Colors_Dialog::store_colors() const {
    const auto palette = rows();
    for (size_t i = 0; i < 6; ++i) {
        const wxColour c = pickers[i]->GetColour();
        *palette[i] = RGBA_Color{to_float(c.Red()), to_float(c.Green()), to_float(c.Blue()), to_float(c.Alpha())};
    }
}

void Change_Colors_Dialog::on_transparency_changed(wxScrollEvent&) {
    for (size_t i = 0; i < 6; ++i) {
        const wxColour c = pickers[i]->GetColour();
        pickers[i]->SetColour(wxColour(c.Red(), c.Green(), c.Blue(), static_cast<unsigned char>(sliders[i]->GetValue())));
    }
}

void Change_Colors_Dialog::on_color_blind_mode(wxCommandEvent&) {
    // Rows 0..4; the PCB keeps its colour. Each picker keeps its own alpha.
    const unsigned char rgb[5][3] = {{255, 193, 7}, {24, 108, 183}, {216, 27, 96}, {30, 136, 229}, {0, 77, 64}};
    for (size_t i = 0; i < 5; ++i)
        pickers[i]->SetColour(wxColour(rgb[i][0], rgb[i][1], rgb[i][2], pickers[i]->GetColour().Alpha()));
}

void Change_Colors_Dialog::on_reset_to_defaults(wxCommandEvent&) { EndModal(color_editor_reset_result); }

void korGUIMainFrame::on_change_colors(wxCommandEvent&) {
    if (view == nullptr) return;
    Change_Colors_Dialog dialog(this, wxID_ANY, "Color editor", wxDefaultPosition, wxSize(500, 400));
    const int result = dialog.ShowModal();
    if (result == wxID_OK) {
        dialog.store_colors();
        save_preferences_file();
    } else if (result == color_editor_reset_result) {
        reset_view_colors_to_defaults();
        save_preferences_file();
    }
}
