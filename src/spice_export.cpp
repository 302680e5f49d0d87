#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "circuit.h"
#include "written_names.h"

namespace {

std::string node_text(int32_t n) { return n == -1 ? "0" : "connection" + std::to_string(static_cast<int64_t>(n) + 1); }

std::string cut_at_last_blank(const std::string& line) {
    const size_t blank = line.rfind(' ');
    return blank == std::string::npos ? line : line.substr(0, blank);
}

bool usable_frequency(double f) { return std::isfinite(f) && f > 0.0; }

double smoothstep(double s) { return s * s * (3.0 - 2.0 * s); }

// Segments per edge of a piecewise-linear source: the generator's edges are smooth steps,
// which 16 straight pieces follow to within 0.3 % of the step.
constexpr int edge_segments = 16;

// The width of the generator's edges as its own stepping makes them: the user's rise time, but
// at least 2.5 of the substeps the program takes across an edge, which its step control refines
// to the smallest (so a generator without a rise time switches within a small part of one step);
// at most a period.
double edge_width(const Component_square_wave_signal_generator& g, double T, double time_step) {
    double r = g.rise_time > 0.0 ? g.rise_time : 1e-15;
    if (time_step > 0.0 && std::isfinite(time_step)) r = std::max(r, 2.5 * time_step * smallest_substep_fraction);
    return std::min(r, T);
}

struct Pwl {
    std::string text;
    double last_time = -1.0;
    void add(double t, double v) {
        // ngspice wants strictly rising times.
        if (!(t > last_time)) return;
        text += " " + format_scientific(t) + " " + format_scientific(v);
        last_time = t;
    }
    // An edge from a to b over [t0, t0 + w] along the generator's smooth step.
    void edge(double t0, double w, double a, double b) {
        for (int k = 0; k <= edge_segments; ++k) {
            const double s = double(k) / edge_segments;
            add(t0 + s * w, a + (b - a) * smoothstep(s));
        }
    }
};

std::string bit_stream_source(const Component_square_wave_signal_generator& g, double stop, double time_step) {
    const double T = 1.0 / g.frequency;
    const double r = edge_width(g, T, time_step);
    Pwl pwl;
    pwl.edge(0.0, r / 2.0, 0.0, g.prbs_level(0));
    const int64_t bits = static_cast<int64_t>(std::ceil(stop / T)) + 1;
    for (int64_t k = 1; k <= bits && k < 1000000; ++k) {
        const double before = g.prbs_level(k - 1), after = g.prbs_level(k);
        if (std::fabs(after - before) > 1e-9) {
            pwl.add(double(k) * T, before);
            pwl.edge(double(k) * T, r, before, after);
        }
    }
    pwl.add(double(bits + 1) * T, g.prbs_level(bits));
    return " PWL(" + pwl.text.substr(1) + ")";
}

std::string gaussian_pulse_source(const Component_square_wave_signal_generator& g) {
    const double F = g.sweep_stop_frequency > 0.0 ? g.sweep_stop_frequency : g.frequency;
    double tau2, tc;
    if (F > 0.0) {
        const double tau_g = 0.35 / F;
        tau2 = tau_g * tau_g;
        tc = 5.0 * tau_g;
    } else {
        tau2 = 1.225e-19;
        tc = 1.75e-9;
    }
    // Five widths either side of the centre; beyond them the pulse is below e^-25 of its height.
    Pwl pwl;
    const int samples = 400;
    for (int k = 0; k <= samples; ++k) {
        const double t = 2.0 * tc * k / samples;
        const double v = g.amplitude * std::exp(-(t - tc) * (t - tc) / tau2);
        pwl.add(t, std::fabs(v) < 1e-25 ? 0.0 : v);
    }
    return " PWL(" + pwl.text.substr(1) + ")";
}

std::string sine_source(const Component_square_wave_signal_generator& g) {
    const double pi = 3.141592653589793;
    const double f = std::isfinite(g.frequency) ? g.frequency : 0.0;
    // The program's phase origin phase_time folded into the phase, in degrees as SPICE wants it.
    const double phase = (g.phase - 2.0 * pi * f * g.phase_time) * 180.0 / pi;
    return " SIN(0 " + format_scientific(g.amplitude) + " " + format_scientific(f) + " 0 0 " +
           format_scientific(phase) + ")";
}

// The square wave between the program's two levels -A and +A as the program makes it: from 0 up
// half an edge at t = 0, then every edge a smooth step of the program's width centred on its
// half period. Every period of the run is written, so that ngspice steps onto each corner (it
// sets no breakpoints in a repeated part); the last one written repeats beyond (PWL's r=, which
// must name one of the written times).
std::string square_source(const Component_square_wave_signal_generator& g, double stop, double time_step) {
    const double T = 1.0 / g.frequency;
    const double r = std::min(edge_width(g, T, time_step), T / 2.0);
    const double h = r / 2.0, A = g.amplitude;
    const double wanted = std::ceil(std::max(stop, 0.0) / T);
    const int64_t periods = wanted >= 1.0 ? static_cast<int64_t>(std::min(wanted, 10000.0)) : 1;
    Pwl pwl;
    pwl.edge(0.0, h, 0.0, A);
    double last_period = 0.0;  // the written time at which the last period starts
    for (int64_t k = 0; k < periods; ++k) {
        last_period = pwl.last_time;
        const double t0 = double(k) * T;
        pwl.edge(t0 + T / 2.0 - h, r, A, -A);
        pwl.edge(t0 + T - h, r, -A, A);
    }
    return " PWL(" + pwl.text.substr(1) + ") r=" + format_scientific(last_period);
}

double generator_period(const Component_square_wave_signal_generator& g) {
    if (g.pulse_mode) {
        const double F = g.sweep_stop_frequency > 0.0 ? g.sweep_stop_frequency : g.frequency;
        // The pulse and its settling: twice its centre time.
        return F > 0.0 ? 10.0 * 0.35 / F : 3.5e-9;
    }
    return usable_frequency(g.frequency) ? 1.0 / g.frequency : 0.0;
}

}  // namespace

