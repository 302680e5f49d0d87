#include "korGUI/kor_gui_main_frame.h"
#include "korGUI/main_window_commands.h"
#include "korGUI/pointer_press_watch.h"
#include "korGUI/popup_dismissal.h"
#include "korGUI/steady_scrollbars.h"
#include "user_notice.h"
#include "debug_output.h"
#include "korGUI/new_project_wizard.h"

#include <omp.h>

#include <wx/busyinfo.h>
#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/clipbrd.h>
#include <wx/dir.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/filedlg.h>
#include <wx/image.h>
#include <wx/infobar.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/numformatter.h>
#include <wx/richmsgdlg.h>
#include <wx/stdpaths.h>
#include <wx/textfile.h>
#include <wx/textwrapper.h>
#include <wx/utils.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <thread>

#include "cube_overworld.h"
#include "floating_random_walk.h"
#include "korGL/korGL.h"
#include "korGUI/progress_dialog_with_thread.h"
#include "korGUI/show_hide_dialog.h"
#include "korGUI/startup_preference_dialog.h"
#include "korGUI/update_check.h"
#include "korGUI/gui_resources.h"
#include "korGUI/dialog_keys.h"
#include "persistence/atomic_file.h"
#include "persistence/preferences.h"
#include "persistence/project_job.h"
#include "world.h"
#include "written_names.h"

wxDEFINE_EVENT(apply_changes_event, wxCommandEvent);
wxDEFINE_EVENT(startup_hook_event, wxCommandEvent);
wxDEFINE_EVENT(open_project_event, wxCommandEvent);
wxDEFINE_EVENT(rebuild_project_tree_event, wxCommandEvent);
wxDEFINE_EVENT(rebuild_queue_list_event, wxCommandEvent);
wxDEFINE_EVENT(rebuild_results_event, wxCommandEvent);
wxDEFINE_EVENT(add_resistor_event, wxCommandEvent);
wxDEFINE_EVENT(add_capacitor_event, wxCommandEvent);
wxDEFINE_EVENT(add_inductor_event, wxCommandEvent);

bool korGUIMainFrame::ask_save_changes_silent = false;
bool korGUIMainFrame::ask_save_changes_saves = false;
bool korGUIMainFrame::startup_hook_done = false;
bool korGUIMainFrame::copy_names_silenced = false;
bool korGUIMainFrame::copy_names_answer = true;
std::function<int(wxMenu&)> korGUIMainFrame::popup_menu_answerer;
std::function<std::chrono::steady_clock::time_point()> korGUIMainFrame::prompt_clock = [] {
    return std::chrono::steady_clock::now();
};

wxString make_version_text() { return "Korvel 64bit v10.2.2"; }

