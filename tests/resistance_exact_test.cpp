// Resistance extraction against an exact solution of the same pixel grid: the conductance
// matrix of the free pixels (a step in a layer 1 / sheet resistance, a step between layers half
// a pixel of each) solved directly with a banded Cholesky factorisation, the resistance being
// 1 / the current leaving the high terminal. Shapes whose terminals lie close together on the
// board but far apart along the conductor are the ones that cuts across the board get wrong.
#include <gtest/gtest.h>
#include "debug_output.h"

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "resistance.h"
#include "resistance_pcg.h"

namespace {

struct Board {
    int32_t w, h;
    std::vector<std::vector<int32_t>> layers;  // electrode number per pixel, per layer
    std::vector<float> sheet;                  // ohms per square, per layer
    std::vector<V3i> low, high;                // terminal pixels

    Board(int32_t w_, int32_t h_, int32_t n = 1) : w(w_), h(h_), layers(n, std::vector<int32_t>(size_t(w_) * h_, 0)) {
        sheet.assign(n, 1.0f);
    }
    void rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t z = 0, int32_t value = 1) {
        for (int32_t y = std::max(0, y0); y <= std::min(h - 1, y1); ++y)
            for (int32_t x = std::max(0, x0); x <= std::min(w - 1, x1); ++x) layers[z][size_t(x) + size_t(w) * y] = value;
    }
    bool at(int32_t x, int32_t y, int32_t z) const {
        return x >= 0 && y >= 0 && x < w && y < h && z >= 0 && z < int32_t(layers.size()) &&
               layers[z][size_t(x) + size_t(w) * y] == 1;
    }
    void column(std::vector<V3i>& list, int32_t x, int32_t y0, int32_t y1, int32_t z = 0) const {
        for (int32_t y = y0; y <= y1; ++y)
            if (at(x, y, z)) list.emplace_back(x, y, z);
    }
    void row(std::vector<V3i>& list, int32_t y, int32_t x0, int32_t x1, int32_t z = 0) const {
        for (int32_t x = x0; x <= x1; ++x)
            if (at(x, y, z)) list.emplace_back(x, y, z);
    }
};

// Exact resistance of the pixel grid between the terminal pixels.
double exact_resistance(const Board& b) {
    const int32_t n_layers = int32_t(b.layers.size());
    // 0 free, 1 low, 2 high.
    std::map<std::tuple<int32_t, int32_t, int32_t>, int> role;
    for (const V3i& p : b.low) role[{p.x, p.y, p.z}] = 1;
    for (const V3i& p : b.high) role[{p.x, p.y, p.z}] = 2;
    auto role_of = [&](int32_t x, int32_t y, int32_t z) {
        auto it = role.find({x, y, z});
        return it == role.end() ? 0 : it->second;
    };
    auto g = [&](int32_t z, int32_t nz) {
        return z == nz ? 1.0 / b.sheet[z] : 2.0 / (double(b.sheet[z]) + double(b.sheet[nz]));
    };
    // Unknowns numbered row by row, layers innermost: neighbours lie at most w * layers apart.
    std::vector<int64_t> id(size_t(b.w) * b.h * n_layers, -1);
    auto key = [&](int32_t x, int32_t y, int32_t z) { return (int64_t(y) * b.w + x) * n_layers + z; };
    int64_t n = 0;
    for (int32_t y = 0; y < b.h; ++y)
        for (int32_t x = 0; x < b.w; ++x)
            for (int32_t z = 0; z < n_layers; ++z)
                if (b.at(x, y, z) && role_of(x, y, z) == 0) id[key(x, y, z)] = n++;
    const int64_t band = int64_t(b.w) * n_layers;
    // Lower band storage: L[i][i - j] for j in i - band .. i.
    std::vector<double> a(size_t(n) * (band + 1), 0.0), rhs(n, 0.0);
    auto A = [&](int64_t i, int64_t j) -> double& { return a[size_t(i) * (band + 1) + (i - j)]; };
    const int dx[6] = {-1, 1, 0, 0, 0, 0}, dy[6] = {0, 0, -1, 1, 0, 0}, dz[6] = {0, 0, 0, 0, -1, 1};
    for (int32_t y = 0; y < b.h; ++y)
        for (int32_t x = 0; x < b.w; ++x)
            for (int32_t z = 0; z < n_layers; ++z) {
                const int64_t i = id[key(x, y, z)];
                if (i < 0) continue;
                for (int k = 0; k < 6; ++k) {
                    const int32_t nx = x + dx[k], ny = y + dy[k], nz = z + dz[k];
                    if (!b.at(nx, ny, nz)) continue;
                    const double c = g(z, nz);
                    A(i, i) += c;
                    const int64_t j = id[key(nx, ny, nz)];
                    if (j >= 0 && j < i) A(i, j) -= c;
                    if (j < 0 && role_of(nx, ny, nz) == 2) rhs[i] += c;
                }
            }
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t j = std::max<int64_t>(0, i - band); j <= i; ++j) {
            double s = A(i, j);
            for (int64_t k = std::max<int64_t>(0, i - band); k < j; ++k)
                if (j - k <= band) s -= A(i, k) * A(j, k);
            if (i == j)
                A(i, i) = std::sqrt(s);
            else
                A(i, j) = s / A(j, j);
        }
    }
    std::vector<double> v(rhs);
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t k = std::max<int64_t>(0, i - band); k < i; ++k) v[i] -= A(i, k) * v[k];
        v[i] /= A(i, i);
    }
    for (int64_t i = n; i-- > 0;) {
        for (int64_t k = i + 1; k <= std::min(n - 1, i + band); ++k) v[i] -= A(k, i) * v[k];
        v[i] /= A(i, i);
    }
    double current = 0.0;
    for (const V3i& p : b.high)
        for (int k = 0; k < 6; ++k) {
            const int32_t nx = p.x + dx[k], ny = p.y + dy[k], nz = p.z + dz[k];
            if (!b.at(nx, ny, nz) || role_of(nx, ny, nz) == 2) continue;
            const int64_t j = id[key(nx, ny, nz)];
            current += g(p.z, nz) * (1.0 - (j >= 0 ? v[j] : 0.0));
        }
    return 1.0 / current;
}

