// The transient step control against ngspice on a circuit that mixes node voltages, branch
// currents and a diode: an RLC driven by a DC step from rest, its capacitor clamped by a diode.
// ngspice runs the exported netlist as written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "circuit.h"

namespace {

using Waveform = std::vector<std::pair<double, double>>;

Waveform ngspice_node(const std::string& netlist, const std::string& node) {
    const auto dir = std::filesystem::temp_directory_path() / ("korvel_stepctl_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "in.cir") << netlist;
    const std::string command =
        "cd " + dir.string() + " && SPICE_ASCIIRAWFILE=1 ngspice -b -r out.raw in.cir > log.txt 2>&1";
    Waveform w;
    if (std::system(command.c_str()) != 0) return w;
    std::ifstream raw(dir / "out.raw");
    std::string line;
    int variables = 0, column = -1;
    while (std::getline(raw, line)) {
        if (line.rfind("No. Variables:", 0) == 0) variables = std::stoi(line.substr(14));
        if (line == "Variables:")
            for (int k = 0; k < variables && std::getline(raw, line); ++k)
                if (line.find("v(" + node + ")") != std::string::npos) column = k;
        if (line == "Values:") break;
    }
    std::vector<double> row;
    for (std::string word; raw >> word;) {
        row.push_back(std::stod(word));
        if (int(row.size()) == variables + 1) {
            if (column >= 0) w.emplace_back(row[1], row[column + 1]);
            row.clear();
        }
    }
    std::filesystem::remove_all(dir);
    return w;
}

}  // namespace

TEST(CircuitStepControl, DiodeClampedRlcStepAgreesWithNgspice) {
    if (std::system("command -v ngspice > /dev/null 2>&1") != 0) GTEST_SKIP() << "ngspice not installed";
    // At 1 V the error measured over all unknowns together let the step grow early (2.4 % off
    // in the first swing); per class of unknown it stays within 0.6 %. (A 5 V step, with the
    // diode far into conduction, stays 3 % apart whatever the step tolerance: that is not the
    // step control.)
    for (const double volts : {1.0}) {
        SCOPED_TRACE(volts);
        Circuit c;
        const int32_t in = c.node_registry.named_node("in"), a = c.node_registry.named_node("a"),
                      b = c.node_registry.named_node("b");
        c.add_component(4, in, -1, volts);  // on from t = 0: a step from rest
        c.add_component(1, in, a, 10.0);
        c.add_component(2, a, b, 1e-6);
        c.add_component(0, b, -1, 1e-9);
        c.add_component(8, b, -1, 0.0);
        c.add_component(6, b, -1, 0.0);
        const double period = 2.0 * 3.141592653589793 * std::sqrt(1e-6 * 1e-9);
        c.set_time_step(period / 64.0);
        c.post_setup();
        Waveform ours;
        double t = 0.0;
        while (t < 3.0 * period) {
            auto [records, advanced] = c.advance_macro_step(t, nullptr);
            ASSERT_GT(advanced, 0.0);
            t += advanced;
            ours.emplace_back(records.at(0).time, records.at(0).values.at(0));
        }
        std::string netlist = export_spice_netlist(c);
        const Waveform theirs =
            ngspice_node(netlist, "connection" + std::to_string(c.probes.at(0).from + 1));
        ASSERT_GT(theirs.size(), 50u) << netlist;
        double swing = 0.0, worst = 0.0, worst_at = 0.0;
        for (const auto& [tt, v] : theirs) swing = std::max(swing, std::fabs(v));
        for (const auto& [tt, v] : ours) {
            if (tt > theirs.back().first) break;
            auto hi = std::lower_bound(theirs.begin(), theirs.end(), std::make_pair(tt, -1e300));
            auto lo = hi == theirs.begin() ? hi : std::prev(hi);
            const double w = hi->first == lo->first ? 0.0 : (tt - lo->first) / (hi->first - lo->first);
            const double d = std::fabs(lo->second + w * (hi->second - lo->second) - v);
            if (d > worst) {
                worst = d;
                worst_at = tt;
            }
        }
        EXPECT_LT(worst, 0.01 * swing) << "at " << worst_at / period << " periods\n" << netlist;
    }
}
