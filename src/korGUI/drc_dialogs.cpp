#include "korGUI/drc_dialogs.h"
#include "korGUI/file_row_property.h"

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/propgrid.h>
#include <wx/propgrid/props.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <cmath>
#include <cstdio>
#include <map>

#include "cube_overworld.h"
#include "editing/drc_run.h"
#include "korGUI/gui_resources.h"
#include "korGUI/progress_dialog_with_thread.h"
#include "persistence/preferences.h"

namespace {

// A row name that is, as a whole, a decimal integer.
bool whole_number(const wxString& text, long& value) {
    if (text.empty()) return false;
    for (auto c : text)
        if (c < '0' || c > '9') return false;
    return text.ToLong(&value);
}

// Shows the rule's picture, or none when the key has no readable picture.
void show_picture(wxStaticBitmap* picture, const std::string& key) {
    const wxString path = key.empty() ? wxString() : drc_picture_path(key);
    wxImage image;
    wxLogNull quiet;  // a damaged picture is simply not shown
    if (!path.empty() && image.LoadFile(path, wxBITMAP_TYPE_ANY) && image.IsOk())
        picture->SetBitmap(wxBitmap(image));
    else
        picture->SetBitmap(wxNullBitmap);
}

void build_lower_half(wxDialog* self, wxBoxSizer* sizer, wxTextCtrl*& description, wxStaticBitmap*& picture) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    description = new wxTextCtrl(self, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE,
                                 wxDefaultValidator, "text");
    row->Add(description, 1, wxEXPAND, 0);
    picture = new wxStaticBitmap(self, wxID_ANY, wxNullBitmap, wxDefaultPosition, wxSize(191, 191), 0, "staticBitmap");
    row->Add(picture, 0, wxALL, 5);
    sizer->Add(row, 1, wxEXPAND, 0);
}

}  // namespace

const std::string& drc_recommendation_text(const std::string& rule_key) {
    static const std::map<std::string, std::string> texts = {
        {"keep_out",
         "Recommended to maintain a minimum 0.25 mm gap between DavUvedo sensor traces and other signals to optimize "
         "sensor capacitance."},
        {"check_angles", "Sharp edges are not recommended for touch sensors."},
        {"sensor_max_size",
         "Size of sensor element higher than 15 min is not recommended, except for proximity sensing. See DavUvedo "
         "Design Guide for details."},
        {"sensor_min_size",
         "Size of sensor element lower than 5 min is not recommended. See DavUvedo Design Guide for details."},
        {"max_trace_width", "Recommended size for trace connecting sensor to chip is 7 mils."},
        {"max_trace_length",
         "Maximum recommended trace length to connected CSD (self-rud) sensor chip is 300 mm. Consider using CSX "
         "(Mutual-rud) sensing method for long trace designs."},
        {"max_number_of_via",
         "Recommended to limit number of via holes on sensor trace to 2, to optimize sensor capacitance."},
    };
    static const std::string none;
    const auto it = texts.find(rule_key);
    return it == texts.end() ? none : it->second;
}

wxString drc_picture_path(const std::string& rule_key) {
    const wxString name = "DRC/" + wxString::FromUTF8(rule_key) + ".png";
    const wxString here = "resources/" + name;
    if (wxFileName::FileExists(here)) return here;
    const wxString folder = resources_folder();
    if (!folder.empty() && wxFileName::FileExists(folder + "/" + name)) return folder + "/" + name;
    return wxString();
}

// ---- results -------------------------------------------------------------------------------

drc_dialog::drc_dialog(Drc_Violation_Sets* sets_, wxWindow* parent, wxWindowID id, const wxString& title,
                       const wxPoint& position, const wxSize& size)
    : wxDialog(parent, id, title, position, size, wxDEFAULT_DIALOG_STYLE, "dialog"), sets(sets_) {
    sizer = new wxBoxSizer(wxVERTICAL);
    grid = new wxPropertyGrid(this, wxID_ANY, wxDefaultPosition, wxSize(500, 300), wxPG_SPLITTER_AUTO_CENTER,
                              "wxPropertyGrid");
    sizer->Add(grid, 2, wxEXPAND, 0);
    build_lower_half(this, sizer, description, picture);
    description->SetValue(
        "Select an electrode to highlight all DRC failures in the 3D/2D view. Expand the item to explore each "
        "failure.");
    SetSizerAndFit(sizer);
    grid->Bind(wxEVT_PG_SELECTED, &drc_dialog::on_property_selected, this);
    Bind(wxEVT_CLOSE_WINDOW, &drc_dialog::on_close, this);
}

void drc_dialog::clear_results() { grid->Clear(); }

