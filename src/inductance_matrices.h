// Clean-up and lookup helpers of the cached inductance matrices.
#pragma once

#include <cstdint>
#include <vector>

// Replaces 0 and NaN entries: off the diagonal by 0, on the diagonal by the first valid
// diagonal entry (reporting "Fixing i j"); a diagonal without any valid entry stays.
std::vector<std::vector<double>> fix_matrix(std::vector<std::vector<double>> m);

// Index of the first element equal to x, -1 when none (NaN finds nothing).
int32_t find_step_index(const std::vector<double>& values, double x);
