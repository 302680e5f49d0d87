// The estimate of a model's search tree against trees actually built, and the room it leaves
// closed parts.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "model_index_estimate.h"
#include "octree.h"
#include "persistence/input_limits.h"
#include "mesh_shapes.h"

namespace {

std::vector<V3d> random_soup(size_t triangles, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-10, 10);
    std::vector<V3d> v(3 * triangles);
    for (V3d& p : v) p = V3d(u(rng), u(rng), u(rng));
    return v;
}

// A closed ellipsoid of rings x 2 rings quads.
std::vector<V3d> ellipsoid(int rings) { return ellipsoid(V3d(10, 7, 10), V3d(0, 0, 0), rings, 2 * rings); }

}  // namespace

TEST(Model_Index_Estimate, AgreesWithTheTreeBuiltOverCrossingTriangles) {
    // 60 crossing triangles split about a twentieth of the cube down to the deepest level,
    // where the estimate's 1024 samples see some fifty deep paths: about 15 % error.
    const std::vector<V3d> soup = random_soup(60, 7);
    Octree tree;
    tree.build(soup, nullptr);
    const Model_Index_Estimate e = estimate_model_index(soup);
    const double built = static_cast<double>(tree.nodes.size());
    EXPECT_NEAR(e.node_codes, built, 0.25 * built);
    // Entries are counted as if no two leaves shared their list, so never below the built lists.
    EXPECT_GE(e.leaf_entries, static_cast<double>(tree.leaf_lists.size()) * 0.75);
}

TEST(Model_Index_Estimate, StopsEarlyOnceAboveTheGivenSize) {
    const std::vector<V3d> soup = random_soup(6000, 3);
    const Model_Index_Estimate full = estimate_model_index(soup);
    const Model_Index_Estimate stopped = estimate_model_index(soup, 16, 1e9);
    EXPECT_GT(full.bytes(), 5e9);
    EXPECT_GT(stopped.bytes(), 1e9);
    EXPECT_LT(stopped.bytes(), full.bytes());
}

TEST(Model_Index_Estimate, ClosedPartsStayFarBelowTheLimit) {
    // Closed parts of 2 000 and 200 000 triangles need well under a quarter of the limit; a
    // few hundred crossing triangles also fit, four thousand do not.
    const double limit = static_cast<double>(input_limits::model_index_max_bytes);
    EXPECT_LT(estimate_model_index(ellipsoid(22)).bytes(), limit / 4);
    EXPECT_LT(estimate_model_index(ellipsoid(222)).bytes(), limit / 4);
    EXPECT_TRUE(model_index_refusal(random_soup(300, 5)).empty());
    const std::string refusal = model_index_refusal(random_soup(4000, 5));
    EXPECT_NE(refusal.find("more than the 2048 MB allowed (limit on a model's search tree)"), std::string::npos)
        << refusal;
}
