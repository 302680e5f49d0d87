#include <gtest/gtest.h>

#include "ngspice_runner.h"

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
    // rise time, or 2.5 steps without one) is centred on its half period.
    const std::string expected =
        "* Exported from Korvel v10.2.2\n" +
        R + " connection1 0 1.000000000000000e+03\n" +
        C + " connection5 connection10 1.000000000000000e-10\n" +
        L + " connection2 connection3 1.000000000000000e-07\n" +
        V + " connection4 0 3.300000000000000e+00\n" +
        D + " connection1 0 diode_model" + D + "\n.model diode_model" + D + " D(Is=1e-15)\n" +
        // The program's diodes have the thermal voltage of 20.11 C.
        ".options temp=2.010685749595507e+01 tnom=2.010685749595507e+01\n" +
        G1 + " connection3 0 PULSE(-3.300000000000000e+00 3.300000000000000e+00 -5.000000000000000e-09 "
             "1.000000000000000e-08 1.000000000000000e-08 4.900000000000000e-07 1.000000000000000e-06)\n" +
        G2 + " connection6 connection7 PULSE(-1.000000000000000e+00 1.000000000000000e+00 -1.250000000000000e-09 "
             "2.500000000000000e-09 2.500000000000000e-09 1.997500000000000e-06 4.000000000000000e-06)\n" +
        "* VREAD connection4 0\n" +
        ".tran 1.000000000000000e-09 1.600000000000000e-05 0 uic\n" +
        ".end\n";
    EXPECT_EQ(export_spice_netlist(c), expected);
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
        const auto stop_at = netlist.find(".tran ");
        ASSERT_NE(stop_at, std::string::npos);
        double step = 0.0, stop = 0.0;
        std::istringstream(netlist.substr(stop_at + 6)) >> step >> stop;
        ASSERT_GT(stop, 0.0);

        Waveform ours_in, ours_out;
        double t = 0.0;
        while (t < stop) {
            auto [records, advanced] = c.advance_macro_step(t, nullptr);
            ASSERT_GT(advanced, 0.0);
            t += advanced;
            ours_in.emplace_back(records.at(0).time, records.at(0).values.at(0));
            ours_out.emplace_back(records.at(0).time, records.at(0).values.at(1));
        }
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
        // PULSE edges are straight, the program's are smooth steps: the generator's own node is
        // compared away from the square wave's edges, everywhere for the other kinds.
        const double T = 1.0 / k.frequency, r = std::max(k.rise, 2.5 * c.dt_per_bin);
        auto on_edge = [&](double tt) {
            const double h = std::fmod(tt, T / 2.0);
            return std::string(k.name) == "square" && (h < r || h > T / 2.0 - r);
        };
        EXPECT_LT(worst_difference(ours_in, theirs.at(in_name), on_edge), tolerance) << netlist;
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
        const auto stop_at = netlist.find(".tran ");
        ASSERT_NE(stop_at, std::string::npos);
        double step = 0.0, stop = 0.0;
        std::istringstream(netlist.substr(stop_at + 6)) >> step >> stop;

        Waveform ours;
        double t = 0.0, peak = 0.0;
        while (t < stop) {
            auto [records, advanced] = c.advance_macro_step(t, nullptr);
            ASSERT_GT(advanced, 0.0);
            t += advanced;
            ours.emplace_back(records.at(0).time, records.at(0).values.at(0));
            peak = std::max(peak, std::fabs(ours.back().second));
        }
        const auto theirs = run_ngspice(netlist, "mutual");
        const std::string name = "connection" + std::to_string(c.probes.at(0).from + 1);
        ASSERT_TRUE(theirs.count(name)) << netlist;
        // The secondary swings (without the coupling it stays at 0 V) and follows ngspice to the
        // 2 % of the drive that the generator kinds above are held to.
        EXPECT_GT(peak, 0.2);
        EXPECT_LT(worst_difference(ours, theirs.at(name), [](double) { return false; }), 0.02) << netlist;
    }
}
