// The main window of the graphical mode: the form joined with the simulation manager, the view,
// the lists, the title, the recent files, the shared prompts and the start-up work.
#pragma once

#include <limits>
#include <wx/dataview.h>
#include <wx/headerctrl.h>
#include <wx/timer.h>

#include <chrono>
#include <functional>
#include <optional>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "korGUI/main_frame_form.h"
#include "overworld_manager.h"

class Pointer_Press_Watch;
class wxInfoBar;
class Floating_Random_Walk;

class korGL;
class wxModalDialogHook;
class Brimsel_New_Config_Implementation;
class Drc_Violation_Sets;
class drc_dialog;
class Cube_Overworld;
class Check_For_Updates;
class ShowHide;
class Threadable_Object;
class Progress_Dialog_With_Thread;
class Model;

// A wxObject holding one text, attached as user data to menu items and buttons whose handler
// needs a value (a thread count, a device-file path, a model index).
class StringObject : public wxObject {
public:
    explicit StringObject(const wxString& text) : value(text) {}
    wxString value;
};

// Deferred work the window queues to itself (command events with id 0).
wxDECLARE_EVENT(apply_changes_event, wxCommandEvent);
wxDECLARE_EVENT(startup_hook_event, wxCommandEvent);
wxDECLARE_EVENT(open_project_event, wxCommandEvent);
wxDECLARE_EVENT(rebuild_project_tree_event, wxCommandEvent);
wxDECLARE_EVENT(rebuild_queue_list_event, wxCommandEvent);
wxDECLARE_EVENT(rebuild_results_event, wxCommandEvent);
wxDECLARE_EVENT(add_resistor_event, wxCommandEvent);
wxDECLARE_EVENT(add_capacitor_event, wxCommandEvent);
wxDECLARE_EVENT(add_inductor_event, wxCommandEvent);

// One row selected in the results grid as the plots read it: the electrode index, the target
// conductor's index + 2 and whether it is an electrode row (else a coupling row).
struct Plot_Selection {
    int32_t electrode = 0;
    int32_t target = 0;
    bool electrode_row = true;
};

// "Korvel 64bit v10.2.2".
wxString make_version_text();

class korGUIMainFrame : public MainFrame, public Overworld_manager, public Manager_UI_Hooks {
public:
    korGUIMainFrame(wxWindow* parent, Cube_Overworld* world, const wxString& project_path);
    ~korGUIMainFrame() override;

    wxString project_path;
    korGL* view = nullptr;
    bool unsaved_changes = false;
    bool stackup_changed = false;
    int results_mode = 0;
    bool edit_mode_active = false;
    std::vector<wxDataViewListCtrl*> passive_lists;
    int edit_item_index = -1;

    // Title, refresh and the stack-up-changed flag.
    wxString get_window_title() const;
    void refresh_all_views();
    void refresh_all_views_keep_camera();
    void set_stackup_changed(bool changed);
    void start_up_hook(wxCommandEvent& event);

    // Recent files and prompts.
    void build_recent_files_menu();
    void add_recent_file(const wxString& path);
    void open_recent_file(wxCommandEvent& event);
    // `consequence`, when given, leads the question: what the action will discard.
    bool ask_save_changes(const wxString& consequence = wxEmptyString);
    void confirm_clear_results();
    static wxString recent_files_path();

    // Project file.
    void open_project_file();
    bool save_project_as();

