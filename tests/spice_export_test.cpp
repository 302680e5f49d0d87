#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "circuit.h"

TEST(SpiceExport, EmptyCircuitIsHeaderTransientCardAndEnd) {
    const Circuit c;
    EXPECT_EQ(export_spice_netlist(c),
              "* Exported from Korvel v10.2.2\n.tran 0 0.000000000000000e+00 0\n.end\n");
}

TEST(SpiceExport, EveryElementKindInItsOrder) {
    Circuit c;
    c.add_component(0, 4, 9, 1e-10);   // capacitor first in the factory, exported after resistors
    c.add_component(1, 0, -1, 1e3);
    c.add_component(2, 1, 2, 1e-7);
    c.add_component(4, 3, -1, 3.3);
    c.add_component(8, 0, -1, 123.0);  // a diode's value is always 0
    c.add_component(6, 3, -1, 0.0);
    c.generators.emplace_back(3.3, 1e6, 0.0, 2, -1);
    c.generators.emplace_back(1.0, 250e3, 0.0, 5, 6);
    c.generators.back().value = 0.75;  // the present output is not exported
    c.mutual_inductances.emplace_back(1e-9);
    c.shorts.emplace_back(7, 8);

    const std::string& C = c.capacitors[0].name;
    const std::string& R = c.resistors[0].name;
    const std::string& L = c.inductors[0].name;
    const std::string& V = c.voltage_sources[0].name;
    const std::string& D = c.diodes[0].name;
    const std::string& G1 = c.generators[0].name;
    const std::string& G2 = c.generators[1].name;
    const std::string expected =
        "* Exported from Korvel v10.2.2\n" +
        R + " connection1 0 1.000000000000000e+03\n" +
        C + " connection5 connection10 1.000000000000000e-10\n" +
        L + " connection2 connection3 1.000000000000000e-07\n" +
        V + " connection4 0 3.300000000000000e+00\n" +
        D + " connection1 0 diode_model" + D + "\n.model diode_model" + D + " D(Is=1e-15)\n" +
        G1 + " connection3 0 PULSE(3.300000000000000e+00 0 0 1.000000000000000e-08 1.000000000000000e-08 "
             "5.000000000000000e-07 1.000000000000000e-06 4)\n" +
        G2 + " connection6 connection7 PULSE(1.000000000000000e+00 0 0 4.000000000000000e-08 "
             "4.000000000000000e-08 2.000000000000000e-06 4.000000000000000e-06 4)\n" +
        "* VREAD connection4 0\n" +
        ".tran 0 1.600000000000000e-05 0\n" +
        ".end\n";
    EXPECT_EQ(export_spice_netlist(c), expected);
}

TEST(SpiceExport, ZeroFrequencyGeneratorHasInfinitePeriod) {
    Circuit c;
    c.generators.emplace_back(1.0, 0.0, 0.0, 0, -1);
    const std::string text = export_spice_netlist(c);
    EXPECT_NE(text.find("PULSE(1.000000000000000e+00 0 0 inf inf inf inf 4)"), std::string::npos) << text;
    EXPECT_NE(text.find(".tran 0 inf 0\n"), std::string::npos);
}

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
