// Runs an outside program as a child process behind a modal progress dialog and collects what it
// writes to standard output and standard error. The program gets an argument vector: no shell
// ever sees the arguments.
#pragma once

#include <wx/process.h>
#include <wx/progdlg.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <vector>

class Exec_Process_Progress_Dialog : public wxGenericProgressDialog {
public:
    Exec_Process_Progress_Dialog(const wxString& title, const wxString& message, int maximum, wxWindow* parent,
                                 int style);
    ~Exec_Process_Progress_Dialog() override;

    // Launches the program (arguments[0], found on PATH when it has no folder) with redirected
    // streams and runs the modal loop until it ends. 0 when it ran; a program that cannot be
    // started prints "\nCould not start process <command line>" and returns 0 at once.
    int run(const std::vector<wxString>& arguments, const wxExecuteEnv* environment = nullptr);
    void read_output();

    wxProcess* process;
    wxMemoryBuffer standard_output{1024};
    wxMemoryBuffer standard_error{1024};
    bool finished = false;

private:
    void on_timer(wxTimerEvent& event);
    void on_process_end(wxProcessEvent& event);

    wxTimer timer;
    bool process_ended = false;
};