Resistance_Inputs inputs_of(const Board& b) {
    Resistance_Inputs in;
    for (size_t z = 0; z < b.layers.size(); ++z) in.maps.push_back({b.w, b.h, b.layers[z], double(b.sheet[z])});
    in.one_sheet_resistance = b.layers.size() == 1 && b.sheet[0] == 1.0f;
    in.x_min = 0.0;
    in.x_max = b.w;
    in.y_min = 0.0;
    in.y_max = b.h;
    in.electrode_name = "T";
    in.seed_pixel = b.low.front();
    // Pixel centres as board positions (x from column 0, y up from the bottom row).
    for (const V3i& p : b.low) in.endpoints_low.emplace_back(p.x + 0.5, b.h - p.y - 0.5, p.z);
    for (const V3i& p : b.high) in.endpoints_high.emplace_back(p.x + 0.5, b.h - p.y - 0.5, p.z);
    return in;
}

Board straight() {
    Board b(64, 64);
    b.rect(4, 28, 59, 33);
    b.column(b.low, 4, 28, 33);
    b.column(b.high, 59, 28, 33);
    return b;
}

Board l_shape() {
    Board b(64, 64);
    b.rect(4, 4, 40, 9);
    b.rect(35, 4, 40, 59);
    b.column(b.low, 4, 4, 9);
    b.row(b.high, 59, 35, 40);
    return b;
}

Board z_shape() {
    Board b(64, 64);
    b.rect(4, 4, 30, 9);
    b.rect(25, 4, 30, 50);
    b.rect(25, 45, 59, 50);
    b.column(b.low, 4, 4, 9);
    b.column(b.high, 59, 45, 50);
    return b;
}

Board hairpin() {
    // Two arms two pixels apart, joined at the far end; both terminals at the near end.
    Board b(64, 64);
    b.rect(4, 20, 59, 23);
    b.rect(4, 26, 59, 29);
    b.rect(56, 20, 59, 29);
    b.column(b.low, 4, 20, 23);
    b.column(b.high, 4, 26, 29);
    return b;
}

Board ring_with_gap() {
    Board b(64, 64);
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            const double r = std::hypot(x - 32.0, y - 32.0);
            if (r <= 26.0 && r >= 18.0 && !(x >= 30 && x <= 33 && y > 32)) b.rect(x, y, x, y);
        }
    b.column(b.low, 29, 33, 63);
    b.column(b.high, 34, 33, 63);
    return b;
}

Board spiral() {
    // A square spiral three pixels wide with two-pixel gaps.
    Board b(64, 64);
    std::vector<std::pair<int32_t, int32_t>> pts = {{4, 4}, {59, 4}, {59, 59}, {4, 59}, {4, 9}, {54, 9}, {54, 54},
                                                    {9, 54}, {9, 14}, {49, 14}, {49, 49}, {14, 49}, {14, 19}, {44, 19},
                                                    {44, 44}, {19, 44}, {19, 24}};
    for (size_t k = 0; k + 1 < pts.size(); ++k) {
        const auto [x0, y0] = pts[k];
        const auto [x1, y1] = pts[k + 1];
        b.rect(std::min(x0, x1) - 1, std::min(y0, y1) - 1, std::max(x0, x1) + 1, std::max(y0, y1) + 1);
    }
    b.column(b.low, 3, 3, 5);
    b.row(b.high, 25, 18, 20);
    return b;
}

Board pad_and_trace() {
    Board b(64, 64);
    b.rect(4, 20, 27, 43);
    b.rect(28, 30, 59, 33);
    b.low.emplace_back(4, 20, 0);  // a single pixel in the pad's far corner
    b.column(b.high, 59, 30, 33);
    return b;
}

