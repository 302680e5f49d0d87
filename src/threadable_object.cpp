#include "threadable_object.h"

#include <exception>
#include <thread>

void run_job_on_console_thread(Threadable_Object& job, const Job_Poll_Function& poll,
                               std::chrono::milliseconds interval) {
    job.progress.store(0, std::memory_order_relaxed);
    job.done.store(false, std::memory_order_relaxed);
    const int progress_max = job.get_progress_max();

    std::exception_ptr failure;
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        try {
            job.run();
        } catch (...) {
            failure = std::current_exception();
            job.done.store(true, std::memory_order_relaxed);
        }
        finished.store(true, std::memory_order_release);
    });

    // Wait for done (what the job promises) but also for the thread's end, so a job that
    // forgets to set done cannot hang the script.
    while (!job.done.load(std::memory_order_relaxed) && !finished.load(std::memory_order_acquire)) {
        if (console_stop_signal.load(std::memory_order_relaxed) != 0) job.done.store(true, std::memory_order_relaxed);
        if (poll) poll(job, progress_max);
        std::this_thread::sleep_for(interval);
    }
    worker.join();
    if (poll) poll(job, progress_max);
    if (failure) std::rethrow_exception(failure);
    if (const int signal = console_stop_signal.load(std::memory_order_relaxed)) throw Job_Interrupted(signal);
}
