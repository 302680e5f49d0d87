/*
 * Turns the user's drawing actions into pixels of a one-bit layer raster, keeps them undoable, and
 * hands the result back to the layer or exports it as polygons. The editor holds an untouched
 * source bitmap, a list of strokes and a count of how many are in force; the working bitmap is the
 * source with those strokes drawn in order. A new stroke goes through Stroke::apply, which picks
 * the raster primitive for its kind, and undo rebuilds from the source because drawn pixels keep
 * no record of what they replaced. Strokes therefore have to give the same pixels whenever they
 * are rerun on the same bitmap. A placed pattern takes two strokes, a placement and the stamp that
 * draws it, which undo and redo treat as one step.
 */
#include "layer_editor.h"

#include <cmath>
#include <deque>

#include "debug_output.h"
#include "user_notice.h"
#include "editing/distance_transform.h"
#include "gdal_interface/polygon_raster.h"
#include "gdal_interface/vectorize.h"
#include "layer.h"
#include "world.h"

namespace {
// Holds the number the next editor will get, so peeking shows a value not yet handed out. It is a
// plain integer with no lock.
uint64_t editor_serial_counter = 0;

// Converting a double outside the int64 range is undefined in C++, so such values are pinned to
// the ends, which in_range then rejects. The cut is toward zero: 3.9 gives 3 and -0.4 gives 0, so
// a point less than one pixel left of or above the window still lands in column or row 0.
int64_t trunc_to_int(double v) {
    if (!(v == v)) return INT64_MIN;  // NaN: a pixel that is never in range
    if (v >= 9.0e18) return INT64_MAX;
    if (v <= -9.0e18) return INT64_MIN;
    return static_cast<int64_t>(v);
}
}  // namespace

uint64_t next_editor_serial() { return editor_serial_counter++; }
uint64_t peek_editor_serial() { return editor_serial_counter; }
// Moves the counter forward but not back: with the counter at 3, a serial of 7 makes the next
// editor number 8, while a serial of 2 changes nothing.
void raise_editor_serial_above(uint64_t serial) {
    if (editor_serial_counter <= serial) editor_serial_counter = serial + 1;
}

// ---------------------------------------------------------------- Bitmap

int64_t Bitmap::column_of(double x) const {
    // With a window from 0 to 2 inches and 200 columns, x = 0.5 gives column 50. x_max itself
    // gives 200, one past the last column, so results need a range check before they index bits.
    return trunc_to_int((x - x_min) * static_cast<double>(width) / (x_max - x_min));
}
// Rows count downward while y counts upward, hence the subtraction from y_max: y_max gives row 0
// and y_min gives height, one past the last row.
int64_t Bitmap::row_of(double y) const {
    return trunc_to_int((y_max - y) * static_cast<double>(height) / (y_max - y_min));
}

void Bitmap::to_pixel(double x, double y, int32_t& column, int32_t& row) const {
    column = static_cast<int32_t>(column_of(x));
    row = static_cast<int32_t>(row_of(y));
}

// Inverse of column_of and row_of up to their truncation. The extents are doubles, so the products
// are not integer arithmetic: column 50 of 200 over 0 to 2 inches gives x = 0.5.
void Bitmap::to_world(int32_t column, int32_t row, double& x, double& y) const {
    x = (x_max - x_min) * column / static_cast<double>(width) + x_min;
    y = y_max - (y_max - y_min) * row / static_cast<double>(height);
}

void Bitmap::write_to_layer(Layer& layer) const {
    // The sizes are compared before the first write, so a refused layer keeps all its pixels
    // rather than ending up half overwritten.
    if (layer.pixels.size() != bits.size()) {
        user_notice("The drawing of layer \"" + layer.name + "\" (" + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels) does not fit the layer's " + std::to_string(layer.width) + " x " + std::to_string(layer.height) +
                    " pixels: the layer keeps its previous content. Open the layer in the editor again to fit it to the board.");
        return;
    }
    for (size_t i = 0; i < bits.size(); ++i) layer.pixels[i] = bits[i] ? 1 : 0;
}

// Works in pixel space: walks the segment in half-pixel steps and stamps a disc at each, which
// gives round ends and leaves no gaps on diagonals.
void Bitmap::draw_line(double x_a, double x_b, double y_a, double y_b, bool add, double diameter) {
    const int64_t ca = column_of(x_a), ra = row_of(y_a);
    const double dc = static_cast<double>(column_of(x_b) - ca);
    const double dr = static_cast<double>(row_of(y_b) - ra);
    const double length = std::sqrt(dc * dc + dr * dr);
    // Two ends in the same pixel have no direction, and dividing by the length would give NaN.
    // With an arbitrary unit direction the loop runs once at t = 0 and draws a single disc, which
    // is how a click makes a dot.
    const double uc = length == 0.0 ? 1.0 : dc / length;
    const double ur = length == 0.0 ? 0.0 : dr / length;
    // A radius of at least one pixel keeps very thin tools visible. The horizontal resolution
    // scales both axes, so the disc is round in pixels.
    const double radius = std::max(1.0, diameter * 0.5 * pixels_per_inch_x());
    // Truncation moves the start toward zero: a radius of 2.5 gives offsets -2 to 2, while a whole
    // radius of 2 gives -2 to 1, because the loops stop before the radius itself.
    const int64_t first = trunc_to_int(-radius);
    for (double t = 0.0; t <= length; t += 0.5) {
        const double c = static_cast<double>(ca) + t * uc;
        const double r = static_cast<double>(ra) + t * ur;
        set(trunc_to_int(c), trunc_to_int(r), add);
        for (int64_t i = first; static_cast<double>(i) < radius; ++i)
            for (int64_t j = first; static_cast<double>(j) < radius; ++j)
                if (static_cast<double>(i * i + j * j) <= radius * radius)
                    set(trunc_to_int(c + static_cast<double>(j)), trunc_to_int(r + static_cast<double>(i)), add);
    }
}

