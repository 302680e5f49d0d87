// One row of the result table and, recursively, one entry of a row (a coupling with one
// conductor). Rows are in electrode order; entries are in conductor-column order, so that
// position k means the same conductor in every row of one table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Entry index of the far field ("infinity") and of the touch probe.
inline constexpr int64_t far_field_index = -1;
inline constexpr int64_t touch_probe_index = -2;

struct Simulation_result {
    std::string name;
    int64_t index = 0;
    double capacitance = 0.0;          // farads
    double capacitance_touched = 0.0;  // farads, or touched minus untouched with the delta display
    std::vector<double> capacitance_per_position;
    double uncertainty = 0.0;
    double uncertainty_touched = 0.0;
    std::vector<double> uncertainty_per_position;
    // The uncertainty of capacitance_touched - capacitance; 0 when not known. The delta display
    // puts it in place of uncertainty_touched.
    double uncertainty_change = 0.0;
    std::vector<double> uncertainty_change_per_position;  // the same per touch position
    uint64_t iterations = 0;
    bool driven_shield = false;
    bool exceeds_max = false;
    bool out_of_range = false;
    std::vector<bool> position_out_of_range;
    bool uncertainty_too_large = false;
    bool touched = false;
    bool resistance_valid = false;
    std::string resistance_failure;  // why there is no resistance, when resistance_valid is not set
    double resistance = 0.0;        // ohms
    double propagation_time = 0.0;  // seconds
    double limit_value = 0.0;
    double limit_value_touched = 0.0;
    double limit_uncertainty = 0.0;
    std::vector<Simulation_result> children;
    std::vector<uint64_t> extra_values;

    bool operator==(const Simulation_result&) const = default;
};

using Result_table = std::vector<Simulation_result>;

// Name of conductor column c: 0 the touch probe, 1 the far field, c >= 2 electrode c - 2.
std::string get_conductor_name(uint64_t column, const std::vector<std::string>& electrode_names);
