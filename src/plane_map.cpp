#include "plane_map.h"

#include <algorithm>
#include <cmath>

namespace {
// Every code below this reads as "the map holds no metal".
constexpr int32_t no_metal_threshold = -499999999;
}

Plane_Map::Plane_Map() : raster(empty_electrode_map()) { cache(); }

Plane_Map::Plane_Map(const V3d& axis_, Electrode_Map_Ptr raster_, double extent_u_, double extent_v_,
                     int32_t default_value_)
    : axis(axis_), raster(std::move(raster_)), extent_u(extent_u_), extent_v(extent_v_),
      default_value(default_value_) {
    if (!raster) raster = empty_electrode_map();
    cache();
}

void Plane_Map::cache() {
    normal_ = axis.x != 0.0 ? 0 : axis.y != 0.0 ? 1 : axis.z != 0.0 ? 2 : -1;
    cu_ = cv_ = inv_cu_ = inv_cv_ = scale_u_ = scale_v_ = 0.0;
    if (raster && raster->width > 0 && raster->height > 0) {
        cu_ = extent_u / raster->width;
        cv_ = extent_v / raster->height;
        inv_cu_ = cu_ != 0.0 ? 1.0 / cu_ : 0.0;
        inv_cv_ = cv_ != 0.0 ? 1.0 / cv_ : 0.0;
        // The same expression as the index computation always used, so that stored scales
        // give bit-identical cell indices.
        scale_u_ = raster->width / extent_u;
        scale_v_ = raster->height / extent_v;
    }
    fast_scale_u_ = fast_scale_v_ = 0.0;
    width_ = height_ = INFINITY;
    z_cells_ = nullptr;
    z_row_ = 0;
    no_metal_distance_ = has_cells() ? -1.0 : 1.0e12;
    if (has_cells()) {
        fast_scale_u_ = scale_u_;
        fast_scale_v_ = scale_v_;
        width_ = raster->width;
        height_ = raster->height;
        if (normal_ == 2) {
            z_cells_ = raster->values.data();
            // A map whose cells all hold one code answers from its first row wherever a point lies
            // over it: the captures on a full ground plane or a plane without metal, anywhere on
            // the board, read a few cache lines instead of the whole raster's.
            z_row_ = raster->uniform ? 0 : static_cast<size_t>(raster->width);
        }
        // A map without any metal holds the no-metal code in every cell (any metal gives every
        // cell a finite distance code), so its first cell answers for every point over it.
        // Rasters are filled before planes are made from them and never change afterwards.
        const int32_t first = raster->values.front();
        if (normal_ == 2 && first < no_metal_threshold) no_metal_distance_ = -static_cast<double>(first) * std::min(cu_, cv_);
    }
}

int32_t Plane_Map::get_value_at_other_axis(const V3d& p) const {
    double u, v;
    switch (normal_) {
        case 0: u = p.z; v = p.y; break;
        case 1: u = p.x; v = p.z; break;
        case 2: u = p.x; v = p.y; break;
        default: return 0;
    }
    const int32_t w = raster->width, h = raster->height;
    const double cd = scale_u_ * u, rd = scale_v_ * v;
    if (!(cd > -1.0) || !(rd > -1.0) || cd >= w || rd >= h) return 0;
    const int32_t c = static_cast<int32_t>(cd), r = static_cast<int32_t>(rd);
    return raster->values[static_cast<size_t>(c) + static_cast<size_t>(w) * r];
}

int32_t Plane_Map::get_value_at_pixel(const V3i& px) const {
    if (!has_cells()) return default_value;
    int32_t c, r;
    switch (normal_) {
        case 0: c = px.z; r = px.y; break;
        case 1: c = px.x; r = px.z; break;
        case 2: c = px.x; r = px.y; break;
        default: return 0;
    }
    if (c < 0 || r < 0 || c >= raster->width || r >= raster->height) return 0;
    return raster->values[static_cast<size_t>(c) + static_cast<size_t>(raster->width) * r];
}

double Plane_Map::signed_distance_near_metal(const V3d& p) const {
    if (!has_cells()) return 1.0e12;
    const double m = std::min(cu_, cv_);
    const int32_t v = get_value_at(p);
    if (v > 0) return 0.0;
    if (v < 0) return -static_cast<double>(v) * m;
    return distance_to_metal_neighbours(p);
}

