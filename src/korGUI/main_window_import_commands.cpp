#include "korGUI/main_window_import_commands.h"

#include <stdlib.h>
#include <unistd.h>
#include <wx/busyinfo.h>
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "cube_overworld.h"
#include "import/gbrjob.h"
#include "import/gbrjob_world.h"
#include "import/ipc356.h"
#include "import/svg_parser.h"
#include "korGUI/gui_resources.h"
#include "korGUI/kor_gui_main_frame.h"
#include "korGUI/new_project_wizard.h"
#include "persistence/preferences.h"
#include "world.h"

// ---------------------------------------------------------------------------------------------
// Gerber job

void korGUIMainFrame::on_import_gerber_job(wxCommandEvent&) {
    if ((unsaved_changes || stackup_changed) && !ask_save_changes()) return;
    wxFileDialog dialog(this, _("Choose an .gbrjob file to open"), "", "",
                        _("gbrjob file (*.gbrjob)|*.gbrjob|All types (*.*)|*.*"), wxFD_OPEN);
    if (dialog.ShowModal() != wxID_OK) return;
    const std::string path = file_dialog_path(dialog).utf8_string();
    Gbrjob_reader reader(path);
    const Gbrjob job = reader.read_gbrjob();
    if (!job.ok) {
        wxMessageBox("Failed to parse job file, possibly not a valid gbrjob file?", "Message", wxOK, this);
        return;
    }
    if (!job.skipped_paths.empty()) {
        std::string list;
        for (const std::string& p : job.skipped_paths) list += "\n" + p;
        wxMessageBox(wxString::FromUTF8("The job names files outside its own folder; they were not read:" + list),
                     "Message", wxOK, this);
    }
    std::cout << gerber_job_summary(job) << std::flush;
    install_drill_format_dialog();
    {
        wxBusyCursor busy;
        get_modified_stackup() = build_world_from_gerber_job(job, 600.0);
    }
    // Set without restyling the button: "Apply Changes" goes ahead without its no-change question.
    stackup_changed = true;
    wxCommandEvent apply(wxEVT_MENU);
    apply.SetString("keep_view");
    on_apply_changes(apply);
}

// ---------------------------------------------------------------------------------------------
// IPC-356 netlist

IPC_356_dialog::IPC_356_dialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                               const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    property_grid = new wxPropertyGrid(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0);
    sizer->Add(property_grid, 1, wxEXPAND | wxALL, 5);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    ok_button = new wxButton(this, wxID_OK, "OK");
    cancel_button = new wxButton(this, wxID_CANCEL, "Cancel");
    buttons->Add(ok_button, 0, wxALL, 5);
    buttons->Add(cancel_button, 0, wxALL, 5);
    sizer->Add(buttons, 0, wxEXPAND);
    SetSizer(sizer);
    Layout();
}

