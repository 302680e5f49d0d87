#include "persistence/probe_archive.h"

#include <gtest/gtest.h>

#include <sstream>

#include "archive_io.h"
#include "byte_fixture.h"
#include "persistence/model_archive.h"

namespace {

// Reads with f; returns the error message, or "" when the read succeeded.
template <class F>
std::string read_error(const std::string& bytes, F&& f) {
    testing::internal::CaptureStdout();
    clear_model_cache();
    std::string error;
    try {
        std::istringstream is(bytes);
        Project_Input_Archive ar(is);
        f(ar);
    } catch (const cereal::Exception& e) {
        error = e.what();
    }
    testing::internal::GetCapturedStdout();
    return error;
}

struct Probes {
    Finger_Probe finger;
    Multi_Finger_Probe area;
    Model_Finger_Probe model;
};

Probes full_probes() {
    Probes p;
    Finger_Probe& f = p.finger;
    f.positions = {V3d(1, 2, 0.1), V3d(-1, 0.5, 0), V3d(3, 3, 0.2)};
    f.diameter_bottom = 0.4f;
    f.diameter_top = 0.6f;
    f.length = 1.5f;
    f.enabled = true;
    f.glove_thickness = 0.01;
    f.glove_permittivity = 2.2;
    f.glove_beneath_finger = true;
    f.rotate_radius = 0.3;
    f.rotate_angle = 45;
    f.x_width = 0.7;
    f.y_width = 0.8;
    f.x_offset_top = 0.05;
    f.y_offset_top = -0.05;
    f.touch_from_bottom = true;
    f.touch_probe_type = 1;

    Multi_Finger_Probe& a = p.area;
    a.position = V3d(0.5, -0.5, 0.02);
    a.diameter_bottom = 0.3f;
    a.diameter_top = 0.35f;
    a.length = 1.0f;
    a.enabled = true;
    a.samples_x = 3;
    a.samples_y = 2;
    a.size_x = 1.2f;
    a.size_y = 0.8f;
    a.grid_x = {0.1, 0.5, 0.9};
    a.grid_y = {-0.7, -0.3};
    a.touch_density = 12.5f;
    a.touch_from_bottom = true;
    a.two_sided = false;
    a.align_to_surface_normal = false;

    Model_Finger_Probe& m = p.model;
    const std::vector<V3d> v{V3d(0, 0, 0), V3d(1, 0, 0), V3d(0, 1, 0), V3d(0, 0, 1), V3d(1, 0, 1), V3d(0, 1, 1)};
    *m.vertices = v;
    *m.loaded_vertices = v;
    *m.face_normals = {V3d(0, 0, 1), V3d(0, 0, 1)};
    *m.loaded_normals = *m.face_normals;
    *m.face_areas = {0.5, 0.5};
    *m.face_front_outside = {true, false};
    m.quick_grid_distance->assign(4096, 0.5f);
    m.quick_grid_faces->assign(4096, {1});
    m.octree->min_corner = V3d(-0.5, -0.5, -0.5);
    m.octree->side = 2.0;
    m.octree->root = static_cast<int32_t>(Octree::internal_flag);
    m.octree->nodes = {0, static_cast<int32_t>(Octree::single_flag | 1u)};
    for (int i = 0; i < 6; ++i) m.octree->nodes.push_back(static_cast<int32_t>(Octree::classified_flag));
    m.octree->leaf_lists = {0, 1, -1};
    m.position = V3d(0.1, 0.2, 0.3);
    m.angles = V3d(0, 90, 0);
    m.update_rotation_matrix();
    m.use_model = true;
    m.file_path = "/probes/thumb.stl";
    m.box_min = V3d(0, 0, 0);
    m.box_max = V3d(1, 1, 1);
    m.units_inches = true;
    m.surface_area = 1.0;
    m.scale = 0.5;
    m.is_primitive = true;
    m.primitive.wire_diameter = 0.07;
    m.primitive.names = {{"Finger", 4}};
    m.force_watertight = true;
    m.face_gap = {0.25, 0.5};
    m.prepared = true;
    m.cumulative_face_areas = {0.5, 1.0};
    return p;
}

std::string saved(const Probes& p) {
    return write_with([&](Output_Archive& ar) {
        put(ar, p.finger);
        put(ar, p.area);
        put(ar, p.model);
    });
}

std::string loaded(const std::string& bytes, Probes& p) {
    return read_error(bytes, [&](Input_Archive& ar) {
        get(ar, p.finger);
        get(ar, p.area);
        get(ar, p.model);
    });
}

TEST(Probe_Archive, RoundTripRestoresEveryStoredField) {
    const Probes in = full_probes();
    Probes out;
    ASSERT_EQ(loaded(saved(in), out), "");

    const Finger_Probe &f = out.finger, &g = in.finger;
    EXPECT_EQ(f.positions, g.positions);
    EXPECT_EQ(f.diameter_bottom, g.diameter_bottom);
    EXPECT_EQ(f.diameter_top, g.diameter_top);
    EXPECT_EQ(f.length, g.length);
    EXPECT_EQ(f.enabled, g.enabled);
    EXPECT_EQ(f.glove_thickness, g.glove_thickness);
    EXPECT_EQ(f.glove_permittivity, g.glove_permittivity);
    EXPECT_EQ(f.glove_beneath_finger, g.glove_beneath_finger);
    EXPECT_EQ(f.rotate_radius, g.rotate_radius);
    EXPECT_EQ(f.rotate_angle, g.rotate_angle);
    EXPECT_EQ(f.x_width, g.x_width);
    EXPECT_EQ(f.y_width, g.y_width);
    EXPECT_EQ(f.x_offset_top, g.x_offset_top);
    EXPECT_EQ(f.y_offset_top, g.y_offset_top);
    EXPECT_EQ(f.touch_from_bottom, g.touch_from_bottom);
    EXPECT_EQ(f.touch_probe_type, g.touch_probe_type);

    const Multi_Finger_Probe &a = out.area, &b = in.area;
    EXPECT_EQ(a.position, b.position);
    EXPECT_EQ(a.diameter_bottom, b.diameter_bottom);
    EXPECT_EQ(a.diameter_top, b.diameter_top);
    EXPECT_EQ(a.length, b.length);
    EXPECT_EQ(a.enabled, b.enabled);
    EXPECT_EQ(a.samples_x, b.samples_x);
    EXPECT_EQ(a.samples_y, b.samples_y);
    EXPECT_EQ(a.size_x, b.size_x);
    EXPECT_EQ(a.size_y, b.size_y);
    EXPECT_EQ(a.grid_x, b.grid_x);
    EXPECT_EQ(a.grid_y, b.grid_y);
    EXPECT_EQ(a.touch_density, b.touch_density);
    EXPECT_EQ(a.touch_from_bottom, b.touch_from_bottom);
    EXPECT_EQ(a.two_sided, b.two_sided);
    EXPECT_EQ(a.align_to_surface_normal, b.align_to_surface_normal);
    EXPECT_TRUE(a.positions.empty());  // derived data is made again by the world build

    const Model_Finger_Probe &m = out.model, &n = in.model;
    EXPECT_EQ(m.position, n.position);
    EXPECT_EQ(m.angles, n.angles);
    EXPECT_EQ(m.rotation, n.rotation);  // not stored: rebuilt from the angles
    EXPECT_EQ(m.use_model, n.use_model);
    EXPECT_EQ(m.file_path, n.file_path);
    EXPECT_EQ(*m.vertices, *n.vertices);
    EXPECT_EQ(*m.face_normals, *n.face_normals);
    EXPECT_EQ(*m.loaded_vertices, *n.loaded_vertices);
    EXPECT_EQ(*m.loaded_normals, *n.loaded_normals);
    EXPECT_EQ(m.box_min, n.box_min);
    EXPECT_EQ(m.box_max, n.box_max);
    EXPECT_EQ(m.units_inches, n.units_inches);
    EXPECT_EQ(*m.quick_grid_distance, *n.quick_grid_distance);
    EXPECT_EQ(*m.quick_grid_faces, *n.quick_grid_faces);
    EXPECT_EQ(m.surface_area, n.surface_area);
    EXPECT_EQ(*m.face_areas, *n.face_areas);
    EXPECT_EQ(m.octree->min_corner, n.octree->min_corner);
    EXPECT_EQ(m.octree->side, n.octree->side);
    EXPECT_EQ(m.octree->root, n.octree->root);
    EXPECT_EQ(m.octree->nodes, n.octree->nodes);
    EXPECT_EQ(m.octree->leaf_lists, n.octree->leaf_lists);
    EXPECT_EQ(m.scale, n.scale);
    EXPECT_EQ(m.is_primitive, n.is_primitive);
    EXPECT_EQ(m.primitive.wire_diameter, n.primitive.wire_diameter);
    EXPECT_EQ(m.primitive.names, n.primitive.names);
    EXPECT_EQ(m.force_watertight, n.force_watertight);
    EXPECT_EQ(m.face_gap, n.face_gap);
    EXPECT_EQ(m.prepared, n.prepared);
    EXPECT_EQ(m.cumulative_face_areas, n.cumulative_face_areas);
    EXPECT_EQ(*m.face_front_outside, *n.face_front_outside);
}

TEST(Probe_Archive, FingerProbeVersion1HasOnePositionAndFloatGlove) {
    const std::string bytes = u32(1) + u32(0) + f64(1) + f64(2) + f64(0.1) + f32(0.6f) + f32(0.7f) + f32(3.0f) +
                              u8(1) + f32(0.5f) + f32(2.5f);
    Finger_Probe p;
    p.touch_from_bottom = true;
    ASSERT_EQ(read_error(bytes, [&](Input_Archive& ar) { get(ar, p); }), "");
    EXPECT_EQ(p.positions, std::vector<V3d>{V3d(1, 2, 0.1)});
    EXPECT_EQ(p.diameter_bottom, 0.6f);
    EXPECT_EQ(p.length, 3.0f);
    EXPECT_TRUE(p.enabled);
    EXPECT_EQ(p.glove_thickness, 0.5);
    EXPECT_EQ(p.glove_permittivity, 2.5);
    EXPECT_EQ(p.rotate_radius, 0.0);
    EXPECT_TRUE(p.touch_from_bottom);  // not in the file: kept
}

TEST(Probe_Archive, AreaProbeVersion0GetsItsTouchGridRebuiltWhenEnabled) {
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        const std::string bytes = u32(0) + u32(0) + f64(1) + f64(0) + f64(0) + f32(0.5f) + f32(0.5f) + f32(2.0f) +
                                  u8(enabled) + i32(2) + i32(3) + f32(1.0f) + f32(1.5f);
        Multi_Finger_Probe p;
        ASSERT_EQ(read_error(bytes, [&](Input_Archive& ar) { get(ar, p); }), "");
        EXPECT_EQ(p.samples_x, 2);
        EXPECT_EQ(p.size_y, 1.5f);
        EXPECT_EQ(p.touch_density, -1.0f);
        EXPECT_FALSE(p.two_sided);
        EXPECT_TRUE(p.align_to_surface_normal);
        if (enabled) {
            EXPECT_EQ(p.grid_x, (std::vector<double>{0.75, 1.25}));
            EXPECT_EQ(p.grid_y, (std::vector<double>{-0.5, 0.0, 0.5}));
        } else {
            EXPECT_TRUE(p.grid_x.empty());
        }
    }
}

