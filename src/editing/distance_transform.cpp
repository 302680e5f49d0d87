#include "editing/distance_transform.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {
constexpr double kFar = std::numeric_limits<double>::max();
constexpr double kDiag = 1.4142135623730951;
}  // namespace

void distance_transform(const std::vector<uint32_t>& labels, uint64_t W, uint64_t H, std::vector<double>& d,
                        bool exclude, uint32_t excluded) {
    d.assign(labels.size(), kFar);
    std::vector<int32_t> sx(labels.size(), -1), sy(labels.size(), -1);
    if (H == 0 || W == 0) return;
    auto label = [&](uint64_t x, uint64_t y) { return labels.at(static_cast<size_t>(y * W + x)); };
    auto source = [&](uint32_t l) { return l != 0 && !(exclude && l == excluded); };
    for (uint64_t y = 0; y < H; ++y)
        for (uint64_t x = 0; x < W; ++x) {
            const uint32_t l = label(x, y);
            if (!source(l)) continue;
            const bool seed = (x > 0 && label(x - 1, y) != l) || (x + 1 < W && label(x + 1, y) != l) ||
                              (y > 0 && label(x, y - 1) != l) || (y + 1 < H && label(x, y + 1) != l);
            if (!seed) continue;
            const size_t i = static_cast<size_t>(y * W + x);
            d[i] = 0.0;
            sx[i] = static_cast<int32_t>(x);
            sy[i] = static_cast<int32_t>(y);
        }
    auto relax = [&](int64_t x, int64_t y, int64_t nx, int64_t ny, double weight) {
        if (nx < 0 || ny < 0 || nx >= static_cast<int64_t>(W) || ny >= static_cast<int64_t>(H)) return;
        const size_t p = static_cast<size_t>(y * static_cast<int64_t>(W) + x);
        const size_t n = static_cast<size_t>(ny * static_cast<int64_t>(W) + nx);
        if (d[p] > d[n] + weight) {
            sx[p] = sx[n];
            sy[p] = sy[n];
            const double dx = static_cast<double>(x - sx[n]), dy = static_cast<double>(y - sy[n]);
            d[p] = std::sqrt(dx * dx + dy * dy);
        }
    };
    const int64_t w = static_cast<int64_t>(W), h = static_cast<int64_t>(H);
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            relax(x, y, x - 1, y - 1, kDiag);
            relax(x, y, x, y - 1, 1.0);
            relax(x, y, x + 1, y - 1, kDiag);
            relax(x, y, x - 1, y, 1.0);
        }
    for (int64_t y = h - 1; y >= 0; --y)
        for (int64_t x = w - 1; x >= 0; --x) {
            relax(x, y, x + 1, y, 1.0);
            relax(x, y, x - 1, y + 1, kDiag);
            relax(x, y, x, y + 1, 1.0);
            relax(x, y, x + 1, y + 1, kDiag);
        }
    for (uint64_t i = 0; i < W * H && i < labels.size(); ++i)
        if (source(labels[static_cast<size_t>(i)])) d[static_cast<size_t>(i)] = -d[static_cast<size_t>(i)];
}

void distance_transform_mask(const std::vector<bool>& mask, uint64_t W, uint64_t H, std::vector<double>& d,
                             bool exclude, uint32_t excluded) {
    std::vector<uint32_t> labels(static_cast<size_t>(W * H), 0);
    for (size_t i = 0; i < mask.size(); ++i)
        if (mask[i]) labels.at(i) = 1;
    distance_transform(labels, W, H, d, exclude, excluded);
}
