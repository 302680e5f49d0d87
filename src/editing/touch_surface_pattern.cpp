#include "editing/touch_surface_pattern.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "debug_output.h"
#include "gdal_interface/dxf_writer.h"

namespace {

constexpr float kFloatMax = 3.4028235e38f;

struct Float_bounds {
    float x_lo = kFloatMax, x_hi = -kFloatMax, y_lo = kFloatMax, y_hi = -kFloatMax;
    void add(const Polygon_list& polys) {
        for (const auto& ring : polys)
            for (const V3d& v : ring) {
                if (v.x > x_hi) x_hi = static_cast<float>(v.x);
                if (v.x < x_lo) x_lo = static_cast<float>(v.x);
                if (v.y > y_hi) y_hi = static_cast<float>(v.y);
                if (v.y < y_lo) y_lo = static_cast<float>(v.y);
            }
    }
};

std::vector<V3d> rect(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3) {
    return {{x0, y0, 0}, {x1, y1, 0}, {x2, y2, 0}, {x3, y3, 0}};
}

uint64_t line_rings(int32_t lines, int32_t other) {
    if (lines <= 0) return 0;
    const uint64_t per_line = (other >= 0 ? static_cast<uint64_t>(other) + 1 : 0) + 1;
    return static_cast<uint64_t>(lines) * per_line;
}

}  // namespace

float pitch_offset(int32_t k, float s, float q) { return static_cast<float>(k) * (s + q); }

void mirror_polys_x(Polygon_list& polys) {
    for (auto& ring : polys)
        for (V3d& v : ring) v.x = -v.x;
}

void mirror_polys_y(Polygon_list& polys) {
    for (auto& ring : polys)
        for (V3d& v : ring) v.y = -v.y;
}

Polygon_list build_sensor_line(const Polygon_list& shape, int32_t n, float s, float q, float w) {
    Polygon_list out;
    const float t = s + q;
    for (int32_t k = 0; k <= n; ++k) {
        const float dy = static_cast<float>(k) * t;
        for (const auto& ring : shape) {
            std::vector<V3d> r = ring;
            for (V3d& v : r) v.y += dy;
            out.push_back(std::move(r));
        }
    }
    const double hw = static_cast<float>(0.5 * w);
    const double len = n < 0 ? 0.0f : static_cast<float>(n) * t;
    out.push_back(rect(-hw, 0, hw, 0, hw, len, -hw, len));
    return out;
}

double Touch_Surface_Pattern::gap_along_axes() const {
    return gap_along_diamond_edge ? 2.0 * static_cast<double>(sensor_gap) / 1.4142135623730951
                                  : static_cast<double>(sensor_gap);
}

double Touch_Surface_Pattern::diamond_diagonal() const {
    if (!diameter_center_to_center) return sensor_diameter;
    const double d = static_cast<double>(sensor_diameter) - gap_along_axes();
    return d >= 0.0 ? d : 0.0;  // also 0 for NaN
}

float Touch_Surface_Pattern::pitch() const {
    return static_cast<float>(diamond_diagonal()) + static_cast<float>(gap_along_axes());
}

uint64_t Touch_Surface_Pattern::ring_count() const {
    uint64_t n = line_rings(x_sensor_count, y_sensor_count) + line_rings(y_sensor_count, x_sensor_count);
    if (generate_fanout) {
        if (x_sensor_count > 0) n += 3 * static_cast<uint64_t>(x_sensor_count);
        if (y_sensor_count > 0) n += 2 * static_cast<uint64_t>(y_sensor_count);
    }
    return n;
}

