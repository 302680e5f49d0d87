/*
 * Builds the application's main window: a docked view in the centre, a notebook of four pages on
 * the left, a touch results table, a menu bar and a status bar. Small helpers create and place the
 * common widgets, and the build methods store most of what they create in the frame's members. The
 * constructor runs them in order and calls connect_handlers last, because that step uses the
 * stored button and menu pointers. Two one-time idle handlers centre the splitter sashes. The
 * destructor undoes the button bindings and detaches the docking manager; the widgets belong to
 * their wxWidgets parents.
 */
#include "korGUI/main_frame_form.h"

#include <wx/artprov.h>
#include <wx/settings.h>
#include <wx/statbox.h>
#include <wx/wrapsizer.h>

namespace {

const int kBorder = 5;

// Just the point size comes from the system's GUI font; style and weight are set here, so a user's
// larger default size still carries over to the bold buttons.
wxFont bold_default_font() {
    return wxFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).GetPointSize(), wxFONTFAMILY_DEFAULT,
                  wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, wxEmptyString);
}

wxFont toolbar_button_font() {
    return wxFont(9, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, "Arial");
}

// Wrap(-1) turns wrapping off, so the text keeps the line breaks written into it and the label
// asks its sizer for the full width.
wxStaticText* label(wxWindow* parent, const char* text) {
    auto* t = new wxStaticText(parent, wxID_ANY, U8(text), wxDefaultPosition, wxDefaultSize, 0);
    t->Wrap(-1);
    return t;
}

// The initial tick is set by SetValue, which sends no checkbox event, so building the form does
// not run handlers. An empty text leaves a bare box, for the places where a separate label widget
// stands in the next grid cell.
wxCheckBox* check(wxWindow* parent, const char* text = "", bool ticked = false) {
    auto* c = new wxCheckBox(parent, wxID_ANY, U8(text), wxDefaultPosition, wxDefaultSize, 0);
    c->SetValue(ticked);
    return c;
}

// The selection is a zero-based index into items and has to be smaller than their number. Code
// that reads a choice by index depends on the order of the list, so an entry put in the middle
// shifts the meaning of those after it. SetSelection sends no event.
wxChoice* choice(wxWindow* parent, std::initializer_list<const char*> items, int selection) {
    wxArrayString list;
    for (const char* i : items) list.Add(U8(i));
    auto* c = new wxChoice(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, list, 0);
    c->SetSelection(selection);
    return c;
}

// Each entry is a thousandth of the one before, so index i stands for 10 to the power -(6 + 3i)
// farad: index 2 gives pF. An initializer_list merely refers to its array; at namespace scope that
// array lasts as long as the program, so choice can take the list by value.
const std::initializer_list<const char*> kCapacitanceUnits = {
    "uF (10⁻⁶ F)", "nF (10⁻⁹ F)", "pF (10⁻¹² F)", "fF (10⁻¹⁵ F)", "aF (10⁻¹⁸ F)"};

// The usual cell: proportion 0, 5-pixel border all round (plus extra alignment flags).
void add(wxSizer* sizer, wxWindow* w, int extra = 0) { sizer->Add(w, 0, wxALL | extra, kBorder); }
// Proportion 0 keeps the widget's own size along the sizer's direction, and wxEXPAND stretches it
// across: full width in a vertical sizer, full height in a horizontal one such as the layer button
// row.
void add_expand(wxSizer* sizer, wxWindow* w) { sizer->Add(w, 0, wxEXPAND, 0); }
// Proportion 1 gives the widget the space left once the fixed cells of its sizer are placed, so a
// property grid or splitter added this way takes up changes of the window's height.
void add_grows(wxSizer* sizer, wxWindow* w) { sizer->Add(w, 1, wxEXPAND, 0); }
void add_grows_bordered(wxSizer* sizer, wxWindow* w) { sizer->Add(w, 1, wxEXPAND | wxALL, kBorder); }

// A split page whose panes neither a drag nor the first layout squeezes to a sliver: until the
// page has its real size the sash sits a few pixels from the top, and GTK complains about a framed
// box given less height than its frame and heading.
wxSplitterWindow* split_page(wxWindow* page) {
    auto* s = new wxSplitterWindow(page, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_3D);
    // FromDIP scales the 80 pixels to the page's display, so at 200 percent scaling on Windows the
    // minimum is 160 physical pixels. It holds for both panes.
    s->SetMinimumPaneSize(page->FromDIP(80));
    return s;
}

// Zero rows lets the sizer work out the row count from its cells, which fill from left to right in
// the order they are added. Adding or dropping one widget therefore shifts those after it, and a
// label can end up on a different row from its field. No column is made growable, so a column is
// as wide as its widest cell.
wxFlexGridSizer* flex_grid(int columns) {
    auto* g = new wxFlexGridSizer(0, columns, 0, 0);
    g->SetFlexibleDirection(wxBOTH);
    g->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);
    return g;
}

}  // namespace

