/*
 * Builds closed point rings for sensor outlines and turns such rings into an editor pattern. The
 * generators depend only on their arguments and place a ring wherever its construction puts it.
 * make_pending_pattern removes that offset and scale: it measures the bounds, maps the points,
 * rasterises them and writes to the box only once all of that has succeeded.
 */
#include "sensor_shapes.h"

#include <cfloat>
#include <cmath>

#include "layer_editor.h"

namespace {
constexpr double kPi = 3.141592653589793;
}

// With r 0.4, w 0.5 and h 0.6 the radius drops to 0.3, then to 0.25. A negative radius passes
// through, and square_sensor_shape then draws plain corners.
float clamp_corner_radius(float r, float w, float h) {
    if (r >= h / 2) r = h / 2;
    if (r >= w / 2) r = w / 2;
    return r;
}

Polygon_list square_sensor_shape(double w, double h, double r) {
    std::vector<V3d> ring;
    // The negated test also sends a NaN radius to the plain rectangle.
    if (!(r > 0)) {
        ring = {{0, 0, 0}, {w, 0, 0}, {w, h, 0}, {0, h, 0}};
        return {ring};
    }
    double cx = 0, cy = 0;
    for (int i = 0; i < 40; ++i) {
        // Points are 9 degrees apart, and the centre jumps before the points at 90, 180 and 270
        // degrees, so the extreme points span exactly w by h. The first centre is the origin, so x
        // runs from r - w to r.
        if (i == 10) cx -= w - 2 * r;
        if (i == 20) cy -= h - 2 * r;
        if (i == 30) cx += w - 2 * r;
        const double a = i * kPi * 2 / 40;
        ring.push_back({cx + r * std::cos(a), cy + r * std::sin(a), 0});
    }
    return {ring};
}

Polygon_list round_sensor_shape(double radius) {
    std::vector<V3d> ring;
    for (int i = 0; i < 40; ++i) {
        const double a = i * kPi * 2 / 40;
        ring.push_back({radius * std::cos(a), radius * std::sin(a), 0});
    }
    return {ring};
}

Polygon_list slider_sensor_shape(double E, double H, double G, double A, int S, int N) {
    Polygon_list rings;
    if (S < 1 || N < 1) return rings;
    const double t = H / N;
    // A height of 0.8 in 2 rows gives t = 0.4; at 60 degrees the tip then stands 0.2 / tan(30°),
    // about 0.346, ahead.
    const double d = (t / 2) / std::tan(A * 0.5 * 2 * kPi / 360);
    if (!std::isfinite(d) || !std::isfinite(t)) return rings;
    double x = 0;
    for (int c = 0; c < S; ++c) {
        for (int j = 0; j < N; ++j) {
            const double y = j * t;
            rings.push_back({{x, y, 0},
                             {x + E, y, 0},
                             {x + E + d, y + t / 2, 0},
                             {x + E, y + t, 0},
                             {x, y + t, 0},
                             {x + d, y + t / 2, 0}});
        }
        x = static_cast<double>(static_cast<float>(x) + static_cast<float>(G + E));
    }
    return rings;
}

bool make_pending_pattern(const Polygon_list& outline, double dpi, Resize_Box& box, std::string& why) {
    float x_min = FLT_MAX, y_min = FLT_MAX, x_max = -FLT_MAX, y_max = -FLT_MAX;
    size_t count = 0;
    for (const auto& ring : outline)
        for (const V3d& p : ring) {
            ++count;
            if (p.x < x_min) x_min = static_cast<float>(p.x);
            if (p.x > x_max) x_max = static_cast<float>(p.x);
            if (p.y < y_min) y_min = static_cast<float>(p.y);
            if (p.y > y_max) y_max = static_cast<float>(p.y);
        }
    const double x_extent = static_cast<double>(x_max - x_min), y_extent = static_cast<double>(y_max - y_min);
    // Tested before the extent, because without points the bounds still hold their start values
    // and would give the wrong message.
    if (count == 0) {
        why = "The pattern has no points";
        return false;
    }
    if (!(x_extent > 0) || !(y_extent > 0) || !std::isfinite(x_extent) || !std::isfinite(y_extent)) {
        why = "The pattern has no extent";
        return false;
    }
    Polygon_list mapped = outline;
    for (auto& ring : mapped)
        for (V3d& p : ring) {
            // For x running from 0 to 0.5, a point at 0.125 maps to -0.25.
            p.x = (p.x - x_min) / x_extent - 0.5;
            p.y = (p.y - y_min) / y_extent - 0.5;
        }
    std::vector<int> raster;
    int width = 0, height = 0;
    // The size test guards the copy below, which reads width * height entries of the raster.
    if (!(dpi > 0) || !std::isfinite(dpi) ||
        !rasterize_polys_into(mapped, dpi, raster, width, height, -0.5, 0.5, -0.5, 0.5, false) || width <= 0 ||
        height <= 0 || raster.size() < static_cast<size_t>(width) * static_cast<size_t>(height)) {
        why = "The pattern could not be rasterised";
        return false;
    }
    box.half_size.x = x_extent / 2;
    box.half_size.y = y_extent / 2;
    box.preview.assign(static_cast<size_t>(width) * static_cast<size_t>(height), false);
    for (size_t i = 0; i < box.preview.size(); ++i) box.preview[i] = raster[i] != 0;
    box.preview_width = width;
    box.preview_height = height;
    box.polygons.clear();
    for (const auto& ring : mapped) {
        std::vector<Point> pts;
        pts.reserve(ring.size());
        for (const V3d& p : ring) pts.push_back({p.x, p.y, p.z});
        box.polygons.push_back(std::move(pts));
    }
    return true;
}
