#include "gdal_interface/dxf_reader.h"

#include "debug_output.h"
#include "input_file.h"

#include <algorithm>
#include <new>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kMaxInsertDepth = 9;

std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
    return s.substr(a, b - a);
}

// A number in the C locale whatever the process locale; trailing text is ignored like strtod.
bool parse_double(const std::string& s, double& v) {
    std::string t = trim(s);
    size_t i = 0;
    if (i < t.size() && t[i] == '+') ++i;
    const char* first = t.data() + i;
    const char* last = t.data() + t.size();
    auto r = std::from_chars(first, last, v);
    return r.ec == std::errc() && r.ptr != first;
}

double to_double(const std::string& s, double fallback = 0.0) {
    double v = 0;
    return parse_double(s, v) ? v : fallback;
}

// Like the standard string-to-int conversion: leading blanks skipped, trailing text ignored.
bool parse_int(const std::string& s, long long& v) {
    std::string t = trim(s);
    size_t i = 0;
    if (i < t.size() && t[i] == '+') ++i;
    const char* first = t.data() + i;
    auto r = std::from_chars(first, t.data() + t.size(), v);
    return r.ec == std::errc() && r.ptr != first;
}

bool parse_int32(const std::string& s, int& v) {
    long long w = 0;
    if (!parse_int(s, w) || w < INT_MIN || w > INT_MAX) return false;
    v = static_cast<int>(w);
    return true;
}

struct Group {
    int code;
    std::string value;
    int line = 0;  // the value's line in the file, from 1
};

// A fault of the drawing that refuses it; the message starts with the line it concerns.
struct Dxf_fault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void refuse(int line, const std::string& reason) {
    throw Dxf_fault("line " + std::to_string(line) + ": " + reason);
}

// Codes whose values are real numbers: coordinates, distances, radii, scales, angles.
bool is_real_code(int code) {
    return (code >= 10 && code <= 59) || (code >= 110 && code <= 149) || (code >= 210 && code <= 239) ||
           (code >= 1010 && code <= 1059);
}

// A real value that reads as NaN, infinity or beyond the double range is refused: dropped it
// would silently lose an entity, kept it would spoil every bound and raster it touches.
void check_real(const Group& x) {
    if (!is_real_code(x.code)) return;
    std::string_view t = x.value;
    size_t i = 0;
    if (i < t.size() && t[i] == '+') ++i;
    double v = 0;
    const auto r = std::from_chars(t.data() + i, t.data() + t.size(), v);
    if (r.ptr == t.data() + i) return;  // not a number at all: read as the entity's default
    bool bad = r.ec == std::errc() ? !std::isfinite(v) : false;
    if (r.ec == std::errc::result_out_of_range) {
        // Out of range is an overflow unless the exponent is negative (an underflow to zero).
        const size_t e = t.find_first_of("eE");
        bad = e == std::string_view::npos || e + 1 >= t.size() || t[e + 1] != '-';
    }
    if (bad) refuse(x.line, "group " + std::to_string(x.code) + " holds " + std::string(t) + ", not a finite number");
}

using Groups = std::vector<Group>;

// The watcher asked the parse to stop.
struct Dxf_stopped {};

// Tells a watcher how far the parse got and stops it on request, every kEvery steps: one
// increment and test per step, the atomics touched only then.
class Progress_poll {
public:
    explicit Progress_poll(Dxf_read_watch* w) : watch(w) {}
    static constexpr uint32_t kEvery = 4096;
    bool due() { return watch != nullptr && (++steps & (kEvery - 1)) == 0; }
    void report(uint64_t done) {
        watch->done.store(std::min(done, watch->total.load(std::memory_order_relaxed)), std::memory_order_relaxed);
        if (watch->cancel != nullptr && watch->cancel->load(std::memory_order_relaxed)) throw Dxf_stopped{};
    }
    void step(uint64_t done) {
        if (due()) report(done);
    }

private:
    Dxf_read_watch* watch;
    uint32_t steps = 0;
};

std::vector<std::string> split_lines(const std::string& text, Progress_poll* poll = nullptr) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        if (poll) poll->step(lines.size());
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        size_t stop = end;
        if (stop > start && text[stop - 1] == '\r') --stop;
        lines.push_back(text.substr(start, stop - start));
        start = end + 1;
    }
    return lines;
}

// ---------------------------------------------------------------- entity records

struct Entity {
    std::string type;
    Groups groups;
    std::vector<Groups> vertices;  // VERTEX records of a POLYLINE
};

const std::string* find(const Groups& g, int code) {
    for (const Group& x : g)
        if (x.code == code) return &x.value;
    return nullptr;
}
double num(const Groups& g, int code, double fallback = 0.0) {
    const std::string* v = find(g, code);
    return v ? to_double(*v, fallback) : fallback;
}
int inum(const Groups& g, int code, int fallback = 0) {
    const std::string* v = find(g, code);
    int r = fallback;
    if (v && !parse_int32(*v, r)) r = fallback;
    return r;
}

struct Block {
    V3d base;
    std::vector<Entity> entities;
};

// A placement: world = m * local + t in x and y; z scaled by sz and moved by tz. Widths in z are
// scaled by the mean length scale instead.
struct Xform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0, sz = 1, tz = 0;
    V3d apply(const V3d& p, bool z_is_width) const {
        const double z = z_is_width ? p.z * std::sqrt(std::fabs(a * d - b * c)) : p.z * sz + tz;
        return {a * p.x + b * p.y + tx, c * p.x + d * p.y + ty, z};
    }
    Xform then(const Xform& o) const {  // o after this
        Xform r;
        r.a = o.a * a + o.b * c;
        r.b = o.a * b + o.b * d;
        r.c = o.c * a + o.d * c;
        r.d = o.c * b + o.d * d;
        r.tx = o.a * tx + o.b * ty + o.tx;
        r.ty = o.c * tx + o.d * ty + o.ty;
        r.sz = o.sz * sz;
        r.tz = o.sz * tz + o.tz;
        return r;
    }
};

class Reader {
public:
    Dxf_document& doc;
    std::map<std::string, Block> blocks;
    double step = 4.0;
    bool dimension_skipped = false;
    // Blocks being expanded (drawn or counted), outermost first: a block found among them
    // inserts itself.
    std::vector<std::string> drawing_chain, counting_chain;

    Reader(Dxf_document& d, uint64_t point_budget, Progress_poll& poll)
        : doc(d), step(d.arc_step), poll(poll), point_budget(point_budget) {}

    // The expansion's share of the progress: from `expansion_base` over `expansion_span` as the
    // features counted beforehand are made.
    Progress_poll& poll;
    uint64_t expansion_base = 0, expansion_span = 0, expansion_features = 1;
    void expansion_step() {
        if (!poll.due()) return;
        const uint64_t made = std::min<uint64_t>(doc.features.size(), expansion_features);
        poll.report(expansion_base + expansion_span * made / expansion_features);
    }

    // Each distinct warning once, in reading order, and on standard output; past the first
    // kListedWarnings only counted, and the count closes the list.
    static constexpr size_t kListedWarnings = 100;
    std::unordered_set<std::string> warned;
    uint64_t unlisted_warnings = 0;
    void warn(const std::string& text) {
        if (!warned.insert(text).second) return;
        if (doc.warnings.size() >= kListedWarnings) {
            ++unlisted_warnings;
            return;
        }
        doc.warnings.push_back(text);
        std::cout << text << std::endl;
    }
    void close_warnings() {
        if (unlisted_warnings == 0) return;
        doc.warnings.push_back("\u2026 and " + std::to_string(unlisted_warnings) + " more warnings");
        std::cout << doc.warnings.back() << std::endl;
        unlisted_warnings = 0;
    }

    // Points made so far; every feature is charged before it joins the drawing.
    uint64_t points_made = 0;
    const uint64_t point_budget;
    static uint64_t point_count(const Dxf_geometry& g) {
        uint64_t n = g.points.size();
        for (const auto& r : g.rings) n += r.size();
        for (const auto& m : g.members) n += point_count(m);
        return n;
    }
    void charge_points(uint64_t n) {
        points_made += n;
        if (points_made > point_budget)
            throw Dxf_fault("DXF drawing would make more than " + std::to_string(point_budget) +
                            (point_budget < doc.max_points ? " points (limit for a file of its size)"
                                                           : " points (limit on the points of a drawing)"));
    }

