// Saving and loading a project as a job, so that the window stays responsive: the save or load
// runs as one call on the job's thread while a poller thread copies the shared progress value
// into the job every 100 ms for the progress dialog.
#pragma once

#include <atomic>
#include <string>

#include "threadable_object.h"

// Progress of the save or load in progress, 0 to 9999 in units of 1/10000 of the whole. The root
// record advances it after each of its two stack-up blocks.
inline std::atomic<int> project_io_progress{0};
inline int project_io_progress_steps = 0;

// n: the number of parametric simulations stored with the stack-up just written or read.
void set_project_io_progress_steps(int n);
// project_io_progress += 10000 / (2n + 2), at most 9999.
void advance_project_io_progress();

// What the job saves to and loads from: the holder of the current world.
class Project_Store {
public:
    virtual ~Project_Store() = default;
    // False with `reason` when nothing was saved; the previous file is then untouched.
    virtual bool save_project(const std::string& path, std::string& reason) = 0;
    // False when the file was refused; `error_text` set only for a file of a newer format.
    // Damaged data throws; the current world stays.
    virtual bool load_project(const std::string& path, std::string& error_text) = 0;
};

class Save_Load_With_Progress_Bar : public Threadable_Object {
public:
    Save_Load_With_Progress_Bar(std::string path, bool is_save, Project_Store* manager);

    // The whole save or load in one call; always -1. Never throws: a failure leaves `success`
    // false (and `error_message` empty, unless the store gave a reason).
    int run() override;
    int get_progress_max() override { return 10000; }
    void poll_progress();

    std::string path;
    bool is_save;
    bool success = false;
    std::string error_message;
    Project_Store* manager;
    std::atomic<bool> poller_running{false};
    // The text of an exception that ended the save or load, for diagnostics.
    std::string exception_text;
};

// The reason a failed load shows when the store gave none.
inline constexpr const char* corrupted_project_message = "The file is either corrupted or not a Korvel project file";
