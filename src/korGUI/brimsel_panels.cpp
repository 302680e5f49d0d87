/*
 * Collects the settings of a configuration through a property grid, text fields and a dialog, and
 * shows stored configurations in a second panel. Edits go straight into the
 * edited_brimsel_configuration of the overworld, reached through main_window, so that pointer must
 * be set before the grid and button handlers run. Choosing a file on a line's row fills that
 * line's IBIS buffer, and the choice rows then nest below it: component, pin and, where needed,
 * model selector. Adding checks the fields and appends a copy of the edited configuration to
 * brimsel_configurations. The display panel later reads one entry of that list by
 * configuration_index.
 */
#include "korGUI/brimsel_panels.h"
#include "korGUI/file_row_property.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/propgrid/propgrid.h>
#include <wx/propgrid/props.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/settings.h>
#include <wx/textctrl.h>

#include <charconv>
#include <cmath>
#include <iostream>

#include "cube_overworld.h"
#include "debug_output.h"
#include "ibis/ibis_reader.h"
#include "ibis/ibis_writer.h"
#include "korGUI/kor_gui_main_frame.h"

wxDEFINE_EVENT(configuration_changed_event, wxCommandEvent);

namespace {

const wxColour kValid(255, 255, 255);
const wxColour kInvalid(255, 160, 160);

// Shows the result of a check in the field itself. The style is reapplied from 0 to the last
// position so that text already typed is covered too, not just the control's background.
void mark(wxTextCtrl* text, bool valid) {
    text->SetBackgroundColour(valid ? kValid : kInvalid);
    text->SetStyle(0, text->GetLastPosition(), text->GetDefaultStyle());
    text->Refresh();
}

// The whole text is a number (leading blanks allowed, nothing after it), read in the C locale.
bool whole_number(const wxString& text, double& value) {
    // Works on a copy, so the field's own text keeps its blanks. A text of blanks only becomes
    // empty here and is refused, and a trailing space or tab is refused as well: " 5" passes, "5 "
    // does not.
    wxString t = text;
    t.Trim(false);
    if (t.empty() || t.Last() == ' ' || t.Last() == '\t') return false;
    return t.ToCDouble(&value);
}

// A frequency in GHz the engine can divide by.
bool frequency_value(const wxString& text, double& value) {
    // The parse comes first, so value is inspected only after it was read. The finite test is
    // needed because a C-locale parse can accept words such as "inf" or "nan"; zero and negative
    // numbers are refused too.
    return whole_number(text, value) && std::isfinite(value) && value > 0.0;
}

// Wrap(-1) turns line wrapping off. The parent window owns the control, so callers never delete
// it.
wxStaticText* label(wxWindow* parent, const wxString& text) {
    auto* t = new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0, "staticText");
    t->Wrap(-1);
    return t;
}

// Converts to UTF-8 bytes, the counterpart of the wxString::FromUTF8 calls that bring stored names
// back into the grid.
std::string narrow(const wxString& s) { return std::string(s.utf8_str()); }

// The heading row of a file's name and revision under its file row. The grid takes categories
// only at the top or under other categories, so it is a read-only text row with that label and
// name, in the category colours.
wxPGProperty* add_file_heading(wxPropertyGrid* grid, wxPGProperty* file, const wxString& label) {
    // The heading's text is also its property name, so it becomes one dotted segment in the full
    // name of each row below it. brimsel_line_of copes with that by reading only what precedes the
    // first dot.
    wxPGProperty* p = grid->AppendIn(file, new wxStringProperty(label, label, wxEmptyString));
    p->ChangeFlag(wxPG_PROP_READONLY, true);
    p->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    return p;
}

}  // namespace

// ---- simplified IBIS dialog ----------------------------------------------------------------

wxString ibis_preset_edge_time(int index) {
    // Indexed by the position in the dialog's preset list, so both lists must keep the same order
    // and length. Slot 0 stands for "Custom" and is never divided by.
    static const double frequencies[] = {0, 100e6, 200e6, 500e6, 1e9, 2e9, 5e9, 10e9, 20e9, 50e9};
    // Also catches the -1 that a choice control reports when nothing is selected.
    if (index < 1 || index > 9) return wxString();
    // One tenth of the period in ns, as "%g" writes it in the C locale whatever the user's locale.
    char text[32];
    // For index 3, 0.1 / 500e6 * 1e9 gives 0.2 and the text "0.2". Six significant digits hide
    // binary rounding noise. to_chars writes no terminating zero, so the length has to come from
    // the returned end pointer.
    const auto r = std::to_chars(text, text + sizeof text, 0.1 / frequencies[index] * 1e9, std::chars_format::general, 6);
    return wxString(text, static_cast<size_t>(r.ptr - text));
}

