// Circuit model of one simulated line: segments of series R-L with a capacitance to the far
// field, the junctions where segments meet (each with its companion state and a log-spaced
// history of past states), and the transient netlist built from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transient_netlist.h"

// State of one junction between time steps.
struct Companion_State {
    std::vector<double> VLout;  // junction-side voltage of each segment
    double VX = 0.0;            // change of the junction voltage in the last step
    std::vector<double> LIeq;   // companion current of each segment's inductance
    double CVeq = 0.0;          // junction (capacitor) voltage
};

// Element-wise arithmetic on all four members; sequences take the length of the first operand
// (a shorter second operand counts as zeros beyond its end).
Companion_State operator+(const Companion_State& a, const Companion_State& b);
Companion_State operator-(const Companion_State& a, const Companion_State& b);
Companion_State operator*(double s, const Companion_State& a);

// Ring of recent states plus level means over windows of 1, 2, 4, ... steps.
class State_History {
public:
    State_History() : State_History(0, 0) {}
    State_History(uint64_t capacity, uint64_t state_size);
    // Throws Engine_Numeric_Error (after "issue") when the level walk leaves the ring.
    void push(const Companion_State& state);

    std::vector<Companion_State> levels;
    std::vector<Companion_State> previous_levels;
    std::vector<Companion_State> ring;
    uint64_t position = 0;
};

// Level interpolation on a base-2 logarithmic delay scale. The delay is clamped so that both
// levels exist.
Companion_State state_at_delay(const std::vector<Companion_State>& levels, double x);
Companion_State change_at_delay(const State_History& history, double x);
Companion_State blend_midpoint(double t0, double t1, double T, const Companion_State& first,
                               const Companion_State& second);
std::vector<double> blend_vectors(double a, double b, const std::vector<double>& first,
                                  const std::vector<double>& second);

// The same log-spaced delay scheme for two plain scalar series.
class Scalar_Delay_Line {
public:
    void set_tap(uint64_t index, double delay);
    void push(double a, double b);
    void evaluate_taps();
    // False (values untouched) for an index beyond the taps.
    bool tap(uint64_t index, double& a, double& b) const;

    uint64_t position = 0;
    std::vector<double> ring_a, ring_b;
    std::vector<double> levels_a, levels_b;
    std::vector<double> tap_delays, tap_log_delays;
    std::vector<double> tap_out_a, tap_out_b;
};

// The line engine's segment; the inductance extraction has a segment record of the same name.
namespace line_engine {
struct Wire_Segment {
    double L = 0.0;
    double R = 0.01;
    double C = 0.0;
    int32_t end1_node = -1;
    uint64_t end1_slot = 0;
    int32_t end2_node = -1;
    uint64_t end2_slot = 0;
    // Coupling measure to every other segment (positive where coupled), indexed by segment number.
    std::vector<double> coupling_row;
    std::vector<double> current_history{0.0};
    std::vector<double> voltage_history{0.0};
};
}  // namespace line_engine
using Line_Wire_Segment = line_engine::Wire_Segment;

struct Wire_Node {
    Wire_Node(const std::vector<uint64_t>& segment_numbers, const std::vector<Line_Wire_Segment>& segments);
    Companion_State history_state_at_delay(double x) const;

    std::vector<double> segment_inductances;
    std::vector<double> segment_resistances;
    double capacitance = 0.0;
    std::vector<uint64_t> segment_ids;
    std::vector<double> segment_currents;
    std::vector<double> segment_voltages;
    std::vector<double> segment_couplings;
    Companion_State state;
    State_History history;
    Companion_State blend_from;
    Companion_State blend_to;
};

class Wire_Model {
public:
    uint64_t add_far_field_segments(const std::vector<double>& inductances, const std::vector<double>& capacitances,
                                    const std::vector<std::vector<uint64_t>>& nets,
                                    const std::vector<std::vector<bool>>& orientation);
    void compute_mean_coupling();
    void step();
    void repeat_strongest_segment(uint64_t node_index, double x);

    double time_step = 1e-11;
    std::vector<Line_Wire_Segment> segments;
    std::vector<Wire_Node> nodes;
    std::vector<std::vector<double>> mean_coupling;
    std::vector<double> reserved_a;
    std::vector<double> source_values;
    std::vector<uint64_t> probes;
    std::vector<double> reserved_b;
    bool use_far_field = true;
    Transient_Netlist netlist;
};
