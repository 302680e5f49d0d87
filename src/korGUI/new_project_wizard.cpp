/*
 * Lets the user put a new board project together from Gerber, drill and drawing files and returns
 * the World built from them. A base class lays out the form; the derived wizard keeps the project
 * in one data record, in inches, which refresh_dialog writes to the controls and on_text_changed
 * reads back. Chosen files are guessed, asked about, put in stack order, measured and appended;
 * drill files follow the layers, because their number format is judged against the board's extent.
 * After OK the stack-up is built on a worker thread, whose questions are passed to the GUI thread.
 */
#include "korGUI/new_project_wizard.h"

#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/bmpbuttn.h>
#include <wx/display.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/numdlg.h>
#include <wx/richmsgdlg.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/thread.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>

#include "gdal_interface/dxf_reader.h"
#include "import/design_files.h"
#include "temporary_file.h"
#include "input_file.h"
#include "import/dpi_finder.h"
#include "import/drill_format.h"
#include "import/gbrjob.h"
#include "import/gerber_raster.h"
#include "import/layer_type_guess.h"
#include "import/stackup_generation.h"
#include "import/svg_parser.h"
#include "korGUI/dxf_wizard.h"
#include "korGUI/list_select_dialog.h"
#include "korGUI/progress_dialog_with_thread.h"
#include "korGUI/dialog_keys.h"
#include "resistance.h"
#include "persistence/preferences.h"
#include "persistence/project_limits.h"

namespace {

// "%g" in the C locale, whatever LC_NUMERIC says.
wxString g_text(double v) {
    // to_chars ignores the locale, so a system with decimal commas still shows 1.6 with a point.
    // Precision 6 counts significant digits and trailing zeros are dropped: 1234.5678 reads
    // 1234.57 and 2.0 reads 2.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    return wxString::FromUTF8(std::string(buf, r.ptr));
}

std::string fixed(double v, int decimals) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return std::string(buf, r.ptr);
}

const char* kIntro =
    "New Project Wizard\n\nAdd gerber files for metal layers\n\nRearrange the layers using the up/down buttons.\n\n"
    "Add via layer in the field below. The via layers can be either Gerber files or drill files, and are added "
    "between each metal layer. All via layers will have the same thickness. If no via layer is specified an empty "
    "via layer will be created.\n\nThe width and height of the PCB will be automatically calculated from the "
    "gerbers. You can also override the width and height to set your own size.\n\nAll settings can be modified in "
    "the main editor. Layers can be added or removed, empty layers representing glass/plastic overlays can be added "
    "with custom permittivities, and the thickness of each layer can be individually set.\n\nIf you need different "
    "via layers between each metal layer, you can modify this in the main editor later.";

void unable_to_open(wxWindow* parent, const std::string& text) {
    wxMessageDialog box(parent, wxString::FromUTF8(text), "Unable to open file", wxOK);
    box.ShowModal();
}

// An edge at exactly 0.0 counts: a layer drawn from the origin would otherwise lose its copper
// off the board. Only values that are no position (infinite, NaN) are left out.
bool counts(double v) { return std::isfinite(v); }

// A valid drill file without a hole gives no holes: said as what it is, not as a fault.
void say_empty_drill(wxWindow* parent, const std::string& path) {
    wxMessageDialog box(parent, wxString::FromUTF8(path + "\n\nEmpty layer: the file draws nothing, so it adds no holes."),
                        "Empty drill file", wxOK);
    box.ShowModal();
}

// True when the file reads and draws nothing (Proteus writes a Gerber drill of its filled vias
// on a board that has none).
bool draws_nothing(wxWindow* parent, const std::string& path) {
    // The bounds are needed for the call and then dropped; the answer is the empty flag. It starts
    // false, so a file the reader does not call empty goes on to the usual drill questions.
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    bool empty = false;
    Drill_settings drill;
    run_with_please_wait(parent, "Extracting size from Gerber",
                         [&] { get_gerber_bounds(path, x0, x1, y0, y1, drill, nullptr, &empty); });
    return empty;
}

bool is_gerber_job_name(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    // The cast to unsigned char is required: tolower has undefined behaviour for negative values,
    // which a plain char of a non-ASCII name can be. Lower-casing makes .GBRJOB match as well.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".gbrjob";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Form

WizardDialog::WizardDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                           const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
    SetSizeHints(wxDefaultSize, wxDefaultSize);
    auto* main = new wxBoxSizer(wxHORIZONTAL);
    auto* left = new wxBoxSizer(wxVERTICAL);

    auto* layers_box = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, "Layers (top of the stack first)"), wxVERTICAL);
    layer_grid = new wxPropertyGrid(layers_box->GetStaticBox(), wxID_ANY);
    layer_grid->SetMinSize(wxSize(400, 200));
    layers_box->Add(layer_grid, 1, wxEXPAND | wxALL, 5);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    add_layers_button = new wxButton(layers_box->GetStaticBox(), wxID_ANY, "Add layer(s)");
    remove_layer_button = new wxButton(layers_box->GetStaticBox(), wxID_ANY, "Remove layer");
    layer_up_button = new wxBitmapButton(layers_box->GetStaticBox(), wxID_ANY,
                                         wxArtProvider::GetBitmap(wxART_GO_UP, wxART_BUTTON));
    layer_down_button = new wxBitmapButton(layers_box->GetStaticBox(), wxID_ANY,
                                           wxArtProvider::GetBitmap(wxART_GO_DOWN, wxART_BUTTON));
    for (wxWindow* w : std::initializer_list<wxWindow*>{add_layers_button, remove_layer_button, layer_up_button,
                                                         layer_down_button})
        row->Add(w, 0, wxALL, 5);
    layers_box->Add(row, 0, wxEXPAND, 5);
    left->Add(layers_box, 1, wxEXPAND | wxALL, 5);

    auto* common = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, "Common settings"), wxVERTICAL);
    wxWindow* cb = common->GetStaticBox();
    auto* via_grid = new wxFlexGridSizer(0, 4, 0, 0);
    via_grid->AddGrowableCol(1);
    via_label = new wxStaticText(cb, wxID_ANY, "Via layer:");
    via_text = new wxTextCtrl(cb, wxID_ANY, "");
    via_text->SetMinSize(wxSize(300, -1));
    via_open_button = new wxBitmapButton(cb, wxID_ANY, wxArtProvider::GetBitmap(wxART_FILE_OPEN, wxART_BUTTON));
    via_clear_button = new wxBitmapButton(cb, wxID_ANY, wxArtProvider::GetBitmap(wxART_CROSS_MARK, wxART_BUTTON));
    via_grid->Add(via_label, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    via_grid->Add(via_text, 0, wxEXPAND | wxALL, 5);
    via_grid->Add(via_open_button, 0, wxALL, 5);
    via_grid->Add(via_clear_button, 0, wxALL, 5);
    common->Add(via_grid, 0, wxEXPAND, 5);
    further_via_label = new wxStaticText(cb, wxID_ANY, "");
    further_via_label->Hide();
    common->Add(further_via_label, 0, wxALL, 5);

    // Cells are filled left to right, four to a row, so each row must add up to four. A row with
    // fewer controls is padded with spacers; a missing one would pull the first control of the
    // next row up into the gap.
    auto* g = new wxFlexGridSizer(0, 4, 0, 0);
    auto label = [&](const char* text) { return new wxStaticText(cb, wxID_ANY, text); };
    auto field = [&]() { return new wxTextCtrl(cb, wxID_ANY, ""); };
    auto spacer = [&]() { g->Add(0, 0, 1, wxEXPAND, 5); };
    auto add = [&](wxWindow* w, int flags = 0) { g->Add(w, 0, wxALL | wxALIGN_CENTER_VERTICAL | flags, 5); };
    fit_label = label("Fit layout to design:");
    fit_check = new wxCheckBox(cb, wxID_ANY, "");
    fit_check->SetValue(true);
    add(fit_label, wxALIGN_RIGHT);
    add(fit_check);
    spacer();
    spacer();
    x_min_label = label("X min:");
    x_min_text = field();
    x_max_label = label("X max: (mm)");
    x_max_text = field();
    add(x_min_label), add(x_min_text), add(x_max_label), add(x_max_text);
    y_min_label = label("Y min:");
    y_min_text = field();
    y_max_label = label("Y max:");
    y_max_text = field();
    add(y_min_label), add(y_min_text), add(y_max_label), add(y_max_text);
    dpi_label = label("DPI:");
    dpi_text = field();
    // The theme's own padding: an exact fit cuts the label's last letters under GTK.
    autodetect_button = new wxButton(cb, wxID_ANY, "Autodetect");
    add(dpi_label), add(dpi_text), add(autodetect_button);
    spacer();
    dpi_cost_text = label("");
    spacer();
    g->Add(dpi_cost_text, 0, wxLEFT | wxRIGHT | wxBOTTOM, 5);
    spacer(), spacer();
    thickness_label = label("Total stackup thickness:");
    thickness_text = field();
    add(thickness_label), add(thickness_text);
    spacer(), spacer();
    permittivity_label = label("Permittivity:");
    permittivity_text = field();
    add(permittivity_label), add(permittivity_text);
    spacer();
    add(label("(4.8 for FR-4 PCB)"));
    copper_label = label("Copper thickness:");
    copper_text = field();
    add(copper_label), add(copper_text);
    spacer();
    add(label("(0.0 is usually OK)"));
    common->Add(g, 0, wxEXPAND, 5);
    left->Add(common, 0, wxEXPAND | wxALL, 5);
    main->Add(left, 1, wxEXPAND, 5);

    auto* right = new wxBoxSizer(wxVERTICAL);
    intro_text = new wxStaticText(this, wxID_ANY, kIntro);
    intro_text->Wrap(300);
    intro_text->SetMinSize(wxSize(300, -1));
    right->Add(intro_text, 0, wxALL, 5);
    right->Add(0, 0, 1, wxEXPAND, 5);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    // Its id is not wxID_OK, so wxDialog does not close by itself on a click: on_ok first asks
    // about a large raster and then ends the dialog. Cancel carries the stock id and needs no
    // handler.
    ok_button = new wxButton(this, wxID_ANY, "OK");
    cancel_button = new wxButton(this, wxID_CANCEL, "Cancel");
    buttons->Add(ok_button, 0, wxALL, 5);
    buttons->Add(cancel_button, 0, wxALL, 5);
    right->Add(buttons, 0, wxALIGN_RIGHT, 5);
    main->Add(right, 0, wxEXPAND, 5);
    SetSizer(main);
    Layout();
    main->Fit(this);
    Centre(wxBOTH);

    add_layers_button->Bind(wxEVT_BUTTON, &WizardDialog::on_add_layers, this);
    remove_layer_button->Bind(wxEVT_BUTTON, &WizardDialog::on_remove_layer, this);
    layer_up_button->Bind(wxEVT_BUTTON, &WizardDialog::on_layer_up, this);
    layer_down_button->Bind(wxEVT_BUTTON, &WizardDialog::on_layer_down, this);
    via_open_button->Bind(wxEVT_BUTTON, &WizardDialog::on_via_file, this);
    via_clear_button->Bind(wxEVT_BUTTON, &WizardDialog::on_via_clear, this);
    autodetect_button->Bind(wxEVT_BUTTON, &WizardDialog::on_autodetect_dpi, this);
    ok_button->Bind(wxEVT_BUTTON, &WizardDialog::on_ok, this);
}

