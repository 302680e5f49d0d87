// The crosstalk circuit built from components and wires, run on the analyser's worker.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <regex>
#include <thread>

#include "circuit.h"
#include "crosstalk.h"

namespace {

using namespace std::chrono_literals;

Custom_Component component(uint16_t type, double value, const std::string& label) {
    Custom_Component c(type, value, "", -2, -2);
    c.label = label;
    return c;
}

void add_wire(Custom_Components& cc, int64_t a, uint8_t end_a, int64_t b, uint8_t end_b) {
    cc.wires.push_back({a, b});
    cc.wire_ends.emplace_back(end_a, end_b);
}

// Waits (bounded) for every job of the analyser to finish.
std::shared_ptr<Analysis_Job> wait_for_first_job(Crosstalk_analyzer& analyser) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> lock(analyser.jobs_lock);
            if (!analyser.jobs.empty() && analyser.jobs[0]->done.load()) return analyser.jobs[0];
        }
        std::this_thread::sleep_for(5ms);
    }
    return nullptr;
}

// A frequency-sweep port (100 MHz to 3 GHz) driving `load` (its "from" end) to GND.
Crosstalk_inputs sweep_port_into(const std::vector<Custom_Component>& load_chain) {
    Crosstalk_inputs in;
    Custom_Components& cc = in.components;
    cc.enabled = true;
    Custom_Component sweep = component(custom_frequency_sweep, 3e9, "FreqSweep");
    sweep.amplitude = 1e8;
    cc.items.push_back(sweep);                                     // 0
    cc.items.push_back(component(custom_ground_node, 0.0, "GND"));  // 1
    add_wire(cc, 0, 1, 1, 0);  // port's to end -> GND
    int64_t previous = 0;
    uint8_t previous_end = 0;
    for (const Custom_Component& part : load_chain) {
        cc.items.push_back(part);
        const int64_t k = static_cast<int64_t>(cc.items.size()) - 1;
        add_wire(cc, previous, previous_end, k, 0);
        previous = k;
        previous_end = 1;
    }
    add_wire(cc, previous, previous_end, 1, 0);
    return in;
}

}  // namespace

TEST(CrosstalkDiagram, SweepPortInto150OhmReflectsMinus6dB) {
    Crosstalk_analyzer analyser;
    analyser.set_inputs(sweep_port_into({component(custom_resistor, 150.0, "R1")}));
    generate_diagram(analyser, {}, 0, 0);
    const auto job = wait_for_first_job(analyser);
    ASSERT_TRUE(job);
    double fmin = 0, fmax = 0;
    const auto spectra = analyser.collect_results(fmin, fmax);
    ASSERT_EQ(spectra.size(), 1u);
    ASSERT_GT(spectra[0].size(), 50u);
    EXPECT_LE(fmax, 3e9);
    // b / a = (150 - 50) / (150 + 50) in every bin: a resistive load has no frequency dependence.
    const double expected_db = 20.0 * std::log10(0.5);
    for (const S11_Point& p : spectra[0]) {
        ASSERT_NEAR(p.s11_db, expected_db, 1e-3) << p.frequency;
        ASSERT_NEAR(p.impedance_magnitude, 150.0, 1e-3) << p.frequency;
        ASSERT_NEAR(p.resistance, 150.0, 1e-3);
        ASSERT_NEAR(p.reactance, 0.0, 1e-3);
    }
    // Referred to 150 ohm the same load is matched.
    analyser.reextract_spectra(150.0);
    const auto matched = analyser.collect_results(fmin, fmax);
    ASSERT_EQ(matched.size(), 1u);
    for (const S11_Point& p : matched[0]) ASSERT_LT(p.s11_db, -120.0) << p.frequency;
    EXPECT_EQ(analyser.resonance_report.rfind("\n=== INTRINSIC ANTENNA RESONANCES (EXTREMUM METHOD) ===\n", 0), 0u);
    EXPECT_TRUE(analyser.resonance_report.ends_with(std::string(56, '=') + "\n\n"));
}

