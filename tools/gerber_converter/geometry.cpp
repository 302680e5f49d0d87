// Shape building and drawing of the converter: discs and even-odd contour sets, scan-converted
// at pixel centres.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <locale>
#include <sstream>
#include <string>

#include "gerber.h"
#include "gerber_internal.h"
#include "import/excellon_program.h"

namespace gerber {

namespace {
constexpr double kPi = 3.14159265358979323846;
}

// Picks the chord count from the angle whose chord strays `tol` from the arc. For a full circle of
// radius 0.05, acos(0.999) doubled gives a step of about 0.0894 rad, and 6.2832 / 0.0894 rounds up
// to 71 segments.
int arc_segments(double radius, double sweep) {
    // Chord error below a twentieth of a mil keeps the area within a small fraction of a pixel
    // at any practical resolution.
    const double tol = 5e-5;
    // Also keeps a zero or negative radius out of the division below.
    if (radius <= tol) return 4;
    const double step = 2.0 * std::acos(std::max(-1.0, 1.0 - tol / radius));
    // The floor on the step matters for huge radii, where tol / radius vanishes beside 1, acos
    // gives 0 and the division would have no finite result.
    const int n = static_cast<int>(std::ceil(std::fabs(sweep) / std::max(step, 1e-4)));
    // The upper bound takes over for full circles beyond a radius of roughly 4050 inches; from
    // there the chord error grows past `tol`.
    return std::clamp(n, 4, 20000);
}

std::vector<Pt> circle_points(double cx, double cy, double r, int n) {
    std::vector<Pt> pts;
    // Callers pass 0 to have the count follow from the radius. The first point is not repeated at
    // the end, because contours close implicitly when scanned.
    if (n <= 0) n = arc_segments(r, 2 * kPi);
    pts.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double a = 2 * kPi * i / n;
        pts.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return pts;
}

// Contours stay empty: bounds, transforms and scanning all work from the centre and radius, so no
// chord error enters the raster.
Item disc(double cx, double cy, double r, bool on) {
    Item it;
    it.on = on;
    it.circle = true;
    it.cx = cx;
    it.cy = cy;
    it.r = r;
    return it;
}

Item polygon(std::vector<Pt> contour, bool on) {
    Item it;
    it.on = on;
    it.contours.push_back(std::move(contour));
    return it;
}

std::vector<Pt> rect_points(double cx, double cy, double w, double h) {
    return {{cx - w / 2, cy - h / 2}, {cx + w / 2, cy - h / 2}, {cx + w / 2, cy + h / 2}, {cx - w / 2, cy + h / 2}};
}

// Monotone chain: after sorting by x, then y, one pass builds the lower side and a second pass
// back builds the upper side. The result runs counter-clockwise; the `<= 0` tests drop duplicates
// and points lying on an edge.
std::vector<Pt> convex_hull(std::vector<Pt> p) {
    std::sort(p.begin(), p.end(), [](const Pt& a, const Pt& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    if (p.size() < 3) return p;
    auto cross = [](const Pt& o, const Pt& a, const Pt& b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); };
    std::vector<Pt> h(2 * p.size());
    size_t k = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
        h[k++] = p[i];
    }
    // t marks the end of the lower chain, so the second pass cannot pop points the first one
    // settled.
    for (size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && cross(h[k - 2], h[k - 1], p[i - 1]) <= 0) --k;
        h[k++] = p[i - 1];
    }
    // The second pass ends by pushing the starting point again; k - 1 drops that repeat.
    h.resize(k - 1);
    return h;
}

void add_capsule(std::vector<Item>& items, Pt a, Pt b, double w) {
    items.push_back(disc(a.x, a.y, w / 2, true));
    const double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
    // A zero-length stroke is the single disc already pushed; going on would divide by zero.
    if (len <= 0.0) return;
    items.push_back(disc(b.x, b.y, w / 2, true));
    // The stroke's normal, scaled to half its width. From (0, 0) to (0.3, 0.4) with w = 0.02 it is
    // (-0.008, 0.006), which offsets the rectangle's long sides either way.
    const double nx = -dy / len * w / 2, ny = dx / len * w / 2;
    items.push_back(polygon({{a.x + nx, a.y + ny}, {b.x + nx, b.y + ny}, {b.x - nx, b.y - ny}, {a.x - nx, a.y - ny}}, true));
}