WizardDialog::~WizardDialog() {
    // Mirrors the Bind calls of the constructor one for one. Unbind finds a binding by event type,
    // method and handler object, so a button added there needs the same three here.
    add_layers_button->Unbind(wxEVT_BUTTON, &WizardDialog::on_add_layers, this);
    remove_layer_button->Unbind(wxEVT_BUTTON, &WizardDialog::on_remove_layer, this);
    layer_up_button->Unbind(wxEVT_BUTTON, &WizardDialog::on_layer_up, this);
    layer_down_button->Unbind(wxEVT_BUTTON, &WizardDialog::on_layer_down, this);
    via_open_button->Unbind(wxEVT_BUTTON, &WizardDialog::on_via_file, this);
    via_clear_button->Unbind(wxEVT_BUTTON, &WizardDialog::on_via_clear, this);
    autodetect_button->Unbind(wxEVT_BUTTON, &WizardDialog::on_autodetect_dpi, this);
    ok_button->Unbind(wxEVT_BUTTON, &WizardDialog::on_ok, this);
}

// ---------------------------------------------------------------------------------------------
// The wizard

New_project_wizard::New_project_wizard(wxWindow* parent)
    : WizardDialog(parent, wxID_ANY, "Create new project", wxDefaultPosition, wxDefaultSize,
                   wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    // init loads the preferences and with them the unit, so it must run before the fields are
    // first written. The -1 selects no row.
    init();
    refresh_dialog(-1);
}

New_project_wizard::New_project_wizard(wxWindow* parent, const std::string& design_file)
    : WizardDialog(parent, wxID_ANY, "Create new project", wxDefaultPosition, wxDefaultSize,
                   wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    init();
    // No marks and no types are given, so the file is taken as a plain layer of type 0. The false
    // keeps the DXF dialog closed and takes in all layers of a drawing. This runs before
    // refresh_dialog, so that the fields show the file's extent.
    add_design_files({design_file}, false, {}, {});
    refresh_dialog(-1);
}

void New_project_wizard::init() {
    // Escape cancels, as in every dialog, also while the keyboard is in the layer grid (which
    // keeps the key for itself) or an editor the grid opened for a selected row, unless it
    // undoes a change typed there.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        const bool typed_edit = layer_grid->GetEditorControl() != nullptr && layer_grid->IsEditorsValueModified();
        if (event.GetKeyCode() == WXK_ESCAPE && !typed_edit) {
            EndModal(wxID_CANCEL);
            return;
        }
        // Skip passes the key on; without it no key typed in the dialog would reach the focused
        // control.
        event.Skip();
    });
    // Enter in a field (the DPI typed) is OK, as in every dialog.
    enter_presses(*this, *ok_button);
    // Bound on the dialog itself: text, checkbox and grid events move up from the child that sent
    // them, so one handler serves all fields. refresh_dialog fills the fields with ChangeValue,
    // which sends no text event and so does not call on_text_changed.
    Bind(wxEVT_TEXT, &New_project_wizard::on_text_changed, this);
    Bind(wxEVT_CHECKBOX, &New_project_wizard::on_check_box, this);
    Bind(wxEVT_PG_CHANGED, &New_project_wizard::on_property_changed, this);
    // is_inches is a preference, so it has to be loaded before the unit is used below.
    ensure_preferences_loaded();
    // The usual board is 1.6 mm thick, which the inch default 0.063 only approximates: in
    // millimetres the field reads 1.6 rather than 1.6002.
    if (!is_inches) data.total_thickness = 1.6 / 25.4;
    const wxString suffix = is_inches ? " (in)" : " (mm)";
    x_min_label->SetLabel("X min:" + suffix);
    x_max_label->SetLabel("X max:" + suffix);
    y_min_label->SetLabel("Y min:" + suffix);
    y_max_label->SetLabel("Y max:" + suffix);
    thickness_label->SetLabel("Total stackup thickness:" + suffix);
    copper_label->SetLabel("Copper thickness:" + suffix);
    Layout();
    GetSizer()->Fit(this);
}

// Units shown for one stored inch. data keeps its lengths in inches whatever the preference;
// multiplying by this gives the number on screen, and dividing turns a typed one back. In
// millimetres 2 in show as 50.8.
double New_project_wizard::unit() const { return is_inches ? 1.0 : 25.4; }

// ChangeValue and not SetValue: SetValue would raise a text event after the first field, and
// on_text_changed would read the three fields not yet written back into data.
void New_project_wizard::write_extent_fields() {
    x_min_text->ChangeValue(g_text(data.x_min * unit()));
    x_max_text->ChangeValue(g_text(data.x_max * unit()));
    y_min_text->ChangeValue(g_text(data.y_min * unit()));
    y_max_text->ChangeValue(g_text(data.y_max * unit()));
}

// Rebuilds the whole form from data. The grid rows are made anew, so the caller passes the layer
// index to select afterwards, or -1 for none. It has to follow a change to data.layers, because
// the rows carry layer indices as their names and would otherwise point at the wrong layers.
void New_project_wizard::refresh_dialog(int selected) {
    wxPropertyGrid* grid = layer_grid;
    grid->Clear();
    grid->SetColumnCount(2);
    grid->Refresh();
    wxPGProperty* category = grid->Append(new wxPropertyCategory("Gerbers"));
    category->SetValueFromString("Size of gerber [x min:y min][x max:y max]");
    // data.layers runs from the bottom of the stack to the top, while the grid lists the top
    // first, so the loop counts down. With three layers the rows are named 2, 1 and 0. The index
    // is signed so that the loop can end below zero.
    for (int i = static_cast<int>(data.layers.size()) - 1; i >= 0; --i) {
        const Wizard_Layer& l = data.layers[static_cast<size_t>(i)];
        std::string label = (l.silkscreen ? "Silkscreen - " : "") + l.path;
        if (l.dxf_settings.is_dxf)
            for (const auto& n : l.dxf_settings.selected_layers) label += " " + n;
        char buf[256];
        if (l.empty)
            std::snprintf(buf, sizeof buf, "Empty layer: the file draws nothing and adds nothing to the board's extent");
        else if (is_inches)
            std::snprintf(buf, sizeof buf, "X size (in): [%s : %s], Y size (in):[%s : %s]", fixed(l.x_min, 2).c_str(),
                          fixed(l.x_max, 2).c_str(), fixed(l.y_min, 2).c_str(), fixed(l.y_max, 2).c_str());
        else
            std::snprintf(buf, sizeof buf, "X size (mm):[%s : %s], Y size (mm):[%s : %s]",
                          fixed(l.x_min * 25.4, 2).c_str(), fixed(l.x_max * 25.4, 2).c_str(),
                          fixed(l.y_min * 25.4, 2).c_str(), fixed(l.y_max * 25.4, 2).c_str());
        // The row's name is the layer index as text. layer_index_of_property reads it back, and
        // the selection further down finds the row by it; the label could not serve, since two
        // layers may share a path.
        wxPGProperty* row = grid->AppendIn(category, new wxStringProperty(wxString::FromUTF8(label),
                                                                          wxString::Format("%d", i), buf));
        // A child of the layer's row under the same index, so a click on either leads to the same
        // layer.
        wxPGProperty* invert = grid->AppendIn(row, new wxBoolProperty("Invert layer contents", wxString::Format("%d", i), l.invert));
        if (l.silkscreen) {
            row->SetBackgroundColour(wxColour(0, 0, 255), wxPG_RECURSE);
            invert->SetBackgroundColour(wxColour(0, 0, 255));
        }
        if (!l.invert) grid->Collapse(row);
    }
    // Set after the rows exist, since it applies to the properties present in the grid at the time
    // of the call.
    grid->SetPropertyAttributeAll(wxPG_BOOL_USE_CHECKBOX, true);
    // The note or the sizes beside each file are read in full: the list grows (never shrinks) to
    // the width of its texts, up to most of the screen, and the dialog with it.
    const wxSize fit = grid->FitColumns();
    // What the columns do not cover: the grid's border and a vertical scroll bar, which would
    // otherwise hide the end of the longest text once it appears.
    const int frame = grid->GetSize().x - grid->GetClientSize().x + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, grid);
    // Nine tenths of the display's usable width, less what the dialog needs beside the grid. On a
    // 1920 pixel display, with a 1100 pixel dialog holding a 700 pixel grid, the grid may take
    // 1728 - 400 = 1328.
    const int room = static_cast<int>(wxDisplay(this).GetClientArea().width * 0.9) - (GetSize().x - grid->GetSize().x);
    const int wanted = std::min(fit.x + frame, room);
    if (wanted > grid->GetMinSize().x) {
        grid->SetMinSize(wxSize(wanted, grid->GetMinSize().y));
        GetSizer()->SetSizeHints(this);
        grid->FitColumns();
    }
    if (selected >= 0) {
        if (wxPGProperty* p = grid->GetPropertyByName(wxString::Format("%d", selected))) grid->SelectProperty(p, true);
    }
    // Refitted before the DPI cost is shown below, because the cost is computed from these
    // extents. With fitting off, the extents and their text are left alone: code that sets them
    // itself, such as use_as_border, has to write the fields too.
    if (data.fit_to_design) {
        fit_extents_to_layers();
        write_extent_fields();
    }
    for (wxTextCtrl* t : {x_min_text, x_max_text, y_min_text, y_max_text}) {
        t->SetEditable(!data.fit_to_design);
        t->Enable(!data.fit_to_design);
    }
    for (wxStaticText* t : {x_min_label, x_max_label, y_min_label, y_max_label}) t->Enable(!data.fit_to_design);
    dpi_text->ChangeValue(g_text(data.dpi));
    show_dpi_cost();
    permittivity_text->ChangeValue(g_text(data.permittivity));
    thickness_text->ChangeValue(g_text(data.total_thickness * unit()));
    copper_text->ChangeValue(g_text(data.copper_thickness * unit()));
    via_text->ChangeValue(wxString::FromUTF8(data.via_path));
    std::string further;
    for (const Via_file& f : data.further_via_files)
        further += (further.empty() ? "" : ", ") + std::filesystem::path(f.path).filename().string();
    further_via_label->SetLabel(wxString::FromUTF8("Holes also from: " + further));
    further_via_label->Show(!further.empty());
    Layout();
    Refresh();
}

