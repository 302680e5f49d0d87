// Geometry of wire-segment element pairs, smoothing of per-segment values along a wire, and
// equalisation of segment inductances over shared bins.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "circuit.h"

struct Segment_Pair_Relation {
    bool valid = false;
    bool adjacent = false;
    bool excluded = false;
    bool parallel = false;
    bool collinear = false;
    bool coincident = false;
};

Segment_Pair_Relation classify_segment_pair(bool inductors, uint64_t i, uint64_t j, int32_t separation,
                                            const Circuit& circuit);
int segment_pair_class(const Segment_Pair_Relation& r);
int segment_pair_skip_code(const Segment_Pair_Relation& r);

using Segment_Records = std::vector<std::pair<double, double>>;  // (length in inches, value)
using End_Id_Pairs = std::vector<std::pair<int32_t, int32_t>>;     // (first end id, second end id)

void smooth_segment_densities(std::vector<double>& A, std::vector<double>& B, const Segment_Records& segments,
                              const End_Id_Pairs& ends);
void smooth_matrix_diagonals(std::vector<std::vector<double>>& first, std::vector<std::vector<double>>& second,
                             const Segment_Records& segments, const End_Id_Pairs& ends);

struct Bin_Assignment {
    uint64_t element = 0;
    int32_t bin = 0;
};

void equalize_segment_impedances(const std::vector<Bin_Assignment>& inductor_bins,
                                 const std::vector<Bin_Assignment>& capacitor_bins,
                                 std::vector<Component_L>& inductors, const std::vector<Component_C>& capacitors);
