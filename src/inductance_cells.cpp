#include "inductance_cells.h"

#include <algorithm>
#include <array>
#include <bit>
#include <atomic>
#include <climits>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>

#include <omp.h>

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

bool same_size(const V3d& a, const V3d& b) {
    const double tolerance = 1e-9 * (std::fabs(a.x) + std::fabs(a.y) + std::fabs(a.z));
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

double axis(const V3d& v, int k) { return k == 0 ? v.x : k == 1 ? v.y : v.z; }

// Closed-form values for pairs of cells whose centres lie whole pixels apart in the plane, per
// pair of the cells' layers (a height and a cell size): entry [k][i][j] for currents along axis k
// with the offset i pixels along x and j along y (two centred boxes meet alike at offsets of
// either sign). A conductor's cells lie on a few layers, so that the closed form of its near
// pairs is worked out once per layer pair and offset, not once per pair.
struct Near_Tables {
    using Table = std::array<std::array<std::array<double, kNearPixels + 1>, kNearPixels + 1>, 3>;
    // More layers than this are rare; their pairs get the closed form pair by pair.
    static constexpr size_t kMostLayers = 24;
    double pixel;
    std::vector<double> z;
    std::vector<V3d> size;  // inches
    std::vector<Table> tables;  // per pair of layers, first * layers + second

    Near_Tables(const std::vector<const std::vector<Current_Cell>*>& lists, double px) : pixel(px) {
        std::vector<std::array<bool, 3>> carries;
        for (const std::vector<Current_Cell>* list : lists)
            for (const Current_Cell& c : *list) {
                int l = layer_of(c);
                if (l < 0) {
                    if (z.size() == kMostLayers) continue;
                    l = static_cast<int>(z.size());
                    z.push_back(c.centre.z), size.push_back(c.size), carries.push_back({});
                }
                for (size_t k = 0; k < 3; ++k) carries[static_cast<size_t>(l)][k] |= axis(c.current, static_cast<int>(k)) != 0;
            }
        const size_t n = z.size();
        tables.assign(n * n, Table{});
        const int64_t pairs = static_cast<int64_t>(n * n);
#pragma omp parallel for schedule(dynamic, 1)
        for (int64_t p = 0; p < pairs; ++p) {
            const size_t a = static_cast<size_t>(p) / n, b = static_cast<size_t>(p) % n;
            if (b < a) continue;
            const V3d sa = size[a] * kInch, sb = size[b] * kInch;
            // Offsets beyond the near distance take the filaments, never the table: a board's
            // layers lie farther apart than that, so that only each layer with itself has a table.
            const double dz = z[b] - z[a], near = kNearPixels * pixel;
            for (size_t k = 0; k < 3; ++k) {
                if (!carries[a][k] || !carries[b][k]) continue;
                for (int i = 0; i <= kNearPixels; ++i)
                    for (int j = 0; j <= kNearPixels; ++j) {
                        if ((i * i + j * j) * pixel * pixel + dz * dz >= near * near * (1 + 1e-6)) continue;
                        const V3d d(i * pixel * kInch, j * pixel * kInch, dz * kInch);
                        tables[static_cast<size_t>(p)][k][static_cast<size_t>(i)][static_cast<size_t>(j)] =
                            box_mutual(static_cast<int>(k), sa, sb, d);
                    }
            }
        }
        for (size_t a = 0; a < n; ++a)
            for (size_t b = 0; b < a; ++b) tables[a * n + b] = tables[b * n + a];
    }

    // The layer of a cell, -1 when it has none here.
    int layer_of(const Current_Cell& c) const {
        for (size_t l = 0; l < z.size(); ++l)
            if (std::fabs(z[l] - c.centre.z) <= 1e-9 * pixel && same_size(size[l], c.size)) return static_cast<int>(l);
        return -1;
    }
    const Table& table(int a, int b) const { return tables[static_cast<size_t>(a) * z.size() + static_cast<size_t>(b)]; }
};

// The offset in whole pixels when it is one (within rounding), else -1.
int whole_pixels(double offset, double pixel) {
    const double q = std::fabs(offset) / pixel;
    const double n = std::round(q);
    return std::fabs(q - n) < 1e-6 ? static_cast<int>(n) : -1;
}

// The pair term of cells a and b of the layers la and lb (-1: none of the tables').
double pair_term(const Current_Cell& a, const Current_Cell& b, const Near_Tables& tables, int la, int lb) {
    const double pixel = tables.pixel;
    const V3d d = b.centre - a.centre;
    const double r2 = V3d::dot(d, d);
    const double near = kNearPixels * pixel;
    const double xx = a.current.x * b.current.x, yy = a.current.y * b.current.y, zz = a.current.z * b.current.z;
    // A pair at exactly the near distance takes the filaments however its centres round.
    if (r2 >= near * near * (1 - 1e-9)) {
        // Filaments through the centres: mu0/4pi la lb / r, lengths and distance in metres.
        const double moment = xx * a.size.x * b.size.x + yy * a.size.y * b.size.y + zz * a.size.z * b.size.z;
        return kMu0Over4Pi * kInch * moment / std::sqrt(r2);
    }
    if (la >= 0 && lb >= 0) {
        const int i = whole_pixels(d.x, pixel), j = whole_pixels(d.y, pixel);
        if (i >= 0 && j >= 0 && i <= kNearPixels && j <= kNearPixels) {
            const Near_Tables::Table& T = tables.table(la, lb);
            return xx * T[0][static_cast<size_t>(i)][static_cast<size_t>(j)] + yy * T[1][static_cast<size_t>(i)][static_cast<size_t>(j)] +
                   zz * T[2][static_cast<size_t>(i)][static_cast<size_t>(j)];
        }
    }
    const V3d sa = a.size * kInch, sb = b.size * kInch, dm = d * kInch;
    double sum = 0.0;
    if (xx != 0) sum += xx * box_mutual(0, sa, sb, dm);
    if (yy != 0) sum += yy * box_mutual(1, sa, sb, dm);
    if (zz != 0) sum += zz * box_mutual(2, sa, sb, dm);
    return sum;
}

// A list of cells column by column for the inner loop of the pair-by-pair sums: centres and
// current moments (current times edge along each axis), sorted by bands of the near distance in
// y and by x within a band, so that the cells near any centre are three short runs.
struct Cell_Columns {
    double band = 1.0;  // inches
    std::vector<const Current_Cell*> cells;
    std::vector<double> x, y, z, mx, my, mz;
    std::vector<int64_t> band_of;  // per cell, ascending
    std::vector<int> layer;        // per cell, its layer of the tables

    Cell_Columns() = default;
    Cell_Columns(std::vector<const Current_Cell*> list, const Near_Tables& tables)
        : band(kNearPixels * tables.pixel), cells(std::move(list)) {
        auto band_at = [this](double v) { return static_cast<int64_t>(std::floor(v / band)); };
        std::stable_sort(cells.begin(), cells.end(), [&](const Current_Cell* a, const Current_Cell* b) {
            const int64_t ba = band_at(a->centre.y), bb = band_at(b->centre.y);
            return ba != bb ? ba < bb : a->centre.x < b->centre.x;
        });
        for (const Current_Cell* c : cells) {
            x.push_back(c->centre.x), y.push_back(c->centre.y), z.push_back(c->centre.z);
            mx.push_back(c->current.x * c->size.x), my.push_back(c->current.y * c->size.y), mz.push_back(c->current.z * c->size.z);
            band_of.push_back(band_at(c->centre.y));
            layer.push_back(tables.layer_of(*c));
        }
    }
};

// The sum over every cell of `B` farther than `limit` (a squared distance) from a cell at `at`
// whose current moments (current times edge) are `m` of the filaments' term, moments times
// moments over the distance: one pass over the columns that the compiler vectorises.
inline __attribute__((always_inline)) double filament_pass(const V3d& at, const V3d& m, const Cell_Columns& B, double limit) {
    const double ax = at.x, ay = at.y, az = at.z, amx = m.x, amy = m.y, amz = m.z;
    const double *x = B.x.data(), *y = B.y.data(), *z = B.z.data(), *mx = B.mx.data(), *my = B.my.data(), *mz = B.mz.data();
    const size_t n = B.x.size();
    double far = 0.0;
#pragma omp simd reduction(+ : far)
    for (size_t k = 0; k < n; ++k) {
        const double dx = x[k] - ax, dy = y[k] - ay, dz = z[k] - az;
        const double r2 = dx * dx + dy * dy + dz * dz;
        const double moment = amx * mx[k] + amy * my[k] + amz * mz[k];
        far += r2 >= limit ? moment / std::sqrt(r2) : 0.0;
    }
    return far;
}

// The pass is most of the time of a sum over a tree of boxes (a board's traces, its ground net):
// it is built for processors with AVX2 too (four square roots and quotients at once, 1.35 to 1.5
// times as fast on two threads), taken where the processor has it.
__attribute__((target("avx2"), noinline)) double filament_pass_avx2(const V3d& at, const V3d& m, const Cell_Columns& B,
                                                                     double limit) {
    return filament_pass(at, m, B, limit);
}
__attribute__((noinline)) double filament_pass_plain(const V3d& at, const V3d& m, const Cell_Columns& B, double limit) {
    return filament_pass(at, m, B, limit);
}
const bool kHasAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);

