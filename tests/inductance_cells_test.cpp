#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "inductance_cells.h"

namespace {

constexpr double kInch = 0.0254;

// Grover's partial self inductance of a bar whose length is much larger than its width plus
// thickness (metres, henries).
double grover_bar(double l, double w, double t) {
    return 2e-7 * l * (std::log(2 * l / (w + t)) + 0.5 + 0.2235 * (w + t) / l);
}

// Neumann's partial mutual inductance of two parallel filaments of lengths l1 and l2 at the
// distance d, the second starting s beyond the start of the first (Grover's form).
double filament_mutual(double l1, double l2, double d, double s) {
    auto F = [d](double u) { return u * std::asinh(u / d) - std::sqrt(u * u + d * d); };
    return 1e-7 * (F(s + l2) - F(s + l2 - l1) - F(s) + F(s - l1));
}

// A strip of w x l pixels at `dpi` on one sheet 1.4 mil thick, carrying the unit current along
// x (or along y when `along_y`), uniform over its width.
std::vector<Current_Cell> strip(int w, int l, double dpi, bool along_y) {
    const double px = 1.0 / dpi;
    std::vector<Current_Cell> cells;
    for (int i = 0; i < l; ++i)
        for (int j = 0; j < w; ++j) {
            const V3d c((i + 0.5) * px, (j + 0.5) * px, 0.0);
            cells.push_back({along_y ? V3d(c.y, c.x, 0.0) : c, along_y ? V3d(0, 1.0 / w, 0) : V3d(1.0 / w, 0, 0),
                             V3d(px, px, 0.0014), 1});
        }
    return cells;
}

}  // namespace

// The closed form for bars against limits it must meet: Grover's formula for a square bar a
// hundred times longer than wide (its mean distance 0.2235 (w + t) is that of the square to
// 2e-4), the filament formula for bars far apart (side by side and in line), and a bar of twice
// the length made of two halves (L(2l) = 2 L(l) + 2 M of the halves).
TEST(InductanceCells, BarFormulaMeetsIndependentLimits) {
    const double w = 0.01 * kInch, t = 0.0014 * kInch, l = 0.5 * kInch;
    EXPECT_NEAR(bar_self_inductance(100 * w, w, w), grover_bar(100 * w, w, w), 5e-4 * grover_bar(100 * w, w, w));
    struct Far { double E, P, s; };
    for (const Far& f : {Far{100 * w, 0, 0}, Far{0, 80 * w, 0.3 * l}, Far{0, 0, 2 * l}}) {
        const double d = std::hypot(f.E, f.P);
        const double filament = filament_mutual(l, l, d > 0 ? d : 1e-3 * w, f.s);
        const double bars = parallel_bar_mutual_inductance(w, t, l, w, t, l, f.E, f.P, f.s);
        EXPECT_NEAR(bars, filament, 1e-3 * std::fabs(filament)) << f.E << " " << f.P << " " << f.s;
    }
    for (double length : {w, 4 * w, l}) {
        const double half = bar_self_inductance(length, w, t);
        const double joined = parallel_bar_mutual_inductance(w, t, length, w, t, length, 0, 0, length);
        EXPECT_NEAR(bar_self_inductance(2 * length, w, t), 2 * half + 2 * joined, 1e-6 * half) << length;
    }
}

// A strip of whole pixels with a uniform current: the sum over its cells is the bar's partial
// inductance at every pixel count across (Grover's formula holds to 0.3 % for bars 12 times
// longer than wide and more), along x and along y alike, and alone in its bin.
TEST(InductanceCells, UniformStripIsTheBarAtEveryPixelCount) {
    struct Case { int mil, dpi; };
    for (const Case& c : {Case{10, 100}, Case{20, 200}, Case{40, 400}, Case{20, 800}}) {
        const int w = c.mil * c.dpi / 1000, l = c.dpi / 2;
        const double bar = grover_bar(0.5 * kInch, c.mil * 1e-3 * kInch, 0.0014 * kInch);
        for (bool along_y : {false, true}) {
            const Cell_Sums sums = cell_sum_inductance(strip(w, l, c.dpi, along_y), 2, {}, 1.0 / c.dpi);
            EXPECT_NEAR(sums.total, bar, 3e-3 * bar) << c.mil << " mil at " << c.dpi << " " << along_y;
            EXPECT_EQ(sums.own[1], sums.total);
        }
    }
}

