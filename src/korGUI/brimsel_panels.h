// The Brimsel panels: composing a configuration (name, frequency or sweep, an IBIS buffer per IO
// line, or one simplified IBIS model for every line from eleven numbers) and showing a stored one
// read-only. The main window keeps them hidden; they are complete building blocks.
#pragma once

#include <wx/aui/auibook.h>
#include <wx/dialog.h>
#include <wx/panel.h>

#include <array>
#include <cstdint>
#include <vector>

class wxButton;
class wxCheckBox;
class wxChoice;
class wxPropertyGrid;
class wxPropertyGridEvent;
class wxStaticBitmap;
class wxTextCtrl;
class wxTimer;
class korGUIMainFrame;
class Brimsel_Configuration_container;

// Posted (id 0) by the new-configuration panel to itself after it changed the edited configuration.
wxDECLARE_EVENT(configuration_changed_event, wxCommandEvent);

// ---- simplified IBIS dialog ----------------------------------------------------------------

class custom_IBIS : public wxDialog {
public:
    custom_IBIS(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxEmptyString,
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                long style = wxDEFAULT_DIALOG_STYLE);
    ~custom_IBIS() override = default;

    wxChoice* m_preset_choice = nullptr;
    wxTextCtrl* m_L_pkg_text = nullptr;
    wxTextCtrl* m_R_pkg_text = nullptr;
    wxTextCtrl* m_C_pkg_text = nullptr;
    wxTextCtrl* m_C_comp_text = nullptr;
    wxTextCtrl* m_VCC_text = nullptr;
    wxTextCtrl* m_POWER_clamp_text = nullptr;
    wxTextCtrl* m_GND_clamp_text = nullptr;
    wxTextCtrl* m_pullup_text = nullptr;
    wxTextCtrl* m_pulldown_text = nullptr;
    wxTextCtrl* m_T_H_to_L_text = nullptr;
    wxTextCtrl* m_T_L_to_H_text = nullptr;
    wxButton* m_ok_button = nullptr;
    wxButton* m_cancel_button = nullptr;

    // The eleven fields in the parameter order of write_simplified_ibis.
    std::array<wxTextCtrl*, 11> fields() const;
};

class custom_IBIS_implementation : public custom_IBIS {
public:
    using custom_IBIS::custom_IBIS;
    void on_preset_choice(wxCommandEvent& event);

private:
    wxDECLARE_EVENT_TABLE();
};

// The edge time a preset writes into both time fields ("1" for "100 MHz" ... "0.002" for
// "50 GHz"); empty for "Custom" and any other index.
wxString ibis_preset_edge_time(int index);

// ---- new-configuration panel ---------------------------------------------------------------

class Brimsel_New_Config : public wxPanel {
public:
    Brimsel_New_Config(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                       const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL,
                       const wxString& name = wxEmptyString);
    ~Brimsel_New_Config() override;

    wxPanel* page = nullptr;
    wxCheckBox* sine_wave_sweep_check = nullptr;
    wxCheckBox* total_power_loss_check = nullptr;
    wxTextCtrl* frequency_from_text = nullptr;
    wxTextCtrl* frequency_to_text = nullptr;
    wxTextCtrl* frequency_text = nullptr;
    wxTextCtrl* configuration_name_text = nullptr;
    wxButton* add_button = nullptr;
    wxButton* generate_simplified_ibis_button = nullptr;
    wxAuiNotebook* notebook = nullptr;
    wxPropertyGrid* property_grid = nullptr;

protected:
    virtual void on_property_grid_changed(wxPropertyGridEvent& event);
    virtual void on_property_grid_changing(wxPropertyGridEvent& event);
    virtual void on_add(wxCommandEvent& event);
    virtual void on_generate_simplified_ibis(wxCommandEvent& event);
};

class Brimsel_New_Config_Implementation : public Brimsel_New_Config {
public:
    using Brimsel_New_Config::Brimsel_New_Config;

    korGUIMainFrame* main_window = nullptr;

    Brimsel_Configuration_container& current_config();
    Brimsel_Configuration_container current_config_copy();
    void on_page_close(wxAuiNotebookEvent& event);
    void on_erase_background(wxEraseEvent& event);
    void on_configuration_changed(wxCommandEvent& event);

    void on_property_grid_changed(wxPropertyGridEvent& event) override;
    void on_property_grid_changing(wxPropertyGridEvent& event) override;
    void on_add(wxCommandEvent& event) override;
    void on_generate_simplified_ibis(wxCommandEvent& event) override;

private:
    void closing_step();
    void load_ibis_into_line(wxPropertyGridEvent& event, size_t line);
};

// The IO line a property of the panel's grid belongs to ("Output" 0, "Input #N" N), found by
// walking up from it; -1 when none.
int64_t brimsel_line_of(const wxString& full_name);

// ---- configuration panel -------------------------------------------------------------------

class Brimsel_Configuration : public wxPanel {
public:
    Brimsel_Configuration(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                          const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL,
                          const wxString& name = wxEmptyString);
    ~Brimsel_Configuration() override;

    wxAuiNotebook* notebook = nullptr;
    wxPanel* configuration_page = nullptr;
    wxPropertyGrid* property_grid = nullptr;

protected:
    virtual void on_size(wxSizeEvent& event);
};

class Brimsel_Configuration_Implementation : public Brimsel_Configuration {
public:
    using Brimsel_Configuration::Brimsel_Configuration;
    ~Brimsel_Configuration_Implementation() override;

    int64_t configuration_index = 0;
    korGUIMainFrame* main_window = nullptr;
    std::vector<wxStaticBitmap*> line_bitmaps;

    void populate_based_on_brimsel_confgiguration_containers();

protected:
    void on_size(wxSizeEvent& event) override;
};
