// The lumped circuit behind the crosstalk analysis: its elements, node numbering, set-up,
// transient solver (companion models, Newton, cached static-block elimination, step-doubling
// control on a fixed step ladder) and the records the analyser reads back.
#pragma once

#include <atomic>
#include <complex>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sparse_lu.h"
#include "v3d.h"

class Circuit;

// Process-wide element counter that numbers element names; never reset.
extern std::atomic<int32_t> component_counter;

// Scientific notation with 15 digits after the point ("1.000000000000000e+02", "inf").
std::string format_scientific(double x);

// Every node of the circuit leaks to ground through this resistance, once per node whatever the
// number of elements that end on it. Far above any coupling of a board (a floating electrode of
// 1 pF holds its charge for a second through it), it gives a node that nothing else ties to
// ground a voltage at DC, and stays seen beside the conductance of a capacitor at the smallest
// substeps (up to some 1e3 S), so that an island of capacitors keeps a solvable system. The SPICE
// export writes it on every node, so that ngspice runs the circuit the window runs.
inline constexpr double node_leakage_resistance = 1e12;  // ohm

// ---------------------------------------------------------------------------------------------
// Node numbering

struct Node_Key {
    uint64_t first = 0;   // wire id, name index, or all ones for ground
    uint64_t second = 0;  // bin number, or all ones
    int32_t kind = 0;     // 0 ground, 1 wire junction, 2/3 free first/second bin end, 6 named node,
                          // assembly_node_kind a node the crosstalk assembly makes for itself
    int32_t sub = 0;      // junction id for kind 1

    bool operator==(const Node_Key&) const = default;
};

inline constexpr int32_t assembly_node_kind = 7;

struct Node_Key_Hash {
    size_t operator()(const Node_Key& k) const noexcept;
};

class Node_Registry {
public:
    Node_Registry();

    std::vector<std::string> names;                        // name index -> name
    std::unordered_map<std::string, uint64_t> name_map;     // name -> name index
    std::unordered_map<Node_Key, uint64_t, Node_Key_Hash> key_map;
    std::vector<Node_Key> keys;                             // node number -> key

    int32_t node_of(const Node_Key& key);
    // The node of a name; no name is the ground's node 0 ("GND" and "" are names like any other).
    int32_t named_node(const std::string& name);
    int32_t wire_bin_node(uint64_t wire, uint64_t bin, int32_t junction, uint8_t first_end);
    // -1 (and a message on stderr) when the bin is out of range.
    int32_t io_connection_node(uint64_t wire, uint64_t bin,
                               const std::vector<std::pair<int32_t, int32_t>>& bins);
};

// ---------------------------------------------------------------------------------------------
// Elements

struct Coupling_Window {
    int32_t other_index = -1;
    double magnitude = 0.0;
    double delay_start = 0.0;
    double delay_end = 0.0;
    double sign = 1.0;
};

struct Coupling_Record {
    std::string first_label;
    std::string second_label;
    double magnitude = 0.0;
    double delay_start = 0.0;
    double delay_end = 0.0;
    double factor = 1.0;
    double time_constant = 0.0;
};

struct Mutual_Request {
    std::string first_label;
    std::string second_label;
    double mutual_inductance = 0.0;
};

class Component_base {
public:
    int32_t from = -1;
    int32_t to = -1;
    double value = 0.0;
    std::string label;
    std::string name;

    Component_base(double value_, int32_t from_, int32_t to_, const std::string& prefix);
    virtual ~Component_base() = default;
    Component_base(const Component_base&) = default;
    Component_base& operator=(const Component_base&) = default;

    virtual void stamp(Circuit& circuit) = 0;
};

class Component_R final : public Component_base {
public:
    Component_R(double value_, int32_t from_, int32_t to_) : Component_base(value_, from_, to_, "R") {}
    void stamp(Circuit& circuit) override;
};

