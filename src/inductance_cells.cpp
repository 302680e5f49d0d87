#include "inductance_cells.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr double kInch = 0.0254;
constexpr double kMu0Over4Pi = 1e-7;
// Pairs of cells whose centres lie closer than this many pixels get the closed form.
constexpr int kNearPixels = 8;

// The Hoer-Love primitive: its eight-fold alternating sum over the corner offsets of two bars is
// their partial mutual inductance times their cross-section areas.
double bar_primitive(double x, double y, double z) {
    x = std::fabs(x);
    y = std::fabs(y);
    z = std::fabs(z);
    const double x2 = x * x, y2 = y * y, z2 = z * z;
    const double r = std::sqrt(x2 + y2 + z2);
    // u ln((u + r) / sqrt(v^2 + w^2)) and the arc tangents vanish where their factor does.
    auto log_term = [r](double u, double v2w2) { return u == 0 || v2w2 == 0 ? 0.0 : u * std::log((u + r) / std::sqrt(v2w2)); };
    auto atan_term = [r](double p, double q, double s) { return s == 0 || r == 0 ? 0.0 : std::atan(p * q / (s * r)); };
    double t = (y2 * z2 / 4 - y2 * y2 / 24 - z2 * z2 / 24) * log_term(x, y2 + z2) +
               (x2 * z2 / 4 - x2 * x2 / 24 - z2 * z2 / 24) * log_term(y, x2 + z2) +
               (x2 * y2 / 4 - x2 * x2 / 24 - y2 * y2 / 24) * log_term(z, x2 + y2);
    t += (x2 * x2 + y2 * y2 + z2 * z2 - 3 * x2 * y2 - 3 * y2 * z2 - 3 * x2 * z2) * r / 60;
    t -= x * y * z2 * z / 6 * atan_term(x, y, z) + x * y2 * y * z / 6 * atan_term(x, z, y) +
         x2 * x * y * z / 6 * atan_term(y, z, x);
    return t;
}

// The partial mutual inductance of two boxes for unit currents along axis k, each uniform over
// its box's cross-section: sizes and the offset of the second centre from the first in metres.
double box_mutual(int k, const V3d& sa, const V3d& sb, const V3d& d) {
    const int u = (k + 1) % 3, v = (k + 2) % 3;
    const auto at = [](const V3d& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; };
    // Corners: the first box from its centre minus half its size, the second likewise.
    const auto corner = [&](int axis) { return at(d, axis) - at(sb, axis) / 2 + at(sa, axis) / 2; };
    return parallel_bar_mutual_inductance(at(sa, u), at(sa, v), at(sa, k), at(sb, u), at(sb, v), at(sb, k), corner(u),
                                          corner(v), corner(k));
}

// Closed-form values for pairs of cells of one size in one plane, by their offset in pixels:
// entry [i][j] for currents along x with the offset i along x and j along y (along y: swap i
// and j, the cells being square in the plane), and for currents along z.
struct Near_Table {
    V3d size;  // inches
    std::array<std::array<double, kNearPixels + 1>, kNearPixels + 1> along_x{}, along_z{};

    Near_Table(const V3d& s, double pixel) : size(s) {
        const V3d m = s * kInch;
        for (int i = 0; i <= kNearPixels; ++i)
            for (int j = 0; j <= kNearPixels; ++j) {
                const V3d d(i * pixel * kInch, j * pixel * kInch, 0.0);
                along_x[i][j] = box_mutual(0, m, m, d);
                along_z[i][j] = box_mutual(2, m, m, d);
            }
    }
};

bool same_size(const V3d& a, const V3d& b) {
    const double tolerance = 1e-9 * (std::fabs(a.x) + std::fabs(a.y) + std::fabs(a.z));
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

// The offset in whole pixels when it is one (within rounding), else -1.
int whole_pixels(double offset, double pixel) {
    const double q = std::fabs(offset) / pixel;
    const double n = std::round(q);
    return std::fabs(q - n) < 1e-6 ? static_cast<int>(n) : -1;
}

double pair_term(const Current_Cell& a, const Current_Cell& b, const Near_Table& table, double pixel) {
    const V3d d = b.centre - a.centre;
    const double r2 = V3d::dot(d, d);
    const double near = kNearPixels * pixel;
    const double xx = a.current.x * b.current.x, yy = a.current.y * b.current.y, zz = a.current.z * b.current.z;
    if (r2 >= near * near) {
        // Filaments through the centres: mu0/4pi la lb / r, lengths and distance in metres.
        const double moment = xx * a.size.x * b.size.x + yy * a.size.y * b.size.y + zz * a.size.z * b.size.z;
        return kMu0Over4Pi * kInch * moment / std::sqrt(r2);
    }
    if (std::fabs(d.z) <= 1e-9 * pixel && same_size(a.size, table.size) && same_size(b.size, table.size)) {
        const int i = whole_pixels(d.x, pixel), j = whole_pixels(d.y, pixel);
        if (i >= 0 && j >= 0 && i <= kNearPixels && j <= kNearPixels)
            return xx * table.along_x[i][j] + yy * table.along_x[j][i] + zz * table.along_z[i][j];
    }
    const V3d sa = a.size * kInch, sb = b.size * kInch, dm = d * kInch;
    double sum = 0.0;
    if (xx != 0) sum += xx * box_mutual(0, sa, sb, dm);
    if (yy != 0) sum += yy * box_mutual(1, sa, sb, dm);
    if (zz != 0) sum += zz * box_mutual(2, sa, sb, dm);
    return sum;
}

}  // namespace

