// Stored configurations of the Brimsel panels. Each holds its simulated lines; a line shares its
// flags and mutexes with every copy of it, so that releasing any holder stops a run in progress.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
    double frequency = 1e9;        // Hz, the drive of a time run
    double frequency_from = 1e9;   // Hz, the sweep range
    double frequency_to = 2e9;
    bool sine_wave_sweep = false;
    bool total_power_loss = false;
    uint64_t value_a = 0;
    uint64_t value_b = 0;
    uint64_t value_c = 0;
    uint16_t value_d = 0;
    std::vector<std::vector<double>> tables;
    // The IBIS models of the panels join here when the IBIS reader exists.
    std::vector<int32_t> list_a, list_b, list_c, list_d;
    std::vector<Line_Simulation> line_simulations;
};
