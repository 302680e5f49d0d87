/*
 * Exercises the bezel geometry, submodel splitting and normal helpers on small shapes whose
 * results can be worked out by hand. A one-layer board goes into a bezel build, and the triangle
 * soup that comes out is judged by its counts, its enclosed volume and whether its area vectors
 * cancel. Most bezel tests build once, change fields on the same model and build again, so they
 * also cover what a rebuild keeps or updates. The remaining tests feed cubes, names and normals
 * straight to the static and free functions.
 */
#include "world_model.h"

#include <gtest/gtest.h>

#include <cmath>

#include "debug_output.h"
#include "world.h"

namespace {

// The board starts at the origin and has a single layer 0.06 thick. That thickness is the height
// the bezel tests expect the frame to stand on.
World board(double width, double height) {
    World w(0.0, width, 0.0, height, 600.0, false);
    w.layers.emplace_back(0, 4.8, 1, 1, 0.06, std::vector<uint8_t>{0}, "", true, DXF_settings{}, Drill_settings{});
    return w;
}

// The bezel flag has to be set before the build, since a model without it gets no geometry. The
// first build also takes the opening from the board, so tests that change fields afterwards start
// from a fitted frame.
World_Model new_bezel(World& w) {
    World_Model m;
    m.is_bezel = true;
    m.build_bezel(w, false);
    return m;
}

size_t triangles(const World_Model& m) { return m.loaded_vertices->size() / 3; }

// Enclosed volume (divergence theorem) and the sum of the area vectors of a triangle soup.
double volume(const World_Model& m) {
    // Each triangle adds six times the signed volume of the tetrahedron it forms with the origin,
    // hence the division by 6. The result only means a volume for a closed surface, and its sign
    // depends on the winding, so callers compare the absolute value.
    double v = 0;
    const auto& p = *m.loaded_vertices;
    for (size_t i = 0; i + 2 < p.size(); i += 3) v += V3d::dot(p[i], V3d::cross(p[i + 1], p[i + 2]));
    return v / 6;
}
// Each cross product is twice a triangle's area along its normal. Over a closed, consistently
// wound surface these cancel to zero, while a missing strip or a flipped triangle would normally
// leave a remainder.
double area_vector_length(const World_Model& m) {
    V3d s;
    const auto& p = *m.loaded_vertices;
    for (size_t i = 0; i + 2 < p.size(); i += 3) s += V3d::cross(p[i + 1] - p[i], p[i + 2] - p[i]);
    return s.length();
}

// Finds the largest x among the vertices at height z, ignoring those at or beyond the limit, so
// that the opening's edge can be measured without the frame's outer edge. With no match it returns
// -1e300, which fails any comparison here.
double max_x_at(const World_Model& m, double z, double below) {
    double best = -1e300;
    for (const V3d& p : *m.loaded_vertices)
        if (std::fabs(p.z - z) < 1e-12 && p.x < below) best = std::max(best, p.x);
    return best;
}

TEST(WorldModel, Defaults) {
    const World_Model m;
    EXPECT_TRUE(m.is_dielectric);
    EXPECT_EQ(m.permittivity, 1.0);
    EXPECT_EQ(m.electrode_index, -1);
    EXPECT_EQ(m.move_together_with, -1);
    EXPECT_TRUE(m.centered_aperture);
    EXPECT_EQ(m.bezel_thickness, 0.2);
    EXPECT_EQ(m.aperture_thickness, 0.1);
    EXPECT_EQ(m.bevel_angle, 45.0);
    EXPECT_EQ(m.name, "3D model");
}

TEST(WorldModel, NewBezelFramesTheBoard) {
    World w = board(4, 3);
    const World_Model m = new_bezel(w);
    EXPECT_EQ(m.aperture_size_x, 4.0);
    EXPECT_EQ(m.aperture_size_y, 3.0);
    EXPECT_EQ(m.bezel_width_x, 1.0);
    EXPECT_EQ(m.vertical_offset, 0.06);
    // The position is the middle of the board, 4 / 2 and 3 / 2.
    EXPECT_EQ(m.position.x, 2.0);
    EXPECT_EQ(m.position.y, 1.5);
    EXPECT_TRUE(m.units_inches);
    // Five strips between rectangular rings, each of four quads or eight triangles, make 40. There
    // is one normal per triangle, not per vertex.
    EXPECT_EQ(triangles(m), 40u);
    EXPECT_EQ(m.loaded_normals->size(), 40u);
    EXPECT_NEAR(area_vector_length(m), 0.0, 1e-12);  // a closed surface
    // A 6 x 5 frame, 0.2 high, around a 4 x 3 opening whose wall rises 0.1 and then widens
    // by F = 0.1 over the last 0.1 (45 degrees): the bevel removes the integral over that
    // height of the opening's growth, (a + b) F s + 4 F^2 s / 3.
    const double a = 4.0, b = 3.0, F = 0.1, s = 0.1;
    // With these numbers, 18 * 0.2 = 3.6 less 0.07 + 0.00133 gives about 3.5287.
    EXPECT_NEAR(std::fabs(volume(m)), (30.0 - a * b) * 0.2 - ((a + b) * F * s + 4 * F * F * s / 3), 1e-9);
}

TEST(WorldModel, BevelRunFollowsTheLimitedAngle) {
    struct Case { double angle; double thickness; double run; };
    // The run is the height above the 0.1 aperture wall divided by the tangent of the angle, which
    // is held between 1 and 89 degrees. At 45 degrees that is 0.1 / 1 = 0.1, and an angle of 0
    // gives 0.1 / tan(1 degree), about 5.73. NaN ends at the 89 degree limit, and a thickness of
    // 0.1 leaves no height to bevel.
    for (const Case& c : {Case{45, 0.2, 0.1}, Case{0, 0.2, 0.1 / 0.017455064928217585},
                          Case{90, 0.2, 0.1 / std::tan(89.0 * 3.141592653589793 / 180)}, Case{45, 0.1, 0.0},
                          Case{std::nan(""), 0.2, 0.1 / std::tan(89.0 * 3.141592653589793 / 180)}}) {
        World w = board(4, 3);
        World_Model m = new_bezel(w);
        m.bevel_angle = c.angle;
        m.bezel_thickness = c.thickness;
        // The frame must be wider than the longest run of 5.73. Vertices are relative to the
        // model's centre, so the outer edge lies at 2 + 10 = 12, past the limit of 10 used in the
        // search, and the widened opening at 7.73 is what gets found.
        m.bezel_width_x = m.bezel_width_y = 10.0;
        m.build_bezel(w, false);
        EXPECT_NEAR(max_x_at(m, 0.06 + c.thickness, 10.0), 2.0 + c.run, 1e-12) << c.angle;
        EXPECT_NEAR(area_vector_length(m), 0.0, 1e-9) << c.angle;
    }
    // With no step between frame and opening the bevel ring coincides with the aperture ring
    // above it and adds no strip.
    World w = board(4, 3);
    World_Model flat = new_bezel(w);
    // This equals the default aperture thickness, so the wall already reaches the top of the
    // frame. One strip of eight triangles drops out of the usual 40.
    flat.bezel_thickness = 0.1;
    flat.build_bezel(w, false);
    EXPECT_EQ(triangles(flat), 32u);
    EXPECT_NEAR(std::fabs(volume(flat)), (30.0 - 12.0) * 0.1, 1e-9);
}

TEST(WorldModel, ApertureFollowsTheBoard) {
    struct Case { double grow; double aperture; };
    // A rebuild takes over a real change of board size, here 4 to 5, but a change of 1e-6 leaves
    // the opening at exactly 4. The unchanged y side stays at 3 in both cases.
    for (const Case& c : {Case{1.0, 5.0}, Case{1e-6, 4.0}}) {
        World w = board(4, 3);
        World_Model m = new_bezel(w);
        w.x_max += c.grow;
        m.build_bezel(w, false);
        EXPECT_EQ(m.aperture_size_x, c.aperture) << c.grow;
        EXPECT_EQ(m.aperture_size_y, 3.0);
    }
}

TEST(WorldModel, OffCentreApertureAndExtensions) {
    World w = board(4, 3);
    World_Model m = new_bezel(w);
    // With centring off, the rebuild must leave the position set by hand alone instead of moving
    // it back to the board's middle at (2, 1.5).
    m.centered_aperture = false;
    m.position = {0.5, 0.5, 0.0};
    m.extend_below = 0.05;
    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    m.build_bezel(w, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "src/world_model 336\n");
    EXPECT_EQ(m.position, V3d(0.5, 0.5, 0.0));
    // Extending below the frame adds one more strip of eight triangles to the 40.
    EXPECT_EQ(triangles(m), 48u);
    // Rounding replaces the six strips with 21, still of eight triangles each, and the surface
    // must stay closed.
    m.rounded_edges = true;
    testing::internal::CaptureStdout();
    m.build_bezel(w, false);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(triangles(m), 21u * 8u);
    EXPECT_NEAR(area_vector_length(m), 0.0, 1e-9);

    // Without the bezel flag the build does nothing: no vertices appear and the model isn't marked
    // as initialized.
    World_Model plain;
    plain.build_bezel(w, false);
    EXPECT_TRUE(plain.loaded_vertices->empty());
    EXPECT_FALSE(plain.bezel_initialized);
}

// Twelve triangles of an axis-aligned unit cube at `o`.
void add_cube(std::vector<V3d>& v, std::vector<V3d>& n, V3d o) {
    const V3d c[8] = {o + V3d{0, 0, 0}, o + V3d{1, 0, 0}, o + V3d{1, 1, 0}, o + V3d{0, 1, 0},
                      o + V3d{0, 0, 1}, o + V3d{1, 0, 1}, o + V3d{1, 1, 1}, o + V3d{0, 1, 1}};
    // Every face is wound so that its normal points out of the cube.
    const int f[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                          {2, 3, 7}, {2, 7, 6}, {1, 2, 6}, {1, 6, 5}, {3, 0, 4}, {3, 4, 7}};
    for (const auto& t : f) {
        v.insert(v.end(), {c[t[0]], c[t[1]], c[t[2]]});
        n.push_back(triangle_normal(c[t[0]], c[t[1]], c[t[2]]));
    }
}

TEST(WorldModel, SplitIntoConnectedParts) {
    struct Case { V3d second; size_t parts; };
    // The first pair of cubes touches along the edge from (1, 1, 0) to (1, 1, 1), and shared
    // vertices are enough to make one part. The second pair has a gap of 0.5, the third lies well
    // apart.
    for (const Case& c : {Case{{1, 1, 0}, 1}, Case{{1.5, 0, 0}, 2}, Case{{3, 3, 3}, 2}}) {
        Model source;
        source.file_path = "P";
        source.position = {1, 2, 3};
        source.scale = 2.5;
        add_cube(*source.loaded_vertices, *source.loaded_normals, {0, 0, 0});
        add_cube(*source.loaded_vertices, *source.loaded_normals, c.second);
        const auto parts = World_Model::split_into_submodels(source);
        ASSERT_EQ(parts.size(), c.parts) << c.second.x;
        size_t total = 0;
        for (const World_Model& p : parts) {
            total += p.loaded_vertices->size();
            EXPECT_EQ(p.loaded_normals->size() * 3, p.loaded_vertices->size());
            EXPECT_EQ(p.file_path, "P");
            EXPECT_EQ(p.position, V3d(1, 2, 3));
            EXPECT_EQ(p.scale, 2.5);
        }
        // Two cubes of 12 triangles with 3 vertices each give 72, so no triangle is lost or
        // duplicated by the split.
        EXPECT_EQ(total, 72u);
        if (c.parts == 2) {
            // Vertex 36 is the first one of the second cube, so parts come out in the order of the
            // source.
            EXPECT_EQ((*parts[1].loaded_vertices)[0].x, (*source.loaded_vertices)[36].x);
        }
    }
    EXPECT_TRUE(World_Model::split_into_submodels(Model()).empty());
}

TEST(WorldModel, SubmodelNames) {
    // The import names each part right after adding it to the list.
    std::vector<World_Model> list;
    list.reserve(3);
    for (int i = 0; i < 3; ++i) {
        list.emplace_back();
        list.back().file_path = "P";
        // The list already contains the model being named, so its own entry must not count as a
        // clash.
        World_Model::make_submodel_name(list.back(), list);
    }
    EXPECT_EQ(list[0].file_path, "P");
    EXPECT_EQ(list[1].file_path, "P submodel 2");
    EXPECT_EQ(list[2].file_path, "P submodel 3");
    std::vector<World_Model> single(1);
    // An old suffix is dropped before a name is chosen. Since no other model holds "P", the plain
    // name comes back.
    single[0].file_path = "P submodel 2";
    World_Model::make_submodel_name(single[0], single);
    EXPECT_EQ(single[0].file_path, "P");
}

TEST(WorldModel, NormalsShareHemisphere) {
    struct Case { std::vector<V3d> normals; bool shared; };
    // No normals at all counts as not shared. In the last case the sum (0.9, 1, 0) looks like a
    // good common direction, yet the short third normal opposes the first, so its length must not
    // hide the conflict.
    for (const Case& c : {Case{{{0, 0, 1}, {1, 0, 0}}, true}, Case{{{0, 0, 1}, {0, 0, -1}}, false},
                          Case{{}, false}, Case{{{1, 0, 0}, {0, 1, 0}, {-0.1, 0, 0}}, false}}) {
        Model m;
        *m.loaded_normals = c.normals;
        EXPECT_EQ(normals_share_hemisphere(m), c.shared) << c.normals.size();
    }
}

TEST(WorldModel, TriangleNormal) {
    EXPECT_EQ(triangle_normal({0, 0, 0}, {2, 0, 0}, {0, 2, 0}), V3d(0, 0, 1));
    // The cross product here is only 1e-8 long and is returned as it is, not scaled to unit length
    // as the larger triangle's is.
    EXPECT_EQ(triangle_normal({0, 0, 0}, {1e-4, 0, 0}, {0, 1e-4, 0}), V3d(0, 0, 1e-8));
}

}  // namespace
