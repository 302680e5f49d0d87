#include "inductance_cells.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <mutex>
#include <numbers>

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
    // A pair at exactly the near distance takes the filaments however its centres round.
    if (r2 >= near * near * (1 - 1e-9)) {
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

Cell_Sums cell_sum_inductance_direct(const std::vector<Current_Cell>& cells, size_t bins,
                                     const std::vector<std::pair<uint64_t, uint64_t>>& pairs, double pixel,
                                     const std::function<bool()>& stop) {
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
    // One thread at a time asks `stop` (the caller's hook need not be safe to call at once from
    // several); the others read the answer.
    std::atomic<bool> stopped{false};
    std::mutex asking;
    auto block = [&](int64_t ri, int64_t rj) {
        const auto [fi, ei] = runs[static_cast<size_t>(ri)];
        const auto [fj, ej] = runs[static_cast<size_t>(rj)];
        double sum = 0.0;
        for (size_t a = fi; a < ei; ++a) {
            if ((a - fi) % 64 == 0) {
                if (stop && asking.try_lock()) {
                    if (stop()) stopped.store(true, std::memory_order_relaxed);
                    asking.unlock();
                }
                if (stopped.load(std::memory_order_relaxed)) break;
            }
            for (size_t b = fj; b < ej; ++b) sum += pair_term(cells[a], cells[b], table, pixel);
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

// Grids of more points than this are not transformed (three such grids of complex values take
// 200 MB): the sum is then taken pair by pair.
constexpr size_t kMaxTransformPoints = size_t{1} << 22;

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
    // The forward transform of the n values `stride` apart from `a`, in place; `scratch` holds n.
    void forward(Complex* a, size_t stride, Complex* scratch) const {
        for (size_t i = 0; i < n_; ++i) scratch[reversed_[i]] = a[i * stride];
        for (size_t len = 2; len <= n_; len <<= 1) {
            const size_t half = len / 2, step = n_ / len;
            for (size_t i = 0; i < n_; i += len)
                for (size_t j = 0; j < half; ++j) {
                    const Complex w = roots_[j * step], v0 = scratch[i + j + half];
                    // The product written out: std::complex's guards for infinities cost more than the sum.
                    const Complex v(v0.real() * w.real() - v0.imag() * w.imag(), v0.real() * w.imag() + v0.imag() * w.real());
                    const Complex u = scratch[i + j];
                    scratch[i + j] = u + v;
                    scratch[i + j + half] = u - v;
                }
        }
        for (size_t i = 0; i < n_; ++i) a[i * stride] = scratch[i];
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
        const int64_t rows = static_cast<int64_t>(ny), columns = static_cast<int64_t>(nx);
#pragma omp parallel
        {
            std::vector<Complex> scratch(std::max(nx, ny));
#pragma omp for schedule(static)
            for (int64_t y = 0; y < rows; ++y) {
                Complex* row = v.data() + static_cast<size_t>(y) * nx;
                if (std::any_of(row, row + nx, [](const Complex& c) { return c != Complex{}; }))
                    along_x.forward(row, 1, scratch.data());
            }
#pragma omp for schedule(static)
            for (int64_t x = 0; x < columns; ++x) along_y.forward(v.data() + x, nx, scratch.data());
        }
    }
};

// The least power of two not below n; 0 when it does not fit in size_t.
size_t power_of_two_from(size_t n) {
    size_t p = 1;
    while (p < n && p != 0) p <<= 1;
    return p;
}

double axis(const V3d& v, int k) { return k == 0 ? v.x : k == 1 ? v.y : v.z; }

// Cells of one height and one size: one grid of the sum.
struct Cell_Layer {
    double z = 0.0;
    V3d size;
    std::vector<const Current_Cell*> cells;
};

std::vector<Cell_Layer> cell_layers(const Cell_List& list, double pixel) {
    std::vector<Cell_Layer> layers;
    for (const Current_Cell* c : list) {
        auto same = [&](const Cell_Layer& l) { return std::fabs(l.z - c->centre.z) <= 1e-9 * pixel && same_size(l.size, c->size); };
        auto it = std::find_if(layers.begin(), layers.end(), same);
        if (it == layers.end()) it = layers.insert(layers.end(), Cell_Layer{c->centre.z, c->size, {}});
        it->cells.push_back(c);
    }
    return layers;
}

// The pixel column or row of a cell centre, when it lies on the pixel grid (within rounding).
bool grid_index(double centre, double pixel, int64_t& index) {
    const double q = centre / pixel - 0.5, n = std::round(q);
    if (!(std::fabs(q - n) <= 1e-6) || std::fabs(n) > 1e9) return false;
    index = static_cast<int64_t>(n);
    return true;
}

// The pixel columns and rows that the cells of two lists span, and the transform's grid: false
// when a cell lies off the pixel grid.
struct Grid_Span {
    int64_t x0 = INT64_MAX, x1 = INT64_MIN, y0 = INT64_MAX, y1 = INT64_MIN;
    size_t w = 0, h = 0, nx = 0, ny = 0;
    // The grid's points; SIZE_MAX when their number does not fit in size_t (cells 2^32 pixels
    // apart both ways wrapped nx * ny round to 0).
    size_t points() const {
        if (nx == 0 || ny == 0 || ny > std::numeric_limits<size_t>::max() / nx) return std::numeric_limits<size_t>::max();
        return nx * ny;
    }
};

bool grid_span(const Cell_List& A, const Cell_List& B, double pixel, Grid_Span& g) {
    for (const Cell_List* list : {&A, &B})
        for (const Current_Cell* c : *list) {
            int64_t i = 0, j = 0;
            if (!grid_index(c->centre.x, pixel, i) || !grid_index(c->centre.y, pixel, j)) return false;
            g.x0 = std::min(g.x0, i), g.x1 = std::max(g.x1, i), g.y0 = std::min(g.y0, j), g.y1 = std::max(g.y1, j);
        }
    if (A.empty() || B.empty()) return true;
    g.w = static_cast<size_t>(g.x1 - g.x0 + 1), g.h = static_cast<size_t>(g.y1 - g.y0 + 1);
    g.nx = power_of_two_from(2 * g.w - 1), g.ny = power_of_two_from(2 * g.h - 1);
    return true;
}

// The sum over every cell a of A and b of B of pair_term(a, b), taken as a correlation of the
// cells' currents on the pixel grid with one kernel per pair of layers and current axis: the
// kernel at an offset is pair_term of two cells of those layers at that offset carrying unit
// currents along the axis, so that the value is the pair-by-pair sum's up to rounding. The
// cells lie on the grid of `span`.
double transformed_cross_sum(const Cell_List& A, const Cell_List& B, const Grid_Span& span, const Near_Table& table,
                             double pixel, const std::function<bool()>& stop = {}) {
    if (A.empty() || B.empty()) return 0.0;
    auto stopped = [&] { return stop && stop(); };
    const size_t w = span.w, h = span.h, nx = span.nx, ny = span.ny;
    const int64_t x0 = span.x0, y0 = span.y0;
    const Fft along_x(nx), along_y(ny);
    const bool same_list = &A == &B;
    const std::vector<Cell_Layer> layers_a = cell_layers(A, pixel);
    const std::vector<Cell_Layer> layers_b = same_list ? layers_a : cell_layers(B, pixel);
    auto currents = [&](const Cell_Layer& l, int k, Grid& g) {
        std::fill(g.v.begin(), g.v.end(), Complex{});
        bool any = false;
        for (const Current_Cell* c : l.cells) {
            int64_t i = 0, j = 0;
            grid_index(c->centre.x, pixel, i);
            grid_index(c->centre.y, pixel, j);
            const double I = axis(c->current, k);
            g.v[static_cast<size_t>(j - y0) * nx + static_cast<size_t>(i - x0)] += I;
            any = any || I != 0;
        }
        if (any) g.transform(along_x, along_y);
        return any;
    };
    Grid fa(nx, ny), fb(same_list ? 1 : nx, same_list ? 1 : ny), kernel(nx, ny);
    const int64_t W = static_cast<int64_t>(w), H = static_cast<int64_t>(h);
    std::vector<double> row_sums(ny);
    double total = 0.0;
    for (int k = 0; k < 3; ++k)
        for (size_t la = 0; la < layers_a.size(); ++la) {
            if (stopped() || !currents(layers_a[la], k, fa)) continue;
            for (size_t lb = 0; lb < layers_b.size(); ++lb) {
                if (stopped()) break;
                const Grid* gb = &fa;
                if (!same_list || lb != la) {
                    if (same_list) fb = Grid(nx, ny);
                    if (!currents(layers_b[lb], k, fb)) continue;
                    gb = &fb;
                }
                // The kernel at every offset of a cell of B from one of A, wrapped onto the grid.
                Current_Cell a{V3d(0, 0, layers_a[la].z), V3d{}, layers_a[la].size, 0};
                Current_Cell b{V3d(0, 0, layers_b[lb].z), V3d{}, layers_b[lb].size, 0};
                (k == 0 ? a.current.x : k == 1 ? a.current.y : a.current.z) = 1.0;
                (k == 0 ? b.current.x : k == 1 ? b.current.y : b.current.z) = 1.0;
                std::fill(kernel.v.begin(), kernel.v.end(), Complex{});
#pragma omp parallel for schedule(static)
                for (int64_t dy = -(H - 1); dy <= H - 1; ++dy) {
                    Current_Cell at = b;
                    at.centre.y = static_cast<double>(dy) * pixel;
                    const size_t row = static_cast<size_t>(dy < 0 ? dy + static_cast<int64_t>(ny) : dy) * nx;
                    for (int64_t dx = -(W - 1); dx <= W - 1; ++dx) {
                        at.centre.x = static_cast<double>(dx) * pixel;
                        kernel.v[row + static_cast<size_t>(dx < 0 ? dx + static_cast<int64_t>(nx) : dx)] =
                            pair_term(a, at, table, pixel);
                    }
                }
                kernel.transform(along_x, along_y);
                // Parseval: the sum over b of B(b) (A correlated with the kernel)(b) is the mean
                // over the frequencies of A's transform times the kernel's times B's conjugate.
                const int64_t rows = static_cast<int64_t>(ny);
#pragma omp parallel for schedule(static)
                for (int64_t y = 0; y < rows; ++y) {
                    double s = 0.0;
                    for (size_t x = 0; x < nx; ++x) {
                        const size_t f = static_cast<size_t>(y) * nx + x;
                        const Complex p = fa.v[f] * std::conj(gb->v[f]);
                        s += p.real() * kernel.v[f].real() - p.imag() * kernel.v[f].imag();
                    }
                    row_sums[static_cast<size_t>(y)] = s;
                }
                for (double s : row_sums) total += s;
            }
        }
    return total / static_cast<double>(nx * ny);
}

// The sum over every cell of A with every cell of B, pair by pair, blocks of A on the threads and
// their sums added in block order.
double direct_cross_sum(const Cell_List& A, const Cell_List& B, const Near_Table& table, double pixel) {
    constexpr size_t kBlock = 64;
    const size_t blocks = (A.size() + kBlock - 1) / kBlock;
    std::vector<double> sums(blocks, 0.0);
    const int64_t n = static_cast<int64_t>(blocks);
#pragma omp parallel for schedule(dynamic, 1) if (A.size() * B.size() > (size_t{1} << 16))
    for (int64_t k = 0; k < n; ++k) {
        const size_t begin = static_cast<size_t>(k) * kBlock, end = std::min(A.size(), begin + kBlock);
        double s = 0.0;
        for (size_t a = begin; a < end; ++a)
            for (const Current_Cell* b : B) s += pair_term(*A[a], *b, table, pixel);
        sums[static_cast<size_t>(k)] = s;
    }
    double total = 0.0;
    for (double s : sums) total += s;
    return total;
}

// How a sum is taken: pair by pair, or transformed on one thread or on all.
enum class Sum_Way { direct, transform, parallel_transform };

// The transform pays where the pairs outnumber the grid's points times the depth of its
// transforms; a grid of more than 64 k points is worth the threads.
Sum_Way sum_way(const Cell_List& A, const Cell_List& B, double pixel, Grid_Span& span) {
    const double pairs = static_cast<double>(A.size()) * static_cast<double>(B.size());
    if (pairs < 65536.0 || !grid_span(A, B, pixel, span) || span.points() > kMaxTransformPoints) return Sum_Way::direct;
    const double points = static_cast<double>(span.points());
    if (pairs < points * std::log2(points)) return Sum_Way::direct;
    return points > 65536.0 ? Sum_Way::parallel_transform : Sum_Way::transform;
}

double cross_sum(const Cell_List& A, const Cell_List& B, const Near_Table& table, double pixel) {
    Grid_Span span;
    if (sum_way(A, B, pixel, span) == Sum_Way::direct) return direct_cross_sum(A, B, table, pixel);
    return transformed_cross_sum(A, B, span, table, pixel);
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
                              const std::function<bool()>& stop) {
    if (cells.empty() || !(pixel > 0)) return cell_sum_inductance_direct(cells, bins, pairs, pixel);
    const Near_Table table(cells[cells.size() / 2].size, pixel);
    const Cell_List all = cell_list(cells, 0, cells.size());
    Grid_Span span;
    if (sum_way(all, all, pixel, span) == Sum_Way::direct) return cell_sum_inductance_direct(cells, bins, pairs, pixel, stop);
    const double total = transformed_cross_sum(all, all, span, table, pixel, stop);
    Cell_Sums out;
    out.total = total;
    out.stopped = stop && stop();
    if (out.stopped) return out;
    out.own.assign(bins, 0.0);
    out.pairs.assign(pairs.size(), 0.0);
    // Runs of cells of one bin; each bin's own sum and the asked pairs of bins, each a sum of its
    // own (a transform where it pays).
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
    for (size_t r = 0; r < runs.size(); ++r) jobs.push_back({r, r, &own[r]});
    for (size_t p = 0; p < pairs.size(); ++p) {
        const auto [i, j] = pairs[p];
        if (i >= bins || j >= bins || run_of_bin[i] < 0 || run_of_bin[j] < 0) continue;
        const size_t ri = static_cast<size_t>(std::min(run_of_bin[i], run_of_bin[j]));
        const size_t rj = static_cast<size_t>(std::max(run_of_bin[i], run_of_bin[j]));
        jobs.push_back({ri, rj, &out.pairs[p]});
    }
    std::vector<Job> large, small;
    for (const Job& j : jobs) {
        Grid_Span s;
        (sum_way(lists[j.a], lists[j.b], pixel, s) == Sum_Way::parallel_transform ? large : small).push_back(j);
    }
    for (const Job& j : large) {
        if (stop && stop()) {
            out.stopped = true;
            return out;
        }
        *j.into = cross_sum(lists[j.a], lists[j.b], table, pixel);
    }
    const int64_t n = static_cast<int64_t>(small.size());
#pragma omp parallel for schedule(dynamic, 1)
    for (int64_t k = 0; k < n; ++k) {
        const Job& j = small[static_cast<size_t>(k)];
        *j.into = cross_sum(lists[j.a], lists[j.b], table, pixel);
    }
    for (size_t r = 0; r < runs.size(); ++r)
        if (cells[runs[r].first].bin < bins) out.own[cells[runs[r].first].bin] = own[r];
    return out;
}

double cell_mutual_inductance(const std::vector<Current_Cell>& first, const std::vector<Current_Cell>& second,
                              double pixel) {
    if (first.empty() || second.empty() || !(pixel > 0)) return 0.0;
    const Near_Table table(first[first.size() / 2].size, pixel);
    const Cell_List a = cell_list(first, 0, first.size()), b = cell_list(second, 0, second.size());
    Grid_Span span;
    if (sum_way(a, b, pixel, span) == Sum_Way::direct) return direct_cross_sum(a, b, table, pixel);
    return transformed_cross_sum(a, b, span, table, pixel);
}

double cell_mutual_inductance_direct(const std::vector<Current_Cell>& first,
                                     const std::vector<Current_Cell>& second, double pixel) {
    if (first.empty() || second.empty() || !(pixel > 0)) return 0.0;
    const Near_Table table(first[first.size() / 2].size, pixel);
    return direct_cross_sum(cell_list(first, 0, first.size()), cell_list(second, 0, second.size()), table, pixel);
}
