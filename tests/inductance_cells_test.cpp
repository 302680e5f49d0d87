#include <gtest/gtest.h>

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
// two conductors side by side (the second 150 pixels to the right of the first's grid). A cell
// off the pixel grid leaves the whole sum pair by pair.
TEST(InductanceCells, TransformedSumsAreThePairByPairSums) {
    struct Case { int layers; bool vias; int rects, largest; double dpi; };
    for (const Case& c : {Case{1, false, 16, 36, 200}, Case{2, false, 8, 24, 1200}, Case{1, true, 12, 32, 600},
                          Case{3, true, 9, 20, 100}})
        for (unsigned seed : {1u, 2u}) {
            const double px = 1.0 / c.dpi;
            const std::vector<Current_Cell> cells = random_copper(seed, c.layers, c.vias, c.rects, c.largest, px, 0.0);
            ASSERT_GT(cells.size() * cells.size(), size_t{1} << 22) << "too few cells for a transform";
            const std::vector<std::pair<uint64_t, uint64_t>> asked{{1, 2}, {2, 5}, {3, 4}};
            const Cell_Sums fast = cell_sum_inductance(cells, 6, asked, px);
            const Cell_Sums direct = cell_sum_inductance_direct(cells, 6, asked, px);
            const std::string what = std::to_string(c.layers) + " layers, seed " + std::to_string(seed);
            EXPECT_NEAR(fast.total, direct.total, 1e-9 * std::fabs(direct.total)) << what;
            double scale = 0;
            for (double v : direct.own) scale = std::max(scale, std::fabs(v));
            for (size_t b = 0; b < 6; ++b) EXPECT_NEAR(fast.own[b], direct.own[b], 1e-9 * scale) << what << " bin " << b;
            for (size_t p = 0; p < asked.size(); ++p)
                EXPECT_NEAR(fast.pairs[p], direct.pairs[p], 1e-9 * scale) << what << " pair " << p;
            const std::vector<Current_Cell> other = random_copper(seed + 10, c.layers, c.vias, c.rects, c.largest, px, 150 * px);
            const double m = cell_mutual_inductance(cells, other, px);
            EXPECT_NEAR(m, cell_mutual_inductance_direct(cells, other, px), 1e-9 * scale) << what;
        }
    std::vector<Current_Cell> cells = random_copper(4, 1, false, 16, 36, 0.005, 0.0);
    cells.back().centre.x += 0.3 * 0.005;
    EXPECT_EQ(cell_sum_inductance(cells, 6, {}, 0.005).total, cell_sum_inductance_direct(cells, 6, {}, 0.005).total);
}

// Two clusters of cells 2^33 pixels apart both ways: the transform's grid would hold 2^68 points
// (nx * ny wrapped round to 0 and the sum asked for a 32 GB transform); the sum is taken pair by
// pair and is the pair-by-pair sum.
namespace {

// Two clusters of `n` cells of `px`, `columns` wide, one at the origin and one 2^33 pixels away
// both ways.
std::vector<Current_Cell> far_clusters(int n, int columns, double px) {
    const double far = std::ldexp(px, 33);
    std::vector<Current_Cell> cells;
    for (int k = 0; k < n; ++k)
        for (double at : {0.0, far})
            cells.push_back({V3d(at + (k % columns + 0.5) * px, at + (k / columns + 0.5) * px, 0.0), V3d(1.0 / n, 0, 0), V3d(px, px, 0.0014), 1});
    return cells;
}

}  // namespace

TEST(InductanceCells, CellsFarApartAreSummedPairByPair) {
    const double px = 0.001;
    const std::vector<Current_Cell> cells = far_clusters(160, 16, px);
    const Cell_Sums s = cell_sum_inductance(cells, 2, {}, px);
    const Cell_Sums d = cell_sum_inductance_direct(cells, 2, {}, px);
    EXPECT_NEAR(s.total, d.total, 1e-12 * std::fabs(d.total));
    EXPECT_GT(s.total, 0.0);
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