// Corners may come in either order. They are clamped to the window first, so a huge rectangle
// costs no more than the bitmap's own pixels.
void Bitmap::fill_rectangle(double x_a, double x_b, double y_a, double y_b, bool add) {
    const double xl = std::clamp(std::min(x_a, x_b), x_min, x_max);
    const double xh = std::clamp(std::max(x_a, x_b), x_min, x_max);
    const double yl = std::clamp(std::min(y_a, y_b), y_min, y_max);
    const double yh = std::clamp(std::max(y_a, y_b), y_min, y_max);
    // The higher y gives the smaller row. Both ends are inclusive, and x_max or y_min maps one
    // past the last index, so the loops also test width and height.
    const int64_t top = row_of(yh), bottom = row_of(yl), left = column_of(xl), right = column_of(xh);
    for (int64_t r = std::max<int64_t>(top, 0); r <= bottom && r < static_cast<int64_t>(height); ++r)
        for (int64_t c = std::max<int64_t>(left, 0); c <= right && c < static_cast<int64_t>(width); ++c)
            set(c, r, add);
}

void Bitmap::draw_rectangle_outline(double x_a, double x_b, double y_a, double y_b, bool add, double thickness) {
    // The sides stay unclamped here, because the border is measured from them: a side beyond the
    // window must not produce a border along the bitmap's edge.
    const int64_t top = row_of(std::max(y_a, y_b)), bottom = row_of(std::min(y_a, y_b));
    const int64_t left = column_of(std::min(x_a, x_b)), right = column_of(std::max(x_a, x_b));
    const double t = thickness * pixels_per_inch_x();
    for (int64_t r = std::max<int64_t>(top, 0); r <= bottom && r < static_cast<int64_t>(height); ++r)
        for (int64_t c = std::max<int64_t>(left, 0); c <= right && c < static_cast<int64_t>(width); ++c) {
            // Distance in pixels to the nearest side, 0 on the side itself. With columns 10 to 20
            // and a thickness of 2 pixels, column 11 has distance 1 and is drawn, column 12 has
            // distance 2 and is not, provided the rows are far from their sides.
            const int64_t edge = std::min({r - top, bottom - r, c - left, right - c});
            if (static_cast<double>(edge) < t) set(c, r, add);
        }
}

void Bitmap::fill_circle(double cx, double cy, double radius, bool add) {
    const int64_t R = trunc_to_int(radius * pixels_per_inch_x());
    // A radius under one pixel draws nothing, unlike draw_line with its one-pixel minimum.
    if (R <= 0) return;
    const int64_t cc = column_of(cx), rc = row_of(cy);
    // Offsets run from -R to R - 1, so with R = 2 the circle covers columns cc - 2 to cc + 1.
    // Comparing squares in integers avoids a square root per pixel.
    for (int64_t i = -R; i < R; ++i)
        for (int64_t j = -R; j < R; ++j)
            if (i * i + j * j <= R * R) set(cc + j, rc + i, add);
}

void Bitmap::draw_ring(double cx, double cy, double radius, bool add, double thickness) {
    const int64_t R = trunc_to_int(radius * pixels_per_inch_x());
    if (R <= 0) return;
    // Inner radius, held at 0 so that a thickness beyond the radius gives a full disc. With R = 10
    // and 3 pixels of thickness Q is 7, and pixels with squared distance 49 to 100 are drawn.
    const int64_t Q = std::max<int64_t>(0, trunc_to_int(static_cast<double>(R) - thickness * pixels_per_inch_x()));
    const int64_t cc = column_of(cx), rc = row_of(cy);
    for (int64_t i = -R; i < R; ++i)
        for (int64_t j = -R; j < R; ++j) {
            const int64_t d = i * i + j * j;
            if (Q * Q <= d && d <= R * R) set(cc + j, rc + i, add);
        }
}

