#include <gtest/gtest.h>

#include <cmath>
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