void New_project_wizard::fit_extents_to_layers() {
    // Empty layers have no extents of their own. A negative plane's drawing (its clearances and
    // the pull-back stroke around the board) is no copper extent: the board is that of the
    // positive layers, where there are any, and the plane ends at it.
    const bool positive = std::any_of(data.layers.begin(), data.layers.end(),
                                      [](const Wizard_Layer& l) { return !l.empty && !l.invert; });
    // With three positive layers and one inverted plane the plane is left out; with planes alone
    // they count, since nothing else could give the board a size.
    auto counted = [&](const Wizard_Layer& l) { return !l.empty && (!positive || !l.invert); };
    // The layer the extents start from: the first counted one, replaced by later ones whose four
    // sides are all finite. Starting from a layer and not from the present extents lets the board
    // shrink when a layer is removed.
    const Wizard_Layer* start = nullptr;
    for (const auto& l : data.layers)
        if (counted(l) && (!start || (counts(l.x_min) && counts(l.x_max) && counts(l.y_min) && counts(l.y_max)))) start = &l;
    if (!start) return;
    // Taken side by side, since the starting layer may lack a finite side when no layer has all
    // four; such a side keeps its earlier value.
    if (counts(start->x_min)) data.x_min = start->x_min;
    if (counts(start->x_max)) data.x_max = start->x_max;
    if (counts(start->y_min)) data.y_min = start->y_min;
    if (counts(start->y_max)) data.y_max = start->y_max;
    for (const auto& l : data.layers) {
        if (!counted(l)) continue;
        // Widens to the union. Layers covering X 0 to 3 and X -0.5 to 2.5 give X -0.5 to 3.
        if (counts(l.x_min) && l.x_min < data.x_min) data.x_min = l.x_min;
        if (counts(l.y_min) && l.y_min < data.y_min) data.y_min = l.y_min;
        if (counts(l.x_max) && l.x_max > data.x_max) data.x_max = l.x_max;
        if (counts(l.y_max) && l.y_max > data.y_max) data.y_max = l.y_max;
    }
}

int New_project_wizard::layer_index_of_property(wxPGProperty* row) const {
    if (row == nullptr || row->IsCategory()) return -1;
    wxPGProperty* layer_row = row;
    // An invert box hangs below its layer's row: its parent is neither category nor root, and the
    // step up leads to that row. A layer row's parent is the category, so it is used as it is.
    if (row->GetParent() != nullptr && !row->GetParent()->IsCategory() && !row->GetParent()->IsRoot())
        layer_row = row->GetParent();
    long index = -1;
    if (!layer_row->GetBaseName().ToLong(&index)) return -1;
    return static_cast<int>(index);
}

int New_project_wizard::get_selected_layer_index() const { return layer_index_of_property(layer_grid->GetSelection()); }

// Swaps layer a with the one b places away and returns the index where the layer now is. A move
// past either end changes nothing and returns a, so the row stays selected: with three layers,
// moving 2 by 1 aims at 3 and gives 2 back.
int New_project_wizard::move_layer(int a, int b) {
    const int to = a + b;
    if (a < 0 || a >= static_cast<int>(data.layers.size()) || to < 0 || to >= static_cast<int>(data.layers.size()))
        return a;
    std::swap(data.layers[static_cast<size_t>(a)], data.layers[static_cast<size_t>(to)]);
    return to;
}

// Reads all the fields, whichever one changed. A read that fails or gives no finite number leaves
// the value in data as it was, and the typed text is not corrected.
void New_project_wizard::on_text_changed(wxCommandEvent&) {
    const double u = unit();
    auto read = [&](wxTextCtrl* t, double& into, double scale) {
        double v = 0.0;
        const std::string s = t->GetValue().ToStdString();
        // Dividing undoes the factor used for display: 50.8 typed in millimetres is stored as 2
        // in.
        if (read_leading_double(s.c_str(), v) && std::isfinite(v)) into = v / scale;
    };
    read(x_min_text, data.x_min, u);
    read(x_max_text, data.x_max, u);
    read(y_min_text, data.y_min, u);
    read(y_max_text, data.y_max, u);
    read(dpi_text, data.dpi, 1.0);
    read(permittivity_text, data.permittivity, 1.0);
    read(thickness_text, data.total_thickness, u);
    read(copper_text, data.copper_thickness, u);
    data.via_path = via_text->GetValue().utf8_string();
    show_dpi_cost();
}

void New_project_wizard::on_check_box(wxCommandEvent& e) {
    // The sender is compared so that just the fitting box changes the setting. Switching it on
    // makes refresh_dialog refit the extents at once; switching it off unlocks the fields with the
    // fitted values still in them.
    if (e.GetEventObject() == fit_check) data.fit_to_design = fit_check->GetValue();
    refresh_dialog(get_selected_layer_index());
}

void New_project_wizard::on_property_changed(wxPropertyGridEvent& e) {
    wxPGProperty* p = e.GetProperty();
    if (p == nullptr || dynamic_cast<wxBoolProperty*>(p) == nullptr) return;
    const int i = layer_index_of_property(p);
    if (i >= 0 && i < static_cast<int>(data.layers.size())) data.layers[static_cast<size_t>(i)].invert = p->GetValue().GetBool();
}

void New_project_wizard::on_layer_up(wxCommandEvent&) {
    const int i = get_selected_layer_index();
    if (i < 0) return refresh_dialog(-1);
    // Up in the list is up in the stack, and the stack grows with the index, hence +1; the
    // returned index keeps the moved layer selected.
    refresh_dialog(move_layer(i, 1));
}

void New_project_wizard::on_layer_down(wxCommandEvent&) {
    const int i = get_selected_layer_index();
    if (i < 0) return refresh_dialog(-1);
    refresh_dialog(move_layer(i, -1));
}

void New_project_wizard::on_remove_layer(wxCommandEvent&) {
    const int i = get_selected_layer_index();
    if (i < 0 || i >= static_cast<int>(data.layers.size())) return refresh_dialog(-1);
    refresh_dialog(remove_wizard_layer(data.layers, i));
}

void New_project_wizard::on_via_file(wxCommandEvent&) {
    wxFileDialog dialog(this, "Open gerber or drill file", "", "", "Gerber or drill files (*.*)|*.*",
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() == wxID_CANCEL) return;
    set_via_file(dialog.GetPath().utf8_string());
    refresh_dialog(-1);
}

void New_project_wizard::on_via_clear(wxCommandEvent&) {
    data.via_path.clear();
    // The further files go along with the via file; left behind, their holes would still be
    // counted by board_holes while the via field is empty.
    data.further_via_files.clear();
    refresh_dialog(get_selected_layer_index());
}

double New_project_wizard::autodetect_dpi() {
    // 100 is the floor: a layer whose search gives less, or 0 for want of a result, cannot lower
    // it. The highest need among the layers then counts for all, as they share one DPI.
    double best = 100.0;
    for (const auto& l : data.layers) best = std::max(best, find_optimum_dpi(l.path, l.drill_settings, l.dxf_settings));
    return round_dpi_up(best);
}

void New_project_wizard::show_dpi_cost() {
    const auto [w, h] = board_raster_size(data.x_min, data.x_max, data.y_min, data.y_max, data.dpi);
    if (w <= 0 || h <= 0) {
        dpi_cost_text->SetLabel("");
        return;
    }
    // One byte a pixel in each layer's raster; the simulation world adds maps of its own.
    const double megabytes = static_cast<double>(w) * static_cast<double>(h) / 1e6;
    // One decimal below 10 MB, none from there on: 3000 x 2000 pixels read 6.0 MB, 4000 x 3000
    // read 12 MB. The product is formed in double, since two large integer sides could overflow.
    dpi_cost_text->SetLabel(wxString::Format("Each layer: %d x %d pixels, %s MB", w, h,
                                             wxString::FromCDouble(megabytes, megabytes < 10 ? 1 : 0)));
}

