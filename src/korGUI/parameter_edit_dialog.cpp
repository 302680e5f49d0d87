/*
 * Lets the user pick, for each sweepable quantity of the board, a From and a To value, and how
 * many simulations the sweep runs. The candidates are gathered from the modified stack-up and the
 * overworld's solvers, kept in the stack-up's parametric container, and copied into the dialog's
 * `parameters`, from which the grid and the list of modified entries are filled. Edits of either
 * column pass through one handler, which checks the text, stores it in inches and marks the entry
 * enabled when From and To differ. The grid must be filled before the list, because filling it is
 * what loads `parameters`.
 */
#include "korGUI/parameter_edit_dialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/statbox.h>

#include <cstdlib>

#include "cube_overworld.h"
#include "floating_random_walk.h"
#include "korGUI/file_row_property.h"
#include "overworld_manager.h"
#include "parametric_parameters.h"
#include "persistence/preferences.h"
#include "world.h"

namespace {

// Builds the candidate list anew on each call, so it follows the present stack-up and solvers.
// Each solver contributes its name, enabled flag and shrink/grow settings as one electrode.
std::vector<Parameter> collect(Overworld_manager& manager) {
    std::vector<Sweep_Electrode> electrodes;
    for (const Floating_Random_Walk& s : manager.get_overworld()->solvers)
        electrodes.push_back({s.name, s.enabled, s.shrink_grow.amount, s.shrink_grow.ignore_thinner_than,
                              s.shrink_grow.ignore_thicker_than});
    // The pixel size passed on is 1/dpi inches, so 1000 dpi gives 0.001; a dpi of zero or less
    // gives 0 instead of a division by zero.
    const double dpi = manager.get_active_stackup().dpi;
    std::vector<Parameter> fresh;
    collect_sweepable_parameters(manager.get_modified_stackup(), dpi > 0 ? 1.0 / dpi : 0.0, electrodes, fresh);
    return fresh;
}

// Lengths are shown in the unit of the preference.
double shown(const Parameter& p, double inches) { return p.is_length && !is_inches ? inches * 25.4 : inches; }

// A whole text read as a decimal number (C conventions); false for anything else.
bool parse_number(const wxString& text, double& value) {
    // The buffer is held in a variable because `end` points into it until the last check.
    const wxScopedCharBuffer b = text.utf8_str();
    if (b.length() == 0) return false;
    char* end = nullptr;
    value = std::strtod(b.data(), &end);
    // Both tests are needed: the first refuses text with no number at all, the second refuses
    // leftovers, so "1.5" passes while "1.5mm" stops at the m and fails.
    return end != b.data() && *end == '\0';
}

}  // namespace

// Updates the container's list in place, with the old entries at hand, and returns a copy;
// changing the returned entries leaves the container as it was.
std::vector<Parameter> refreshed_parameter_list(Overworld_manager& manager) {
    Parametric_Sim_Container& container = manager.get_modified_stackup().parametric;
    refresh_parameter_list(container.parameters, collect(manager));
    return container.parameters;
}

// Unlike the refresh, this hands over the fresh list without consulting the old entries, which is
// what Reload/Reset needs.
void rebuild_parameter_list(Overworld_manager& manager) {
    manager.get_modified_stackup().parametric.set_parameters(collect(manager));
}

