#include <gtest/gtest.h>

#include "ngspice_runner.h"
#include "crosstalk.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

#include "circuit.h"

TEST(SpiceExport, EmptyCircuitIsHeaderTransientCardAndEnd) {
    Circuit c;
    c.dt_per_bin = 0.0;
    // No generator and no step: 100 steps of 1 ns, from rest.
    EXPECT_EQ(export_spice_netlist(c),
              "* Exported from Korvel v10.2.2\n.tran 1.000000000000000e-10 1.000000000000000e-07 0 uic\n.end\n");
}

TEST(SpiceExport, EveryElementKindInItsOrder) {
    Circuit c;
    c.add_component(0, 4, 9, 1e-10);   // capacitor first in the factory, exported after resistors
    c.add_component(1, 0, -1, 1e3);
    c.add_component(2, 1, 2, 1e-7);
    c.add_component(4, 3, -1, 3.3);
    c.add_component(8, 0, -1, 123.0);  // a diode's value is always 0
    c.add_component(6, 3, -1, 0.0);
    c.generators.emplace_back(3.3, 1e6, 1e-8, 2, -1);
    c.generators.emplace_back(1.0, 250e3, 0.0, 5, 6);
    c.generators.back().value = 0.75;  // the present output is not exported
    c.mutual_inductances.emplace_back(1e-9);
    c.shorts.emplace_back(7, 8);
    c.set_time_step(1e-9);

    const std::string& C = c.capacitors[0].name;
    const std::string& R = c.resistors[0].name;
    const std::string& L = c.inductors[0].name;
    const std::string& V = c.voltage_sources[0].name;
    const std::string& D = c.diodes[0].name;
    const std::string& G1 = c.generators[0].name;
    const std::string& G2 = c.generators[1].name;
    // Square waves between -A and +A, starting at 0 half-way up the first rise; each edge (the
    // rise time, or without one 2.5 of the smallest substeps, 1/256 of a step) is centred on its
    // half period. The sources are checked
    // apart below; here they stand as "<source>".
    const std::string expected =
        "* Exported from Korvel v10.2.2\n" +
        R + " connection1 0 1.000000000000000e+03\n" +
        C + " connection5 connection10 1.000000000000000e-10\n" +
        L + " connection2 connection3 1.000000000000000e-07\n" +
        V + " connection4 0 3.300000000000000e+00\n" +
        D + " connection1 0 diode_model" + D + "\n.model diode_model" + D + " D(Is=1e-15)\n" +
        // The program's diodes have the thermal voltage of 20.11 C.
        ".options temp=2.010685749595507e+01 tnom=2.010685749595507e+01\n" +
        G1 + " connection3 0 <source>\n" +
        G2 + " connection6 connection7 <source>\n" +
        // The solver's leak on every node of a written element.
        "* the solver's leakage of 1.000000000000000e+12 ohm from every node to ground\n" +
        [] {
            std::string leaks;
            for (int n : {1, 2, 3, 4, 5, 6, 7, 10})
                leaks += "R_leak_connection" + std::to_string(n) + " connection" + std::to_string(n) +
                         " 0 1.000000000000000e+12\n";
            return leaks;
        }() +
        "* VREAD connection4 0\n" +
        ".tran 1.000000000000000e-09 1.600000000000000e-05 0 uic\n" +
        ".save v(connection4)\n.print tran v(connection4)\n" +
        ".end\n";
    std::string text = export_spice_netlist(c);
    struct Source {
        double A, T, h;  // level, period, half edge
        size_t periods;  // of the run: four of the longest period
    };
    const Source sources[] = {{3.3, 1e-6, 5e-9, 16}, {1.0, 4e-6, 2.5e-9 / 256 / 2, 4}};
    size_t at = 0;
    for (const Source& g : sources) {
        const size_t open = text.find("PWL(", at), close = text.find(')', open), end = text.find('\n', close);
        ASSERT_NE(end, std::string::npos) << text;
        std::istringstream words(text.substr(open + 4, close - open - 4));
        std::vector<std::pair<double, double>> points;
        std::vector<std::string> times;
        for (std::string t, v; words >> t >> v;) {
            points.emplace_back(std::stod(t), std::stod(v));
            times.push_back(t);
        }
        // A rise from 0, then every period of the run with its two edges, 17 points per edge.
        ASSERT_EQ(points.size(), 17 + 34 * g.periods);
        EXPECT_EQ(points.front(), std::make_pair(0.0, 0.0));
        EXPECT_DOUBLE_EQ(points[16].first, g.h);
        EXPECT_DOUBLE_EQ(points[16].second, g.A);
        EXPECT_DOUBLE_EQ(points[25].first, g.T / 2.0);  // the middle of the fall
        EXPECT_NEAR(points[25].second, 0.0, 1e-12);
        EXPECT_NEAR(points.back().first, double(g.periods) * g.T + g.h, 1e-20);
        EXPECT_DOUBLE_EQ(points.back().second, g.A);
        for (size_t k = 1; k < points.size(); ++k) EXPECT_GT(points[k].first, points[k - 1].first);
        // Beyond the run the last period repeats; ngspice wants its start as one of the times.
        EXPECT_EQ(text.substr(close + 1, 3), " r=");
        const std::string repeat = text.substr(close + 4, end - close - 4);
        EXPECT_NEAR(std::stod(repeat), double(g.periods - 1) * g.T + g.h, 1e-20);
        EXPECT_NE(std::find(times.begin(), times.end(), repeat), times.end()) << repeat;
        text.replace(open, end - open, "<source>");
        at = open;
    }
    EXPECT_EQ(text, expected);
}

