// The main window's answers to two requests of the view: a press on an IO endpoint marker's
// circle enters IO endpoint editing for that electrode until the button is released, and the
// crosstalk window's "Browse..." asks for an IBIS file.
#include <wx/filedlg.h>
#include <wx/window.h>

#include <iostream>

#include "debug_output.h"
#include "korGL/crosstalk_gui.h"
#include "korGL/korGL.h"
#include "korGUI/gui_resources.h"
#include "korGUI/ibis_file_request.h"
#include "korGUI/kor_gui_main_frame.h"

wxDEFINE_EVENT(EVT_OPEN_IBIS_FILE, wxCommandEvent);
wxDEFINE_EVENT(EVT_PASSIVE_COMPONENTS_CHANGED, wxCommandEvent);
wxDEFINE_EVENT(EVT_CROSSTALK_CIRCUIT_EDITED, wxCommandEvent);

namespace {
void trace(int line) { debug_out() << "src/korGUI/main_window_io_picks.cpp " << line << std::endl; }
}  // namespace

void korGUIMainFrame::on_io_endpoint_pick_start(wxCommandEvent&) {
    trace(__LINE__);
    // The marker has set the view's electrode number (index + 2) and endpoint choice.
    chosen_electrode = view != nullptr ? view->only_electrode - 2 : 0;
    edit_mode_active = true;
    m_side_notebook->Enable(false);
    trace(__LINE__);
    bind_leave_for_endpoint_modes(true);
    trace(__LINE__);
    edit_mode_kind = io_endpoints;
}

void korGUIMainFrame::on_io_endpoint_pick_end(wxCommandEvent&) {
    // The view draws every electrode again; the chosen electrode and the mode kind stay.
    if (view != nullptr) {
        view->only_electrode = -1;
        view->chosen_electrode_number = -1;
    }
    edit_mode_active = false;
    m_side_notebook->Enable(true);
    bind_leave_for_endpoint_modes(false);
}

void korGUIMainFrame::on_open_ibis_file(wxCommandEvent&) {
    wxFileDialog dialog(this, "Open IBIS file", "", "", "All files (*.*)|*.*", wxFD_OPEN | wxFD_FILE_MUST_EXIST,
                        wxDefaultPosition, wxDefaultSize, "filedlg");
    ibis_file_dialog_hook();
    if (dialog.ShowModal() == wxID_CANCEL) return;
    // UTF-8, not the locale's conversion, which gives nothing for a path it cannot represent.
    set_pending_ibis_file(std::string(file_dialog_path(dialog).utf8_str()));
    // The crosstalk window takes the file on its next frame; an idle view draws none by itself.
    if (view != nullptr) view->Refresh(false);
}

void korGUIMainFrame::on_passive_components_changed(wxCommandEvent&) {
    if (get_overworld() == nullptr) return;
    build_passive_component_grid();
    unsaved_changes = true;
}
