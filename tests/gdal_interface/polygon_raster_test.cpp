#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "debug_output.h"
#include "gdal_interface/polygon_raster.h"

namespace {

std::vector<V3d> rect(double x0, double y0, double x1, double y1) {
    return {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
}

int count_set(const std::vector<int>& r) {
    int n = 0;
    for (int v : r) n += v != 0;
    return n;
}

// The join written the plain way, each chain rescanning every later shape until a whole scan
// takes none: the reference that the indexed join must match shape for shape.
void join_by_rescanning(std::vector<Raster_shape>& shapes, std::vector<std::vector<int>>& owners) {
    for (size_t i = 0; i < shapes.size(); ++i) {
        if (shapes[i].points.size() != 2) continue;
        bool joined = true;
        while (joined) {
            joined = false;
            for (size_t j = i + 1; j < shapes.size();) {
                std::vector<V3d>& chain = shapes[i].points;
                const std::vector<V3d> s = shapes[j].points;
                bool match = s.size() == 2;
                if (!match) {
                } else if (chain.back() == s[0]) {
                    chain.push_back(s[1]);
                } else if (chain.back() == s[1]) {
                    chain.push_back(s[0]);
                } else if (chain.front() == s[1]) {
                    chain.insert(chain.begin(), s[0]);
                } else if (chain.front() == s[0]) {
                    chain.insert(chain.begin(), s[1]);
                } else {
                    match = false;
                }
                if (!match) {
                    ++j;
                    continue;
                }
                shapes.erase(shapes.begin() + static_cast<std::ptrdiff_t>(j));
                owners[i].insert(owners[i].end(), owners[j].begin(), owners[j].end());
                owners.erase(owners.begin() + static_cast<std::ptrdiff_t>(j));
                joined = true;
            }
        }
    }
}

TEST(RasterizePolys, EmptyListGivesZeroRaster) {
    std::vector<int> r;
    int w = 0, h = 0;
    ASSERT_TRUE(rasterize_polys({}, 10, r, w, h, 0, 2, 0, 1, false));
    EXPECT_EQ(w, 20);
    EXPECT_EQ(h, 10);
    EXPECT_EQ(count_set(r), 0);
}

TEST(RasterizePolys, ZeroExtentGivesOnePixel) {
    std::vector<int> r;
    int w = 0, h = 0;
    ASSERT_TRUE(rasterize_polys({}, 10, r, w, h, 1, 1, 0, 1, false));
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 10);
}

// A unit square at dpi 10 in the lower-left corner marks canvas rows 1..10 (row 0 is scanned at
// its lower edge, which the square only touches): output rows h-11 .. h-2, columns 0..9.
TEST(RasterizePolys, UnitSquareRows) {
    std::vector<int> r;
    int w = 0, h = 0;
    ASSERT_TRUE(rasterize_polys({rect(0, 0, 1, 1)}, 10, r, w, h, 0, 2, 0, 2, false));
    ASSERT_EQ(w, 20);
    ASSERT_EQ(h, 20);
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) {
            const bool expect = row >= h - 11 && row <= h - 2 && col <= 9;
            EXPECT_EQ(r[row * w + col], expect ? 1 : 0) << row << "," << col;
        }
}

TEST(RasterizePolys, SpanColumns) {
    struct Case {
        double x0, x1;
        std::vector<int> cols;
    };
    for (const Case& c : {Case{2.7, 5.0, {2, 3, 4}}, Case{2.7, 5.2, {2, 3, 4, 5}}}) {
        std::vector<int> r;
        int w = 0, h = 0;
        ASSERT_TRUE(rasterize_polys({rect(c.x0, 0, c.x1, 3)}, 1, r, w, h, 0, 8, 0, 4, false));
        // Canvas row 2 (scan line y' = 2) is output row h-1-2.
        const int row = h - 1 - 2;
        std::vector<int> got;
        for (int col = 0; col < w; ++col)
            if (r[row * w + col]) got.push_back(col);
        EXPECT_EQ(got, c.cols) << c.x0 << "-" << c.x1;
    }
}