TEST(SpiceExport, GeneratorWithoutFrequencyStaysAtZero) {
    Circuit c;
    c.generators.emplace_back(1.0, 0.0, 0.0, 0, -1);
    c.set_time_step(2e-9);
    const std::string text = export_spice_netlist(c);
    EXPECT_NE(text.find(" connection1 0 DC 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find(".tran 2.000000000000000e-09 2.000000000000000e-07 0 uic\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("inf"), std::string::npos) << text;
}

using Waveform = Spice_Waveform;

TEST(SpiceExport, NgspiceAgreesWithOurRcWaveform) {
    if (std::system("command -v ngspice > /dev/null 2>&1") != 0) GTEST_SKIP() << "ngspice not installed";
    Circuit c;
    const int32_t in = c.node_registry.named_node("in"), out = c.node_registry.named_node("out");
    const double V = 1.0, R = 1e3, C = 1e-9, tau = R * C;
    c.add_component(4, in, -1, V);
    c.add_component(1, in, out, R);
    c.add_component(0, out, -1, C);
    c.add_component(6, out, -1, 0.0);
    c.set_time_step(tau / 50.0);
    c.post_setup();
    const int32_t out_node = c.probes.at(0).from;

    std::vector<std::pair<double, double>> ours;
    double t = 0.0;
    for (int i = 0; i < 250; ++i) {
        auto [records, advanced] = c.advance_macro_step(t, nullptr);
        t += advanced;
        ours.emplace_back(records.at(0).time, records.at(0).values.at(0));
    }

    // The exported card has no generator to set a stop time; run the same netlist with a
    // transient card of our own, from zero initial conditions as our solver starts.
    std::string netlist = export_spice_netlist(c);
    const auto tran = netlist.find(".tran");
    ASSERT_NE(tran, std::string::npos);
    const auto dir = std::filesystem::temp_directory_path() / ("korvel_ngspice_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto data = dir / "out.txt";
    const std::string node = "connection" + std::to_string(out_node + 1);
    netlist = netlist.substr(0, tran) + ".tran 1e-9 5e-6 uic\n.control\nrun\nwrdata " + data.string() + " v(" + node +
              ")\n.endc\n.end\n";
    std::ofstream(dir / "rc.cir") << netlist;
    const std::string command = "ngspice -b " + (dir / "rc.cir").string() + " > " + (dir / "log.txt").string() + " 2>&1";
    // Batch mode with a control block ends with a non-zero status ("no simulations run" for the
    // netlist part) even when the control block ran; the data file is what counts.
    (void)std::system(command.c_str());

    std::ifstream in_data(data);
    std::vector<std::pair<double, double>> theirs;
    for (double tt, vv; in_data >> tt >> vv;) theirs.emplace_back(tt, vv);
    std::filesystem::remove_all(dir);
    ASSERT_GT(theirs.size(), 100u);
    // Compare at every ngspice time point by interpolating ours; both solve the same RC to
    // within their step tolerances (ours: about 1 % of the step).
    double worst = 0.0;
    for (const auto& [tt, vv] : theirs) {
        if (tt < ours.front().first || tt > ours.back().first) continue;
        auto hi = std::lower_bound(ours.begin(), ours.end(), std::make_pair(tt, -1e300));
        auto lo = hi == ours.begin() ? hi : std::prev(hi);
        const double w = hi->first == lo->first ? 0.0 : (tt - lo->first) / (hi->first - lo->first);
        worst = std::max(worst, std::fabs(lo->second + w * (hi->second - lo->second) - vv));
    }
    EXPECT_LT(worst, 0.012 * V);
}

namespace {


// Largest difference of their waveform (interpolated) from ours at our time points, skipping the
// times that `skip` names. ngspice places points on every corner of its sources, so its
// interpolation follows the edges more closely than our fixed macro steps would.
template <class Skip>
double worst_difference(const Waveform& ours, const Waveform& theirs, Skip skip) {
    double worst = 0.0;
    for (const auto& [t, v] : ours) {
        if (t < theirs.front().first || t > theirs.back().first || skip(t)) continue;
        auto hi = std::lower_bound(theirs.begin(), theirs.end(), std::make_pair(t, -1e300));
        auto lo = hi == theirs.begin() ? hi : std::prev(hi);
        const double w = hi->first == lo->first ? 0.0 : (t - lo->first) / (hi->first - lo->first);
        worst = std::max(worst, std::fabs(lo->second + w * (hi->second - lo->second) - v));
    }
    return worst;
}

// The program's own run of the circuit over the stop time of its exported netlist: one waveform
// per probe, at the program's macro steps; empty when the netlist has no stop time or a step
// does not advance.
std::vector<Waveform> our_run(Circuit& c, const std::string& netlist) {
    const auto stop_at = netlist.find(".tran ");
    if (stop_at == std::string::npos) return {};
    double step = 0.0, stop = 0.0;
    std::istringstream(netlist.substr(stop_at + 6)) >> step >> stop;
    std::vector<Waveform> waves(c.probes.size());
    for (double t = 0.0; t < stop;) {
        auto [records, advanced] = c.advance_macro_step(t, nullptr);
        if (!(advanced > 0.0)) return {};
        t += advanced;
        for (size_t p = 0; p < waves.size(); ++p) waves[p].emplace_back(records.at(0).time, records.at(0).values.at(p));
    }
    return waves;
}

}  // namespace

TEST(SpiceExport, EveryGeneratorKindRunsInNgspiceAsOurTransient) {
    if (std::system("command -v ngspice > /dev/null 2>&1") != 0) GTEST_SKIP() << "ngspice not installed";
    struct Kind {
        const char* name;
        double frequency, rise, r, c, swing;
        void (*set)(Component_square_wave_signal_generator&);
    };
    const Kind kinds[] = {
        {"square", 1e6, 20e-9, 1e3, 100e-12, 2.0, [](Component_square_wave_signal_generator&) {}},
        // Without a rise time the program switches within a small part of its step: an export
        // ramping over 2.5 steps is 4 % of the swing off on this RC of 6.4 steps.
        {"square without rise time", 250e6, 0.0, 100.0, 2e-12, 2.0, [](Component_square_wave_signal_generator&) {}},
        {"bit stream", 5e6, 10e-9, 1e3, 20e-12, 2.0, [](Component_square_wave_signal_generator& g) { g.prbs_mode = true; }},
        {"gaussian pulse", 100e6, 0.0, 1e3, 5e-12, 1.0, [](Component_square_wave_signal_generator& g) { g.pulse_mode = true; }},
        {"sine", 1e6, 0.0, 1e3, 100e-12, 2.0, [](Component_square_wave_signal_generator& g) { g.sine_mode = true; }},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        Circuit c;
        const int32_t in = c.node_registry.named_node("in"), out = c.node_registry.named_node("out");
        c.generators.emplace_back(1.0, k.frequency, k.rise, in, -1);
        k.set(c.generators.back());
        c.add_component(1, in, out, k.r);
        c.add_component(0, out, -1, k.c);
        c.add_component(6, in, -1, 0.0);
        c.add_component(6, out, -1, 0.0);
        c.reset_time_step();
        c.post_setup();
        const std::string netlist = export_spice_netlist(c);
        const auto ours = our_run(c, netlist);
        ASSERT_EQ(ours.size(), 2u);
        const Waveform &ours_in = ours[0], &ours_out = ours[1];
        const auto theirs = run_ngspice(netlist, "kinds");
        const std::string in_name = "connection" + std::to_string(c.probes.at(0).from + 1);
        const std::string out_name = "connection" + std::to_string(c.probes.at(1).from + 1);
        ASSERT_TRUE(theirs.count(in_name) && theirs.count(out_name)) << netlist;
        ASSERT_GT(theirs.at(out_name).size(), 50u);
        // The waveform moves: a test of a flat line would prove nothing.
        double low = 0.0, high = 0.0;
        for (const auto& [tt, v] : ours_in) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
        EXPECT_GT(high - low, 0.5 * k.swing);
        const double tolerance = 0.02 * k.swing;
        EXPECT_LT(worst_difference(ours_out, theirs.at(out_name), [](double) { return false; }), tolerance) << netlist;
        // The generator's own node follows the program's edges too.
        EXPECT_LT(worst_difference(ours_in, theirs.at(in_name), [](double) { return false; }), tolerance) << netlist;
    }
}

// Two coupled inductors, the primary driven through a resistor, the secondary loaded by one: the
// secondary sees the drive only through the mutual inductance, so ngspice must get it as a K card
// (with its sign: a negative coupling turns the secondary voltage over).
TEST(SpiceExport, MutualInductanceRunsInNgspiceAsOurTransient) {
    if (std::system("command -v ngspice > /dev/null 2>&1") != 0) GTEST_SKIP() << "ngspice not installed";
    for (const double k : {0.6, -0.6}) {
        SCOPED_TRACE("k = " + std::to_string(k));
        Circuit c;
        const int32_t in = c.node_registry.named_node("in"), primary = c.node_registry.named_node("primary"),
                      secondary = c.node_registry.named_node("secondary");
        const double L1 = 1e-6, L2 = 4e-6;
        c.generators.emplace_back(1.0, 10e6, 0.0, in, -1);
        c.generators.back().sine_mode = true;
        c.add_component(1, in, primary, 20.0);
        c.add_component(2, primary, -1, L1);
        c.inductors.back().label = "L1";
        c.add_component(2, secondary, -1, L2);
        c.inductors.back().label = "L2";
        c.add_component(1, secondary, -1, 200.0);
        c.add_component(6, secondary, -1, 0.0);
        c.mutual_requests.push_back({"L1", "L2", k * std::sqrt(L1 * L2)});
        c.reset_time_step();
        c.post_setup();
        ASSERT_EQ(c.mutual_inductances.size(), 1u);
        const std::string netlist = export_spice_netlist(c);
        EXPECT_NE(netlist.find("\n" + c.mutual_inductances[0].name + " " + c.inductors[0].name + " " + c.inductors[1].name + " "),
                  std::string::npos)
            << netlist;
        const auto run = our_run(c, netlist);
        ASSERT_EQ(run.size(), 1u);
        const Waveform& ours = run[0];
        double peak = 0.0;
        for (const auto& [t, v] : ours) peak = std::max(peak, std::fabs(v));
        const auto theirs = run_ngspice(netlist, "mutual");
        const std::string name = "connection" + std::to_string(c.probes.at(0).from + 1);
        ASSERT_TRUE(theirs.count(name)) << netlist;
        // The secondary swings (without the coupling it stays at 0 V) and follows ngspice to the
        // 2 % of the drive that the generator kinds above are held to.
        EXPECT_GT(peak, 0.2);
        EXPECT_LT(worst_difference(ours, theirs.at(name), [](double) { return false; }), 0.02) << netlist;
    }
}

// Two coupled lines of LC sections, the aggressor driven by a square wave through 50 ohm, the
// victim ended in 50 ohm at both ends: the victim's near- and far-end crosstalk exists only during
// the aggressor's edges, so it shows whether the exported source makes the program's edges (a
// straight ramp in place of the program's smooth step is 9 % off on the near end).
TEST(SpiceExport, CoupledLinesCrosstalkDuringTheEdgesAsInNgspice) {
    if (std::system("command -v ngspice > /dev/null 2>&1") != 0) GTEST_SKIP() << "ngspice not installed";
    struct Case {
        double rise, step;
    };
    // Edges of 40 and 12 steps: the program's own error stays below the difference looked for.
    for (const Case& k : {Case{200e-12, 5e-12}, Case{60e-12, 5e-12}}) {
        SCOPED_TRACE("rise " + std::to_string(k.rise) + ", step " + std::to_string(k.step));
        Circuit c;
        const int sections = 12;
        // 50 ohm sections of 50 ps: the victim's near end sees the aggressor's edges for twice the
        // line's 0.6 ns delay, its far end once, 0.6 ns late.
        const double L = 2.5e-9, C = 1e-12, Cm = 0.15e-12, Lm = 0.3;
        const int32_t source = c.node_registry.named_node("source");
        std::vector<int32_t> a(sections + 1), v(sections + 1);
        for (int s = 0; s <= sections; ++s) {
            a[s] = c.node_registry.named_node("a" + std::to_string(s));
            v[s] = c.node_registry.named_node("v" + std::to_string(s));
        }
        c.generators.emplace_back(0.5, 250e6, k.rise, source, -1);
        c.add_component(1, source, a[0], 50.0);
        for (int s = 0; s < sections; ++s) {
            c.add_component(2, a[s], a[s + 1], L);
            c.inductors.back().label = "La" + std::to_string(s);
            c.add_component(2, v[s], v[s + 1], L);
            c.inductors.back().label = "Lv" + std::to_string(s);
            c.mutual_requests.push_back({"La" + std::to_string(s), "Lv" + std::to_string(s), Lm * L});
            c.add_component(0, a[s + 1], -1, C);
            c.add_component(0, v[s + 1], -1, C);
            c.add_component(0, a[s + 1], v[s + 1], Cm);
        }
        c.add_component(1, a[sections], -1, 50.0);
        c.add_component(1, v[0], -1, 50.0);
        c.add_component(1, v[sections], -1, 50.0);
        c.add_component(6, v[0], -1, 0.0);
        c.add_component(6, v[sections], -1, 0.0);
        c.set_time_step(k.step);
        c.post_setup();
        const std::string netlist = export_spice_netlist(c);
        const auto ours = our_run(c, netlist);
        ASSERT_EQ(ours.size(), 2u);
        const Waveform &near_end = ours[0], &far_end = ours[1];
        double peak = 0.0;
        for (const Waveform& w : ours)
            for (const auto& [t, v] : w) peak = std::max(peak, std::fabs(v));
        const auto theirs = run_ngspice(netlist, "coupled");
        const std::string near_name = "connection" + std::to_string(c.probes.at(0).from + 1);
        const std::string far_name = "connection" + std::to_string(c.probes.at(1).from + 1);
        ASSERT_TRUE(theirs.count(near_name) && theirs.count(far_name)) << netlist.substr(0, 2000);
        // The victim is quiet between the edges, so the worst difference is one during the edges.
        const double near_diff = worst_difference(near_end, theirs.at(near_name), [](double) { return false; });
        const double far_diff = worst_difference(far_end, theirs.at(far_name), [](double) { return false; });
        // Both solve the same circuit to within their step tolerances (up to 1.6 % of the peak);
        // straight PULSE ramps in place of the smooth edges are 4 to 15 % off.
        EXPECT_GT(peak, 0.1);
        EXPECT_LT(near_diff, 0.02 * peak) << netlist.substr(0, 600);
        EXPECT_LT(far_diff, 0.02 * peak);
    }
}

// The crosstalk circuit of an imported board in small: an electrode named "GND" (the ground
// itself), one that nobody simulated (all its couplings 0 F), an island of two capacitors that
// touches nothing else, and the same electrode probed twice. ngspice runs the export as written,
// with one output per probe, and the waveform is ours.
TEST(SpiceExport, CrosstalkCircuitOfABoardRunsInNgspiceAsWritten) {
    if (std::system("command -v ngspice > /dev/null 2>&1") != 0) GTEST_SKIP() << "ngspice not installed";
    Crosstalk_analyzer analyser;
    analyser.electrode_names = {"GND", "AGG", "VIC", "UNSIMULATED"};
    for (int32_t i = 0; i < 4; ++i) analyser.electrode_ports.emplace_back(i, i + 2);
    analyser.coupling_capacitances = {{5e-12, 1e-12, 2e-12, 0}, {1e-12, 3e-12, 4e-13, 0}, {2e-12, 4e-13, 2e-12, 0}, {0, 0, 0, 0}};
    analyser.io_electrodes = {2, 2, 3};
    std::vector<Crosstalk_electrode> electrodes(4);
    for (size_t i = 0; i < 4; ++i) electrodes[i].name = analyser.electrode_names[i];
    electrodes[3].shown = false;
    electrodes[0].crosstalk_io_type = 1;  // the electrode called GND is held at 0 V by its termination
    electrodes[1].crosstalk_io_type = 5;  // WaveGen 1 MHz 3.3 V, without an IO port
    electrodes[2].crosstalk_io_type = 3;  // Pull-GND 50 kOhm
    electrodes[2].crosstalk_resistance = 50.0f;
    Circuit c;
    assemble_crosstalk_circuit(c, analyser, electrodes);
    const int32_t a = c.node_registry.named_node("island a"), b = c.node_registry.named_node("island b");
    c.add_component(0, a, b, 1e-12);
    c.add_component(0, b, a, 2e-12);
    c.set_time_step(1.0 / 128e6);
    c.post_setup();
    ASSERT_EQ(c.generators.size(), 1u);
    ASSERT_EQ(c.probes.size(), 1u);  // VIC once; the unsimulated electrode reaches nothing
    const std::string netlist = export_spice_netlist(c);
    EXPECT_EQ(netlist.find(" 0 0 "), std::string::npos) << netlist;
    std::istringstream lines(netlist);
    for (std::string line; std::getline(lines, line);)
        if (line[0] == 'C') EXPECT_FALSE(line.ends_with(" 0.000000000000000e+00")) << line;
    EXPECT_NE(netlist.find("\nR_leak_"), std::string::npos) << netlist;
    const auto theirs = run_ngspice(netlist, "crosstalk");
    ASSERT_EQ(theirs.size(), 1u) << netlist;
    const std::vector<Waveform> ours = our_run(c, netlist);
    ASSERT_EQ(ours.size(), 1u);
    const double T = 1e-6, dt = c.dt_per_bin;
    // Away from the edges, within a fraction of a percent of the victim's swing.
    double peak = 0.0;
    for (const auto& [t, v] : theirs.begin()->second) peak = std::max(peak, std::fabs(v));
    const double worst = worst_difference(ours[0], theirs.begin()->second, [&](double t) {
        return std::fabs(t - std::round(t / (T / 2)) * (T / 2)) < 2 * dt;
    });
    EXPECT_GT(peak, 0.1);
    EXPECT_LT(worst, 0.005 * peak) << "peak " << peak;
    // Both against the closed form: each edge of the +-3.3 V square wave lifts the victim by its
    // share of the coupling, 0.4 pF of 4.4 pF, and it decays through 50 kOhm with tau = 220 ns.
    const double share = 0.4e-12 / 4.4e-12, tau = 50e3 * 4.4e-12, A = 3.3;
    auto closed_form = [&](double t) {
        double v = share * A, t_edge = 0.0;  // the first half rise, from 0 to +A
        for (int k = 1; k * T / 2 <= t; ++k) {
            v = v * std::exp(-(k * T / 2 - t_edge) / tau) + share * (k % 2 == 1 ? -2 * A : 2 * A);
            t_edge = k * T / 2;
        }
        return v * std::exp(-(t - t_edge) / tau);
    };
    double worst_ours = 0.0, worst_theirs = 0.0;
    for (const auto& [t, v] : ours[0]) {
        if (std::fabs(t - std::round(t / (T / 2)) * (T / 2)) < 4 * dt) continue;
        worst_ours = std::max(worst_ours, std::fabs(v - closed_form(t)));
    }
    for (const auto& [t, v] : theirs.begin()->second) {
        if (std::fabs(t - std::round(t / (T / 2)) * (T / 2)) < 4 * dt) continue;
        worst_theirs = std::max(worst_theirs, std::fabs(v - closed_form(t)));
    }
    std::cout << "from the closed form: ours " << worst_ours << " V, ngspice's " << worst_theirs << " V of a "
              << share * 2 * A << " V step" << std::endl;
    EXPECT_LT(worst_ours, 0.005 * share * 2 * A);
    EXPECT_LT(worst_theirs, 0.005 * share * 2 * A);
}

// The nonlinear path: a diode clamp behind a resistor, with a floating node coupled to it, factors
// the sparse system afresh at every Newton pass; its export runs in ngspice to the same waveforms.
TEST(SpiceExport, DiodeClampRunsInNgspiceAsOurTransient) {
    if (std::system("command -v ngspice > /dev/null 2>&1") != 0) GTEST_SKIP() << "ngspice not installed";
    Circuit c;
    const int32_t in = c.node_registry.named_node("in"), out = c.node_registry.named_node("out"),
                  victim = c.node_registry.named_node("victim");
    testing::internal::CaptureStdout();
    c.generators.emplace_back(2.0, 1e6, 20e-9, in, -1);
    c.add_component(1, in, out, 1e3);
    c.add_component(8, out, -1, 0.0);   // clamps the positive half
    c.add_component(0, out, -1, 20e-12);
    c.add_component(0, out, victim, 1e-12);  // the victim floats between two capacitors
    c.add_component(0, victim, -1, 3e-12);
    c.add_component(6, out, -1, 0.0);
    c.add_component(6, victim, -1, 0.0);
    c.reset_time_step();
    c.post_setup();
    testing::internal::GetCapturedStdout();
    ASSERT_LT(c.static_size, c.matrix_size);  // a dynamic block
    const std::string netlist = export_spice_netlist(c);
    const auto ours = our_run(c, netlist);
    ASSERT_EQ(ours.size(), 2u);
    const auto theirs = run_ngspice(netlist, "diode");
    for (size_t p = 0; p < 2; ++p) {
        const std::string name = "connection" + std::to_string(c.probes.at(p).from + 1);
        ASSERT_TRUE(theirs.count(name)) << netlist;
        double peak = 0.0;
        for (const auto& [t, v] : theirs.at(name)) peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 0.1);
        // Compared away from the generator's edges (two edge widths and a step), where the clamp
        // turns on within a macro step that ngspice resolves with points of its own.
        const double T = 1e-6, reach = 2.0 * (20e-9 + c.dt_per_bin);
        const double worst = worst_difference(ours[p], theirs.at(name), [&](double t) {
            return std::fabs(t - std::round(t / (T / 2)) * (T / 2)) < reach;
        });
        EXPECT_LT(worst, 0.002 * peak) << name;
    }
}
