// The form of the main window: every pane, page, control and menu, and one virtual handler per
// button and menu item. The form holds no model data; korGUIMainFrame fills the controls and
// overrides the handlers.
#pragma once

#include <wx/aui/aui.h>
#include <wx/aui/auibook.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/grid.h>
#include <wx/hyperlink.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/propgrid/manager.h>
#include <wx/propgrid/propgrid.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/splitter.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>

// Text of the program's own sources (UTF-8) as a wxString, whatever the C library's locale.
inline wxString U8(const char* text) { return wxString::FromUTF8(text); }

// Lays out the main window as a tree of wxWidgets objects and routes button and menu commands to
// virtual methods that a derived frame overrides. The pointers are public so that other code can
// fill the controls, and they start null, so none may be used before the build step that creates
// its object. They do not own what they point to: wxWidgets deletes child windows with their
// parent, so deleting one through its pointer here would free it twice. Private build methods
// create the parts, and connect_handlers ties commands to the handlers.
class MainFrame : public wxFrame {
public:
    // The size counts once the frame is restored, because wxMAXIMIZE in the default style asks for
    // a maximized start. A caller that passes its own style replaces the whole set, so it must
    // repeat wxTAB_TRAVERSAL to keep Tab moving between controls. While this constructor runs, a
    // virtual call still reaches MainFrame's own body, not the derived override.
    MainFrame(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxEmptyString,
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(1200, 1085),
              long style = wxDEFAULT_FRAME_STYLE | wxMAXIMIZE | wxTAB_TRAVERSAL);
    // The members are destroyed after this body and before the wxFrame base, which deletes the
    // child windows. Work that needs both m_aui_manager or button_connections and live controls
    // therefore has to happen in the body.
    ~MainFrame() override;

    // View pane.
    wxPanel* m_view_panel = nullptr;
    // Sizers are kept beside their panels because showing, hiding or adding an item does not move
    // its neighbours until Layout() is called.
    wxBoxSizer* m_view_sizer = nullptr;
    wxToolBar* m_droplet_toolbar = nullptr;
    wxStaticText* m_droplet_edit_label = nullptr;
    wxButton* m_exit_droplet_edit_button = nullptr;
    wxPanel* m_brimsel_host_panel = nullptr;
    wxBoxSizer* m_brimsel_host_sizer = nullptr;

    // wxAuiNotebook can let the user drag tabs into another order, so look a page up by its panel
    // pointer instead of relying on a fixed index.
    wxAuiNotebook* m_side_notebook = nullptr;

    // Page "Project editor".
    wxPanel* m_project_editor_page = nullptr;
    wxButton* m_apply_changes_button = nullptr;
    wxButton* m_undo_button = nullptr;
    wxStaticBoxSizer* m_stackup_editor_sizer = nullptr;
    // The grid owns the properties appended to it. A property pointer kept elsewhere dangles after
    // Clear() or after that property is deleted.
    wxPropertyGrid* m_stackup_prop_grid = nullptr;
    wxBoxSizer* m_stackup_tools_sizer = nullptr;
    wxBoxSizer* m_stackup_row_sizer = nullptr;
    wxButton* m_add_layer_above_button = nullptr;
    wxButton* m_add_layer_below_button = nullptr;
    wxButton* m_delete_layer_button = nullptr;
    wxBitmapButton* m_move_layer_up_button = nullptr;
    wxBitmapButton* m_move_layer_down_button = nullptr;
    // The check boxes from here to m_fit_layout_check each have a separate wxStaticText as
    // caption. A click on the caption does not toggle the box, and hiding or disabling an option
    // means changing both controls.
    wxCheckBox* m_capacitance_check = nullptr;
    wxStaticText* m_capacitance_label = nullptr;
    wxCheckBox* m_inductance_check = nullptr;
    wxStaticText* m_inductance_label = nullptr;
    wxCheckBox* m_resistance_check = nullptr;
    wxStaticText* m_resistance_label = nullptr;
    wxStaticBoxSizer* m_advanced_settings_box = nullptr;
    wxFlexGridSizer* m_advanced_settings_grid = nullptr;
    wxCheckBox* m_touch_probe_check = nullptr;
    wxStaticText* m_touch_probe_label = nullptr;
    wxCheckBox* m_water_droplets_check = nullptr;
    wxStaticText* m_water_droplets_label = nullptr;
    wxCheckBox* m_area_touch_check = nullptr;
    wxStaticText* m_area_touch_label = nullptr;
    wxCheckBox* m_3d_models_check = nullptr;
    wxStaticText* m_3d_models_label = nullptr;
    wxCheckBox* m_parametric_check = nullptr;
    wxStaticText* m_parametric_label = nullptr;
    wxCheckBox* m_gain_eye_check = nullptr;
    wxStaticText* m_gain_eye_label = nullptr;
    wxStaticText* m_x_min_label = nullptr;
    // The limits and the dpi value are held as text, so a reader must convert them and deal with
    // empty or malformed input. When filling a field from code, SetValue() sends a text event as
    // if the user had typed, while ChangeValue() does not.
    wxTextCtrl* m_x_min_field = nullptr;
    wxStaticText* m_x_max_label = nullptr;
    wxTextCtrl* m_x_max_field = nullptr;
    wxStaticText* m_y_min_label = nullptr;
    wxTextCtrl* m_y_min_field = nullptr;
    wxStaticText* m_y_max_label = nullptr;
    wxTextCtrl* m_y_max_field = nullptr;
    wxStaticText* m_dpi_label = nullptr;
    wxTextCtrl* m_dpi_field = nullptr;
    wxCheckBox* m_fit_layout_check = nullptr;
    wxStaticText* m_fit_layout_label = nullptr;

