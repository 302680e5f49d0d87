#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "debug_output.h"
#include "inductance_eddy_map.h"
#include "inductance_elements.h"
#include "inductance_field_kernels.h"
#include "inductance_followup.h"
#include "inductance_simulation.h"

namespace {

// A tree of root edge 2 split once: eight leaves of edge 1, each with field (1, 0, 0).
Bin_Octree split_tree() {
    Bin_Octree t(2.0, V3d{});
    t.split_node(0);
    for (int k = 1; k <= 8; ++k) t.b_field[static_cast<size_t>(k)] = V3d(1, 0, 0);
    t.anchor = V3d(0, 0, 5);
    return t;
}

// A map over the same root whose octant-7 cell has the given coverage at height 0.5.
Eddy_Current_Map map_covering_octant_7(float coverage) {
    Eddy_Current_Map m;
    m.cell_size = 1.0;
    m.root_edge = 2.0;
    m.root_center = V3d{};
    m.insert_point(V3d(0.5, 0.5, 0.5));
    m.coverage[8] = coverage;
    return m;
}

// A tree of root edge 1 refined to depth 6 around a trace along x at (y, z) = (0.1, 0), with a
// field in every node that varies from node to node.
Bin_Octree refined_tree() {
    Bin_Octree t(1.0, V3d{});
    for (size_t n = 0; n < t.node_count(); ++n) {
        const double e = t.node_size(static_cast<int64_t>(n));
        const V3d c = t.center(n);
        const bool near = std::fabs(c.y - 0.1) < e && std::fabs(c.z) < e && std::fabs(c.x) < 0.3;
        if (near && t.depth[n] < 6) t.split_node(static_cast<int64_t>(n));
    }
    for (size_t n = 0; n < t.node_count(); ++n) {
        const double k = static_cast<double>(n);
        t.b_field[n] = V3d(1.0 + std::sin(k), 0.5 * std::cos(3 * k), 0.25);
    }
    t.anchor = V3d(-0.2, 0.1, 0.0);
    return t;
}

// The eddy current's spread node by node with the point kernels: from the root down, a node
// takes the field where it is no larger than the eddy current's cell, a leaf, or farther from
// it than three of their edges together.
void spread_point_by_point(Bin_Octree& t, int64_t a, double x, double h) {
    const size_t ai = static_cast<size_t>(a);
    const V3d B = t.b_field[ai];
    const double A = t.node_size(a);
    const V3d E(t.center(ai).x, t.center(ai).y, h);
    const V3d n = h > t.anchor.z ? V3d(0, 0, -1) : V3d(0, 0, 1);
    const V3d K = V3d::normalized(V3d::cross(n, B)) * (2.0 * x * B.length() * A * A);
    t.b_field[ai] *= 1.0 - x;
    t.occlusion[ai] = static_cast<float>(std::min(1.0, static_cast<double>(t.occlusion[ai]) + x));
    std::vector<int64_t> stack{0};
    while (!stack.empty()) {
        const int64_t j = stack.back();
        stack.pop_back();
        if (j == a) continue;
        const size_t ji = static_cast<size_t>(j);
        const double e = t.node_size(j);
        if (A >= e || t.is_leaf(j) || distance_to_cube(E, t.center(ji), e) / (A + e) > 3.0) {
            const double w = sphere_visibility(t.anchor, E, 0.866025 * A, t.center(ji), 0.866025 * e / 3);
            t.occlusion[ji] = static_cast<float>(std::min(1.0, t.occlusion[ji] + (w < 1 ? 1.0 : 1.0 - w)));
            t.b_field[ji] += regularized_element_field(E, K, t.center(ji), A) * 0.07957747154594767;
        } else {
            for (int k = 0; k < 8; ++k) stack.push_back(t.first_child[ji] + k);
        }
    }
}

}  // namespace

