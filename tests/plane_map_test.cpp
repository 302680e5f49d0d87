#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

#include "electrode_map.h"
#include "plane_map.h"

namespace {

Electrode_Map_Ptr make_map(int32_t w, int32_t h, std::vector<int32_t> v) {
    auto m = std::make_shared<electrode_map>();
    m->width = w;
    m->height = h;
    m->values = std::move(v);
    return m;
}

TEST(ElectrodeMap, FillDistancesGivesChessboardCodes) {
    auto m = make_map(5, 1, {7, 0, 0, 0, 0});
    m->fill_distances(5, 1);
    EXPECT_EQ(m->values, (std::vector<int32_t>{7, 0, -1, -2, -3}));

    auto empty = make_map(3, 2, std::vector<int32_t>(6, 0));
    empty->fill_distances(3, 2);
    for (int32_t v : empty->values) EXPECT_EQ(v, electrode_map::no_metal);

    // A single metal cell in the middle of 7x7: the code is -(d-1) with d the chessboard distance.
    std::vector<int32_t> v(49, 0);
    v[3 + 7 * 3] = 5;
    auto big = make_map(7, 7, v);
    big->fill_distances(7, 7);
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 7; ++c) {
            const int d = std::max(std::abs(c - 3), std::abs(r - 3));
            EXPECT_EQ(big->values[c + 7 * r], d == 0 ? 5 : -(d - 1)) << c << "," << r;
        }
}

// The fill against the distance read off every metal cell, on random rasters of every shape the
// sweeps treat apart (one row, one column, one cell, no metal, metal everywhere, sparse and dense
// metal, wider and taller than the part filled).
TEST(ElectrodeMap, FillDistancesMatchesTheNearestMetalCellOnRandomRasters) {
    std::mt19937 rng(92);
    const std::vector<std::tuple<int32_t, int32_t, double>> cases = {
        {1, 1, 0.0}, {1, 1, 1.0}, {1, 9, 0.2}, {9, 1, 0.2}, {2, 2, 0.3}, {17, 5, 0.0}, {5, 17, 1.0},
        {23, 19, 0.01}, {31, 40, 0.05}, {64, 33, 0.3}, {40, 64, 0.7}, {97, 61, 0.002}};
    for (const auto& [w, h, density] : cases)
        for (int rep = 0; rep < 3; ++rep) {
            std::bernoulli_distribution metal(density);
            std::uniform_int_distribution<int32_t> label(2, 9), stale(-50, 0);
            std::vector<int32_t> v(static_cast<size_t>(w) * h + 7, 0);
            for (size_t i = 0; i < v.size(); ++i) v[i] = metal(rng) ? label(rng) : stale(rng);
            const std::vector<int32_t> before = v;
            auto m = make_map(w, h, v);
            m->fill_distances(w, h);
            for (int32_t r = 0; r < h; ++r)
                for (int32_t c = 0; c < w; ++c) {
                    const size_t i = static_cast<size_t>(c) + static_cast<size_t>(w) * r;
                    int32_t d = -1;
                    for (int32_t rr = 0; rr < h; ++rr)
                        for (int32_t cc = 0; cc < w; ++cc)
                            if (before[static_cast<size_t>(cc) + static_cast<size_t>(w) * rr] > 0) {
                                const int32_t e = std::max(std::abs(cc - c), std::abs(rr - r));
                                if (d < 0 || e < d) d = e;
                            }
                    const int32_t want = d < 0 ? electrode_map::no_metal : d == 0 ? before[i] : 1 - d;
                    ASSERT_EQ(m->values[i], want) << w << "x" << h << " density " << density << " cell " << c << "," << r;
                }
            // Cells past the part filled keep their values.
            for (size_t i = static_cast<size_t>(w) * h; i < v.size(); ++i) ASSERT_EQ(m->values[i], before[i]);
        }
}

