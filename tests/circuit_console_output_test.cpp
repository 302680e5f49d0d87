// What the console shows of the circuit tools a user runs: their developer lines (parser
// chatter, netlist assembly, topology dumps) appear in verbose mode only, while the lines a user
// acts on (a warning about the file read, a refused run, the resonance report) appear either way.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <thread>

#include "crosstalk.h"
#include "debug_output.h"
#include "ibis/ibis_reader.h"
#include "ibis/ibis_test_file.h"
#include "line_simulation.h"

namespace {

using namespace std::chrono_literals;

struct Console_Case {
    const char* name;
    std::function<void()> run;
    std::vector<std::string> developer_lines;  // verbose mode only
    std::vector<std::string> user_lines;       // in both modes
    std::optional<std::string> quiet_output;   // the whole quiet output, where the flow is ours alone
};

std::string console_of(const Console_Case& c, bool verbose) {
    Verbose_Output_Scope scope(verbose);
    testing::internal::CaptureStdout();
    c.run();
    return testing::internal::GetCapturedStdout();
}

void run_line(double frequency) {
    Line_Simulation line;
    line.set_frequency(frequency);
    line.wire.time_step = 10e-12;
    auto& n = line.wire.netlist;
    n.add_component(7, 0.0, "a", "GND", "Vsource");
    n.add_component(1, 50.0, "a", "GND", "R");
    n.add_component(6, 0.0, "a", "", "probe");
    line.run();
}

Custom_Component part(uint16_t type, double value, const std::string& label) {
    Custom_Component c(type, value, "", -2, -2);
    c.label = label;
    return c;
}

// A frequency-sweep port into 150 ohm to ground, run on the analyser's worker to the end.
void run_crosstalk_sweep() {
    Crosstalk_inputs in;
    Custom_Components& cc = in.components;
    cc.enabled = true;
    Custom_Component sweep = part(custom_frequency_sweep, 3e9, "FreqSweep");
    sweep.amplitude = 1e8;
    cc.items = {sweep, part(custom_ground_node, 0.0, "GND"), part(custom_resistor, 150.0, "R1")};
    cc.wires = {{0, 1}, {0, 2}, {2, 1}};
    cc.wire_ends = {{1, 0}, {0, 0}, {1, 0}};
    Crosstalk_analyzer analyser;
    analyser.set_inputs(in);
    generate_diagram(analyser, {}, 0, 0);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (bool done = false; !done && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(5ms);
        std::lock_guard<std::mutex> lock(analyser.jobs_lock);
        done = !analyser.jobs.empty() && analyser.jobs[0]->done.load();
    }
    double fmin = 0, fmax = 0;
    analyser.collect_results(fmin, fmax);
}

}  // namespace

TEST(CircuitConsoleOutput, DeveloperLinesOnlyInVerboseMode) {
    const std::vector<Console_Case> cases{
        {"IBIS file read", [] { IBIS_Parser parsed(ibis_test_text(ibis_test_lines())); },
         {"--- START PARSING KEYWORDS ---", "parse_diff_pins pushing back 1 2", "Components found: 1"},
         // The file's selector names a model it does not define: the entry is dropped.
         {"1 selector entry names a model the file lacks: DQ_HALF\n"},
         "1 selector entry names a model the file lacks: DQ_HALF\n"},
        {"line simulation run", [] { run_line(1e9); },
         {"adding component Vsource val 0 from a to GND", "Starting sim", "Stop set in line"}, {}, ""},
        {"refused line simulation", [] { run_line(0.0); }, {"adding component R val 50", "Stop set in line"},
         {"Line simulation needs a frequency and a time step that are finite and above 0"}, std::nullopt},
        {"crosstalk sweep run", run_crosstalk_sweep,
         {"In generate diagram", "=== DIAGNOSTIC: Shorted Node Groups (IO Check) ===",
          "=== PATH INTEGRITY CHECKER [START] ===", "=== DIAGNOSTIC: Circuit Topology After Pruning ==="},
         {"=== INTRINSIC ANTENNA RESONANCES (EXTREMUM METHOD) ==="}, std::nullopt},
    };
    for (const Console_Case& c : cases) {
        const std::string quiet = console_of(c, false), verbose = console_of(c, true);
        for (const std::string& line : c.developer_lines) {
            EXPECT_EQ(quiet.find(line), std::string::npos) << c.name << ": " << line << "\n" << quiet;
            EXPECT_NE(verbose.find(line), std::string::npos) << c.name << ": " << line;
        }
        for (const std::string& line : c.user_lines) {
            EXPECT_NE(quiet.find(line), std::string::npos) << c.name << ": " << line << "\n" << quiet;
            EXPECT_NE(verbose.find(line), std::string::npos) << c.name << ": " << line;
        }
        if (c.quiet_output) {
            EXPECT_EQ(quiet, *c.quiet_output) << c.name;
        }
    }
}
