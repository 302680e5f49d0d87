#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <cstdio>
#include <sstream>
#include <unistd.h>

#include "debug_output.h"
#include "line_wire_model.h"
#include "ngspice_runner.h"
#include "transient_netlist.h"

namespace {

// ------------------------------------------------------------------ small netlist behaviour

TEST(TransientNetlist, NewNetlistAndUnknownCounts) {
    Transient_Netlist n;
    EXPECT_EQ(n.from_to_max(), -1);
    EXPECT_EQ(n.aux_max(), -1);
    EXPECT_EQ(n.n_unknowns, 0);
    EXPECT_EQ(n.find_node("GND"), -1);
    ASSERT_EQ(n.previous_states.size(), 1u);
    // Three sources get aux 0, 1, 2; passive elements never raise aux_max.
    n.add_component(1, 10.0, "GND", "A", "R1");
    n.add_component(7, 1.0, "A", "GND", "V1");
    n.add_component(0, 1e-9, "A", "B", "C1");
    n.add_component(7, 1.0, "B", "GND", "V2");
    n.add_component(5, 2.0, "B", "C", "X");
    EXPECT_EQ(n.components[1].aux, 0);
    EXPECT_EQ(n.components[3].aux, 1);
    EXPECT_EQ(n.components[4].aux, 2);
    EXPECT_EQ(n.components[2].aux, -1);
    EXPECT_EQ(n.n_unknowns, n.from_to_max() + 4);
    EXPECT_EQ(n.aux_base, n.from_to_max() + 1);
    // Only a source named exactly "Vsource" follows the drive.
    n.add_component(7, 0.0, "C", "GND", "Vsource");
    n.add_component(7, 0.0, "C", "GND", "Vsource2");
    n.set_vsource_value(3.0);
    EXPECT_EQ(n.components[5].value, 3.0);
    EXPECT_EQ(n.components[6].value, 0.0);
    // A probe with an empty second name adds one probe; an unknown name reads 0.
    n.add_component(6, 0.0, "A", "", "p");
    n.add_component(6, 0.0, "nowhere", "", "p");
    EXPECT_EQ(n.read_voltage_nodes.size(), 2u);
}

TEST(TransientNetlist, AssemblyReportsEachNode) {
    Verbose_Output_Scope verbose;  // assembly and step traces are developer lines
    Transient_Netlist n;
    testing::internal::CaptureStdout();
    n.add_component(1, 5.0, "GND", "A", "R1");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("adding component R1 val 5 from GND to A\nin GND r -1\nin A new_index 0\n\tis other\n", 0), 0u)
        << out;
    testing::internal::CaptureStdout();
    n.add_component(1, 1.0, "X", "", "R2");  // the empty name is a node too
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("in  new_index 2\n"), std::string::npos) << out;
    // Trace lines of a step appear only while the engine trace is on.
    Transient_Netlist m;
    m.add_component(1, 5.0, "GND", "A", "R1");
    m.add_component(7, 1.0, "A", "GND", "V");
    testing::internal::CaptureStdout();
    m.solve_step(1e-9, 1e-9, m.previous_states[0], {});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    set_engine_trace(true);
    testing::internal::CaptureStdout();
    m.solve_step(1e-9, 1e-9, m.previous_states[0], {});
    set_engine_trace(false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n");
}

TEST(TransientNetlist, ResistorAndSourceStep) {
    Transient_Netlist n;
    n.add_component(1, 1000.0, "GND", "A", "R");
    n.add_component(7, 1.0, "A", "GND", "V");
    const Netlist_State out = n.solve_step(1e-9, 1e-9, n.previous_states[0], {});
    ASSERT_EQ(out.V.size(), 2u);
    EXPECT_NEAR(out.V[0], 1.0, 1e-12);
    EXPECT_NEAR(out.V[1], -0.001, 1e-15);  // the source's branch current
}

