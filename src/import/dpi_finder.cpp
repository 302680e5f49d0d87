#include "import/dpi_finder.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kDiagonalFactor = 2.9698484809835;          // 2.1 * sqrt(2)
constexpr double kIgnoredDistance = 0.00011920928955078125;  // gaps this small are noise

Poly_box ring_box(const std::vector<V3d>& r) {
    Poly_box b;
    for (const V3d& p : r) {
        b.x_min = std::min(b.x_min, p.x), b.x_max = std::max(b.x_max, p.x);
        b.y_min = std::min(b.y_min, p.y), b.y_max = std::max(b.y_max, p.y);
    }
    return b;
}

void widen(Poly_box& a, const Poly_box& b) {
    a.x_min = std::min(a.x_min, b.x_min), a.x_max = std::max(a.x_max, b.x_max);
    a.y_min = std::min(a.y_min, b.y_min), a.y_max = std::max(a.y_max, b.y_max);
}

// Boxes that only share an edge count as overlapping.
bool boxes_overlap(const Poly_box& a, const Poly_box& b) {
    return !(b.x_min > a.x_max || a.x_min > b.x_max || b.y_min > a.y_max || a.y_min > b.y_max);
}

// Whether two boxes lie farther apart than d: the distance between boxes is a lower bound of any
// distance between what they hold, so such a pair cannot lower d. Compared in squares (with a
// margin for rounding, so a pair is never skipped that could lower d).
bool boxes_beyond(const Poly_box& a, const Poly_box& b, double d) {
    const double dx = std::max(0.0, std::max(a.x_min - b.x_max, b.x_min - a.x_max));
    const double dy = std::max(0.0, std::max(a.y_min - b.y_max, b.y_min - a.y_max));
    return dx * dx + dy * dy > d * d * (1.0 + 1e-9);
}

double cross2(double ax, double ay, double bx, double by) { return ax * by - ay * bx; }

bool in01(double t) { return t >= 0.0 && t <= 1.0; }

// Edges of p against the points of q, lowering d.
void measure(const Polygon_group& p, const Polygon_group& q, double& d) {
    for (size_t ri = 0; ri < p.rings.size(); ++ri) {
        const auto& r = p.rings[ri];
        for (size_t si = 0; si < q.rings.size(); ++si) {
            if (!boxes_overlap(p.ring_boxes[ri], q.ring_boxes[si]) && boxes_beyond(p.ring_boxes[ri], q.ring_boxes[si], d))
                continue;
            const auto& s = q.rings[si];
            const Poly_box& sb = q.ring_boxes[si];
            for (size_t m = 0; m < r.size(); ++m) {
                const V3d& a = r[m];
                const V3d& b = r[(m + 1) % r.size()];
                // An edge whose box is farther from the other ring's box than d cannot lower d.
                const double gx = std::max(0.0, std::max(std::min(a.x, b.x) - sb.x_max, sb.x_min - std::max(a.x, b.x)));
                const double gy = std::max(0.0, std::max(std::min(a.y, b.y) - sb.y_max, sb.y_min - std::max(a.y, b.y)));
                if (gx * gx + gy * gy > d * d * (1.0 + 1e-9)) continue;
                const double ex = b.x - a.x, ey = b.y - a.y;
                const double len2 = ex * ex + ey * ey;
                for (const V3d& pt : s) {
                    double dx, dy;
                    if (!(len2 > 0.0)) {
                        dx = pt.x - a.x, dy = pt.y - a.y;
                    } else {
                        double t = ((pt.x - a.x) * ex + (pt.y - a.y) * ey) / len2;
                        if (!(t < 1.0)) t = 1.0;
                        if (t < 0.0) t = 0.0;
                        dx = pt.x - (a.x + t * ex), dy = pt.y - (a.y + t * ey);
                    }
                    // Squares first (hypot is slow); a point clearly farther than d cannot lower it.
                    if (dx * dx + dy * dy > d * d * (1.0 + 1e-9)) continue;
                    const double dist = std::hypot(dx, dy);
                    if (dist > kIgnoredDistance && dist < d) d = dist;
                }
            }
        }
    }
}

}  // namespace

bool point_in_ring(const V3d& p, const std::vector<V3d>& ring) {
    // Closing points that repeat the first are left out.
    size_t n = ring.size();
    while (n > 1 && ring[n - 1].x == ring[0].x && ring[n - 1].y == ring[0].y) --n;
    int count = 0;
    for (size_t i = 0; i < n; ++i) {
        const V3d& a = ring[i];
        const V3d& b = ring[(i + 1) % n];
        if (a.y == b.y) continue;
        const double t = (p.y - a.y) / (b.y - a.y);
        if (!(t > 0.0 && t < 1.0)) continue;
        if (a.x + t * (b.x - a.x) > p.x) ++count;
    }
    return count % 2 == 1;
}

double point_segment_distance(V3d& p, V3d& a, V3d& b) {
    p.z = a.z = b.z = 0.0;
    const V3d e = b - a;
    const double len2 = V3d::dot(e, e);
    if (!(len2 > 0.0)) return V3d::length(p - a);
    double t = V3d::dot(p - a, e) / len2;
    if (!(t < 1.0)) t = 1.0;
    if (t < 0.0) t = 0.0;
    return V3d::length(p - (a + e * t));
}

