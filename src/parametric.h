// The parametric-sweep settings and stored runs that every stack-up carries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class Cube_Overworld;
class World;
struct Device_Profile;
struct Simulation_result;

// One sweepable parameter: its value runs from `start` (first simulation) to `end` (last).
struct Parameter {
    std::string name;       // full name; the key by which the parameter is applied
    std::string label;      // short text in the parameter dialog
    double start = 0.0;     // internal units (inches for lengths)
    double end = 0.0;
    double max = 1e7;
    double min = -1e7;
    bool is_length = false;
    bool enabled = false;
    std::string category;
};

class Parametric_Sim_Container {
public:
    Parametric_Sim_Container() = default;
    // Copying carries the sweep definition but never the stored items: the copy starts with
    // no stored simulation worlds and stack-ups, and an assigned container keeps its own.
    // Either way the current-simulation index becomes -1.
    Parametric_Sim_Container(const Parametric_Sim_Container& o);
    Parametric_Sim_Container& operator=(const Parametric_Sim_Container& o);
    Parametric_Sim_Container(Parametric_Sim_Container&&) noexcept = default;
    Parametric_Sim_Container& operator=(Parametric_Sim_Container&&) noexcept = default;
    ~Parametric_Sim_Container();

    // Stored simulation worlds, one per finished simulation. Held through shared_ptr because
    // the simulation world's type is complete only where the worlds are made; no two
    // containers ever hold the same world.
    std::vector<std::shared_ptr<Cube_Overworld>> simulations;
    std::vector<std::unique_ptr<World>> stackups;  // stored stack-up variants
    int32_t current_simulation = -1;
    int32_t selected_stackup = -1;
    std::vector<Parameter> parameters;
    uint64_t number_of_simulations = 4;
    bool parametric_enabled = false;
    bool use_parameters = true;  // true: parameter sweep; false: run the stored stack-ups

    size_t get_simulation_count() const { return simulations.size(); }
    void set_number_of_simulations(uint64_t n) { number_of_simulations = n; }
    uint64_t get_number_of_simulations() const;
    void set_parameters(const std::vector<Parameter>& list) { parameters = list; }
    // The value of a parameter in simulation i (internal units).
    double parameter_value(const Parameter& p, uint64_t i) const;

    void store_stackup(const World& world, int32_t i);
    void remove_stackup(int32_t i);
    void move_stackup(int32_t i, int32_t delta);
    // One result table per stored simulation world, in order (an empty table for an empty slot).
    // Each world first takes `profile` and, in its stack-up, `probe_capacitance`; they stay with it.
    std::vector<std::vector<Simulation_result>> collect_simulation_results(bool with_water, const Device_Profile& profile,
                                                                           double probe_capacitance);
    // Deletes every stored item; the definition stays.
    void clear();
};
