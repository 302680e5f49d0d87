#include "walk_random.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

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

// Inverse of the cumulative distribution of the hitting point's polar cosine for a walker at
// twice the sphere radius: the density is proportional to (5 - 4t)^(-3/2) on [-1, 1].
Interface_Cdf_Table build_interface_cdf() {
    Interface_Cdf_Table table{};
    for (std::size_t k = 0; k < interface_cdf_size; ++k) {
        const double u = static_cast<double>(k) / static_cast<double>(interface_cdf_size - 1);
        const double q = 1.0 + 2.0 * u;
        table[k] = (5.0 - 9.0 / (q * q)) / 4.0;
    }
    table.front() = -1.0;
    table.back() = 1.0;
    return table;
}

// A walker at distance r from the centre reaches the sphere of radius r/2 with probability 1/2.
constexpr double far_field_escape_probability = 0.5;

}  // namespace

namespace walk_random_detail {
// A namespace-scope table, filled before main() runs: the inline sampler reads it without the
// first-use guard of a function-local static.
alignas(64) const Transition_Cell_Table transition_cells = build_transition_cells();

namespace {
Transition_Group_Table build_transition_groups(const Transition_Cell_Table& cells) {
    Transition_Group_Table groups{};
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const Transition_Cell* c = &cells[4 * i];  // children (x lo, y lo), (x lo, y hi), (x hi, y lo), (x hi, y hi)
        groups[i] = {{c[0].x0, c[0].x1, c[2].x1, c[1].y1, c[2].y1, c[0].y0, c[0].y1, c[1].y1}};
    }
    return groups;
}
}  // namespace

// Defined after the cell table in this file, so built after it.
alignas(64) const Transition_Group_Table transition_groups = build_transition_groups(transition_cells);
}  // namespace walk_random_detail

const Transition_Cell_Table& transition_cell_table() { return walk_random_detail::transition_cells; }

const Interface_Cdf_Table& interface_cdf_table() {
    alignas(64) static const Interface_Cdf_Table table = build_interface_cdf();
    return table;
}

namespace {
// Build both tables during static initialisation, so that no walk pays for it and no walker
// thread ever waits on the first-use guard.
[[maybe_unused]] const bool tables_ready = (transition_cell_table(), interface_cdf_table(), true);
}  // namespace

V3d far_field_return(Walk_Random_State& state, const V3d& walker, const V3d& centre) {
    if (state.next_uniform() <= far_field_escape_probability) return centre;

    const V3d d = walker - centre;
    const double radius = V3d::length(d) / 2.0;

    const Interface_Cdf_Table& cdf = interface_cdf_table();
    constexpr std::size_t last = interface_cdf_size - 1;
    const double w = state.next_uniform() * static_cast<double>(last);
    const std::size_t i0 = std::min(static_cast<std::size_t>(w), last);
    const std::size_t i1 = std::min(i0 + 1, last);
    const double f = w - static_cast<double>(i0);
    const double t = cdf[i0] + (cdf[i1] - cdf[i0]) * f;
    const double s = std::sqrt(std::max(0.0, 1.0 - t * t));

    const double phi = state.next_uniform() * 2.0 * pi;

    // Any axis not parallel to d spans the plane perpendicular to it.
    const V3d axis = (d.x * d.x > d.y * d.y) ? V3d(0, 1, 0) : V3d(1, 0, 0);
    const V3d e1 = V3d::normalized(V3d::cross(d, axis));
    const V3d e2 = V3d::normalized(V3d::cross(d, e1));
    return centre + d * (t / 2.0) + (e1 * std::sin(phi) + e2 * std::cos(phi)) * (radius * s);
}