namespace {

// The project job's view of the window's manager.
class Manager_Project_Store : public Project_Store {
public:
    explicit Manager_Project_Store(Overworld_manager& m) : manager(m) {}
    bool save_project(const std::string& path, std::string& reason) override { return manager.save_project(path, reason); }
    bool load_project(const std::string& path, std::string& error_text) override {
        return manager.load_project(path, error_text);
    }

private:
    Overworld_manager& manager;
};

bool data_folder_usable(const wxString& file) {
    const wxString folder = wxFileName(file).GetPath();
    return !folder.empty() && wxFileName::IsDirWritable(folder) && wxFileName::IsDirReadable(folder);
}

// Lines of a text file: BOM (UTF-8/16/32) accepted, else UTF-8 with a Latin-1 fall-back; LF, CR LF
// and CR all end a line.
std::vector<wxString> read_text_lines(const wxString& path) {
    std::vector<wxString> lines;
    wxFFile file(path, "rb");
    if (!file.IsOpened()) return lines;
    wxString text;
    wxMemoryBuffer bytes;
    char chunk[4096];
    size_t n;
    while ((n = file.Read(chunk, sizeof chunk)) > 0) bytes.AppendData(chunk, n);
    const char* data = static_cast<const char*>(bytes.GetData());
    size_t size = bytes.GetDataLen();
    wxConvAuto automatic;  // reads any BOM, else UTF-8 then the Latin-1 fall-back
    text = wxString(data, automatic, size);
    wxString line;
    for (size_t i = 0; i < text.length(); ++i) {
        const wxUniChar c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < text.length() && text[i + 1] == '\n') ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

void write_text_lines(const wxString& path, const std::vector<wxString>& lines) {
    // Written whole as every other file (LF line ends, UTF-8); the lines hold no line break.
    std::string reason;
    const auto write = [&](std::ostream& out) {
        for (const wxString& l : lines) out << l.utf8_string() << '\n';
    };
    if (!write_file_atomically(path.utf8_string(), write, reason)) throw std::runtime_error(reason);
}

}  // namespace

korGUIMainFrame::korGUIMainFrame(wxWindow* parent, Cube_Overworld* world, const wxString& path)
    : MainFrame(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(1200, 1085),
                wxDEFAULT_FRAME_STYLE | wxMAXIMIZE | wxTAB_TRAVERSAL),
      Overworld_manager(world) {
    ensure_preferences_loaded();
    update_check = new Check_For_Updates();
    view = new korGL(m_view_panel);
    m_view_sizer->Add(view, 1, wxEXPAND, 0);

    project_path.clear();
    unsaved_changes = false;
    set_stackup_changed(false);
    results_mode = 0;

    m_inductance_check->Hide();
    m_inductance_label->Hide();
    m_gain_eye_check->Hide();
    m_gain_eye_label->Hide();
    m_advanced_settings_box->Layout();
    m_stackup_tools_sizer->Layout();
    m_stackup_editor_sizer->Layout();
    create_brimsel_panel();
    m_brimsel_host_panel->Hide();

    SetTitle(get_window_title());
    show_hide_dialog = new ShowHide(this, wxID_ANY, "Show/Hide Layers", wxDefaultPosition, wxSize(400, 400),
                                    wxDEFAULT_DIALOG_STYLE);
    show_hide_dialog->view = view;
    wxInitAllImageHandlers();
    m_stackup_prop_grid->SetExtraStyle(wxPG_EX_MULTIPLE_SELECTION | wxPG_EX_MODE_BUTTONS | wxPG_EX_HELP_AS_TOOLTIPS);
    m_settings_prop_grid->SetExtraStyle(wxPG_EX_MULTIPLE_SELECTION);

    m_side_notebook->Bind(wxEVT_AUINOTEBOOK_PAGE_CHANGED, &korGUIMainFrame::on_page_changed, this);
    Bind(wxEVT_CLOSE_WINDOW, &korGUIMainFrame::on_close, this);
    Bind(startup_hook_event, &korGUIMainFrame::start_up_hook, this);
    Bind(open_project_event, &korGUIMainFrame::on_open_project_event, this);
    Bind(apply_changes_event, &korGUIMainFrame::on_apply_changes, this);
    Bind(rebuild_results_event, &korGUIMainFrame::on_rebuild_results, this);
    Bind(rebuild_queue_list_event, [this](wxCommandEvent&) { build_simulation_queue_list(); });
    Bind(wxEVT_RADIOBOX, &korGUIMainFrame::on_results_mode_changed, this);
    Bind(wxEVT_CHOICE, &korGUIMainFrame::on_choice_changed, this);
    Bind(wxEVT_SPINCTRL, &korGUIMainFrame::on_spin_changed, this);
    Bind(wxEVT_CHECKBOX, &korGUIMainFrame::on_checkbox, this);
    bind_command_handlers();
    m_results_prop_grid_manager->Bind(wxEVT_PG_SELECTED, [this](wxPropertyGridEvent& e) {
        show_touch_position_results();
        e.Skip();
    });

    show_side_pane(false);
    show_brimsel_panel(false);
    m_droplet_toolbar->Hide();
    edit_mode_active = false;
    build_vendor_menu(nullptr, wxEmptyString);
    build_driven_shield_list();

    m_display_counts_label->Hide();
    m_display_counts_check->Hide();
    m_filter_level_label->Hide();
    m_filter_level_choice->Hide();
    m_gain_label->Hide();
    m_gain_choice->Hide();
    // An address that is not set disables its item.
    if (wxMenuItem* documentation = m_help_menu->FindItem(m_help_menu->FindItem("Online Documentation")))
        documentation->Enable(is_openable_address(setting_address("KORVEL_DOCUMENTATION_URL")));

    fit_side_pane();

    // A drill file of unknown format met by any command of the window is asked about, on the
    // GUI thread, not only after the wizard or a job import ran.
    install_drill_format_dialog();
    if (!path.empty()) {
        project_path = path;
        started_with_project = true;
        opening_project = true;  // until the queued open has run
        wxQueueEvent(this, new wxCommandEvent(open_project_event, 0));
    } else {
        default_world_shown = true;
        stackup_changed = true;
        wxCommandEvent apply;
        on_apply_changes(apply);
        unsaved_changes = false;  // the default world is nothing a user made
    }
    wxQueueEvent(this, new wxCommandEvent(startup_hook_event, 0));

    build_cpu_cores_menu();
    build_recent_files_menu();
    m_side_notebook->SetSelection(0);
    build_passive_lists();
    m_passive_notebook->RemovePage(2);
    // Shown on the results toolbar: it is the only way a user reaches the crosstalk window.
    m_results_toolbar->AddControl(m_crosstalk_analysis_button, wxEmptyString);
    m_results_toolbar->Realize();
    bind_window_commands();
    m_results_note = new wxStaticText(m_results_prop_grid_manager->GetParent(), wxID_ANY, wxEmptyString);
    m_results_note->SetForegroundColour(wxColour(160, 60, 0));
    if (wxSizer* sizer = m_results_prop_grid_manager->GetContainingSizer()) {
        size_t at = 0;
        for (wxSizerItem* item : sizer->GetChildren()) {
            if (item->GetWindow() == m_results_prop_grid_manager) break;
            ++at;
        }
        sizer->Insert(at, m_results_note, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 4);
    }
    m_results_note->Hide();
    m_notice_bar = new wxInfoBar(m_view_panel);
    m_view_sizer->Insert(0, m_notice_bar, 0, wxEXPAND);
    m_notice_bar->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) {
        shown_notices.clear();
        shown_notice_numbers.clear();
        e.Skip();
    });
    // Reported from any thread; shown by the GUI thread.
    set_user_notice_sink([this](const std::string& line) {
        const wxString text = wxString::FromUTF8(line);
        CallAfter([this, text] { show_user_notice(text); });
    });
    press_watch = std::make_unique<Pointer_Press_Watch>(*this, [this](const wxPoint& at) { on_press_over_window(at); });
    for (wxWindow* list : std::initializer_list<wxWindow*>{m_stackup_prop_grid, m_settings_prop_grid, m_driven_shield_prop_grid,
                                                           m_results_prop_grid_manager->GetGrid()})
        use_steady_scrollbars(*list);
    page_refresh_hook = make_page_refresh_hook(*this);
    Bind(wxEVT_CHAR_HOOK, &korGUIMainFrame::on_char_hook, this);
}