    // Lists and views.
    void build_project_tree();
    // One settings category of the tree (1 droplets, 2 touch probe, 3 area touch, 4 resistance,
    // 5 parametric), inserted first under "Settings".
    wxPGProperty* build_settings_category(int number, wxPGProperty* settings);
    void build_simulation_queue_list();
    void build_driven_shield_list();
    void refresh_electrode_row(uint64_t index);
    void build_passive_component_grid();
    void show_results();
    // Lays out and repaints the side notebook's page on the screen: when it is selected and
    // after every modal dialog, so that it never shows what it held before.
    void refresh_shown_page();
    std::unique_ptr<wxModalDialogHook> page_refresh_hook;
    uint64_t page_refreshes = 0;  // how often refresh_shown_page painted a page
    // Lays the results table's columns out so that every title and cell shows in full: each
    // column as wide as its widest text, or as the user dragged it; spare room goes to the names,
    // and a table wider than the panel scrolls sideways.
    void fit_results_columns();
    // The title row of the results table, and keeping it as wide as the table and a pane more
    // (see its definition).
    wxWindow* results_header();
    void widen_results_header();
    // Widths the user gave results columns by dragging, by column title, and the titles shown.
    std::map<wxString, int> results_column_widths;
    std::vector<wxString> results_column_titles;
    // The line over the results table that says whose results they are: the applied stack-up's
    // while edits wait for "Apply Changes", and how the last run ended when its error target
    // stopped it before its walk limit.
    wxStaticText* m_results_note = nullptr;
    wxString last_run_note;
    void update_results_note();
    void show_touch_position_results();
    wxString format_capacitance(double value) const;
    wxString format_uncertainty(double value) const;
    // A value in farads times `factor` with its own error after it ("1.5  ±0.01", or "±0.7%"
    // with the percent display, whose errors are percent already).
    wxString format_value_with_error(double farads, double error, double factor);
    wxString format_result_value(double value) const;
    static wxString resistance_text(double ohms, double farads, double propagation_seconds, int display);
    // Why a results row shows red cells (the device profile's limits it passes, an uncertainty
    // as large as its value), one line per red cell; empty when none is red.
    wxString red_cell_notes(const Simulation_result& r, bool coupling, bool touch_shown, double factor,
                            const wxString& unit);

    // Small methods of the form's windows.
    void show_side_pane(bool show);
    void show_brimsel_panel(bool show);
    // The new-configuration panel in the hidden container, and its IBIS grid back to one
    // "Output" file row.
    Brimsel_New_Config_Implementation* brimsel_new_config = nullptr;
    void create_brimsel_panel();
    void reset_brimsel_ibis_grid();
    // The main window's own timer: owned by the window, 100 ms, repeating (a running timer
    // restarts). Nothing binds its events yet.
    wxTimer main_timer;
    void start_main_timer();
    void show_device_profile_page(bool show);
    // The side pane is at least as wide as the project editor and as all the notebook's tabs,
    // so that every tab, "Project editor" first, stays in sight whichever page is chosen.
    void fit_side_pane();
    int side_tabs_width();
    double get_stop_error();
    int get_selected_layer_index();
    void build_vendor_menu(wxMenu* menu, const wxString& folder);

    // Runs a job in the modal progress dialog; false when the job failed or did not start.
    // keep_running reports Cancel. Within a run (begin_run_dialog) every job goes through the
    // run's one dialog, and `outcome`, asked as the job ends, adds its line to that dialog.
    bool run_job(Threadable_Object& job, const wxString& name, const wxString& title, const wxString& message,
                 int style, bool* keep_running = nullptr, std::function<wxString()> outcome = {});
    // From begin to end of a run its jobs share one progress dialog that stays on the screen;
    // end_run_dialog closes it (before anything else of the window is shown or focused).
    void begin_run_dialog();
    void end_run_dialog();
    bool one_dialog_for_run = false;
    Progress_Dialog_With_Thread* run_dialog = nullptr;
    // The rest of the run the next job belongs to, handed to its progress dialog so that
    // "Remaining time" counts the whole run: jobs still to come after it and the mean length of
    // the run's finished jobs (negative: none yet).
    int run_jobs_after = 0;
    double run_mean_job_seconds = -1;

    // Every popup menu of the window is shown here: the toolkit's popup at the mouse, or, when a
    // test installed an answerer, the item id it returns is sent through the menu as a click.
    int popup_menu(wxMenu& menu);
    static std::function<int(wxMenu&)> popup_menu_answerer;
    // The monotonic clock of the "Stackup changed" prompt's one-second quiet time; tests set
    // their own so that the quiet time does not depend on how fast the machine is.
    static std::function<std::chrono::steady_clock::time_point()> prompt_clock;
    // What the tab's "Stackup changed" prompt remembers in this window's session: whether it was
    // silenced ("Don't show this message again in this session") and when it was last checked.
    bool stackup_prompt_enabled = true;
    std::optional<std::chrono::steady_clock::time_point> last_stackup_prompt_check;