void New_project_wizard::on_autodetect_dpi(wxCommandEvent&) {
    data.dpi = autodetect_dpi();
    dpi_text->SetValue(g_text(data.dpi));  // sends the text event: every field is read again
}

void New_project_wizard::on_ok(wxCommandEvent&) {
    // The extents are in inches, as the pixel count needs. Declining leaves the dialog open with
    // all entries, so the user can lower the DPI.
    if (confirm_large_dpi(this, data.x_max - data.x_min, data.y_max - data.y_min, data.dpi)) EndModal(wxID_OK);
}

// Measures the files and appends them to data.layers in the order given, so the caller passes them
// bottom first. marks and types run parallel to paths and may be shorter; missing entries mean no
// silkscreen and type 0. A file that fails is reported and the rest still load. The caller has to
// refresh the dialog.
void New_project_wizard::add_design_files(const std::vector<std::string>& paths, bool show_dxf_dialog,
                                          const std::vector<bool>& marks, const std::vector<int32_t>& types) {
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        // Checked before any reader opens it: a FIFO would block, a device never end.
        if (const std::string why = input_file_problem(path); !why.empty()) {
            unable_to_open(this, "Could not open " + path + ", unable to read file.\n\n" + why);
            continue;
        }
        // One default record stands for a file that is no DXF and gives one layer. For a DXF the
        // list is replaced by the chosen settings, with a layer for each record; a cancelled
        // dialog leaves it empty and adds nothing.
        std::vector<DXF_settings> records{DXF_settings{}};
        std::vector<std::string> names;
        const Dxf_file_read read = read_dxf_layer_names(this, path, names);
        if (read == Dxf_file_read::cancelled) continue;  // the user stopped reading it: not added
        if (read == Dxf_file_read::read) {
            DXF_wizard dxf(this, path, DXF_settings{}, names, true);
            if (show_dxf_dialog) {
                records = dxf.ShowModal() == wxID_OK ? dxf.get_dxf_settings() : std::vector<DXF_settings>{};
            } else {
                for (size_t k = 0; k < dxf.include_layer.size(); ++k) dxf.include_layer[k] = true;
                records = dxf.get_dxf_settings();
            }
        }
        for (const DXF_settings& record : records) {
            Wizard_Layer l;
            l.path = path;
            l.dxf_settings = record;
            std::string error;
            run_with_please_wait(this, "Extracting size from Gerber", [&] {
                get_design_file_bounds(path, l.x_min, l.x_max, l.y_min, l.y_max, l.extents_valid, l.invert, record,
                                       l.drill_settings, nullptr, nullptr, &error, &l.empty);
            });
            // An empty file has no valid extent but is a proper layer, so it is kept;
            // refresh_dialog shows a note for it and the fitting passes over it.
            if (l.extents_valid || l.empty) {
                l.layer_type = i < types.size() ? types[i] : 0;
                l.silkscreen = i < marks.size() && marks[i];
                data.layers.push_back(l);
            } else {
                unable_to_open(this, "Could not open " + path + ", please make sure that the file is a valid gerber file." +
                                         (error.empty() ? "" : "\n\n" + error));
            }
        }
    }
}

// Takes a drill, Gerber or DXF file for the vias. The via settings are written last, after the
// file has been opened, measured and, where it would replace another, confirmed; the early returns
// for failure or refusal therefore leave the earlier via file in place.
void New_project_wizard::set_via_file(const std::string& path) {
    if (!file_is_readable(path)) {
        unable_to_open(this, "Could not open " + path + ", unable to read file.");
        return;
    }

    DXF_settings record;
    std::vector<std::string> names;
    const Dxf_file_read read = read_dxf_layer_names(this, path, names);
    if (read == Dxf_file_read::cancelled) return;
    if (read == Dxf_file_read::read) {
        DXF_wizard dxf(this, path, DXF_settings{}, names, false);
        if (dxf.ShowModal() != wxID_OK) return;
        const auto records = dxf.get_dxf_settings();
        // The via file has room for a single settings record, so a choice that gives none or
        // several is dropped.
        if (records.size() != 1) return;
        record = records[0];
    }
    Wizard_Layer l;
    l.path = path;
    l.dxf_settings = record;
    bool negative = false;
    std::string error;
    run_with_please_wait(this, "Extracting size from Gerber", [&] {
        // Passing data hands over the board's extents, against which the number format of a drill
        // file is judged; they have to be settled before this is called.
        get_design_file_bounds(path, l.x_min, l.x_max, l.y_min, l.y_max, l.extents_valid, negative, record,
                               l.drill_settings, &data, nullptr, &error, &l.empty);
    });
    // Tested before extents_valid, because an empty drill file has no extents to show either and
    // would be reported as one that could not be opened.
    if (l.empty) return say_empty_drill(this, path);
    if (!l.extents_valid) {
        unable_to_open(this, "Could not open " + path + ", please make sure that the file is a valid gerber file." +
                                 (error.empty() ? "" : "\n\n" + error));
        return;
    }
    // A board's drill files (plated holes beside vias, round holes beside slots) all give holes:
    // a further one joins the via file with its own number format. A DXF drawing can only be
    // the via file itself, so it replaces the one there after asking.
    if (!data.via_path.empty() && data.via_path != path && !record.is_dxf && !data.via_dxf_settings.is_dxf) {
        // The same file chosen again updates its number format in place; a second entry would give
        // its holes twice.
        for (Via_file& f : data.further_via_files)
            if (f.path == path) {
                f.drill_settings = l.drill_settings;
                return;
            }
        data.further_via_files.push_back({path, l.drill_settings});
        return;
    }
    // Reached with a different path only when at least one of the two is a DXF. The path already
    // in use passes both tests and just has its settings renewed.
    if (!data.via_path.empty() && data.via_path != path) {
        wxMessageDialog q(this,
                          wxString::FromUTF8("The drill file\n\n" + data.via_path +
                                             "\n\nis already used for the vias. Use the drill file\n\n" + path +
                                             "\n\nfor them instead?"),
                          "Replace drill file?", wxYES_NO | wxCENTRE);
        q.SetYesNoLabels("Use the new file", "Keep the first file");
        if (q.ShowModal() != wxID_YES) return;
    }
    data.via_path = path;
    data.via_dxf_settings = record;
    data.via_drill_settings = l.drill_settings;
}

void New_project_wizard::number_inner_layers(const std::vector<std::string>& paths, std::vector<Layer_guess>& guesses) {
    // One numbering for the batch: copper layers counted from the top, the top being 1.
    std::vector<size_t> unnumbered;
    std::vector<bool> used(2, true);  // 0 is no number, 1 the top
    auto use = [&](int n) {
        if (n >= static_cast<int>(used.size())) used.resize(static_cast<size_t>(n) + 1, false);
        used[static_cast<size_t>(n)] = true;
    };
    for (size_t i = 0; i < guesses.size(); ++i) {
        Layer_guess& g = guesses[i];
        if (g.type != MIDDLE_GERBER) continue;
        if (g.inner_number <= 0) {
            unnumbered.push_back(i);
            continue;
        }
        if (!g.numbered_from_top) g.inner_number += 1, g.numbered_from_top = true;  // In1 is copper layer 2
        use(g.inner_number);
    }
    if (unnumbered.empty()) return;
    std::vector<int> numbers;
    // Proposes the lowest free numbers from 2 up. With In1 and In3 present, copper layers 2 and 4
    // are taken, so two unnumbered files get 3 and 5. Past the end of used all numbers are free.
    for (size_t k = 0, n = 2; k < unnumbered.size(); ++k, ++n) {
        while (n < used.size() && used[n]) ++n;
        numbers.push_back(static_cast<int>(n));
    }
    wxDialog dialog(this, wxID_ANY, "Inner layer order", wxDefaultPosition, wxDefaultSize,
                    wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(&dialog, wxID_ANY,
                                "The names of these inner copper layers do not tell their order.\n"
                                "Which copper layer is each, counting from the top (the top layer is 1)?"),
               0, wxALL, 10);
    auto* grid = new wxFlexGridSizer(0, 2, 5, 10);
    std::vector<wxSpinCtrl*> spins;
    for (size_t k = 0; k < unnumbered.size(); ++k) {
        grid->Add(new wxStaticText(&dialog, wxID_ANY,
                                   wxString::FromUTF8(std::filesystem::path(paths[unnumbered[k]]).filename().string())),
                  0, wxALIGN_CENTER_VERTICAL);
        auto* spin = new wxSpinCtrl(&dialog, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 2, 999,
                                    numbers[k]);
        spins.push_back(spin);
        grid->Add(spin, 0);
    }
    sizer->Add(grid, 0, wxLEFT | wxRIGHT, 10);
    sizer->Add(dialog.CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 10);
    dialog.SetSizerAndFit(sizer);
    dialog.Centre();
    // Cancelled: the proposed numbers, which keep the order of the selection.
    if (dialog.ShowModal() == wxID_OK)
        for (size_t k = 0; k < spins.size(); ++k) numbers[k] = spins[k]->GetValue();
    // Runs after Cancel as well, so the formerly unnumbered layers end up with a number on the
    // same count from the top, ready for the sorting in add_chosen_files.
    for (size_t k = 0; k < unnumbered.size(); ++k) {
        guesses[unnumbered[k]].inner_number = numbers[k];
        guesses[unnumbered[k]].numbered_from_top = true;
    }
}

