/*
 * Feeds small hand-built inputs to the circuit printouts, the bin direction analysis and the
 * segment pair helpers, and checks their text or numbers. The printouts write to stdout, so each
 * is run between a CaptureStdout and the GetCapturedStdout that ends that capture; a second
 * capture may start only after that. A verbose scope has to be alive during the call, or the
 * developer lines would not appear. Whole outputs are compared down to trailing spaces, so a
 * change of wording or padding in a printout has to be made here too.
 */
#include "circuit_diagnostics.h"

#include <gtest/gtest.h>

#include <limits>

#include "bin_directions.h"
#include "circuit.h"
#include "debug_output.h"
#include "segment_pairs.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

TEST(CircuitDiagnostics, ConnectionLayoutPlacesBranchesInNewRows) {
    Verbose_Output_Scope verbose;  // the layout is a developer printout
    std::vector<Component_L> elements{{1e-9, 1, 2}, {1e-9, 1, 3}, {1e-9, 2, 4}};
    CaptureStdout();
    print_connection_layout(elements);
    // The chain 1-2-4 fills the first row; 3, the second branch out of 1, gets a row of its own.
    EXPECT_EQ(GetCapturedStdout(),
              "--- Visual Connection Layout ---\n1  2  4  \n3  \n--------------------------------\n");
    CaptureStdout();
    // The same two nodes joined in both directions form a loop: each node is still printed once.
    print_connection_layout({{1e-9, 5, 6}, {1e-9, 6, 5}});
    EXPECT_EQ(GetCapturedStdout(), "--- Visual Connection Layout ---\n5  6  \n--------------------------------\n");
    CaptureStdout();
    print_connection_layout({});
    EXPECT_EQ(GetCapturedStdout(), "--- Visual Connection Layout ---\n(No elements to draw)\n");
}

TEST(CircuitDiagnostics, AuditAndNanTrace) {
    Verbose_Output_Scope verbose;  // both are developer printouts
    CaptureStdout();
    // Nodes 1 and 2 share representative 1, and 4 maps to ground as -1. Node 3 represents only
    // itself, so no merge line lists it.
    audit_topology({{1, 1}, {2, 1}, {3, 3}, {4, -1}}, "after merge");
    EXPECT_EQ(GetCapturedStdout(),
              "\n--- TOPOLOGY AUDIT: after merge ---\n"
              "  [GROUNDED] Nodes mapped to Ground: 4 \n"
              "  [MERGE] Representative 1 contains nodes: 1 2 \n"
              "------------------------------------------\n");
    Circuit c;
    // Both ends sit on node 4, so the trace below lists this resistor twice, once per matching
    // end.
    c.add_component(1, 4, 4, 100.0);
    c.inductors.emplace_back(1e-9, 0, 1);
    c.matrix_size = 10;  // the inductor's branch -1 reads row 10
    std::vector<double> x(11, 0.0);
    CaptureStdout();
    trace_nan(c, x, "x");
    EXPECT_EQ(GetCapturedStdout(), "");
    // Infinity counts as a hit like NaN. The expected report covers index 4 alone, although entry
    // 10 is bad as well.
    x[4] = std::numeric_limits<double>::infinity();
    x[10] = std::nan("");
    CaptureStdout();
    trace_nan(c, x, "x");
    EXPECT_EQ(GetCapturedStdout(),
              "\n[NaN DETECTED] in x at Index 4\n--- Tracing Components connected to Index 4 ---\n"
              " -> Resistor[0] (Node Connection) Val: 100\n -> Resistor[0] (Node Connection) Val: 100\n"
              "---------------------------------------------------------\n");
}

