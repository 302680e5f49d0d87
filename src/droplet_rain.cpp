#include "droplet_rain.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

#include "cube_overworld.h"  // circle_diameter_for_coverage

namespace {
constexpr double kPi = 3.141592653589793;
constexpr double kMinDiameter = 0.019685;  // 0.5 mm

uint64_t splitmix(uint64_t& x) {
    uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}
}  // namespace

std::vector<std::pair<double, double>> make_droplet_grid(const Droplet_layer& d, double x_min, double x_max,
                                                         double y_min, double y_max) {
    std::vector<std::pair<double, double>> grid;
    if (!(d.droplet_diameter >= kMinDiameter)) return grid;
    const double s = circle_diameter_for_coverage(d.droplet_coverage, d.droplet_diameter / 2);
    if (!(s > 0) || !std::isfinite(s)) return grid;
    const double fx = std::trunc((x_max - x_min) / s), fy = std::trunc((y_max - y_min) / s);
    if (!(fx >= 0) || !(fy >= 0)) return grid;
    if ((fx + 1) * (fy + 1) > static_cast<double>(kMaxGridPoints)) return grid;
    const auto nx = static_cast<int64_t>(fx), ny = static_cast<int64_t>(fy);
    grid.reserve(static_cast<size_t>((nx + 1) * (ny + 1)));
    for (int64_t i = 0; i <= nx; ++i)
        for (int64_t j = 0; j <= ny; ++j)
            grid.emplace_back(x_min + static_cast<double>(i) * s, y_min + static_cast<double>(j) * s);
    return grid;
}

int64_t rain_target_count(double board_x, double board_y, double coverage, double radius) {
    if (!(radius > 0)) return -1;
    const float n = static_cast<float>(board_x) * static_cast<float>(board_y) * static_cast<float>(coverage) /
                    (static_cast<float>(kPi) * static_cast<float>(radius) * static_cast<float>(radius));
    if (!std::isfinite(n)) return -1;
    if (!(n > 0)) return 0;
    return n >= static_cast<float>(kMaxRainDroplets) ? kMaxRainDroplets : static_cast<int64_t>(std::trunc(n));
}

Droplet_Rain::Droplet_Rain() {
    uint64_t x = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    s0_ = splitmix(x);
    s1_ = splitmix(x);
    if (s0_ == 0 && s1_ == 0) s1_ = 1;
}

Droplet_Rain::Droplet_Rain(uint64_t s0, uint64_t s1) : s0_(s0), s1_(s1) {
    if (s0_ == 0 && s1_ == 0) s1_ = 1;
}

uint64_t Droplet_Rain::next() {
    uint64_t t = s0_ ^ (s0_ << 23);
    s0_ = s1_;
    s1_ = s1_ ^ (s1_ >> 5) ^ t ^ (t >> 18);
    return s0_ + s1_;
}

double Droplet_Rain::uniform() { return static_cast<double>(static_cast<int64_t>(next())) * 0x1p-64 + 0.5; }

void Droplet_Rain::step_coverage(const Droplet_layer& layer, double x_min, double x_max, double y_min, double y_max,
                                 int64_t now) {
    const double r = layer.droplet_diameter / 2;
    const double X = x_max - x_min, Y = y_max - y_min;
    std::erase_if(droplets, [now](const Rain_Droplet& d) {
        return !(d.lifetime > static_cast<float>(static_cast<double>(now - d.created) / 1e6));
    });
    const int64_t target = rain_target_count(X, Y, layer.droplet_coverage, r);
    if (target < 0 || !std::isfinite(r) || !std::isfinite(layer.droplet_coverage)) {
        droplets.clear();
        return;
    }
    const auto grid = make_droplet_grid(layer, x_min, x_max, y_min, y_max);
    if (grid_order.size() != grid.size()) {
        grid_order.resize(grid.size());
        for (size_t i = 0; i < grid.size(); ++i) grid_order[i] = static_cast<int64_t>(i);
        std::mt19937_64 shuffler(next());
        std::shuffle(grid_order.begin(), grid_order.end(), shuffler);
    }
    const double s = grid.empty() ? 0.0 : circle_diameter_for_coverage(layer.droplet_coverage, r);
    const double jitter = s / 2 * (1 - layer.droplet_coverage);
    while (static_cast<int64_t>(droplets.size()) <= target) {
        Rain_Droplet d;
        if (!grid.empty()) {
            ++taken;
            const auto& g = grid[static_cast<size_t>(grid_order[static_cast<size_t>(taken % grid_order.size())])];
            d.x = static_cast<float>(g.first + (1 - 2 * uniform()) * jitter);
            d.y = static_cast<float>(g.second + (1 - 2 * uniform()) * jitter);
        } else {
            d.x = static_cast<float>(x_min + uniform() * X);
            d.y = static_cast<float>(y_min + uniform() * Y);
        }
        d.radius = static_cast<float>(r);
        d.created = now;
        d.lifetime = static_cast<float>(uniform() * 2000);
        droplets.push_back(d);
    }
}

void Droplet_Rain::set_explicit(const Droplet_layer& layer, int64_t now) {
    droplets.clear();
    for (const V3d& p : layer.positions) {
        Rain_Droplet d;
        d.x = static_cast<float>(p.x);
        d.y = static_cast<float>(p.y);
        d.radius = static_cast<float>(layer.droplet_diameter / 2);
        d.created = now;
        d.lifetime = static_cast<float>(uniform() * 2000);
        droplets.push_back(d);
    }
}

std::array<double, 2> droplet_ring_point(int32_t shape, double cx, double cy, double r, double sx, double sy,
                                         double u) {
    if (shape != 1) return {cx + r * std::cos(2 * kPi * u), cy + r * std::sin(2 * kPi * u)};
    const double hx = sx / 2, hy = sy / 2, v = 4 * u;
    if (v < 1) return {cx + hx, cy - hy + v * sy};
    if (v < 2) return {cx + hx - (v - 1) * sx, cy + hy};
    if (v < 3) return {cx - hx, cy + hy - (v - 2) * sy};
    return {cx - hx + (v - 3) * sx, cy - hy};
}

int droplet_segments(size_t droplet_count) { return droplet_count > 200 ? 8 : 64; }

float droplet_alpha(const Rain_Droplet& d, int64_t now) {
    const double age = static_cast<double>(now - d.created) / 1e6;
    if (!(d.lifetime > 0)) return 0.0f;
    return static_cast<float>(0.35 * (1 - age / d.lifetime));
}

float droplet_segment_shade(int k, int n) {
    return static_cast<float>(0.5 + 0.25 * (1 + std::cos(2 * kPi * k / n)));
}

std::array<Float3, 12> droplet_segment_vertices(int32_t shape, double cx, double cy, double r, double sx, double sy,
                                                int k, int n, double b0, double b1, double bc, double h) {
    const auto p0 = droplet_ring_point(shape, cx, cy, r, sx, sy, static_cast<double>(k) / n);
    const auto p1 = droplet_ring_point(shape, cx, cy, r, sx, sy, static_cast<double>(k + 1) / n);
    const auto f = [](double x, double y, double z) {
        return Float3{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
    };
    return {f(p0[0], p0[1], b0),     f(p0[0], p0[1], b0 + h), f(p1[0], p1[1], b1 + h),
            f(p1[0], p1[1], b1 + h), f(p1[0], p1[1], b1),     f(p0[0], p0[1], b0),
            f(cx, cy, bc),           f(p0[0], p0[1], b0),     f(p1[0], p1[1], b1),
            f(cx, cy, bc + h),       f(p0[0], p0[1], b0 + h), f(p1[0], p1[1], b1 + h)};
}
