/*
 * Builds the circuit behind a crosstalk diagram from the analyser's inputs, hands it to the worker
 * as a job, and derives the per-segment wire tables from it. generate_diagram is the entry: it
 * first looks for a job with the same two keys under jobs_lock and, if there is one, returns a
 * copy of its waveforms. Otherwise it assembles a new circuit, chooses the macro step, runs
 * post_setup, and appends the finished job before waking the worker. The assembly joins wire ends
 * by their port key strings into nets and takes node numbers from the circuit's own registry. The
 * inputs have to be set in the analyser before the call.
 */
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>

#include "circuit.h"
#include "crosstalk.h"
#include "crosstalk_wake.h"
#include "debug_output.h"

namespace {

// The name under which the diagram's diagnostic lines identify their source.
constexpr const char* crosstalk_source_name = "src/crosstalk.cpp";

// A group of component ends that wires join into one electrical node. The keys come from port_key
// and may hold duplicates after merging, which is harmless because they are only searched and
// printed. The node stays -1 until step 3 of the assembly numbers the net.
struct Connection_Net {
    std::vector<std::string> keys;
    bool grounded = false;
    int32_t node = -1;
};

void print_nets(const std::vector<Connection_Net>& nets) {
    if (!verbose_output()) return;
    for (size_t k = 0; k < nets.size(); ++k) {
        debug_out() << "wire " << k << " grounded " << (nets[k].grounded ? 1 : 0) << ": ";
        for (const auto& key : nets[k].keys) debug_out() << key << " ";
        debug_out() << std::endl;
    }
    debug_out() << std::endl;
}

// Whether an element of the circuit ends at node n (the GND node always counts: it is joined
// with the solver's ground).
bool node_has_element(const Circuit& c, int32_t n) {
    if (n == 0 || n == -1) return true;
    // The lambda is generic because each list has its own element type; what it needs of them is
    // just the from and to members.
    auto at = [n](const auto& list) {
        return std::any_of(list.begin(), list.end(), [n](const auto& e) { return e.from == n || e.to == n; });
    };
    return at(c.resistors) || at(c.capacitors) || at(c.inductors) || at(c.voltage_sources) || at(c.diodes) ||
           at(c.generators);
}

// Either sign is enough: a component of another type grounds the nets it is wired to when its
// label is exactly "GND".
bool is_ground_component(const Custom_Component& c) { return c.type == custom_ground_node || c.label == "GND"; }

// The node of an electrode: the node of its name, whatever the name. An electrode called "GND"
// (an IPC-356 net name, a rename) is a node of its own like any other, so the termination the
// Settings tab shows for it is what ties it: GND holds it at 0 V, VCC at its supply, Floating
// leaves it floating. The nodes the assembly makes for itself (nets of wires, the inner end of a
// pull-up) have keys of their own, which no electrode name can meet.
int32_t electrode_node(Node_Registry& registry, const std::string& name) { return registry.named_node(name); }

// The role keeps two nodes apart that share an index: wire net 2 and the pull-up supply node of
// electrode 2 differ in this part of the key alone.
enum class Assembly_Node : int32_t { wire_net = 0, pull_up_supply = 1 };

// Returns the node of an (index, role) pair. The index is a position, of a net in the merged list
// or of an electrode, so it has to be final before it is used here.
int32_t assembly_node(Node_Registry& registry, uint64_t index, Assembly_Node role) {
    return registry.node_of(Node_Key{index, ~uint64_t(0), assembly_node_kind, static_cast<int32_t>(role)});
}

// value * 1000^exponent for positive exponents, in single precision.
float scale_by_exponent(float value, int32_t exponent) {
    // A zero or negative exponent leaves the value as it is. The default termination resistance,
    // 50 with exponent 1, gives 50000 ohm; the default frequency, 1 with exponent 2, gives 1e6 Hz.
    float v = value;
    for (int32_t i = 0; i < exponent; ++i) v *= 1000.0f;
    return v;
}

std::string topology_line(const char* type, const std::string& name, int32_t from, int32_t to,
                          const std::string& params) {
    return std::string("[") + type + "] " + name + " | Node: " + std::to_string(from) + " -> " + std::to_string(to) +
           " | " + params;
}

// One line per source, generator, inductor (the first 51 and the last 10 of a long list),
// series skin-effect element and probe of the prepared circuit.
void print_topology_lines(const Circuit& c) {
    if (!verbose_output()) return;  // a dump for the developer
    for (const auto& v : c.voltage_sources)
        debug_out() << topology_line("V", v.name, v.from, v.to, "V=" + format_scientific(v.value)) << std::endl;
    for (const auto& g : c.generators)
        debug_out() << topology_line("GEN", g.name, g.from, g.to,
                                     "V=" + format_scientific(g.amplitude) + " F=" + format_scientific(g.frequency))
                    << std::endl;
    const size_t n = c.inductors.size();
    for (size_t i = 0; i < n; ++i) {
        // A list of up to 62 inductors is printed whole. With 100 of them, indices 0 to 50 are
        // printed, then this marker once, then 90 to 99. The marker test has to stand before the
        // skip, which also applies to index 51.
        if (n > 62 && i == 51) debug_out() << "        ... (truncated middle inductors) ..." << std::endl;
        if (n > 62 && i >= 51 && i < n - 10) continue;
        const auto& l = c.inductors[i];
        debug_out() << topology_line("L", l.name, l.from, l.to, "L=" + format_scientific(l.value)) << std::endl;
    }
    for (size_t k = 0; k < c.skin_effect_a.size(); ++k) {
        const auto& s = c.skin_effect_a[k];
        debug_out() << topology_line("SKIN", "Skin_Effect_" + std::to_string(k), s.from, s.to,
                                     "R_dc=" + format_scientific(s.r_dc) + " L_inf=" + format_scientific(s.l_inf))
                    << std::endl;
    }
    for (const auto& p : c.probes) debug_out() << topology_line("PROBE", p.name, p.from, p.to, "Probe") << std::endl;
}

}  // namespace