    // Handlers of the tree's button rows. Editing droplets belongs to the edit modes;
    // the parameter dialog and the parametric queue are in main_window_parametric_commands.cpp.
    virtual void on_edit_droplet_positions(wxCommandEvent& event);
    void on_configure_parameters(wxCommandEvent& event);
    void on_add_stackup_to_parametric_queue(wxCommandEvent& event);
    // Loads stored stack-up `index` into the edited stack-up (the loaded one's edits go back to
    // its slot first); `apply` also applies it, keeping the camera.
    void show_parametric_stackup(uint64_t index, bool apply);
    // "Rotate Manually": the user data holds the model index, -1 for the touch-probe model.
    void on_rotate_manually(wxCommandEvent& event);

    // Design rules of the applied world: the editor, and the check run whose findings the
    // view's overlay draws from `drc_sets` and the results dialog lists.
    void on_edit_design_rules(wxCommandEvent& event) override;
    void run_design_rule_checks(wxCommandEvent& event);
    std::shared_ptr<Drc_Violation_Sets> drc_sets;
    drc_dialog* drc_dialog_instance = nullptr;

    // Manager_UI_Hooks.
    bool ask_copy_electrode_names() override;
    void tell_electrode_changes(const std::vector<std::string>& notes) override;

    // Process-wide flags of the unsaved-changes prompt.
    static bool ask_save_changes_silent;
    static bool ask_save_changes_saves;
    static bool startup_hook_done;
    // "Copy electrode names to new layout?" answered with its check box ticked: no more asking.
    static bool copy_names_silenced;
    static bool copy_names_answer;

    Check_For_Updates* update_check = nullptr;
    ShowHide* show_hide_dialog = nullptr;
    // The path of the project last opened or saved successfully (empty: untitled).
    wxString opened_project_path;
    bool last_save_succeeded = false;
    // The program was started with a project: the update check stays quiet.
    bool started_with_project = false;
    // The default world was built and shown (at construction, or after a start-up project failed).
    bool default_world_shown = false;
    void show_default_world_after_failed_start();
    // An open runs its modal progress dialog; events queued behind it wait for it.
    bool opening_project = false;
    bool startup_hook_deferred = false;
    // The user picked the resistance display; until then it follows the values shown.
    bool resistance_display_chosen = false;
    // The first-run dialog waits until the window manager has shown and activated the frame:
    // shown before, it lands behind the frame and blocks every click on it.
    wxTimer startup_wait_timer;
    std::chrono::steady_clock::time_point startup_wait_began{};
    bool startup_frame_ready();
    std::map<int, wxString> recent_file_items;