custom_IBIS::custom_IBIS(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                         const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style, "dialog") {
    SetSizeHints(wxDefaultSize, wxDefaultSize);
    auto* outer = new wxBoxSizer(wxHORIZONTAL);
    auto* column = new wxBoxSizer(wxVERTICAL);
    // Cells fill row by row across three columns (caption, control, unit), so the order of the Add
    // calls is the layout. A row with nothing in a column still needs a filler, or later cells
    // shift left.
    auto* grid = new wxFlexGridSizer(0, 3, 0, 0);
    grid->SetFlexibleDirection(wxBOTH);
    grid->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);
    auto cell_label = [&](const wxString& text) { grid->Add(label(this, text), 0, wxALIGN_RIGHT | wxALL, 5); };
    auto cell = [&](wxWindow* w) { grid->Add(w, 0, wxALL, 5); };
    auto field = [&](const wxString& text) {
        return new wxTextCtrl(this, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "text");
    };
    cell_label("Preconfigured:");
    // The position of each entry is the index passed to ibis_preset_edge_time; inserting or moving
    // one here means changing the frequency table there.
    const wxString presets[] = {"Custom", "100 MHz", "200 MHz", "500 MHz", "1 GHz",
                                "2 GHz",  "5 GHZ",   "10 GHz",  "20 GHz",  "50 GHz"};
    m_preset_choice = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 10, presets, 0,
                                   wxDefaultValidator, "choice");
    m_preset_choice->SetSelection(0);
    cell(m_preset_choice);
    cell(label(this, wxEmptyString));
    // Holds the address of a member pointer, so the loop below can create each control and store
    // it in its member in one pass.
    struct Row {
        const char* label;
        wxTextCtrl** field;
        const char* value;
        const char* unit;
    };
    // The units are captions only: the typed numbers are handed to write_simplified_ibis without
    // scaling.
    const Row rows[] = {
        {"L_pkg:", &m_L_pkg_text, "2.5", "nH"},
        {"R_pkg:", &m_R_pkg_text, "1", "Ohm"},
        {"C_pkg:", &m_C_pkg_text, "1", "Pf"},
        {"C_comp:", &m_C_comp_text, "10", "pF"},
        {"VCC:", &m_VCC_text, "3.3", "V"},
        {"POWER_clamp:", &m_POWER_clamp_text, "0.5", "I at V = VCC + 1V"},
        {"GND_clamp:", &m_GND_clamp_text, "0.5", "I at V = -1V"},
        {"Pullup:", &m_pullup_text, "0.02", "I at V = VCC + 1V"},
        {"Pulldown:", &m_pulldown_text, "0.02", "I at V = -1V"},
        {"T from H to L:", &m_T_H_to_L_text, "0.01", "ns"},
        {"T from L to H:", &m_T_L_to_H_text, "0.01", "ns"},
    };
    for (const Row& r : rows) {
        cell_label(r.label);
        *r.field = field(r.value);
        cell(*r.field);
        cell(label(this, r.unit));
    }
    // An empty first cell puts OK in the second column and Cancel in the third.
    grid->Add(label(this, wxEmptyString), 0, wxALL, 5);
    // The standard ids wxID_OK and wxID_CANCEL let wxDialog close itself and return the id from
    // ShowModal, which is why neither button has a handler here.
    m_ok_button = new wxButton(this, wxID_OK, "OK", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button");
    cell(m_ok_button);
    m_cancel_button =
        new wxButton(this, wxID_CANCEL, "Cancel", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button");
    cell(m_cancel_button);
    column->Add(grid, 1, wxEXPAND, 5);
    outer->Add(column, 1, wxEXPAND, 5);
    SetSizer(outer);
    Layout();
    outer->Fit(this);
    Centre(wxBOTH);
}

// Callers rely on the positions as well as the pointers: on_generate_simplified_ibis treats 7 and
// 8 as pullup and pulldown. A reordering must be made in both places.
std::array<wxTextCtrl*, 11> custom_IBIS::fields() const {
    return {m_L_pkg_text,   m_R_pkg_text,       m_C_pkg_text,    m_C_comp_text, m_VCC_text,      m_POWER_clamp_text,
            m_GND_clamp_text, m_pullup_text, m_pulldown_text, m_T_H_to_L_text, m_T_L_to_H_text};
}

// wxID_ANY matches a selection in whichever wxChoice the dialog holds; the preset list is the only
// one, so a second choice control would need its own id here.
wxBEGIN_EVENT_TABLE(custom_IBIS_implementation, custom_IBIS)
    EVT_CHOICE(wxID_ANY, custom_IBIS_implementation::on_preset_choice)
wxEND_EVENT_TABLE()

void custom_IBIS_implementation::on_preset_choice(wxCommandEvent&) {
    // An empty result means "Custom": the times already typed are left alone. Otherwise both edges
    // get the same time, which can still be edited separately afterwards.
    const wxString t = ibis_preset_edge_time(m_preset_choice->GetSelection());
    if (t.empty()) return;
    m_T_H_to_L_text->SetValue(t);
    m_T_L_to_H_text->SetValue(t);
}

// ---- new-configuration panel ---------------------------------------------------------------

Brimsel_New_Config::Brimsel_New_Config(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                                       long style, const wxString& name)
    : wxPanel(parent, id, pos, size, style, name) {
    // Nests the controls as panel, notebook, page, then grid and fields. Each window is owned by
    // its parent and each sizer by the window or sizer it is set on, so the member pointers are
    // plain references and nothing is deleted by hand.
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    notebook = new wxAuiNotebook(this, wxID_ANY, wxDefaultPosition, wxSize(600, 1600),
                                 wxAUI_NB_TAB_SPLIT | wxAUI_NB_TAB_MOVE | wxAUI_NB_SCROLL_BUTTONS);
    page = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* page_sizer = new wxBoxSizer(wxVERTICAL);
    property_grid = new wxPropertyGrid(page, wxID_ANY);
    page_sizer->Add(property_grid, 1, wxEXPAND | wxALL, 5);
    auto* grid = new wxFlexGridSizer(0, 3, 0, 0);
    grid->SetFlexibleDirection(wxBOTH);
    grid->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);
    auto add = [&](wxWindow* w) { grid->Add(w, 0, wxALL, 5); };
    auto spacer = [&] { grid->Add(0, 0, 1, wxEXPAND, 5); };
    auto text = [&] { return new wxTextCtrl(page, wxID_ANY, wxEmptyString); };
    add(label(page, "Sine wave sweep:"));
    add(sine_wave_sweep_check = new wxCheckBox(page, wxID_ANY, wxEmptyString));
    spacer();
    add(label(page, "Total power loss:"));
    add(total_power_loss_check = new wxCheckBox(page, wxID_ANY, wxEmptyString));
    add(label(page, wxEmptyString));
    add(label(page, wxEmptyString));
    add(label(page, "Frequency from:"));
    add(frequency_from_text = text());
    add(label(page, "GHz"));
    add(label(page, "Frequency to:"));
    add(frequency_to_text = text());
    add(label(page, "GHz"));
    add(label(page, "Frequency:"));
    add(frequency_text = text());
    add(label(page, "GHz"));
    add(label(page, "Name of configuration:"));
    add(configuration_name_text = text());
    spacer();
    add(generate_simplified_ibis_button = new wxButton(page, wxID_ANY, "Generate simplified IBIS"));
    spacer();
    add(add_button = new wxButton(page, wxID_ANY, "Add"));
    page_sizer->Add(grid, 1, wxEXPAND, 5);
    page->SetSizer(page_sizer);
    page->Layout();
    page_sizer->Fit(page);
    notebook->AddPage(page, "New configuration ...", false);
    row->Add(notebook, 1, wxEXPAND | wxALL, 0);
    sizer->Add(row, 1, wxEXPAND, 0);
    SetSizer(sizer);
    Layout();
    sizer->Fit(this);
    // Bound through lambdas so the overrides of a derived panel run.
    property_grid->Bind(wxEVT_PG_CHANGED, [this](wxPropertyGridEvent& e) { on_property_grid_changed(e); });
    // The changing event arrives before the grid commits a value and can be vetoed, which is what
    // lets a derived panel refuse a file.
    property_grid->Bind(wxEVT_PG_CHANGING, [this](wxPropertyGridEvent& e) { on_property_grid_changing(e); });
    refuse_repeated_edits(*property_grid);
    add_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { on_add(e); });
    generate_simplified_ibis_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { on_generate_simplified_ibis(e); });
}

