#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>

#include "debug_output.h"
#include "mesh_shapes.h"
#include "model.h"
#include "octree.h"
#include "walk_random.h"

namespace {

using Soup = std::vector<V3d>;

// Outward-wound faces of the box [lo, hi], two triangles each, in the order -z, +z, -y, +y, -x, +x.
Soup box_faces(V3d lo, V3d hi, bool with_top = true) {
    const V3d c[8] = {V3d(lo.x, lo.y, lo.z), V3d(hi.x, lo.y, lo.z), V3d(hi.x, hi.y, lo.z), V3d(lo.x, hi.y, lo.z),
                      V3d(lo.x, lo.y, hi.z), V3d(hi.x, lo.y, hi.z), V3d(hi.x, hi.y, hi.z), V3d(lo.x, hi.y, hi.z)};
    const int quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}};
    Soup v;
    for (int f = 0; f < 6; ++f) {
        if (!with_top && f == 1) continue;
        const int* q = quads[f];
        v.insert(v.end(), {c[q[0]], c[q[1]], c[q[2]], c[q[0]], c[q[2]], c[q[3]]});
    }
    return v;
}

Model loaded(const Soup& v, bool inches = true) {
    Model m;
    m.units_inches = inches;
    *m.loaded_vertices = v;
    for (size_t t = 0; t + 2 < v.size(); t += 3) m.loaded_normals->push_back(V3d::cross(v[t + 1] - v[t], v[t + 2] - v[t]));
    return m;
}

std::string clean(Model& m) {
    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    m.clean_up_mesh();
    return testing::internal::GetCapturedStdout();
}

std::string report(int original, int degenerate, int duplicate, int kept) {
    return "\n--- TOPOLOGICAL DEDUPLICATION ---\nOriginal faces  : " + std::to_string(original) +
           "\nDegenerate faces: " + std::to_string(degenerate) + "\nDuplicate faces : " + std::to_string(duplicate) +
           "\nClean faces     : " + std::to_string(kept) + "\n---------------------------------\n\n";
}

const Soup tetrahedron = {V3d(0, 0, 0), V3d(0, 1, 0), V3d(1, 0, 0), V3d(0, 0, 0), V3d(1, 0, 0), V3d(0, 0, 1),
                          V3d(0, 0, 0), V3d(0, 0, 1), V3d(0, 1, 0), V3d(1, 0, 0), V3d(0, 1, 0), V3d(0, 0, 1)};

}  // namespace

TEST(MeshCleanup, MillimetreTetrahedronBecomesAClosedSolidInInches) {
    Model m = loaded(tetrahedron, false);
    for (V3d& p : *m.loaded_vertices) p = p * 25.4;
    EXPECT_EQ(clean(m), report(4, 0, 0, 4));
    EXPECT_TRUE(m.is_closed);
    EXPECT_NEAR(m.box_max.x, 1.0, 1e-12);
    EXPECT_NEAR(m.surface_area, 1.5 + std::sqrt(3.0) / 2, 1e-12);
    EXPECT_EQ(m.cumulative_face_areas.size(), 4u);
}

TEST(MeshCleanup, DegenerateAndDuplicateTrianglesAreCounted) {
    Soup v = box_faces(V3d(0, 0, 0), V3d(1, 1, 1));
    v.resize(9 * 3);                                  // nine good triangles
    const double q = 1e-5;                            // the weld cell for a unit box
    v.insert(v.end(), {V3d(0, 0, 0), V3d(0.1 * q, 0, 0), V3d(0, 1, 1)});  // two corners in one cell
    v.insert(v.end(), {V3d(1, 1, 1), V3d(1, 1, 1), V3d(0, 1, 1)});        // two equal corners
    v.insert(v.end(), {v[5], v[3], v[4]});                                 // triangle 1 again, rotated
    Model m = loaded(v);
    EXPECT_EQ(clean(m), report(12, 2, 1, 9));
    EXPECT_EQ(m.triangle_count(), 9u);
    EXPECT_EQ(m.face_areas->size(), 9u);
}

TEST(MeshCleanup, WeldingTakesTheFirstPointOfACell) {
    const double q = 1e-5;  // weld cell of a mesh whose largest extent is 1
    const Soup v = {V3d(0.1 * q, 0, 0.5),  V3d(1, 0, 0),        V3d(0, 1, 0),
                    V3d(0.45 * q, 0, 0.5), V3d(0.55 * q, 0, 0.5), V3d(0.5, 1, 0.5)};
    Model m = loaded(v);
    clean(m);
    ASSERT_EQ(m.triangle_count(), 2u);
    EXPECT_EQ((*m.vertices)[3].x, 0.1 * q);   // welded onto the first point of its cell
    EXPECT_EQ((*m.vertices)[4].x, 0.55 * q);  // closer, but in the next cell
}

