// The converter's two written forms of an image: SVG outlines for the resolution finder, and
// RS-274X for the layer export (the image with the user's polygons laid over it).
#include <algorithm>
#include <charconv>
#include <functional>
#include <memory>
#include <ogr_geometry.h>
#include <cmath>
#include <map>
#include <sstream>

#include "gerber_internal.h"

namespace gerber {

namespace {

std::string num(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    return std::string(buf, r.ptr);
}

// A Gerber decimal: no exponent (RS-274X has none; 1e-05 is no number there), at most 12
// decimals, trailing zeros dropped.
std::string gerber_num(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 12);
    std::string s(buf, r.ptr);
    if (s.find('.') != std::string::npos) {
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.') s.pop_back();
    }
    return s == "-0" ? "0" : s;
}

// Even-odd test of a point against one contour.
bool inside(const Pt& p, const std::vector<Pt>& c) {
    bool in = false;
    for (size_t i = 0, j = c.size() - 1; i < c.size(); j = i++) {
        if ((c[i].y > p.y) != (c[j].y > p.y) &&
            p.x < (c[j].x - c[i].x) * (p.y - c[i].y) / (c[j].y - c[i].y) + c[i].x)
            in = !in;
    }
    return in;
}

void svg_contour(std::string& d, const std::vector<Pt>& c) {
    for (size_t i = 0; i < c.size(); ++i)
        d += (i == 0 ? "M " : " L ") + num(c[i].x * 72.0) + " " + num(c[i].y * 72.0);
    d += " Z";
}

void svg_circle(std::string& d, double cx, double cy, double r) {
    // Four quarter arcs as cubic curves (control distance 0.5523 r, radial error 0.027 %).
    const double k = 0.5522847498307936 * r;
    auto p = [](double x, double y) { return num(x * 72.0) + " " + num(y * 72.0); };
    d += "M " + p(cx + r, cy);
    d += " C " + p(cx + r, cy + k) + " " + p(cx + k, cy + r) + " " + p(cx, cy + r);
    d += " C " + p(cx - k, cy + r) + " " + p(cx - r, cy + k) + " " + p(cx - r, cy);
    d += " C " + p(cx - r, cy - k) + " " + p(cx - k, cy - r) + " " + p(cx, cy - r);
    d += " C " + p(cx + k, cy - r) + " " + p(cx + r, cy - k) + " " + p(cx + r, cy);
    d += " Z";
}

void svg_path(std::ostringstream& out, const std::string& d, bool clear) {
    if (d.empty()) return;
    out << "<path style=\"fill:#000000;" << (clear ? "fill-opacity:0;" : "") << "stroke:none;\" d=\"" << d
        << "\"/>\n";
}

long long coord(double v) { return std::llround(v * 1e6); }

std::string xy(const Pt& p) { return "X" + std::to_string(coord(p.x)) + "Y" + std::to_string(coord(p.y)); }

// The contours of an even-odd set as one closed contour: each further contour is reached from
// the first one's start by a cut-in that is drawn there and back, which adds nothing to the
// even-odd filling. A Gerber region fills each of its contours on its own, so writing them as
// separate contours would fill the holes.
std::vector<Pt> joined_contour(const std::vector<std::vector<Pt>>& contours) {
    std::vector<Pt> out;
    for (const auto& c : contours) {
        if (c.size() < 3) continue;
        if (out.empty()) {
            out = c;
            out.push_back(c[0]);
            continue;
        }
        const Pt start = out.front();
        out.insert(out.end(), c.begin(), c.end());
        out.push_back(c[0]);
        out.push_back(start);
    }
    return out;
}

void region(std::string& out, const std::vector<std::vector<Pt>>& contours) {
    const std::vector<Pt> c = joined_contour(contours);
    if (c.size() < 3) return;
    out += "G36*\n" + xy(c[0]) + "D02*\n";
    for (size_t i = 1; i < c.size(); ++i) out += xy(c[i]) + "D01*\n";
    out += "G37*\n";
}

// An item as a polygon: a disc with chords a twentieth of a mil within its circle, a set of
// contours under the even-odd rule.
std::unique_ptr<OGRGeometry> item_geometry(const Item& it) {
    const auto ring_polygon = [](const std::vector<Pt>& c) {
        auto ring = std::make_unique<OGRLinearRing>();
        for (const Pt& p : c) ring->addPoint(p.x, p.y);
        ring->closeRings();
        OGRPolygon poly;
        poly.addRingDirectly(ring.release());
        // A contour that crosses itself is made valid as the even-odd rule fills it.
        return std::unique_ptr<OGRGeometry>(poly.IsValid() ? poly.clone() : poly.MakeValid());
    };
    if (it.circle) return ring_polygon(circle_points(it.cx, it.cy, it.r, 0));
    std::unique_ptr<OGRGeometry> g = std::make_unique<OGRPolygon>();
    for (const auto& c : it.contours) {
        if (c.size() < 3) continue;
        const std::unique_ptr<OGRGeometry> p = ring_polygon(c);
        if (!p) continue;
        std::unique_ptr<OGRGeometry> next(g->SymDifference(p.get()));
        if (next) g = std::move(next);
    }
    return g;
}

// The regions an object's parts make, its exposure-off parts taken away in their order: per
// polygon its outline and its holes, which a region fills under the even-odd rule.
std::vector<std::vector<std::vector<Pt>>> object_regions(const Object& o) {
    std::unique_ptr<OGRGeometry> all = std::make_unique<OGRPolygon>();
    for (const Item& it : o.items) {
        const std::unique_ptr<OGRGeometry> g = item_geometry(it);
        if (!g) continue;
        std::unique_ptr<OGRGeometry> next(it.on ? all->Union(g.get()) : all->Difference(g.get()));
        if (next) all = std::move(next);
    }
    std::vector<std::vector<std::vector<Pt>>> out;
    const auto ring_points = [](const OGRLinearRing* r) {
        std::vector<Pt> c;
        for (int i = 0; r && i + 1 < r->getNumPoints(); ++i) c.push_back({r->getX(i), r->getY(i)});
        return c;
    };
    std::function<void(const OGRGeometry*)> collect = [&](const OGRGeometry* g) {
        if (!g) return;
        if (const auto* p = dynamic_cast<const OGRPolygon*>(g)) {
            std::vector<std::vector<Pt>> contours{ring_points(p->getExteriorRing())};
            for (int k = 0; k < p->getNumInteriorRings(); ++k) contours.push_back(ring_points(p->getInteriorRing(k)));
            out.push_back(std::move(contours));
        } else if (const auto* c = dynamic_cast<const OGRGeometryCollection*>(g)) {
            for (int k = 0; k < c->getNumGeometries(); ++k) collect(c->getGeometryRef(k));
        }
    };
    collect(all.get());
    return out;
}

Object box_object(const Bounds& b, bool dark) {
    Object o;
    o.dark = dark;
    o.items.push_back(
        polygon(rect_points((b.x_min + b.x_max) / 2, (b.y_min + b.y_max) / 2, b.x_max - b.x_min, b.y_max - b.y_min), true));
    return o;
}

Bounds intersection(const Bounds& a, const Bounds& b) {
    Bounds c{std::max(a.x_min, b.x_min), std::max(a.y_min, b.y_min), std::min(a.x_max, b.x_max),
             std::min(a.y_max, b.y_max), a.empty || b.empty};
    c.empty = c.empty || !(c.x_max > c.x_min) || !(c.y_max > c.y_min);
    return c;
}

// `outer` less `inner` (which lies within it) as up to four boxes.
std::vector<Bounds> ring(const Bounds& outer, const Bounds& inner) {
    if (inner.empty) return {outer};
    std::vector<Bounds> parts = {{outer.x_min, outer.y_min, outer.x_max, inner.y_min, false},
                                 {outer.x_min, inner.y_max, outer.x_max, outer.y_max, false},
                                 {outer.x_min, inner.y_min, inner.x_min, inner.y_max, false},
                                 {inner.x_max, inner.y_min, outer.x_max, inner.y_max, false}};
    std::erase_if(parts, [](const Bounds& b) { return !(b.x_max > b.x_min) || !(b.y_max > b.y_min); });
    return parts;
}

// The image's metal in positive form, as the raster gives it over `window`: what is no conductor
// left out where conductors are drawn; a negative image metal over the window (over the box of
// its drawing when no window is known) but for its objects; an inverted one flipped within the
// box of its drawing (the extents the bounds reply gives), within the window.
Image simulated_form(const Image& image, const Export_window& window) {
    Image drawn;
    const bool any_conductor =
        std::any_of(image.objects.begin(), image.objects.end(), [](const Object& o) { return o.conductor; });
    for (const Object& o : image.objects)
        if (o.conductor || !any_conductor) drawn.objects.push_back(o);
    const bool invert = window.invert, negative = image.negative;
    if (invert == negative && !(invert && window.known)) return drawn;
    const Bounds drawing = image_bounds(image);
    if (invert && negative) {
        // Flipped twice within the drawing, once outside it: the drawing itself, the window's
        // metal round it.
        for (const Bounds& b : ring(window.box, intersection(drawing, window.box))) drawn.objects.push_back(box_object(b, true));
        return drawn;
    }
    Bounds field = drawing;
    if (window.known) field = negative || drawing.empty ? window.box : intersection(drawing, window.box);
    Image flipped;
    if (!field.empty) flipped.objects.push_back(box_object(field, true));
    Bounds reach = field;
    for (Object o : drawn.objects) {
        for (const Item& it : o.items) merge(reach, item_bounds(it));
        o.dark = !o.dark;
        flipped.objects.push_back(std::move(o));
    }
    // What clears beyond the field laid metal there when reversed: it is cleared again.
    if (!reach.empty)
        for (const Bounds& b : ring(reach, field)) flipped.objects.push_back(box_object(b, false));
    return flipped;
}

}  // namespace

