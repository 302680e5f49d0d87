/*
 * Checks the octree over a triangle mesh against slow reference answers that loop over every
 * triangle. Meshes are either random soups or closed ellipsoids, built directly into an Octree or
 * passed through a Model's run(), which also classifies the empty leaves as inside or outside.
 * Queries for distance, rays, nearest face and insideness must then match the references, also
 * from several threads and for different leaf sizes. Two cases walk the node codes themselves and
 * recompute what each leaf should hold. The generators have fixed seeds, and each case draws from
 * its own in sequence, so adding a draw changes the later points of that case.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <thread>

#include "mesh_shapes.h"
#include "model.h"
#include "octree.h"
#include "triangle_kernels.h"

namespace {

// The first corner lies in the cube from -1 to 1 and the other two within 0.3 of it on each axis,
// so vertices can reach 1.3. The triangles stay small against the mesh, which makes the tree
// split, and they may cross one another.
std::vector<V3d> random_soup(std::mt19937_64& rng, int triangles) {
    std::uniform_real_distribution<double> u(-1.0, 1.0), small(-0.3, 0.3);
    std::vector<V3d> v;
    for (int t = 0; t < triangles; ++t) {
        const V3d a(u(rng), u(rng), u(rng));
        v.insert(v.end(), {a, a + V3d(small(rng), small(rng), small(rng)), a + V3d(small(rng), small(rng), small(rng))});
    }
    return v;
}

// Compares squared distances and takes one root at the end. With no triangles it returns the root
// of DBL_MAX, not DBL_MAX as the tree does, so it is no reference for an empty mesh.
double brute_distance(const std::vector<V3d>& v, const V3d& p) {
    double best = DBL_MAX;
    for (size_t t = 0; t + 2 < v.size(); t += 3)
        best = std::min(best, point_triangle_distance_squared(p, v[t], v[t + 1], v[t + 2]));
    return std::sqrt(best);
}

// A miss is triangle -1 at DBL_MAX. A negative intersection result counts as no hit, and the
// strict comparison keeps the lowest triangle index when two are equally near.
Ray_Hit brute_ray(const std::vector<V3d>& v, const V3d& o, const V3d& d) {
    Ray_Hit best{-1, DBL_MAX};
    for (size_t t = 0; t + 2 < v.size(); t += 3) {
        const double h = ray_triangle_intersection(v[t], v[t + 1], v[t + 2], o, d, 10000.0);
        if (h >= 0 && h < best.distance) best = {static_cast<int32_t>(t / 3), h};
    }
    return best;
}

// A point counts as inside when all six axis rays hit something, so a single miss settles it. That
// agrees with true insideness for a convex solid; in a soup it only says that triangles lie in all
// six directions.
bool brute_six_ray(const std::vector<V3d>& v, const V3d& q) {
    const V3d dirs[6] = {V3d(1, 0, 0), V3d(-1, 0, 0), V3d(0, 1, 0), V3d(0, -1, 0), V3d(0, 0, 1), V3d(0, 0, -1)};
    for (const V3d& d : dirs)
        if (brute_ray(v, q, d).triangle < 0) return false;
    return true;
}

// Three independent normal values give a direction with no preferred axis, whereas normalizing a
// point drawn from a cube would favour its corners.
V3d random_unit(std::mt19937_64& rng) {
    std::normal_distribution<double> n;
    return V3d::normalized(V3d(n(rng), n(rng), n(rng)));
}

// A model holding a triangle soup in inches, prepared as a user's model is.
Model prepared_model(const std::vector<V3d>& v) {
    Model m;
    m.units_inches = true;
    std::vector<V3d> normals;
    // One normal per triangle, taken from its winding and left unnormalized, so run() receives
    // lengths that vary with the triangle's area.
    for (size_t t = 0; t + 2 < v.size(); t += 3)
        normals.push_back(V3d::cross(v[t + 1] - v[t], v[t + 2] - v[t]));
    *m.loaded_vertices = v;
    *m.loaded_normals = normals;
    // Captures what run() prints to keep it out of the test output. Each capture must be ended by
    // fetching it before another can start.
    testing::internal::CaptureStdout();
    m.run();
    testing::internal::GetCapturedStdout();
    return m;
}

}  // namespace

TEST(Octree, SingleTriangleIsTheRootLeaf) {
    Octree tree;
    tree.build({V3d(0, 0, 0), V3d(1, 0, 0), V3d(0, 1, 0)}, nullptr);
    // With no nodes stored the root itself is the leaf, so a walk has to begin at root_code() and
    // not at the first node.
    EXPECT_EQ(tree.root_code(), 0x80000000u);
    EXPECT_TRUE(tree.nodes.empty());
}

TEST(Octree, EmptyMeshFindsNothing) {
    Octree tree;
    tree.build({}, nullptr);
    bool outside = false;
    // Each query has its own sign for nothing found: triangle -1, distance DBL_MAX, or a last hit
    // of -1.
    EXPECT_EQ(tree.cast_ray(V3d(0, 0, 0), V3d(1, 0, 0), {}).triangle, -1);
    EXPECT_EQ(tree.distance(V3d(0, 0, 0), {}, outside), DBL_MAX);
    EXPECT_EQ(tree.checked_last_hit_distance(V3d(0, 0, 0), V3d(1, 0, 0), {}), -1.0);
}

// A node with at most eight triangles within reach is a leaf; more than eight that lie closer
// together than the finest cell split down to the deepest level and share one run there.
TEST(Octree, CloseTrianglesShareOneRunAtTheDeepestLevel) {
    for (const int count : {2, 8, 9}) {
        std::vector<V3d> v;
        for (int k = 0; k < count; ++k) {
            // Nine triangles span only 8e-5 in z. Even a cube of side 1 halved ten times leaves
            // cells of about 1e-3, so splitting can never separate them.
            const double z = 1e-5 * k;
            v.insert(v.end(), {V3d(0, 0, z), V3d(1, 0, z), V3d(0, 1, z)});
        }
        Octree tree;
        tree.build(v, nullptr);
        Octree::Statistics stats;
        tree.count_nodes(tree.root_code(), stats);
        std::vector<int32_t> all;
        for (int k = 0; k < count; ++k) all.push_back(k);
        // A run in leaf_lists ends with -1, so eight triangles take nine entries.
        all.push_back(-1);
        if (count <= 8) {
            EXPECT_EQ(stats.max_depth, 1u) << count;  // the root alone
            EXPECT_TRUE(tree.nodes.empty()) << count;
            EXPECT_EQ(tree.root, 0) << count;
        } else {
            EXPECT_EQ(stats.max_depth, 11u) << count;  // root at depth 0 plus ten levels
        }
        // Must come before the comparison, which would otherwise read past the end of a short
        // list. More entries are allowed, since a split tree can store further runs after the
        // first.
        ASSERT_GE(tree.leaf_lists.size(), all.size()) << count;
        EXPECT_EQ(std::vector<int32_t>(tree.leaf_lists.begin(), tree.leaf_lists.begin() + all.size()), all) << count;
    }
}

TEST(Octree, ProgressOfABuildFullToDepthThree) {
    struct Job : Threadable_Object {
        int run() override { return -1; }
        int get_progress_max() override { return 4096; }
    } job;
    std::mt19937_64 rng(3);
    Octree tree;
    tree.build(random_soup(rng, 400), &job);
    // The build alone stops short of the maximum of 4096 both here and for the single triangle, so
    // a full count is not the sign that a build has ended.
    EXPECT_EQ(job.progress.load(), 2048);
    Job single;
    Octree one;
    one.build({V3d(0, 0, 0), V3d(1, 0, 0), V3d(0, 1, 0)}, &single);
    EXPECT_EQ(single.progress.load(), 512);
}

TEST(Octree, DistanceAndRaysAgreeWithBruteForceOnRandomSoups) {
    std::mt19937_64 rng(11);
    // Wider than the soup, so some points fall outside the root cube and both branches below are
    // reached.
    std::uniform_real_distribution<double> u(-1.6, 1.6);
    for (int mesh = 0; mesh < 4; ++mesh) {
        const std::vector<V3d> v = random_soup(rng, 60 + 40 * mesh);
        Octree tree;
        tree.build(v, nullptr);
        for (int k = 0; k < 400; ++k) {
            const V3d p(u(rng), u(rng), u(rng));
            bool outside;
            // This call also sets `outside`, which the ray check below relies on. The distance
            // itself must be right even for points outside the cube.
            ASSERT_NEAR(tree.distance(p, v, outside), brute_distance(v, p), 1e-12) << "mesh " << mesh << " k " << k;
            const V3d d = random_unit(rng);
            const Ray_Hit fast = tree.cast_ray(p, d, v);
            if (outside) {
                EXPECT_EQ(fast.triangle, -1);  // a ray starting outside the root cube finds nothing
                continue;
            }
            const Ray_Hit slow = brute_ray(v, p, d);
            // Hit or miss is compared first, because a miss has no meaningful distance. The
            // triangle index is not compared, so either of two equally near triangles will do.
            ASSERT_EQ(fast.triangle < 0, slow.triangle < 0) << "mesh " << mesh << " k " << k;
            if (slow.triangle >= 0) {
                ASSERT_NEAR(fast.distance, slow.distance, 1e-12);
            }
        }
    }
}

TEST(Octree, AxisRaysAndNearestFaceAgreeWithBruteForce) {
    std::mt19937_64 rng(5);
    const std::vector<V3d> v = random_soup(rng, 150);
    Octree tree;
    tree.build(v, nullptr);
    std::vector<V3d> normals;
    for (size_t t = 0; t < v.size(); t += 3) normals.push_back(V3d::normalized(V3d::cross(v[t + 1] - v[t], v[t + 2] - v[t])));
    // There is no branch for points outside the root cube here. If this range were widened past
    // the cube, rays that brute force sees hitting the mesh would find nothing in the tree and
    // fail.
    std::uniform_real_distribution<double> u(-1.2, 1.2);
    const V3d axes[6] = {V3d(1, 0, 0), V3d(-1, 0, 0), V3d(0, 1, 0), V3d(0, -1, 0), V3d(0, 0, 1), V3d(0, 0, -1)};
    for (int k = 0; k < 300; ++k) {
        const V3d p(u(rng), u(rng), u(rng));
        for (const V3d& d : axes) {
            const Ray_Hit fast = tree.cast_ray(p, d, v), slow = brute_ray(v, p, d);
            ASSERT_EQ(fast.triangle < 0, slow.triangle < 0);
            if (slow.triangle >= 0) {
                ASSERT_NEAR(fast.distance, slow.distance, 1e-12);
            }
        }
        uint32_t face = 0;
        double dist;
        const V3d n = tree.nearest_face(p, v, normals, face, dist);
        ASSERT_NEAR(dist, brute_distance(v, p), 1e-12);
        const V3d p0 = v[3 * face];
        // With p 0.3 above a triangle in the plane z = 0, the normal comes back as (0, 0, -1) and
        // the dot product is -0.3. The small allowance is for points on the plane.
        EXPECT_LE(V3d::dot(p - p0, n), 1e-12);  // points from p's side into the surface
    }
}

TEST(Octree, LastHitThroughAClosedSolidIsTheFarSide) {
    // Flat facets lie slightly within the true sphere: steps of 15 degrees lose about 1 -
    // cos(7.5°) = 0.009 in each direction, which the tolerance of 0.03 covers. The small y and z
    // offsets below keep the rays off the vertices at (-1, 0, 0) and (1, 0, 0).
    const std::vector<V3d> v = ellipsoid(V3d(1, 1, 1), V3d(0, 0, 0), 12, 24);
    Octree tree;
    tree.build(v, nullptr);
    // From outside the cube the walk steps in; from inside it reports the far wall.
    EXPECT_NEAR(tree.last_hit_distance(V3d(-5, 0.01, 0.02), V3d(1, 0, 0), v), 6.0, 0.03);
    EXPECT_NEAR(tree.last_hit_distance(V3d(0, 0.01, 0.02), V3d(1, 0, 0), v), 1.0, 0.03);
    EXPECT_EQ(tree.last_hit_distance(V3d(0, 3, 0), V3d(1, 0, 0), v), -1.0);
    // A ray lying in a triangle's plane from a point on it still ends.
    const std::vector<V3d> flat = {V3d(0, 0, 0), V3d(1, 0, 0), V3d(0, 1, 0)};
    Octree f;
    f.build(flat, nullptr);
    // The ray leaves the triangle at x = 0.8, a distance of 0.6. The bound admits that as well as
    // the -1 of a miss; what matters is that the walk returns.
    EXPECT_LT(f.last_hit_distance(V3d(0.2, 0.2, 0), V3d(1, 0, 0), flat), 1.0);
}

TEST(Octree, InsideTestsAgreeWithBruteForceOnRandomSolids) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> r(0.3, 1.5), a(0, 3.0);
    for (int mesh = 0; mesh < 2; ++mesh) {
        const std::vector<V3d> v = ellipsoid(V3d(r(rng), r(rng), r(rng)), V3d(a(rng), -a(rng), a(rng)), 6 + 2 * mesh,
                                             8 + 4 * mesh, a(rng));
        const Model m = prepared_model(v);
        ASSERT_TRUE(m.is_closed);
        // The queries use the model's own coordinates, so the reference must read the prepared
        // vertices the tree was built from, not the list passed in.
        const std::vector<V3d>& pv = *m.vertices;
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        // Taking 0.6 of the full size reaches 1.2 times the box's half extent, so points fall on
        // both sides of the surface. A smooth ellipsoid fills about 0.52 / 1.73, or 30 %, of that
        // volume, some 90 of 300 points; the faceted one fills somewhat less.
        const V3d centre = (m.box_min + m.box_max) * 0.5, half = (m.box_max - m.box_min) * 0.6;
        int inside_count = 0;
        for (int k = 0; k < 300; ++k) {
            const V3d q = centre + V3d(u(rng) * half.x, u(rng) * half.y, u(rng) * half.z);
            const bool expected = brute_six_ray(pv, q);
            inside_count += expected;
            ASSERT_EQ(m.is_point_inside_local(q, -1), expected) << "mesh " << mesh << " k " << k;
            ASSERT_EQ(m.is_point_inside_fast(q), expected) << "mesh " << mesh << " k " << k;
            // The model has its default placement, so world and local coordinates coincide and the
            // same q can be given to all three tests.
            ASSERT_EQ(m.is_point_inside(q), expected);
        }
        // Both bounds guard the comparison: a mesh with nearly all points on one side would hardly
        // test anything.
        EXPECT_GT(inside_count, 30);
        EXPECT_LT(inside_count, 270);
    }
}

TEST(Octree, ClassifyingTwiceChangesNoCode) {
    const Model m = prepared_model(ellipsoid(V3d(1, 2, 1), V3d(0, 0, 0), 8, 12));
    // Copies the tree itself, not the shared pointer, so that classifying again leaves the model's
    // own tree as the untouched reference.
    Octree copy = *m.octree;
    copy.classify_empty_leaves(m);
    EXPECT_EQ(copy.nodes, m.octree->nodes);
    EXPECT_EQ(copy.root, m.octree->root);
    size_t classified = 0, unclassified = 0;
    for (int32_t c : copy.nodes) {
        classified += Octree::is_classified_code(static_cast<uint32_t>(c));
        unclassified += Octree::is_empty_code(static_cast<uint32_t>(c)) && !Octree::is_classified_code(static_cast<uint32_t>(c));
    }
    EXPECT_GT(classified, 0u);
    // run() must already have classified every empty leaf among the nodes; otherwise the second
    // pass would have had codes to change.
    EXPECT_EQ(unclassified, 0u);
}

TEST(Octree, QueriesFromManyThreadsAgreeWithOneThread) {
    const Model m = prepared_model(ellipsoid(V3d(1, 0.7, 0.5), V3d(0.2, 0, 0), 8, 12, 0.4));
    std::mt19937_64 rng(9);
    std::uniform_real_distribution<double> u(-1.3, 1.3);
    std::vector<V3d> points(600);
    for (V3d& p : points) p = V3d(u(rng), u(rng), u(rng));
    struct Answer {
        bool inside;
        double distance;
        double first_hit;
    };
    auto ask = [&](size_t i) {
        bool outside;
        uint32_t face;
        const double d = m.surface_distance(points[i], outside);
        // The normal is not compared. The call is there so that this query, too, runs alongside
        // the others.
        m.surface_normal_at(points[i], face);
        return Answer{m.is_point_inside(points[i]), d, m.ray_first_hit_distance(points[i], V3d(0, 0, 1))};
    };
    std::vector<Answer> expected(points.size());
    // The reference answers are finished before the first thread starts, and afterwards the
    // threads only read them.
    for (size_t i = 0; i < points.size(); ++i) expected[i] = ask(i);
    std::vector<std::thread> threads;
    // One int per thread, so no two threads write the same element. A vector<bool> would pack the
    // flags into shared words and make those writes race.
    std::vector<int> mismatches(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Starting points 0 to 7 with a step of 3 make the threads overlap: point 9, for
            // example, is asked by threads 0, 3 and 6.
            for (size_t i = static_cast<size_t>(t); i < points.size(); i += 3) {
                const Answer a = ask(i);
                // Exact comparison of the doubles is intended: the same query on unchanged data
                // has to give the same result on any thread.
                mismatches[t] += a.inside != expected[i].inside || a.distance != expected[i].distance ||
                                 a.first_hit != expected[i].first_hit;
            }
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0);
}

// The inside flag of each classified empty leaf is the six-ray answer at the leaf's centre,
// for a closed solid and for an open soup (where the rays decide alone).
TEST(Octree, ClassifiedLeavesCarryTheSixRayAnswerAtTheirCentre) {
    std::mt19937_64 rng(11);
    // True only for the first mesh, the ellipsoid. The soup need not have any inside leaf, so that
    // check is skipped for it.
    bool closed = true;
    for (const auto& v : {ellipsoid(V3d(1, 0.6, 0.8), V3d(0.3, -0.2, 0.1), 8, 10, 0.3), random_soup(rng, 200)}) {
        const Model m = prepared_model(v);
        const Octree& tree = *m.octree;
        const std::vector<V3d>& pv = *m.vertices;
        struct Frame {
            uint32_t code;
            V3d low;
            double size;
        };
        // Codes carry neither position nor size, so the walk derives them, starting from the root
        // cube's low corner and side.
        std::vector<Frame> stack{{tree.root_code(), tree.min_corner, tree.side}};
        size_t checked = 0, inside = 0;
        while (!stack.empty()) {
            const Frame f = stack.back();
            stack.pop_back();
            const double h = f.size / 2;
            // A code from internal_flag upwards is an inner node whose low bits give the index of
            // the first of eight consecutive children. Bits 0, 1 and 2 of the child number select
            // the upper half in x, y and z, so child 5 is shifted by h in x and z.
            if (f.code >= Octree::internal_flag) {
                for (uint32_t i = 0; i < 8; ++i)
                    stack.push_back({tree.code_at((f.code & Octree::child_mask) + i),
                                     V3d(f.low.x + h * (i & 1), f.low.y + h * ((i >> 1) & 1), f.low.z + h * ((i >> 2) & 1)),
                                     h});
            } else if (Octree::is_classified_code(f.code)) {
                // The leaf's centre is half its side from the low corner on each axis. Moving this
                // point would break the comparison near surfaces, where the answer can differ
                // within reach of one cell.
                const bool expected = brute_six_ray(pv, f.low + V3d(h, h, h));
                ASSERT_EQ((f.code & Octree::inside_bit) != 0, expected) << "leaf at " << f.low.x << " " << f.low.y;
                ++checked;
                inside += expected;
            }
        }
        EXPECT_GT(checked, 100u);
        if (closed) {
            EXPECT_GT(inside, 0u);
        }
        closed = false;
    }
}

// Trees of one triangle per leaf (what older project files store) and of the present leaf rule
// give the same answers: inside marks, distances, first hits, all as brute force gives them.
TEST(Octree, FineAndCoarseLeafRulesAnswerAlike) {
    Model m = prepared_model(ellipsoid(V3d(1, 0.7, 0.5), V3d(0.2, 0, 0), 10, 16, 0.4));
    const std::vector<V3d>& pv = *m.vertices;
    auto fine = std::make_shared<Octree>();
    // The last argument limits a leaf to one triangle. Building leaves the empty leaves unmarked,
    // so classification has to follow before the inside queries; the model's own tree had this
    // done in run().
    fine->build(pv, nullptr, 1);
    fine->classify_empty_leaves(m);
    const auto coarse = m.octree;
    Octree::Statistics fine_stats, coarse_stats;
    fine->count_nodes(fine->root_code(), fine_stats);
    coarse->count_nodes(coarse->root_code(), coarse_stats);
    // Makes sure the two trees really differ in fineness; otherwise their agreement below would
    // show nothing.
    EXPECT_GT(fine_stats.leaves, 4 * coarse_stats.leaves);
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(-0.9, 0.9);  // inside the root cube: rays start there
    for (int k = 0; k < 400; ++k) {
        const V3d q(u(rng), u(rng), u(rng));
        const V3d d = random_unit(rng);
        const bool inside = brute_six_ray(pv, q);
        const double distance = brute_distance(pv, q);
        const Ray_Hit hit = brute_ray(pv, q, d);
        for (const auto& tree : {fine, coarse}) {
            bool outside = false;
            ASSERT_EQ(tree->fast_inside(q, pv), inside) << k;
            ASSERT_EQ(tree->six_ray_inside(q, pv, -1), inside) << k;
            ASSERT_NEAR(tree->distance(q, pv, outside), distance, 1e-12) << k;
            const Ray_Hit h = tree->cast_ray(q, d, pv);
            // Here even the triangle index must match, so the leaf size may not influence which
            // triangle is reported.
            ASSERT_EQ(h.triangle, hit.triangle) << k << (tree == fine ? " fine" : " coarse");
            if (hit.triangle >= 0) {
                ASSERT_NEAR(h.distance, hit.distance, 1e-12) << k;
            }
        }
    }
}

// Every leaf lists exactly the triangles whose distance from its centre is within the reach
// (1.41421356237 times its side), in ascending order, and an empty leaf has none; for a closed
// solid, a soup, and a soup with slivers and near-slivers, where rounding decides most.
TEST(Octree, LeavesListExactlyTheTrianglesWithinReach) {
    std::mt19937_64 rng(17);
    std::vector<V3d> slivers = random_soup(rng, 150);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int k = 0; k < 60; ++k) {
        const V3d a(u(rng), u(rng), u(rng)), b(u(rng), u(rng), u(rng));
        // The third corner sits 37 % of the way from a to b and is moved off that line by the
        // lean. In turn this gives triangles that are practically a line, very thin ones and thin
        // ones.
        const double lean = k % 3 == 0 ? 1e-13 : (k % 3 == 1 ? 1e-5 : 2e-3);
        slivers.insert(slivers.end(), {a, b, a + (b - a) * 0.37 + V3d(lean, -lean, lean)});
    }
    for (const auto& v : {ellipsoid(V3d(1, 0.6, 0.8), V3d(0.3, -0.2, 0.1), 10, 16, 0.3), random_soup(rng, 250), slivers}) {
        Octree tree;
        tree.build(v, nullptr);
        const size_t triangles = v.size() / 3;
        struct Frame {
            uint32_t code;
            V3d low;
            double size;
        };
        std::vector<Frame> stack{{tree.root_code(), tree.min_corner, tree.side}};
        size_t runs = 0, empties = 0;
        while (!stack.empty()) {
            const Frame f = stack.back();
            stack.pop_back();
            const double h = f.size / 2;
            if (f.code >= Octree::internal_flag) {
                for (uint32_t i = 0; i < 8; ++i)
                    stack.push_back({tree.code_at((f.code & Octree::child_mask) + i),
                                     V3d(f.low.x + h * (i & 1), f.low.y + h * ((i >> 1) & 1), f.low.z + h * ((i >> 2) & 1)),
                                     h});
                continue;
            }
            const V3d m(f.low.x + h, f.low.y + h, f.low.z + h);
            // The centre of a cell is 0.866 sides from its corners, so a reach of 1.414 sides
            // includes every triangle touching the cell, with about 0.55 sides to spare. A leaf
            // therefore also lists triangles that pass near it without entering.
            const double r = f.size * 1.41421356237;
            std::vector<uint32_t> expected, listed;
            for (size_t t = 0; t < triangles; ++t) {
                const double d2 = point_triangle_distance_squared(m, v[3 * t], v[3 * t + 1], v[3 * t + 2]);
                if (d2 <= r * r) expected.push_back(static_cast<uint32_t>(t));
            }
            tree.for_each_leaf_triangle(f.code, [&](uint32_t t) { listed.push_back(t); });
            // Comparing whole vectors checks the order too, and rejects a triangle listed twice.
            // For an empty leaf both must be empty.
            ASSERT_EQ(listed, expected) << "leaf at " << m.x << " " << m.y << " " << m.z << " side " << f.size;
            runs += Octree::is_run_code(f.code);
            empties += Octree::is_empty_code(f.code);
        }
        // The walk must have met many leaves of both kinds, or the comparisons above would have
        // covered too little.
        EXPECT_GT(runs, 100u);
        EXPECT_GT(empties, 100u);
    }
}