// The string is the identity of a component end: two wires meet when their keys are equal. The
// assembly builds keys for wires and later for components with the same index and label, so both
// places must go through this function for the look-up to match.
std::string port_key(uint64_t index, uint8_t end, const std::string& label) {
    return std::to_string(index) + "|" + (end != 0 ? "to" : "from") + "|" + label;
}

// Reads "3|to|R1" as index 3 and end true. Just the first two bars count, so a label may contain
// further bars. On failure the index is left untouched, though end may already have been written,
// so callers must look at the return value before using either.
bool parse_port_key(const std::string& key, int64_t& index, bool& end) {
    const size_t bar = key.find('|');
    std::string end_text;
    if (bar != std::string::npos) {
        // A key without a second bar is accepted: the end text then runs to the end of the string.
        const size_t next = key.find('|', bar + 1);
        end_text = key.substr(bar + 1, next == std::string::npos ? std::string::npos : next - bar - 1);
    }
    if (bar == std::string::npos || (end_text != "to" && end_text != "from")) {
        debug_out() << "Issue in line " << 1056 << " in " << crosstalk_source_name << std::endl;
        return false;
    }
    end = end_text == "to";
    const std::string index_text = key.substr(0, bar);
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    char* stop = nullptr;
    const long long v = std::strtoll(index_text.c_str(), &stop, 10);
    // If stop has not moved, there were no digits to read. The range test keeps the narrowing to
    // int32_t below from changing the value.
    if (stop == index_text.c_str() || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) {
        debug_out() << "Issue in line " << 1066 << " in " << crosstalk_source_name << std::endl;
        return false;
    }
    index = static_cast<int64_t>(static_cast<int32_t>(v));
    return true;
}

