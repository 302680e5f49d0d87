#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "debug_output.h"
#include "inductance_elements.h"
#include "inductance_mutual.h"

namespace {

// A tree as the inductance job builds it: root edge a power-of-two multiple of the pixel
// (at least 1000 inches), root centre at minus half a pixel.
Bin_Octree job_tree(double px) {
    double root = px;
    while (root < 1000) root *= 2;
    return Bin_Octree(root, V3d(-px / 2, -px / 2, -px / 2));
}

// A straight filament along x from x = 0 to `length` at (y, z), one element per pixel.
void insert_filament(Bin_Octree& t, double px, double length, double y, double z, double direction = 1) {
    const int n = static_cast<int>(std::lround(length / px));
    for (int k = 0; k < n; ++k)
        insert_current_element(V3d((k + 0.5) * px, y, z), V3d(direction, 0, 0), px, t, px, 0.0);
    t.anchor = V3d(length / 2, y, z);
}

// Field-energy mutual inductance (henries) of two parallel filaments of length l at distance d
// (metres). For open segments the field integral (1/mu0) int B_a.B_b dV differs from Neumann's
// partial mutual inductance by the term of the segments' end charges, mu0/4pi (sqrt(l^2+d^2) - d);
// for d -> 0 it gives the self term L_partial - mu0 l / 4pi. Over a closed loop the terms cancel.
double field_mutual_of_parallel_filaments(double l, double d) {
    const double neumann = 2e-7 * (l * std::asinh(l / d) - std::sqrt(l * l + d * d) + d);
    return neumann - 1e-7 * (std::sqrt(l * l + d * d) - d);
}

}  // namespace

TEST(InductanceElements, SnapsToTheFinestGridHalvesUp) {
    const double s = 0.01;
    const struct {
        double x, snapped;
    } cases[] = {{0.3 * s, 0.0}, {0.5 * s, s}, {-0.5 * s, 0.0}, {2.7 * s, 3 * s}, {-1.2 * s, -s}};
    for (const auto& c : cases) {
        Bin_Octree t = job_tree(s);
        const V3d p = insert_current_element(V3d(c.x, 0, 0), V3d{}, s, t, s, 0.0);
        EXPECT_NEAR(p.x, c.snapped, 1e-12) << c.x;
    }
    // With a min cell of one pixel the snapped point is the centre of a finest cell.
    Bin_Octree t = job_tree(s);
    const V3d p = insert_current_element(V3d(0.3 * s, 0.5 * s, -0.5 * s), V3d(1, 0, 0), s, t, s, 0.0);
    EXPECT_NEAR(p.x, 0.0, 1e-12);
    EXPECT_NEAR(p.y, s, 1e-12);
    EXPECT_NEAR(p.z, 0.0, 1e-12);
    EXPECT_EQ(t.anchor, p);
}

TEST(InductanceElements, ElementFieldIsBiotSavartWithDirectionBoost) {
    // A root-only tree whose edge is the min cell takes the element's field at its centre.
    const struct {
        V3d current;
        double boost;
    } cases[] = {{V3d(0, 1, 0), 1.0}, {V3d(0, 1, 1), 1.025}, {V3d(1, 1, 1), 1.0 + 0.05 * (2.0 / 3.0)}};
    for (const auto& c : cases) {
        Bin_Octree t(0.001, V3d(1.0005, 0.0005, 0.0005));
        const V3d p = insert_current_element(V3d(0, 0, 0), c.current, 0.002, t, 0.001, 0.0);
        // The element snaps to the origin, a grid point of this root; B at the root's centre
        // is mu0/4pi I dl x r / |r|^3 in SI units.
        EXPECT_NEAR(p.length(), 0.0, 1e-12);
        const V3d r = V3d(1.0005, 0.0005, 0.0005) * 0.0254;
        const double dl = 0.002 * 0.0254, rl = r.length();
        const V3d expected = V3d::cross(c.current * (c.boost * dl), r) * (1e-7 / (rl * rl * rl));
        for (int axis = 0; axis < 3; ++axis) {
            const double got = axis == 0 ? t.b_field[0].x : axis == 1 ? t.b_field[0].y : t.b_field[0].z;
            const double want = axis == 0 ? expected.x : axis == 1 ? expected.y : expected.z;
            EXPECT_NEAR(got, want, 1e-12 * expected.length()) << axis;
        }
        const double aux = 1e-7 * c.boost * c.current.length() * dl / (rl * rl);
        EXPECT_NEAR(t.aux_field[0].length(), aux, 1e-12 * aux);
    }
}

