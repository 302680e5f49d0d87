#include "walk_random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double pi = std::numbers::pi;

// Running mean and standard error of a Monte-Carlo estimate.
struct Mean_Estimate {
    double sum = 0, sum_sq = 0;
    long n = 0;
    void add(double v) { sum += v; sum_sq += v * v; ++n; }
    double mean() const { return sum / n; }
    double standard_error() const {
        const double m = mean();
        return std::sqrt(std::max(0.0, sum_sq / n - m * m) / n);
    }
};

Walk_Random_State seeded(uint64_t a, uint64_t b) { return Walk_Random_State{a, b}; }

// Density of the first exit point of Brownian motion from the centre of [-1,1]^3 on the face
// z = 1, as its eigenfunction series.
double exit_density(double x, double y) {
    double h = 0;
    for (int m = 1; m <= 41; m += 2)
        for (int n = 1; n <= 41; n += 2)
            h += std::cos(m * pi * x / 2) * std::cos(n * pi * y / 2) /
                 (2 * std::cosh(pi * std::sqrt(double(m * m + n * n)) / 2));
    return h;
}

// 8-point Gauss-Legendre nodes and weights on [-1, 1].
constexpr double gl_x[8] = {-0.9602898564975363, -0.7966664774136267, -0.5255324099163290, -0.1834346424956498,
                            0.1834346424956498,  0.5255324099163290,  0.7966664774136267,  0.9602898564975363};
constexpr double gl_w[8] = {0.1012285362903763, 0.2223810344533745, 0.3137066458778873, 0.3626837833783620,
                            0.3626837833783620, 0.3137066458778873, 0.2223810344533745, 0.1012285362903763};

// Integral of the exit density over a rectangle, by tensor Gauss-Legendre quadrature of the
// series term by term (the density is separable per term).
double exit_mass(double x0, double x1, double y0, double y1) {
    double total = 0;
    for (int m = 1; m <= 41; m += 2) {
        double xi = 0;
        for (int i = 0; i < 8; ++i)
            xi += gl_w[i] * std::cos(m * pi * (x0 + (x1 - x0) * (gl_x[i] + 1) / 2) / 2);
        xi *= (x1 - x0) / 2;
        for (int n = 1; n <= 41; n += 2) {
            double yi = 0;
            for (int i = 0; i < 8; ++i)
                yi += gl_w[i] * std::cos(n * pi * (y0 + (y1 - y0) * (gl_x[i] + 1) / 2) / 2);
            yi *= (y1 - y0) / 2;
            total += xi * yi / (2 * std::cosh(pi * std::sqrt(double(m * m + n * n)) / 2));
        }
    }
    return total;
}

TEST(WalkRandomState, OneStepOfXorshift128PlusByHand) {
    Walk_Random_State s = seeded(1, 2);
    // t = 1 ^ (1 << 23) = 0x800001; new = t ^ (t >> 18) ^ 2 ^ (2 >> 5) = 0x800023; out = 2 + new.
    EXPECT_EQ(s.next_u64(), 0x800025u);
    EXPECT_EQ(s.s0, 2u);
    EXPECT_EQ(s.s1, 0x800023u);
}

TEST(WalkRandomState, UniformMapsSignedOutputOntoClosedUnitInterval) {
    EXPECT_EQ(Walk_Random_State::uniform_from_bits(0), 0.5);
    EXPECT_EQ(Walk_Random_State::uniform_from_bits(0x8000000000000000ull), 0.0);
    EXPECT_EQ(Walk_Random_State::uniform_from_bits(0x7fffffffffffffffull), 1.0);  // rounding lifts it
    EXPECT_EQ(Walk_Random_State::uniform_from_bits(0xffffffffffffffffull), 0.5 - 0x1p-64);

    Walk_Random_State s = seeded(0x9E3779B97F4A7C15ull, 0xBF58476D1CE4E5B9ull);
    Mean_Estimate m;
    for (int i = 0; i < 200000; ++i) {
        const double u = s.next_uniform();
        ASSERT_GE(u, 0.0);
        ASSERT_LE(u, 1.0);
        m.add(u);
    }
    EXPECT_NEAR(m.mean(), 0.5, 5 * std::sqrt(1.0 / 12 / m.n));
}