korGUIMainFrame::~korGUIMainFrame() {
    set_user_notice_sink(nullptr);
    press_watch.reset();
    page_refresh_hook.reset();
    // The world this frame manages is destroyed before the frame's child windows; a paint the
    // view still receives while they go must not draw it.
    if (view != nullptr) view->world = nullptr;
    passive_lists.clear();
    delete update_check;
    update_check = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Title, refresh, stack-up-changed flag, start-up hook

wxString korGUIMainFrame::get_window_title() const {
    const wxString name = project_path.empty() ? wxString("untitled") : wxFileName(project_path).GetName();
    return name + " - " + make_version_text();
}

void korGUIMainFrame::set_stackup_changed(bool changed) {
    stackup_changed = changed;
    wxFont font(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).GetPointSize(), wxFONTFAMILY_DEFAULT,
                wxFONTSTYLE_NORMAL, changed ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL, false);
    m_apply_changes_button->SetFont(font);
    m_apply_changes_button->SetForegroundColour(
        wxSystemSettings::GetColour(changed ? wxSYS_COLOUR_BTNTEXT : wxSYS_COLOUR_GRAYTEXT));
    // Whatever "Apply Changes" would apply, "Revert to Applied" can take back: both follow the
    // flag at once, not only once the tree is built again.
    m_undo_button->Enable(changed);
    update_results_note();
}

void korGUIMainFrame::drop_user_notices(uint64_t first_kept) {
    if (m_notice_bar == nullptr) return;
    std::vector<wxString> kept;
    std::vector<uint64_t> numbers;
    for (size_t k = 0; k < shown_notices.size() && k < shown_notice_numbers.size(); ++k)
        if (shown_notice_numbers[k] >= first_kept) {
            kept.push_back(shown_notices[k]);
            numbers.push_back(shown_notice_numbers[k]);
        }
    if (kept.size() == shown_notices.size()) return;
    shown_notices.clear();
    shown_notice_numbers.clear();
    if (kept.empty()) {
        if (m_notice_bar->IsShown()) m_notice_bar->Dismiss();
        m_view_panel->Layout();
        return;
    }
    // The remaining ones are shown again, in their order and with their numbers.
    const uint64_t reported = notices_reported;
    for (size_t k = 0; k < kept.size(); ++k) {
        notices_reported = numbers[k];
        show_user_notice(kept[k]);
    }
    notices_reported = reported;
}

void korGUIMainFrame::show_user_notice(const wxString& line) {
    if (m_notice_bar == nullptr) return;
    // The latest few, oldest first; closing the bar clears them. A notice given again (the same
    // missing port at the next run) stands once, as the latest.
    for (size_t k = shown_notices.size(); k-- > 0;)
        if (shown_notices[k] == line && k < shown_notice_numbers.size()) {
            shown_notices.erase(shown_notices.begin() + static_cast<std::ptrdiff_t>(k));
            shown_notice_numbers.erase(shown_notice_numbers.begin() + static_cast<std::ptrdiff_t>(k));
        }
    shown_notices.push_back(line);
    shown_notice_numbers.push_back(notices_reported++);
    if (shown_notices.size() > 4) {
        shown_notices.erase(shown_notices.begin());
        shown_notice_numbers.erase(shown_notice_numbers.begin());
    }
    wxString text;
    for (const wxString& l : shown_notices) text += (text.empty() ? "" : "\n") + l;
    // Broken into lines here: the bar is as high as the lines it is given, and a line it wraps
    // itself pushes the first notices out of sight.
    struct Joined_Lines : wxTextWrapper {
        wxString lines;
        void OnOutputLine(const wxString& line) override { lines += line; }
        void OnNewLine() override { lines += "\n"; }
    };
    const int room = m_view_panel->GetClientSize().x - 200;  // the icon and the Close button
    if (room > 100) {
        Joined_Lines joined;
        joined.Wrap(m_notice_bar, text, room);
        text = joined.lines;
    }
    m_notice_bar->ShowMessage(text, wxICON_WARNING);
    // A bar already shown keeps the height of its earlier text unless asked again.
    m_notice_bar->InvalidateBestSize();
    m_view_panel->Layout();
}

void korGUIMainFrame::update_results_note() {
    if (m_results_note == nullptr) return;
    wxString text;
    if (stackup_changed)
        text = "Results of the applied stack-up: the edits in the project tree wait for \"Apply Changes\".";
    if (results_of_other_world())
        text += wxString(text.empty() ? "" : "\n") +
                "The results stored in the project were computed on another stack-up than the applied one: they are "
                "not shown. \"Run Simulation\" simulates the applied stack-up afresh.";
    if (!last_run_note.empty()) text += (text.empty() ? "" : "\n") + last_run_note;
    m_results_note->SetLabel(text);
    // Wrapped to the page: the side pane is narrow.
    const int width = m_results_note->GetParent()->GetClientSize().x - 12;
    if (width > 50) m_results_note->Wrap(width);
    m_results_note->Show(!text.empty());
    // The note stands in the results panel's sizer (its parent, the panel's box, has none): the
    // table moves down under it.
    m_results_panel->Layout();
}

// Neither refresh clears the unsaved flag: they follow applies and sweeps too, whose results a
// save would store. Only save, open and clear say the project matches its file.
void korGUIMainFrame::refresh_all_views() {
    last_run_note.clear();  // the results shown next are another world's or a file's
    run_only_missing = false;
    set_stackup_changed(false);
    show_results();
    build_simulation_queue_list();
    build_driven_shield_list();
    build_project_tree();
    if (view != nullptr) view->set_world(this);
}

void korGUIMainFrame::refresh_all_views_keep_camera() {
    last_run_note.clear();
    run_only_missing = false;
    set_stackup_changed(false);
    show_results();
    build_simulation_queue_list();
    build_driven_shield_list();
    build_project_tree();
    if (view != nullptr) view->set_world_and_view(this, view->get_camera());
}