std::string image_to_svg(const Image& input) {
    const Image image = simulated_form(input, {});
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\">\n";
    for (const Object& o : image.objects) {
        for (const Item& it : o.items) {
            const bool clear = !o.dark || !it.on;
            std::string d;
            if (it.circle) {
                svg_circle(d, it.cx, it.cy, it.r);
                svg_path(out, d, clear);
                continue;
            }
            // Contours nested an odd number of times are holes under the even-odd rule.
            std::string holes;
            for (size_t k = 0; k < it.contours.size(); ++k) {
                const auto& c = it.contours[k];
                if (c.size() < 3) continue;
                int depth = 0;
                for (size_t m = 0; m < it.contours.size(); ++m)
                    if (m != k && it.contours[m].size() >= 3 && inside(c[0], it.contours[m])) ++depth;
                std::string& target = depth % 2 ? holes : d;
                if (!target.empty()) target += " ";
                svg_contour(target, c);
            }
            svg_path(out, d, clear);
            svg_path(out, holes, !clear);
        }
    }
    out << "</svg>\n";
    return out.str();
}

std::vector<Export_polygon> parse_polygon_list(const std::string& text, const std::string& name) {
    std::vector<Export_polygon> polys;
    std::istringstream in(text);
    std::string line;
    int n = 0;
    enum { OUTSIDE, POLARITY, POINTS } state = OUTSIDE;
    bool have_x = false;
    double x = 0.0;
    while (std::getline(in, line)) {
        ++n;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (state == OUTSIDE) {
            if (line.empty()) continue;
            if (line != "BEGIN_POLY") fail(name, n, "expected BEGIN_POLY");
            polys.emplace_back();
            state = POLARITY;
        } else if (state == POLARITY) {
            if (line == "DARK") polys.back().dark = true;
            else if (line == "CLEAR") polys.back().dark = false;
            else fail(name, n, "expected DARK or CLEAR");
            state = POINTS;
            have_x = false;
        } else if (line == "END_POLY") {
            if (have_x) fail(name, n, "x without y");
            state = OUTSIDE;
        } else {
            size_t pos = 0;
            double v = 0.0;
            if (!read_decimal(line, pos, v) || pos != line.size()) fail(name, n, "bad coordinate '" + line + "'");
            if (!have_x) {
                x = v;
                have_x = true;
            } else {
                polys.back().points.push_back({x, v});
                have_x = false;
            }
        }
    }
    if (state != OUTSIDE) fail(name, n, "polygon without END_POLY");
    return polys;
}