TEST(RasterizePolys, OrientationDoesNotMatterAndOverlapsUnite) {
    std::vector<V3d> ccw = {{0.13, 0.21, 0}, {3.7, 0.5, 0}, {2.2, 3.3, 0}, {0.4, 2.9, 0}};
    std::vector<V3d> cw(ccw.rbegin(), ccw.rend());
    std::vector<int> a, b;
    int w = 0, h = 0;
    ASSERT_TRUE(rasterize_polys({ccw}, 17, a, w, h, 0, 4, 0, 4, false));
    ASSERT_TRUE(rasterize_polys({cw}, 17, b, w, h, 0, 4, 0, 4, false));
    EXPECT_EQ(a, b);

    std::vector<int> u, x, inner;
    ASSERT_TRUE(rasterize_polys({rect(0, 0, 2, 2), rect(1, 1, 3, 3)}, 10, u, w, h, 0, 4, 0, 4, false));
    EXPECT_EQ(count_set(u), 400 + 400 - 100);
    ASSERT_TRUE(rasterize_polys_xor({rect(0, 0, 2, 2), rect(1, 1, 3, 3)}, 10, x, w, h, 0, 4, 0, 4, false, true));
    EXPECT_EQ(count_set(x), 400 + 400 - 200);
    // A ring inside another is filled, not cut out.
    ASSERT_TRUE(rasterize_polys({rect(0, 0, 3, 3), rect(1, 1, 2, 2)}, 10, inner, w, h, 0, 4, 0, 4, false));
    EXPECT_EQ(count_set(inner), 900);
}

TEST(RasterizePolys, SegmentsAndJoinedChains) {
    std::vector<int> r;
    int w = 0, h = 0;
    // A two-point ring draws a segment at least two pixels wide.
    ASSERT_TRUE(rasterize_polys({{{0.05, 0.55, 0}, {0.95, 0.55, 0}}}, 10, r, w, h, 0, 1, 0, 1, false));
    EXPECT_GE(count_set(r), 16);
    // Three segments sharing end points are joined and filled as a triangle.
    Polygon_list tri = {{{0, 0, 0}, {1, 0, 0}}, {{1, 0, 0}, {1, 1, 0}}, {{0, 0, 0}, {1, 1, 0}}};
    ASSERT_TRUE(rasterize_polys(tri, 100, r, w, h, 0, 1, 0, 1, false));
    EXPECT_NEAR(count_set(r), 5000, 150);
    // With a line width in force nothing is joined: only the three strokes are drawn.
    ASSERT_TRUE(rasterize_polys(tri, 100, r, w, h, 0, 1, 0, 1, false, 0.5));
    EXPECT_LT(count_set(r), 1000);
    // A segment whose ends truncate to the same major coordinate draws nothing.
    Raster_canvas c;
    c.init(4, 4, 0, 4, 0, 4, 0, 0, 1);
    c.draw_segment({{0.2, 0.2, 0}, {0.8, 0.9, 0}});
    EXPECT_EQ(count_set(c.slices[0]), 0);
}

// Segment soups whose ends fall on a small grid, so that ends meet often and in every way
// (branches, reversed segments, zero-length segments, NaN ends, signed zeros, longer shapes in
// between), join exactly as the rescanning join does: the same chains, point for point and bit
// for bit, in the same order, with the same owners.
TEST(RasterizePolys, IndexedJoinMatchesTheRescanningJoin) {
    const struct {
        int shapes, grid;
    } cases[] = {{6, 2}, {40, 3}, {200, 4}, {300, 12}, {1500, 20}};
    for (const auto& c : cases)
        for (unsigned seed = 1; seed <= 12; ++seed) {
            std::mt19937 rng(seed * 7919u + static_cast<unsigned>(c.shapes));
            std::uniform_int_distribution<int> cell(0, c.grid - 1), kind(0, 19);
            const auto point = [&] {
                double x = cell(rng);
                const double y = cell(rng);
                if (x == 0 && kind(rng) == 0) x = -0.0;
                return V3d{x, y, 0};
            };
            std::vector<Raster_shape> shapes;
            for (int k = 0; k < c.shapes; ++k) {
                const int what = kind(rng);
                Raster_shape s;
                if (what == 0) {
                    s.points = {point(), point(), point()};  // no loose segment
                } else if (what == 1) {
                    s.points = {point(), {std::nan(""), 0, 0}};
                } else if (what == 2) {
                    const V3d p = point();
                    s.points = {p, p};
                } else {
                    s.points = {point(), point()};
                }
                shapes.push_back(s);
            }
            std::vector<std::vector<int>> owners(shapes.size());
            for (size_t k = 0; k < shapes.size(); ++k) owners[k] = {static_cast<int>(k)};
            std::vector<Raster_shape> expected = shapes;
            std::vector<std::vector<int>> expected_owners = owners;
            join_by_rescanning(expected, expected_owners);
            join_loose_segments(shapes, &owners);
            SCOPED_TRACE(testing::Message() << c.shapes << " shapes, grid " << c.grid << ", seed " << seed);
            ASSERT_EQ(shapes.size(), expected.size());
            for (size_t k = 0; k < shapes.size(); ++k) {
                ASSERT_EQ(shapes[k].points.size(), expected[k].points.size()) << k;
                for (size_t q = 0; q < shapes[k].points.size(); ++q)
                    ASSERT_EQ(std::memcmp(&shapes[k].points[q], &expected[k].points[q], sizeof(V3d)), 0) << k << " " << q;
            }
            EXPECT_EQ(owners, expected_owners);
        }
}

