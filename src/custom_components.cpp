/*
 * Names the components and wires of the user's circuit and repairs a circuit after loading. Wires
 * refer to components by their position in the item list, so indices are checked before they are
 * used.
 */
#include "custom_components.h"

#include <cstddef>

// Numbers freed by deletion are used again: with R1 and R3 taken, prefix "R" gives R2.
std::string first_free_component_name(const Custom_Components& components, const std::string& prefix) {
    for (int n = 1;; ++n) {
        const std::string name = prefix + std::to_string(n);
        bool taken = false;
        for (const Custom_Component& c : components.items) taken = taken || c.name == name || c.label == name;
        if (!taken) return name;
    }
}

void set_component_name(Custom_Component& c, const std::string& text) {
    c.label = text;
    if (is_passive_component(c)) c.name = text;
}

const std::string& passive_component_name(const Custom_Component& c) { return c.name.empty() ? c.label : c.name; }

std::string wire_description(const Custom_Components& components, int32_t wire_index,
                             const std::vector<std::string>& electrode_names) {
    if (wire_index < 0 || static_cast<size_t>(wire_index) >= components.wires.size()) return {};
    const wire_connection& w = components.wires[static_cast<size_t>(wire_index)];
    auto end_name = [&](int64_t raw) -> std::string {
        // Only the low 32 bits count, so a stored 4294967295 reads as -1, the ground node.
        const int32_t e = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(raw)));
        if (e == -1) return "GND";
        if (e < 0 || static_cast<size_t>(e) >= components.items.size()) return {};
        const Custom_Component& c = components.items[static_cast<size_t>(e)];
        // A label made only of spaces counts as no label.
        if (c.label.find_first_not_of(' ') != std::string::npos) return c.label;
        // The from tie is tried before the to tie, and an open tie is passed over: from -2 and to
        // 3 give the name of electrode 3.
        for (int32_t tie : {c.from, c.to}) {
            if (tie == -1) return "GND";
            if (tie >= 0 && static_cast<size_t>(tie) < electrode_names.size()) return electrode_names[static_cast<size_t>(tie)];
        }
        return "junction";
    };
    return "wire from " + end_name(w.first) + " to " + end_name(w.second);
}

int repair_loaded_circuit(Custom_Components& circuit) {
    int changed = 0;
    const auto valid = [&](int64_t k) { return k >= 0 && k < static_cast<int64_t>(circuit.items.size()); };
    if (circuit.wire_ends.size() != circuit.wires.size()) {
        // Must come before the wire loop, which erases the same index from both lists. A length
        // mismatch counts as one change, however many entries it adds or drops.
        circuit.wire_ends.resize(circuit.wires.size(), {0, 0});
        ++changed;
    }
    // Runs backwards so that an erase does not shift wires still to be checked.
    for (size_t w = circuit.wires.size(); w-- > 0;) {
        if (!valid(circuit.wires[w].first) || !valid(circuit.wires[w].second)) {
            circuit.wires.erase(circuit.wires.begin() + static_cast<std::ptrdiff_t>(w));
            circuit.wire_ends.erase(circuit.wire_ends.begin() + static_cast<std::ptrdiff_t>(w));
            ++changed;
        }
    }
    for (auto& [a, b] : circuit.wire_ends) {
        // Any nonzero byte already means the to end, so clamping 7 to 1 keeps the connection.
        if (a > 1) a = 1, ++changed;
        if (b > 1) b = 1, ++changed;
    }
    for (Custom_Component& c : circuit.items) {
        if (c.rotation < 0 || c.rotation > 3) {
            // The remainder of a negative number is negative in C++, hence the added 4: -1 becomes
            // 3, and 5 becomes 1.
            c.rotation = ((c.rotation % 4) + 4) % 4;
            ++changed;
        }
        // Display units: capacitance and inductance have five, resistance three, frequencies four.
        int64_t units = 0;
        switch (c.type) {
            case custom_capacitor:
            case custom_inductor: units = 5; break;
            case custom_resistor: units = 3; break;
            case custom_square_wave_generator:
            case custom_randomized_generator:
            case custom_frequency_sweep: units = 4; break;
            default: break;
        }
        // Types without a unit list keep units at 0, and their stored unit is left alone.
        if (units > 0 && (c.value_unit < 0 || c.value_unit >= units)) {
            c.value_unit = 0;
            ++changed;
        }
        if (c.rise_time_unit < 0 || c.rise_time_unit > 3) {
            c.rise_time_unit = 2;
            ++changed;
        }
    }
    return changed;
}