// A damaged grid size would keep the reader (version 0 builds the grid at once) or the next world
// build busy for minutes: grids beyond what the window lays out are refused before any build,
// and so are fingers crowded on a tiny surface, whose cell lists would fill the memory.
TEST(Probe_Archive, AreaProbeGridsBeyondTheLargestAllowedAreRefused) {
    struct Case {
        uint32_t version;
        int32_t nx, ny;
        float size;
        bool refused;
    } cases[] = {{0, 86, 4096, 8.0f, true}, {7, 786432, 21, 8.0f, true}, {7, 100, 100, 8.0f, true},
                 {0, 99, 101, 8.0f, false}, {7, 9999, 1, 8.0f, false}, {0, 99, 101, 0.01f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + ": " + std::to_string(c.nx) + " x " + std::to_string(c.ny));
        std::string bytes = u32(c.version) + u32(0) + f64(1) + f64(0) + f64(0) + f32(0.5f) + f32(0.5f) + f32(2.0f) + u8(1) +
                            i32(c.nx) + i32(c.ny) + f32(c.size) + f32(c.size);
        if (c.version == 7)
            bytes += u64(0) + u64(0) + f32(25.0f) + u8(0) + u8(1) + u8(1);  // grids, density, flags
        Multi_Finger_Probe p;
        const std::string error = read_error(bytes, [&](Input_Archive& ar) { get(ar, p); });
        if (c.refused && c.size < 1) {
            EXPECT_EQ(error.rfind("Damaged data: the area probe's 99 x 101 fingers overlap too much on its touch "
                                  "surface to be tracked (about ", 0),
                      0u)
                << error;
        } else if (c.refused) {
            EXPECT_EQ(error, "Damaged data: an area probe with a touch grid of " + std::to_string(c.nx) + " x " +
                                 std::to_string(c.ny) + " positions (at most 9999)");
        } else {
            EXPECT_EQ(error, "");
            if (c.version == 0) {
                EXPECT_EQ(p.grid_y.size(), 101u);
            }
        }
    }
}