Brimsel_New_Config::~Brimsel_New_Config() = default;

// The base handlers only pass their events on with Skip, so a plain Brimsel_New_Config leaves them
// to further processing. Overrides decide for themselves whether to do so.
void Brimsel_New_Config::on_property_grid_changed(wxPropertyGridEvent& event) { event.Skip(); }
void Brimsel_New_Config::on_property_grid_changing(wxPropertyGridEvent& event) { event.Skip(); }
void Brimsel_New_Config::on_add(wxCommandEvent& event) { event.Skip(); }
void Brimsel_New_Config::on_generate_simplified_ibis(wxCommandEvent& event) { event.Skip(); }

// Returns a reference into the overworld, so writes through it change the shared edited
// configuration at once, before Add is pressed. main_window starts as null and must be set first.
Brimsel_Configuration_container& Brimsel_New_Config_Implementation::current_config() {
    return main_window->get_overworld()->edited_brimsel_configuration;
}

// A snapshot by value: later edits in the panel do not show in it, and changes to it do not reach
// the panel.
Brimsel_Configuration_container Brimsel_New_Config_Implementation::current_config_copy() { return current_config(); }

// Index 0 is where the base constructor puts the "New configuration ..." page; the veto keeps it
// from being closed. The test goes by index, not by page pointer.
void Brimsel_New_Config_Implementation::on_page_close(wxAuiNotebookEvent& event) {
    if (event.GetSelection() == 0) event.Veto();
}

