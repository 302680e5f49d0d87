#include "gdal_interface/button_pattern_dxf.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>

#include "gdal_interface/dxf_writer.h"

namespace {

double length_of(const Pattern_Segment& s) {
    const double dx = s[1].x - s[0].x, dy = s[1].y - s[0].y;
    return std::sqrt(dx * dx + dy * dy);
}

// Walks the segment from its start in steps of `step` (its end included) and keeps the runs of
// points for which `removed` is false, each from its first to its last point.
std::vector<Pattern_Segment> keep_outside(const Pattern_Segment& s, double step,
                                          const std::function<bool(double, double)>& removed) {
    std::vector<Pattern_Segment> pieces;
    const double L = length_of(s);
    const double ux = L > 0 ? (s[1].x - s[0].x) / L : 0.0, uy = L > 0 ? (s[1].y - s[0].y) / L : 0.0;
    const double steps = std::ceil(L / step);
    const long long n = L > 0 ? static_cast<long long>(steps) : 0;
    bool open = false;
    Pattern_Segment piece{};
    for (long long j = 0; j <= n; ++j) {
        const double t = std::min(static_cast<double>(j) * step, L);
        const V3d p(s[0].x + ux * t, s[0].y + uy * t, s[0].z);
        if (!removed(p.x, p.y)) {
            if (!open) piece[0] = p;
            piece[1] = p;
            open = true;
        } else if (open) {
            pieces.push_back(piece);
            open = false;
        }
    }
    if (open) pieces.push_back(piece);
    return pieces;
}

void require_positive(double v, const char* field) {
    if (!(v > 0) || !std::isfinite(v))
        throw std::invalid_argument(std::string("Button pattern: ") + field + " must be a positive number");
}

std::vector<Pattern_Segment> frame_edges(double W, double H) {
    const double a = W / 2, b = H / 2;
    return {Pattern_Segment{V3d(-a, b, 0), V3d(a, b, 0)}, Pattern_Segment{V3d(-a, -b, 0), V3d(a, -b, 0)},
            Pattern_Segment{V3d(-a, b, 0), V3d(-a, -b, 0)}, Pattern_Segment{V3d(a, b, 0), V3d(a, -b, 0)}};
}

}  // namespace

bool clip_line_to_board(const V3d& p0, const V3d& p1, double W, double H, Pattern_Segment& out) {
    const double a = W / 2, b = H / 2, e = std::max(W, H) / 1000;
    const bool vertical = p0.x == p1.x;
    const float m = vertical ? 0.0f : static_cast<float>((p0.y - p1.y) / (p0.x - p1.x));
    std::vector<V3d> candidates;
    if (!vertical) {
        candidates.emplace_back(a, p0.y + m * (a - p0.x), p0.z);
        candidates.emplace_back(-a, p0.y + m * (-a - p0.x), p0.z);
    }
    if (vertical) {
        candidates.emplace_back(p0.x, b, p0.z);
        candidates.emplace_back(p0.x, -b, p0.z);
    } else if (m != 0.0f) {
        candidates.emplace_back(p0.x + (b - p0.y) / m, b, p0.z);
        candidates.emplace_back(p0.x + (-b - p0.y) / m, -b, p0.z);
    }
    std::vector<V3d> kept;
    for (const V3d& c : candidates)
        if (std::abs(c.x) <= a + e && std::abs(c.y) <= b + e) kept.push_back(c);
    if (kept.size() < 2) return false;
    out = {kept[0], kept[1]};
    return true;
}

std::vector<Pattern_Segment> hatch_lines(double spacing, double W, double H) {
    std::vector<Pattern_Segment> lines;
    const double step = spacing * 1.4142135623730951;
    for (const int k : {-1, 1})
        for (const int side : {-1, 1})
            for (double o = 0;; o += side * step) {
                Pattern_Segment s;
                if (!clip_line_to_board(V3d(o, 0, 0), V3d(o + 1, k, 0), W, H, s)) break;
                lines.push_back(s);
            }
    return lines;
}

Polygon_list segment_strips(const std::vector<Pattern_Segment>& segments, double width) {
    Polygon_list polys;
    for (const Pattern_Segment& s : segments) {
        const double L = length_of(s);
        if (!(L > 0)) continue;
        const double dx = s[1].x - s[0].x, dy = s[1].y - s[0].y;
        const double nx = dy / L * width / 2, ny = -dx / L * width / 2;
        polys.push_back({V3d(s[0].x + nx, s[0].y + ny, s[0].z), V3d(s[0].x - nx, s[0].y - ny, s[0].z),
                         V3d(s[1].x - nx, s[1].y - ny, s[1].z), V3d(s[1].x + nx, s[1].y + ny, s[1].z)});
    }
    return polys;
}

std::vector<Polygon_list> button_pattern_layers(const Button_Pattern_Settings& s) {
    require_positive(s.board_width, "board width");
    require_positive(s.board_height, "board height");
    require_positive(s.top_strip_spacing, "top strip spacing");
    require_positive(s.bottom_strip_spacing, "bottom strip spacing");
    require_positive(s.clearance, "clearance");
    const double W = s.board_width, H = s.board_height;

    std::vector<Pattern_Segment> top = hatch_lines(s.top_strip_spacing, W, H);
    for (const auto& e : frame_edges(W, H)) top.push_back(e);

    Polygon_list bottom;
    const float two_pi = 6.2831855f;
    const double r = s.pad_diameter / 2.0;
    for (int i = 0; i < 200; ++i) {
        const float a0 = static_cast<float>(i) * two_pi / 200.0f, a1 = static_cast<float>(i + 1) * two_pi / 200.0f;
        bottom.push_back({V3d(s.pad_x, s.pad_y, 0), V3d(s.pad_x + r * std::cos(a0), s.pad_y + r * std::sin(a0), 0),
                          V3d(s.pad_x + r * std::cos(a1), s.pad_y + r * std::sin(a1), 0)});
    }
    const Polygon_list trace =
        segment_strips({Pattern_Segment{V3d(s.pad_x, s.pad_y - r, 0), V3d(s.pad_x, H / 2, 0)}}, s.trace_width);
    bottom.insert(bottom.end(), trace.begin(), trace.end());

    std::vector<Pattern_Segment> hatch = hatch_lines(s.bottom_strip_spacing, W, H);
    for (const auto& e : frame_edges(W, H)) hatch.push_back(e);
    const double R = r + s.clearance, c = s.clearance;
    std::vector<Pattern_Segment> kept;
    for (const Pattern_Segment& seg : hatch) {
        std::vector<Pattern_Segment> outside_circle{seg};
        if (R > 0)
            outside_circle = keep_outside(seg, R / 1000, [&](double x, double y) {
                return (x - s.pad_x) * (x - s.pad_x) + (y - s.pad_y) * (y - s.pad_y) <= R * R;
            });
        for (const Pattern_Segment& piece : outside_circle) {
            const auto pieces = keep_outside(piece, c / 100, [&](double x, double y) {
                return s.pad_x - c < x && x < s.pad_x + c && y >= s.pad_y - r && y <= H / 2;
            });
            kept.insert(kept.end(), pieces.begin(), pieces.end());
        }
    }
    const Polygon_list strips = segment_strips(kept, s.bottom_strip_width);
    bottom.insert(bottom.end(), strips.begin(), strips.end());
    return {segment_strips(top, s.top_strip_width), bottom};
}

bool write_button_pattern_dxf(const Button_Pattern_Settings& s, const std::string& path, std::string* reason) {
    return store_polys_as_dxf(path, button_pattern_layers(s), {"Top", "Bottom"}, reason);
}
