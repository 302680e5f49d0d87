#include "walk_box_start.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "walk_random.h"

namespace {
// The side face's modes: sin(m pi u / 2b) sin(n pi t / g), decaying into the box as
// sinh(k x) / sinh(2 k b) from the face; at the source, half way across, 1 / (2 cosh(k b)).
double half_cosh_inverse(double kb) {
    const double e = std::exp(-kb);
    return e / (1.0 + e * e);
}
constexpr double series_tolerance = 1e-10;
}  // namespace

double box_side_flux_kernel(double b, double g, double t0, double u, double t) {
    constexpr double pi = std::numbers::pi;
    const double w = 2.0 * b;
    const double ku = pi / w, kt = pi / g;
    const double floor = series_tolerance * kt * half_cosh_inverse(std::sqrt(ku * ku + kt * kt) * b);
    const double alpha = kt * t, beta = kt * t0;
    const double ca = 2.0 * std::cos(alpha), cb = 2.0 * std::cos(beta), s1 = std::sin(alpha), c1 = std::cos(beta);
    // sin(m theta) for odd m by the recurrence of step 2 theta.
    const double theta = ku * u, c2 = 2.0 * std::cos(2.0 * theta);
    double across_prev = -std::sin(theta), across = std::sin(theta);  // sin(-theta), sin(theta)
    double sum = 0.0;
    // Odd m only: the source sits half way along the face, sin(m pi / 2) = (-1)^((m - 1) / 2).
    for (int m = 1;; m += 2) {
        const double km = ku * m, km2 = km * km;
        if (kt * half_cosh_inverse(std::sqrt(km2 + kt * kt) * b) < floor) break;
        const double sign = ((m >> 1) & 1) ? -1.0 : 1.0;
        // sin(n alpha) and cos(n beta) by their recurrences.
        double s_prev = 0.0, s = s1, c_prev = 1.0, c = c1, inner = 0.0;
        for (int n = 1;; ++n) {
            const double kn = kt * n;
            const double decay = half_cosh_inverse(std::sqrt(km2 + kn * kn) * b);
            if (kn * decay < floor) break;
            inner += s * kn * c * decay;
            const double s_next = ca * s - s_prev, c_next = cb * c - c_prev;
            s_prev = s, s = s_next, c_prev = c, c = c_next;
        }
        sum += sign * across * inner;
        const double next = c2 * across - across_prev;
        across_prev = across, across = next;
    }
    return 4.0 / (w * g) * sum;
}

double box_side_walk_probability(double b, double g, double t0) {
    (void)t0;
    const double k11 = std::numbers::pi * std::sqrt(0.25 / (b * b) + 1.0 / (g * g));
    return std::clamp(2.0 * std::numbers::pi * half_cosh_inverse(k11 * b), 1.0 / 128, 1.0);
}

Box_Side_Draw draw_box_side(double b, double g, double t0, Walk_Random_State& rng) {
    Box_Side_Draw d;
    const double q = box_side_walk_probability(b, g, t0);
    if (!(rng.next_uniform() < q)) return d;
    d.walks = true;
    d.face = static_cast<int>(rng.next_u64() >> 62);
    // Along the face the kernel gathers round the middle, over about the root of b g: the point
    // from a hyperbolic secant of that width, cut to the face (its distribution function is
    // (2 / pi) atan(exp(x))), up uniformly.
    const double width = 0.4 * std::sqrt(b * g), half = b / width;
    const double lo = std::atan(std::exp(-half)), hi = std::atan(std::exp(half));
    const double x = std::log(std::tan(lo + rng.next_uniform() * (hi - lo)));
    d.u = std::clamp(b + width * x, 0.0, 2.0 * b);
    d.t = rng.next_uniform() * g;
    const double density = 1.0 / (std::cosh(x) * width * 2.0 * (hi - lo)) / g;
    d.weight = 4.0 * box_side_flux_kernel(b, g, t0, d.u, d.t) / (density * q);
    return d;
}
