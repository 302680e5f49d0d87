// Set-up of the analysis circuit: joins, pruning, numbering, ordering, couplings, diagnostics.
#include <gtest/gtest.h>

#include <cmath>

#include "circuit.h"
#include "debug_output.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Shorts are given as pairs, so the test covers how pairs chain into groups, how the groups are
// listed, and how elements are dropped and surviving nodes renumbered from 0. Ground stays -1
// throughout.
TEST(CircuitSetup, ShortedGroupsAreMergedListedAndRenumbered) {
    Circuit c;
    c.add_component(1, 5, 20, 100.0);   // R between the shorted pair 5-9 and node 20
    c.add_component(1, 9, -1, 100.0);
    c.add_component(1, 20, -1, 50.0);
    c.add_component(1, 30, 31, 10.0);   // floating: no path to ground
    c.add_component(1, 40, 41, 10.0);   // both ends become ground below
    c.add_component(6, 41, -1, 0.0);
    // The name reappears in the listing: the probe sits on node 41, so the group holding 41 is
    // typed as an IO probe, while 5-9 has no probe and counts as internal.
    c.probes.back().name = "P";
    // 41-40 and 40-ground chain together, so 41 is grounded without a direct pair. The self-pair
    // 7-7 must not show up as a group.
    c.shorts = {{5, 9}, {40, -1}, {41, 40}, {7, 7}};
    c.set_time_step(1e-9);
    std::string out;
    {
        Verbose_Output_Scope verbose;  // the group listing is a developer line
        CaptureStdout();
        c.post_setup();
        out = GetCapturedStdout();
    }
    // The match is literal, so a change to the wording, padding or position line breaks it. The
    // bin estimate is half the node count: 3 nodes give 1.5, 2 give 1.
    const std::string groups =
        "\n=== DIAGNOSTIC: Shorted Node Groups (IO Check) ===\n"
        "src/circuit.cpp 3021\n"
        "  Group #1 | Type: IO Probe [P]              | Merged Nodes: 3 (~1.5 bins)\n"
        "      Nodes: -1 40 41 \n"
        "  Group #2 | Type: Internal Short            | Merged Nodes: 2 (~1 bins)\n"
        "      Nodes: 5 9 \n"
        "==================================================\n\n";
    EXPECT_NE(out.find(groups), std::string::npos) << out;

    // 5 and 9 became one node; the floating resistor and the grounded one are gone.
    ASSERT_EQ(c.resistors.size(), 3u);
    EXPECT_EQ(c.resistors[0].from, c.resistors[1].from);
    EXPECT_EQ(c.resistors[0].from, 0);  // old nodes {5, 20} -> 0, 1
    EXPECT_EQ(c.resistors[0].to, 1);
    EXPECT_EQ(c.probes.size(), 0u);      // probe from ground to ground is floating
    EXPECT_TRUE(c.shorts.empty());
    EXPECT_EQ(c.static_size, 2u);
    EXPECT_EQ(c.matrix_size, 2u);
    // With no coupling delay the history has just its ten base rows; each row holds one entry per
    // unknown, here 2.
    EXPECT_EQ(c.history.size(), 10u);
    EXPECT_EQ(c.history[5].size(), 2u);
    EXPECT_EQ(c.filtered_history, c.history);
}

// Indices follow the class of an unknown, not the order of insertion. The diode touches node 2, so
// that node and the inductor on it move behind everything linear, even though this inductor is
// added first.
TEST(CircuitSetup, DiodeNodesAndTheirBranchesComeAfterTheStaticBlock) {
    Circuit c;
    c.add_component(1, 1, 2, 100.0);
    c.add_component(8, 2, -1, 0.0);
    c.add_component(2, 2, -1, 1e-9);   // on a diode node: nonlinear branch
    c.add_component(2, 1, -1, 1e-9);   // linear branch
    c.add_component(4, 1, -1, 1.0);    // linear source
    c.generators.emplace_back(1.0, 1e6, 0.0, 1, -1);
    c.generators.back().pulse_mode = true;  // drives through 50 ohm: no branch
    c.add_component(6, 3, -1, 0.0);    // a probe's node still gets an index
    c.set_time_step(1e-9);
    CaptureStdout();
    c.post_setup();
    GetCapturedStdout();
    // Linear nodes (old 1, 3) -> 0, 1; linear inductor, source; then diode node; then its inductor.
    EXPECT_EQ(c.resistors[0].from, 0);
    EXPECT_EQ(c.probes[0].from, 1);
    EXPECT_EQ(c.inductors[1].branch, 2);
    EXPECT_EQ(c.voltage_sources[0].branch, 3);
    // Two linear nodes plus two linear branches make 4. The diode node and its inductor branch
    // then bring matrix_size to 6; the pulse generator adds nothing.
    EXPECT_EQ(c.static_size, 4u);
    EXPECT_EQ(c.diodes[0].from, 4);
    EXPECT_EQ(c.inductors[0].branch, 5);
    EXPECT_EQ(c.generators[0].branch, -1);
    EXPECT_EQ(c.matrix_size, 6u);
}