    static bool in_chain(const std::vector<std::string>& chain, const std::string& name) {
        return std::find(chain.begin(), chain.end(), name) != chain.end();
    }

    // An array's rows or columns: 0 and 1 both mean one; a negative count is no count.
    int array_count(const Entity& e, int code, const std::string& block, bool warn_user) {
        const int n = inum(e.groups, code, 1);
        if (n < 0 && warn_user)
            warn("DXF INSERT of block \"" + block + "\": " + (code == 70 ? "column" : "row") + " count " +
                 std::to_string(n) + " is not a count; drawn as one " + (code == 70 ? "column" : "row"));
        return std::max(n, 1);
    }

    int arc_vertices(double sweep_deg) const {
        const double n = std::ceil(std::fabs(sweep_deg) / step) + 1;
        if (!(n == n) || n > 1e6) return 2;
        return std::max(2, static_cast<int>(n));
    }

    // Points of the ellipse c + cos(t) * major + sin(t) * minor for t from t0 over `sweep`
    // (radians, signed), end included unless `skip_end`.
    std::vector<V3d> arc(const V3d& c, const V3d& major, const V3d& minor, double t0, double sweep, bool skip_end) const {
        const int n = arc_vertices(sweep * 180.0 / kPi);
        std::vector<V3d> pts;
        for (int i = 0; i < n; ++i) {
            if (skip_end && i == n - 1) break;
            const double t = t0 + sweep * i / (n - 1);
            pts.push_back({c.x + std::cos(t) * major.x + std::sin(t) * minor.x,
                           c.y + std::cos(t) * major.y + std::sin(t) * minor.y, c.z});
        }
        return pts;
    }

    // The points of a bulge arc from p to q (bulge = tan(sweep / 4)), p included, q not.
    std::vector<V3d> bulge_arc(const V3d& p, const V3d& q, double bulge, double z) const {
        const double dx = q.x - p.x, dy = q.y - p.y, chord = std::hypot(dx, dy);
        if (bulge == 0 || chord == 0 || !(bulge == bulge)) return {{p.x, p.y, z}};
        const double theta = 4 * std::atan(bulge);
        const double off = chord / 2 / std::tan(theta / 2);
        const V3d c{(p.x + q.x) / 2 - dy / chord * off, (p.y + q.y) / 2 + dx / chord * off, z};
        const double r = std::hypot(p.x - c.x, p.y - c.y);
        const double a0 = std::atan2(p.y - c.y, p.x - c.x);
        std::vector<V3d> pts = arc(c, {r, 0, 0}, {0, r, 0}, a0, theta, true);
        for (V3d& v : pts) v.z = z;
        pts.front() = {p.x, p.y, z};
        return pts;
    }

    static bool mirrored_ocs(const Groups& g) { return num(g, 230, 1.0) < 0; }

    // ---------------------------------------------------------------- entity geometry

    Dxf_geometry line_string(std::vector<V3d> pts) {
        Dxf_geometry g;
        g.kind = Dxf_geometry::Kind::line_string;
        g.points = std::move(pts);
        return g;
    }

    Dxf_geometry lwpolyline(const Groups& g) {
        const int flags = inum(g, 70);
        struct Vx {
            V3d p;
            double w = 0, bulge = 0;
        };
        std::vector<Vx> vs;
        double w = 0;
        bool carry = false;
        for (const Group& x : g) {
            switch (x.code) {
                case 43: {
                    const double v = to_double(x.value);
                    w = w == 0 ? v : (w + v) / 2;
                    carry = v != 0;
                    break;
                }
                case 10:
                    if (!vs.empty()) {
                        vs.back().w = w;
                        if (!carry) w = 0;
                    }
                    vs.push_back({{to_double(x.value), 0, 0}});
                    break;
                case 20:
                    if (!vs.empty()) vs.back().p.y = to_double(x.value);
                    break;
                case 40:
                case 41:
                    if (!vs.empty()) {
                        const double v = to_double(x.value);
                        w = w == 0 ? v : (w + v) / 2;
                    }
                    break;
                case 42:
                    if (!vs.empty()) vs.back().bulge = to_double(x.value);
                    break;
                default:
                    break;
            }
        }
        if (!vs.empty()) vs.back().w = w;
        std::vector<V3d> pts;
        const bool closed = (flags & 1) != 0;
        for (size_t i = 0; i < vs.size(); ++i) {
            const bool has_next = i + 1 < vs.size() || (closed && vs.size() > 1);
            const Vx& a = vs[i];
            if (has_next && a.bulge != 0) {
                const Vx& b = vs[(i + 1) % vs.size()];
                auto arc_pts = bulge_arc(a.p, b.p, a.bulge, (a.w + b.w) / 2);
                pts.insert(pts.end(), arc_pts.begin(), arc_pts.end());
            } else {
                pts.push_back({a.p.x, a.p.y, a.w});
            }
        }
        if (closed && !vs.empty()) pts.push_back({vs[0].p.x, vs[0].p.y, vs[0].w});
        if (mirrored_ocs(g))
            for (V3d& p : pts) p.x = -p.x;
        return line_string(std::move(pts));
    }

    // A polyface mesh: vertex records (flags 64 + 128) hold the positions, face records (flag
    // 128 alone) name three or four of them by number (71..74, from 1; negative: edge hidden).
    // Each face is a filled polygon, as seen from above.
    Dxf_geometry polyface(const Entity& e) {
        std::vector<V3d> positions;
        std::vector<std::vector<int>> faces;
        for (const Groups& v : e.vertices) {
            const int vflags = inum(v, 70);
            if (vflags & 64) {
                positions.push_back({num(v, 10), num(v, 20), num(v, 30)});
            } else if (vflags & 128) {
                std::vector<int> face;
                for (int code = 71; code <= 74; ++code) {
                    const int k = std::abs(inum(v, code));
                    if (k != 0) face.push_back(k);
                }
                faces.push_back(std::move(face));
            }
        }
        Dxf_geometry mesh;
        mesh.kind = Dxf_geometry::Kind::polyhedral_surface;
        for (const auto& face : faces) {
            std::vector<V3d> ring;
            for (int k : face)
                if (k >= 1 && static_cast<size_t>(k) <= positions.size()) ring.push_back(positions[static_cast<size_t>(k) - 1]);
            if (ring.size() < 3) continue;
            ring.push_back(ring.front());
            Dxf_geometry g;
            g.kind = Dxf_geometry::Kind::polygon;
            g.rings.push_back(std::move(ring));
            mesh.members.push_back(std::move(g));
        }
        return mesh;
    }

    Dxf_geometry polyline(const Entity& e) {
        const int flags = inum(e.groups, 70);
        if (flags & 64) return polyface(e);
        double header_w = 0;
        for (const Group& x : e.groups)
            if (x.code == 40 || x.code == 41) header_w = to_double(x.value);
        struct Vx {
            V3d p;
            double w = 0, bulge = 0;
        };
        std::vector<Vx> vs;
        for (const Groups& v : e.vertices) {
            const int vflags = inum(v, 70);
            if (vflags & 16) continue;  // spline frame control point
            if ((flags & 64) && (vflags & 128) && !(vflags & 64)) continue;  // polyface face record
            Vx x;
            x.p = {num(v, 10), num(v, 20), 0};
            x.w = header_w;
            for (const Group& q : v)
                if (q.code == 40 || q.code == 41) x.w = to_double(q.value);
            x.bulge = num(v, 42);
            vs.push_back(x);
        }
        std::vector<V3d> pts;
        const bool closed = (flags & 1) != 0;
        for (size_t i = 0; i < vs.size(); ++i) {
            const bool has_next = i + 1 < vs.size() || (closed && vs.size() > 1);
            const Vx& a = vs[i];
            if (has_next && a.bulge != 0) {
                const Vx& b = vs[(i + 1) % vs.size()];
                auto arc_pts = bulge_arc(a.p, b.p, a.bulge, (a.w + b.w) / 2);
                pts.insert(pts.end(), arc_pts.begin(), arc_pts.end());
            } else {
                pts.push_back({a.p.x, a.p.y, a.w});
            }
        }
        if (closed && !vs.empty()) pts.push_back({vs[0].p.x, vs[0].p.y, vs[0].w});
        if (!(flags & 8) && mirrored_ocs(e.groups))
            for (V3d& p : pts) p.x = -p.x;
        return line_string(std::move(pts));
    }