// The sum of pair_term(a, b) over every cell b of `B`: the filaments of the far pairs in one pass
// over the columns, the closed form of the near pairs (found in the runs of the three bands about
// a's centre within the near distance in x) apart; where the caller knows every cell of B to lie
// beyond the near distance (`all_far`), the filaments alone.
double row_sum(const Current_Cell& a, const Cell_Columns& B, const Near_Tables& tables, bool all_far = false) {
    const double pixel = tables.pixel;
    const double near = kNearPixels * pixel, limit = near * near * (1 - 1e-9);
    const double ax = a.centre.x, ay = a.centre.y, az = a.centre.z;
    const V3d moments(a.current.x * a.size.x, a.current.y * a.size.y, a.current.z * a.size.z);
    const double far = kHasAvx2 ? filament_pass_avx2(a.centre, moments, B, limit) : filament_pass_plain(a.centre, moments, B, limit);
    if (all_far) return kMu0Over4Pi * kInch * far;
    const double *x = B.x.data(), *y = B.y.data(), *z = B.z.data();
    double close = 0.0;
    const int la = tables.layer_of(a);
    const int64_t home = static_cast<int64_t>(std::floor(ay / B.band));
    for (int64_t band = home - 1; band <= home + 1; ++band) {
        const auto [first, last] = std::equal_range(B.band_of.begin(), B.band_of.end(), band);
        const size_t f = static_cast<size_t>(first - B.band_of.begin()), l = static_cast<size_t>(last - B.band_of.begin());
        const size_t lo = static_cast<size_t>(std::lower_bound(B.x.begin() + static_cast<int64_t>(f), B.x.begin() + static_cast<int64_t>(l), ax - near) - B.x.begin());
        for (size_t k = lo; k < l && x[k] <= ax + near; ++k) {
            const double dx = x[k] - ax, dy = y[k] - ay, dz = z[k] - az;
            if (dx * dx + dy * dy + dz * dz < limit) close += pair_term(a, *B.cells[k], tables, la, B.layer[k]);
        }
    }
    return kMu0Over4Pi * kInch * far + close;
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

Cell_Sums cell_sum_inductance_direct(const std::vector<Current_Cell>& cells, size_t bins,
                                     const std::vector<std::pair<uint64_t, uint64_t>>& pairs, double pixel,
                                     const std::function<bool()>& stop) {
    Cell_Sums out;
    out.own.assign(bins, 0.0);
    out.pairs.assign(pairs.size(), 0.0);
    if (cells.empty() || !(pixel > 0)) return out;

    // The table is made for the size most cells have (a conductor of one layer has one).
    const Near_Tables tables({&cells}, pixel);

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
    // One thread at a time asks `stop` (the caller's hook need not be safe to call at once from
    // several); the others read the answer.
    std::atomic<bool> stopped{false};
    std::mutex asking;
    std::vector<Cell_Columns> columns;
    for (const auto& [first, end] : runs) {
        std::vector<const Current_Cell*> run;
        for (size_t k = first; k < end; ++k) run.push_back(&cells[k]);
        columns.emplace_back(std::move(run), tables);
    }
    auto block = [&](int64_t ri, int64_t rj) {
        const auto [fi, ei] = runs[static_cast<size_t>(ri)];
        double sum = 0.0;
        for (size_t a = fi; a < ei; ++a) {
            if ((a - fi) % 64 == 0) {
                if (stop && asking.try_lock()) {
                    if (stop()) stopped.store(true, std::memory_order_relaxed);
                    asking.unlock();
                }
                if (stopped.load(std::memory_order_relaxed)) break;
            }
            sum += row_sum(cells[a], columns[static_cast<size_t>(rj)], tables);
        }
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
    if (stopped.load()) {
        out.stopped = true;
        return out;
    }
    for (size_t r = 0; r < runs.size(); ++r) {
        out.total += own[r] + later[r];
        const uint64_t b = cells[runs[r].first].bin;
        if (b < bins) out.own[b] = own[r];
    }
    return out;
}

namespace {

using Complex = std::complex<double>;
using Cell_List = std::vector<const Current_Cell*>;

// Radix-2 transforms of one power-of-two length, its bit-reversed order and roots of unity worked
// out once.
class Fft {
public:
    explicit Fft(size_t n) : n_(n), roots_(n / 2), reversed_(n, 0) {
        for (size_t k = 0; k < n / 2; ++k)
            roots_[k] = std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n));
        size_t bits = 0;
        while ((size_t{1} << bits) < n) ++bits;
        for (size_t i = 0; i < n; ++i)
            for (size_t b = 0; b < bits; ++b)
                if ((i >> b) & 1) reversed_[i] |= size_t{1} << (bits - 1 - b);
    }
    size_t size() const { return n_; }
    // The forward transforms, in place, of `count` sequences side by side: the n values `stride`
    // apart from each of a .. a + count - 1 (columns of a grid are taken a few at a time, so that
    // each line of memory is read once for all of them); `scratch` holds n * count.
    void forward(Complex* a, size_t stride, size_t count, Complex* scratch) const {
        for (size_t i = 0; i < n_; ++i)
            for (size_t c = 0; c < count; ++c) scratch[c * n_ + reversed_[i]] = a[i * stride + c];
        for (size_t c = 0; c < count; ++c) {
            Complex* s = scratch + c * n_;
            for (size_t len = 2; len <= n_; len <<= 1) {
                const size_t half = len / 2, step = n_ / len;
                for (size_t i = 0; i < n_; i += len)
                    for (size_t j = 0; j < half; ++j) {
                        const Complex w = roots_[j * step], v0 = s[i + j + half];
                        // The product written out: std::complex's guards for infinities cost more than the sum.
                        const Complex v(v0.real() * w.real() - v0.imag() * w.imag(), v0.real() * w.imag() + v0.imag() * w.real());
                        const Complex u = s[i + j];
                        s[i + j] = u + v;
                        s[i + j + half] = u - v;
                    }
            }
        }
        for (size_t i = 0; i < n_; ++i)
            for (size_t c = 0; c < count; ++c) a[i * stride + c] = scratch[c * n_ + i];
    }

private:
    size_t n_;
    std::vector<Complex> roots_;
    std::vector<size_t> reversed_;
};

// A grid of nx x ny points, row by row, and its two-dimensional transform on the threads. Rows
// that hold only zeros are left as they are (their transform is zero).
struct Grid {
    size_t nx, ny;
    std::vector<Complex> v;
    Grid(size_t x, size_t y) : nx(x), ny(y), v(x * y) {}
    void transform(const Fft& along_x, const Fft& along_y) {
        constexpr size_t kColumns = 8;
        const int64_t rows = static_cast<int64_t>(ny), blocks = static_cast<int64_t>((nx + kColumns - 1) / kColumns);
#pragma omp parallel
        {
            std::vector<Complex> scratch(std::max(nx, ny * kColumns));
#pragma omp for schedule(static)
            for (int64_t y = 0; y < rows; ++y) {
                Complex* row = v.data() + static_cast<size_t>(y) * nx;
                if (std::any_of(row, row + nx, [](const Complex& c) { return c != Complex{}; }))
                    along_x.forward(row, 1, 1, scratch.data());
            }
#pragma omp for schedule(static)
            for (int64_t b = 0; b < blocks; ++b) {
                const size_t x = static_cast<size_t>(b) * kColumns;
                along_y.forward(v.data() + x, nx, std::min(kColumns, nx - x), scratch.data());
            }
        }
    }
};

// The least power of two not below n; 0 when it does not fit in size_t.
size_t power_of_two_from(size_t n) {
    size_t p = 1;
    while (p < n && p != 0) p <<= 1;
    return p;
}

// Cells of one height and one size, and the current axes any of them carries.
struct Cell_Layer {
    double z = 0.0;
    V3d size;
    std::vector<const Current_Cell*> cells;
    std::array<bool, 3> carries{};
};

std::vector<Cell_Layer> cell_layers(const Cell_List& list, double pixel) {
    std::vector<Cell_Layer> layers;
    for (const Current_Cell* c : list) {
        auto same = [&](const Cell_Layer& l) { return std::fabs(l.z - c->centre.z) <= 1e-9 * pixel && same_size(l.size, c->size); };
        auto it = std::find_if(layers.begin(), layers.end(), same);
        if (it == layers.end()) it = layers.insert(layers.end(), Cell_Layer{c->centre.z, c->size, {}, {}});
        it->cells.push_back(c);
        for (int k = 0; k < 3; ++k) it->carries[static_cast<size_t>(k)] |= axis(c->current, k) != 0;
    }
    return layers;
}

// The pixel column or row of a cell centre, when it lies on the pixel grid (within rounding).
bool grid_index(double centre, double pixel, int64_t& index) {
    const double q = centre / pixel - 0.5, n = std::round(q);
    if (!(std::fabs(q - n) <= 1e-6) || std::fabs(n) > 1e15) return false;
    index = static_cast<int64_t>(n);
    return true;
}

// The cells of a list that lie in one rectangle of the pixel grid: the columns and rows they
// span and the cells by layer.
struct Tile {
    int64_t i0 = INT64_MAX, i1 = INT64_MIN, j0 = INT64_MAX, j1 = INT64_MIN;
    Cell_List cells;
    std::vector<Cell_Layer> layers;
    size_t w() const { return static_cast<size_t>(i1 - i0 + 1); }
    size_t h() const { return static_cast<size_t>(j1 - j0 + 1); }
};

// The grid of the sum over a pair of tiles: every offset of a cell of the second from one of the
// first, without wrapping.
struct Pair_Grid {
    size_t nx = 0, ny = 0;
    double points() const { return static_cast<double>(nx) * static_cast<double>(ny); }
};

Pair_Grid pair_grid(size_t wa, size_t ha, size_t wb, size_t hb) {
    return {power_of_two_from(wa + wb - 1), power_of_two_from(ha + hb - 1)};
}

// A list's cells in tiles: its span cut into equal rectangles, halved along the longer side
// until the sum of two of them holds its `grids` grids within `points` points in all. The tiles
// that hold no cell are left out, so that a conductor sparse in its span (a long diagonal
// trace) costs what its cells do. False when a cell lies off the pixel grid.
bool tiles_of(const Cell_List& list, double pixel, size_t grids, size_t points, std::vector<Tile>& tiles) {
    std::vector<std::array<int64_t, 2>> at(list.size());
    int64_t x0 = INT64_MAX, x1 = INT64_MIN, y0 = INT64_MAX, y1 = INT64_MIN;
    for (size_t k = 0; k < list.size(); ++k) {
        if (!grid_index(list[k]->centre.x, pixel, at[k][0]) || !grid_index(list[k]->centre.y, pixel, at[k][1])) return false;
        x0 = std::min(x0, at[k][0]), x1 = std::max(x1, at[k][0]), y0 = std::min(y0, at[k][1]), y1 = std::max(y1, at[k][1]);
    }
    if (list.empty()) return true;
    const int64_t wx = x1 - x0 + 1, wy = y1 - y0 + 1;
    int64_t mx = 1, my = 1;
    auto part = [](int64_t w, int64_t m) { return (w + m - 1) / m; };
    for (;;) {
        const size_t px = static_cast<size_t>(part(wx, mx)), py = static_cast<size_t>(part(wy, my));
        const Pair_Grid g = pair_grid(px, py, px, py);
        if (g.nx != 0 && g.ny != 0 && g.points() * static_cast<double>(grids) <= static_cast<double>(points)) break;
        if (px == 1 && py == 1) return false;  // no grid fits: the sum goes pair by pair
        (px >= py ? mx : my) *= 2;
    }
    const int64_t sx = part(wx, mx), sy = part(wy, my);
    std::map<std::pair<int64_t, int64_t>, size_t> index;
    for (size_t k = 0; k < list.size(); ++k) {
        const auto key = std::make_pair((at[k][1] - y0) / sy, (at[k][0] - x0) / sx);
        auto [it, fresh] = index.try_emplace(key, tiles.size());
        if (fresh) tiles.emplace_back();
        Tile& t = tiles[it->second];
        t.cells.push_back(list[k]);
        t.i0 = std::min(t.i0, at[k][0]), t.i1 = std::max(t.i1, at[k][0]);
        t.j0 = std::min(t.j0, at[k][1]), t.j1 = std::max(t.j1, at[k][1]);
    }
    for (Tile& t : tiles) t.layers = cell_layers(t.cells, pixel);
    return true;
}

// Pairs of layers, one of each tile, whose currents along one axis meet through one kernel: the
// pair term depends on the height between the two layers and on their sizes, not on their
// order (two centred boxes are symmetric about their centres).
struct Kernel_Class {
    double dz;
    V3d first, second;  // the sizes of a cell of each layer
    std::vector<std::pair<size_t, size_t>> layer_pairs;
};

std::vector<Kernel_Class> kernel_classes(const Tile& ta, const Tile& tb, int k, double pixel) {
    std::vector<Kernel_Class> classes;
    for (size_t la = 0; la < ta.layers.size(); ++la) {
        const Cell_Layer& a = ta.layers[la];
        if (!a.carries[static_cast<size_t>(k)]) continue;
        for (size_t lb = 0; lb < tb.layers.size(); ++lb) {
            const Cell_Layer& b = tb.layers[lb];
            if (!b.carries[static_cast<size_t>(k)]) continue;
            const double dz = std::fabs(b.z - a.z);
            auto same = [&](const Kernel_Class& c) {
                return std::fabs(c.dz - dz) <= 1e-9 * pixel && ((same_size(c.first, a.size) && same_size(c.second, b.size)) ||
                                                              (same_size(c.first, b.size) && same_size(c.second, a.size)));
            };
            auto it = std::find_if(classes.begin(), classes.end(), same);
            if (it == classes.end()) it = classes.insert(classes.end(), Kernel_Class{dz, a.size, b.size, {}});
            it->layer_pairs.emplace_back(la, lb);
        }
    }
    return classes;
}

// The work of the sum over a pair of tiles by transforms, counted in pair terms (as measured on
// conductors of one to seven layers): each kernel's points, each point of every level of the
// layers' and the kernels' transforms, and a quarter of a term per point of each product of two
// layers' transforms.
double transform_work(const Tile& ta, const Tile& tb, double pixel) {
    const Pair_Grid g = pair_grid(ta.w(), ta.h(), tb.w(), tb.h());
    const double offsets = static_cast<double>((ta.w() + tb.w() - 1) * (ta.h() + tb.h() - 1));
    double transforms = 0.0, kernels = 0.0, products = 0.0;
    for (int k = 0; k < 3; ++k) {
        const auto carrying = [k](const Tile& t) {
            return static_cast<double>(std::count_if(t.layers.begin(), t.layers.end(),
                                                     [k](const Cell_Layer& l) { return l.carries[static_cast<size_t>(k)]; }));
        };
        const std::vector<Kernel_Class> classes = kernel_classes(ta, tb, k, pixel);
        transforms += carrying(ta) + (&ta == &tb ? 0.0 : carrying(tb)) + static_cast<double>(classes.size());
        kernels += static_cast<double>(classes.size());
        for (const Kernel_Class& c : classes) products += static_cast<double>(c.layer_pairs.size());
    }
    return (transforms * std::log2(std::max(2.0, g.points())) + products / 4) * g.points() + kernels * offsets;
}

// The sum over every cell a of tile `ta` and b of tile `tb` of pair_term(a, b), taken as a
// correlation of the cells' currents with one kernel per class of layer pairs and current axis:
// the kernel at an offset is pair_term of two cells of those layers at that offset carrying unit
// currents along the axis, so that the value is the pair-by-pair sum's up to rounding. Each
// layer's currents are transformed once per axis; `stop` is asked between the transforms.
double transformed_tile_sum(const Tile& ta, const Tile& tb, const Near_Tables& tables, double pixel,
                            const std::function<bool()>& stop) {
    const size_t wa = ta.w(), ha = ta.h(), wb = tb.w(), hb = tb.h();
    const Pair_Grid g = pair_grid(wa, ha, wb, hb);
    const size_t nx = g.nx, ny = g.ny;
    const Fft along_x(nx), along_y(ny);
    const bool same_tile = &ta == &tb;
    // The offset of the second tile's first column and row from the first's.
    const int64_t ox = tb.i0 - ta.i0, oy = tb.j0 - ta.j0;
    auto currents = [&](const Tile& t, size_t layer, int k) {
        Grid grid(nx, ny);
        for (const Current_Cell* c : t.layers[layer].cells) {
            int64_t i = 0, j = 0;
            grid_index(c->centre.x, pixel, i);
            grid_index(c->centre.y, pixel, j);
            grid.v[static_cast<size_t>(j - t.j0) * nx + static_cast<size_t>(i - t.i0)] += axis(c->current, k);
        }
        grid.transform(along_x, along_y);
        return grid;
    };
    const int64_t rows = static_cast<int64_t>(ny);
    std::vector<double> row_sums(ny);
    double total = 0.0;
    Grid kernel(nx, ny);
    for (int k = 0; k < 3; ++k) {
        const std::vector<Kernel_Class> classes = kernel_classes(ta, tb, k, pixel);
        if (classes.empty()) continue;
        // Each carrying layer's transform, of either tile.
        std::vector<Grid> fa(ta.layers.size(), Grid(0, 0)), fb(same_tile ? 0 : tb.layers.size(), Grid(0, 0));
        for (const Kernel_Class& c : classes)
            for (const auto& [la, lb] : c.layer_pairs) {
                if (stop && stop()) return total;
                if (fa[la].v.empty()) fa[la] = currents(ta, la, k);
                if (!same_tile && fb[lb].v.empty()) fb[lb] = currents(tb, lb, k);
            }
        const std::vector<Grid>& gb = same_tile ? fa : fb;
        for (const Kernel_Class& c : classes) {
            if (stop && stop()) return total;
            // The kernel at every offset of a cell of the second tile from one of the first,
            // wrapped onto the grid.
            Current_Cell a{V3d(0, 0, 0), V3d{}, c.first, 0};
            Current_Cell b{V3d(0, 0, c.dz), V3d{}, c.second, 0};
            (k == 0 ? a.current.x : k == 1 ? a.current.y : a.current.z) = 1.0;
            (k == 0 ? b.current.x : k == 1 ? b.current.y : b.current.z) = 1.0;
            std::fill(kernel.v.begin(), kernel.v.end(), Complex{});
            const int64_t W = static_cast<int64_t>(wb), H = static_cast<int64_t>(hb);
#pragma omp parallel for schedule(static)
            for (int64_t dy = -(static_cast<int64_t>(ha) - 1); dy <= H - 1; ++dy) {
                Current_Cell at = b;
                at.centre.y = static_cast<double>(oy + dy) * pixel;
                const size_t row = static_cast<size_t>(dy < 0 ? dy + static_cast<int64_t>(ny) : dy) * nx;
                for (int64_t dx = -(static_cast<int64_t>(wa) - 1); dx <= W - 1; ++dx) {
                    at.centre.x = static_cast<double>(ox + dx) * pixel;
                    kernel.v[row + static_cast<size_t>(dx < 0 ? dx + static_cast<int64_t>(nx) : dx)] =
                        pair_term(a, at, tables, -1, -1);
                }
            }
            kernel.transform(along_x, along_y);
            // Parseval: the sum over b of B(b) (A correlated with the kernel)(b) is the mean over
            // the frequencies of A's transform times the kernel's times B's conjugate.
            for (const auto& [la, lb] : c.layer_pairs) {
                const Grid& A = fa[la];
                const Grid& B = gb[lb];
#pragma omp parallel for schedule(static)
                for (int64_t y = 0; y < rows; ++y) {
                    double s = 0.0;
                    for (size_t x = 0; x < nx; ++x) {
                        const size_t f = static_cast<size_t>(y) * nx + x;
                        const Complex p = A.v[f] * std::conj(B.v[f]);
                        s += p.real() * kernel.v[f].real() - p.imag() * kernel.v[f].imag();
                    }
                    row_sums[static_cast<size_t>(y)] = s;
                }
                for (double s : row_sums) total += s / g.points();
            }
        }
    }
    return total;
}

// The sum over every cell of A with every cell of B, pair by pair, blocks of A on the threads and
// their sums added in block order.
double direct_cross_sum(const Cell_List& A, const Cell_List& B, const Near_Tables& tables) {
    constexpr size_t kBlock = 64;
    const size_t blocks = (A.size() + kBlock - 1) / kBlock;
    std::vector<double> sums(blocks, 0.0);
    const Cell_Columns columns(B, tables);
    const int64_t n = static_cast<int64_t>(blocks);
#pragma omp parallel for schedule(dynamic, 1) if (A.size() * B.size() > (size_t{1} << 16))
    for (int64_t k = 0; k < n; ++k) {
        const size_t begin = static_cast<size_t>(k) * kBlock, end = std::min(A.size(), begin + kBlock);
        double s = 0.0;
        for (size_t a = begin; a < end; ++a) s += row_sum(*A[a], columns, tables);
        sums[static_cast<size_t>(k)] = s;
    }
    double total = 0.0;
    for (double s : sums) total += s;
    return total;
}

// The far field of the sums: the pairs of cells farther apart than the near distance meet
// through filaments, the term (current times edge) of one cell times that of the other over their
// distance along each axis, a smooth kernel. The cells are held in a tree of boxes, each box with
// the moments of its cells' currents about its centre; two boxes whose cells all lie far apart
// meet through the moments of both, a Taylor expansion of 1/r about the offset of their centres;
// boxes nearer than that are split, and leaves that stay near are summed pair by pair (the
// closed form within the near distance), so that the work follows the cells, not their span.
//
// The expansion to total degree p leaves out the Legendre terms above p: for two boxes of radii
// ra and rb whose centres lie R apart, at most theta^(p+1) / (1 - theta) of the boxes' filament
// magnitudes over R, theta = (ra + rb) / R. Boxes meet through moments only when theta is at most
// kOpening, at the least degree that brings that bound under kFarError (degree 11 at most), so
// that each such term is within 1.25e-7 of the sum of its pairs' filament magnitudes.
constexpr int kFarOrder = 11;
constexpr double kOpening = 0.25;
constexpr double kFarError = 1e-7;
// Cells in a leaf of the tree at most.
constexpr size_t kLeafCells = 256;

// The multi-indices (a, b, c) of the Taylor terms up to kFarOrder, by degree, and the products
// of two boxes' moments that make each term of their sum.
struct Expansion_Tables {
    static constexpr int P = kFarOrder;
    std::vector<std::array<int, 3>> power;            // per term: its exponents
    std::vector<size_t> end_of_degree;                // terms of degree <= d: the first end_of_degree[d]
    std::vector<std::array<int32_t, 6>> lower;        // per term: the terms one and two lower along x, y, z (-1: none)
    std::vector<double> factorial;                    // a! b! c!
    // Per term k and each split k = j + m: (j, m, k, (-1)^|m|), by the degree of k.
    struct Product { uint32_t j, m, k; double sign; };
    std::vector<Product> products;
    std::vector<size_t> end_of_products;  // products of degree <= d
    int32_t at[P + 1][P + 1][P + 1];

    Expansion_Tables() {
        for (auto& plane : at)
            for (auto& row : plane)
                for (int32_t& v : row) v = -1;
        for (int d = 0; d <= P; ++d) {
            for (int a = d; a >= 0; --a)
                for (int b = d - a; b >= 0; --b) {
                    const int c = d - a - b;
                    at[a][b][c] = static_cast<int32_t>(power.size());
                    power.push_back({a, b, c});
                }
            end_of_degree.push_back(power.size());
        }
        const auto fact = [](int n) { double f = 1; for (int i = 2; i <= n; ++i) f *= i; return f; };
        for (const auto& [a, b, c] : power) {
            factorial.push_back(fact(a) * fact(b) * fact(c));
            std::array<int32_t, 6> l{};
            const int e[3] = {a, b, c};
            for (int i = 0; i < 3; ++i)
                for (int s = 1; s <= 2; ++s) {
                    int f[3] = {a, b, c};
                    f[i] -= s;
                    l[static_cast<size_t>(i + 3 * (s - 1))] = e[i] >= s ? at[f[0]][f[1]][f[2]] : -1;
                }
            lower.push_back(l);
        }
        size_t k = 0;
        for (int d = 0; d <= P; ++d) {
            for (; k < end_of_degree[static_cast<size_t>(d)]; ++k) {
                const auto [a, b, c] = power[k];
                for (int ja = 0; ja <= a; ++ja)
                    for (int jb = 0; jb <= b; ++jb)
                        for (int jc = 0; jc <= c; ++jc) {
                            const int m = d - ja - jb - jc;
                            products.push_back({static_cast<uint32_t>(at[ja][jb][jc]),
                                                static_cast<uint32_t>(at[a - ja][b - jb][c - jc]), static_cast<uint32_t>(k),
                                                m % 2 == 0 ? 1.0 : -1.0});
                        }
            }
            end_of_products.push_back(products.size());
        }
    }

    // The derivatives D^k (1/r) at `d` for every term of degree <= p, by the recurrence of the
    // Taylor coefficients t_k = D^k (1/r) / k!:
    // |k| r^2 t_k = -(2|k| - 1) sum_i d_i t_(k - e_i) - (|k| - 1) sum_i t_(k - 2 e_i).
    void derivatives(const V3d& d, int p, double* out) const {
        const double r2 = V3d::dot(d, d), x[3] = {d.x, d.y, d.z};
        out[0] = 1 / std::sqrt(r2);
        for (int n = 1; n <= p; ++n)
            for (size_t k = end_of_degree[static_cast<size_t>(n - 1)]; k < end_of_degree[static_cast<size_t>(n)]; ++k) {
                double one = 0, two = 0;
                for (int i = 0; i < 3; ++i) {
                    const int32_t l1 = lower[k][static_cast<size_t>(i)], l2 = lower[k][static_cast<size_t>(i + 3)];
                    if (l1 >= 0) one += x[i] * out[l1];
                    if (l2 >= 0) two += out[l2];
                }
                out[k] = -((2 * n - 1) * one + (n - 1) * two) / (n * r2);
            }
        for (size_t k = 0; k < end_of_degree[static_cast<size_t>(p)]; ++k) out[k] *= factorial[k];
    }
};

const Expansion_Tables& expansion_tables() {
    static const Expansion_Tables tables;
    return tables;
}

constexpr size_t kTerms = (kFarOrder + 1) * (kFarOrder + 2) * (kFarOrder + 3) / 6;
constexpr size_t kNoMoments = SIZE_MAX;

// Adds to `to` the moments `from` (the sums of q x^j / j!) taken about a centre `d` back from
// theirs: M_k / k! = sum over k = j + m of (M_j / j!) d^m / m!, one axis at a time (some 4 000
// products instead of the 12 000 of the terms' splits at once).
void shift_moments(const double* from, const V3d& d, double* to) {
    const Expansion_Tables& T = expansion_tables();
    double p[3][kFarOrder + 1];
    for (int axis_k = 0; axis_k < 3; ++axis_k) {
        p[axis_k][0] = 1;
        for (int n = 1; n <= kFarOrder; ++n) p[axis_k][n] = p[axis_k][n - 1] * axis(d, axis_k) / n;
    }
    double along[2][kTerms];
    const double* in = from;
    for (int axis_k = 0; axis_k < 3; ++axis_k) {
        double* out = axis_k == 2 ? nullptr : along[axis_k];
        for (size_t t = 0; t < kTerms; ++t) {
            std::array<int, 3> e = T.power[t];
            const int top = e[static_cast<size_t>(axis_k)];
            double sum = 0.0;
            for (int i = 0; i <= top; ++i) {
                e[static_cast<size_t>(axis_k)] = top - i;
                sum += in[T.at[e[0]][e[1]][e[2]]] * p[axis_k][i];
            }
            if (out != nullptr) out[t] = sum;
            else to[t] += sum;
        }
        in = out;
    }
}

// The least degree whose left-out terms stay under kFarError for boxes at `theta`.
int far_degree(double theta) {
    double left = theta / (1 - theta);
    int p = 0;
    while (left > kFarError && p < kFarOrder) left *= theta, ++p;
    return p;
}

// The sum over the cells of one tree with those of another (or of one tree with itself) as
// pairs of boxes: each through their moments (`degree` >= 0) or pair by pair (-1, -2); and,
// in trees of squares, pairs of leaves by transforms (`transformed`, their degree unused).
struct Far_Plan {
    struct Item {
        uint32_t a, b;
        int32_t degree;  // -1: pair by pair; -2: pair by pair, every pair beyond the near distance
        double weight;  // 2 for two boxes of one tree, whose sum counts both orders
    };
    std::vector<Item> items, transformed;
    double work = 0;  // in pair terms
};

// The square of side `square` pixels of the pixel grid that holds a cell centre's pixel.
int64_t square_of(double centre, double pixel, int64_t square) {
    int64_t i = 0;
    grid_index(centre, pixel, i);
    return i >= 0 ? i / square : -((-i + square - 1) / square);
}

// The cells of a list in a tree of boxes, split in halves along the longest side of their
// centres' span down to leaves of at most kLeafCells cells; or, given a square side, split at
// the lines of the squares of that many pixels of the pixel grid down to leaves of one square
// each, so that the near pairs of leaves can be taken by transforms of one small grid. The boxes
// in depth-first order, so that a box's leaves are one run (and its boxes follow it).
struct Cell_Tree {
    struct Box {
        V3d centre;
        double radius = 0;       // the farthest cell centre from `centre`
        size_t first = 0, end = 0;            // its cells in `cells`
        size_t first_leaf = 0, end_leaf = 0;  // its leaves in `leaves`
        int64_t low = -1, high = -1;          // its halves; -1 for a leaf
        std::array<bool, 3> carries{};        // current along x, y, z in any of its cells
        std::array<size_t, 3> moments{kNoMoments, kNoMoments, kNoMoments};  // per carried axis, into `moment`
        int depth = 0;
        // A leaf of squares: its square, and per current axis the layers (of the near tables,
        // one bit each) whose cells carry current along it.
        int64_t si = 0, sj = 0;
        std::array<uint32_t, 3> layers{};
    };
    int64_t square = 0;  // pixels a side of the leaves' squares; 0: leaves by their cell count
    double pixel = 0;
    Cell_List cells;
    std::vector<Box> boxes;
    std::vector<size_t> leaves;  // box numbers
    std::vector<Cell_Columns> columns;  // per leaf, for its pairs one by one (made where a plan asks)
    std::vector<double> moment;  // per box and carried axis, kTerms moments of the current over k!
    std::vector<std::array<int64_t, 2>> at_;  // while the tree of squares is made: each cell's square

    // Square trees take cells on the pixel grid, each on a layer of `tables` (see on_squares).
    Cell_Tree(Cell_List list, const Near_Tables& tables, int64_t square_side = 0)
        : square(square_side), pixel(tables.pixel), cells(std::move(list)) {
        if (square > 0)
            for (const Current_Cell* c : cells)
                at_.push_back({square_of(c->centre.x, pixel, square), square_of(c->centre.y, pixel, square)});
        if (!cells.empty()) split(0, cells.size(), 0, tables);
        at_ = {};
    }

    // Makes what the sums of a plan read of this tree, as its first tree, its second or both: the
    // moments of the boxes that meet through them and the columns of the leaves summed pair by
    // pair. `stop` is asked between the stages; false when it said stop.
    bool prepare(const Far_Plan& plan, bool first, bool second, const Near_Tables& tables,
                 const std::function<bool()>& stop) {
        std::vector<char> wanted(boxes.size(), 0), listed(leaves.size(), 0);
        for (const Far_Plan::Item& it : plan.items) {
            if (it.degree >= 0) {
                if (first) wanted[it.a] = 1;
                if (second) wanted[it.b] = 1;
            } else if (second) {
                for (size_t l = boxes[it.b].first_leaf; l < boxes[it.b].end_leaf; ++l) listed[l] = 1;
            }
        }
        if (stop && stop()) return false;
        columns.resize(leaves.size());
        const int64_t n = static_cast<int64_t>(leaves.size());
#pragma omp parallel for schedule(dynamic, 16)
        for (int64_t l = 0; l < n; ++l) {
            if (!listed[static_cast<size_t>(l)]) continue;
            const Box& b = boxes[leaves[static_cast<size_t>(l)]];
            columns[static_cast<size_t>(l)] =
                Cell_Columns(Cell_List(cells.begin() + static_cast<int64_t>(b.first), cells.begin() + static_cast<int64_t>(b.end)), tables);
        }
        return add_moments(std::move(wanted), tables, stop);
    }

private:
    // The moments of the boxes marked in `wanted` and of every box within them: the leaves' from
    // their cells, the others' from their halves' by the shift of the expansion's centre, a level
    // of the tree at a time from the deepest, each on the threads. `stop` is asked between the
    // levels; false when it said stop.
    bool add_moments(std::vector<char> wanted, const Near_Tables& tables, const std::function<bool()>& stop) {
        for (size_t i = 0; i < boxes.size(); ++i)
            if (wanted[i] && boxes[i].low >= 0) wanted[static_cast<size_t>(boxes[i].low)] = wanted[static_cast<size_t>(boxes[i].high)] = 1;
        int deepest = 0;
        std::vector<size_t> wanted_leaves;
        for (size_t i = 0; i < boxes.size(); ++i) {
            if (!wanted[i]) continue;
            Box& b = boxes[i];
            deepest = std::max(deepest, b.depth);
            if (b.low < 0) wanted_leaves.push_back(i);
            for (size_t k = 0; k < 3; ++k)
                if (b.carries[k]) {
                    b.moments[k] = moment.size();
                    moment.resize(moment.size() + kTerms, 0.0);
                }
        }
        const int64_t n = static_cast<int64_t>(wanted_leaves.size());
#pragma omp parallel for schedule(dynamic, 16)
        for (int64_t l = 0; l < n; ++l) {
            const Box& b = boxes[wanted_leaves[static_cast<size_t>(l)]];
            if (square > 0) {
                square_moments(b, tables);
                continue;
            }
            double power[kTerms];
            for (size_t c = b.first; c < b.end; ++c) {
                const Current_Cell& cell = *cells[c];
                monomials(cell.centre - b.centre, power);
                for (size_t k = 0; k < 3; ++k) {
                    const double q = axis(cell.current, static_cast<int>(k)) * axis(cell.size, static_cast<int>(k));
                    if (q == 0) continue;
                    double* M = moment.data() + b.moments[k];
                    for (size_t t = 0; t < kTerms; ++t) M[t] += q * power[t];
                }
            }
        }
        std::vector<std::vector<size_t>> levels(static_cast<size_t>(deepest) + 1);
        for (size_t i = 0; i < boxes.size(); ++i)
            if (wanted[i] && boxes[i].low >= 0) levels[static_cast<size_t>(boxes[i].depth)].push_back(i);
        for (int d = deepest; d >= 0; --d) {
            if (stop && stop()) return false;
            const std::vector<size_t>& level = levels[static_cast<size_t>(d)];
            const int64_t m = static_cast<int64_t>(level.size());
#pragma omp parallel for schedule(dynamic, 1)
            for (int64_t i = 0; i < m; ++i) {
                const Box& b = boxes[level[static_cast<size_t>(i)]];
                for (const int64_t h : {b.low, b.high}) {
                    const Box& half = boxes[static_cast<size_t>(h)];
                    for (size_t k = 0; k < 3; ++k)
                        if (half.moments[k] != kNoMoments)
                            shift_moments(moment.data() + half.moments[k], half.centre - b.centre, moment.data() + b.moments[k]);
                }
            }
        }
        return true;
    }

    // A square leaf's moments through its rows: the cells of a row share y and those of a layer
    // share z, so the sum over the cells of q x^a y^b z^c / (a! b! c!) is, per layer and row, the
    // row's sums of q x^a / a!, times y^b / b! summed over the rows, times z^c / c!: some 20
    // products a cell, not one per term.
    void square_moments(const Box& b, const Near_Tables& tables) {
        constexpr size_t P = kFarOrder + 1;
        const size_t S = static_cast<size_t>(square), layers = tables.z.size();
        std::vector<double> rows(layers * 3 * S * P, 0.0), row_y(S, 0.0);
        std::vector<char> used(layers * 3 * S, 0);
        for (size_t c = b.first; c < b.end; ++c) {
            const Current_Cell& cell = *cells[c];
            int64_t gj = 0;
            grid_index(cell.centre.y, pixel, gj);
            const size_t j = static_cast<size_t>(gj - b.sj * square), layer = static_cast<size_t>(tables.layer_of(cell));
            row_y[j] = cell.centre.y - b.centre.y;
            double px[P];
            px[0] = 1;
            for (size_t a = 1; a < P; ++a) px[a] = px[a - 1] * (cell.centre.x - b.centre.x) / static_cast<double>(a);
            for (size_t k = 0; k < 3; ++k) {
                const double q = axis(cell.current, static_cast<int>(k)) * axis(cell.size, static_cast<int>(k));
                if (q == 0) continue;
                const size_t at = (layer * 3 + k) * S + j;
                used[at] = 1;
                for (size_t a = 0; a < P; ++a) rows[at * P + a] += q * px[a];
            }
        }
        const Expansion_Tables& T = expansion_tables();
        for (size_t layer = 0; layer < layers; ++layer)
            for (size_t k = 0; k < 3; ++k) {
                if (b.moments[k] == kNoMoments) continue;
                double plane[P][P] = {};
                bool any = false;
                for (size_t j = 0; j < S; ++j) {
                    const size_t at = (layer * 3 + k) * S + j;
                    if (!used[at]) continue;
                    any = true;
                    double py[P];
                    py[0] = 1;
                    for (size_t e = 1; e < P; ++e) py[e] = py[e - 1] * row_y[j] / static_cast<double>(e);
                    for (size_t a = 0; a < P; ++a)
                        for (size_t e = 0; a + e < P; ++e) plane[a][e] += rows[at * P + a] * py[e];
                }
                if (!any) continue;
                double pz[P];
                pz[0] = 1;
                for (size_t e = 1; e < P; ++e) pz[e] = pz[e - 1] * (tables.z[layer] - b.centre.z) / static_cast<double>(e);
                double* M = moment.data() + b.moments[k];
                for (size_t t = 0; t < kTerms; ++t) {
                    const auto [a, e, f] = T.power[t];
                    M[t] += plane[a][e] * pz[f];
                }
            }
    }

    // The monomials d^k / k! of every term.
    static void monomials(const V3d& d, double* out) {
        double px[kFarOrder + 1], py[kFarOrder + 1], pz[kFarOrder + 1];
        px[0] = py[0] = pz[0] = 1;
        for (int n = 1; n <= kFarOrder; ++n) {
            px[n] = px[n - 1] * d.x / n, py[n] = py[n - 1] * d.y / n, pz[n] = pz[n - 1] * d.z / n;
        }
        const Expansion_Tables& T = expansion_tables();
        for (size_t t = 0; t < kTerms; ++t) out[t] = px[T.power[t][0]] * py[T.power[t][1]] * pz[T.power[t][2]];
    }

    size_t split(size_t first, size_t end, int depth, const Near_Tables& tables) {
        const size_t at = boxes.size();
        boxes.emplace_back();
        V3d lo(1e300, 1e300, 1e300), hi(-1e300, -1e300, -1e300);
        Box b;
        for (size_t c = first; c < end; ++c) {
            for (size_t k = 0; k < 3; ++k) b.carries[k] = b.carries[k] || axis(cells[c]->current, static_cast<int>(k)) != 0;
            const V3d& p = cells[c]->centre;
            lo = V3d(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
            hi = V3d(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
        }
        b.centre = (lo + hi) * 0.5;
        for (size_t c = first; c < end; ++c) {
            const V3d d = cells[c]->centre - b.centre;
            b.radius = std::max(b.radius, std::sqrt(V3d::dot(d, d)));
        }
        b.first = first, b.end = end, b.first_leaf = leaves.size(), b.depth = depth;
        if (square > 0) {
            int64_t s0[2] = {INT64_MAX, INT64_MAX}, s1[2] = {INT64_MIN, INT64_MIN};
            for (size_t c = first; c < end; ++c)
                for (size_t k = 0; k < 2; ++k) s0[k] = std::min(s0[k], at_[c][k]), s1[k] = std::max(s1[k], at_[c][k]);
            if (s0[0] == s1[0] && s0[1] == s1[1]) {
                b.si = s0[0], b.sj = s0[1];
                for (size_t c = first; c < end; ++c) {
                    const uint32_t bit = uint32_t{1} << tables.layer_of(*cells[c]);
                    for (size_t k = 0; k < 3; ++k)
                        if (axis(cells[c]->current, static_cast<int>(k)) != 0) b.layers[k] |= bit;
                }
                leaves.push_back(at);
            } else {
                // Halved at the squares' line nearest the middle of the longer side's squares.
                const size_t k = s1[0] - s0[0] >= s1[1] - s0[1] ? 0 : 1;
                const int64_t cut = s0[k] + (s1[k] - s0[k] + 1) / 2;
                size_t m = first;
                for (size_t c = first; c < end; ++c)
                    if (at_[c][k] < cut) std::swap(cells[c], cells[m]), std::swap(at_[c], at_[m]), ++m;
                b.low = static_cast<int64_t>(split(first, m, depth + 1, tables));
                b.high = static_cast<int64_t>(split(m, end, depth + 1, tables));
            }
        } else if (end - first <= kLeafCells || b.radius == 0) {
            leaves.push_back(at);
        } else {
            const V3d span = hi - lo;
            const int k = span.x >= span.y && span.x >= span.z ? 0 : span.y >= span.z ? 1 : 2;
            const size_t middle = first + (end - first) / 2;
            std::nth_element(cells.begin() + static_cast<int64_t>(first), cells.begin() + static_cast<int64_t>(middle),
                             cells.begin() + static_cast<int64_t>(end), [k](const Current_Cell* p, const Current_Cell* q) {
                                 const double a = axis(p->centre, k), c = axis(q->centre, k);
                                 return a != c ? a < c : p < q;
                             });
            b.low = static_cast<int64_t>(split(first, middle, depth + 1, tables));
            b.high = static_cast<int64_t>(split(middle, end, depth + 1, tables));
        }
        b.end_leaf = leaves.size();
        boxes[at] = b;
        return at;
    }
};


// The work of one pair of boxes through moments of `degree` along `axes` current axes, in pair
// terms: each product of two moments, and the derivatives (as measured).
double moment_work(int degree, int axes) {
    const Expansion_Tables& T = expansion_tables();
    return 0.6 * static_cast<double>(axes) * static_cast<double>(T.end_of_products[static_cast<size_t>(degree)]) +
           4.0 * static_cast<double>(T.end_of_degree[static_cast<size_t>(degree)]);
}

// The points of the grids of the sum over two squares of `square` pixels a side: twice the
// side each way, so that no offset of two of their cells wraps.
double square_grid_points(int64_t square) { return 4.0 * static_cast<double>(square) * static_cast<double>(square); }

// The products of two leaves' grids the sum over two squares takes: one per current axis and
// pair of layers carrying current along it, one of each.
double square_products(const Cell_Tree::Box& x, const Cell_Tree::Box& y) {
    double n = 0;
    for (size_t k = 0; k < 3; ++k) n += std::popcount(x.layers[k]) * std::popcount(y.layers[k]);
    return n;
}

void meet(const Cell_Tree& A, size_t a, const Cell_Tree& B, size_t b, double weight, bool same_tree, double near,
          Far_Plan& plan) {
    const Cell_Tree::Box& x = A.boxes[a];
    const Cell_Tree::Box& y = B.boxes[b];
    const double pairs = static_cast<double>(x.end - x.first) * static_cast<double>(y.end - y.first);
    // Two leaves that stay near: by transforms where they are squares and that does less work
    // than their pairs (the products of the grids; their transforms and kernels are counted once
    // for the whole plan), else pair by pair. The products are weighed twice in that choice: the
    // pair also asks for its leaves' transforms and kernels, which the choice does not count (a
    // leaf of a thin trace pays for them only with many pairs of leaves).
    const auto leaves = [&](bool all_far) {
        if (A.square > 0) {
            const double products = square_products(x, y) * square_grid_points(A.square) / 4;
            if (2 * products < pairs) {
                plan.transformed.push_back({static_cast<uint32_t>(a), static_cast<uint32_t>(b), -1, weight});
                plan.work += products;
                return;
            }
        }
        plan.items.push_back({static_cast<uint32_t>(a), static_cast<uint32_t>(b), all_far ? -2 : -1, weight});
        plan.work += pairs;
    };
    if (same_tree && a == b) {
        if (x.low < 0) return leaves(false);
        meet(A, static_cast<size_t>(x.low), B, static_cast<size_t>(x.low), weight, true, near, plan);
        meet(A, static_cast<size_t>(x.high), B, static_cast<size_t>(x.high), weight, true, near, plan);
        meet(A, static_cast<size_t>(x.low), B, static_cast<size_t>(x.high), 2 * weight, true, near, plan);
        return;
    }
    const V3d d = y.centre - x.centre;
    const double R = std::sqrt(V3d::dot(d, d)), reach = x.radius + y.radius;
    // Every pair of the two boxes lies beyond the near distance (filaments in the pair term).
    const bool all_far = R - reach >= near * (1 + 1e-9);
    if (reach <= kOpening * R && all_far) {
        int axes = 0;
        for (size_t k = 0; k < 3; ++k) axes += x.carries[k] && y.carries[k] ? 1 : 0;
        if (axes == 0) return;  // no current along a common axis: no term
        const int degree = far_degree(reach / R);
        const double work = moment_work(degree, axes);
        if (work < pairs) {
            plan.items.push_back({static_cast<uint32_t>(a), static_cast<uint32_t>(b), degree, weight});
            plan.work += work;
            return;
        }
    }
    if (x.low < 0 && y.low < 0) return leaves(all_far);
    if (y.low < 0 || (x.low >= 0 && x.radius >= y.radius)) {
        meet(A, static_cast<size_t>(x.low), B, b, weight, same_tree, near, plan);
        meet(A, static_cast<size_t>(x.high), B, b, weight, same_tree, near, plan);
    } else {
        meet(A, a, B, static_cast<size_t>(y.low), weight, same_tree, near, plan);
        meet(A, a, B, static_cast<size_t>(y.high), weight, same_tree, near, plan);
    }
}

Far_Plan far_plan(const Cell_Tree& A, const Cell_Tree& B, bool same_tree, double pixel) {
    Far_Plan plan;
    if (!A.boxes.empty() && !B.boxes.empty()) meet(A, 0, B, 0, 1.0, same_tree, kNearPixels * pixel, plan);
    return plan;
}

// The sum of a plan over two trees whose moments are made: its pairs of boxes on the threads,
// added in the plan's order. `stop` is asked by the first thread between pairs of boxes (each
// well under a millisecond); true ends the sum (its value is then partial).
double far_field_sum(const Cell_Tree& A, const Cell_Tree& B, const Far_Plan& plan, const Near_Tables& tables,
                     const std::function<bool()>& stop) {
    const Expansion_Tables& T = expansion_tables();
    std::vector<double> sums(plan.items.size(), 0.0);
    std::atomic<bool> stopped{false};
    const int64_t n = static_cast<int64_t>(plan.items.size());
#pragma omp parallel
    {
        double D[kTerms];
#pragma omp for schedule(dynamic, 4)
        for (int64_t i = 0; i < n; ++i) {
            if (stop && omp_get_thread_num() == 0 && !stopped.load(std::memory_order_relaxed) && stop())
                stopped.store(true, std::memory_order_relaxed);
            if (stopped.load(std::memory_order_relaxed)) continue;
            const Far_Plan::Item& it = plan.items[static_cast<size_t>(i)];
            const Cell_Tree::Box& x = A.boxes[it.a];
            const Cell_Tree::Box& y = B.boxes[it.b];
            double s = 0.0;
            if (it.degree < 0) {
                for (size_t c = x.first; c < x.end; ++c)
                    for (size_t l = y.first_leaf; l < y.end_leaf; ++l)
                        s += row_sum(*A.cells[c], B.columns[l], tables, it.degree == -2);
            } else {
                T.derivatives(y.centre - x.centre, it.degree, D);
                const size_t end = T.end_of_products[static_cast<size_t>(it.degree)];
                // The axes both boxes carry, each product of the terms read once for all of them.
                const double* Ma[3];
                const double* Mb[3];
                size_t axes = 0;
                for (size_t k = 0; k < 3; ++k)
                    if (x.carries[k] && y.carries[k]) Ma[axes] = A.moment.data() + x.moments[k], Mb[axes++] = B.moment.data() + y.moments[k];
                double moments = 0.0;
                for (size_t e = 0; e < end; ++e) {
                    const Expansion_Tables::Product& p = T.products[e];
                    double both = Mb[0][p.j] * Ma[0][p.m];
                    for (size_t k = 1; k < axes; ++k) both += Mb[k][p.j] * Ma[k][p.m];
                    moments += p.sign * D[p.k] * both;
                }
                s = kMu0Over4Pi * kInch * moments;
            }
            sums[static_cast<size_t>(i)] = s;
        }
    }
    double total = 0.0;
    for (size_t i = 0; i < sums.size(); ++i) total += plan.items[i].weight * sums[i];
    return total;
}

// The pairs of leaves of two square trees that a plan takes by transforms. Each leaf's currents
// along each axis on each of its layers lie on a grid of twice the square's side, transformed
// once; one kernel per offset of two squares, axis and pair of layers holds the pair term at
// every offset of a cell of the second square from one of the first (wrapped onto the grid, as
// for tiles); each pair of leaves is the mean over the frequencies of the products of the three
// (Parseval). Two centred boxes meet alike at offsets of either sign, so each pair is turned to
// have its second square at or after the first, row by row, and alike at offsets mirrored along
// x, so a kernel of the mirrored offset serves read mirrored (its transform at the mirrored
// frequencies): the kernels of a quarter of the offsets serve all pairs.
class Square_Sum {
public:
    Square_Sum(const Cell_Tree& A, const Cell_Tree& B, const Far_Plan& plan)
        : square_(A.square), side_(2 * static_cast<size_t>(A.square)) {
        std::map<std::tuple<const Cell_Tree*, uint32_t, int, int>, size_t> transform_of;
        std::map<std::tuple<int64_t, int64_t, int, int, int>, size_t> kernel_of;
        const auto transform = [&](const Leaf& l, int k, int layer) {
            const auto [it, fresh] = transform_of.try_emplace({l.tree, l.box, k, layer}, transforms_.size());
            if (fresh) transforms_.push_back({l, k, layer});
            return it->second;
        };
        for (const Far_Plan::Item& it : plan.transformed) {
            Leaf p{&A, it.a}, q{&B, it.b};
            int64_t di = B.boxes[it.b].si - A.boxes[it.a].si, dj = B.boxes[it.b].sj - A.boxes[it.a].sj;
            if (dj < 0 || (dj == 0 && di < 0)) std::swap(p, q), di = -di, dj = -dj;
            const size_t pair = pairs_.size();
            pairs_.push_back(it.weight);
            const Cell_Tree::Box& x = p.tree->boxes[p.box];
            const Cell_Tree::Box& y = q.tree->boxes[q.box];
            for (int k = 0; k < 3; ++k)
                for (int la = 0; la < 32; ++la) {
                    if (!((x.layers[static_cast<size_t>(k)] >> la) & 1)) continue;
                    for (int lb = 0; lb < 32; ++lb) {
                        if (!((y.layers[static_cast<size_t>(k)] >> lb) & 1)) continue;
                        const auto [kn, fresh] = kernel_of.try_emplace({std::abs(di), dj, k, la, lb}, kernels_.size());
                        if (fresh) kernels_.push_back({std::abs(di), dj, k, la, lb, {}});
                        kernels_[kn->second].uses.push_back({pair, transform(p, k, la), transform(q, k, lb), di < 0});
                    }
                }
        }
    }

    // The work beside the grids' products (counted per pair of leaves by the plan), in pair terms
    // as for tiles: each point of every level of the leaves' and the kernels' transforms, and one
    // per point of each kernel's offsets. (A term of the squares' takes the time of one of the
    // tiles': 3 to 4.4 ns on two threads on dense sheets of 0.5 to 9 M cells.)
    double work() const {
        const double points = static_cast<double>(side_ * side_), offsets = static_cast<double>((side_ - 1) * (side_ - 1));
        return static_cast<double>(transforms_.size() + kernels_.size()) * points * std::log2(points) +
               static_cast<double>(kernels_.size()) * offsets;
    }
    // The points of the leaves' grids, all held at once.
    double points_held() const { return static_cast<double>(transforms_.size()) * static_cast<double>(side_ * side_); }

    // The sum over the pairs, each pair's kernels added in their order, so that the value is the
    // same on any number of threads. `stop` is asked by the first thread between the transforms
    // and between the kernels; true ends the sum (its value is then partial).
    double sum(const Near_Tables& tables, const std::function<bool()>& stop) const {
        const Fft fft(side_);
        const double pixel = tables.pixel;
        std::vector<Grid> grids(transforms_.size(), Grid(0, 0));
        std::atomic<bool> stopped{false};
        const auto asked = [&] {
            if (stop && omp_get_thread_num() == 0 && !stopped.load(std::memory_order_relaxed) && stop())
                stopped.store(true, std::memory_order_relaxed);
            return stopped.load(std::memory_order_relaxed);
        };
        const int64_t nt = static_cast<int64_t>(transforms_.size());
#pragma omp parallel for schedule(dynamic, 1)
        for (int64_t t = 0; t < nt; ++t) {
            if (asked()) continue;
            const Transform& f = transforms_[static_cast<size_t>(t)];
            const Cell_Tree& tree = *f.leaf.tree;
            const Cell_Tree::Box& b = tree.boxes[f.leaf.box];
            Grid g(side_, side_);
            for (size_t c = b.first; c < b.end; ++c) {
                const Current_Cell& cell = *tree.cells[c];
                const double q = axis(cell.current, f.k);
                if (q == 0 || tables.layer_of(cell) != f.layer) continue;
                int64_t i = 0, j = 0;
                grid_index(cell.centre.x, pixel, i);
                grid_index(cell.centre.y, pixel, j);
                g.v[static_cast<size_t>(j - b.sj * square_) * side_ + static_cast<size_t>(i - b.si * square_)] += q;
            }
            g.transform(fft, fft);  // on this thread alone: nested regions are inactive
            grids[static_cast<size_t>(t)] = std::move(g);
        }
        if (stopped.load()) return 0.0;
        std::vector<std::vector<double>> partial(kernels_.size());
        // One kernel and its pairs; its loops take the threads where it is not itself on one.
        const auto kernel_sum = [&](size_t n, Grid& K) {
            const Kernel& kn = kernels_[n];
            Current_Cell a{V3d(0, 0, tables.z[static_cast<size_t>(kn.la)]), V3d{}, tables.size[static_cast<size_t>(kn.la)], 0};
            Current_Cell b{V3d(0, 0, tables.z[static_cast<size_t>(kn.lb)]), V3d{}, tables.size[static_cast<size_t>(kn.lb)], 0};
            (kn.k == 0 ? a.current.x : kn.k == 1 ? a.current.y : a.current.z) = 1.0;
            (kn.k == 0 ? b.current.x : kn.k == 1 ? b.current.y : b.current.z) = 1.0;
            std::fill(K.v.begin(), K.v.end(), Complex{});
            const int64_t S = square_, side = static_cast<int64_t>(side_);
#pragma omp parallel for schedule(static)
            for (int64_t dy = 1 - S; dy < S; ++dy) {
                Current_Cell at = b;
                at.centre.y = static_cast<double>(kn.dj * S + dy) * pixel;
                const size_t row = static_cast<size_t>(dy < 0 ? dy + side : dy) * side_;
                for (int64_t dx = 1 - S; dx < S; ++dx) {
                    at.centre.x = static_cast<double>(kn.di * S + dx) * pixel;
                    K.v[row + static_cast<size_t>(dx < 0 ? dx + side : dx)] = pair_term(a, at, tables, kn.la, kn.lb);
                }
            }
            K.transform(fft, fft);
            std::vector<double> rows(side_);
            partial[n].resize(kn.uses.size());
            for (size_t u = 0; u < kn.uses.size(); ++u) {
                const Kernel::Use& use = kn.uses[u];
                const Grid& P = grids[use.first];
                const Grid& Q = grids[use.second];
#pragma omp parallel for schedule(static)
                for (int64_t y = 0; y < side; ++y) {
                    const Complex* p = P.v.data() + static_cast<size_t>(y) * side_;
                    const Complex* q = Q.v.data() + static_cast<size_t>(y) * side_;
                    const Complex* k = K.v.data() + static_cast<size_t>(y) * side_;
                    // The mirrored kernel's transform at x is the kernel's at -x.
                    const auto term = [&](size_t x, size_t kx) {
                        const Complex w = p[x] * std::conj(q[x]);
                        return w.real() * k[kx].real() - w.imag() * k[kx].imag();
                    };
                    double s = 0.0;
                    if (use.mirrored)
                        for (size_t x = 0; x < side_; ++x) s += term(x, x == 0 ? 0 : side_ - x);
                    else
                        for (size_t x = 0; x < side_; ++x) s += term(x, x);
                    rows[static_cast<size_t>(y)] = s;
                }
                double total = 0.0;
                for (double s : rows) total += s / static_cast<double>(side_ * side_);
                partial[n][u] = total;
            }
        };
        const int64_t nk = static_cast<int64_t>(kernels_.size());
        if (nk >= 4 * omp_get_max_threads()) {
#pragma omp parallel
            {
                Grid K(side_, side_);
#pragma omp for schedule(dynamic, 1)
                for (int64_t n = 0; n < nk; ++n)
                    if (!asked()) kernel_sum(static_cast<size_t>(n), K);
            }
        } else {
            Grid K(side_, side_);
            for (int64_t n = 0; n < nk && !asked(); ++n) kernel_sum(static_cast<size_t>(n), K);
        }
        if (stopped.load()) return 0.0;
        std::vector<double> sums(pairs_.size(), 0.0);
        for (size_t n = 0; n < kernels_.size(); ++n)
            for (size_t u = 0; u < kernels_[n].uses.size(); ++u) sums[kernels_[n].uses[u].pair] += partial[n][u];
        double total = 0.0;
        for (size_t p = 0; p < pairs_.size(); ++p) total += pairs_[p] * sums[p];
        return total;
    }

private:
    struct Leaf {
        const Cell_Tree* tree;
        uint32_t box;
    };
    struct Transform {
        Leaf leaf;
        int k, layer;
    };
    struct Kernel {
        int64_t di, dj;  // the second square's offset from the first, in squares
        int k, la, lb;   // the current axis, the first leaf's layer and the second's
        struct Use {
            size_t pair, first, second;  // the pair of leaves, its two transforms
            bool mirrored;               // the pair's offset is the kernel's mirrored along x
        };
        std::vector<Use> uses;
    };
    int64_t square_;
    size_t side_;
    std::vector<double> pairs_;  // per pair of leaves, its weight
    std::vector<Transform> transforms_;
    std::vector<Kernel> kernels_;
};

// True when every cell lies on the pixel grid and on a layer of the near tables, as the leaves of
// squares take them.
bool on_squares(const Cell_List& list, const Near_Tables& tables) {
    int64_t i = 0;
    return std::all_of(list.begin(), list.end(), [&](const Current_Cell* c) {
        return grid_index(c->centre.x, tables.pixel, i) && grid_index(c->centre.y, tables.pixel, i) && tables.layer_of(*c) >= 0;
    });
}

// How the sum over the cells of A with those of B is taken: pair by pair, over pairs of tiles of
// each (each pair of tiles by transforms or pair by pair), or over the trees of their cells
// (far boxes through their moments), whichever does least work.
struct Cross_Plan {
    bool direct = true;
    bool large = false;  // a transform of more than 64 k points, or a tree sum of as many terms: worth all the threads
    std::vector<Tile> tiles_a, tiles_b;
    struct Tile_Pair {
        size_t a, b;
        double weight;  // 2 for two tiles of one list, whose sum counts both orders
        bool transformed;
    };
    std::vector<Tile_Pair> pairs;
    // The sum over the trees when it is taken (the tiles are then not used), and its pairs of
    // squares by transforms in trees of squares.
    std::unique_ptr<Cell_Tree> tree_a, tree_b;
    Far_Plan far;
    std::unique_ptr<Square_Sum> squares;
    bool stopped = false;  // `stop` said stop while the trees were made
    double work = 0;       // the planner's count of the way's work, in pair terms
};

// The side in pixels of the leaves of a tree of squares: the sum over two of them takes grids of
// 512 x 512 points (4 MB).
constexpr int64_t kSquarePixels = 256;
// The points of the leaves' grids a tree of squares may hold at once (2 GB: dense copper of 8 M
// cells carrying current along both axes); beyond, the sum takes another way.
constexpr double kSquareGridPointsHeld = double(size_t{1} << 27);

// `stop` is asked between the stages of making the trees (each well under a second).
Cross_Plan plan_cross_sum(const Cell_List& A, const Cell_List& B, const Near_Tables& tables, size_t grid_points,
                          Cell_Sum_Ways ways, const std::function<bool()>& stop = {}) {
    const double pixel = tables.pixel;
    Cross_Plan plan;
    const double pairs = static_cast<double>(A.size()) * static_cast<double>(B.size());
    plan.work = pairs;
    if (pairs < 65536.0) return plan;
    const bool same_list = &A == &B;
    double least = pairs;
    const std::vector<Cell_Layer> layers_a = cell_layers(A, pixel), layers_b = same_list ? layers_a : cell_layers(B, pixel);
    // Every layer of either list may hold a transform at once, beside one kernel.
    const size_t grids = layers_a.size() + (same_list ? 0 : layers_b.size()) + 1;
    if (allows(ways, Cell_Sum_Ways::tiles) && tiles_of(A, pixel, grids, grid_points, plan.tiles_a) &&
        (same_list || tiles_of(B, pixel, grids, grid_points, plan.tiles_b))) {
        const std::vector<Tile>& tb = same_list ? plan.tiles_a : plan.tiles_b;
        double work = 0.0;
        bool large = false;
        for (size_t i = 0; i < plan.tiles_a.size(); ++i)
            for (size_t j = same_list ? i : 0; j < tb.size(); ++j) {
                const Tile& a = plan.tiles_a[i];
                const Tile& b = tb[j];
                const double direct = static_cast<double>(a.cells.size()) * static_cast<double>(b.cells.size());
                const double transformed = transform_work(a, b, pixel);
                const bool by_transform = transformed < direct;
                plan.pairs.push_back({i, j, same_list && i != j ? 2.0 : 1.0, by_transform});
                large = large || (by_transform && pair_grid(a.w(), a.h(), b.w(), b.h()).points() > 65536.0);
                // Two tiles of one list are summed once for both orders: their work is counted once.
                work += std::min(direct, transformed);
            }
        if (work < least) least = work, plan.direct = false, plan.large = large;
    }
    const double smaller = static_cast<double>(std::min(A.size(), B.size()));
    plan.work = least;
    const auto stopped = [&] { return plan.stopped = stop && stop(); };
    // A tree of squares where the cells allow one, then a tree of boxes; the one of less work.
    // Neither is made where the other ways do less than it would at best: the squares' some 128
    // terms a cell (dense copper: the transforms of its squares and their products),
    // the boxes' 8 leaves' worth of pairs a cell (3 000 to 9 000 as measured on boards' traces
    // and dense copper).
    // The least work of a tree of squares, known before it is made (a bin's few cells over a
    // board's layers would make one only to leave it): one square's transform per layer and axis
    // carried, and a kernel per axis and layer of the list with more of them.
    double square_least = 0;
    for (size_t k = 0; k < 3; ++k) {
        const auto carrying = [k](const std::vector<Cell_Layer>& layers) {
            return static_cast<double>(std::count_if(layers.begin(), layers.end(), [k](const Cell_Layer& l) { return l.carries[k]; }));
        };
        const double a = carrying(layers_a), b = same_list ? 0.0 : carrying(layers_b);
        square_least += a + b + std::max(a, b);
    }
    const double points = square_grid_points(kSquarePixels);
    square_least *= points * std::log2(points);
    for (const int64_t square : {kSquarePixels, int64_t{0}}) {
        if (!allows(ways, square > 0 ? Cell_Sum_Ways::square_tree : Cell_Sum_Ways::tree)) continue;
        if (least <= smaller * (square > 0 ? 128.0 : 8.0 * static_cast<double>(kLeafCells))) continue;
        if (square > 0 && square_least >= least) continue;
        if (square > 0 && !(on_squares(A, tables) && (same_list || on_squares(B, tables)))) continue;
        if (stopped()) return plan;
        auto tree_a = std::make_unique<Cell_Tree>(A, tables, square);
        auto tree_b = same_list ? nullptr : std::make_unique<Cell_Tree>(B, tables, square);
        if (stopped()) return plan;
        Far_Plan far = far_plan(*tree_a, same_list ? *tree_a : *tree_b, same_list, pixel);
        std::unique_ptr<Square_Sum> squares;
        double work = far.work;
        if (!far.transformed.empty()) {
            squares = std::make_unique<Square_Sum>(*tree_a, same_list ? *tree_a : *tree_b, far);
            if (squares->points_held() > kSquareGridPointsHeld) continue;
            work += squares->work();
        }
        if (work < least) {
            least = work;
            plan.direct = false;
            plan.large = work > 65536.0 * 16;
            plan.tiles_a.clear(), plan.tiles_b.clear(), plan.pairs.clear();
            plan.tree_a = std::move(tree_a), plan.tree_b = std::move(tree_b), plan.far = std::move(far);
            plan.squares = std::move(squares);
        }
    }
    plan.work = least;
    if (plan.tree_a && !(plan.tree_a->prepare(plan.far, true, same_list, tables, stop) &&
                         (!plan.tree_b || plan.tree_b->prepare(plan.far, false, true, tables, stop))))
        plan.stopped = true;
    return plan;
}

// The sum of a plan: pair by pair; over the trees; or over tiles, the transformed pairs of tiles
// one after another (each on all threads), the others side by side. `stop` is asked between the
// transforms and the pairs of tiles or of boxes; true ends the sum (its value is then partial).
double planned_cross_sum(const Cross_Plan& plan, const Cell_List& A, const Cell_List& B, const Near_Tables& tables,
                         double pixel, const std::function<bool()>& stop) {
    if (plan.direct) return direct_cross_sum(A, B, tables);
    const bool same_list = &A == &B;
    if (plan.tree_a) {
        const double far = far_field_sum(*plan.tree_a, same_list ? *plan.tree_a : *plan.tree_b, plan.far, tables, stop);
        return plan.squares ? far + plan.squares->sum(tables, stop) : far;
    }
    const std::vector<Tile>& tb = same_list ? plan.tiles_a : plan.tiles_b;
    std::vector<double> sums(plan.pairs.size(), 0.0);
    std::vector<size_t> direct;
    for (size_t p = 0; p < plan.pairs.size(); ++p) {
        const Cross_Plan::Tile_Pair& t = plan.pairs[p];
        if (!t.transformed) {
            direct.push_back(p);
            continue;
        }
        if (stop && stop()) return 0.0;
        sums[p] = transformed_tile_sum(plan.tiles_a[t.a], tb[t.b], tables, pixel, stop);
    }
    // The pairs of tiles summed pair by pair, in blocks of cells of the first tile on the threads
    // (a dense tile's pair with itself would keep one thread busy long after the others).
    constexpr size_t kBlock = 64;
    std::vector<std::pair<size_t, size_t>> blocks;  // (pair, first cell of the block)
    for (size_t p : direct)
        for (size_t first = 0; first < plan.tiles_a[plan.pairs[p].a].cells.size(); first += kBlock) blocks.emplace_back(p, first);
    std::vector<double> block_sums(blocks.size(), 0.0);
    std::vector<std::unique_ptr<Cell_Columns>> columns(tb.size());
    for (size_t p : direct)
        if (!columns[plan.pairs[p].b]) columns[plan.pairs[p].b] = std::make_unique<Cell_Columns>(tb[plan.pairs[p].b].cells, tables);
    // The first thread asks `stop` (the caller's hook need not be safe to call from several at
    // once); the others read its answer.
    std::atomic<bool> stopped{false};
    const int64_t n = static_cast<int64_t>(blocks.size());
#pragma omp parallel for schedule(dynamic, 1)
    for (int64_t k = 0; k < n; ++k) {
        if (stop && omp_get_thread_num() == 0 && stop()) stopped.store(true, std::memory_order_relaxed);
        if (stopped.load(std::memory_order_relaxed)) continue;
        const auto [p, first] = blocks[static_cast<size_t>(k)];
        const Cell_List& a = plan.tiles_a[plan.pairs[p].a].cells;
        double s = 0.0;
        for (size_t i = first; i < std::min(a.size(), first + kBlock); ++i)
            s += row_sum(*a[i], *columns[plan.pairs[p].b], tables);
        block_sums[static_cast<size_t>(k)] = s;
    }
    for (size_t k = 0; k < blocks.size(); ++k) sums[blocks[k].first] += block_sums[k];
    double total = 0.0;
    for (size_t p = 0; p < plan.pairs.size(); ++p) total += plan.pairs[p].weight * sums[p];
    return total;
}

double cross_sum(const Cell_List& A, const Cell_List& B, const Near_Tables& tables, double pixel, size_t grid_points,
                 Cell_Sum_Ways ways) {
    return planned_cross_sum(plan_cross_sum(A, B, tables, grid_points, ways), A, B, tables, pixel, {});
}

Cell_List cell_list(const std::vector<Current_Cell>& cells, size_t first, size_t end) {
    Cell_List list;
    list.reserve(end - first);
    for (size_t k = first; k < end; ++k) list.push_back(&cells[k]);
    return list;
}

}  // namespace

Cell_Sums cell_sum_inductance(const std::vector<Current_Cell>& cells, size_t bins,
                              const std::vector<std::pair<uint64_t, uint64_t>>& pairs, double pixel,
                              const std::function<bool()>& stop, size_t grid_points, Cell_Sum_Ways ways) {
    if (cells.empty() || !(pixel > 0)) return cell_sum_inductance_direct(cells, bins, pairs, pixel);
    const Near_Tables tables({&cells}, pixel);
    const Cell_List all = cell_list(cells, 0, cells.size());
    const Cross_Plan whole = plan_cross_sum(all, all, tables, grid_points, ways, stop);
    if (whole.stopped) {
        Cell_Sums out;
        out.stopped = true;
        return out;
    }
    if (whole.direct) return cell_sum_inductance_direct(cells, bins, pairs, pixel, stop);
    Cell_Sums out;
    out.total = planned_cross_sum(whole, all, all, tables, pixel, stop);
    out.stopped = stop && stop();
    if (out.stopped) return out;
    out.own.assign(bins, 0.0);
    out.pairs.assign(pairs.size(), 0.0);
    // Runs of cells of one bin; each bin's own sum and the asked pairs of bins, each a sum of its
    // own (by transforms where they pay).
    std::vector<std::pair<size_t, size_t>> runs;
    std::vector<int64_t> run_of_bin(bins, -1);
    for (size_t first = 0; first < cells.size();) {
        size_t end = first + 1;
        while (end < cells.size() && cells[end].bin == cells[first].bin) ++end;
        if (cells[first].bin < bins) run_of_bin[cells[first].bin] = static_cast<int64_t>(runs.size());
        runs.emplace_back(first, end);
        first = end;
    }
    std::vector<Cell_List> lists(runs.size());
    for (size_t r = 0; r < runs.size(); ++r) lists[r] = cell_list(cells, runs[r].first, runs[r].second);
    // Sums of bins and pairs: the large transforms one after another (each on all threads), the
    // others side by side.
    struct Job {
        size_t a, b;
        double* into;
    };
    std::vector<Job> jobs;
    std::vector<double> own(runs.size(), 0.0);
    // A conductor of one bin is its own sum; bins from `bins` on are not asked for.
    if (runs.size() == 1) own[0] = out.total;
    else
        for (size_t r = 0; r < runs.size(); ++r)
            if (cells[runs[r].first].bin < bins) jobs.push_back({r, r, &own[r]});
    for (size_t p = 0; p < pairs.size(); ++p) {
        const auto [i, j] = pairs[p];
        if (i >= bins || j >= bins || run_of_bin[i] < 0 || run_of_bin[j] < 0) continue;
        const size_t ri = static_cast<size_t>(std::min(run_of_bin[i], run_of_bin[j]));
        const size_t rj = static_cast<size_t>(std::max(run_of_bin[i], run_of_bin[j]));
        jobs.push_back({ri, rj, &out.pairs[p]});
    }
    auto list_b = [&](const Job& j) -> const Cell_List& { return j.a == j.b ? lists[j.a] : lists[j.b]; };
    std::vector<Job> small;
    std::vector<Cross_Plan> small_plans;
    for (const Job& j : jobs) {
        Cross_Plan plan = plan_cross_sum(lists[j.a], list_b(j), tables, grid_points, ways, stop);
        if (plan.stopped) {
            out.stopped = true;
            return out;
        }
        if (plan.direct || !plan.large) {
            small.push_back(j);
            small_plans.push_back(std::move(plan));
            continue;
        }
        if (stop && stop()) {
            out.stopped = true;
            return out;
        }
        *j.into = planned_cross_sum(plan, lists[j.a], list_b(j), tables, pixel, stop);
    }
    if (stop && stop()) {
        out.stopped = true;
        return out;
    }
    // The first thread asks `stop` between the small sums; the others read its answer.
    std::atomic<bool> stopped{false};
    const int64_t n = static_cast<int64_t>(small.size());
#pragma omp parallel for schedule(dynamic, 1)
    for (int64_t k = 0; k < n; ++k) {
        if (stop && omp_get_thread_num() == 0 && !stopped.load(std::memory_order_relaxed) && stop())
            stopped.store(true, std::memory_order_relaxed);
        if (stopped.load(std::memory_order_relaxed)) continue;
        const Job& j = small[static_cast<size_t>(k)];
        *j.into = planned_cross_sum(small_plans[static_cast<size_t>(k)], lists[j.a], list_b(j), tables, pixel, {});
    }
    if (stopped.load()) {
        out.stopped = true;
        return out;
    }
    for (size_t r = 0; r < runs.size(); ++r)
        if (cells[runs[r].first].bin < bins) out.own[cells[runs[r].first].bin] = own[r];
    return out;
}

Cell_Sum_Way cell_sum_way(const std::vector<Current_Cell>& cells, double pixel, size_t grid_points, Cell_Sum_Ways ways) {
    Cell_Sum_Way way;
    if (cells.empty() || !(pixel > 0)) return way;
    const Cell_List all = cell_list(cells, 0, cells.size());
    const Cross_Plan plan = plan_cross_sum(all, all, Near_Tables({&cells}, pixel), grid_points, ways);
    way.work = plan.work;
    if (plan.direct) return way;
    way.pair_by_pair = false;
    if (plan.tree_a) {
        way.far_field = true;
        for (const Far_Plan::Item& i : plan.far.items) ++(i.degree >= 0 ? way.moment_box_pairs : way.direct_box_pairs);
        way.transformed_box_pairs = plan.far.transformed.size();
        way.square = static_cast<size_t>(plan.tree_a->square);
        return way;
    }
    way.tiles = plan.tiles_a.size();
    for (const Cross_Plan::Tile_Pair& p : plan.pairs) ++(p.transformed ? way.transformed_tile_pairs : way.direct_tile_pairs);
    return way;
}

double cell_mutual_inductance(const std::vector<Current_Cell>& first, const std::vector<Current_Cell>& second,
                              double pixel, size_t grid_points, Cell_Sum_Ways ways) {
    if (first.empty() || second.empty() || !(pixel > 0)) return 0.0;
    const Near_Tables tables({&first, &second}, pixel);
    return cross_sum(cell_list(first, 0, first.size()), cell_list(second, 0, second.size()), tables, pixel, grid_points,
                     ways);
}

double cell_mutual_inductance_direct(const std::vector<Current_Cell>& first,
                                     const std::vector<Current_Cell>& second, double pixel) {
    if (first.empty() || second.empty() || !(pixel > 0)) return 0.0;
    const Near_Tables tables({&first, &second}, pixel);
    return direct_cross_sum(cell_list(first, 0, first.size()), cell_list(second, 0, second.size()), tables);
}