TEST(TransitionCellTable, ReferenceDensityHasKnownCentreValueAndFaceMass) {
    // Guards the test's own reference: each face of the cube carries 1/6 by symmetry.
    EXPECT_NEAR(exit_density(0, 0), 0.123329, 1e-6);
    EXPECT_NEAR(4 * exit_mass(0, 1, 0, 1), 1.0 / 6, 1e-9);
}

TEST(TransitionCellTable, CellsTileTheQuadrant) {
    const Transition_Cell_Table& cells = transition_cell_table();
    double area = 0;
    for (const Transition_Cell& c : cells) {
        ASSERT_LE(0.0f, c.x0);
        ASSERT_LT(c.x0, c.x1);
        ASSERT_LE(c.x1, 1.0f);
        ASSERT_LE(0.0f, c.y0);
        ASSERT_LT(c.y0, c.y1);
        ASSERT_LE(c.y1, 1.0f);
        area += (double(c.x1) - c.x0) * (double(c.y1) - c.y0);
    }
    EXPECT_NEAR(area, 1.0, 1e-12);
    // With the area exact, every point lying in exactly one cell rules out gaps and overlaps.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> uni(0, 1);
    for (int i = 0; i < 3000; ++i) {
        const double x = uni(rng), y = uni(rng);
        int inside = 0;
        for (const Transition_Cell& c : cells) inside += (x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1);
        ASSERT_EQ(inside, 1) << x << " " << y;
    }
}

TEST(TransitionCellTable, EveryCellCarriesTheSameExitProbability) {
    const Transition_Cell_Table& cells = transition_cell_table();
    const double expected = 1.0 / 24 / transition_cell_count;
    double total = 0, worst = 0;
    for (const Transition_Cell& c : cells) {
        const double mass = exit_mass(c.x0, c.x1, c.y0, c.y1);
        total += mass;
        worst = std::max(worst, std::abs(mass / expected - 1));
    }
    EXPECT_NEAR(total, 1.0 / 24, 1e-12);
    EXPECT_LT(worst, 1e-4);
}

TEST(TransitionCellTable, QuadtreeOrderAndFirstSplit) {
    const Transition_Cell_Table& cells = transition_cell_table();
    // Level 1: the x median of the quadrant; children are 1024 cells each in the order
    // (x low, y low), (x low, y high), (x high, y low), (x high, y high).
    EXPECT_NEAR(cells[2048].x0, 0.310621, 2e-6);
    EXPECT_EQ(cells[1023].x1, cells[2048].x0);
    EXPECT_EQ(cells[0].x0, 0.0f);
    EXPECT_EQ(cells[0].y0, 0.0f);
    EXPECT_EQ(cells[4095].x1, 1.0f);
    EXPECT_EQ(cells[4095].y1, 1.0f);
    EXPECT_NEAR(exit_mass(0, cells[2048].x0, 0, 1), 1.0 / 48, 1e-9);
    const double y_low = cells[1024].y0, y_high = cells[3072].y0;
    EXPECT_NEAR(exit_mass(0, cells[2048].x0, 0, y_low), 1.0 / 96, 1e-9);
    EXPECT_NEAR(exit_mass(cells[2048].x0, 1, 0, y_high), 1.0 / 96, 1e-9);
    EXPECT_LT(y_low, y_high);  // the density falls off in x, so the upper half splits higher
}

TEST(TransitionCellTable, MarginalsInXAndYAgree) {
    // The exit density is symmetric under x <-> y, so the table's moments in x and y match.
    double mx = 0, my = 0, mxx = 0, myy = 0;
    for (const Transition_Cell& c : transition_cell_table()) {
        mx += (c.x0 + c.x1) / 2.0;
        my += (c.y0 + c.y1) / 2.0;
        mxx += (double(c.x0) * c.x0 + double(c.x0) * c.x1 + double(c.x1) * c.x1) / 3;
        myy += (double(c.y0) * c.y0 + double(c.y0) * c.y1 + double(c.y1) * c.y1) / 3;
    }
    EXPECT_NEAR(mx / transition_cell_count, my / transition_cell_count, 1e-4);
    EXPECT_NEAR(mxx / transition_cell_count, myy / transition_cell_count, 1e-4);
}

