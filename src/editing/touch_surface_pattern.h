// The diamond touch-surface pattern: a family of vertical electrode lines (X lines) and one of
// horizontal lines (Y lines), each a chain of square diamonds joined by a straight trace, the two
// families interleaved, optionally with fan-out traces that lead every line to one corner.
//
// All lengths are inches. Every operation rebuilds the geometry from the record; nothing is cached.
// The record's lengths are single-precision and the offsets of the k-th diamond, line or trace
// are computed in single precision, so that the written coordinates stay reproducible.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gdal_interface/polygon_raster.h"

struct Touch_Surface_Pattern {
    int32_t x_sensor_count = 10;
    int32_t y_sensor_count = 10;
    float sensor_diameter = static_cast<float>(5.0 / 25.4);
    float connecting_trace_width = static_cast<float>(1.0 / 25.4);
    float sensor_gap = static_cast<float>(1.0 / 25.4);
    bool cut_along_edge = false;
    bool generate_fanout = false;
    float fanout_sensor_gap = static_cast<float>(0.2 / 25.4);
    float fanout_fanout_gap = static_cast<float>(0.2 / 25.4);
    float fanout_trace_width = static_cast<float>(0.2 / 25.4);
    float fanout_depth = static_cast<float>(5.0 / 25.4);
    int32_t fanout_endpoint = 0;  // 0 upper right, 1 upper left, 2 lower right, 3 lower left
    bool gap_along_diamond_edge = true;
    bool diameter_center_to_center = true;

    // More rings than this are never built: a mistyped count of a million lines would otherwise
    // take the whole memory. Realistic patterns stay far below (100 x 100 lines: ~20 000 rings).
    static constexpr uint64_t max_rings = 1000000;

    // Gap along the axes, diamond diagonal, pitch, half diagonal and half pitch.
    double gap_along_axes() const;
    double diamond_diagonal() const;
    float pitch() const;

    // The rings the pattern would have; false when it exceeds max_rings.
    uint64_t ring_count() const;
    bool is_buildable() const { return ring_count() <= max_rings; }

    // Appends the X lines and the Y lines (with fan-out when set). Appends nothing when the
    // pattern is not buildable.
    void build_polygons(Polygon_list& x_lines, Polygon_list& y_lines) const;
    // Extent of the bounding box of every vertex of both lists.
    void get_calculated_size(float& size_x, float& size_y) const;
    // Writes the layers "X_lines" and "Y_lines"; false, with the reason in `reason`, when the
    // file cannot be written.
    bool store_as_dxf(const std::string& path, std::string* reason = nullptr) const;

    // Colour image (channels per pixel = x_color.size()) of the window, rows from the top, X lines
    // drawn over Y lines, background 0. A window without width or height, or a rasterisation that
    // fails, gives a blank image of the requested size.
    void get_pattern_as_raster(std::vector<uint8_t>& image, int32_t& width, int32_t& height,
                               const std::vector<uint8_t>& x_color, const std::vector<uint8_t>& y_color, float x_min,
                               float y_min, float x_max, float y_max) const;
    // The first diamond of the first X line with its neighbours.
    void get_sensor_closeup(std::vector<uint8_t>& image, int32_t& width, int32_t& height,
                            const std::vector<uint8_t>& x_color, const std::vector<uint8_t>& y_color) const;
    // The whole pattern, centred and filling the image along its longer side.
    void get_layout_preview(std::vector<uint8_t>& image, int32_t& width, int32_t& height,
                            const std::vector<uint8_t>& x_color, const std::vector<uint8_t>& y_color) const;

    // Appends the fan-out traces to both lists and mirrors the whole pattern to the chosen corner.
    void add_fanout(Polygon_list& x_lines, Polygon_list& y_lines, float half_pitch) const;
};

// One line along y: n + 1 copies of the shape at single(k) * (s + q), then the connecting trace of
// width w from 0 to single(n) * (s + q). A negative n gives no copy and a trace of length 0.
Polygon_list build_sensor_line(const Polygon_list& shape, int32_t n, float s, float q, float w);

float pitch_offset(int32_t k, float s, float q);
void mirror_polys_x(Polygon_list& polys);
void mirror_polys_y(Polygon_list& polys);
