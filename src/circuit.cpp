/*
 * Gives circuit nodes their numbers, creates elements from type codes and turns elements into
 * entries of the linear nodal system. Node keys go through one registry, so equal keys meet on the
 * same number. The stamps then add to the matrix and right-hand side that the circuit holds,
 * leaving out negative ends. Inductors and ideal sources need their branch index set before they
 * are stamped, and inductive elements their companion values. Adding an element or changing the
 * step marks the circuit as not prepared.
 */
#include "circuit.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <iostream>

// One counter serves elements of every kind, so a number appears in one new name only: R0 may be
// followed by C1. Copies of an element keep its name.
std::atomic<int32_t> component_counter{0};

std::string format_scientific(double x) {
    // Infinity and NaN are spelled out here because printf leaves their exact text to the
    // implementation.
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    if (std::isnan(x)) return std::signbit(x) ? "-nan" : "nan";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.15e", x);
    return buffer;
}

// ---------------------------------------------------------------------------------------------
// Node numbering

size_t Node_Key_Hash::operator()(const Node_Key& k) const noexcept {
    constexpr uint64_t G = 0x9e3779b9ull;
    auto combine = [](uint64_t h, uint64_t v) { return h ^ (v + G + (h << 6) + (h >> 2)); };
    uint64_t h = k.first;
    h = combine(h, k.second);
    h = combine(h, static_cast<uint64_t>(static_cast<int64_t>(k.kind)));
    h = combine(h, static_cast<uint64_t>(static_cast<int64_t>(k.sub)));
    return static_cast<size_t>(h);
}

// The registry is still empty here, so the ground key takes number 0; nothing may be numbered
// before it.
Node_Registry::Node_Registry() { node_of(Node_Key{~uint64_t(0), ~uint64_t(0), 0, 0}); }

int32_t Node_Registry::node_of(const Node_Key& key) {
    auto it = key_map.find(key);
    if (it != key_map.end()) return static_cast<int32_t>(it->second);
    // The next number is the count of keys so far, which keeps keys[n] the key of node n. Both
    // containers must grow together.
    const uint64_t n = keys.size();
    key_map.emplace(key, n);
    keys.push_back(key);
    return static_cast<int32_t>(n);
}

int32_t Node_Registry::named_node(const std::string& name) {
    uint64_t index;
    auto it = name_map.find(name);
    if (it == name_map.end()) {
        index = names.size();
        name_map.emplace(name, index);
        names.push_back(name);
    } else {
        index = it->second;
    }
    // Repeating a name finds its old index, hence the same key and node. Kind 6 keeps name index 0
    // apart from wire 0.
    return node_of(Node_Key{index, ~uint64_t(0), 6, 0});
}

int32_t Node_Registry::wire_bin_node(uint64_t wire, uint64_t bin, int32_t junction, uint8_t first_end) {
    // The bin is left out of a junction's key, so all bin ends of this wire at that junction share
    // one node.
    if (junction != -1) return node_of(Node_Key{wire, ~uint64_t(0), 1, junction});
    // A nonzero first_end gives 3 - 1 = kind 2, zero gives kind 3.
    return node_of(Node_Key{wire, bin, 3 - static_cast<int32_t>(first_end != 0), 0});
}

int32_t Node_Registry::io_connection_node(uint64_t wire, uint64_t bin,
                                          const std::vector<std::pair<int32_t, int32_t>>& bins) {
    if (bin >= bins.size()) {
        std::cerr << "Error: IO connection failed. Bin " << bin << " out of bounds for wire ID " << wire
                  << "\n";
        return -1;
    }
    const auto [e1, e2] = bins[bin];
    // These keys match those of wire_bin_node, so the connection lands on the node the wire
    // already uses. A free first end wins over a free second end, and with no free end the first
    // junction is taken.
    if (e1 == -1) return node_of(Node_Key{wire, bin, 2, 0});
    if (e2 == -1) return node_of(Node_Key{wire, bin, 3, 0});
    return node_of(Node_Key{wire, ~uint64_t(0), 1, e1});
}

// ---------------------------------------------------------------------------------------------
// Elements and their stamps

Component_base::Component_base(double value_, int32_t from_, int32_t to_, const std::string& prefix)
    : from(from_), to(to_), value(value_), name(prefix + std::to_string(component_counter.fetch_add(1))) {}

