// The result table: from the per-electrode solver measurements to one row per simulated
// electrode, with couplings measured from both of their electrodes combined by inverse-variance
// weighting, the self capacitance as its solver combines its two measurements, the device
// profile applied, connected electrodes merged and floating electrodes folded out.
//
// The table is built from a snapshot of the solvers' measurements (Result_Inputs), so that it
// can be computed and tested without a running simulation world.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device_profile.h"
#include "simulation_result.h"

// What one solver measured for one conductor column (0 probe, 1 far field, c >= 2 electrode c-2).
struct Conductor_Measurement {
    double capacitance = 0.0;
    double capacitance_touched = 0.0;
    double error = 0.0;
    double error_touched = 0.0;
    // The error of the change on touch (touched minus untouched), from the same walks: far
    // smaller than either error alone where the two values move together.
    double error_change = 0.0;
    std::vector<double> per_position;
    std::vector<double> error_per_position;
    std::vector<double> error_change_per_position;  // the same per area-probe position
};

struct Electrode_Measurements {
    std::string name;
    bool enabled = false;
    bool floating = false;
    bool driven_shield = false;
    bool capacitor_link = false;
    uint64_t walks = 0;
    uint64_t first_set_batches = 0;
    std::vector<Conductor_Measurement> columns;
    // The self capacitance from both of its measurements, the direct value and the sum of the
    // couplings, which come from the same walks and are combined with their covariance by the
    // solver. Without it the row reports the direct value of its own column.
    std::optional<Conductor_Measurement> self;
    // resistance job
    bool resistance_computed = false;  // a value was extracted
    std::string resistance_failure;    // why not, otherwise
    double first_estimate = 0.0;
    double second_estimate = 0.0;
    double added_resistance = 0.0;
    double propagation_time = 0.0;
};

// A circuit component as the merge sees it: kind 0 capacitor, 1 resistor, 2 inductor; ends are
// electrode indices, -1 ground, below -1 not connected.
struct Merge_Component {
    int32_t kind = 0;
    double value = 0.0;
    int32_t end_a = -2;
    int32_t end_b = -2;
};

struct Result_Inputs {
    std::vector<Electrode_Measurements> electrodes;
    Electrode_Measurements probe;  // the touch-probe solver
    bool finger_probe_enabled = false;
    bool model_probe_enabled = false;
    bool area_probe_enabled = false;
    bool probe_not_grounded = false;
    double probe_ground_capacitance = 0.0;  // farads; infinity when grounded
    bool single_sheet_resistance = true;
    double sheet_resistance = 0.0;
    double series_resistance = 0.0;
    Device_Profile profile;
    bool components_enabled = false;
    std::vector<Merge_Component> components;
    bool connect_same_names = false;
    bool fold_floating_results = false;
};

Result_table build_result_table(const Result_Inputs& in);

std::pair<double, double> combine_two_values(double a, double b, double error_a, double error_b);
std::pair<std::vector<double>, std::vector<double>> combine_two_measurements(
    const std::vector<double>& a, const std::vector<double>& b, const std::vector<double>& error_a,
    const std::vector<double>& error_b);
std::pair<double, double> combine_nonzero_values(double a, double b, double error_a, double error_b);

// A finger grounded through capacitance g (infinity: grounded, 0: floating).
double finger_self_value(double touched, double a, double g, double p);
double finger_coupling_value(double f, double a, double g, double p, double touched);
Result_table calculate_effect_of_finger(const Result_table& table, const Simulation_result& probe, double g);

// electrode_floating is indexed by electrode index.
Result_table fold_floating_electrodes(Result_table table, const std::vector<bool>& electrode_floating);

// Uncertainties as percent of their values; a value of 0 without error has 0 %.
void convert_uncertainties_to_percent(Result_table& table);

// A value of 0 has no error (an unknown one, of a single batch, stays unknown), in farads and
// in percent alike: a coupling no walk reached, the
// untouched row's coupling to the finger (the untouched world holds none), a change on touch
// the finger does not make. Computed from the same walks, such a change comes out of the
// arithmetic as rounding (1e-28 F beside a few pF), with a spread of rounding whose percentage
// reads in millions. A value counts as 0 when it lies within zero_value_tolerance of the
// largest value of its row, the size of the sums it was computed from. No measurement comes
// that near: one walk's share of a value is about the row's value over the walk count, and no
// run makes 10^11 walks of one electrode.
inline constexpr double zero_value_tolerance = 1e-12;
void clear_errors_of_zeros(Result_table& table);

// The merge of connected electrodes and capacitor components; names, floating and link flags
// are per electrode index.
void merge_connected_electrodes(Result_table& table, const std::vector<Merge_Component>& components,
                                bool delta, const std::vector<std::string>& names,
                                const std::vector<bool>& floating, const std::vector<bool>& linked,
                                bool connect_same_names);

// What the droplets change: a copy of `wet` in which every capacitance that `dry` also holds is
// reduced by dry's — self, touched, each touch position both hold, and the couplings paired by
// electrode index, recursively. A value without a partner in `dry` keeps wet's value, as against
// nothing. Uncertainties, flags, names and resistance stay wet's.
Simulation_result make_result_difference(const Simulation_result& wet, const Simulation_result& dry);
// Each row of `wet` differenced against the row of `dry` with the same electrode index.
Result_table make_result_difference(const Result_table& wet, const Result_table& dry);
