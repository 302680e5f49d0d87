// The user's crosstalk circuit as the crosstalk window builds it and the project file keeps it:
// components, the wires between them and which end of a component each wire uses.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "v3d.h"

// Pin settings of an IBIS buffer component (the "IBIS Configuration" dialog).
struct IbisConfig {
    // Set once the user confirmed the configuration ("OK"); an unconfirmed IBIS component is
    // removed again when its configuration window closes.
    bool configured = false;
    // In order: IBIS file name, the whole IBIS file text, "Active Component:", the pin, "Model:".
    std::array<std::string, 5> ibis_texts{};
    // 1 transmitter ("TX (Output)"); anything else receiver ("RX (Input)").
    int32_t direction = 1;
    // "PVT Corner:" 0 "Typ", 1 "Min (Slow)", 2 "Max (Fast)".
    int32_t extra_setting = 0;
    // Transmitter drive: 0 "Static Low", 1 "Static High", 2 "Clock (Fixed)", 3 "PRBS (Eye Diagram)".
    int32_t stimulus = 1;
    // Clock rate in GHz, or bit rate in Gbps for PRBS.
    float rate = 1.0f;
    // 2: the buffer uses both ends (a differential pin pair); otherwise a transmitter leaves its
    // from end unconnected.
    int32_t pin_mode = 1;
    // Pin "Supply Voltage (Vcc):" and the receiver thresholds Vinh and Vinl ("RX Thresholds:").
    std::array<float, 3> extra_values{0.0f, -1.0f, -1.0f};
    // Synthetic IBIS model built from the numbers below ("Create Synthetic IBIS").
    bool use_synthetic = false;
    float synthetic_vcc = 1.2f;               // V
    float synthetic_impedance = 50.0f;        // driver impedance Z0, ohm
    float synthetic_rise_time = 50.0f;        // 20 % to 80 %, ps
    float synthetic_die_capacitance = 0.5f;   // C_comp, pF
    bool synthetic_differential = false;

    bool operator==(const IbisConfig&) const = default;
};

// Component type codes shared by the window, the circuit assembly and the element factory.
enum Custom_Component_Type : uint16_t {
    custom_capacitor = 0,
    custom_resistor = 1,
    custom_inductor = 2,
    custom_ground_node = 3,
    custom_supply_node = 4,
    custom_square_wave_generator = 5,
    custom_voltage_probe = 6,
    custom_voltage_source = 7,
    custom_diode = 8,
    custom_randomized_generator = 9,
    custom_frequency_sweep = 10,
    custom_wire_junction = 11,
    custom_ibis_buffer = 12,
};

struct Custom_Component {
    uint16_t type = 0;          // Custom_Component_Type
    double value = 0.0;         // F, ohm, H, V (supply) or Hz (generators), SI units
    std::string name;           // text given at construction; the window passes ""
    int32_t from = -2;          // electrode number or component index; -1 GND; below -1 open
    int32_t to = -2;
    bool remove_flag = false;   // erased by the world's clean-up
    std::string label;          // shown text ("GND", "VCC", "Wave Gen", ...), part of port keys
    int64_t value_unit = 0;     // index into the window's unit list for the kind
    V3i diagram_position{-1, -1, -1};
    // Generators (5, 9): amplitude, V. Frequency sweep (10): second sweep frequency, Hz.
    // Capacitor and inductor (0, 2): the distance delay, s.
    double amplitude = 0.0;
    double auxiliary_value = 0.0;  // kept and saved only
    double rise_time = 0.0;        // generator edge time, s
    int64_t rise_time_unit = 0;
    int32_t rotation = 0;          // quarter turns, 0..3
    bool pins_swapped = false;
    IbisConfig ibis;
    bool sine_mode = false;        // the generator runs as a sine

    Custom_Component() = default;
    Custom_Component(uint16_t type_, double value_, std::string name_, int32_t from_, int32_t to_)
        : type(type_), value(value_), name(std::move(name_)), from(from_), to(to_) {}

    bool operator==(const Custom_Component&) const = default;
};

// One wire of the diagram: indices into Custom_Components::items; -1 stands for the GND node.
struct wire_connection {
    int64_t first = -1;
    int64_t second = -1;

    bool operator==(const wire_connection&) const = default;
};

struct Custom_Components {
    bool enabled = false;
    std::vector<Custom_Component> items;
    std::vector<wire_connection> wires;
    // Parallel to wires: end used at the first and at the second component (0 from end,
    // anything else to end).
    std::vector<std::pair<uint8_t, uint8_t>> wire_ends;

    bool operator==(const Custom_Components&) const = default;
};

// A capacitor, resistor or inductor: one of the passive components the capacitance model takes
// and the main window lists.
inline bool is_passive_component(const Custom_Component& c) {
    return c.type == custom_capacitor || c.type == custom_resistor || c.type == custom_inductor;
}

// The smallest free name prefix + n (n = 1, 2, ...) that no component carries, as its name or as
// its label.
std::string first_free_component_name(const Custom_Components& components, const std::string& prefix);

// Names a component. A passive component carries the one name both in the circuit diagram
// (its label) and in the passive-component list (its name).
void set_component_name(Custom_Component& c, const std::string& text);

// The name the passive-component list shows: the name, else the label.
const std::string& passive_component_name(const Custom_Component& c);

// "wire from <label> to <label>" for wire i; "" for an index outside the wire list. An end
// without a label of its own (a junction) is named by what it leads to: the electrode it is tied
// to (from `electrode_names`, by electrode index), "GND", or else "junction".
std::string wire_description(const Custom_Components& components, int32_t wire_index,
                             const std::vector<std::string>& electrode_names = {});

// A circuit read from a project made safe to draw and edit: wires with an end outside the
// component list go, the terminal bytes follow the wires (0 or 1), rotations and display units
// are brought into their ranges. Returns the number of entries changed.
int repair_loaded_circuit(Custom_Components& circuit);
