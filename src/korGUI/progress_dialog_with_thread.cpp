#include "korGUI/progress_dialog_with_thread.h"

#include <omp.h>
#include <wx/button.h>
#include <wx/sizer.h>

#include <algorithm>
#include <cmath>

#include "persistence/preferences.h"

namespace {
const wxString kErrorPrefix = "\nSelf rud. error: ";
const wxString kStagePrefix = "\nNow: ";
}

Progress_Dialog_With_Thread::Progress_Dialog_With_Thread(Threadable_Object* job_, const wxString& job_name_,
                                                         const wxString& title, const wxString& message,
                                                         int maximum, wxWindow* parent, int style)
    : wxGenericProgressDialog(title, message, maximum, parent, style & ~wxPD_REMAINING_TIME),
      wxThreadHelper(wxTHREAD_JOINABLE),
      job(job_),
      job_name(job_name_),
      timer(this, wxID_ANY),
      parent_window(parent) {
    Bind(wxEVT_THREAD, &Progress_Dialog_With_Thread::on_thread_event, this);
    Bind(wxEVT_TIMER, &Progress_Dialog_With_Thread::on_timer, this);
    Bind(wxEVT_CLOSE_WINDOW, &Progress_Dialog_With_Thread::on_close, this);
    const int range = job->get_progress_max();
    SetRange(range > 0 ? range : 1);
    job->progress = 0;
    if (wxSizer* top = GetSizer(); top != nullptr) {
        // Under the bar: how the run's finished jobs ended, shown once there is such a line.
        outcome_text = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, "job_outcome");
        top->Insert(top->GetItemCount() > 0 ? top->GetItemCount() - 1 : 0, outcome_text, 0, wxLEFT | wxRIGHT | wxTOP, 16);
        top->Hide(outcome_text);
    }
    if ((style & wxPD_REMAINING_TIME) != 0 && GetSizer() != nullptr) {
        // Between the bar and the buttons, where the toolkit puts its own time rows.
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        remaining_row = row;
        row->Add(new wxStaticText(this, wxID_ANY, "Remaining time:"), 0, wxRIGHT, 8);
        remaining_time = new wxStaticText(this, wxID_ANY, "Unknown", wxDefaultPosition, wxDefaultSize, 0, "remaining_time");
        row->Add(remaining_time);
        wxSizer* top = GetSizer();
        top->Insert(top->GetItemCount() > 0 ? top->GetItemCount() - 1 : 0, row, 0, wxALIGN_CENTER_HORIZONTAL | wxTOP, 8);
    }
    fit_contents();
    timer.Start(500);
}

void Progress_Dialog_With_Thread::fit_contents() {
    // The toolkit's dialog grows only in width for a longer message; a line added below (the
    // error) would push the buttons out of it.
    Layout();
    const wxSize best = GetBestSize(), now = GetSize();
    if (best.x > now.x || best.y > now.y) SetSize(wxSize(std::max(best.x, now.x), std::max(best.y, now.y)));
}

void Progress_Dialog_With_Thread::show_remaining_time(int progress) {
    if (remaining_time == nullptr || progress <= 0) return;
    const double left = remaining_estimate.reading(std::chrono::steady_clock::now(), progress, GetRange());
    if (left < 0) return;
    const auto whole = static_cast<unsigned long>(std::lround(left));
    const wxString text = wxString::Format("%lu:%02lu:%02lu", whole / 3600, whole / 60 % 60, whole % 60);
    if (text != remaining_time->GetLabel()) {
        remaining_time->SetLabel(text);
        fit_contents();
    }
}

bool Progress_Dialog_With_Thread::Show(bool show) {
    // The end of a job's modal loop hides the dialog; within a run the next job follows.
    if (!show && stay_shown) return false;
    return wxGenericProgressDialog::Show(show);
}

void Progress_Dialog_With_Thread::hold_for_run() {
    stay_shown = true;
    if (outcome_text == nullptr || GetSizer() == nullptr) return;
    outcome_text->SetLabel(" ");
    GetSizer()->Show(outcome_text);
    fit_contents();
}