// A uniform strip on one grid and over tiles, on both sides of the size where one grid no longer
// fits the grid points allowed: the bar's closed form (the far pairs' filaments leave it 1.1 to
// 1.7e-4 high) and, where it is cheap, the pair-by-pair sum.
TEST(InductanceCells, TiledStripIsTheBarOnBothSidesOfOneGrid) {
    struct Case { int w, l; size_t grid_points; bool tiled; };
    // 8 x 1000 cells sum on a grid of 2048 x 16 points, three of which make 98 k points.
    for (const Case& c : {Case{8, 1000, 3 * 2048 * 16, false}, Case{8, 1025, 3 * 2048 * 16, true}, Case{8, 1000, 6000, true},
                          Case{20, 400, kCellSumGridPoints, false}, Case{20, 400, 12000, true},
                          Case{20, 1500, kCellSumGridPoints, false}, Case{20, 1500, 40000, true}}) {
        const double dpi = 1000;
        const std::vector<Current_Cell> cells = strip(c.w, c.l, dpi, false);
        const std::string what = std::to_string(c.w) + " x " + std::to_string(c.l) + ", " + std::to_string(c.grid_points);
        const Cell_Sum_Way way = cell_sum_way(cells, 1 / dpi, c.grid_points, Cell_Sum_Ways::tiles);
        ASSERT_FALSE(way.pair_by_pair) << what;
        EXPECT_EQ(way.tiles > 1, c.tiled) << what << ": " << way.tiles << " tiles";
        const double sum = cell_sum_inductance(cells, 2, {}, 1 / dpi, {}, c.grid_points, Cell_Sum_Ways::tiles).total;
        const double bar = bar_self_inductance(c.l / dpi * kInch, c.w / dpi * kInch, 0.0014 * kInch);
        EXPECT_NEAR(sum, bar * (1 + 1.4e-4), 0.5e-4 * bar) << what;
        if (cells.size() <= 10000)
            EXPECT_NEAR(sum, cell_sum_inductance_direct(cells, 2, {}, 1 / dpi).total, 1e-9 * sum) << what;
    }
}

// Cut into two bins end to end, the strip's total is unchanged and the asked pair is the
// mutual term of the two halves in line (the filament formula at the cross-section's mean
// distance is not used; the closed form for the two bars is).
TEST(InductanceCells, BinsInLineShareTheStripsTotal) {
    const double dpi = 200;
    std::vector<Current_Cell> cells = strip(4, 100, dpi, false);
    for (Current_Cell& c : cells) c.bin = c.centre.x < 0.25 ? 1 : 2;
    const Cell_Sums sums = cell_sum_inductance(cells, 3, {{1, 2}}, 1.0 / dpi);
    const Cell_Sums whole = cell_sum_inductance(strip(4, 100, dpi, false), 2, {}, 1.0 / dpi);
    EXPECT_NEAR(sums.total, whole.total, 1e-12 * whole.total);
    const double w = 0.02 * kInch, t = 0.0014 * kInch, half = 0.25 * kInch;
    ASSERT_EQ(sums.pairs.size(), 1u);
    EXPECT_NEAR(sums.pairs[0], parallel_bar_mutual_inductance(w, t, half, w, t, half, 0, 0, half),
                2e-3 * sums.pairs[0]);
    EXPECT_NEAR(sums.own[1] + sums.own[2] + 2 * sums.pairs[0], whole.total, 1e-9 * whole.total);
}

namespace {

// Random copper on a pixel grid: rectangles of `layers` sub-layers of one sheet with random
// currents along x and y (and along z on the vias' cells of a second sheet), in bins of random
// rectangles, sorted by bin; cells enough for the sums to be taken by transforms.
std::vector<Current_Cell> random_copper(unsigned seed, int layers, bool vias, int rects, int largest, double px,
                                        double x_offset) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> at(0, 120), size(1, largest);
    std::uniform_real_distribution<double> current(-1.0, 1.0);
    std::vector<Current_Cell> cells;
    std::vector<std::vector<char>> taken(layers + 1, std::vector<char>(200 * 200, 0));
    for (int r = 0; r < rects; ++r) {
        const int x0 = at(rng), y0 = at(rng), w = size(rng), h = size(rng);
        const uint64_t bin = 1 + static_cast<uint64_t>(r % 5);
        for (int m = 0; m < layers + (vias ? 1 : 0); ++m) {
            const bool via = m == layers;
            const double t = via ? 0.004 : 0.0014 / layers;
            const double z = via ? 0.01 : (m + 0.5) * t;
            for (int y = y0; y < y0 + h; ++y)
                for (int x = x0; x < x0 + w; ++x) {
                    if (via && (x + y) % 5 != 0) continue;
                    char& used = taken[static_cast<size_t>(m)][static_cast<size_t>(y) * 200 + static_cast<size_t>(x)];
                    if (used) continue;
                    used = 1;
                    const V3d I = via ? V3d(0, 0, current(rng)) : V3d(current(rng), current(rng), 0);
                    cells.push_back({V3d((x + 0.5) * px + x_offset, (y + 0.5) * px, z), I, V3d(px, px, t), bin});
                }
        }
    }
    std::stable_sort(cells.begin(), cells.end(), [](const Current_Cell& a, const Current_Cell& b) { return a.bin < b.bin; });
    return cells;
}

}  // namespace

