// slab_table_generator: computes the flat box step's exit tables (walk_slab_step.h): the
// probability that Brownian motion from the centre of [-a, a]^2 x [-1, 1] leaves through the top
// or bottom, and the alias tables of a grid of 4096 cells on a quadrant of the top face and of a
// side face, each cell's probability its exact mass under the exit density there. Writes them as C++ initialisers, every float exact; the
// build runs it once and compiles the result into the walk.
//
//   slab_table_generator <output file>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "walk_slab_step.h"

namespace {

constexpr double pi = std::numbers::pi;
constexpr double a = slab_box_aspect;

// A density on a quadrant [0, X] x [0, Y] of a face, sum over i, j of
// c[i][j] cos(kx[i] x) cos(ky[j] y), with its masses in closed form.
//
// Top face z = 1: modes cos(alpha_m x) cos(alpha_n y), alpha_m = (2m + 1) pi / (2a), vanishing on
// the side walls; the harmonic extension of one mode from the top face is sinh(l (z + 1)) /
// sinh(2 l), l = sqrt(alpha_m^2 + alpha_n^2), which at the centre is 1 / (2 cosh l); with the
// modes normalised over [-a, a] (norm a), the density is sum of cos cos / (a^2 2 cosh l). Side
// face x = a: modes cos(alpha_n y) cos(beta_j z), beta_j = (2j + 1) pi / 2, extended by sinh(m (x +
// a)) / sinh(2 a m), m = sqrt(alpha_n^2 + beta_j^2): at the centre 1 / (2 cosh(a m)), norms a and 1.
// Terms fall like exp(-l) and exp(-a m); with 96 and 48 modes the first dropped one is below 1e-40
// and 1e-60 of the first.
struct Face_Density {
    std::vector<double> kx, ky;
    std::vector<std::vector<double>> c;
    double X, Y;

    double integral(double k, double u0, double u1) const { return (std::sin(k * u1) - std::sin(k * u0)) / k; }

    std::vector<double> weights_across_y(double y0, double y1) const {
        std::vector<double> w(kx.size(), 0.0);
        for (size_t i = 0; i < kx.size(); ++i)
            for (size_t j = 0; j < ky.size(); ++j) w[i] += c[i][j] * integral(ky[j], y0, y1);
        return w;
    }
    std::vector<double> weights_across_x(double x0, double x1) const {
        std::vector<double> w(ky.size(), 0.0);
        for (size_t j = 0; j < ky.size(); ++j)
            for (size_t i = 0; i < kx.size(); ++i) w[j] += c[i][j] * integral(kx[i], x0, x1);
        return w;
    }
    double mass(double x0, double x1, double y0, double y1) const {
        const std::vector<double> w = weights_across_y(y0, y1);
        double s = 0.0;
        for (size_t i = 0; i < kx.size(); ++i) s += w[i] * integral(kx[i], x0, x1);
        return s;
    }
    // The u in [u0, u1] at which the strip from u0 carries `target`, along wave numbers k with
    // weights w (safeguarded Newton: the mass grows with u, its derivative is the line density).
    static double split(const std::vector<double>& k, const std::vector<double>& w, double u0, double u1,
                        double target) {
        double lo = u0, hi = u1, u = 0.5 * (u0 + u1);
        for (int iter = 0; iter < 300; ++iter) {
            double f = -target, df = 0.0;
            for (size_t i = 0; i < k.size(); ++i) {
                f += w[i] * (std::sin(k[i] * u) - std::sin(k[i] * u0)) / k[i];
                df += w[i] * std::cos(k[i] * u);
            }
            if (f > 0) hi = u; else lo = u;
            double next = df > 0 ? u - f / df : 0.5 * (lo + hi);
            if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
            if (std::abs(next - u) <= 1e-16 * std::max(1.0, std::abs(u)) || hi - lo <= 1e-17) return next;
            u = next;
        }
        return u;
    }
    double split_x(double x0, double x1, double y0, double y1, double target) const {
        return split(kx, weights_across_y(y0, y1), x0, x1, target);
    }
    double split_y(double x0, double x1, double y0, double y1, double target) const {
        return split(ky, weights_across_x(x0, x1), y0, y1, target);
    }
};

Face_Density top_face() {
    Face_Density d;
    const int n = 96;
    for (int i = 0; i < n; ++i) d.kx.push_back((2 * i + 1) * pi / (2 * a));
    d.ky = d.kx;
    d.c.assign(n, std::vector<double>(n));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            d.c[i][j] = 1.0 / (a * a * 2.0 * std::cosh(std::hypot(d.kx[i], d.ky[j])));
    d.X = a;
    d.Y = 1.0 * a;
    return d;
}

Face_Density side_face() {
    Face_Density d;
    const int n = 48;
    for (int i = 0; i < n; ++i) d.kx.push_back((2 * i + 1) * pi / (2 * a));
    for (int j = 0; j < n; ++j) d.ky.push_back((2 * j + 1) * pi / 2);
    d.c.assign(n, std::vector<double>(n));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) d.c[i][j] = 1.0 / (a * 2.0 * std::cosh(a * std::hypot(d.kx[i], d.ky[j])));
    d.X = a;
    d.Y = 1.0;
    return d;
}

