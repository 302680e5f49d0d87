// Folding floating electrodes (connected to no potential, net charge zero) out of a result
// table: a Kron reduction over the chosen floating electrodes, then removal of their entries.
#pragma once

#include <vector>

#include "simulation_result.h"

double series_capacitance(double a, double b);
// The coupling a floating conductor with couplings a and b to two conductors and c to
// everything else adds between those two.
double coupling_through_floating(double a, double b, double c);

// Rows whose floating and linked flags are both set are eliminated from every other row.
// With the delta flag the touched values hold differences (touched minus untouched).
Result_table eliminate_floating_electrodes(Result_table table, const std::vector<bool>& floating,
                                           const std::vector<bool>& linked, bool delta);

// Removes from every row the entries of floating electrodes (electrode_floating is indexed by
// electrode index) other than the row's own; far-field and probe entries always stay.
Result_table remove_floating_entries(Result_table table, const std::vector<bool>& electrode_floating);