class Component_C final : public Component_base {
public:
    // What every assembly of a step reads and writes first, side by side: a board's circuit
    // holds thousands of capacitors, passed over several times per step.
    double voltage = 0.0;
    double current = 0.0;
    double companion_conductance = 0.0;  // of the companion model for companion_step; 0 before the first
    double companion_current = 0.0;
    double companion_step = 0.0;
    double theta = 0.505;
    double reference_potential = 0.0;
    double last_reference_potential = 0.0;
    double saved_voltage = 0.0;
    double saved_current = 0.0;
    double saved_reference_potential = 0.0;
    double saved_last_reference_potential = 0.0;
    std::vector<Coupling_Window> coupling_windows;
    double pair_weight = 0.0;
    double pair_gate = 0.0;
    V3d position;
    V3d direction;
    double filter_tau = 5e-12;
    double pooled_capacitance = 0.0;
    uint64_t wire_index = ~uint64_t(0);
    uint64_t segment_number = ~uint64_t(0);
    double nominal_capacitance = 0.0;

    Component_C(double value_, int32_t from_, int32_t to_)
        : Component_base(value_, from_, to_, "C"), nominal_capacitance(value_) {}
    void stamp(Circuit& circuit) override;
    void add_coupling_terms(Circuit& circuit, double t_new, double t0) const;
};

class Component_L final : public Component_base {
public:
    double pair_weight = 0.0;
    double pair_gate = 0.0;
    V3d position;
    V3d direction;
    std::vector<Coupling_Window> coupling_windows;
    double filter_tau = 5e-12;
    double voltage = 0.0;
    double current = 0.0;
    double companion_resistance = 0.0;
    double companion_step = 0.0;
    int32_t branch = -1;  // -999999 disables the stamp
    double theta = 0.505;
    uint64_t wire_index = ~uint64_t(0);
    uint64_t segment_number = ~uint64_t(0);
    double saved_voltage = 0.0;
    double saved_current = 0.0;

    Component_L(double value_, int32_t from_, int32_t to_) : Component_base(value_, from_, to_, "L") {}
    void stamp(Circuit& circuit) override;
    void add_coupling_terms(Circuit& circuit, double t_new, double t0) const;
};

class Component_V : public Component_base {
public:
    int32_t branch = -1;

    Component_V(double value_, int32_t from_, int32_t to_) : Component_base(value_, from_, to_, "V") {}
    void stamp(Circuit& circuit) override;
};

struct Generator_Sample {
    double time = 0.0;       // s
    double voltage = 0.0;    // from - to, V
    double current = 0.0;    // A
    double frequency = 0.0;  // Hz
};

class Component_square_wave_signal_generator : public Component_V {
public:
    double frequency = 0.0;
    double amplitude = 0.0;
    double rise_time = 0.0;
    bool prbs_mode = false;
    bool sine_mode = false;
    bool pulse_mode = false;
    bool sweep_mode = false;
    bool matched_source = false;
    double sweep_start_frequency = 0.0;
    double sweep_stop_frequency = 0.0;
    uint64_t sweep_steps = 128;
    double sweep_step_start = 0.0;
    uint64_t cycles_per_step = 4;
    double phase = 0.0;
    double phase_time = 0.0;
    std::vector<Generator_Sample> samples;  // guarded by samples_lock
    mutable std::mutex samples_lock;

    // Most samples kept; a run longer than this stops recording rather than grow without bound.
    static constexpr size_t max_samples = 65536;

    Component_square_wave_signal_generator(double amplitude_, double frequency_, double rise_time_,
                                           int32_t from_, int32_t to_);
    Component_square_wave_signal_generator(const Component_square_wave_signal_generator& o);
    Component_square_wave_signal_generator& operator=(const Component_square_wave_signal_generator& o);

