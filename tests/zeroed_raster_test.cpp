#include "zeroed_raster.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Sizes about a page and about the size from which a raster takes the system's pages.
const size_t kSizes[] = {0, 1, 2047, 2048, 2049, 32767, 32768, 32769, 100003};

// n values, zero but for runs of random values at random places (whole pages left empty).
std::vector<uint16_t> sparse(size_t n, std::mt19937& rng) {
    std::vector<uint16_t> v(n, 0);
    const size_t runs = n / 5000 + 1;
    for (size_t r = 0; r < runs && n > 0; ++r) {
        const size_t at = std::uniform_int_distribution<size_t>(0, n - 1)(rng);
        const size_t len = std::uniform_int_distribution<size_t>(1, 40)(rng);
        for (size_t i = at; i < std::min(n, at + len); ++i) v[i] = static_cast<uint16_t>(rng());
    }
    return v;
}

TEST(ZeroedRaster, HoldsWhatAVectorHoldsThroughCopiesAndConversions) {
    std::mt19937 rng(904);
    for (const size_t n : kSizes) {
        SCOPED_TRACE(std::to_string(n) + " values");
        Zeroed_Raster<uint16_t> fresh(n);
        EXPECT_EQ(fresh.size(), n);
        EXPECT_TRUE(std::all_of(fresh.begin(), fresh.end(), [](uint16_t b) { return b == 0; }));
        for (int round = 0; round < 3; ++round) {
            const std::vector<uint16_t> want = sparse(n, rng);
            Zeroed_Raster<uint16_t> r(n);
            for (size_t i = 0; i < n; ++i)
                if (want[i] != 0) r[i] = want[i];
            const Zeroed_Raster<uint16_t> copy(r), from_values(want.data(), n);
            Zeroed_Raster<uint16_t> assigned;
            assigned = copy;
            for (const Zeroed_Raster<uint16_t>* c : std::initializer_list<const Zeroed_Raster<uint16_t>*>{&copy, &from_values, &assigned})
                EXPECT_EQ(std::vector<uint16_t>(c->begin(), c->end()), want);
            EXPECT_EQ(copy, r);
            // Bit for bit into the signed type, as the conversion of each value gives it.
            const Zeroed_Raster<int16_t> converted(r);
            const std::vector<int16_t> by_value(want.begin(), want.end());
            ASSERT_EQ(converted.size(), n);
            EXPECT_TRUE(n == 0 || std::memcmp(converted.data(), by_value.data(), n * sizeof(int16_t)) == 0);
            // One value changed anywhere makes the rasters differ.
            if (n > 0) {
                Zeroed_Raster<uint16_t> changed(r);
                const size_t at = std::uniform_int_distribution<size_t>(0, n - 1)(rng);
                changed[at] = static_cast<uint16_t>(changed[at] + 1);
                EXPECT_FALSE(changed == r) << "value " << at;
            }
        }
        const Zeroed_Raster<uint8_t> filled(n, 7);
        EXPECT_EQ(std::vector<uint8_t>(filled.begin(), filled.end()), std::vector<uint8_t>(n, 7));
    }
}

}  // namespace