TEST(InductanceElements, FarSquareLimitSplitsCubesAsTheirDistanceDoes) {
    // Points a few rounding steps either side of three edges from a cube, along an axis and a
    // diagonal, for edges of the job's trees and odd ones: the square distance against the
    // limit must judge each as the distance over the edge does.
    const double root = 0.0025 * 524288;
    for (const double e : {root, root / 1024, root / 524288, 1.0 / 3, 1e-7, 12345.678}) {
        const V3d c(0.1, -0.2, 0.3);
        const double limit = far_square_limit(e);
        const double diagonal = 3 * e / std::sqrt(3.0);
        for (const V3d& start : {V3d(c.x + e / 2 + 3 * e, c.y, c.z),
                                 V3d(c.x + e / 2 + diagonal, c.y - e / 2 - diagonal, c.z + e / 2 + diagonal),
                                 V3d(c.x, c.y, c.z), V3d(c.x + 1e6 * e, c.y, c.z)}) {
            for (const double towards : {-1e300, 1e300}) {
                V3d p = start;
                for (int k = 0; k < 6; ++k) {
                    const double d = distance_to_cube(p, c, e);
                    EXPECT_EQ(std::sqrt(square_distance_to_cube(p, c, e)), d);
                    EXPECT_EQ(square_distance_to_cube(p, c, e) > limit, d / e > 3.0) << e << " " << p.x;
                    p.x = std::nextafter(p.x, towards);
                }
            }
        }
    }
}

TEST(InductanceElements, NanCurrentIsRefused) {
    Bin_Octree t = job_tree(0.01);
    t.anchor = V3d(9, 9, 9);
    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    const V3d p = insert_current_element(V3d(0.013, 0, 0), V3d(NAN, 0, 0), 0.01, t, 0.01, 0.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "NaN I\n");
    EXPECT_NEAR(p.x, 0.01, 1e-12);
    EXPECT_EQ(t.anchor, V3d(9, 9, 9));
    EXPECT_EQ(t.node_count(), 1u);
}

TEST(InductanceElements, ZeroCurrentRefinesButAddsNothing) {
    Bin_Octree t = job_tree(0.01);
    insert_current_element(V3d(0.1, 0.1, 0), V3d{}, 0.01, t, 0.01, 0.0);
    EXPECT_GT(t.node_count(), 100u);
    for (size_t k = 0; k < t.node_count(); ++k) EXPECT_EQ(t.b_field[k], V3d{});
    // The finest cells around the element have the edge of one pixel.
    EXPECT_NEAR(t.node_size(find_leaf(t, V3d(0.1, 0.1, 0))), 0.01, 1e-15);
}

TEST(InductanceElements, NearestLeavesClearingAndLeafLookup) {
    Bin_Octree root_only(2.0, V3d{});
    set_nearest_leaves(V3d(5, 5, 5), V3d(1, 2, 3), root_only);
    EXPECT_EQ(root_only.b_field[0], V3d(1, 2, 3));
    EXPECT_EQ(find_leaf(root_only, V3d(7, 7, 7)), 0);

    Bin_Octree t(2.0, V3d{});
    t.split_node(0);
    set_nearest_leaves(V3d(0.5, 0.5, 0.4), V3d(1, 0, 0), t);  // nearest: octant 7 only
    EXPECT_EQ(t.b_field[8], V3d(1, 0, 0));
    EXPECT_EQ(t.b_field[4], V3d{});
    set_nearest_leaves(V3d(0, 0, 0), V3d(0, 0, 7), t);  // all eight at the same distance
    for (int k = 1; k <= 8; ++k) EXPECT_EQ(t.b_field[k], V3d(0, 0, 7));
    EXPECT_EQ(find_leaf(t, V3d(0.2, -0.2, 0.0)), 1 + 1 + 4);

    std::vector<Bin_Octree> trees{t, t};
    for (auto& tree : trees)
        for (auto& b : tree.b_field) b = V3d(1, 1, 1);
    clear_below(trees, 0.5);  // centres at z = 0.5 keep their fields
    for (const auto& tree : trees) {
        EXPECT_EQ(tree.b_field[0], V3d{});
        EXPECT_EQ(tree.b_field[1], V3d{});
        EXPECT_EQ(tree.b_field[5], V3d(1, 1, 1));
    }
}

