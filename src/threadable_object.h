// The contract of every long job: a runner calls run() on a worker thread and watches
// progress, error_estimate and done from its own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

class Threadable_Object {
public:
    Threadable_Object() = default;
    Threadable_Object(const Threadable_Object& o)
        : progress(o.progress.load(std::memory_order_relaxed)),
          error_estimate(o.error_estimate.load(std::memory_order_relaxed)),
          done(o.done.load(std::memory_order_relaxed)) {}
    Threadable_Object& operator=(const Threadable_Object& o) {
        progress.store(o.progress.load(std::memory_order_relaxed), std::memory_order_relaxed);
        error_estimate.store(o.error_estimate.load(std::memory_order_relaxed), std::memory_order_relaxed);
        done.store(o.done.load(std::memory_order_relaxed), std::memory_order_relaxed);
        return *this;
    }
    virtual ~Threadable_Object() = default;

    // The job body. 0 or more: call again; negative (-1): finished, with done set first.
    virtual int run() = 0;
    // The progress value that means complete; constant during one run.
    virtual int get_progress_max() = 0;

    // Shared with the runner thread without a lock: single values, relaxed order is enough.
    std::atomic<int32_t> progress{0};
    // Raises the progress to `value`, never lowers it: threads that took their share of the work
    // in one order may report it in another.
    void raise_progress(int32_t value) {
        int32_t old = progress.load(std::memory_order_relaxed);
        while (old < value && !progress.compare_exchange_weak(old, value, std::memory_order_relaxed)) {
        }
    }
    std::atomic<double> error_estimate{0.0};
    std::atomic<bool> done{false};
};

// The number of a stop signal (SIGINT, SIGTERM) that arrived in script mode, 0 while none did.
// A console job then ends as if its limit were reached, and the runner throws
// Job_Interrupted once the job's thread is joined.
inline std::atomic<int> console_stop_signal{0};

class Job_Interrupted : public std::runtime_error {
public:
    explicit Job_Interrupted(int signal)
        : std::runtime_error("Stopped by signal " + std::to_string(signal)), signal(signal) {}
    int signal;
};

// Called by the console runner on the caller's thread every poll interval while the job runs,
// and once more after it ended. Arguments: the job and the progress maximum read before start.
using Job_Poll_Function = std::function<void(Threadable_Object& job, int progress_max)>;

// Runs a job the way script mode does: progress and done reset, run() called once on a thread
// of its own, the caller polled every `interval` until the job is done or its thread ended.
// An exception thrown by run() marks the job done and is rethrown here after the thread is
// joined, so a failing job can never leave its runner waiting.
void run_job_on_console_thread(Threadable_Object& job, const Job_Poll_Function& poll,
                               std::chrono::milliseconds interval = std::chrono::milliseconds(10));