namespace {

// The lines of an element and a generator under the name they are written with (`name`, never
// holding a control character: a name is never a line of its own).
std::string element_line(const std::string& name, const Component_base& e) {
    return name + " " + node_text(e.from) + " " + node_text(e.to) + " " + format_scientific(e.value);
}

std::string generator_line(const std::string& name, const Component_square_wave_signal_generator& g, double stop,
                           double time_step) {
    // A generator that drives through its 50 ohm source resistance gets the resistor and an
    // inner node of its own.
    const bool source_resistance = g.drives_through_source_resistance();
    const std::string inner = name + "_source";
    std::string line = source_resistance ? name + " " + inner + " " + node_text(g.to)
                                         : cut_at_last_blank(element_line(name, g));
    if (g.pulse_mode)
        line += gaussian_pulse_source(g);
    else if (g.prbs_mode && usable_frequency(g.frequency))
        line += bit_stream_source(g, stop, time_step);
    else if (g.sine_mode || g.sweep_mode)
        line += sine_source(g);
    else if (usable_frequency(g.frequency))
        line += square_source(g, stop, time_step);
    else
        line += " DC 0";  // no period: the generator stays at 0
    if (source_resistance) line += "\nR" + name + "_source " + node_text(g.from) + " " + inner + " 50";
    return line;
}

}  // namespace

std::string spice_element_line(const Component_base& e) { return element_line(name_as_written(e.name), e); }

std::string spice_generator_line(const Component_square_wave_signal_generator& g, double stop, double time_step) {
    return generator_line(name_as_written(g.name), g, stop, time_step);
}

namespace {

// An element the netlist leaves out: a capacitor of 0 F is no connection, and an element whose
// two ends are one node does nothing (ngspice rejects a source shorted on itself).
bool left_out(const Component_base& e, bool capacitor) { return e.from == e.to || (capacitor && e.value == 0.0); }

}  // namespace

