/*
 * Writes and reads the custom-component records field by field, in a layout chosen by the stored
 * class version. Each save has a load that must visit the same fields in the same order, because
 * the archive holds no field names or lengths and one mismatch shifts everything after it. Later
 * fields sit behind version tests, so loading older data leaves the newer members as they were.
 * Loading a component also depends on loaded_project_version, which must be set beforehand.
 */
#include "persistence/components_archive.h"

#include <cstring>

void save(Output_Archive& ar, const Custom_Components& c, std::uint32_t version) {
    put_all(ar, c.enabled, c.items);
    if (version < 2) return;
    put_count(ar, c.wires.size());
    for (const wire_connection& w : c.wires) put_all(ar, w.first, w.second);
    put_count(ar, c.wire_ends.size());
    for (const auto& e : c.wire_ends) put_all(ar, e.first, e.second);
}

void load(Input_Archive& ar, Custom_Components& c, std::uint32_t version) {
    get_all(ar, c.enabled, c.items);
    if (version < 2) return;
    // Entries grow one at a time as their bytes arrive.
    std::uint64_t n = get_count(ar);
    c.wires.clear();
    for (std::uint64_t i = 0; i < n; ++i) {
        wire_connection w;
        get_all(ar, w.first, w.second);
        c.wires.push_back(w);
    }
    n = get_count(ar);
    c.wire_ends.clear();
    // Each entry takes two bytes, so a count larger than the remaining data ends in cereal's read
    // exception.
    for (std::uint64_t i = 0; i < n; ++i) {
        std::pair<uint8_t, uint8_t> e;
        get_all(ar, e.first, e.second);
        c.wire_ends.push_back(e);
    }
}

// Tells whether the type field is stored at its own width rather than as an int32. Below class
// version 3 the project version decides: "v10.0.3_beta_19" gives true, while "_20", "_07" and
// "_100" give false. The length and digit tests also keep std::stoi from throwing.
bool component_type_is_short(std::uint32_t version, const std::string& project_version) {
    if (version >= 3 || project_version == "v10.0.2") return true;
    const std::string beta = "v10.0.3_beta_";
    if (project_version.compare(0, beta.size(), beta) != 0) return false;
    const std::string n = project_version.substr(beta.size());
    if (n.empty() || n.size() > 2 || n[0] == '0') return false;
    for (char ch : n)
        if (ch < '0' || ch > '9') return false;
    const int number = std::stoi(n);
    return number >= 1 && number <= 19;
}

void save(Output_Archive& ar, const Custom_Component& c, std::uint32_t version) {
    put(ar, c.type);
    put_all(ar, c.value, c.name, c.from, c.to);
    if (version >= 2) put(ar, c.remove_flag);
    if (version >= 3) put_all(ar, c.label, c.value_unit);
    // Reserved bytes that load reads and drops; without them every later field would shift.
    if (version >= 4) put(ar, std::uint16_t{0});
    if (version >= 5) put(ar, c.diagram_position);
    if (version >= 6) put_all(ar, c.amplitude, c.auxiliary_value);
    // Version 7 adds no field, so its layout equals that of version 6.
    if (version >= 8) put_all(ar, c.rise_time, c.rise_time_unit);
    if (version >= 9) put(ar, c.rotation);
    if (version >= 10) put(ar, c.ibis);
    if (version >= 11) put(ar, c.sine_mode);
    if (version >= 12) put(ar, c.pins_swapped);
}

void load(Input_Archive& ar, Custom_Component& c, std::uint32_t version) {
    if (component_type_is_short(version, loaded_project_version)) {
        get(ar, c.type);
    } else {
        int32_t old_type = 0;
        get(ar, old_type);
        // A value outside 0 to 2 leaves c.type unchanged, but its four bytes are already consumed,
        // so the next fields stay aligned.
        if (old_type >= 0 && old_type <= 2) c.type = static_cast<uint16_t>(old_type);
    }
    get_all(ar, c.value, c.name, c.from, c.to);
    if (version >= 2) get(ar, c.remove_flag);
    if (version >= 3) get_all(ar, c.label, c.value_unit);
    if (version >= 4) {
        std::uint16_t reserved = 0;
        get(ar, reserved);
    }
    if (version >= 5) get(ar, c.diagram_position);
    if (version >= 6) get_all(ar, c.amplitude, c.auxiliary_value);
    if (version >= 8) get_all(ar, c.rise_time, c.rise_time_unit);
    if (version >= 9) get(ar, c.rotation);
    if (version >= 10) get(ar, c.ibis);
    if (version >= 11) get(ar, c.sine_mode);
    if (version >= 12) get(ar, c.pins_swapped);
}

void save(Output_Archive& ar, const IbisConfig& c, std::uint32_t version) {
    put(ar, c.configured);
    // No count precedes the texts: load reads as many as its own object holds, so both sides must
    // hold the same number.
    for (const std::string& t : c.ibis_texts) put(ar, t);
    put_all(ar, c.direction, c.extra_setting, c.stimulus, c.rate, c.pin_mode);
    if (version >= 2)
        put_all(ar, c.use_synthetic, c.synthetic_vcc, c.synthetic_impedance, c.synthetic_rise_time,
                c.synthetic_die_capacitance, c.synthetic_differential);
    if (version >= 3) put_all(ar, c.extra_values[0], c.extra_values[1], c.extra_values[2]);
}

void load(Input_Archive& ar, IbisConfig& c, std::uint32_t version) {
    get(ar, c.configured);
    for (std::string& t : c.ibis_texts) get(ar, t);
    get_all(ar, c.direction, c.extra_setting, c.stimulus, c.rate, c.pin_mode);
    if (version >= 2)
        get_all(ar, c.use_synthetic, c.synthetic_vcc, c.synthetic_impedance, c.synthetic_rise_time,
                c.synthetic_die_capacitance, c.synthetic_differential);
    if (version >= 3) get_all(ar, c.extra_values[0], c.extra_values[1], c.extra_values[2]);
}
