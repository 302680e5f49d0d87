/*
 * Builds the text of a small IBIS model from a handful of electrical numbers, and prints table
 * rows for diagnostics. write_simplified_ibis lays out the header, package, pin and model
 * sections, then calls write_vi_table four times and write_ramp_and_waveforms once, which writes
 * four waveforms whose end levels come from fixture_pin_voltage. Computed numbers pass through
 * ibis_fixed, so digits and decimal point do not vary with the locale. The functions share no
 * state and only return strings.
 */
#include "ibis/ibis_writer.h"

#include <charconv>
#include <cmath>

namespace {

std::string blanks(int n) { return std::string(static_cast<size_t>(n), ' '); }

}  // namespace

std::string ibis_fixed(double x) {
    // NaN and infinity are spelled out here, so their text does not depend on how to_chars words
    // them.
    if (std::isnan(x)) return std::signbit(x) ? "-nan" : "nan";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
    // The longest finite double takes a sign, 309 integer digits, the point and six decimals, 317
    // characters in all, so to_chars always has room.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 6);
    return std::string(buf, r.ptr);
}

// Solves the pin node between two sources: V_fixture behind R_fixture, and the driver's E behind
// conductance G. R_fixture must not be zero. With 50 ohm to 3.3 V against E = 0 and G = 0.02, it
// gives 0.066 / 0.04 = 1.65 V.
double fixture_pin_voltage(double R_fixture, double V_fixture, double E, double G) {
    return (V_fixture / R_fixture + E * G) / (1.0 / R_fixture + G);
}

std::string write_vi_table(const std::string& name, double G, double S, bool clamp) {
    std::string out = "|\n[" + name + "]\n";
    out += "|  voltage     I(typ)              I(min)              I(max)\n|\n";
    for (int l = 0; l < 100; ++l) {
        // The 100 rows run from -S to 2S in 99 equal steps. With S = 3.3 the step is 0.1 V, from
        // -3.3 V to 6.6 V.
        const double V = l * (3 * S) / 99 - S;
        // A clamp conducts only below zero on its own voltage axis; without clamp the line
        // continues through zero.
        const double I = clamp && V > 0 ? 0.0 : V * G;
        const std::string i = ibis_fixed(I) + "A";
        out += ibis_fixed(V) + blanks(7) + i + blanks(3) + i + blanks(3) + i + "\n";
    }
    return out;
}

std::string write_waveform(const std::string& name, double R_fixture, double V_fixture, double T, double E0,
                           double G0, double E1, double G1) {
    std::string out = "[" + name + "]\n";
    out += "R_fixture" + blanks(14) + "= " + ibis_fixed(R_fixture) + blanks(9) + "\n";
    out += "V_fixture" + blanks(14) + "= " + ibis_fixed(V_fixture) + blanks(9) + "\n";
    out += "V_fixture_min" + blanks(10) + "= " + ibis_fixed(V_fixture) + blanks(9) + "\n";
    out += "V_fixture_max" + blanks(10) + "= " + ibis_fixed(V_fixture) + blanks(9) + "\n";
    out += "|\n| time           V(typ)              V(min)              V(max)\n|\n";
    const double V_start = fixture_pin_voltage(R_fixture, V_fixture, E0, G0);
    const double V_end = fixture_pin_voltage(R_fixture, V_fixture, E1, G1);
    for (int l = 0; l < 100; ++l) {
        const double t = l * T / 99;
        // Weights of 99 - l and l make the first row V_start and the last row V_end, with a
        // straight line between.
        const double V = (99 - l) * V_start / 99 + l * V_end / 99;
        const std::string v = ibis_fixed(V) + "V";
        out += ibis_fixed(t) + "nS" + blanks(6) + v + blanks(6) + v + blanks(8) + v + blanks(8) + "\n";
    }
    return out;
}

std::string write_ramp_and_waveforms(double t_rise, double t_fall, double R_load, double VCC, double G_pullup,
                                     double G_pulldown) {
    std::string out = "|\n| variable       typ                 min                 max\n[Ramp]\n";
    for (const auto& [label, t] : {std::pair<const char*, double>{"dV/dt_r", t_rise}, {"dV/dt_f", t_fall}}) {
        out += std::string(label) + blanks(2);
        for (int k = 0; k < 3; ++k) out += ibis_fixed(VCC) + "V/" + ibis_fixed(t) + "ns" + blanks(4);
        out += "\n";
    }
    out += "R_load" + blanks(3) + "= " + ibis_fixed(R_load) + blanks(7) + "\n|\n";
    // Each edge is written into a load tied to ground and again into one tied to VCC. A rising
    // edge goes from the pulldown at 0 V to the pullup at VCC, and a falling edge swaps the two.
    // With VCC 3.3, 50 ohm and both strengths 0.02, the rise is 0 to 1.65 V in the first case and
    // 1.65 to 3.3 V in the second.
    out += write_waveform("Rising Waveform", R_load, 0, t_rise, 0, G_pulldown, VCC, G_pullup);
    out += write_waveform("Rising Waveform", R_load, VCC, t_rise, 0, G_pulldown, VCC, G_pullup);
    out += write_waveform("Falling Waveform", R_load, 0, t_fall, VCC, G_pullup, 0, G_pulldown);
    out += write_waveform("Falling Waveform", R_load, VCC, t_fall, VCC, G_pullup, 0, G_pulldown);
    return out;
}