// Metal in a band of rows (an electrode on a board many times its size): the rows above and below
// it, at the raster's edges or not, against the distance read off every metal cell.
TEST(ElectrodeMap, FillDistancesAroundMetalInABandOfRows) {
    std::mt19937 rng(921);
    const std::vector<std::tuple<int32_t, int32_t>> shapes = {{1, 12}, {3, 30}, {41, 37}, {64, 80}, {90, 23}};
    for (const auto& [w, h] : shapes)
        for (int rep = 0; rep < 6; ++rep) {
            // Band rows y0..y1 (one row, touching an edge or inside), metal columns x0..x1.
            std::uniform_int_distribution<int32_t> row(0, h - 1), col(0, w - 1);
            int32_t y0 = row(rng), y1 = rep == 0 ? y0 : row(rng);
            if (y0 > y1) std::swap(y0, y1);
            if (rep == 1) y0 = 0;
            if (rep == 2) y1 = h - 1;
            int32_t x0 = col(rng), x1 = col(rng);
            if (x0 > x1) std::swap(x0, x1);
            std::bernoulli_distribution metal(rep % 2 ? 0.05 : 0.4);
            std::uniform_int_distribution<int32_t> stale(-50, 0);
            std::vector<int32_t> before(static_cast<size_t>(w) * h);
            for (int32_t r = 0; r < h; ++r)
                for (int32_t c = 0; c < w; ++c)
                    before[static_cast<size_t>(c) + static_cast<size_t>(w) * r] =
                        r >= y0 && r <= y1 && c >= x0 && c <= x1 && metal(rng) ? 3 : stale(rng);
            before[static_cast<size_t>(x0) + static_cast<size_t>(w) * y1] = 4;  // never without metal
            auto m = make_map(w, h, before);
            m->fill_distances(w, h);
            for (int32_t r = 0; r < h; ++r)
                for (int32_t c = 0; c < w; ++c) {
                    int32_t d = std::numeric_limits<int32_t>::max();
                    for (int32_t rr = y0; rr <= y1; ++rr)
                        for (int32_t cc = x0; cc <= x1; ++cc)
                            if (before[static_cast<size_t>(cc) + static_cast<size_t>(w) * rr] > 0)
                                d = std::min(d, std::max(std::abs(cc - c), std::abs(rr - r)));
                    const size_t i = static_cast<size_t>(c) + static_cast<size_t>(w) * r;
                    ASSERT_EQ(m->values[i], d == 0 ? before[i] : 1 - d)
                        << w << "x" << h << " rows " << y0 << ".." << y1 << " cell " << c << "," << r;
                }
        }
}

// A z plane over a map whose cells all hold one code reads that code everywhere over it, through
// its first row: which maps count as such, and every query of the plane against the cell under
// the point read off the original raster, on maps with no metal, a full plane of one electrode,
// full planes of two electrodes or with one cell apart, and maps filled only in part.
TEST(PlaneMap, MapsOfOneCodeReadTheCellUnderThePoint) {
    std::mt19937 rng(1921);
    struct Case { int32_t w, h; int kind; size_t extra; bool uniform; };
    // kind 0: no metal (stale codes), 1: one electrode everywhere, 2: two electrodes, 3: one
    // electrode but one cell without, 4: one electrode but one cell of another.
    const std::vector<Case> cases = {{1, 1, 0, 0, true},  {1, 1, 1, 0, true},   {7, 1, 1, 0, true},  {1, 9, 0, 0, true},
                                     {23, 17, 0, 0, true}, {23, 17, 1, 0, true}, {23, 17, 2, 0, false},
                                     {23, 17, 3, 0, false}, {23, 17, 4, 0, false}, {40, 31, 1, 5, false},
                                     {40, 31, 0, 5, false}};
    for (const Case& k : cases) {
        const size_t n = static_cast<size_t>(k.w) * k.h;
        std::uniform_int_distribution<int32_t> stale(-40, 0), two(5, 6);
        std::uniform_int_distribution<size_t> cell(0, n - 1);
        std::vector<int32_t> v(n + k.extra);
        for (auto& x : v) x = k.kind == 0 ? stale(rng) : k.kind == 2 ? two(rng) : 5;
        if (k.kind == 2) v[0] = 5, v[n - 1] = 6;
        if (k.kind == 3) v[cell(rng)] = 0;
        if (k.kind == 4) v[cell(rng)] = 7;
        auto m = make_map(k.w, k.h, v);
        m->fill_distances(k.w, k.h);
        const bool one_code = std::all_of(m->values.begin(), m->values.end(), [&](int32_t x) { return x == m->values[0]; });
        EXPECT_EQ(m->uniform, k.uniform) << k.w << "x" << k.h << " kind " << k.kind;
        EXPECT_EQ(m->uniform, one_code && k.extra == 0);
        const double eu = 0.1 * k.w, ev = 0.07 * k.h;
        const Plane_Map p(V3d(0, 0, 1), m, eu, ev, 0);
        std::uniform_real_distribution<double> x(-0.2 * eu, 1.2 * eu), y(-0.2 * ev, 1.2 * ev);
        for (int q = 0; q < 2000; ++q) {
            const V3d at(x(rng), y(rng), 0.0);
            // The cell under the point: a point less than one cell before the area reads cell 0.
            const double cu = at.x / 0.1, cv = at.y / 0.07;
            const bool over = cu > -1.0 && cv > -1.0 && cu < k.w && cv < k.h;
            const int32_t want = over ? m->values[static_cast<size_t>(static_cast<int32_t>(cu)) +
                                                  static_cast<size_t>(k.w) * static_cast<size_t>(static_cast<int32_t>(cv))]
                                      : 0;
            ASSERT_EQ(p.get_value_at(at), want) << k.w << "x" << k.h << " kind " << k.kind << " at " << at.x << " " << at.y;
        }
    }
}

