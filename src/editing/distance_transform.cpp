/*
 * Computes signed pixel distances by handing each pixel the coordinates of a nearby seed in one
 * forward and one backward sweep. The three public functions prepare their input and size the
 * output; the mask version goes through distance_transform, and transform_into does the sweeps for
 * all. check_size has to pass before transform_into, which reads the labels through a raw pointer.
 */
#include "editing/distance_transform.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {
constexpr double kFar = std::numeric_limits<double>::max();
constexpr double kDiag = 1.4142135623730951;

// The transform over `win`, written to out[(x - x0) + stride * (y - y0)]. Seeds are decided
// against the whole raster, so a window sees the same seeds the full transform does.
void transform_into(const uint32_t* labels, int64_t W, int64_t H, const Distance_Window& win, double* out,
                    int64_t stride, bool exclude, uint32_t excluded) {
    const int64_t x0 = static_cast<int64_t>(win.x0), y0 = static_cast<int64_t>(win.y0);
    const int64_t w = static_cast<int64_t>(win.x1) - x0, h = static_cast<int64_t>(win.y1) - y0;
    if (w <= 0 || h <= 0) return;
    auto source = [&](uint32_t l) { return l != 0 && !(exclude && l == excluded); };
    // Raster coordinates of the seed each window pixel currently measures to; -1 until one reaches
    // it.
    std::vector<int32_t> sx(static_cast<size_t>(w * h), -1), sy(static_cast<size_t>(w * h), -1);
    auto at = [&](int64_t x, int64_t y) -> double& { return out[x + stride * y]; };
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            at(x, y) = kFar;
            const int64_t gx = x + x0, gy = y + y0;
            const uint32_t* row = labels + gy * W;
            const uint32_t l = row[gx];
            if (!source(l)) continue;
            // A seed is a source pixel with a side neighbour of another label, be it empty,
            // excluded or another region. The raster's edge does not count, so a region filling
            // the whole raster has no seeds.
            const bool seed = (gx > 0 && row[gx - 1] != l) || (gx + 1 < W && row[gx + 1] != l) ||
                              (gy > 0 && row[gx - W] != l) || (gy + 1 < H && row[gx + W] != l);
            if (!seed) continue;
            at(x, y) = 0.0;
            sx[static_cast<size_t>(x + w * y)] = static_cast<int32_t>(gx);
            sy[static_cast<size_t>(x + w * y)] = static_cast<int32_t>(gy);
        }
    auto relax = [&](int64_t x, int64_t y, int64_t nx, int64_t ny, double weight) {
        if (nx < 0 || ny < 0 || nx >= w || ny >= h) return;
        double& dp = at(x, y);
        const double dn = at(nx, ny);
        // An unreached neighbour cannot pass this test: adding 1 to the largest double rounds back
        // to it, and the comparison is strict. So the -1 coordinates are never used.
        if (dp > dn + weight) {
            const size_t p = static_cast<size_t>(x + w * y), n = static_cast<size_t>(nx + w * ny);
            sx[p] = sx[n];
            sy[p] = sy[n];
            const double dx = static_cast<double>(x + x0 - sx[n]), dy = static_cast<double>(y + y0 - sy[n]);
            // The weight only decides whether to take over the seed; the stored value is the
            // straight distance to it. From a seed at (0, 0) by way of (1, 1), pixel (2, 1) tests
            // 2.414 but stores sqrt(5) = 2.236.
            dp = std::sqrt(dx * dx + dy * dy);
        }
    };
    // Looks only at neighbours this sweep has already visited, so a seed can travel right and down
    // across the window in one go. The second sweep mirrors it.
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
    // The sign comes last because the sweeps compare magnitudes. Source pixels no seed reached end
    // at minus the largest double; excluded pixels stay positive.
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x)
            if (source(labels[(y + y0) * W + x + x0])) at(x, y) = -at(x, y);
}

void check_size(const std::vector<uint32_t>& labels, uint64_t W, uint64_t H) {
    // Divides instead of computing W * H, which could overflow. With 10 labels and W = 4, 10 / 4 =
    // 2, so H = 3 throws.
    if (W != 0 && H > labels.size() / W) throw std::out_of_range("distance_transform: label raster shorter than width * height");
}
}  // namespace

void distance_transform(const std::vector<uint32_t>& labels, uint64_t W, uint64_t H, std::vector<double>& d,
                        bool exclude, uint32_t excluded) {
    d.assign(labels.size(), kFar);
    if (H == 0 || W == 0) return;
    check_size(labels, W, H);
    transform_into(labels.data(), static_cast<int64_t>(W), static_cast<int64_t>(H), {0, 0, W, H}, d.data(),
                   static_cast<int64_t>(W), exclude, excluded);
}

void distance_transform_window(const std::vector<uint32_t>& labels, uint64_t W, uint64_t H,
                               const Distance_Window& window, std::vector<double>& d, bool exclude,
                               uint32_t excluded) {
    const Distance_Window win{std::min(window.x0, W), std::min(window.y0, H), std::min(window.x1, W),
                              std::min(window.y1, H)};
    // A reversed window, or one wholly off the raster, gets size 0 instead of wrapping around, and
    // returns an empty d before the size check.
    const uint64_t w = win.x1 > win.x0 ? win.x1 - win.x0 : 0, h = win.y1 > win.y0 ? win.y1 - win.y0 : 0;
    d.assign(static_cast<size_t>(w * h), kFar);
    if (w == 0 || h == 0) return;
    check_size(labels, W, H);
    transform_into(labels.data(), static_cast<int64_t>(W), static_cast<int64_t>(H), win, d.data(),
                   static_cast<int64_t>(w), exclude, excluded);
}

void distance_transform_mask(const std::vector<bool>& mask, uint64_t W, uint64_t H, std::vector<double>& d,
                             bool exclude, uint32_t excluded) {
    std::vector<uint32_t> labels(static_cast<size_t>(W * H), 0);
    for (size_t i = 0; i < mask.size(); ++i)
        if (mask[i]) labels.at(i) = 1;
    distance_transform(labels, W, H, d, exclude, excluded);
}
