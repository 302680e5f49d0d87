// The remaining-time estimate under a scripted clock and scripted progress: the time left is
// what the job's recent rate and the jobs after it give, whatever the pace of the machine that
// runs the test.
#include "remaining_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = Remaining_Time_Estimate::Clock;

Clock::time_point at(double seconds) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
}

struct Reading {
    double seconds, estimate;
    int progress;
};

// Feeds the estimate readings at the given times of a job whose progress follows `progress_at`.
std::vector<Reading> run(Remaining_Time_Estimate& e, const std::vector<double>& times,
                         const std::function<double(double)>& progress_at, int range) {
    std::vector<Reading> out;
    e.start_job(at(times.front()));
    for (const double t : times) {
        const int p = static_cast<int>(std::lround(progress_at(t)));
        out.push_back({t, e.reading(at(t), p, range), p});
    }
    return out;
}

std::vector<double> every(double step, double from, double to) {
    std::vector<double> t;
    for (double x = from; x <= to + 1e-9; x += step) t.push_back(x);
    return t;
}

}  // namespace

// A steady job: the time left is the share still to go at its rate, read at even or at uneven
// moments (a timer that fires late on a busy machine), once there is a second of readings.
TEST(Remaining_Time, SteadyJobCountsDownToItsEnd) {
    const int range = 10000;
    const double rate = 800;  // per second: the job ends at 12.5 s
    const struct {
        const char* what;
        std::vector<double> times;
    } cases[] = {
        {"every half second", every(0.5, 0, 12)},
        {"a late timer", {0, 0.5, 0.7, 3.4, 3.5, 4.9, 8.2, 8.3, 8.35, 11.9}},
        {"every tenth of a second", every(0.1, 0, 12)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Remaining_Time_Estimate e;
        const auto readings = run(e, c.times, [&](double t) { return rate * t; }, range);
        int estimates = 0;
        double first_progress = -1;  // the first reading that shows progress starts the rate
        for (const Reading& r : readings) {
            if (r.progress > 0 && first_progress < 0) first_progress = r.seconds;
            if (first_progress < 0 || r.seconds - first_progress < 0.9) {
                EXPECT_LT(r.estimate, 0) << "a rate from less than a second of readings at " << r.seconds;
                continue;
            }
            ++estimates;
            // Progress is whole counts: the exact time left of the count shown.
            EXPECT_NEAR(r.estimate, (range - r.progress) / rate, 1e-6 + 1.0 / rate) << r.seconds;
        }
        EXPECT_GT(estimates, 3);
    }
}

// When the load changes mid-job the estimate follows the new rate within the two seconds it
// looks back, and lies between what the old and the new rate give while it does.
TEST(Remaining_Time, FollowsAChangeOfRateWithinItsWindow) {
    const int range = 100000;
    const struct {
        const char* what;
        double before, after;  // counts per second, the change at 4 s
    } cases[] = {{"load comes", 4000, 1000}, {"load goes", 1000, 4000}, {"stall", 2000, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto progress = [&](double t) { return t < 4 ? c.before * t : c.before * 4 + c.after * (t - 4); };
        Remaining_Time_Estimate e;
        for (const Reading& r : run(e, every(0.5, 0, 10), progress, range)) {
            if (r.seconds < 1.5) continue;
            const double left = range - r.progress;
            if (r.seconds <= 4) {
                EXPECT_NEAR(r.estimate, left / c.before, 1e-6) << r.seconds;
            } else if (r.seconds >= 6.5) {
                if (c.after > 0) {
                    EXPECT_NEAR(r.estimate, left / c.after, 1e-6) << r.seconds;
                } else {
                    EXPECT_LT(r.estimate, 0) << "no progress for two seconds: no rate, at " << r.seconds;
                }
            } else if (c.after > 0) {
                EXPECT_GE(r.estimate, std::min(left / c.before, left / c.after) - 1e-6) << r.seconds;
                EXPECT_LE(r.estimate, std::max(left / c.before, left / c.after) + 1e-6) << r.seconds;
            }
        }
    }
}

// The time left of a run counts the jobs after this one: at the mean length of the finished
// ones, or, before any finished, at this job's own projected length.
TEST(Remaining_Time, CountsTheJobsStillToCome) {
    const int range = 1000;
    const double rate = 100;  // a 10 s job
    const struct {
        int jobs_after;
        double mean_job_seconds;
        std::function<double(double t, double left)> expected;
    } cases[] = {
        {0, -1, [](double, double left) { return left; }},
        {2, 7.5, [](double, double left) { return left + 15; }},
        {3, -1, [](double t, double left) { return left + 3 * (t + left); }},
        {-1, 7.5, [](double, double left) { return left; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.jobs_after) + " after, mean " + std::to_string(c.mean_job_seconds));
        Remaining_Time_Estimate e;
        e.jobs_after = c.jobs_after;
        e.mean_job_seconds = c.mean_job_seconds;
        // The job starts at 20 s of the clock: elapsed time is the job's own.
        for (const Reading& r : run(e, every(0.5, 20, 29), [&](double t) { return rate * (t - 20); }, range)) {
            if (r.seconds < 21.5) continue;
            const double left = (range - r.progress) / rate;
            EXPECT_NEAR(r.estimate, c.expected(r.seconds - 20, left), 1e-6) << r.seconds;
        }
    }
    // A new job forgets the readings of the one before: no rate until it has its own second.
    Remaining_Time_Estimate e;
    run(e, every(0.5, 0, 5), [&](double t) { return rate * t; }, range);
    e.start_job(at(5));
    EXPECT_LT(e.reading(at(5.5), 50, range), 0);
    EXPECT_LT(e.reading(at(6), 100, range), 0);
    EXPECT_NEAR(e.reading(at(6.5), 150, range), 8.5, 1e-6);
}