// Works in six steps whose order matters: nets must be merged before they are numbered, numbered
// before components look up their ends, and the probes come last because they are kept only on
// nodes some element already reaches. Node 0 is the GND node and -1 the solver's ground; the two
// are joined in step 3.
void assemble_crosstalk_circuit(Circuit& circuit, const Crosstalk_analyzer& analyser,
                                const std::vector<Crosstalk_electrode>& electrodes) {
    const std::vector<Custom_Component>& items = analyser.components.items;
    const uint64_t n_items = items.size();
    const auto& wires = analyser.components.wires;
    const auto& wire_ends = analyser.components.wire_ends;
    // A signed -1 cast to uint64_t compares equal to this value, which is how a wire end names the
    // GND pseudo-node.
    constexpr uint64_t gnd_end = ~uint64_t(0);

    // Step 1: wires to nets.
    std::vector<Connection_Net> nets;
    for (size_t w = 0; w < wires.size(); ++w) {
        const uint64_t a = static_cast<uint64_t>(wires[w].first), b = static_cast<uint64_t>(wires[w].second);
        debug_out() << "a " << a << " b " << b << std::endl;
        // A wire without a record in wire_ends counts as attached to the "from" end at both sides.
        const uint8_t fa = w < wire_ends.size() ? wire_ends[w].first : 0;
        const uint8_t fb = w < wire_ends.size() ? wire_ends[w].second : 0;
        // A wire to the window's GND pseudo-node grounds the net of its other end.
        if ((a == gnd_end) != (b == gnd_end)) {
            // Exactly one side is GND here. The net gets just the key of the other side, with that
            // side's own end flag, and the grounding is carried by the flag instead of a second
            // key.
            const uint64_t other = a == gnd_end ? b : a;
            if (other >= n_items) continue;
            Connection_Net net;
            net.keys.push_back(port_key(other, a == gnd_end ? fb : fa, items[other].label));
            net.grounded = true;
            debug_out() << "Grounded " << 1 << std::endl;
            nets.push_back(std::move(net));
            continue;
        }
        // This also drops a wire with GND at both sides, since the pseudo-node's value is larger
        // than a real index.
        if (std::max(a, b) >= n_items) continue;
        const std::string ka = port_key(a, fa, items[a].label), kb = port_key(b, fb, items[b].label);
        debug_out() << "a_string " << ka << " b_string " << kb << std::endl;
        // A wire from a component end back to the same end connects nothing.
        if (ka == kb) continue;
        Connection_Net net;
        net.keys = {ka, kb};
        // A wire to a ground component grounds the net even though that component's key stays in
        // it like an ordinary one.
        net.grounded = is_ground_component(items[a]) || is_ground_component(items[b]);
        debug_out() << "Grounded " << (net.grounded ? 1 : 0) << std::endl;
        nets.push_back(std::move(net));
    }
    print_nets(nets);

    // Step 2: merge nets that share a key.
    for (size_t i = 0; i < nets.size();) {
        // A merge can give net i keys that match a net already passed over, so i advances only
        // after a pass without a merge. With {A,B}, {C,D}, {B,C}, the first pass skips {C,D} and
        // takes in {B,C}; the second pass then finds C in {C,D} and joins it too.
        bool merged = false;
        for (size_t j = i + 1; j < nets.size();) {
            const bool shares = !nets[i].keys.empty() &&
                                std::any_of(nets[i].keys.begin(), nets[i].keys.end(), [&](const std::string& k) {
                                    return std::find(nets[j].keys.begin(), nets[j].keys.end(), k) != nets[j].keys.end();
                                });
            if (!shares) {
                ++j;
                continue;
            }
            nets[i].keys.insert(nets[i].keys.end(), nets[j].keys.begin(), nets[j].keys.end());
            // One grounded wire grounds everything it is joined with.
            nets[i].grounded = nets[i].grounded || nets[j].grounded;
            // Erasing moves the next net into slot j, so j must not advance after a merge.
            nets.erase(nets.begin() + static_cast<std::ptrdiff_t>(j));
            merged = true;
        }
        if (!merged) ++i;
    }
    if (nets.empty()) {
        debug_out() << std::endl;
        debug_out() << "Connections :\n";
    } else {
        print_nets(nets);
        debug_out() << "Connections :\n";
        for (const auto& net : nets) {
            debug_out() << std::endl;
            for (const auto& key : net.keys) debug_out() << key << " ";
            debug_out() << std::endl;
        }
    }
    debug_out() << "components, to from: \n";
    for (const auto& c : items) debug_out() << c.from << "f " << c.to << "t " << c.label << "-" << std::endl;

    // Step 3: number the nets. The GND node is the solver's ground.
    Node_Registry& registry = circuit.node_registry;
    // The position k becomes part of the node's key, which is why numbering waits until merging
    // has stopped moving nets.
    for (size_t k = 0; k < nets.size(); ++k) {
        nets[k].node = assembly_node(registry, k, Assembly_Node::wire_net);
        for (const auto& key : nets[k].keys) {
            int64_t index;
            bool end;
            parse_port_key(key, index, end);
        }
        // A grounded net keeps its own node and is shorted to the GND node, so look-ups by key
        // need no special case for ground.
        if (nets[k].grounded) circuit.shorts.emplace_back(nets[k].node, 0);
    }
    // Joins the GND node with the solver's ground, also when there are no wires, because unwired
    // ends and the diagonal couplings refer to node 0 directly.
    circuit.shorts.emplace_back(0, -1);

    auto net_node_of = [&](const std::string& key) -> int32_t {
        for (const auto& net : nets)
            if (std::find(net.keys.begin(), net.keys.end(), key) != net.keys.end()) return net.node;
        // INT32_MIN means that no wire touches this end. Neither 0 nor -1 could say so, as both
        // are ground nodes.
        return INT32_MIN;
    };
    // Gives the node for an end without a wire, from the number stored in the component. -1 means
    // GND, and anything lower means unconnected, returned as -1. Otherwise the number is tried as
    // the index of a ground component, then as an electrode number, and a number that matches
    // neither falls back to GND.
    auto resolve = [&](int32_t x) -> int32_t {
        if (x == -1) return 0;
        if (x < -1) return -1;
        if (static_cast<uint64_t>(x) < n_items && items[static_cast<size_t>(x)].type == custom_ground_node) return 0;
        // The search does not stop at the first hit, so the last entry with this electrode number
        // decides the name.
        int64_t found = -1;
        for (size_t i = 0; i < analyser.electrode_ports.size() && i < analyser.electrode_names.size(); ++i)
            if (analyser.electrode_ports[i].first == x) found = static_cast<int64_t>(i);
        return found < 0 ? 0 : electrode_node(registry, analyser.electrode_names[static_cast<size_t>(found)]);
    };

    // Step 4: components.
    for (size_t k = 0; k < items.size(); ++k) {
        const Custom_Component& c = items[k];
        debug_out() << "Seeing if component " << c.label << " can be added" << std::endl;
        // A drawn wire takes precedence over the number stored in the component; that number is
        // consulted only for an end no net contains.
        int32_t to = net_node_of(port_key(k, 1, c.label));
        int32_t from = net_node_of(port_key(k, 0, c.label));
        if (to == INT32_MIN) to = resolve(c.to);
        if (from == INT32_MIN) from = resolve(c.from);
        // Both ends are on the solver's ground or unconnected, so the component could not affect
        // any other node.
        if (from == -1 && to == -1) continue;
        // For these two-terminal parts -1 from resolve means an open end, through which no current
        // flows, and equal nodes mean a part shorted by its own wiring. A resistor whose two
        // electrode numbers are both unknown resolves to 0 and 0 and is dropped here.
        if ((c.type == custom_capacitor || c.type == custom_resistor || c.type == custom_inductor) &&
            (from == -1 || to == -1 || from == to))
            continue;
        if (c.type == custom_ibis_buffer) continue;
        circuit.add_component(c.type, from, to, c.value);
        if (c.type == custom_voltage_probe) {
            // The label goes to the newest probe in the list, so this has to follow add_component
            // directly, before another probe can be appended.
            if (!circuit.probes.empty()) circuit.probes.back().name = c.label;
        } else if (c.type == custom_square_wave_generator || c.type == custom_randomized_generator) {
            // For these generators the component's value is the frequency, and the amplitude is
            // passed as the voltage. The randomized type differs from the square wave just by the
            // prbs_mode flag.
            Component_square_wave_signal_generator g(c.amplitude, c.value, c.rise_time, from, to);
            if (c.type == custom_randomized_generator) g.prbs_mode = true;
            if (c.sine_mode) g.sine_mode = true;
            circuit.generators.push_back(std::move(g));
        } else if (c.type == custom_frequency_sweep) {
            // A sweep uses value and amplitude as its two frequency limits, entered in either
            // order: 1e9 and 1e6 give lo 1e6 and hi 1e9. The amplitude is therefore no voltage
            // here, and a fixed 3.3 is passed to the generator instead.
            const double lo = std::min(c.value, c.amplitude), hi = std::max(c.value, c.amplitude);
            Component_square_wave_signal_generator g(3.3, lo, 0.0, from, to);
            // The pulse mode is what marks the generator as a port: no_trace_reason then accepts
            // the circuit without a probe, and reextract_spectra computes a spectrum for it up to
            // sweep_stop_frequency.
            g.pulse_mode = true;
            g.matched_source = false;
            g.sweep_steps = 128;
            g.frequency = lo;
            g.sweep_start_frequency = lo;
            g.sweep_stop_frequency = hi;
            circuit.generators.push_back(std::move(g));
        }
    }

    // Step 5: coupling capacitors between the electrodes of the capacitance table. A coupling
    // that was not measured (0 F, an electrode nobody simulated) is no element: it would only
    // add nodes that nothing ties. Two electrodes of one name are one node: their coupling joins
    // the node to itself and is left out too.
    const auto& names = analyser.electrode_names;
    const auto& table = analyser.coupling_capacitances;
    for (size_t i = 0; i < names.size(); ++i) {
        // Starting at i reads the diagonal and the upper triangle, so a symmetric table does not
        // add a coupling twice. Three electrodes give at most six capacitors.
        for (size_t j = i; j < names.size(); ++j) {
            // A table smaller than the list of names reads as 0 F, and so adds nothing, instead of
            // being indexed out of range.
            const double value = i < table.size() && j < table[i].size() ? table[i][j] : 0.0;
            if (value == 0.0 || !std::isfinite(value)) continue;
            const int32_t ni = electrode_node(registry, names[i]);
            // The diagonal entry is the capacitance to ground, hence node 0 as the second end.
            const int32_t nj = j == i ? 0 : electrode_node(registry, names[j]);
            if (ni == nj) continue;
            circuit.add_component(custom_capacitor, ni, nj, value);
        }
    }

    // Step 6: electrode terminations. Every termination the Settings tab shows ties its
    // electrode's node, with or without an IO port; an IO port makes the electrode a probe.
    std::vector<bool> has_port(electrodes.size(), false);
    for (int32_t e : analyser.io_electrodes)
        if (e >= 0 && static_cast<size_t>(e) < electrodes.size()) has_port[static_cast<size_t>(e)] = true;
    for (size_t e = 0; e < electrodes.size(); ++e) {
        const Crosstalk_electrode& s = electrodes[e];
        // A hidden electrode still gets its termination if it carries an IO port.
        if (!s.shown && !has_port[e]) continue;
        const int32_t n = electrode_node(registry, s.name);
        // Type 0, Floating, and values outside the known range add no element, so such an
        // electrode is tied only by what else reaches its node.
        if (s.crosstalk_io_type < 1 || s.crosstalk_io_type > 5) continue;
        debug_out() << "at " << s.name << " using crosstalk_input_output_etc " << s.crosstalk_io_type << " from_no "
                    << n << std::endl;
        switch (s.crosstalk_io_type) {
            case 1: circuit.add_component(custom_ground_node, n, -1, 0.0); break;
            case 2: circuit.add_component(custom_supply_node, n, -1, s.crosstalk_voltage); break;
            case 3:
                circuit.add_component(custom_resistor, n, -1,
                                      scale_by_exponent(s.crosstalk_resistance, s.crosstalk_resistance_exponent));
                break;
            case 4: {
                // The supply sits behind the resistor on a node of its own. Placed on the
                // electrode's node directly it would fix the voltage there, as VCC does, and the
                // resistor would have no effect.
                const int32_t m = assembly_node(registry, e, Assembly_Node::pull_up_supply);
                circuit.add_component(custom_resistor, n, m,
                                      scale_by_exponent(s.crosstalk_resistance, s.crosstalk_resistance_exponent));
                circuit.add_component(custom_supply_node, m, -1, s.crosstalk_voltage);
                break;
            }
            case 5: {
                const double f = scale_by_exponent(s.crosstalk_frequency, s.crosstalk_frequency_exponent);
                circuit.generators.emplace_back(s.crosstalk_voltage, f, 0.0, n, -1);
                circuit.reset_time_step();
                break;
            }
            default: break;
        }
    }
    // The probes of the IO ports, once per electrode, in the order of the ports; an electrode
    // that no element reaches has no voltage to read.
    std::vector<bool> probed(electrodes.size(), false);
    for (int32_t e : analyser.io_electrodes) {
        if (e < 0 || static_cast<size_t>(e) >= electrodes.size() || probed[static_cast<size_t>(e)]) continue;
        probed[static_cast<size_t>(e)] = true;
        const Crosstalk_electrode& s = electrodes[static_cast<size_t>(e)];
        const int32_t n = electrode_node(registry, s.name);
        // The check sees the components, couplings and terminations because those steps have
        // already run; moved earlier, it would drop probes whose elements were still to come.
        if (!node_has_element(circuit, n)) continue;
        Voltage_Probe probe;
        probe.name = s.name;
        probe.from = n;
        probe.to = -1;
        circuit.probes.push_back(probe);
    }
}

