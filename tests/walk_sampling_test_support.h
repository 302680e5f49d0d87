// Helpers of the tests that check a walk's sampled points against their laws: independent
// random streams and Kolmogorov-Smirnov distances.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "floating_random_walk.h"
#include "walk_random.h"

namespace walk_sampling_test {

// A random state of its own for each seed, well mixed before its first draw.
inline Walk_Random_State seeded(uint64_t seed) {
    Walk_Random_State g;
    g.s0 = 0x9E3779B97F4A7C15ull ^ (seed * 0xD1B54A32D192ED03ull);
    g.s1 = 0xBF58476D1CE4E5B9ull + seed;
    for (int i = 0; i < 16; ++i) g.next_u64();
    return g;
}

// The largest distance between the empirical distribution of `x` and `cdf` (Kolmogorov-Smirnov).
template <class F>
double ks_distance(std::vector<double> x, F cdf) {
    std::sort(x.begin(), x.end());
    const double n = static_cast<double>(x.size());
    double d = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double f = cdf(x[i]);
        d = std::max({d, f - static_cast<double>(i) / n, static_cast<double>(i + 1) / n - f});
    }
    return d;
}

// The same between two samples.
inline double ks_two_sample(std::vector<double> a, std::vector<double> b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    size_t i = 0, j = 0;
    double d = 0.0;
    while (i < a.size() && j < b.size()) {
        const double v = std::min(a[i], b[j]);
        while (i < a.size() && a[i] <= v) ++i;
        while (j < b.size() && b[j] <= v) ++j;
        d = std::max(d, std::abs(static_cast<double>(i) / static_cast<double>(a.size()) -
                                 static_cast<double>(j) / static_cast<double>(b.size())));
    }
    return d;
}

// The mean steps of `sample` walks of the solver under `ctx`, each pair from a stream of its own
// (one thread: the same on every machine).
inline double mean_steps_of_walks(Floating_Random_Walk& s, const Walk_Context& ctx, uint64_t sample = 20000) {
    uint64_t steps = 0;
    for (uint64_t k = 0; k < sample; ++k) {
        Walk_State st;
        Walk_Random_State g = seeded(1000 + k / 2);
        s.walk_once(st, g, ctx, false, false, -1.0, k, static_cast<int64_t>(k));
        steps += st.steps;
    }
    return static_cast<double>(steps) / static_cast<double>(sample);
}

}  // namespace walk_sampling_test
