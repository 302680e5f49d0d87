/*
 * Three menu imports that end in changes to the main window's project. The Gerber job and the
 * diamond pattern each build a whole World, move it into the modified stack-up, set
 * stackup_changed and call on_apply_changes directly. Up to that move, a cancel or a reported
 * failure leaves the current project as it was. The IPC-356 import builds no stack-up: it names
 * electrodes in the existing overworld from parsed test points and a layer mapping chosen by the
 * user, then queues events to rebuild the views.
 */
#include "korGUI/main_window_import_commands.h"

#include <stdlib.h>
#include <unistd.h>
#include <wx/busyinfo.h>
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cube_overworld.h"
#include "debug_output.h"
#include "import/gbrjob.h"
#include "import/gbrjob_world.h"
#include "import/ipc356.h"
#include "korGUI/gui_resources.h"
#include "korGUI/kor_gui_main_frame.h"
#include "korGUI/new_project_wizard.h"
#include "korGUI/progress_dialog_with_thread.h"
#include "korGUI/pattern_dialog.h"
#include "persistence/project_limits.h"
#include "world.h"
#include "temporary_file.h"

// ---------------------------------------------------------------------------------------------
// Gerber job

void korGUIMainFrame::on_import_gerber_job(wxCommandEvent&) {
    if ((unsaved_changes || stackup_changed) && !ask_save_changes()) return;
    wxFileDialog dialog(this, _("Choose an .gbrjob file to open"), "", "",
                        _("gbrjob file (*.gbrjob)|*.gbrjob|All types (*.*)|*.*"), wxFD_OPEN);
    if (dialog.ShowModal() != wxID_OK) return;
    // Held as UTF-8, which is why each message that contains it is converted back with
    // wxString::FromUTF8.
    const std::string path = file_dialog_path(dialog).utf8_string();
    // Reading the job lists its folder and measures every file with the converter: on a worker
    // behind "Please wait", as the wizard does, so that the window keeps repainting; a drill
    // format question is asked on the GUI thread meanwhile.
    install_drill_format_dialog();
    Gbrjob job;
    // The worker fills job by reference, so the result may be read only once this call has
    // returned.
    run_with_please_wait(this, "Reading the Gerber job", [&] { job = Gbrjob_reader(path).read_gbrjob(); });
    if (!job.ok) {
        wxMessageBox(job.error.empty() ? wxString("Failed to parse job file, possibly not a valid gbrjob file?")
                                       : wxString::FromUTF8(path + "\n\n" + job.error),
                     "Message", wxOK, this);
        return;
    }
    if (!job.skipped_paths.empty()) {
        std::string list;
        // The reasons are matched to the paths by index and may be fewer; a path without a reason
        // is listed alone.
        for (size_t i = 0; i < job.skipped_paths.size(); ++i)
            list += "\n" + job.skipped_paths[i] + (i < job.skipped_reasons.size() ? ": " + job.skipped_reasons[i] : "");
        wxMessageBox(wxString::FromUTF8(path + "\n\nThe job names files that are not read; they were left out:" + list),
                     "Message", wxOK, this);
    }
    // Neither skipped nor missing files stop the import; the stack-up is built from what the job
    // still offers.
    if (!job.missing_paths.empty()) {
        std::string list;
        for (const std::string& p : job.missing_paths) list += "\n" + p;
        wxMessageBox(wxString::FromUTF8(path + "\n\nThe job names files that are missing from its folder:" + list),
                     "Message", wxOK, this);
    }
    // The job's layer listing is for the developer; the user sees the stack-up it builds.
    if (verbose_output()) debug_out() << gerber_job_summary(job) << std::flush;
    // Optional, so that the worker constructs the World in place and nothing has to be built
    // beforehand.
    std::optional<World> world;
    run_with_please_wait(this, "Building the stack-up from the Gerber job",
                         [&] { world.emplace(build_world_from_gerber_job(job, 600.0)); });
    // What the project could not be opened with again is refused before it replaces the stack-up.
    if (const std::string why = project_limits::world_refusal(*world); !why.empty()) {
        wxMessageBox(wxString::FromUTF8(path + "\n\nThe job's stack-up cannot be used: " + why), "Message", wxOK, this);
        return;
    }
    // From here the edited stack-up is replaced. The World has been moved from, so later steps
    // must use get_modified_stackup() instead.
    get_modified_stackup() = std::move(*world);
    if (const std::string add = gbrjob_files_to_add(job); !add.empty())
        wxMessageBox(wxString::FromUTF8(path + "\n\n" + add), "Layer files to add", wxOK, this);
    // Set without restyling the button: "Apply Changes" goes ahead without its no-change question.
    stackup_changed = true;
    // The handler is called directly, not queued, so the apply runs before this command returns.
    // The string travels with the event.
    wxCommandEvent apply(wxEVT_MENU);
    apply.SetString("keep_view");
    on_apply_changes(apply);
}

