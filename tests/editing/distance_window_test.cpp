// The keep-out check runs the distance transform over a window around the tested electrode
// instead of the whole layer. Below the reach the window was widened for, its distances must be
// the whole-raster transform's, bit for bit, or the check would report other pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "editing/distance_transform.h"

namespace {

// Random electrodes: rectangles, discs and thin diagonal traces of a few labels, overlapping.
std::vector<uint32_t> random_board(int w, int h, std::mt19937& rng) {
    std::vector<uint32_t> l(static_cast<size_t>(w) * h, 0);
    std::uniform_int_distribution<int> X(0, w - 1), Y(0, h - 1), S(1, 25), L(1, 5), K(0, 2);
    for (int n = 0; n < 40; ++n) {
        const int cx = X(rng), cy = Y(rng), s = S(rng), kind = K(rng);
        const uint32_t label = static_cast<uint32_t>(L(rng));
        for (int y = std::max(0, cy - s); y < std::min(h, cy + s); ++y)
            for (int x = std::max(0, cx - s); x < std::min(w, cx + s); ++x) {
                const int dx = x - cx, dy = y - cy;
                const bool in = kind == 0 || (kind == 1 && dx * dx + dy * dy <= s * s) || (kind == 2 && std::abs(dx - dy) <= 1);
                if (in) l[static_cast<size_t>(x) + static_cast<size_t>(w) * y] = label;
            }
    }
    return l;
}

}  // namespace

TEST(DistanceWindow, EqualsTheWholeTransformWithinTheReach) {
    std::mt19937 rng(5);
    const int w = 240, h = 180;
    for (int round = 0; round < 40; ++round) {
        const auto labels = random_board(w, h, rng);
        const uint32_t excluded = 1 + round % 5;
        std::vector<double> full, win;
        distance_transform(labels, w, h, full, true, excluded);
        const int reach = 3 + round % 4 * 5;  // 3, 8, 13, 18 px
        const int margin = 2 * reach + 16;
        // The box of an electrode somewhere on the board, widened as the keep-out check does.
        std::uniform_int_distribution<int> X(0, w - 1), Y(0, h - 1);
        const int bx0 = X(rng), by0 = Y(rng);
        const int bx1 = std::min(w - 1, bx0 + 30), by1 = std::min(h - 1, by0 + 20);
        const Distance_Window window{static_cast<uint64_t>(std::max(0, bx0 - margin)),
                                     static_cast<uint64_t>(std::max(0, by0 - margin)),
                                     static_cast<uint64_t>(std::min(w, bx1 + 1 + margin)),
                                     static_cast<uint64_t>(std::min(h, by1 + 1 + margin))};
        distance_transform_window(labels, w, h, window, win, true, excluded);
        const uint64_t ww = window.x1 - window.x0;
        ASSERT_EQ(win.size(), ww * (window.y1 - window.y0));
        for (int y = by0; y <= by1; ++y)
            for (int x = bx0; x <= bx1; ++x) {
                const double f = full[static_cast<size_t>(x) + static_cast<size_t>(w) * y];
                const double g = win[(x - window.x0) + ww * (y - window.y0)];
                if (f < reach)
                    ASSERT_EQ(f, g) << "round " << round << " at " << x << "," << y;
                else
                    ASSERT_GE(g, reach) << "round " << round << " at " << x << "," << y;
            }
    }
}

TEST(DistanceWindow, WholeRasterWindowIsTheFullTransformAndEmptyWindowsAreEmpty) {
    std::mt19937 rng(9);
    const auto labels = random_board(64, 48, rng);
    std::vector<double> full, win;
    distance_transform(labels, 64, 48, full, false, 0);
    distance_transform_window(labels, 64, 48, {0, 0, 1000, 1000}, win, false, 0);
    EXPECT_EQ(full, win);
    distance_transform_window(labels, 64, 48, {70, 0, 90, 10}, win, false, 0);
    EXPECT_TRUE(win.empty());
    EXPECT_THROW(distance_transform_window(std::vector<uint32_t>(10, 0), 64, 48, {0, 0, 4, 4}, win, false, 0),
                 std::out_of_range);
}
