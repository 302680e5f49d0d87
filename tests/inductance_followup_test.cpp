#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "debug_output.h"
#include "inductance_eddy_map.h"
#include "inductance_elements.h"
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