void korGUIMainFrame::start_up_hook(wxCommandEvent&) {
    if (startup_hook_done) return;
    if (opening_project) {
        // The queued open is still in its progress dialog, whose loop delivered this event early:
        // the hook runs after the open, as queued.
        startup_hook_deferred = true;
        return;
    }
    load_preferences_file();
    if (show_startup_preferences) {
        if (!startup_frame_ready()) return;  // called again once the frame is up
        Startup_Preference_Dialog dialog(this);
        dialog.ShowModal();
        ensure_preferences_loaded();
        is_inches = dialog.inches;
        save_preferences();
        show_startup_preferences = false;
        view_preferences::is_3D = dialog.view_3d;
        use_high_priority_CPU_preference = dialog.normal_priority;
        use_comma_decimal_separator = dialog.comma;
        save_preferences_file();
        // The open window shows the chosen unit and view at once, not from the next start.
        build_project_tree();
        show_results();
        if (view != nullptr) view->Refresh(false);
    }
    m_below_normal_priority_item->Check(!use_high_priority_CPU_preference);
    m_period_separator_item->Check(!use_comma_decimal_separator);
    SetTitle(get_window_title());
    update_check->start(started_with_project);
    startup_hook_done = true;
}

bool korGUIMainFrame::startup_frame_ready() {
    // Mapped and activated by the window manager, or, where none activates windows (a bare X
    // server), shown for a moment.
    const auto now = std::chrono::steady_clock::now();
    if (startup_wait_began == std::chrono::steady_clock::time_point{}) {
        startup_wait_began = now;
        startup_wait_timer.SetOwner(this, wxID_ANY);
        Bind(wxEVT_TIMER, [this](wxTimerEvent& e) {
            if (&e.GetTimer() != &startup_wait_timer) {
                e.Skip();
                return;
            }
            wxQueueEvent(this, new wxCommandEvent(startup_hook_event, 0));
        });
        Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& e) {
            e.Skip();
            if (e.GetActive() && !startup_hook_done && startup_wait_timer.IsRunning()) {
                startup_wait_timer.Stop();
                // After the activation has been handled: the dialog then opens over an active frame.
                wxQueueEvent(this, new wxCommandEvent(startup_hook_event, 0));
            }
        });
    }
    const bool shown = IsShownOnScreen();
    if (shown && IsActive()) return true;
    if (shown && now - startup_wait_began > std::chrono::milliseconds(1500)) return true;
    startup_wait_timer.StartOnce(50);
    return false;
}

// ---------------------------------------------------------------------------------------------
// Jobs

bool korGUIMainFrame::run_job(Threadable_Object& job, const wxString& name, const wxString& title,
                              const wxString& message, int style, bool* keep_running,
                              std::function<wxString()> outcome) {
    std::unique_ptr<Progress_Dialog_With_Thread> own;
    if (one_dialog_for_run && run_dialog != nullptr) {
        run_dialog->begin_job(&job, title, message);
    } else if (one_dialog_for_run) {
        // Made for the run's every kind of job; each job enables what it allows.
        run_dialog = new Progress_Dialog_With_Thread(&job, name, title, message, 100, this,
                                                     wxPD_CAN_ABORT | wxPD_CAN_SKIP | wxPD_APP_MODAL |
                                                         wxPD_AUTO_HIDE | wxPD_REMAINING_TIME);
        run_dialog->hold_for_run();
    } else {
        own = std::make_unique<Progress_Dialog_With_Thread>(&job, name, title, message, 100, this, style);
    }
    Progress_Dialog_With_Thread& dialog = own ? *own : *run_dialog;
    dialog.use_job_style(style);
    dialog.job_outcome = std::move(outcome);
    dialog.remaining_estimate.jobs_after = run_jobs_after;
    dialog.remaining_estimate.mean_job_seconds = run_mean_job_seconds;
    dialog.ShowModal();
    // A Cancel pressed just before the job ended on its own still counts.
    if (keep_running != nullptr) *keep_running = dialog.keep_running && !dialog.WasCancelled();
    if (dialog.job_exception) std::rethrow_exception(dialog.job_exception);
    return !dialog.start_failed;
}

void korGUIMainFrame::begin_run_dialog() { one_dialog_for_run = true; }

void korGUIMainFrame::end_run_dialog() {
    one_dialog_for_run = false;
    if (run_dialog == nullptr) return;
    run_dialog->release();
    delete run_dialog;
    run_dialog = nullptr;
    // The run's dialog stays up between its jobs, so the refresh after each job's modal loop
    // came while it still covered the page; the page is painted again now that it has gone.
    CallAfter(&korGUIMainFrame::refresh_shown_page);
}