// Takes the smaller usable generator step, then refines it to a tenth of the smallest time
// constant. With both steps at 7.8125 ns, a constant of 2 ns gives 0.2 ns. A constant of 1 ps
// would ask for 0.1 ps, but the floor of 7.8125 ns / 1024 holds it at about 7.6 ps.
double crosstalk_time_step(const Circuit& circuit, double fallback, double generator_step) {
    double dt = std::numeric_limits<double>::infinity();
    for (double candidate : {fallback, generator_step})
        if (candidate > 0.0 && std::isfinite(candidate) && candidate < dt) dt = candidate;
    // With no positive, finite candidate the fallback is used as it is, so the caller should pass
    // a valid one.
    if (!std::isfinite(dt)) dt = fallback;
    // The probes are read once per macro step: a peak as short as the circuit's fastest time
    // constant is seen only when several steps fall within it. The floor keeps a stray tiny
    // constant from stalling the run (its end time is a fixed number of steps).
    const double tau = smallest_time_constant(circuit);
    // The floor is taken from dt as it was before this assignment, which limits the refinement to
    // a factor of 1024.
    if (tau > 0.0 && std::isfinite(tau)) dt = std::max(std::min(dt, tau / time_steps_per_time_constant), dt / 1024.0);
    return dt;
}

