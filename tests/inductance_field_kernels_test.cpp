#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "inductance_field_kernels.h"

TEST(InductanceFieldKernels, RegularizedElementField) {
    const V3d a(1, 2, 3), dir(0, 0, 1);
    EXPECT_EQ(regularized_element_field(a, dir, a, 0.1), V3d{});
    EXPECT_EQ(regularized_element_field(a, dir, a + V3d(0, 0, 5), 0.1), V3d{});
    // Far from the element the core term fades: (dir x r) / |r|^3.
    const V3d far = regularized_element_field(a, dir, a + V3d(2, 0, 0), 0.1);
    EXPECT_NEAR(far.y, 2.0 / 8.0, 1e-12);
    // Close to it the denominator keeps the core: r = 0.01, d = 0.045.
    const V3d near = regularized_element_field(a, dir, a + V3d(0.01, 0, 0), 0.1);
    const double d = 0.045;
    EXPECT_NEAR(near.y, 0.01 / (1e-6 + std::pow(d, 1.5) * std::exp(-1e-4 / (d * d))), 1e-9);
}

TEST(InductanceFieldKernels, SphereVisibility) {
    const V3d o(0, 0, 0);
    EXPECT_EQ(sphere_visibility(o, V3d(0.5, 0, 0), 1.0, V3d(5, 0, 0), 1.0), 1.0);  // inside occluder
    EXPECT_EQ(sphere_visibility(o, V3d(5, 0, 0), 0.1, V3d(3, 0, 0), 0.1), 1.0);    // occluder behind
    EXPECT_EQ(sphere_visibility(o, V3d(1, 0, 0), 0.1, V3d(0, 5, 0), 0.1), 1.0);    // discs apart
    EXPECT_EQ(sphere_visibility(o, V3d(1, 0, 0), 0.5, V3d(10, 0, 0), 0.5), 0.0);   // target hidden
    // The occluder's disc inside the target's: 1 - (a1/a2)^2.
    const double a1 = std::asin(0.01 / 2), a2 = std::asin(0.5 / 4);
    EXPECT_NEAR(sphere_visibility(o, V3d(2, 0, 0), 0.01, V3d(4, 0, 0), 0.5), 1 - a1 * a1 / (a2 * a2), 1e-12);
    // A target radius beyond its distance counts as 90 degrees.
    const double b1 = std::asin(0.1 / 1), b2 = std::numbers::pi / 2;
    EXPECT_NEAR(sphere_visibility(o, V3d(1, 0, 0), 0.1, V3d(3, 0, 0), 5.0), 1 - b1 * b1 / (b2 * b2), 1e-12);
    // A partial overlap lies strictly between.
    const double partial = sphere_visibility(o, V3d(1, 0, 0), 0.1, V3d(10, 1.0, 0), 1.0);
    EXPECT_GT(partial, 0.0);
    EXPECT_LT(partial, 1.0);
}

TEST(InductanceFieldKernels, SegmentFieldIsBiotSavart) {
    const V3d a(0, 0, 0), b(2, 0, 0);
    EXPECT_EQ(segment_field(a, b, V3d(5, 0, 0)), V3d{});
    EXPECT_EQ(segment_field(a, a, V3d(0, 1, 0)), V3d{});
    // On the perpendicular bisector at distance d: l / (d sqrt(d^2 + l^2/4)), along z.
    const double d = 0.5, l = 2.0;
    const V3d f = segment_field(a, b, V3d(1, d, 0));
    EXPECT_NEAR(f.z, l / (d * std::sqrt(d * d + l * l / 4)), 1e-12);
    EXPECT_NEAR(f.x, 0.0, 1e-15);
    // A long segment approaches the infinite wire, 2 / d; a field point at a distance of
    // exactly |L| from one end is no special case.
    EXPECT_NEAR(segment_field(V3d(-1e4, 0, 0), V3d(1e4, 0, 0), V3d(0, 0.1, 0)).z, 20.0, 1e-6);
    const V3d at_l = segment_field(a, b, V3d(0, 2, 0));
    EXPECT_TRUE(std::isfinite(at_l.z));
    // (1/d)(cos t1 - cos t2) with d = 2, cos t1 = 0, cos t2 = -1/sqrt(2).
    EXPECT_NEAR(at_l.z, std::sqrt(2.0) / 4, 1e-12);
}

// The eight-point forms that the eddy-current spread uses must answer as the point kernels do,
// bit for bit, wherever they answer at all: at the element, on either side of the softening's
// limit (|r|^2 / d^2 = 60), and for targets hidden, partly hidden, apart from the occluder or
// not behind it.
TEST(InductanceFieldKernels, EightPointFormsAnswerAsThePointKernels) {
    const V3d a(0.3, -0.1, 0.02), dir(0.2, -0.7, 0.1);
    const double w = 0.01, d2 = 0.45 * w * (0.45 * w), limit = std::sqrt(60 * d2);
    const Element_Field_Source source(a, dir, w);
    const V3d o(0, 0, 0);
    const Sphere_Occluder occluder(o, a, 0.05);
    const V3d offsets[16] = {{0, 0, 0},
                             {limit, 0, 0},
                             {0, std::nextafter(limit, 1.0), 0},
                             {0, 0, std::nextafter(limit, 0.0)},
                             {limit * (1 + 1e-10), 0, 0},
                             {0.5 * limit, 0.1 * limit, 0},
                             {2 * limit, -limit, 0.5 * limit},
                             {0.3, 0.2, -0.1},
                             {0.3, -0.1, 0.02},        // straight behind the occluder: hidden
                             {0.33, -0.09, 0.02},      // partly hidden
                             {-0.3, 0.1, -0.02},       // the observer between them
                             {0.0, 0.4, 0.0},          // discs apart
                             {-0.25, 0.1, -0.0199},    // nearer the observer than the occluder
                             {1.0, 1.0, 1.0},
                             {std::nextafter(limit, 0.0), 0, 0},
                             {-limit, 0, 0}};
    int plain_count = 0, clear_count = 0;
    for (int group = 0; group < 2; ++group) {
        Lane_Doubles x, y, z, fx, fy, fz;
        Lane_Flags plain, clear;
        for (int k = 0; k < kKernelLanes; ++k) {
            const V3d p = a + offsets[group * kKernelLanes + k];
            x[k] = p.x;
            y[k] = p.y;
            z[k] = p.z;
        }
        const double scale = 0.07957747154594767, r2 = 0.02;
        source.plain_at(x, y, z, scale, fx, fy, fz, plain);
        occluder.clear_of(x, y, z, r2, clear);
        for (int k = 0; k < kKernelLanes; ++k) {
            const V3d p(x[k], y[k], z[k]);
            if (plain[k]) {
                EXPECT_EQ(V3d(fx[k], fy[k], fz[k]), source.at(p) * scale) << group << " " << k;
                ++plain_count;
            }
            if (clear[k]) {
                EXPECT_EQ(occluder.visibility(p, r2), 1.0) << group << " " << k;
                ++clear_count;
            }
        }
    }
    // Both forms answer most points themselves and leave the rest.
    EXPECT_GT(plain_count, 4);
    EXPECT_LT(plain_count, 16);
    EXPECT_GT(clear_count, 4);
    EXPECT_LT(clear_count, 16);
}