TEST(TransientNetlist, InductorCurrentAndCapacitorHold) {
    Transient_Netlist n;
    n.add_component(7, 2.0, "A", "GND", "V");
    n.add_component(2, 1e-6, "A", "GND", "L");
    Netlist_State s = n.previous_states[0];
    s.I[1] = 0.5;
    const Netlist_State out = n.solve_step(1e-9, 1e-9, s, {});
    EXPECT_NEAR(out.I[1], 0.5 + 1e-9 / 1e-6 * 2.0, 1e-12);

    Transient_Netlist c;
    c.add_component(0, 1.0, "GND", "A", "C");
    Netlist_State cs = c.previous_states[0];
    cs.V[0] = 1.0;
    const Netlist_State cout_ = c.solve_step(1.0, 1.0, cs, {});
    EXPECT_NEAR(cout_.V[0], 1.0, 1e-12);
    EXPECT_EQ(cout_.I[0], 0.0);
}

TEST(TransientNetlist, NonFiniteInputThrowsInsteadOfExiting) {
    Transient_Netlist n;
    n.add_component(1, 1.0, "A", "GND", "R");
    Netlist_State s = n.previous_states[0];
    s.V[0] = std::nan("");
    try {
        n.solve_step(1e-9, 1e-9, s, {});
        FAIL() << "no error";
    } catch (const Engine_Numeric_Error& e) {
        EXPECT_EQ(e.check, 385);
        EXPECT_EQ(e.dt, 1e-9);
    }
    // A floating capacitor node leaves the matrix singular: the step reports, it does not exit.
    Transient_Netlist f;
    f.add_component(0, 1e-12, "A", "B", "C");
    EXPECT_THROW(f.solve_step(1e-9, 1e-9, f.previous_states[0], {}), Engine_Numeric_Error);
    EXPECT_THROW(transient::solve_linear_system({{1.0, 0.0}, {0.0, 1.0}}, {1.0}), Engine_Numeric_Error);
}

TEST(TransientNetlist, MatrixRoutines) {
    using transient::invert_matrix;
    const auto a = invert_matrix({{2, 0}, {0, 4}});
    EXPECT_EQ(a, (Netlist_Matrix{{0.5, 0}, {0, 0.25}}));
    EXPECT_EQ(invert_matrix({{0, 1}, {1, 0}}), (Netlist_Matrix{{0, 1}, {1, 0}}));
    const auto s = invert_matrix({{1, 1}, {1, 1}});
    EXPECT_FALSE(std::isfinite(s[1][1]));
    EXPECT_FALSE(transient::is_positive_definite({{1, 2}, {2, 1}}));
    EXPECT_TRUE(transient::is_positive_definite({{2, 1}, {1, 2}}));
    EXPECT_EQ(transient::matrix_product({{1, 2}, {3, 4}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}),
              (Netlist_Matrix{{0, 0}, {0, 0}}));
    const auto x = transient::solve_linear_system({{0, 2, 1}, {1, 1, 1}, {2, 1, 0}}, {5, 4, 4});
    EXPECT_NEAR(x[0], 1.0, 1e-12);
    EXPECT_NEAR(x[1], 2.0, 1e-12);
    EXPECT_NEAR(x[2], 1.0, 1e-12);
    Transient_Netlist n;
    transient::store_sparse_inverse(n, {{1e-17, 1e-15}});
    ASSERT_EQ(n.sparse_columns.at(0).at(0), (std::vector<int32_t>{1}));
}

TEST(TransientNetlist, AdvanceAndRing) {
    Transient_Netlist n;
    n.add_component(1, 1000.0, "GND", "A", "R");
    n.add_component(7, 1.0, "A", "GND", "Vsource");
    n.add_component(6, 0.0, "A", "GND", "p");
    n.advance(0.0, 0.01);  // no step, slot moves on (ring of one)
    EXPECT_EQ(n.current_slot, 0u);
    EXPECT_EQ(n.read_voltages(), (std::vector<double>{0.0, 0.0}));
    n.advance(1e-9, 0.01);
    EXPECT_NEAR(n.read_voltages()[0], 1.0, 1e-12);
    // One trial covered the interval, so the average is the final state.
    EXPECT_NEAR(n.averaged_states[0].V[0], 1.0, 1e-12);
    EXPECT_NEAR(n.node_voltage("A"), 1.0, 1e-12);
}

