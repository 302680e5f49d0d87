#include "resistance_longest_path.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "debug_output.h"

namespace {

constexpr float kUnmet = std::numeric_limits<float>::max();

// Label-correcting search over one byte per position and layer with a margin of one pixel, so a
// neighbour needs no bounds test, and a ring queue of packed (layer, cell) entries. A pixel is
// queued again whenever a shorter distance reaches it; the queue is first in, first out and the
// neighbours are taken in a fixed order: rows dy = -1, 0, 1, columns dx = -1, 0, 1, with the
// layers below and above in place of the pixel itself.
class Longest_Path_Search {
public:
    // `fill(z, row, y)` copies the width bytes of row y of layer z (nonzero: a pixel) to `row`;
    // with a null row it only tells whether layer z holds pixels at all.
    template <class Fill>
    Longest_Path_Search(size_t layers, int64_t width, int64_t height, int32_t start_layer, Fill fill)
        : W2_(width + 2), open_(layers), distance_(layers), order_(layers) {
        const auto plane = static_cast<size_t>(W2_ * (height + 2));
        for (size_t z = 0; z < layers; ++z) {
            const bool has = fill(z, nullptr, 0);
            if (!has && static_cast<int32_t>(z) != start_layer) continue;  // no pixel to step on
            open_[z].assign(plane, 0);
            if (has)
                for (int64_t y = 0; y < height; ++y) fill(z, open_[z].data() + 1 + W2_ * (y + 1), y);
            distance_[z].resize(plane);
            order_[z].reset(new uint32_t[plane]);  // read only where this sweep set a distance
        }
    }

    void sweep(const V3i& start, V3i& far, double& largest) {
        for (auto& l : distance_) std::fill(l.begin(), l.end(), kUnmet);
        const int64_t first = cell(start);
        distance_[static_cast<size_t>(start.z)][static_cast<size_t>(first)] = 0.0f;
        order_[static_cast<size_t>(start.z)][static_cast<size_t>(first)] = 0;
        head_ = count_ = 0;
        if (ring_.empty()) ring_.resize(size_t{1} << 16);
        push(pack(start.z, first));
        const auto layers = static_cast<int64_t>(open_.size());
        const float straight = 1.0f, diagonal = std::sqrt(2.0f), level = 0.0f;
        const int64_t W2 = W2_;
        // When each distance was last set, counted from 1 (the start has 0); the count stays at
        // its largest value once reached, and ties then go by position.
        uint32_t order = 0;
        // The largest distance ever set and where: the answer unless that distance fell later.
        float ever = 0.0f;
        int64_t ever_z = start.z, ever_c = first;
        int64_t low = first, high = first;  // the cells with a distance lie in low..high
        while (count_ > 0) {
            const uint64_t p = ring_[head_];
            head_ = (head_ + 1) & (ring_.size() - 1);
            --count_;
            const auto z = static_cast<int64_t>(p >> kShift);
            const auto c = static_cast<int64_t>(p & kCell);
            const float d = distance_[static_cast<size_t>(z)][static_cast<size_t>(c)];
            const uint8_t* m = open_[static_cast<size_t>(z)].data();
            float* f = distance_[static_cast<size_t>(z)].data();
            uint32_t* o = order_[static_cast<size_t>(z)].get();
            auto visit = [&](int64_t qz, int64_t q, const uint8_t* mq, float* fq, uint32_t* oq, float w) {
                if (!mq[q]) return;
                const float t = d + w;
                if (fq[q] > t) {
                    fq[q] = t;
                    order += order != std::numeric_limits<uint32_t>::max();
                    oq[q] = order;
                    push(pack(qz, q));
                    if (t > ever) ever = t, ever_z = qz, ever_c = q;
                    low = std::min(low, q), high = std::max(high, q);
                }
            };
            visit(z, c - W2 - 1, m, f, o, diagonal);
            visit(z, c - W2, m, f, o, straight);
            visit(z, c - W2 + 1, m, f, o, diagonal);
            visit(z, c - 1, m, f, o, straight);
            for (const int64_t l : {z - 1, z + 1})
                if (l >= 0 && l < layers && !open_[static_cast<size_t>(l)].empty())
                    visit(l, c, open_[static_cast<size_t>(l)].data(), distance_[static_cast<size_t>(l)].data(),
                          order_[static_cast<size_t>(l)].get(), level);
            visit(z, c + 1, m, f, o, straight);
            visit(z, c + W2 - 1, m, f, o, diagonal);
            visit(z, c + W2, m, f, o, straight);
            visit(z, c + W2 + 1, m, f, o, diagonal);
        }
        // A distance may fall after it was the largest so far: only the settled ones count. The
        // largest wins, then the one set first, then the lowest layer and position. While the
        // largest distance ever set still stands, no settled one exceeds it and it was set before
        // any other equal one: it is the answer without a pass over the field.
        size_t best_z = static_cast<size_t>(ever_z);
        int64_t best_c = ever_c;
        float best = ever;
        if (distance_[best_z][static_cast<size_t>(best_c)] != ever) {
            best = 0.0f;
            best_z = static_cast<size_t>(start.z);
            best_c = first;
            uint32_t best_order = 0;
            for (size_t z = 0; z < distance_.size(); ++z) {
                if (distance_[z].empty()) continue;
                const float* l = distance_[z].data();
                for (int64_t c = low; c <= high; ++c) {
                    if (l[c] < best || l[c] == kUnmet) continue;
                    const uint32_t oc = order_[z][static_cast<size_t>(c)];
                    if (l[c] > best || oc < best_order) best = l[c], best_order = oc, best_z = z, best_c = c;
                }
            }
        }
        far = V3i(static_cast<int32_t>(best_c % W2 - 1), static_cast<int32_t>(best_c / W2 - 1),
                  static_cast<int32_t>(best_z));
        largest = best;
    }

private:
    static constexpr int kShift = 44;
    static constexpr uint64_t kCell = (uint64_t{1} << kShift) - 1;
    int64_t W2_;
    std::vector<std::vector<uint8_t>> open_;
    std::vector<std::vector<float>> distance_;
    std::vector<std::unique_ptr<uint32_t[]>> order_;
    std::vector<uint64_t> ring_;
    size_t head_ = 0, count_ = 0;