TEST(BinDirections, HopDistancesAndChainDirections) {
    const auto d = bin_hop_distances({{1, 2}, {2, 3}, {7, 8}});
    // Bins 0 and 1 share node 2, so they are one hop apart; bin 2 shares no node with them and
    // gets -1.
    EXPECT_EQ(d, (std::vector<std::vector<int32_t>>{{0, 1, -1}, {1, 0, -1}, {-1, -1, 0}}));

    // Bins 1..3 in a straight row along x on one layer; bin 0 is unused (id 0 means no bin).
    const int64_t w = 6, h = 1;
    std::vector<uint32_t> electrode(w * h, 2);  // electrode 0 everywhere
    std::vector<uint16_t> ids{1, 1, 2, 2, 3, 3};
    Bin_Electrode_View e;
    e.electrode_index = 0;
    e.name = "E";
    // Neighbours share a node: 11 links bins 1 and 2, 12 links bins 2 and 3.
    e.bins = {{-1, -1}, {10, 11}, {11, 12}, {12, 13}};
    e.io_bins = {1, 3};
    // The connectivity report is a developer line.
    Verbose_Output_Scope verbose;
    CaptureStdout();
    const auto r = compute_bin_directions({Bin_Layer_View{w, h, &electrode, &ids}}, e);
    const std::string out = GetCapturedStdout();
    EXPECT_NE(out.find("  [OK] Valid continuous path exists between IO_0 and IO_1.\n"), std::string::npos);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[2].curvature, 0.0);
    EXPECT_EQ(r[2].dead_end, 0.0);
    EXPECT_DOUBLE_EQ(r[2].direction_x, 1.0);
    // Bin 2 covers columns 2 and 3; the centroid is the mean of the column indices, without a
    // half-pixel offset.
    EXPECT_DOUBLE_EQ(r[2].centroid_x, 2.5);
    EXPECT_EQ(r[1].dead_end, 1.0);
    EXPECT_EQ(r[0].dead_end, 1.0);  // no neighbours at all

    // Break the chain: the two islands and their closest gaps are listed.
    e.bins = {{-1, -1}, {10, 11}, {11, 12}, {20, 21}};
    CaptureStdout();
    compute_bin_directions({Bin_Layer_View{w, h, &electrode, &ids}}, e);
    const std::string open = GetCapturedStdout();
    EXPECT_NE(open.find("  [FATAL ERROR] OPEN CIRCUIT DETECTED.\n"), std::string::npos);
    EXPECT_NE(open.find("          [1] Physical Distance: 2.00 units\n"
                        "              Island A | Bin   2 -> { L:   11, R:   12 } Pos: (2.50, 0.00, 0.00)\n"
                        "              Island B | Bin   3 -> { L:   20, R:   21 } Pos: (4.50, 0.00, 0.00)\n\n"),
              std::string::npos)
        << open;
    EXPECT_NE(open.find("[2] Physical Distance: 4.00 units"), std::string::npos);
}

TEST(SegmentPairs, SmoothingAndEqualisationLimits) {
    std::vector<double> A{1.0, 2.0, 3.0}, B{4.0, 5.0, 6.0};
    const Segment_Records lengths{{1.0, 0}, {1.0, 0}, {0.0, 0}};
    smooth_segment_densities(A, B, lengths, {{-1, -1}, {-1, -1}, {-1, -1}});
    EXPECT_EQ(A, (std::vector<double>{1.0, 2.0, 0.0}));  // unconnected: unchanged, length 0 -> 0
    std::vector<double> C{1.0, 3.0}, D{0.0, 0.0};
    // Both segments touch node 5, and each moves a quarter of the difference of 2 towards the
    // other: 1 + 0.5 and 3 - 0.5.
    smooth_segment_densities(C, D, {{1.0, 0}, {1.0, 0}}, {{-1, 5}, {5, -1}});
    EXPECT_EQ(C, (std::vector<double>{1.5, 2.5}));

    // The first two values lie 8 % apart, but at equal capacitance the impedance sqrt(L/C) differs
    // by only about 3.9 %; between the second and third it differs by about 36 %.
    std::vector<Component_L> inductors{{1.0e-9, 0, 1}, {1.08e-9, 1, 2}, {2.0e-9, 2, 3}};
    std::vector<Component_C> capacitors{{1e-12, 0, -1}};
    equalize_segment_impedances({{0, 0}, {1, 0}, {2, 0}}, {{0, 0}}, inductors, capacitors);
    EXPECT_GT(inductors[0].value, 1.0e-9);  // pulled towards its neighbour, at most 5 %
    // The factor 1 + 1e-12 leaves room for rounding when the change ends exactly on the 5 % limit.
    EXPECT_LE(inductors[0].value, 1.05e-9 * (1 + 1e-12));
    EXPECT_GE(inductors[1].value, 0.95 * 1.08e-9 * (1 - 1e-12));
    EXPECT_EQ(inductors[2].value, 2.0e-9);  // no neighbour within 5 %

    Circuit c;
    c.capacitors.emplace_back(1e-12, 0, 1);
    c.capacitors.emplace_back(1e-12, 1, 2);
    const Segment_Pair_Relation same = classify_segment_pair(false, 0, 1, 999, c);
    EXPECT_TRUE(same.coincident && same.collinear && same.parallel);
    EXPECT_EQ(segment_pair_class(same), 2);
    // The same pair as above: raising the fourth argument from 999 to 1000 is enough to exclude
    // it.
    EXPECT_TRUE(classify_segment_pair(false, 0, 1, 1000, c).excluded);
    EXPECT_EQ(segment_pair_skip_code(classify_segment_pair(false, 0, 2, 1, c)), 3);
}
