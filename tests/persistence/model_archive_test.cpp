/*
 * Checks the binary form of 3D models by saving them to a string and loading it again. prepared()
 * and full_model() build models with derived data and non-default fields, saved() and load_into()
 * convert in both directions, and expect_same_model() compares contents. Further tests fix the
 * bytes of shared octrees, read a hand-written older record and feed in damaged trees or cut-off
 * data. Geometry is recognised by a key in a cache that outlives an archive, so both helpers clear
 * it before they start.
 */
#include "persistence/model_archive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "archive_io.h"
#include "byte_fixture.h"
#include "../mesh_shapes.h"

namespace {

// A closed, outward-wound ellipsoid split into triangles.
std::vector<V3d> ellipsoid(V3d radii, int rings, int segments) { return ellipsoid(radii, V3d(0, 0, 0), rings, segments); }

// The unit corner tetrahedron, wound outward.
std::vector<V3d> tetrahedron() {
    // Each face lists its own three corners, so four triangles need twelve vertices. The order
    // makes the cross product point outward: for A, C, B it is (0,1,0) x (1,0,0) = (0,0,-1), away
    // from D. Three faces have area 0.5 and the slanted one about 0.866.
    const V3d A(0, 0, 0), B(1, 0, 0), C(0, 1, 0), D(0, 0, 1);
    return {A, C, B, A, B, D, A, D, C, B, C, D};
}

// A small octree over triangles 0 and 1 of a mesh: the root's eight children are a leaf listing
// both triangles, a leaf holding triangle 1 and six classified empty leaves.
Octree small_tree() {
    Octree o;
    // The cube reaches from -1.5 to 1.5 on each axis and so encloses both meshes used here, the
    // tetrahedron and the ellipsoid.
    o.min_corner = V3d(-1.5, -1.5, -1.5);
    o.side = 3.0;
    // A node code combines a flag with a number. internal_flag with 0 in the low bits says that
    // the eight children start at nodes[0].
    o.root = static_cast<int32_t>(Octree::internal_flag);
    // The first code, 0 without a flag, is an offset into leaf_lists, where 0, 1 and the end mark
    // -1 stand. The second names triangle 1 directly and needs no list.
    o.nodes = {0, static_cast<int32_t>(Octree::single_flag | 1u)};
    for (int i = 0; i < 6; ++i) o.nodes.push_back(static_cast<int32_t>(Octree::classified_flag | Octree::inside_bit | 1u));
    o.leaf_lists = {0, 1, -1};
    return o;
}

// A model holding a mesh with the derived data a prepared model has.
World_Model prepared(const std::vector<V3d>& v) {
    // The arrays are filled through pointers that a new World_Model already has. The loaded and
    // the current arrays get equal contents but remain separate objects. The tree is not built
    // from the mesh; it is a small fixed one that fits meshes of two or more triangles.
    World_Model m;
    m.units_inches = true;
    std::vector<V3d> normals;
    std::vector<double> areas, running;
    // Adding 2 to t, where size() - 2 would wrap around for an empty mesh, makes the loop end at
    // once without vertices. An incomplete last triangle is ignored.
    for (size_t t = 0; t + 2 < v.size(); t += 3) {
        const V3d c = V3d::cross(v[t + 1] - v[t], v[t + 2] - v[t]);
        normals.push_back(V3d::normalized(c));
        areas.push_back(c.length() / 2);
        // Each entry is the sum of the areas so far: 0.5, 1.0, 1.5 and about 2.366 for the
        // tetrahedron. The last entry is thus the total area.
        running.push_back((running.empty() ? 0.0 : running.back()) + areas.back());
    }
    *m.loaded_vertices = v;
    *m.loaded_normals = normals;
    *m.vertices = v;
    *m.face_normals = normals;
    *m.face_areas = areas;
    m.cumulative_face_areas = running;
    *m.octree = small_tree();
    // The per-face arrays need one entry per triangle, hence the length of normals. One enclosed
    // face keeps that array from looking like one freshly reset to false.
    m.face_gap.assign(normals.size(), 0.125);
    m.face_front_outside->assign(normals.size(), true);
    m.face_enclosed->assign(normals.size(), false);
    (*m.face_enclosed)[0] = true;
    m.prepared = true;
    return m;
}

// A prepared model whose every stored non-geometry field differs from a new model's.
World_Model full_model(const std::vector<V3d>& mesh) {
    World_Model m = prepared(mesh);
    m.position = V3d(1, 2, 3);
    m.angles = V3d(10, 20, 30);
    // The file holds the angles but no matrix, so the reader has to derive it. The model compared
    // against must therefore have a matrix that matches its angles.
    m.update_rotation_matrix();
    m.file_path = "/models/lid.stl";
    m.name = "Lid";
    m.surface_area = 12.5;
    m.scale = 2.0;
    m.is_closed = true;
    m.recenter = true;
    m.force_watertight = true;
    m.material_index = 3;
    m.same_permittivity_for_all_children = false;
    m.is_visible = false;
    m.is_physical = false;
    // One normal but two points: lists of different length show when the reader mixes them up.
    m.plane_normals = {V3d(0, 0, 1)};
    m.plane_points = {V3d(0.5, 0.5, 0), V3d(1, 1, 1)};
    // A single cell, number 7, differs from the rest in both grid arrays, so a shift by one cell
    // is noticed. The other face lists stay empty.
    m.quick_grid_distance->assign(4096, 0.0f);
    (*m.quick_grid_distance)[7] = 0.25f;
    m.quick_grid_faces->assign(4096, {});
    (*m.quick_grid_faces)[7] = {0, 2};
    m.is_primitive = true;
    Primitive_Model& p = m.primitive;
    p.spring_from_layer = 2;
    p.spring_to_layer = 5;
    p.length = 0.4;
    p.wire_diameter = 0.02;
    p.diameter_bottom = 0.3;
    p.diameter_top = 0.2;
    p.same_diameter = false;
    p.distance_per_revolution = 0.05;
    p.start_angle = 0.7;
    p.middle_diameter_enabled = true;
    p.middle_fraction = 0.3;
    p.middle_diameter = 0.35;
    p.square = true;
    p.plain_cylindrical = false;
    p.spiral_on_top = true;
    p.spiral_on_bottom = true;
    p.spiral_on_top_size = 0.1;
    p.spiral_on_bottom_size = 0.15;
    p.spare_value = -4.0;
    p.electrical_connection = 2;
    // The second entry covers an empty name and a negative number.
    p.names = {{"GND", 2}, {"", -7}};
    m.is_dielectric = false;
    m.permittivity = 4.4;
    m.electrode_index = 3;
    m.move_together_with = 0;
    m.lock_position = true;
    m.bezel_initialized = true;
    m.is_bezel = true;
    m.bezel_width_x = 0.1;
    m.bezel_width_y = 0.2;
    m.aperture_size_x = 0.3;
    m.aperture_size_y = 0.4;
    m.board_width_seen = 0.5;
    m.board_height_seen = 0.6;
    m.centered_aperture = false;
    m.bezel_thickness = 0.7;
    m.aperture_thickness = 0.8;
    m.bevel_angle = 30;
    m.vertical_offset = 0.9;
    m.extend_below = 1.1;
    m.rounded_edges = true;
    return m;
}

template <class T>
void expect_same_array(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b, const char* what) {
    // Both pointers must be set before they are followed. Contents are compared, not addresses,
    // since a loaded model has arrays of its own; the label tells which array differs.
    ASSERT_TRUE(a && b) << what;
    EXPECT_TRUE(*a == *b) << what;
}

void expect_same_octree(const Octree& a, const Octree& b) {
    EXPECT_EQ(a.min_corner, b.min_corner);
    EXPECT_EQ(a.side, b.side);
    EXPECT_EQ(a.root, b.root);
    EXPECT_EQ(a.nodes, b.nodes);
    EXPECT_EQ(a.leaf_lists, b.leaf_lists);
}

// Compares contents and derived data alike, including both rotation matrices. A new stored field
// has to be added here and given a non-default value in full_model(), or its loss would not be
// noticed.
void expect_same_model(const World_Model& a, const World_Model& b) {
    EXPECT_EQ(a.position, b.position);
    EXPECT_EQ(a.angles, b.angles);
    EXPECT_EQ(a.rotation, b.rotation);
    EXPECT_EQ(a.inverse_rotation, b.inverse_rotation);
    EXPECT_EQ(a.file_path, b.file_path);
    EXPECT_EQ(a.name, b.name);
    expect_same_array(a.vertices, b.vertices, "vertices");
    expect_same_array(a.face_normals, b.face_normals, "normals");
    expect_same_array(a.loaded_vertices, b.loaded_vertices, "loaded vertices");
    expect_same_array(a.loaded_normals, b.loaded_normals, "loaded normals");
    expect_same_array(a.face_front_outside, b.face_front_outside, "outer flags");
    expect_same_array(a.face_enclosed, b.face_enclosed, "inner flags");
    expect_same_array(a.quick_grid_distance, b.quick_grid_distance, "grid distances");
    expect_same_array(a.quick_grid_faces, b.quick_grid_faces, "grid faces");
    expect_same_array(a.face_areas, b.face_areas, "areas");
    ASSERT_TRUE(a.octree && b.octree);
    expect_same_octree(*a.octree, *b.octree);
    EXPECT_EQ(a.box_min, b.box_min);
    EXPECT_EQ(a.box_max, b.box_max);
    EXPECT_EQ(a.units_inches, b.units_inches);
    EXPECT_EQ(a.surface_area, b.surface_area);
    EXPECT_EQ(a.scale, b.scale);
    EXPECT_EQ(a.is_closed, b.is_closed);
    EXPECT_EQ(a.recenter, b.recenter);
    EXPECT_EQ(a.is_primitive, b.is_primitive);
    EXPECT_EQ(a.force_watertight, b.force_watertight);
    EXPECT_EQ(a.face_gap, b.face_gap);
    EXPECT_EQ(a.prepared, b.prepared);
    EXPECT_EQ(a.material_index, b.material_index);
    EXPECT_EQ(a.same_permittivity_for_all_children, b.same_permittivity_for_all_children);
    EXPECT_EQ(a.cumulative_face_areas, b.cumulative_face_areas);
    EXPECT_EQ(a.is_visible, b.is_visible);
    EXPECT_EQ(a.is_physical, b.is_physical);
    EXPECT_EQ(a.plane_normals, b.plane_normals);
    EXPECT_EQ(a.plane_points, b.plane_points);
    const Primitive_Model &p = a.primitive, &q = b.primitive;
    EXPECT_EQ(p.spring_from_layer, q.spring_from_layer);
    EXPECT_EQ(p.spring_to_layer, q.spring_to_layer);
    EXPECT_EQ(p.length, q.length);
    EXPECT_EQ(p.wire_diameter, q.wire_diameter);
    EXPECT_EQ(p.diameter_bottom, q.diameter_bottom);
    EXPECT_EQ(p.diameter_top, q.diameter_top);
    EXPECT_EQ(p.same_diameter, q.same_diameter);
    EXPECT_EQ(p.distance_per_revolution, q.distance_per_revolution);
    EXPECT_EQ(p.start_angle, q.start_angle);
    EXPECT_EQ(p.middle_diameter_enabled, q.middle_diameter_enabled);
    EXPECT_EQ(p.middle_fraction, q.middle_fraction);
    EXPECT_EQ(p.middle_diameter, q.middle_diameter);
    EXPECT_EQ(p.square, q.square);
    EXPECT_EQ(p.plain_cylindrical, q.plain_cylindrical);
    EXPECT_EQ(p.spiral_on_top, q.spiral_on_top);
    EXPECT_EQ(p.spiral_on_bottom, q.spiral_on_bottom);
    EXPECT_EQ(p.spiral_on_top_size, q.spiral_on_top_size);
    EXPECT_EQ(p.spiral_on_bottom_size, q.spiral_on_bottom_size);
    EXPECT_EQ(p.spare_value, q.spare_value);
    EXPECT_EQ(p.electrical_connection, q.electrical_connection);
    EXPECT_EQ(p.names, q.names);
    EXPECT_EQ(a.is_dielectric, b.is_dielectric);
    EXPECT_EQ(a.permittivity, b.permittivity);
    EXPECT_EQ(a.electrode_index, b.electrode_index);
    EXPECT_EQ(a.move_together_with, b.move_together_with);
    EXPECT_EQ(a.lock_position, b.lock_position);
    EXPECT_EQ(a.bezel_initialized, b.bezel_initialized);
    EXPECT_EQ(a.is_bezel, b.is_bezel);
    EXPECT_EQ(a.bezel_width_x, b.bezel_width_x);
    EXPECT_EQ(a.bezel_width_y, b.bezel_width_y);
    EXPECT_EQ(a.aperture_size_x, b.aperture_size_x);
    EXPECT_EQ(a.aperture_size_y, b.aperture_size_y);
    EXPECT_EQ(a.board_width_seen, b.board_width_seen);
    EXPECT_EQ(a.board_height_seen, b.board_height_seen);
    EXPECT_EQ(a.centered_aperture, b.centered_aperture);
    EXPECT_EQ(a.bezel_thickness, b.bezel_thickness);
    EXPECT_EQ(a.aperture_thickness, b.aperture_thickness);
    EXPECT_EQ(a.bevel_angle, b.bevel_angle);
    EXPECT_EQ(a.vertical_offset, b.vertical_offset);
    EXPECT_EQ(a.extend_below, b.extend_below);
    EXPECT_EQ(a.rounded_edges, b.rounded_edges);
}

// Without clearing the cache, a model whose geometry was written by an earlier save would be
// stored as a key alone. GeometryKeyWithoutEarlierDataIsAnError uses exactly that effect.
std::string saved(const std::vector<World_Model>& models) {
    testing::internal::CaptureStdout();
    clear_model_cache();
    const std::string bytes = write_with([&](Output_Archive& ar) { put(ar, models); });
    testing::internal::GetCapturedStdout();
    return bytes;
}

// Reads the bytes into `models`; returns the error message, or "" when the read succeeded.
std::string load_into(const std::string& bytes, std::vector<World_Model>& models) {
    // The cache is emptied so that a key in the bytes can be resolved just by an earlier model of
    // the same bytes, not by what saved() handled before. Exceptions other than cereal's are not
    // caught.
    testing::internal::CaptureStdout();
    clear_model_cache();
    std::string error;
    try {
        std::istringstream is(bytes);
        Project_Input_Archive ar(is);
        get(ar, models);
    } catch (const cereal::Exception& e) {
        error = e.what();
    }
    testing::internal::GetCapturedStdout();
    return error;
}

TEST(Model_Archive, RoundTripRestoresEveryFieldAndStoresEqualGeometryOnce) {
    const World_Model lid = full_model(ellipsoid(V3d(1.0, 0.7, 0.4), 4, 6));
    World_Model twin = lid;  // equal geometry in arrays of its own
    // cereal stores an object behind a shared_ptr once if the pointers are the same. With separate
    // arrays for the twin, the single copy in the file has to come from the equal content and its
    // key. The two flag arrays are copied for the same reason.
    twin.make_geometry_unique();
    twin.face_front_outside = std::make_shared<std::vector<bool>>(*lid.face_front_outside);
    twin.face_enclosed = std::make_shared<std::vector<bool>>(*lid.face_enclosed);
    twin.position = V3d(-5, 0, 0);
    twin.name = "Twin";
    World_Model other = full_model(tetrahedron());
    other.name = "Other";
    const std::vector<World_Model> models{lid, twin, other};
    const std::string bytes = saved(models);

    // The twin's geometry block: its key, then nine null pointers.
    const std::string twin_head = f64(-5) + f64(0) + f64(0) + f64(10) + f64(20) + f64(30) + str(lid.file_path) +
                                  u64(lid.geometry_hash()) + std::string(36, '\0') + f64(lid.box_min.x);
    // A null pointer is a 32-bit zero, so nine of them make the 36 zero bytes. The position has no
    // class version in front, because the first model already carried the one of V3d.
    EXPECT_NE(bytes.find(twin_head), std::string::npos);

    std::vector<World_Model> back;
    ASSERT_EQ(load_into(bytes, back), "");
    ASSERT_EQ(back.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        expect_same_model(back[i], models[i]);
    }
    // Equal geometry comes back in separate arrays.
    EXPECT_NE(back[0].vertices, back[1].vertices);
    EXPECT_NE(back[0].octree, back[1].octree);
    // Changing a vertex of the twin must leave the first model alone. If both used one array,
    // editing one loaded model would change the other.
    back[1].vertices->front() = V3d(9, 9, 9);
    EXPECT_EQ(back[0].vertices->front(), lid.vertices->front());
}

TEST(Model_Archive, CopiesSharingTheirArraysComeBackWhole) {
    World_Model a = prepared(tetrahedron());
    // Here two mechanisms meet: the archive's tracking of equal pointers and the geometry key.
    // Both models must still end up with full vertex arrays.
    World_Model b = a;  // copies share the arrays
    b.position = V3d(2, 0, 0);
    std::vector<World_Model> back;
    ASSERT_EQ(load_into(saved({a, b}), back), "");
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(*back[0].vertices, *a.vertices);
    EXPECT_EQ(*back[1].vertices, *a.vertices);
    EXPECT_EQ(back[1].position, V3d(2, 0, 0));
}

TEST(Model_Archive, FirstOctreeCarriesBothClassVersionsAndLaterOnesNone) {
    auto tree = std::make_shared<Octree>(small_tree());
    // These codes do not form a usable tree. That does not matter, as the test writes the bytes
    // and never loads them.
    tree->nodes = {1, -2};
    tree->leaf_lists = {0, 1, -1};
    // Equal in content but a separate object, so the archive must write it out in full instead of
    // referring to the first.
    auto second = std::make_shared<Octree>(*tree);
    // The side length appears three times, once per axis, although the octree keeps a single
    // number. Nodes and leaf lists follow, each with its count in front.
    const std::string body = i32(tree->root) + f64(tree->min_corner.x) + f64(tree->min_corner.y) +
                             f64(tree->min_corner.z) + f64(tree->side) + f64(tree->side) + f64(tree->side) + u64(2) +
                             i32(1) + i32(-2) + u64(3) + i32(0) + i32(1) + i32(-1);
    const std::string bytes = write_with([&](Output_Archive& ar) {
        // A V3d goes first so that its class version is written here and does not turn up in the
        // middle of the first octree.
        put(ar, V3d(0, 0, 0));
        put(ar, tree);
        put(ar, second);
        put(ar, tree);
    });
    // In cereal's pointer ids the high bit marks an object seen for the first time, with its data
    // following. The first tree therefore has 0x80000001 and the versions 3 and 2, the second
    // 0x80000002 and no versions, and the repeated first tree is just the id 1.
    EXPECT_EQ(bytes, u32(0) + f64(0) + f64(0) + f64(0) + u32(0x80000001) + u32(3) + u32(2) + body +
                         u32(0x80000002) + body + u32(1));
}

// A world model of class version 1 whose model part is of version 19: the older field layout, a
// spring record of version 3 and an octree that is replaced by a new one.
TEST(Model_Archive, ReadsModelVersion19AndRebuildsOctreeAndFaceFlags) {
    const std::vector<V3d> v = tetrahedron();
    std::string points = u64(12);
    for (const V3d& p : v) points += f64(p.x) + f64(p.y) + f64(p.z);
    std::string normals = u64(4);
    // Same formula as in prepared(): the normalized cross product of two edges, one for each of
    // the four triangles.
    for (size_t t = 0; t < 4; ++t) {
        const V3d n = V3d::normalized(V3d::cross(v[3 * t + 1] - v[3 * t], v[3 * t + 2] - v[3 * t]));
        normals += f64(n.x) + f64(n.y) + f64(n.z);
    }
    // Pointer ids count up in file order, from 0x80000001 for the vertices to 0x80000007 for the
    // face flags; inserting an array means renumbering those after it. The octree claims a cube of
    // side 9 without nodes and the face flags are all 0, so keeping either instead of rebuilding
    // it would be visible.
    const std::string bytes =
        u64(1) + u32(1) + u32(19) +                              // one world model, class versions
        u32(0) + f64(1) + f64(2) + f64(3) + f64(0) + f64(0) + f64(90) +  // position (first V3d), angles
        str("tet.stl") +
        u32(0x80000001) + points +                               // vertices
        u32(0x80000002) + normals +                              // normals
        u32(1) + u32(2) +                                        // loaded arrays: the same two
        f64(0) + f64(0) + f64(0) + f64(1) + f64(1) + f64(1) +    // box
        u8(1) +                                                  // units inches
        u32(0x80000003) + u64(0) + u32(0x80000004) + u64(0) +    // quick grid
        f64(2.4) +                                               // surface area
        u32(0x80000005) + u64(4) + f64(0.5) + f64(0.5) + f64(0.5) + f64(0.9) +
        u32(0x80000006) + u32(3) + u32(2) + u32(0x80000003) + f64(0) + f64(0) + f64(0) + f64(9) + f64(9) + f64(9) +
        u64(0) + u64(0) +                                        // octree (a wrong one)
        f64(2.0) + u8(1) + u8(0) +                               // scale, watertight, recenter
        u8(1) +                                                  // is primitive
        u32(3) + u64(1) + u64(4) + f64(0.4) + f64(0.02) + f64(0.3) + f64(0.05) + f64(0) + f64(0) + u64(1) +
        u64(1) + str("GND") + f64(2.0) +                         // spring record of version 3
        u8(1) +                                                  // force watertight
        u64(4) + f64(1) + f64(2) + f64(3) + f64(4) +             // thicknesses (kept from version 10 on)
        u8(1) +                                                  // thickness valid
        u64(4) + f64(0.5) + f64(1) + f64(1.5) + f64(2.4) +       // cumulative areas
        u32(0x80000007) + u64(4) + hex("00 00 00 00") +          // outer face flags (rebuilt)
        i32(2) + u8(0) + u8(1) + u8(0) +                         // material, same permittivity, visible, physical
        u64(1) + f64(5) + f64(6) + f64(7) + u64(0) +             // extra points
        str("Cap") +                                             // display name
        u8(0) + f64(2.5);                                        // metallic, permittivity

    std::vector<World_Model> back;
    ASSERT_EQ(load_into(bytes, back), "");
    ASSERT_EQ(back.size(), 1u);
    const World_Model& m = back[0];
    EXPECT_EQ(m.position, V3d(1, 2, 3));
    EXPECT_EQ(m.file_path, "tet.stl");
    EXPECT_EQ(*m.vertices, v);
    EXPECT_EQ(m.loaded_vertices, m.vertices);  // shared in the file, shared again
    // 2.4 is the stored figure. The mesh itself gives about 2.366, so this also shows that the
    // area is read and not computed again.
    EXPECT_EQ(m.surface_area, 2.4);
    EXPECT_EQ(m.scale, 2.0);
    EXPECT_TRUE(m.is_closed);
    EXPECT_TRUE(m.is_primitive);
    EXPECT_EQ(m.primitive.spring_from_layer, 1);
    // The old spring record has one diameter, 0.3, which has to serve for both ends and sets
    // same_diameter.
    EXPECT_EQ(m.primitive.diameter_bottom, 0.3);
    EXPECT_EQ(m.primitive.diameter_top, 0.3);
    EXPECT_TRUE(m.primitive.same_diameter);
    EXPECT_EQ(m.primitive.electrical_connection, 1);
    // The number beside the name is stored as the double 2.0 and comes back as an integer.
    EXPECT_EQ(m.primitive.names, (std::vector<std::pair<std::string, int64_t>>{{"GND", 2}}));
    EXPECT_EQ(m.face_gap, (std::vector<double>{1, 2, 3, 4}));
    EXPECT_TRUE(m.prepared);
    EXPECT_EQ(m.cumulative_face_areas.back(), 2.4);
    EXPECT_EQ(m.material_index, 2);
    EXPECT_TRUE(m.is_visible);
    EXPECT_FALSE(m.is_physical);
    EXPECT_EQ(m.plane_normals, std::vector<V3d>{V3d(5, 6, 7)});
    EXPECT_EQ(m.name, "Cap");
    EXPECT_FALSE(m.is_dielectric);
    EXPECT_EQ(m.permittivity, 2.5);
    // The record ends at the permittivity, so the electrode index has to keep its default.
    EXPECT_EQ(m.electrode_index, -1);
    // The rotation follows the angles; the octree and face flags were made again.
    EXPECT_NEAR(std::fabs(m.rotate(V3d(1, 0, 0)).y), 1.0, 1e-6);
    // A tree built directly from the same vertices supplies the expected cube; the side of 9 from
    // the file must be gone.
    Octree fresh;
    fresh.build(v, nullptr);
    EXPECT_EQ(m.octree->side, fresh.side);
    EXPECT_EQ(m.octree->min_corner, fresh.min_corner);
    // The file held four zeros for these flags. Four times true can just come from setting them
    // again, and the enclosed flags have no data in this version at all.
    EXPECT_EQ(*m.face_front_outside, std::vector<bool>(4, true));
    EXPECT_EQ(*m.face_enclosed, std::vector<bool>(4, false));
}

TEST(Model_Archive, GeometryKeyWithoutEarlierDataIsAnError) {
    const World_Model m = prepared(tetrahedron());
    testing::internal::CaptureStdout();
    clear_model_cache();
    std::ostringstream scratch;
    {
        // The first archive goes to a scratch stream and is thrown away. It serves to make the key
        // known, so that the next write leaves the arrays out.
        Output_Archive ar(scratch);
        put(ar, m);  // the key is now known to the writer
    }
    // Calls write_with() directly because saved() would clear the cache and the model would be
    // written whole again.
    const std::string bytes = write_with([&](Output_Archive& ar) { put(ar, std::vector<World_Model>{m}); });
    testing::internal::GetCapturedStdout();
    std::vector<World_Model> back;
    // load_into() has cleared the cache, so the key leads nowhere. The capture above must have
    // ended before this call, as load_into() starts its own.
    EXPECT_EQ(load_into(bytes, back), "Model \"3D model\": its geometry refers to key " +
                                          std::to_string(m.geometry_hash()) +
                                          ", which no earlier model of the file carries");
}

TEST(Model_Archive, DamagedOctreesAreRefused) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        void (*damage)(Octree&);
        const char* message;  // "" : the octree is sound
    };
    // Each entry changes one thing in small_tree(), which has 8 nodes, 3 list entries and 4
    // triangles. Children at 1 would need nodes 1 to 8, but the last is 7. Children of node 3
    // starting at 0 would lead back to node 3 itself and never end. Triangle 4 is one past the
    // last. An ending of 2 is a valid triangle, so just the missing -1 is wrong. A cube of size 0
    // is accepted.
    const Case cases[] = {
        {"sound", [](Octree&) {}, ""},
        {"cube of size 0 (coincident points)", [](Octree& o) { o.side = 0.0; }, ""},
        {"negative cube", [](Octree& o) { o.side = -1.0; }, "octree cube is not a finite box"},
        {"children beyond the buffer", [](Octree& o) { o.root = static_cast<int32_t>(Octree::internal_flag | 1u); },
         "octree node points to children at 1 beyond its 8 nodes"},
        {"child block pointing back", [](Octree& o) { o.nodes[3] = static_cast<int32_t>(Octree::internal_flag); },
         "octree node at 3 points back to 0"},
        {"triangle out of range", [](Octree& o) { o.nodes[1] = static_cast<int32_t>(Octree::single_flag | 4u); },
         "octree leaf names triangle 4 of 4"},
        {"listed triangle out of range", [](Octree& o) { o.leaf_lists[1] = 9; }, "octree leaf list names triangle 9 of 4"},
        {"list without end", [](Octree& o) { o.leaf_lists.back() = 2; }, "octree leaf list at 0 has no end"},
        {"list beyond the buffer", [](Octree& o) { o.nodes[0] = 3; }, "octree leaf list at 3 lies beyond its 3 entries"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new model per case, so that the damage of one case does not reach the next.
        World_Model m = prepared(tetrahedron());
        // The damage is done before saving. The writer stores the tree as it is, and the refusal
        // has to come from the reader.
        c.damage(*m.octree);
        std::vector<World_Model> back;
        // The reader puts the model's name in front of the message; "3D model" is the name here
        // because prepared() sets none.
        EXPECT_EQ(load_into(saved({m}), back), std::string(c.message).empty() ? "" : "Model \"3D model\": " + std::string(c.message));
    }
}