void korGUIMainFrame::pause_view() {
    if (view == nullptr) return;
    view->pause_drawing = true;
    view->highlight_world_model = -1;
    for (int i = 0; i < 10 && view->frame_in_progress; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void korGUIMainFrame::resume_view() {
    if (view != nullptr) view->pause_drawing = false;
}

// "Apply Changes" and "Undo" are in main_window_apply.cpp.

bool korGUIMainFrame::ask_copy_electrode_names() {
    if (copy_names_silenced) return copy_names_answer;
    wxRichMessageDialog dialog(this, "Copy electrode names to new layout?", "Message", wxYES_NO | wxCENTRE);
    dialog.ShowCheckBox("Don't show this message again in this session");
    escape_answers(dialog, wxID_NO);
    const bool copy = dialog.ShowModal() == wxID_YES;
    if (dialog.IsCheckBoxChecked()) {
        copy_names_silenced = true;
        copy_names_answer = copy;
    }
    return copy;
}

void korGUIMainFrame::tell_electrode_changes(const std::vector<std::string>& notes) {
    std::string text = "Names and settings went to the electrodes that hold the same copper. Not one to one:";
    for (const std::string& note : notes) text += "\n\u2022 " + note;
    wxMessageDialog dialog(this, wxString::FromUTF8(text), "Electrodes of the new layout", wxOK | wxICON_INFORMATION | wxCENTRE);
    dialog.ShowModal();
}

// ---------------------------------------------------------------------------------------------
// Project file

void korGUIMainFrame::on_open_project_event(wxCommandEvent&) { open_project_file(); }

void korGUIMainFrame::open_project_file() {
    opening_project = true;
    struct Done {
        korGUIMainFrame& w;
        ~Done() {
            w.opening_project = false;
            if (w.startup_hook_deferred) {
                w.startup_hook_deferred = false;
                wxQueueEvent(&w, new wxCommandEvent(startup_hook_event, 0));
            }
        }
    } done{*this};
    // A file that cannot be read at all is named with the system's reason before anything of the
    // open project is touched.
    const std::string path_bytes = project_path.utf8_string();
    if (std::FILE* probe = std::fopen(path_bytes.c_str(), "rb")) {
        std::fclose(probe);
    } else {
        const wxString reason = U8(std::strerror(errno));
        const wxString tried = project_path;
        project_path = opened_project_path;
        wxMessageBox("Could not open " + tried + ": " + reason, "Unable to open project file", wxOK | wxCENTRE, nullptr);
        show_default_world_after_failed_start();
        return;
    }
    wxBeginBusyCursor();
    pause_view();
    // What the file's reading reports from here on belongs to it.
    const uint64_t first_notice_of_file = notices_reported;
    Manager_Project_Store store(*this);
    Save_Load_With_Progress_Bar job(project_path.utf8_string(), false, &store);
    bool started = false;
    try {
        started = run_job(job, "Opening", "Opening ", "Opening " + project_path, wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_REMAINING_TIME);
    } catch (const std::exception& e) {
        job.success = false;
        job.error_message = e.what();
    }
    resume_view();
    if (started && job.success) {
        drop_user_notices(first_notice_of_file);
        opened_project_path = project_path;
        add_recent_file(project_path);
        unsaved_changes = false;
        refresh_all_views();
        last_run_note = wxString::FromUTF8(get_overworld()->results_note);
        update_results_note();
        // Edits saved before they were applied come back waiting for "Apply Changes": the
        // results stored with the file belong to the applied stack-up, not to the tree shown.
        set_stackup_changed(get_modified_stackup().stackup_changed);
        SetTitle(get_window_title());
        wxEndBusyCursor();
        return;
    }
    wxEndBusyCursor();
    const wxString reason = job.error_message.empty() ? U8(corrupted_project_message) : U8(job.error_message.c_str());
    const wxString tried = project_path;
    // The failed path is not kept: the next "Save Project" must not overwrite the file that was tried.
    project_path = opened_project_path;
    wxMessageBox("Could not open " + tried + "\n" + reason, "Unable to open project file", wxOK | wxCENTRE, nullptr);
    show_default_world_after_failed_start();
}

void korGUIMainFrame::show_default_world_after_failed_start() {
    // A window started with a project skips its first "Apply Changes"; when that project never
    // opened, the default world is built now, so the window is whole rather than half-empty.
    if (!started_with_project || !opened_project_path.empty() || default_world_shown) return;
    default_world_shown = true;
    stackup_changed = true;
    wxCommandEvent apply;
    on_apply_changes(apply);
    unsaved_changes = false;
}

void korGUIMainFrame::on_open_project(wxCommandEvent&) {
    if (!leave_edit_modes_asking("opening another project")) return;
    if ((unsaved_changes || stackup_changed) && !ask_save_changes()) return;
    // Open starts where the user's projects are: the folder of the project shown, else of the
    // project opened last, else the home folder; never inside the program's own files.
    wxString start;
    std::vector<wxString> candidates;
    if (!project_path.empty()) candidates.push_back(project_path);
    if (wxFileName::IsFileReadable(recent_files_path())) {
        // The list is kept oldest first; a folder since removed gives way to the one before it.
        const std::vector<wxString> recent = read_text_lines(recent_files_path());
        candidates.insert(candidates.end(), recent.rbegin(), recent.rend());
    }
    for (const wxString& file : candidates) {
        const wxString folder = wxFileName(file).GetPath();
        if (!folder.empty() && wxFileName::DirExists(folder)) {
            start = folder;
            break;
        }
    }
    if (start.empty()) start = wxGetHomeDir();
    if (show_examples_folder_first_run) {
        show_examples_folder_first_run = false;
        save_preferences_file();
    }
    wxFileDialog dialog(this, "Choose a file to open", start, wxEmptyString,
                        "Korvel project file (*.korx)|*.korx|Old Korvel project file (*.kor)|*.kor|All types (*.*)|*.*",
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) return;
    const wxString chosen = file_dialog_path(dialog);
    if (chosen.empty()) return;
    // Listed before the load, so a file that fails stays in the recent list; the window keeps its
    // previous project path then (the next save must not overwrite the failed file).
    add_recent_file(chosen);
    project_path = chosen;
    open_project_file();
}

void korGUIMainFrame::on_exit(wxCommandEvent&) { Close(); }

void korGUIMainFrame::on_close(wxCloseEvent& event) {
    if (event.CanVeto() && !leave_edit_modes_asking("closing the window")) {
        event.Veto();
        return;
    }
    if (event.CanVeto() && (unsaved_changes || stackup_changed) && !ask_save_changes()) {
        event.Veto();
        return;
    }
    if (update_check != nullptr) update_check->abort();
    Destroy();
}

// ---------------------------------------------------------------------------------------------
// Recent files and prompts

wxString korGUIMainFrame::recent_files_path() {
    const std::string preferences = get_preferences_path();
    if (preferences.empty()) return wxEmptyString;
    return wxFileName(U8(preferences.c_str())).GetPath() + "/recent_files.txt";
}

void korGUIMainFrame::build_recent_files_menu() {
    while (m_recent_files_menu->GetMenuItemCount() > 2)
        m_recent_files_menu->Destroy(m_recent_files_menu->FindItemByPosition(0));
    const wxString path = recent_files_path();
    if (!data_folder_usable(path) || !wxFileName::IsFileReadable(path)) {
        debug_out() << "Could not open " << path.utf8_string() << std::endl;
        return;
    }
    try {
        for (const wxString& line : read_text_lines(path)) {
            wxMenuItem* item = new wxMenuItem(m_recent_files_menu, wxID_ANY, line, wxEmptyString, wxITEM_NORMAL);
            m_recent_files_menu->Insert(0, item);
            // Shown literally: an "&" in a path is no mnemonic.
            wxString shown = line;
            shown.Replace("&", "&&");
            item->SetItemLabel(shown);
            m_recent_files_menu->Bind(wxEVT_MENU, &korGUIMainFrame::open_recent_file, this, item->GetId());
            recent_file_items[item->GetId()] = line;
        }
    } catch (...) {
    }
}

void korGUIMainFrame::add_recent_file(const wxString& path) {
    const wxString file = recent_files_path();
    if (!data_folder_usable(file)) {
        user_notice("Not added to the recent files: " + file.utf8_string() + " cannot be written.");
        return;
    }
    // The list holds a path a line: a path with a line break (or another control character,
    // which the list would not keep either) cannot be one of its lines.
    const std::string utf8 = path.utf8_string();
    if (name_as_written(utf8) != utf8) {
        user_notice("Not added to the recent files: \"" + name_as_shown(utf8) +
                    "\" holds a line break or other control character");
        return;
    }
    try {
        std::vector<wxString> lines;
        if (wxFileName::IsFileReadable(file)) lines = read_text_lines(file);
        lines.push_back(path);
        for (size_t i = lines.size() - 1; i-- > 0;)
            if (lines[i] == path) lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
        while (lines.size() > 10) lines.erase(lines.begin());
        write_text_lines(file, lines);
    } catch (const std::exception& e) {
        user_notice("Not added to the recent files: " + file.utf8_string() + ": " + e.what());
    } catch (...) {
        user_notice("Not added to the recent files: " + file.utf8_string() + " could not be written.");
    }
    build_recent_files_menu();
}

void korGUIMainFrame::on_clear_recent_files(wxCommandEvent&) {
    const wxString file = recent_files_path();
    if (!data_folder_usable(file)) {
        debug_out() << "Could not open " << file.utf8_string() << std::endl;
        return;
    }
    {
        wxFFile f(file, "wb");
    }
    build_recent_files_menu();
}

void korGUIMainFrame::open_recent_file(wxCommandEvent& event) {
    const auto found = recent_file_items.find(event.GetId());
    if (found == recent_file_items.end() || m_recent_files_menu->FindItem(event.GetId()) == nullptr) return;
    const wxString path = found->second;
    if (wxGetKeyState(WXK_SHIFT)) {
        debug_out() << path.utf8_string() << std::endl;
        if (wxTheClipboard->Open()) {
            wxTheClipboard->SetData(new wxTextDataObject("\"" + path + "\""));
            wxTheClipboard->Close();
            wxTheClipboard->Flush();
        }
        return;
    }
    if (!leave_edit_modes_asking("opening another project")) return;
    if ((unsaved_changes || stackup_changed) && !ask_save_changes()) return;
    project_path = path;
    open_project_file();
}

bool korGUIMainFrame::ask_save_changes(const wxString& consequence) {
    wxCommandEvent save;
    if (ask_save_changes_silent) {
        if (ask_save_changes_saves) {
            on_save_project(save);
            return last_save_succeeded;
        }
        return true;
    }
    wxRichMessageDialog dialog(
        this,
        (consequence.empty() ? wxString() : consequence + "\n\n") +
            U8("You have unsaved changes. Do you want to save before performing this action?\nIf you select \"Do "
               "not show again\", designs will be automatically saved in the future if you select \"Yes\""),
        "Message", wxYES_NO | wxCANCEL | wxCENTRE);
    dialog.ShowCheckBox("Do not show again", false);
    const int answer = dialog.ShowModal();
    ask_save_changes_silent = dialog.IsCheckBoxChecked();
    if (answer == wxID_CANCEL) {
        ask_save_changes_silent = false;
        return false;
    }
    if (answer == wxID_YES) {
        ask_save_changes_saves = true;
        on_save_project(save);
        // A save that did not happen (cancelled or failed) must not let the action discard the project.
        return last_save_succeeded;
    }
    if (answer == wxID_NO) {
        ask_save_changes_saves = false;
        return true;
    }
    return false;
}

void korGUIMainFrame::confirm_clear_results() {
    Cube_Overworld* w = get_overworld();
    bool any_walks = false;
    for (const auto& s : w->solvers)
        if (s.walk_count > 0) any_walks = true;
    if (any_walks) {
        wxMessageDialog dialog(this,
                               "Changing floating electrodes requires the simulations to be re-run from the start.\n"
                               "Press OK to clear the previous results and prepare the design for a new simulation.",
                               "Message", wxOK | wxCANCEL);
        if (dialog.ShowModal() == wxID_OK) {
            for (auto& s : w->solvers) {
                s.walk_count = 0;
                s.batch_count = 0;
                s.batch_count_2 = 0;
            }
            if (w->stackup.parametric.get_simulation_count() > 0) w->stackup.parametric.clear();
        }
    }
    std::cout << "Clearing cached results" << std::endl;
    clear_cached_results();
}

// ---------------------------------------------------------------------------------------------
// Menus built at run time

void korGUIMainFrame::build_cpu_cores_menu() {
    const int cores = omp_get_max_threads();
    const int preference = threads_to_use_while_simulating;
    const int checked = preference >= 0 && preference <= cores ? preference : 0;
    for (int i = 0; i <= cores; ++i) {
        wxMenuItem* item = m_cpu_cores_menu->AppendRadioItem(wxID_ANY, i == 0 ? wxString("Use all cores(fastest)")
                                                                              : wxString::Format("%d", i));
        if (i == checked) item->Check(true);
        m_cpu_cores_menu->Bind(wxEVT_MENU, &korGUIMainFrame::on_cpu_cores_item, this, item->GetId(), item->GetId(),
                               new StringObject(wxString::Format("%d", i)));
    }
    if (checked != 0) std::cout << "Using " << checked << " threads" << std::endl;
}

void korGUIMainFrame::on_cpu_cores_item(wxCommandEvent& event) {
    auto* data = dynamic_cast<StringObject*>(event.GetEventUserData());
    if (data == nullptr) return;
    long n = 0;
    data->value.ToLong(&n);
    threads_to_use_while_simulating = n < 0 ? 0 : static_cast<int32_t>(n);
    save_preferences_file();
    std::cout << "Using " << threads_to_use_while_simulating << " threads" << std::endl;
}

void korGUIMainFrame::build_vendor_menu(wxMenu* menu, const wxString& folder_in) {
    wxString folder = folder_in;
    if (menu == nullptr) {
        menu = m_vendor_menu;
        folder = resources_folder() + "/Vendor/";
    }
    if (!wxDir::Exists(folder)) return;
    wxDir dir(folder);
    if (!dir.IsOpened()) return;
    wxString name;
    for (bool more = dir.GetFirst(&name, wxEmptyString, wxDIR_DIRS); more; more = dir.GetNext(&name)) {
        auto* sub = new wxMenu();
        build_vendor_menu(sub, folder + name + "/");
        menu->AppendSubMenu(sub, name);
    }
    for (bool more = dir.GetFirst(&name, "*.device", wxDIR_FILES); more; more = dir.GetNext(&name)) {
        wxMenuItem* item = menu->Append(wxID_ANY, name.BeforeLast('.'));
        menu->Bind(wxEVT_MENU, &korGUIMainFrame::on_vendor_device_profile, this, item->GetId(), item->GetId(),
                   new StringObject(folder + name));
    }
}

// ---------------------------------------------------------------------------------------------
// Popup menus

int korGUIMainFrame::popup_menu(wxMenu& menu) {
    if (popup_menu_answerer) {
        const int id = popup_menu_answerer(menu);
        if (id != wxID_NONE && menu.FindItem(id) != nullptr) menu.SendEvent(id);
        return id;
    }
    bool chosen = false;
    menu.Bind(wxEVT_MENU, [&chosen](wxCommandEvent& event) {
        chosen = true;
        event.Skip();
    });
    const Popup_Dismissal_Watch watch(menu);
    PopupMenu(&menu);
    // A click outside that closed the menu was meant for what lies under it.
    if (const std::optional<wxPoint> at = watch.outside_press(); at && !chosen)
        CallAfter([this, point = *at] { replay_left_click(*this, point); });
    return wxID_NONE;
}

// ---------------------------------------------------------------------------------------------
// Small handlers

void korGUIMainFrame::on_show_hide_layers(wxCommandEvent&) {
    show_hide_dialog->Show();
    show_hide_dialog->rebuild_layer_list();
}

void korGUIMainFrame::on_show_all_layers(wxCommandEvent&) {
    if (view == nullptr) return;
    for (size_t i = 0; i < view->layer_visible.size(); ++i) view->set_layer_visible(static_cast<unsigned>(i), true);
    show_hide_dialog->rebuild_layer_list();
    view->Refresh(true);
}

void korGUIMainFrame::on_online_documentation(wxCommandEvent&) { open_address(setting_address("KORVEL_DOCUMENTATION_URL")); }

void korGUIMainFrame::on_below_normal_cpu_priority(wxCommandEvent&) {
    // The priority is set once at start; the user learns that before anything changes.
    wxMessageBox("The CPU priority will not change until Korvel is restarted.", "Restart required",
                 wxOK | wxICON_INFORMATION, nullptr);
    use_high_priority_CPU_preference = !use_high_priority_CPU_preference;
    save_preferences_file();
    m_below_normal_priority_item->Check(!use_high_priority_CPU_preference);
}

void korGUIMainFrame::on_use_period_separator(wxCommandEvent& event) {
    use_comma_decimal_separator = !event.IsChecked();
    save_preferences_file();
}

void korGUIMainFrame::on_crosstalk_analysis(wxCommandEvent&) {
    if (view == nullptr) return;
    // The analyser edits its circuit whatever "Enable passive components" says: that box decides
    // only whether the capacitance results join the electrodes the parts connect, and stays the
    // user's choice.
    view->crosstalk_shown = !view->crosstalk_shown;
    get_overworld()->restart_crosstalk_analyzer();
    view->Refresh(true);
}

void korGUIMainFrame::on_rotate_manually(wxCommandEvent& event) {
    auto* data = dynamic_cast<StringObject*>(event.GetEventUserData());
    const wxScopedCharBuffer text = data != nullptr ? data->value.utf8_str() : wxScopedCharBuffer();
    const long n = text.data() != nullptr ? std::strtol(text.data(), nullptr, 10) : 0;
    if (n >= 0 && static_cast<size_t>(n) < get_modified_stackup().world_models.size()) {
        if (view != nullptr) view->rotated_model = static_cast<int>(n);
    } else if (n == -1) {
        if (view != nullptr) view->probe_model_selected = true;
    }
}

void korGUIMainFrame::on_rebuild_results(wxCommandEvent&) { show_results(); }

void korGUIMainFrame::on_results_mode_changed(wxCommandEvent& event) {
    if (event.GetEventObject() != m_droplet_results_radio) return;
    results_mode = m_droplet_results_radio->GetSelection();
    show_results();
}

void korGUIMainFrame::on_spin_changed(wxSpinEvent& event) {
    if (event.GetEventObject() == m_decimals_spin) show_results();
    event.Skip();
}

void korGUIMainFrame::on_checkbox(wxCommandEvent& event) {
    if (event.GetEventObject() == m_results_hide_default_names_check) {
        show_results();
        build_driven_shield_list();
    } else if (event.GetEventObject() == m_hide_default_names_check) {
        build_simulation_queue_list();
        build_driven_shield_list();
    } else if (event.GetEventObject() == m_uncertainty_percent_check) {
        set_uncertainty_display_percent(m_uncertainty_percent_check->GetValue());
        clear_cached_results();
        show_results();
    } else {
        on_option_checkbox(event);
    }
    event.Skip();
}

// ---------------------------------------------------------------------------------------------
// Form windows

void korGUIMainFrame::show_side_pane(bool show) {
    wxAuiPaneInfo& pane = m_aui_manager.GetPane(m_touch_results_panel);
    if (!touch_pane_saved) {
        saved_touch_pane = pane;
        touch_pane_saved = true;
    }
    if (!show) {
        if (pane.IsOk()) m_aui_manager.DetachPane(m_touch_results_panel);
        m_touch_results_panel->Hide();
    } else if (!pane.IsOk()) {
        wxAuiPaneInfo info = saved_touch_pane;
        info.dock_proportion = 50000;
        m_aui_manager.AddPane(m_touch_results_panel, info);
        m_touch_results_panel->Show();
    }
    m_aui_manager.Update();
}

void korGUIMainFrame::show_brimsel_panel(bool show) {
    if (show && !brimsel_panel_shown) {
        brimsel_panel_shown = true;
        m_brimsel_host_panel->Show();
        if (view != nullptr) view->Hide();
    } else if (!show && brimsel_panel_shown) {
        brimsel_panel_shown = false;
        if (view != nullptr) view->Show();
        m_brimsel_host_panel->Hide();
    }
    Layout();
    m_view_panel->Layout();
}

void korGUIMainFrame::show_device_profile_page(bool show) {
    const int index = m_side_notebook->GetPageIndex(m_device_profile_page);
    if (show) {
        if (index != wxNOT_FOUND) return;
        m_side_notebook->InsertPage(2, m_device_profile_page, "Device profile", false);
    } else {
        if (index == wxNOT_FOUND) return;
        m_side_notebook->SetSelection(0);
        m_side_notebook->RemovePage(static_cast<size_t>(index));
    }
    fit_side_pane();
    // A tab added or taken away moves the others and resizes the pane: the page shown is laid out
    // and painted for its new place, or a click lands in what was drawn before.
    CallAfter(&korGUIMainFrame::refresh_shown_page);
}

int korGUIMainFrame::side_tabs_width() {
    // As the tab strip measures its tabs; wider than the strip, it scrolls them, and choosing a
    // page on the right (the results after a run) scrolls "Project editor" out of sight.
    wxAuiTabArt* art = m_side_notebook->GetArtProvider();
    if (art == nullptr) return 0;
    wxClientDC dc(m_side_notebook);
    int width = art->GetIndentSize();
    for (size_t i = 0; i < m_side_notebook->GetPageCount(); ++i) {
        int extent = 0;
        const wxSize size = art->GetTabSize(dc, m_side_notebook, m_side_notebook->GetPageText(i),
                                            m_side_notebook->GetPageBitmap(i), true, wxAUI_BUTTON_STATE_HIDDEN, &extent);
        width += i + 1 < m_side_notebook->GetPageCount() ? extent : size.x;
    }
    // The strip's own end margin and the pane's borders.
    return width + m_side_notebook->FromDIP(8);
}

void korGUIMainFrame::fit_side_pane() {
    wxSize least = m_project_editor_page->GetBestSize();
    least.x = std::max(least.x, side_tabs_width());
    wxAuiPaneInfo& pane = m_aui_manager.GetPane(m_side_notebook);
    if (!pane.IsOk()) return;
    pane.MinSize(least);
    m_aui_manager.Update();
}

double korGUIMainFrame::get_stop_error() {
    const int c = m_stop_error_unit_choice->GetSelection();
    if (c == 5) {
        set_min_error(0);
        return get_min_relative_error();
    }
    set_min_relative_error(0);
    return get_min_error() * std::pow(10.0, 3 * c + 6);
}

int korGUIMainFrame::get_selected_layer_index() {
    wxPGProperty* p = m_stackup_prop_grid->GetSelection();
    if (p == nullptr) return -1;
    while (p->GetParent() != nullptr && !p->GetParent()->IsCategory()) p = p->GetParent();
    long n = 0;
    const wxString name = p->GetName();
    const wxScopedCharBuffer text = name.utf8_str();
    char* end = nullptr;
    n = std::strtol(text.data(), &end, 10);
    if (end == text.data()) return -1;
    return static_cast<int>(n);
}

wxString korGUIMainFrame::format_result_value(double value) const {
    return wxNumberFormatter::ToString(value, m_decimals_spin->GetValue(),
                                       wxNumberFormatter::Style_WithThousandsSep | wxNumberFormatter::Style_NoTrailingZeroes);
}

void resize_grid(wxGrid* grid, int columns, int rows) {
    columns = std::max(columns, 0);
    rows = std::max(rows, 0);
    if (columns < grid->GetNumberCols()) grid->DeleteCols(0, grid->GetNumberCols() - columns, true);
    else if (columns > grid->GetNumberCols()) grid->AppendCols(columns - grid->GetNumberCols(), true);
    if (rows < grid->GetNumberRows()) grid->DeleteRows(0, grid->GetNumberRows() - rows, true);
    else if (rows > grid->GetNumberRows()) grid->AppendRows(rows - grid->GetNumberRows(), true);
}

