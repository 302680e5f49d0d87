#include <cmath>
#include <string>

#include "circuit.h"

namespace {

std::string node_text(int32_t n) { return n == -1 ? "0" : "connection" + std::to_string(static_cast<int64_t>(n) + 1); }

std::string cut_at_last_blank(const std::string& line) {
    const size_t blank = line.rfind(' ');
    return blank == std::string::npos ? line : line.substr(0, blank);
}

}  // namespace

std::string spice_element_line(const Component_base& e) {
    return e.name + " " + node_text(e.from) + " " + node_text(e.to) + " " + format_scientific(e.value);
}

std::string spice_generator_line(const Component_square_wave_signal_generator& g) {
    const double T = 1.0 / g.frequency;
    return cut_at_last_blank(spice_element_line(g)) + " PULSE(" + format_scientific(g.amplitude) + " 0 0 " +
           format_scientific(T / 100.0) + " " + format_scientific(T / 100.0) + " " + format_scientific(T * 0.5) +
           " " + format_scientific(T) + " " + "4" + ")";
}

std::string export_spice_netlist(const Circuit& c) {
    std::string text = "* Exported from Korvel v10.2.2\n";
    for (const auto& e : c.resistors) text += spice_element_line(e) + "\n";
    for (const auto& e : c.capacitors) text += spice_element_line(e) + "\n";
    for (const auto& e : c.inductors) text += spice_element_line(e) + "\n";
    for (const auto& e : c.voltage_sources) text += spice_element_line(e) + "\n";
    for (const auto& d : c.diodes) {
        text += cut_at_last_blank(spice_element_line(d)) + " diode_model" + d.name + "\n.model diode_model" + d.name +
                " D(Is=1e-15)\n";
    }
    double longest_period = 0.0;
    for (const auto& g : c.generators) {
        text += spice_generator_line(g) + "\n";
        const double period = 1.0 / g.frequency;
        if (!std::isnan(period)) longest_period = std::max(longest_period, period);
    }
    for (const auto& p : c.probes) text += "* VREAD " + node_text(p.from) + " " + node_text(p.to) + "\n";
    text += ".tran 0 " + format_scientific(4.0 * longest_period) + " 0\n";
    text += ".end\n";
    return text;
}
