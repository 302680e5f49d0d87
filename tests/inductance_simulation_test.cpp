#include <gtest/gtest.h>

#include "inductance_simulation.h"

TEST(InductanceSimulation, NewJobHasDefaultsAndCopiesDeep) {
    Inductance_Simulation job(7);
    EXPECT_EQ(job.electrode, 7);
    EXPECT_EQ(job.world, nullptr);
    EXPECT_FALSE(job.done);
    EXPECT_EQ(job.get_progress_max(), 1000);
    job.free_trees.emplace_back(2.0, V3d{});
    job.neighbour_corrections[{1, 2}] = 3.0;
    Inductance_Simulation copy(job);
    copy.free_trees[0].split_node(0);
    EXPECT_EQ(job.free_trees[0].node_count(), 1u);
    EXPECT_EQ(copy.free_trees[0].node_count(), 9u);
    EXPECT_EQ(copy.neighbour_corrections.at({1, 2}), 3.0);
}

TEST(InductanceSimulation, RunWithoutWorldFinishesWithoutComputing) {
    Inductance_Simulation job;
    EXPECT_EQ(job.run(), -1);
    EXPECT_TRUE(job.done);
    EXPECT_TRUE(job.free_trees.empty());
}