// The first call for a key pair builds the job; later calls copy the waveforms computed so far and
// do not look at the inputs. Changed inputs therefore take effect only after restart has discarded
// the jobs. The assembly runs without jobs_lock, so the worker can go on with other jobs
// meanwhile.
std::vector<Named_Series> generate_diagram(Crosstalk_analyzer& analyser,
                                           const std::vector<Crosstalk_electrode>& electrodes, uint8_t with_touch,
                                           uint8_t second_key) {
    const bool key_a = with_touch != 0, key_b = second_key != 0;
    int64_t found = -1;
    {
        std::lock_guard<std::mutex> lock(analyser.jobs_lock);
        for (size_t i = 0; i < analyser.jobs.size(); ++i)
            if (analyser.jobs[i]->with_touch == key_a && analyser.jobs[i]->second_key == key_b) {
                found = static_cast<int64_t>(i);
                break;
            }
    }
    if (found >= 0) {
        std::vector<Named_Series> result;
        std::lock_guard<std::mutex> lock(analyser.jobs_lock);
        // The lock was released after the search, so the list may have been emptied since and the
        // position has to be checked again.
        if (static_cast<size_t>(found) < analyser.jobs.size()) {
            Analysis_Job& job = *analyser.jobs[static_cast<size_t>(found)];
            {
                // data_lock is taken inside jobs_lock, the same order as in collect_results,
                // reextract_spectra and status. Taking them the other way round somewhere could
                // deadlock.
                std::lock_guard<std::mutex> data(job.data_lock);
                result = job.series;
            }
            // The worker prefers current_job, so asking for a diagram moves its job to the front.
            // A finished job is not selected, as it has no steps left.
            if (analyser.current_job != found && !job.done.load()) analyser.current_job = static_cast<int32_t>(found);
        }
        crosstalk_worker_wake().notify_all();  // the worker may sleep with nothing to do
        return result;
    }

    auto circuit = std::make_shared<Circuit>();
    auto job = std::make_shared<Analysis_Job>();
    job->with_touch = key_a;
    job->second_key = key_b;
    job->circuit = circuit;

    // The time scale follows what is simulated: the generators. An IBIS buffer is not part of
    // the circuit (the assembly leaves it out), so its rate sets no step.
    double F = 0.0;
    bool sweep_present = false;
    for (const auto& c : analyser.components.items) {
        if (c.type == custom_square_wave_generator || c.type == custom_randomized_generator ||
            c.type == custom_frequency_sweep)
            F = std::max(F, c.value);
        if (c.type == custom_frequency_sweep) sweep_present = true;
    }
    double dt0;
    if (F == 0.0) {
        F = 1.0;
        dt0 = 0.0078125;
    } else {
        // 128 steps per period of the fastest generator: 1 MHz gives 7.8125 ns.
        dt0 = 1.0 / (128.0 * F);
    }
    circuit->set_time_step(dt0);
    debug_out() << "In generate diagram " << 1499 << std::endl;
    assemble_crosstalk_circuit(*circuit, analyser, electrodes);
    debug_out() << 3909 << " " << crosstalk_source_name << std::endl;
    debug_out() << 3929 << " " << crosstalk_source_name << std::endl;
    // Set again because the assembly calls reset_time_step for a WaveGen termination. The reset
    // that follows leaves the generator-based step in dt_per_bin, which is read before the final
    // step overwrites it.
    circuit->set_time_step(dt0);
    circuit->reset_time_step();
    const double generator_step = circuit->dt_per_bin;

    // This minimum goes into the debug line only; the step itself is chosen by crosstalk_time_step
    // below.
    double smallest_tau = circuit->dt_per_bin;
    for (const auto& l : circuit->inductors)
        if (l.filter_tau > 0.0 && l.filter_tau < smallest_tau && l.filter_tau != 5e-12) smallest_tau = l.filter_tau;
    for (const auto& c : circuit->capacitors)
        if (c.filter_tau > 0.0 && c.filter_tau < smallest_tau && c.filter_tau != 5e-12) smallest_tau = c.filter_tau;
    debug_out() << "smallest_LCt " << 0 << " smallest_tau " << smallest_tau << std::endl;
    debug_out() << "highest_frequency_among_generators " << F << std::endl;
    for (const auto& c : analyser.components.items) debug_out() << c.value << std::endl;

    // The macro step: the finest of the generator resolution and the circuit's own time scale,
    // read from the assembled elements (the filter constants above are only set by post_setup).
    const double dt = crosstalk_time_step(*circuit, 1.0 / (128.0 * F), generator_step);
    circuit->set_time_step(dt);
    debug_out() << "smallest_LCt " << 0 << std::endl;
    debug_out() << "dt_per_bin " << circuit->dt_per_bin << std::endl;
    // The limit is a fixed number of steps, so it must be computed after the final step is set: at
    // 7.8125 ns the run covers 512 us. With a sweep the limit lies so far out that the ring-down,
    // not the time, is left to end the run.
    job->end_time = sweep_present ? 1e9 : 65536.0 * circuit->dt_per_bin;

    // Both facts must be read before post_setup, which prunes what has no path to ground.
    // Afterwards no_trace_reason could not tell a missing source from one that was pruned.
    const bool had_sources = drives_anything(*circuit);
    const bool had_probes = !circuit->probes.empty();
    circuit->post_setup();
    job->no_trace_reason = no_trace_reason(*circuit, had_sources, had_probes);
    if (!job->no_trace_reason.empty()) job->done.store(true);

    debug_out() << "\n\n=== DIAGNOSTIC: Circuit Topology After Pruning ===" << std::endl;
    debug_out() << "Format: [TYPE] Name | Node: From -> To | Value/Params" << std::endl;
    print_topology_lines(*circuit);
    debug_out() << "==================================================\n" << std::endl;
    debug_out() << 4045 << " " << crosstalk_source_name << std::endl;

    int32_t n;
    {
        std::lock_guard<std::mutex> lock(analyser.jobs_lock);
        debug_out() << "\n\nPAUSEDG\n\n" << std::endl;
        // The job has to be complete at this point: once the lock is released the worker may start
        // stepping it.
        n = static_cast<int32_t>(analyser.jobs.size());
        analyser.jobs.push_back(job);
        debug_out() << "diagrams.size() " << analyser.jobs.size() << std::endl;
        if (analyser.current_job != n && !job->done.load()) analyser.current_job = n;
    }
    // This function takes jobs_lock itself, so it must be called after the block above has
    // released it; the mutex is not recursive.
    wake_crosstalk_worker(analyser);

    // Only electrodes with an IO port get lengths. Segments of other wires find no record and are
    // given 0 in the tables that need a length.
    Wire_Length_Map lengths;
    for (int32_t e : analyser.io_electrodes) {
        if (e < 0 || static_cast<size_t>(e) >= electrodes.size()) continue;
        lengths[electrodes[static_cast<size_t>(e)].name] = electrodes[static_cast<size_t>(e)].wire_segments;
    }
    analyser.segment_impedances = wire_segment_impedances(circuit.get());
    analyser.segment_velocity_factors = wire_segment_velocity_factors(circuit.get(), lengths);
    analyser.segment_capacitance_per_length = wire_segment_capacitance_per_length(circuit.get(), lengths);
    analyser.segment_inductance_per_length = wire_segment_inductance_per_length(circuit.get(), lengths);

    for (const auto& e : electrodes)
        if (e.enabled) debug_out() << "RW name " << e.name << std::endl;
    debug_out() << crosstalk_source_name << " " << 4100 << std::endl;

    // The worker may already be appending samples, so even this first copy needs the lock. The
    // result is often still empty.
    std::lock_guard<std::mutex> data(job->data_lock);
    return job->series;
}

