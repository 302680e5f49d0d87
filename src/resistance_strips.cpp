/*
 * Traces strips by walking two facing conductor edges in step. trace_strip takes a labelled edge
 * pixel, looks straight across the conductor for its partner, then moves one side at a time until
 * an edge runs out or the line between the pair is no usable cross-section. Labels are the state
 * that ties the steps together: a labelled pixel is not stepped on again, which ends the walk and
 * sends a second run from the same start the other way.
 */
#include "resistance_strips.h"

#include <cmath>

namespace {

// Both tables follow one circular order, so k + 1 and k + 7 modulo 8 are the directions beside k;
// find_opposite_edge_pixel depends on this.
constexpr int direction_dx[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr int direction_dy[8] = {-1, -1, 0, 1, 1, 1, 0, -1};

bool conductor_at(const Conductor_Masks& masks, int32_t layer, int32_t x, int32_t y, int32_t width, int32_t height) {
    return is_conductor(masks, width, height, x, y, layer);
}

int64_t index_of(int32_t x, int32_t y, int32_t width) { return pixel_index(x, y, width); }

// Out of range gives -1 rather than 0, so a search for free pixels rejects it, and set_label uses
// the same value to skip the write.
int32_t label_of(const Label_Map& labels, int32_t layer, int64_t pixel) {
    if (layer < 0 || static_cast<size_t>(layer) >= labels.size() || pixel < 0 ||
        static_cast<size_t>(pixel) >= labels[layer].size())
        return -1;
    return labels[layer][pixel];
}

void set_label(Label_Map& labels, int32_t layer, int64_t pixel, int32_t value) {
    if (label_of(labels, layer, pixel) >= 0) labels[layer][pixel] = value;
}

}  // namespace

void step_in_direction(int code, int32_t& x, int32_t& y) {
    if (code < 0 || code > 7) return;
    x += direction_dx[code];
    y += direction_dy[code];
}

double pixel_distance_squared(int64_t a, int64_t b, int32_t width) {
    const int64_t dx = a % width - b % width, dy = a / width - b / width;
    return static_cast<double>(dx * dx + dy * dy);
}

double polyline_length(int32_t width, const std::vector<int64_t>& pixels) {
    double length = 0.0;
    for (size_t i = 1; i < pixels.size(); ++i) length += std::sqrt(pixel_distance_squared(pixels[i - 1], pixels[i], width));
    return length;
}

// Compares the two products of the cross product in 64 bits. Three points on one line give false.
// As rows grow downward, a true result looks clockwise on the screen.
bool is_counter_clockwise(V3i p0, V3i p1, V3i p2) {
    return (int64_t(p1.x) - p0.x) * (int64_t(p2.y) - p0.y) > (int64_t(p1.y) - p0.y) * (int64_t(p2.x) - p0.x);
}

bool segments_cross(V3i p0, V3i p1, V3i p2, V3i p3) {
    if (is_counter_clockwise(p1, p2, p3) == is_counter_clockwise(p0, p2, p3)) return false;
    return is_counter_clockwise(p0, p1, p2) != is_counter_clockwise(p0, p1, p3);
}

// The size counts entries, not distinct pixels: trace_strip enters a waiting side again on each
// pass. A first run begins with three entries and adds two per pass, so three passes give 9 and
// are undone, while four give 11 and stay.
bool clear_short_trace(Label_Map& labels, int32_t layer, const std::vector<int64_t>& trace, bool flag) {
    if (flag) return true;
    if (trace.size() > 9) return true;
    for (int64_t p : trace) set_label(labels, layer, p, 0);
    return false;
}

bool is_edge_pixel(int32_t layer, int64_t pixel, const Conductor_Masks& masks, int32_t width, int32_t height) {
    if (pixel < 0 || width <= 0) return false;
    const int32_t x = static_cast<int32_t>(pixel % width), y = static_cast<int32_t>(pixel / width);
    if (!conductor_at(masks, layer, x, y, width, height)) return false;
    int empty = 0;
    for (int k = 0; k < 8; ++k) {
        const int32_t nx = x + direction_dx[k], ny = y + direction_dy[k];
        if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
        if (!conductor_at(masks, layer, nx, ny, width, height)) ++empty;
    }
    // A pixel on a straight edge has three empty neighbours, one in an inner corner just one, so
    // the corner pixel is no edge. Neighbours beyond the raster were skipped and do not count as
    // empty.
    return empty >= 2;
}

int64_t next_edge_pixel(const Label_Map& labels, int32_t layer, int64_t pixel, const Conductor_Masks& masks,
                        int32_t width, int32_t height) {
    if (pixel < 0 || width <= 0) return -1;
    const int32_t x = static_cast<int32_t>(pixel % width), y = static_cast<int32_t>(pixel / width);
    for (int k = 0; k < 8; ++k) {
        const int32_t nx = x + direction_dx[k], ny = y + direction_dy[k];
        if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
        const int64_t n = index_of(nx, ny, width);
        if (is_edge_pixel(layer, n, masks, width, height) && label_of(labels, layer, n) == 0) return n;
    }
    return -1;
}

// Sends a ray along each direction whose two neighbouring directions are conductor too. On a
// straight top edge codes 2 to 6 are conductor, so the rays are 3, 4 and 5. In a bar five pixels
// high all three leave after 5 steps, with squared lengths 50, 25 and 50, so the pixel four rows
// straight down is returned.
int64_t find_opposite_edge_pixel(int32_t layer, int64_t pixel, const Conductor_Masks& masks, int32_t width,
                                 int32_t height) {
    if (pixel < 0 || width <= 0) return -1;
    const int32_t x = static_cast<int32_t>(pixel % width), y = static_cast<int32_t>(pixel / width);
    bool ring[8];
    for (int k = 0; k < 8; ++k) ring[k] = conductor_at(masks, layer, x + direction_dx[k], y + direction_dy[k], width, height);
    bool run_end = false, run_start = false;
    std::vector<int> interior;
    for (int k = 0; k < 8; ++k) {
        if (!ring[k]) continue;
        const bool next = ring[(k + 1) % 8], previous = ring[(k + 7) % 8];
        if (!next) run_end = true;
        if (!previous) run_start = true;
        if (next && previous) interior.push_back(k);
    }
    // A pixel wholly surrounded by conductor or by empty pixels is on no edge, and a line one
    // pixel wide has no interior direction to cross.
    if (!run_end || !run_start || interior.empty()) return -1;
    int64_t best = -1;
    int64_t best_s = 0;
    for (int k : interior) {
        int32_t px = x + direction_dx[k], py = y + direction_dy[k];
        int32_t last_x = px, last_y = py;
        while (conductor_at(masks, layer, px, py, width, height)) {
            last_x = px;
            last_y = py;
            px += direction_dx[k];
            py += direction_dy[k];
        }
        // Measured to the first position outside, while the pixel returned is the last one inside.
        // On a tie the first direction in clockwise order stays.
        const int64_t s = (int64_t(px) - x) * (int64_t(px) - x) + (int64_t(py) - y) * (int64_t(py) - y);
        if (best < 0 || s < best_s) {
            best = index_of(last_x, last_y, width);
            best_s = s;
        }
    }
    return best;
}

bool cross_line_leaves_conductor(int32_t layer, int64_t a, int64_t b, const Conductor_Masks& masks, int32_t width,
                                 int32_t height) {
    if (a < 0 || b < 0 || width <= 0) return true;
    const int32_t xa = static_cast<int32_t>(a % width), ya = static_cast<int32_t>(a / width);
    const int32_t xb = static_cast<int32_t>(b % width), yb = static_cast<int32_t>(b / width);
    const bool y_major = std::abs(ya - yb) > std::abs(xa - xb);
    // (major, minor) of the two ends, walking from the smaller major coordinate.
    int32_t m0 = y_major ? ya : xa, n0 = y_major ? xa : ya, m1 = y_major ? yb : xb, n1 = y_major ? xb : yb;
    if (m0 == m1) return false;
    if (m0 > m1) {
        std::swap(m0, m1);
        std::swap(n0, n1);
    }
    const int32_t major_length = m1 - m0, minor_length = std::abs(n1 - n0), minor_step = n1 > n0 ? 1 : -1;
    // For lengths 4 and 2 the error runs 2, 0, 2, 0, 2, and the minor coordinate moves after the
    // second and fourth pixels.
    float error = major_length / 2.0f;
    int32_t minor = n0;
    int touching = 0;
    for (int32_t major = m0; major < m1; ++major) {
        const int32_t x = y_major ? minor : major, y = y_major ? major : minor;
        error -= static_cast<float>(minor_length);
        int32_t next_minor = minor;
        if (error < 0.0f) {
            error += static_cast<float>(major_length);
            next_minor += minor_step;
        }
        if (!conductor_at(masks, layer, x, y, width, height)) return true;
        // Touching pixels count only once the line has left its first minor coordinate, so a line
        // along a row or column is tested only for leaving the conductor. The count is not reset:
        // three touches reject the line even when they are apart.
        if (major != m0 && next_minor != n0) {
            bool touches = false;
            for (int k = 0; k < 8 && !touches; ++k) {
                const int32_t nx = x + direction_dx[k], ny = y + direction_dy[k];
                if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
                if (!conductor_at(masks, layer, nx, ny, width, height)) touches = true;
            }
            if (touches && ++touching >= 3) return true;
        }
        minor = next_minor;
    }
    return false;
}

// Compares a2 to b with b2 to a. On a tie, or when either side has no free pixel, the result is
// false and trace_strip tries side B, ending the trace if B is the one that is stuck.
bool advance_side_a(const Label_Map& labels, int32_t layer, int64_t a, int64_t b, const Conductor_Masks& masks,
                    int32_t width, int32_t height) {
    const int64_t a2 = next_edge_pixel(labels, layer, a, masks, width, height);
    const int64_t b2 = next_edge_pixel(labels, layer, b, masks, width, height);
    if (a2 < 0 || b2 < 0) return false;
    return pixel_distance_squared(a2, b, width) < pixel_distance_squared(b2, a, width);
}

// The label of start must not be 0: each step takes a pixel labelled 0 and gives it d, so the loop
// ends at the latest when free pixels run out.
bool trace_strip(Label_Map& labels, int32_t layer, int64_t start, const Conductor_Masks& masks, int32_t width,
                 int32_t height, int64_t& pair_a, int64_t& pair_b, std::vector<int64_t>& side_a,
                 std::vector<int64_t>& side_b) {
    if (!is_edge_pixel(layer, start, masks, width, height)) return false;
    const int32_t d = label_of(labels, layer, start);
    const int64_t e = next_edge_pixel(labels, layer, start, masks, width, height);
    const int64_t o = find_opposite_edge_pixel(layer, start, masks, width, height);
    std::vector<int64_t> history;
    bool result;
    int64_t a, b;
    if (pair_a < 0 && pair_b < 0) {
        if (e < 0 || label_of(labels, layer, e) != 0 || o < 0 || label_of(labels, layer, o) != 0) return false;
        set_label(labels, layer, e, d);
        set_label(labels, layer, o, d);
        side_a.push_back(e);
        side_b.push_back(o);
        pair_a = start;
        pair_b = o;
        history = {e, o};
        const int64_t b1 = next_edge_pixel(labels, layer, o, masks, width, height);
        if (b1 < 0) {
            set_label(labels, layer, e, 0);
            set_label(labels, layer, o, 0);
            side_a.pop_back();
            side_b.pop_back();
            for (int64_t p : history) set_label(labels, layer, p, 0);
            return false;
        }
        set_label(labels, layer, b1, d);
        side_b.push_back(b1);
        history.push_back(b1);
        // Positive when the far edge steps the same way as start to e. Otherwise b1 lies
        // backwards: side B becomes b1, o, this run goes on from o, and b1 becomes the partner of
        // start for the second run.
        const double dot = static_cast<double>(b1 % width - o % width) * static_cast<double>(e % width - start % width) +
                           static_cast<double>(b1 / width - o / width) * static_cast<double>(e / width - start / width);
        if (dot <= 0.0) {
            side_b[side_b.size() - 2] = b1;
            side_b.back() = o;
            pair_b = b1;
            b = o;
        } else {
            b = b1;
        }
        a = e;
        result = false;
    } else {
        // The labels of the first run block its direction, so this run extends the other way. As
        // result is true, its labels are kept however short it is.
        side_a.push_back(pair_a);
        side_b.push_back(pair_b);
        a = pair_a;
        b = pair_b;
        result = true;
    }
    for (;;) {
        set_label(labels, layer, a, d);
        set_label(labels, layer, b, d);
        if (side_a.empty() || side_a.back() != a) side_a.push_back(a);
        if (side_b.empty() || side_b.back() != b) side_b.push_back(b);
        history.push_back(a);
        history.push_back(b);
        int64_t ca = a, cb = b;
        bool edge_ends = false;
        if (advance_side_a(labels, layer, a, b, masks, width, height)) {
            ca = next_edge_pixel(labels, layer, a, masks, width, height);
            edge_ends = ca < 0;
        } else {
            cb = next_edge_pixel(labels, layer, b, masks, width, height);
            edge_ends = cb < 0;
        }
        if (edge_ends) {
            set_label(labels, layer, a, 0);
            set_label(labels, layer, b, 0);
            if (!side_a.empty()) side_a.pop_back();
            if (!side_b.empty()) side_b.pop_back();
            break;
        }
        if (!cross_line_leaves_conductor(layer, ca, cb, masks, width, height)) {
            a = ca;
            b = cb;
            continue;
        }
        // One of ca and cb is the side that did not move, so that pixel loses its label here, and
        // both sides drop their last entry.
        set_label(labels, layer, ca, 0);
        set_label(labels, layer, cb, 0);
        if (!side_a.empty()) side_a.pop_back();
        if (!side_b.empty()) side_b.pop_back();
        break;
    }
    return clear_short_trace(labels, layer, history, result);
}