// A rectangle moved along a straight line without turning covers the convex hull of its two end
// positions. A square moved diagonally gives a hexagon, one moved along x just a longer rectangle.
void add_rect_stroke(std::vector<Item>& items, Pt a, Pt b, double w, double h) {
    std::vector<Pt> pts = rect_points(a.x, a.y, w, h);
    const std::vector<Pt> q = rect_points(b.x, b.y, w, h);
    pts.insert(pts.end(), q.begin(), q.end());
    items.push_back(polygon(convex_hull(std::move(pts)), true));
}

// Returns n + 1 points, both ends included, unlike circle_points. The sign of the sweep sets the
// direction, positive being counter-clockwise.
std::vector<Pt> arc_points(Pt c, double r, double a0, double sweep) {
    const int n = arc_segments(r, sweep);
    std::vector<Pt> pts;
    pts.reserve(static_cast<size_t>(n) + 1);
    for (int i = 0; i <= n; ++i) {
        const double a = a0 + sweep * i / n;
        pts.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
    }
    return pts;
}

// Two discs round off the ends and one contour item fills the band between radii ro and ri.
// arc_stroke_cost must follow any change to the shapes built here.
void add_arc_stroke(std::vector<Item>& items, Pt c, double r, double a0, double sweep, double w) {
    const double ro = r + w / 2, ri = r - w / 2;
    items.push_back(disc(c.x + r * std::cos(a0), c.y + r * std::sin(a0), w / 2, true));
    items.push_back(disc(c.x + r * std::cos(a0 + sweep), c.y + r * std::sin(a0 + sweep), w / 2, true));
    // The small allowance lets a full turn that rounding left just short of 2 pi still become a
    // closed ring.
    if (std::fabs(sweep) >= 2 * kPi - 1e-12) {
        Item ring;
        ring.contours.push_back(circle_points(c.x, c.y, ro, 0));
        // The second contour becomes a hole under the even-odd rule. When the pen is wide enough
        // to reach the centre there is no hole to cut.
        if (ri > 0) ring.contours.push_back(circle_points(c.x, c.y, ri, 0));
        items.push_back(std::move(ring));
        return;
    }
    std::vector<Pt> outline = arc_points(c, ro, a0, sweep);
    if (ri > 0) {
        std::vector<Pt> inner = arc_points(c, ri, a0, sweep);
        // The inner arc is walked backwards so that the outline goes out along one side and
        // returns along the other without crossing itself.
        outline.insert(outline.end(), inner.rbegin(), inner.rend());
    } else {
        // With no inner radius left, the band becomes a sector closed through the centre.
        outline.push_back(c);
    }
    items.push_back(polygon(std::move(outline), true));
}

// Two discs and one four-cornered rectangle, as add_capsule builds. A zero-length capsule is
// charged the same although it makes one disc.
Shape_cost capsule_cost() { return {3, 4}; }

Shape_cost arc_stroke_cost(double r, double sweep, double w) {
    const double ro = r + w / 2, ri = r - w / 2;
    if (std::fabs(sweep) >= 2 * kPi - 1e-12) {
        const double outer = arc_segments(ro, 2 * kPi), inner = ri > 0 ? arc_segments(ri, 2 * kPi) : 0;
        return {3, outer + inner};
    }
    const double outer = arc_segments(ro, sweep) + 1.0;
    // The added ones match add_arc_stroke: arc_points returns one point more than its segments,
    // and without an inner arc the centre is the single extra point.
    return {3, outer + (ri > 0 ? arc_segments(ri, sweep) + 1.0 : 1.0)};
}

// Totals are formed as doubles, so a huge request cannot wrap, and are stored only once both
// limits hold, since fail() throws. With a limit of 1000 primitives, 333 slots of 3 reach 999 and
// the next is refused at 1002.
void Budget::charge(double primitives, double points, const std::string& what, int line) {
    const double k = static_cast<double>(primitives_) + primitives, p = static_cast<double>(points_) + points;
    auto refuse = [&](double count, const char* unit, size_t limit) {
        char buf[96];
        std::snprintf(buf, sizeof buf, " would make %.0f %s", count, unit);
        fail(name_, line, what + buf + limit_text(limits_, limit));
    };
    if (k > static_cast<double>(limits_.max_primitives)) refuse(k, "primitives", limits_.max_primitives);
    if (p > static_cast<double>(limits_.max_points)) refuse(p, "outline points", limits_.max_points);
    primitives_ = static_cast<size_t>(k), points_ = static_cast<size_t>(p);
}