void Brimsel_New_Config_Implementation::on_erase_background(wxEraseEvent&) {}
void Brimsel_New_Config_Implementation::on_configuration_changed(wxCommandEvent&) {}
// Nothing is left to do after the commit, because on_property_grid_changing has already stored the
// choice and rebuilt the child rows.
void Brimsel_New_Config_Implementation::on_property_grid_changed(wxPropertyGridEvent&) {}

// wxPostEvent queues the event, so its listeners run after the current grid or button handler has
// returned and not in the middle of a change to the rows.
void Brimsel_New_Config_Implementation::closing_step() {
    wxCommandEvent changed(configuration_changed_event, 0);
    wxPostEvent(this, changed);
    property_grid->Refresh();
}

// Checks the frequencies, then the name, and stops at the first bad field, so one press marks at
// most one field as invalid. Nothing is added to the list until every test has passed.
void Brimsel_New_Config_Implementation::on_add(wxCommandEvent&) {
    const wxString name = configuration_name_text->GetValue();
    // The values of the mode not in use stay 0 and are stored that way: a sweep has frequency 0,
    // and a single frequency has both sweep limits 0.
    double f = 0, from = 0, to = 0;
    const bool sweep = sine_wave_sweep_check->GetValue();
    const bool loss = total_power_loss_check->GetValue();
    if (sweep) {
        const bool from_ok = frequency_value(frequency_from_text->GetValue(), from);
        mark(frequency_from_text, from_ok);
        if (!from_ok) return;
        // Equal limits are refused because they span no range. The order is not checked, so a
        // sweep from 5 down to 1 is accepted.
        const bool to_ok = frequency_value(frequency_to_text->GetValue(), to) && to != from;
        mark(frequency_to_text, to_ok);
        if (!to_ok) return;
    } else {
        const bool ok = frequency_value(frequency_text->GetValue(), f);
        mark(frequency_text, ok);
        if (!ok) return;
    }
    Brimsel_Configuration_container& config = current_config();
    // The edited name is replaced before the duplicate test, so a refused name stays edited.
    config.name = narrow(name);
    for (const auto& stored : main_window->get_overworld()->brimsel_configurations)
        if (stored.name == config.name) {
            // The comparison is exact on the UTF-8 bytes, so names that differ only in case count
            // as different.
            mark(configuration_name_text, false);
            return;
        }
    mark(configuration_name_text, true);
    // The fields are in GHz and the configuration holds Hz: "2.5" is stored as 2.5e9.
    config.frequency = f * 1e9;
    config.frequency_from = from * 1e9;
    config.frequency_to = to * 1e9;
    config.sine_wave_sweep = sweep;
    config.total_power_loss = loss;
    // The list gets a copy. The edited configuration stays as it is, so a further Add under a new
    // name starts from the same files and selections.
    main_window->get_overworld()->brimsel_configurations.push_back(config);
    wxCommandEvent changed(configuration_changed_event, 0);
    wxPostEvent(this, changed);
}

