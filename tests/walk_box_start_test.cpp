// The start in the box between a conductor and the metal across: the side faces' flux kernel
// against functions harmonic in the box that vanish on its top and bottom (their normal
// derivative at the source is what the sides alone must give), by quadrature and by the drawn
// side points with their weights.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "generate_gauss_surface.h"
#include "walk_box_start.h"
#include "walk_random.h"
#include "walk_sampling_test_support.h"

namespace {

using walk_sampling_test::seeded;
constexpr double pi = std::numbers::pi;

// A function harmonic in the box [0, 2b]^2 x [0, g] that is 0 on z = 0 and z = g, and its
// derivative in z at the source (b, b, t0).
struct Harmonic {
    const char* what;
    std::function<double(double x, double y, double z)> h;
    std::function<double(double t0)> dz_at_source;
};

std::vector<Harmonic> harmonics(double b, double g) {
    const double k = pi / g, k2 = 2 * pi / g, c = 1.3 / g, kc = std::hypot(k2, c);
    return {
        {"sin(pi z/g) cosh(pi (x-b)/g)", [=](double x, double, double z) { return std::sin(k * z) * std::cosh(k * (x - b)); },
         [=](double t0) { return k * std::cos(k * t0); }},
        {"sin(pi z/g) exp(pi (y-b)/g)", [=](double, double y, double z) { return std::sin(k * z) * std::exp(k * (y - b)); },
         [=](double t0) { return k * std::cos(k * t0); }},
        {"sin(2 pi z/g) cos(c (y-b)) cosh(sqrt(k^2+c^2) (x-b))",
         [=](double x, double y, double z) { return std::sin(k2 * z) * std::cos(c * (y - b)) * std::cosh(kc * (x - b)); },
         [=](double t0) { return k2 * std::cos(k2 * t0); }},
    };
}

// A point of side face f (0..3: x = 2b, x = 0, y = 2b, y = 0) at u along it and t up.
void face_point(int f, double b, double u, double t, double& x, double& y, double& z) {
    x = f == 0 ? 2 * b : f == 1 ? 0.0 : u;
    y = f < 2 ? u : f == 2 ? 2 * b : 0.0;
    z = t;
}

struct Box_Case {
    double half_width_in_gaps, height_in_gaps;
};
const std::vector<Box_Case> cases = {{0.25, 0.5}, {0.4, 0.3}, {0.7, 0.5}, {1.0, 0.8}, {1.6, 0.5}, {3.0, 0.35}};

}  // namespace

// Composite Simpson rule over each side face: the kernel's flux against each function equals its
// derivative at the source to 1e-7 of the uniform field's scale (1/g), for boxes from a quarter
// of the gap to three gaps wide and sources off the middle. The uniform field alone (no sides)
// would miss by the whole derivative.
TEST(BoxStart, SideKernelGivesTheNormalDerivativeOfHarmonicFunctions) {
    const double g = 0.0625;
    for (const Box_Case& bc : cases) {
        const double b = bc.half_width_in_gaps * g, t0 = bc.height_in_gaps * g;
        const int nu = 160, nt = 80;  // even
        const double du = 2 * b / nu, dt = g / nt;
        // The kernel is the same on every face: tabulate it once.
        std::vector<double> D(static_cast<size_t>(nu + 1) * (nt + 1));
        for (int i = 0; i <= nu; ++i)
            for (int j = 0; j <= nt; ++j) D[i * (nt + 1) + j] = box_side_flux_kernel(b, g, t0, i * du, j * dt);
        auto simpson = [](int i, int n) { return i == 0 || i == n ? 1.0 : i % 2 ? 4.0 : 2.0; };
        for (const Harmonic& H : harmonics(b, g)) {
            double sum = 0.0;
            for (int f = 0; f < 4; ++f)
                for (int i = 0; i <= nu; ++i)
                    for (int j = 0; j <= nt; ++j) {
                        double x, y, z;
                        face_point(f, b, i * du, j * dt, x, y, z);
                        sum += simpson(i, nu) * simpson(j, nt) * H.h(x, y, z) * D[i * (nt + 1) + j];
                    }
            sum *= du * dt / 9.0;
            EXPECT_NEAR(sum, H.dz_at_source(t0), 1e-7 / g)
                << H.what << ", half width " << bc.half_width_in_gaps << " gaps, source at " << bc.height_in_gaps;
        }
    }
}