    // ---- Commands: project file, layers, context menus, device profile, settings fields, view
    // notifications, About (main_window_*_commands.cpp, device_profile_commands.cpp, about_box.cpp).
    // Binds the handlers below; the constructor calls it once, last.
    void bind_window_commands();
    // A save dialog whose answer gets `extension` (".korx") when typed without one and replaces an
    // existing file only after asking; empty when cancelled.
    wxString choose_save_path(const wxString& message, const wxString& wildcard, const wxString& extension);
    void clear_project();
    void on_grid_right_click(wxPropertyGridEvent& event);
    // A right click of the electrode list from its press until the grid has handled its release:
    // it opens the row's menu, never the name's editor.
    bool right_click_in_electrode_list = false;
    bool left_press_in_electrode_list = false;
    wxPGProperty* selected_at_left_press = nullptr;  // compared only, never followed
    void on_grid_selected(wxPropertyGridEvent& event);
    void on_grid_highlighted(wxPropertyGridEvent& event);
    void on_queue_label_edit_begin(wxPropertyGridEvent& event);
    void on_label_edit_ending(wxPropertyGridEvent& event);
    void on_text_changed(wxCommandEvent& event);
    void apply_stop_error(double value);
    void show_stop_error();
    // The stop target as the run will use it, in the chosen unit; empty when there is none.
    wxString stop_target_text();
    // "stopped at 0.9 % ≤ 1 %" when the error target ended the solver's last run before its
    // limit; empty otherwise.
    wxString target_stop_text(const Floating_Random_Walk& solver);
    // How the solver's last run ended: target_stop_text, else "stopped at the walk budget with
    // 1.72 %" (or the time limit, or on request).
    wxString walk_end_text(const Floating_Random_Walk& solver);
    void on_rebuild_project_tree(wxCommandEvent& event);
    void on_passive_cell_edited(wxDataViewEvent& event);
    // A changed selection in a passive-component list opens the editor of the clicked cell
    // after the list's own handling (main_window_passive_selection.cpp).
    void on_passive_selection_changed(wxDataViewEvent& event);
    void edit_passive_component_on_selection();
    void on_view_electrode_hover(wxCommandEvent& event);
    void on_view_right_click(wxCommandEvent& event);
    void on_view_open_link(wxCommandEvent& event);
    void on_view_status_text(wxCommandEvent& event);
    // The layer menu of the project tree and the results menu (main_window_layer_menu.cpp); the
    // electrode menu of the electrode list and the view (main_window_electrode_menu.cpp).
    void on_layer_menu_item(wxCommandEvent& event);
    void on_electrode_menu(wxCommandEvent& event);
    // Turns the floating flag of each electrode index (others skipped), shows it in the lists and
    // the view, and offers to clear the results.
    void toggle_floating_electrodes(const std::vector<long>& electrodes);
    // Tree and view menus of main_window_view_menus.cpp. The parametric menu's client data
    // (wxStringClientData) holds the stored stack-up's index in decimal; it opens only in queue
    // mode. The model menu's holds the model index, -1 for the models' branch.
    void show_parametric_menu(uint32_t n);
    void show_model_menu(int32_t i);
    // The tree's 3D-model category: one entry "world_model_no i" per model, linked models under
    // the one they follow. A right click on it or in it opens the model menu.
    wxPGProperty* build_model_category(wxPGProperty* settings);
    // Selects the project tree's entry of world model `index` of the edited stack-up (and shows it).
    void select_world_model_entry(size_t index);
    bool open_model_menu_for(wxPGProperty* p);
    void on_parametric_menu(wxCommandEvent& event);
    void on_view_click_ended(wxCommandEvent& event);
    void on_view_drag_ended(wxCommandEvent& event);
    // Results header: column 0 by name, 1 by value, 2 by the third column; each click turns the
    // direction (main_window_results_sort.cpp).
    void on_results_header_click(wxHeaderCtrlEvent& event);
    void sort_results_by_name();
    void sort_results_by_value();
    void sort_results_by_third_column();
    static void reset_results_sort_order();
    // Inductances (main_window_inductance.cpp): the results of the last completed run, shown
    // as the results table's "Inductance" column; whether that run built the current bins.
    std::vector<Inductance_Run_Result> inductance_results;
    bool inductance_bins_built = false;
    void show_inductance_controls();
    // Runs the extraction in its progress dialog; false when it was cancelled or failed.
    bool run_inductance_jobs(const wxString& prefix);
    void show_inductance_results();
    class customTipWindow* tip_window = nullptr;
    // Plots of the selected result rows (main_window_result_plots.cpp): one value per stored
    // simulation of the sweep, or one per position of the touch gesture traced in the view;
    // `refresh_result_plots` runs both (the area-touch plot replaces the parametric one while a
    // gesture is active). `update_result_values` rewrites the touch column for the area probe's
    // selected touch point, keeping (take_copy) the table it reads.
    void show_parametric_results();
    void results_hook();
    void show_area_touch_results();
    void on_gesture_finished(wxCommandEvent& event);
    void refresh_result_plots();
    void update_result_values(bool take_copy, const Result_table& list);
    std::vector<Plot_Selection> selected_result_rows() const;
    double plot_unit_factor() const;
    void hand_over_plot(std::vector<std::string> labels, std::vector<std::vector<double>> series, int32_t result_series);

protected:
    void on_apply_changes(wxCommandEvent& event) override;
    void on_undo(wxCommandEvent& event) override;
    void on_open_project(wxCommandEvent& event) override;
    void on_new_project(wxCommandEvent& event) override;
    void on_import_gerber_job(wxCommandEvent& event) override;    // main_window_import_commands.cpp
    void on_new_diamond_pattern(wxCommandEvent& event) override;  // main_window_import_commands.cpp
    void on_save_project(wxCommandEvent& event) override;
    void on_save_project_as(wxCommandEvent& event) override;
    void on_clear_recent_files(wxCommandEvent& event) override;
    void on_exit(wxCommandEvent& event) override;
    void on_show_hide_layers(wxCommandEvent& event) override;
    void on_show_all_layers(wxCommandEvent& event) override;
    void on_online_documentation(wxCommandEvent& event) override;
    void on_about(wxCommandEvent& event) override;
    void on_units_imperial(wxCommandEvent& event) override;
    void on_units_metric(wxCommandEvent& event) override;
    void on_below_normal_cpu_priority(wxCommandEvent& event) override;
    void on_use_period_separator(wxCommandEvent& event) override;
    void on_crosstalk_analysis(wxCommandEvent& event) override;
    void on_clear_project(wxCommandEvent& event) override;
    void on_add_layer_above(wxCommandEvent& event) override;
    void on_add_layer_below(wxCommandEvent& event) override;
    void on_delete_layer(wxCommandEvent& event) override;
    void on_move_layer_up(wxCommandEvent& event) override;
    void on_move_layer_down(wxCommandEvent& event) override;
    void on_reset_3d_view(wxCommandEvent& event) override;
    void on_toggle_3d_2d(wxCommandEvent& event) override;
    void on_show_hide_water_droplets(wxCommandEvent& event) override;
    void on_save_image_to_clipboard(wxCommandEvent& event) override;
    void on_enable_device_profile(wxCommandEvent& event) override;
    void on_edit_device_profile_identifier(wxCommandEvent& event) override;
    void on_edit_device_profile_documentation_url(wxCommandEvent& event) override;
    void on_store_device_profile(wxCommandEvent& event) override;
    void on_load_device_profile(wxCommandEvent& event) override;

private:
    void on_close(wxCloseEvent& event);
    void on_page_changed(wxAuiNotebookEvent& event);
    void on_cpu_cores_item(wxCommandEvent& event);
    void on_vendor_device_profile(wxCommandEvent& event);
    void on_open_project_event(wxCommandEvent& event);
    void on_rebuild_results(wxCommandEvent& event);
    void on_results_mode_changed(wxCommandEvent& event);
    void on_choice_changed(wxCommandEvent& event);
    void on_spin_changed(wxSpinEvent& event);
    void on_checkbox(wxCommandEvent& event);
    void passive_button(int kind, bool add);
    void build_cpu_cores_menu();
    void build_passive_lists();
    void pause_view();
    void resume_view();
    bool save_project_to_path();

