// The converter's two written forms of an image: SVG outlines for the resolution finder, and
// RS-274X for the layer export (the image with the user's polygons laid over it).
#include <algorithm>
#include <charconv>
#include <functional>
#include <memory>
#include <cpl_error.h>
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

// An object's parts as one polygon set, its exposure-off parts taken away in their order.
std::unique_ptr<OGRGeometry> object_geometry(const Object& o) {
    std::unique_ptr<OGRGeometry> all = std::make_unique<OGRPolygon>();
    for (const Item& it : o.items) {
        const std::unique_ptr<OGRGeometry> g = item_geometry(it);
        if (!g) continue;
        std::unique_ptr<OGRGeometry> next(it.on ? all->Union(g.get()) : all->Difference(g.get()));
        if (next) all = std::move(next);
    }
    return all;
}

// Per polygon of a set its outline and its holes, which a region fills under the even-odd rule.
std::vector<std::vector<std::vector<Pt>>> polygon_contours(const OGRGeometry* set) {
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
    collect(set);
    return out;
}

// The regions an object's parts make.
std::vector<std::vector<std::vector<Pt>>> object_regions(const Object& o) {
    return polygon_contours(object_geometry(o).get());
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

// The image reversed within `field`: metal there but where the image lays it, nothing outside.
Image flipped_within(const Image& drawn, const Bounds& field) {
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
    return flipped_within(drawn, field);
}

// The polygons of a set, gathered for one union.
void add_polygons(const OGRGeometry* g, OGRMultiPolygon& into) {
    if (!g) return;
    if (const auto* p = dynamic_cast<const OGRPolygon*>(g)) {
        if (!p->IsEmpty()) into.addGeometry(p);
    } else if (const auto* c = dynamic_cast<const OGRGeometryCollection*>(g)) {
        for (int k = 0; k < c->getNumGeometries(); ++k) add_polygons(c->getGeometryRef(k), into);
    }
}

// An image's objects laid down in their order as one polygon set. Each run of objects of one
// polarity is joined in one cascaded union before it is laid: a board's thousands of pads and
// traces one by one would take a union per object over all that came before.
std::unique_ptr<OGRGeometry> image_geometry(const Image& image) {
    std::unique_ptr<OGRGeometry> all = std::make_unique<OGRPolygon>();
    const std::vector<Object>& objects = image.objects;
    for (size_t i = 0; i < objects.size();) {
        const bool dark = objects[i].dark;
        OGRMultiPolygon run;
        for (; i < objects.size() && objects[i].dark == dark; ++i) add_polygons(object_geometry(objects[i]).get(), run);
        if (run.IsEmpty()) continue;
        const std::unique_ptr<OGRGeometry> joined(run.UnionCascaded());
        if (!joined) continue;
        std::unique_ptr<OGRGeometry> next(dark ? all->Union(joined.get()) : all->Difference(joined.get()));
        if (next) all = std::move(next);
    }
    return all;
}

// The metal of several files of one layer as its raster joins theirs: each file's metal on its
// own (what one file clears takes nothing from another), all of it together, and the layer's
// invert over the union, within the box of all their drawings (the whole window when one of
// them draws nothing) inside the window. Clear objects act on all that was laid before them, so
// the first file that has any is written first as it is, and any further one as the polygons its
// objects leave; files of metal alone follow as they are.
Image union_form(const std::vector<Image>& images, const Export_window& window) {
    if (images.size() == 1) return simulated_form(images.front(), window);
    Export_window plain = window;
    plain.invert = false;
    Image merged, metal_only;
    Bounds drawing;
    bool draws_nothing = false, negative = false;
    for (const Image& image : images) {
        const Bounds b = image_bounds(image);
        draws_nothing = draws_nothing || b.empty;
        merge(drawing, b);
        negative = negative || image.negative;
        Image form = simulated_form(image, plain);
        const bool clears = std::any_of(form.objects.begin(), form.objects.end(), [](const Object& o) { return !o.dark; });
        if (!clears) {
            std::move(form.objects.begin(), form.objects.end(), std::back_inserter(metal_only.objects));
        } else if (merged.objects.empty()) {
            merged.objects = std::move(form.objects);
        } else {
            for (auto& contours : polygon_contours(image_geometry(form).get())) {
                Object o;
                o.items.push_back(Item{true, false, 0.0, 0.0, 0.0, std::move(contours)});
                metal_only.objects.push_back(std::move(o));
            }
        }
    }
    std::move(metal_only.objects.begin(), metal_only.objects.end(), std::back_inserter(merged.objects));
    if (!window.invert) return merged;
    if (!window.known) return flipped_within(merged, drawing);
    const Bounds field = draws_nothing ? window.box : intersection(drawing, window.box);
    Image flipped = flipped_within(merged, field);
    // A negative image's metal reaches over the whole window: outside the box the invert leaves
    // it as it is.
    if (negative)
        for (const Bounds& b : ring(window.box, field)) flipped.objects.push_back(box_object(b, true));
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

std::string image_to_gerber(const std::vector<Image>& inputs, const std::vector<Export_polygon>& polygons,
                            const Export_window& window) {
    // GDAL's notes on the shapes it mends (a ring of a zero-width draw dropped) would come first
    // on standard error, where korvel reads the reason of a failure.
    struct Quiet {
        Quiet() { CPLPushErrorHandler(CPLQuietErrorHandler); }
        ~Quiet() { CPLPopErrorHandler(); }
    } quiet;
    const Image image = union_form(inputs, window);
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
