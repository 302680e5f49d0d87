/*
 * Runs one save or load on the thread that calls run() while a second thread samples the global
 * progress counter into the job about every 100 ms. The step count must be set before the counter
 * is advanced, since it fixes the size of each advance. The outcome is left in the job's fields,
 * because run() returns the same value either way.
 */
#include "persistence/project_job.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <iostream>
#include <thread>

void set_project_io_progress_steps(int n) { project_io_progress_steps = n; }

void advance_project_io_progress() {
    // A negative count would divide by zero or go backwards; it counts as none.
    const int steps = std::max(project_io_progress_steps, 0);
    // With 4 steps each call adds 10000 / 10 = 1000. With none it adds 5000, and a second call's
    // 10000 is held at 9999.
    const int next = project_io_progress.load(std::memory_order_relaxed) + 10000 / (2 * steps + 2);
    project_io_progress.store(std::min(9999, next), std::memory_order_relaxed);
}

Save_Load_With_Progress_Bar::Save_Load_With_Progress_Bar(std::string path_, bool is_save_, Project_Store* manager_)
    : path(std::move(path_)), is_save(is_save_), manager(manager_) {}

void Save_Load_With_Progress_Bar::poll_progress() {
    while (poller_running.load(std::memory_order_relaxed)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        progress.store(project_io_progress.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
}

int Save_Load_With_Progress_Bar::run() {
    project_io_progress.store(0, std::memory_order_relaxed);
    // Set before the thread starts, or the poller could find false and leave at once.
    poller_running.store(true, std::memory_order_relaxed);
    std::thread poller(&Save_Load_With_Progress_Bar::poll_progress, this);
    const std::string file = path;
    // An exception that left run() here would destroy a joinable std::thread, which terminates the
    // program.
    try {
        success = is_save ? manager->save_project(file, error_message) : manager->load_project(file, error_message);
    } catch (const std::exception& e) {
        success = false;
        exception_text = e.what();
    } catch (...) {
        success = false;
        exception_text = "unknown error";
    }
    if (!exception_text.empty())
        std::cout << "MSG: " << (is_save ? "Saving " : "Loading ") << file << " failed: " << exception_text << std::endl;
    poller_running.store(false, std::memory_order_relaxed);
    poller.join();
    // A job that ended before the poller first looked still shows where it ended.
    progress.store(project_io_progress.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return -1;
}