TEST(InterfaceCdfTable, EntriesAreQuantilesOfTheHittingAngle) {
    // Hitting density of a sphere of radius R from distance 2R, in t = cos(polar angle):
    // proportional to (5 - 4t)^(-3/2). Integrate numerically and compare with k/100.
    const auto density = [](double t) { return std::pow(5 - 4 * t, -1.5); };
    const auto integral = [&](double a, double b) {
        const int steps = 2000;  // composite Simpson
        const double h = (b - a) / steps;
        double s = density(a) + density(b);
        for (int i = 1; i < steps; ++i) s += density(a + i * h) * (i % 2 ? 4 : 2);
        return s * h / 3;
    };
    const Interface_Cdf_Table& table = interface_cdf_table();
    EXPECT_EQ(table.front(), -1.0);
    EXPECT_EQ(table.back(), 1.0);
    const double norm = integral(-1, 1);
    for (std::size_t k = 0; k < interface_cdf_size; ++k) {
        if (k > 0) {
            ASSERT_GT(table[k], table[k - 1]);
        }
        EXPECT_NEAR(integral(-1, table[k]) / norm, k / 100.0, 1e-9) << "entry " << k;
    }
}

// The first exit point of Brownian motion from the centre of a domain is distributed by the
// harmonic measure: the mean of any harmonic function over it equals the function's value at the
// centre. This checks a sampler as a whole, including face choice and folding.
struct Harmonic_Case {
    std::string name;
    std::function<double(const V3d&)> u;
    double at_centre;
};

std::vector<Harmonic_Case> harmonic_cases() {
    return {
        // Lowest-degree harmonic with the cube's symmetry: a uniform point on the faces would
        // give -0.933 instead of 0.
        {"cubic", [](const V3d& p) {
             const double x2 = p.x * p.x, y2 = p.y * p.y, z2 = p.z * p.z;
             return x2 * x2 + y2 * y2 + z2 * z2 - 3 * (x2 * y2 + y2 * z2 + z2 * x2);
         }, 0.0},
        {"exp_cos", [](const V3d& p) { return std::exp(p.x) * std::cos(p.y); }, 1.0},
        {"cos_cos_cosh", [](const V3d& p) {
             return std::cos(1.3 * p.x) * std::cos(0.7 * p.z) * std::cosh(std::hypot(1.3, 0.7) * p.y);
         }, 1.0},
        {"shifted_quadratic", [](const V3d& p) { return (p.x + 0.3) * (p.x + 0.3) - (p.z - 0.2) * (p.z - 0.2) + p.y; },
         0.09 - 0.04},
    };
}

TEST(SampleCubeSurfacePoint, LiesOnTheCubeAndFillsEveryFaceEqually) {
    Walk_Random_State s = seeded(12345, 67890);
    const int n = 600000;
    int faces[6] = {};
    for (int i = 0; i < n; ++i) {
        const V3d p = sample_cube_surface_point(s);
        const double c[3] = {p.x, p.y, p.z};
        int on_face = 0;
        for (int k = 0; k < 3; ++k) {
            ASSERT_LE(std::abs(c[k]), 1.0);
            if (std::abs(c[k]) == 1.0) {
                ++on_face;
                ++faces[2 * k + (c[k] < 0)];
            }
        }
        ASSERT_GE(on_face, 1);
    }
    const double expected = n / 6.0, sd = std::sqrt(n * (1.0 / 6) * (5.0 / 6));
    for (int f = 0; f < 6; ++f) EXPECT_NEAR(faces[f], expected, 5 * sd) << "face " << f;
}

TEST(SampleCubeSurfacePoint, FollowsTheFirstExitDistributionFromTheCentre) {
    const auto cases = harmonic_cases();
    std::vector<Mean_Estimate> means(cases.size());
    Walk_Random_State s = seeded(0x243F6A8885A308D3ull, 0x13198A2E03707344ull);
    for (int i = 0; i < 2000000; ++i) {
        const V3d p = sample_cube_surface_point(s);
        for (std::size_t c = 0; c < cases.size(); ++c) means[c].add(cases[c].u(p));
    }
    for (std::size_t c = 0; c < cases.size(); ++c) {
        // 5 standard errors, plus 3e-3 because points are drawn uniformly inside each
        // equal-probability cell (the quartic case is off by 2.6e-3 for that reason alone).
        EXPECT_NEAR(means[c].mean(), cases[c].at_centre, 5 * means[c].standard_error() + 3e-3) << cases[c].name;
    }
}

