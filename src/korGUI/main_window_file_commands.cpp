// The project-file commands of the main window: "Save Project", "Save Project As...",
// "Clear Project"; and the save dialog they share with the device-profile store.
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/utils.h>

#include <chrono>
#include <thread>

#include "cube_overworld.h"
#include "korGL/korGL.h"
#include "korGUI/gui_resources.h"
#include "korGUI/kor_gui_main_frame.h"
#include "persistence/project_job.h"
#include "world.h"

namespace {

// The project job's view of the window's manager.
class Window_Project_Store : public Project_Store {
public:
    explicit Window_Project_Store(Overworld_manager& m) : manager(m) {}
    bool save_project(const std::string& path, std::string& reason) override { return manager.save_project(path, reason); }
    bool load_project(const std::string& path, std::string& error_text) override {
        return manager.load_project(path, error_text);
    }

private:
    Overworld_manager& manager;
};

}  // namespace

wxString korGUIMainFrame::choose_save_path(const wxString& message, const wxString& wildcard, const wxString& extension) {
    // The native chooser neither reliably adds the filter's extension nor asks about a file it
    // would only meet after the extension is added, so both happen here.
    wxFileDialog dialog(this, wxGetTranslation(message), wxEmptyString, wxEmptyString, wxGetTranslation(wildcard),
                        wxFD_SAVE, wxDefaultPosition, wxDefaultSize, "filedlg");
    if (dialog.ShowModal() != wxID_OK) return wxEmptyString;
    wxString path = file_dialog_path(dialog);
    if (path.empty()) return wxEmptyString;
    const wxFileName name(path);
    if (!name.GetFullName().Lower().EndsWith(extension.Lower())) path += extension;
    if (wxFileName::Exists(path)) {
        wxMessageDialog ask(this, wxFileName(path).GetFullName() + " already exists.\nDo you want to replace it?",
                            "Confirm Save As", wxYES_NO | wxNO_DEFAULT | wxICON_WARNING | wxCENTRE);
        if (ask.ShowModal() != wxID_YES) return wxEmptyString;
    }
    return path;
}

bool korGUIMainFrame::save_project_as() {
    const wxString path = choose_save_path("Save File As", "Korvel project file (*.korx)|*.korx", ".korx");
    if (path.empty()) return false;
    project_path = path;
    add_recent_file(project_path);
    return true;
}

bool korGUIMainFrame::save_project_to_path() {
    // The entry goes to the recent files before the write, also when the write then fails.
    add_recent_file(project_path);
    // Stored with the edited stack-up: whether it still waits for "Apply Changes".
    get_modified_stackup().stackup_changed = stackup_changed;
    get_overworld()->results_note = last_run_note.utf8_string();
    Window_Project_Store store(*this);
    Save_Load_With_Progress_Bar job(project_path.utf8_string(), true, &store);
    bool started = false;
    try {
        started = run_job(job, "Saving", "Saving ", "Saving " + project_path,
                          wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_REMAINING_TIME);
    } catch (const std::exception& e) {
        job.success = false;
        job.error_message = e.what();
    }
    SetTitle(get_window_title());
    if (!started || !job.success) {
        // The previous file is untouched (the write goes to a temporary file first) and the
        // project still counts as unsaved, so that closing asks again.
        wxString reason = wxString::FromUTF8(job.error_message.c_str());
        if (reason.empty()) reason = started ? "The file could not be written" : "The save could not be started";
        wxMessageBox("Could not save " + project_path + "\n" + reason, "Unable to save project file", wxOK | wxCENTRE,
                     this);
        return false;
    }
    opened_project_path = project_path;
    unsaved_changes = false;
    return true;
}

void korGUIMainFrame::on_save_project(wxCommandEvent& event) {
    if (project_path.empty()) {
        on_save_project_as(event);
        return;
    }
    last_save_succeeded = save_project_to_path();
}

void korGUIMainFrame::on_save_project_as(wxCommandEvent& event) {
    last_save_succeeded = false;
    if (!save_project_as()) return;
    on_save_project(event);
}

void korGUIMainFrame::on_clear_project(wxCommandEvent&) {
    if (!leave_edit_modes_asking("closing the project")) return;
    if ((unsaved_changes || stackup_changed) && !ask_save_changes()) return;
    clear_project();
}

void korGUIMainFrame::clear_project() {
    set_stackup_changed(false);
    unsaved_changes = false;
    wxBusyCursor busy;
    if (view != nullptr) {
        view->pause_drawing = true;
        view->highlight_world_model = -1;
        for (int i = 0; i < 10 && view->frame_in_progress; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    project_path.clear();
    opened_project_path.clear();
    drop_user_notices();
    {
        World fresh;
        // Without a parent no offer to copy electrode names is made.
        set_overworld(new Cube_Overworld(fresh), false, true, nullptr);
    }
    if (view != nullptr) view->pause_drawing = false;
    refresh_all_views();
    SetTitle(get_window_title());
}