TEST(Model_Archive, ModelWithoutTrianglesLoadsWhateverItsRootCode) {
    // Other writers leave the root of a tree they never built unset: any 32-bit value.
    for (const uint32_t root : {0u, 0xA0000000u, 0x12345678u, 0xFFFFFFFFu, 0x80000000u}) {
        SCOPED_TRACE(root);
        World_Model m;
        m.units_inches = true;
        // The value goes through the signed type in which the node codes are held, so codes with
        // the high bit set become negative numbers with the same 32 bits.
        m.octree->root = static_cast<int32_t>(root);
        std::vector<World_Model> back;
        ASSERT_EQ(load_into(saved({m}), back), "");
        ASSERT_EQ(back.size(), 1u);
        // Whatever was stored, the loaded root must be the code for an empty tree, so that later
        // code does not follow a random offset.
        EXPECT_EQ(static_cast<uint32_t>(back[0].octree->root), Octree::empty_flag);
    }
    // Nodes or leaf lists for no triangles are still refused.
    for (const bool lists : {false, true}) {
        World_Model m;
        m.units_inches = true;
        // Tries the two buffers separately: a list with nothing but its end mark, then eight empty
        // nodes. Both are well-formed in themselves, and having no triangles is what makes them
        // wrong.
        if (lists) m.octree->leaf_lists = {-1};
        else m.octree->nodes.assign(8, static_cast<int32_t>(Octree::empty_flag));
        std::vector<World_Model> back;
        EXPECT_EQ(load_into(saved({m}), back), "Model \"3D model\": octree holds nodes for a model without triangles");
    }
}

TEST(Model_Archive, EveryTruncationFailsWithShortReadError) {
    World_Model m = full_model(tetrahedron());
    // The grid has 4096 cells, and the lengths of the face lists alone would take 32768 bytes. As
    // the loop loads once per byte, emptying both grid arrays keeps the number of loads and their
    // cost low.
    m.quick_grid_distance->clear();
    m.quick_grid_faces->clear();
    const std::string bytes = saved({m});
    // Goes from no bytes at all to one byte short. The full length is left out, since it is not
    // cut.
    for (size_t n = 0; n < bytes.size(); ++n) {
        std::vector<World_Model> back;
        const std::string error = load_into(bytes.substr(0, n), back);
        // The error must begin with this text. A cut that loaded without complaint would return an
        // empty string and fail as well, as would one reported as a damaged octree.
        ASSERT_EQ(error.rfind("Failed to read ", 0), 0u) << "cut at " << n << ": " << error;
    }
}

}  // namespace