    // Page "Simulation options".
    wxPanel* m_simulation_options_page = nullptr;
    // A splitter shows at most two windows, divided by one sash. Its idle handler is
    // on_options_splitter_idle.
    wxSplitterWindow* m_options_splitter = nullptr;
    wxPanel* m_run_panel = nullptr;
    wxButton* m_run_simulation_button = nullptr;
    wxStaticText* m_max_run_label = nullptr;
    wxTextCtrl* m_max_run_field = nullptr;
    // The number and its unit sit in separate controls and mean something only when read together.
    // GetSelection() on a wxChoice returns wxNOT_FOUND (-1) when nothing is selected, so check it
    // before using it as an index.
    wxChoice* m_max_run_unit_choice = nullptr;
    wxStaticText* m_stop_error_label = nullptr;
    wxTextCtrl* m_stop_error_field = nullptr;
    wxChoice* m_stop_error_unit_choice = nullptr;
    wxPropertyGrid* m_settings_prop_grid = nullptr;
    wxCheckBox* m_hide_default_names_check = nullptr;
    wxCheckBox* m_connect_same_names_check = nullptr;
    wxPanel* m_passive_panel = nullptr;
    wxStaticBoxSizer* m_passive_components_sizer = nullptr;
    // A page must be created with the notebook as its parent, and the notebook then deletes it.
    // RemovePage() only detaches a page, whereas DeletePage() destroys it and leaves the matching
    // pointer below dangling.
    wxNotebook* m_passive_notebook = nullptr;
    wxPanel* m_resistors_page = nullptr;
    wxPanel* m_capacitors_page = nullptr;
    wxPanel* m_inductors_page = nullptr;
    wxCheckBox* m_enable_passive_check = nullptr;

    // Page "Device profile".
    wxPanel* m_device_profile_page = nullptr;
    wxBitmapButton* m_device_identifier_button = nullptr;
    wxStaticText* m_device_identifier_label = nullptr;
    wxBitmapButton* m_device_documentation_button = nullptr;
    // The shown label and the target URL are separate properties, so a changed address needs
    // SetURL() and, if the address is also the visible text, SetLabel(). If no handler takes the
    // click event, the control opens the URL in the default browser.
    wxHyperlinkCtrl* m_device_documentation_link = nullptr;
    wxBitmapButton* m_design_rules_button = nullptr;
    wxButton* m_run_design_rule_checks_button = nullptr;
    wxStaticText* m_max_capacitance_label = nullptr;
    wxTextCtrl* m_max_capacitance_field = nullptr;
    wxStaticText* m_max_capacitance_unit_label = nullptr;
    wxStaticText* m_min_delta_label = nullptr;
    wxTextCtrl* m_min_delta_field = nullptr;
    wxStaticText* m_min_delta_unit_label = nullptr;
    wxStaticText* m_apply_limits_label = nullptr;
    wxChoice* m_apply_limits_choice = nullptr;
    wxStaticText* m_display_counts_label = nullptr;
    wxCheckBox* m_display_counts_check = nullptr;
    wxStaticText* m_filter_level_label = nullptr;
    wxChoice* m_filter_level_choice = nullptr;
    wxStaticText* m_gain_label = nullptr;
    wxChoice* m_gain_choice = nullptr;
    wxStaticText* m_driven_shield_type_label = nullptr;
    wxChoice* m_driven_shield_type_choice = nullptr;