TEST(CrosstalkDiagram, SeriesLcResonanceIsReportedAtItsFrequency) {
    const double L = 10e-9, C = 2.533e-12, f0 = 1.0 / (2.0 * 3.141592653589793 * std::sqrt(L * C));
    Crosstalk_analyzer analyser;
    analyser.set_inputs(sweep_port_into({component(custom_resistor, 1.0, "R1"), component(custom_inductor, L, "L1"),
                                         component(custom_capacitor, C, "C1")}));
    generate_diagram(analyser, {}, 1, 0);
    const auto job = wait_for_first_job(analyser);
    ASSERT_TRUE(job);
    ASSERT_EQ(job->spectra.size(), 1u);
    const auto& s = job->spectra[0];
    const double df = s[1].frequency - s[0].frequency;

    // The minimum of |Z| is the series resonance, with |Z| near the series resistance.
    const auto lowest = std::min_element(s.begin(), s.end(), [](const S11_Point& a, const S11_Point& b) {
        return a.impedance_magnitude < b.impedance_magnitude;
    });
    EXPECT_NEAR(lowest->frequency, f0, 0.01 * f0 + df);

    const std::regex line(
        R"( -> Series \(Low Z\)    \[Quarter-Wave: lambda/4\] {11}at: (\d+\.\d{4}) GHz \| \|Z\|: [0-9.]+ *\| R: [-0-9.]+ *\| X: [-0-9.]+ *)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(job->report, m, line)) << job->report;
    EXPECT_NEAR(std::stod(m[1]) * 1e9, f0, 0.01 * f0 + df);
}

TEST(CrosstalkDiagram, SecondCallWithTheSameKeyBuildsNothing) {
    Crosstalk_analyzer analyser;
    analyser.set_paused(true);
    Crosstalk_inputs in;
    in.components.items.push_back(component(custom_square_wave_generator, 1e6, "Wave Gen"));
    in.components.items.back().amplitude = 3.3;
    in.components.items.back().from = -1;
    in.components.items.push_back(component(custom_voltage_probe, 0.0, "Read V"));
    in.components.items.back().to = -1;
    add_wire(in.components, 0, 1, 1, 0);  // the scope reads the generator's output
    analyser.set_inputs(in);
    generate_diagram(analyser, {}, 0, 0);
    ASSERT_EQ(analyser.jobs.size(), 1u);
    const Circuit* first = analyser.jobs[0]->circuit.get();
    EXPECT_EQ(analyser.jobs[0]->end_time, 65536.0 * first->dt_per_bin);
    EXPECT_DOUBLE_EQ(first->dt_per_bin, 1.0 / (128.0 * 1e6));
    generate_diagram(analyser, {}, 0, 0);
    ASSERT_EQ(analyser.jobs.size(), 1u);
    EXPECT_EQ(analyser.jobs[0]->circuit.get(), first);
    generate_diagram(analyser, {}, 1, 0);
    EXPECT_EQ(analyser.jobs.size(), 2u);
    EXPECT_EQ(analyser.current_job, 1);
}

TEST(CrosstalkDiagram, WiresMergeIntoNetsAndComponentsShareTheirNodes) {
    Crosstalk_analyzer analyser;
    Custom_Components& cc = analyser.components;
    cc.items = {component(custom_resistor, 10.0, "R1"), component(custom_resistor, 20.0, "R2"),
                component(custom_resistor, 30.0, "R3"), component(custom_resistor, 40.0, "R4")};
    add_wire(cc, 0, 1, 1, 0);  // R1.to - R2.from
    add_wire(cc, 1, 0, 2, 1);  // R2.from - R3.to   -> one net with R1.to, R2.from, R3.to
    add_wire(cc, 3, 0, 3, 1);  // R4 shorted across itself: its ends share a net -> skipped
    add_wire(cc, 3, 0, 3, 0);  // the same end twice makes no net
    add_wire(cc, 0, 0, -1, 0); // to the GND pseudo-node: grounds R1.from
    cc.items[1].to = -1;       // R2.to tied to GND by its setting
    cc.items[2].from = -2;     // R3.from open -> R3 skipped
    Circuit c;
    assemble_crosstalk_circuit(c, analyser, {});
    ASSERT_EQ(c.resistors.size(), 2u);  // R1 and R2
    const Component_R& r1 = c.resistors[0];
    const Component_R& r2 = c.resistors[1];
    EXPECT_EQ(r1.value, 10.0);
    EXPECT_EQ(r1.to, r2.from);
    EXPECT_EQ(r2.to, 0);
    // R1's from net is grounded, and the GND node is tied to the solver's ground.
    EXPECT_NE(std::find(c.shorts.begin(), c.shorts.end(), std::make_pair(r1.from, 0)), c.shorts.end());
    EXPECT_NE(std::find(c.shorts.begin(), c.shorts.end(), std::make_pair(0, -1)), c.shorts.end());
}

TEST(CrosstalkDiagram, ElectrodesGetCouplingCapacitorsAndTerminations) {
    Crosstalk_analyzer analyser;
    analyser.electrode_names = {"E1", "E2"};
    analyser.electrode_ports = {{0, 0}, {1, 0}};
    analyser.coupling_capacitances = {{1e-12, 2e-13}, {2e-13, 3e-12}};
    analyser.io_electrodes = {0, 1, 7, -1};
    std::vector<Crosstalk_electrode> electrodes(2);
    electrodes[0].name = "E1";
    electrodes[0].crosstalk_io_type = 3;
    electrodes[0].crosstalk_resistance = 4.7f;
    electrodes[0].crosstalk_resistance_exponent = 1;
    electrodes[1].name = "E2";
    electrodes[1].crosstalk_io_type = 4;
    electrodes[1].crosstalk_voltage = 3.3f;
    electrodes[1].crosstalk_resistance = 4.7f;
    electrodes[1].crosstalk_resistance_exponent = -1;
    Circuit c;
    assemble_crosstalk_circuit(c, analyser, electrodes);
    const int32_t e1 = c.node_registry.named_node("E1"), e2 = c.node_registry.named_node("E2");
    ASSERT_EQ(c.capacitors.size(), 3u);
    EXPECT_EQ(std::make_tuple(c.capacitors[0].from, c.capacitors[0].to, c.capacitors[0].value), std::make_tuple(e1, 0, 1e-12));
    EXPECT_EQ(std::make_tuple(c.capacitors[1].from, c.capacitors[1].to, c.capacitors[1].value), std::make_tuple(e1, e2, 2e-13));
    EXPECT_EQ(std::make_tuple(c.capacitors[2].from, c.capacitors[2].to, c.capacitors[2].value), std::make_tuple(e2, 0, 3e-12));
    ASSERT_EQ(c.resistors.size(), 2u);
    EXPECT_EQ(c.resistors[0].value, static_cast<double>(4.7f * 1000.0f));
    EXPECT_EQ(c.resistors[0].to, -1);
    EXPECT_EQ(c.resistors[1].value, static_cast<double>(4.7f));
    // The pull-up's inner end is a node of the assembly's own, which no electrode name meets.
    const int32_t e2r = c.resistors[1].to;
    EXPECT_EQ(c.resistors[1].from, e2);
    EXPECT_NE(e2r, c.node_registry.named_node("E2_R"));
    EXPECT_NE(e2r, 0);
    ASSERT_EQ(c.voltage_sources.size(), 1u);
    EXPECT_EQ(c.voltage_sources[0].from, e2r);
    EXPECT_EQ(c.voltage_sources[0].value, static_cast<double>(3.3f));
    ASSERT_EQ(c.probes.size(), 2u);
    EXPECT_EQ(c.probes[1].name, "E2");
}

TEST(CrosstalkDiagram, PortKeysRoundTripAndRejectMalformedText) {
    int64_t index = 0;
    bool end = false;
    EXPECT_EQ(port_key(3, 1, "Wave Gen"), "3|to|Wave Gen");
    EXPECT_TRUE(parse_port_key(port_key(3, 0, "Wave Gen"), index, end));
    EXPECT_EQ(index, 3);
    EXPECT_FALSE(end);
    EXPECT_FALSE(parse_port_key("3|sideways|x", index, end));
    EXPECT_FALSE(parse_port_key("nodigits|to|x", index, end));
    EXPECT_FALSE(parse_port_key("99999999999|to|x", index, end));
}

// A circuit that cannot give a trace says why, and its job is done at once: the worker computes
// nothing that could not be shown. One that can runs, and its status line says how far it is.
TEST(CrosstalkDiagram, CircuitsWithoutATraceSayWhyAndCostNothing) {
    struct Case {
        const char* name;
        std::function<void(Custom_Components&)> build;
        std::string reason_start;  // empty: the circuit gives a trace
    };
    auto generator = [](Custom_Components& cc) {
        cc.items.push_back(component(custom_square_wave_generator, 1e6, "Wave Gen"));
        cc.items.back().amplitude = 3.3;
    };
    auto scope = [](Custom_Components& cc) {
        cc.items.push_back(component(custom_voltage_probe, 0.0, "Read V"));
        cc.items.back().to = -1;
    };
    const std::vector<Case> cases = {
        {"nothing placed", [](Custom_Components&) {}, "the circuit has no source"},
        {"a scope on GND alone", [&](Custom_Components& cc) { scope(cc); }, "the circuit has no source"},
        {"a generator into GND, no scope",
         [&](Custom_Components& cc) {
             generator(cc);
             cc.items[0].from = -1;
             cc.items.push_back(component(custom_resistor, 100.0, "R1"));
             cc.items[1].to = -1;
             add_wire(cc, 0, 1, 1, 0);
         },
         "the circuit has no probe"},
        {"a generator in a loop with a resistor, nothing to GND",
         [&](Custom_Components& cc) {
             generator(cc);
             cc.items.push_back(component(custom_resistor, 100.0, "R1"));
             add_wire(cc, 0, 1, 1, 0);
             add_wire(cc, 1, 1, 0, 0);
             scope(cc);
             add_wire(cc, 0, 1, 2, 0);
         },
         "the circuit has no path to ground"},
        {"a generator read by a scope",
         [&](Custom_Components& cc) {
             generator(cc);
             cc.items[0].from = -1;
             scope(cc);
             add_wire(cc, 0, 1, 1, 0);
         },
         ""},
    };
    for (const Case& c : cases) {
        Crosstalk_analyzer analyser;
        analyser.set_paused(true);
        Crosstalk_inputs in;
        c.build(in.components);
        analyser.set_inputs(in);
        generate_diagram(analyser, {}, 0, 0);
        ASSERT_EQ(analyser.jobs.size(), 1u) << c.name;
        const Analysis_Job& job = *analyser.jobs[0];
        EXPECT_EQ(job.no_trace_reason.rfind(c.reason_start, 0), 0u) << c.name << ": " << job.no_trace_reason;
        EXPECT_EQ(job.no_trace_reason.empty(), c.reason_start.empty()) << c.name << ": " << job.no_trace_reason;
        EXPECT_EQ(job.done.load(), !c.reason_start.empty()) << c.name;
        const std::string line = analysis_status_line(analyser.status(false, false));
        if (c.reason_start.empty())
            EXPECT_EQ(line, "Stopped at 0 % (0 ns of 512 us simulated); Start goes on") << c.name;
        else
            EXPECT_EQ(line, "No trace: " + job.no_trace_reason) << c.name;
    }
}

// An IBIS buffer is not part of the simulated circuit: whatever its direction, stimulus and rate,
// the time step and the span follow the generators that are (a WaveGen termination, a placed
// generator), as without the buffer.
TEST(CrosstalkDiagram, AnIbisBufferSetsNoTimeScale) {
    struct Setup {
        const char* name;
        double placed_generator;  // Hz, 0 for none
    };
    struct Buffer {
        int32_t direction, stimulus;
        float rate;  // GHz
    };
    for (const Setup& setup : {Setup{"a WaveGen termination", 0.0}, Setup{"a placed 5 MHz generator", 5e6}}) {
        auto job_for = [&](const Buffer* buffer) {
            Crosstalk_analyzer analyser;
            analyser.set_paused(true);
            Crosstalk_inputs in;
            in.electrode_names = {"AGG", "VIC"};
            in.electrode_ports = {{0, 2}, {1, 3}};
            in.coupling_capacitances = {{2e-12, 0.3e-12}, {0.3e-12, 2e-12}};
            Custom_Components& cc = in.components;
            cc.enabled = true;
            Custom_Component scope = component(custom_voltage_probe, 0.0, "Read V");
            scope.from = 1;
            scope.to = -1;
            cc.items.push_back(scope);
            if (setup.placed_generator > 0.0) {
                Custom_Component g = component(custom_square_wave_generator, setup.placed_generator, "Wave Gen");
                g.amplitude = 3.3;
                g.from = 0;
                g.to = -1;
                cc.items.push_back(g);
            }
            if (buffer) {
                Custom_Component ibis = component(custom_ibis_buffer, 0.0, "IBIS");
                ibis.ibis.direction = buffer->direction;
                ibis.ibis.stimulus = buffer->stimulus;
                ibis.ibis.rate = buffer->rate;
                ibis.to = 0;  // on the aggressor
                cc.items.push_back(ibis);
            }
            analyser.set_inputs(in);
            std::vector<Crosstalk_electrode> electrodes(2);
            electrodes[0].name = "AGG";
            electrodes[1].name = "VIC";
            electrodes[1].crosstalk_io_type = 3;  // Pull-GND 50 kOhm
            if (setup.placed_generator == 0.0) electrodes[0].crosstalk_io_type = 5;  // WaveGen 1 MHz
            testing::internal::CaptureStdout();
            generate_diagram(analyser, electrodes, 0, 0);
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(analyser.jobs.at(0)->no_trace_reason, "");
            return std::make_pair(analyser.jobs.at(0)->circuit->dt_per_bin, analyser.jobs.at(0)->end_time);
        };
        const auto [dt, end] = job_for(nullptr);
        // The span covers periods of the generator.
        const double period = setup.placed_generator > 0.0 ? 1.0 / setup.placed_generator : 1e-6;
        EXPECT_GT(end, 4.0 * period) << setup.name;
        for (const Buffer& b : {Buffer{1, 2, 1.0f}, Buffer{1, 2, 64.0f}, Buffer{1, 3, 10.0f}, Buffer{1, 1, 1.0f},
                                Buffer{0, 2, 64.0f}}) {
            SCOPED_TRACE(std::string(setup.name) + ", buffer direction " + std::to_string(b.direction) + " stimulus " +
                         std::to_string(b.stimulus) + " rate " + std::to_string(b.rate));
            const auto [dt_b, end_b] = job_for(&b);
            EXPECT_EQ(dt_b, dt);
            EXPECT_EQ(end_b, end);
        }
    }
}
