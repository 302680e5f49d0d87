// The view's geometry routines, model alignment and rotation-handle meshes, checked against
// rotations computed independently (axis-angle form) and against the stated dash layout.
#include <gtest/gtest.h>

#include <cmath>

#include "model.h"
#include "view_geometry.h"
#include "view_overlay_math.h"

namespace {

constexpr double kPi = 3.141592653589793;

// p turned about the unit axis k by angle t (Rodrigues), independent of the code under test.
V3d turn(const V3d& p, const V3d& k, double t) {
    // The first two terms turn the part of p perpendicular to k. The last puts back the part along
    // k, which the cosine factor alone would shrink. A k that is not of unit length would scale
    // the result.
    return p * std::cos(t) + V3d::cross(k, p) * std::sin(t) + k * (V3d::dot(k, p) * (1 - std::cos(t)));
}

void expect_near(const Float3& a, const V3d& b, double tol, const char* what) {
    EXPECT_NEAR(a[0], b.x, tol) << what;
    EXPECT_NEAR(a[1], b.y, tol) << what;
    EXPECT_NEAR(a[2], b.z, tol) << what;
}
void expect_near(const V3d& a, const V3d& b, double tol, const char* what) {
    EXPECT_NEAR(a.x, b.x, tol) << what;
    EXPECT_NEAR(a.y, b.y, tol) << what;
    EXPECT_NEAR(a.z, b.z, tol) << what;
}

TEST(Rotate_Between, MatchesAxisAngleRotationAboutPivot) {
    struct Case { V3d a, b; V3d p, q; };
    const Case cases[] = {
        {{1, 0, 0}, {0, 1, 0}, {2, 0, 1}, {0, 0, 0}},
        {{0, 0, 1}, V3d{1, 1, 1}.normalized(), {0.3, -2, 5}, {1, 2, 3}},
        {V3d{1, 2, -1}.normalized(), V3d{-3, 0.5, 2}.normalized(), {4, 4, -1}, {-1, 0, 2}},
    };
    // Each pair of directions must be neither parallel nor opposite, since the axis comes from
    // normalizing their cross product. In the first case the axis is z and the angle 90 degrees,
    // so (2, 0, 1) goes to (0, 2, 1).
    for (const Case& c : cases) {
        const V3d axis = V3d::cross(c.a, c.b).normalized();
        const double angle = std::acos(V3d::dot(c.a, c.b));
        const V3d expected = turn(c.p - c.q, axis, angle) + c.q;
        const Float3 got = rotate_between(c.a, c.b, {float(c.p.x), float(c.p.y), float(c.p.z)}, c.q);
        expect_near(got, expected, 1e-5, "axis-angle");
    }
}

TEST(Rotate_Between, OppositeDirectionsTurnHalfWayAboutAPerpendicularAxis) {
    // The cross product of a and -a is zero and gives no axis. Normalizing it would yield NaN,
    // hence the finite check before the position check.
    for (const V3d& a : {V3d{1, 0, 0}, V3d{0, 0, 1}, V3d{0.6, 0.8, 0}}) {
        const Float3 got = rotate_between(a, a * -1.0, {float(a.x), float(a.y), float(a.z)}, {0, 0, 0});
        for (float v : got) EXPECT_TRUE(std::isfinite(v));
        expect_near(got, a * -1.0, 1e-6, "a goes to -a");
        // A point on a's line through the pivot goes to its mirror; lengths are kept.
        const Float3 p = rotate_between(a, a * -1.0, {1, 2, 3}, {0, 0, 0});
        // Any axis perpendicular to a is a valid choice, and each sends this point elsewhere, so
        // only its length is checked: 1 + 4 + 9 = 14.
        EXPECT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), std::sqrt(14.0), 1e-5);
    }
}