TEST(RasterizePolys, ThickAndFlipped) {
    std::vector<int> r, f;
    int w = 0, h = 0;
    // One pixel (canvas row 1, column 1) becomes a 3x3 block.
    ASSERT_TRUE(rasterize_polys({rect(1, 0.5, 1.5, 1)}, 1, r, w, h, 0, 4, 0, 4, true));
    EXPECT_EQ(count_set(r), 9);
    ASSERT_TRUE(rasterize_polys_flipped({rect(1, 0.5, 1.5, 1)}, 1, f, w, h, 0, 4, 0, 4, false));
    EXPECT_EQ(f[1 * 4 + 1], 1);
    EXPECT_EQ(count_set(f), 1);
}

TEST(RasterizePolys, TooLargeIsRefusedBeforeAllocation) {
    std::vector<int> r{7};
    int w = 3, h = 4;
    {
        Verbose_Output_Scope verbose;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(rasterize_polys({rect(0, 0, 1, 1)}, 1e6, r, w, h, 0, 100, 0, 100, false));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Wrong size in rasterize_polys\n");
    }
    EXPECT_EQ(r, std::vector<int>{7});
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 4);
}

// Pixel counts of random polygons follow their analytic (shoelace) areas to within one pixel
// row along the outline.
TEST(RasterizePolys, AreasOfRandomPolygons) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0.2, 0.8);
    const double dpi = 100;
    for (int t = 0; t < 20; ++t) {
        // A star-shaped polygon around the centre: simple by construction.
        std::vector<V3d> ring;
        const int n = 5 + t;
        double area = 0, perimeter = 0;
        for (int i = 0; i < n; ++i) {
            const double a = 2 * M_PI * i / n, rad = u(rng) * 1.5;
            ring.push_back({2 + rad * std::cos(a), 2 + rad * std::sin(a), 0});
        }
        for (int i = 0; i < n; ++i) {
            const V3d& p = ring[i];
            const V3d& q = ring[(i + 1) % n];
            area += p.x * q.y - q.x * p.y;
            perimeter += std::hypot(q.x - p.x, q.y - p.y);
        }
        area = std::fabs(area) / 2;
        std::vector<int> r;
        int w = 0, h = 0;
        ASSERT_TRUE(rasterize_polys({ring}, dpi, r, w, h, 0, 4, 0, 4, false));
        EXPECT_NEAR(count_set(r), area * dpi * dpi, perimeter * dpi * 1.0 + 4) << t;
    }
}

TEST(SubtractPolygons, CasesKeepTheirArea) {
    auto area = [](const Polygon_list& l) {
        std::vector<int> r;
        int w = 0, h = 0;
        EXPECT_TRUE(rasterize_polys(l, 50, r, w, h, -1, 5, -1, 5, false));
        return count_set(r) / 2500.0;
    };
    const Polygon_list a = {rect(0, 0, 2, 2), rect(3, 3, 4, 4)};
    // A ring of B lying wholly inside A's first ring leaves one bridged ring with a hole.
    Polygon_list hole = subtract_polygons(a, {rect(0.5, 0.5, 1.5, 1.5)});
    ASSERT_EQ(hole.size(), 2u);
    EXPECT_NEAR(area({hole[0]}), 3.0, 0.05);
    EXPECT_EQ(hole[1], a[1]);  // untouched ring copied unchanged, in its place
    // A cut crossing the edge leaves the part outside.
    Polygon_list cut = subtract_polygons({rect(0, 0, 2, 2)}, {rect(1, -1, 3, 3)});
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_NEAR(area(cut), 2.0, 0.05);
    // A cut through the middle leaves two rings.
    Polygon_list two = subtract_polygons({rect(0, 0, 3, 1)}, {rect(1, -1, 2, 2)});
    EXPECT_EQ(two.size(), 2u);
    EXPECT_NEAR(area(two), 2.0, 0.05);
    // A piece wholly inside B vanishes; B's rings never reach the result.
    EXPECT_TRUE(subtract_polygons({rect(1, 1, 2, 2)}, {rect(0, 0, 3, 3)}).empty());
    EXPECT_TRUE(subtract_polygons({}, {rect(0, 0, 3, 3)}).empty());
}

}  // namespace