TEST(TransientNetlist, FarFieldConnections) {
    Transient_Netlist n;
    n.add_component(1, 10.0, "A", "GND", "R");
    n.add_component(7, 1.0, "A", "GND", "Vsource");
    n.add_component(7, 0.0, "B", "GND", "T");
    n.add_component(1, 10.0, "B", "GND", "RB");
    n.add_far_field_connection("R", "missing", {1.0}, false);
    EXPECT_TRUE(n.far_field_connections.empty());
    // A voltage-mode target must be a source: a resistor's value would be overwritten.
    n.add_far_field_connection("R", "RB", {1.0}, false);
    EXPECT_TRUE(n.far_field_connections.empty());
    n.add_far_field_connection("R", "T", {1.0, 0.5, 0.25}, false);
    ASSERT_EQ(n.far_field_connections.size(), 1u);
    EXPECT_EQ(n.previous_states.size(), 16u);
    EXPECT_EQ(n.averaged_states.size(), 16u);
    // A constant history couples nothing.
    const auto table = n.evaluate_far_field(0);
    EXPECT_EQ(table[2].filled, 1);
    EXPECT_EQ(table[2].total, 0.0);
    EXPECT_EQ(transient::three_point_value(1, 1, 1), 1.0);
    EXPECT_EQ(transient::three_point_value(0, 1, 2), 0.0);
}

// ------------------------------------------------------------------ ladder against ngspice

constexpr int sections = 20;
constexpr double L_section = 2.5e-9, C_section = 1e-12;  // Z0 = 50 ohm, 50 ps per section
constexpr double Rs = 50.0, V_swing = 1.0;
const double section_delay = std::sqrt(L_section * C_section);
const double ramp_start = 100e-12, ramp_rise = 10 * section_delay;

double ramp(double t) { return V_swing * std::clamp((t - ramp_start) / ramp_rise, 0.0, 1.0); }

// A chain of segments as the wire model builds it: net 0 is the near end, net k joins segment
// k-1's second end to segment k's first end, net 20 is the far end.
Wire_Model build_ladder(double load, double extra_series) {
    Wire_Model w;
    std::vector<std::vector<uint64_t>> nets;
    std::vector<std::vector<bool>> orientation;
    nets.push_back({0});
    orientation.push_back({true});
    for (uint64_t k = 1; k < sections; ++k) {
        nets.push_back({k - 1, k});
        orientation.push_back({false, true});
    }
    nets.push_back({sections - 1});
    orientation.push_back({false});
    w.add_far_field_segments(std::vector<double>(sections, L_section), std::vector<double>(sections, C_section), nets,
                             orientation);
    for (auto& c : w.netlist.components)
        if (c.kind == 1 && c.name.rfind("R ", 0) == 0) c.value += extra_series;
    w.netlist.add_component(7, 0.0, "src", "GND", "Vsource");
    w.netlist.add_component(1, Rs, "src", "0", "Rs");
    if (load > 0) w.netlist.add_component(1, load, std::to_string(sections), "GND", "RL");
    w.netlist.add_component(6, 0.0, "0", std::to_string(sections), "probes");
    return w;
}

struct Waveforms {
    std::vector<double> t, near_end, far_end;
};

Waveforms run_ours(Wire_Model& w, double interval, double stop) {
    Waveforms r;
    for (double t = 0; t < stop;) {
        w.netlist.set_vsource_value(ramp(t + 0.5 * interval));
        w.netlist.advance(interval, 0.01);
        t += interval;
        const auto v = w.netlist.read_voltages();
        r.t.push_back(t);
        r.near_end.push_back(v.at(0));
        r.far_end.push_back(v.at(1));
    }
    return r;
}

std::string spice_node(const Transient_Netlist&, int32_t index) {
    return index < 0 ? "0" : "n" + std::to_string(index);
}