// The order is scale, mirror, rotate, shift, and changing it changes the result. With scale 2,
// mirror_x, rotation 90 and dx 5, the point (1, 0) becomes (2, 0), (-2, 0), (0, -2) and finally
// (5, -2).
void Transform::apply(Pt& p) const {
    double x = p.x * scale, y = p.y * scale;
    if (mirror_x) x = -x;
    if (mirror_y) y = -y;
    if (rotation != 0.0) {
        const double a = rotation * kPi / 180.0, c = std::cos(a), s = std::sin(a);
        const double rx = x * c - y * s, ry = x * s + y * c;
        x = rx;
        y = ry;
    }
    p.x = x + dx;
    p.y = y + dy;
}

void Transform::apply(Item& it) const {
    if (it.circle) {
        Pt c{it.cx, it.cy};
        apply(c);
        it.cx = c.x;
        it.cy = c.y;
        // One scale serves both axes, so a circle remains a circle; mirroring and rotation leave
        // its radius alone.
        it.r *= scale;
    }
    for (auto& contour : it.contours)
        for (auto& p : contour) apply(p);
}

// Takes no notice of `on`; callers that want metal alone must filter the items first.
Bounds item_bounds(const Item& it) {
    Bounds b;
    auto add = [&](double x, double y) {
        // The first point replaces the default zeros, which would otherwise stretch the box to the
        // origin.
        if (b.empty) {
            b.x_min = b.x_max = x;
            b.y_min = b.y_max = y;
            b.empty = false;
        } else {
            b.x_min = std::min(b.x_min, x);
            b.x_max = std::max(b.x_max, x);
            b.y_min = std::min(b.y_min, y);
            b.y_max = std::max(b.y_max, y);
        }
    };
    if (it.circle) {
        add(it.cx - it.r, it.cy - it.r);
        add(it.cx + it.r, it.cy + it.r);
    }
    for (const auto& contour : it.contours)
        for (const auto& p : contour) add(p.x, p.y);
    return b;
}

void check_extent(const Bounds& b, double limit, const std::string& what, const std::string& name, int line) {
    if (b.empty) return;
    const double reach = std::max({std::fabs(b.x_min), std::fabs(b.x_max), std::fabs(b.y_min), std::fabs(b.y_max)});
    if (reach < limit) return;  // NaN fails this test too
    std::ostringstream text;
    // The classic locale keeps a decimal point in the message whatever the global locale is.
    text.imbue(std::locale::classic());
    text << what << " reaches " << reach << " inch from the origin, beyond any board (limit " << limit << " inch)";
    fail(name, line, text.str());
}

void check_extent(const std::vector<Item>& items, double limit, const std::string& what, const std::string& name,
                  int line) {
    Bounds all;
    for (const Item& it : items) merge(all, item_bounds(it));
    check_extent(all, limit, what, name, line);
}

void merge(Bounds& a, const Bounds& b) {
    // An empty box still holds zeros in its fields; merging them would pull the origin into the
    // result.
    if (b.empty) return;
    if (a.empty) {
        a = b;
        return;
    }
    a.x_min = std::min(a.x_min, b.x_min);
    a.y_min = std::min(a.y_min, b.y_min);
    a.x_max = std::max(a.x_max, b.x_max);
    a.y_max = std::max(a.y_max, b.y_max);
}

Bounds image_bounds(const Image& image) {
    Bounds b;
    for (const auto& o : image.objects) {
        // Clear objects are skipped, not subtracted, so the box can be larger than the metal that
        // remains.
        if (!o.dark) continue;
        for (const auto& it : o.items)
            if (it.on) merge(b, item_bounds(it));
    }
    return b;
}

std::vector<Pad> image_pads(const Image& image) {
    std::vector<Pad> pads;
    if (image.negative) return pads;  // a flash there clears
    for (const auto& o : image.objects) {
        if (!o.dark || !o.flash) continue;
        Bounds b;
        for (const auto& it : o.items)
            if (it.on) merge(b, item_bounds(it));
        if (b.empty) continue;
        // The position is the flash point, not the centre of the box, and the two differ for a
        // shape that is off-centre in its aperture.
        pads.push_back({o.at.x, o.at.y, (b.x_max - b.x_min) / 2, (b.y_max - b.y_min) / 2, o.washer});
    }
    return pads;
}

