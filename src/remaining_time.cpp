/*
 * Estimates the remaining time from a sliding window of progress readings, then adds the jobs
 * still to come.
 */
#include "remaining_time.h"

#include <algorithm>

void Remaining_Time_Estimate::start_job(Clock::time_point now) {
    job_started = now;
    samples.clear();
}

double Remaining_Time_Estimate::reading(Clock::time_point now, int progress, int range) {
    if (progress <= 0) return -1;
    samples.emplace_back(now, progress);
    while (samples.size() > 2 && now - samples[1].first >= std::chrono::seconds(2)) samples.pop_front();
    // The front is now the newest reading at least two seconds old, or failing that the job's
    // first positive one.
    const double seconds = std::chrono::duration<double>(now - samples.front().first).count();
    const int done = progress - samples.front().second;
    if (seconds < 0.9 || done <= 0) return -1;
    // From 50 to 60 of 100 in 2 s leaves 40 * 2 / 10 = 8 s.
    const double job_left = std::max(0.0, static_cast<double>(range - progress) * seconds / done);
    const double elapsed = std::chrono::duration<double>(now - job_started).count();
    return run_seconds_left(job_left, elapsed, jobs_after, mean_job_seconds);
}

double run_seconds_left(double left, double elapsed, int jobs_after, double mean_job_seconds) {
    // With no mean, 10 s elapsed and 8 s left count 18 s per later job.
    const double each = mean_job_seconds >= 0 ? mean_job_seconds : elapsed + left;
    return left + std::max(0, jobs_after) * each;
}