// The same element list as a SPICE deck; the drive is the exact ramp.
bool run_ngspice(const Transient_Netlist& n, double stop, const std::string& tag, Waveforms& out) {
    const auto dir = std::filesystem::temp_directory_path() / ("korvel_ladder_" + std::to_string(::getpid()) + tag);
    std::filesystem::create_directories(dir);
    std::ostringstream deck;
    deck.precision(17);
    deck << "ladder\n";
    for (uint64_t i = 0; i < n.components.size(); ++i) {
        const auto& c = n.components[i];
        const std::string a = spice_node(n, c.from), b = spice_node(n, c.to);
        switch (c.kind) {
        case 0: deck << "C" << i << " " << a << " " << b << " " << c.value << "\n"; break;
        case 1: deck << "R" << i << " " << a << " " << b << " " << c.value << "\n"; break;
        case 2: deck << "L" << i << " " << a << " " << b << " " << c.value << "\n"; break;
        case 7:
            if (c.name == "Vsource")
                deck << "V" << i << " " << a << " " << b << " PWL(0 0 " << ramp_start << " 0 "
                     << ramp_start + ramp_rise << " " << V_swing << " " << stop * 2 << " " << V_swing << ")\n";
            else
                deck << "V" << i << " " << a << " " << b << " 0\n";
            break;
        default: return false;
        }
    }
    const auto data = dir / "out.txt";
    deck << ".options reltol=1e-5 abstol=1e-12 vntol=1e-9\n";
    deck << ".tran 0.5p " << stop << " 0 0.5p\n.control\nrun\nwrdata " << data.string() << " v("
         << spice_node(n, n.read_voltage_nodes.at(0)) << ") v(" << spice_node(n, n.read_voltage_nodes.at(1))
         << ")\n.endc\n.end\n";
    std::ofstream(dir / "ladder.cir") << deck.str();
    const std::string command =
        "ngspice -b " + (dir / "ladder.cir").string() + " > " + (dir / "log.txt").string() + " 2>&1";
    (void)std::system(command.c_str());
    std::ifstream in(data);
    for (double t0, v0, t1, v1; in >> t0 >> v0 >> t1 >> v1;) {
        out.t.push_back(t0);
        out.near_end.push_back(v0);
        out.far_end.push_back(v1);
    }
    std::filesystem::remove_all(dir);
    return out.t.size() > 100;
}

double interpolate(const std::vector<double>& t, const std::vector<double>& v, double x) {
    auto hi = std::lower_bound(t.begin(), t.end(), x);
    if (hi == t.end()) return v.back();
    if (hi == t.begin()) return v.front();
    const uint64_t j = hi - t.begin();
    const double w = (x - t[j - 1]) / (t[j] - t[j - 1]);
    return v[j - 1] + w * (v[j] - v[j - 1]);
}

double first_crossing(const std::vector<double>& t, const std::vector<double>& v, double level) {
    for (uint64_t i = 1; i < v.size(); ++i)
        if (v[i - 1] < level && v[i] >= level) return t[i - 1] + (level - v[i - 1]) / (v[i] - v[i - 1]) * (t[i] - t[i - 1]);
    return -1.0;
}

struct Ladder_Case {
    double load;  // 0: open
    double extra_series;
};

class LadderAgainstNgspice : public ::testing::TestWithParam<Ladder_Case> {};

