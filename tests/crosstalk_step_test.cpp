// Crosstalk victims against ngspice: the analyser's macro step follows the circuit's smallest
// time constant, so that a victim's peak, read once per macro step, is not cut short.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "circuit.h"
#include "crosstalk.h"
#include "ngspice_runner.h"

namespace {

using namespace std::chrono_literals;

Custom_Component part(uint16_t type, double value, const std::string& label) {
    Custom_Component c(type, value, "", -2, -2);
    c.label = label;
    return c;
}

struct Builder {
    Crosstalk_inputs in;
    int64_t add(Custom_Component c) {
        in.components.items.push_back(std::move(c));
        return static_cast<int64_t>(in.components.items.size()) - 1;
    }
    void wire(int64_t a, uint8_t end_a, int64_t b, uint8_t end_b) {
        in.components.wires.push_back({a, b});
        in.components.wire_ends.emplace_back(end_a, end_b);
    }
};

// Peak of the victim in the first `span` seconds: ngspice running the exported netlist as written.
double ngspice_peak(const std::string& netlist, const std::string& node, double span) {
    const auto waves = run_ngspice(netlist, "xtalk");
    const auto wave = waves.find(node);
    if (wave == waves.end()) return NAN;
    double peak = NAN;
    for (const auto& [t, v] : wave->second)
        if (t <= span) peak = std::isnan(peak) ? std::fabs(v) : std::max(peak, std::fabs(v));
    return peak;
}


// Runs the analyser's first job until it has covered `span` seconds (or finished), then pauses
// the analyser so that the job's series stand still.
std::shared_ptr<Analysis_Job> run_first_job(Crosstalk_analyzer& analyser, double span) {
    generate_diagram(analyser, {}, 0, 0);
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::shared_ptr<Analysis_Job> job;
        {
            std::lock_guard<std::mutex> lock(analyser.jobs_lock);
            if (!analyser.jobs.empty()) job = analyser.jobs[0];
        }
        if (job) {
            bool covered = job->done.load();
            {
                std::lock_guard<std::mutex> data(job->data_lock);
                covered = covered || (!job->series.empty() && !job->series[0].points.empty() &&
                                      job->series[0].points.back().second >= span);
            }
            if (covered) {
                analyser.set_paused(true);
                return job;
            }
        }
        std::this_thread::sleep_for(5ms);
    }
    return nullptr;
}

// A 1 MHz square wave (1 ns edges) through 50 ohm onto an aggressor node A with 10 pF to ground,
// coupled by 2 pF to a victim node V; the victim is either 1 kohm || 5 pF to ground (RC pair) or
// 5 pF to ground and 100 nH on to 50 ohm to ground (RLC).
Crosstalk_inputs coupled_pair(double amplitude, bool rlc) {
    Builder b;
    Custom_Component gen = part(custom_square_wave_generator, 1e6, "Gen");
    gen.amplitude = amplitude;
    gen.rise_time = 1e-9;
    const int64_t g = b.add(gen);
    const int64_t gnd = b.add(part(custom_ground_node, 0.0, "GND"));
    const int64_t r1 = b.add(part(custom_resistor, 50.0, "R1"));
    const int64_t c1 = b.add(part(custom_capacitor, 10e-12, "C1"));
    const int64_t cc = b.add(part(custom_capacitor, 2e-12, "Cc"));
    const int64_t c2 = b.add(part(custom_capacitor, 5e-12, "C2"));
    const int64_t probe = b.add(part(custom_voltage_probe, 0.0, "Victim"));
    b.in.components.enabled = true;
    b.wire(g, 1, gnd, 0);
    b.wire(g, 0, r1, 0);
    b.wire(r1, 1, c1, 0);
    b.wire(c1, 1, gnd, 0);
    b.wire(c1, 0, cc, 0);
    b.wire(cc, 1, c2, 0);
    b.wire(c2, 1, gnd, 0);
    b.wire(c2, 0, probe, 0);
    b.wire(probe, 1, gnd, 0);
    if (rlc) {
        const int64_t l = b.add(part(custom_inductor, 100e-9, "L2"));
        const int64_t r2 = b.add(part(custom_resistor, 50.0, "R2"));
        b.wire(c2, 0, l, 0);
        b.wire(l, 1, r2, 0);
        b.wire(r2, 1, gnd, 0);
    } else {
        const int64_t r2 = b.add(part(custom_resistor, 1e3, "R2"));
        b.wire(c2, 0, r2, 0);
        b.wire(r2, 1, gnd, 0);
    }
    return b.in;
}

}  // namespace