TEST(PlaneMap, ValueQueriesFollowAxisExtentAndDefault) {
    auto m = make_map(4, 2, {2, 2, 0, -1, 0, 0, 3, 0});
    Plane_Map z(V3d(0, 0, 1), m, 4.0, 2.0, 1);
    EXPECT_EQ(z.get_value_at(V3d(0.5, 0.5, 9)), 2);
    EXPECT_EQ(z.get_value_at(V3d(2.5, 1.5, 0)), 3);
    EXPECT_EQ(z.get_value_at(V3d(-0.5, 0.5, 0)), 2);  // less than a cell before the area: column 0
    EXPECT_EQ(z.get_value_at(V3d(4.0, 0.5, 0)), 0);   // at the extent: outside
    EXPECT_EQ(z.get_value_at(V3d(-1.5, 0.5, 0)), 0);
    EXPECT_EQ(z.get_value_at_pixel(V3i(2, 1, 0)), 3);
    Plane_Map blank(V3d(0, 0, 0), m, 4.0, 2.0, 7);
    EXPECT_EQ(blank.get_value_at(V3d(0.5, 0.5, 0)), 0);
    EXPECT_EQ(blank.get_value_at_pixel(V3i(0, 0, 0)), 0);
    Plane_Map empty(V3d(0, 0, 1), empty_electrode_map(), 0, 0, 1);
    EXPECT_EQ(empty.get_value_at(V3d(3, 3, 3)), 1);
    EXPECT_EQ(empty.signed_distance(V3d(3, 3, 3)), 1.0e12);
    EXPECT_EQ(empty.nearest_positive_value(V3d(3, 3, 3), false), 0);
    // Normal x reads (u, v) = (z, y).
    Plane_Map x(V3d(1, 0, 0), m, 4.0, 2.0, 0);
    EXPECT_EQ(x.get_value_at(V3d(99, 1.5, 2.5)), 3);
}

TEST(PlaneMap, DistanceIsZeroOnMetalAndBoundsTheWayToIt) {
    // Metal only at cell (3, 3) of 6x6 cells of size 0.1.
    std::vector<int32_t> v(36, 0);
    v[3 + 6 * 3] = 4;
    auto m = make_map(6, 6, v);
    m->fill_distances(6, 6);
    Plane_Map p(V3d(0, 0, 1), m, 0.6, 0.6, 0);
    EXPECT_EQ(p.signed_distance(V3d(0.35, 0.35, 0)), 0.0);
    // Code-0 cell (2, 2): only its diagonal (3, 3) is metal: distance to that cell's corner.
    EXPECT_NEAR(p.signed_distance(V3d(0.27, 0.28, 0)), std::hypot(0.03, 0.02), 1e-12);
    EXPECT_NEAR(p.signed_distance(V3d(0.21, 0.21, 0)), 0.1, 1e-12);  // capped at one cell
    // Code -1 (two cells away): a lower bound of one cell.
    EXPECT_NEAR(p.signed_distance(V3d(0.15, 0.35, 0)), 0.1, 1e-12);
    EXPECT_EQ(p.nearest_positive_value(V3d(0.05, 0.05, 0), false), 4);
    EXPECT_EQ(p.nearest_positive_value(V3d(0.05, 0.05, 0), true), 4);
    auto none = make_map(3, 3, std::vector<int32_t>(9, 0));
    none->fill_distances(3, 3);
    Plane_Map q(V3d(0, 0, 1), none, 0.3, 0.3, 0);
    EXPECT_NEAR(q.signed_distance(V3d(0.15, 0.15, 0)), 1.0e9 * 0.1, 1.0);
    EXPECT_EQ(q.nearest_positive_value(V3d(0.15, 0.15, 0), false), 0);
}