    Dxf_geometry arc_entity(const Groups& g, bool circle) {
        const V3d c{num(g, 10), num(g, 20), num(g, 30)};
        const double r = num(g, 40);
        if (r < 0) {
            for (const Group& x : g)
                if (x.code == 40) refuse(x.line, std::string(circle ? "CIRCLE" : "ARC") + " with negative radius " + x.value);
        }
        std::vector<V3d> pts;
        if (circle) {
            pts = arc(c, {r, 0, 0}, {0, r, 0}, 0.0, 2 * kPi, true);
            pts.push_back(pts.front());
        } else {
            const double s = num(g, 50), e0 = num(g, 51);
            double e = e0;
            if (e < s) e += 360.0;
            // An end angle many turns on is an angle all the same: the arc goes round once at most.
            if (e - s > 360.0) e = s + 360.0;
            pts = arc(c, {r, 0, 0}, {0, r, 0}, s * kPi / 180, (e - s) * kPi / 180, false);
        }
        if (mirrored_ocs(g))
            for (V3d& p : pts) p.x = -p.x;
        return line_string(std::move(pts));
    }

    Dxf_geometry ellipse(const Groups& g) {
        const V3d c{num(g, 10), num(g, 20), num(g, 30)};
        const V3d major{num(g, 11), num(g, 21), 0};
        const double ratio = num(g, 40, 1.0);
        // The minor axis is the extrusion direction crossed with the major axis: a drawing seen
        // from below (extrusion 0, 0, -1) runs its ellipse arcs the other way round.
        const double turn = mirrored_ocs(g) ? -1.0 : 1.0;
        const V3d minor{-major.y * ratio * turn, major.x * ratio * turn, 0};
        const double s = num(g, 41, 0.0);
        double e = num(g, 42, 2 * kPi);
        if (e < s) e += 2 * kPi;
        // Parameters are angles: a sweep beyond a whole turn draws the whole ellipse once.
        if (e - s > 2 * kPi) e = s + 2 * kPi;
        return line_string(arc(c, major, minor, s, e - s, false));
    }

    // A B-spline (rational when weights are given) evaluated at 8 points per control point,
    // evenly over its parameter range.
    static std::vector<V3d> bspline(int degree, std::vector<double> knots, const std::vector<V3d>& ctrl,
                                    std::vector<double> weights) {
        const int n = static_cast<int>(ctrl.size());
        if (n < 2) return ctrl;
        if (degree < 1 || degree >= n) degree = std::min(3, n - 1);
        if (static_cast<int>(knots.size()) != n + degree + 1) {
            knots.clear();  // open uniform knots
            for (int i = 0; i < n + degree + 1; ++i)
                knots.push_back(i <= degree ? 0.0 : i >= n ? static_cast<double>(n - degree)
                                                             : static_cast<double>(i - degree));
        }
        if (static_cast<int>(weights.size()) != n) weights.assign(static_cast<size_t>(n), 1.0);
        const double t0 = knots[static_cast<size_t>(degree)], t1 = knots[static_cast<size_t>(n)];
        const int count = 8 * n;
        std::vector<V3d> out;
        for (int i = 0; i < count; ++i) {
            double t = t0 + (t1 - t0) * i / (count - 1);
            if (i == count - 1) t = t1;
            int k = degree;
            while (k < n - 1 && t >= knots[static_cast<size_t>(k + 1)]) ++k;
            std::vector<double> dx(static_cast<size_t>(degree + 1)), dy(dx.size()), dz(dx.size()), dw(dx.size());
            for (int j = 0; j <= degree; ++j) {
                const size_t idx = static_cast<size_t>(j + k - degree);
                const double wgt = weights[idx];
                dx[static_cast<size_t>(j)] = ctrl[idx].x * wgt;
                dy[static_cast<size_t>(j)] = ctrl[idx].y * wgt;
                dz[static_cast<size_t>(j)] = ctrl[idx].z * wgt;
                dw[static_cast<size_t>(j)] = wgt;
            }
            for (int r = 1; r <= degree; ++r)
                for (int j = degree; j >= r; --j) {
                    const double lo = knots[static_cast<size_t>(j + k - degree)];
                    const double hi = knots[static_cast<size_t>(j + 1 + k - r)];
                    const double a = hi == lo ? 0.0 : (t - lo) / (hi - lo);
                    const size_t J = static_cast<size_t>(j);
                    dx[J] = (1 - a) * dx[J - 1] + a * dx[J];
                    dy[J] = (1 - a) * dy[J - 1] + a * dy[J];
                    dz[J] = (1 - a) * dz[J - 1] + a * dz[J];
                    dw[J] = (1 - a) * dw[J - 1] + a * dw[J];
                }
            const size_t D = static_cast<size_t>(degree);
            const double wsum = dw[D] == 0 ? 1.0 : dw[D];
            out.push_back({dx[D] / wsum, dy[D] / wsum, dz[D] / wsum});
        }
        return out;
    }

    Dxf_geometry spline(const Groups& g) {
        std::vector<double> knots, weights;
        std::vector<V3d> ctrl, fit;
        for (size_t i = 0; i < g.size(); ++i) {
            const Group& x = g[i];
            if (x.code == 40) knots.push_back(to_double(x.value));
            else if (x.code == 41) weights.push_back(to_double(x.value));
            else if (x.code == 10) ctrl.push_back({to_double(x.value), 0, 0});
            else if (x.code == 20 && !ctrl.empty()) ctrl.back().y = to_double(x.value);
            else if (x.code == 30 && !ctrl.empty()) ctrl.back().z = to_double(x.value);
            else if (x.code == 11) fit.push_back({to_double(x.value), 0, 0});
            else if (x.code == 21 && !fit.empty()) fit.back().y = to_double(x.value);
            else if (x.code == 31 && !fit.empty()) fit.back().z = to_double(x.value);
        }
        if (ctrl.size() < 2) return line_string(fit);
        std::vector<V3d> pts = bspline(inum(g, 71, 3), knots, ctrl, weights);
        if ((inum(g, 70) & 1) && !pts.empty() && !(pts.front() == pts.back())) pts.push_back(pts.front());
        return line_string(std::move(pts));
    }

    Dxf_geometry solid(const Groups& g, bool face) {
        const V3d p0{num(g, 10), num(g, 20), num(g, 30)}, p1{num(g, 11), num(g, 21), num(g, 31)};
        const V3d p2{num(g, 12), num(g, 22), num(g, 32)};
        const bool has3 = find(g, 13) != nullptr;
        const V3d p3 = has3 ? V3d{num(g, 13), num(g, 23), num(g, 33)} : p2;
        // A SOLID's third and fourth corners are drawn crosswise: its outline is 1, 2, 4, 3.
        std::vector<V3d> ring = {p0, p1};
        if (face) {
            ring.push_back(p2);
            if (!(p3 == p2)) ring.push_back(p3);
        } else {
            if (!(p3 == p2)) ring.push_back(p3);
            ring.push_back(p2);
        }
        ring.push_back(p0);
        if (!face && mirrored_ocs(g))
            for (V3d& p : ring) p.x = -p.x;
        Dxf_geometry geo;
        geo.kind = Dxf_geometry::Kind::polygon;
        geo.rings.push_back(std::move(ring));
        return geo;
    }

    Dxf_geometry point(const Groups& g) {
        Dxf_geometry geo;
        geo.kind = Dxf_geometry::Kind::point;
        V3d p{num(g, 10), num(g, 20), num(g, 30)};
        geo.points.push_back(p);
        return geo;
    }