// ---------------------------------------------------------------------------------------------
// Per-wire-segment tables

namespace {

// Total inductance in henries and capacitance in farads of the elements that make up one wire
// segment.
struct Segment_Sums {
    double L = 0.0;
    double C = 0.0;
};

// Adds up the inductors and capacitors by wire name and segment number. Elements without a wire or
// segment mark, such as the user's own parts, are skipped. A segment with only one kind of element
// appears with 0 for the other, so callers must check before dividing.
std::map<std::string, std::map<uint64_t, Segment_Sums>> segment_sums(const Circuit& circuit) {
    std::map<std::string, std::map<uint64_t, Segment_Sums>> sums;
    const auto& names = circuit.node_registry.names;
    constexpr uint64_t none = ~uint64_t(0);
    for (const auto& l : circuit.inductors) {
        if (l.wire_index == none || l.segment_number == none) continue;
        sums[names.at(l.wire_index)][l.segment_number].L += l.value;
    }
    for (const auto& c : circuit.capacitors) {
        if (c.wire_index == none || c.segment_number == none) continue;
        sums[names.at(c.wire_index)][c.segment_number].C += c.value;
    }
    return sums;
}

// The segment number is used as the position in the wire's records. An unknown wire or a number
// past the end gives 0, which the callers treat as length unknown.
double segment_length(const Wire_Length_Map& lengths, const std::string& wire, uint64_t segment) {
    auto it = lengths.find(wire);
    if (it == lengths.end() || segment >= it->second.size()) return 0.0;
    return it->second[segment].first;
}

}  // namespace