// The transformed sums against the pair-by-pair sums on sampled copper: one sheet, a sheet cut
// into sub-layers, a second sheet of vertical currents, each at two pixel sizes and several
// random streams, with the bins' own sums, the asked pairs of bins and the mutual inductance of
// two conductors side by side (the second 150 pixels to the right of the first's grid), on one
// grid and over many small tiles. A cell off the pixel grid leaves the whole sum pair by pair.
TEST(InductanceCells, TransformedSumsAreThePairByPairSums) {
    struct Case { int layers; bool vias; int rects, largest; double dpi; };
    int one_grid = 0, tiled = 0;
    for (const Case& c : {Case{1, false, 16, 36, 200}, Case{2, false, 8, 24, 1200}, Case{1, true, 12, 32, 600},
                          Case{3, true, 9, 20, 100}})
        for (unsigned seed : {1u, 2u}) {
            const double px = 1.0 / c.dpi;
            const std::vector<Current_Cell> cells = random_copper(seed, c.layers, c.vias, c.rects, c.largest, px, 0.0);
            ASSERT_GT(cells.size() * cells.size(), size_t{1} << 22) << "too few cells for a transform";
            const std::vector<std::pair<uint64_t, uint64_t>> asked{{1, 2}, {2, 5}, {3, 4}};
            const Cell_Sums direct = cell_sum_inductance_direct(cells, 6, asked, px);
            const std::vector<Current_Cell> other = random_copper(seed + 10, c.layers, c.vias, c.rects, c.largest, px, 150 * px);
            const double m_direct = cell_mutual_inductance_direct(cells, other, px);
            double scale = 0;
            for (double v : direct.own) scale = std::max(scale, std::fabs(v));
            // One grid over all the cells, and tiles of a few hundred points each.
            for (const size_t grid_points : {kCellSumGridPoints, size_t{1} << 15}) {
                const std::string what = std::to_string(c.layers) + " layers, seed " + std::to_string(seed) + ", " +
                                         std::to_string(grid_points) + " points";
                // The way is the one that does less work; either grid is taken on most cases.
                const Cell_Sum_Way way = cell_sum_way(cells, px, grid_points, Cell_Sum_Ways::tiles);
                if (!way.pair_by_pair && way.transformed_tile_pairs > 0) {
                    if (grid_points == kCellSumGridPoints) EXPECT_EQ(way.tiles, 1u) << what;
                    else EXPECT_GT(way.tiles, 4u) << what;
                    ++(grid_points == kCellSumGridPoints ? one_grid : tiled);
                }
                const Cell_Sums fast = cell_sum_inductance(cells, 6, asked, px, {}, grid_points, Cell_Sum_Ways::tiles);
                EXPECT_NEAR(fast.total, direct.total, 1e-9 * std::fabs(direct.total)) << what;
                for (size_t b = 0; b < 6; ++b) EXPECT_NEAR(fast.own[b], direct.own[b], 1e-9 * scale) << what << " bin " << b;
                for (size_t p = 0; p < asked.size(); ++p)
                    EXPECT_NEAR(fast.pairs[p], direct.pairs[p], 1e-9 * scale) << what << " pair " << p;
                EXPECT_NEAR(cell_mutual_inductance(cells, other, px, grid_points, Cell_Sum_Ways::tiles), m_direct, 1e-9 * scale) << what;
            }
        }
    EXPECT_GE(one_grid, 4);
    EXPECT_GE(tiled, 4);
    std::vector<Current_Cell> cells = random_copper(4, 1, false, 16, 36, 0.005, 0.0);
    cells.back().centre.x += 0.3 * 0.005;
    EXPECT_EQ(cell_sum_inductance(cells, 6, {}, 0.005, {}, kCellSumGridPoints, Cell_Sum_Ways::tiles).total,
              cell_sum_inductance_direct(cells, 6, {}, 0.005).total);
}

// Two clusters of cells 2^33 pixels apart both ways: one grid over both would hold 2^68 points
// (nx * ny wrapped round to 0 and the sum asked for a 32 GB transform), and their squares lie
// 2^25 squares apart. The tiles' sum is each cluster's own sum, taken at the origin where the
// pair terms lose nothing to the coordinates' rounding, plus twice the filaments' term of the two
// clusters' whole currents that far apart.
namespace {

// Two clusters of `n` cells of `px`, `columns` wide, one at the origin and one `far` away both
// ways (2^33 pixels unless given).
std::vector<Current_Cell> far_clusters(int n, int columns, double px, double far = 0.0) {
    if (far == 0.0) far = std::ldexp(px, 33);
    std::vector<Current_Cell> cells;
    for (int k = 0; k < n; ++k)
        for (double at : {0.0, far})
            cells.push_back({V3d(at + (k % columns + 0.5) * px, at + (k / columns + 0.5) * px, 0.0), V3d(1.0 / n, 0, 0), V3d(px, px, 0.0014), 1});
    return cells;
}

}  // namespace

