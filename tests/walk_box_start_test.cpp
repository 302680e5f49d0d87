// The start in the box between a conductor and the metal across: the side faces' flux kernel
// against functions harmonic in the box that vanish on its top and bottom (their normal
// derivative at the source is what the sides alone must give), by quadrature and by the drawn
// side points with their weights.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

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
        const int n = 400000;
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