// The masses of a grid of columns x rows cells over the quadrant, row after row.
std::vector<double> grid_masses(const Face_Density& d, std::size_t columns, std::size_t rows) {
    std::vector<std::vector<double>> across(columns), up(rows);
    for (std::size_t i = 0; i < columns; ++i)
        for (double k : d.kx) across[i].push_back(d.integral(k, d.X * i / columns, d.X * (i + 1) / columns));
    for (std::size_t j = 0; j < rows; ++j)
        for (double k : d.ky) up[j].push_back(d.integral(k, d.Y * j / rows, d.Y * (j + 1) / rows));
    std::vector<double> m(columns * rows, 0.0);
    for (std::size_t j = 0; j < rows; ++j) {
        std::vector<double> w(d.kx.size(), 0.0);
        for (std::size_t p = 0; p < d.kx.size(); ++p)
            for (std::size_t q = 0; q < d.ky.size(); ++q) w[p] += d.c[p][q] * up[j][q];
        for (std::size_t i = 0; i < columns; ++i) {
            double s = 0.0;
            for (std::size_t p = 0; p < d.kx.size(); ++p) s += w[p] * across[i][p];
            m[j * columns + i] = s;
        }
    }
    return m;
}

// Vose's alias table of the masses m: cell k is kept with probability keep[k], else its alias
// is taken; every cell then comes with probability m / sum m, up to the float of `keep`.
std::array<Slab_Alias_Cell, slab_cells> alias_table(const std::vector<double>& m) {
    const std::size_t n = m.size();
    double total = 0.0;
    for (double v : m) total += v;
    std::vector<double> scaled(n);
    std::vector<std::size_t> small, large;
    for (std::size_t i = 0; i < n; ++i) {
        scaled[i] = m[i] * n / total;
        (scaled[i] < 1.0 ? small : large).push_back(i);
    }
    std::array<Slab_Alias_Cell, slab_cells> out{};
    for (std::size_t i = 0; i < n; ++i) out[i] = {1.0f, static_cast<uint32_t>(i)};
    while (!small.empty() && !large.empty()) {
        const std::size_t s = small.back(), l = large.back();
        small.pop_back();
        out[s] = {static_cast<float>(scaled[s]), static_cast<uint32_t>(l)};
        scaled[l] -= 1.0 - scaled[s];
        if (scaled[l] < 1.0) {
            large.pop_back();
            small.push_back(l);
        }
    }
    return out;
}

void write_cells(std::FILE* out, const std::array<Slab_Alias_Cell, slab_cells>& t) {
    std::fprintf(out, "{{\n");
    for (const Slab_Alias_Cell& c : t) std::fprintf(out, "{%af, %u},\n", static_cast<double>(c.keep), c.alias);
    std::fprintf(out, "}},\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: slab_table_generator <output file>\n");
        return 2;
    }
    const Face_Density top = top_face(), side = side_face();
    const double top_quadrant = top.mass(0, top.X, 0, top.Y), side_quadrant = side.mass(0, side.X, 0, side.Y);
    // Two faces of four quadrants each above and below, four side faces of four quadrants.
    const double z_faces = 8 * top_quadrant, sides = 16 * side_quadrant;
    if (!(std::abs(z_faces + sides - 1.0) < 1e-12)) {
        std::fprintf(stderr, "slab_table_generator: the exit masses sum to %.17g, not 1\n", z_faces + sides);
        return 1;
    }
    const auto top_cells = alias_table(grid_masses(top, slab_top_columns, slab_top_columns));
    const auto side_cells = alias_table(grid_masses(side, slab_side_columns, slab_side_rows));
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::fprintf(stderr, "Could not write %s\n", argv[1]);
        return 1;
    }
    std::fprintf(out, "// Written by slab_table_generator when building; not to be edited.\n");
    std::fprintf(out, "%a,\n", z_faces / (z_faces + sides));
    write_cells(out, top_cells);
    write_cells(out, side_cells);
    const bool ok = std::fclose(out) == 0;
    if (!ok) std::fprintf(stderr, "Could not write %s\n", argv[1]);
    return ok ? 0 : 1;
}