namespace {

// Positions are worked in pixel units (column and row, pixel centres at k + 0.5) rounded to a
// 2^-20 pixel grid. Two shapes that share an edge compute it by different sums (one flash's
// centre plus half its width, the next one's centre minus half), which can differ by an ulp; on a
// pixel centre that ulp would put the centre outside both half-open spans and leave a slit.
// Pixel centres lie on the grid, so the rounding makes both computed edges the same number there,
// and away from centres it moves an edge by far less than any pixel decision depends on.
struct Grid {
    double x_min, y_max, sx, sy;  // pixels per inch along x and y
    static double snap(double u) {
        constexpr double q = 1048576.0;
        return std::nearbyint(u * q) / q;
    }
    double col(double x) const { return snap((x - x_min) * sx); }
    double row(double y) const { return snap((y_max - y) * sy); }
    // Columns whose centres lie in [u0, u1) (pixel units).
    static void columns(double u0, double u1, long& c0, long& c1) {
        // A centre exactly on an edge belongs to the span starting there. For [1.5, 3.5) the
        // columns are 1 and 2; a neighbour starting at 3.5 takes column 3, so abutting shapes
        // neither overlap nor leave a gap. A span without a centre gives c1 < c0.
        c0 = static_cast<long>(std::ceil(u0 - 0.5));
        c1 = static_cast<long>(std::ceil(u1 - 0.5)) - 1;
    }
    double row_y(long r) const { return y_max - (static_cast<double>(r) + 0.5) / sy; }
};

// Calls span(row, c0, c1) for every run of covered pixel centres of the item within rows
// [r0, r1] and columns [0, width).
template <class F>
void scan_item(const Item& it, const Grid& g, long r0, long r1, long width, F&& span) {
    // Only the rows of the item's own box.
    const Bounds b = item_bounds(it);
    if (b.empty) return;
    // Rows count downwards, so the top of the box gives the first row. The range may be a row too
    // wide; the tests on each row decide what is covered.
    r0 = std::max(r0, static_cast<long>(std::floor((g.y_max - b.y_max) * g.sy - 0.5)));
    r1 = std::min(r1, static_cast<long>(std::ceil((g.y_max - b.y_min) * g.sy)));
    auto emit = [&](long r, double u0, double u1) {
        long c0, c1;
        Grid::columns(u0, u1, c0, c1);
        c0 = std::max(c0, 0L);
        c1 = std::min(c1, width - 1);
        if (c0 <= c1) span(r, c0, c1);
    };
    if (it.circle) {
        for (long r = r0; r <= r1; ++r) {
            const double dy = g.row_y(r) - it.cy;
            // A row that only touches the circle gets no span, and a disc of radius zero draws
            // nothing at all.
            if (std::fabs(dy) >= it.r) continue;
            const double half = std::sqrt(it.r * it.r - dy * dy);
            emit(r, g.col(it.cx - half), g.col(it.cx + half));
        }
        return;
    }
    std::vector<std::vector<Pt>> px;  // contours in pixel units: x = column, y = row
    px.reserve(it.contours.size());
    for (const auto& contour : it.contours) {
        // Fewer than three points enclose no area.
        if (contour.size() < 3) continue;
        std::vector<Pt>& q = px.emplace_back();
        q.reserve(contour.size());
        for (const Pt& p : contour) q.push_back({g.col(p.x), g.row(p.y)});
    }
    std::vector<double> xs;
    for (long r = r0; r <= r1; ++r) {
        const double v = static_cast<double>(r) + 0.5;
        xs.clear();
        for (const auto& contour : px) {
            const size_t n = contour.size();
            for (size_t i = 0; i < n; ++i) {
                const Pt& a = contour[i];
                const Pt& c = contour[(i + 1) % n];
                // The one-sided comparison counts a vertex lying on the row's centre line once for
                // the two edges passing through it. A horizontal edge has both ends on the same
                // side and is skipped, which also keeps the division from being by zero.
                if ((a.y <= v) != (c.y <= v)) xs.push_back(Grid::snap(a.x + (v - a.y) * (c.x - a.x) / (c.y - a.y)));
            }
        }
        std::sort(xs.begin(), xs.end());
        // Crossings of all contours are paired together, which is the even-odd rule: a square from
        // 0 to 10 with a hole from 3 to 7 gives 0, 3, 7, 10, so the spans are 0 to 3 and 7 to 10.
        for (size_t i = 0; i + 1 < xs.size(); i += 2) emit(r, xs[i], xs[i + 1]);
    }
}

}  // namespace

