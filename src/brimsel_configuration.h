// Stored configurations of the Brimsel panels. Each holds its simulated lines; a line shares its
// flags and mutexes with every copy of it, so that releasing any holder stops a run in progress.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ibis/ibis_records.h"
#include "line_simulation.h"

class Brimsel_Configuration_container {
public:
    Brimsel_Configuration_container() = default;
    Brimsel_Configuration_container(const Brimsel_Configuration_container&) = default;
    Brimsel_Configuration_container& operator=(const Brimsel_Configuration_container&) = default;
    Brimsel_Configuration_container(Brimsel_Configuration_container&& o) noexcept = default;
    Brimsel_Configuration_container& operator=(Brimsel_Configuration_container&&) noexcept = default;
    // The lines stop and are freed first, in list order, then the other members.
    ~Brimsel_Configuration_container() { line_simulations.clear(); }

    std::string name;
    double frequency = 0.0;        // Hz, the drive of a time run
    double frequency_from = 0.0;   // Hz, the sweep range
    double frequency_to = 0.0;
    bool sine_wave_sweep = false;
    bool total_power_loss = false;
    std::vector<int32_t> unused_list;  // kept for the layout of the record; nothing reads it
    // Per IO line (0 the output, i >= 1 input i): the parsed IBIS file and the chosen component,
    // pin, model and model selector, -1 meaning none. Each parser is a deep copy of its own.
    std::vector<IBIS_Parser> ibis_files;
    std::vector<int32_t> selected_component;
    std::vector<int32_t> selected_pin;
    std::vector<int32_t> selected_model;
    std::vector<int32_t> selected_model_selector;
    std::vector<Line_Simulation> line_simulations;
};
