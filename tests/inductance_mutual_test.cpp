#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "debug_output.h"
#include "inductance_mutual.h"

namespace {

constexpr double kMu0 = 1.2566370614359173e-6;
constexpr double kVolume = 1.6387064e-5;  // cubic metres per cubic inch

Bin_Octree root_tree(const V3d& field, const V3d& anchor) {
    Bin_Octree t(2.0, V3d{});
    t.b_field[0] = field;
    t.anchor = anchor;
    return t;
}

// One step of dt in inches of path.
constexpr double kStepPath = 1.0;
const double kDt = 0.0254 / 299792458.0;

}  // namespace

TEST(InductanceMutual, RootOnlyTreesGiveOneCellPair) {
    const Bin_Octree a = root_tree(V3d(1, 2, 0), V3d(3, 4, 0));
    const Bin_Octree b = root_tree(V3d(2, 0, 1), V3d(0, 0, 0));
    const double w = 2.0, F = 5.0, C = 2.0;
    const double expected = C * w * w * w * kVolume * (1 + 0.25 * w * w / (F * F + w * w)) / kMu0;
    EXPECT_NEAR(a.get_mutual_inductance(b, 0.0), expected, 1e-12 * expected);
    EXPECT_NEAR(a.get_mutual_inductance(b, 4.99), expected, 1e-12 * expected);
    EXPECT_EQ(a.get_mutual_inductance(b, 5.01), 0.0);
    const Bin_Octree opposite = root_tree(V3d(-2, 0, -1), V3d{});
    EXPECT_NEAR(a.get_mutual_inductance(opposite, 0.0), -expected, 1e-12 * expected);
}

TEST(InductanceMutual, CoarseAndFineTreesPairCoLocatedCells) {
    // B split once with a different field per octant; A only its root: eight pairs, each of
    // the child's size.
    Bin_Octree a = root_tree(V3d(1, 0, 0), V3d(0, 0, 0));
    Bin_Octree b = root_tree(V3d(1, 0, 0), V3d(0, 0, 0));
    b.split_node(0);
    double expected = 0;
    for (int k = 0; k < 8; ++k) {
        b.b_field[1 + k] = V3d(k, 0, 0);
        const double F = std::sqrt(0.75) / 2;  // midpoint of root and child centres to the anchor
        expected += 1.0 * (1 + k) * kVolume * (1 + 0.25 / (F * F + 1));
    }
    expected /= kMu0;
    EXPECT_NEAR(a.get_mutual_inductance(b, 0.0), expected, 1e-12 * expected);
    EXPECT_NEAR(b.get_mutual_inductance(a, 0.0), expected, 1e-12 * expected);
}