TEST(InductanceCells, CellsFarApartAreSummedApart) {
    const double px = 0.001, far = std::ldexp(px, 33);
    const std::vector<Current_Cell> cells = far_clusters(160, 16, px);
    std::vector<Current_Cell> one;
    for (const Current_Cell& c : cells)
        if (c.centre.x < 1.0) one.push_back(c);
    const double own = cell_sum_inductance_direct(one, 2, {}, px).total;
    // Each cluster's whole current times its length: 160 cells of 1/160 of the current, px long.
    const double moment = px * kInch, between = 1e-7 * moment * moment / (std::sqrt(2.0) * far * kInch);
    // The tiles, forced or as the planner's way.
    for (const Cell_Sum_Ways ways : {Cell_Sum_Ways::tiles, Cell_Sum_Ways::any}) {
        const Cell_Sums s = cell_sum_inductance(cells, 2, {}, px, {}, kCellSumGridPoints, ways);
        EXPECT_NEAR(s.total, 2 * own + 2 * between, 1e-12 * s.total) << static_cast<int>(ways);
        EXPECT_GT(s.total, 0.0);
    }
    // The trees' leaves take their pairs one by one from the cells' centres, whose rounding that
    // far out (2e-9 of a 1e-3 pixel) leaves the far cluster's own sum 3e-6 off: they give the
    // pair-by-pair sum (the squares, which cost more than the pairs of so few cells, are them).
    const double direct = cell_sum_inductance_direct(cells, 2, {}, px).total;
    EXPECT_NEAR(direct, 2 * own, 1e-5 * direct);
    for (const Cell_Sum_Ways ways : {Cell_Sum_Ways::tree, Cell_Sum_Ways::square_tree})
        EXPECT_NEAR(cell_sum_inductance(cells, 2, {}, px, {}, kCellSumGridPoints, ways).total, direct, 1e-12 * direct)
            << static_cast<int>(ways);
}

// A Cancel reaches the pair-by-pair sum too (a large conductor's takes minutes): asked while the
// sum runs, it ends it with `stopped` set; never pressed, it changes nothing of the sum. The far
// clusters take the pair-by-pair way through the summing entry as well.
TEST(InductanceCells, PairByPairSumsStopWhenAsked) {
    const double px = 0.001;
    const std::vector<Current_Cell> cells = far_clusters(640, 32, px);
    const Cell_Sums plain = cell_sum_inductance_direct(cells, 2, {}, px);
    ASSERT_FALSE(plain.stopped);
    std::atomic<int> asked{0};
    const Cell_Sums never = cell_sum_inductance_direct(cells, 2, {}, px, [&] { ++asked; return false; });
    EXPECT_FALSE(never.stopped);
    EXPECT_EQ(never.total, plain.total);
    EXPECT_GE(asked.load(), 2);  // asked along the way, not only once
    for (const int after : {0, 3}) {
        SCOPED_TRACE(after);
        std::atomic<int> calls{0};
        const auto stop = [&] { return calls++ >= after; };
        EXPECT_TRUE(cell_sum_inductance_direct(cells, 2, {}, px, stop).stopped);
        calls = 0;
        EXPECT_TRUE(cell_sum_inductance(cells, 2, {}, px, stop).stopped);
    }
}

// A Cancel reaches the sum over tiles: asked between every two pairs of tiles and every two
// transforms, and once it says stop no further transform runs (the sum asks at most a few more
// times on its way out); never pressed, it changes nothing.
TEST(InductanceCells, TiledSumsStopWhenAsked) {
    const std::vector<Current_Cell> cells = strip(20, 1500, 1000, false);
    const size_t grid_points = 40000;
    const Cell_Sum_Way way = cell_sum_way(cells, 0.001, grid_points, Cell_Sum_Ways::tiles);
    ASSERT_GT(way.tiles, 1u);
    const Cell_Sums plain = cell_sum_inductance(cells, 2, {}, 0.001, {}, grid_points, Cell_Sum_Ways::tiles);
    int asked = 0;
    const Cell_Sums never = cell_sum_inductance(cells, 2, {}, 0.001, [&] { ++asked; return false; }, grid_points, Cell_Sum_Ways::tiles);
    EXPECT_FALSE(never.stopped);
    EXPECT_EQ(never.total, plain.total);
    // Each transformed pair of tiles: before it, before each layer's and each kernel's transform.
    EXPECT_GE(asked, static_cast<int>(3 * way.transformed_tile_pairs));
    for (const int after : {0, asked / 2, asked - 2}) {
        SCOPED_TRACE(after);
        int calls = 0, after_stop = 0;
        const Cell_Sums s = cell_sum_inductance(cells, 2, {}, 0.001, [&] {
            if (calls++ < after) return false;
            ++after_stop;
            return true;
        }, grid_points, Cell_Sum_Ways::tiles);
        EXPECT_TRUE(s.stopped);
        EXPECT_LE(after_stop, 4);
    }
}