double Plane_Map::distance_to_metal_neighbours(const V3d& p) const {
    const double m = std::min(cu_, cv_);
    // Next to metal: measure to the metal cells among the eight neighbours, in x and y.
    const double fxd = p.x * inv_cu_, fyd = p.y * inv_cv_;
    const int32_t c = static_cast<int32_t>(fxd), r = static_cast<int32_t>(fyd);
    const double fx = p.x - c * cu_, fy = p.y - r * cv_;
    const double gx = cu_ - fx, gy = cv_ - fy;
    double best = cu_ + cv_;
    // The planes that carry cells have normal z: their cell (cc, rr) is read directly (a cell
    // outside the raster holds no metal); other planes answer as get_value_at_pixel does.
    // Which neighbours hold metal follows no pattern from one call to the next: the cells are
    // read and the distances chosen without branches (next to the raster's edge an index clamped
    // into it, a distance pushed to infinity where there is no metal). The root is monotonic, so the
    // nearest corner's root is the least of the corners' roots.
    const int32_t w = raster->width, h = raster->height;
    const int32_t* cells = raster->values.data();
    int metal[8];
    const int32_t dc[8] = {-1, 1, 0, 0, -1, 1, -1, 1}, dr[8] = {0, 0, -1, 1, -1, -1, 1, 1};
    if (normal_ == 2 && c >= 1 && r >= 1 && c + 1 < w && r + 1 < h) {
        // All eight inside the raster (nearly every call): three rows read without the clamp.
        const int32_t* here = cells + static_cast<size_t>(c) + static_cast<size_t>(w) * static_cast<size_t>(r);
        const int32_t* below = here - w;
        const int32_t* above = here + w;
        metal[0] = here[-1] > 0, metal[1] = here[1] > 0, metal[2] = below[0] > 0, metal[3] = above[0] > 0;
        metal[4] = below[-1] > 0, metal[5] = below[1] > 0, metal[6] = above[-1] > 0, metal[7] = above[1] > 0;
    } else if (normal_ == 2) {
        for (int k = 0; k < 8; ++k) {
            const int32_t cc = c + dc[k], rr = r + dr[k];
            const bool in = (cc >= 0) & (rr >= 0) & (cc < w) & (rr < h);
            const size_t at = in ? static_cast<size_t>(cc) + static_cast<size_t>(w) * static_cast<size_t>(rr) : 0;
            metal[k] = in & (cells[at] > 0);
        }
    } else {
        for (int k = 0; k < 8; ++k) metal[k] = get_value_at_pixel(V3i(c + dc[k], r + dr[k], 0)) > 0;
    }
    static constexpr double beyond[2] = {INFINITY, 0.0};
    best = std::min(best, fx + beyond[metal[0]]);
    best = std::min(best, gx + beyond[metal[1]]);
    best = std::min(best, fy + beyond[metal[2]]);
    best = std::min(best, gy + beyond[metal[3]]);
    const double corner = std::min(std::min(fx * fx + fy * fy + beyond[metal[4]], gx * gx + fy * fy + beyond[metal[5]]),
                                   std::min(fx * fx + gy * gy + beyond[metal[6]], gx * gx + gy * gy + beyond[metal[7]]));
    best = std::min(best, std::sqrt(corner));
    return std::min(m, best);
}

int32_t Plane_Map::nearest_positive_value(const V3d& p, bool ring_search) const {
    if (!has_cells()) return 0;
    const int32_t v = get_value_at(p);
    if (v > 0) return v;
    if (v < no_metal_threshold) return 0;
    const int32_t w = raster->width, h = raster->height;
    const int32_t* cells = raster->values.data();
    const int32_t c = static_cast<int32_t>(p.x * inv_cu_), r = static_cast<int32_t>(p.y * inv_cv_);
    double best_d = INFINITY;
    int32_t best_v = 0;
    auto consider = [&](int32_t cc, int32_t rr) {
        if (cc < 0 || rr < 0 || cc >= w || rr >= h) return;
        const int32_t val = cells[static_cast<size_t>(cc) + static_cast<size_t>(w) * rr];
        if (val <= 0) return;
        // Distance from the point to the cell's rectangle.
        const double x0 = cc * cu_, y0 = rr * cv_;
        const double qx = std::clamp(p.x, x0, x0 + cu_), qy = std::clamp(p.y, y0, y0 + cv_);
        const double d = std::hypot(p.x - qx, p.y - qy);
        if (d < best_d) { best_d = d; best_v = val; }
    };
    if (ring_search) {
        const int32_t kmax = std::max(w, h);
        for (int32_t k = 1; k <= kmax; ++k) {
            for (int32_t i = c - k; i <= c + k; ++i) { consider(i, r - k); consider(i, r + k); }
            for (int32_t j = r - k + 1; j <= r + k - 1; ++j) { consider(c - k, j); consider(c + k, j); }
            if (best_v > 0) return best_v;
        }
        return 0;
    }
    // The stored code bounds where the nearest metal can be: scan only that band of rings.
    const int32_t inner = std::max(-v - 1, 0);
    const int32_t outer = 3 - v;
    for (int32_t dy = -outer; dy <= outer; ++dy)
        for (int32_t dx = -outer; dx <= outer; ++dx) {
            if (std::max(std::abs(dx), std::abs(dy)) < inner) continue;
            consider(c + dx, r + dy);
        }
    return best_v;
}
