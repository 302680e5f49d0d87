// Time limits that run at the machine's pace, for waits of tests on a shared, busy machine.
#pragma once

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <fstream>

// A time limit that runs at the machine's pace: on a machine k times busier it ends k times
// later, so that a wait for an event fails only when the event does not come, not because other
// programs take the processors (the load may change during the wait).
class Paced_Limit {
public:
    explicit Paced_Limit(std::chrono::milliseconds limit);
    // True once the limit, counted at an idle machine's pace, is used up.
    bool passed();

private:
    double left_seconds;
    std::chrono::steady_clock::time_point last;
};

// How many times slower than on an idle machine things run now: the processes that want a
// processor (those runnable now and the last minute's mean, as the kernel counts them) per
// processor, never below 1.
inline double machine_slowness() {
    // Read again at most four times a second: the load comes and goes.
    static double slowness = 1;
    static std::chrono::steady_clock::time_point read_at{};
    const auto now = std::chrono::steady_clock::now();
    if (now - read_at < std::chrono::milliseconds(250)) return slowness;
    read_at = now;
    std::ifstream in("/proc/loadavg");
    double minute = 0, five = 0, fifteen = 0;
    long running = 0;
    char slash = 0;
    if (!(in >> minute >> five >> fifteen >> running >> slash) || slash != '/') return slowness = 1;
    // The processors this process may run on, as nproc counts them.
    cpu_set_t set;
    CPU_ZERO(&set);
    const int processors = sched_getaffinity(0, sizeof(set), &set) == 0 ? std::max(1, CPU_COUNT(&set)) : 1;
    // This test's own threads are among the runnable ones; the mean lags a change of load.
    const double wanting = std::max(minute, static_cast<double>(running));
    return slowness = std::max(1.0, wanting / processors);
}

inline Paced_Limit::Paced_Limit(std::chrono::milliseconds limit)
    : left_seconds(std::chrono::duration<double>(limit).count()), last(std::chrono::steady_clock::now()) {}

inline bool Paced_Limit::passed() {
    const auto now = std::chrono::steady_clock::now();
    left_seconds -= std::chrono::duration<double>(now - last).count() / machine_slowness();
    last = now;
    return left_seconds < 0;
}
