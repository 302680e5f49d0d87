// Which electrodes the user's circuit components join: resistors and inductors make one conductor
// of the electrodes they connect (they are queued, driven and highlighted together); capacitors
// only couple them. And the order of the results list when sorted by value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "custom_components.h"

class wxPGProperty;
class wxPropertyGrid;

// s first, then every electrode reached from s through components of any type but capacitors,
// depth first. Ends below 0 are followed and returned like any other value.
std::vector<int> collect_connected_electrodes(const std::vector<Custom_Component>& components, int s);

// The set joined to e through resistors: [e] when the components are disabled; empty when no
// resistor between two ends of -1 or more touches e.
std::vector<int64_t> group_connected_electrodes(const Custom_Components& components, int64_t e);

// Every electrode joined to `first` through resistors only (ends below 0 never join), first first.
std::vector<int64_t> resistor_joined_electrodes(const std::vector<Custom_Component>& components, int64_t first);

// The leading decimal number of a text (0 when it does not start with one), units ignored.
double leading_number(const std::string& text);

// The results list's value sort: ascending unless `results_sort_descending`; never 0, so equal
// values compare as "first goes first".
extern bool results_sort_descending;
int compare_results_by_value(wxPropertyGrid* grid, wxPGProperty* p, wxPGProperty* q);
