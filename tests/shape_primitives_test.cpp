#include "shape_primitives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "debug_output.h"

namespace {

V3d at(const V3d& o, const V3d& d, double t) { return o + d * t; }

double distance_to_line(const V3d& x, const V3d& point, const V3d& unit_dir) {
    const V3d rel = x - point;
    return V3d::length(rel - unit_dir * V3d::dot(rel, unit_dir));
}

TEST(IntersectRayWithBox, SlabParametersAreInUnitsOfTheDirection) {
    const V3d p(0, 0, 0), q(1, 1, 1);
    Ray_Box_Span s = intersect_ray_with_box({-1, 0.5, 0.5}, {1, 0, 0}, p, q);
    EXPECT_DOUBLE_EQ(s.t_enter, 1);
    EXPECT_DOUBLE_EQ(s.t_exit, 2);
    s = intersect_ray_with_box({-1, 0.5, 0.5}, {-2, 0, 0}, q, p);  // reversed, longer, corners swapped
    EXPECT_DOUBLE_EQ(s.t_enter, -1);
    EXPECT_DOUBLE_EQ(s.t_exit, -0.5);
    EXPECT_FALSE(intersect_ray_with_box({-1, 1.5, 0.5}, {1, 0, 0}, p, q).hits());  // parallel, outside the y slab
    EXPECT_FALSE(intersect_ray_with_box({-1, 0, 0}, {1, 1, 0}, {0, 2.5, 0}, {1, 3, 1}).hits());
    // A line running in a face plane of the box touches it.
    s = intersect_ray_with_box({-1, 0.5, 1}, {1, 0, 0}, p, q);
    EXPECT_TRUE(s.hits());
    EXPECT_DOUBLE_EQ(s.t_enter, 1);
    EXPECT_DOUBLE_EQ(s.t_exit, 2);
}

TEST(IntersectRayWithCylinder, HitsLieOnTheSurface) {
    Ray_Hits h = intersect_ray_with_cylinder({-2, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 1}, 1);
    ASSERT_EQ(h.size(), 2u);
    EXPECT_DOUBLE_EQ(h[0], 1);
    EXPECT_DOUBLE_EQ(h[1], 3);
    EXPECT_TRUE(intersect_ray_with_cylinder({-2, 1.5, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 1}, 1).empty());

    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(-2, 2);
    const V3d c(0.3, -0.2, 0.5), a = V3d::normalized({1, 2, -0.5});
    int hits = 0;
    for (int i = 0; i < 200; ++i) {
        const V3d o(u(rng), u(rng), u(rng)), d(u(rng), u(rng), u(rng));
        const Ray_Hits r = intersect_ray_with_cylinder(o, d, c, a, 0.8);
        for (double t : r) EXPECT_NEAR(distance_to_line(at(o, d, t), c, a), 0.8, 1e-9);
        if (!r.empty()) {
            ++hits;
            EXPECT_LE(r[0], r[1]);
        }
    }
    EXPECT_GT(hits, 20);
}

TEST(IntersectRayWithDoubleCone, HitsLieOnEitherNappe) {
    const V3d apex(0.1, 0.2, -0.3), base(0.6, 1.2, 1.7);
    const double r = 0.9, height = V3d::length(base - apex);
    const V3d v = (base - apex) * (1 / height);
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(-3, 3);
    int hits = 0;
    for (int i = 0; i < 200; ++i) {
        const V3d o(u(rng), u(rng), u(rng)), d(u(rng), u(rng), u(rng));
        for (double t : intersect_ray_with_double_cone(o, d, base, apex, r)) {
            const V3d x = at(o, d, t);
            const double axial = std::abs(V3d::dot(x - apex, v));
            EXPECT_NEAR(distance_to_line(x, apex, v), r * axial / height, 1e-8);
            ++hits;
        }
    }
    EXPECT_GT(hits, 40);
    // A line in the plane through the apex, perpendicular to the axis, misses unless it meets the apex.
    const V3d side = V3d::normalized(V3d::cross(v, {1, 0, 0}));
    const V3d other = V3d::cross(v, side);
    EXPECT_TRUE(intersect_ray_with_double_cone(apex + side * 0.5, other, base, apex, r).empty());
}

TEST(SignedDistanceToCylinder, NegativeInside) {
    EXPECT_DOUBLE_EQ(signed_distance_to_cylinder({3, 0, 5}, {0, 0, 0}, {0, 0, 1}, 1), 2);
    EXPECT_DOUBLE_EQ(signed_distance_to_cylinder({0.5, 0, 0}, {0, 0, 0}, {0, 0, 1}, 1), -0.5);
}

TEST(SignedDistanceToInfiniteCone, IsTheDistanceToTheGeneratingLine) {
    // Half-angle 45 degrees around +z, apex at the origin: in the (h, z) half-plane the surface
    // is the line h = |z|, and the distance of (h, z) from it is |h - |z|| / sqrt 2.
    const V3d apex(0, 0, 0), base(0, 0, 1);
    struct Case { V3d x; double expected; } cases[] = {
        {{3, 0, 1}, std::sqrt(2.0)},
        {{0, 0.5, 2}, -1.5 / std::sqrt(2.0)},
        {{1, 1, std::sqrt(2.0)}, 0},
        {{2, 0, -1}, 1 / std::sqrt(2.0)},      // other nappe
        {{0, 0, 2}, -2 / std::sqrt(2.0)},      // on the axis
        {{1, 0, 0}, 1 / std::sqrt(2.0)},       // in the apex plane
        {{0, 0, 0}, 0},                        // the apex itself
    };
    for (const Case& c : cases)
        EXPECT_NEAR(signed_distance_to_infinite_cone(c.x, base, apex, 1), c.expected, 1e-12)
            << c.x.x << "," << c.x.y << "," << c.x.z;
}

// A finger body between two end circles, on a tilted axis; its lateral surface passes through
// both circles whichever end is wider.
struct Finger { V3d bottom, axis; double r1, r2, length; };

TEST(FingerCone, SurfacePassesThroughBothEndCircles) {
    const Finger fingers[] = {
        {{1, 2, 3}, {0, 0, 1}, 0.5, 0.3, 2.0},
        {{1, 2, 3}, {0, 0, 1}, 0.3, 0.5, 2.0},
        {{0, 0, 0}, {0.3, -0.4, 0.8}, 0.6, 0.2, 1.5},  // axis not of unit length
        {{0, 0, 0}, {-1, 1, 0.5}, 0.25, 0.45, 0.7},
    };
    for (const Finger& f : fingers) {
        const V3d n = V3d::normalized(f.axis);
        const V3d side = V3d::normalized(V3d::cross(n, {0.2, 0.9, 0.1}));
        for (double s : {0.0, 0.5, 1.0}) {
            const double radius = f.r1 + (f.r2 - f.r1) * s;
            const V3d on_axis = f.bottom + n * (s * f.length);
            // A line across the axis meets the surface at the body's radius there.
            const Ray_Hits h = intersect_ray_with_cone(on_axis - side * 3, side, f.bottom, f.axis, f.r1, f.r2, f.length);
            ASSERT_EQ(h.size(), 2u);
            EXPECT_NEAR(std::min(h[0], h[1]), 3 - radius, 1e-12);
            EXPECT_NEAR(std::max(h[0], h[1]), 3 + radius, 1e-12);
            EXPECT_NEAR(signed_distance_to_cone(on_axis + side * radius, f.bottom, f.axis, f.r1, f.r2, f.length), 0, 1e-12);
            EXPECT_LT(signed_distance_to_cone(on_axis + side * (0.9 * radius), f.bottom, f.axis, f.r1, f.r2, f.length), 0);
            EXPECT_GT(signed_distance_to_cone(on_axis + side * (1.1 * radius), f.bottom, f.axis, f.r1, f.r2, f.length), 0);
        }
    }
}

TEST(FingerCone, CylinderAlongItsAxis) {
    const V3d p(0, 0, 0), n(0, 0, 2);
    const Ray_Hits inside = intersect_ray_with_cone({0.1, 0, -5}, {0, 0, 1}, p, n, 0.4, 0.4, 1);
    ASSERT_EQ(inside.size(), 2u);
    EXPECT_EQ(inside[0], -100000);
    EXPECT_EQ(inside[1], 100000);
    EXPECT_TRUE(intersect_ray_with_cone({1, 0, -5}, {0, 0, -3}, p, n, 0.4, 0.4, 1).empty());
    const Ray_Hits across = intersect_ray_with_cone({-2, 0, 7}, {1, 0, 0}, p, n, 0.4, 0.4, 1);
    ASSERT_EQ(across.size(), 2u);
    EXPECT_DOUBLE_EQ(across[0], 1.6);
    EXPECT_DOUBLE_EQ(across[1], 2.4);
    EXPECT_DOUBLE_EQ(signed_distance_to_cone({3, 4, 9}, p, n, 0.4, 0.4, 1), 4.6);
}

TEST(IntersectRayWithConeByAngle, FindsTheSameSurfaceAndReportsTheAngle) {
    const V3d apex(0, 0, 0), axis_point(0, 0, 2);
    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    const Ray_Hits h = intersect_ray_with_cone_by_angle({-3, 0, 1}, {1, 0, 0}, apex, axis_point, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\nscosa 0.4636"), std::string::npos) << out;  // atan(1/2)
    ASSERT_EQ(h.size(), 2u);
    // At height 1 the radius is 1/2: the line x = -3 + t meets it at t = 2.5 and 3.5.
    EXPECT_NEAR(std::min(h[0], h[1]), 2.5, 1e-12);
    EXPECT_NEAR(std::max(h[0], h[1]), 3.5, 1e-12);
}

}  // namespace