std::string image_to_gerber(const Image& input, const std::vector<Export_polygon>& polygons,
                           const Export_window& window) {
    const Image image = simulated_form(input, window);
    // Circles of objects that clear nothing become flashes of round apertures (exact discs);
    // everything else becomes regions.
    std::map<long long, int> round_apertures;  // diameter in 1e-6 inch -> D code
    std::string apertures, body;
    int next_d = 10;
    char polarity = 'D';
    auto set_polarity = [&](bool dark) {
        const char want = dark ? 'D' : 'C';
        if (want != polarity) {
            body += std::string("%LP") + want + "*%\n";
            polarity = want;
        }
    };
    for (const Object& o : image.objects) {
        bool any_off = false;
        for (const Item& it : o.items) any_off = any_off || !it.on;
        set_polarity(o.dark);
        // An object with exposure-off parts (a pad with its hole, a thermal) is written as the
        // regions its parts make: gerbv draws a macro's exposure-off primitives over whatever
        // comes after the flash, and wipes its whole image for a clear flash of one.
        if (any_off) {
            for (const auto& contours : object_regions(o)) region(body, contours);
            continue;
        }
        for (const Item& it : o.items) {
            if (it.circle) {
                const long long dia = coord(2 * it.r);
                if (dia <= 0) continue;
                auto [at, fresh] = round_apertures.emplace(dia, next_d);
                if (fresh) {
                    apertures += "%ADD" + std::to_string(next_d) + "C," + gerber_num(dia / 1e6) + "*%\n";
                    ++next_d;
                }
                body += "D" + std::to_string(at->second) + "*\n" + xy({it.cx, it.cy}) + "D03*\n";
            } else {
                region(body, it.contours);
            }
        }
    }
    for (const Export_polygon& p : polygons) {
        if (p.points.size() < 3) continue;
        set_polarity(p.dark);
        region(body, {p.points});
    }
    return "G04 Written by gerber_converter*\n%FSLAX46Y46*%\n%MOIN*%\n" + apertures + "%LPD*%\nG01*\n" + body +
           "M02*\n";
}

}  // namespace gerber