// Sets the board's extents to those of one file and switches the fitting off, since the next
// refresh_dialog would otherwise replace them by the layers' extent. With several border files the
// last one measured wins.
void New_project_wizard::use_as_border(const std::string& path) {
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    bool valid = false, negative = false;
    Drill_settings drill;
    run_with_please_wait(this, "Extracting size from Gerber", [&] {
        get_design_file_bounds(path, x0, x1, y0, y1, valid, negative, DXF_settings{}, drill, nullptr, nullptr);
    });
    if (!valid) return;
    data.x_min = x0, data.x_max = x1, data.y_min = y0, data.y_max = y1;
    write_extent_fields();
    data.fit_to_design = false;
    // SetValue on a check box sends no event, so on_check_box does not run and nothing is
    // refreshed in the middle of a batch.
    fit_check->SetValue(false);  // the box follows the data
}

// Union of the boxes of the measured copper layers, in inches. Returns false, with the four values
// untouched, when no layer qualifies, so callers must test the result before using them.
bool New_project_wizard::copper_extent(double& x0, double& x1, double& y0, double& y1) const {
    bool any = false;
    for (const Wizard_Layer& l : data.layers) {
        const bool copper = l.layer_type == TOP_GERBER || l.layer_type == BOTTOM_GERBER || l.layer_type == MIDDLE_GERBER;
        // Judged by the positive copper: a negative plane's pull-back lies past the board.
        if (!copper || l.silkscreen || l.empty || !l.extents_valid || l.invert) continue;
        // The first layer seeds the box; starting from the caller's zeros would pull the origin
        // into boards drawn away from it.
        if (!any) x0 = l.x_min, x1 = l.x_max, y0 = l.y_min, y1 = l.y_max, any = true;
        x0 = std::min(x0, l.x_min), x1 = std::max(x1, l.x_max), y0 = std::min(y0, l.y_min), y1 = std::max(y1, l.y_max);
    }
    return any;
}

// Collects the hole centres of the via file and the further files, moved by each file's own
// offset, so they can be compared directly with the copper. A DXF, or a file whose
// drill_file_found is false, adds none.
std::vector<Drill_hit> New_project_wizard::board_holes() const {
    std::vector<Drill_hit> out;
    auto add = [&](const std::string& path, const Drill_settings& drill) {
        if (path.empty() || !drill.drill_file_found) return;
        for (const Drill_hit& h : read_drill_hits(path, drill)) out.push_back({h.x + drill.x_shift, h.y + drill.y_shift});
    };
    if (!data.via_dxf_settings.is_dxf) add(data.via_path, data.via_drill_settings);
    for (const Via_file& f : data.further_via_files) add(f.path, f.drill_settings);
    return out;
}

namespace {

// "2.8 in below, 0.1 in left of": how far the box a reaches past the box b on each side.
std::string reach_past(double a0, double a1, double c0, double c1, double b0, double b1, double d0, double d1,
                       double slack) {
    ensure_preferences_loaded();
    const double u = is_inches ? 1.0 : 25.4;
    const std::string unit = is_inches ? " in " : " mm ";
    std::string out;
    auto side = [&](double by, const char* where) {
        // Compared in inches before the conversion, so slack means the same in either unit. A box
        // reaching 0.1 in past with a slack of 0.02 adds "0.10 in right of", or "2.54 mm right of"
        // in millimetres; a side within the slack adds nothing.
        if (by > slack) out += (out.empty() ? "" : ", ") + fixed(by * u, 2) + unit + where;
    };
    // a0 to a1 and c0 to c1 are X and Y of the box tested, b0 to b1 and d0 to d1 those of the box
    // it is held against; a positive difference means it sticks out on that side.
    side(b0 - a0, "left of"), side(a1 - b1, "right of"), side(d0 - c0, "below"), side(c1 - d1, "above");
    return out;
}

}  // namespace

// Compares the border with the copper once layers and drill files are in, and lets the user choose
// which of the two sets the board. It says nothing when there is no copper to compare or when the
// border holds it.
void New_project_wizard::check_border_holds_copper(const std::string& border) {
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    // Copper drawn up to the edge may reach past the outline's centre line by a trace's width.
    const double slack = 0.02;
    // Each side is allowed the slack of 0.02 in, about 0.5 mm: a border starting at X 0.01 still
    // holds copper starting at 0.
    if (!copper_extent(x0, x1, y0, y1) ||
        (data.x_min <= x0 + slack && data.x_max >= x1 - slack && data.y_min <= y0 + slack && data.y_max >= y1 - slack))
        return;
    ensure_preferences_loaded();
    const double u = is_inches ? 1.0 : 25.4;
    const std::string unit = is_inches ? " in" : " mm";
    auto box = [&](double a, double b, double c, double d) {
        return "X [" + g_text(a * u).utf8_string() + " : " + g_text(b * u).utf8_string() + "], Y [" +
               g_text(c * u).utf8_string() + " : " + g_text(d * u).utf8_string() + "]" + unit;
    };
    // Where the border holds every hole, the copper outside it is none of the board's (PADS
    // plots its title block below the board): keeping the border is proposed.
    const std::vector<Drill_hit> holes = board_holes();
    // all_of is true for an empty list, so the test for holes comes first; a board without drill
    // files would otherwise be said to have all its holes inside.
    const bool holds_holes =
        !holes.empty() && std::all_of(holes.begin(), holes.end(), [&](const Drill_hit& h) {
            return h.x >= data.x_min && h.x <= data.x_max && h.y >= data.y_min && h.y <= data.y_max;
        });
    const std::string past = reach_past(x0, x1, y0, y1, data.x_min, data.x_max, data.y_min, data.y_max, slack);
    const std::string text =
        "The border taken from\n\n" + border + "\n\n(" + box(data.x_min, data.x_max, data.y_min, data.y_max) +
        ") does not hold the copper layers (" + box(x0, x1, y0, y1) + "): the copper reaches " + past + " the border. " +
        (holds_holes ? "The border holds all " + std::to_string(holes.size()) +
                           " drill holes and the copper outside it none: most likely a title block or a drawing "
                           "beside the board.\n\nKeep the border as the board?"
                     : "The copper and holes outside it would be cut off.\n\nUse the extent of the layers as the board "
                       "instead?");
    wxMessageDialog q(this, wxString::FromUTF8(text), "Border smaller than the copper", wxYES_NO | wxCENTRE);
    // The proposed answer sits on the Yes button, so the meaning of Yes changes with holds_holes.
    if (holds_holes) q.SetYesNoLabels("Keep the border", "Use the layers' extent");
    else q.SetYesNoLabels("Use the layers' extent", "Keep the border");
    // True when the border is kept: Yes with the holes inside, or the other answer without. In the
    // remaining two cases the fitting is switched back on and replaces the border's extents.
    if ((q.ShowModal() == wxID_YES) == holds_holes) return;
    data.fit_to_design = true;
    fit_check->SetValue(true);
    fit_extents_to_layers();
    write_extent_fields();
}

void New_project_wizard::say_copper_beyond_holes() {
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    const std::vector<Drill_hit> holes = board_holes();
    if (holes.size() < 2 || !copper_extent(x0, x1, y0, y1)) return;
    double h0 = holes[0].x, h1 = h0, v0 = holes[0].y, v1 = v0;
    for (const Drill_hit& h : holes) h0 = std::min(h0, h.x), h1 = std::max(h1, h.x), v0 = std::min(v0, h.y), v1 = std::max(v1, h.y);
    // A board's edge may lie well beyond its outermost holes (a board of surface-mount parts
    // with a few holes in its middle); copper further out than an inch and than half the holes'
    // span holds no hole of the board.
    const double far = std::max(1.0, std::max(h1 - h0, v1 - v0) / 2);
    const std::string past = reach_past(x0, x1, y0, y1, h0, h1, v0, v1, far);
    if (past.empty()) return;
    wxMessageDialog note(this,
                         wxString::FromUTF8("The copper layers reach " + past + " the drill holes' extent, with no hole "
                                            "there: most likely a title block or a drawing beside the board, which "
                                            "becomes electrodes of its own. Set the board's extent to leave it out."),
                         "Copper outside the drill's extent", wxOK | wxCENTRE);
    note.ShowModal();
}

New_project_wizard::Unknown_layer_answer New_project_wizard::ask_unknown_layer(const std::string& path) {
    struct Choice {
        const char* label;
        Gerber_layer_type type;
        Layer_side side;
    };
    // The position in this table is the position in the list, so the entries appended below must
    // keep its order for choices[k] to match.
    static const Choice choices[] = {
        {"Top copper", TOP_GERBER, Layer_side::top},
        {"Inner copper", MIDDLE_GERBER, Layer_side::none},
        {"Bottom copper", BOTTOM_GERBER, Layer_side::bottom},
        {"Solder mask (skip)", SOLDERMASK, Layer_side::none},
        {"Paste mask (skip)", PASTEMASK, Layer_side::none},
        {"Top silkscreen", TOP_SILKSCREEN, Layer_side::top},
        {"Bottom silkscreen", BOTTOM_SILKSCREEN, Layer_side::bottom},
        {"Board outline (use as border)", EDGE, Layer_side::none},
        {"Drill file (use as via file)", DRILL, Layer_side::none},
        {"Skip this file", UNKNOWN, Layer_side::none},
    };
    Select_Item_From_List list(this, wxID_ANY, "What layer is this file?");
    list.label->SetLabel(wxString::FromUTF8("The file\n\n" + path +
                                            "\n\nhas a name that does not tell which layer it is.\nWhat is it?"));
    list.ok_button->Disable();
    for (const Choice& c : choices) list.list->Append(c.label);
    // Every answer in sight, no scrolling to find "Skip this file".
    list.list->SetMinSize(wxSize(-1, static_cast<int>(std::size(choices)) * (list.list->GetCharHeight() + 12)));
    list.Layout();
    list.GetSizer()->Fit(&list);
    const int r = list.ShowModal();
    Unknown_layer_answer a;
    const int k = list.selected_index;
    if (r == wxID_CANCEL || k < 0 || k >= static_cast<int>(std::size(choices))) return a;  // skipped
    const Choice& c = choices[k];
    a.guess.type = c.type;
    a.guess.side = c.side;
    // An inner layer's place in the stack is asked afterwards, for all such files of the batch.
    switch (c.type) {
        case TOP_GERBER:
        case MIDDLE_GERBER:
        case BOTTOM_GERBER: a.keep = true; break;
        case TOP_SILKSCREEN:
        case BOTTOM_SILKSCREEN: a.keep = a.silkscreen = true; break;
        // A border or drill file does not set keep, so it serves its purpose and leaves the list
        // of layers.
        case EDGE: a.use_as_border = true; break;
        case DRILL: a.use_as_drill = true; break;
        default: break;  // masks add no metal layer; "Skip" drops the file
    }
    return a;
}