TEST(CrosstalkStep, FollowsTheSmallestTimeConstantOfTheCircuit) {
    Circuit c;
    const int32_t a = c.node_registry.named_node("a"), v = c.node_registry.named_node("v");
    c.add_component(4, a, -1, 1.0);      // a held by a source
    c.add_component(0, a, v, 2e-12);     // 2 pF from a held node ...
    c.add_component(1, v, -1, 1e3);      // ... to 1 kohm: 2 ns
    c.add_component(0, v, -1, 3e-12);    // 3 pF on 1 kohm: 3 ns
    EXPECT_NEAR(smallest_time_constant(c), 2e-9, 1e-21);
    const double generator_step = 1.0 / (128.0 * 1e6);
    EXPECT_NEAR(crosstalk_time_step(c, generator_step, generator_step), 2e-9 / time_steps_per_time_constant, 1e-21);
    // An inductor into a 50 ohm load with 3 pF at its end: L/R = 2 ns, sqrt(LC) = 10.95 ns.
    Circuit d;
    const int32_t x = d.node_registry.named_node("x"), y = d.node_registry.named_node("y");
    d.add_component(4, x, -1, 1.0);
    d.add_component(2, x, y, 100e-9);
    d.add_component(1, y, -1, 50.0);
    d.add_component(0, y, -1, 3e-12);
    EXPECT_NEAR(smallest_time_constant(d), 50.0 * 3e-12, 1e-21);  // the load's own RC: 0.15 ns
    // A circuit without time constants keeps the generator's step; a tiny one is floored.
    EXPECT_EQ(crosstalk_time_step(Circuit{}, generator_step, generator_step), generator_step);
    Circuit e;
    e.add_component(1, 0, -1, 1e-3);
    e.add_component(0, 0, -1, 1e-18);
    EXPECT_EQ(crosstalk_time_step(e, generator_step, generator_step), generator_step / 1024.0);
}

TEST(CrosstalkStep, VictimPeaksAgreeWithNgspice) {
    if (std::system("command -v ngspice > /dev/null 2>&1") != 0) GTEST_SKIP() << "ngspice not installed";
    for (const bool rlc : {false, true})
        for (const double amplitude : {0.1, 10.0}) {
            SCOPED_TRACE(std::string(rlc ? "RLC victim" : "RC pair") + " at " + std::to_string(amplitude) + " V");
            Crosstalk_analyzer analyser;
            analyser.set_inputs(coupled_pair(amplitude, rlc));
            // The generator's first edge (from 0 to its level, at the start) and what follows it.
            const double span = 100e-9;
            const auto job = run_first_job(analyser, span);
            ASSERT_TRUE(job);
            // The circuit as the window reads it: under the job's run lock, which the worker holds
            // for a whole step (a pause ends only after the step under way).
            std::string exported;
            int64_t probe_from = 0;
            double dt = 0.0;
            {
                std::lock_guard<std::mutex> running(job->run_lock);
                const Circuit& circuit = *job->circuit;
                ASSERT_EQ(circuit.probes.size(), 1u);
                exported = export_spice_netlist(circuit);
                probe_from = static_cast<int64_t>(circuit.probes[0].from);
                dt = circuit.dt_per_bin;
            }
            double ours = 0.0;
            {
                std::lock_guard<std::mutex> lock(job->data_lock);
                ASSERT_EQ(job->series.size(), 1u);
                for (const auto& [value, t] : job->series[0].points)  // (voltage, time)
                    if (t <= span) ours = std::max(ours, std::fabs(value));
            }
            // The exported netlist as it is (a victim coupled through a capacitor follows the slope
            // of the edge: the export writes the generator's own smooth edges), run over the span.
            const std::string netlist = ngspice_over_span(exported, span);
            const double theirs = ngspice_peak(netlist, "connection" + std::to_string(probe_from + 1), span);
            ASSERT_FALSE(std::isnan(theirs)) << netlist;
            ASSERT_GT(theirs, 1e-3 * amplitude);
            EXPECT_NEAR(ours, theirs, 0.01 * theirs) << "dt " << dt << "\n" << netlist;
        }
}