TEST(Probe_Archive, AreaProbeVersion5RestoresDerivedDataThatHangsTogether) {
    Multi_Finger_Probe built;
    built.enabled = true;
    built.samples_x = 2;
    built.samples_y = 2;
    built.update_positions(nullptr);
    ASSERT_FALSE(built.positions.empty());
    ASSERT_FALSE(built.near_cells.empty());
    built.two_sided = true;
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged);
        Multi_Finger_Probe source = built;
        if (damaged) source.near_cells.front().push_back(source.positions.size());
        const std::string bytes = u32(5) + write_with([&](Output_Archive& ar) { save(ar, source, 5); });
        Multi_Finger_Probe p;
        ASSERT_EQ(read_error(bytes, [&](Input_Archive& ar) { get(ar, p); }), "");
        EXPECT_TRUE(p.two_sided);
        if (damaged) {
            EXPECT_TRUE(p.positions.empty());
            EXPECT_TRUE(p.near_cells.empty());
            EXPECT_EQ(p.cached_samples, Multi_Finger_Probe().cached_samples);
        } else {
            EXPECT_EQ(p.positions, built.positions);
            EXPECT_EQ(p.normals, built.normals);
            EXPECT_EQ(p.offset_x, built.offset_x);
            EXPECT_EQ(p.ring_upper, built.ring_upper);
            EXPECT_EQ(p.near_cells, built.near_cells);
            EXPECT_EQ(p.inside_cells, built.inside_cells);
            EXPECT_EQ(p.cell_counts, built.cell_counts);
            EXPECT_EQ(p.cell_size, built.cell_size);
            EXPECT_EQ(p.box_max, built.box_max);
            EXPECT_EQ(p.cached_size, built.cached_size);
        }
    }
}