void Bitmap::hatch_rectangle(double x_a, double x_b, double y_a, double y_b, bool add, int32_t spacing) {
    // Rejects spacings that would make the period zero or negative, since the remainder below
    // divides by it.
    if (spacing < 1) return;
    const int64_t top = row_of(std::max(y_a, y_b)), bottom = row_of(std::min(y_a, y_b));
    const int64_t left = column_of(std::min(x_a, x_b)), right = column_of(std::max(x_a, x_b));
    if (bottom < top || right < left) return;
    // Bands are 4 pixels wide along a row and repeat after 4 times the spacing: a spacing of 5
    // gives 4 pixels in every 20. A spacing of 1 gives a period of 4, so the whole rectangle
    // counts as band.
    const int64_t period = 4 * static_cast<int64_t>(spacing);
    // The % operator keeps the sign of its left operand; adding m and reducing again folds the
    // result into 0 to m - 1.
    auto mod = [](int64_t a, int64_t m) { return ((a % m) + m) % m; };
    for (int64_t r = std::max<int64_t>(top, 0); r <= bottom && r < static_cast<int64_t>(height); ++r)
        for (int64_t c = std::max<int64_t>(left, 0); c <= right && c < static_cast<int64_t>(width); ++c) {
            // The first test is constant along diagonals where r + c is constant, the second where
            // c - r is constant; together they form the crossed grid.
            const bool band = mod(r + c - left, period) < 4 || mod(bottom - r + c + right, period) < 4;
            // Adding draws the bands and leaves the gaps as they were. Removing clears the gaps
            // and leaves the bands, so existing metal is thinned to the same grid.
            if (add && band) set(c, r, true);
            if (!add && !band) set(c, r, false);
        }
}

// Spreads through the 4-connected area of opposite value around the start point, optionally
// stopping short of pixels that already had the painted value.
void Bitmap::flood_fill(double x, double y, bool add, double clearance_mm) {
    const int64_t c0 = column_of(x), r0 = row_of(y);
    // Starting on a pixel that already has the wanted value leaves nothing to fill.
    if (!in_range(c0, r0) || get(c0, r0) == add) return;
    const bool old_value = !add;
    const int64_t w = static_cast<int64_t>(width), h = static_cast<int64_t>(height);
    std::vector<int32_t> distance;
    int64_t keep_out = 0;
    const bool with_clearance = clearance_mm > 0.0;
    if (with_clearance) {
        // Converts millimetres to whole pixels: 0.25 mm at 1000 pixels per inch is 9.84, cut to 9.
        keep_out = trunc_to_int(clearance_mm / 25.4 * pixels_per_inch_x());
        const int64_t start = std::min<int64_t>(w * h, INT32_MAX);
        // Start value for the minimum taken in the passes below. The whole table is computed
        // before the fill starts, because painted pixels would otherwise count as obstacles
        // themselves.
        distance.assign(static_cast<size_t>(w * h), static_cast<int32_t>(start));
        auto at = [&](int64_t c, int64_t r) -> int32_t& { return distance[static_cast<size_t>(r * w + c)]; };
        // Counters start at the width rather than 0, so the bitmap's edge is not taken for an
        // obstacle.
        const int64_t cap = std::min<int64_t>(w, INT32_MAX - 1);
        for (int64_t r = 0; r < h; ++r) {
            int64_t counter = cap;
            for (int64_t c = 0; c < w; ++c) {
                // Distance along the row since the last pixel that already has the painted value,
                // which itself counts as 0. The backward pass then keeps the smaller of the two
                // directions.
                counter = get(c, r) == add ? 0 : std::min<int64_t>(counter + 1, INT32_MAX - 1);
                at(c, r) = static_cast<int32_t>(std::min<int64_t>(at(c, r), counter));
            }
            counter = cap;
            for (int64_t c = w - 1; c >= 0; --c) {
                counter = get(c, r) == add ? 0 : std::min<int64_t>(counter + 1, INT32_MAX - 1);
                at(c, r) = static_cast<int32_t>(std::min<int64_t>(at(c, r), counter));
            }
        }
        // The column passes extend the row distances vertically by one per row, which gives
        // city-block distance: a pixel 3 columns and 2 rows from the nearest obstacle gets 5. They
        // need the finished row results, so the order of the two stages matters.
        for (int64_t c = 0; c < w; ++c) {
            int64_t counter = cap;
            for (int64_t r = 0; r < h; ++r) {
                counter = std::min<int64_t>(at(c, r), get(c, r) == add ? 0 : counter + 1);
                at(c, r) = static_cast<int32_t>(counter);
            }
            counter = cap;
            for (int64_t r = h - 1; r >= 0; --r) {
                counter = std::min<int64_t>(at(c, r), get(c, r) == add ? 0 : counter + 1);
                at(c, r) = static_cast<int32_t>(counter);
            }
        }
    }
    std::deque<std::pair<int64_t, int64_t>> queue{{c0, r0}};
    while (!queue.empty()) {
        const auto [c, r] = queue.front();
        queue.pop_front();
        // Checked on removal, not on insertion, so a pixel queued by several neighbours is painted
        // once and its later copies are dropped. This also ends the loop.
        if (!in_range(c, r) || get(c, r) != old_value) continue;
        set(c, r, add);
        // A pixel inside the clearance is painted but does not spread. With keep_out 3 the fill
        // paints up to distance 3 and leaves distances 2 and 1 empty, and it cannot pass through a
        // channel that narrow. A start point already inside the clearance paints just itself.
        if (with_clearance && distance[static_cast<size_t>(r * w + c)] <= keep_out) continue;
        queue.emplace_back(c + 1, r);
        queue.emplace_back(c - 1, r);
        queue.emplace_back(c, r + 1);
        queue.emplace_back(c, r - 1);
    }
}