void New_project_wizard::on_add_layers(wxCommandEvent&) {
    wxFileDialog dialog(this, "Open gerber or drill file", "", "", "Gerber or drill files (*.*)|*.*",
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_MULTIPLE);
    if (dialog.ShowModal() == wxID_CANCEL) return;
    wxArrayString chosen;
    dialog.GetPaths(chosen);
    // A path set on the dialog without the native chooser showing it (scripted use) is only
    // in the dialog's own record.
    if (chosen.empty()) dialog.wxFileDialogBase::GetPaths(chosen);
    std::vector<std::string> dialog_paths;
    for (const wxString& s : chosen)
        if (!s.empty()) dialog_paths.push_back(s.utf8_string());
    add_chosen_files(dialog_paths);
}

// Takes the files through sorting, questions, numbering, stacking and loading, in that order.
// paths, guesses and marks are parallel lists: an entry removed or moved in one must be removed or
// moved in the others.
void New_project_wizard::add_chosen_files(const std::vector<std::string>& dialog_paths) {
    // Stays valid until the end, because the new layers are appended and the indices of those
    // already there do not change.
    const int remembered = get_selected_layer_index();
    // Reports, logs, parameter files and netlists that lie beside the layers are left out,
    // with one word about them, not offered as layers or drill files.
    std::vector<std::string> layer_paths, left_out;
    for (const std::string& p : dialog_paths) (guess_layer(p).not_a_layer ? left_out : layer_paths).push_back(p);
    std::vector<std::string> paths;
    std::vector<Layer_guess> guesses;
    {
        std::vector<Layer_guess> batch = guess_batch(layer_paths);
        // A Gerber job among the chosen files states the copper layers' order.
        for (const std::string& p : dialog_paths) {
            // The whole selection is searched and not layer_paths, as a job file may have been
            // sorted into left_out.
            if (!is_gerber_job_name(p)) continue;
            const Gbrjob job = Gbrjob_reader(p).read_gbrjob();
            if (!job.ok && !job.error.empty()) {
                wxMessageDialog refused(this, wxString::FromUTF8(p + "\n\n" + job.error + "\n\nThe job's layer order and thickness are not used."),
                                        "Message", wxOK | wxCENTRE);
                refused.ShowModal();
                continue;
            }
            // The job's thickness is considered only if guesses_from_gerber_job accepted the job
            // for the files of this batch.
            if (guesses_from_gerber_job(p, layer_paths, batch)) {
                settle_bottom_of_numbered_set(batch);
                // ... and the board's thickness, which the stack-up takes unless it is asked.
                // A stack-up thicker than a board may be (each layer within the limits) is said, not taken.
                const double mm = gbrjob_board_thickness(job);
                // The job states millimetres and data keeps inches: 1.57 mm are stored as about
                // 0.0618. An empty refusal text means the thickness is within the limits.
                const std::string why = project_limits::layer_thickness_refusal(mm / 25.4);
                if (mm > 0 && why.empty()) data.total_thickness = mm / 25.4;
                if (!why.empty()) {
                    wxMessageDialog thick(this, wxString::FromUTF8(p + "\n\nThe job's board thickness is not used: " + why),
                                          "Message", wxOK | wxCENTRE);
                    thick.ShowModal();
                }
            }
        }
        for (size_t k : stack_order(batch)) paths.push_back(layer_paths[k]), guesses.push_back(batch[k]);
    }
    // A Gerber job whose thickness the stack-up takes is used, not left out.
    left_out.erase(std::remove_if(left_out.begin(), left_out.end(),
                                  [&](const std::string& p) {
                                      // The exact comparison of doubles holds because the same
                                      // reading and the same division by 25.4 produced the stored
                                      // value.
                                      return is_gerber_job_name(p) &&
                                             gbrjob_board_thickness(Gbrjob_reader(p).read_gbrjob()) / 25.4 ==
                                                 data.total_thickness;
                                  }),
                   left_out.end());
    if (!left_out.empty()) {
        std::string names;
        for (const std::string& p : left_out) names += "\n" + p;
        wxMessageDialog note(this, wxString::FromUTF8("These files are not layer files (reports, lists and drawings) and were left out:\n" + names),
                             "Files left out", wxOK | wxCENTRE);
        note.ShowModal();
    }
    std::vector<bool> marks(paths.size(), false);
    // Drill files are read after the batch's copper and outline, whose extent their number
    // format is checked against.
    std::vector<std::string> drill_files;
    // The file last used as the border: checked against the copper once the layers are measured.
    std::string border_file;

    // Asks one question; returns 0 for the first button (Yes), 1 (No), 2 (Cancel or closed).
    auto ask = [&](const std::string& path, const char* caption, const char* what, const char* question,
                   const char* b1, const char* b2, const char* b3) {
        const long style = wxCENTRE | (b3 ? wxYES_NO | wxCANCEL : wxYES_NO);
        wxMessageDialog q(this, wxString::FromUTF8("The file\n\n" + path + what + question), caption, style);
        if (b3) q.SetYesNoCancelLabels(b1, b2, b3);
        else q.SetYesNoLabels(b1, b2);
        const int r = q.ShowModal();
        // In the questions with two buttons the callers test for 1, so both 0 and 2 mean that the
        // file is not used.
        return r == wxID_YES ? 0 : r == wxID_NO ? 1 : 2;
    };
    const char* conductive = "Use as conductive layer";
    // i moves on only when the file is kept. Erasing an entry brings the next one to position i,
    // and stepping on as well would pass over it unasked.
    for (size_t i = 0; i < paths.size();) {
        bool keep = true;
        const std::string& p = paths[i];
        // A fabrication file whose name no convention explains is asked about, never taken for
        // copper unseen: masks, legends and drill files of unfamiliar names would otherwise
        // become extra metal layers. Drawings (DXF, SVG, images) are the user's own layers.
        const Gerber_layer_type t = guesses[i].type;
        const std::string& note = guesses[i].drawing_note;
        // The branches are tested in order, and the ones with a drawing_note stand first: a file
        // guessed as copper is asked about when it has a note; without one it matches no question
        // and stays as a layer.
        if (!note.empty() && (t == TOP_GERBER || t == BOTTOM_GERBER || t == MIDDLE_GERBER)) {
            // The name says copper, the content a drawing: the user decides.
            keep = ask(p, "Copper or drawing?", ("\n\n" + note).c_str(),
                       "\nShould this layer be skipped or used as a conductive layer?", "Skip", conductive,
                       nullptr) == 1;
        } else if (!note.empty() && t == MECHANICAL) {
            keep = ask(p, "Skip mechanical layer?", ("\n\n" + note).c_str(),
                       "\nShould this layer be skipped or used as a conductive layer?", "Skip", conductive,
                       nullptr) == 1;
        } else if (t == UNKNOWN && !is_drawing_file(p)) {
            // The answer replaces the guess, since the later numbering and stacking go by the
            // guess.
            const Unknown_layer_answer a = ask_unknown_layer(p);
            guesses[i] = a.guess;
            keep = a.keep;
            marks[i] = a.silkscreen;
            // use_as_border changes the extents at once; the file's name is kept for the check
            // against the copper, which must wait for the layers to load.
            if (a.use_as_border) use_as_border(p), border_file = p;
            if (a.use_as_drill) drill_files.push_back(p);
        } else if (t == MECHANICAL || t > PASTEMASK) {
            // Types placed after PASTEMASK in the enum are treated as mechanical too. This branch
            // is tested before the ones for silkscreen, soldermask, border and drill, so it relies
            // on those values not being larger than PASTEMASK.
            keep = ask(p, "Skip mechanical layer?", "\n\nappears to be a mechanical layer.",
                       "\nShould this layer be skipped or used as a conductive layer?", "Skip", conductive, nullptr) == 1;
        } else if (t == TOP_SILKSCREEN || t == BOTTOM_SILKSCREEN) {
            const int a = ask(p, "Add as silkscreen?", "\n\nappears to be a silkscreen layer.",
                              "\nShould this layer be used as a silkscreen?", "Use as silkscreen", conductive, "Skip");
            keep = a != 2;
            marks[i] = a == 0;
        } else if (t == SOLDERMASK) {
            keep = ask(p, "Skip soldermask?", "\n\nappears to be a soldermask layer.",
                       "\nShould this layer be skipped or used as a conductive layer?", "Skip", conductive, nullptr) == 1;
        } else if (t == EDGE) {
            const int a = ask(p, "Extract dimension from file?", "\n\nappears to be a border layer.",
                              "\nShould this layer be used as a border layer or a conductive layer?", "Use as border",
                              conductive, "Skip");
            keep = a == 1;
            if (a == 0) use_as_border(p), border_file = p;
        } else if (t == DRILL && draws_nothing(this, p)) {
            // Nothing to ask about a drill without holes: one word that it is empty.
            say_empty_drill(this, p);
            keep = false;
        } else if (t == DRILL && guesses[i].plating == Plating::non_plated) {
            // Mounting holes and slots without plating join no copper: as vias they would be
            // floating metal columns, each taken for an electrode.
            const int a = ask(p, "Skip unplated holes?", "\n\nappears to be a drill file of unplated holes.",
                              "\nUnplated holes are not a conductor. Should this file be skipped or used as a drill "
                              "file?",
                              "Skip: not a conductor", "Use as drill file", nullptr);
            // Dropped from the layers in either case; a file chosen as a drill file goes to
            // drill_files and is read after the layers.
            keep = false;
            if (a == 1) drill_files.push_back(p);
        } else if (t == DRILL) {
            const int a = ask(p, "Use as drill file?", "\n\nappears to be a drill file.",
                              "\nShould this layer be used as a drill file?", "Use as drill file", conductive, "Skip");
            keep = a == 1;
            if (a == 0) drill_files.push_back(p);
        } else if (t == PASTEMASK) {
            keep = ask(p, "Skip pastemask?", "\n\nappears to be a pastemask layer.",
                       "\nShould this layer be skipped or used as a conductive layer?", "Skip", conductive, nullptr) == 1;
        }
        if (keep) {
            ++i;
        } else {
            paths.erase(paths.begin() + static_cast<long>(i));
            guesses.erase(guesses.begin() + static_cast<long>(i));
            marks.erase(marks.begin() + static_cast<long>(i));
        }
    }
    // Placed after the questions, so dropped files take no number and files just named as inner
    // copper get one; placed before the sort, so that it sees the final numbers.
    number_inner_layers(paths, guesses);
    // The answers may have placed unknown files: stack order again (stable, so the files of
    // one rank keep the order of the selection), then marked silkscreens to the ends of the
    // batch, bottom ones to the front and top ones to the end, each moved once.
    std::vector<size_t> by_rank(paths.size());
    // Indices are sorted instead of files, so one order can be applied to the three parallel
    // lists.
    for (size_t i = 0; i < by_rank.size(); ++i) by_rank[i] = i;
    std::stable_sort(by_rank.begin(), by_rank.end(),
                     [&](size_t a, size_t b) { return stacks_below(guesses[a], guesses[b]); });
    std::vector<size_t> order;
    std::vector<size_t> front, middle, back;
    for (size_t i : by_rank) {
        if (marks[i] && guesses[i].type == BOTTOM_SILKSCREEN) front.push_back(i);
        else if (marks[i] && guesses[i].type == TOP_SILKSCREEN) back.push_back(i);
        else middle.push_back(i);
    }
    // Taken in reverse, as if each had been moved to the front in turn: bottom silkscreens a and b
    // come out as b, a. Layers are stored from the bottom up, so they end up below the batch's
    // copper.
    order.insert(order.end(), front.rbegin(), front.rend());
    order.insert(order.end(), middle.begin(), middle.end());
    order.insert(order.end(), back.begin(), back.end());
    std::vector<std::string> p2;
    std::vector<int32_t> t2;
    std::vector<bool> m2;
    for (size_t i : order) p2.push_back(paths[i]), t2.push_back(guesses[i].type), m2.push_back(marks[i]);
    add_design_files(p2, true, m2, t2);
    // refresh_dialog has not run since the layers were added, so the extents are brought up to
    // date here; set_via_file judges the drill formats against them.
    if (!drill_files.empty() && data.fit_to_design) fit_extents_to_layers();
    for (const std::string& p : drill_files) set_via_file(p);
    // The border is judged with the holes where they belong: their format and shift are settled.
    if (!border_file.empty() && !data.fit_to_design) check_border_holds_copper(border_file);
    else if (!drill_files.empty() && data.fit_to_design) say_copper_beyond_holes();
    refresh_dialog(remembered);
}