// The drawn side points (the walk's choice of whether to walk at all, the face, the point) with
// their weights give the same derivative as a mean, within 4.5 standard errors, on streams of
// their own; where the box is wide a side walk is rare, and the spread it adds is a small part
// of the uniform field's 1/g.
TEST(BoxStart, DrawnSidePointsKeepTheMeanOfTheFlux) {
    const double g = 0.0625;
    uint64_t stream = 11;
    for (const Box_Case& bc : cases) {
        const double b = bc.half_width_in_gaps * g, t0 = bc.height_in_gaps * g;
        Walk_Random_State rng = seeded(stream++);
        const std::vector<Harmonic> H = harmonics(b, g);
        std::vector<double> s(H.size(), 0.0), q(H.size(), 0.0);
        const int n = 200000;
        int walks = 0;
        for (int k = 0; k < n; ++k) {
            const Box_Side_Draw d = draw_box_side(b, g, t0, rng);
            if (!d.walks) continue;
            ++walks;
            double x, y, z;
            face_point(d.face, b, d.u, d.t, x, y, z);
            for (size_t m = 0; m < H.size(); ++m) {
                const double v = d.weight * H[m].h(x, y, z);
                s[m] += v, q[m] += v * v;
            }
        }
        EXPECT_NEAR(static_cast<double>(walks) / n, box_side_walk_probability(b, g, t0),
                    5 * std::sqrt(0.25 / n) + 1e-12);
        for (size_t m = 0; m < H.size(); ++m) {
            const double mean = s[m] / n, se = std::sqrt((q[m] / n - mean * mean) / n);
            EXPECT_NEAR(mean, H[m].dz_at_source(t0), 4.5 * se + 1e-9 / g)
                << H[m].what << ", half width " << bc.half_width_in_gaps << " gaps";
        }
    }
}

// The side starts' heights gathered round the metal's plane, with their weights: over heights
// drawn from uniform numbers of their own stream, the weight's mean is 1 and the weighted mean
// of functions of the height is their plain mean over the span (closed form), within 4.5
// standard errors, for the plane low in the span, in its middle and at a quarter; a uniform
// draw leaves every weight 1.
TEST(BoxStart, SideHeightsGatheredRoundTheMetalKeepEveryMean) {
    struct Span {
        double lo, hi, focus, width;
    };
    const std::vector<Span> spans = {{0.245, 0.28125, 0.25, 0.005}, {0.0, 1.0, 0.5, 0.01}, {-2.0, 2.0, -1.0, 0.2}};
    uint64_t stream = 41;
    for (const Span& sp : spans) {
        Gauss g;
        g.side_z_lo = sp.lo, g.side_z_hi = sp.hi, g.side_focus_z = sp.focus, g.side_focus_width = sp.width;
        const double H = sp.hi - sp.lo;
        // 1, z, z^2 and exp(-|z - focus| / width) (the last weighs the core the density favours).
        auto f = [&](int k, double z) {
            return k == 0 ? 1.0 : k == 1 ? z : k == 2 ? z * z : std::exp(-std::abs(z - sp.focus) / sp.width);
        };
        const double mean_exact[4] = {
            1.0, (sp.lo + sp.hi) / 2, (sp.hi * sp.hi * sp.hi - sp.lo * sp.lo * sp.lo) / (3 * H),
            sp.width * (2.0 - std::exp(-(sp.focus - sp.lo) / sp.width) - std::exp(-(sp.hi - sp.focus) / sp.width)) / H};
        Walk_Random_State rng = seeded(stream++);
        const int n = 400000;
        double s[4] = {}, q[4] = {};
        int near = 0;
        for (int i = 0; i < n; ++i) {
            double w = 0.0;
            const double z = side_start_height(g, rng.next_uniform(), w);
            ASSERT_GE(z, sp.lo);
            ASSERT_LE(z, sp.hi);
            near += std::abs(z - sp.focus) < 2 * sp.width;
            for (int k = 0; k < 4; ++k) s[k] += w * f(k, z), q[k] += w * f(k, z) * w * f(k, z);
        }
        // The density gathers: half as many starts again within two core widths of the plane as a
        // uniform draw would put there, or more.
        const double core = std::min(sp.hi, sp.focus + 2 * sp.width) - std::max(sp.lo, sp.focus - 2 * sp.width);
        EXPECT_GT(near, 1.5 * n * core / H);
        for (int k = 0; k < 4; ++k) {
            const double m = s[k] / n, se = std::sqrt((q[k] / n - m * m) / n);
            EXPECT_NEAR(m, mean_exact[k], 4.5 * se + 1e-12) << "function " << k << ", span " << sp.lo << ".." << sp.hi;
        }
    }
    Gauss uniform;
    uniform.side_z_lo = 0.0, uniform.side_z_hi = 2.0;
    double w = 0.0;
    EXPECT_DOUBLE_EQ(side_start_height(uniform, 0.25, w), 0.5);
    EXPECT_EQ(w, 1.0);
}
