// The sparse LU of the nodal system against exact solutions: an indefinite system of the kind a
// circuit with sources builds (a zero diagonal that needs pivoting), slots kept apart, a pattern
// read once and then only its entries, a singular system refused.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "sparse_lu.h"

namespace {

// A x for the row-major n x n matrix.
std::vector<double> times(const std::vector<double>& a, const std::vector<double>& x) {
    const size_t n = x.size();
    std::vector<double> b(n, 0.0);
    for (size_t r = 0; r < n; ++r)
        for (size_t c = 0; c < n; ++c) b[r] += a[r * n + c] * x[c];
    return b;
}

// A ladder of n nodes (conductance g between neighbours, leak to ground) with a voltage source
// on node 0: its branch row has a zero diagonal. Random right-hand sides have known solutions.
std::vector<double> ladder(size_t n, double g) {
    const size_t N = n + 1;
    std::vector<double> a(N * N, 0.0);
    for (size_t i = 0; i < n; ++i) {
        a[i * N + i] += 1e-12;
        if (i + 1 < n) {
            a[i * N + i] += g, a[(i + 1) * N + i + 1] += g;
            a[i * N + i + 1] -= g, a[(i + 1) * N + i] -= g;
        }
    }
    a[n * N + 0] = a[0 * N + n] = 1.0;  // the source's branch
    return a;
}

}  // namespace

TEST(SparseLu, SolvesIndefiniteSystemsPerSlotAndRefusesSingularOnes) {
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (size_t n : {1u, 7u, 64u, 300u}) {
        SCOPED_TRACE("nodes " + std::to_string(n));
        Sparse_LU lu;
        const size_t N = n + 1;
        // Two conductances, one pattern: each slot solves its own matrix.
        const std::vector<double> a1 = ladder(n, 2e-3), a2 = ladder(n, 7.0);
        ASSERT_TRUE(lu.factor(3, a1.data(), N));
        ASSERT_TRUE(lu.has_pattern(N));
        ASSERT_TRUE(lu.factor(0, a2.data(), N));
        for (const auto& [slot, a] : {std::pair{size_t(3), &a1}, std::pair{size_t(0), &a2}}) {
            std::vector<double> x(N);
            for (double& v : x) v = unit(random);
            std::vector<double> b = times(*a, x);
            ASSERT_TRUE(lu.solve(slot, b.data()));
            for (size_t i = 0; i < N; ++i) EXPECT_NEAR(b[i], x[i], 1e-8 * (1.0 + std::fabs(x[i]))) << i;
        }
        EXPECT_FALSE(lu.factored(1));
        std::vector<double> b(N, 1.0);
        EXPECT_FALSE(lu.solve(1, b.data()));
        // Entries outside the pattern are not read once the pattern is known.
        std::vector<double> stray = a1;
        if (n >= 3) {
            stray[0 * N + 2] = 1e6;
            ASSERT_TRUE(lu.factor(4, stray.data(), N));
            std::vector<double> x(N, 0.5), rhs = times(a1, x);
            ASSERT_TRUE(lu.solve(4, rhs.data()));
            for (size_t i = 0; i < N; ++i) EXPECT_NEAR(rhs[i], 0.5, 1e-8);
        }
        lu.clear_pattern(stray.data());
        for (size_t k = 0; k < stray.size(); ++k)
            if (k != 2) EXPECT_EQ(stray[k], 0.0) << k;
        // A copy holds nothing; a cleared one forgets the pattern.
        const Sparse_LU copy = lu;
        EXPECT_FALSE(copy.factored(0));
        lu.clear();
        EXPECT_FALSE(lu.has_pattern(N));
        EXPECT_FALSE(lu.factored(0));
    }
    // Two nodes joined and tied to nothing: singular.
    Sparse_LU lu;
    const std::vector<double> singular = {1.0, -1.0, -1.0, 1.0};
    EXPECT_FALSE(lu.factor(0, singular.data(), 2));
    EXPECT_FALSE(lu.factored(0));
}
