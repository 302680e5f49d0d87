// Conversions between the coupling form of a capacitance matrix (diagonal: capacitance to
// ground, off-diagonal: positive coupling) and the Maxwell form (diagonal: total capacitance,
// off-diagonal: negative coupling), and the coupling left between two conductors when every
// other conductor floats.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

using Matrix = std::vector<std::vector<double>>;

// Its own inverse: applied to a Maxwell matrix it gives back the coupling form.
Matrix to_maxwell_matrix(Matrix m);

// ground: capacitance of each conductor to ground; pairs/values: couplings. Returns the matrix of
// transition probabilities between conductors; writes the coupling matrix and the result to
// standard output.
Matrix floating_transition_probabilities(const std::vector<double>& ground,
                                         const std::vector<std::pair<int32_t, int32_t>>& pairs,
                                         const std::vector<double>& values);
