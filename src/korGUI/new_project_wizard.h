// The new-project wizard: the user lists the design files of the metal layers, orders them,
// names a via file, sets the board extent, resolution and thicknesses, and on OK the stack-up
// is generated from it. Also the drill-format question and the resolution finder's dialog.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/propgrid/propgrid.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <optional>
#include <string>
#include <vector>

#include "import/drill_format.h"
#include "import/layer_type_guess.h"
#include "import/wizard_data.h"
#include "world.h"

// The form: controls and the handlers the implementation overrides.
class WizardDialog : public wxDialog {
public:
    WizardDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                 long style);
    ~WizardDialog() override;

    wxPropertyGrid* layer_grid;
    wxButton* add_layers_button;
    wxButton* remove_layer_button;
    wxBitmapButton* layer_up_button;
    wxBitmapButton* layer_down_button;
    wxStaticText* via_label;
    wxTextCtrl* via_text;
    wxBitmapButton* via_open_button;
    wxBitmapButton* via_clear_button;
    wxStaticText* further_via_label;  // the board's other drill files, shown when there are any
    wxStaticText* fit_label;
    wxCheckBox* fit_check;
    wxStaticText *x_min_label, *x_max_label, *y_min_label, *y_max_label;
    wxTextCtrl *x_min_text, *x_max_text, *y_min_text, *y_max_text;
    wxStaticText* dpi_label;
    wxTextCtrl* dpi_text;
    wxButton* autodetect_button;
    wxStaticText* dpi_cost_text;  // the raster the DPI gives each layer, and its memory
    wxStaticText* thickness_label;
    wxTextCtrl* thickness_text;
    wxStaticText* permittivity_label;
    wxTextCtrl* permittivity_text;
    wxStaticText* copper_label;
    wxTextCtrl* copper_text;
    wxStaticText* intro_text;
    wxButton* ok_button;
    wxButton* cancel_button;

protected:
    virtual void on_add_layers(wxCommandEvent& e) { e.Skip(); }
    virtual void on_remove_layer(wxCommandEvent& e) { e.Skip(); }
    virtual void on_layer_up(wxCommandEvent& e) { e.Skip(); }
    virtual void on_layer_down(wxCommandEvent& e) { e.Skip(); }
    virtual void on_via_file(wxCommandEvent& e) { e.Skip(); }
    virtual void on_via_clear(wxCommandEvent& e) { e.Skip(); }
    virtual void on_autodetect_dpi(wxCommandEvent& e) { e.Skip(); }
    virtual void on_ok(wxCommandEvent& e) { e.Skip(); }
};

class New_project_wizard : public WizardDialog {
public:
    explicit New_project_wizard(wxWindow* parent);
    // Starts with one design file (the generated DXF of a pattern), every DXF layer included.
    New_project_wizard(wxWindow* parent, const std::string& design_file);

    Wizard_Data data;

    void refresh_dialog(int selected);
    void fit_extents_to_layers();
    int layer_index_of_property(wxPGProperty* row) const;
    int get_selected_layer_index() const;
    int move_layer(int a, int b);
    double autodetect_dpi();
    // Shows the raster the typed extents and DPI give each layer, and its memory.
    void show_dpi_cost();
    // Admits files as layers (one per DXF settings record) and measures them; refused files
    // are reported in a message box.
    void add_design_files(const std::vector<std::string>& paths, bool show_dxf_dialog,
                          const std::vector<bool>& silkscreen_marks, const std::vector<int32_t>& types);
    void set_via_file(const std::string& path);
    // The files chosen in one "Add layer(s)" (any order): each guessed, asked about where its
    // kind calls for it, stacked, measured; drill files last, against the batch's extent.
    void add_chosen_files(const std::vector<std::string>& dialog_paths);

    void on_add_layers(wxCommandEvent& e) override;
    void on_remove_layer(wxCommandEvent& e) override;
    void on_layer_up(wxCommandEvent& e) override;
    void on_layer_down(wxCommandEvent& e) override;
    void on_via_file(wxCommandEvent& e) override;
    void on_via_clear(wxCommandEvent& e) override;
    void on_autodetect_dpi(wxCommandEvent& e) override;
    void on_ok(wxCommandEvent& e) override;
    void on_text_changed(wxCommandEvent& e);
    void on_check_box(wxCommandEvent& e);
    void on_property_changed(wxPropertyGridEvent& e);

private:
    // What the user said a file of an unknown name is.
    struct Unknown_layer_answer {
        Layer_guess guess;
        bool keep = false, silkscreen = false, use_as_border = false, use_as_drill = false;
    };
    Unknown_layer_answer ask_unknown_layer(const std::string& path);
    // The board extent from an outline file; nothing changes when it cannot be measured.
    void use_as_border(const std::string& path);
    // After a batch took its border from `border`: when that box does not hold the copper
    // layers' extent, the user is told and may take the layers' extent instead.
    // When the border holds every drill hole, keeping it is proposed and what lies outside said.
    void check_border_holds_copper(const std::string& border);
    // Without a border: copper far beyond the drill holes' extent (a title block) is said.
    void say_copper_beyond_holes();
    // The positive copper layers' extent; false when none has one.
    bool copper_extent(double& x0, double& x1, double& y0, double& y1) const;
    // The holes of the via files, in their settled formats and shifts.
    std::vector<Drill_hit> board_holes() const;
    // Inner copper layers whose files give no number: one question for all of them, the next
    // free numbers proposed; every inner layer's number then counts from the top.
    void number_inner_layers(const std::vector<std::string>& paths, std::vector<Layer_guess>& guesses);
    void init();
    void write_extent_fields();
    double unit() const;
};

// True when the dialog may close: the raster is small, the warning is off, or the user agreed.
bool confirm_large_dpi(wxWindow* parent, double width, double height, double dpi);

// The resolution the smallest conductor gap of a design file asks for, found in a progress
// dialog with Cancel; 0 when cancelled.
double find_optimum_dpi(const std::string& path, const Drill_settings& drill, const DXF_settings& dxf);

// The drill-format question (parameter file, autodetection, confirmation, list of formats).
void drill_format_dialog(const std::string& path, Drill_settings& drill, const Wizard_Data* wizard, const World* world);
// Installs drill_format_dialog as the design-file dispatch's question (the GUI does at start).
void install_drill_format_dialog();
// The silencing flag of "Don't show this message again in this session".
bool& drill_format_dialog_silenced();

// Runs the wizard modally and, on OK, generates the stack-up from it. `design_file` (optional)
// becomes the first layer. Empty when the user cancelled.
std::optional<World> run_new_project_wizard(wxWindow* parent, const std::string& design_file = "");

class Cube_Overworld;
// A new project starts with an empty crosstalk circuit: the components, wires and canvas state
// of the project it replaces are dropped (their electrode ties name the old board's electrodes).
void discard_crosstalk_circuit(Cube_Overworld* world);