bool import_electrode_names_from_ipc356(korGUIMainFrame& window) {
    wxFileDialog file(&window, _("Choose an IPC-356 file to open"), "", "", _("IPC file|*.ipc"), wxFD_OPEN);
    if (file.ShowModal() != wxID_OK) return false;
    IPC_356_parser parser;
    if (!parser.parse_file(file_dialog_path(file).utf8_string())) {
        wxMessageBox("The file could not be read, possibly not a valid IPC file?", "Message", wxOK, &window);
        return false;
    }
    // Layers that hold electrodes from a design file, top first.
    const World& active = window.get_active_stackup();
    std::vector<int64_t> candidates;
    wxArrayString labels;
    for (size_t i = active.layers.size(); i-- > 0;) {
        const Layer& l = active.layers[i];
        if (l.via_drill_layer || l.hidden || l.source_path.empty()) continue;
        const size_t sep = l.source_path.find_last_of("/\\");
        const std::string name = sep == std::string::npos ? l.source_path : l.source_path.substr(sep + 1);
        candidates.push_back(static_cast<int64_t>(i));
        labels.Add(wxString::FromUTF8("Layer " + std::to_string(i) + " : " + name));
    }
    IPC_356_dialog dialog(&window, wxID_ANY, "Name  electrodes from IPC-356 file", wxDefaultPosition,
                          wxSize(wxDefaultCoord, 400), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    wxArrayInt values;
    for (size_t k = 0; k < candidates.size(); ++k) values.Add(static_cast<int>(k));
    for (size_t k = 0; k < candidates.size(); ++k) {
        auto* row = new wxEnumProperty("IPC layer " + std::to_string(k + 1), std::to_string(k), labels, values,
                                       static_cast<int>(k));
        dialog.property_grid->Append(row);
    }
    if (dialog.ShowModal() != wxID_OK) return false;
    std::vector<int64_t> layer_of_code, codes;
    for (size_t k = 0; k < candidates.size(); ++k) {
        wxPGProperty* row = dialog.property_grid->GetPropertyByName(std::to_string(k));
        const long choice = row != nullptr ? row->GetValue().GetLong() : static_cast<long>(k);
        layer_of_code.push_back(choice >= 0 && static_cast<size_t>(choice) < candidates.size()
                                    ? candidates[static_cast<size_t>(choice)]
                                    : -1);
        codes.push_back(static_cast<int64_t>(k));
    }
    Cube_Overworld* world = window.get_overworld();
    if (world != nullptr) parser.name_electrodes(*world, layer_of_code, codes);
    wxQueueEvent(&window, new wxCommandEvent(rebuild_queue_list_event, 0));
    wxQueueEvent(&window, new wxCommandEvent(rebuild_results_event, 0));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Diamond pattern

namespace {

// The built-in pattern question: line counts and the three lengths of a diamond line in the
// display unit.
class Basic_pattern_dialog : public wxDialog {
public:
    explicit Basic_pattern_dialog(wxWindow* parent)
        : wxDialog(parent, wxID_ANY, "Create new touch surface pattern", wxDefaultPosition, wxDefaultSize,
                   wxDEFAULT_DIALOG_STYLE) {
        ensure_preferences_loaded();
        unit = is_inches ? 1.0 : 25.4;
        const wxString suffix = is_inches ? " (in)" : " (mm)";
        auto* grid = new wxFlexGridSizer(2, 5, 5);
        auto spin = [&](const wxString& label, const char* name, int value) {
            grid->Add(new wxStaticText(this, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
            auto* s = new wxSpinCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 1, 1000,
                                     value, name);
            grid->Add(s, 1, wxEXPAND);
            return s;
        };
        auto text = [&](const wxString& label, const char* name, double inches) {
            grid->Add(new wxStaticText(this, wxID_ANY, label + suffix), 0, wxALIGN_CENTER_VERTICAL);
            auto* t = new wxTextCtrl(this, wxID_ANY, wxString::FromCDouble(inches * unit), wxDefaultPosition,
                                     wxDefaultSize, 0, wxDefaultValidator, name);
            grid->Add(t, 1, wxEXPAND);
            return t;
        };
        const Touch_Surface_Pattern pattern;
        x_count = spin("Number of X lines:", "x_count", pattern.x_sensor_count);
        y_count = spin("Number of Y lines:", "y_count", pattern.y_sensor_count);
        diameter = text("Sensor diameter:", "diameter", pattern.sensor_diameter);
        trace = text("Connecting trace width:", "trace", pattern.connecting_trace_width);
        gap = text("Sensor gap:", "gap", pattern.sensor_gap);
        auto* top = new wxBoxSizer(wxVERTICAL);
        top->Add(grid, 1, wxEXPAND | wxALL, 10);
        top->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 5);
        SetSizerAndFit(top);
        Bind(wxEVT_BUTTON, &Basic_pattern_dialog::on_ok, this, wxID_OK);
    }

    // The pattern the controls describe; false when a length is not a positive number or the
    // trace is not narrower than the sensor.
    bool read(Touch_Surface_Pattern& pattern) const {
        double d = 0, t = 0, g = 0;
        const bool ok = read_leading_double(diameter->GetValue().utf8_string().c_str(), d) &&
                        read_leading_double(trace->GetValue().utf8_string().c_str(), t) &&
                        read_leading_double(gap->GetValue().utf8_string().c_str(), g);
        if (!ok || !(d > 0) || !(t > 0) || !(g >= 0) || !(t < d)) return false;
        pattern.x_sensor_count = x_count->GetValue();
        pattern.y_sensor_count = y_count->GetValue();
        pattern.sensor_diameter = static_cast<float>(d / unit);
        pattern.connecting_trace_width = static_cast<float>(t / unit);
        pattern.sensor_gap = static_cast<float>(g / unit);
        return true;
    }

private:
    void on_ok(wxCommandEvent& event) {
        Touch_Surface_Pattern p;
        if (!read(p)) {
            wxMessageBox("Please enter positive lengths, the trace narrower than the sensor.", "Message", wxOK, this);
            return;
        }
        event.Skip();
    }

    double unit = 1.0;
    wxSpinCtrl* x_count = nullptr;
    wxSpinCtrl* y_count = nullptr;
    wxTextCtrl* diameter = nullptr;
    wxTextCtrl* trace = nullptr;
    wxTextCtrl* gap = nullptr;
};

Pattern_dialog_runner& pattern_dialog_runner() {
    static Pattern_dialog_runner runner;
    return runner;
}

// A private folder for the pattern drawing (no name another user could plant or guess); the
// folder and what is in it go when the command ends, whichever way it ends.
struct Private_temp_folder {
    Private_temp_folder() {
        std::string t = (wxFileName::GetTempDir() + "/KorvelXXXXXX").utf8_string();
        if (mkdtemp(t.data()) != nullptr) path = t;
    }
    ~Private_temp_folder() {
        if (path.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    Private_temp_folder(const Private_temp_folder&) = delete;
    Private_temp_folder& operator=(const Private_temp_folder&) = delete;
    std::string path;
};

}  // namespace

void set_pattern_dialog_runner(Pattern_dialog_runner runner) { pattern_dialog_runner() = std::move(runner); }

std::optional<Touch_Surface_Pattern> run_pattern_dialog(wxWindow* parent) {
    if (pattern_dialog_runner()) return pattern_dialog_runner()(parent);
    Basic_pattern_dialog dialog(parent);
    Touch_Surface_Pattern pattern;
    if (dialog.ShowModal() != wxID_OK || !dialog.read(pattern)) return std::nullopt;
    return pattern;
}

void korGUIMainFrame::on_new_diamond_pattern(wxCommandEvent& event) {
    if ((unsaved_changes || stackup_changed) && !ask_save_changes()) return;
    const std::optional<Touch_Surface_Pattern> pattern = run_pattern_dialog(this);
    if (!pattern) return;
    Private_temp_folder folder;
    const std::string path = folder.path + "/Korvel_pattern.dxf";
    if (folder.path.empty() || !pattern->store_as_dxf(path)) {
        wxMessageBox(wxString::FromUTF8("Could not write the pattern drawing " + path + "\n" +
                                        (folder.path.empty() ? std::string(strerror(errno)) : "")),
                     "Message", wxOK, this);
        return;
    }
    std::optional<World> world = run_new_project_wizard(this, path);
    if (!world) return;  // cancelled: project, flags and title stay
    unsaved_changes = false;
    set_stackup_changed(false);
    project_path.clear();
    opened_project_path.clear();
    SetTitle(get_window_title());
    get_modified_stackup() = std::move(*world);
    stackup_changed = true;
    on_apply_changes(event);
}