namespace {

// Traces of `width` px on `metals` sheets over a span of `span` px: random walks of straight
// runs of 20 to 200 px, each run on a random sheet, a via's cells (vertical current) where a run
// changes sheet; the unit current along each run spread over its width, one bin per run.
std::vector<Current_Cell> sparse_traces(unsigned seed, int traces, int runs, int width, int metals, int span, double px) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> start(0, span), length(20, 200), turn(0, 3), sheet(0, metals - 1);
    std::vector<Current_Cell> cells;
    const double t = 0.0014, gap = 0.01;
    uint64_t bin = 0;
    for (int k = 0; k < traces; ++k) {
        int x = start(rng), y = start(rng), m = sheet(rng);
        for (int r = 0; r < runs; ++r, ++bin) {
            const int d = turn(rng), n = length(rng), next = sheet(rng);
            const int dx = d == 0 ? 1 : d == 1 ? -1 : 0, dy = d == 2 ? 1 : d == 3 ? -1 : 0;
            for (int s = 0; s < n; ++s, x += dx, y += dy)
                for (int w = 0; w < width; ++w) {
                    const int cx = x + (dx == 0 ? w : 0), cy = y + (dy == 0 ? w : 0);
                    cells.push_back({V3d((cx + 0.5) * px, (cy + 0.5) * px, m * gap), V3d(dx, dy, 0) * (1.0 / width),
                                     V3d(px, px, t), bin});
                }
            for (int z = std::min(m, next); z < std::max(m, next); ++z)
                for (int w = 0; w < width * width; ++w)
                    cells.push_back({V3d((x + w % width + 0.5) * px, (y + w / width + 0.5) * px, (z + 0.5) * gap),
                                     V3d(0, 0, (next > m ? 1.0 : -1.0) / (width * width)), V3d(px, px, gap - t), bin});
            m = next;
        }
    }
    return cells;
}

// A board's ground net in small: four copper planes 21 mil apart (1.4 mil thick, cells of half a
// 400 dpi pixel) with holes, the two outer and one inner dense and one inner sparse, and the
// vias' walls between them (21 mil tall cells carrying the vertical current and, as a via's
// footprint does, some lateral current); each metal's cells of a via's footprint carry vertical
// current too. The currents turn smoothly with random parts, one bin per eighth of the span.
std::vector<Current_Cell> board_planes(unsigned seed, int side) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0), part(-0.2, 0.2);
    const double px = 0.00125, t = 0.0014, gap = 0.021;
    const double fill[4] = {0.9, 0.15, 0.8, 0.9};
    std::vector<std::pair<int, int>> vias;
    for (int k = 0; k < side * side / 400; ++k) vias.emplace_back(static_cast<int>(u(rng) * (side - 4)), static_cast<int>(u(rng) * (side - 4)));
    std::vector<Current_Cell> cells;
    auto at_via = [&](int i, int j) {
        return std::any_of(vias.begin(), vias.end(), [&](const auto& v) { return i >= v.first && i < v.first + 4 && j >= v.second && j < v.second + 4; });
    };
    for (int m = 0; m < 7; ++m) {
        const bool wall = m % 2 == 1;
        for (int j = 0; j < side; ++j)
            for (int i = 0; i < side; ++i) {
                const bool via = at_via(i, j);
                // Holes in blocks of 8 x 8 cells, so that a plane keeps runs of copper.
                const double hole = std::sin(13.7 * (i / 8) + 7.3 * (j / 8) + m) * 0.5 + 0.5;
                if (wall ? !via : !via && hole > fill[m / 2]) continue;
                const double a = 0.01 * (i + 2 * j) + part(rng);
                const V3d lateral = V3d(std::cos(a), std::sin(a), 0) * (1.0 / side);
                const V3d I = via ? lateral * 0.3 + V3d(0, 0, part(rng) + 0.5) : lateral;
                cells.push_back({V3d((i + 0.5) * px, (j + 0.5) * px, m * gap / 2), I, V3d(px, px, wall ? gap : t),
                                 static_cast<uint64_t>(i * 4 / side + 4 * (j * 2 / side))});
            }
    }
    std::stable_sort(cells.begin(), cells.end(), [](const Current_Cell& a, const Current_Cell& b) { return a.bin < b.bin; });
    return cells;
}

}  // namespace