    // Commands of the stack-up, simulation, export and tree (main_window_apply.cpp,
    // main_window_simulate.cpp, main_window_tree_edits.cpp).
public:
    // "Stackup changed" before a run; a ticked "Don't show this message again in this session"
    // silences it for this window's session.
    bool show_stackup_changed_warning = true;
    // Set by a tick of Resistance or Inductance: the next run keeps the capacitances gathered on
    // the same world and runs only the extractions still missing.
    bool run_only_missing = false;
    // The glove thickness "use_glove" restores (inches; 0 until a glove was switched off).
    static double remembered_glove_thickness;
    void on_project_tree_changing(wxPropertyGridEvent& event);
    void on_project_tree_changed(wxPropertyGridEvent& event);
    // A new path in a layer's file row: the file is rasterised into the layer, or the path refused.
    void replace_layer_design_file(wxPropertyGridEvent& event, size_t index);
    void on_queue_list_changed(wxPropertyGridEvent& event);
    // A row of the driven-shield list: the electrode and those joined to it by resistors.
    void on_driven_shield_list_changed(wxPropertyGridEvent& event);
    // The view's click and drag notifications (main_window_view_picks.cpp); the electrodes selected
    // in the electrode list are greyed in the view, also from the idle handler.
    void on_view_pick(wxCommandEvent& event);
    void on_view_drag(wxCommandEvent& event);
    void grey_selected_electrodes();
    void on_view_gesture_left_up(wxCommandEvent& event);
    void on_idle(wxIdleEvent& event);
    // Every other option check box (main_window_options.cpp).
    void on_option_checkbox(wxCommandEvent& event);
    // Builds the tree and selects the property named by the event's text ("-1": none).
    void on_rebuild_tree_event(wxCommandEvent& event);
    void post_rebuild_tree(const wxString& select);
    // A tree edit can open modal dialogs whose event loops would run a queued rebuild while the
    // grid still holds the edited property; the rebuild waits until the edit's handler is done.
    int tree_changing_depth = 0;
    bool tree_rebuild_held = false;
    wxString tree_rebuild_held_select;
    // Runs one job of a simulation in its progress dialog; false when the user pressed Cancel.
    bool run_simulation_job(Threadable_Object& job, const wxString& title, const wxString& message, int style,
                            std::function<wxString()> outcome = {});
    // The air-gap advice of "Apply Changes": may add a thin dielectric over the top or under the
    // bottom layer of the edited stack-up.
    void advise_air_gap(bool keep_view);
    void bind_command_handlers();
    // The items of the add-layer popup (9990/9991 above, 9992/9993 below the layer whose index
    // the menu's client data, a wxStringClientData, holds in decimal). Sets layer_to_select; the caller rebuilds
    // the tree, selects that layer and marks the stack-up changed.
    void on_add_layer_menu_item(wxCommandEvent& event);
    static int layer_to_select;
    // The items of the model menu; the menu's client data (wxStringClientData) holds the model
    // index in decimal, -1 for the models' branch.
    void on_model_menu(wxCommandEvent& event);
    // The model menu's parent items are model_parent_base_id + k for model k.
    static constexpr int model_parent_base_id = 2053;
    // Runs a model's preparation in its progress dialog.
    void prepare_model(Model& model);
    // Takes the just-loaded model `index` out of the list, splits it into its parts and drops flat
    // ones as asked, and appends the parts (the first leads the others); their new indices.
    std::vector<uint64_t> insert_loaded_model(size_t index, bool split, bool move_together, bool remove_flat);
    // The project tree's 3D-model keys; true when the key was one of them.
    bool on_model_tree_changing(wxPropertyGridEvent& event);
    void on_spring_key(wxPropertyGridEvent& event, size_t model);
    void replace_model_file(wxPropertyGridEvent& event, size_t model, const wxString& path);
    // The touch probe's own model: "Use custom 3D model", its angles and its file; true when the
    // key was one of them.
    bool on_probe_model_tree_changing(wxPropertyGridEvent& event);
    void replace_probe_model_file(wxPropertyGridEvent& event, const wxString& path);

