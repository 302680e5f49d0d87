// A console simulation run of a manager's world that ends by its walk count, not by time, with
// the run's messages kept off the test's output.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>

#include "overworld_manager.h"

inline void run_counted_simulation(Overworld_manager& m, uint64_t walks) {
    m.set_limit_iterations_per_electrode();
    m.set_max_simulation_iterations(walks);
    m.set_min_relative_error(0.0);
    std::ostringstream out;
    testing::internal::CaptureStdout();
    m.start_simulation(out);
    testing::internal::GetCapturedStdout();
}
