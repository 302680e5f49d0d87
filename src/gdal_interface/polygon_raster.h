// Polygon lists and the scan-line rasteriser that turns them into 0/1 bitmaps.
//
// A `Polygon_list` is a list of rings, each closed implicitly (last point joins the first).
// Rings carry no hole flag: `rasterize_polys` takes the union of the rings, and within one ring
// the even-odd rule holds, so a ring that walks around a hole and back along a bridge cuts it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "v3d.h"

using Polygon_list = std::vector<std::vector<V3d>>;

// One entry of the rasteriser's shape list.
struct Raster_shape {
    bool is_polyline = false;  // three or more points: drawn as an open chain instead of filled
    std::vector<V3d> points;
};

// x_min, x_max, y_min, y_max, z_min, z_max; empty bounds have every minimum at the largest
// double and every maximum at its negative.
struct Polys_bounds {
    double x_min, x_max, y_min, y_max, z_min, z_max;
    static Polys_bounds empty();
};

// The rasteriser's state for one call. Pixel (col, row) covers x' in [col, col+1) and
// y' in [row, row+1) with x' = (x - x_min) * dpi, y' = (y - y_min) * dpi; row 0 is at y_min.
class Raster_canvas {
public:
    uint64_t width = 0;
    uint64_t height = 0;
    double x_min = 0.0, x_max = 0.0, y_min = 0.0, y_max = 0.0;
    double z_low = 0.0, z_high = 0.0;
    double dpi = 1.0;
    std::vector<std::vector<int>> slices;
    std::vector<std::vector<int>> pixel_labels;
    std::vector<double> slice_bottoms, slice_tops;

    // A canvas of the given size and window with one zero-filled slice over [z_low, z_high].
    // The caller checks the size first; an impossible allocation throws.
    void init(uint64_t w, uint64_t h, double x0, double x1, double y0, double y1, double z0, double z1,
              double pixels_per_unit);

    void set_pixel(int64_t col, int64_t row, double z_from, double z_to);
    bool toggle_pixel(int64_t col, int64_t row, double z_from, double z_to);
    bool set_pixel_value(int value, int64_t col, int64_t row, double z_from, double z_to);
    bool add_pixel_label(int label, int64_t col, int64_t row);

    // A segment of exactly two points in world units, at least two pixels thick.
    void draw_segment(const std::vector<V3d>& points);
    void draw_segment_pixels(std::vector<V3d>& points, bool block);

    // Calls mark(col, row) for every pixel that fill_shapes (without toggle or thick marks) would
// mark for this one shape; marks outside the raster are the callee's to clip.
void for_each_shape_pixel(const Raster_canvas& canvas, const Raster_shape& shape,
                          const std::function<void(int64_t, int64_t)>& mark);

// Joins loose two-point shapes that share an end point (only while line_width <= 0, the
    // width given to lines without one), then draws segments and chains and fills the rest.
    void fill_shapes(std::vector<Raster_shape>& shapes, bool thick, double line_width = 0.0);
    // The same with toggling marks: a pixel flips once per filled shape covering it.
    void fill_shapes_xor(std::vector<Raster_shape>& shapes, bool toggle, bool thick, double line_width = 0.0);
    // Fills one ring; label mode appends `label` to the pixel's label list.
    void fill_ring(std::vector<V3d>& ring, bool toggle, bool label_mode, int label, bool thick);

    // Pixel position of a point, snapped onto a whole number within 1e-9.
    double to_px(double x) const;
    double to_py(double y) const;
};

// Calls mark(col, row) for every pixel that fill_shapes (without toggle or thick marks) would
// mark for this one shape; marks outside the raster are the callee's to clip.
void for_each_shape_pixel(const Raster_canvas& canvas, const Raster_shape& shape,
                          const std::function<void(int64_t, int64_t)>& mark);

// Joins loose two-point shapes that share an end point exactly; `owners` (optional, parallel
// to `shapes`) gathers the indices that went into each joined chain.
void join_loose_segments(std::vector<Raster_shape>& shapes, std::vector<std::vector<int>>* owners = nullptr);

// Rasterises the union of the rings over the window at `dpi` pixels per unit. On success the
// raster holds width * height cells, row 0 at y_max. `line_width` is the width given to lines
// without one; loose segments are joined only while it is 0 or less.
bool rasterize_polys(const Polygon_list& polys, double dpi, std::vector<int>& raster, int& width, int& height,
                     double x_min, double x_max, double y_min, double y_max, bool thick, double line_width = 0.0);
bool rasterize_polys_into(const Polygon_list& polys, double dpi, std::vector<int>& raster, int& width,
                          int& height, double x_min, double x_max, double y_min, double y_max, bool thick);
// As rasterize_polys with row 0 at y_min.
bool rasterize_polys_flipped(const Polygon_list& polys, double dpi, std::vector<int>& raster, int& width,
                             int& height, double x_min, double x_max, double y_min, double y_max, bool thick);
bool rasterize_polys_xor(const Polygon_list& polys, double dpi, std::vector<int>& raster, int& width, int& height,
                         double x_min, double x_max, double y_min, double y_max, bool thick, bool toggle);

Polys_bounds get_polys_bounds(const std::vector<Raster_shape>& shapes);
Polys_bounds get_polygon_list_bounds(const Polygon_list& polys);

// Raster size for a window extent: trunc(extent * ppu), 0 (and anything not positive or not
// finite) becoming 1. Returns false when the count does not fit 64 bits.
bool raster_count(double extent_times_ppu, uint64_t& count);

// A minus B: each ring of A with every overlapping ring of B cut out of it. Holes that a cut
// leaves inside a piece are joined to its outline by a there-and-back bridge, so every result
// ring stands alone under the even-odd rule. Neither argument is changed.
Polygon_list subtract_polygons(const Polygon_list& a, const Polygon_list& b);