TEST(Small_Routines, TableOfCases) {
    // Axis numbers run from 1 to 6, and numbers just outside on either side give the zero vector.
    EXPECT_EQ(axis_vector(0), (Float3{0, 0, 0}));
    EXPECT_EQ(axis_vector(7), (Float3{0, 0, 0}));
    EXPECT_EQ(axis_vector(4), (Float3{0, -1, 0}));
    const Float3 fallback{9, 8, 7};
    // This line stays at z = 1, parallel to the plane z = 0, so there is no intersection and the
    // fallback comes back unchanged.
    EXPECT_EQ(line_plane_intersection({0, 0, 1}, {1, 0, 1}, {0, 0, 0}, {0, 0, 1}, fallback), fallback);
    EXPECT_EQ(line_plane_intersection({0, 0, 2}, {0, 0, -2}, {0, 0, 1}, {0, 0, 1}, fallback), (Float3{0, 0, 1}));
    // The result runs from the point to its foot on the line: (3, 0, 0) - (3, 2, 0) = (0, -2, 0).
    EXPECT_EQ(perpendicular_to_line({0, 0, 0}, {1, 0, 0}, {3, 2, 0}), (Float3{0, -2, 0}));
    // The heights 5 and -3 along the axis and the axis length 2 must not affect the angle.
    // Reversing the axis, as in the next check, flips the sign.
    EXPECT_NEAR(signed_angle_about({0, 0, 0}, {0, 0, 2}, {1, 0, 5}, {0, 1, -3}), kPi / 2, 1e-6);
    EXPECT_NEAR(signed_angle_about({0, 0, 0}, {0, 0, -1}, {1, 0, 0}, {0, 1, 0}), -kPi / 2, 1e-6);
    EXPECT_EQ(clamp_unit(-0.5f), 0.0f);
    EXPECT_EQ(clamp_unit(1.5f), 1.0f);
    EXPECT_EQ(scale_fraction(5, 0, 10, false, false, 0.5f), 1.0f);   // s = 0.5: 0.5 / 0.5
    EXPECT_EQ(scale_fraction(2.5, 0, 10, false, false, 0.5f), 0.5f);
    EXPECT_EQ(scale_fraction(2.5, 0, 10, true, true, 0.5f), 1.0f);   // inverted: 7.5
    // With an empty range there is no position to divide out, so the last argument alone decides:
    // 0.5 gives 0 and 0 gives 1.
    EXPECT_EQ(scale_fraction(2.5, 3, 3, false, false, 0.5f), 0.0f);
    EXPECT_EQ(scale_fraction(2.5, 3, 3, false, false, 0.0f), 1.0f);
}

TEST(Grid_And_Snap, TableOfCases) {
    EXPECT_DOUBLE_EQ(grid_step_for_range(0, 3.7, true), 0.05);
    EXPECT_DOUBLE_EQ(grid_step_for_range(3.7, 0, true), 0.05);
    EXPECT_DOUBLE_EQ(grid_step_for_range(0, 250, true), 5);
    // Counted in units of 1/2.54 the range is 3.7 * 2.54 = 9.398, which agrees with a step of 5/20
    // of such a unit, about 0.098. The other setting gives 1/20 for the same range.
    EXPECT_NEAR(grid_step_for_range(0, 3.7, false), 1 / 2.54 * 5 / 20, 1e-12);
    EXPECT_EQ(grid_step_for_range(2, 2, true), 0.0);
    // 1.25 / 0.5 = 2.5 rounds away from zero to 3, giving 1.5; rounding halves to even would give
    // 1.0. The negative value must mirror this.
    EXPECT_EQ(snap_to_step(1.25f, 0.5f), 1.5f);
    EXPECT_EQ(snap_to_step(-1.25f, 0.5f), -1.5f);
    EXPECT_EQ(snap_to_step(0.24f, 0.5f), 0.0f);
    // The result is negative zero. An equality check could not tell it from +0, so the sign bit is
    // read.
    EXPECT_TRUE(std::signbit(snap_to_step(-0.24f, 0.5f)));
    EXPECT_EQ(snap_to_step(0.3f, 0.0f), 0.3f);
    EXPECT_EQ(snap_to_step(0.0f, 0.5f), 0.0f);
    EXPECT_EQ(snap_to_step(1.25f, -0.5f), 1.5f);
}

// Angle of a vertex in degrees, 0..360.
double angle_of(const Float3& v) {
    double a = std::atan2(v[1], v[0]) * 180 / kPi;
    return a < 0 ? a + 360 : a;
}

TEST(Rotation_Handles, DashedRingLeavesFourGapsCentredOnTheAxes) {
    const auto ring = make_dashed_ring(2.0);
    // A step of 2.8125 degrees makes 32 segments per quarter. Four are left out on each side of an
    // axis, so 4 dashes * 24 segments * 6 vertices = 576.
    ASSERT_EQ(ring.size(), 576u);
    EXPECT_EQ(ring_mesh(2.0f, 0.5f).size(), 576u);
    for (const Float3& v : ring) {
        EXPECT_NEAR(std::hypot(v[0], v[1]), 2.0, 1e-5);
        EXPECT_EQ(std::fabs(v[2]), 0.25f);
        // Every drawn point lies at least 11.25 degrees (four steps) away from an axis.
        const double a = angle_of(v);
        // Distance to the nearest multiple of 90. For a = 78.75, a / 90 rounds to 1 and the
        // distance is 11.25.
        const double to_axis = std::fabs(a - 90 * std::round(a / 90));
        EXPECT_GE(to_axis, 11.25 - 1e-3);
    }
    // The first drawn segment is segment 4 (11.25..14.0625 degrees); segment 3 is missing.
    EXPECT_NEAR(angle_of(ring[0]), 11.25, 1e-4);
    EXPECT_NEAR(angle_of(ring[2]), 14.0625, 1e-4);
    // Segment 27 (75.9375..78.75) is the last of the first dash; 28 is missing.
    EXPECT_NEAR(angle_of(ring[6 * 23 + 2]), 78.75, 1e-4);
    // The second dash starts at segment 36, because 28 to 35 are missing: 36 * 2.8125 = 101.25.
    EXPECT_NEAR(angle_of(ring[6 * 24]), 101.25, 1e-4);
}