    void stamp(Circuit& circuit) override;
    void update_value(double t, double dt);
    // Negative when the generator has no edge to snap to.
    double time_to_next_edge(double t) const;
    void end_macro_step(const std::vector<double>& x, double t, uint64_t matrix_size);
    std::vector<Generator_Sample> copy_samples() const;
    bool drives_through_source_resistance() const { return matched_source || pulse_mode; }
    // The level of bit k of the pseudo-random stream, +amplitude or -amplitude.
    double prbs_level(int64_t k) const;
};

class Component_diode : public Component_base {
public:
    double min_conductance = 1e-12;
    double emission_coefficient = 1.0;
    double saturation_current = 1e-15;
    double thermal_voltage = 0.025270920724094877;
    double companion_current = 0.0;
    double companion_conductance = 0.0;

    Component_diode(int32_t from_, int32_t to_) : Component_base(0.0, from_, to_, "D") {}
    void stamp(Circuit&) override {}  // linearised and stamped by the assembly
};

class Component_MutualL final : public Component_base {
public:
    int32_t first_inductor = -1;
    int32_t second_inductor = -1;
    double companion_mutual = 0.0;
    double theta = 0.505;
    std::string first_inductor_name;
    std::string second_inductor_name;
    double coupling_coefficient = 0.0;

    explicit Component_MutualL(double m) : Component_base(m, -1, -1, "K") {}
    void stamp(Circuit& circuit) override;
};

struct Voltage_Probe {
    int32_t kind = 0;  // only kind 0 is read out
    uint64_t aux_a = 0;
    uint64_t aux_b = 0;
    std::string name;
    int32_t from = -1;
    int32_t to = -1;
    int32_t aux_index = -1;
    uint64_t aux_c = 0;
    uint64_t aux_d = 0;
    double aux_weight = 0.5;
};

struct Skin_Effect_Series {
    int32_t from = -1;
    int32_t to = -1;
    double r_dc = 0.0;
    double l_inf = 0.0;
    std::vector<std::complex<double>> poles;
    std::vector<std::complex<double>> residues;
    std::vector<std::complex<double>> pole_states;
    double last_current = 0.0;
    double last_inductive_voltage = 0.0;
    std::vector<std::complex<double>> saved_pole_states;
    double saved_last_current = 0.0;
    double saved_last_inductive_voltage = 0.0;
    double coefficient_step = 0.0;
    double equivalent_conductance = 0.0;
    double history_current = 0.0;
    std::vector<std::complex<double>> pole_factors;
    std::vector<std::complex<double>> residue_factors;
};

struct Skin_Effect_Shunt {
    int32_t from = -1;
    int32_t to = -1;
    double conductance = 0.0;
    double capacitance = 0.0;
    std::vector<std::complex<double>> poles;
    std::vector<std::complex<double>> residues;
    std::vector<std::complex<double>> pole_states;
    double last_voltage = 0.0;
    std::vector<std::complex<double>> saved_pole_states;
    double saved_last_voltage = 0.0;
    double coefficient_step = 0.0;
    double equivalent_conductance = 0.0;
    double history_current = 0.0;
    std::vector<std::complex<double>> pole_factors;
    std::vector<std::complex<double>> residue_factors;
};

// One macro step's read-out: one value per probe, and the time reached.
struct Probe_Record {
    std::vector<double> values;
    double time = 0.0;
};

// The smallest substep the step control takes after the start, as a part of the macro step
// (`dt_per_bin`). It lands a substep on every generator edge and refines it down to this.
inline constexpr double smallest_substep_fraction = 1.0 / 256.0;

// ---------------------------------------------------------------------------------------------