TEST(InductanceMutual, SelfCallReportsItsValue) {
    const Bin_Octree small = root_tree(V3d(1e-3, 0, 0), V3d{});
    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    const double v = small.get_mutual_inductance(small, 0.0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_GT(v, 0.0);
    EXPECT_LT(v, 1.0);
    EXPECT_EQ(out.substr(out.find(' ')), " get_mutual_inductance\n\n");

    const Bin_Octree big = root_tree(V3d(1, 0, 0), V3d{});
    testing::internal::CaptureStdout();
    EXPECT_GT(big.get_mutual_inductance(big, 0.0), 1.0);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.substr(out.find(' ')), " get_mutual_inductance\n\n\n");

    const Bin_Octree copy = big;
    testing::internal::CaptureStdout();
    big.get_mutual_inductance(copy, 0.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(InductanceMutual, DelayBinIndexDoublesPerBin) {
    const struct {
        double path;
        int64_t bin;
    } cases[] = {{0.0, 0},  {kStepPath, 0},       {kStepPath * 1.000001, 1}, {2 * kStepPath, 1},
                 {3 * kStepPath, 2}, {1024 * kStepPath, 10}, {1e30, 64}};
    for (const auto& c : cases) EXPECT_EQ(delay_bin_index(c.path, kDt), c.bin) << c.path;
}

TEST(InductanceMutual, DelayBinTableAgreesWithTheDelayAtEveryBinEdge) {
    // The table must put every path in the bin its delay gives, also the paths a rounding step
    // either side of each bin's edge, for steps whose delays stay small, overflow or vanish.
    for (const double dt : {kDt, 1e-10, 3.7e-13, 1e-300, 1e300}) {
        const Delay_Bin_Table table(dt);
        std::vector<double> paths = {0.0, -1.0, 1e-12, std::numeric_limits<double>::max(),
                                     std::numeric_limits<double>::infinity(),
                                     std::numeric_limits<double>::quiet_NaN()};
        for (int i = 0; i <= 64; ++i) {
            const double edge = std::ldexp(dt * 299792458.0 / 0.0254, i);
            double below = edge, above = edge;
            for (int k = 0; k < 3; ++k) {
                paths.push_back(below);
                paths.push_back(above);
                below = std::nextafter(below, 0.0);
                above = std::nextafter(above, std::numeric_limits<double>::infinity());
            }
        }
        for (const double path : paths) {
            const int64_t bin = delay_bin_index(path, dt);
            EXPECT_EQ(table.index(path), bin) << dt << " " << path;
            for (int64_t guess = -1; guess <= 65; ++guess)
                if (table.index(path, guess) != bin) ADD_FAILURE() << dt << " " << path << " guess " << guess;
        }
    }
}

TEST(InductanceMutual, DelaySplitOfTheIntegral) {
    // One leaf pair at the root centre; anchors 1.5 above and 2.5 below: path 4 steps, bin 2.
    const Bin_Octree a = root_tree(V3d(1, 0, 0), V3d(0, 0, 1.5));
    const Bin_Octree b = root_tree(V3d(3, 0, 0), V3d(0, 0, -2.5));
    const std::vector<double> bins = get_mutual_inductance_by_delay(a, b, kDt);
    ASSERT_EQ(bins.size(), 3u);
    EXPECT_EQ(bins[0], 0.0);
    EXPECT_EQ(bins[1], 0.0);
    EXPECT_NEAR(bins[2], 2 * 3.0 * 8 * kVolume / kMu0, 1e-9);
    // A dielectric of er 4 from z = 0 up doubles the upper part: 5.5 steps, bin 3.
    const std::vector<double> sums = get_mutual_inductance_by_delay_sums(a, b, kDt, {4.0}, {10.0});
    ASSERT_EQ(sums.size(), 4u);
    EXPECT_NEAR(sums[3], 3.0 * 8 * kVolume, 1e-15);

    const std::vector<Delay_Bin> fractions = get_delay_bin_fractions(a, b, kDt);
    ASSERT_EQ(fractions.size(), 3u);
    EXPECT_DOUBLE_EQ(fractions[2].value, 1.0);
    EXPECT_DOUBLE_EQ(fractions[2].min_delay, 4.0);
    EXPECT_DOUBLE_EQ(fractions[2].max_delay, 4.0);
    EXPECT_EQ(fractions[0].min_delay, std::numeric_limits<double>::max());
    EXPECT_EQ(fractions[0].value, 0.0);
}

TEST(InductanceMutual, DelayFractionsOfAFineTreeSumToOne) {
    Bin_Octree a = root_tree(V3d(1, 0, 0), V3d(0.9, 0, 0));
    Bin_Octree b = root_tree(V3d(0.5, 0, 0), V3d(-0.9, 0, 0));
    a.split_node(0);
    a.split_node(8);
    for (size_t k = 1; k < a.node_count(); ++k) a.b_field[k] = V3d(0.1 * k, 0, 0.2);
    const std::vector<Delay_Bin> fractions = get_delay_bin_fractions(a, b, kDt / 4);
    double sum = 0;
    for (const Delay_Bin& f : fractions) sum += f.value;
    EXPECT_NEAR(sum, 1.0, 1e-12);
    const Bin_Octree zero = root_tree(V3d{}, V3d{});
    for (const Delay_Bin& f : get_delay_bin_fractions(a, zero, kDt)) EXPECT_EQ(f.value, 0.0);
}

TEST(InductanceMutual, DetourBinsByPathRatio) {
    // Anchors 1 inch apart on either side of the root centre's line: P = Q = sqrt(2.0),
    // R = 2 * 1 ... the path via the cell centre over the straight path.
    const Bin_Octree a = root_tree(V3d(1, 0, 0), V3d(-1, 1, 0));
    const Bin_Octree b = root_tree(V3d(1, 0, 0), V3d(1, 1, 0));
    const double P = std::sqrt(2.0), R = 2.0, w = 2.0;
    const size_t bin = ratio_bin_index(2 * P, R);
    EXPECT_EQ(bin, 0u);  // ratio 1.41
    const double J = 1.0 * 8 * kVolume / kMu0;
    const auto plain = get_mutual_inductance_by_detour_plain(a, b, {}, {});
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_NEAR(plain[0].value, J, 1e-12 * J);
    EXPECT_NEAR(plain[0].min_delay, 2 * P * 0.0254 / 299792458.0, 1e-24);
    const auto nearest = get_mutual_inductance_by_detour(a, b, {}, {});
    EXPECT_NEAR(nearest[0].value, J * (1 + 0.25 * w * w / (P * P + w * w)), 1e-12 * J);
    const auto mid = get_mutual_inductance_by_detour_mid(a, b, {}, {});
    EXPECT_NEAR(mid[0].value, J * (1 + 0.25 * w * w / (P * P + w * w)), 1e-12 * J);

    // Anchors close together: the cell 1.5 inch off gives ratio 3/0.5 = 6, bin 2.
    const Bin_Octree c = root_tree(V3d(1, 0, 0), V3d(-0.25, 1.5, 0));
    const Bin_Octree d = root_tree(V3d(1, 0, 0), V3d(0.25, 1.5, 0));
    EXPECT_EQ(get_mutual_inductance_by_detour_plain(c, d, {}, {}).size(), 3u);
    // Negligible fields are skipped by the weighted variants but not by the plain one.
    const Bin_Octree faint = root_tree(V3d(1e-30, 0, 0), V3d(1, 1, 0));
    EXPECT_TRUE(get_mutual_inductance_by_detour(a, faint, {}, {}).empty());
    EXPECT_EQ(get_mutual_inductance_by_detour_plain(a, faint, {}, {}).size(), 1u);
}

TEST(InductanceMutual, RatioBinIndex) {
    EXPECT_EQ(ratio_bin_index(5, 0), 0u);
    EXPECT_EQ(ratio_bin_index(1, 2), 0u);
    EXPECT_EQ(ratio_bin_index(2, 2), 0u);
    EXPECT_EQ(ratio_bin_index(4, 2), 1u);
    EXPECT_EQ(ratio_bin_index(7.9, 1), 2u);
    EXPECT_EQ(ratio_bin_index(1e300, 1e-11), 255u);
}

TEST(InductanceMutual, ElectricalDistanceThroughDielectrics) {
    const V3d a(0, 0, 0), b(0, 0, 2);
    EXPECT_DOUBLE_EQ(electrical_distance(a, b, {}, 0), 2.0);
    EXPECT_DOUBLE_EQ(electrical_distance(a, a, {{1.0, 4.0}}, 0), 0.0);
    EXPECT_DOUBLE_EQ(electrical_distance(a, b, {{5.0, 4.0}}, 0), 4.0);
    // Half the path in er 4, half above it: 1.5 times the length.
    EXPECT_DOUBLE_EQ(electrical_distance(a, b, {{1.0, 4.0}}, 0), 3.0);
    // A slanted path counts its share of length per layer.
    const V3d c(3, 0, 4);
    EXPECT_DOUBLE_EQ(electrical_distance(a, c, {{2.0, 9.0}, {2.0, 1.0}}, 0), 2.5 * 3 + 2.5);
    // A path with ends at exactly one height counts as air; one rising by less than 1e-9
    // lies wholly in the layer that holds its height interval.
    EXPECT_DOUBLE_EQ(electrical_distance(V3d(0, 0, 0.5), V3d(2, 0, 0.5), {{1.0, 4.0}}, 0), 2.0);
    EXPECT_NEAR(electrical_distance(V3d(0, 0, 0.5), V3d(2, 0, 0.5 + 1e-10), {{1.0, 4.0}}, 0), 4.0, 1e-9);
    EXPECT_DOUBLE_EQ(electrical_distance(a, b, make_dielectric_layers({4.0, 9.0}, {1.0}), 0), 3.0);
}