// Turns the name of a grid row into an index for the per-line lists. "Output" and everything below
// it give 0, "Input #3.Heading.Component" gives 3, and a name of neither form gives -1.
int64_t brimsel_line_of(const wxString& full_name) {
    if (full_name.StartsWith("Output")) return 0;
    wxString rest;
    if (!full_name.StartsWith("Input #", &rest)) return -1;
    // Full names of nested rows are joined with dots, so the first segment alone carries the line
    // number.
    rest = rest.BeforeFirst('.');
    const std::string text = narrow(rest);
    // Reads optional blanks, one optional sign and a run of digits, and ignores what follows:
    // "Input #2x" gives 2 and "Input #+4" gives 4.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t j = i;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    const size_t digits = j;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    // Without at least one digit std::stoll would have nothing to convert.
    if (j == digits) return -1;
    try {
        const long long v = std::stoll(text.substr(i, j - i));
        // Bounds the number to what a signed 32-bit integer can hold; "Input #-2" ends here as -1.
        // A run of digits too long even for long long makes stoll throw, and the handler below
        // gives the same answer.
        if (v < 0 || v > 0x7fffffff) return -1;
        return v;
    } catch (const std::exception&) {
        return -1;
    }
}

// Applies a pending edit to the configuration and rebuilds the rows below the edited one. The new
// value must be taken from the event, since the property itself still holds the old one at this
// point.
void Brimsel_New_Config_Implementation::on_property_grid_changing(wxPropertyGridEvent& event) {
    wxPGProperty* changed = event.GetProperty();
    if (!changed) return;
    int64_t line = -1;
    // Climbs from the edited row until a name identifies the line. GetName includes the names of
    // the parents, so a nested row usually matches on the first step.
    for (wxPGProperty* p = changed; p && !p->IsRoot(); p = p->GetParent()) {
        const wxString full = p->GetName();
        if (full == "<Root>") return;
        if (full.StartsWith("Output") || full.StartsWith("Input #")) {
            line = brimsel_line_of(full);
            if (line < 0) return;
            break;
        }
    }
    if (line < 0) return;
    Brimsel_Configuration_container& c = current_config();
    const size_t L = static_cast<size_t>(line);
    // The five lists are separate and could differ in length, so the line has to exist in each of
    // them before one is indexed.
    if (L >= c.ibis_files.size() || L >= c.selected_component.size() || L >= c.selected_pin.size() ||
        L >= c.selected_model.size() || L >= c.selected_model_selector.size()) {
        closing_step();
        return;
    }
    // A row directly under the root is a file row and its value is a path; deeper rows hold
    // choices, told apart by base name below.
    if (changed->GetParent() && changed->GetParent()->IsRoot()) {
        load_ibis_into_line(event, L);
        return;
    }
    const wxString name = changed->GetBaseName();
    const IBIS& ibis = c.ibis_files[L].ibis;
    // In the choice lists value 0 is the "Select ..." prompt and real entries count from 1, so v -
    // 1 is the index into the parsed data: picking the third component gives v = 3 and index 2.
    const long v = event.GetValue().GetLong();
    if (name == "Component") {
        // The pin row, and any model selector under it, belongs to the previous component, so it
        // is removed and the pin index cleared before the new component is looked at.
        changed->DeleteChildren();
        c.selected_pin[L] = -1;
        if (v >= 1 && static_cast<size_t>(v) <= ibis.components.size()) {
            c.selected_component[L] = static_cast<int32_t>(v - 1);
            wxPGChoices pins;
            pins.Add("Select pin...", 0);
            int k = 1;
            for (const auto& pin : ibis.components[static_cast<size_t>(v - 1)].pins) {
                wxString text;
                // A pin is shown as all of its tokens in file order, each followed by a space and
                // a tab.
                for (const auto& t : pin.tokens) text += wxString::FromUTF8(t) + " \t";
                pins.Add(text, k++);
            }
            // Appending under the component row makes the pin row its child, so the DeleteChildren
            // above removes it on the next change.
            property_grid->AppendIn(changed, new wxEnumProperty("Pin", "Pin", pins, 0));
        } else {
            c.selected_component[L] = -1;
        }
        property_grid->Refresh();
    } else if (name == "Pin") {
        changed->DeleteChildren();
        // -1 means nothing selected. Both indices are cleared first, so a pin whose name matches
        // no model or selector leaves no result from the pin chosen before.
        c.selected_model[L] = -1;
        c.selected_model_selector[L] = -1;
        const int32_t comp = c.selected_component[L];
        if (v < 1 || comp < 0 || static_cast<size_t>(comp) >= ibis.components.size() ||
            static_cast<size_t>(v) > ibis.components[static_cast<size_t>(comp)].pins.size()) {
            closing_step();
            return;
        }
        c.selected_pin[L] = static_cast<int32_t>(v - 1);
        const IBIS_Pin& pin = ibis.components[static_cast<size_t>(comp)].pins[static_cast<size_t>(v - 1)];
        // The third token of an IBIS pin line names its model. A line with fewer tokens leaves
        // both indices at -1.
        if (pin.tokens.size() >= 3) {
            const std::string& m = pin.tokens[2];
            debug_out() << m << std::endl;
            // The name may belong to a model or to a model selector, so both lists are searched.
            // The loops do not stop at a match: if a name occurs twice, the last one wins.
            for (size_t i = 0; i < ibis.models.size(); ++i)
                if (ibis.models[i].model_name == m) c.selected_model[L] = static_cast<int32_t>(i);
            for (size_t i = 0; i < ibis.model_selectors.size(); ++i)
                if (ibis.model_selectors[i].name == m) c.selected_model_selector[L] = static_cast<int32_t>(i);
            debug_out() << "current_config().selected_model[idx] " << c.selected_model[L] << std::endl;
            debug_out() << "current_config().selected_model_selector[idx] " << c.selected_model_selector[L]
                        << std::endl;
        }
        // A selector only offers candidates, so the user has to pick one in a further row. Its
        // choices keep the order of the entries, which the Model Selector branch depends on when
        // it turns v back into an index.
        if (c.selected_model_selector[L] >= 0) {
            wxPGChoices models;
            models.Add("Select IBIS model...", 0);
            int k = 1;
            for (const auto& e : ibis.model_selectors[static_cast<size_t>(c.selected_model_selector[L])].entries)
                models.Add(wxString::FromUTF8(e.first), k++);
            property_grid->AppendIn(changed, new wxEnumProperty("Model Selector", "Model Selector", models, 0));
        }
    } else if (name == "Model Selector") {
        c.selected_model[L] = -1;
        const int32_t s = c.selected_model_selector[L];
        // The prompt or an index out of range leaves the model at -1. Otherwise the first member
        // of the entry is the model name, which is looked up among the parsed models.
        if (s >= 0 && static_cast<size_t>(s) < ibis.model_selectors.size() && v >= 1 &&
            static_cast<size_t>(v) <= ibis.model_selectors[static_cast<size_t>(s)].entries.size()) {
            const std::string& m = ibis.model_selectors[static_cast<size_t>(s)].entries[static_cast<size_t>(v - 1)].first;
            for (size_t i = 0; i < ibis.models.size(); ++i)
                if (ibis.models[i].model_name == m) c.selected_model[L] = static_cast<int32_t>(i);
        }
    }
    closing_step();
}

