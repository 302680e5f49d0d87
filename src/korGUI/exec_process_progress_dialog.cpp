#include "korGUI/exec_process_progress_dialog.h"

#include <unistd.h>
#include <wx/filefn.h>

#include <chrono>
#include <iostream>
#include <thread>

Exec_Process_Progress_Dialog::Exec_Process_Progress_Dialog(const wxString& title, const wxString& message,
                                                           int maximum, wxWindow* parent, int style)
    : wxGenericProgressDialog(title, message, maximum, parent, style), timer(this, wxID_ANY) {
    process = new wxProcess(this, wxID_ANY);
    process->Redirect();
    Bind(wxEVT_TIMER, &Exec_Process_Progress_Dialog::on_timer, this);
    Bind(wxEVT_END_PROCESS, &Exec_Process_Progress_Dialog::on_process_end, this);
}

Exec_Process_Progress_Dialog::~Exec_Process_Progress_Dialog() {
    timer.Stop();
    if (!process_ended) {
        process->Detach();  // the toolkit frees it when the child ends
    } else {
        delete process;
    }
}

int Exec_Process_Progress_Dialog::run(const std::vector<wxString>& arguments, const wxExecuteEnv* environment) {
    wxString command_line;
    std::vector<wxScopedCharBuffer> buffers;
    std::vector<const char*> argv;
    for (const wxString& a : arguments) {
        command_line += (command_line.empty() ? "" : " ") + a;
        buffers.push_back(a.utf8_str());
    }
    for (const auto& b : buffers) argv.push_back(b.data());
    argv.push_back(nullptr);
    // A program that is not there, or not executable, is found out before the fork: the child
    // of a failed exec would look like a program that ran and wrote nothing.
    bool startable = !arguments.empty();
    if (startable) {
        const wxString program = arguments[0];
        if (program.Contains("/")) {
            startable = access(program.utf8_str(), X_OK) == 0;
        } else {
            wxPathList path;
            path.AddEnvList("PATH");
            const wxString found = path.FindAbsoluteValidPath(program);
            startable = !found.empty() && access(found.utf8_str(), X_OK) == 0;
        }
    }
    const long pid = startable ? wxExecute(argv.data(), wxEXEC_ASYNC | wxEXEC_HIDE_CONSOLE, process, environment) : 0;
    if (pid == 0) {
        std::cout << "\nCould not start process " << command_line.utf8_string() << std::endl;
        finished = true;
        process_ended = true;  // no child will end and free it: the destructor does
        return 0;
    }
    timer.Start(10);
    return ShowModal();
}

void Exec_Process_Progress_Dialog::read_output() {
    if (wxInputStream* out = process->GetInputStream()) {
        char block[65536];
        while (process->IsInputAvailable()) {
            out->Read(block, sizeof block);
            const size_t n = out->LastRead();
            if (n < 65535) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            standard_output.AppendData(block, n);
            if (out->Eof()) break;
        }
    }
    if (wxInputStream* err = process->GetErrorStream()) {
        char block[4096];
        while (process->IsErrorAvailable()) {
            err->Read(block, sizeof block);
            const size_t n = err->LastRead();
            standard_error.AppendData(block, n);
            if (err->Eof() || n == 0) return;
        }
    }
}

void Exec_Process_Progress_Dialog::on_timer(wxTimerEvent&) {
    // The end of the child can be seen before the modal loop has started (a dialog hook may run
    // pending events first); the timer then closes the dialog once it is modal.
    if (finished) {
        if (IsModal()) {
            timer.Stop();
            EndModal(0);
        }
        return;
    }
    read_output();
}

void Exec_Process_Progress_Dialog::on_process_end(wxProcessEvent&) {
    process_ended = true;
    read_output();
    // Whatever the child wrote last is still in the pipes once it has ended: read to the end.
    if (wxInputStream* out = process->GetInputStream()) {
        char block[65536];
        while (!out->Eof()) {
            out->Read(block, sizeof block);
            if (out->LastRead() == 0) break;
            standard_output.AppendData(block, out->LastRead());
        }
    }
    if (wxInputStream* err = process->GetErrorStream()) {
        char block[4096];
        while (!err->Eof()) {
            err->Read(block, sizeof block);
            if (err->LastRead() == 0) break;
            standard_error.AppendData(block, err->LastRead());
        }
    }
    finished = true;
    if (IsModal()) {
        timer.Stop();
        EndModal(0);
    }
    Update(GetRange(), wxEmptyString);
}