TEST(MeshCleanup, SingleTriangleAndHoleFilling) {
    Model one = loaded({V3d(0, 0, 0), V3d(1, 0, 0), V3d(0, 1, 0)});
    clean(one);
    EXPECT_FALSE(one.is_closed);
    one.force_watertight = true;
    EXPECT_EQ(clean(one), report(4, 0, 0, 4));
    EXPECT_FALSE(one.is_closed);  // the fan encloses no volume

    Model open_box = loaded(box_faces(V3d(0, 0, 0), V3d(1, 1, 1), false));
    clean(open_box);
    EXPECT_FALSE(open_box.is_closed);
    open_box.force_watertight = true;
    EXPECT_EQ(clean(open_box), report(14, 0, 0, 14));
    EXPECT_TRUE(open_box.is_closed);
    EXPECT_NEAR(open_box.surface_area, 6.0, 1e-12);
}

TEST(MeshCleanup, OrientationRecentringAndRepeatedRuns) {
    Soup v = box_faces(V3d(1, 1, 1), V3d(3, 5, 7));
    Model m = loaded(v);
    (*m.loaded_normals)[0] = -(*m.loaded_normals)[0];  // stored normal against the winding
    m.recenter = true;
    clean(m);
    EXPECT_EQ(m.box_min, V3d(-1, -2, -3));
    EXPECT_EQ(m.box_max, V3d(1, 2, 3));
    EXPECT_EQ((*m.vertices)[0], v[2] - V3d(2, 3, 4));
    EXPECT_EQ((*m.vertices)[2], v[0] - V3d(2, 3, 4));
    EXPECT_EQ((*m.face_normals)[0], V3d(0, 0, 1));
    // A second run with another scale rebuilds every derived array, the running sums included.
    m.scale = 2.0;
    clean(m);
    EXPECT_EQ(m.box_max, V3d(2, 4, 6));
    EXPECT_NEAR(m.cumulative_face_areas.back(), m.surface_area, 1e-9);
    EXPECT_NEAR(m.surface_area, 4 * 2 * (8 + 12 + 24), 1e-9);
}

TEST(MeshCleanup, PrimitiveAndEmptyModelsPassThrough) {
    Model spring;
    spring.is_primitive = true;
    EXPECT_EQ(clean(spring), "");
    EXPECT_TRUE(spring.is_closed);
    Model empty;
    EXPECT_EQ(clean(empty), "");
    EXPECT_FALSE(empty.is_closed);
    EXPECT_GT(empty.box_min.x, empty.box_max.x);
}

