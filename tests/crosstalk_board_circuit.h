// The crosstalk circuit of a board of `n` electrodes, as the analyser builds it after New
// Project: every pair of electrodes coupled (n (n - 1) / 2 capacitors and one to ground each),
// with the sizes a 4-layer board shows. Electrode 1 is the pour (125 pF to ground, 0.5-3 pF to
// each electrode), the others sit on a grid, 3-15 pF to ground, coupled by 1.6 pF to a
// neighbour falling with the cube of the distance (at least 1 fF). The pour is tied to GND,
// electrode 2 is driven by a 1 MHz 3.3 V square wave (1 ns edges) through 50 ohm, electrode 3
// is pulled to GND by 50 kohm; each of the three is read.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "crosstalk.h"

struct Crosstalk_Board {
    Crosstalk_inputs inputs;
    std::vector<Crosstalk_electrode> electrodes;
};

inline Crosstalk_Board synthetic_crosstalk_board(int n, uint32_t seed = 7) {
    Crosstalk_Board b;
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n - 1))));
    auto& table = b.inputs.coupling_capacitances;
    table.assign(static_cast<size_t>(n), std::vector<double>(static_cast<size_t>(n), 0.0));
    for (int i = 0; i < n; ++i) {
        b.inputs.electrode_names.push_back("Electrode " + std::to_string(i + 1));
        b.inputs.electrode_ports.emplace_back(i, 0);
        table[size_t(i)][size_t(i)] = i == 0 ? 124.9e-12 : (3.0 + 12.0 * unit(random)) * 1e-12;
    }
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            double c;
            if (i == 0) {
                c = (0.5 + 2.5 * unit(random)) * 1e-12;
            } else {
                const double dx = (i - 1) % columns - (j - 1) % columns, dy = (i - 1) / columns - (j - 1) / columns;
                const double d = std::sqrt(dx * dx + dy * dy);
                c = std::max(1.6e-12 * (0.7 + 0.6 * unit(random)) / (d * d * d), 1e-15);
            }
            table[size_t(i)][size_t(j)] = table[size_t(j)][size_t(i)] = c;
        }
    b.electrodes.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        b.electrodes[size_t(i)].name = b.inputs.electrode_names[size_t(i)];
        b.electrodes[size_t(i)].enabled = true;
        b.electrodes[size_t(i)].electrode_index = i;
    }
    b.electrodes[0].crosstalk_io_type = 1;  // GND
    b.electrodes[2].crosstalk_io_type = 3;  // Pull-GND
    b.electrodes[2].crosstalk_resistance = 50.0f;
    b.electrodes[2].crosstalk_resistance_exponent = 1;
    b.inputs.io_electrodes = {0, 1, 2};  // electrode 2 floats but for its driver, and is read

    Custom_Components& cc = b.inputs.components;
    cc.enabled = true;
    Custom_Component gen(custom_square_wave_generator, 1e6, "", -2, -1);
    gen.label = "Wave Gen";
    gen.amplitude = 3.3;
    gen.rise_time = 1e-9;
    Custom_Component r(custom_resistor, 50.0, "", -2, 1);  // into electrode 2
    r.label = "R1";
    cc.items = {gen, r};
    cc.wires.push_back({0, 1});
    cc.wire_ends.emplace_back(0, 0);
    return b;
}