// ---------------------------------------------------------------------------------------------
// Free functions

bool confirm_large_dpi(wxWindow* parent, double width, double height, double dpi) {
    ensure_preferences_loaded();
    if (!show_dpi_warning) return true;
    // The product is the pixel count of one layer: 6 x 4 in at 1000 DPI are 24 million and pass,
    // 10 x 8 in are 80 million and bring up the question. Written as a negated "greater than", so
    // a NaN also passes without a question.
    if (!(width * height * dpi * dpi > 3.6e7)) return true;
    wxRichMessageDialog box(parent,
                            "The resolution/DPI combined with the width and height of the layers is very large.\nThis "
                            "will result in long load times and large memory usage. It is recommended that you either "
                            "reduce the width/height or DPI.\nYou can always change the DPI or physical dimensions at "
                            "any later time.\n\nDo you want to continue?",
                            "Large DPI/height/width", wxYES_NO | wxCENTRE);
    box.ShowCheckBox("Don't show this dialog again", false);
    escape_answers(box, wxID_NO);
    const int answer = box.ShowModal();
    // The tick is honoured with either answer: even after a No the question is not asked next time
    // and the large size goes through.
    if (box.IsCheckBoxChecked()) {
        show_dpi_warning = false;
        save_preferences();
    }
    return answer == wxID_YES;
}

double find_optimum_dpi(const std::string& path, const Drill_settings& drill, const DXF_settings& dxf) {
    // The polygons are extracted here, on the calling thread, before the progress dialog opens;
    // the search itself is the job handed to the dialog.
    DPI_finder_threadable job(get_gerber_as_polys(path, drill, dxf));
    Progress_Dialog_With_Thread dialog(&job, "", "Finding optimum DPI",
                                       "If this takes a long while, feel free to cancel and try out different DPIs "
                                       "manually",
                                       100, nullptr, wxPD_CAN_ABORT | wxPD_APP_MODAL | wxPD_AUTO_HIDE);
    dialog.ShowModal();
    // A negative result becomes 0, which autodetect_dpi discards against its floor of 100.
    return job.result >= 0 ? job.result : 0.0;
}

namespace {

// The offset of a drill program with its own origin: typed, or centred on the copper, with the
// holes on copper counted as the user types. Cancel leaves the holes where the file puts them.
void ask_drill_offset(const std::string& path, Drill_settings& drill, const Copper_raster& copper) {
    // The holes are counted in the format the converter is then told, so that both agree.
    if (!drill.use_format) {
        const Drill_settings stated = stated_drill_format(path, drill);
        // Fixes the format in drill itself before the dialog opens, so it holds even if the user
        // cancels.
        drill.use_format = true;
        drill.in_inches = stated.in_inches, drill.zero_suppression = stated.zero_suppression;
        drill.decimals = stated.decimals;
    }
    // A working copy that the centring may change; drill takes it over only on OK. hits must be
    // read again whenever format changes, as the positions depend on it.
    Drill_settings format = drill;
    std::vector<Drill_hit> hits = read_drill_hits(path, format);
    if (hits.empty()) return;
    ensure_preferences_loaded();
    const double u = is_inches ? 1.0 : 25.4;
    const wxString unit = is_inches ? " (in)" : " (mm)";
    wxDialog dialog(nullptr, wxID_ANY, "Drill file offset", wxDefaultPosition, wxDefaultSize,
                    wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(&dialog, wxID_ANY,
                                wxString::FromUTF8("Most holes of\n\n" + shown_name(path) +
                                                   "\n\nfall off the board's copper: the drill file may have its own "
                                                   "origin.\nShift its holes by:")),
               0, wxALL, 10);
    auto* grid = new wxFlexGridSizer(0, 2, 5, 10);
    auto* x_text = new wxTextCtrl(&dialog, wxID_ANY, g_text(drill.x_shift * u));
    auto* y_text = new wxTextCtrl(&dialog, wxID_ANY, g_text(drill.y_shift * u));
    grid->Add(new wxStaticText(&dialog, wxID_ANY, "X offset:" + unit), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(x_text, 0);
    grid->Add(new wxStaticText(&dialog, wxID_ANY, "Y offset:" + unit), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(y_text, 0);
    sizer->Add(grid, 0, wxLEFT | wxRIGHT, 10);
    auto* count = new wxStaticText(&dialog, wxID_ANY, "");
    auto* format_text = new wxStaticText(&dialog, wxID_ANY, "");
    sizer->Add(count, 0, wxALL, 10);
    sizer->Add(format_text, 0, wxLEFT | wxRIGHT | wxBOTTOM, 10);
    auto* centre = new wxButton(&dialog, wxID_ANY, "Centre on the copper");
    sizer->Add(centre, 0, wxLEFT | wxRIGHT, 10);
    sizer->Add(dialog.CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 10);
    double dx = drill.x_shift, dy = drill.y_shift;
    // Only offsets that keep the holes within reach of the board are taken.
    bool reachable = true;
    auto recount = [&] {
        double v = 0.0;
        // A field without a finite number leaves the last offset in force, and the count goes on
        // showing that one.
        if (read_leading_double(x_text->GetValue().utf8_string().c_str(), v) && std::isfinite(v)) dx = v / u;
        if (read_leading_double(y_text->GetValue().utf8_string().c_str(), v) && std::isfinite(v)) dy = v / u;
        reachable = drill_offset_within_reach(hits, copper, dx, dy);
        if (wxWindow* ok = dialog.FindWindow(wxID_OK)) ok->Enable(reachable);
        // The count stands first in either case: it is the count the format question gave.
        wxString label = wxString::Format("Holes on %s: %d of %d", landing_place(copper), hits_on_copper(hits, copper, dx, dy),
                                          static_cast<int>(hits.size()));
        if (!reachable) label += "\nThis offset puts the holes far off the board";
        count->SetLabel(label);
        format_text->SetLabel(wxString::FromUTF8("Format: " + drill_format_label(format)));
    };
    x_text->Bind(wxEVT_TEXT, [&](wxCommandEvent&) { recount(); });
    y_text->Bind(wxEVT_TEXT, [&](wxCommandEvent&) { recount(); });
    // Centring also tries every format: the one whose holes then fall on the pads wins.
    auto centre_on_copper = [&] {
        // The fit brings a format and an offset that belong together; hits follow from the format,
        // so they are read again before recount uses them.
        const Drill_fit fit = centre_drill_on_copper(path, format, copper);
        format = fit.format;
        hits = read_drill_hits(path, format);
        // ChangeValue keeps the two text handlers quiet, so recount runs once, with both offsets
        // in place, and not with a new X beside an old Y.
        x_text->ChangeValue(g_text(format.x_shift * u));
        y_text->ChangeValue(g_text(format.y_shift * u));
        recount();
    };
    centre->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) {
        centre_on_copper();
        dialog.Layout();
        dialog.GetSizer()->Fit(&dialog);
    });
    // The offset proposed is the centred one, so that OK keeps the holes on the board; typing
    // 0 / 0 goes back to the file's own origin.
    centre_on_copper();
    dialog.SetSizerAndFit(sizer);
    dialog.Centre();
    if (dialog.ShowModal() != wxID_OK) return;
    recount();
    if (!reachable) return;
    // Copies the format together with the offset found for it; one without the other could move
    // the holes off the copper again.
    drill.use_format = format.use_format, drill.in_inches = format.in_inches;
    drill.zero_suppression = format.zero_suppression, drill.decimals = format.decimals;
    drill.x_shift = dx, drill.y_shift = dy;
}

}  // namespace