    // HATCH boundary paths, read in the order the format lays them out.
    Dxf_geometry hatch(const Groups& g) {
        size_t i = 0;
        while (i < g.size() && g[i].code != 91) ++i;
        if (i >= g.size()) return {};
        int n_paths = 0;
        parse_int32(g[i].value, n_paths);
        ++i;
        auto take = [&](int code, double fallback) {
            if (i < g.size() && g[i].code == code) return to_double(g[i++].value, fallback);
            return fallback;
        };
        auto take_int = [&](int code, int fallback) {
            int v = fallback;
            if (i < g.size() && g[i].code == code) {
                if (!parse_int32(g[i].value, v)) v = fallback;
                ++i;
            }
            return v;
        };
        std::vector<std::vector<V3d>> rings;
        for (int path = 0; path < n_paths && i < g.size(); ++path) {
            if (g[i].code != 92) break;
            const int type = take_int(92, 0);
            std::vector<V3d> ring;
            if (type & 2) {
                const int has_bulge = take_int(72, 0);
                take_int(73, 1);
                const int n = take_int(93, 0);
                struct Vx {
                    V3d p;
                    double bulge;
                };
                std::vector<Vx> vs;
                for (int k = 0; k < n && i < g.size() && g[i].code == 10; ++k) {
                    Vx v{{take(10, 0), 0, 0}, 0};
                    v.p.y = take(20, 0);
                    if (has_bulge) v.bulge = take(42, 0);
                    vs.push_back(v);
                }
                for (size_t k = 0; k < vs.size(); ++k) {
                    if (vs[k].bulge != 0) {
                        auto a = bulge_arc(vs[k].p, vs[(k + 1) % vs.size()].p, vs[k].bulge, 0);
                        ring.insert(ring.end(), a.begin(), a.end());
                    } else {
                        ring.push_back(vs[k].p);
                    }
                }
            } else {
                const int n_edges = take_int(93, 0);
                for (int k = 0; k < n_edges && i < g.size(); ++k) {
                    const int et = take_int(72, 0);
                    std::vector<V3d> pts;
                    if (et == 1) {
                        const V3d a{take(10, 0), take(20, 0), 0};
                        const V3d b{take(11, 0), take(21, 0), 0};
                        pts = {a, b};
                    } else if (et == 2 || et == 3) {
                        const V3d c{take(10, 0), take(20, 0), 0};
                        V3d major{0, 0, 0};
                        if (et == 3) major = {take(11, 0), take(21, 0), 0};
                        const int r_line = i < g.size() ? g[i].line : 0;
                        const double r = take(40, 0);
                        if (r < 0) refuse(r_line, "HATCH arc with negative radius");
                        double s = take(50, 0), e = take(51, 360);
                        const int ccw = take_int(73, 1);
                        V3d minor;
                        if (et == 2) {
                            major = {r, 0, 0};
                            minor = {0, r, 0};
                        } else {
                            minor = {-major.y * r, major.x * r, 0};
                        }
                        double sweep = e - s;
                        if (sweep < 0 || (sweep == 0 && e != s)) sweep += 360;
                        if (sweep > 360) sweep = 360;
                        if (ccw) pts = arc(c, major, minor, s * kPi / 180, sweep * kPi / 180, false);
                        else pts = arc(c, major, minor, -s * kPi / 180, -sweep * kPi / 180, false);
                    } else if (et == 4) {
                        const int degree = take_int(94, 3);
                        const int rational = take_int(73, 0);
                        take_int(74, 0);
                        const int nk = take_int(95, 0);
                        const int nc = take_int(96, 0);
                        std::vector<double> knots, weights;
                        std::vector<V3d> ctrl;
                        for (int q = 0; q < nk && i < g.size() && g[i].code == 40; ++q) knots.push_back(take(40, 0));
                        for (int q = 0; q < nc && i < g.size() && g[i].code == 10; ++q) {
                            V3d p{take(10, 0), take(20, 0), 0};
                            ctrl.push_back(p);
                            if (rational) weights.push_back(take(42, 1));
                        }
                        const int nf = take_int(97, 0);
                        std::vector<V3d> fit;
                        for (int q = 0; q < nf && i < g.size() && g[i].code == 11; ++q) fit.push_back({take(11, 0), take(21, 0), 0});
                        take(12, 0), take(22, 0), take(13, 0), take(23, 0);
                        pts = ctrl.size() >= 2 ? bspline(degree, knots, ctrl, weights) : fit;
                    } else {
                        break;
                    }
                    // Consecutive edges share their end points: drop the repeat.
                    for (const V3d& p : pts)
                        if (ring.empty() || !(ring.back() == p)) ring.push_back(p);
                }
            }
            const int n_src = take_int(97, 0);
            for (int q = 0; q < n_src && i < g.size() && g[i].code == 330; ++q) ++i;
            if (!ring.empty() && !(ring.front() == ring.back())) ring.push_back(ring.front());
            if (!ring.empty()) rings.push_back(std::move(ring));
        }
        if (rings.empty()) return {};
        // The ring of the largest area is the outline.
        auto area = [](const std::vector<V3d>& r) {
            double s = 0;
            for (size_t k = 0; k < r.size(); ++k) {
                const V3d& a = r[k];
                const V3d& b = r[(k + 1) % r.size()];
                s += a.x * b.y - b.x * a.y;
            }
            return std::fabs(s);
        };
        size_t best = 0;
        for (size_t k = 1; k < rings.size(); ++k)
            if (area(rings[k]) > area(rings[best])) best = k;
        std::rotate(rings.begin(), rings.begin() + static_cast<std::ptrdiff_t>(best),
                    rings.begin() + static_cast<std::ptrdiff_t>(best + 1));
        const double elevation = num(g, 30);
        const bool mirror = mirrored_ocs(g);
        for (auto& r : rings)
            for (V3d& p : r) {
                p.z = elevation;
                if (mirror) p.x = -p.x;
            }
        Dxf_geometry geo;
        geo.kind = Dxf_geometry::Kind::polygon;
        geo.rings = std::move(rings);
        return geo;
    }

    // ---------------------------------------------------------------- features

    static void flatten(Dxf_geometry& g) {
        for (V3d& p : g.points) p.z = 0;
        for (auto& r : g.rings)
            for (V3d& p : r) p.z = 0;
        for (auto& m : g.members) flatten(m);
    }

    // Features an entity adds when placed at `depth`, the same walk as add_entity but counted
    // only, so that a drawing whose block references multiply beyond the budget is refused
    // before anything is built. Saturates at kCountCap.
    static constexpr uint64_t kCountCap = 1000000000000000000ull;
    static uint64_t sat_add(uint64_t a, uint64_t b) { return a > kCountCap - std::min(b, kCountCap) ? kCountCap : a + b; }
    static uint64_t sat_mul(uint64_t a, uint64_t b) { return b != 0 && a > kCountCap / b ? kCountCap : a * b; }

    // What an expansion makes: features and their points. A block's content is measured once
    // (its geometry built in its own coordinates; a placement moves points, it adds none).
    struct Count {
        uint64_t features = 0, points = 0;
        Count plus(const Count& o) const { return {sat_add(features, o.features), sat_add(points, o.points)}; }
        Count times(uint64_t k) const { return {sat_mul(features, k), sat_mul(points, k)}; }
    };
    std::map<std::pair<std::string, int>, Count> counted;  // count_block's results

    Count count_block(const std::string& name, int depth) {
        const auto key = std::make_pair(name, depth);
        if (auto m = counted.find(key); m != counted.end()) return m->second;
        counted[key] = Count{};
        counting_chain.push_back(name);
        Count n;
        for (const Entity& sub : blocks.at(name).entities) n = n.plus(count_entity(sub, depth));
        counting_chain.pop_back();
        counted[key] = n;
        return n;
    }

    // Entities of the drawing itself are charged their points as they are made; block content is
    // measured here, because its copies are what a few bytes can multiply.
    Count count_entity(const Entity& e, int depth) {
        const std::string& t = e.type;
        if (t == "INSERT" || t == "DIMENSION") {
            if (depth >= kMaxInsertDepth) return {};
            const std::string* name = find(e.groups, 2);
            if (!name || !blocks.count(*name) || in_chain(counting_chain, *name)) return {};
            uint64_t copies = 1;
            if (t == "INSERT")
                copies = sat_mul(static_cast<uint64_t>(array_count(e, 70, *name, false)),
                                 static_cast<uint64_t>(array_count(e, 71, *name, false)));
            return count_block(*name, depth + 1).times(copies);
        }
        static const std::unordered_set<std::string> drawn = {"LINE",  "LWPOLYLINE", "POLYLINE", "ARC",   "CIRCLE",
                                                              "ELLIPSE", "SPLINE",   "SOLID",    "TRACE", "3DFACE",
                                                              "HATCH", "POINT",      "TEXT",     "MTEXT", "ATTRIB"};
        if (!drawn.count(t)) return {};
        if (depth == 0) return {1, 0};
        Dxf_feature f;
        bool widths = false;
        return {1, entity_geometry(e, f, widths) ? point_count(f.geometry) : 0};
    }

