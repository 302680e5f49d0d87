// "Color editor": six of the view's palette colours, each with a colour picker and a
// transparency slider; OK writes them into the palette and "preferences.xml".
#pragma once

#include <wx/clrpicker.h>
#include <wx/dialog.h>
#include <wx/slider.h>

#include <array>

#include "persistence/preferences.h"

// The dialog's own result for "Reset to defaults" (neither OK nor Cancel).
constexpr int color_editor_reset_result = wxID_HIGHEST + 601;

// Puts every palette colour of the view back to its value at program start.
void reset_view_colors_to_defaults();
// The driven-shield colour has no preference key: an edit lasts until the program ends.
RGBA_Color& driven_shield_color();

class Change_Colors_Dialog : public wxDialog {
public:
    Change_Colors_Dialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& position,
                         const wxSize& size);
    // Every picker from its palette colour, every slider from that picker's alpha.
    void show_current_colors();
    // Writes the pickers into the palette (bytes / 255).
    void store_colors() const;

    // Rows top to bottom: "Electrode", "Simulation enabled", "Driven shield enabled",
    // "Selected electrode self", "Selected electrode mutual", "PCB".
    std::array<wxColourPickerCtrl*, 6> pickers{};
    std::array<wxSlider*, 6> sliders{};

private:
    void on_transparency_changed(wxScrollEvent& event);
    void on_color_blind_mode(wxCommandEvent& event);
    void on_reset_to_defaults(wxCommandEvent& event);
};