// The checker runs here without post_setup, so it sees the node numbers as entered. A to B crosses
// two resistors, 1-2 and 2-3, hence 2 hops.
TEST(CircuitSetup, PathIntegrityReportsHopsAndIsolatedPairs) {
    Circuit c;
    c.add_component(1, 1, 2, 1.0);
    c.add_component(1, 2, 3, 1.0);
    c.add_component(1, 4, -1, 1.0);
    // Probes are added as B, A, C but reported in the order A, B, C. Each one returns to ground,
    // yet that shared return does not connect A with C, and G, which sits on ground itself,
    // appears in no pair.
    for (auto [node, name] : {std::pair{3, "B"}, std::pair{1, "A"}, std::pair{4, "C"}, std::pair{-1, "G"}}) {
        c.add_component(6, node, -1, 0.0);
        c.probes.back().name = name;
    }
    Verbose_Output_Scope verbose;  // the checker reports to the developer only
    CaptureStdout();
    c.check_path_integrity("START");
    EXPECT_EQ(GetCapturedStdout(),
              "\n=== PATH INTEGRITY CHECKER [START] ===\n"
              "[PASS] A <-> B : 2 hops.\n"
              "[FAIL] A <-> C : ISOLATED.\n"
              "[FAIL] B <-> C : ISOLATED.\n"
              "!!! TOPOLOGY BROKEN AT STAGE: START !!!\n"
              "=================================================\n\n");
}

TEST(CircuitSetup, NarrowCouplingRecordsAreGatheredIntoWindows) {
    Circuit c;
    c.add_component(0, 1, -1, 1e-12);
    c.add_component(0, 2, -1, 1e-12);
    c.capacitors[0].label = "x";
    c.capacitors[1].label = "y";
    c.dt_per_bin = 1e-12;  // W = max(2 pi tau, 4 dt) = 4 ps with tau = 0
    for (auto [s, e, m] : {std::tuple{0.0, 1e-12, 1e-15}, std::tuple{1e-12, 2e-12, 2e-15},
                           std::tuple{2e-12, 5e-12, 3e-15}, std::tuple{6e-12, 7e-12, 1e-15}})
        c.capacitive_couplings.push_back({"x", "y", m, s, e, 1.0, 0.0});
    build_coupling_windows(c, c.capacitive_couplings, false);
    EXPECT_TRUE(c.capacitive_couplings.empty());
    const auto& w = c.capacitors[0].coupling_windows;
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].other_index, 1);
    // The first three records add up to 1 + 2 + 3 = 6 fF. The third runs to 5 ps, so the window
    // ends there, beyond the 4 ps width, instead of cutting the record.
    EXPECT_DOUBLE_EQ(w[0].magnitude, 6e-15);
    EXPECT_EQ(std::make_pair(w[0].delay_start, w[0].delay_end), std::make_pair(0.0, 5e-12));
    EXPECT_DOUBLE_EQ(w[1].magnitude, 1e-15);
    // The last record lasts only 1 ps, so its window is widened to W: 6 + 4 = 10 ps.
    EXPECT_DOUBLE_EQ(w[1].delay_end, 10e-12);
    // The windows are stored on x, the first label in each record; y gets no mirrored copy.
    EXPECT_TRUE(c.capacitors[1].coupling_windows.empty());
}