class Circuit {
public:
    bool prepared = false;
    Node_Registry node_registry;
    uint64_t matrix_size = 0;
    uint64_t extra_unknowns = 0;
    std::vector<double> matrix;
    std::vector<double> rhs;
    double dt_per_bin = 0.0;
    std::vector<std::vector<double>> history;
    std::vector<std::vector<double>> filtered_history;
    uint64_t history_index = 0;
    uint64_t static_size = 0;
    bool damped_trapezoid = true;
    int32_t step_level = 0;
    std::vector<Component_R> resistors;
    std::vector<Component_C> capacitors;
    std::vector<Component_L> inductors;
    std::vector<Component_MutualL> mutual_inductances;
    std::vector<Component_V> voltage_sources;
    std::vector<Voltage_Probe> probes;
    std::vector<Component_diode> diodes;
    std::vector<Skin_Effect_Series> skin_effect_a;
    std::vector<Skin_Effect_Shunt> skin_effect_b;
    std::vector<Component_square_wave_signal_generator> generators;
    std::vector<std::pair<int32_t, int32_t>> shorts;
    std::vector<Coupling_Record> inductive_couplings;
    std::vector<Coupling_Record> capacitive_couplings;
    std::vector<Mutual_Request> mutual_requests;
    std::vector<double> entry_filter_tau;
    std::vector<int32_t> leaking_nodes;  // every node unknown, each leaking to ground (sizing pass)
    // The elements with delayed coupling windows (sizing pass): most circuits have none.
    std::vector<size_t> coupled_capacitors, coupled_inductors;
    double solution_scale = 0.0;
    double current_scale = 0.0;              // largest branch current seen, A
    std::vector<char> unknown_is_current;    // per unknown of the step control: 1 for a branch current
    // The sparse factors of the system: one slot per step rung and theta (2 x rung + 1 for the
    // damped trapezoid), kept while the circuit and its step stay, and one for the solves that
    // are not kept.
    Sparse_LU factors;
    static constexpr size_t uncached_factor_slot = 66;
    // Whether the stamps of this assembly run on several threads at once (and add atomically).
    bool concurrent_stamps = false;
    // Whether this assembly writes the matrix: a linear circuit whose elimination for the step
    // is cached needs only its right-hand side.
    bool stamp_matrix = true;

    Circuit() = default;
    Circuit(const Circuit&) = default;
    Circuit& operator=(const Circuit&) = default;

    // Nodal system; both grow only outside parallel regions, and add atomically while the
    // stamps run concurrently. A matrix entry is dropped while the matrix is not stamped.
    double add_matrix_entry(int32_t row, int32_t column, double v) {
        const uint64_t r = static_cast<uint64_t>(row), c = static_cast<uint64_t>(column);
        if (r < matrix_size && c < matrix_size && !concurrent_stamps) {
            // The common case, inline: an assembly stamps thousands of elements per step.
            if (!stamp_matrix) return 0.0;
            return matrix[r * matrix_size + c] += v;
        }
        return add_matrix_entry_growing(row, column, v);
    }
    double add_rhs_entry(int32_t i, double v) {
        if (static_cast<uint64_t>(i) < rhs.size() && !concurrent_stamps) return rhs[static_cast<size_t>(i)] += v;
        return add_rhs_entry_growing(i, v);
    }

    // Element factory by component type code.
    void add_component(uint16_t type, int32_t from, int32_t to, double value);
    void set_time_step(double dt);
    void reset_time_step();

    void add_capacitive_coupling(uint64_t i, uint64_t j, double magnitude, double delay_start,
                                 double delay_end, double time_constant);
    void add_inductive_coupling(uint64_t i, uint64_t j, double magnitude, double delay_start,
                                double delay_end, double factor, double time_constant);

    // Set-up: merge shorts, prune floating elements, renumber, order unknowns, couplings, history.
    void post_setup();
    uint64_t order_unknowns();
    // The node unknowns (not the branch currents): every end of an element, once, ascending.
    std::vector<int32_t> node_unknowns() const;
    void check_path_integrity(const std::string& stage) const;
    void setup_couplings();

