// Which properties of a stack-up a parametric run can sweep, under which names, and how the
// values of one simulation are written into a stack-up.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "parametric.h"

class World;

// What the parameter collection needs of one electrode solver (shrink/grow settings in pixels).
struct Sweep_Electrode {
    std::string name;
    bool enabled = false;
    double shrink_grow_amount = 0.0;
    double ignore_thinner = 0.0;
    double ignore_thicker = 0.0;
};

struct Shrink_grow_request_list {
    std::vector<int64_t> electrodes;
    std::vector<double> amounts;         // inches; negative shrinks
    std::vector<double> ignore_thinner;  // inches
    std::vector<double> ignore_thicker;  // inches
};

// Fills `list` (emptied first) with every sweepable parameter of the edited stack-up, disabled,
// start = end = the current value. pixel_size is 1/dpi of the active stack-up.
void collect_sweepable_parameters(const World& edited, double pixel_size, const std::vector<Sweep_Electrode>& electrodes,
                                  std::vector<Parameter>& list);

// Merges a fresh collection into `list`: vanished names go, enabled parameters keep the user's
// values, the others follow the world, new ones join at the end.
void refresh_parameter_list(std::vector<Parameter>& list, const std::vector<Parameter>& fresh);

// Writes the values of simulation i into the edited stack-up; shrink/grow parameters come back
// as requests for the caller to carry out on the rebuilt world.
Shrink_grow_request_list apply_parameters_to_world(const Parametric_Sim_Container& container, uint64_t i,
                                                   World& edited, const std::vector<bool>& electrode_enabled);

// Value of p in simulation i as shown to the user (lengths in millimetres unless inches).
double displayed_parameter_value(const Parametric_Sim_Container& container, const Parameter& p, uint64_t i, bool inches);
std::string get_simulation_label(const Parametric_Sim_Container& container, uint64_t i, bool inches);
std::vector<std::pair<std::string, double>> list_parameter_values(const Parametric_Sim_Container& container,
                                                                  uint64_t i, bool inches);
// Appends a value and an error column for every parameter whose start and end differ.
void build_parametric_result_columns(const Parametric_Sim_Container& container, bool inches,
                                     std::vector<std::string>& names, std::vector<std::vector<double>>& columns);