TEST_P(LadderAgainstNgspice, WaveformsAndClosedForms) {
    if (std::system("command -v ngspice > /dev/null 2>&1") != 0) GTEST_SKIP() << "ngspice not installed";
    const auto [load, extra] = GetParam();
    const double Z0 = std::sqrt(L_section / C_section);
    const double Td = sections * section_delay;
    const double interval = section_delay / 10;
    const double stop = extra > 0 ? 10 * Td : 5 * Td;

    Wire_Model w = build_ladder(load, extra);
    const Waveforms ours = run_ours(w, interval, stop);
    Waveforms theirs;
    ASSERT_TRUE(run_ngspice(w.netlist, stop, std::to_string(static_cast<int>(load)) + "_" + std::to_string(extra > 0),
                            theirs));

    double worst_near = 0, worst_far = 0;
    for (uint64_t i = 0; i < ours.t.size(); ++i) {
        worst_near = std::max(worst_near, std::fabs(ours.near_end[i] - interpolate(theirs.t, theirs.near_end, ours.t[i])));
        worst_far = std::max(worst_far, std::fabs(ours.far_end[i] - interpolate(theirs.t, theirs.far_end, ours.t[i])));
    }
    std::printf("ladder load %g series %g: worst near %.5f far %.5f of the swing\n", load, extra, worst_near, worst_far);
    EXPECT_LT(worst_near, 0.02 * V_swing) << "near end";
    EXPECT_LT(worst_far, 0.02 * V_swing) << "far end";

    const double gamma = load > 0 ? (load - Z0) / (load + Z0) : 1.0;
    if (extra == 0) {
        // The far end steps to its final level at once (matched source), so its 50 % point
        // follows the source's by the line delay.
        const double far_final = V_swing / 2 * (1 + gamma);
        const double t_far = first_crossing(ours.t, ours.far_end, 0.5 * far_final);
        const double t_src = ramp_start + 0.5 * ramp_rise;
        EXPECT_NEAR(t_far - t_src, Td, section_delay);
        // Before the reflection the near end holds V/2; after it V/2 (1 + gamma).
        const double before = interpolate(ours.t, ours.near_end, ramp_start + ramp_rise + Td);
        const double after = interpolate(ours.t, ours.near_end, ramp_start + ramp_rise + 2.5 * Td);
        EXPECT_NEAR(before, V_swing / 2, 0.03 * V_swing);
        EXPECT_NEAR(after - before, gamma * V_swing / 2, 0.03 * V_swing);
    } else {
        const double series = sections * (0.01 + extra);
        const double settled = load > 0 ? V_swing * load / (Rs + series + load) : V_swing;
        EXPECT_NEAR(ours.far_end.back(), settled, 0.01 * V_swing);
    }
}

INSTANTIATE_TEST_SUITE_P(Loads, LadderAgainstNgspice,
                         ::testing::Values(Ladder_Case{50, 0}, Ladder_Case{25, 0}, Ladder_Case{0, 0},
                                           Ladder_Case{50, 2}, Ladder_Case{25, 2}, Ladder_Case{0, 2}),
                         [](const ::testing::TestParamInfo<Ladder_Case>& info) {
                             const std::string load =
                                 info.param.load > 0 ? std::to_string(static_cast<int>(info.param.load)) + "Ohm" : "Open";
                             return load + (info.param.extra_series > 0 ? "Lossy" : "Lossless");
                         });

}  // namespace

// A vector is printed with eight digits, and whatever the program prints afterwards with the
// stream's own precision (a resistance profile printed later must not change its digits).
TEST(TransientNetlist, PrintedVectorLeavesTheStreamPrecisionAlone) {
    Verbose_Output_Scope verbose;  // a developer dump
    const std::streamsize before = std::cout.precision();
    testing::internal::CaptureStdout();
    transient::print_vector({1.0 / 3.0});
    std::cout << 2.0 / 3.0 << "\n";
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[0.33333333\t]\n0.666667\n");
    EXPECT_EQ(std::cout.precision(), before);
}

