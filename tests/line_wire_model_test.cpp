#include <gtest/gtest.h>

#include <cmath>

#include "line_coupling_group.h"
#include "line_wire_model.h"

namespace {

Companion_State filled(double v, uint64_t n) {
    Companion_State s;
    s.VLout.assign(n, v);
    s.LIeq.assign(n, v);
    s.VX = v;
    s.CVeq = v;
    return s;
}

TEST(StateHistory, LevelsAreWindowMeans) {
    const State_History small(0, 3);
    EXPECT_EQ(small.levels.size(), 1u);
    EXPECT_EQ(small.ring.size(), 10u);
    EXPECT_EQ(small.ring[0].VLout.size(), 3u);

    State_History h(16, 2);
    EXPECT_EQ(h.levels.size(), 5u);
    EXPECT_EQ(h.ring.size(), 160u);
    for (int k = 1; k <= 40; ++k) h.push(filled(k, 2));
    // Level 0: the newest (40); level 1: mean of 39, 38; level 2: mean of 37 .. 34.
    EXPECT_NEAR(h.levels[0].CVeq, 40.0, 1e-12);
    EXPECT_NEAR(h.levels[1].CVeq, 38.5, 1e-12);
    EXPECT_NEAR(h.levels[2].LIeq[1], 35.5, 1e-12);
    EXPECT_NEAR(h.levels[3].VX, (33 + 26) / 2.0, 1e-12);

    // Delays on a log2 scale: x = 4 uses level 2 alone, x = 6 mixes levels 2 and 3.
    EXPECT_NEAR(state_at_delay(h.levels, 4).CVeq, h.levels[2].CVeq, 1e-12);
    const double f = std::log2(6.0) - 2;
    EXPECT_NEAR(state_at_delay(h.levels, 6).CVeq, (1 - f) * h.levels[2].CVeq + f * h.levels[3].CVeq, 1e-12);
    // A delay beyond the levels is held at the oldest pair instead of reading past the end.
    EXPECT_NEAR(state_at_delay(h.levels, 1e9).CVeq, h.levels[4].CVeq, 1e-12);

    State_History c(4, 1);
    EXPECT_EQ(change_at_delay(c, 1).CVeq, 0.0);
    c.push(filled(2.0, 1));
    EXPECT_NEAR(change_at_delay(c, 1).CVeq, 2.0, 1e-12);

    const Companion_State m = blend_midpoint(0, 1, 1, filled(4, 1), filled(8, 1));
    EXPECT_NEAR(m.CVeq, 3.0, 1e-12);  // 0.25 * 4 + 0.25 * 8
    EXPECT_EQ(blend_vectors(1, 2, {2, 4}, {6, 8}), (std::vector<double>{2, 3}));
}

TEST(StateHistory, ScalarDelayLine) {
    Scalar_Delay_Line d;
    d.set_tap(0, 4.0);
    double a = -1, b = -1;
    EXPECT_FALSE(d.tap(3, a, b));
    EXPECT_EQ(a, -1);
    for (int k = 1; k <= 64; ++k) d.push(k, -k);
    d.evaluate_taps();
    ASSERT_TRUE(d.tap(0, a, b));
    // Delay 4 reads level 2: the mean of the four samples before the three newest.
    EXPECT_NEAR(a, (61 + 60 + 59 + 58) / 4.0, 1e-9);
    EXPECT_NEAR(b, -a, 1e-9);
}

TEST(WireModel, SegmentsJunctionsAndNetlist) {
    Wire_Model one;
    testing::internal::CaptureStdout();
    EXPECT_EQ(one.add_far_field_segments({1e-9}, {1e-12}, {}, {}), 1u);
    testing::internal::GetCapturedStdout();
    const auto& n = one.netlist;
    ASSERT_EQ(n.components.size(), 4u);
    EXPECT_EQ(n.components[0].name, "R 0");
    EXPECT_EQ(n.components[0].from, n.find_node("0"));
    EXPECT_EQ(n.components[0].to, n.find_node("0middle"));
    EXPECT_EQ(n.components[1].to, n.find_node("1"));
    EXPECT_EQ(n.components[2].to, n.find_node("C far field 0"));
    EXPECT_EQ(n.components[3].name, "C far field 0");
    EXPECT_EQ(n.components[3].to, -1);
    ASSERT_EQ(one.nodes.size(), 2u);
    EXPECT_NEAR(one.nodes[0].segment_inductances[0], 0.5e-9, 1e-24);
    EXPECT_NEAR(one.nodes[0].capacitance, 0.5e-12, 1e-27);
    EXPECT_EQ(one.nodes[0].history.levels.size(), 2u);  // capacity 2 x 1 segment

    Wire_Model two;
    testing::internal::CaptureStdout();
    two.add_far_field_segments({1e-9, 1e-9}, {1e-12, 1e-12}, {{0, 1}}, {{true, false}});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(two.segments[0].end1_node, 0);
    EXPECT_EQ(two.segments[1].end2_node, 0);
    EXPECT_EQ(two.nodes.size(), 3u);  // net 0, then segment 0's second end and segment 1's first end
    // Segment 1: u = 0 (its first net), v a new node 2.
    EXPECT_EQ(two.netlist.components[4].from, two.netlist.find_node("0"));
    EXPECT_EQ(two.netlist.find_node("2") >= 0, true);

    // Coupling rows with nothing positive give no mean: not a number off the diagonal.
    two.segments[0].coupling_row = {0, -1};
    two.segments[1].coupling_row = {0, 0};
    two.compute_mean_coupling();
    EXPECT_EQ(two.mean_coupling[0][0], 0.0);
    EXPECT_TRUE(std::isnan(two.mean_coupling[0][1]));
    two.segments[0].coupling_row = {0, 0.5};
    two.segments[1].coupling_row = {0.25, 0};
    two.compute_mean_coupling();
    // Junction 1 holds segment 0, junction 2 segment 1: row 1 reads segment 0's row.
    EXPECT_NEAR(two.mean_coupling[1][2], 0.5, 1e-15);
    EXPECT_NEAR(two.mean_coupling[2][1], 0.25, 1e-15);

    two.repeat_strongest_segment(0, 0.0);
    EXPECT_EQ(two.nodes[0].segment_inductances.size(), 3u);
    EXPECT_EQ(two.nodes[0].state.LIeq.size(), 3u);
}

TEST(CouplingGroup, MembersAndTables) {
    const std::vector<Line_Record> lines{{2, 4, 6}, {1, 1, 1}};
    const Far_Field_Group empty({}, lines);
    EXPECT_TRUE(empty.h0.empty());
    EXPECT_EQ(empty.total, 0.0);
    EXPECT_EQ(empty.tables.count, 0u);
    const Far_Field_Group g({0, 0, 1}, lines);
    EXPECT_EQ(g.h0, (std::vector<double>{1, 1, 0.5}));
    EXPECT_EQ(g.h1, (std::vector<double>{2, 2, 0.5}));
    EXPECT_DOUBLE_EQ(g.total, 6.5);
    EXPECT_EQ(g.sized_d.size(), 3u);
    EXPECT_EQ(g.tables.tables.size(), 3u);
    EXPECT_THROW(Far_Field_Group({5}, lines), std::out_of_range);
}

}  // namespace