    // ---- Edit modes of the view (main_window_edit_modes.cpp) and the sensor designer command
    // (sensor_designer_command.cpp).
    enum Edit_Mode_Kind { droplets = 0, draw_on_layer = 1, resistance_endpoints = 2, move_layer = 3, io_endpoints = 4 };
    int edit_mode_kind = droplets;
    int chosen_electrode = -1;
    void set_droplet_edit_mode(bool on);
    void set_draw_on_layer_mode(bool on, int layer);
    void set_move_layer_mode(bool on, int layer);
    void set_resistance_endpoint_mode(bool on, int electrode);
    void set_io_endpoint_mode(bool on, int electrode);
    void bind_leave_for_layer_modes(bool on);
    void bind_leave_for_endpoint_modes(bool on);
    void leave_edit_modes(wxMouseEvent& event);
    // Leaves every mode the way its own leave does: the layer modes apply their strokes or the
    // dragged offset ("Apply Changes").
    void leave_edit_modes_applying();
    // Leaves every mode; when a layer mode holds strokes or an offset not yet applied, asks first
    // (Yes applies them, No drops them). False when the user chose to stay in the mode.
    bool leave_edit_modes_asking(const wxString& before_what);
    // A mode is on: the side pane is locked and clicks in it leave the mode.
    bool any_edit_mode_on() const;
    // A left press anywhere in the side pane (also over its disabled controls) while a mode is on.
    bool on_press_over_window(const wxPoint& screen);
    void on_char_hook(wxKeyEvent& event);
    std::unique_ptr<Pointer_Press_Watch> press_watch;
    // Notices of lost, skipped or changed data (user_notice), shown over the view until closed.
    wxInfoBar* m_notice_bar = nullptr;
    std::vector<wxString> shown_notices;
    // Notices count from the start of the window; each shown one keeps its number, so that a
    // project replaced drops the notices it had while those of its successor stay.
    uint64_t notices_reported = 0;
    std::vector<uint64_t> shown_notice_numbers;
    void show_user_notice(const wxString& line);
    // Drops the notices numbered below `first_kept` (all by default) and hides an empty bar.
    void drop_user_notices(uint64_t first_kept = std::numeric_limits<uint64_t>::max());
    // A click of the view in a mode: the picked number and the point (u right from the board's
    // left edge, v down from its top edge, inches).
    void on_edit_mode_click(int number, float u, float v);
    void move_droplet(int number, float dx, float dy);
    void remove_droplet(int number);
    void reset_drag_state();
    void on_clear_endpoint_1(wxCommandEvent& event);
    void on_clear_endpoint_2(wxCommandEvent& event);
    // The event's int: 6/2 X direction all/at maxima, 4/0 Y direction all/at maxima, 8 clears;
    // its extra long the electrode when no endpoint mode has chosen one.
    void on_set_endpoints_at_edges(wxCommandEvent& event);
    void bind_edit_mode_handlers();
    // A press on an IO endpoint marker's circle and its release (main_window_io_picks.cpp).
    void on_io_endpoint_pick_start(wxCommandEvent& event);
    void on_io_endpoint_pick_end(wxCommandEvent& event);
    // The crosstalk window's "Browse...": the chosen file goes to set_pending_ibis_file.
    void on_open_ibis_file(wxCommandEvent& event);
    void on_passive_components_changed(wxCommandEvent& event);
    void on_open_sensor_designer(wxCommandEvent& event) override;
    void on_exit_droplet_edit_mode(wxCommandEvent& event) override;
    // The sensor with this ordinal (1 first; layers bottom first, then strokes): edited in the
    // designer, or deleted, then the stack-up applied.
    void modify_sensor(int ordinal);
    void delete_sensor(int ordinal);

protected:
    void on_run_simulation(wxCommandEvent& event) override;
    void on_export_results(wxCommandEvent& event) override;
    void on_save_current_view(wxCommandEvent& event) override;
    void on_load_saved_view(wxCommandEvent& event) override;
    void on_change_colors(wxCommandEvent& event) override;

private:
    wxAuiPaneInfo saved_touch_pane;
    bool touch_pane_saved = false;
    bool brimsel_panel_shown = false;
};

// The electrode ends a passive component can take: "Click to select" (-2), "GND at infinity" (-1),
// then the named electrodes and last those with default names, each with its index.
void collect_electrode_choices(std::vector<std::string>& texts, std::vector<int32_t>& indices,
                               const Cube_Overworld* world);

// Deletes the first columns or rows that are too many and appends the missing ones at the end.
void resize_grid(wxGrid* grid, int columns, int rows);