TEST(Rotation_Handles, RingsTurnToTheirAxesAndTheHighlightWidens) {
    // Passing -1 highlights no handle. Entries 0 to 2 are the rings about z, x and y, and entry 3
    // is the flat annulus, whose vertices alternate between inner and outer radius.
    const auto plain = make_rotation_handles(-1);
    for (const Float3& v : plain[1]) EXPECT_LE(std::fabs(v[0]), 0.25f);  // ring about x
    for (const Float3& v : plain[2]) EXPECT_LE(std::fabs(v[1]), 0.25f);  // ring about y
    for (size_t k = 0; k < plain[3].size(); ++k) {
        EXPECT_EQ(plain[3][k][2], 0.0f);
        EXPECT_NEAR(std::hypot(plain[3][k][0], plain[3][k][1]), k % 2 == 0 ? 2.2 : 2.7, 1e-5);
    }
    const auto wide = make_rotation_handles(0);
    float top = 0;
    for (const Float3& v : wide[0]) top = std::max(top, v[2]);
    // The highlighted ring reaches 2.5 from its plane instead of 0.25. The highlighted annulus
    // below spans 1.2 to 4.7 instead of 2.2 to 2.7.
    EXPECT_EQ(top, 2.5f);
    const auto wide_annulus = make_rotation_handles(3);
    EXPECT_NEAR(std::hypot(wide_annulus[3][0][0], wide_annulus[3][0][1]), 1.2, 1e-5);
    EXPECT_NEAR(std::hypot(wide_annulus[3][1][0], wide_annulus[3][1][1]), 4.7, 1e-5);
}

TEST(Rotation_Handles, SweptAnglesOfAQuarterTurnAddUpToHalfPi) {
    const V3d c{1, 2, 3}, axis{0, 0, 2};
    double sum = 0;
    V3d prev = c + V3d{1.5, 0, 0.4};
    for (int i = 1; i <= 30; ++i) {
        const double t = kPi / 2 * i / 30;
        // The point drops from height 0.4 to -0.7 on the first step, so the sum is right only if
        // movement along the axis is ignored.
        const V3d now = c + V3d{1.5 * std::cos(t), 1.5 * std::sin(t), -0.7};
        sum += swept_angle_about_axis(c, axis, prev, now);
        prev = now;
    }
    EXPECT_NEAR(sum, kPi / 2, 1e-12);
    EXPECT_EQ(swept_angle_about_axis(c, axis, prev, prev), 0.0);
}

TEST(Rotation_Handles, PlaneMarkerLiesInThePlaneWithTheArrowAlongTheNormal) {
    const V3d n = V3d{0.2, -0.5, 0.8}.normalized();
    const Plane_Marker m = make_plane_marker(n);
    ASSERT_EQ(m.square_outline.size(), 4u);
    for (const Float3& p : m.square_outline) {
        EXPECT_NEAR(p[0] * n.x + p[1] * n.y + p[2] * n.z, 0, 1e-5);
        // The corner distance fixes a square of half side 4.5 centred on the origin.
        EXPECT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 4.5 * std::sqrt(2.0), 1e-4);
    }
    expect_near(m.arrow_head[0], n * 3.75, 1e-5, "tip");
    expect_near(m.shaft[1], n * 3.1875, 1e-5, "shaft end");
    EXPECT_EQ(m.arrow_head.size(), 18u);
}

Model model_at(double ax, double ay, double az) {
    Model m;
    m.angles = {ax, ay, az};
    // The matrix has to be rebuilt after the angles are assigned, or the model would keep its
    // earlier orientation.
    m.update_rotation_matrix();
    return m;
}