// ---------------------------------------------------------------------------------------------
// IPC-356 netlist

IPC_356_dialog::IPC_356_dialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                               const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
    // The grid has proportion 1 and takes all spare height when the dialog is resized; the button
    // row keeps its own height.
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    property_grid = new wxPropertyGrid(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0);
    sizer->Add(property_grid, 1, wxEXPAND | wxALL, 5);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    // The stock ids let wxDialog end ShowModal() with wxID_OK or wxID_CANCEL by itself, so no
    // button handlers are bound.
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
    const std::string path = file_dialog_path(file).utf8_string();
    if (!parser.parse_file(path)) {
        wxMessageBox(parser.failure_text(), "Message", wxOK, &window);
        return false;
    }
    // Unreadable test points are reported but do not end the import; the others can still name
    // electrodes.
    if (!parser.problems.empty()) {
        std::string text = path + "\n\n" + std::to_string(parser.problems.size()) +
                           " test point(s) could not be read and name no electrode:";
        // The list is capped to keep the message box small: 15 problems give 12 lines and "... and
        // 3 more", while exactly 12 give no closing line.
        const size_t shown = std::min<size_t>(parser.problems.size(), 12);
        for (size_t k = 0; k < shown; ++k) text += "\n" + parser.problems[k];
        if (shown < parser.problems.size())
            text += "\n... and " + std::to_string(parser.problems.size() - shown) + " more";
        wxMessageBox(wxString::FromUTF8(text), "Test points left out", wxOK, &window);
    }
    // Layers that hold electrodes from a design file, top first.
    const World& active = window.get_active_stackup();
    std::vector<int64_t> candidates;
    wxArrayString labels;
    // Counts down safely with an unsigned index: three layers are visited as 2, 1, 0, and an empty
    // stack-up not at all.
    for (size_t i = active.layers.size(); i-- > 0;) {
        const Layer& l = active.layers[i];
        if (l.via_drill_layer || l.hidden || l.source_path.empty()) continue;
        // Accepts both separators, so a path stored on either kind of system is cut to its file
        // name.
        const size_t sep = l.source_path.find_last_of("/\\");
        const std::string name = sep == std::string::npos ? l.source_path : l.source_path.substr(sep + 1);
        // Candidates and labels grow together, so one position serves both. If only layers 1 and 3
        // of a stack-up qualify, candidates is {3, 1}.
        candidates.push_back(static_cast<int64_t>(i));
        labels.Add(wxString::FromUTF8("Layer " + std::to_string(i) + " : " + name));
    }
    IPC_356_dialog dialog(&window, wxID_ANY, "Name  electrodes from IPC-356 file", wxDefaultPosition,
                          wxSize(wxDefaultCoord, 400), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    wxArrayInt values;
    // A choice's value is its position in candidates, not the stack-up layer index.
    for (size_t k = 0; k < candidates.size(); ++k) values.Add(static_cast<int>(k));
    for (size_t k = 0; k < candidates.size(); ++k) {
        // Row k is shown counting from 1 but named from 0, the name it is looked up by after OK.
        // It starts at choice k, so "IPC layer 1" proposes the topmost candidate.
        auto* row = new wxEnumProperty("IPC layer " + std::to_string(k + 1), std::to_string(k), labels, values,
                                       static_cast<int>(k));
        dialog.property_grid->Append(row);
    }
    if (dialog.ShowModal() != wxID_OK) return false;
    std::vector<int64_t> layer_of_code, codes;
    for (size_t k = 0; k < candidates.size(); ++k) {
        wxPGProperty* row = dialog.property_grid->GetPropertyByName(std::to_string(k));
        const long choice = row != nullptr ? row->GetValue().GetLong() : static_cast<long>(k);
        // Turns the chosen position into a layer index, or -1 when out of range. With candidates
        // {3, 1} and the two rows swapped, layer_of_code becomes {1, 3} beside codes {0, 1}.
        layer_of_code.push_back(choice >= 0 && static_cast<size_t>(choice) < candidates.size()
                                    ? candidates[static_cast<size_t>(choice)]
                                    : -1);
        codes.push_back(static_cast<int64_t>(k));
    }
    Cube_Overworld* world = window.get_overworld();
    if (world != nullptr)
        if (const std::string note = parser.name_electrodes(*world, layer_of_code, codes).note(path); !note.empty())
            wxMessageBox(wxString::FromUTF8(note), "Test points naming nothing", wxOK, &window);
    // wxQueueEvent takes ownership of the events and they are handled later from the event loop,
    // after the names are in place.
    wxQueueEvent(&window, new wxCommandEvent(rebuild_queue_list_event, 0));
    wxQueueEvent(&window, new wxCommandEvent(rebuild_results_event, 0));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Diamond pattern

namespace {

// A function-local static is built on first use, so a runner can be set at any time, even during
// static initialisation. The reference lets the setter replace it.
Pattern_dialog_runner& pattern_dialog_runner() {
    static Pattern_dialog_runner runner;
    return runner;
}

}  // namespace

void set_pattern_dialog_runner(Pattern_dialog_runner runner) { pattern_dialog_runner() = std::move(runner); }

// An empty std::function tests false and leads to the built-in dialog; an installed runner
// replaces it entirely.
std::optional<Touch_Surface_Pattern> run_pattern_dialog(wxWindow* parent) {
    if (pattern_dialog_runner()) return pattern_dialog_runner()(parent);
    PatternDialog dialog(parent);
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    return dialog.pattern;
}

void korGUIMainFrame::on_new_diamond_pattern(wxCommandEvent& event) {
    if ((unsaved_changes || stackup_changed) && !ask_save_changes()) return;
    const std::optional<Touch_Surface_Pattern> pattern = run_pattern_dialog(this);
    if (!pattern) return;
    // A private folder for the pattern drawing (no name another user could plant or guess); the
    // folder and what is in it go when the command ends, whichever way it ends.
    const Temporary_folder folder;
    const std::string path = folder.path + "/Korvel_pattern.dxf";
    std::string why;
    // The folder test must come first: without a folder the path would point into the root
    // directory. In that case why stays empty and the message takes folder.error.
    if (folder.path.empty() || !pattern->store_as_dxf(path, &why)) {
        wxMessageBox(wxString::FromUTF8("Could not write the pattern drawing " + path + "\n" +
                                        (folder.path.empty() ? folder.error : why)),
                     "Message", wxOK, this);
        return;
    }
    // The wizard works from the drawing on disk, so folder has to outlive this call.
    std::optional<World> world = run_new_project_wizard(this, path);
    if (!world) return;  // cancelled: project, flags and title stay
    // Reached only with a finished World. With project_path empty, the next "Save Project" asks
    // for a file name instead of overwriting the previous project.
    unsaved_changes = false;
    set_stackup_changed(false);
    project_path.clear();
    opened_project_path.clear();
    SetTitle(get_window_title());
    get_modified_stackup() = std::move(*world);
    discard_crosstalk_circuit(get_overworld());
    // Set again after the reset above: the old project's pending state is gone, but the new
    // stack-up has yet to be applied.
    stackup_changed = true;
    on_apply_changes(event);
}