    // Transient solution.
    std::vector<double> assemble_and_solve(double dt, const std::vector<double>& x_prev, double t_new,
                                           double t0);
    std::vector<double> solve_linear_system();
    double history_value(uint64_t i, double s, double t0) const;
    double average_history_window(uint64_t c, double a, double b, double t) const;
    std::pair<std::vector<Probe_Record>, double> advance_macro_step(double t,
                                                                    const std::atomic<bool>* pause);
    std::pair<std::vector<double>, double> advance_substep(const std::vector<double>& x_prev,
                                                           double t_cur, double t_end, double t0,
                                                           double step_limit,
                                                           const std::atomic<bool>* pause);
    std::vector<double> read_probes() const;
    std::vector<std::string> probe_names() const;

    void save_element_states();
    void restore_element_states();
    void commit_element_states(const std::vector<double>& x);

    // Index of a branch unknown; a negative branch reads past the end of the system.
    int64_t branch_row(int32_t branch) const {
        return branch >= 0 ? branch : static_cast<int64_t>(matrix_size) - branch - 1;
    }
    double theta() const { return damped_trapezoid ? 0.505 : 1.0; }
    // Whether the solve of the next assembly reads nothing of the matrix: every unknown is in
    // the static block and its factors for the present step are kept.
    bool elimination_cached() const;
    size_t factor_slot() const;

private:
    double add_matrix_entry_growing(int32_t row, int32_t column, double v);
    double add_rhs_entry_growing(int32_t i, double v);
    // The companion models of the capacitors, inductors and mutual inductances for step dt, each
    // stamped with the resistors.
    void stamp_companions(double dt, const std::vector<double>& x_prev);
    void clear_system();
    void linearize_diodes(const std::vector<double>& y, bool first);
    void stamp_node_leaks();
    void stamp_skin_effect_elements(double dt);
    void sizing_pass(double t);
};

// Inline: the assembly stamps every capacitor of a board several times per step.
inline void Component_C::stamp(Circuit& c) {
    const double G = companion_conductance;
    if (G == 0.0) return;
    const double I = companion_current;
    const double Vr = reference_potential;
    const int32_t f = from, t = to;
    if (f >= 0) c.add_matrix_entry(f, f, G);
    if (t >= 0) c.add_matrix_entry(t, t, G);
    if (f >= 0 && t >= 0) {
        c.add_matrix_entry(f, t, -G);
        c.add_matrix_entry(t, f, -G);
        c.add_rhs_entry(f, -I);
        c.add_rhs_entry(t, I);
    } else if (f >= 0) {
        c.add_rhs_entry(f, t == -1 ? G * Vr - I : -I);
    } else if (t >= 0) {
        c.add_rhs_entry(t, f == -1 ? I + G * Vr : I);
    }
}

// The coupling-window builder of the set-up; empties the list.
void build_coupling_windows(Circuit& circuit, std::vector<Coupling_Record>& list, bool inductive);

// The shortest time scale of the circuit's elements: each capacitor's C times the resistance from
// its ends to held nodes (ground and source terminals), each inductor's L over that resistance
// and sqrt(L C) with the capacitance at its ends. Infinity when no element has one.
double smallest_time_constant(const Circuit& circuit);

// SPICE netlist of the circuit (a transient card over four periods of the slowest generator,
// started from rest as the program starts, with the voltage probes saved and printed). Elements
// that do nothing (0 F, both ends on one node) are left out; every node written gets the
// solver's leakage resistor of node_leakage_resistance to ground. Every name is written without
// its control characters (a name is never a line of its own); `notes`, when given, gets one line
// per name so changed.
std::string export_spice_netlist(const Circuit& circuit, std::vector<std::string>* notes = nullptr);
std::string spice_element_line(const Component_base& element);
// The generator as a SPICE source: PWL for a square wave (its smooth edges up to `stop`, then
// its last period repeated), a bit stream (up to `stop`) and a Gaussian pulse, SIN for a sine;
// edges as wide as the generator makes them with the program's `time_step` (its rise time, at
// least 2.5 of the smallest substeps). A generator with a source resistance adds its
// resistor on a second line.
std::string spice_generator_line(const Component_square_wave_signal_generator& generator, double stop = 0.0,
                                 double time_step = 0.0);