parameter_edit_dialog::parameter_edit_dialog(Overworld_manager& m, wxWindow* parent, wxWindowID id, const wxString& title,
                                             const wxPoint& position, const wxSize& size)
    : wxDialog(parent, id, title, position, size, wxDEFAULT_DIALOG_STYLE, "dialog"), manager(m) {
    // Comes first because the fills at the end show lengths in the preferred unit.
    ensure_preferences_loaded();
    auto* box = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, "Parameters", wxDefaultPosition, wxDefaultSize, 0, "groupBox"),
                                     wxVERTICAL);
    grid_manager = new wxPropertyGridManager(box->GetStaticBox(), wxID_ANY, wxDefaultPosition, wxSize(500, 400),
                                             wxPG_SPLITTER_AUTO_CENTER, "wxPropertyGridManager");
    grid_manager->AddPage("Parametric parameters");
    box->Add(grid_manager, 2, wxEXPAND | wxALL, 5);
    modified_list = new wxListView(box->GetStaticBox(), wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT,
                                   wxDefaultValidator, "listCtrl");
    box->Add(modified_list, 1, wxEXPAND | wxALL, 5);
    auto* count_row = new wxBoxSizer(wxHORIZONTAL);
    count_row->Add(new wxStaticText(box->GetStaticBox(), wxID_ANY, "Number of simulations to perform:", wxDefaultPosition,
                                    wxDefaultSize, 0, "staticText"),
                   0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    const int count = static_cast<int>(manager.get_modified_stackup().parametric.get_number_of_simulations());
    simulation_count = new wxSpinCtrl(box->GetStaticBox(), wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                      wxSP_ARROW_KEYS | wxTE_PROCESS_ENTER, 2, 100, count, "wxSpinCtrl");
    count_row->Add(simulation_count, 0, wxALL, 5);
    box->Add(count_row, 0, wxEXPAND | wxALL, 5);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(box->GetStaticBox(), wxID_RESET, "Reload/Reset", wxDefaultPosition, wxDefaultSize, 0,
                              wxDefaultValidator, "button"),
                 0, wxALL, 5);
    buttons->AddStretchSpacer(1);
    buttons->Add(new wxButton(box->GetStaticBox(), wxID_OK, "OK", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button"),
                 0, wxALL, 5);
    buttons->Add(new wxButton(box->GetStaticBox(), wxID_CANCEL, "Cancel", wxDefaultPosition, wxDefaultSize, 0,
                              wxDefaultValidator, "button"),
                 0, wxALL, 5);
    box->Add(buttons, 0, wxEXPAND | wxALL, 5);
    SetSizer(box);
    box->Fit(this);
    box->SetSizeHints(this);

    Bind(wxEVT_PG_CHANGING, &parameter_edit_dialog::on_parameter_changing, this);
    refuse_repeated_edits(*grid_manager);
    Bind(wxEVT_PG_LABEL_EDIT_ENDING, &parameter_edit_dialog::on_parameter_changing, this);
    Bind(wxEVT_SPINCTRL, &parameter_edit_dialog::on_simulation_count, this);
    Bind(wxEVT_SPIN, &parameter_edit_dialog::on_simulation_count, this);
    Bind(wxEVT_BUTTON, &parameter_edit_dialog::on_button, this);

    fill_parameter_grid();
    fill_modified_list();
}

// Rebuilds every row from the container's list. Rows and `parameters` are replaced together, since
// a row finds its entry by index.
void parameter_edit_dialog::fill_parameter_grid() {
    wxPropertyGridPage* page = grid_manager->GetPage(0);
    page->Clear();
    grid_manager->SetColumnCount(3);
    grid_manager->ShowHeader(true);
    grid_manager->SetColumnTitle(0, "Parameter");
    grid_manager->SetColumnTitle(1, "From");
    grid_manager->SetColumnTitle(2, "To");
    parameters = refreshed_parameter_list(manager);
    std::map<std::string, wxPGProperty*> categories;
    for (size_t i = 0; i < parameters.size(); ++i) {
        const Parameter& p = parameters[i];
        // The reference writes a newly made category back into the map, so parameters sharing a
        // category land under one heading even when they are not adjacent in the list.
        wxPGProperty*& category = categories[p.category];
        if (category == nullptr) category = page->Append(new wxPropertyCategory(wxString::FromUTF8(p.category.c_str())));
        // The row's name is its index in `parameters`, which on_parameter_changing parses to find
        // the entry. The property's value is From.
        wxPGProperty* row = page->AppendIn(category, new wxFloatProperty(wxString::FromUTF8(p.label.c_str()),
                                                                         wxString::Format("%zu", i), shown(p, p.start)));
        // To is only the text of a cell, not part of the property's value, so it is edited through
        // the grid's label editor and arrives as column 2.
        grid_manager->GetGrid()->SetPropertyCell(row, 2, wxString::Format("%g", shown(p, p.end)));
        if (p.enabled) row->GetOrCreateCell(0).SetFgCol(*wxRED);
    }
    for (auto& [name, category] : categories) category->SetExpanded(false);
    grid_manager->GetGrid()->MakeColumnEditable(2, true);
    grid_manager->Layout();
}

