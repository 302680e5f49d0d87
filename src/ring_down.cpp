#include "crosstalk.h"

void run_ring_down_step(Analysis_Job& job, const std::atomic<bool>& pause) {
    if (pause.load()) return;
    std::lock_guard<std::mutex> run(job.run_lock);
    if (!job.circuit) {
        job.done.store(true);
        return;
    }
    job.done.store(true);
}