TEST(InductanceElements, FieldEnergyOfARootOnlyTree) {
    Bin_Octree t(2.0, V3d{});
    t.b_field[0] = V3d(1, 0, 0);
    EXPECT_DOUBLE_EQ(field_energy(t), 8 * 1.6387064e-5);
    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    EXPECT_DOUBLE_EQ(get_inductance(t), 8 * 1.6387064e-5 / 1.2566370614359173e-6);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "get_inductance\n");
}

// Discretisation: filaments sampled on a 0.01 inch grid, their fields held on the adaptive
// tree. Against the closed form the mutual value is within 2 % once the filaments lie at
// least 10 pixels apart (measured 1.0-1.5 % low from 10 to 40 pixels).
TEST(InductanceElements, MutualInductanceOfParallelFilaments) {
    const double px = 0.01, l = 1.0;
    for (double d : {0.1, 0.3}) {
        Bin_Octree a = job_tree(px), b = job_tree(px);
        insert_filament(a, px, l, 0.0, 0.0);
        insert_filament(b, px, l, d, 0.0);
        const double expected = field_mutual_of_parallel_filaments(l * 0.0254, d * 0.0254);
        const double m_ab = a.get_mutual_inductance(b, 0.0);
        const double m_ba = b.get_mutual_inductance(a, 0.0);
        EXPECT_NEAR(m_ab, expected, 0.02 * expected) << d;
        EXPECT_NEAR(m_ba, m_ab, 0.01 * m_ab) << d;
        // Opposite currents: the same value, negative.
        Bin_Octree c = job_tree(px);
        insert_filament(c, px, l, d, 0.0, -1);
        EXPECT_NEAR(a.get_mutual_inductance(c, 0.0), -m_ab, 1e-6 * m_ab);
    }
}

// The self field energy of a sampled filament equals that of a round wire of radius about
// 0.66 pixel: the value follows 2e-7 l (ln(2l/a) - 1.5) with a = 0.66 px within 3 % for
// pixel sizes 0.005 to 0.02 inch.
TEST(InductanceElements, SelfFieldEnergyOfAFilamentFollowsTheWireLaw) {
    for (double px : {0.02, 0.01}) {
        Bin_Octree a = job_tree(px);
        insert_filament(a, px, 1.0, 0.0, 0.0);
        testing::internal::CaptureStdout();
        const double self = get_inductance(a);
        testing::internal::GetCapturedStdout();
        const double l = 0.0254, radius = 0.66 * px * 0.0254;
        const double expected = 2e-7 * l * (std::log(2 * l / radius) - 1.5);
        EXPECT_NEAR(self, expected, 0.03 * expected) << px;
    }
}

// A tree that keeps no aux field (as the inductance job's) grows, takes fields, loses them
// below a plane and is occluded like one that keeps it: the same nodes and fields, and its aux
// field stays empty.
TEST(InductanceElements, ATreeWithoutAuxFieldTakesTheSameFields) {
    const double px = 0.01;
    Bin_Octree with = job_tree(px);
    Bin_Octree without(with.root_size, with.center(0), false);
    for (Bin_Octree* t : {&with, &without}) {
        insert_filament(*t, px, 0.1, 0.02, 0.0);
        insert_current_element(V3d(0.05, 0.05, 0.01), V3d(0, 1, 0), px, *t, px, 0.02);
        std::vector<Bin_Octree> list{*t};
        clear_below(list, -0.005);
        *t = list[0];
        for (size_t k = 1; k < t->node_count(); k += 7) t->occlusion[k] = 0.5f;
        t->apply_occlusion();
    }
    ASSERT_GT(with.node_count(), 100u);
    EXPECT_EQ(without.node_count(), with.node_count());
    EXPECT_EQ(without.first_child, with.first_child);
    EXPECT_EQ(without.aux_field.size(), 0u);
    ASSERT_EQ(without.b_field.size(), with.b_field.size());
    for (size_t k = 0; k < with.b_field.size(); ++k) EXPECT_EQ(without.b_field[k], with.b_field[k]) << k;
}