// The pair term of two cells against the bars' closed form within the near distance (8 pixels)
// and the filaments beyond it, worked out here from the public formula: two cells on layers at
// heights within and beyond the near distance (a board's layers lie beyond it), at offsets of 0
// to 9 pixels each way, carrying current along x or, as a via's walls do, along z. The sum over
// both is each cell's own term plus twice their mutual term.
TEST(InductanceCells, NearPairsTakeTheClosedFormAndFarPairsTheFilaments) {
    const double px = 0.00125, near = 8 * px;
    struct Layer_Pair { double dz, t1, t2; };
    int closed = 0, filaments = 0;
    for (const Layer_Pair& l : {Layer_Pair{0.0, 0.0014, 0.0014}, Layer_Pair{0.004, 0.0014, 0.0014},
                                Layer_Pair{0.0099, 0.0014, 0.0014}, Layer_Pair{0.0105, 0.0014, 0.021},
                                Layer_Pair{0.021, 0.0014, 0.0014}})
        for (const int k : {0, 2})
            for (int i = 0; i <= 9; ++i)
                for (int j = 0; j <= 9; ++j) {
                    if (i == 0 && j == 0 && l.dz == 0) continue;
                    const V3d I = k == 0 ? V3d(1, 0, 0) : V3d(0, 0, 1);
                    const V3d s1(px, px, l.t1), s2(px, px, l.t2);
                    const std::vector<Current_Cell> cells{{V3d(0.5 * px, 0.5 * px, 0), I, s1, 0},
                                                          {V3d((i + 0.5) * px, (j + 0.5) * px, l.dz), I, s2, 0}};
                    // Metres; the bars along the current's axis (x: across y and z; z: across x and y).
                    const V3d a = s1 * kInch, b = s2 * kInch, d = V3d(i * px, j * px, l.dz) * kInch;
                    auto own = [&](const V3d& s) { return k == 0 ? bar_self_inductance(s.x, s.y, s.z) : bar_self_inductance(s.z, s.x, s.y); };
                    const double r = std::sqrt(V3d::dot(d, d));
                    double m = 0;
                    if (r >= near * kInch) {
                        m = 1e-7 * (k == 0 ? a.x * b.x : a.z * b.z) / r;
                        ++filaments;
                    } else {
                        m = k == 0 ? parallel_bar_mutual_inductance(a.y, a.z, a.x, b.y, b.z, b.x, d.y - b.y / 2 + a.y / 2,
                                                                    d.z - b.z / 2 + a.z / 2, d.x - b.x / 2 + a.x / 2)
                                   : parallel_bar_mutual_inductance(a.x, a.y, a.z, b.x, b.y, b.z, d.x - b.x / 2 + a.x / 2,
                                                                    d.y - b.y / 2 + a.y / 2, d.z - b.z / 2 + a.z / 2);
                        ++closed;
                    }
                    const double expected = own(a) + own(b) + 2 * m;
                    EXPECT_NEAR(cell_sum_inductance_direct(cells, 0, {}, px).total, expected, 1e-12 * expected)
                        << "dz " << l.dz << " axis " << k << " offset " << i << ", " << j;
                }
    EXPECT_GT(closed, 100);
    EXPECT_GT(filaments, 100);
}

// The sums over a tree of boxes (far boxes through their currents' moments) against the
// pair-by-pair sums, within the stated bound (1.25e-7 of the far pairs' filament magnitudes):
// sparse traces over several sheets with vias, dense copper, a dense block off the pixel grid,
// a board's planes and vias over seven layers,
// with the bins' own sums, asked pairs of bins and the mutual inductance of two conductors; by
// the planner's way, by the tree of boxes and by the tree of squares (near squares by
// transforms), each forced.
TEST(InductanceCells, FarFieldSumsAreThePairByPairSums) {
    struct Case { const char* what; std::vector<Current_Cell> cells, other; };
    std::vector<Case> cases;
    for (unsigned seed : {1u, 2u, 3u})
        cases.push_back({"traces", sparse_traces(seed, 6, 8, 2, 4, 1500, 0.0025), sparse_traces(seed + 20, 3, 8, 1, 2, 1500, 0.0025)});
    cases.push_back({"1 px traces", sparse_traces(4, 14, 10, 1, 3, 3000, 0.001), {}});
    // Planes over seven layers farther apart than the near distance, in two random streams.
    for (unsigned seed : {8u, 9u}) cases.push_back({"planes", board_planes(seed, 96), {}});
    cases.push_back({"copper", random_copper(5, 2, true, 14, 40, 0.001, 0.0), random_copper(6, 1, false, 12, 30, 0.001, 0.3)});
    std::vector<Current_Cell> off = random_copper(7, 1, false, 24, 40, 0.002, 0.0);
    for (Current_Cell& c : off) c.centre.x *= 1.0001;
    cases.push_back({"off the grid", off, {}});
    int far_field = 0, squares = 0, squares_by_moments = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double px = c.cells[0].size.x;
        uint64_t bins = 0;
        for (const Current_Cell& cell : c.cells) bins = std::max(bins, cell.bin + 1);
        const std::vector<std::pair<uint64_t, uint64_t>> asked{{0, 1}, {1, 2}, {0, bins - 1}, {2, bins / 2}};
        const Cell_Sums direct = cell_sum_inductance_direct(c.cells, bins, asked, px);
        double scale = 0;
        for (double v : direct.own) scale = std::max(scale, std::fabs(v));
        const double m = c.other.empty() ? 0.0 : cell_mutual_inductance_direct(c.cells, c.other, px);
        bool boxes = false;  // the planner's way is the tree of boxes
        for (const Cell_Sum_Ways ways : {Cell_Sum_Ways::any, Cell_Sum_Ways::tree, Cell_Sum_Ways::square_tree}) {
            SCOPED_TRACE(static_cast<int>(ways));
            const Cell_Sum_Way way = cell_sum_way(c.cells, px, kCellSumGridPoints, ways);
            if (ways == Cell_Sum_Ways::any) far_field += way.far_field ? 1 : 0, boxes = way.far_field && way.square == 0;
            if (ways == Cell_Sum_Ways::tree && boxes) continue;
            if (ways == Cell_Sum_Ways::square_tree) {
                // Sparse traces over several sheets: the transforms cost more than the pairs.
                if (way.pair_by_pair) continue;
                EXPECT_EQ(way.square, 256u);
                EXPECT_GT(way.transformed_box_pairs, 0u);
                ++squares;
                squares_by_moments += way.moment_box_pairs > 0 ? 1 : 0;
            }
            const Cell_Sums fast = cell_sum_inductance(c.cells, bins, asked, px, {}, kCellSumGridPoints, ways);
            EXPECT_NEAR(fast.total, direct.total, 1e-7 * std::fabs(direct.total));
            for (size_t b = 0; b < bins; ++b) EXPECT_NEAR(fast.own[b], direct.own[b], 1e-7 * std::fabs(direct.own[b])) << "bin " << b;
            for (size_t p = 0; p < asked.size(); ++p) EXPECT_NEAR(fast.pairs[p], direct.pairs[p], 1e-7 * scale) << "pair " << p;
            if (!c.other.empty())
                EXPECT_NEAR(cell_mutual_inductance(c.cells, c.other, px, kCellSumGridPoints, ways), m, 1e-7 * std::fabs(m));
        }
    }
    EXPECT_GE(far_field, 5);
    // The 1 px traces over three sheets span some squares' opening: moments between squares.
    EXPECT_GE(squares, 1);
    EXPECT_GE(squares_by_moments, 1);
}