Board pour_and_trace() {
    Board b(80, 80);
    b.rect(2, 2, 50, 77);
    b.rect(51, 38, 77, 41);
    for (int32_t y = 9; y <= 11; ++y) b.row(b.low, y, 9, 11);  // a via's 3 x 3 footprint in the pour
    b.column(b.high, 77, 38, 41);
    return b;
}

Board two_layers() {
    // A trace changes layer through a 2 x 2 overlap; the layers' sheet resistances differ.
    Board b(64, 64, 2);
    b.sheet = {0.5f, 1.5f};
    b.rect(4, 30, 33, 31, 0);
    b.rect(32, 30, 59, 31, 1);
    b.column(b.low, 4, 30, 31, 0);
    b.column(b.high, 59, 30, 31, 1);
    return b;
}

struct Shape {
    const char* name;
    Board (*make)();
};

}  // namespace

TEST(ResistanceExact, ShapesAgreeWithADirectSolveOfTheirPixelGrid) {
    const Shape shapes[] = {{"straight", straight},         {"L", l_shape},           {"Z", z_shape},
                            {"hairpin", hairpin},           {"ring with gap", ring_with_gap}, {"spiral", spiral},
                            {"pad and trace", pad_and_trace}, {"pour and trace", pour_and_trace},
                            {"two layers", two_layers}};
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.name);
        const Board b = s.make();
        ASSERT_FALSE(b.low.empty());
        ASSERT_FALSE(b.high.empty());
        const double exact = exact_resistance(b);
        Resistance job;
        Verbose_Output_Scope verbose;  // the convergence line is a developer line
        testing::internal::CaptureStdout();
        const double r = job.calculate_resistance(inputs_of(b), false, true);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("converged at i: "), std::string::npos) << out;
        EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
        // The solve stops when the unbalanced current is a millionth of the terminal current.
        EXPECT_NEAR(r, exact, 1e-4 * exact) << s.name << ": exact " << exact;
        EXPECT_DOUBLE_EQ(job.first_estimate, job.second_estimate);
        EXPECT_TRUE(job.computed);
    }
}

TEST(ResistanceExact, OneThreadAndManyGiveTheSameResult) {
    const Board b = pour_and_trace();
    Conductor_Masks masks(1, std::vector<bool>(size_t(b.w) * b.h));
    for (size_t i = 0; i < masks[0].size(); ++i) masks[0][i] = b.layers[0][i] == 1;
    const Role_Grid roles = build_roles(masks, b.w, b.h, b.low, b.high, b.low.front(), b.high.front());
    double results[2];
    for (int k = 0; k < 2; ++k) {
        Terminal_Potential_Solver solver(masks, {1.0f}, b.w, b.h, roles);
        solver.set_threads(k == 0 ? 1 : 4);
        Potential_Grid v(1, std::vector<float>(masks[0].size(), 0.5f));
        const Terminal_Solve_Result res = solver.solve(v, 1e-9, 10000, [](int64_t, double) { return true; });
        ASSERT_TRUE(res.converged);
        // The currents of both terminals agree once converged.
        EXPECT_NEAR(res.current_high, res.current_low, 1e-8 * res.current_high);
        // The potentials written back give the same currents.
        EXPECT_NEAR(solver.measure(v).resistance, res.resistance, 1e-5 * res.resistance);
        results[k] = res.resistance;
    }
    EXPECT_NEAR(results[0], results[1], 1e-8 * results[0]);
    EXPECT_NEAR(results[0], exact_resistance(b), 1e-6 * results[0]);
}

TEST(ResistanceExact, TerminalsOnSeparateConductorsCarryNoCurrent) {
    Board b(40, 20);
    b.rect(2, 5, 15, 10);
    b.rect(20, 5, 37, 10);
    b.column(b.low, 2, 5, 10);
    b.column(b.high, 37, 5, 10);
    Conductor_Masks masks(1, std::vector<bool>(size_t(b.w) * b.h));
    for (size_t i = 0; i < masks[0].size(); ++i) masks[0][i] = b.layers[0][i] == 1;
    Terminal_Potential_Solver solver(masks, {1.0f}, b.w, b.h,
                                     build_roles(masks, b.w, b.h, b.low, b.high, b.low.front(), b.high.front()));
    Potential_Grid v(1, std::vector<float>(masks[0].size(), 0.5f));
    const Terminal_Solve_Result res = solver.solve(v, 1e-6, 1000, [](int64_t, double) { return true; });
    EXPECT_TRUE(res.converged);
    EXPECT_EQ(res.resistance, no_current_resistance);
    // Each half settles at its own terminal's potential.
    EXPECT_NEAR(v[0][size_t(10) + size_t(b.w) * 7], 0.0f, 1e-6);
    EXPECT_NEAR(v[0][size_t(30) + size_t(b.w) * 7], 1.0f, 1e-6);
}
