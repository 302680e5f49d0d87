// walk_table_generator: computes the walk's transition cell table (the 4096 equal-probability
// cells of a cube face quadrant under the first-exit density of Brownian motion from the
// centre) and writes it as C++ initialisers, one cell a line, every float exact. The build runs
// it once and compiles the result into the walk, so that no run computes the table.
//
//   walk_table_generator <output file>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "walk_random.h"

namespace {

constexpr double pi = std::numbers::pi;

// The first-exit density of Brownian motion from the centre of [-1,1]^3 on the face z = 1 is
//   h(x, y) = sum over odd m, n of cos(m pi x / 2) cos(n pi y / 2) / (2 cosh(pi sqrt(m^2 + n^2) / 2)).
// The coefficients fall like exp(-pi sqrt(m^2 + n^2) / 2); with m, n up to 31 the first dropped
// term is below 1e-21 of the leading one.
constexpr int series_terms = 16;  // odd m = 1, 3, ..., 31

class Exit_Density_Integrator {
public:
    Exit_Density_Integrator() {
        for (int i = 0; i < series_terms; ++i) {
            const double m = 2 * i + 1;
            wave_number_[i] = m * pi / 2;
            for (int j = 0; j < series_terms; ++j) {
                const double n = 2 * j + 1;
                coef_[i][j] = 1.0 / (2.0 * std::cosh(pi * std::sqrt(m * m + n * n) / 2.0));
            }
        }
    }

    // Probability of the rectangle [x0,x1] x [y0,y1] of the face (closed-form antiderivative of
    // each series term). The coefficients are symmetric, so swapping the x and y ranges gives
    // the same mass; split_y relies on that.
    double mass(double x0, double x1, double y0, double y1) const {
        double a[series_terms];
        weights_along_other_axis(y0, y1, a);
        double sum = 0.0;
        for (int i = 0; i < series_terms; ++i) sum += a[i] * cos_integral(i, x0, x1);
        return sum;
    }

    // The x in [x0, x1] at which [x0, x] x [y0, y1] carries probability `target`.
    double split_x(double x0, double x1, double y0, double y1, double target) const {
        double a[series_terms];
        weights_along_other_axis(y0, y1, a);
        double lo = x0, hi = x1, x = 0.5 * (x0 + x1);
        // Safeguarded Newton: the cumulative mass is increasing in x, its derivative is the
        // strip's line density, which only vanishes at the face edge x = 1.
        for (int iter = 0; iter < 200; ++iter) {
            double f = -target, df = 0.0;
            for (int i = 0; i < series_terms; ++i) {
                f += a[i] * cos_integral(i, x0, x);
                df += a[i] * std::cos(wave_number_[i] * x);
            }
            if (f > 0) hi = x; else lo = x;
            double next = (df > 0) ? x - f / df : 0.5 * (lo + hi);
            if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
            if (std::abs(next - x) <= 1e-16 * std::max(1.0, std::abs(x)) || hi - lo <= 1e-17) return next;
            x = next;
        }
        return x;
    }

    double split_y(double x0, double x1, double y0, double y1, double target) const {
        return split_x(y0, y1, x0, x1, target);
    }

private:
    double cos_integral(int i, double a, double b) const {
        const double k = wave_number_[i];
        return (std::sin(k * b) - std::sin(k * a)) / k;
    }

    // a[i] = sum over n of coef[i][n] * integral of cos(n pi y / 2) over [y0, y1].
    void weights_along_other_axis(double y0, double y1, double* a) const {
        double yint[series_terms];
        for (int j = 0; j < series_terms; ++j) yint[j] = cos_integral(j, y0, y1);
        for (int i = 0; i < series_terms; ++i) {
            double s = 0.0;
            for (int j = 0; j < series_terms; ++j) s += coef_[i][j] * yint[j];
            a[i] = s;
        }
    }

    double wave_number_[series_terms];
    double coef_[series_terms][series_terms];
};

struct Cell_Builder {
    const Exit_Density_Integrator& density;
    Transition_Cell_Table& out;
    std::size_t next = 0;

    // Depth-first: the base-4 digits of a cell index, most significant first, name the child
    // taken at each level.
    void split(double x0, double x1, double y0, double y1, double node_mass, int levels_left) {
        if (levels_left == 0) {
            out[next++] = {static_cast<float>(x0), static_cast<float>(x1), static_cast<float>(y0),
                           static_cast<float>(y1)};
            return;
        }
        const double half = node_mass / 2, quarter = node_mass / 4;
        const double xs = density.split_x(x0, x1, y0, y1, half);
        const double ys_low = density.split_y(x0, xs, y0, y1, quarter);
        const double ys_high = density.split_y(xs, x1, y0, y1, quarter);
        split(x0, xs, y0, ys_low, quarter, levels_left - 1);
        split(x0, xs, ys_low, y1, quarter, levels_left - 1);
        split(xs, x1, y0, ys_high, quarter, levels_left - 1);
        split(xs, x1, ys_high, y1, quarter, levels_left - 1);
    }
};

Transition_Cell_Table build_transition_cells() {
    Transition_Cell_Table table{};
    const Exit_Density_Integrator density;
    Cell_Builder builder{density, table};
    builder.split(0.0, 1.0, 0.0, 1.0, density.mass(0.0, 1.0, 0.0, 1.0), 6);
    return table;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: walk_table_generator <output file>\n");
        return 2;
    }
    const Transition_Cell_Table table = build_transition_cells();
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::fprintf(stderr, "Could not write %s\n", argv[1]);
        return 1;
    }
    std::fprintf(out, "// Written by walk_table_generator when building; not to be edited.\n");
    for (const Transition_Cell& c : table)
        std::fprintf(out, "{%af, %af, %af, %af},\n", static_cast<double>(c.x0), static_cast<double>(c.x1),
                     static_cast<double>(c.y0), static_cast<double>(c.y1));
    const bool ok = std::fclose(out) == 0;
    if (!ok) std::fprintf(stderr, "Could not write %s\n", argv[1]);
    return ok ? 0 : 1;
}
