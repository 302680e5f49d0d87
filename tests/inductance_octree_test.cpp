#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "debug_output.h"
#include "inductance_octree.h"

TEST(BinOctree, SplittingMakesEightChildrenAroundTheParent) {
    Bin_Octree t(2.0, V3d{});
    EXPECT_EQ(t.node_count(), 1u);
    EXPECT_DOUBLE_EQ(t.node_size(0), 2.0);
    t.split_node(0);
    ASSERT_EQ(t.node_count(), 9u);
    EXPECT_EQ(t.first_child[0], 1);
    EXPECT_EQ(t.center(1), V3d(-0.5, -0.5, -0.5));
    EXPECT_EQ(t.center(1 + 5), V3d(0.5, -0.5, 0.5));
    EXPECT_EQ(t.center(1 + 7), V3d(0.5, 0.5, 0.5));
    EXPECT_DOUBLE_EQ(t.node_size(8), 1.0);
    t.split_node(0);  // already split: unchanged
    EXPECT_EQ(t.node_count(), 9u);
    t.split_node(6);  // any leaf adds exactly eight
    EXPECT_EQ(t.node_count(), 17u);
    EXPECT_EQ(t.depth[16], 2u);
    EXPECT_EQ(t.center(9), t.center(6) - V3d(0.25, 0.25, 0.25));
}

TEST(BinOctree, FieldIsTheSumAlongThePath) {
    Bin_Octree t(2.0, V3d{});
    t.b_field[0] = V3d(1, 0, 0);
    EXPECT_EQ(field_at(t, V3d(100, -3, 7)), V3d(1, 0, 0));
    t.split_node(0);
    t.b_field[1 + 7] = V3d(0, 2, 0);
    t.b_field[1 + 0] = V3d(0, 0, 3);
    EXPECT_EQ(field_at(t, V3d(0.5, 0.5, 0.5)), V3d(1, 2, 0));
    EXPECT_EQ(field_at(t, V3d(0, 0, 0)), V3d(1, 2, 0));  // on the centre planes: upper octant
    EXPECT_EQ(field_at(t, V3d(-0.1, -0.1, -0.1)), V3d(1, 0, 3));
}

TEST(BinOctree, DeepSplitsWarnAndKeepExactEdges) {
    Bin_Octree t(1.0, V3d{});
    int64_t node = 0;
    for (int d = 0; d < 29; ++d) {
        testing::internal::CaptureStdout();
        t.split_node(node);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << d;
        node = t.first_child[static_cast<size_t>(node)];
    }
    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    t.split_node(node);  // depth 29 -> 30
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "CRITICAL WARNING: Depth 30 reached. Integer overflow imminent!\n");
    node = t.first_child[static_cast<size_t>(node)];
    testing::internal::CaptureStdout();
    t.split_node(node);
    t.split_node(t.first_child[static_cast<size_t>(node)]);
    testing::internal::GetCapturedStdout();
    const int64_t deepest = static_cast<int64_t>(t.node_count()) - 1;
    EXPECT_EQ(t.depth[static_cast<size_t>(deepest)], 32u);
    EXPECT_EQ(t.node_size(deepest), std::ldexp(1.0, -32));
    EXPECT_EQ(cells_per_edge(30), 1 << 30);
    EXPECT_EQ(cells_per_edge(31), 0);
}

TEST(BinOctree, FinestLeafCenterAveragesTheFinestLeaves) {
    Bin_Octree root_only(16.0, V3d(1, 2, 3));
    double size = 0;
    V3d point;
    root_only.finest_leaf_center(size, point);
    EXPECT_EQ(size, 16.0);
    EXPECT_EQ(point, V3d(1, 2, 3));

    Bin_Octree t(16.0, V3d{});
    t.split_node(0);
    t.split_node(1);      // depth-2 leaves under child 0
    t.split_node(9);      // depth 3 under octant 0 of child 0
    t.split_node(9 + 7);  // depth 3 ...
    t.split_node(17);     // depth 4 leaves: the finest, under node 17
    t.finest_leaf_center(size, point);
    EXPECT_EQ(size, 1.0);
    const V3d expected = t.center(17);
    EXPECT_NEAR(point.x, expected.x, 1e-12);
    EXPECT_NEAR(point.y, expected.y, 1e-12);
    EXPECT_NEAR(point.z, expected.z, 1e-12);
}

TEST(BinOctree, OcclusionScalesDownThePathAndPrunes) {
    Bin_Octree t(2.0, V3d{});
    t.split_node(0);
    for (auto& b : t.b_field) b = V3d(1, 1, 1);
    for (auto& a : t.aux_field) a = V3d(2, 0, 0);
    t.occlusion[0] = 0.5f;
    t.occlusion[3] = 0.5f;
    t.occlusion[4] = 1.0f;
    t.apply_occlusion();
    EXPECT_EQ(t.b_field[0], V3d(0.5, 0.5, 0.5));
    EXPECT_EQ(t.b_field[3], V3d(0.25, 0.25, 0.25));
    EXPECT_EQ(t.aux_field[3], V3d(0.5, 0, 0));
    EXPECT_EQ(t.b_field[2], V3d(0.5, 0.5, 0.5));
    EXPECT_EQ(t.b_field[4], V3d{});
    EXPECT_EQ(t.first_child[0], 1);

    // A whole subtree whose factor falls to 1e-6 is cut off at its root.
    Bin_Octree u(2.0, V3d{});
    u.split_node(0);
    u.b_field[1] = V3d(1, 0, 0);
    u.occlusion[0] = 1.0f;
    u.apply_occlusion();
    EXPECT_EQ(u.first_child[0], -1);
    EXPECT_EQ(field_at(u, V3d(-0.5, -0.5, -0.5)), V3d{});
}

TEST(BinOctree, PrintsItsBounds) {
    Bin_Octree t(4.0, V3d(1, 2, 3));
    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    t.print_bounds();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n=== OCTREE BOUNDS DEBUG ===\nCenter: 1, 2, 3\nSize:   4\nY-Range: [0 to 4]\n"
              "===========================\n\n");
}

// The eight-cube far-field test against the distance it stands for, on cubes at the limit of
// three reaches and a rounding step to either side of it, where the squared distance alone
// cannot decide.
TEST(BinOctree, EightCubesBeyondReachAsTheirDistanceSays) {
    const V3d p(0.1, -0.2, 0.05);
    const double e = 0.5, reach = 0.75;
    double x[8], y[8], z[8];
    int64_t far[8];
    // Along x the distance is |dx| - e/2; the limit is 3 * reach = 2.25.
    const double gap[8] = {2.25,
                           std::nextafter(2.25, 3.0),
                           std::nextafter(2.25, 0.0),
                           2.25 * (1 + 1e-10),
                           2.25 * (1 - 1e-10),
                           2.26,
                           1.0,
                           0.0};
    for (int k = 0; k < 8; ++k) {
        x[k] = p.x + (k % 2 ? -1 : 1) * (gap[k] + e / 2);
        y[k] = p.y + 0.01 * k;
        z[k] = p.z;
    }
    beyond_reach(p, x, y, z, e, reach, far);
    int decided_far = 0;
    for (int k = 0; k < 8; ++k) {
        const bool expected = distance_to_cube(p, V3d(x[k], y[k], z[k]), e) / reach > 3.0;
        EXPECT_EQ(far[k] != 0, expected) << k;
        decided_far += expected;
    }
    EXPECT_GT(decided_far, 0);
    EXPECT_LT(decided_far, 8);
}
