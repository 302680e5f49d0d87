/*
 * Checks the text of write_simplified_ibis in two ways: single lines against literal strings, and
 * the whole text by reading it back with IBIS_Parser and comparing the parsed fields. "%f" keeps
 * six decimals, so expected values first go through the same rounding in printed(), which lets
 * most comparisons ask for exact equality. Expected currents and waveform end voltages are worked
 * out here from the inputs. Sizes are asserted before rows are indexed. The last test covers the
 * helpers that turn table rows into text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "ibis/ibis_reader.h"
#include "ibis/ibis_writer.h"

namespace {

// getline drops each newline, and a newline at the very end adds no empty entry, so lines.back()
// is the last printed row.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// What the printed "%f" text of x reads as, through the C library, times a unit scale.
double printed(double x, double scale = 1.0) {
    char buf[64];
    // Rounding comes before the scale, as in the file: 1.8 / 3.3 = 0.54545... is printed, and
    // read, as 0.545455.
    std::snprintf(buf, sizeof buf, "%f", x);
    return std::strtod(buf, nullptr) * scale;
}

// Members stand in the order of the writer's arguments, t_fall before t_rise, so a braced row
// reads like a call.
struct Inputs {
    double L_pkg, R_pkg, C_pkg, C_comp, VCC, G_pc, G_gc, G_pu, G_pd, t_fall, t_rise;
};

TEST(IbisWriter, DefaultsGiveTheGoldenLines) {
    const auto lines = split_lines(write_simplified_ibis(2.5, 1, 1, 10, 3.3, 0.5, 0.5, 0.02, 0.02, 0.01, 0.01));
    ASSERT_EQ(lines.size(), 878u);
    // Takes line numbers counted from 1 and checks no bounds; the size assertion above keeps them
    // in range.
    auto at = [&](size_t n) { return lines[n - 1]; };
    EXPECT_EQ(at(1), "[IBIS ver]          3.2");
    EXPECT_EQ(at(11), "R_pkg     1.000000    1.000000            1.000000");
    EXPECT_EQ(at(12), "L_pkg     2.500000nH    2.500000nH            2.500000nH");
    EXPECT_EQ(at(15).size(), 78u);
    EXPECT_EQ(at(16).size(), 60u);
    EXPECT_EQ(at(20), "Vinl                    = 1.000000");
    EXPECT_EQ(at(21), "Vinh                    = 2.000000");
    EXPECT_EQ(at(22), "C_comp     10.000000pF    10.000000pF            10.000000pF");
    EXPECT_EQ(at(25), "[GND Clamp]");
    // First row of the table: V = -VCC = -3.3, and -3.3 * 0.5 = -1.65 A.
    EXPECT_EQ(at(28), "-3.300000       -1.650000A   -1.650000A   -1.650000A");
    EXPECT_EQ(at(127), "6.600000       0.000000A   0.000000A   0.000000A");
    // The power clamp has the opposite sign: -3.3 * -0.5 = 1.65 A.
    EXPECT_EQ(at(132), "-3.300000       1.650000A   1.650000A   1.650000A");
    EXPECT_EQ(at(335), "6.600000       0.132000A   0.132000A   0.132000A");
    EXPECT_EQ(at(439), "6.600000       -0.132000A   -0.132000A   -0.132000A");
    EXPECT_EQ(at(443), "dV/dt_r  3.300000V/0.010000ns    3.300000V/0.010000ns    3.300000V/0.010000ns    ");
    EXPECT_EQ(at(445), "R_load   = 50.000000       ");
    EXPECT_EQ(at(447), "[Rising Waveform]");
    EXPECT_EQ(at(455), "0.000000nS      0.000000V      0.000000V        0.000000V        ");
    // A 50 ohm load (0.02 S) to 0 V against a 0.02 S pullup to 3.3 V settles half way, at 1.65 V.
    EXPECT_EQ(at(554), "0.010000nS      1.650000V      1.650000V        1.650000V        ");
    EXPECT_EQ(lines.back(), "0.010000nS      1.650000V      1.650000V        1.650000V        ");
}

TEST(IbisWriter, ZeroSupplyPrintsNegativeZeros) {
    const auto lines = split_lines(write_simplified_ibis(2.5, 1, 1, 10, 0, 0.5, 0.5, 0.02, 0.02, 0.01, 0.05));
    ASSERT_EQ(lines.size(), 878u);
    // Zero volts times the negated conductance is -0.0, and "%f" prints its sign. Indices count
    // from 0 here, so lines[131] is the row that at(132) reads above.
    EXPECT_EQ(lines[131], "0.000000       -0.000000A   -0.000000A   -0.000000A");  // [POWER Clamp]
    EXPECT_EQ(lines[27], "0.000000       0.000000A   0.000000A   0.000000A");     // [GND Clamp]
    EXPECT_EQ(lines[19], "Vinl                    = 0.000000");
}

// Every value read back equals what the writer printed, for the defaults and other inputs.
TEST(IbisWriter, RoundTripThroughTheReader) {
    // The first row repeats conductances and times; the other two give each its own value, so a
    // swapped pair would show there.
    const Inputs inputs[] = {
        {2.5, 1, 1, 10, 3.3, 0.5, 0.5, 0.02, 0.02, 0.01, 0.01},
        {1.2, 0.35, 0.7, 3.3, 1.8, 0.2, 0.3, 0.05, 0.04, 0.1, 0.25},
        {7, 2, 4.5, 1.5, 5.0, 1.0, 2.0, 0.013, 0.031, 1.5, 2.5},
    };
    for (const auto& in : inputs) {
        const std::string text = write_simplified_ibis(in.L_pkg, in.R_pkg, in.C_pkg, in.C_comp, in.VCC, in.G_pc, in.G_gc,
                                                       in.G_pu, in.G_pd, in.t_fall, in.t_rise);
        // Keeps what the parser prints out of the test log. Each capture must be ended before the
        // next one starts.
        testing::internal::CaptureStdout();
        const IBIS_Parser p(text);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(p.is_valid);
        EXPECT_TRUE(p.problems.empty());
        ASSERT_EQ(p.ibis.components.size(), 1u);
        const auto& c = p.ibis.components[0];
        EXPECT_EQ(c.name, "BrimselGenerated");
        ASSERT_EQ(c.pins.size(), 1u);
        EXPECT_EQ(c.pins[0].pin, "1");
        EXPECT_EQ(c.pins[0].signal_name, "signal");
        EXPECT_EQ(c.pins[0].model_name, "signal_model");
        EXPECT_FALSE(c.pins[0].has_R_pin || c.pins[0].has_L_pin || c.pins[0].has_C_pin);
        const double L = printed(in.L_pkg, 1e-9), C = printed(in.C_pkg, 1e-12), R = printed(in.R_pkg);
        EXPECT_EQ(c.package.L_pkg, (typminmax{true, L, L, L}));
        EXPECT_EQ(c.package.C_pkg, (typminmax{true, C, C, C}));
        EXPECT_EQ(c.package.R_pkg, (typminmax{true, R, R, R}));
        ASSERT_EQ(p.ibis.models.size(), 1u);
        const auto& m = p.ibis.models[0];
        EXPECT_EQ(m.model_name, "signal_model");
        EXPECT_EQ(m.model_type, "i/o");
        // Expected as 3.3 V for each input row, also where VCC is 1.8 or 5.
        EXPECT_EQ(m.voltage_range, (typminmax{true, 3.3, 3.3, 3.3}));
        EXPECT_DOUBLE_EQ(m.Vinl, printed(in.VCC / 3.3));
        EXPECT_DOUBLE_EQ(m.Vinh, printed(2 * in.VCC / 3.3));
        const double cc = printed(in.C_comp, 1e-12);
        EXPECT_EQ(m.C_comp, (typminmax{true, cc, cc, cc}));

        auto check_table = [&](const std::vector<VI>& t, double G, bool clamp, const char* name) {
            // A failed ASSERT leaves only this lambda, so the other tables are still checked.
            ASSERT_EQ(t.size(), 100u) << name;
            for (int l = 0; l < 100; ++l) {
                // 100 points in 99 equal steps from -VCC to 2 * VCC: with 3.3 V, l = 0 gives -3.3
                // and l = 99 gives 9.9 - 3.3 = 6.6.
                const double V = l * (3 * in.VCC) / 99 - in.VCC;
                // A clamp carries current only at or below 0 V; the pullup and pulldown stay
                // linear over the whole range.
                const double I = clamp && V > 0 ? 0.0 : V * G;
                EXPECT_EQ(t[l].V, printed(V)) << name << l;
                EXPECT_EQ(t[l].I_typ, printed(I)) << name << l;
                EXPECT_EQ(t[l].I_min, printed(I)) << name << l;
                EXPECT_EQ(t[l].I_max, printed(I)) << name << l;
            }
        };
        check_table(m.gnd_clamp, in.G_gc, true, "gnd clamp");
        check_table(m.power_clamp, -in.G_pc, true, "power clamp");
        check_table(m.pulldown, in.G_pd, false, "pulldown");
        check_table(m.pullup, -in.G_pu, false, "pullup");

        EXPECT_EQ(m.ramp.R_load, 50.0);
        EXPECT_EQ(m.ramp.dV_r_typ, printed(in.VCC));
        EXPECT_EQ(m.ramp.dt_r_max, printed(in.t_rise, 1e-9));
        EXPECT_EQ(m.ramp.dt_f_min, printed(in.t_fall, 1e-9));

        ASSERT_EQ(m.rising_waveforms.size(), 2u);
        ASSERT_EQ(m.falling_waveforms.size(), 2u);
        // Independent DC pin voltages: a driver (E, G) against a 50-ohm fixture at Vf.
        auto pin = [](double Vf, double E, double G) { return (Vf * 0.02 + E * G) / (0.02 + G); };
        // Vs and Ve are the voltages expected in the first and last row, T the time of the last
        // row in ns. The pointer refers into p, which lives until the end of this pass.
        struct W {
            const Waveform* w;
            double Vf, T, Vs, Ve;
        };
        // A rising edge goes from the pulldown's level to the pullup's, a falling edge the other
        // way, each with the fixture at 0 V and then at VCC.
        const W ws[] = {
            {&m.rising_waveforms[0], 0, in.t_rise, pin(0, 0, in.G_pd), pin(0, in.VCC, in.G_pu)},
            {&m.rising_waveforms[1], in.VCC, in.t_rise, pin(in.VCC, 0, in.G_pd), pin(in.VCC, in.VCC, in.G_pu)},
            {&m.falling_waveforms[0], 0, in.t_fall, pin(0, in.VCC, in.G_pu), pin(0, 0, in.G_pd)},
            {&m.falling_waveforms[1], in.VCC, in.t_fall, pin(in.VCC, in.VCC, in.G_pu), pin(in.VCC, 0, in.G_pd)},
        };
        for (const auto& w : ws) {
            EXPECT_EQ(w.w->R_fixture, 50.0);
            EXPECT_EQ(w.w->V_fixture, printed(w.Vf));
            EXPECT_EQ(w.w->V_fixture_min, printed(w.Vf));
            EXPECT_EQ(w.w->V_fixture_max, printed(w.Vf));
            ASSERT_EQ(w.w->table.size(), 100u);
            // Six printed decimals alone can move a value by 5e-7, hence a tolerance instead of
            // equality.
            EXPECT_NEAR(w.w->table.front().V_typ, w.Vs, 1e-6);
            EXPECT_NEAR(w.w->table.back().V_typ, w.Ve, 1e-6);
            EXPECT_DOUBLE_EQ(w.w->table.back().t, printed(w.T, 1e-9));
            for (const auto& r : w.w->table) {
                EXPECT_EQ(r.V_min, r.V_typ);
                EXPECT_EQ(r.V_max, r.V_typ);
            }
        }
    }
}

TEST(IbisWriter, DiagnosticTexts) {
    // With no rows only the heading line remains.
    EXPECT_EQ(vi_rows_to_text({}), "VI\n");
    // Times go in as seconds and come out in ns; the voltages follow in the order typ, min, max.
    EXPECT_EQ(tV_rows_to_text({{1e-9, 1, 2, 3}}), "tVs\nt 1.000000ns Vtyp 1.000000 Vmin 2.000000 Vmax 3.000000\n");
    EXPECT_EQ(tI_rows_to_text({{2e-9, -1, 0, 1}}), "tIs\nt 2.000000ns Ityp -1.000000 Imin 0.000000 Imax 1.000000\n");
}

}  // namespace
