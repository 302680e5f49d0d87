#include "korGUI/touched_path.h"

#include <algorithm>
#include <cmath>
#include <utility>

std::vector<int64_t> digital_line(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t columns) {
    const bool steep = std::llabs(y1 - y0) > std::llabs(x1 - x0);
    if (steep) {
        std::swap(x0, y0);
        std::swap(x1, y1);
    }
    if (x0 > x1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    const int64_t dx = x1 - x0, dy = std::llabs(y1 - y0);
    int64_t error = dx / 2;
    const int64_t step = y0 < y1 ? 1 : -1;
    std::vector<int64_t> cells;
    for (int64_t x = x0, y = y0; x <= x1; ++x) {
        cells.push_back(steep ? x * columns + y : y * columns + x);
        error -= dy;
        if (error < 0) {
            y += step;
            error += dx;
        }
    }
    return cells;
}

void extend_touched_path(Touched_Path_State& s, int64_t h, double dx, double dy, const Position_Grid& g, int gesture,
                         std::vector<int64_t>& path) {
    if (g.columns <= 0 || g.rows <= 0 || !(g.cell_width > 0) || !(g.cell_height > 0)) return;
    if (h >= g.columns * g.rows) h = -1;
    if (s.reset) {
        s.reset = false;
        path.clear();
        s.anchor = -1;
        s.accumulating = false;
        if (h >= 0) {
            s.anchor = h;
            s.new_stroke = true;
        }
        return;
    }
    if (s.anchor < 0) {
        if (h >= 0) {
            s.anchor = h;
            s.new_stroke = true;
        }
        return;
    }
    if (s.anchor == h) return;
    path.clear();
    if (!s.accumulating) {
        s.accumulating = true;
        s.drag_x = s.drag_y = 0;
    }
    s.drag_x += dx;
    s.drag_y += dy;

    // The end: walked from the anchor along the accumulated drag in half-cell steps.
    const int64_t anchor_column = s.anchor % g.columns, anchor_row = s.anchor / g.columns;
    int64_t end = h;
    const double length = std::hypot(s.drag_x, s.drag_y);
    if (length > 0) {
        const double sx = g.cell_width / 2 * s.drag_x / length, sy = g.cell_height / 2 * s.drag_y / length;
        // The steps are half cells, so an axis-parallel walk lands exactly on cell borders: a
        // little room keeps rounding from putting such a point into the cell before.
        constexpr double room = 1e-9;
        for (double wx = sx, wy = sy; std::hypot(wx, wy) <= length * (1 + room); wx += sx, wy += sy) {
            const double c = std::trunc(wx / g.cell_width + static_cast<double>(anchor_column) + room);
            const double r = std::trunc(wy / g.cell_height + static_cast<double>(anchor_row) + room);
            if (c < 0 || r < 0 || c >= static_cast<double>(g.columns) || r >= static_cast<double>(g.rows)) break;
            end = static_cast<int64_t>(r) * g.columns + static_cast<int64_t>(c);
        }
    }
    if (end < 0) return;
    const int64_t end_column = end % g.columns, end_row = end / g.columns;

    if (gesture == 1) {
        path = digital_line(anchor_column, anchor_row, end_column, end_row, g.columns);
    } else if (gesture == 2) {
        if (end == s.anchor) return;
        const double cx = static_cast<double>(anchor_column) * g.cell_width, cy = static_cast<double>(anchor_row) * g.cell_height;
        const double ex = static_cast<double>(end_column) * g.cell_width, ey = static_cast<double>(end_row) * g.cell_height;
        const double r = std::hypot(ex - cx, ey - cy);
        const double start = std::atan2(ey - cy, ex - cx);
        const double step = std::asin(std::min(1.0, std::min(g.cell_width, g.cell_height) / 2 / r));
        constexpr double two_pi = 6.283185307179586;
        // A point on the circle lies in the cell its coordinates fall in; the small margin keeps
        // a point exactly on a cell's corner in that cell despite rounding.
        auto cell = [](double v, double size, int64_t count) {
            const double k = std::floor(v / size + 1e-9);
            return k < 0 ? int64_t{0} : (k >= static_cast<double>(count) ? count - 1 : static_cast<int64_t>(k));
        };
        for (double a = 0; a < two_pi; a += step) {
            const int64_t c = cell(cx + r * std::cos(start + a), g.cell_width, g.columns);
            const int64_t rr = cell(cy + r * std::sin(start + a), g.cell_height, g.rows);
            const int64_t index = rr * g.columns + c;
            if (path.empty() || path.back() != index) path.push_back(index);
        }
    } else if (gesture == 3) {
        if (s.new_stroke) {
            s.free_path.clear();
            s.new_stroke = false;
        }
        if (s.free_path.empty()) s.free_path.push_back(s.anchor);
        const int64_t last = s.free_path.back();
        if (end != last) {
            std::vector<int64_t> line = digital_line(last % g.columns, last / g.columns, end_column, end_row, g.columns);
            if (!line.empty() && line.front() != last) std::reverse(line.begin(), line.end());
            for (int64_t k : line)
                if (k != s.free_path.back()) s.free_path.push_back(k);
            if (s.free_path.back() != end) s.free_path.push_back(end);
        }
        path = s.free_path;
    }
}