bool Polygon_group::touches(const Polygon_group& o) const {
    if (!boxes_overlap(box, o.box)) return false;
    for (size_t ai = 0; ai < rings.size(); ++ai) {
        const auto& a = rings[ai];
        for (size_t bi = 0; bi < o.rings.size(); ++bi) {
            if (!boxes_overlap(ring_boxes[ai], o.ring_boxes[bi])) continue;
            const auto& b = o.rings[bi];
            const Poly_box& bb = o.ring_boxes[bi];
            for (size_t k = 0; k < a.size(); ++k) {
                const V3d& a0 = a[k];
                const V3d& a1 = a[(k + 1) % a.size()];
                // Segments whose boxes are apart cannot meet: most of a large ring lies away
                // from a small one.
                const double ax0 = std::min(a0.x, a1.x), ax1 = std::max(a0.x, a1.x);
                const double ay0 = std::min(a0.y, a1.y), ay1 = std::max(a0.y, a1.y);
                if (ax1 < bb.x_min || ax0 > bb.x_max || ay1 < bb.y_min || ay0 > bb.y_max) continue;
                const double d1x = a1.x - a0.x, d1y = a1.y - a0.y;
                for (size_t m = 0; m < b.size(); ++m) {
                    const V3d& b0 = b[m];
                    const V3d& b1 = b[(m + 1) % b.size()];
                    if (std::max(b0.x, b1.x) < ax0 || std::min(b0.x, b1.x) > ax1 || std::max(b0.y, b1.y) < ay0 ||
                        std::min(b0.y, b1.y) > ay1)
                        continue;
                    const double d2x = b1.x - b0.x, d2y = b1.y - b0.y;
                    const double wx = b0.x - a0.x, wy = b0.y - a0.y;
                    const double c = cross2(d1x, d1y, d2x, d2y);
                    if (c != 0.0) {
                        if (in01(cross2(wx, wy, d2x, d2y) / c) && in01(cross2(wx, wy, d1x, d1y) / c)) return true;
                    } else if (cross2(wx, wy, d1x, d1y) == 0.0) {
                        const double dd = d1x * d1x + d1y * d1y;
                        const double t0 = (wx * d1x + wy * d1y) / dd;
                        if (in01(t0)) return true;
                        const double t1 = t0 + (d2x * d1x + d2y * d1y) / dd;
                        if (in01(t1)) return true;
                    }
                }
            }
        }
    }
    if (!rings.empty() && !o.rings.empty() && !rings[0].empty() && !o.rings[0].empty()) {
        // A point above, below or right of a ring's box meets none of its edges on the way right.
        auto may_hold = [](const Poly_box& b, const V3d& p) { return p.y >= b.y_min && p.y <= b.y_max && p.x <= b.x_max; };
        for (size_t i = 0; i < rings.size(); ++i)
            if (may_hold(ring_boxes[i], o.rings[0][0]) && point_in_ring(o.rings[0][0], rings[i])) return true;
        for (size_t i = 0; i < o.rings.size(); ++i)
            if (may_hold(o.ring_boxes[i], rings[0][0]) && point_in_ring(rings[0][0], o.rings[i])) return true;
    }
    return false;
}

double round_dpi_up(double dpi) {
    if (!(dpi > 0) || !std::isfinite(dpi)) return dpi;
    const double step = std::pow(10.0, std::floor(std::log10(dpi)) - 1);
    // The quotient of a figure already round is whole up to rounding: it stays.
    return std::ceil(dpi / step * (1 - 1e-12)) * step;
}

double find_min_feature(Polygon_list polygons, DPI_finder_threadable* job) {
    std::vector<Polygon_group> groups;
    groups.reserve(polygons.size());
    for (auto& r : polygons) {
        Polygon_group g;
        g.box = ring_box(r);
        g.ring_boxes.push_back(g.box);
        g.rings.push_back(std::move(r));
        groups.push_back(std::move(g));
    }
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t j = 0; j < groups.size(); ++j) {
            if (job) {
                job->progress = static_cast<int>(j * 50.0 / groups.size());
                if (job->done) return -1.0;
            }
            std::vector<bool> gone(groups.size(), false);
            bool any = false;
            for (size_t i = j + 1; i < groups.size(); ++i) {
                if (!groups[j].touches(groups[i])) continue;
                auto& g = groups[j];
                g.rings.insert(g.rings.end(), groups[i].rings.begin(), groups[i].rings.end());
                g.ring_boxes.insert(g.ring_boxes.end(), groups[i].ring_boxes.begin(), groups[i].ring_boxes.end());
                widen(g.box, groups[i].box);
                gone[i] = any = true;
            }
            if (!any) continue;
            merged = true;
            for (size_t i = groups.size(); i-- > j + 1;)
                if (gone[i]) groups.erase(groups.begin() + static_cast<long>(i));
        }
    }
    double d = std::numeric_limits<double>::max();
    const size_t G = groups.size();
    // Measuring neighbours along x first makes d small early, so that the full pass below can
    // skip almost every pair; the minimum found is the same in any order.
    {
        std::vector<size_t> by_x(G);
        for (size_t i = 0; i < G; ++i) by_x[i] = i;
        std::sort(by_x.begin(), by_x.end(), [&](size_t a, size_t b) { return groups[a].box.x_min < groups[b].box.x_min; });
        for (size_t k = 0; k + 1 < G; ++k) {
            const Polygon_group& A = groups[by_x[k]];
            const Polygon_group& B = groups[by_x[k + 1]];
            measure(A, B, d);
            measure(B, A, d);
        }
    }
    for (size_t u = 0; u < G; ++u) {
        if (job) {
            job->progress = static_cast<int>(u * 50.0 / G + 49.0);
            if (job->done) return -1.0;
        }
        for (size_t v = u + 1; v < G; ++v) {
            const Polygon_group& A = groups[u];
            const Polygon_group& B = groups[v];
            if (!boxes_overlap(A.box, B.box) && boxes_beyond(A.box, B.box, d)) continue;
            measure(A, B, d);
            measure(B, A, d);
        }
    }
    if (job) job->done = true;
    return kDiagonalFactor / d;
}

int DPI_finder_threadable::run() {
    result = find_min_feature(polygons, this);
    return -1;
}
