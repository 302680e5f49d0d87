// The pictures the view draws for a layer's design-rule findings, made without a GL context:
// the findings' own texels cut to the box of their set bits, and the coarse highlight cells over
// the whole board. The view only uploads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The bits of a std::vector<bool> as 64-bit words: bit i at bit i % 64 of word i / 64, the bits
// past the end read as 0. With the GNU library the vector's own storage is read in place;
// elsewhere the bits are packed once.
class Bit_Words {
public:
    explicit Bit_Words(const std::vector<bool>& bits);
    size_t bits() const { return size_; }
    size_t words() const { return (size_ + 63) / 64; }
    uint64_t word(size_t k) const {
        const uint64_t w = data_[k];
        return k + 1 < words() || size_ % 64 == 0 ? w : w & ((uint64_t{1} << (size_ % 64)) - 1);
    }
    // Whether a bit of [begin, end) is set.
    bool any(size_t begin, size_t end) const;
    // The first set bit of [begin, end), or end.
    size_t first(size_t begin, size_t end) const;
    // The last set bit of [begin, end), or end.
    size_t last(size_t begin, size_t end) const;
    // Calls f(i) for every set bit i of [begin, end), in order.
    template <class F>
    void for_each(size_t begin, size_t end, F&& f) const {
        if (begin >= end) return;
        for (size_t k = begin / 64; k * 64 < end; ++k) {
            uint64_t w = word(k);
            if (k == begin / 64) w &= ~uint64_t{0} << (begin % 64);
            if ((k + 1) * 64 > end && end % 64 != 0) w &= (uint64_t{1} << (end % 64)) - 1;
            while (w != 0) {
                f(k * 64 + static_cast<size_t>(__builtin_ctzll(w)));
                w &= w - 1;
            }
        }
    }

private:
    const uint64_t* data_ = nullptr;
    size_t size_ = 0;
    std::vector<uint64_t> packed_;
};

// The colour of a marked texel (red, mostly opaque); every other texel is 0.
inline constexpr uint8_t drc_marked_texel[4] = {255, 0, 0, 200};

// What the view draws for one layer's findings (`mask`, width x height pixels, on a board of
// board_width x board_height inches at `dpi`): `found` when a bit is set; then the box of the set
// bits (x0..x1, y0..y1, inclusive) and the RGBA texels of the mask cut to it, row by row from
// (x0, y0); and the RGBA texels of drc_highlight_cells (`columns` x `rows`, none where either is
// 0). A mask of another size than the map shows nothing.
struct Drc_Layer_Pictures {
    bool found = false;
    int32_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    std::vector<uint8_t> violation_texels;
    int32_t columns = 0, rows = 0;
    std::vector<uint8_t> highlight_texels;
};
Drc_Layer_Pictures drc_layer_pictures(const std::vector<bool>& mask, int32_t width, int32_t height, double board_width,
                                      double board_height, double dpi);
