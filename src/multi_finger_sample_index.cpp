#include "multi_finger_sample_index.h"

#include <algorithm>
#include <cmath>

#include "multi_finger_probe.h"

uint64_t get_sample_index(const Multi_Finger_Probe& probe, double x, double y, bool second) {
    const int64_t nx = probe.samples_x, ny = probe.samples_y;
    const double sx = probe.size_x, sy = probe.size_y;
    const uint64_t n = probe.positions.size();
    if (n == 0 || nx <= 0 || ny <= 0 || !(sx > 0) || !(sy > 0)) return 0;
    const double fc = (0.5 * sx + x) / sx * static_cast<double>(nx);
    const double fr = (0.5 * sy + y) / sy * static_cast<double>(ny);
    // Far outside the grid the conversion to an integer would overflow: such points take the edge.
    int64_t c = std::isfinite(fc) ? static_cast<int64_t>(std::clamp(fc, -1.0, static_cast<double>(nx))) : 0;
    c = std::clamp<int64_t>(c, 0, nx - 1);
    int64_t r = std::isfinite(fr) ? static_cast<int64_t>(std::clamp(fr, -1.0, static_cast<double>(ny))) : 0;
    if (r >= ny) r = ny - 1;
    if (r < 0) r = 0;  // a row before the first counts as the first
    int64_t k = c + r * nx;
    if (probe.two_sided && n == static_cast<uint64_t>(2 * nx * ny) && second) k += nx * ny;
    k = std::max<int64_t>(k, 0);
    return static_cast<uint64_t>(k) < n ? static_cast<uint64_t>(k) : n - 1;
}