std::string export_spice_netlist(const Circuit& c, std::vector<std::string>* notes) {
    std::string text = "* Exported from Korvel v10.2.2\n";
    Written_names names;
    std::set<int32_t> nodes;  // of the written elements
    auto written = [&](const Component_base& e, bool capacitor) {
        if (left_out(e, capacitor)) return false;
        for (int32_t n : {e.from, e.to})
            if (n != -1) nodes.insert(n);
        return true;
    };
    for (const auto& e : c.resistors)
        if (written(e, false)) text += element_line(names(e.name), e) + "\n";
    for (const auto& e : c.capacitors)
        if (written(e, true)) text += element_line(names(e.name), e) + "\n";
    for (const auto& e : c.inductors)
        if (written(e, false)) text += element_line(names(e.name), e) + "\n";
    for (const auto& e : c.voltage_sources)
        if (written(e, false)) text += element_line(names(e.name), e) + "\n";
    // Mutual inductances couple two of the inductors above: SPICE's K card with the coupling
    // coefficient, dotted at each inductor's first node as the program's branch currents run.
    for (const auto& m : c.mutual_inductances) {
        const auto n = static_cast<int64_t>(c.inductors.size());
        if (m.first_inductor < 0 || m.second_inductor < 0 || m.first_inductor >= n || m.second_inductor >= n) continue;
        const Component_L& a = c.inductors[static_cast<size_t>(m.first_inductor)];
        const Component_L& b = c.inductors[static_cast<size_t>(m.second_inductor)];
        if (left_out(a, false) || left_out(b, false)) continue;
        // The coefficient of the mutual inductance the solver stamps.
        const double product = std::sqrt(std::fabs(a.value * b.value));
        if (!(product > 0.0) || !std::isfinite(m.value)) continue;
        text += names(m.name) + " " + names(a.name) + " " + names(b.name) + " " + format_scientific(m.value / product) + "\n";
    }
    for (const auto& d : c.diodes) {
        if (!written(d, false)) continue;
        const std::string name = names(d.name);
        text += cut_at_last_blank(element_line(name, d)) + " diode_model" + name + "\n.model diode_model" + name +
                " D(Is=1e-15)\n";
    }
    if (!c.diodes.empty()) {
        // The diodes' thermal voltage is the program's (kT/q at 20.11 C, not SPICE's 27 C): the
        // same junction temperature, nominal and actual, gives ngspice the same diode.
        const double kelvin = c.diodes.front().thermal_voltage / 8.617333262e-5;
        text += ".options temp=" + format_scientific(kelvin - 273.15) + " tnom=" + format_scientific(kelvin - 273.15) + "\n";
    }
    double longest_period = 0.0;
    for (const auto& g : c.generators) longest_period = std::max(longest_period, generator_period(g));
    // The program's own step, when it has one; without a generator period the run covers 100 steps.
    const double program_step = c.dt_per_bin > 0.0 && std::isfinite(c.dt_per_bin) ? c.dt_per_bin : 0.0;
    double stop = 4.0 * longest_period;
    if (!(stop > 0.0)) stop = 100.0 * (program_step > 0.0 ? program_step : 1e-9);
    // A print step that ngspice accepts (positive, below the stop time).
    const double step = program_step > 0.0 && program_step < stop / 10.0 ? program_step : stop / 1000.0;
    for (const auto& g : c.generators)
        if (written(g, false)) text += generator_line(names(g.name), g, stop, program_step) + "\n";
    // The leak the solver gives every node (which also lets ngspice solve a group of nodes that
    // nothing else ties to ground).
    if (!nodes.empty())
        text += "* the solver's leakage of " + format_scientific(node_leakage_resistance) + " ohm from every node to ground\n";
    for (int32_t node : nodes)
        text += "R_leak_" + node_text(node) + " " + node_text(node) + " 0 " + format_scientific(node_leakage_resistance) + "\n";
    // The probes, once each; a probe on a node that no element reaches reads nothing.
    std::vector<std::pair<int32_t, int32_t>> probes;
    auto reached = [&](int32_t n) { return n == -1 || nodes.count(n) > 0; };
    for (const auto& p : c.probes) {
        const std::pair<int32_t, int32_t> ends(p.from, p.to);
        if (p.kind != 0 || p.from == p.to || !reached(p.from) || !reached(p.to) ||
            std::find(probes.begin(), probes.end(), ends) != probes.end())
            continue;
        probes.push_back(ends);
        text += "* VREAD " + node_text(p.from) + " " + node_text(p.to) + (p.name.empty() ? "" : " " + names(p.name)) + "\n";
    }
    // The program starts every run from rest: all nodes at 0, no currents; "uic" makes ngspice
    // start there too instead of from the operating point of the sources' first values.
    text += ".tran " + format_scientific(step) + " " + format_scientific(stop) + " 0 uic\n";
    if (!probes.empty()) {
        // The probes are the run's outputs: saved (the raw file holds them) and printed (a
        // batch run without a raw file lists them).
        std::set<int32_t> saved;
        std::string print = ".print tran";
        for (const auto& [from, to] : probes) {
            for (int32_t n : {from, to})
                if (n != -1) saved.insert(n);
            print += to == -1 ? " v(" + node_text(from) + ")" : " v(" + node_text(from) + "," + node_text(to) + ")";
        }
        text += ".save";
        for (int32_t n : saved) text += " v(" + node_text(n) + ")";
        text += "\n" + print + "\n";
    }
    text += ".end\n";
    if (notes) *notes = names.notes();
    return text;
}