void drc_dialog::populate_results(uint64_t electrode, const std::string& electrode_name, const std::string& rule_key,
                                  int32_t handle) {
    const wxString row_name = "electrode_" + std::to_string(electrode);
    wxPGProperty* row = grid->GetPropertyByName(row_name);
    if (!row) row = grid->Append(new wxStringProperty(wxString::FromUTF8(electrode_name), row_name, wxEmptyString));
    grid->AppendIn(row, new wxStringProperty(wxString::FromUTF8(rule_key), std::to_string(handle),
                                             "Select to see location in 2D/3D view"));
    grid->SetPropertyValue(row, wxString(violation_count_text(row->GetChildCount())));
    grid->Collapse(row);
}

void drc_dialog::show_clean_run(const std::vector<std::string>& checked_rules, size_t checked_electrodes) {
    const bool nothing = checked_rules.empty() || checked_electrodes == 0;
    const wxString value = checked_rules.empty()       ? wxString("every design rule is switched off")
                           : checked_electrodes == 0 ? wxString("no electrode is enabled")
                                                     : wxString::Format("%zu rule(s) on %zu electrode(s) passed",
                                                                        checked_rules.size(), checked_electrodes);
    wxPGProperty* row =
        grid->Append(new wxStringProperty(nothing ? "Nothing checked" : "No violations found", "clean_run", value));
    if (!nothing)
        for (const std::string& key : checked_rules)
            grid->AppendIn(row, new wxStringProperty(wxString::FromUTF8(key), "checked_" + key, "passed"));
    grid->Expand(row);
}

void drc_dialog::hide_all_sets() {
    if (!sets) return;
    for (size_t i = 0; i < sets->size(); ++i) sets->set_visible(static_cast<int32_t>(i), false);
}

void drc_dialog::on_property_selected(wxPropertyGridEvent& event) {
    hide_all_sets();
    wxPGProperty* p = event.GetProperty();
    if (!p) return;
    long n = 0;
    if (sets) {
        if (whole_number(p->GetBaseName(), n)) {
            sets->set_visible(static_cast<int32_t>(n), true);
        } else {
            for (unsigned i = 0; i < p->GetChildCount(); ++i)
                if (whole_number(p->Item(i)->GetBaseName(), n)) sets->set_visible(static_cast<int32_t>(n), true);
        }
    }
    const std::string label = p->GetLabel().ToStdString();
    const std::string& text = drc_recommendation_text(label);
    if (!text.empty()) {
        description->SetValue(wxString::FromUTF8(text));
        show_picture(picture, label);
    } else {
        picture->SetBitmap(wxNullBitmap);
    }
    Fit();
}

void drc_dialog::on_close(wxCloseEvent& event) {
    hide_all_sets();
    event.Skip();  // the default handling hides the dialog; its rows stay for the next show
}

// ---- editor --------------------------------------------------------------------------------

