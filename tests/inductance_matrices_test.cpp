#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "debug_output.h"
#include "inductance_elements.h"
#include "inductance_matrices.h"
#include "inductance_mutual.h"
#include "inductance_simulation.h"

namespace {

// A job with n root-only trees per list; tree i holds the field (i + 1, i, 0).
Inductance_Simulation job_with_trees(size_t n) {
    Inductance_Simulation job(2);
    for (size_t i = 0; i < n; ++i) {
        Bin_Octree t(1.0, V3d{});
        t.b_field[0] = V3d(static_cast<double>(i + 1), static_cast<double>(i), 0);
        t.anchor = V3d(static_cast<double>(i), 0, 0);
        job.free_trees.push_back(t);
        t.b_field[0] = t.b_field[0] * 0.5;
        job.eddy_trees.push_back(t);
    }
    return job;
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

}  // namespace

TEST(InductanceMatrices, FixMatrixReplacesMissingEntries) {
    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    const auto fixed = fix_matrix({{0, 1}, {NAN, 5}});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Fixing 0 0\n");
    EXPECT_EQ(fixed, (std::vector<std::vector<double>>{{5, 1}, {0, 5}}));

    testing::internal::CaptureStdout();
    const auto no_diagonal = fix_matrix({{0, NAN, 2}, {0, NAN, 3}, {1, 0, 0}});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(no_diagonal[0][1], 0.0);
    EXPECT_EQ(no_diagonal[1][0], 0.0);
    EXPECT_TRUE(std::isnan(no_diagonal[1][1]));
    EXPECT_EQ(no_diagonal[0][0], 0.0);
    EXPECT_EQ(no_diagonal[2][0], 1.0);
}

TEST(InductanceMatrices, FindStepIndex) {
    EXPECT_EQ(find_step_index({0.5, 1, 1}, 1), 1);
    EXPECT_EQ(find_step_index({0.5, 1, 1}, 2), -1);
    EXPECT_EQ(find_step_index({NAN}, NAN), -1);
}

TEST(InductanceMatrices, MatrixIsComputedOnceAndCached) {
    Inductance_Simulation job = job_with_trees(3);
    Inductance_Simulation progress_owner;
    testing::internal::CaptureStdout();
    const auto m = job.get_inductance_matrix(false, &progress_owner);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(progress_owner.progress, 3);
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j)
            EXPECT_EQ(m[i][j], job.free_trees[i].get_mutual_inductance(job.free_trees[j], 0.0));
    EXPECT_EQ(job.free_matrix, m);
    EXPECT_TRUE(job.eddy_matrix.empty());

    job.free_trees[1].b_field[0] = V3d(100, 0, 0);  // later changes do not reach the cache
    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    EXPECT_EQ(job.get_inductance_matrix(false, &progress_owner), m);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "get_inductance_matrix\n");
    EXPECT_EQ(progress_owner.progress, 3);

    testing::internal::CaptureStdout();
    const auto e = job.get_inductance_matrix(true, nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_NEAR(e[2][2], 0.25 * m[2][2], 1e-12 * m[2][2]);
}

TEST(InductanceMatrices, DelayBinnedMatrixIsCachedPerStep) {
    Inductance_Simulation job = job_with_trees(2);
    const double dt = 1e-12;
    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    const auto first = job.get_inductance_matrix_binned_by_dist(dt, nullptr);
    const auto again = job.get_inductance_matrix_binned_by_dist(dt, nullptr);
    job.get_inductance_matrix_binned_by_dist(NAN, nullptr);
    job.get_inductance_matrix_binned_by_dist(NAN, nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_of(out, "get_inductance_matrix_binned_by_dist dt 1e-12\n"), 2u);
    EXPECT_EQ(first, again);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0][1], get_mutual_inductance_by_delay(job.eddy_trees[0], job.eddy_trees[1], dt));
    EXPECT_EQ(job.delay_matrices.size(), 3u);
    EXPECT_EQ(job.delay_matrix_steps.size(), 3u);
}