TEST(PlaneMap, NearestValuePicksTheClosestMetalCell) {
    // Two electrodes at distance 2 and 3 columns from cell (4, 0) in a 9x1 strip.
    std::vector<int32_t> v(9, 0);
    v[1] = 5;  // 3 cells left
    v[6] = 6;  // 2 cells right
    auto m = make_map(9, 1, v);
    m->fill_distances(9, 1);
    Plane_Map p(V3d(0, 0, 1), m, 0.9, 0.1, 0);
    EXPECT_EQ(p.nearest_positive_value(V3d(0.45, 0.05, 0), false), 6);
    EXPECT_EQ(p.nearest_positive_value(V3d(0.36, 0.05, 0), false), 5);  // 0.16 left vs 0.24 right
    EXPECT_EQ(p.nearest_positive_value(V3d(0.45, 0.05, 0), true), 6);
}

// Next to metal the distance is the nearest of the metal cells among the eight neighbours,
// measured to each cell's rectangle (capped at a cell), on metal 0 and further away the code's
// bound. Checked against that geometry worked out here, on random rasters of several shapes and
// non-square cells, at random points of every cell, the raster's rim included (cells outside it
// hold no metal; the cells inside the rim read their neighbours by another path).
TEST(PlaneMap, DistanceNextToMetalIsTheNearestMetalNeighbour) {
    uint64_t s = 0x2545F4914F6CDD1Dull;
    auto next = [&]() {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        return static_cast<double>(s >> 11) * 0x1p-53;
    };
    int next_to_metal = 0;
    for (const auto& [w, h, eu, ev, share] : {std::tuple{5, 4, 0.5, 0.8, 0.2}, std::tuple{17, 9, 1.7, 0.45, 0.1},
                                              std::tuple{1, 6, 0.3, 0.6, 0.3}, std::tuple{12, 12, 1.2, 1.2, 0.05},
                                              std::tuple{6, 5, 0.6, 0.5, 0.0}, std::tuple{40, 30, 2.0, 1.2, 0.15}}) {
        std::vector<int32_t> v(static_cast<size_t>(w * h), 0);
        for (auto& c : v) c = next() < share ? 3 : 0;
        auto m = make_map(w, h, v);
        m->fill_distances(w, h);
        const Plane_Map p(V3d(0, 0, 1), m, eu, ev, 0);
        const double cu = eu / w, cv = ev / h;
        auto metal = [&](int c, int r) { return c >= 0 && r >= 0 && c < w && r < h && v[c + w * r] > 0; };
        for (int k = 0; k < 4000; ++k) {
            const V3d q(next() * eu, next() * ev, 0.0);
            const int c = static_cast<int>(q.x / cu), r = static_cast<int>(q.y / cv);
            if (c >= w || r >= h) continue;
            const int32_t code = m->values[c + w * r];
            // Asked alone, and with the cell's code read before (a crossing's wall point).
            for (const double d : {p.signed_distance(q), p.signed_distance(q, code)}) {
                if (code > 0) {
                    EXPECT_EQ(d, 0.0);
                } else if (code < 0) {
                    EXPECT_DOUBLE_EQ(d, -code * std::min(cu, cv));
                } else {
                    ++next_to_metal;
                    double want = std::min(cu, cv);
                    for (int dc = -1; dc <= 1; ++dc)
                        for (int dr = -1; dr <= 1; ++dr) {
                            if ((dc == 0 && dr == 0) || !metal(c + dc, r + dr)) continue;
                            const double x0 = (c + dc) * cu, y0 = (r + dr) * cv;
                            const double ex = std::max({x0 - q.x, q.x - (x0 + cu), 0.0});
                            const double ey = std::max({y0 - q.y, q.y - (y0 + cv), 0.0});
                            want = std::min(want, std::hypot(ex, ey));
                        }
                    EXPECT_NEAR(d, want, 1e-12) << w << "x" << h << " at " << q.x << " " << q.y;
                }
            }
        }
    }
    EXPECT_GT(next_to_metal, 2000);
}

}  // namespace