namespace {

// Adds a conductance g between f and t (ground or open ends left out).
void stamp_conductance(Circuit& c, int32_t f, int32_t t, double g) {
    // With f equal to t the four additions fall on one entry and cancel.
    if (f >= 0) c.add_matrix_entry(f, f, g);
    if (t >= 0) c.add_matrix_entry(t, t, g);
    if (f >= 0 && t >= 0) {
        c.add_matrix_entry(t, f, -g);
        c.add_matrix_entry(f, t, -g);
    }
}

int32_t as_index(int64_t row) { return static_cast<int32_t>(row); }

}  // namespace

void Component_R::stamp(Circuit& c) {
    double r = value;
    // The negated test also catches NaN. Zero becomes 1e-9 ohm, or 1e9 S, while -5 ohm keeps its
    // sign.
    if (!(std::fabs(r) >= 1e-9)) r = 1e-9;
    stamp_conductance(c, from, to, 1.0 / r);
}

void Component_L::stamp(Circuit& c) {
    // -999999 switches the inductor off; any other negative branch has no row to stamp into.
    if (branch < 0) return;
    const int32_t k = branch;
    if (from >= 0) {
        c.add_matrix_entry(from, k, 1.0);
        c.add_matrix_entry(k, from, 1.0);
    }
    if (to >= 0) {
        c.add_matrix_entry(to, k, -1.0);
        c.add_matrix_entry(k, to, -1.0);
    }
    c.add_matrix_entry(k, k, -companion_resistance);
    // The old voltage and current form the history term. At theta 0.505 the voltage weighs 0.495 /
    // 0.505, about 0.98; at theta 1 it drops out.
    c.add_rhs_entry(k, -((1.0 - theta) / theta * voltage + companion_resistance * current));
}

void Component_V::stamp(Circuit& c) {
    if (branch < 0) return;  // not yet given its branch unknown
    const int32_t k = branch;
    if (from >= 0) {
        c.add_matrix_entry(k, from, 1.0);
        c.add_matrix_entry(from, k, 1.0);
    }
    if (to >= 0) {
        c.add_matrix_entry(k, to, -1.0);
        c.add_matrix_entry(to, k, -1.0);
    }
    // Acts as 1 nanoohm in series, so the branch has a diagonal entry of its own; 10 A shifts the
    // voltage by 10 nV.
    c.add_matrix_entry(k, k, -1e-9);
    c.add_rhs_entry(k, value);
}

void Component_square_wave_signal_generator::stamp(Circuit& c) {
    if (!drives_through_source_resistance()) {
        Component_V::stamp(c);
        return;
    }
    // Norton form of a source behind 50 ohm, which needs no branch unknown: 1 V becomes 20 mA
    // beside 0.02 S, giving 1 V open and 0.5 V into 50 ohm.
    stamp_conductance(c, from, to, 0.02);
    if (from >= 0) c.add_rhs_entry(from, value / 50.0);
    if (to >= 0) c.add_rhs_entry(to, -value / 50.0);
}

void Component_MutualL::stamp(Circuit& c) {
    const auto n = static_cast<int64_t>(c.inductors.size());
    if (first_inductor < 0 || second_inductor < 0 || first_inductor >= n || second_inductor >= n) return;
    const Component_L& a = c.inductors[static_cast<size_t>(first_inductor)];
    const Component_L& b = c.inductors[static_cast<size_t>(second_inductor)];
    const int64_t k1 = c.branch_row(a.branch);
    const int64_t k2 = c.branch_row(b.branch);
    if (k1 < 0 || k2 < 0) return;
    // Each inductor's branch equation gets a term in the other's current. The right-hand side
    // takes the same factor times the old current, so an unchanged current induces nothing.
    c.add_matrix_entry(as_index(k2), as_index(k1), -companion_mutual);
    c.add_matrix_entry(as_index(k1), as_index(k2), -companion_mutual);
    c.add_rhs_entry(as_index(k1), -companion_mutual * b.current);
    c.add_rhs_entry(as_index(k2), -companion_mutual * a.current);
}

// ---------------------------------------------------------------------------------------------
// The nodal system

