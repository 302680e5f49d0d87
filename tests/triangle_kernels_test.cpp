/*
 * Checks the geometry kernels for points, rays, segments and tetrahedra, and the mapping of a
 * vertex to a bucket, against values worked out by hand. The distance kernel is also compared with
 * brute-force sampling of random triangles. The right triangle A, B, C in the plane z = 0 is
 * shared by the distance, ray and segment tests. Random inputs come from fixed seeds, so a failing
 * run can be repeated.
 */
#include "triangle_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

const V3d A(0, 0, 0), B(2, 0, 0), C(0, 2, 0);

TEST(PointTriangleDistanceSquared, PlaneEdgeAndCornerRegions) {
    // The nearest triangle point decides each value: for {3, -1, 1} it is B, giving 1 + 1 + 1 = 3;
    // for {2, 2, 0} it is (1, 1, 0) on the hypotenuse, giving 1 + 1 = 2.
    struct Case { V3d p; double expected; } cases[] = {
        {{0.5, 0.5, 3}, 9},            // above the interior: squared height
        {{0.5, 0.5, -0.2}, 0.04},
        {{-1, -2, 0}, 5},              // beyond corner A
        {{3, -1, 1}, 3},               // beyond corner B
        {{1, -1, 1}, 2},               // beside edge AB
        {{2, 2, 0}, 2},                // beside the hypotenuse
        {{0.5, 0.5, 0}, 0},            // in the triangle
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(point_triangle_distance_squared(c.p, A, B, C), c.expected, 1e-12) << c.p.x << "," << c.p.y << "," << c.p.z;
        EXPECT_NEAR(point_triangle_distance_squared(c.p, B, C, A), c.expected, 1e-12);  // any corner order
        EXPECT_NEAR(point_triangle_distance_squared(c.p, A, C, B), c.expected, 1e-12);
    }
}

TEST(PointTriangleDistanceSquared, MatchesDenseSamplingOfTheTriangle) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(-2, 2);
    const int grid = 120;
    for (int trial = 0; trial < 40; ++trial) {
        const V3d a(u(rng), u(rng), u(rng)), b(u(rng), u(rng), u(rng)), c(u(rng), u(rng), u(rng));
        const V3d p(u(rng), u(rng), u(rng));
        const double d2 = point_triangle_distance_squared(p, a, b, c);
        double best = 1e300;
        // Keeping i + j <= grid makes all three corner weights nonnegative, so the samples stay in
        // the triangle and include its edges and corners.
        for (int i = 0; i <= grid; ++i)
            for (int j = 0; i + j <= grid; ++j) {
                const V3d q = a + (b - a) * (double(i) / grid) + (c - a) * (double(j) / grid);
                best = std::min(best, V3d::dot(q - p, q - p));
            }
        // The samples divide the triangle into similar ones with edges 1/grid as long, so some
        // sample lies within the longest edge / grid of the true nearest point. The lower bound
        // below needs this slack because that point usually falls between samples.
        const double spacing = std::max({V3d::length(b - a), V3d::length(c - a), V3d::length(c - b)}) / grid;
        EXPECT_LE(d2, best + 1e-12);                                  // never farther than a triangle point
        EXPECT_GE(std::sqrt(d2), std::sqrt(best) - spacing);          // and the nearest sample is close
    }
}

TEST(PointTriangleDistanceSquared, TriangleWithoutAreaIsMeasuredAsItsEdges) {
    const V3d a(0, 0, 0), b(1, 0, 0), c(3, 0, 0);
    EXPECT_DOUBLE_EQ(point_triangle_distance_squared({2, 1, 0}, a, b, c), 1);
    // The point lies on the line through the corners but past c, so the distance runs to c: (4 -
    // 3)^2 = 1. Measuring to the infinite line would give 0.
    EXPECT_DOUBLE_EQ(point_triangle_distance_squared({4, 0, 0}, a, b, c), 1);
    EXPECT_DOUBLE_EQ(point_triangle_distance_squared({1, 1, 1}, a, a, a), 3);
}