double parallel_bar_mutual_inductance(double a, double b, double l1, double A, double B, double l2, double E,
                                      double P, double l3) {
    const double q[4] = {E - a, E + A - a, E + A, E};
    const double r[4] = {P - b, P + B - b, P + B, P};
    const double s[4] = {l3 - l1, l3 + l2 - l1, l3 + l2, l3};
    double total = 0.0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) total += ((i + j + k) % 2 == 0 ? 1.0 : -1.0) * bar_primitive(q[i], r[j], s[k]);
    return kMu0Over4Pi * total / (a * b * A * B);
}

double bar_self_inductance(double length, double width, double thickness) {
    return parallel_bar_mutual_inductance(width, thickness, length, width, thickness, length, 0, 0, 0);
}

Cell_Sums cell_sum_inductance(const std::vector<Current_Cell>& cells, size_t bins,
                              const std::vector<std::pair<uint64_t, uint64_t>>& pairs, double pixel) {
    Cell_Sums out;
    out.own.assign(bins, 0.0);
    out.pairs.assign(pairs.size(), 0.0);
    if (cells.empty() || !(pixel > 0)) return out;

    // The table is made for the size most cells have (a conductor of one layer has one).
    const Near_Table table(cells[cells.size() / 2].size, pixel);

    // Runs of cells of one bin.
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t first = 0; first < cells.size();) {
        size_t end = first + 1;
        while (end < cells.size() && cells[end].bin == cells[first].bin) ++end;
        runs.emplace_back(first, end);
        first = end;
    }
    const int64_t n = static_cast<int64_t>(runs.size());
    std::vector<int64_t> run_of_bin(bins, -1);
    for (int64_t r = 0; r < n; ++r)
        if (cells[runs[static_cast<size_t>(r)].first].bin < bins)
            run_of_bin[cells[runs[static_cast<size_t>(r)].first].bin] = r;

    // Per run: its own sum, twice its sums with every later run, and the asked pairs it leads.
    std::vector<double> own(static_cast<size_t>(n), 0.0), later(static_cast<size_t>(n), 0.0);
    std::vector<std::vector<std::pair<int64_t, size_t>>> asked(static_cast<size_t>(n));
    for (size_t p = 0; p < pairs.size(); ++p) {
        const auto [i, j] = pairs[p];
        if (i >= bins || j >= bins || run_of_bin[i] < 0 || run_of_bin[j] < 0) continue;
        const int64_t ri = std::min(run_of_bin[i], run_of_bin[j]), rj = std::max(run_of_bin[i], run_of_bin[j]);
        asked[static_cast<size_t>(ri)].emplace_back(rj, p);
    }
    auto block = [&](int64_t ri, int64_t rj) {
        const auto [fi, ei] = runs[static_cast<size_t>(ri)];
        const auto [fj, ej] = runs[static_cast<size_t>(rj)];
        double sum = 0.0;
        for (size_t a = fi; a < ei; ++a)
            for (size_t b = fj; b < ej; ++b) sum += pair_term(cells[a], cells[b], table, pixel);
        return sum;
    };
#pragma omp parallel for schedule(dynamic, 1)
    for (int64_t ri = 0; ri < n; ++ri) {
        const size_t r = static_cast<size_t>(ri);
        own[r] = block(ri, ri);
        double rest = 0.0;
        for (int64_t rj = ri + 1; rj < n; ++rj) {
            const double m = block(ri, rj);
            rest += m;
            for (const auto& [target, p] : asked[r])
                if (target == rj) out.pairs[p] = m;
        }
        later[r] = 2.0 * rest;
    }
    for (size_t r = 0; r < runs.size(); ++r) {
        out.total += own[r] + later[r];
        const uint64_t b = cells[runs[r].first].bin;
        if (b < bins) out.own[b] = own[r];
    }
    return out;
}

double cell_mutual_inductance(const std::vector<Current_Cell>& first, const std::vector<Current_Cell>& second,
                              double pixel) {
    if (first.empty() || second.empty() || !(pixel > 0)) return 0.0;
    const Near_Table table(first[first.size() / 2].size, pixel);
    // Blocks of the first conductor's cells on the threads, their sums added in block order.
    constexpr size_t kBlock = 64;
    const size_t blocks = (first.size() + kBlock - 1) / kBlock;
    std::vector<double> sums(blocks, 0.0);
    const int64_t n = static_cast<int64_t>(blocks);
#pragma omp parallel for schedule(dynamic, 1)
    for (int64_t k = 0; k < n; ++k) {
        const size_t begin = static_cast<size_t>(k) * kBlock, end = std::min(first.size(), begin + kBlock);
        double sum = 0.0;
        for (size_t a = begin; a < end; ++a)
            for (const Current_Cell& b : second) sum += pair_term(first[a], b, table, pixel);
        sums[static_cast<size_t>(k)] = sum;
    }
    double total = 0.0;
    for (double s : sums) total += s;
    return total;
}