// Parses the chosen file, then builds its heading and component rows and fills the buffer of line
// L. The caller has already checked that L is in range.
void Brimsel_New_Config_Implementation::load_ibis_into_line(wxPropertyGridEvent& event, size_t L) {
    wxPGProperty* file = event.GetProperty();
    file->DeleteChildren();
    const wxString path = event.GetValue().GetString();
    const std::string p = narrow(path);
    debug_out() << p << std::endl;
    debug_out() << "Parsing " << p << std::endl;
    // Parsing goes into a local object, so a refused file leaves the line's stored buffer
    // untouched.
    IBIS_Parser parsed;
    std::string error;
    const bool ok = load_ibis_file(p, parsed, error);
    debug_out() << parsed.lines.size() << " lines" << std::endl;
    // Both the loader's result and the parser's own validity flag must agree before the file is
    // used.
    if (!ok || !parsed.is_valid) {
        // A file with problems would make a silently wrong driver: refused, naming the first one.
        wxString message = "The file does not appear to be a valid IBIS file";
        if (!error.empty()) message += "\n" + wxString::FromUTF8(error);
        event.Veto();
        // The grid's own validation record (the one the event points to while the grid
        // validates): shown as any failed validation is.
        wxPGValidationInfo& info = property_grid->GetValidationInfo();
        info.SetFailureBehavior(wxPG_VFB_STAY_IN_PROPERTY | wxPG_VFB_BEEP | wxPG_VFB_SHOW_MESSAGEBOX);
        info.SetFailureMessage(message);
        return;
    }
    const IBIS& ibis = parsed.ibis;
    const wxString category = wxString::FromUTF8(ibis.file_name + " " + ibis.file_rev);
    wxPGProperty* cat = add_file_heading(property_grid, file, category);
    wxPGChoices components;
    components.Add("Select component...", 0);
    // Numbering from 1 after the prompt matches the v - 1 used when the component row changes.
    int k = 1;
    for (const auto& comp : ibis.components) components.Add(wxString::FromUTF8(comp.name), k++);
    property_grid->AppendIn(cat, new wxEnumProperty("Component", "Component", components, 0));
    IBIS_Parser& target = current_config().ibis_files[L];
    target.is_valid = parsed.is_valid;
    // The path is kept as the buffer's name; the display panel shows it as the value of the file
    // row.
    target.name = p;
    target.lines = parsed.lines;
    target.ibis = parsed.ibis;
    property_grid->Refresh();
    closing_step();
}

