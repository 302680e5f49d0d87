// The modal progress dialog that runs one long job on a worker thread: the job's run() is called
// on the thread until it returns a negative value, while a 500 ms timer on the GUI thread shows
// its progress and error estimate. Cancel and Skip ask the job to stop (its done flag) and wait
// for it; the thread is never killed.
#pragma once

#include <wx/progdlg.h>
#include <wx/stattext.h>
#include <wx/thread.h>
#include <wx/timer.h>

#include <chrono>
#include <string>
#include <utility>
#include <exception>
#include <functional>
#include <vector>

#include "remaining_time.h"
#include "threadable_object.h"

// A job whose progress the dialog asks for instead of reading its `progress`: a job made of
// stages whose workers count their own work, read when the dialog looks.
class Progress_On_Demand {
public:
    virtual ~Progress_On_Demand() = default;
    // In units of the job's progress maximum.
    virtual int current_progress() const = 0;
    // The stage the job is in, shown under the dialog's message; empty shows none.
    virtual std::string current_stage() const { return {}; }
};

class Progress_Dialog_With_Thread : public wxGenericProgressDialog, public wxThreadHelper {
public:
    Progress_Dialog_With_Thread(Threadable_Object* job, const wxString& job_name, const wxString& title,
                                const wxString& message, int maximum, wxWindow* parent, int style);
    ~Progress_Dialog_With_Thread() override;

    // Starts the worker, then runs the modal loop; returns the modal result (0 when the job ended).
    int ShowModal() override;
    void start_thread();

    // A run of several jobs shows them in one dialog that stays on screen from the first job to
    // the last: no window closes and another opens between two jobs, none shows unpainted while
    // the next job takes the processors. After hold_for_run the end of a job's modal loop leaves
    // the dialog shown (and the other windows disabled) until release(); the row of the jobs'
    // outcome lines is there from the start, so that a line needs no larger window.
    void hold_for_run();
    void release();
    bool Show(bool show = true) override;
    // Makes the dialog ready for the next job of the run (the bar back at 0, the new title and
    // message); then ShowModal runs it.
    void begin_job(Threadable_Object* next, const wxString& title, const wxString& message);
    // Enables Cancel and Skip and shows "Remaining time" as the progress-dialog style flags of
    // the job about to run allow.
    void use_job_style(int style);
    // Asked on the GUI thread when the job has ended, before its modal loop ends: a line saying
    // how it ended ("BTN1 stopped at 0.9 % ≤ 1 %"), shown under the bar until a later job of the
    // run has a line of its own; empty adds nothing.
    std::function<wxString()> job_outcome;
    // The lines given so far, oldest first.
    const std::vector<wxString>& outcome_lines() const { return outcomes; }

    // False once the user pressed Cancel.
    bool keep_running = true;
    // The worker thread could not be started: the job never ran and the dialog ended at once.
    bool start_failed = false;
    // An exception thrown by the job's run(), handed back to the caller.
    std::exception_ptr job_exception;
    Threadable_Object* job;
    wxString job_name;
    // "Remaining time": its jobs_after and mean_job_seconds make it count the whole run, not
    // only this job.
    Remaining_Time_Estimate remaining_estimate;

protected:
    wxThread::ExitCode Entry() override;

private:
    void on_timer(wxTimerEvent& event);
    void show_remaining_time(int progress);
    void fit_contents();
    void on_thread_event(wxThreadEvent& event);
    void on_close(wxCloseEvent& event);
    void stop_and_wait();

    void add_outcome_line(const wxString& line);

    wxTimer timer;
    wxWindow* parent_window;
    // The worker of the job now running; a finished worker's event that arrives after the next
    // job has begun (its job was skipped) must not end that job.
    long job_serial = 0;
    bool stay_shown = false;
    wxStaticText* outcome_text = nullptr;
    std::vector<wxString> outcomes;
    wxSizer* remaining_row = nullptr;
    // "Remaining time", estimated here from the job's recent rate (the toolkit's own estimate
    // counts whole seconds from the dialog's creation and waits for three agreeing readings
    // before it shows a change). Null when the caller did not ask for it.
    wxStaticText* remaining_time = nullptr;
};

// Runs `work` once on a worker thread behind a modal "Please wait" dialog without Cancel (an
// outside program such as the Gerber converter is not stopped halfway), so that the window keeps
// repainting and the user sees that something runs. An exception of `work` is rethrown here.
void run_with_please_wait(wxWindow* parent, const wxString& message, const std::function<void()>& work);