    static void transform(Dxf_geometry& g, const Xform& x, bool z_is_width) {
        for (V3d& p : g.points) p = x.apply(p, z_is_width);
        for (auto& r : g.rings)
            for (V3d& p : r) p = x.apply(p, z_is_width);
        for (auto& m : g.members) transform(m, x, z_is_width);
    }

    void add_entity(const Entity& e, const Xform& x, const std::string& parent_layer, int depth) {
        expansion_step();  // every entity placed, also those of a block copy that make nothing
        const std::string* lp = find(e.groups, 8);
        std::string layer = lp ? *lp : std::string();
        // Block content drawn on layer "0" takes the layer of the insert that places it.
        if (depth > 0 && layer == "0") layer = parent_layer;
        if (e.type == "INSERT") {
            insert(e, x, layer, depth);
            return;
        }
        if (e.type == "DIMENSION") {
            dimension(e, x, layer, depth);
            return;
        }
        Dxf_feature f;
        f.layer = layer;
        bool widths = false;
        if (!entity_geometry(e, f, widths)) return;  // entities without geometry of ours
        charge_points(point_count(f.geometry));
        transform(f.geometry, x, widths);
        // Outside polylines z is an elevation (3D CAD exports, or rounding noise of 1e-15): the
        // drawing is seen from above, and only a polyline's own width codes may widen a line.
        if (!widths) flatten(f.geometry);
        doc.features.push_back(std::move(f));
    }

    // The geometry of a drawn entity in its own coordinates (`widths`: z carries polyline
    // widths); false for entities without geometry of ours (dimensions, viewports, images, ...).
    bool entity_geometry(const Entity& e, Dxf_feature& f, bool& widths) {
        const std::string& t = e.type;
        if (t == "LINE") {
            f.geometry = line_string({{num(e.groups, 10), num(e.groups, 20), num(e.groups, 30)},
                                      {num(e.groups, 11), num(e.groups, 21), num(e.groups, 31)}});
        } else if (t == "LWPOLYLINE") {
            f.geometry = lwpolyline(e.groups);
            widths = true;
        } else if (t == "POLYLINE") {
            f.geometry = polyline(e);
            widths = true;
        } else if (t == "ARC" || t == "CIRCLE") {
            f.geometry = arc_entity(e.groups, t == "CIRCLE");
        } else if (t == "ELLIPSE") {
            f.geometry = ellipse(e.groups);
        } else if (t == "SPLINE") {
            f.geometry = spline(e.groups);
        } else if (t == "SOLID" || t == "TRACE") {
            f.geometry = solid(e.groups, false);
        } else if (t == "3DFACE") {
            f.geometry = solid(e.groups, true);
        } else if (t == "HATCH") {
            f.geometry = hatch(e.groups);
            if (f.geometry.rings.empty()) f.has_geometry = false;
        } else if (t == "POINT" || t == "TEXT" || t == "MTEXT" || t == "ATTRIB") {
            f.geometry = point(e.groups);
            if (t != "POINT" && mirrored_ocs(e.groups) && t != "MTEXT") f.geometry.points[0].x *= -1;
        } else {
            return false;
        }
        return true;
    }

    // A dimension is drawn by its own (anonymous) block, whose contents are already placed in
    // the drawing's coordinates. Without that block nothing is drawn, and the reader says so.
    void dimension(const Entity& e, const Xform& outer, const std::string& layer, int depth) {
        if (depth >= kMaxInsertDepth) return;
        const std::string* name = find(e.groups, 2);
        const auto it = name ? blocks.find(*name) : blocks.end();
        if (it == blocks.end()) {
            if (!dimension_skipped) warn("DXF DIMENSION without its block skipped" + (name ? ": " + *name : std::string()));
            dimension_skipped = true;
            return;
        }
        for (const Entity& sub : it->second.entities) {
            if (doc.features.size() >= doc.max_features) return;
            add_entity(sub, outer, layer, depth + 1);
        }
    }

    // What an INSERT cannot draw is left out with a warning that names the block; an array too
    // large for the budget never gets here (the count refuses the drawing first).
    void insert(const Entity& e, const Xform& outer, const std::string& layer, int depth) {
        const std::string* name = find(e.groups, 2);
        if (!name) {
            warn("DXF INSERT without a block name left out");
            return;
        }
        auto it = blocks.find(*name);
        if (it == blocks.end()) {
            warn("DXF INSERT of undefined block \"" + *name + "\" left out");
            return;
        }
        if (depth >= kMaxInsertDepth) {
            warn("DXF block \"" + *name + "\" nested deeper than " + std::to_string(kMaxInsertDepth) +
                 " levels left out with its contents");
            return;
        }
        if (in_chain(drawing_chain, *name)) {
            warn("DXF block \"" + *name + "\" inserts itself" +
                 (drawing_chain.back() == *name ? std::string() : " through block \"" + drawing_chain.back() + "\"") +
                 ": that insert is left out");
            return;
        }
        const Block& blk = it->second;
        const double sx = num(e.groups, 41, 1.0), sy = num(e.groups, 42, 1.0), sz = num(e.groups, 43, 1.0);
        const double rot = num(e.groups, 50) * kPi / 180;
        int cols = array_count(e, 70, *name, true), rows = array_count(e, 71, *name, true);
        // An array of a block that draws nothing is not walked copy by copy: one copy tells
        // what in it was left out.
        if (count_block(*name, depth + 1).features == 0) cols = rows = 1;
        drawing_chain.push_back(*name);
        const double dc = num(e.groups, 44), dr = num(e.groups, 45);
        const bool mirror = mirrored_ocs(e.groups);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                // local -> minus base -> scale -> array offset -> rotate -> insertion point
                Xform x;
                x.a = sx;
                x.d = sy;
                x.sz = sz;
                x.tx = -blk.base.x * sx + c * dc;
                x.ty = -blk.base.y * sy + r * dr;
                x.tz = -blk.base.z * sz;
                Xform rx;
                rx.a = std::cos(rot);
                rx.b = -std::sin(rot);
                rx.c = std::sin(rot);
                rx.d = std::cos(rot);
                rx.tx = num(e.groups, 10);
                rx.ty = num(e.groups, 20);
                rx.tz = num(e.groups, 30);
                Xform placed = x.then(rx);
                if (mirror) {
                    Xform m;
                    m.a = -1;
                    placed = placed.then(m);
                }
                const Xform total = placed.then(outer);
                for (const Entity& sub : blk.entities) {
                    if (doc.features.size() >= doc.max_features) {
                        warn("DXF drawing cut short: more than " + std::to_string(doc.max_features) +
                             " entities through block references; the rest of block \"" + *name + "\" is left out");
                        drawing_chain.pop_back();
                        return;
                    }
                    add_entity(sub, total, layer, depth + 1);
                }
            }
        drawing_chain.pop_back();
    }
};

