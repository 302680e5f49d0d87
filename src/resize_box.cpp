// The resize box's grab zones and mouse interaction, and the construction of new strokes.
#include <algorithm>
#include <cmath>

#include "layer_editor.h"

V3d Resize_Box::to_board(double u, double v) const {
    const double c = std::cos(angle), s = std::sin(angle);
    return {center.x + u * c - v * s, center.y + u * s + v * c, center.z};
}

int32_t Resize_Box::hit_test(const V3d& p) const {
    const double w = half_size.x, h = half_size.y;
    // A box with no extent has no zones (and would divide by zero below).
    if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return none;
    const double c = std::cos(angle), s = std::sin(angle);
    const double dx = p.x - center.x, dy = p.y - center.y;
    const double u = dx * c + dy * s, v = -dx * s + dy * c;
    const double m = 0.1 * std::max(w, h);
    if (u > w + m || u < -(w + m) || v > h + m || v < -(h + m)) return none;
    const double f = u / w, g = v / h;
    if (std::fabs(f) <= 0.7 && std::fabs(g) <= 0.7) return move;
    if (std::fabs(f) < 0.7) return g > 0 ? top : bot;
    if (std::fabs(g) < 0.7) return f > 0 ? right : left;
    if (std::fabs(f) >= 0.9 && std::fabs(g) >= 0.9) return rot;
    if (f > 0) return g > 0 ? topright : rightbot;
    return g < 0 ? botleft : lefttop;
}

void Resize_Box::corner_points(std::vector<V3d>& lines, std::vector<V3d>& points) const {
    lines.clear();
    points.clear();
    const double w = half_size.x, h = half_size.y;
    for (const auto& [u, v] : {std::pair{w, h}, std::pair{w, -h}, std::pair{-w, -h}, std::pair{-w, h}}) {
        lines.push_back(to_board(u, v));
        points.push_back(to_board(u, v));
    }
}

void Resize_Box::handle_geometry(int32_t which, std::vector<V3d>& lines, std::vector<V3d>& points) const {
    lines.clear();
    points.clear();
    const double w = half_size.x, h = half_size.y;
    const auto line = [&](std::initializer_list<std::pair<double, double>> pts) {
        for (const auto& [u, v] : pts) lines.push_back(to_board(u, v));
    };
    switch (which) {
        case top: line({{-0.7 * w, h}, {0.7 * w, h}}); break;
        case right: line({{w, 0.7 * h}, {w, -0.7 * h}}); break;
        case bot: line({{-0.7 * w, -h}, {0.7 * w, -h}}); break;
        case left: line({{-w, 0.7 * h}, {-w, -0.7 * h}}); break;
        case topright: line({{0.7 * w, h}, {w, h}, {w, 0.7 * h}}); break;
        case rightbot: line({{0.7 * w, -h}, {w, -h}, {w, -0.7 * h}}); break;
        case botleft: line({{-0.7 * w, -h}, {-w, -h}, {-w, -0.7 * h}}); break;
        case lefttop: line({{-0.7 * w, h}, {-w, h}, {-w, 0.7 * h}}); break;
        case rot: {
            std::vector<V3d> unused;
            corner_points(unused, points);
            break;
        }
        case move: {
            corner_points(lines, points);
            lines.push_back(lines.front());
            break;
        }
        default: break;
    }
}

void Resize_Box::apply_drag() {
    const V3d d = cursor - drag_start_cursor;
    const double c = std::cos(angle), s = std::sin(angle);
    const double u = d.x * c + d.y * s, v = -d.x * s + d.y * c;
    switch (handle) {
        case top: half_size.y = drag_start_half_size.y + v; break;
        case right: half_size.x = drag_start_half_size.x + u; break;
        case bot: half_size.y = drag_start_half_size.y - v; break;
        case left: half_size.x = drag_start_half_size.x - u; break;
        case topright:
        case rightbot:
        case botleft:
        case lefttop: {
            const double now = std::hypot(cursor.x - center.x, cursor.y - center.y);
            const double then = std::hypot(drag_start_cursor.x - center.x, drag_start_cursor.y - center.y);
            if (then > 0) half_size = drag_start_half_size * (now / then);
            break;
        }
        case rot:
            angle = drag_start_angle + std::atan2(cursor.y - center.y, cursor.x - center.x) -
                    std::atan2(drag_start_cursor.y - center.y, drag_start_cursor.x - center.x);
            break;
        case move: center = drag_start_center + d; break;
        default: break;
    }
    half_size.x = std::max(half_size.x, 0.0001);
    half_size.y = std::max(half_size.y, 0.0001);
}

int32_t Resize_Box::interact(bool pressed, const V3d& p) {
    cursor = p;
    if (button_down) {
        if (pressed) {
            apply_drag();
        } else {
            handle = none;
            button_down = false;
        }
    } else if (pressed) {
        drag_start_cursor = p;
        drag_start_angle = angle;
        drag_start_half_size = half_size;
        drag_start_center = center;
        handle = hit_test(p);
        apply_drag();
        button_down = true;
    } else {
        handle = none;
        button_down = false;
    }
    return handle != none ? handle : hit_test(cursor);
}

Stroke::Stroke(const std::vector<V3d>& pts, int32_t kind_in, double size, bool adds)
    : points(pts), kind(kind_in), tool_size(size), add_material(adds) {
    if (points.empty()) return;
    switch (static_cast<Stroke_kind>(kind)) {
        case Stroke_kind::line:
        case Stroke_kind::filled_rectangle:
        case Stroke_kind::outlined_rectangle:
        case Stroke_kind::filled_circle:
        case Stroke_kind::outlined_circle:
        case Stroke_kind::hatch:
        case Stroke_kind::measure:
        case Stroke_kind::drag_electrode:
            points = {pts.front(), pts.back()};
            break;
        case Stroke_kind::flood_fill:
            points = {pts.back()};
            break;
        case Stroke_kind::pattern_placement:
            points = {pts.back()};
            box = Resize_Box{};
            box.center = pts.back();
            box.half_size = {0.25, 0.25, 0.0};
            break;
        default:
            break;
    }
}
