// Text printouts for looking into a circuit and its node numbering while debugging the solver:
// written in verbose mode only (debug_output.h).
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

class Circuit;
class Component_L;

void print_netlist(const Circuit& circuit);
std::ostream& print_values(const std::vector<double>& values, const std::string& label);
void print_value_rows(const std::vector<std::vector<double>>& rows, const std::string& label);
// Names the elements attached to the first non-finite entry of x.
void trace_nan(const Circuit& circuit, const std::vector<double>& x, const std::string& label);
void print_connection_layout(const std::vector<Component_L>& elements);
// Groups and grounded nodes of a node-to-representative map.
void audit_topology(const std::map<int32_t, int32_t>& merge_map, const std::string& label);