TEST(RayTriangleIntersection, HitsAndMisses) {
    const V3d down(0, 0, -1);
    EXPECT_DOUBLE_EQ(ray_triangle_intersection(A, B, C, {0.5, 0.5, 3}, down, 10), 3);
    EXPECT_DOUBLE_EQ(ray_triangle_intersection(A, C, B, {0.5, 0.5, 3}, down, 10), 3);  // either winding
    EXPECT_DOUBLE_EQ(ray_triangle_intersection(A, B, C, {1, 0, 3}, down, 10), 3);      // on an edge
    const V3d slant = V3d::normalized({1, 1, -2});
    // The unnormalized direction takes the ray from (0, 0, 2) to (1, 1, 0), a point on the
    // hypotenuse, so the distance is |(1, 1, -2)| = sqrt(6).
    const double t = ray_triangle_intersection(A, B, C, {0, 0, 2}, slant, 10);
    EXPECT_NEAR(t, std::sqrt(6.0), 1e-12);

    // A miss is reported as exactly -1, which no hit in front of the origin can return.
    EXPECT_EQ(ray_triangle_intersection(A, B, C, {0.5, 0.5, 3}, down, 3 - 1e-9), -1);   // just beyond max length
    EXPECT_EQ(ray_triangle_intersection(A, B, C, {0.5, 0.5, 3}, {0, 0, 1}, 10), -1);    // behind the origin
    EXPECT_EQ(ray_triangle_intersection(A, B, C, {1.5, 1.5, 3}, down, 10), -1);         // outside the triangle
    // This ray does run through the triangle, from x = 0 to x = 1.5, yet a ray lying in the plane
    // counts as a miss.
    EXPECT_EQ(ray_triangle_intersection(A, B, C, {-1, 0.5, 0}, {1, 0, 0}, 10), -1);     // in the plane
    EXPECT_EQ(ray_triangle_intersection(A, B, C, {-1, 0.5, 1}, {1, 0, 0}, 10), -1);     // parallel above it
}

TEST(SegmentHitsTriangle, CrossingShortAndStoppingSegments) {
    EXPECT_TRUE(segment_hits_triangle(A, B, C, {0.5, 0.5, 1}, {0.5, 0.5, -1}));
    EXPECT_FALSE(segment_hits_triangle(A, B, C, {0.5, 0.5, 1}, {0.5, 0.5, 0.1}));
    // The start point is on the triangle, but a segment this short does not count as a hit.
    EXPECT_FALSE(segment_hits_triangle(A, B, C, {0.5, 0.5, 0}, {0.5, 0.5, 0.5e-9}));
    EXPECT_FALSE(segment_hits_triangle(A, B, C, {3, 3, 1}, {3, 3, -1}));
}

TEST(IsPositiveOrientation, SignOfTheTripleProduct) {
    const V3d a(0, 0, 0);
    // (q - a) . ((p2 - a) x (p1 - a)): with p2 = x, p1 = y the cross product is +z.
    EXPECT_TRUE(is_positive_orientation({0, 1, 0}, a, {0.2, 0.3, 1}, {1, 0, 0}));
    EXPECT_FALSE(is_positive_orientation({1, 0, 0}, a, {0.2, 0.3, 1}, {0, 1, 0}));
    // With q in the plane the product is 0, and zero is not positive.
    EXPECT_FALSE(is_positive_orientation({0, 1, 0}, a, {0.2, 0.3, 0}, {1, 0, 0}));  // coplanar
}

TEST(IsDegenerateTriangle, SliversOnly) {
    EXPECT_TRUE(is_degenerate_triangle({0, 0, 0}, {1, 0, 0}, {2, 0, 0}));
    // The third corner is only 1e-7 off the line, so the check needs a tolerance and not a
    // comparison with zero area.
    EXPECT_TRUE(is_degenerate_triangle({0, 0, 0}, {1, 0, 0}, {2, 1e-7, 0}));
    EXPECT_FALSE(is_degenerate_triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
}

TEST(TetrahedronVolume, SignedVolume) {
    EXPECT_DOUBLE_EQ(tetrahedron_volume({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}), 1.0 / 6);
    EXPECT_DOUBLE_EQ(tetrahedron_volume({0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}), -1.0 / 6);
    // Edges of 2, 3 and 5 from the corner (1, 1, 1) give 30 / 6 = 5, which also shows that the
    // volume does not depend on the origin.
    EXPECT_DOUBLE_EQ(tetrahedron_volume({1, 1, 1}, {3, 1, 1}, {1, 4, 1}, {1, 1, 6}), 2.0 * 3 * 5 / 6);
}

TEST(VertexBucket, RangeAndZeroProduct) {
    EXPECT_EQ(vertex_bucket({0, 5, 7}), 0);
    EXPECT_EQ(vertex_bucket({1.5, 2.5, 3.5}), vertex_bucket({1.5, 2.5, 3.5}));
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> u(-10, 10);
    bool seen[1024] = {};
    int distinct = 0;
    for (int i = 0; i < 5000; ++i) {
        const int b = vertex_bucket({u(rng), u(rng), u(rng)});
        // Coordinates of both signs give negative products too; the range must hold before b
        // indexes seen.
        ASSERT_GE(b, 0);
        ASSERT_LT(b, 1024);
        distinct += !seen[b];
        seen[b] = true;
    }
    // An even spread of 5000 draws would leave about 8 of the 1024 buckets empty, so 900 tolerates
    // a moderately uneven one.
    EXPECT_GT(distinct, 900);  // spreads over the buckets
}

}  // namespace