void Progress_Dialog_With_Thread::release() {
    stay_shown = false;
    timer.Stop();
    Hide();
}

void Progress_Dialog_With_Thread::use_job_style(int style) {
    if (wxWindow* cancel = FindWindow(wxID_CANCEL)) cancel->Enable((style & wxPD_CAN_ABORT) != 0);
    // The toolkit's Skip button has an id of its own; it is the one that is not Cancel.
    for (wxWindow* child : GetChildren())
        if (auto* button = dynamic_cast<wxButton*>(child); button != nullptr && button->GetId() != wxID_CANCEL)
            button->Enable((style & wxPD_CAN_SKIP) != 0);
    if (remaining_row != nullptr && GetSizer() != nullptr) GetSizer()->Show(remaining_row, (style & wxPD_REMAINING_TIME) != 0);
    fit_contents();
}

void Progress_Dialog_With_Thread::begin_job(Threadable_Object* next, const wxString& title, const wxString& message) {
    stop_and_wait();  // the previous job's worker has ended; release it
    job = next;
    job_outcome = nullptr;
    SetTitle(title);
    const int range = job->get_progress_max();
    SetRange(range > 0 ? range : 1);
    job->progress = 0;
    // A Skip pressed as the previous job ended on its own must not skip this one; a Cancel ends
    // the run and stays.
    if (!WasCancelled()) Resume();
    keep_running = !WasCancelled();
    Update(0, message);
    fit_contents();
}

void Progress_Dialog_With_Thread::add_outcome_line(const wxString& line) {
    outcomes.push_back(line);
    if (outcome_text == nullptr || GetSizer() == nullptr) return;
    // The latest line only: the dialog keeps its height through a long run (the results list
    // every line afterwards).
    outcome_text->SetLabel(line);
    GetSizer()->Show(outcome_text);
    fit_contents();
    Update();  // drawn now: the dialog may go on to the next job at once
}

Progress_Dialog_With_Thread::~Progress_Dialog_With_Thread() {
    timer.Stop();
    stop_and_wait();
}

void Progress_Dialog_With_Thread::stop_and_wait() {
    wxThread* thread = nullptr;
    {
        wxCriticalSectionLocker lock(m_critSection);
        thread = m_thread;
    }
    if (thread == nullptr) return;
    if (thread->IsRunning()) job->done = true;  // the stop request the jobs poll
    thread->Wait();
    wxCriticalSectionLocker lock(m_critSection);
    delete m_thread;
    m_thread = nullptr;
}

void Progress_Dialog_With_Thread::start_thread() {
    const int range = job->get_progress_max();
    SetRange(range > 0 ? range : 1);
    stop_and_wait();  // a thread left from an earlier run has ended; release it
    start_failed = false;
    job_exception = nullptr;
    ++job_serial;
    remaining_estimate.start_job(std::chrono::steady_clock::now());
    if (!timer.IsRunning()) timer.Start(500);
    if (CreateThread(wxTHREAD_JOINABLE) != wxTHREAD_NO_ERROR) {
        start_failed = true;
        wxThreadEvent failed(wxEVT_THREAD, wxID_ANY);
        failed.SetInt(-1);
        failed.SetExtraLong(job_serial);
        wxQueueEvent(this, failed.Clone());
        return;
    }
    GetThread()->SetPriority(49);
    if (GetThread()->Run() != wxTHREAD_NO_ERROR) {
        start_failed = true;
        wxCriticalSectionLocker lock(m_critSection);
        delete m_thread;
        m_thread = nullptr;
        wxThreadEvent failed(wxEVT_THREAD, wxID_ANY);
        failed.SetInt(-1);
        failed.SetExtraLong(job_serial);
        wxQueueEvent(this, failed.Clone());
    }
}

int Progress_Dialog_With_Thread::ShowModal() {
    start_thread();
    return wxGenericProgressDialog::ShowModal();
}