void parameter_edit_dialog::fill_modified_list() {
    modified_list->ClearAll();
    modified_list->AppendColumn("Modified parameters", wxLIST_FORMAT_LEFT, wxLIST_AUTOSIZE);
    long n = 0;
    for (const Parameter& p : parameters) {
        if (!p.enabled) continue;
        wxString text = wxString::FromUTF8(p.label.c_str()) + " from " + wxString::Format("%g", shown(p, p.start)) + " to " +
                        wxString::Format("%g", shown(p, p.end));
        if (p.is_length) text += is_inches ? " (inches)" : " (mm)";
        modified_list->InsertItem(n++, text);
    }
    // With no rows there is no content to size the column by, so a fixed width is used.
    modified_list->SetColumnWidth(0, n > 0 ? wxLIST_AUTOSIZE : 180);
}

// Handles both columns: From arrives as a pending property value, To as text in the open label
// editor. A refused value is vetoed and leaves the entry unchanged.
void parameter_edit_dialog::on_parameter_changing(wxPropertyGridEvent& event) {
    event.SetCanVeto(true);
    wxPGProperty* row = event.GetProperty();
    long i = 0;
    // Category rows are named by their label, not by an index, so they drop out here.
    if (row == nullptr || !row->GetName().ToLong(&i)) return;
    if (i < 0 || static_cast<size_t>(i) >= parameters.size()) return;
    wxPropertyGrid* grid = grid_manager->GetGrid();
    Parameter& p = parameters[static_cast<size_t>(i)];
    // The property still holds its old value at this point; when From is the column being edited,
    // this text is replaced below by the pending one.
    wxString from_text = wxString::Format("%.14g", row->GetValue().GetDouble());
    wxString to_text = row->GetCell(2).GetText();
    const unsigned column = event.GetColumn();
    wxString text;
    if (column == 1) {
        const wxVariant pending = event.GetValue();
        text = pending.GetType() == "double" ? wxString::Format("%.14g", pending.GetDouble()) : pending.GetString();
    } else if (column == 2 && grid->GetLabelEditor() != nullptr) {
        text = grid->GetLabelEditor()->GetValue();
    } else {
        event.Veto();
        fill_modified_list();
        return;
    }
    double value = 0;
    if (!parse_number(text, value) || value < p.min || value > p.max) {
        event.Veto();
        fill_modified_list();
        return;
    }
    // Entries are kept in inches whatever the display: 0.254 typed in mm is stored as 0.01.
    const double inches = p.is_length && !is_inches ? value / 25.4 : value;
    if (column == 1) {
        p.start = inches;
        from_text = text;
    } else {
        p.end = inches;
        to_text = text;
    }
    // The texts are compared, not the stored numbers: From "0.2" with To "0.3" enables the entry,
    // while "0.2" in both disables it and turns the label black.
    p.enabled = from_text != to_text;
    row->GetOrCreateCell(0).SetFgCol(p.enabled ? *wxRED : *wxBLACK);
    // A repaint only: refreshing the property would end an open label edit.
    grid->Refresh();
    fill_modified_list();
}

void parameter_edit_dialog::on_simulation_count(wxSpinEvent& event) {
    // Goes into the stack-up's container at once, without waiting for OK. A negative position is
    // raised to 0 because the unsigned cast would turn it into a huge count.
    manager.get_modified_stackup().parametric.set_number_of_simulations(static_cast<uint64_t>(std::max(0, event.GetPosition())));
}

void parameter_edit_dialog::on_button(wxCommandEvent& event) {
    const int id = event.GetId();
    if (id == wxID_RESET) {
        rebuild_parameter_list(manager);
        fill_parameter_grid();
        fill_modified_list();
        return;
    }
    if (id != wxID_OK && id != wxID_CANCEL) return;
    wxPropertyGrid* grid = grid_manager->GetGrid();
    // A value still being typed is checked and stored first: a To in the label editor, then a
    // From. Ending a label edit from code sends no event, so the check is called here.
    if (grid->GetLabelEditor() != nullptr && grid->GetSelection() != nullptr) {
        wxPropertyGridEvent ending(wxEVT_PG_LABEL_EDIT_ENDING, grid->GetId());
        // The handler looks the entry up through the property and picks the To branch by column 2,
        // so both must be set by hand.
        ending.SetPropertyGrid(grid);
        ending.SetProperty(grid->GetSelection());
        ending.SetColumn(2);
        ending.SetEventObject(grid);
        on_parameter_changing(ending);
        // Ended only after the check, which reads the text from the open editor. An accepted text
        // is committed to the cell, so a From committed next is compared with the new To; a vetoed
        // one is discarded.
        grid->EndLabelEdit(!ending.WasVetoed());
    }
    grid->CommitChangesFromEditor();
    EndModal(id);
}