TEST(Probe_Archive, ModelProbeVersion3GetsANewOctreeAndDerivedData) {
    Model_Finger_Probe old;
    *old.vertices = {V3d(0, 0, 0), V3d(1, 0, 0), V3d(0, 1, 0)};
    *old.face_normals = {V3d(0, 0, 1)};
    old.octree->side = 99.0;  // a stale octree in the file
    old.scale = 3.0;
    const std::string bytes = u32(3) + write_with([&](Output_Archive& ar) { save(ar, old, 3); });
    Model_Finger_Probe p;
    ASSERT_EQ(read_error(bytes, [&](Input_Archive& ar) { get(ar, p); }), "");
    EXPECT_EQ(p.scale, 3.0);
    EXPECT_EQ(p.octree->root_code(), Octree::single_flag);  // one triangle: the root is its leaf
    EXPECT_LT(p.octree->side, 99.0);
    EXPECT_EQ(p.face_gap.size(), 1u);
    EXPECT_TRUE(p.prepared);
    EXPECT_EQ(p.face_front_outside->size(), 1u);
}

TEST(Probe_Archive, DamagedProbesFailCleanly) {
    Probes small = full_probes();
    small.model.quick_grid_distance->clear();
    small.model.quick_grid_faces->clear();
    const std::string bytes = saved(small);
    for (size_t n = 0; n < bytes.size(); ++n) {
        Probes p;
        const std::string error = loaded(bytes.substr(0, n), p);
        ASSERT_EQ(error.rfind("Failed to read ", 0), 0u) << "cut at " << n << ": " << error;
    }
    Finger_Probe none;
    none.positions.clear();
    Finger_Probe back;
    EXPECT_EQ(read_error(write_with([&](Output_Archive& ar) { put(ar, none); }),
                        [&](Input_Archive& ar) { get(ar, back); }),
              "Finger probe with 0 fingers; 1 to 64 are possible");
}

}  // namespace