TEST(InductanceFollowup, ProgressMaximaAndTheirFirstMessage) {
    Inductance_Simulation sim;
    sim.free_trees.resize(4);
    sim.eddy_trees.resize(2);
    Inductance_Eddy_Current_Contributions eddy(&sim, nullptr);
    Inductance_Final_Extraction final_job(&sim, 1e-12);
    Inductance_Eddy_Current_Contributions no_sim;
    Inductance_Final_Extraction no_sim_final;
    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    EXPECT_EQ(eddy.get_progress_max(), 4);
    EXPECT_EQ(eddy.get_progress_max(), 4);
    EXPECT_EQ(final_job.get_progress_max(), 8);
    EXPECT_EQ(no_sim.get_progress_max(), 512);
    EXPECT_EQ(no_sim_final.get_progress_max(), 1024);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "bins to check 4\nbins to check 4\n");
    EXPECT_EQ(Inductance_Clear_Poses_Inside_Conductor(&sim).get_progress_max(), 0);
}

TEST(InductanceFollowup, ClearPosesZeroesTheFieldAtEachPose) {
    Inductance_Simulation sim;
    sim.eddy_trees.assign(2, split_tree());
    for (int i = 0; i < 2050; ++i) sim.poses.push_back({1, V3d(0.6, 0.6, 0.6)});
    sim.poses.push_back({7, V3d(0, 0, 0)});  // a bin without a tree is passed over
    Inductance_Clear_Poses_Inside_Conductor job(&sim);
    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    EXPECT_EQ(job.run(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "no  1 max_no 2051\nno  1025 max_no 2051\nno  2049 max_no 2051\n");
    EXPECT_TRUE(job.done);
    EXPECT_EQ(field_at(sim.eddy_trees[1], V3d(0.6, 0.6, 0.6)), V3d{});
    EXPECT_EQ(field_at(sim.eddy_trees[1], V3d(-0.6, 0.6, 0.6)), V3d(1, 0, 0));
    EXPECT_EQ(field_at(sim.eddy_trees[0], V3d(0.6, 0.6, 0.6)), V3d(1, 0, 0));
}

TEST(InductanceFollowup, FullCoverageCancelsAndPrunesALeaf) {
    Inductance_Simulation sim;
    sim.eddy_trees.assign(1, split_tree());
    sim.free_trees.assign(1, split_tree());
    Eddy_Current_Map map = map_covering_octant_7(2.0f);
    Inductance_Eddy_Current_Contributions job(&sim, &map);
    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    EXPECT_EQ(job.run(), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("[Eddy] Starting Size-Sorted Processing", 0), 0u);
    EXPECT_NE(out.find("[Eddy] at bin 0 of 1\n"), std::string::npos);
    EXPECT_NE(out.find("Total Interactions:       1\n"), std::string::npos);
    const Bin_Octree& t = sim.eddy_trees[0];
    EXPECT_EQ(t.b_field[8], V3d{});
    EXPECT_EQ(t.occlusion[8], 1.0f);
    EXPECT_EQ(job.applied_cancellations, 1);
    EXPECT_DOUBLE_EQ(job.cancelled_total, 1.0);
    // The free tree had no occlusion: the occlusion pass leaves it as it was.
    EXPECT_EQ(sim.free_trees[0].b_field[8], V3d(1, 0, 0));
}

// Shares of 0.001 and below are not worth an eddy current (0.001 itself is no float).
TEST(InductanceFollowup, CancellationThreshold) {
    const struct {
        float coverage;
        bool applied;
    } cases[] = {{std::nextafter(0.001f, 0.0f), false}, {0.0011f, true}, {0.0f, false}};
    for (const auto& c : cases) {
        Inductance_Simulation sim;
        sim.eddy_trees.assign(1, split_tree());
        Eddy_Current_Map map = map_covering_octant_7(c.coverage);
        Inductance_Eddy_Current_Contributions job(&sim, &map);
        testing::internal::CaptureStdout();
        job.apply_eddy_cancellation(0);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(job.applied_cancellations.load() == 1, c.applied) << c.coverage;
        if (!c.applied) {
            const Bin_Octree reference = split_tree();
            EXPECT_EQ(sim.eddy_trees[0].b_field, reference.b_field);
            EXPECT_EQ(sim.eddy_trees[0].occlusion, reference.occlusion);
        }
    }
}

TEST(InductanceFollowup, EddyCurrentFlowsAcrossTheFieldOnTheSurface) {
    // Field (1, 0, 0) at leaf 1 (octant 0). Below the anchor the surface normal points up,
    // n x B = (0, 1, 0); above it, down. The eddy field at a node moved along +x from the
    // leaf is K x r: opposite in sign for the two normals.
    for (double t : {-0.5, 6.0}) {
        Bin_Octree tree = split_tree();
        tree.b_field[2] = V3d{};
        apply_eddy_current(tree, 1, 0.5, t);
        EXPECT_EQ(tree.b_field[1], V3d(0.5, 0, 0));
        EXPECT_FLOAT_EQ(tree.occlusion[1], 0.5f);
        // Node 2 (octant 1) lies one edge along +x: K = +-y, r = +x -> field along -+z.
        const double sign = t > tree.anchor.z ? -1.0 : 1.0;
        EXPECT_EQ(std::signbit(tree.b_field[2].z), sign > 0) << t;
        EXPECT_NE(tree.b_field[2].z, 0.0);
    }
    Bin_Octree plain = split_tree();
    apply_eddy_current(plain, 1, 0.25);  // height of the leaf's own centre
    EXPECT_EQ(plain.b_field[1], V3d(0.75, 0, 0));
}

// The spread judges and fills eight sibling nodes at once and asks the point kernels only where
// a node is partly hidden or near the eddy current: every node must end as the point kernels
// make it, bit for bit. Leaves of every size, heights on both sides of the anchor, on the
// trace and far from the tree (where the root itself takes the field).
TEST(InductanceFollowup, EddyCurrentSpreadsAsThePointKernelsMakeIt) {
    const Bin_Octree start = refined_tree();
    std::vector<int64_t> leaves;
    for (size_t n = 0; n < start.node_count(); ++n)
        if (start.is_leaf(static_cast<int64_t>(n))) leaves.push_back(static_cast<int64_t>(n));
    ASSERT_GT(leaves.size(), 500u);
    const int64_t finest = *std::max_element(leaves.begin(), leaves.end());
    const struct {
        int64_t leaf;
        double x, height;
    } cases[] = {{finest, 0.5, 0.004},  {finest, 1.0, -0.004},         {leaves[leaves.size() / 2], 0.3, 0.01},
                 {leaves[3], 0.7, 0.2}, {leaves[leaves.size() / 3], 0.2, 40.0}, {leaves.back(), 0.9, -0.0}};
    int hidden = 0, near = 0;
    for (const auto& c : cases) {
        Bin_Octree spread = start, reference = start;
        apply_eddy_current(spread, c.leaf, c.x, c.height);
        spread_point_by_point(reference, c.leaf, c.x, c.height);
        size_t differing = 0;
        for (size_t n = 0; n < start.node_count(); ++n)
            if (!(spread.b_field[n] == reference.b_field[n]) || spread.occlusion[n] != reference.occlusion[n])
                ++differing;
        EXPECT_EQ(differing, 0u) << "leaf " << c.leaf << " height " << c.height;
        for (size_t n = 0; n < start.node_count(); ++n) {
            hidden += reference.occlusion[n] == 1.0f && static_cast<int64_t>(n) != c.leaf;
            const V3d r = reference.center(n) - V3d(reference.center(static_cast<size_t>(c.leaf)).x,
                                                     reference.center(static_cast<size_t>(c.leaf)).y, c.height);
            near += reference.b_field[n] != start.b_field[n] && r.length() < 3.5 * start.node_size(c.leaf);
        }
    }
    // The cases reach the point kernels' own branches too: hidden nodes and softened fields.
    EXPECT_GT(hidden, 0);
    EXPECT_GT(near, 0);
}

TEST(InductanceFollowup, FinalExtractionFillsTheCaches) {
    Inductance_Simulation sim;
    for (int i = 0; i < 3; ++i) {
        Bin_Octree t(1.0, V3d{});
        t.b_field[0] = V3d(1.0 + i, 0, 0);
        sim.free_trees.push_back(t);
        sim.eddy_trees.push_back(t);
    }
    Inductance_Final_Extraction job(&sim, 1e-12);
    testing::internal::CaptureStdout();
    EXPECT_EQ(job.run(), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(sim.final_extraction_done);
    EXPECT_TRUE(job.done);
    EXPECT_EQ(job.progress, 9);
    EXPECT_EQ(sim.free_matrix.size(), 3u);
    EXPECT_EQ(sim.eddy_matrix.size(), 3u);
    EXPECT_EQ(sim.delay_matrix_steps, std::vector<double>{1e-12});
}