bool& drill_format_dialog_silenced() {
    // A function-local static lives for the whole run, so the tick silences the question for later
    // files until the program ends; it is not saved.
    static bool silenced = false;
    return silenced;
}

void drill_format_dialog(const std::string& path, Drill_settings& drill, const Wizard_Data* wizard, const World* world) {
    if (!drill.drill_file_found || drill_format_dialog_silenced()) return;
    double area[4];
    const double* expected = nullptr;
    // The order is X min, X max, Y min, Y max. The wizard's extents are preferred to the world's;
    // with neither, expected stays null and the default is found without a board to compare with.
    if (wizard) area[0] = wizard->x_min, area[1] = wizard->x_max, area[2] = wizard->y_min, area[3] = wizard->y_max, expected = area;
    else if (world) area[0] = world->x_min, area[1] = world->x_max, area[2] = world->y_min, area[3] = world->y_max, expected = area;
    std::vector<Drill_settings> entries{default_drill_format(path, drill, expected)};
    std::vector<std::string> labels{"Default"};
    for (const Drill_settings& c : drill_candidate_formats()) {
        // Starts from the default entry so that the fields other than the format, such as the
        // offset, carry over.
        Drill_settings e = entries[0];
        e.use_format = true;
        e.in_inches = c.in_inches, e.zero_suppression = c.zero_suppression, e.decimals = c.decimals;
        entries.push_back(e);
        labels.push_back(drill_format_label(e));
    }
    ensure_preferences_loaded();
    const double u = is_inches ? 1.0 : 25.4;
    // Each format is measured by the converter: on a worker behind "Please wait", so that the
    // window keeps repainting while the question waits for them.
    std::vector<std::array<double, 4>> sizes(entries.size(), std::array<double, 4>{0, 0, 0, 0});
    // Measures the entries from first up to but not including last into sizes, which shares its
    // index with entries and labels. Taking a range lets the formats other than the default wait
    // until the user has answered No.
    auto measure = [&](size_t first, size_t last, const wxString& message) {
        run_with_please_wait(nullptr, message, [&] {
            for (size_t i = first; i < last; ++i)
                get_gerber_bounds(path, sizes[i][0], sizes[i][1], sizes[i][2], sizes[i][3], entries[i]);
        });
    };
    // Where the holes land on the board's copper, in every format: most of them off it whatever
    // the format, and the program has an origin of its own.
    Copper_raster copper;
    Drill_copper_report fit;
    run_with_please_wait(nullptr, "Measuring the drill file", [&] {
        fit = drill_copper_report(path, entries[0], wizard, world, &copper);
        get_gerber_bounds(path, sizes[0][0], sizes[0][1], sizes[0][2], sizes[0][3], entries[0]);
    });
    const bool off_copper = fit.off_copper;
    const double x0 = sizes[0][0], x1 = sizes[0][1], y0 = sizes[0][2], y1 = sizes[0][3];
    const std::string U = is_inches ? "] (Inches)" : "] (mm)";
    const std::string text = "The drill file has holes defined inside the following area:\nX size:[" +
                             g_text(x0 * u).utf8_string() + " : " + g_text(x1 * u).utf8_string() + U + "\nY size:[" +
                             g_text(y0 * u).utf8_string() + " : " + g_text(y1 * u).utf8_string() + U +
                             "\n\nIs this the correct size?\n\nNote that drill files are sometimes in a format where "
                             "the autodetected size is wrong,\npressing no will allow you to manually choose another "
                             "format." +
                             (off_copper ? "\n\nOnly " + std::to_string(fit.on_copper) + " of " + std::to_string(fit.hits) +
                                               " holes land on the board's " + fit.landing +
                                               " in this format, and no format puts "
                                               "most of them there: the drill file may have its own origin. You can "
                                               "shift it by an offset next."
                                         : std::string());
    wxRichMessageDialog box(nullptr, wxString::FromUTF8(text), "Use default drill file settings",
                            wxYES_NO | wxICON_INFORMATION);
    box.ShowCheckBox("Don't show this message again in this session", false);
    escape_answers(box, wxID_NO);  // declines the proposed format: the list of formats follows
    const int answer = box.ShowModal();
    // Set before the answer is looked at, so a No with the tick still shows the list this time and
    // silences later files.
    if (box.IsCheckBoxChecked()) drill_format_dialog_silenced() = true;
    // Any result but No accepts the default format. The offset question follows only if the report
    // found the holes off the copper.
    if (answer != wxID_NO) {
        drill = entries[0];
        if (off_copper) ask_drill_offset(path, drill, copper);
        return;
    }
    measure(1, entries.size(), "Measuring the drill file in every format");
    Select_Item_From_List list(nullptr, wxID_ANY, "");
    list.label->SetLabel("Set drill file parameters");
    list.ok_button->Disable();
    for (size_t i = 0; i < entries.size(); ++i) {
        const double a = sizes[i][0], b = sizes[i][1], c = sizes[i][2], d = sizes[i][3];
        const std::string item = labels[i] + " X size:[" + fixed(a * u, 3) + " : " + fixed(b * u, 3) + "], Y size:[" +
                                 fixed(c * u, 3) + " : " + fixed(d * u, 3) + "]";
        list.list->Append(wxString::FromUTF8(item));
    }
    list.Layout();
    list.GetSizer()->Fit(&list);
    const int r = list.ShowModal();
    // Cancelling the list, or leaving it without a choice, falls back to the default format and
    // not to the settings passed in.
    if (r == wxID_CANCEL || list.selected_index < 0 || list.selected_index >= static_cast<int>(entries.size()))
        drill = entries[0];
    else
        drill = entries[static_cast<size_t>(list.selected_index)];
    if (off_copper) ask_drill_offset(path, drill, copper);
}

namespace {
// A converter run on a worker thread (behind "Please wait") may have to ask the user something (a
// drill file of unknown format, a message while the stack-up is built): the question is asked on
// the GUI thread, whose modal loop runs meanwhile, and the worker waits for the answer.
void ask_on_gui_thread(const std::function<void()>& ask) {
    // On the GUI thread a queued call could not run while this function waits for it, so the
    // question is asked directly. The same is done when there is no application object to queue it
    // on.
    if (wxIsMainThread() || wxTheApp == nullptr) {
        ask();
        return;
    }
    std::promise<void> answered;
    // The lambda may hold references to ask and answered because this function does not return
    // before the answer is set.
    wxTheApp->CallAfter([&] {
        try {
            ask();
            answered.set_value();
        } catch (...) {
            // An exception thrown by the question travels to the worker and is thrown again by
            // get().
            answered.set_exception(std::current_exception());
        }
    });
    answered.get_future().get();
}

void drill_format_dialog_on_gui_thread(const std::string& path, Drill_settings& drill, const Wizard_Data* wizard,
                                       const World* world) {
    ask_on_gui_thread([&] { drill_format_dialog(path, drill, wizard, world); });
}
}  // namespace

void install_drill_format_dialog() { set_drill_format_dialog(&drill_format_dialog_on_gui_thread); }

std::optional<World> run_new_project_wizard(wxWindow* parent, const std::string& design_file) {
    // Comes first because the constructor with a design file reads that file at once and may need
    // the drill question.
    install_drill_format_dialog();
    std::unique_ptr<New_project_wizard> wizard(design_file.empty() ? new New_project_wizard(parent)
                                                                   : new New_project_wizard(parent, design_file));
    if (wizard->ShowModal() != wxID_OK) return std::nullopt;
    wxWindow* w = wizard.get();
    // Building the stack-up runs the converter over every design file: it runs behind "Please
    // wait" so the window keeps repainting, and its messages are shown on the GUI thread.
    std::optional<World> world;
    run_with_please_wait(parent, "Building the stack-up from the design files", [&] {
        // The World is made inside the lambda, hence the optional that emplace fills. wizard stays
        // alive until the function returns, so its data and w remain valid while the worker uses
        // them.
        world.emplace(generate_stackup_from_wizard(wizard->data, [w](const std::string& text) {
            ask_on_gui_thread([&] {
                wxMessageDialog box(w, wxString::FromUTF8(text), "Message", wxOK | wxCENTRE);
                box.ShowModal();
            });
        }));
    });
    return world;
}