// The cube draw written out step by step from the cell table (four outputs: the fold bits, the
// cell, then u and v in the cell; fold, mirror, face), with plain branches. The sampler reads a
// packed copy of the table and chooses by index and sign bits: it must give the same point,
// bit for bit, so that walks do not change with its layout.
TEST(SampleCubeSurfacePoint, GivesExactlyTheCellPointOfItsDraws) {
    const Transition_Cell_Table& cells = transition_cell_table();
    Walk_Random_State s = seeded(0x9E3779B97F4A7C15ull, 0xD1B54A32D192ED03ull);
    std::vector<int> cell_seen(transition_cell_count, 0);
    for (int i = 0; i < 400000; ++i) {
        Walk_Random_State r = s;
        const uint64_t bits = r.next_u64();
        const uint64_t k = r.next_u64() % transition_cell_count;
        const Transition_Cell& c = cells[k];
        const double u = c.x0 + double(c.x1 - c.x0) * r.next_uniform();
        const double v = c.y0 + double(c.y1 - c.y0) * r.next_uniform();
        double a = (bits & 1) ? u : v, b = (bits & 1) ? v : u;
        if (!(bits & 2)) a = -a;
        if (!(bits & 4)) b = -b;
        V3d want;
        switch ((bits >> 3) % 6) {
            case 0: want = V3d(a, b, 1); break;
            case 1: want = V3d(a, b, -1); break;
            case 2: want = V3d(a, 1, b); break;
            case 3: want = V3d(a, -1, b); break;
            case 4: want = V3d(1, a, b); break;
            default: want = V3d(-1, a, b); break;
        }
        ++cell_seen[k];
        const V3d got = sample_cube_surface_point(s);
        ASSERT_EQ(std::bit_cast<uint64_t>(got.x), std::bit_cast<uint64_t>(want.x)) << "draw " << i;
        ASSERT_EQ(std::bit_cast<uint64_t>(got.y), std::bit_cast<uint64_t>(want.y)) << "draw " << i;
        ASSERT_EQ(std::bit_cast<uint64_t>(got.z), std::bit_cast<uint64_t>(want.z)) << "draw " << i;
        ASSERT_EQ(s.s0, r.s0);
        ASSERT_EQ(s.s1, r.s1);
    }
    // Every cell was drawn, so every cell of the packed copy was compared.
    EXPECT_EQ(std::count(cell_seen.begin(), cell_seen.end(), 0), 0);
}

TEST(SampleUnitSpherePoint, IsAUniformUnitVector) {
    const auto cases = harmonic_cases();
    std::vector<Mean_Estimate> means(cases.size());
    Mean_Estimate second[3][3];
    Walk_Random_State s = seeded(0xA4093822299F31D0ull, 0x082EFA98EC4E6C89ull);
    for (int i = 0; i < 1000000; ++i) {
        const V3d p = sample_unit_sphere_point(s);
        ASSERT_NEAR(V3d::length(p), 1.0, 1e-12);
        for (std::size_t c = 0; c < cases.size(); ++c) means[c].add(cases[c].u(p));
        const double v[3] = {p.x, p.y, p.z};
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) second[a][b].add(v[a] * v[b]);
    }
    // The uniform measure on a sphere is the harmonic measure seen from its centre.
    for (std::size_t c = 0; c < cases.size(); ++c)
        EXPECT_NEAR(means[c].mean(), cases[c].at_centre, 5 * means[c].standard_error()) << cases[c].name;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            EXPECT_NEAR(second[a][b].mean(), a == b ? 1.0 / 3 : 0.0, 5 * second[a][b].standard_error());
}

// Marsaglia's draw as a plain rejection loop, one attempt at a time.
static V3d plain_marsaglia_point(Walk_Random_State& s) {
    double a, b, q;
    do {
        a = 2.0 * s.next_uniform() - 1.0;
        b = 2.0 * s.next_uniform() - 1.0;
        q = a * a + b * b;
    } while (q >= 1.0);
    const double root = std::sqrt(1.0 - q);
    return {2.0 * a * root, 2.0 * b * root, 1.0 - 2.0 * q};
}