namespace {

// A step through R and L onto C, clamped by a diode to a 3.3 V rail: the diode carries the
// whole settled current, so a diode modelled as a bare conductance settles visibly too low.
// With few Newton iterations allowed, the steps whose diode voltage does not settle are taken
// again shorter, and the waveform is the same.
struct Clamp_Case {
    double amplitude;
    int newton_iterations = 100;
};

class DiodeClampAgainstNgspice : public ::testing::TestWithParam<Clamp_Case> {};

TEST_P(DiodeClampAgainstNgspice, WaveformWithinHalfAPercentOfTheSwing) {
    if (std::system("command -v ngspice > /dev/null 2>&1") != 0) GTEST_SKIP() << "ngspice not installed";
    const double A = GetParam().amplitude;
    const double R = 20.0, L = 100e-9, C = 100e-12, rail = 3.3;
    const double t_rise = 1e-9, stop = 60e-9, interval = 0.05e-9;

    Transient_Netlist n;
    n.max_newton_iterations = GetParam().newton_iterations;
    n.add_component(7, 0.0, "src", "GND", "Vsource");
    n.add_component(1, R, "src", "mid", "R");
    n.add_component(2, L, "mid", "out", "L");
    n.add_component(0, C, "out", "GND", "C");
    n.add_component(7, rail, "rail", "GND", "Vrail");
    n.add_component(8, 0.0, "out", "rail", "D");
    n.add_component(6, 0.0, "out", "", "probe");
    const Netlist_Component& d = n.components.back();  // the diode
    auto drive = [&](double t) { return A * std::clamp(t / t_rise, 0.0, 1.0); };
    std::vector<double> t_ours, v_ours;
    for (double t = 0; t < stop;) {
        n.set_vsource_value(drive(t + 0.5 * interval));
        n.advance(interval, 0.01);
        t += interval;
        t_ours.push_back(t);
        v_ours.push_back(n.read_voltages().at(0));
    }

    // The reference diode has the same saturation current and emission coefficient times
    // thermal voltage; ngspice's thermal voltage is that of 27 degrees C.
    const double spice_vt = 1.380649e-23 * 300.15 / 1.602176634e-19;
    std::ostringstream deck;
    deck.precision(12);
    deck << "diode clamp\nV1 src 0 PWL(0 0 " << t_rise << " " << A << " 1 " << A << ")\n"
         << "R1 src mid " << R << "\nL1 mid out " << L << "\nC1 out 0 " << C << "\n"
         << "V2 rail 0 " << rail << "\nD1 out rail dclamp\n"
         << ".model dclamp D(IS=" << d.saturation_current << " N=" << d.ideality * d.thermal_voltage / spice_vt
         << ")\n.options reltol=1e-6 abstol=1e-14 vntol=1e-9\n.tran 0.01n " << stop
         << " 0 0.01n\n.end\n";
    const auto spice = ::run_ngspice(deck.str(), "clamp" + std::to_string(static_cast<int>(A)));
    ASSERT_TRUE(spice.count("out")) << "ngspice gave no waveform";
    std::vector<double> t_ref, v_ref;
    for (const auto& [t, v] : spice.at("out")) {
        t_ref.push_back(t);
        v_ref.push_back(v);
    }
    double worst = 0.0, worst_t = 0.0;
    for (uint64_t i = 0; i < t_ours.size(); ++i) {
        const double e = std::fabs(v_ours[i] - interpolate(t_ref, v_ref, t_ours[i]));
        if (e > worst) {
            worst = e;
            worst_t = t_ours[i];
        }
    }
    std::printf("diode clamp %g V: settled %.4f V (ngspice %.4f V), worst %.4f V at %g s\n", A, v_ours.back(),
                v_ref.back(), worst, worst_t);
    EXPECT_LT(worst, 0.005 * A) << "at " << worst_t << " s";
    EXPECT_NEAR(v_ours.back(), v_ref.back(), 0.001 * A);
}

INSTANTIATE_TEST_SUITE_P(Amplitudes, DiodeClampAgainstNgspice,
                         ::testing::Values(Clamp_Case{5.0}, Clamp_Case{8.0}, Clamp_Case{8.0, 2}),
                         [](const ::testing::TestParamInfo<Clamp_Case>& info) {
                             return std::to_string(static_cast<int>(info.param.amplitude)) + "V" +
                                    (info.param.newton_iterations < 100
                                         ? "_" + std::to_string(info.param.newton_iterations) + "_newton_iterations"
                                         : "");
                         });

// A diode whose voltage cannot settle in the iterations allowed even at the shortest step gives
// no waveform past that point: the run stops and says why.
TEST(DiodeClamp, AStepThatNeverSettlesStopsTheRunWithItsReason) {
    Transient_Netlist n;
    n.max_newton_iterations = 1;
    n.add_component(7, 0.0, "src", "GND", "Vsource");
    n.add_component(1, 20.0, "src", "out", "R");
    n.add_component(0, 100e-12, "out", "GND", "C");
    n.add_component(7, 3.3, "rail", "GND", "Vrail");
    n.add_component(8, 0.0, "out", "rail", "D");
    n.add_component(6, 0.0, "out", "", "probe");
    std::string reason;
    double t = 0;
    try {
        for (; t < 20e-9; t += 0.05e-9) {
            n.set_vsource_value(8.0);
            n.advance(0.05e-9, 0.01);
        }
    } catch (const Engine_Numeric_Error& e) {
        reason = e.what();
    }
    EXPECT_LT(t, 20e-9);
    EXPECT_EQ(reason.rfind("the diode voltages did not settle within 1 Newton iterations", 0), 0u) << reason;
}

}  // namespace
