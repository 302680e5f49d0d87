// Polygon difference for the layer exports. The boolean work is done by GDAL's geometry
// engine; what is ours is the bookkeeping of which rings meet and the hole bridges, since a
// polygon list has no holes of its own.
#include <ogr_geometry.h>

#include <algorithm>
#include <memory>

#include "gdal_interface/polygon_raster.h"

namespace {

struct Box {
    double x0, x1, y0, y1;
};

Box ring_box(const std::vector<V3d>& r) {
    Box b{1e308, -1e308, 1e308, -1e308};
    for (const V3d& p : r) {
        b.x0 = std::min(b.x0, p.x);
        b.x1 = std::max(b.x1, p.x);
        b.y0 = std::min(b.y0, p.y);
        b.y1 = std::max(b.y1, p.y);
    }
    return b;
}

bool boxes_overlap(const Box& a, const Box& b) { return b.x1 > a.x0 && b.x0 < a.x1 && b.y1 > a.y0 && b.y0 < a.y1; }

// A valid polygon of the ring, or none when the ring has no area.
std::unique_ptr<OGRGeometry> to_geometry(const std::vector<V3d>& ring) {
    if (ring.size() < 3) return nullptr;
    auto lr = std::make_unique<OGRLinearRing>();
    for (const V3d& p : ring) lr->addPoint(p.x, p.y);
    lr->closeRings();
    auto poly = std::make_unique<OGRPolygon>();
    poly->addRingDirectly(lr.release());
    std::unique_ptr<OGRGeometry> g(poly.release());
    if (!g->IsValid()) {
        std::unique_ptr<OGRGeometry> v(g->MakeValid());
        if (!v) return nullptr;
        g = std::move(v);
    }
    if (g->IsEmpty()) return nullptr;
    return g;
}

std::vector<V3d> ring_points(const OGRLinearRing* r) {
    std::vector<V3d> out;
    const int n = r->getNumPoints();
    // The closing point repeats the first; the list closes implicitly.
    for (int i = 0; i + 1 < n; ++i) out.push_back({r->getX(i), r->getY(i), 0.0});
    return out;
}

// One ring for a polygon with holes: each hole joined to the outline by a bridge walked there
// and back between the closest pair of vertices.
std::vector<V3d> bridged_ring(const OGRPolygon* poly) {
    std::vector<V3d> ring = ring_points(poly->getExteriorRing());
    for (int h = 0; h < poly->getNumInteriorRings(); ++h) {
        std::vector<V3d> hole = ring_points(poly->getInteriorRing(h));
        if (hole.empty() || ring.empty()) continue;
        size_t bi = 0, bj = 0;
        double best = 1e308;
        for (size_t i = 0; i < ring.size(); ++i)
            for (size_t j = 0; j < hole.size(); ++j) {
                const double dx = ring[i].x - hole[j].x, dy = ring[i].y - hole[j].y;
                const double d = dx * dx + dy * dy;
                if (d < best) {
                    best = d;
                    bi = i;
                    bj = j;
                }
            }
        std::vector<V3d> insert;
        for (size_t k = 0; k <= hole.size(); ++k) insert.push_back(hole[(bj + k) % hole.size()]);
        insert.push_back(ring[bi]);
        ring.insert(ring.begin() + static_cast<std::ptrdiff_t>(bi + 1), insert.begin(), insert.end());
    }
    return ring;
}

void collect_polygons(const OGRGeometry* g, Polygon_list& out) {
    if (!g || g->IsEmpty()) return;
    switch (wkbFlatten(g->getGeometryType())) {
        case wkbPolygon:
            out.push_back(bridged_ring(g->toPolygon()));
            break;
        case wkbMultiPolygon:
        case wkbGeometryCollection:
            for (const OGRGeometry* m : *g->toGeometryCollection()) collect_polygons(m, out);
            break;
        default:
            break;  // lines and points left by the cut have no area
    }
}

// What remains of `piece` once `cut` is taken out of it.
Polygon_list cut_out(const std::vector<V3d>& piece, const OGRGeometry* cut) {
    std::unique_ptr<OGRGeometry> a = to_geometry(piece);
    if (!a || !cut || !a->Intersects(cut)) return {piece};
    std::unique_ptr<OGRGeometry> d(a->Difference(cut));
    Polygon_list out;
    if (!d) return {piece};  // the engine failed: keep the metal rather than lose it
    collect_polygons(d.get(), out);
    return out;
}

}  // namespace

Polygon_list subtract_polygons(const Polygon_list& a, const Polygon_list& b) {
    Polygon_list result;
    std::vector<Box> b_boxes;
    std::vector<std::unique_ptr<OGRGeometry>> b_geoms;
    for (const auto& r : b) {
        b_boxes.push_back(ring_box(r));
        b_geoms.push_back(nullptr);
    }
    for (const auto& ring : a) {
        const Box ab = ring_box(ring);
        Polygon_list pieces{ring};
        for (size_t j = 0; j < b.size(); ++j) {
            if (!boxes_overlap(ab, b_boxes[j])) continue;
            if (!b_geoms[j]) b_geoms[j] = to_geometry(b[j]);
            if (!b_geoms[j]) continue;
            Polygon_list next;
            for (const auto& p : pieces) {
                Polygon_list rest = cut_out(p, b_geoms[j].get());
                next.insert(next.end(), rest.begin(), rest.end());
            }
            pieces = std::move(next);
        }
        result.insert(result.end(), pieces.begin(), pieces.end());
    }
    return result;
}