    // Page "Simulation results".
    wxPanel* m_simulation_results_page = nullptr;
    wxSplitterWindow* m_results_splitter = nullptr;
    wxPanel* m_results_panel = nullptr;
    wxStaticText* m_parametric_number_label = nullptr;
    // Unlike the text fields, a spin control holds an integer limited to its range, which is 0 to
    // 100 unless set otherwise. A larger count needs SetRange() before SetValue().
    wxSpinCtrl* m_parametric_number_spin = nullptr;
    wxStaticText* m_parameters_label = nullptr;
    // The number of buttons in a radio box is fixed at creation. A choice that does not apply can
    // be hidden or disabled, not removed.
    wxRadioBox* m_droplet_results_radio = nullptr;
    wxStaticText* m_probe_configuration_label = nullptr;
    wxChoice* m_probe_configuration_choice = nullptr;
    wxStaticText* m_probe_capacitance_label = nullptr;
    wxTextCtrl* m_probe_capacitance_field = nullptr;
    wxStaticText* m_series_r_label = nullptr;
    wxTextCtrl* m_series_r_field = nullptr;
    wxChoice* m_series_r_display_choice = nullptr;
    // This is the manager, not a bare wxPropertyGrid like the other grids here: it can hold
    // several pages, and GetGrid() gives the grid inside it.
    wxPropertyGridManager* m_results_prop_grid_manager = nullptr;
    wxCheckBox* m_show_delta_check = nullptr;
    wxCheckBox* m_enable_driven_shield_check = nullptr;
    wxCheckBox* m_uncertainty_percent_check = nullptr;
    wxStaticText* m_decimals_label = nullptr;
    wxSpinCtrl* m_decimals_spin = nullptr;
    wxChoice* m_capacitance_unit_choice = nullptr;
    wxChoice* m_inductance_unit_choice = nullptr;
    wxCheckBox* m_results_hide_default_names_check = nullptr;
    wxToolBar* m_results_toolbar = nullptr;
    wxButton* m_export_csv_button = nullptr;
    wxButton* m_crosstalk_analysis_button = nullptr;
    wxPanel* m_driven_shield_panel = nullptr;
    wxStaticBoxSizer* m_driven_shield_sizer = nullptr;
    wxBoxSizer* m_driven_shield_efficiency_sizer = nullptr;
    wxStaticText* m_driven_shield_efficiency_label = nullptr;
    wxTextCtrl* m_driven_shield_efficiency_field = nullptr;
    wxStaticText* m_driven_shield_percent_label = nullptr;
    wxPropertyGrid* m_driven_shield_prop_grid = nullptr;

    // Touch-results pane.
    wxPanel* m_touch_results_panel = nullptr;
    wxStaticText* m_touch_results_label = nullptr;
    // A wxGrid has no cells until CreateGrid() or SetTable() is called, and that must come before
    // any access to rows or cells.
    wxGrid* m_touch_results_grid = nullptr;

    // Menus and status bar.
    wxMenuBar* m_menubar = nullptr;
    wxMenu* m_file_menu = nullptr;
    wxMenu* m_recent_files_menu = nullptr;
    wxMenu* m_new_pattern_menu = nullptr;
    wxMenu* m_view_menu = nullptr;
    wxMenu* m_units_menu = nullptr;
    wxMenu* m_device_menu = nullptr;
    wxMenu* m_device_load_menu = nullptr;
    wxMenu* m_vendor_menu = nullptr;
    wxMenu* m_preferences_menu = nullptr;
    wxMenu* m_cpu_cores_menu = nullptr;
    wxMenu* m_help_menu = nullptr;
    wxStatusBar* m_statusbar = nullptr;
    // These items are stored so that their state can be changed directly. Deleting an item from
    // its menu leaves the pointer here dangling.
    wxMenuItem* m_import_gerber_job_item = nullptr;
    wxMenuItem* m_open_sensor_designer_item = nullptr;
    wxMenuItem* m_period_separator_item = nullptr;
    wxMenuItem* m_below_normal_priority_item = nullptr;