// Creates the panes in turn, hands them to the docking manager and connects the handlers at the
// end. A page is built before it is added to the notebook, because its build method is what sets
// the page pointer.
MainFrame::MainFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                     long style)
    : wxFrame(parent, id, title, pos, size, style) {
    SetSizeHints(wxDefaultSize, wxDefaultSize);
    const unsigned int aui_flags = wxAUI_MGR_ALLOW_FLOATING | wxAUI_MGR_TRANSPARENT_HINT | wxAUI_MGR_HINT_FADE |
                                   wxAUI_MGR_NO_VENETIAN_BLINDS_FADE;
    m_aui_manager.SetManagedWindow(this);
    m_aui_manager.SetFlags(aui_flags);

    // Pane 1: the view.
    m_view_panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    m_view_sizer = new wxBoxSizer(wxVERTICAL);
    m_droplet_toolbar = new wxToolBar(m_view_panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTB_HORIZONTAL);
    m_droplet_edit_label = label(m_droplet_toolbar,
                                 "   Edit Droplets          Left click to add a droplet, drag to move and right "
                                 "click to remove");
    // The way out comes first: the bar drops what does not fit at its end, and behind the long
    // hint the button was cut off at the window's default size.
    m_exit_droplet_edit_button = new wxButton(m_droplet_toolbar, wxID_ANY, "Exit droplet edit mode");
    m_exit_droplet_edit_button->SetFont(toolbar_button_font());
    m_droplet_toolbar->AddControl(m_exit_droplet_edit_button, wxEmptyString);
    m_droplet_toolbar->AddSeparator();
    m_droplet_toolbar->AddControl(m_droplet_edit_label, wxEmptyString);
    m_droplet_toolbar->Realize();
    add_expand(m_view_sizer, m_droplet_toolbar);
    m_brimsel_host_panel = new wxPanel(m_view_panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    m_brimsel_host_sizer = new wxBoxSizer(wxVERTICAL);
    m_brimsel_host_panel->SetSizer(m_brimsel_host_sizer);
    add_grows(m_view_sizer, m_brimsel_host_panel);
    m_view_panel->SetSizer(m_view_sizer);
    // The centre pane gets the space that the panes docked at the edges leave. It can be neither
    // closed, floated nor docked at an edge, so the user cannot move the view away from the
    // centre.
    m_aui_manager.AddPane(m_view_panel, wxAuiPaneInfo()
                                            .Center()
                                            .CaptionVisible(true)
                                            .Caption(wxEmptyString)
                                            .CloseButton(false)
                                            .Resizable()
                                            .Dock()
                                            .FloatingSize(wxDefaultSize)
                                            .BottomDockable(false)
                                            .TopDockable(false)
                                            .LeftDockable(false)
                                            .RightDockable(false)
                                            .Floatable(false));

    // Pane 2: the side notebook.
    m_side_notebook = new wxAuiNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                        wxAUI_NB_TAB_SPLIT | wxAUI_NB_TAB_MOVE | wxAUI_NB_SCROLL_BUTTONS);
    // The minimum size stops the user from dragging the notebook narrower than 450 pixels, where
    // its rows of controls would be cut off or wrapped ever more tightly.
    m_aui_manager.AddPane(m_side_notebook, wxAuiPaneInfo()
                                               .Left()
                                               .Caption(wxEmptyString)
                                               .CloseButton(false)
                                               .PinButton(true)
                                               .Resizable()
                                               .Dock()
                                               .FloatingSize(wxDefaultSize)
                                               .Floatable(false)
                                               .MinSize(wxSize(450, 450)));
    build_project_editor_page();
    m_side_notebook->AddPage(m_project_editor_page, "Project editor", true);
    build_simulation_options_page();
    m_side_notebook->AddPage(m_simulation_options_page, "Simulation options", false);
    build_device_profile_page();
    m_side_notebook->AddPage(m_device_profile_page, "Device profile", false);
    build_simulation_results_page();
    m_side_notebook->AddPage(m_simulation_results_page, "Simulation results", false);

    build_menus();
    m_statusbar = CreateStatusBar(2, wxSTB_SIZEGRIP, wxID_ANY);

    // Pane 3: touch results.
    build_touch_results_pane();
    m_aui_manager.AddPane(m_touch_results_panel, wxAuiPaneInfo()
                                                     .Center()
                                                     .Caption(wxEmptyString)
                                                     .CloseButton(false)
                                                     .PinButton(true)
                                                     .Resizable()
                                                     .Dock()
                                                     .FloatingSize(wxSize(-1, -1))
                                                     .BestSize(wxSize(600, 300)));
    // AddPane just records the panes; Update carries out the layout, so it comes after the last of
    // them.
    m_aui_manager.Update();
    Centre(wxBOTH);
    // Show the frame as soon as it is asked to. Under a window manager that reports frame
    // extents wxGTK would otherwise hold the first show back until the extents arrive, and
    // then map a window it had realized at 2×1 pixels: GTK lays that out once, squeezing the
    // menu bar below its minimum width, and complains. The wait only keeps the outer size
    // exact, which a maximized frame does not need.
    m_deferShow = false;
    // Last, because the button table copies the member pointers as they are at this moment and the
    // menu items are looked up in the finished menus.
    connect_handlers();
}