void Touch_Surface_Pattern::build_polygons(Polygon_list& x_lines, Polygon_list& y_lines) const {
    if (!is_buildable()) return;
    const double g = gap_along_axes();
    const double d = diamond_diagonal();
    const float p = pitch();
    const double c = static_cast<float>(0.5 * d);
    const float R = static_cast<float>(0.5 * (g + d));
    const int32_t nx = x_sensor_count, ny = y_sensor_count;

    const Polygon_list diamond = {rect(c, 0, 0, c, -c, 0, 0, -c)};

    // X lines: one column, copied to every x position.
    const Polygon_list column =
        build_sensor_line(diamond, ny, static_cast<float>(d), static_cast<float>(g), connecting_trace_width);
    const double y_top = (g + d) * ny;
    for (int32_t i = 0; i < nx; ++i) {
        const float xi = static_cast<float>(i) * p;
        for (const auto& ring : column) {
            std::vector<V3d> r = ring;
            for (V3d& v : r) {
                v.x += xi;
                if (cut_along_edge) v.y = std::min(std::max(v.y, 0.0), y_top);
            }
            x_lines.push_back(std::move(r));
        }
    }

    // Y lines: the diamond turned by a quarter, built along y and then swapped onto x.
    Polygon_list turned = diamond;
    for (auto& ring : turned)
        for (V3d& v : ring) v = {-v.y, v.x, 0};
    Polygon_list row =
        build_sensor_line(turned, nx, static_cast<float>(d), static_cast<float>(g), connecting_trace_width);
    for (auto& ring : row)
        for (V3d& v : ring) std::swap(v.x, v.y);
    const double x_lo = -static_cast<double>(R), x_hi = (g + d) * nx - R;
    for (int32_t i = 0; i < ny; ++i) {
        const float yi = static_cast<float>(i) * p;
        for (const auto& ring : row) {
            std::vector<V3d> r = ring;
            for (V3d& v : r) {
                v.x += -static_cast<double>(R);
                v.y += R;
                v.y += yi;
                if (cut_along_edge) v.x = std::min(std::max(v.x, x_lo), x_hi);
            }
            y_lines.push_back(std::move(r));
        }
    }

    if (generate_fanout) add_fanout(x_lines, y_lines, R);
}

void Touch_Surface_Pattern::add_fanout(Polygon_list& x_lines, Polygon_list& y_lines, float half_pitch) const {
    const double d = diamond_diagonal();
    const double g = gap_along_axes();
    const float dg = static_cast<float>(d) + static_cast<float>(g);
    const float T = fanout_trace_width, FS = fanout_sensor_gap, FF = fanout_fanout_gap, FD = fanout_depth;
    const double hT = 0.5 * static_cast<double>(T);
    const float step = FF + T;

    float x_max = -kFloatMax, y_max = -kFloatMax;
    for (const Polygon_list* list : {&x_lines, &y_lines})
        for (const auto& ring : *list)
            for (const V3d& v : ring) {
                if (v.x > x_max) x_max = static_cast<float>(v.x);
                if (v.y > y_max) y_max = static_cast<float>(v.y);
            }
    const double top = static_cast<double>(y_max) + FD;

    // Y lines: to the right, then up; the top row takes the innermost riser.
    const float first = static_cast<float>(static_cast<double>(FS + x_max) + hT);
    for (int32_t j = 0; j < y_sensor_count; ++j) {
        const int32_t k = y_sensor_count - 1 - j;
        const double b = first + static_cast<float>(j) * step;
        const double h = static_cast<float>(static_cast<float>(k) * dg + half_pitch);
        const double stub_x = x_max - d / 2;
        y_lines.push_back(rect(stub_x, h - hT, stub_x, h + hT, b + hT, h + hT, b + hT, h - hT));
        y_lines.push_back(rect(b - hT, h - hT, b + hT, h - hT, b + hT, top, b - hT, top));
    }

    // X lines: up, then right into a bundle above the right-hand columns.
    const float x_last = static_cast<float>(x_sensor_count - 1) * dg;
    for (int32_t j = 0; j < x_sensor_count; ++j) {
        const int32_t k = x_sensor_count - 1 - j;
        const double a = static_cast<float>(k) * dg;
        const double v = y_max + static_cast<float>(j) * step;
        const double e = x_last - static_cast<float>(j) * step;
        const double stub_y = y_max - d / 2;
        x_lines.push_back(rect(a + hT, stub_y, a - hT, stub_y, a - hT, v + hT, a + hT, v + hT));
        x_lines.push_back(rect(a - hT, v + hT, a - hT, v - hT, e + hT, v - hT, e + hT, v + hT));
        x_lines.push_back(rect(e - hT, v - hT, e + hT, v - hT, e + hT, top, e - hT, top));
    }

    // The fan-out is always built at the upper right; mirroring brings it to the chosen corner.
    if (fanout_endpoint == 1 || fanout_endpoint == 3) {
        mirror_polys_x(x_lines);
        mirror_polys_x(y_lines);
    }
    if (fanout_endpoint == 2 || fanout_endpoint == 3) {
        mirror_polys_y(x_lines);
        mirror_polys_y(y_lines);
    }
}