drc_edit_dialog::drc_edit_dialog(const Drc_Container& rules_, wxWindow* parent, wxWindowID id, const wxString& title,
                                 const wxPoint& position, const wxSize& size)
    : wxDialog(parent, id, title, position, size, wxDEFAULT_DIALOG_STYLE, "dialog"), rules(rules_) {
    sizer = new wxBoxSizer(wxVERTICAL);
    grid = new wxPropertyGrid(this, wxID_ANY, wxDefaultPosition, wxSize(500, 400), wxPG_SPLITTER_AUTO_CENTER,
                              "wxPropertyGrid");
    sizer->Add(grid, 2, wxEXPAND, 0);
    build_lower_half(this, sizer, description, picture);
    description->SetValue("Select an item to view a description.");
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer(1);
    buttons->Add(new wxButton(this, wxID_OK, "OK", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button"),
                 0, wxALL, 5);
    buttons->Add(
        new wxButton(this, wxID_CANCEL, "Cancel", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button"),
        0, wxALL, 5);
    sizer->Add(buttons, 0, wxEXPAND, 0);
    SetSizerAndFit(sizer);
    populate();
    // A refused value is explained by the editor's own message, not by a second one of the grid,
    // and the row goes back to its value: a refused text left in the editor would be validated
    // again, with the message again, whenever the focus leaves it (to Cancel, to another row, on
    // closing), and the dialog could not be left without correcting it first.
    grid->SetValidationFailureBehavior(wxPG_VFB_BEEP);
    grid->Bind(wxEVT_PG_CHANGING, &drc_edit_dialog::on_property_changing, this);
    refuse_repeated_edits(*grid);
    grid->Bind(wxEVT_PG_CHANGED, &drc_edit_dialog::on_property_changed, this);
    grid->Bind(wxEVT_PG_SELECTED, &drc_edit_dialog::on_property_selected, this);
}

void drc_edit_dialog::populate() {
    grid->Clear();
    ensure_preferences_loaded();
    const bool inches = is_inches;
    const wxString suffix = inches ? " (in)" : " (mm)";
    const double scale = inches ? 1.0 : 25.4;
    auto rule = [&](const char* name, const char* label, bool on) {
        return grid->Append(new wxBoolProperty(label, name, on));
    };
    auto length = [&](wxPGProperty* parent, const char* name, const wxString& label, double inches_value) {
        grid->AppendIn(parent, new wxFloatProperty(label + suffix, name, inches_value * scale));
    };
    auto* p = rule("sensor_max_size", "Sensor Max Size", rules.sensor_max_size);
    length(p, "sensor_max_size_val", "sensor_max_size", rules.sensor_max_size_val);
    p = rule("sensor_min_size", "Sensor Min Size", rules.sensor_min_size);
    length(p, "sensor_min_size_val", "sensor_min_size", rules.sensor_min_size_val);
    p = rule("max_trace_width", "Max Trace Width", rules.max_trace_width);
    length(p, "max_trace_width_val", "Max trace width val", rules.max_trace_width_val);
    p = rule("max_trace_length", "Max Trace Length", rules.max_trace_length);
    length(p, "max_trace_length_val", "Max trace length val", rules.max_trace_length_val);
    p = rule("max_number_of_via", "Max Number of Via", rules.max_number_of_via);
    grid->AppendIn(p, new wxIntProperty("Max Number of Via val", "max_number_of_via_val", rules.max_number_of_via_val));
    p = rule("keep_out", "Keep out", rules.keep_out);
    length(p, "keep_out_min_same", "Min keep away same layer", rules.keep_out_min_same);
    length(p, "keep_out_min_diff", "Min keep away other layer", rules.keep_out_min_diff);
    p = rule("angle", "Minimum corner angle", rules.angle);
    grid->AppendIn(p, new wxFloatProperty("Minimum angle", "angle_deg", rules.angle_deg));
    grid->SetPropertyAttributeAll(wxPG_BOOL_USE_CHECKBOX, true);
    grid->CollapseAll();
}

std::string drc_edit_dialog::value_problem(const std::string& name, const wxVariant& value) const {
    const bool is_count = name == "max_number_of_via.max_number_of_via_val";
    const bool is_angle = name == "angle.angle_deg";
    // A trace may meander: its length is not bounded by the board.
    const bool board_bound = name != "max_trace_length.max_trace_length_val" && !is_angle && !is_count;
    if (name.find('.') == std::string::npos) return {};  // the rules' on/off boxes
    double v = 0.0;
    if (is_count) {
        long n = 0;
        if (!value.Convert(&n)) return "the value is not a number";
        v = static_cast<double>(n);
    } else if (!value.Convert(&v)) {
        return "the value is not a number";
    }
    if (!std::isfinite(v)) return "the value must be a finite number";
    if (v < 0) return "the value must not be negative";
    if (is_angle && v > 180.0) return "an angle is at most 180 degrees";
    ensure_preferences_loaded();
    const double scale = is_inches ? 1.0 : 25.4;
    if (board_bound && std::isfinite(board_size) && board_size > 0 && v > board_size * scale * (1 + 1e-12)) {
        char text[128];
        std::snprintf(text, sizeof text, "%g %s is larger than the board (%g %s)", v, is_inches ? "in" : "mm",
                      board_size * scale, is_inches ? "in" : "mm");
        return text;
    }
    return {};
}

void drc_edit_dialog::on_property_changing(wxPropertyGridEvent& event) {
    wxPGProperty* p = event.GetProperty();
    if (!p) return;
    const std::string problem = value_problem(p->GetName().utf8_string(), event.GetValue());
    if (problem.empty()) return;
    // The row keeps its old value; the message names the field.
    event.Veto();
    // A text typed but not entered is validated again when the focus leaves the grid, also once
    // the dialog has ended (Cancel, the close box) or while it goes: by then every edit is
    // discarded, and there is nothing to refuse or explain.
    wxWindow* cancel = FindWindow(wxID_CANCEL);
    if (!IsModal() || IsBeingDeleted() || grid->IsBeingDeleted() || (cancel != nullptr && wxWindow::FindFocus() == cancel))
        return;
    wxString field = p->GetLabel();
    if (p->GetParent() && !p->GetParent()->IsRoot()) field = p->GetParent()->GetLabel() + " / " + field;
    wxMessageDialog box(this, field + ": " + wxString::FromUTF8(problem) + ".", "Edit design rules",
                        wxOK | wxICON_WARNING | wxCENTRE);
    box.ShowModal();
    // The editor still holds the refused text, marked as changed: once the grid is done with
    // this refusal, it shows the row's value again and has nothing left to commit.
    const wxString name = p->GetName();
    CallAfter([this, name] {
        wxPGProperty* row = grid->GetPropertyByName(name);
        if (row == nullptr || grid->GetSelection() != row) return;
        grid->RefreshEditor();
        grid->EditorsValueWasNotModified();
    });
}

void drc_edit_dialog::on_property_changed(wxPropertyGridEvent& event) {
    wxPGProperty* p = event.GetProperty();
    if (!p) return;
    const std::string name = p->GetName().ToStdString();
    const wxVariant v = p->GetValue();
    std::map<std::string, bool*> flags = {
        {"sensor_max_size", &rules.sensor_max_size}, {"sensor_min_size", &rules.sensor_min_size},
        {"max_trace_width", &rules.max_trace_width}, {"max_trace_length", &rules.max_trace_length},
        {"max_number_of_via", &rules.max_number_of_via}, {"keep_out", &rules.keep_out},
        {"angle", &rules.angle}};
    std::map<std::string, double*> lengths = {
        {"sensor_max_size.sensor_max_size_val", &rules.sensor_max_size_val},
        {"sensor_min_size.sensor_min_size_val", &rules.sensor_min_size_val},
        {"max_trace_width.max_trace_width_val", &rules.max_trace_width_val},
        {"max_trace_length.max_trace_length_val", &rules.max_trace_length_val},
        {"keep_out.keep_out_min_same", &rules.keep_out_min_same},
        {"keep_out.keep_out_min_diff", &rules.keep_out_min_diff}};
    if (auto f = flags.find(name); f != flags.end()) {
        *f->second = v.GetBool();
    } else if (auto l = lengths.find(name); l != lengths.end()) {
        ensure_preferences_loaded();
        *l->second = is_inches ? v.GetDouble() : v.GetDouble() / 25.4;
    } else if (name == "max_number_of_via.max_number_of_via_val") {
        rules.max_number_of_via_val = static_cast<int32_t>(v.GetLong());
    } else if (name == "angle.angle_deg") {
        rules.angle_deg = v.GetDouble();
    }
}

void drc_edit_dialog::on_property_selected(wxPropertyGridEvent& event) {
    wxPGProperty* p = event.GetProperty();
    if (!p) return;
    if (p->GetChildCount() == 0 && p->GetParent() && !p->GetParent()->IsRoot()) p = p->GetParent();
    std::string name = p->GetName().ToStdString();
    if (name == "angle") name = "check_angles";
    const std::string& text = drc_recommendation_text(name);
    if (!text.empty()) {
        description->SetValue(wxString::FromUTF8(text));
        show_picture(picture, name);
    } else {
        picture->SetBitmap(wxNullBitmap);
    }
    Fit();
}

// ---- commands ------------------------------------------------------------------------------

bool run_design_rule_checks(wxWindow* parent, const Cube_Overworld& world, Drc_Violation_Sets& sets,
                            drc_dialog*& dialog) {
    // On a worker thread: large rules on a fine raster take a while, and the window keeps
    // drawing (the view reads `sets`, so the run fills sets of its own).
    Drc_Check_Job job(world);
    Progress_Dialog_With_Thread progress(&job, "Design rule check", "Design rule check", "Checking design rules...",
                                         100, parent, wxPD_APP_MODAL | wxPD_CAN_ABORT | wxPD_AUTO_HIDE);
    progress.ShowModal();
    if (progress.job_exception) std::rethrow_exception(progress.job_exception);
    // A cancelled run leaves the last complete results as they were.
    if (!job.finished || progress.start_failed) return false;
    sets.take_sets_of(std::move(job.sets));
    if (!dialog) dialog = new drc_dialog(&sets, parent, wxID_ANY, "Design rule check results");
    dialog->clear_results();
    for (const auto& e : job.results.electrodes)
        for (const auto& r : e.rules) dialog->populate_results(e.number, e.name, r.rule_key, r.handle);
    // An empty list would not tell a clean board from a run that checked nothing.
    if (job.results.electrodes.empty())
        dialog->show_clean_run(job.results.checked_rules, job.results.checked_electrodes);
    dialog->Show();
    return true;
}

bool edit_design_rules(wxWindow* parent, Drc_Container& rules, double board_size) {
    drc_edit_dialog dialog(rules, parent, wxID_ANY, "Edit design rules");
    dialog.board_size = board_size;
    if (dialog.ShowModal() != wxID_OK) return false;
    rules = dialog.rules;
    return true;
}