// Groups the flat entity records of a section (POLYLINE with its VERTEX records); `at_group`
// tells the poll how far along the groups are.
std::vector<Entity> collect_entities(const Groups& g, size_t& i, const std::string& end_marker,
                                     Progress_poll& poll, const std::function<uint64_t(size_t)>& at_group) {
    std::vector<Entity> out;
    while (i < g.size()) {
        if (poll.due()) poll.report(at_group(i));
        if (g[i].code != 0) {
            ++i;
            continue;
        }
        const std::string type = g[i].value;
        if (type == end_marker || type == "ENDSEC" || type == "EOF") return out;
        Entity e;
        e.type = type;
        ++i;
        while (i < g.size() && g[i].code != 0) {
            check_real(g[i]);
            e.groups.push_back(g[i++]);
        }
        if (type == "POLYLINE") {
            while (i < g.size() && g[i].code == 0 && g[i].value == "VERTEX") {
                ++i;
                Groups v;
                while (i < g.size() && g[i].code != 0) {
                    check_real(g[i]);
                    v.push_back(g[i++]);
                }
                e.vertices.push_back(std::move(v));
            }
            if (i < g.size() && g[i].code == 0 && g[i].value == "SEQEND") {
                ++i;
                while (i < g.size() && g[i].code != 0) ++i;
            }
        }
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

namespace {

std::string arc_step_of_lines(const std::vector<std::string>& lines, Progress_poll* poll = nullptr,
                              uint64_t base = 0) {
    double smallest = 1.7976931348623157e308;
    bool found = false, in_arc = false;
    double start = 0;
    size_t i = 0;
    while (i < lines.size()) {
        if (poll) poll->step(base + i);
        long long code = 0;
        if (!parse_int(lines[i], code) || code < INT_MIN || code > INT_MAX) {
            ++i;  // not a code line: the next line is taken as one
            continue;
        }
        if (i + 1 >= lines.size()) break;
        const std::string& value = lines[i + 1];
        i += 2;
        if (code == 0) {
            if (value == "ARC") {
                in_arc = true;
                start = 0;
            }
            continue;
        }
        if (!in_arc || (code != 50 && code != 51)) continue;
        errno = 0;
        char* end = nullptr;
        std::string v = value;
        const double d = std::strtod(v.c_str(), &end);
        double parsed = 0;
        if (end == v.c_str() || errno == ERANGE || !parse_double(v, parsed)) {
            in_arc = false;
            continue;
        }
        if (code == 50) {
            start = parsed;
        } else {
            const double sweep = start > parsed ? parsed + (360 - start) : parsed - start;
            if (sweep > 0 && sweep < smallest) {
                smallest = sweep;
                found = true;
            }
            in_arc = false;
        }
        (void)d;
    }
    if (!found || !(smallest < 4.0)) return {};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", std::max(0.1, smallest / 2));
    return buf;
}

}  // namespace

std::string dxf_arc_step_text(const std::string& text) { return arc_step_of_lines(split_lines(text)); }

namespace {

bool parse_dxf_lines(const std::string& text, Dxf_document& doc, std::string* error, Progress_poll& poll,
                     Dxf_read_watch* watch);

}  // namespace

bool parse_dxf_text(const std::string& text, Dxf_document& doc, std::string* error, Dxf_read_watch* watch) {
    Progress_poll poll(watch);
    if (watch) {
        watch->cancelled = false;
        watch->done = 0;
        watch->total = 0;
    }
    bool read = false;
    try {
        read = parse_dxf_lines(text, doc, error, poll, watch);
    } catch (const Dxf_stopped&) {
        const size_t cap = doc.max_features, point_cap = doc.max_points;
        doc = Dxf_document{};
        doc.max_features = cap;
        doc.max_points = point_cap;
        watch->cancelled = true;
        if (error) *error = kDxfCancelled;
        return false;
    }
    if (watch) watch->done = watch->total.load();
    return read;
}

namespace {

bool parse_dxf_lines(const std::string& text, Dxf_document& doc, std::string* error, Progress_poll& poll,
                     Dxf_read_watch* watch) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (text.compare(0, 18, "AutoCAD Binary DXF") == 0) return fail("binary DXF is not read");
    const auto n_lines = static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
    if (n_lines > dxf_max_lines)
        return fail("the file has " + std::to_string(n_lines) + " lines (limit on the lines of a DXF file: " +
                    std::to_string(dxf_max_lines) + ")");
    // Five passes, each of the lines' count: splitting, grouping, the arc step, the sections and
    // the expansion of the entities.
    const uint64_t L = n_lines + 1;
    if (watch) watch->total = 5 * L;
    const std::vector<std::string> lines = split_lines(text, &poll);
    Groups g;
    for (size_t i = 0; i + 1 < lines.size(); i += 2) {
        poll.step(L + i);
        int code = 0;
        if (!parse_int32(lines[i], code)) {
            if (trim(lines[i]).empty() && i + 2 >= lines.size()) break;  // trailing blank line
            return fail("line " + std::to_string(i + 1) + " is not a group code");
        }
        g.push_back({code, trim(lines[i + 1]), static_cast<int>(i + 2)});
        if (code == 0 && g.back().value == "EOF") break;
    }
    size_t first = 0;
    while (first < g.size() && g[first].code == 999) ++first;
    if (first >= g.size() || g[first].code != 0 || g[first].value != "SECTION")
        return fail("no DXF section at the start");

    const size_t cap = doc.max_features, point_cap = doc.max_points;
    doc = Dxf_document{};
    doc.max_features = cap;
    doc.max_points = point_cap;
    const std::string step = arc_step_of_lines(lines, &poll, 2 * L);
    if (!step.empty()) doc.arc_step = to_double(step, 4.0);
    // What the file may make for its size, within the drawing's limits.
    const uint64_t feature_budget = std::min<uint64_t>(doc.max_features, dxf_free_features + text.size() / dxf_bytes_per_feature);
    const uint64_t point_budget =
        std::min<uint64_t>(doc.max_points, dxf_free_points + text.size() * dxf_points_per_byte);
    Reader reader(doc, point_budget, poll);
    std::vector<Entity> entities;
    // A group is two lines.
    const auto at_group = [&](size_t k) { return 3 * L + std::min<uint64_t>(L, 2 * static_cast<uint64_t>(k)); };
    size_t i = first;
    try {
        while (i < g.size()) {
            poll.step(at_group(i));
            if (!(g[i].code == 0 && g[i].value == "SECTION")) {
                ++i;
                continue;
            }
            ++i;
            const std::string name = i < g.size() && g[i].code == 2 ? g[i++].value : std::string();
            if (name == "HEADER") {
                while (i < g.size() && !(g[i].code == 0 && g[i].value == "ENDSEC")) {
                    poll.step(at_group(i));
                    if (g[i].code == 9) {
                        const std::string var = g[i].value;
                        ++i;
                        if (i < g.size() && g[i].code != 9 && g[i].code != 0 && !doc.header.count(var))
                            doc.header[var] = g[i].value;
                        continue;
                    }
                    ++i;
                }
            } else if (name == "BLOCKS") {
                while (i < g.size() && !(g[i].code == 0 && g[i].value == "ENDSEC")) {
                    poll.step(at_group(i));
                    if (g[i].code == 0 && g[i].value == "BLOCK") {
                        ++i;
                        Groups head;
                        while (i < g.size() && g[i].code != 0) {
                            check_real(g[i]);
                            head.push_back(g[i++]);
                        }
                        Block b;
                        b.base = {num(head, 10), num(head, 20), num(head, 30)};
                        b.entities = collect_entities(g, i, "ENDBLK", poll, at_group);
                        const std::string* bname = find(head, 2);
                        if (bname) reader.blocks[*bname] = std::move(b);
                        if (i < g.size() && g[i].code == 0 && g[i].value == "ENDBLK") ++i;
                        continue;
                    }
                    ++i;
                }
            } else if (name == "ENTITIES") {
                std::vector<Entity> more = collect_entities(g, i, "ENDSEC", poll, at_group);
                entities.insert(entities.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
            }
            while (i < g.size() && !(g[i].code == 0 && (g[i].value == "ENDSEC" || g[i].value == "EOF"))) ++i;
            if (i < g.size() && g[i].value == "EOF") break;
        }
        Reader::Count count;
        for (const Entity& e : entities) {
            poll.step(4 * L);
            count = count.plus(reader.count_entity(e, 0));
        }
        auto at_most = [](uint64_t n) {
            return n >= Reader::kCountCap ? "more than " + std::to_string(n) : std::to_string(n);
        };
        if (count.features > doc.max_features) {
            doc.header.clear();
            reader.close_warnings();
            return fail("DXF drawing would expand to " + at_most(count.features) + " entities (limit " +
                        std::to_string(doc.max_features) + ")");
        }
        if (count.points > doc.max_points) {
            doc.header.clear();
            reader.close_warnings();
            return fail("DXF drawing would expand to " + at_most(count.points) + " points through block references (limit " +
                        std::to_string(doc.max_points) + ")");
        }
        const auto too_much = [&](uint64_t n, const char* what, uint64_t limit) {
            doc.header.clear();
            reader.close_warnings();
            return fail("DXF drawing of " + std::to_string(text.size()) + " bytes would expand to " + at_most(n) + " " +
                        what + " (limit " + std::to_string(limit) + " for a file of its size)");
        };
        if (count.features > feature_budget) return too_much(count.features, "entities", feature_budget);
        if (count.points > point_budget) return too_much(count.points, "points", point_budget);
        reader.expansion_base = 4 * L;
        reader.expansion_span = L;
        reader.expansion_features = std::max<uint64_t>(count.features, 1);
        for (const Entity& e : entities) reader.add_entity(e, Xform{}, std::string(), 0);
    } catch (const Dxf_fault& f) {
        doc.features.clear();
        doc.header.clear();
        reader.close_warnings();
        return fail(f.what());
    }
    reader.close_warnings();
    return true;
}

}  // namespace

namespace {

bool read_text(const std::string& path, std::string& text, std::string& error) {
    return read_input_file(path, text, error, dxf_max_bytes);
}

// A drawing within the size bound may still need more memory than there is: said, not thrown.
bool parse_within_memory(const std::string& text, Dxf_document& doc, std::string* error,
                         Dxf_read_watch* watch = nullptr) {
    try {
        return parse_dxf_text(text, doc, error, watch);
    } catch (const std::bad_alloc&) {
        doc = Dxf_document{};
        if (error) *error = "not enough memory to read the drawing";
        return false;
    }
}

// The last drawings read, keyed by their content: the steps of one import (layer names, units,
// bounds, one raster per entry) share one parse, and so does the rebuild of a stack-up, which
// reads the project's stored copy of the file under a temporary name. Two entries keep the
// memory of a large drawing bounded.
struct Cached_dxf {
    size_t size = 0, hash = 0;
    std::shared_ptr<const Dxf_document> doc;
    std::string why;  // the reason it does not read, without the path
};
std::mutex cache_mutex;
std::vector<Cached_dxf> cache;

}  // namespace

bool read_dxf_document(const std::string& path, Dxf_document& doc, std::string* error) {
    std::string text, why;
    if (!read_text(path, text, why)) {
        if (error) *error = why;
        return false;
    }
    if (parse_within_memory(text, doc, error)) return true;
    if (error) *error = path + ": " + *error;
    return false;
}

std::shared_ptr<const Dxf_document> load_dxf_document(const std::string& path, std::string* error,
                                                      Dxf_read_watch* watch) {
    std::string text, unread;
    if (!read_text(path, text, unread)) {
        if (error) *error = unread;
        return nullptr;
    }
    const size_t hash = std::hash<std::string_view>{}(text);
    {
        std::lock_guard<std::mutex> lock(cache_mutex);
        for (const Cached_dxf& c : cache)
            if (c.size == text.size() && c.hash == hash) {
                if (error) *error = c.doc ? std::string() : path + ": " + c.why;
                if (watch) {
                    watch->cancelled = false;
                    watch->total = 1;
                    watch->done = 1;
                }
                return c.doc;
            }
    }
    auto doc = std::make_shared<Dxf_document>();
    std::string why;
    Cached_dxf entry{text.size(), hash, nullptr, ""};
    if (parse_within_memory(text, *doc, &why, watch)) entry.doc = std::move(doc);
    else entry.why = why;
    if (error) *error = entry.doc ? std::string() : path + ": " + why;
    if (watch && watch->cancelled) return nullptr;  // stopped halfway: nothing known of the file
    std::lock_guard<std::mutex> lock(cache_mutex);
    cache.insert(cache.begin(), entry);
    if (cache.size() > 2) cache.resize(2);
    return entry.doc;
}

bool looks_like_dxf_file(const std::string& path) {
    if (!input_file_problem(path, dxf_max_bytes).empty()) return false;
    std::ifstream in(path, std::ios::binary);
    std::string head(64 * 1024, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    const std::vector<std::string> lines = split_lines(head);
    for (size_t i = 0; i + 1 < lines.size(); i += 2) {
        int code = 0;
        if (!parse_int32(lines[i], code)) return false;
        if (code == 999) continue;
        return code == 0 && trim(lines[i + 1]) == "SECTION";
    }
    return false;
}

std::string dxf_read_error(const std::string& path) {
    std::string error;
    load_dxf_document(path, &error);
    return error;
}

// ---------------------------------------------------------------- geometry walk

namespace {

void widen(const std::vector<V3d>& pts, std::vector<Raster_shape>& out, bool own_width, double line_width) {
    const size_t n = pts.size();
    for (size_t k = 0; k + 1 < n; ++k) {
        const V3d& a = pts[k];
        const V3d& b = pts[k + 1];
        const double w = own_width ? a.z : line_width;
        const double dx = a.x - b.x, dy = a.y - b.y, l = std::sqrt(dx * dx + dy * dy);
        Raster_shape s;
        if (l == 0) {
            s.points = {{a.x, a.y, 0}};
        } else {
            const double ox = dy * w / (2 * l), oy = -dx * w / (2 * l);
            s.points = {{a.x + ox, a.y + oy, 0}, {a.x - ox, a.y - oy, 0}, {b.x - ox, b.y - oy, 0}, {b.x + ox, b.y + oy, 0}};
        }
        out.push_back(std::move(s));
    }
}

const char* kind_name(const Dxf_geometry& g) { return g.name.empty() ? "UNKNOWN" : g.name.c_str(); }

void walk(const Dxf_geometry* g, int depth, double line_width, std::vector<Raster_shape>& out) {
    const int level = depth + 1;
    if (level > 10) {
        debug_out() << "Max recursion in get_geo dxf" << std::endl;
        return;
    }
    if (!g || level == 10) return;
    switch (g->kind) {
        case Dxf_geometry::Kind::point:
            if (!g->points.empty()) out.push_back({false, {g->points[0]}});
            break;
        case Dxf_geometry::Kind::line_string: {
            bool has_width = false;
            for (const V3d& p : g->points)
                if (p.z != 0 || !(p.z == p.z)) has_width = true;
            if (has_width) widen(g->points, out, true, 0);
            else if (line_width <= 0) out.push_back({false, g->points});
            else widen(g->points, out, false, line_width);
            break;
        }
        case Dxf_geometry::Kind::polygon:
            for (const auto& r : g->rings) out.push_back({false, r});
            break;
        case Dxf_geometry::Kind::multi_line_string:
        case Dxf_geometry::Kind::collection:
        case Dxf_geometry::Kind::polyhedral_surface:
            for (const Dxf_geometry& m : g->members) walk(&m, level, line_width, out);
            break;
        case Dxf_geometry::Kind::other:
            std::cout << "Geometry not parsed: " << kind_name(*g) << std::endl;
            break;
    }
}

double point_distance(const V3d& a, const V3d& b) {
    return std::max({std::fabs(a.x - b.x), std::fabs(a.y - b.y), std::fabs(a.z - b.z)});
}

// Joins open paths in order: each path takes on, as long as there is one, the later path with an
// end nearest to one of its own ends (ties: the earliest path, then the end pairs in the order
// last-first, first-last, last-last, first-first), when that end lies closer than `pixel_size`
// (and 1e7). The ends of the later paths sit in a grid of that cell size, in path order, so a
// path looks only at the ends around its own, past the ends of the paths already done and of
// those absorbed; a search stops at an exact meeting, as no later path can beat it. A pixel where
// hundreds of ends crowd without meeting exactly would cost the crowd at every join: past a
// budget of a few dozen looks per end, a join weighs only the first 8 ends its search meets,
// which no drawing of real lines reaches (its cells hold a few ends each). Points put before a
// path gather apart and go in once, so a chain grown at its front costs its length once.
void join_open_shapes(std::vector<Raster_shape>& open, double pixel_size) {
    const double reach = std::min(pixel_size, 10000000.0);
    if (!(reach > 0.0) || open.size() < 2) return;
    using Cell = std::pair<int64_t, int64_t>;
    struct Cell_hash {
        size_t operator()(const Cell& c) const {
            return std::hash<int64_t>{}(c.first) * 1000003u ^ std::hash<int64_t>{}(c.second);
        }
    };
    auto cell_of = [&](const V3d& p) {
        auto index = [&](double v) {
            const double k = std::floor(v / reach);
            return static_cast<int64_t>(std::clamp(k, -4e18, 4e18));
        };
        return Cell{index(p.x), index(p.y)};
    };
    // The ends of a cell in path order, (path, 0 first / 1 last); those before `first` belong to
    // paths already done; `dead` counts absorbed ones met since the list was last compacted.
    struct Cell_ends {
        std::vector<std::pair<size_t, int>> list;
        size_t first = 0;
        size_t dead = 0;
    };
    std::unordered_map<Cell, Cell_ends, Cell_hash> ends;
    for (size_t j = 0; j < open.size(); ++j) {
        ends[cell_of(open[j].points.front())].list.push_back({j, 0});
        ends[cell_of(open[j].points.back())].list.push_back({j, 1});
    }
    std::vector<char> absorbed(open.size(), 0);
    constexpr size_t kCrowdLooks = 8;
    const uint64_t look_budget = 32 * 2 * static_cast<uint64_t>(open.size()) + (uint64_t{1} << 22);
    uint64_t looks = 0;
    for (size_t i = 0; i < open.size(); ++i) {
        if (absorbed[i]) continue;
        std::vector<V3d>& pi = open[i].points;
        std::vector<V3d> head;  // the points put before the path, the new first point last
        for (;;) {
            const V3d F = head.empty() ? pi.front() : head.back(), L = pi.back();
            double best = 0.0;
            size_t best_j = 0;
            int kind = -1;
            const bool crowded = looks > look_budget;
            size_t weighed = 0;  // ends weighed for this join
            // The end pairs in the order of their kinds: 0 L-Fj, 1 F-Lj, 2 L-Lj, 3 F-Fj.
            auto consider = [&](const V3d& own, bool own_last) {
                const Cell c = cell_of(own);
                for (int64_t dx = -1; dx <= 1; ++dx)
                    for (int64_t dy = -1; dy <= 1; ++dy) {
                        const auto found = ends.find({c.first + dx, c.second + dy});
                        if (found == ends.end()) continue;
                        Cell_ends& e = found->second;
                        while (e.first < e.list.size() && e.list[e.first].first <= i) ++e.first;
                        for (size_t q = e.first; q < e.list.size(); ++q) {
                            const auto [j, end] = e.list[q];
                            if (absorbed[j]) {
                                ++e.dead;
                                continue;
                            }
                            if (kind >= 0 && best == 0.0 && j > best_j) break;
                            if (crowded && weighed == kCrowdLooks) break;
                            ++weighed;
                            ++looks;
                            const V3d& other = end == 0 ? open[j].points.front() : open[j].points.back();
                            const int k = own_last ? (end == 0 ? 0 : 2) : (end == 0 ? 3 : 1);
                            const double d = point_distance(own, other);
                            if (!(d < reach)) continue;
                            if (kind < 0 || std::tie(d, j, k) < std::tie(best, best_j, kind)) {
                                best = d;
                                best_j = j;
                                kind = k;
                            }
                        }
                        // Absorbed ends go once they are as many as the rest.
                        if (e.dead > 16 && 2 * e.dead > e.list.size() - e.first) {
                            size_t kept = 0;
                            for (size_t q = e.first; q < e.list.size(); ++q)
                                if (!absorbed[e.list[q].first]) e.list[kept++] = e.list[q];
                            e.list.resize(kept);
                            e.first = 0;
                            e.dead = 0;
                        }
                    }
            };
            consider(L, true);
            consider(F, false);
            if (kind < 0) break;
            std::vector<V3d> pj = std::move(open[best_j].points);
            if (kind == 0) pi.insert(pi.end(), pj.begin(), pj.end());
            else if (kind == 2) pi.insert(pi.end(), pj.rbegin(), pj.rend());
            else if (kind == 1) head.insert(head.end(), pj.rbegin(), pj.rend());
            else head.insert(head.end(), pj.begin(), pj.end());
            absorbed[best_j] = 1;
        }
        if (!head.empty()) pi.insert(pi.begin(), head.rbegin(), head.rend());
    }
    size_t kept = 0;
    for (size_t j = 0; j < open.size(); ++j)
        if (!absorbed[j]) {
            if (kept != j) open[kept] = std::move(open[j]);
            ++kept;
        }
    open.resize(kept);
}

}  // namespace

std::vector<Raster_shape> get_geo(const Dxf_geometry* geometry, int depth, double line_width) {
    std::vector<Raster_shape> out;
    walk(geometry, depth, line_width, out);
    return out;
}

std::vector<Raster_shape> get_dxf_geometry(const Dxf_document& doc, const std::vector<std::string>& layer_names,
                                           bool connect_lines, double pixel_size, double line_width) {
    const std::unordered_set<std::string> chosen(layer_names.begin(), layer_names.end());
    std::vector<Raster_shape> shapes;
    for (const Dxf_feature& f : doc.features) {
        if (!f.has_geometry || !chosen.count(f.layer)) continue;
        walk(&f.geometry, 0, line_width, shapes);
    }
    if (!connect_lines) return shapes;
    std::vector<Raster_shape> closed, open;
    for (Raster_shape& s : shapes) {
        // A shape without points cannot be joined; it stays with the closed ones.
        if (s.points.empty() || s.points.front() == s.points.back()) closed.push_back(std::move(s));
        else open.push_back(std::move(s));
    }
    join_open_shapes(open, pixel_size);
    closed.insert(closed.end(), std::make_move_iterator(open.begin()), std::make_move_iterator(open.end()));
    return closed;
}

bool get_dxf_layer_names(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    const auto doc = load_dxf_document(path);
    if (!doc) return false;
    for (const Dxf_feature& f : doc->features) names.push_back(f.layer);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    if (names.empty()) names.push_back("0");
    return true;
}

bool get_dxf_bounds(const std::string& path, const std::vector<std::string>& layer_names, double& x_min,
                    double& x_max, double& y_min, double& y_max, double& z_min, double& z_max, bool units_inches,
                    double scale, double line_width) {
    const auto doc = load_dxf_document(path);
    if (!doc) return false;
    const Polys_bounds b = get_polys_bounds(get_dxf_geometry(*doc, layer_names, false, 0, line_width));
    const double factor = units_inches ? scale : scale * kDxfMmToInch;
    x_min = b.x_min * factor;
    x_max = b.x_max * factor;
    y_min = b.y_min * factor;
    y_max = b.y_max * factor;
    z_min = b.z_min * factor;
    z_max = b.z_max * factor;
    if (b.x_max < b.x_min || b.y_min > b.y_max || b.z_min > b.z_max) return false;
    if (b.x_min == b.x_max && b.y_min == b.y_max && b.z_min == b.z_max) return false;
    return true;
}

bool read_dxf_units(const std::string& path, bool& units_inches, double& scale, bool* measurement_only) {
    if (measurement_only) *measurement_only = false;
    const auto doc = load_dxf_document(path);
    if (!doc) return false;
    auto header = [&](const char* name) {
        auto it = doc->header.find(name);
        return it == doc->header.end() ? std::string() : it->second;
    };
    int code = 0;
    if (parse_int32(header("$INSUNITS"), code)) {
        const double milli = static_cast<double>(0.001f);
        switch (code) {
            case 0: {
                // Unitless drawing units: KiCad and others state the unit system in
                // $MEASUREMENT instead.
                int m = -1;
                if (parse_int32(header("$MEASUREMENT"), m) && (m == 0 || m == 1)) {
                    units_inches = m == 0;
                    scale = 1.0;
                    if (measurement_only) *measurement_only = true;
                    return true;
                }
                scale = 1.0;
                return false;
            }
            case 1: units_inches = true; scale = 1.0; return true;
            case 2: units_inches = true; scale = 12.0; return true;
            case 4: units_inches = false; scale = 1.0; return true;
            case 5: units_inches = false; scale = 10.0; return true;
            case 6: units_inches = false; scale = 1000.0; return true;
            case 9: units_inches = true; scale = milli; return true;
            case 13: units_inches = false; scale = milli; return true;
            default: break;
        }
    }
    int measurement = 0;
    if (!parse_int32(header("$MEASUREMENT"), measurement)) return false;
    if (measurement_only) *measurement_only = measurement == 0 || measurement == 1;
    if (measurement == 0) {
        units_inches = true;
        scale = 1.0;
        return true;
    }
    if (measurement == 1) {
        units_inches = false;
        scale = 1.0;
        return true;
    }
    return false;
}

Polygon_list get_dxf_polys(const std::string& path, const std::vector<std::string>& layer_names, double scale,
                           bool units_inches, double line_width) {
    const auto doc = load_dxf_document(path);
    if (!doc) {
        std::cout << "(2) Could not open filename_in in save_dxf" << std::endl;
        return {};
    }
    const double factor = units_inches ? scale : scale * kDxfMmToInch;
    Polygon_list out;
    for (Raster_shape& s : get_dxf_geometry(*doc, layer_names, false, 0, line_width)) {
        for (V3d& p : s.points) {
            p.x *= factor;
            p.y *= factor;
        }
        out.push_back(std::move(s.points));
    }
    return out;
}