    // The manager keeps its own record of the frame and its panes. Changes to pane information
    // take effect only when Update() is called, and UnInit() belongs before the managed frame is
    // destroyed.
    wxAuiManager m_aui_manager;

protected:
    // One handler per button and menu item; the form's own only lets the event go on.
    virtual void on_exit_droplet_edit_mode(wxCommandEvent& event) { event.Skip(); }
    // Skip() marks the event as unhandled, so wxWidgets goes on searching and passes a command
    // event up to parent windows. An override that omits Skip() ends that search. Keep the exact
    // signature and write override, or the new method merely hides this one and is not called.
    virtual void on_apply_changes(wxCommandEvent& event) { event.Skip(); }
    virtual void on_undo(wxCommandEvent& event) { event.Skip(); }
    virtual void on_add_layer_above(wxCommandEvent& event) { event.Skip(); }
    virtual void on_add_layer_below(wxCommandEvent& event) { event.Skip(); }
    virtual void on_delete_layer(wxCommandEvent& event) { event.Skip(); }
    virtual void on_move_layer_up(wxCommandEvent& event) { event.Skip(); }
    virtual void on_move_layer_down(wxCommandEvent& event) { event.Skip(); }
    virtual void on_run_simulation(wxCommandEvent& event) { event.Skip(); }
    virtual void on_edit_device_profile_identifier(wxCommandEvent& event) { event.Skip(); }
    virtual void on_edit_device_profile_documentation_url(wxCommandEvent& event) { event.Skip(); }
    virtual void on_edit_design_rules(wxCommandEvent& event) { event.Skip(); }
    // This is an event handler like its neighbours although its name lacks the on_ prefix, so a
    // direct call has to supply a wxCommandEvent.
    virtual void run_design_rule_checks(wxCommandEvent& event) { event.Skip(); }
    virtual void on_export_results(wxCommandEvent& event) { event.Skip(); }
    virtual void on_crosstalk_analysis(wxCommandEvent& event) { event.Skip(); }
    virtual void on_new_project(wxCommandEvent& event) { event.Skip(); }
    virtual void on_open_project(wxCommandEvent& event) { event.Skip(); }
    virtual void on_save_project(wxCommandEvent& event) { event.Skip(); }
    virtual void on_save_project_as(wxCommandEvent& event) { event.Skip(); }
    virtual void on_clear_recent_files(wxCommandEvent& event) { event.Skip(); }
    virtual void on_clear_project(wxCommandEvent& event) { event.Skip(); }
    virtual void on_import_gerber_job(wxCommandEvent& event) { event.Skip(); }
    virtual void on_open_sensor_designer(wxCommandEvent& event) { event.Skip(); }
    virtual void on_new_diamond_pattern(wxCommandEvent& event) { event.Skip(); }
    // Nothing in this body closes the frame; that is left to an override.
    virtual void on_exit(wxCommandEvent& event) { event.Skip(); }
    virtual void on_units_imperial(wxCommandEvent& event) { event.Skip(); }
    virtual void on_units_metric(wxCommandEvent& event) { event.Skip(); }
    virtual void on_show_hide_layers(wxCommandEvent& event) { event.Skip(); }
    virtual void on_show_all_layers(wxCommandEvent& event) { event.Skip(); }
    virtual void on_reset_3d_view(wxCommandEvent& event) { event.Skip(); }
    virtual void on_save_current_view(wxCommandEvent& event) { event.Skip(); }
    virtual void on_save_image_to_clipboard(wxCommandEvent& event) { event.Skip(); }
    virtual void on_load_saved_view(wxCommandEvent& event) { event.Skip(); }
    virtual void on_toggle_3d_2d(wxCommandEvent& event) { event.Skip(); }
    virtual void on_show_hide_water_droplets(wxCommandEvent& event) { event.Skip(); }
    virtual void on_change_colors(wxCommandEvent& event) { event.Skip(); }
    virtual void on_enable_device_profile(wxCommandEvent& event) { event.Skip(); }
    virtual void on_load_device_profile(wxCommandEvent& event) { event.Skip(); }
    virtual void on_store_device_profile(wxCommandEvent& event) { event.Skip(); }
    virtual void on_below_normal_cpu_priority(wxCommandEvent& event) { event.Skip(); }
    virtual void on_use_period_separator(wxCommandEvent& event) { event.Skip(); }
    virtual void on_about(wxCommandEvent& event) { event.Skip(); }
    virtual void on_online_documentation(wxCommandEvent& event) { event.Skip(); }

private:
    // The build steps are private and not virtual, so a derived frame cannot replace them and
    // adjusts the finished controls instead.
    void build_project_editor_page();
    void build_simulation_options_page();
    void build_device_profile_page();
    void build_simulation_results_page();
    void build_menus();
    void build_touch_results_pane();
    // A pointer to a virtual method still dispatches by the object's real type, so connecting
    // &MainFrame::on_undo runs the derived override when the button is pressed.
    void connect_handlers();
    // Idle events come back whenever the event queue empties, so work meant to run once has to
    // disconnect its handler, and anything else here must be quick.
    void on_options_splitter_idle(wxIdleEvent& event);
    void on_results_splitter_idle(wxIdleEvent& event);

    // Pairs a control with its handler, the two things needed both to connect and to disconnect.
    // The wxWindow base type accepts plain and bitmap buttons alike.
    struct Button_Connection {
        wxWindow* button;
        void (MainFrame::*handler)(wxCommandEvent&);
    };
    // The entries hold plain pointers and own nothing, so an entry is usable only while its button
    // exists.
    std::vector<Button_Connection> button_connections;
};
