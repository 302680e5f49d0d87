#include "editing/drc_highlight.h"

#include <algorithm>
#include <type_traits>

#include "editing/drc_run.h"

Bit_Words::Bit_Words(const std::vector<bool>& bits) : size_(bits.size()) {
#if defined(__GLIBCXX__)
    // The GNU vector of bits keeps whole words, lowest bit first; reading them in place saves a
    // pass of single-bit reads over millions of pixels per mask.
    if constexpr (std::is_same_v<std::_Bit_type, uint64_t>) {
        data_ = bits.begin()._M_p;
        return;
    }
#endif
    packed_.assign(words(), 0);
    for (size_t i = 0; i < size_; ++i)
        if (bits[i]) packed_[i / 64] |= uint64_t{1} << (i % 64);
    data_ = packed_.data();
}

namespace {
// Bits [begin % 64, 64) of a word, or [begin % 64, end % 64) when both lie in it.
uint64_t range_of_word(size_t k, size_t begin, size_t end) {
    uint64_t m = ~uint64_t{0};
    if (k == begin / 64) m &= ~uint64_t{0} << (begin % 64);
    if (k == end / 64) m &= (uint64_t{1} << (end % 64)) - 1;  // end % 64 == 0 leaves nothing of word end / 64
    return m;
}
}  // namespace

bool Bit_Words::any(size_t begin, size_t end) const { return first(begin, end) < end; }

size_t Bit_Words::first(size_t begin, size_t end) const {
    end = std::min(end, size_);
    if (begin >= end) return end;
    for (size_t k = begin / 64; k * 64 < end; ++k)
        if (const uint64_t w = word(k) & range_of_word(k, begin, end); w != 0)
            return k * 64 + static_cast<size_t>(__builtin_ctzll(w));
    return end;
}

size_t Bit_Words::last(size_t begin, size_t end) const {
    const size_t stop = std::min(end, size_);
    if (begin >= stop) return end;
    for (size_t k = (stop - 1) / 64 + 1; k-- > begin / 64;)
        if (const uint64_t w = word(k) & range_of_word(k, begin, stop); w != 0)
            return k * 64 + 63 - static_cast<size_t>(__builtin_clzll(w));
    return end;
}

namespace {

// The pixels [lo, hi] (inclusive, clipped to the raster; lo > hi when none) that the window of
// each of `count` cells covers along one axis of `extent` pixels.
struct Cell_Windows {
    std::vector<int64_t> lo, hi;
};
Cell_Windows cell_windows(int32_t count, int32_t extent, double dpi) {
    const auto r = static_cast<int64_t>(1.25 * dpi / 12.7);
    Cell_Windows c;
    c.lo.resize(static_cast<size_t>(count));
    c.hi.resize(static_cast<size_t>(count));
    for (int32_t j = 0; j < count; ++j) {
        const auto centre = static_cast<int64_t>(static_cast<int32_t>((j + 0.5) * dpi / 12.7));
        c.lo[static_cast<size_t>(j)] = std::max<int64_t>(0, centre - r);
        c.hi[static_cast<size_t>(j)] = std::min<int64_t>(extent - 1, centre + r);
    }
    return c;
}

}  // namespace

std::vector<bool> drc_highlight_cells(const std::vector<bool>& mask, int32_t width, int32_t height, double board_width,
                                      double board_height, double dpi, int32_t& columns, int32_t& rows) {
    columns = std::max(0, static_cast<int32_t>(board_width * 12.7));
    rows = std::max(0, static_cast<int32_t>(board_height * 12.7));
    std::vector<bool> cells(static_cast<size_t>(columns) * static_cast<size_t>(rows), false);
    const size_t w = static_cast<size_t>(std::max(width, 0)), n = w * static_cast<size_t>(std::max(height, 0));
    if (cells.empty() || n == 0 || mask.size() < n) return cells;
    const Bit_Words bits(mask);
    const Cell_Windows across = cell_windows(columns, width, dpi), down = cell_windows(rows, height, dpi);
    // Per pixel row, which cell columns' windows hold a set bit of it: a word-wide test per
    // window, so that the cost follows the rows and cells, not the set bits.
    const size_t stride = (static_cast<size_t>(columns) + 63) / 64;
    std::vector<uint64_t> row_hits(static_cast<size_t>(height) * stride, 0);
    for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
        const size_t row = y * w;
        if (!bits.any(row, row + w)) continue;
        for (size_t j = 0; j < static_cast<size_t>(columns); ++j)
            if (across.lo[j] <= across.hi[j] &&
                bits.any(row + static_cast<size_t>(across.lo[j]), row + static_cast<size_t>(across.hi[j]) + 1))
                row_hits[y * stride + j / 64] |= uint64_t{1} << (j % 64);
    }
    // A cell is lit when a row of its window has a hit in its column.
    std::vector<uint64_t> lit(stride);
    for (size_t k = 0; k < static_cast<size_t>(rows); ++k) {
        std::fill(lit.begin(), lit.end(), 0);
        for (int64_t y = down.lo[k]; y <= down.hi[k]; ++y)
            for (size_t q = 0; q < stride; ++q) lit[q] |= row_hits[static_cast<size_t>(y) * stride + q];
        for (size_t j = 0; j < static_cast<size_t>(columns); ++j)
            if (lit[j / 64] >> (j % 64) & 1) cells[j + static_cast<size_t>(columns) * k] = true;
    }
    return cells;
}

Drc_Layer_Pictures drc_layer_pictures(const std::vector<bool>& mask, int32_t width, int32_t height, double board_width,
                                      double board_height, double dpi) {
    Drc_Layer_Pictures p;
    if (width < 1 || height < 1 || mask.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) return p;
    const Bit_Words bits(mask);
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    // The box of the set bits: the first and last rows holding one, and between them each row's
    // first and last set bit.
    const size_t first = bits.first(0, w * h);
    if (first == w * h) return p;
    const size_t last = bits.last(0, w * h);
    const size_t y0 = first / w, y1 = last / w;
    size_t x0 = w, x1 = 0;
    for (size_t y = y0; y <= y1; ++y) {
        const size_t a = bits.first(y * w, y * w + w);
        if (a == y * w + w) continue;
        x0 = std::min(x0, a - y * w);
        x1 = std::max(x1, bits.last(y * w, y * w + w) - y * w);
    }
    p.found = true;
    p.x0 = static_cast<int32_t>(x0), p.x1 = static_cast<int32_t>(x1);
    p.y0 = static_cast<int32_t>(y0), p.y1 = static_cast<int32_t>(y1);
    const size_t box_w = x1 - x0 + 1, box_h = y1 - y0 + 1;
    p.violation_texels.assign(box_w * box_h * 4, 0);
    for (size_t y = y0; y <= y1; ++y) {
        uint8_t* line = p.violation_texels.data() + (y - y0) * box_w * 4;
        bits.for_each(y * w + x0, y * w + x1 + 1,
                      [&](size_t i) { std::copy(drc_marked_texel, drc_marked_texel + 4, line + (i - y * w - x0) * 4); });
    }
    const std::vector<bool> cells = drc_highlight_cells(mask, width, height, board_width, board_height, dpi, p.columns, p.rows);
    if (p.columns < 1 || p.rows < 1) return p;
    p.highlight_texels.assign(cells.size() * 4, 0);
    for (size_t c = 0; c < cells.size(); ++c)
        if (cells[c]) std::copy(drc_marked_texel, drc_marked_texel + 4, p.highlight_texels.begin() + static_cast<std::ptrdiff_t>(c * 4));
    return p;
}
