// Small helpers of the DXF tests: hand-written drawings, temporary files and comparisons with
// GDAL's own DXF reader.
#pragma once

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "gdal_interface/dxf_reader.h"

namespace dxf_test {

using Pairs = std::vector<std::pair<int, std::string>>;

// Writes each pair as two lines, the group code and then the value, so {0, "SECTION"} becomes
// "0\nSECTION\n". Values go in unchanged: a line break inside one would shift each code and value
// after it.
inline std::string pairs_text(const Pairs& p) {
    std::string s;
    for (const auto& [c, v] : p) s += std::to_string(c) + "\n" + v + "\n";
    return s;
}

// A drawing with the given header variables (name, code, value), blocks and entities.
inline std::string drawing(const Pairs& entities, const Pairs& header = {}, const Pairs& blocks = {}) {
    // Header and block pairs are inserted as given, so a header variable needs its own name pair
    // before its value pair. With the defaults both sections are still written, only empty.
    std::string s = pairs_text({{0, "SECTION"}, {2, "HEADER"}}) + pairs_text(header) + pairs_text({{0, "ENDSEC"}});
    s += pairs_text({{0, "SECTION"}, {2, "BLOCKS"}}) + pairs_text(blocks) + pairs_text({{0, "ENDSEC"}});
    s += pairs_text({{0, "SECTION"}, {2, "ENTITIES"}}) + pairs_text(entities) + pairs_text({{0, "ENDSEC"}, {0, "EOF"}});
    return s;
}

// Owns one folder for the life of a test. The destructor deletes the folder with its contents, so
// paths handed out by file() and path() are good only while the object lives, and a copy of the
// object would share the folder that the first destructor removes.
class Temp_dir {
public:
    Temp_dir() {
        char tmpl[] = "/tmp/korvel_dxf_testXXXXXX";
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // array and not a pointer to a literal.
        path_ = mkdtemp(tmpl);
    }
    ~Temp_dir() {
        std::error_code ec;
        // The overload with an error code reports failure instead of throwing, which a destructor
        // must not do.
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name, const std::string& text) const {
        const std::string p = path_ + "/" + name;
        // The unnamed stream is closed at the end of this statement, so the text is on file before
        // the path is returned. Binary mode keeps the line ends as given.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    // Only builds the name; nothing is created, which also lets tests ask for paths in folders
    // that do not exist.
    std::string path(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Copies an OGR geometry into the reader's own form, calling itself for the members of
// collections. Null gives a default Dxf_geometry. The result holds copied coordinates and no
// pointer into g, so g may be destroyed afterwards.
inline Dxf_geometry from_ogr(const OGRGeometry* g) {
    Dxf_geometry out;
    if (!g) return out;
    auto pts = [](const OGRSimpleCurve* c) {
        std::vector<V3d> v;
        for (int i = 0; i < c->getNumPoints(); ++i) v.push_back({c->getX(i), c->getY(i), c->getZ(i)});
        return v;
    };
    // wkbFlatten drops the Z and M marks from the type, so a 3D polygon takes the same case as a
    // flat one.
    switch (wkbFlatten(g->getGeometryType())) {
        case wkbPoint:
            out.kind = Dxf_geometry::Kind::point;
            out.points.push_back({g->toPoint()->getX(), g->toPoint()->getY(), g->toPoint()->getZ()});
            break;
        case wkbLineString:
            out.kind = Dxf_geometry::Kind::line_string;
            out.points = pts(g->toLineString());
            break;
        case wkbPolygon:
            out.kind = Dxf_geometry::Kind::polygon;
            // Iterating a polygon yields the outer ring first and then the holes, so rings[0] is
            // the outline.
            for (const OGRLinearRing* r : *g->toPolygon()) out.rings.push_back(pts(r));
            break;
        case wkbMultiLineString:
        case wkbGeometryCollection:
        case wkbPolyhedralSurface:
            out.kind = wkbFlatten(g->getGeometryType()) == wkbMultiLineString ? Dxf_geometry::Kind::multi_line_string
                                                                             : Dxf_geometry::Kind::collection;
            // A polyhedral surface is not an OGRGeometryCollection in GDAL's class tree, so its
            // polygons need a loop of their own, though the result has the kind collection.
            if (wkbFlatten(g->getGeometryType()) == wkbPolyhedralSurface) {
                for (const OGRPolygon* m : *g->toPolyhedralSurface()) out.members.push_back(from_ogr(m));
            } else {
                for (const OGRGeometry* m : *g->toGeometryCollection()) out.members.push_back(from_ogr(m));
            }
            break;
        default:
            out.kind = Dxf_geometry::Kind::other;
            out.name = g->getGeometryName();
            break;
    }
    return out;
}

// The shapes of the chosen layers as GDAL's own DXF reader delivers them.
inline bool gdal_shapes(const std::string& path, const std::vector<std::string>& layers,
                        std::vector<Raster_shape>& shapes, std::string* kinds = nullptr) {
    GDALAllRegister();
    // With only this driver allowed, a file that is no DXF fails to open here instead of being
    // picked up by another vector driver.
    const char* drivers[] = {"DXF", nullptr};
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, drivers, nullptr, nullptr));
    if (!ds) return false;
    for (OGRLayer* layer : ds->GetLayers()) {
        layer->ResetReading();
        OGRFeature* f;
        while ((f = layer->GetNextFeature()) != nullptr) {
            const int idx = f->GetFieldIndex("Layer");
            // A feature without a "Layer" field counts as lying on layer "0".
            const std::string name = idx >= 0 ? f->GetFieldAsString(idx) : "0";
            if (f->GetGeometryRef() && std::find(layers.begin(), layers.end(), name) != layers.end()) {
                if (kinds) *kinds += std::string(f->GetGeometryRef()->getGeometryName()) + " ";
                const Dxf_geometry g = from_ogr(f->GetGeometryRef());
                auto s = get_geo(&g, 0, 0.0);
                // Shapes are appended, as are the names in kinds, so a caller can gather several
                // files in one vector and must clear it to start afresh.
                shapes.insert(shapes.end(), s.begin(), s.end());
            }
            // GetNextFeature hands the feature over to the caller, so each one is destroyed here,
            // whether or not its layer was chosen.
            OGRFeature::DestroyFeature(f);
        }
    }
    GDALClose(ds);
    return true;
}

// Canvas of the shapes over a window in drawing units; row 0 at y_min.
inline std::vector<int> shapes_raster(std::vector<Raster_shape> shapes, double x0, double x1, double y0, double y1,
                                      double ppu, bool toggle = false) {
    Raster_canvas c;
    uint64_t w = 1, h = 1;
    // The cell counts come from the extent times ppu: a window from 0 to 2 at 100 per unit asks
    // for 200 columns.
    raster_count((x1 - x0) * ppu, w);
    raster_count((y1 - y0) * ppu, h);
    c.init(w, h, x0, x1, y0, y1, 0, 0, ppu);
    c.fill_shapes_xor(shapes, toggle, false, 0.0);
    return c.slices[0];
}

// Pixels where a and b differ although b's 3x3 neighbourhood of that pixel is uniform: a
// difference away from every outline.
inline int differences_off_outline(const std::vector<int>& a, const std::vector<int>& b, int w, int h) {
    int bad = 0;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            // Only set or unset matters, so the values 1 and 255 count as equal.
            if ((a[r * w + c] != 0) == (b[r * w + c] != 0)) continue;
            bool mixed = false;
            const int v = b[r * w + c] != 0;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc) {
                    const int rr = r + dr, cc = c + dc;
                    // At the border the neighbourhood shrinks to the cells that exist, four in a
                    // corner. The two rasters are not interchangeable: a stray pixel of a in an
                    // empty area of b counts, while a lone pixel of b that a lacks does not,
                    // because b is mixed there.
                    if (rr < 0 || cc < 0 || rr >= h || cc >= w) continue;
                    if ((b[rr * w + cc] != 0) != v) mixed = true;
                }
            if (!mixed) ++bad;
        }
    return bad;
}

}  // namespace dxf_test