void Bitmap::draw_square_line(double x_a, double x_b, double y_a, double y_b, bool add, double thickness) {
    if (thickness < 0) return;
    const int64_t ca = column_of(x_a), ra = row_of(y_a);
    const double dc = static_cast<double>(column_of(x_b) - ca);
    const double dr = static_cast<double>(row_of(y_b) - ra);
    const double length = std::sqrt(dc * dc + dr * dr);
    const double uc = length == 0.0 ? 1.0 : dc / length;
    const double ur = length == 0.0 ? 0.0 : dr / length;
    const double h = thickness * pixels_per_inch_x() * 0.5;
    // Sweeps a rectangle in half-pixel steps, s along the line and g across it. Running s from -h
    // to length + h extends both ends by half the thickness, giving square ends. A thickness of 0
    // still draws a thin line, as s and g both include 0.
    for (double s = -h; s <= length + h; s += 0.5)
        for (double g = -h; g <= h; g += 0.5)
            set(trunc_to_int(static_cast<double>(ca) + s * uc - g * ur),
                trunc_to_int(static_cast<double>(ra) + s * ur + g * uc), add);
}

// ---------------------------------------------------------------- Resize_Box, Stroke

void Bitmap::stamp_pattern(const Resize_Box& box, bool add) {
    Polygon_list rings;
    for (const auto& polygon : box.polygons) {
        std::vector<V3d> ring;
        for (const Point& p : polygon) ring.push_back(box.place(p));
        rings.push_back(std::move(ring));
    }
    // Pixels per inch, rounded to float precision. The rasterizer and the clearance limit below
    // share this one value.
    const double dpi = static_cast<double>(static_cast<float>(static_cast<double>(width) / (x_max - x_min)));
    std::vector<int> raster;
    int rw = 0, rh = 0;
    // When rasterizing fails, the bitmap is left as it was.
    if (!rasterize_polys_into(rings, dpi, raster, rw, rh, x_min, x_max, y_min, y_max, false)) return;
    std::vector<bool> keep_out;
    if (box.clearance > 0) {
        std::vector<double> distance;
        // Measured on the bits before the first stamped pixel is written, so the pattern does not
        // block itself.
        distance_transform_mask(bits, width, height, distance, false, 0);
        keep_out.resize(distance.size());
        const double limit = dpi * box.clearance;
        for (size_t i = 0; i < distance.size(); ++i) keep_out[i] = distance[i] < limit;
    }
    // The raster may differ in size from the bitmap. The shared top-left part is copied, and the
    // two row strides, rw and width, must not be mixed up when indexing.
    const uint64_t cols = std::min<uint64_t>(width, static_cast<uint64_t>(std::max(rw, 0)));
    const uint64_t rows = std::min<uint64_t>(height, static_cast<uint64_t>(std::max(rh, 0)));
    for (uint64_t r = 0; r < rows; ++r)
        for (uint64_t c = 0; c < cols; ++c) {
            if (raster[static_cast<size_t>(r * static_cast<uint64_t>(rw) + c)] == 0) continue;
            const size_t i = static_cast<size_t>(r * width + c);
            // An empty keep_out stands for no clearance and lets the whole pattern through.
            if (!keep_out.empty() && keep_out[i]) continue;
            bits[i] = add;
        }
}

// Scales the unit square to the full size, rotates it counter-clockwise and shifts it to the
// centre. With half sizes 2 and 1, the corner (0.5, 0.5) lands at (2, 1) from the centre at angle
// 0 and at (-1, 2) after a quarter turn.
V3d Resize_Box::place(const Point& p) const {
    const double ca = std::cos(angle), sa = std::sin(angle);
    const double hx = half_size.x, hy = half_size.y;
    return {2 * hx * p.x * ca - 2 * hy * p.y * sa + center.x, 2 * hx * p.x * sa + 2 * hy * p.y * ca + center.y, p.z};
}