std::vector<uint8_t> rasterize(const Image& image, double x_min, double y_min, double x_max, double y_max, int width,
                               int height) {
    std::vector<uint8_t> out(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    if (width <= 0 || height <= 0 || !(x_max > x_min) || !(y_max > y_min)) return out;
    const Grid g{x_min, y_max, width / (x_max - x_min), height / (y_max - y_min)};
    std::vector<uint8_t> mask;
    const bool any_conductor =
        std::any_of(image.objects.begin(), image.objects.end(), [](const Object& o) { return o.conductor; });
    for (const Object& o : image.objects) {
        if (!o.conductor && any_conductor) continue;
        Bounds b;
        bool any_off = false;
        for (const Item& it : o.items) {
            // Clearing items cannot add coverage, so they do not widen the box; an object made
            // only of them is skipped below.
            if (it.on) merge(b, item_bounds(it));
            else any_off = true;
        }
        if (b.empty) continue;
        const long r0 = std::max(0L, static_cast<long>(std::floor((y_max - b.y_max) * g.sy - 0.5)));
        const long r1 = std::min(static_cast<long>(height) - 1, static_cast<long>(std::ceil((y_max - b.y_min) * g.sy)));
        if (r0 > r1) continue;
        const uint8_t value = o.dark ? 1 : 0;
        // Without clearing items every span writes the same value, so the items can go straight to
        // the output in any order, with no mask.
        if (!any_off) {
            for (const Item& it : o.items)
                scan_item(it, g, r0, r1, width, [&](long r, long c0, long c1) {
                    std::fill(out.begin() + r * width + c0, out.begin() + r * width + c1 + 1, value);
                });
            continue;
        }
        // Items that clear act on this object only: combine them in a mask of the object's box.
        const long c_lo = std::max(0L, static_cast<long>(std::floor((b.x_min - x_min) * g.sx - 0.5)));
        const long c_hi = std::min(static_cast<long>(width) - 1, static_cast<long>(std::ceil((b.x_max - x_min) * g.sx)));
        if (c_lo > c_hi) continue;
        const long mw = c_hi - c_lo + 1, mh = r1 - r0 + 1;
        // The buffer is reused between objects, so it has to be zeroed for each.
        mask.assign(static_cast<size_t>(mw * mh), 0);
        for (const Item& it : o.items) {
            const uint8_t v = it.on ? 1 : 0;
            scan_item(it, g, r0, r1, width, [&](long r, long c0, long c1) {
                // A clearing item may reach beyond the box of the covering ones; unclipped, its
                // span would run into neighbouring rows of the mask.
                c0 = std::max(c0, c_lo);
                c1 = std::min(c1, c_hi);
                if (c0 > c1) return;
                uint8_t* row = mask.data() + (r - r0) * mw;
                std::fill(row + (c0 - c_lo), row + (c1 - c_lo) + 1, v);
            });
        }
        // Unset mask pixels are left alone, so a hole in a pad shows what earlier objects drew
        // there.
        for (long r = 0; r < mh; ++r)
            for (long c = 0; c < mw; ++c)
                if (mask[static_cast<size_t>(r * mw + c)]) out[static_cast<size_t>((r + r0) * width + c + c_lo)] = value;
    }
    // Inverted only after all objects are drawn, so the untouched background turns into metal as
    // well.
    if (image.negative)
        for (uint8_t& v : out) v = v ? 0 : 1;
    return out;
}

// Never returns; callers such as Budget::charge rely on the throw to skip the code after it.
void fail(const std::string& name, int line, const std::string& reason) {
    throw Parse_error(name + ":" + std::to_string(line) + ": " + reason);
}

bool read_decimal(const std::string& s, size_t& pos, double& v) { return read_plain_decimal(s, pos, v); }

}  // namespace gerber