TEST(ModelPreparation, InwardFacingSolidIsTurnedOutward) {
    Soup v = box_faces(V3d(0, 0, 0), V3d(1, 1, 1));
    for (size_t t = 0; t < v.size(); t += 3) std::swap(v[t], v[t + 2]);
    Model m = loaded(v);
    testing::internal::CaptureStdout();
    EXPECT_EQ(m.run(), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(m.prepared && m.done);
    EXPECT_EQ((*m.face_normals)[0], V3d(0, 0, -1));
    for (size_t t = 0; t < m.triangle_count(); ++t) {
        EXPECT_TRUE((*m.face_front_outside)[t]);
        EXPECT_FALSE((*m.face_enclosed)[t]);
    }
    EXPECT_TRUE(m.is_point_inside(V3d(0.5, 0.5, 0.5)));
    EXPECT_FALSE(m.is_point_inside(V3d(1.5, 0.5, 0.5)));
    // A sampled surface point lies on the box and carries its face's normal.
    Walk_Random_State state{5, 7};
    V3d p, n;
    double offset = 0;
    m.sample_surface_point(0.01, p, n, offset, state, 0x123456789abcdefULL);
    EXPECT_EQ(offset, 0.01);
    const double to_box = std::max({-p.x, -p.y, -p.z, p.x - 1, p.y - 1, p.z - 1});
    EXPECT_NEAR(to_box, 0.01, 1e-6);  // placed in single precision
}

TEST(ModelPreparation, FaceGapsCountOnlyOpposingFaces) {
    // A small triangle 0.5 above a large plate facing it, and a second small one facing away.
    const Soup v = {V3d(-5, -5, 0), V3d(5, -5, 0),    V3d(0, 5, 0),      // plate, normal +z
                    V3d(0, 0, 0.5), V3d(0, 0.1, 0.5), V3d(0.1, 0, 0.5),  // facing down
                    V3d(2, 0, 0.5), V3d(2.1, 0, 0.5), V3d(2, 0.1, 0.5)}; // facing up
    Model m = loaded(v);
    testing::internal::CaptureStdout();
    m.run();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(m.face_gap.size(), 3u);
    EXPECT_NEAR(m.get_face_value(1), 0.5, 1e-6);
    EXPECT_EQ(m.get_face_value(2), DBL_MAX);
    EXPECT_EQ(m.get_face_value(3), DBL_MAX);
}

// A face's gap is the nearest opposing face that a ray from one of its corners or its centre meets
// first, along 26 directions. Corners shared by several faces are cast from once; the gaps are
// those of every ray cast for every face, on closed, open and crossing meshes.
TEST(ModelPreparation, FaceGapsAreThoseOfEveryRayOfEveryFace) {
    Soup slot = box_faces(V3d(0, 0, 0), V3d(2, 1, 0.05));  // two plates 0.1 apart
    const Soup upper = box_faces(V3d(0, 0, 0.15), V3d(2, 1, 0.2));
    slot.insert(slot.end(), upper.begin(), upper.end());
    Soup soup;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int t = 0; t < 60; ++t) {
        // Every other triangle shares a corner with the one before.
        const V3d a = t % 2 && !soup.empty() ? soup[soup.size() - 2] : V3d(u(rng), u(rng), u(rng));
        soup.insert(soup.end(), {a, V3d(u(rng), u(rng), u(rng)), V3d(u(rng), u(rng), u(rng))});
    }
    std::vector<V3d> directions;
    for (int z = -1; z <= 1; ++z)
        for (int y = -1; y <= 1; ++y)
            for (int x = -1; x <= 1; ++x)
                if (x != 0 || y != 0 || z != 0) directions.push_back(V3d::normalized(V3d(x, y, z)));
    for (const Soup& shape : {ellipsoid(V3d(1, 0.7, 1), V3d(0, 0, 0), 12, 24), slot, box_faces(V3d(0, 0, 0), V3d(1, 1, 1), false), soup}) {
        Model m = loaded(shape);
        testing::internal::CaptureStdout();
        m.run();
        testing::internal::GetCapturedStdout();
        const std::vector<V3d>& V = *m.vertices;
        const std::vector<V3d>& N = *m.face_normals;
        ASSERT_EQ(m.face_gap.size(), N.size());
        size_t finite = 0;
        for (size_t i = 0; i < N.size(); ++i) {
            double best = DBL_MAX;
            const V3d centre = (V[3 * i] + V[3 * i + 1] + V[3 * i + 2]) * 0.3333333333333333;
            for (const V3d& d : directions)
                for (const V3d& s : {V[3 * i], V[3 * i + 1], V[3 * i + 2], centre}) {
                    const Ray_Hit hit = m.octree->cast_ray(s + d * 1e-7, d, V);
                    if (hit.triangle < 0 || static_cast<size_t>(hit.triangle) == i || !(hit.distance > 0.02)) continue;
                    if (V3d::dot(N[static_cast<size_t>(hit.triangle)], N[i]) > 0) continue;
                    best = std::min(best, hit.distance);
                }
            EXPECT_EQ(m.face_gap[i], best) << "face " << i << " of " << N.size();
            finite += best < DBL_MAX;
        }
        EXPECT_GT(finite, 0u);
    }
}

TEST(ModelPreparation, OneTriangle) {
    Model m = loaded({V3d(0, 0, 0), V3d(1, 0, 0), V3d(0, 1, 0)});
    testing::internal::CaptureStdout();
    m.run();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(m.octree->root_code(), 0x80000000u);
    EXPECT_EQ(m.get_face_value(0), DBL_MAX);
    EXPECT_TRUE((*m.face_front_outside)[0]);
    EXPECT_FALSE((*m.face_enclosed)[0]);
}

TEST(ModelPreparation, MergingCoplanarPairs) {
    // Two triangles of a square whose diagonal corner lies on the shared edge's line merge.
    std::vector<V3d> v = {V3d(0, 0, 0), V3d(1, 0, 0), V3d(1, 1, 0), V3d(1, 0, 0), V3d(2, 0, 0), V3d(1, 1, 0)};
    std::vector<V3d> n = {V3d(0, 0, 1), V3d(0, 0, 1)};
    EXPECT_EQ(merge_coplanar_pairs(v, n), 1u);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0], V3d(1, 1, 0));
    EXPECT_EQ(v[1], V3d(0, 0, 0));
    EXPECT_EQ(v[2], V3d(2, 0, 0));
}