// Turns the eleven numbers of the dialog into one IBIS model and puts it on every line of the
// edited configuration.
void Brimsel_New_Config_Implementation::on_generate_simplified_ibis(wxCommandEvent&) {
    debug_out() << 99 << " clicked " << std::endl;
    custom_IBIS_implementation dialog(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                      wxDEFAULT_DIALOG_STYLE);
    // The dialog lives on the stack, so its controls still exist after ShowModal returns and can
    // be read here.
    if (dialog.ShowModal() == wxID_OK) {
        debug_out() << "OK" << std::endl;
        std::array<double, 11> v{};
        bool all_numbers = true;
        const auto fields = dialog.fields();
        // Runs through all fields without stopping at a bad one, so each gets its own mark. A
        // single bad number is enough to leave the configuration unchanged.
        for (size_t i = 0; i < fields.size(); ++i) {
            const bool ok = whole_number(fields[i]->GetValue(), v[i]) && std::isfinite(v[i]);
            mark(fields[i], ok);
            all_numbers = all_numbers && ok;
        }
        // A driver strength of -1/50 S cancels the 50-ohm fixture's conductance: the waveform
        // would divide by zero.
        for (size_t i : {size_t{7}, size_t{8}})
            if (all_numbers && 1.0 / 50.0 + v[i] == 0.0) {
                // The test is for exact cancellation: "-0.02" gives 0.02 - 0.02 = 0 and is
                // refused, while -0.021 passes.
                mark(fields[i], false);
                all_numbers = false;
            }
        if (all_numbers) {
            // The values are passed in the order of fields(), and the generated IBIS text is
            // parsed in memory, so the lines receive the same kind of data as from a loaded file.
            IBIS_Parser parser(write_simplified_ibis(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10]));
            debug_out() << "Ibis generated" << std::endl;
            Brimsel_Configuration_container& c = current_config();
            for (size_t L = 0; L < c.ibis_files.size(); ++L) {
                IBIS_Parser& t = c.ibis_files[L];
                t.is_valid = parser.is_valid;
                t.name = parser.name;
                t.lines = parser.lines;
                t.ibis = parser.ibis;
                // Index 0 selects the first component, pin and model. Each list has its own size
                // check because it may be shorter than ibis_files.
                if (L < c.selected_component.size()) c.selected_component[L] = 0;
                if (L < c.selected_pin.size()) c.selected_pin[L] = 0;
                if (L < c.selected_model.size()) c.selected_model[L] = 0;
            }
            debug_out() << c.ibis_files.size() << "\n"
                        << c.selected_component.size() << "\n"
                        << c.selected_pin.size() << "\n"
                        << c.selected_model.size() << std::endl;
        }
    }
    // Reached after Cancel and after refused numbers too, so a listener must not take the event as
    // proof that something changed.
    closing_step();
}

// ---- configuration panel -------------------------------------------------------------------

