// The largest non-negative double for which a test holds, where the test holds from 0 up to
// some value and fails beyond it: a bisection over the bit patterns, which order the
// non-negative doubles as their values. Exact, so a comparison with the result answers as the
// test would, without its roots and divisions.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

template <class Holds>
double largest_double_where(Holds holds) {
    uint64_t lo = 0, hi = std::bit_cast<uint64_t>(std::numeric_limits<double>::max());
    if (holds(std::numeric_limits<double>::max())) return std::numeric_limits<double>::max();
    // holds(lo) is true, holds(hi) false.
    while (hi - lo > 1) {
        const uint64_t mid = lo + (hi - lo) / 2;
        (holds(std::bit_cast<double>(mid)) ? lo : hi) = mid;
    }
    return std::bit_cast<double>(lo);
}