    int64_t cell(const V3i& p) const { return (p.x + 1) + W2_ * (p.y + 1); }
    static uint64_t pack(int64_t z, int64_t c) { return static_cast<uint64_t>(z) << kShift | static_cast<uint64_t>(c); }
    // The ring doubles when full.
    void push(uint64_t q) {
        if (count_ == ring_.size()) {
            std::vector<uint64_t> bigger(ring_.size() * 2);
            for (size_t i = 0; i < count_; ++i) bigger[i] = ring_[(head_ + i) & (ring_.size() - 1)];
            ring_.swap(bigger);
            head_ = 0;
        }
        ring_[(head_ + count_) & (ring_.size() - 1)] = q;
        ++count_;
    }
};

bool start_outside(size_t layers, int32_t width, int32_t height, const V3i& start) {
    if (start.z < 0 || static_cast<size_t>(start.z) >= layers || start.x < 0 || start.x >= width || start.y < 0 ||
        start.y >= height) {
        debug_out() << "Floodfrom out of range in find_longest_path" << std::endl;
        return true;
    }
    return false;
}

Longest_Path_Search search_of(const Path_Pixels& pixels, int32_t width, int32_t height, int32_t start_layer) {
    const auto w = static_cast<size_t>(width);
    const size_t plane = w * static_cast<size_t>(height);
    return Longest_Path_Search(pixels.size(), width, height, start_layer, [&](size_t z, uint8_t* row, int64_t y) {
        const auto& p = pixels[z];
        if (p.size() < plane) return false;
        if (row) std::copy_n(p.begin() + static_cast<int64_t>(w) * y, w, row);
        return true;
    });
}

Longest_Path_Search search_of(const Conductor_Masks& masks, int32_t width, int32_t height, int32_t start_layer) {
    const auto w = static_cast<size_t>(width);
    const size_t plane = w * static_cast<size_t>(height);
    return Longest_Path_Search(masks.size(), width, height, start_layer, [&](size_t z, uint8_t* row, int64_t y) {
        const auto& m = masks[z];
        const size_t n = std::min(m.size(), plane);
        if (!row) return std::find(m.begin(), m.begin() + static_cast<int64_t>(n), true) != m.begin() + static_cast<int64_t>(n);
        const size_t from = w * static_cast<size_t>(y);
        for (size_t x = 0; x < w && from + x < n; ++x) row[x] = m[from + x];
        return true;
    });
}

template <class Pixels>
void one_sweep(const Pixels& pixels, int32_t width, int32_t height, V3i start, V3i& far_pixel, double& largest) {
    far_pixel = start;
    largest = 0.0;
    if (start_outside(pixels.size(), width, height, start)) return;
    search_of(pixels, width, height, start.z).sweep(start, far_pixel, largest);
}

template <class Pixels>
void two_sweeps(const Pixels& pixels, int32_t width, int32_t height, V3i start, V3i& a, V3i& b, double& length) {
    a = b = start;
    length = 0.0;
    if (start_outside(pixels.size(), width, height, start)) return;
    Longest_Path_Search search = search_of(pixels, width, height, start.z);
    search.sweep(start, a, length);
    search.sweep(a, b, length);
}

}  // namespace

void find_longest_path(const Path_Pixels& pixels, int32_t width, int32_t height, V3i start, V3i& far_pixel,
                       double& largest_distance) {
    one_sweep(pixels, width, height, start, far_pixel, largest_distance);
}

void find_longest_path_via(const Path_Pixels& pixels, int32_t width, int32_t height, V3i start, V3i& a, V3i& b,
                           double& length) {
    two_sweeps(pixels, width, height, start, a, b, length);
}

void find_longest_path(const Conductor_Masks& masks, int32_t width, int32_t height, V3i start, V3i& far_pixel,
                       double& largest_distance) {
    one_sweep(masks, width, height, start, far_pixel, largest_distance);
}

void find_longest_path_via(const Conductor_Masks& masks, int32_t width, int32_t height, V3i start, V3i& a, V3i& b,
                           double& length) {
    two_sweeps(masks, width, height, start, a, b, length);
}
