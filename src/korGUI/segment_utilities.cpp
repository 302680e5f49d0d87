/*
 * Stateless helpers for points and segments in the x-y plane, with two string tests at the end.
 * The line functions handle the slopes that have no single answer before they calculate.
 */
#include "korGUI/segment_utilities.h"

#include <algorithm>
#include <cmath>
#include <limits>

V3d point_on_line_at_x(float x, const V3d& point, float slope) {
    // An infinite slope means a vertical line, which has no single y at x, so the point's own y is
    // kept.
    if (std::fabs(slope) > std::numeric_limits<float>::max()) return V3d(x, point.y, point.z);
    const float dx = static_cast<float>(x - point.x);
    const float dy = dx * slope;
    return V3d(x, point.y + dy, point.z);
}

V3d point_on_line_at_y(float y, const V3d& point, float slope) {
    // A horizontal line never reaches another y; returning here avoids the division by zero below.
    if (slope == 0.0f) return V3d(point.x, y, point.z);
    const float dy = static_cast<float>(y - point.y);
    const float dx = dy / slope;
    return V3d(point.x + dx, y, point.z);
}

float segment_length_xy(const Segment& s) {
    const float dx = static_cast<float>(s.first.x - s.second.x);
    const float dy = static_cast<float>(s.first.y - s.second.y);
    return std::sqrt(dx * dx + dy * dy);
}

bool is_within_radius(const V3d& a, const V3d& b, float radius) {
    const float dx = static_cast<float>(a.x - b.x);
    const float dy = static_cast<float>(a.y - b.y);
    return radius * radius >= dx * dx + dy * dy;
}

std::vector<V3d> segment_to_rectangle(const Segment& s, float width) {
    const double dx = s.second.x - s.first.x;
    const double dy = s.second.y - s.first.y;
    const float length = static_cast<float>(std::sqrt(dx * dx + dy * dy));
    if (length == 0.0f) return {};
    const double h = static_cast<double>(width * 0.5f);
    // (dy, -dx) / length is the unit normal, scaled to half the width. From (0, 0) to (3, 4) with
    // width 2, n is (0.8, -0.6).
    const double nx = dy / static_cast<double>(length) * h;
    const double ny = -dx / static_cast<double>(length) * h;
    return {V3d(s.first.x + nx, s.first.y + ny, 0), V3d(s.first.x - nx, s.first.y - ny, 0),
            V3d(s.second.x - nx, s.second.y - ny, 0), V3d(s.second.x + nx, s.second.y + ny, 0)};
}

Segment vertical_segment_to(const V3d& point, float y) { return {point, V3d(point.x, y, 0)}; }

bool is_on_vertical_segment(const Segment& s, const V3d& point, float tolerance) {
    const float lo = static_cast<float>(std::min(s.first.y, s.second.y));
    const float hi = static_cast<float>(std::max(s.first.y, s.second.y));
    // The y ends are inclusive, while the x test below is strict, so a tolerance of 0 matches
    // nothing.
    if (point.y < lo || point.y > hi) return false;
    return s.first.x - tolerance < point.x && point.x < s.first.x + tolerance;
}

bool is_all_digits(const std::string& text) {
    // Empty text passes, because no character fails the test.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ends_with(const std::string& text, const std::string& suffix) {
    if (suffix.size() > text.size()) return false;
    return text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