// The apply row keeps its height and the stack-up box below takes the rest. Inside the box the
// property grid grows, while the layer buttons, simulate options, advanced settings and dimensions
// stack below it at their own height. Widgets within a framed box are children of its wxStaticBox
// and not of the page, so that hiding or disabling the box takes them along.
void MainFrame::build_project_editor_page() {
    m_project_editor_page = new wxPanel(m_side_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    wxWindow* page = m_project_editor_page;
    auto* sizer = new wxBoxSizer(wxVERTICAL);

    auto* row1 = new wxBoxSizer(wxHORIZONTAL);
    m_apply_changes_button = new wxButton(page, wxID_ANY, "Apply Changes");
    m_apply_changes_button->SetFont(bold_default_font());
    add_grows_bordered(row1, m_apply_changes_button);
    // Named by what it does: the project tree's edits are not undone one at a time, the button
    // puts back the whole stack-up last applied.
    m_undo_button = new wxButton(page, wxID_ANY, "Revert to Applied");
    m_undo_button->SetToolTip("Revert all changes since the last time Apply Changes was pressed: the stack-up "
                              "goes back to the one last applied (edits are not undone one at a time)");
    add(row1, m_undo_button);
    sizer->Add(row1, 0, wxEXPAND, 0);

    m_stackup_editor_sizer = new wxStaticBoxSizer(new wxStaticBox(page, wxID_ANY, "Stackup editor"), wxVERTICAL);
    wxWindow* box = m_stackup_editor_sizer->GetStaticBox();
    m_stackup_prop_grid = new wxPropertyGrid(box, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                             wxPG_DEFAULT_STYLE | wxPG_SPLITTER_AUTO_CENTER);
    // The names are the longer column ("Layer material (sets permittivity)" under a layer): at
    // the pane's default width a centred splitter cut them off.
    m_stackup_prop_grid->SetColumnProportion(0, 3);
    // Three to two gives the names 60 percent: of 450 pixels about 270 go to the names and 180 to
    // the values.
    m_stackup_prop_grid->SetColumnProportion(1, 2);
    add_grows(m_stackup_editor_sizer, m_stackup_prop_grid);
    m_stackup_tools_sizer = new wxBoxSizer(wxVERTICAL);

    m_stackup_row_sizer = new wxBoxSizer(wxHORIZONTAL);
    m_add_layer_above_button = new wxButton(box, wxID_ANY, "Add Layer above", wxDefaultPosition, wxDefaultSize,
                                            wxBU_EXACTFIT);
    m_add_layer_below_button = new wxButton(box, wxID_ANY, "Add Layer below", wxDefaultPosition, wxDefaultSize,
                                            wxBU_EXACTFIT);
    m_delete_layer_button = new wxButton(box, wxID_ANY, "Delete Layer", wxDefaultPosition, wxDefaultSize,
                                         wxBU_EXACTFIT);
    m_move_layer_up_button = new wxBitmapButton(box, wxID_ANY, wxArtProvider::GetBitmap(wxART_GO_UP, wxART_OTHER),
                                                wxDefaultPosition, wxDefaultSize, wxBU_AUTODRAW);
    m_move_layer_down_button = new wxBitmapButton(
        box, wxID_ANY, wxArtProvider::GetBitmap(wxART_GO_DOWN, wxART_OTHER), wxDefaultPosition, wxDefaultSize,
        wxBU_AUTODRAW);
    // A braced list in a range loop needs one element type, and the row mixes wxButton with
    // wxBitmapButton, hence the casts to the base class. The order here is the order of the
    // buttons from left to right.
    for (wxWindow* b : {static_cast<wxWindow*>(m_add_layer_above_button), static_cast<wxWindow*>(m_add_layer_below_button),
                        static_cast<wxWindow*>(m_delete_layer_button), static_cast<wxWindow*>(m_move_layer_up_button),
                        static_cast<wxWindow*>(m_move_layer_down_button)})
        add_expand(m_stackup_row_sizer, b);
    m_stackup_tools_sizer->Add(m_stackup_row_sizer, 0, wxEXPAND, 0);

    auto* simulate_box = new wxStaticBoxSizer(new wxStaticBox(box, wxID_ANY, "Simulate"), wxVERTICAL);
    wxWindow* sbox = simulate_box->GetStaticBox();
    auto* simulate_grid = flex_grid(6);
    m_capacitance_check = check(sbox, "", true);
    // Ticked and disabled: capacitance shows as part of the simulation and the user cannot clear
    // it, while inductance and resistance start unticked and can be chosen.
    m_capacitance_check->Enable(false);
    add(simulate_grid, m_capacitance_check);
    m_capacitance_label = label(sbox, "Capacitance");
    add(simulate_grid, m_capacitance_label);
    m_inductance_check = check(sbox);
    add(simulate_grid, m_inductance_check);
    m_inductance_label = label(sbox, "Inductance");
    add(simulate_grid, m_inductance_label);
    m_resistance_check = check(sbox);
    add(simulate_grid, m_resistance_check, wxALIGN_RIGHT);
    m_resistance_label = label(sbox, "Resistance");
    add(simulate_grid, m_resistance_label);
    simulate_box->Add(simulate_grid, 1, wxEXPAND, 0);
    m_stackup_tools_sizer->Add(simulate_box, 1, wxEXPAND, 0);

    m_advanced_settings_box = new wxStaticBoxSizer(new wxStaticBox(box, wxID_ANY, "Advanced settings"), wxVERTICAL);
    wxWindow* abox = m_advanced_settings_box->GetStaticBox();
    m_advanced_settings_grid = flex_grid(4);
    // The widgets are passed as references to pointers so that the new ones land in the frame's
    // members. A call fills two of the four columns, so two options share a row: touch probe and
    // water droplets on the first, area touch and 3D models on the second, parametric and gain
    // with eye diagram on the third. Reordering the calls reorders the options.
    auto pair = [&](wxCheckBox*& c, wxStaticText*& l, const char* text, int align) {
        c = check(abox);
        add(m_advanced_settings_grid, c, align);
        l = label(abox, text);
        add(m_advanced_settings_grid, l);
    };
    pair(m_touch_probe_check, m_touch_probe_label, "Enable touch probe", wxALIGN_RIGHT);
    pair(m_water_droplets_check, m_water_droplets_label, "Enable water droplet simulation", wxALIGN_RIGHT);
    pair(m_area_touch_check, m_area_touch_label, "Enable area touch", wxALIGN_RIGHT);
    pair(m_3d_models_check, m_3d_models_label, "Use 3D Models", wxALIGN_RIGHT);
    // Box and text are separate widgets, so the hint is set on both to show wherever the pointer
    // rests.
    m_3d_models_check->SetToolTip("Import in Model Settings field under Stackup editor");
    m_3d_models_label->SetToolTip("Import in Model Settings field under Stackup editor");
    pair(m_parametric_check, m_parametric_label, "Enable parametric simulation", wxALIGN_RIGHT);
    pair(m_gain_eye_check, m_gain_eye_label, "Enable Gain vs Frequency plot and Eye Diagram", 0);
    m_advanced_settings_box->Add(m_advanced_settings_grid, 0, wxEXPAND, 0);
    m_stackup_tools_sizer->Add(m_advanced_settings_box, 0, wxEXPAND, 0);

    auto* dims_box = new wxStaticBoxSizer(new wxStaticBox(box, wxID_ANY, "Stackup dimensions"), wxVERTICAL);
    wxWindow* dbox = dims_box->GetStaticBox();
    auto* dims_grid = flex_grid(4);
    // Works as pair does, with the label right-aligned against its field. Two fields fill a row: X
    // on the first, Y on the second, and the third holds DPI followed by the tick box and label
    // added by hand below. The fields start empty.
    auto field = [&](wxStaticText*& l, wxTextCtrl*& f, const char* text) {
        l = label(dbox, text);
        add(dims_grid, l, wxALIGN_RIGHT);
        f = new wxTextCtrl(dbox, wxID_ANY, wxEmptyString);
        add(dims_grid, f);
    };
    field(m_x_min_label, m_x_min_field, "X min: (mm");
    field(m_x_max_label, m_x_max_field, "X max: (mm");
    field(m_y_min_label, m_y_min_field, "Y min: (mm");
    field(m_y_max_label, m_y_max_field, "Y max: (mm");
    field(m_dpi_label, m_dpi_field, "DPI:");
    m_fit_layout_check = check(dbox, "", true);
    add(dims_grid, m_fit_layout_check, wxALIGN_RIGHT);
    m_fit_layout_label = label(dbox, "Fit layout to design");
    add(dims_grid, m_fit_layout_label);
    dims_box->Add(dims_grid, 1, wxEXPAND, 0);
    m_stackup_tools_sizer->Add(dims_box, 0, wxEXPAND, 0);

    m_stackup_editor_sizer->Add(m_stackup_tools_sizer, 0, wxEXPAND, 0);
    sizer->Add(m_stackup_editor_sizer, 1, wxEXPAND, 0);
    page->SetSizer(sizer);
    page->Layout();
}

// Fills the page with a splitter, run settings above and passive components below. The tick box
// that enables passive components is a child of the page and not of the splitter, so it keeps its
// place under both panes however the sash is dragged.
void MainFrame::build_simulation_options_page() {
    m_simulation_options_page =
        new wxPanel(m_side_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    wxWindow* page = m_simulation_options_page;
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_options_splitter = split_page(page);
    // The page has no real size yet, so a sash set now would not be at its middle later. The
    // handler sets it again on the first idle event and unbinds itself.
    m_options_splitter->Bind(wxEVT_IDLE, &MainFrame::on_options_splitter_idle, this);

    m_run_panel = new wxPanel(m_options_splitter, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* run_sizer = new wxBoxSizer(wxVERTICAL);
    auto* top = new wxBoxSizer(wxVERTICAL);
    m_run_simulation_button = new wxButton(m_run_panel, wxID_ANY, "Run Simulation");
    m_run_simulation_button->SetFont(bold_default_font());
    add_grows_bordered(top, m_run_simulation_button);
    auto* limits = flex_grid(3);
    m_max_run_label = label(m_run_panel, "Run simulation for max.:");
    m_max_run_label->SetToolTip(
        "If set to Minutes (total), then the simulation will divide the total\ntime per electrode, going to the "
        "next electrode once the time is met\nIf set to (per electrode), then the simulation will use the set time "
        "per electrode\nIterations is an advanced setting, where the simulation will ignore how\nfast or slow the "
        "computer is, rather running for a set number of iterations");
    add(limits, m_max_run_label);
    m_max_run_field = new wxTextCtrl(m_run_panel, wxID_ANY, wxEmptyString);
    add(limits, m_max_run_field);
    // Index 3 starts on a total time, which is divided among the electrodes as the hint describes:
    // 10 minutes for 5 electrodes leaves about 2 minutes for each. The other three entries are
    // limits per electrode.
    m_max_run_unit_choice = choice(m_run_panel,
                                   {"Seconds (per electrode)", "Minutes (per electrode)",
                                    "Iterations (per electrode)", "Minutes (total)"},
                                   3);
    add(limits, m_max_run_unit_choice);
    m_stop_error_label = label(m_run_panel, "Stop if error below:");
    m_stop_error_label->SetToolTip(
        "The simulation will continue to the next electrode once the Error or Uncertainty is below this limit");
    add(limits, m_stop_error_label);
    m_stop_error_field = new wxTextCtrl(m_run_panel, wxID_ANY, wxEmptyString);
    add(limits, m_stop_error_field);
    // The first five entries keep the order of kCapacitanceUnits, so an index from 0 to 4 means
    // the same unit in both lists; the percent sign follows at index 5. The start is index 2, pF.
    m_stop_error_unit_choice =
        choice(m_run_panel, {"uF (10⁻⁶ F)", "nF (10⁻⁹ F)", "pF (10⁻¹² F)", "fF (10⁻¹⁵ F)", "aF (10⁻¹⁸ F)", "%"}, 2);
    add(limits, m_stop_error_unit_choice);
    top->Add(limits, 0, wxEXPAND, 0);
    run_sizer->Add(top, 0, wxEXPAND, 0);

    auto* settings_box = new wxStaticBoxSizer(new wxStaticBox(m_run_panel, wxID_ANY, "Settings"), wxVERTICAL);
    wxWindow* sbox = settings_box->GetStaticBox();
    m_settings_prop_grid = new wxPropertyGrid(sbox, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                              wxPG_DEFAULT_STYLE | wxPG_SPLITTER_AUTO_CENTER);
    add_grows(settings_box, m_settings_prop_grid);
    // Rows of controls wrap at the pane's width instead of squeezing their labels.
    auto* names_row = new wxWrapSizer(wxHORIZONTAL);
    // Here the text belongs to the tick box itself, so a click on the words toggles it, and box
    // and words wrap to the next line together.
    m_hide_default_names_check = check(sbox, "Hide electrodes w/ default names");
    add(names_row, m_hide_default_names_check);
    m_connect_same_names_check = check(sbox, "Connect electrodes w/ same names");
    add(names_row, m_connect_same_names_check);
    settings_box->Add(names_row, 0, wxEXPAND, 0);
    run_sizer->Add(settings_box, 1, wxEXPAND, 0);
    m_run_panel->SetSizer(run_sizer);

    m_passive_panel = new wxPanel(m_options_splitter, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    m_passive_components_sizer =
        new wxStaticBoxSizer(new wxStaticBox(m_passive_panel, wxID_ANY, "Passive components"), wxVERTICAL);
    wxWindow* pbox = m_passive_components_sizer->GetStaticBox();
    auto* inner = new wxBoxSizer(wxVERTICAL);
    m_passive_notebook = new wxNotebook(pbox, wxID_ANY);
    m_resistors_page = new wxPanel(m_passive_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    m_passive_notebook->AddPage(m_resistors_page, "Resistors", true);
    m_capacitors_page = new wxPanel(m_passive_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    m_passive_notebook->AddPage(m_capacitors_page, "Capacitors", false);
    m_inductors_page = new wxPanel(m_passive_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    m_passive_notebook->AddPage(m_inductors_page, "Inductors", false);
    add_grows_bordered(inner, m_passive_notebook);
    m_passive_components_sizer->Add(inner, 1, wxEXPAND, 0);
    m_passive_panel->SetSizer(m_passive_components_sizer);

    // A sash position of 0 stands for half the height, not for the top edge. Both panels have to
    // be children of the splitter; the first one goes above the second.
    m_options_splitter->SplitHorizontally(m_run_panel, m_passive_panel, 0);
    add_grows(sizer, m_options_splitter);
    m_enable_passive_check = check(page, "Enable passive components");
    add(sizer, m_enable_passive_check);
    page->SetSizer(sizer);
    page->Layout();
}

// Stacks three grids: the device's identity with its edit buttons, the limits, and the measurement
// settings. The last has proportion 1 and takes the spare height, while its rows stay together at
// the top.
void MainFrame::build_device_profile_page() {
    m_device_profile_page = new wxPanel(m_side_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    wxWindow* page = m_device_profile_page;
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // The buttons carry the information icon, but connect_handlers ties them to the handlers that
    // edit the identifier, the documentation address and the design rules.
    auto info_button = [&]() {
        return new wxBitmapButton(page, wxID_ANY, wxArtProvider::GetBitmap(wxART_INFORMATION, wxART_BUTTON),
                                  wxDefaultPosition, wxDefaultSize, wxBU_AUTODRAW);
    };
    auto* g1 = flex_grid(2);
    m_device_identifier_button = info_button();
    add(g1, m_device_identifier_button);
    m_device_identifier_label = label(page, "");
    add(g1, m_device_identifier_label);
    m_device_documentation_button = info_button();
    add(g1, m_device_documentation_button);
    // wxHyperlinkCtrl asserts when label and address are both empty, so it is created with a
    // single space as its label, which is cleared right after.
    m_device_documentation_link = new wxHyperlinkCtrl(page, wxID_ANY, " ", wxEmptyString, wxDefaultPosition,
                                                      wxDefaultSize, wxHL_ALIGN_LEFT | wxHL_CONTEXTMENU | wxNO_BORDER);
    m_device_documentation_link->SetLabel(wxEmptyString);
    add(g1, m_device_documentation_link);
    m_design_rules_button = info_button();
    add(g1, m_design_rules_button);
    m_run_design_rule_checks_button = new wxButton(page, wxID_ANY, "Run design rule checks");
    add(g1, m_run_design_rule_checks_button);
    sizer->Add(g1, 0, wxEXPAND, 0);

    // Rows of label, field and unit. The last row has just a label and a choice and leaves its
    // third cell empty, which works because nothing follows it in this grid; a row added after it
    // would start in that cell.
    auto* g2 = flex_grid(3);
    m_max_capacitance_label = label(page, "Maximum capacitance:");
    add(g2, m_max_capacitance_label);
    m_max_capacitance_field = new wxTextCtrl(page, wxID_ANY, wxEmptyString);
    add(g2, m_max_capacitance_field);
    m_max_capacitance_unit_label = label(page, "Unit");
    add(g2, m_max_capacitance_unit_label);
    m_min_delta_label = label(page, "Minimum detectable delta:");
    add(g2, m_min_delta_label);
    m_min_delta_field = new wxTextCtrl(page, wxID_ANY, wxEmptyString);
    add(g2, m_min_delta_field);
    m_min_delta_unit_label = label(page, "Unit");
    add(g2, m_min_delta_unit_label);
    m_apply_limits_label = label(page, "Apply limits to:");
    add(g2, m_apply_limits_label);
    m_apply_limits_choice = choice(page, {"None", "Self Rud", "Mutual Rud", "Self and Mutual"}, 0);
    add(g2, m_apply_limits_choice);
    sizer->Add(g2, 0, wxEXPAND, 0);

    auto* g3 = flex_grid(2);
    m_display_counts_label = label(page, "Display counts (beta):");
    add(g3, m_display_counts_label);
    m_display_counts_check = check(page);
    add(g3, m_display_counts_check);
    m_filter_level_label = label(page, "Filter level:");
    add(g3, m_filter_level_label);
    // The entries are powers of two, so index i is filter level 2 to the power i: index 3 is
    // FILTER_LEVEL_8 and index 6 is FILTER_LEVEL_64. The gain choice below follows the same rule
    // up to GAIN_32 at index 5.
    m_filter_level_choice = choice(page,
                                   {"FILTER_LEVEL_1", "FILTER_LEVEL_2", "FILTER_LEVEL_4", "FILTER_LEVEL_8",
                                    "FILTER_LEVEL_16", "FILTER_LEVEL_32", "FILTER_LEVEL_64"},
                                   0);
    add(g3, m_filter_level_choice);
    m_gain_label = label(page, "Gain:");
    add(g3, m_gain_label);
    m_gain_choice = choice(page, {"GAIN_1", "GAIN_2", "GAIN_4", "GAIN_8", "GAIN_16", "GAIN_32"}, 0);
    add(g3, m_gain_choice);
    m_driven_shield_type_label = label(page, "Driven shield type (beta):");
    add(g3, m_driven_shield_type_label);
    m_driven_shield_type_choice = choice(page, {"Normal", "Two level", "Three level"}, 0);
    add(g3, m_driven_shield_type_choice);
    sizer->Add(g3, 1, wxEXPAND, 0);
    page->SetSizer(sizer);
    page->Layout();
}

// Puts the results panel above the driven shield panel in a splitter. In the results panel the
// property grid is the one part that grows; the rows above and below it keep their own height, and
// several are wrap sizers, which go on to a second line when the pane is narrow.
void MainFrame::build_simulation_results_page() {
    m_simulation_results_page =
        new wxPanel(m_side_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    wxWindow* page = m_simulation_results_page;
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_results_splitter = split_page(page);
    m_results_splitter->Bind(wxEVT_IDLE, &MainFrame::on_results_splitter_idle, this);

    m_results_panel = new wxPanel(m_results_splitter, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    // No title of its own: the page's tab names it, and a second "Simulation results" under the
    // tab strip reads as the title of the "Project editor" tab above it.
    auto* box = new wxStaticBoxSizer(new wxStaticBox(m_results_panel, wxID_ANY, wxEmptyString), wxVERTICAL);
    wxWindow* b = box->GetStaticBox();

    auto* g = flex_grid(2);
    m_parametric_number_label = label(b, "Parametric simulation no:");
    add(g, m_parametric_number_label);
    // The last three numbers are minimum, maximum and start value: 0 to 10, starting at 0. The
    // decimals field further down uses the same order, 0 to 9 starting at 6.
    m_parametric_number_spin =
        new wxSpinCtrl(b, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 0, 10, 0);
    add(g, m_parametric_number_spin);
    m_parameters_label = label(b, "Parameters");
    add(g, m_parameters_label);
    box->Add(g, 0, wxEXPAND, 0);

    wxString droplet_modes[] = {"Without droplets", "With droplets", "Droplets deltas"};
    m_droplet_results_radio = new wxRadioBox(b, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 3,
                                             droplet_modes, 3, wxRA_SPECIFY_COLS);
    m_droplet_results_radio->SetSelection(0);
    box->Add(m_droplet_results_radio, 0, wxEXPAND | wxALL, kBorder);

    auto* probe_row = new wxWrapSizer(wxHORIZONTAL);
    m_probe_configuration_label = label(b, "Probe configuration:");
    add(probe_row, m_probe_configuration_label);
    m_probe_configuration_choice = choice(b, {"Grounded", "Floating", "Probe to GND through rud"}, 0);
    add(probe_row, m_probe_configuration_choice);
    m_probe_capacitance_label = label(b, "Rud (pF):");
    add(probe_row, m_probe_capacitance_label);
    // wxTE_PROCESS_ENTER makes the field send wxEVT_TEXT_ENTER when Enter is pressed; without it a
    // handler for that event would not be called. The series resistance field has the same flag.
    m_probe_capacitance_field =
        new wxTextCtrl(b, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
    add(probe_row, m_probe_capacitance_field);
    box->Add(probe_row, 0, wxEXPAND, 0);

    auto* series_row = new wxWrapSizer(wxHORIZONTAL);
    m_series_r_label = label(b, "Series R (Ohm):");
    add(series_row, m_series_r_label, wxALIGN_CENTER_VERTICAL);
    m_series_r_field = new wxTextCtrl(b, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
    add(series_row, m_series_r_field);
    // The entries fall in groups by index: 0 to 2 are resistance, 3 to 5 RC time constant, 6 to 8
    // cutoff frequency and 9 propagation time. The start is index 1, kiloohm.
    m_series_r_display_choice =
        choice(b,
               {"Resistance (ohm)", "Resistance (kiloohm)", "Resistance (megaohm)", "RC time constant (ms)",
                "RC time constant (us)", "RC time constant (ns)", "Cutoff frequency (kHz)", "Cutoff frequency (MHz)",
                "Cutoff frequency (GHz)", "Signal propagation time (picoseconds)"},
               1);
    add(series_row, m_series_r_display_choice);
    box->Add(series_row, 0, wxEXPAND, 0);

    // Its columns are laid out by their contents (korGUIMainFrame::fit_results_columns), not centred.
    m_results_prop_grid_manager = new wxPropertyGridManager(b, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                                            wxPG_DEFAULT_STYLE);
    m_results_prop_grid_manager->SetExtraStyle(wxPG_EX_MODE_BUTTONS);
    add_grows(box, m_results_prop_grid_manager);

    auto* checks_outer = new wxBoxSizer(wxVERTICAL);
    auto* checks = new wxWrapSizer(wxHORIZONTAL);
    m_show_delta_check = check(b, "Show delta rud. on touch");
    add(checks, m_show_delta_check);
    m_enable_driven_shield_check = check(b, "Enable driven shield");
    add(checks, m_enable_driven_shield_check);
    m_uncertainty_percent_check = check(b, "Uncertainty as %", true);
    add(checks, m_uncertainty_percent_check);
    checks_outer->Add(checks, 1, wxEXPAND, 0);
    box->Add(checks_outer, 0, wxEXPAND, 0);

    auto* units = new wxWrapSizer(wxHORIZONTAL);
    m_decimals_label = label(b, "Decimals");
    add(units, m_decimals_label, wxALIGN_CENTER_VERTICAL);
    m_decimals_spin =
        // Its own size: GTK draws a spin field with both buttons wider than 60 pixels and warns
        // about a smaller one at every layout.
        new wxSpinCtrl(b, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 0, 9, 6);
    add(units, m_decimals_spin);
    // Index 2 starts on pF here and index 1 on nH in the list below. Both lists begin at 10 to the
    // power -6 and go down by thousands, so the same index means the same power of ten in both.
    m_capacitance_unit_choice = choice(b, kCapacitanceUnits, 2);
    add(units, m_capacitance_unit_choice);
    m_inductance_unit_choice =
        choice(b, {"uH (10⁻⁶ H)", "nH (10⁻⁹ H)", "pH (10⁻¹² H)", "fH (10⁻¹⁵ H)", "aH (10⁻¹⁸ H)"}, 1);
    add(units, m_inductance_unit_choice);
    m_results_hide_default_names_check = check(b, "Hide electrodes w/ default names");
    add(units, m_results_hide_default_names_check, wxALIGN_CENTER_VERTICAL);
    box->Add(units, 0, wxEXPAND, 0);

    auto* toolbar_row = new wxBoxSizer(wxVERTICAL);
    m_results_toolbar = new wxToolBar(b, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTB_HORIZONTAL);
    m_export_csv_button =
        new wxButton(m_results_toolbar, wxID_ANY, "Export as csv", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
    m_results_toolbar->AddControl(m_export_csv_button, wxEmptyString);
    m_results_toolbar->AddSeparator();
    m_crosstalk_analysis_button = new wxButton(m_results_toolbar, wxID_ANY, "Crosstalk Analysis");
    m_results_toolbar->Realize();
    toolbar_row->Add(m_results_toolbar, 0, wxEXPAND, 0);
    box->Add(toolbar_row, 0, wxEXPAND, 0);
    m_results_panel->SetSizer(box);

    m_driven_shield_panel =
        new wxPanel(m_results_splitter, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    // The box's sizer serves as the sizer of the whole panel. The efficiency row keeps its height
    // on top, with its own sizer held in a member, and the grid below grows.
    m_driven_shield_sizer = new wxStaticBoxSizer(
        new wxStaticBox(m_driven_shield_panel, wxID_ANY, "Driven shield electrodes"), wxVERTICAL);
    wxWindow* d = m_driven_shield_sizer->GetStaticBox();
    m_driven_shield_efficiency_sizer = new wxBoxSizer(wxHORIZONTAL);
    m_driven_shield_efficiency_label = label(d, "Driven shield efficiency:");
    add(m_driven_shield_efficiency_sizer, m_driven_shield_efficiency_label);
    m_driven_shield_efficiency_field = new wxTextCtrl(d, wxID_ANY, wxEmptyString);
    add(m_driven_shield_efficiency_sizer, m_driven_shield_efficiency_field);
    m_driven_shield_percent_label = label(d, "%");
    add(m_driven_shield_efficiency_sizer, m_driven_shield_percent_label);
    m_driven_shield_sizer->Add(m_driven_shield_efficiency_sizer, 0, wxEXPAND, 0);
    m_driven_shield_prop_grid = new wxPropertyGrid(d, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                                   wxPG_DEFAULT_STYLE | wxPG_SPLITTER_AUTO_CENTER);
    add_grows(m_driven_shield_sizer, m_driven_shield_prop_grid);
    m_driven_shield_panel->SetSizer(m_driven_shield_sizer);

    m_results_splitter->SplitHorizontally(m_results_panel, m_driven_shield_panel, 0);
    add_grows(sizer, m_results_splitter);
    page->SetSizer(sizer);
    page->Layout();
}

// Menu items get generated ids, and most are not kept in members; connect_handlers finds them
// later by menu and label. A changed item text therefore needs the same change in its table.
// Submenus pass to the menu they are appended to, and menus to the bar, so they are deleted along
// with it.
void MainFrame::build_menus() {
    m_menubar = new wxMenuBar(0);
    // Appends an item and returns it, so that the caller can keep the pointer where it is needed.
    // The part of the text after a tab is the keyboard shortcut, which wxWidgets reads itself: the
    // first item below shows New Project and answers Ctrl+N.
    auto item = [](wxMenu* menu, const char* text, wxItemKind kind = wxITEM_NORMAL) {
        auto* i = new wxMenuItem(menu, wxID_ANY, U8(text), wxEmptyString, kind);
        menu->Append(i);
        return i;
    };

    m_file_menu = new wxMenu();
    item(m_file_menu, "New Project\tCTRL+N");
    item(m_file_menu, "Open Project...\tCTRL+O");
    item(m_file_menu, "Save Project\tCTRL+S");
    // wxWidgets takes a minus sign as well as a plus between the keys of a shortcut, so this reads
    // as Ctrl+Shift+S.
    item(m_file_menu, "Save Project As...\tCTRL-SHIFT+S");
    m_recent_files_menu = new wxMenu();
    m_recent_files_menu->AppendSeparator();
    item(m_recent_files_menu, "Clear Recent Files");
    m_file_menu->Append(wxID_ANY, "Open Recent", m_recent_files_menu);
    item(m_file_menu, "Clear Project");
    m_file_menu->AppendSeparator();
    m_import_gerber_job_item = item(m_file_menu, "Import Gerber Job (.gbrjob)...");
    m_open_sensor_designer_item = item(m_file_menu, "Open Sensor Designer");
    m_new_pattern_menu = new wxMenu();
    item(m_new_pattern_menu, "Diamond Pattern (Touch Screen/Surface)");
    m_file_menu->Append(wxID_ANY, "New Pattern", m_new_pattern_menu);
    m_file_menu->AppendSeparator();
    item(m_file_menu, "Exit\tALT+F4");
    m_menubar->Append(m_file_menu, "File");

    m_view_menu = new wxMenu();
    m_units_menu = new wxMenu();
    // Check items are independent of one another, unlike radio items, so choosing one unit does
    // not clear the other; the code that switches units has to set both ticks.
    item(m_units_menu, "Imperial [in]", wxITEM_CHECK);
    item(m_units_menu, "Metric [mm]", wxITEM_CHECK);
    m_view_menu->Append(wxID_ANY, "Units", m_units_menu);
    item(m_view_menu, "Show/Hide Layers\tCTRL+H");
    item(m_view_menu, "Show All Layers");
    item(m_view_menu, "Reset 3D view\tCTRL+R");
    item(m_view_menu, "Save current view");
    item(m_view_menu, "Save 2D/3D image to clipboard");
    item(m_view_menu, "Load previously saved view");
    item(m_view_menu, "Toggle 3D/2D\tCTRL+T");
    item(m_view_menu, "Show/Hide water droplets");
    item(m_view_menu, "Change colors...");
    m_menubar->Append(m_view_menu, "View");

    m_device_menu = new wxMenu();
    item(m_device_menu, "Enable/disable device profile");
    m_device_load_menu = new wxMenu();
    item(m_device_load_menu, "Load from file...");
    m_device_load_menu->AppendSeparator();
    // Appended while still empty. A menu can be filled after it is attached, through its member
    // pointer; the same goes for the CPU cores menu under Preferences.
    m_vendor_menu = new wxMenu();
    m_device_load_menu->Append(wxID_ANY, "Vendor", m_vendor_menu);
    m_device_menu->Append(wxID_ANY, "Load", m_device_load_menu);
    item(m_device_menu, "Store...");
    m_menubar->Append(m_device_menu, "Device");

    m_preferences_menu = new wxMenu();
    m_below_normal_priority_item = item(m_preferences_menu, "Below Normal CPU Priority", wxITEM_CHECK);
    m_cpu_cores_menu = new wxMenu();
    m_preferences_menu->Append(wxID_ANY, "Number of CPU cores to use for simulation", m_cpu_cores_menu);
    m_period_separator_item = item(m_preferences_menu, "Use period separator when exporting results", wxITEM_CHECK);
    m_menubar->Append(m_preferences_menu, "Preferences");

    m_help_menu = new wxMenu();
    item(m_help_menu, "About...\tF1");
    item(m_help_menu, "Online Documentation");
    m_menubar->Append(m_help_menu, "Help");
    SetMenuBar(m_menubar);
}

void MainFrame::build_touch_results_pane() {
    m_touch_results_panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_touch_results_label = label(m_touch_results_panel, "");
    add(sizer, m_touch_results_label);
    m_touch_results_grid = new wxGrid(m_touch_results_panel, wxID_ANY);
    // The grid has no table until CreateGrid, which may be called once, so it comes before the
    // settings below. Later changes of size go through the methods that append, insert or delete
    // rows and columns.
    m_touch_results_grid->CreateGrid(5, 5, wxGrid::wxGridSelectCells);
    m_touch_results_grid->EnableEditing(true);
    m_touch_results_grid->EnableGridLines(true);
    // Dragging the lines between cells is off, but columns and rows can still be resized at the
    // edges of their labels, which the two calls below with true allow.
    m_touch_results_grid->EnableDragGridSize(false);
    m_touch_results_grid->SetMargins(0, 0);
    m_touch_results_grid->EnableDragColMove(false);
    m_touch_results_grid->EnableDragColSize(true);
    m_touch_results_grid->SetColLabelSize(30);
    m_touch_results_grid->SetColLabelAlignment(wxALIGN_CENTER, wxALIGN_CENTER);
    m_touch_results_grid->EnableDragRowSize(true);
    m_touch_results_grid->SetRowLabelSize(80);
    m_touch_results_grid->SetRowLabelAlignment(wxALIGN_CENTER, wxALIGN_CENTER);
    m_touch_results_grid->SetDefaultCellAlignment(wxALIGN_LEFT, wxALIGN_TOP);
    add_grows_bordered(sizer, m_touch_results_grid);
    m_touch_results_panel->SetSizer(sizer);
}

// Buttons are bound by pointer and remembered in button_connections, so the destructor can take
// the same pairs off again. Menu items are bound by id on their menu, with the id looked up from
// the label. A new button or menu item handled by the frame needs an entry in one of the two
// tables as well as its widget.
void MainFrame::connect_handlers() {
    button_connections = {
        {m_exit_droplet_edit_button, &MainFrame::on_exit_droplet_edit_mode},
        {m_apply_changes_button, &MainFrame::on_apply_changes},
        {m_undo_button, &MainFrame::on_undo},
        {m_add_layer_above_button, &MainFrame::on_add_layer_above},
        {m_add_layer_below_button, &MainFrame::on_add_layer_below},
        {m_delete_layer_button, &MainFrame::on_delete_layer},
        {m_move_layer_up_button, &MainFrame::on_move_layer_up},
        {m_move_layer_down_button, &MainFrame::on_move_layer_down},
        {m_run_simulation_button, &MainFrame::on_run_simulation},
        {m_device_identifier_button, &MainFrame::on_edit_device_profile_identifier},
        {m_device_documentation_button, &MainFrame::on_edit_device_profile_documentation_url},
        {m_design_rules_button, &MainFrame::on_edit_design_rules},
        {m_run_design_rule_checks_button, &MainFrame::run_design_rule_checks},
        {m_export_csv_button, &MainFrame::on_export_results},
        {m_crosstalk_analysis_button, &MainFrame::on_crosstalk_analysis},
    };
    for (const auto& c : button_connections) c.button->Bind(wxEVT_BUTTON, c.handler, this);

    // Menu items are bound on the menu that holds them, found by their label.
    struct Menu_Binding {
        wxMenu* menu;
        // The item's text without its tab and shortcut, since FindItem leaves those out when it
        // compares: "Exit" finds the item made with ALT+F4 behind it.
        const char* label;
        void (MainFrame::*handler)(wxCommandEvent&);
    };
    // An entry names the menu that holds the item directly, because the handler is attached to
    // that menu: "Imperial [in]" goes with m_units_menu, not m_view_menu. Dots and brackets are
    // part of the label and have to match build_menus.
    const Menu_Binding bindings[] = {
        {m_file_menu, "New Project", &MainFrame::on_new_project},
        {m_file_menu, "Open Project...", &MainFrame::on_open_project},
        {m_file_menu, "Save Project", &MainFrame::on_save_project},
        {m_file_menu, "Save Project As...", &MainFrame::on_save_project_as},
        {m_recent_files_menu, "Clear Recent Files", &MainFrame::on_clear_recent_files},
        {m_file_menu, "Clear Project", &MainFrame::on_clear_project},
        {m_file_menu, "Import Gerber Job (.gbrjob)...", &MainFrame::on_import_gerber_job},
        {m_file_menu, "Open Sensor Designer", &MainFrame::on_open_sensor_designer},
        {m_new_pattern_menu, "Diamond Pattern (Touch Screen/Surface)", &MainFrame::on_new_diamond_pattern},
        {m_file_menu, "Exit", &MainFrame::on_exit},
        {m_units_menu, "Imperial [in]", &MainFrame::on_units_imperial},
        {m_units_menu, "Metric [mm]", &MainFrame::on_units_metric},
        {m_view_menu, "Show/Hide Layers", &MainFrame::on_show_hide_layers},
        {m_view_menu, "Show All Layers", &MainFrame::on_show_all_layers},
        {m_view_menu, "Reset 3D view", &MainFrame::on_reset_3d_view},
        {m_view_menu, "Save current view", &MainFrame::on_save_current_view},
        {m_view_menu, "Save 2D/3D image to clipboard", &MainFrame::on_save_image_to_clipboard},
        {m_view_menu, "Load previously saved view", &MainFrame::on_load_saved_view},
        {m_view_menu, "Toggle 3D/2D", &MainFrame::on_toggle_3d_2d},
        {m_view_menu, "Show/Hide water droplets", &MainFrame::on_show_hide_water_droplets},
        {m_view_menu, "Change colors...", &MainFrame::on_change_colors},
        {m_device_menu, "Enable/disable device profile", &MainFrame::on_enable_device_profile},
        {m_device_load_menu, "Load from file...", &MainFrame::on_load_device_profile},
        {m_device_menu, "Store...", &MainFrame::on_store_device_profile},
        {m_preferences_menu, "Below Normal CPU Priority", &MainFrame::on_below_normal_cpu_priority},
        {m_preferences_menu, "Use period separator when exporting results", &MainFrame::on_use_period_separator},
        {m_help_menu, "About...", &MainFrame::on_about},
        {m_help_menu, "Online Documentation", &MainFrame::on_online_documentation},
    };
    for (const auto& b : bindings) {
        const int id = b.menu->FindItem(U8(b.label));
        // wxNOT_FOUND has the same value as wxID_ANY, and a binding with that id would run the
        // handler for the other items of the menu too. The assertion reports a label that does not
        // match build_menus, in builds that keep assertions on.
        wxASSERT_MSG(id != wxNOT_FOUND, b.label);
        b.menu->Bind(wxEVT_MENU, b.handler, this, id);
    }
}

// The splitter's height can differ by now from the one it had when it was split, so 0 is asked for
// again and gives the middle of the current height: 600 pixels put the sash at 300. Unbinding
// keeps a sash the user drags later from jumping back at the next idle event. Skip lets other idle
// handling go on.
void MainFrame::on_options_splitter_idle(wxIdleEvent& event) {
    m_options_splitter->SetSashPosition(0);
    m_options_splitter->Unbind(wxEVT_IDLE, &MainFrame::on_options_splitter_idle, this);
    event.Skip();
}

// The same one-time centring for the results page. It is a handler of its own because it has to
// name its splitter and unbind itself from it.
void MainFrame::on_results_splitter_idle(wxIdleEvent& event) {
    m_results_splitter->SetSashPosition(0);
    m_results_splitter->Unbind(wxEVT_IDLE, &MainFrame::on_results_splitter_idle, this);
    event.Skip();
}

// The buttons are destroyed by the base class after this body has run, so the loop can still reach
// them. UnInit has to come before the frame's own destruction, since the manager has put itself
// into the frame's event handling.
MainFrame::~MainFrame() {
    for (const auto& c : button_connections) c.button->Unbind(wxEVT_BUTTON, c.handler, this);
    m_aui_manager.UnInit();
}