TEST(InductanceMatrices, SelfInductancesAndTotals) {
    Inductance_Simulation one = job_with_trees(1);
    EXPECT_EQ(one.get_self_inductances(false), std::vector<double>{0.0});

    Inductance_Simulation job = job_with_trees(3);
    testing::internal::CaptureStdout();
    const auto self = job.get_self_inductances(false);
    const auto shared = job.get_self_inductances(true);  // one cache for both lists
    ASSERT_EQ(self.size(), 3u);
    EXPECT_EQ(self[0], 0.0);
    EXPECT_EQ(self[2], job.free_trees[2].get_mutual_inductance(job.free_trees[2], 0.0));
    EXPECT_EQ(shared, self);

    // With itself the diagonal terms count negative; with another job they do not.
    double diagonal = 0, off = 0;
    for (size_t i = 1; i < 3; ++i)
        for (size_t j = 1; j < 3; ++j) {
            const double f = job.free_trees[i].get_mutual_inductance(job.free_trees[j], 0.0);
            (i == j ? diagonal : off) += f;
        }
    const double with_itself = job.get_total_inductance(job, false);
    Inductance_Simulation other = job_with_trees(3);
    const double with_other = other.get_total_inductance(job, false);
    testing::internal::GetCapturedStdout();
    EXPECT_NEAR(with_itself, off - diagonal, 1e-9 * diagonal);
    EXPECT_NEAR(with_other, off + diagonal, 1e-9 * diagonal);
    ASSERT_EQ(job.total_inductances.size(), 3u);  // rows 1 and 2, then the total
    EXPECT_EQ(job.total_inductances.back().bin, 0u);
    EXPECT_EQ(job.get_total_inductance(other, false), with_itself);  // cached, whatever the job

    Inductance_Simulation lone = job_with_trees(1);
    EXPECT_EQ(lone.get_total_inductance(lone, true), 0.0);
    ASSERT_EQ(lone.total_inductances.size(), 1u);
    EXPECT_TRUE(lone.total_inductances[0].eddy);

    EXPECT_EQ(job.get_bin_mutual_inductance(1, other, 2, false),
              job.free_trees[1].get_mutual_inductance(other.free_trees[2], 0.0));
    EXPECT_EQ(job.get_bin_mutual_inductance(200, other, 2, false), 0.0);
}

// The nodes reached from the root.
size_t walk_nodes(const Bin_Octree& t) {
    size_t n = 0;
    std::vector<int32_t> stack{0};
    while (!stack.empty()) {
        const int32_t k = stack.back();
        stack.pop_back();
        ++n;
        if (t.first_child[static_cast<size_t>(k)] >= 0)
            for (int32_t c = 0; c < 8; ++c) stack.push_back(t.first_child[static_cast<size_t>(k)] + c);
    }
    return n;
}

// Trees refined around short filaments, some of them pruned by occlusion (nodes left in their
// vectors unreached), laid out for walking side by side in one piece of memory: each pair's
// entry is the walk over the two trees themselves, bit for bit.
TEST(InductanceMatrices, RefinedAndPrunedTreesGiveTheirOwnPairWalks) {
    const double px = 0.01;
    double root = px;
    while (root < 1000) root *= 2;
    Inductance_Simulation job(2);
    for (int i = 0; i < 4; ++i) {
        Bin_Octree t(root, V3d(-px / 2, -px / 2, -px / 2), false);
        for (int k = 0; k <= 2 * i; ++k)
            insert_current_element(V3d((k + 0.5) * px, 0.03 * i, 0), V3d(1, 0, 0), px, t, px, 0.01);
        t.anchor = V3d(0.01 * i, 0.03 * i, 0);
        job.free_trees.push_back(t);
        if (i % 2 == 1) {
            // A subtree cut off: fewer nodes reached than held.
            for (size_t k = 0; k < t.node_count(); ++k)
                if (t.depth[k] == 12 && t.first_child[k] >= 0) {
                    t.occlusion[k] = 1.0f;
                    break;
                }
            const size_t held = t.node_count();
            t.apply_occlusion();
            ASSERT_LT(walk_nodes(t), held);
        }
        job.eddy_trees.push_back(t);
    }
    // The walk trees laid out all at once, and in blocks of one tree (every pair across two
    // blocks but the tree with itself): the same walks, the direct walk's values.
    std::vector<std::vector<std::vector<std::vector<double>>>> delays;
    for (const size_t block_bytes : {size_t{0}, size_t{1}}) {
        Inductance_Simulation walked = job;
        walked.walk_block_bytes = block_bytes;
        testing::internal::CaptureStdout();
        const auto m = walked.get_inductance_matrix(true, nullptr);
        delays.push_back(walked.get_inductance_matrix_binned_by_dist(1e-12, nullptr));
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(m.size(), 4u);
        for (size_t i = 0; i < 4; ++i)
            for (size_t j = 0; j < 4; ++j)
                EXPECT_EQ(m[i][j], job.eddy_trees[i].get_mutual_inductance(job.eddy_trees[j], 0.0))
                    << i << " " << j << " blocks of " << block_bytes;
        for (size_t i = 0; i < 4; ++i) EXPECT_GT(m[i][i], 0.0) << i;
    }
    EXPECT_EQ(delays[0], delays[1]);
    for (size_t i = 0; i < 4; ++i)
        for (size_t j = 0; j < 4; ++j)
            EXPECT_EQ(delays[1][i][j], get_mutual_inductance_by_delay(job.eddy_trees[i], job.eddy_trees[j], 1e-12)) << i << " " << j;
}