// Dense copper, where the planner leaves the tiles for the tree of squares once the tiles are
// many: its sums against the tiles' (exact to rounding), on sheets and two-sheet copper with
// vias, of one square and of several, long and thin (whose far squares meet through moments),
// with currents along both axes; the same value on one thread and on four.
TEST(InductanceCells, SquareSumsOfDenseCopperAreTheTiledSums) {
    struct Case { int w, h, layers; bool vias; };
    const double px = 0.001;
    for (const Case& c : {Case{200, 200, 1, false}, Case{520, 300, 1, false}, Case{2400, 30, 1, false}, Case{560, 200, 2, true}}) {
        const std::string what = std::to_string(c.w) + " x " + std::to_string(c.h) + " on " + std::to_string(c.layers);
        std::mt19937 rng(static_cast<unsigned>(c.w + c.h));
        std::uniform_real_distribution<double> turn(-0.3, 0.3);
        std::vector<Current_Cell> cells;
        for (int m = 0; m < c.layers + (c.vias ? 1 : 0); ++m)
            for (int j = 0; j < c.h; ++j)
                for (int i = 0; i < c.w; ++i) {
                    const bool via = m == c.layers;
                    if (via && (i * 7 + j * 3) % 11 != 0) continue;
                    const double a = 0.5 * std::sin(i * 0.01) + turn(rng);
                    const V3d I = via ? V3d(0, 0, turn(rng)) : V3d(std::cos(a), std::sin(a), 0) * (1.0 / c.h);
                    cells.push_back({V3d((i + 0.5) * px, (j + 0.5) * px, via ? 0.006 : m * 0.01), I,
                                     V3d(px, px, via ? 0.0086 : 0.0014), static_cast<uint64_t>(1 + i * 3 / c.w)});
                }
        const Cell_Sums tiled = cell_sum_inductance(cells, 4, {{1, 3}}, px, {}, kCellSumGridPoints, Cell_Sum_Ways::tiles);
        const Cell_Sum_Way way = cell_sum_way(cells, px, kCellSumGridPoints, Cell_Sum_Ways::square_tree);
        ASSERT_EQ(way.square, 256u) << what;
        if (c.w > 2000) EXPECT_GT(way.moment_box_pairs, 0u) << what;
        const int threads = omp_get_max_threads();
        omp_set_num_threads(1);
        const Cell_Sums one = cell_sum_inductance(cells, 4, {{1, 3}}, px, {}, kCellSumGridPoints, Cell_Sum_Ways::square_tree);
        omp_set_num_threads(4);
        const Cell_Sums four = cell_sum_inductance(cells, 4, {{1, 3}}, px, {}, kCellSumGridPoints, Cell_Sum_Ways::square_tree);
        omp_set_num_threads(threads);
        EXPECT_EQ(one.total, four.total) << what;
        EXPECT_EQ(one.own, four.own) << what;
        // Transforms lose some 1e-13 of the total to rounding; moments up to 1.25e-7 of the far
        // pairs' magnitudes.
        const double bound = c.w > 2000 ? 1e-8 : 1e-11;
        EXPECT_NEAR(four.total, tiled.total, bound * tiled.total) << what;
        for (size_t b = 1; b < 4; ++b) EXPECT_NEAR(four.own[b], tiled.own[b], bound * tiled.own[b]) << what << " bin " << b;
        EXPECT_NEAR(four.pairs[0], tiled.pairs[0], bound * tiled.total) << what;
        // The mutual inductance of two such conductors, the second 300 px along and 41 px across
        // (overlapping, at offsets of squares of either sign).
        std::vector<Current_Cell> other = cells;
        for (Current_Cell& o : other) o.centre = o.centre + V3d(300 * px, 41 * px, 0);
        const double m = cell_mutual_inductance(cells, other, px, kCellSumGridPoints, Cell_Sum_Ways::tiles);
        EXPECT_NEAR(cell_mutual_inductance(cells, other, px, kCellSumGridPoints, Cell_Sum_Ways::square_tree), m,
                    bound * std::fabs(m)) << what;
        if (c.w <= 2000) continue;
        // A Cancel asked while the squares are summed ends the sum (asked between the squares'
        // transforms and between the kernels; at most a few more times on the way out). On one
        // thread, which asks as often in every run.
        omp_set_num_threads(1);
        int asked = 0;
        const Cell_Sums never = cell_sum_inductance(cells, 0, {}, px, [&] { ++asked; return false; }, kCellSumGridPoints,
                                                    Cell_Sum_Ways::square_tree);
        EXPECT_EQ(never.total, four.total);
        EXPECT_FALSE(never.stopped);
        EXPECT_GE(asked, 10);
        for (const int after : {0, asked / 2, asked - 2}) {
            int calls = 0, after_stop = 0;
            const Cell_Sums s = cell_sum_inductance(cells, 0, {}, px, [&] {
                if (calls++ < after) return false;
                ++after_stop;
                return true;
            }, kCellSumGridPoints, Cell_Sum_Ways::square_tree);
            EXPECT_TRUE(s.stopped) << after;
            EXPECT_LE(after_stop, 4) << after;
        }
        omp_set_num_threads(threads);
    }
    // Tiles of a quarter of the sheet's span cost more than its squares: the planner takes them.
    std::vector<Current_Cell> sheet = strip(600, 600, 1000, false);
    const Cell_Sum_Way way = cell_sum_way(sheet, 0.001, size_t{3} << 18);
    EXPECT_EQ(way.square, 256u);
    EXPECT_EQ(way.moment_box_pairs, 0u);
    EXPECT_EQ(way.transformed_box_pairs, 45u);  // 3 x 3 squares, each with itself and every other
    // A sheet of one grid's span: its one tile's transforms are as dear a term as the squares'
    // and do more of them, along one axis or both.
    for (const bool turn : {false, true}) {
        std::vector<Current_Cell> grid = strip(1000, 1000, 1000, false);
        if (turn)
            for (Current_Cell& c : grid) c.current = V3d(c.centre.y - 0.5, 0.5 - c.centre.x, 0) * 1e-3;
        const Cell_Sum_Way one_grid = cell_sum_way(grid, 0.001);
        EXPECT_EQ(one_grid.square, 256u) << turn;
        EXPECT_EQ(one_grid.tiles, 0u) << turn;
    }
}