void Touch_Surface_Pattern::get_calculated_size(float& size_x, float& size_y) const {
    Polygon_list xl, yl;
    build_polygons(xl, yl);
    Float_bounds b;
    b.add(xl);
    b.add(yl);
    size_x = b.x_hi - b.x_lo;
    size_y = b.y_hi - b.y_lo;
}

bool Touch_Surface_Pattern::store_as_dxf(const std::string& path, std::string* reason) const {
    Polygon_list xl, yl;
    build_polygons(xl, yl);
    return store_polys_as_dxf(path, {xl, yl}, {"X_lines", "Y_lines"}, reason);
}

void Touch_Surface_Pattern::get_pattern_as_raster(std::vector<uint8_t>& image, int32_t& width, int32_t& height,
                                                  const std::vector<uint8_t>& x_color,
                                                  const std::vector<uint8_t>& y_color, float x_min, float y_min,
                                                  float x_max, float y_max) const {
    const size_t channels = x_color.size();
    const int32_t req_w = std::max<int32_t>(width, 0), req_h = std::max<int32_t>(height, 0);
    auto blank = [&] {
        width = req_w;
        height = req_h;
        image.assign(channels * static_cast<size_t>(req_w) * static_cast<size_t>(req_h), 0);
    };

    Polygon_list xl, yl;
    build_polygons(xl, yl);
    const float resolution = static_cast<float>(req_w) / (x_max - x_min);
    if (req_w == 0 || req_h == 0 || !std::isfinite(resolution) || resolution <= 0.0f || !(y_max > y_min)) {
        blank();
        return;
    }
    int w = req_w, h = req_h;
    std::vector<int> x_raster, y_raster;
    if (!rasterize_polys_into(xl, resolution, x_raster, w, h, x_min, x_max, y_min, y_max, false) ||
        !rasterize_polys_into(yl, resolution, y_raster, w, h, x_min, x_max, y_min, y_max, false)) {
        blank();
        return;
    }
    if (w != req_w || h != req_h) debug_out() << "Mismatching widths in get_pattern_as_raster" << std::endl;
    const size_t cells = static_cast<size_t>(w) * static_cast<size_t>(h);
    // The X list's rasterisation may have reported other dimensions than the Y list's: never read
    // past either raster.
    if (x_raster.size() < cells || y_raster.size() < cells) {
        blank();
        return;
    }
    width = w;
    height = h;
    image.resize(channels * cells, 0);
    for (size_t i = 0; i < cells; ++i) {
        if (y_raster[i] != 0 && y_color.size() <= channels)
            std::copy(y_color.begin(), y_color.end(), image.begin() + static_cast<std::ptrdiff_t>(i * y_color.size()));
        if (x_raster[i] != 0)
            std::copy(x_color.begin(), x_color.end(), image.begin() + static_cast<std::ptrdiff_t>(i * channels));
    }
}

void Touch_Surface_Pattern::get_sensor_closeup(std::vector<uint8_t>& image, int32_t& width, int32_t& height,
                                               const std::vector<uint8_t>& x_color,
                                               const std::vector<uint8_t>& y_color) const {
    const double d = diamond_diagonal();
    const float lo = static_cast<float>(-0.5 * d), hi = static_cast<float>(1.5 * d);
    get_pattern_as_raster(image, width, height, x_color, y_color, lo, lo, hi, hi);
}

void Touch_Surface_Pattern::get_layout_preview(std::vector<uint8_t>& image, int32_t& width, int32_t& height,
                                               const std::vector<uint8_t>& x_color,
                                               const std::vector<uint8_t>& y_color) const {
    Polygon_list xl, yl;
    build_polygons(xl, yl);
    Float_bounds b;
    b.add(xl);
    b.add(yl);
    const float a = static_cast<float>(width) / static_cast<float>(height);
    const float bw = b.x_hi - b.x_lo, bh = b.y_hi - b.y_lo;
    float x0 = b.x_lo, x1 = b.x_hi, y0 = b.y_lo, y1 = b.y_hi;
    if (bw / bh > a) {
        const double f = static_cast<double>((bw / (a * bh)) * bh - bh) / 2.0;
        y0 = static_cast<float>(b.y_lo - f);
        y1 = static_cast<float>(b.y_hi + f);
    } else {
        const double f = static_cast<double>((a * bh / bw) * bw - bw) / 2.0;
        x0 = static_cast<float>(b.x_lo - f);
        x1 = static_cast<float>(b.x_hi + f);
    }
    get_pattern_as_raster(image, width, height, x_color, y_color, x0, y0, x1, y1);
}
