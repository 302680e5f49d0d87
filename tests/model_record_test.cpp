/*
 * Checks the model record and the probe records without a scene: default values, what copies
 * share, placement on the board, rotation, geometry hash and distances. Most cases fill a Model's
 * fields and shared vectors by hand and call one method, so they show which state that method
 * reads. Only the distance case at the end takes the full path, from loaded vertices and normals
 * through run() to queries on the prepared triangle. Vertices, tree and face flags sit behind
 * shared pointers, so writing through one copy is seen by the others until the geometry is made
 * unique.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "finger_probe.h"
#include "model.h"
#include "model_finger_probe.h"
#include "multi_finger_probe.h"
#include "primitive_model.h"

TEST(ModelRecord, NewModelHasItsDefaults) {
    Model m;
    EXPECT_EQ(m.name, "3D model");
    EXPECT_EQ(m.scale, 1.0);
    EXPECT_TRUE(m.is_visible);
    EXPECT_TRUE(m.is_physical);
    EXPECT_TRUE(m.same_permittivity_for_all_children);
    EXPECT_EQ(m.get_progress_max(), 4096);
    const Float_Matrix identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(m.rotation, identity);
    EXPECT_EQ(m.inverse_rotation, identity);
    // A fresh model already owns empty containers, which is why the other cases may dereference
    // these pointers without allocating first.
    ASSERT_TRUE(m.vertices && m.octree && m.face_front_outside && m.quick_grid_faces);
    EXPECT_TRUE(m.vertices->empty());
}

TEST(ModelRecord, CopyAssignmentSharesGeometryAndKeepsErrorEstimate) {
    Model a;
    a.vertices->push_back(V3d(1, 2, 3));
    a.error_estimate = 7.0;
    Model b(a);
    EXPECT_EQ(b.vertices.get(), a.vertices.get());
    Model c;
    c.error_estimate = 2.0;
    c = a;
    EXPECT_EQ(c.vertices.get(), a.vertices.get());
    // The three owners are a, b and c. The vertices c was created with are released by the
    // assignment.
    EXPECT_EQ(a.vertices.use_count(), 3);
    // Assignment and copy construction differ here: c keeps its own 2.0, while b, built from a,
    // took over 7.0.
    EXPECT_EQ(c.error_estimate.load(), 2.0);
    EXPECT_EQ(b.error_estimate.load(), 7.0);
}

TEST(ModelRecord, FaceValueOutsideTheArrayIsNoLimit) {
    Model m;
    // Two entries make 0 and 1 the valid indices. Both -1 and 2 must answer DBL_MAX, so a caller
    // taking the smallest gap is not limited by a face that has none.
    m.face_gap = {0.5, 0.25};
    EXPECT_EQ(m.get_face_value(-1), DBL_MAX);
    EXPECT_EQ(m.get_face_value(2), DBL_MAX);
    EXPECT_EQ(m.get_face_value(1), 0.25);
}

TEST(ProbeRecords, DefaultsOfTheProbes) {
    Model_Finger_Probe probe;
    EXPECT_FALSE(probe.use_model);
    Finger_Probe finger;
    ASSERT_EQ(finger.positions.size(), 1u);
    Multi_Finger_Probe area;
    EXPECT_EQ(area.samples_x, 21);
    EXPECT_EQ(area.samples_y, 21);
    EXPECT_EQ(area.selected_position, 0u);
    EXPECT_EQ(area.cached_samples[0], -1);
    EXPECT_FLOAT_EQ(area.touch_density, 25.0f);
    EXPECT_TRUE(area.two_sided);
    Primitive_Model spring;
    EXPECT_EQ(spring.spring_to_layer, -1);
}

namespace {
// Outward-wound unit cube, two triangles per face.
std::vector<V3d> unit_cube() {
    const V3d c[8] = {V3d(0, 0, 0), V3d(1, 0, 0), V3d(1, 1, 0), V3d(0, 1, 0),
                      V3d(0, 0, 1), V3d(1, 0, 1), V3d(1, 1, 1), V3d(0, 1, 1)};
    // Corners run counterclockwise as seen from outside. For the bottom, 0, 3, 2 gives (0,1,0) x
    // (1,1,0) = (0,0,-1), which points down and out. Reordering the faces or corners changes the
    // triangle order that the alignment case depends on.
    const int quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}};
    std::vector<V3d> v;
    for (const auto& q : quads) v.insert(v.end(), {c[q[0]], c[q[1]], c[q[2]], c[q[0]], c[q[2]], c[q[3]]});
    return v;
}
}  // namespace

TEST(ModelRecord, RotationMatricesAndAngles) {
    Model m;
    // Angles are in degrees: 90 about x makes entries 4 and 8 the cosine, 0, and entries 5 and 7
    // the sine, 1 and -1. The matrix follows the angles only through update_rotation_matrix(), so
    // it is called after each change.
    m.angles = V3d(90, 0, 0);
    m.update_rotation_matrix();
    EXPECT_NEAR(m.rotation[4], 0.0f, 1e-7);
    EXPECT_NEAR(m.rotation[8], 0.0f, 1e-7);
    EXPECT_FLOAT_EQ(m.rotation[5], 1.0f);
    EXPECT_FLOAT_EQ(m.rotation[7], -1.0f);
    m.angles = V3d(10, 20, 30);
    m.update_rotation_matrix();
    const V3d back = rotation_to_angles(m.rotation);
    EXPECT_NEAR(back.x, 10, 1e-4);
    EXPECT_NEAR(back.y, 20, 1e-4);
    EXPECT_NEAR(back.z, 30, 1e-4);
    // The inverse undoes the rotation and the world map undoes the model map.
    m.position = V3d(1, -2, 3);
    const V3d p(0.3, 0.7, -0.2);
    const V3d q = m.to_model(m.to_world(p));
    EXPECT_NEAR((q - p).length(), 0.0, 1e-6);
}

TEST(ModelRecord, RotatingAboutAnAxisAndBackRestoresThePlacement) {
    Model m;
    *m.vertices = unit_cube();
    m.box_min = V3d(0, 0, 0);
    m.box_max = V3d(1, 1, 1);
    m.angles = V3d(5, 10, 15);
    m.position = V3d(1, 2, 3);
    m.rotate_around_axis(V3d(0, 0, 1), true, 0.3);
    // Without this check a rotation that did nothing would also pass the way back below.
    EXPECT_GT((m.angles - V3d(5, 10, 15)).length(), 1.0);
    m.rotate_around_axis(V3d(0, 0, 1), true, -0.3);
    EXPECT_NEAR((m.angles - V3d(5, 10, 15)).length(), 0.0, 1e-3);
    EXPECT_NEAR((m.position - V3d(1, 2, 3)).length(), 0.0, 1e-5);
}

TEST(ModelRecord, PlacementOnTopAndWithinTheBoard) {
    Model m;
    std::vector<V3d> cube = unit_cube();
    for (V3d& v : cube) v = v - V3d(0, 0, 2);
    *m.vertices = cube;
    // The lowest vertex is at z = -2, so the model has to rise by 2 to bring it to 0.
    m.place_lowest_vertex_at(0.0);
    EXPECT_EQ(m.position.z, 2.0);
    // Within the board: the box's extent on the board (x from position.x + x, y from
    // position.y - y, the model's y running against the board's) ends inside it, moved only as
    // far as needed.
    struct Clamp_Case {
        V3d box_min, box_max, start;
        double x_min, x_max, y_min, y_max;
        double x, y;  // the position afterwards
    };
    // A box made by the box command: 10 mm, its y turned over, on a board from 21.3 / 24.5 mm.
    const double s = 10 / 25.4, bx = 21.3 / 25.4, by = 24.5 / 25.4;
    // Because y is subtracted, a box from y 0 to 1 at position 9 covers 8 to 9 and comes down to
    // position 5, covering 4 to 5. At -7 it covers -8 to -7 and rises to -4, covering -5 to -4. A
    // box wider than the board cannot satisfy both edges, and the lower x edge wins.
    const Clamp_Case cases[] = {
        {V3d(0, 0, 0), V3d(1, 1, 1), V3d(0.5, 0, 0), 0, 5, -5, 5, 0.5, 0},   // inside: stays
        {V3d(0, 0, 0), V3d(1, 1, 1), V3d(7, 0, 0), 0, 5, -5, 5, 4, 0},       // beyond x max
        {V3d(0, 0, 0), V3d(1, 1, 1), V3d(-3, 0, 0), 0, 5, -5, 5, 0, 0},      // before x min
        {V3d(0, 0, 0), V3d(1, 1, 1), V3d(0.5, 9, 0), 0, 5, -5, 5, 0.5, 5},   // beyond y max
        {V3d(0, 0, 0), V3d(1, 1, 1), V3d(0.5, -7, 0), 0, 5, -5, 5, 0.5, -4}, // before y min
        {V3d(0, 0, 0), V3d(9, 1, 1), V3d(2, 0, 0), 0, 5, -5, 5, 0, 0},       // wider than the board
        {V3d(0, -s, 0), V3d(s, 0, s), V3d(0, 0, 0), bx, 2.7, by, 2.1, bx, by},
    };
    for (const Clamp_Case& c : cases) {
        m.box_min = c.box_min;
        m.box_max = c.box_max;
        m.position = c.start;
        m.clamp_to_bounds(c.x_min, c.x_max, c.y_min, c.y_max);
        EXPECT_NEAR(m.position.x, c.x, 1e-12) << c.start.x << ", " << c.start.y;
        EXPECT_NEAR(m.position.y, c.y, 1e-12) << c.start.x << ", " << c.start.y;
    }
    Model empty;
    // With no vertices there is no lowest one, so the position stays at 0 instead of becoming 3.
    empty.place_lowest_vertex_at(3.0);
    EXPECT_EQ(empty.position.z, 0.0);
}

TEST(ModelRecord, AlignmentPlanesOfACube) {
    Model m;
    *m.vertices = unit_cube();
    m.find_alignment_planes(5);
    // Six face directions give five planes, because the top and bottom are merged. The merged
    // plane has its point at z = 0.5, midway between the faces at 0 and 1, and keeps the upward
    // normal.
    ASSERT_EQ(m.plane_normals.size(), 5u);
    const V3d expected[5] = {V3d(0, -1, 0), V3d(-1, 0, 0), V3d(0, 0, 1), V3d(1, 0, 0), V3d(0, 1, 0)};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(m.plane_normals[i], expected[i]) << i;
    EXPECT_EQ(m.plane_points[2].z, 0.5);  // both z faces share one cell
}

TEST(ModelRecord, DrawingCopiesOnlyOfPreparedModels) {
    Model m;
    *m.vertices = unit_cube();
    // All twelve normals are set to +z whatever way the faces really point, so the shading
    // expected below depends on one known direction.
    m.face_normals->assign(12, V3d(0, 0, 1));
    EXPECT_TRUE(m.get_rotated_vertices().empty());
    m.prepared = true;
    EXPECT_EQ(m.get_rotated_vertices().size(), 36u);
    const auto shade = m.get_face_shading(0.0f, 0.0f);
    ASSERT_EQ(shade.size(), 36u);
    // This is about 0.80, the dot product of (0, 0, 1) with the unit vector along (1, 2, 3).
    EXPECT_NEAR(shade[0][0], 3 / std::sqrt(14.0), 1e-6);
}

TEST(ModelRecord, GeometryHashFollowsTheSharedGeometryOnly) {
    Model a;
    *a.vertices = unit_cube();
    a.face_front_outside->assign(70, true);
    Model b;
    *b.vertices = unit_cube();
    b.face_front_outside->assign(70, true);
    b.position = V3d(4, 5, 6);
    b.angles = V3d(1, 2, 3);
    b.name = "other";
    EXPECT_EQ(a.geometry_hash(), b.geometry_hash());
    (*b.vertices)[5].x = 0.5;
    EXPECT_NE(a.geometry_hash(), b.geometry_hash());
    Model c;
    c.face_front_outside->assign(70, true);
    Model d = c;
    (*d.face_front_outside)[69] = false;
    EXPECT_EQ(c.geometry_hash(), d.geometry_hash());  // still shared: the same flags
    // Only some of the geometry is detached: d gets its own vertices, but the face flags stay
    // shared, so a later write to them still reaches c.
    d.make_geometry_unique();
    EXPECT_NE(d.vertices.get(), c.vertices.get());
    EXPECT_EQ(d.face_front_outside.get(), c.face_front_outside.get());
    Model absent;
    // Hashing has to cope with a missing tree, and two models lacking it in the same way must hash
    // alike.
    absent.octree.reset();
    Model other;
    other.octree.reset();
    EXPECT_EQ(absent.geometry_hash(), other.geometry_hash());
}

TEST(ModelRecord, BoxDistanceAndCappedDistance) {
    Model m;
    m.box_min = V3d(-1, -1, -1);
    m.box_max = V3d(1, 1, 1);
    m.position = V3d(5, 0, 0);
    // The box spans x from 4 to 6 in the world. Its centre is 1 from the nearest side, reported as
    // negative because it is inside; x = 8 is 2 beyond the side.
    EXPECT_EQ(m.bounding_box_distance(V3d(5, 0, 0)), -1.0);
    EXPECT_EQ(m.bounding_box_distance(V3d(8, 0.5, 0)), 2.0);
    bool hit = true;
    EXPECT_EQ(m.capped_surface_distance(V3d(0, 0, 0), hit, 0.1, 0.7), 0.7);
    // A prepared triangle: a point closer than the threshold sets the hit and answers the limit.
    Model t;
    *t.loaded_vertices = {V3d(0, 0, 0), V3d(1, 0, 0), V3d(0, 1, 0)};
    *t.loaded_normals = {V3d(0, 0, 1)};
    t.units_inches = true;
    testing::internal::CaptureStdout();
    t.run();
    testing::internal::GetCapturedStdout();
    hit = false;
    // The height 0.05 is below the 0.1 threshold, so the limit comes back and the flag carries the
    // result. At 0.3, between threshold and limit, the distance itself is returned and the flag
    // stays false.
    EXPECT_EQ(t.capped_surface_distance(V3d(0.2, 0.2, 0.05), hit, 0.1, 0.7), 0.7);
    EXPECT_TRUE(hit);
    hit = false;
    EXPECT_NEAR(t.capped_surface_distance(V3d(0.2, 0.2, 0.3), hit, 0.1, 0.7), 0.3, 1e-7);
    EXPECT_FALSE(hit);
    // Starting from 99 proves that the call wrote the index 0.
    uint32_t face = 99;
    const Surface_Normal n = t.surface_normal_at(V3d(0.2, 0.2, 0.3), face);
    EXPECT_EQ(face, 0u);
    EXPECT_EQ(n.direction, V3d(0, 0, -1));  // from the point into the surface
    EXPECT_NEAR(n.distance, 0.3, 1e-7);
}
