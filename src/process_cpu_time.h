#pragma once

#include <sys/resource.h>

// Processor seconds this process has used so far, user and system time of all its threads. A
// measure that hardly depends on what else the machine runs, where wall time does.
inline double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}