double Circuit::add_matrix_entry_growing(int32_t row, int32_t column, double v) {
    // Both indices must be nonnegative. Growing from size 3 to 5 moves entry (2, 1) from position
    // 7 to 11, so the rows are copied one by one.
    const uint64_t largest = static_cast<uint64_t>(std::max(row, column));
    if (largest >= matrix_size) {
        // Growing keeps every existing entry at its (row, column).
        const uint64_t n = largest + 1;
        std::vector<double> grown(n * n, 0.0);
        for (uint64_t r = 0; r < matrix_size; ++r)
            for (uint64_t c = 0; c < matrix_size; ++c) grown[r * n + c] = matrix[r * matrix_size + c];
        matrix.swap(grown);
        matrix_size = n;
    }
    // Tested after the growth, so the matrix still reaches its full size when the values are
    // dropped.
    if (!stamp_matrix) return 0.0;
    double& e = matrix[static_cast<uint64_t>(row) * matrix_size + static_cast<uint64_t>(column)];
    if (!concurrent_stamps) return e += v;
    std::atomic_ref<double> entry(e);
    // fetch_add returns the value before the addition; adding v gives the new one, as the plain
    // path does.
    return entry.fetch_add(v) + v;
}

double Circuit::add_rhs_entry_growing(int32_t i, double v) {
    if (static_cast<uint64_t>(i) >= rhs.size()) rhs.resize(static_cast<size_t>(i) + 1, 0.0);
    if (!concurrent_stamps) return rhs[static_cast<size_t>(i)] += v;
    std::atomic_ref<double> entry(rhs[static_cast<size_t>(i)]);
    return entry.fetch_add(v) + v;
}

// ---------------------------------------------------------------------------------------------
// Element factory and time-step setters

void Circuit::add_component(uint16_t type, int32_t from, int32_t to, double value) {
    prepared = false;
    switch (type) {
        case 0: capacitors.emplace_back(value, from, to); break;
        case 1: resistors.emplace_back(value, from, to); break;
        case 2: inductors.emplace_back(value, from, to); break;
        case 3:
            // Ties each connected end to ground through its own 0 V source, so one call can add
            // two sources; the value is ignored.
            if (from >= 0) voltage_sources.emplace_back(0.0, from, -1);
            if (to >= 0) voltage_sources.emplace_back(0.0, to, -1);
            break;
        case 4:
        case 7: voltage_sources.emplace_back(value, from, to); break;
        case 6: {
            Voltage_Probe p;
            p.from = from;
            p.to = to;
            probes.push_back(p);
            break;
        }
        case 8: diodes.emplace_back(from, to); break;
        case 11: shorts.emplace_back(from, to); break;
        default: break;  // generators and IBIS buffers are made by the diagram builder
    }
    // This replaces any step chosen earlier, so a caller's own set_time_step has to follow the
    // last added element.
    reset_time_step();
}

void Circuit::set_time_step(double dt) {
    prepared = false;
    dt_per_bin = dt;
    // Leaves exactly two rows: further ones are dropped, missing ones are added empty, and the
    // contents of the first two stay.
    history.resize(2);
}

void Circuit::reset_time_step() {
    double f = 0.0;
    for (const auto& g : generators)
        if (g.frequency > f) f = g.frequency;
    // The fastest generator gets 128 steps per period, so 1 GHz gives 7.8125 ps. Without a
    // positive frequency the step is 1 s.
    set_time_step(f != 0.0 ? 1.0 / (128.0 * f) : 1.0);
}

// ---------------------------------------------------------------------------------------------
// Delayed coupling requests

void Circuit::add_capacitive_coupling(uint64_t i, uint64_t j, double magnitude, double delay_start,
                                      double delay_end, double time_constant) {
    if (i >= capacitors.size() || j >= capacitors.size()) return;
    // The pair is recorded by label, not by position, so labels must be set before this call.
    const std::string a = capacitors[i].label, b = capacitors[j].label;
    capacitive_couplings.push_back({a, b, std::fabs(magnitude), delay_start, delay_end, 1.0, time_constant});
    // The mirrored record lets each element see the other. Equal labels, as for an element paired
    // with itself, give one record only.
    if (a != b)
        capacitive_couplings.push_back({b, a, std::fabs(magnitude), delay_start, delay_end, 1.0, time_constant});
}

void Circuit::add_inductive_coupling(uint64_t i, uint64_t j, double magnitude, double delay_start,
                                     double delay_end, double factor, double time_constant) {
    if (i >= inductors.size() || j >= inductors.size()) return;
    const std::string a = inductors[i].label, b = inductors[j].label;
    // The magnitude loses its sign, but the factor is stored as given.
    inductive_couplings.push_back({a, b, std::fabs(magnitude), delay_start, delay_end, factor, time_constant});
    if (a != b)
        inductive_couplings.push_back({b, a, std::fabs(magnitude), delay_start, delay_end, factor, time_constant});
}

std::vector<std::string> Circuit::probe_names() const {
    std::vector<std::string> names;
    names.reserve(probes.size());
    for (const auto& p : probes) names.push_back(p.name);
    return names;
}