TEST(SampleUnitSpherePoint, GivesThePlainRejectionLoopsPointAndState) {
    // Both attempts inside, the first outside and the second inside, both outside (one draw in
    // 22): each must give the plain loop's point bit for bit and leave its state.
    Walk_Random_State s = seeded(0x5DEECE66D1234567ull, 0x9E3779B97F4A7C15ull), r = s;
    size_t attempts[4] = {0, 0, 0, 0};
    for (int i = 0; i < 200000; ++i) {
        Walk_Random_State count = s;
        size_t n = 0;
        for (double q = 1.0; q >= 1.0; ++n) {
            const double a = 2.0 * count.next_uniform() - 1.0, b = 2.0 * count.next_uniform() - 1.0;
            q = a * a + b * b;
        }
        ++attempts[std::min<size_t>(n, 3)];
        const V3d p = sample_unit_sphere_point(s), q = plain_marsaglia_point(r);
        ASSERT_EQ(std::bit_cast<uint64_t>(p.x), std::bit_cast<uint64_t>(q.x)) << i;
        ASSERT_EQ(std::bit_cast<uint64_t>(p.y), std::bit_cast<uint64_t>(q.y)) << i;
        ASSERT_EQ(std::bit_cast<uint64_t>(p.z), std::bit_cast<uint64_t>(q.z)) << i;
        ASSERT_EQ(s.s0, r.s0) << i;
        ASSERT_EQ(s.s1, r.s1) << i;
    }
    // Draws taking one, two and three or more attempts were all compared.
    EXPECT_GT(attempts[1], 100000u);
    EXPECT_GT(attempts[2], 10000u);
    EXPECT_GT(attempts[3], 1000u);
}

TEST(FarFieldReturn, MatchesTheHittingDistributionOfTheInnerSphere) {
    // For a walker at p outside a sphere, u(x) = 1/|x - a| with a inside the sphere is harmonic
    // outside it and vanishes at infinity, so E[u(return point); not escaped] = u(p). With a at
    // the centre this checks the hitting probability 1/2; off-centre sources check the angles.
    const V3d centre(1.5, -2.0, 0.25);
    const V3d walkers[] = {centre + V3d(0, 0, 8), centre + V3d(0, 0, -8), centre + V3d(-8, 0, 0),
                           centre + V3d(3, -4, 5)};
    for (const V3d& p : walkers) {
        const V3d d = p - centre;
        const double r = V3d::length(d), radius = r / 2;
        const V3d along = d * (1 / r);
        const V3d across = V3d::normalized(V3d::cross(d, V3d(0.3, 0.5, 0.7)));
        const V3d sources[] = {centre, centre + along * (0.6 * radius), centre - along * (0.6 * radius),
                               centre + across * (0.6 * radius)};
        for (const V3d& a : sources) {
            Walk_Random_State s = seeded(0xDEADBEEFCAFEF00Dull ^ uint64_t(r * 1000), 0x0123456789ABCDEFull);
            Mean_Estimate m;
            long escapes = 0;
            const int n = 200000;
            for (int i = 0; i < n; ++i) {
                const V3d q = far_field_return(s, p, centre);
                if (q == centre) {
                    ++escapes;
                    m.add(0);
                    continue;
                }
                ASSERT_NEAR(V3d::length(q - centre), radius, 1e-12 * r);
                m.add(1 / V3d::length(q - a));
            }
            const double expected = 1 / V3d::length(p - a);
            EXPECT_NEAR(m.mean(), expected, 5 * m.standard_error() + 1e-3 * expected)
                << "walker " << p.x << "," << p.y << "," << p.z << " source " << a.x << "," << a.y << "," << a.z;
            EXPECT_NEAR(escapes, n / 2.0, 5 * std::sqrt(n / 4.0));
        }
    }
}

TEST(FarFieldReturn, MeanCosineToTheWalkerIsOneHalf) {
    const V3d centre(0, 0, 0), p(0, 6, 0);
    Walk_Random_State s = seeded(99, 101);
    Mean_Estimate cosine;
    for (int i = 0; i < 400000; ++i) {
        const V3d q = far_field_return(s, p, centre);
        if (q == centre) continue;
        cosine.add(V3d::dot(q, p) / (V3d::length(q) * V3d::length(p)));
    }
    EXPECT_NEAR(cosine.mean(), 0.5, 5 * cosine.standard_error() + 1e-4);
}

}  // namespace