namespace {
// Moves the 4-connected metal area under p0 by the pixel offset from p0 to p1.
void drag_electrode_pixels(Bitmap& b, const V3d& p0, const V3d& p1) {
    const int64_t c0 = b.column_of(p0.x), r0 = b.row_of(p0.y);
    const int64_t c1 = b.column_of(p1.x), r1 = b.row_of(p1.y);
    // Nothing moves unless both ends lie on the bitmap and the drag starts on metal.
    if (!b.in_range(c0, r0) || !b.in_range(c1, r1) || !b.get(c0, r0)) return;
    const int64_t w = static_cast<int64_t>(b.width), h = static_cast<int64_t>(b.height);
    std::vector<bool> region(static_cast<size_t>(w * h), false);
    std::vector<std::pair<int64_t, int64_t>> stack{{c0, r0}};
    while (!stack.empty()) {
        const auto [c, r] = stack.back();
        stack.pop_back();
        if (!b.in_range(c, r) || !b.get(c, r)) continue;
        region[static_cast<size_t>(r * w + c)] = true;
        // Clearing the pixel both lifts the metal and marks it as visited, so the search ends. The
        // region mask keeps the shape for the redraw.
        b.set(c, r, false);
        stack.emplace_back(c + 1, r);
        stack.emplace_back(c - 1, r);
        stack.emplace_back(c, r + 1);
        stack.emplace_back(c, r - 1);
    }
    const int64_t dc = c1 - c0, dr = r1 - r0;
    // Runs after the whole area is lifted, so old and new positions may overlap. Each target looks
    // back to its source: with dc = 3, column 10 takes column 7. Metal at the destination stays
    // and merges, and parts pushed past the edge are dropped.
    for (int64_t r = 0; r < h; ++r)
        for (int64_t c = 0; c < w; ++c) {
            const int64_t sc = c - dc, sr = r - dr;
            if (b.in_range(sc, sr) && region[static_cast<size_t>(sr * w + sc)]) b.set(c, r, true);
        }
}
}  // namespace

void Stroke::apply(Bitmap& b) const {
    const size_t n = points.size();
    // Its meaning depends on the kind: a diameter for pencil and line, a border thickness for
    // outlines, a spacing for hatches and a clearance in millimetres for flood fills.
    const double s = tool_size;
    switch (static_cast<Stroke_kind>(kind)) {
        case Stroke_kind::pencil:
            // A single click has no segment for the loop below, so it is drawn as a dot.
            if (n == 1) b.draw_line(points[0].x, points[0].x, points[0].y, points[0].y, add_material, s);
            for (size_t i = 1; i < n; ++i)
                b.draw_line(points[i - 1].x, points[i].x, points[i - 1].y, points[i].y, add_material, s);
            break;
        case Stroke_kind::line:
            if (n == 2) b.draw_line(points[0].x, points[1].x, points[0].y, points[1].y, add_material, s);
            break;
        case Stroke_kind::filled_rectangle:
            if (n == 2) b.fill_rectangle(points[0].x, points[1].x, points[0].y, points[1].y, add_material);
            break;
        case Stroke_kind::outlined_rectangle:
            if (n == 2) b.draw_rectangle_outline(points[0].x, points[1].x, points[0].y, points[1].y, add_material, s);
            break;
        case Stroke_kind::filled_circle:
        case Stroke_kind::outlined_circle:
            if (n == 2) {
                // The first point is the centre and the second lies on the circle.
                const double radius = std::hypot(points[1].x - points[0].x, points[1].y - points[0].y);
                if (static_cast<Stroke_kind>(kind) == Stroke_kind::filled_circle)
                    b.fill_circle(points[0].x, points[0].y, radius, add_material);
                else
                    b.draw_ring(points[0].x, points[0].y, radius, add_material, s);
            }
            break;
        // The size is clamped before the cast because a double outside the int32 range has no
        // defined conversion. Values below 1 end up as spacings that hatch_rectangle ignores.
        case Stroke_kind::hatch:
            if (n == 2)
                b.hatch_rectangle(points[0].x, points[1].x, points[0].y, points[1].y, add_material,
                                  static_cast<int32_t>(std::clamp(s, -1.0, 1.0e9)));
            break;
        case Stroke_kind::flood_fill:
            if (n >= 1) b.flood_fill(points[0].x, points[0].y, add_material, s);
            break;
        case Stroke_kind::drag_electrode:
            if (n >= 2) drag_electrode_pixels(b, points[0], points[1]);
            break;
        case Stroke_kind::pattern_stamp:
            b.stamp_pattern(box, add_material);
            break;
        default:
            break;  // panning, placements and measurements draw nothing
    }
}

std::vector<V3d> make_capsule_ring(const V3d& a, const V3d& b, double width) {
    constexpr double kPi = 3.141592653589793;
    const double r = width / 2;
    std::vector<V3d> ring;
    // Coinciding ends have no normal to build on, so the outline becomes a circle of 32 segments.
    // The extra last point repeats the first exactly, which the computed sine of a full turn does
    // not.
    if (a.x == b.x && a.y == b.y) {
        for (int i = 0; i <= 32; ++i)
            ring.push_back({a.x + r * std::cos(2 * kPi * i / 32), a.y + r * std::sin(2 * kPi * i / 32), 0.0});
        ring.push_back({a.x + r, a.y, 0.0});
        return ring;
    }
    // Unit normal on the right-hand side of the direction from a to b; the ring starts there and
    // runs counter-clockwise.
    const V3d n = V3d{b.y - a.y, -(b.x - a.x), 0.0}.normalized();
    auto arc = [&](const V3d& c, double start) {
        // Adds the 15 inner points of a half circle in steps of a sixteenth of it; its two ends
        // are pushed by the caller. For a segment along +x the arc at b runs from -90 to 90
        // degrees and so bulges away from a.
        for (int i = 1; i <= 15; ++i) {
            const double t = start + i * kPi / 16;
            ring.push_back({c.x + r * std::cos(t), c.y + r * std::sin(t), 0.0});
        }
    };
    ring.push_back(a + n * r);
    ring.push_back(b + n * r);
    arc(b, std::atan2(n.y, n.x));
    ring.push_back(b - n * r);
    ring.push_back(a - n * r);
    arc(a, std::atan2(-n.y, -n.x));
    ring.push_back(a + n * r);
    return ring;
}