Brimsel_Configuration::Brimsel_Configuration(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                                             const wxSize& size, long style, const wxString& name)
    : wxPanel(parent, id, pos, size, style, name) {
    auto* outer = new wxBoxSizer(wxVERTICAL);
    notebook = new wxAuiNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0);
    configuration_page = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel");
    auto* page_sizer = new wxBoxSizer(wxVERTICAL);
    property_grid = new wxPropertyGrid(configuration_page, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0,
                                       "wxPropertyGrid");
    page_sizer->Add(property_grid, 1, wxEXPAND | wxALL, 5);
    configuration_page->SetSizer(page_sizer);
    configuration_page->Layout();
    page_sizer->Fit(configuration_page);
    notebook->AddPage(configuration_page, "Configuration", false);
    outer->Add(notebook, 1, wxEXPAND | wxALL, 5);
    SetSizer(outer);
    Layout();
    // Bound through a lambda so that the call is virtual and reaches the override of a derived
    // panel.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) { on_size(e); });
}

Brimsel_Configuration::~Brimsel_Configuration() = default;

// Skip lets wxPanel go on with its default size handling, which lays out the sizer.
void Brimsel_Configuration::on_size(wxSizeEvent& event) { event.Skip(); }

Brimsel_Configuration_Implementation::~Brimsel_Configuration_Implementation() = default;

void Brimsel_Configuration_Implementation::on_size(wxSizeEvent&) {}

// Builds the grid rows and one tab per line for the entry at configuration_index. It appends
// without clearing anything, so it is meant to run once per panel, after main_window and the index
// are set.
void Brimsel_Configuration_Implementation::populate_based_on_brimsel_confgiguration_containers() {
    debug_out() << 194 << " populate_based_on_brimsel_confgiguration_containers" << std::endl;
    const auto& configs = main_window->get_overworld()->brimsel_configurations;
    // A stale index or per-line lists of unequal length show nothing rather than read past them.
    if (configuration_index < 0 || static_cast<size_t>(configuration_index) >= configs.size()) return;
    const Brimsel_Configuration_container& C = configs[static_cast<size_t>(configuration_index)];
    // A longer model list is harmless; only a shorter one would be read past its end in the loop
    // below.
    if (C.selected_model.size() < C.ibis_files.size()) return;
    for (size_t i = 0; i < C.ibis_files.size(); ++i) {
        const IBIS_Parser& P = C.ibis_files[i];
        // Uses the same names as brimsel_line_of understands: index 0 is the output, index 1 is
        // "Input #1".
        const wxString line = i == 0 ? wxString("Output") : wxString::Format("Input #%zu", i);
        wxPGProperty* file = property_grid->Append(new File_Row_Property(line, line, wxString::FromUTF8(P.name)));
        const wxString category = wxString::FromUTF8(P.ibis.file_name + " revision " + P.ibis.file_rev);
        wxPGProperty* cat = add_file_heading(property_grid, file, category);
        // A negative or out-of-range index means that no model is chosen, and the line then shows
        // just its file and heading.
        const int32_t k = C.selected_model[i];
        if (k >= 0 && static_cast<size_t>(k) < P.ibis.models.size()) {
            const wxString model = wxString::FromUTF8(P.ibis.models[static_cast<size_t>(k)].model_name);
            wxPGProperty* row = property_grid->AppendIn(cat, new wxStringProperty(model, "Model", model));
            // Disabling the three rows makes them display only.
            file->Enable(false);
            cat->Enable(false);
            row->Enable(false);
        }
    }
    for (size_t i = 0; i < C.ibis_files.size(); ++i) {
        // The tabs count from 2 for the first input, one more than the grid rows.
        const wxString caption = i == 0 ? wxString("Output") : wxString::Format("Input #%zu", i + 1);
        auto* page = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel");
        auto* s = new wxBoxSizer(wxVERTICAL);
        auto* bitmap = new wxStaticBitmap(page, wxID_ANY, wxNullBitmap, wxDefaultPosition, wxDefaultSize, 0, "staticBitmap");
        // Tabs are created in line order, so line_bitmaps[i] belongs to line i. The pages own the
        // controls; the vector only refers to them and must not delete them. Each starts with an
        // empty bitmap.
        line_bitmaps.push_back(bitmap);
        s->Add(bitmap, 1, wxEXPAND | wxALL, 5);
        page->SetSizer(s);
        page->Layout();
        s->Fit(page);
        notebook->AddPage(page, caption, false);
    }
    debug_out() << 242 << " populate_based_on_brimsel_confgiguration_containers" << std::endl;
}
