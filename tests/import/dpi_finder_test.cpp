// Resolution finder: proposed DPI = 2.1 * sqrt(2) / smallest gap between separate conductors.
#include <gtest/gtest.h>

#include <cmath>

#include "import/dpi_finder.h"

namespace {

std::vector<V3d> square(double x0, double y0, double side) {
    return {{x0, y0, 0}, {x0 + side, y0, 0}, {x0 + side, y0 + side, 0}, {x0, y0 + side, 0}};
}

constexpr double k = 2.9698484809835;

TEST(DpiFinder, GapBetweenSeparateShapes) {
    struct Case {
        const char* what;
        Polygon_list polys;
        double want;  // < 0: the "no gap" answer (below any practical DPI)
    };
    auto closed = square(0.11, 0, 0.1);
    closed.push_back(closed.front());
    const Case cases[] = {
        {"0.01 in apart", {square(0, 0, 0.1), square(0.11, 0, 0.1)}, k / 0.01},
        {"repeated closing point", {square(0, 0, 0.1), closed}, k / 0.01},
        {"overlapping", {square(0, 0, 0.1), square(0.05, 0.02, 0.1)}, -1},
        {"sharing a side", {square(0, 0, 0.1), square(0.1, 0, 0.1)}, -1},
        {"nested", {square(0, 0, 1), square(0.4, 0.4, 0.2)}, -1},
        // Gaps at or below 2^-23 in are ignored; the shortest remaining one runs from a corner
        // of one square to the far end of the other's neighbouring side.
        {"0.0001 in apart", {square(0, 0, 0.1), square(0.1001, 0, 0.1)}, k / std::hypot(0.1, 0.0001)},
        {"empty", {}, -1},
        // Third shape joins the first two into one conductor via overlaps; the gap is to the fourth.
        {"chain", {square(0, 0, 0.1), square(0.2, 0, 0.1), square(0.05, 0.05, 0.2), square(0.5, 0, 0.1)}, k / 0.2},
    };
    for (const Case& c : cases) {
        const double got = find_min_feature(c.polys);
        if (c.want < 0) EXPECT_LT(got, 1e-100) << c.what;
        else EXPECT_NEAR(got, c.want, c.want * 1e-12) << c.what;
    }
}

TEST(DpiFinder, JobReportsAndCancels) {
    DPI_finder_threadable job({square(0, 0, 0.1), square(0.11, 0, 0.1)});
    EXPECT_EQ(job.result, -1.0);
    EXPECT_EQ(job.run(), -1);
    EXPECT_NEAR(job.result, k / 0.01, 1e-9);
    EXPECT_TRUE(job.done);
    DPI_finder_threadable cancelled({square(0, 0, 0.1), square(0.11, 0, 0.1)});
    cancelled.done = true;
    cancelled.run();
    EXPECT_EQ(cancelled.result, -1.0);
}

TEST(DpiFinder, Helpers) {
    EXPECT_TRUE(point_in_ring({0.5, 0.5, 0}, square(0, 0, 1)));
    EXPECT_FALSE(point_in_ring({1.5, 0.5, 0}, square(0, 0, 1)));
    V3d p{0.5, 2, 7}, a{0, 0, 3}, b{1, 0, 3};
    EXPECT_DOUBLE_EQ(point_segment_distance(p, a, b), 2.0);
    V3d q{3, 4, 0}, c{0, 0, 0}, d{0, 0, 0};
    EXPECT_DOUBLE_EQ(point_segment_distance(q, c, d), 5.0);
}

}  // namespace

// The wizard proposes a round figure no coarser than the finder's answer.
TEST(DpiFinder, ProposalIsRoundedUpToTwoFigures) {
    const std::pair<double, double> cases[] = {{1436.79, 1500}, {523.2, 530}, {100, 100}, {180, 180},
                                               {101, 110},      {99.5, 100},  {2040, 2100}, {4.3, 4.3}};
    for (const auto& [found, proposed] : cases) {
        EXPECT_NEAR(round_dpi_up(found), proposed, 1e-9 * proposed) << found;
        EXPECT_GE(round_dpi_up(found), found * (1 - 1e-12)) << found;
    }
}