// The sum over the tree of boxes gives the same value, bit for bit, on one thread and on four; a
// Cancel asked while it runs ends it (the sum asks at most a few more times on its way out), and
// never pressed changes nothing. (The first thread asks between its pairs of boxes: how often
// depends on its share of them.)
TEST(InductanceCells, FarFieldSumsStopWhenAskedAndKeepTheirValueOnAnyThreads) {
    const std::vector<Current_Cell> cells = sparse_traces(9, 12, 10, 2, 4, 3000, 0.0025);
    const double px = 0.0025;
    ASSERT_TRUE(cell_sum_way(cells, px).far_field);
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    const Cell_Sums one = cell_sum_inductance(cells, 130, {{3, 4}}, px);
    omp_set_num_threads(4);
    const Cell_Sums four = cell_sum_inductance(cells, 130, {{3, 4}}, px);
    omp_set_num_threads(threads);
    EXPECT_EQ(one.total, four.total);
    EXPECT_EQ(one.own, four.own);
    EXPECT_EQ(one.pairs, four.pairs);
    int asked = 0;
    const Cell_Sums never = cell_sum_inductance(cells, 130, {{3, 4}}, px, [&] { ++asked; return false; });
    EXPECT_FALSE(never.stopped);
    EXPECT_EQ(never.total, four.total);
    EXPECT_GE(asked, 10);
    for (const int after : {0, 1, asked / 8}) {
        SCOPED_TRACE(after);
        int calls = 0, after_stop = 0;
        const Cell_Sums s = cell_sum_inductance(cells, 130, {{3, 4}}, px, [&] {
            if (calls++ < after) return false;
            ++after_stop;
            return true;
        });
        EXPECT_TRUE(s.stopped);
        EXPECT_LE(after_stop, 4);
    }
}