std::string write_simplified_ibis(double L_pkg, double R_pkg, double C_pkg, double C_comp, double VCC,
                                  double G_power_clamp, double G_gnd_clamp, double G_pullup, double G_pulldown,
                                  double t_fall, double t_rise) {
    // Typ, min and max carry the same value, because the model has no spread between corners.
    auto triple = [](const std::string& label, int gap, double v, const char* unit) {
        const std::string x = ibis_fixed(v) + unit;
        return label + blanks(gap) + x + blanks(4) + x + blanks(12) + x + "\n";
    };
    std::string out;
    out += "[IBIS ver]" + blanks(10) + "3.2\n";
    out += "[File name]" + blanks(9) + "generated_in_Brimsel.ibs\n";
    out += "[File Rev]" + blanks(10) + "0\n";
    out += "[Date]" + blanks(14) + "01/23/2024\n";
    out += "[Source]" + blanks(12) + "Brimsel\n";
    out += "[Copyright]" + blanks(9) + "Public Sample\n";
    out += "[Component]" + blanks(9) + "BrimselGenerated\n";
    out += "[Manufacturer]" + blanks(6) + "Brimsel\n";
    out += "[Package]\n";
    out += "| variable" + blanks(7) + "typ" + blanks(16) + "min" + blanks(16) + "max\n";
    out += triple("R_pkg", 5, R_pkg, "");
    out += triple("L_pkg", 5, L_pkg, "nH");
    out += triple("C_pkg", 5, C_pkg, "pF");
    out += "|\n";
    out += "[Pin] signal_name" + blanks(10) + "model_name" + blanks(11) + "R_pin" + blanks(5) + "L_pin" + blanks(5) +
           "C_pin" + blanks(5) + "\n";
    out += "1" + blanks(7) + "signal" + blanks(18) + "signal_model" + blanks(16) + "\n";
    out += "|\n";
    out += "[Model]" + blanks(13) + "signal_model\n";
    out += "Model_type" + blanks(15) + "I/O\n";
    // The input thresholds scale with the supply: 3.3 V gives 1.0 V for Vinl here and 2.0 V for
    // Vinh below.
    out += "Vinl" + blanks(20) + "= " + ibis_fixed(VCC / 3.3) + "\n";
    out += "Vinh" + blanks(20) + "= " + ibis_fixed((VCC + VCC) / 3.3) + "\n";
    out += triple("C_comp", 5, C_comp, "pF");
    out += "[Voltage Range]" + blanks(11) + "3.300000V" + blanks(8) + "3.300000V" + blanks(10) + "3.300000V" +
           blanks(10) + "\n";
    out += write_vi_table("GND Clamp", G_gnd_clamp, VCC, true);
    // The POWER Clamp and Pullup tables measure voltage down from the supply, so their conductance
    // is negated: at -3.3 V a strength of 0.02 gives +0.066 A.
    out += write_vi_table("POWER Clamp", -G_power_clamp, VCC, true);
    out += write_vi_table("Pulldown", G_pulldown, VCC, false);
    out += write_vi_table("Pullup", -G_pullup, VCC, false);
    // The rise time goes first here, while this function's own parameters have the fall time
    // first; both are plain doubles, so a swap would compile.
    out += write_ramp_and_waveforms(t_rise, t_fall, 50, VCC, G_pullup, G_pulldown);
    return out;
}

std::string vi_rows_to_text(const std::vector<VI>& rows) {
    std::string out = "VI\n";
    for (const auto& r : rows)
        out += "V " + ibis_fixed(r.V) + " Ityp " + ibis_fixed(r.I_typ) + " Imin " + ibis_fixed(r.I_min) + " Imax " +
               ibis_fixed(r.I_max) + "\n";
    return out;
}

std::string tV_rows_to_text(const std::vector<tV>& rows) {
    std::string out = "tVs\n";
    // Times are held in seconds and shown in nanoseconds, since six decimals of 2.5e-9 would print
    // as zero; this way it reads 2.500000ns.
    for (const auto& r : rows)
        out += "t " + ibis_fixed(r.t * 1e9) + "ns Vtyp " + ibis_fixed(r.V_typ) + " Vmin " + ibis_fixed(r.V_min) +
               " Vmax " + ibis_fixed(r.V_max) + "\n";
    return out;
}

std::string tI_rows_to_text(const std::vector<tI>& rows) {
    std::string out = "tIs\n";
    for (const auto& r : rows)
        out += "t " + ibis_fixed(r.t * 1e9) + "ns Ityp " + ibis_fixed(r.I_typ) + " Imin " + ibis_fixed(r.I_min) +
               " Imax " + ibis_fixed(r.I_max) + "\n";
    return out;
}