Wire_Segment_Table wire_segment_impedances(const Circuit* circuit) {
    Wire_Segment_Table table;
    if (!circuit) return table;
    for (const auto& [wire, segments] : segment_sums(*circuit))
        for (const auto& [seg, s] : segments) {
            // The impedance is sqrt(L/C): 9 nH and 3.6 pF give 50 ohm. A segment lacking either
            // one is still listed, with 0, and the raw quotient goes only to the debug output.
            const double entry = s.C > 0.0 && s.L > 0.0 ? std::sqrt(s.L / s.C) : 0.0;
            table[wire][seg] = entry;
            debug_out() << "wire " << wire << " seg " << seg << " Z_val " << std::sqrt(s.L / s.C) << "\t final "
                        << entry << " C " << s.C << " L " << s.L << " L/C " << s.L / s.C << std::endl;
        }
    return table;
}

Wire_Segment_Table wire_segment_velocity_factors(const Circuit* circuit, const Wire_Length_Map& lengths) {
    Wire_Segment_Table table;
    if (!circuit) return table;
    for (const auto& [wire, segments] : segment_sums(*circuit))
        for (const auto& [seg, s] : segments) {
            // Unlike the impedance table, this one leaves out a segment that lacks inductance or
            // capacitance.
            if (!(s.C > 0.0 && s.L > 0.0)) continue;
            const double len = segment_length(lengths, wire, seg);
            // The segment's speed is its length over sqrt(L*C), given here as a fraction of the
            // constant. One inch with 9 nH and 3.6 pF takes 0.18 ns and gives about 0.47; an
            // unknown length gives 0.
            table[wire][seg] = len > 0.0 ? len / (std::sqrt(s.C * s.L) * 11802852677.0) : 0.0;
        }
    return table;
}

