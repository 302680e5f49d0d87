// Shape helpers shared by the readers and the drawing code.
#pragma once

#include <string>
#include <vector>

#include "gerber.h"

namespace gerber {

// Throws the "<file>:<line>: <reason>" error both readers report.
[[noreturn]] void fail(const std::string& name, int line, const std::string& reason);
// Locale-independent decimal number at s[pos]; advances pos. False when none is there or it is
// not finite.
bool read_decimal(const std::string& s, size_t& pos, double& v);

int arc_segments(double radius, double sweep);
std::vector<Pt> circle_points(double cx, double cy, double r, int n);
Item disc(double cx, double cy, double r, bool on);
Item polygon(std::vector<Pt> contour, bool on);
std::vector<Pt> rect_points(double cx, double cy, double w, double h);
std::vector<Pt> convex_hull(std::vector<Pt> p);
std::vector<Pt> arc_points(Pt c, double r, double a0, double sweep);
// Strokes: a round aperture along a segment, a rectangle swept along it, a round aperture
// along an arc (sweep in radians, positive counter-clockwise).
void add_capsule(std::vector<Item>& items, Pt a, Pt b, double w);
void add_rect_stroke(std::vector<Item>& items, Pt a, Pt b, double w, double h);
void add_arc_stroke(std::vector<Item>& items, Pt c, double r, double a0, double sweep, double w);
// What those strokes lay down, known before they are made: primitives and contour points.
struct Shape_cost {
    double primitives = 0, points = 0;
};
Shape_cost capsule_cost();
Shape_cost arc_stroke_cost(double r, double sweep, double w);

// The primitives and contour points of one image, counted against its limits. A reader charges
// each shape (a hit, a repeat, a route, an arc point joining a contour) before it makes it, so
// that a small file cannot make a large image before it is refused.
class Budget {
public:
    Budget(const Limits& limits, const std::string& name) : limits_(limits), name_(name) {}
    // Refuses at `line`, "<what> would make N primitives (limit L)", what goes beyond a limit.
    void charge(double primitives, double points, const std::string& what, int line);
    void charge(const Shape_cost& cost, const std::string& what, int line) { charge(cost.primitives, cost.points, what, line); }

private:
    const Limits& limits_;
    std::string name_;
    size_t primitives_ = 0, points_ = 0;
};
Bounds item_bounds(const Item& it);
void merge(Bounds& a, const Bounds& b);
// Refuses, at `line`, a shape that reaches `limit` inches or further from the origin (or is
// not finite): "<what> reaches 1e+09 inch from the origin, beyond any board (limit 100000 inch)".
void check_extent(const Bounds& b, double limit, const std::string& what, const std::string& name, int line);
void check_extent(const std::vector<Item>& items, double limit, const std::string& what, const std::string& name,
                  int line);

// Aperture transformation: scale, mirror, rotate (degrees, counter-clockwise), then move.
struct Transform {
    double scale = 1.0;
    bool mirror_x = false, mirror_y = false;
    double rotation = 0.0;
    double dx = 0.0, dy = 0.0;
    void apply(Pt& p) const;
    void apply(Item& it) const;
};

}  // namespace gerber