void Stroke::to_polygons(std::vector<std::vector<V3d>>& rings, bool& add) const {
    constexpr double kPi = 3.141592653589793;
    add = add_material;
    const size_t n = points.size();
    const double s = tool_size;
    // Reads points[0], so it may be called only after the point count has been checked.
    auto circle = [&](std::vector<V3d>& ring, double radius) {
        const V3d& c = points[0];
        for (int i = 0; i <= 64; ++i)
            ring.push_back({c.x + radius * std::cos(2 * kPi * i / 64), c.y + radius * std::sin(2 * kPi * i / 64), 0.0});
    };
    switch (static_cast<Stroke_kind>(kind)) {
        case Stroke_kind::pencil:
            if (n == 1) rings.push_back(make_capsule_ring(points[0], points[0], s));
            // Each segment becomes its own ring; the round ends overlap at the joints, so the
            // corners need no join of their own.
            for (size_t i = 1; i < n; ++i) rings.push_back(make_capsule_ring(points[i - 1], points[i], s));
            break;
        case Stroke_kind::line:
            if (n == 2) rings.push_back(make_capsule_ring(points[0], points[1], s));
            break;
        case Stroke_kind::filled_rectangle:
        case Stroke_kind::outlined_rectangle: {
            if (n != 2) break;
            const V3d &p0 = points[0], &p1 = points[1];
            std::vector<V3d> ring{{p0.x, p0.y, 0}, {p1.x, p0.y, 0}, {p1.x, p1.y, 0}, {p0.x, p1.y, 0}, {p0.x, p0.y, 0}};
            const double xl = std::min(p0.x, p1.x), xh = std::max(p0.x, p1.x);
            const double yl = std::min(p0.y, p1.y), yh = std::max(p0.y, p1.y);
            // The hole joins the same ring through a seam that runs there and back and encloses no
            // area. A 1.0 by 0.5 rectangle with s = 0.1 gets a hole of 0.8 by 0.3; with s = 0.25
            // no hole remains and the solid outline is kept.
            if (static_cast<Stroke_kind>(kind) == Stroke_kind::outlined_rectangle && xh - xl > 2 * s && yh - yl > 2 * s)
                ring.insert(ring.end(), {{xl + s, yl + s, 0}, {xh - s, yl + s, 0}, {xh - s, yh - s, 0},
                                         {xl + s, yh - s, 0}, {xl + s, yl + s, 0}, {p0.x, p0.y, 0}});
            rings.push_back(std::move(ring));
            break;
        }
        case Stroke_kind::filled_circle:
        case Stroke_kind::outlined_circle: {
            if (n != 2) break;
            const double r = std::hypot(points[1].x - points[0].x, points[1].y - points[0].y);
            std::vector<V3d> ring;
            circle(ring, r);
            ring.push_back({points[0].x + r, points[0].y, 0.0});
            // Same seam as for the rectangle, from the circle's rightmost point inward and back. A
            // border as thick as the radius or more leaves a full disc.
            if (static_cast<Stroke_kind>(kind) == Stroke_kind::outlined_circle && r > s) {
                circle(ring, r - s);
                ring.push_back({points[0].x + r - s, points[0].y, 0.0});
                ring.push_back({points[0].x + r, points[0].y, 0.0});
            }
            rings.push_back(std::move(ring));
            break;
        }
        case Stroke_kind::pattern_stamp:
            for (const auto& polygon : box.polygons) {
                std::vector<V3d> ring;
                // Uses the same mapping as stamp_pattern, so exported rings and drawn pixels share
                // one position.
                for (const Point& p : polygon) ring.push_back(box.place(p));
                rings.push_back(std::move(ring));
            }
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------- Editor

Editor::Editor() : serial(next_editor_serial()) {}

namespace {
bool is_kind(const Stroke& s, Stroke_kind k) { return s.kind == static_cast<int32_t>(k); }
// Whether strokes[k] is a stamp that stamped the placement just before it.
bool stamps_placement(const std::vector<Stroke>& strokes, int64_t k) {
    // The bounds are tested here so that callers can pass applied_count directly, even when it
    // equals the list's length.
    return k > 0 && static_cast<size_t>(k) < strokes.size() &&
           is_kind(strokes[static_cast<size_t>(k)], Stroke_kind::pattern_stamp) &&
           is_kind(strokes[static_cast<size_t>(k - 1)], Stroke_kind::pattern_placement);
}
}  // namespace

// Draws on top of the working bitmap without rebuilding it, so that bitmap must already show the
// strokes before this one. At the end of the list it does nothing.
void Editor::apply_next() {
    if (applied_count < 0 || static_cast<size_t>(applied_count) >= strokes.size()) return;
    ++applied_count;
    strokes[static_cast<size_t>(applied_count - 1)].apply(working);
}

void Editor::redo() {
    apply_next();
    // A placement comes back with the stamp that drew it, as it was undone.
    if (stamps_placement(strokes, applied_count)) apply_next();
}

void Editor::replay() {
    // Saved first because apply_next counts up from the reset value. A count beyond the list comes
    // back as the list's length.
    const int32_t n = applied_count;
    working = base;
    applied_count = 0;
    // Stroke by stroke, whatever pairs they form: the same count comes back.
    for (int32_t i = 0; i < n; ++i) apply_next();
}

void Editor::undo() {
    // With pencil, placement and stamp all in force the count goes from 3 to 2, and the check then
    // finds the stamp at index 2 and lowers it to 1. The strokes stay in the list for redo.
    if (applied_count > 0) --applied_count;
    // A stamped pattern goes as the user put it there, placement and stamp in one: undoing the
    // stamp alone would leave the pattern shown in its box and stamp it again at the next
    // apply, so that Ctrl+Z seemed to do nothing.
    if (stamps_placement(strokes, applied_count)) --applied_count;
    working = base;
    const size_t n = std::min(static_cast<size_t>(std::max(applied_count, 0)), strokes.size());
    for (size_t i = 0; i < n; ++i) strokes[i].apply(working);
}

void Editor::clear_all_changes() {
    // The list itself is kept, so redo can still bring the strokes back until a new one is added.
    applied_count = 0;
    working = base;
}

// Replaces the source underneath the edits; strokes in force are redrawn on the new bitmap.
void Editor::set_bitmap(const Bitmap& b) {
    base = b;
    working = b;
    replay();
}

namespace {
// Its box stays empty here; add_stroke fills it from the placement just before.
Stroke stamp_stroke() {
    Stroke s;
    s.kind = static_cast<int32_t>(Stroke_kind::pattern_stamp);
    s.tool_size = 0.0;
    s.add_material = true;
    return s;
}
}  // namespace

void Editor::add_stroke(const Stroke& s_in) {
    // A pan leaves no trace: it neither commits a waiting placement nor drops the redo history.
    if (is_kind(s_in, Stroke_kind::pan)) return;
    // True when the last stroke in force is a placement that has not been stamped yet.
    const bool pending = applied_count > 0 && static_cast<size_t>(applied_count) <= strokes.size() &&
                         is_kind(strokes[static_cast<size_t>(applied_count - 1)], Stroke_kind::pattern_placement);
    Stroke s = s_in;
    if (is_kind(s, Stroke_kind::pattern_placement)) {
        // The incoming placement supplies just its centre; size, angle, pattern and clearance come
        // from the template.
        const V3d center = s.box.center;
        s.box = template_box;
        s.box.center = center;
    } else if (is_kind(s, Stroke_kind::pattern_stamp)) {
        // A stamp with no stroke before it has no placement to take; it keeps its own box.
        if (applied_count > 0 && static_cast<size_t>(applied_count) <= strokes.size())
            s.box = strokes[static_cast<size_t>(applied_count - 1)].box;
    }
    // Commits the waiting pattern before the new stroke, so drawing order matches the order of
    // actions. The nested call carries a stamp and so does not recurse again; it also raises
    // applied_count, which the resize below relies on to keep that stamp.
    if (!is_kind(s, Stroke_kind::pattern_stamp) && pending) add_stroke(stamp_stroke());
    // Drops the redo history: adding a stroke with 2 of 5 in force leaves a list of 3.
    strokes.resize(static_cast<size_t>(std::max(applied_count, 0)));
    strokes.push_back(s);
    ++applied_count;
    s.apply(working);
}

void Editor::apply_to_layer(const World&, Layer& layer) {
    if (!strokes.empty() && applied_count > 0 && static_cast<size_t>(applied_count) <= strokes.size() &&
        is_kind(strokes[static_cast<size_t>(applied_count - 1)], Stroke_kind::pattern_placement)) {
        const size_t next = static_cast<size_t>(applied_count);
        if (next < strokes.size() && is_kind(strokes[next], Stroke_kind::pattern_stamp)) {
            // A stamp already waiting in the redo history is reused with the placement's present
            // box, which keeps the strokes after it. Adding a new stamp instead would cut them
            // off.
            strokes[next].box = strokes[next - 1].box;
            apply_next();
        } else {
            add_stroke(stamp_stroke());
        }
    }
    // This just logs; write_to_layer makes its own size check and decides whether to write.
    if (static_cast<int64_t>(layer.pixels.size()) != layer.pixel_count() || layer.width < 0 || layer.height < 0)
        debug_out() << "Mismatching size in layer_editor bitmap 1\n";
    working.write_to_layer(layer);
}

namespace {
// Rings traced from a mask of `b`'s size, in board inches: pixel (c, r) spans c..c+1 across and
// r-1..r down in the tracer's units.
void append_traced(const Bitmap& b, const std::vector<bool>& mask, bool add, std::vector<std::vector<V3d>>& rings,
                   std::vector<bool>& polarity) {
    const double dx = (b.x_max - b.x_min) / static_cast<double>(b.width);
    const double dy = (b.y_max - b.y_min) / static_cast<double>(b.height);
    for (auto& ring : vectorize_layer(mask, static_cast<int>(b.width), static_cast<int>(b.height))) {
        // The added 1 makes up for the tracer's row offset: the top of row 0 is at p.y = -1 there
        // and maps to y_max.
        for (V3d& p : ring) p = {b.x_min + p.x * dx, b.y_max - (p.y + 1) * dy, 0.0};
        rings.push_back(std::move(ring));
        // Kept parallel to rings, one entry per ring.
        polarity.push_back(add);
    }
}
}  // namespace

void Editor::vectorize_edits(std::vector<std::vector<V3d>>& rings, std::vector<bool>& polarity) {
    const int32_t n = std::min<int32_t>(applied_count, static_cast<int32_t>(strokes.size()));
    // The strokes are run again from the source because what a flood fill changes depends on the
    // bitmap at its turn.
    working = base;
    applied_count = 0;
    for (int32_t j = 0; j < n; ++j) {
        const Stroke& s = strokes[static_cast<size_t>(j)];
        if (is_kind(s, Stroke_kind::flood_fill)) {
            std::vector<bool> before = working.bits;
            apply_next();
            std::vector<bool> after = working.bits;
            // Inverting both copies when removing lets one test, set after and not before, find
            // the changed pixels in either case.
            if (!s.add_material) {
                before.flip();
                after.flip();
            }
            const int64_t w = static_cast<int64_t>(working.width), h = static_cast<int64_t>(working.height);
            std::vector<bool> changed(after.size(), false);
            for (size_t i = 0; i < after.size(); ++i) changed[i] = after[i] && !before[i];
            // The changed area widened by one pixel in all eight directions, so its traced outline
            // overlaps its surroundings instead of just touching them.
            std::vector<bool> grown(changed.size(), false);
            for (int64_t r = 0; r < h; ++r)
                for (int64_t c = 0; c < w; ++c) {
                    bool any = false;
                    for (int64_t dr = -1; dr <= 1 && !any; ++dr)
                        for (int64_t dc = -1; dc <= 1 && !any; ++dc) {
                            const int64_t rr = r + dr, cc = c + dc;
                            any = rr >= 0 && cc >= 0 && rr < h && cc < w && changed[static_cast<size_t>(rr * w + cc)];
                        }
                    grown[static_cast<size_t>(r * w + c)] = any;
                }
            append_traced(working, grown, s.add_material, rings, polarity);
        } else if (is_kind(s, Stroke_kind::hatch)) {
            apply_next();
            // The hatch is drawn alone on a blank copy, since comparing before and after would
            // miss the parts lying over existing metal. For removal the copy starts full and is
            // inverted afterwards, so the mask marks the cleared pixels.
            Bitmap scratch = working;
            scratch.bits.assign(scratch.bits.size(), !s.add_material);
            s.apply(scratch);
            if (!s.add_material) scratch.bits.flip();
            append_traced(working, scratch.bits, s.add_material, rings, polarity);
        } else {
            apply_next();
            std::vector<std::vector<V3d>> own;
            bool add = s.add_material;
            s.to_polygons(own, add);
            for (auto& r : own) {
                rings.push_back(std::move(r));
                polarity.push_back(add);
            }
        }
    }
    // The loop has left `working` and `applied_count` as replay() leaves them.
}

Bitmap make_editor_bitmap(const World& world, const Layer& layer) {
    Bitmap b;
    // Negative sizes become 0 before the unsigned conversion, which would otherwise turn them into
    // huge values.
    b.width = layer.width > 0 ? static_cast<uint64_t>(layer.width) : 0;
    b.height = layer.height > 0 ? static_cast<uint64_t>(layer.height) : 0;
    b.bits.assign(static_cast<size_t>(b.width * b.height), false);
    if (layer.pixels.size() == b.bits.size()) {
        // Nonzero bytes all count as metal. If the sizes disagree, the bitmap stays blank at the
        // layer's stated size.
        for (size_t i = 0; i < b.bits.size(); ++i) b.bits[i] = layer.pixels[i] != 0;
    } else {
        user_notice("Layer \"" + layer.name + "\" holds " + std::to_string(layer.pixels.size()) + " pixels, not its " +
                    std::to_string(b.width) + " x " + std::to_string(b.height) + ": the editor starts from an empty layer.");
    }
    // The window is the board's extent, so resolution follows from it: 400 columns over 2 inches
    // give 200 pixels per inch.
    b.x_min = world.x_min;
    b.x_max = world.x_max;
    b.y_min = world.y_min;
    b.y_max = world.y_max;
    return b;
}
