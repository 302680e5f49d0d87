// The view's pictures of a layer's findings read the mask a word at a time; they are held here
// against the same pictures written out a pixel at a time from their definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "editing/drc_highlight.h"
#include "editing/drc_run.h"

namespace {

// Set bits of a w x h mask: `count` at random, or a few fixed positions.
std::vector<bool> random_mask(int w, int h, int count, uint32_t seed) {
    std::vector<bool> mask(static_cast<size_t>(w) * h, false);
    std::mt19937 rng(seed);
    for (int i = 0; i < count; ++i) mask[rng() % mask.size()] = true;
    return mask;
}

}  // namespace

// The word reads at every alignment: ranges starting and ending inside, at and across word
// edges, on vectors whose last word is partly used or full, against single-bit reads.
TEST(BitWords, RangeQueriesMatchBitReads) {
    for (const size_t size : {size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{200}, size_t{256}, size_t{1000}}) {
        for (const int density : {1, 8, 50}) {
            std::mt19937 rng(static_cast<uint32_t>(size * 131 + density));
            std::vector<bool> v(size, false);
            for (size_t i = 0; i < size; ++i) v[i] = static_cast<int>(rng() % 100) < density;
            const Bit_Words words(v);
            ASSERT_EQ(words.bits(), size);
            for (int trial = 0; trial < 300; ++trial) {
                size_t a = rng() % (size + 1), b = rng() % (size + 1);
                if (a > b) std::swap(a, b);
                size_t first = b, last = b;
                std::vector<size_t> set;
                for (size_t i = a; i < b; ++i)
                    if (v[i]) {
                        if (first == b) first = i;
                        last = i;
                        set.push_back(i);
                    }
                SCOPED_TRACE(std::to_string(size) + " bits, [" + std::to_string(a) + ", " + std::to_string(b) + ")");
                EXPECT_EQ(words.first(a, b), first);
                EXPECT_EQ(words.last(a, b), last);
                EXPECT_EQ(words.any(a, b), !set.empty());
                std::vector<size_t> seen;
                words.for_each(a, b, [&](size_t i) { seen.push_back(i); });
                EXPECT_EQ(seen, set);
            }
        }
    }
}

// The box, the findings' texels in it and the highlight texels against a pixel-by-pixel build:
// widths that are and are not whole words, bits in the first and last pixels, dense and sparse
// findings, a board larger than the raster, and masks that show nothing.
TEST(DrcHighlight, LayerPicturesMatchAPixelByPixelBuild) {
    struct Case {
        int w, h;
        double dpi, board_w, board_h;
        int bits;
        std::vector<std::pair<int, int>> fixed;  // (x, y) set as well
    };
    const Case cases[] = {
        {400, 300, 200.0, 2.0, 1.5, 5, {}},
        {400, 300, 200.0, 2.0, 1.5, 3000, {}},
        {384, 256, 200.0, 1.92, 1.28, 40, {}},                       // rows of whole words
        {377, 211, 200.0, 1.95, 1.1, 0, {{0, 0}, {376, 210}}},       // first and last pixel
        {377, 211, 200.0, 1.95, 1.1, 0, {{376, 5}}},                 // one bit at a row's end
        {380, 290, 200.0, 2.03, 1.55, 60, {{379, 0}}},               // board beyond the raster
        {1000, 700, 1000.0, 1.0, 0.7, 200, {}},                      // the bench's resolution
        {64, 3, 100.0, 0.64, 0.03, 2, {}},                           // no highlight rows
        {90, 90, 200.0, 0.45, 0.45, 0, {}},                          // nothing set
    };
    uint32_t seed = 7;
    for (const Case& c : cases) {
        std::vector<bool> mask = random_mask(c.w, c.h, c.bits, ++seed);
        for (auto [x, y] : c.fixed) mask[static_cast<size_t>(y) * c.w + x] = true;
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + ", " + std::to_string(c.bits) + " bits");
        const Drc_Layer_Pictures p = drc_layer_pictures(mask, c.w, c.h, c.board_w, c.board_h, c.dpi);

        int x0 = c.w, x1 = -1, y0 = c.h, y1 = -1;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                if (mask[static_cast<size_t>(y) * c.w + x]) x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        ASSERT_EQ(p.found, x1 >= 0);
        if (!p.found) {
            EXPECT_TRUE(p.violation_texels.empty());
            EXPECT_TRUE(p.highlight_texels.empty());
            continue;
        }
        EXPECT_EQ(p.x0, x0);
        EXPECT_EQ(p.x1, x1);
        EXPECT_EQ(p.y0, y0);
        EXPECT_EQ(p.y1, y1);
        const int bw = x1 - x0 + 1, bh = y1 - y0 + 1;
        std::vector<uint8_t> texels(static_cast<size_t>(bw) * bh * 4, 0);
        for (int y = 0; y < bh; ++y)
            for (int x = 0; x < bw; ++x)
                if (mask[static_cast<size_t>(y + y0) * c.w + x + x0])
                    std::copy(drc_marked_texel, drc_marked_texel + 4, texels.begin() + (static_cast<size_t>(y) * bw + x) * 4);
        EXPECT_EQ(p.violation_texels, texels);

        // Cells of 1/12.7 in; lit where the (2r + 1)^2 window round the cell's centre pixel holds
        // a set bit.
        const int columns = static_cast<int>(c.board_w * 12.7), rows = static_cast<int>(c.board_h * 12.7);
        const int r = static_cast<int>(1.25 * c.dpi / 12.7);
        EXPECT_EQ(p.columns, columns);
        EXPECT_EQ(p.rows, rows);
        std::vector<uint8_t> cells(static_cast<size_t>(std::max(columns, 0)) * std::max(rows, 0) * 4, 0);
        for (int k = 0; k < rows; ++k)
            for (int j = 0; j < columns; ++j) {
                const int cx = static_cast<int>((j + 0.5) * c.dpi / 12.7), cy = static_cast<int>((k + 0.5) * c.dpi / 12.7);
                bool lit = false;
                for (int y = std::max(cy - r, 0); y <= std::min(cy + r, c.h - 1) && !lit; ++y)
                    for (int x = std::max(cx - r, 0); x <= std::min(cx + r, c.w - 1) && !lit; ++x)
                        lit = mask[static_cast<size_t>(y) * c.w + x];
                if (lit) std::copy(drc_marked_texel, drc_marked_texel + 4, cells.begin() + (static_cast<size_t>(k) * columns + j) * 4);
            }
        EXPECT_EQ(p.highlight_texels, cells);
    }
    // A mask of another size than the map shows nothing.
    EXPECT_FALSE(drc_layer_pictures(std::vector<bool>(99, true), 10, 10, 1.0, 1.0, 10.0).found);
}