TEST(CircuitSetup, PooledCouplingBecomesACapacitorToGroundAndSizesTheHistory) {
    Circuit c;
    c.add_component(0, 1, -1, 1e-12);
    c.add_component(0, 2, -1, 1e-12);
    c.capacitors[0].label = "x";
    c.capacitors[1].label = "y";
    c.add_component(1, 1, 2, 1.0);
    c.add_component(1, 2, -1, 1.0);
    c.add_capacitive_coupling(0, 1, 2e-12, 0.0, 3.2e-9, 0.0);
    c.inductors.emplace_back(4e-9, 1, -1);
    c.inductors.emplace_back(1e-9, 2, -1);
    c.inductors[0].label = "a";
    c.inductors[1].label = "b";
    c.mutual_requests.push_back({"a", "b", 2.4e-9});  // k = 1.2 -> 0.999
    c.mutual_requests.push_back({"a", "a", 1e-9});    // same inductor: dropped
    c.set_time_step(1e-9);
    CaptureStdout();
    c.post_setup();
    GetCapturedStdout();
    ASSERT_EQ(c.capacitors.size(), 4u);
    // Setup appends the pools behind the two original capacitors, so index 2 is the first pool.
    const Component_C& pool_x = c.capacitors[2];
    EXPECT_EQ(pool_x.label, "x_mutual_pool");
    EXPECT_DOUBLE_EQ(pool_x.value, 2e-12);
    EXPECT_EQ(pool_x.from, c.capacitors[0].from);
    EXPECT_EQ(pool_x.to, -1);
    EXPECT_DOUBLE_EQ(c.capacitors[0].filter_tau, 5e-12 * std::sqrt(3.0));
    // The window belongs to the pool and no longer to the original capacitor, so the coupling is
    // not held twice.
    EXPECT_EQ(pool_x.coupling_windows.size(), 1u);
    EXPECT_TRUE(c.capacitors[0].coupling_windows.empty());
    ASSERT_EQ(c.mutual_inductances.size(), 1u);
    EXPECT_DOUBLE_EQ(c.mutual_inductances[0].coupling_coefficient, 0.999);
    // The reference is sqrt(4 nH * 1 nH) = 2 nH. The requested 2.4 nH exceeds it, so the value is
    // recomputed from the limited coefficient as 1.998 nH.
    EXPECT_DOUBLE_EQ(c.mutual_inductances[0].value, 0.999 * 2e-9);
    EXPECT_EQ(c.history.size(), 14u);  // ceil(3.2 ns / 1 ns) + 10
}

TEST(CircuitSetup, FactoryAndTimeStepSetters) {
    Circuit c;
    EXPECT_EQ(c.node_registry.named_node("E1"), 1);
    EXPECT_EQ(c.node_registry.named_node("E1"), 1);
    // No name is the ground's: "GND" and "" are ordinary names with nodes of their own.
    EXPECT_EQ(c.node_registry.named_node("GND"), 2);
    EXPECT_EQ(c.node_registry.named_node(""), 3);
    // Three distinct names leave four keys: one entry is there before the first name, in line with
    // numbering that starts at 1.
    EXPECT_EQ(c.node_registry.keys.size(), 4u);

    c.add_component(3, 4, 5, 7.0);  // ground node: two 0 V sources
    ASSERT_EQ(c.voltage_sources.size(), 2u);
    EXPECT_EQ(c.voltage_sources[1].from, 5);
    EXPECT_EQ(c.voltage_sources[1].value, 0.0);
    c.add_component(8, 1, 2, 5.0);
    // The 5.0 passed in is not kept for a diode.
    EXPECT_EQ(c.diodes[0].value, 0.0);
    c.add_component(11, -1, 3, 0.0);
    EXPECT_EQ(c.shorts.back(), std::make_pair(-1, 3));
    EXPECT_DOUBLE_EQ(c.dt_per_bin, 1.0);
    c.history.resize(5);
    c.generators.emplace_back(1.0, 1e6, 0.0, 1, -1);
    c.generators.emplace_back(1.0, 2e6, 0.0, 1, -1);
    c.add_component(12, 1, 2, 0.0);
    // 3.90625 ns is 1/256 of the 1 MHz period and equally 1/128 of the 2 MHz period. The new step
    // also replaces the five history rows with two.
    EXPECT_DOUBLE_EQ(c.dt_per_bin, 3.90625e-9);
    EXPECT_EQ(c.history.size(), 2u);
    EXPECT_FALSE(c.prepared);
}

TEST(CircuitSetup, WireBinAndIoConnectionNodes) {
    Node_Registry r;
    // Each pair holds the junctions at the two ends of a bin, with -1 for an open end. Bin 3 has
    // none, so its connection node is looked up with junction -1.
    const std::vector<std::pair<int32_t, int32_t>> bins{{-1, 4}, {4, 5}, {5, -1}, {-1, -1}};
    const int32_t j4 = r.wire_bin_node(7, 1, 4, 1);
    EXPECT_EQ(r.io_connection_node(7, 1, bins), j4);  // joined at both ends: its first junction
    EXPECT_EQ(r.io_connection_node(7, 3, bins), r.wire_bin_node(7, 3, -1, 1));
    EXPECT_NE(r.wire_bin_node(8, 1, 4, 1), j4);  // another wire never shares a node
    // Counted after the lookups above, which may add keys, so the last check shows that the failed
    // request for bin 4, one past the end, registers nothing.
    const size_t keys = r.keys.size();
    testing::internal::CaptureStderr();
    EXPECT_EQ(r.io_connection_node(7, 4, bins), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: IO connection failed. Bin 4 out of bounds for wire ID 7\n");
    EXPECT_EQ(r.keys.size(), keys);
}