Wire_Segment_Table wire_segment_capacitance_per_length(const Circuit* circuit, const Wire_Length_Map& lengths) {
    Wire_Segment_Table table;
    if (!circuit) return table;
    for (const auto& [wire, segments] : segment_sums(*circuit))
        for (const auto& [seg, s] : segments) {
            // Segments without capacitance get no entry, while an unknown length gives an entry of
            // 0. With a length, 3.6 pF over 2 inches becomes 1.8 pF per inch.
            if (!(s.C > 0.0)) continue;
            const double len = segment_length(lengths, wire, seg);
            const double entry = len > 0.0 ? s.C / len : 0.0;
            table[wire][seg] = entry;
            debug_out() << "wire " << wire << " seg " << seg << " C_val " << s.C << " len " << len << "\t final "
                        << entry << std::endl;
        }
    return table;
}

Wire_Segment_Table wire_segment_inductance_per_length(const Circuit* circuit, const Wire_Length_Map& lengths) {
    Wire_Segment_Table table;
    if (!circuit) return table;
    for (const auto& [wire, segments] : segment_sums(*circuit))
        for (const auto& [seg, s] : segments) {
            const double len = segment_length(lengths, wire, seg);
            // There is no test for missing inductance here: a segment with only capacitors is
            // listed with 0. The guard on the length avoids a division by zero.
            const double entry = len > 0.0 ? s.L / len : 0.0;
            table[wire][seg] = entry;
            debug_out() << "wire " << wire << " seg " << seg << " L_val " << s.L << " len " << len << "\t final "
                        << entry << std::endl;
        }
    return table;
}
