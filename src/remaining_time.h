// The time left of a run of jobs, estimated from the progress of the job now running. Readings
// carry their own time, so the estimate follows whatever clock the caller reads.
#pragma once

#include <chrono>
#include <deque>
#include <utility>

class Remaining_Time_Estimate {
public:
    using Clock = std::chrono::steady_clock;

    // A new job begins at `now`: the readings of the one before do not count.
    void start_job(Clock::time_point now);
    // A reading of the running job: `progress` of `range` at `now`. Returns the seconds left of
    // the whole run (this job at its recent rate, then the jobs after it), or a negative value
    // while there is no rate yet (less than 0.9 s of readings, or no progress over them).
    double reading(Clock::time_point now, int progress, int range);

    // Jobs of the same run still to come after this one, and how long the run's finished jobs
    // took on average (negative: none finished yet; this job's own projected length stands in).
    int jobs_after = 0;
    double mean_job_seconds = -1;

private:
    // The rate over the last two seconds or so: the first moments of a job are often slower (its
    // preparation, the window redrawing around a new dialog), and a rate over the whole job
    // would carry that to its end.
    std::deque<std::pair<Clock::time_point, int>> samples;
    Clock::time_point job_started{};
};

// The time left of a run: `left` seconds of the current job, which has run `elapsed` seconds,
// then `jobs_after` further jobs of `mean_job_seconds` each (negative: as long as the current
// job's projected length, elapsed + left).
double run_seconds_left(double left, double elapsed, int jobs_after, double mean_job_seconds);