wxThread::ExitCode Progress_Dialog_With_Thread::Entry() {
    const long serial = job_serial;
    job->done = false;
    int result = 0;
    for (;;) {
        bool must_stop;
        {
            wxCriticalSectionLocker lock(m_critSection);
            must_stop = m_thread == nullptr || m_thread->TestDestroy();
        }
        if (result < 0 || must_stop) break;
        if (threads_to_use_while_simulating > 0) omp_set_num_threads(threads_to_use_while_simulating);
        try {
            result = job->run();
        } catch (...) {
            job_exception = std::current_exception();
            job->done = true;
            result = -1;
        }
    }
    wxThreadEvent finished(wxEVT_THREAD, wxID_ANY);
    finished.SetInt(result);
    finished.SetExtraLong(serial);
    wxQueueEvent(this, finished.Clone());
    return reinterpret_cast<wxThread::ExitCode>(static_cast<intptr_t>(result < 0 ? 0 : -1));
}

void Progress_Dialog_With_Thread::on_timer(wxTimerEvent&) {
    const auto* on_demand = dynamic_cast<const Progress_On_Demand*>(job);
    const int progress = on_demand != nullptr ? on_demand->current_progress() : job->progress.load();
    if (progress >= GetRange()) return;
    wxString message = GetMessage();
    const std::string stage = on_demand != nullptr ? on_demand->current_stage() : std::string();
    if (const int at = message.Find(kStagePrefix); at != wxNOT_FOUND) message.Truncate(static_cast<size_t>(at));
    if (!stage.empty()) message += kStagePrefix + wxString::FromUTF8(stage.c_str());
    const double error = job->error_estimate;
    if (error > 0) {
        const int at = message.Find(kErrorPrefix);
        if (at != wxNOT_FOUND) message.Truncate(static_cast<size_t>(at));
        message += kErrorPrefix + wxString::Format("%.2f", error) + "%";
    }
    bool skipped = false;
    const bool message_changed = message != GetMessage();
    keep_running = Update(progress, message, &skipped);
    if (message_changed) fit_contents();
    show_remaining_time(progress);
    if (!keep_running || skipped) Close();
}

void Progress_Dialog_With_Thread::on_thread_event(wxThreadEvent& event) {
    if (event.GetExtraLong() != job_serial) return;  // an earlier job's worker
    if (event.GetInt() < 0) {
        Close();
    } else {
        Update(event.GetInt(), wxEmptyString);
    }
}

void Progress_Dialog_With_Thread::on_close(wxCloseEvent&) {
    intptr_t code = 0;
    wxThread* thread = nullptr;
    {
        wxCriticalSectionLocker lock(m_critSection);
        thread = m_thread;
    }
    if (thread != nullptr) {
        if (thread->IsRunning()) job->done = true;
        code = reinterpret_cast<intptr_t>(thread->Wait());
        wxCriticalSectionLocker lock(m_critSection);
        delete m_thread;
        m_thread = nullptr;
    }
    timer.Stop();
    if (job_outcome) {
        const auto outcome = std::move(job_outcome);
        job_outcome = nullptr;
        const wxString line = outcome();
        if (!line.empty()) add_outcome_line(line);
    }
    if (IsModal()) EndModal(static_cast<int>(code));
    else Hide();
}

namespace {
class Function_Job : public Threadable_Object {
public:
    explicit Function_Job(const std::function<void()>& w) : work(w) {}
    int run() override {
        work();
        progress = 1;
        done = true;
        return -1;
    }
    int get_progress_max() override { return 1; }

private:
    const std::function<void()>& work;
};
}  // namespace

void run_with_please_wait(wxWindow* parent, const wxString& message, const std::function<void()>& work) {
    Function_Job job(work);
    Progress_Dialog_With_Thread dialog(&job, "Please wait", "Please wait", message, 1, parent,
                                       wxPD_APP_MODAL | wxPD_AUTO_HIDE);
    dialog.ShowModal();
    if (dialog.job_exception) std::rethrow_exception(dialog.job_exception);
    // Without a worker thread the work is still done, here.
    if (dialog.start_failed) work();
}