TEST(Model_Alignment, FirstPickPointsAlongItsAxis) {
    // The last number in a pick is the axis number, 1 to 6. Targets are written out rather than
    // taken from axis_vector, so an error there cannot hide itself.
    struct Case { V3d start_angles; Axis_Pick pick; V3d target; };
    const Case cases[] = {
        {{10, 20, 30}, {0, 1, 0, 0, 5}, {0, 0, 1}},
        {{0, 0, 0}, {0, 0, 0, 1, 1}, {1, 0, 0}},
        {{0, 0, 0}, {0, 0, 0, 1, 6}, {0, 0, -1}},   // exactly opposite: half turn
        {{0, 0, 0}, {0, 1, 0, 0, 2}, {-1, 0, 0}},   // opposite along x: the other perpendicular axis
        {{-40, 75, 5}, {0, 0.3f, -0.4f, 0.5f, 3}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        Model m = model_at(c.start_angles.x, c.start_angles.y, c.start_angles.z);
        align_model_to_axes(m, {c.pick});
        const V3d d = V3d{c.pick.x, c.pick.y, c.pick.z}.normalized();
        expect_near(m.rotate(d).normalized(), c.target, 2e-4, "aligned");
        for (double a : {m.angles.x, m.angles.y, m.angles.z}) EXPECT_TRUE(std::isfinite(a));
    }
}

TEST(Model_Alignment, AlreadyAlignedChangesNothingAndSecondPickTurnsAboutTheFirstAxis) {
    Model m = model_at(0, 0, 0);
    align_model_to_axes(m, {{0, 0, 0, 1, 5}});
    expect_near(m.angles, {0, 0, 0}, 1e-4, "unchanged");

    Model two = model_at(15, -25, 40);
    align_model_to_axes(two, {{0, 0.2f, 0.1f, 1, 5}, {1, 1, -0.3f, 0.2f, 1}});
    const V3d d1 = two.rotate(V3d{0.2, 0.1, 1}.normalized());
    const V3d d2 = two.rotate(V3d{1, -0.3, 0.2}.normalized());
    expect_near(d1, {0, 0, 1}, 2e-4, "first along +Z");
    // Once the first direction lies on +Z, only a turn about z is left. The second direction's
    // height is then fixed by the angle between the two picks, so only its heading can be checked.
    EXPECT_NEAR(d2.y, 0, 2e-4);  // in the XZ plane
    EXPECT_GT(d2.x, 0);          // on the +X side

    // Parallel second axis: no angle to turn by, the first alignment stands.
    Model parallel = model_at(30, 0, 0);
    align_model_to_axes(parallel, {{0, 0, 0, 1, 5}, {1, 1, 0, 0, 6}});
    expect_near(parallel.rotate({0, 0, 1}), {0, 0, 1}, 2e-4, "parallel axes");
}

TEST(Rotate_Model, FourQuarterTurnsAboutZReturnToTheStart) {
    Model m = model_at(10, 20, 30);
    const Float_Matrix start = m.rotation;
    Model once = m;
    apply_rotation_increment(once, 0, 0, 90);
    // The turn is about the fixed z axis after the present rotation.
    const V3d d{0.3, -0.2, 0.9};
    const V3d before = m.rotate(d);
    expect_near(once.rotate(d), {-before.y, before.x, before.z}, 2e-5, "z + 90 after");
    for (int i = 0; i < 4; ++i) apply_rotation_increment(m, 0, 0, 90);
    // Matrices are compared, not angles, because different angle triples can describe the same
    // orientation.
    for (size_t i = 0; i < 9; ++i) EXPECT_NEAR(m.rotation[i], start[i], 1e-5);
}

TEST(Rotate_Model, PlaneAxisChoicesKeepTwoRecordsOnDifferentLines) {
    // Records stay oldest first. Axis numbers 1 and 2 share the x line, 3 lies on y and 5 on z, so
    // the planes held go from 0 to 1, then 1 and 2, then 2 and 3.
    std::vector<Plane_Alignment> list;
    EXPECT_TRUE(choose_plane_axis(list, 0, {1, 0, 0}, 1));
    EXPECT_TRUE(choose_plane_axis(list, 1, {0, 1, 0}, 2));  // same x line: replaces plane 0's
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].plane, 1);
    EXPECT_TRUE(choose_plane_axis(list, 2, {0, 0, 1}, 3));
    EXPECT_TRUE(choose_plane_axis(list, 3, {0, 0, 1}, 5));  // three lines: the oldest goes
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].plane, 2);
    EXPECT_EQ(list[1].plane, 3);
    EXPECT_FALSE(choose_plane_axis(list, 3, {0, 0, 1}, 0));  // "None" removes the record only
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].plane, 2);
}

}  // namespace
