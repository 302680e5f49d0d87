#include "gdal_interface/dxf_raster.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "debug_output.h"
#include "dxf_settings.h"
#include "gdal_interface/dxf_reader.h"

namespace {

void swap_xy(std::vector<Raster_shape>& shapes) {
    for (Raster_shape& s : shapes)
        for (V3d& p : s.points) std::swap(p.x, p.y);
}

double shoelace(const std::vector<V3d>& r) {
    double s = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        const V3d& a = r[i];
        const V3d& b = r[(i + 1) % r.size()];
        s += a.x * b.y - a.y * b.x;
    }
    return std::fabs(s);
}

bool point_less(const V3d& a, const V3d& b) {
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    return a.z < b.z;
}

}  // namespace

void remove_duplicated_polygons(std::vector<Raster_shape>& shapes) {
    struct Key {
        size_t index;
        size_t count;
        bool polyline;
        std::vector<V3d> sorted;
    };
    std::vector<Key> keys;
    keys.reserve(shapes.size());
    for (size_t i = 0; i < shapes.size(); ++i) {
        Key k{i, shapes[i].points.size(), shapes[i].is_polyline, shapes[i].points};
        std::sort(k.sorted.begin(), k.sorted.end(), point_less);
        k.sorted.erase(std::unique(k.sorted.begin(), k.sorted.end()), k.sorted.end());
        keys.push_back(std::move(k));
    }
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.polyline != b.polyline) return !a.polyline;
        if (a.count != b.count) return a.count < b.count;
        return std::lexicographical_compare(a.sorted.begin(), a.sorted.end(), b.sorted.begin(), b.sorted.end(),
                                            point_less);
    });
    std::vector<Raster_shape> out;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i > 0 && keys[i].polyline == keys[i - 1].polyline && keys[i].count == keys[i - 1].count &&
            keys[i].sorted == keys[i - 1].sorted)
            continue;
        out.push_back(shapes[keys[i].index]);
    }
    shapes = std::move(out);
}

bool rasterize_dxf(const std::string& path, double dpi, const std::vector<std::string>& layer_names,
                   std::vector<int>& raster, int& width, int& height, double x_min, double x_max, double y_min,
                   double y_max, double z_min, double z_max, bool units_inches, double scale,
                   double zero_width_line_width, const std::vector<std::string>& negative_layers, bool connect_lines,
                   bool invert, bool background_as_fill, double laser_router_width, bool remove_duplicates,
                   bool rotate_90) {
    double k = 1.0 / scale;
    if (!units_inches) k *= kDxfInchToMm;
    const double ppu = dpi / k;
    if (!std::isfinite(k) || !std::isfinite(ppu) || !(ppu > 0) || !std::isfinite(x_min) || !std::isfinite(x_max) ||
        !std::isfinite(y_min) || !std::isfinite(y_max))
        return false;
    const auto loaded = load_dxf_document(path);
    if (!loaded) return false;
    const Dxf_document& doc = *loaded;

    const double wx0 = x_min * k, wx1 = x_max * k, wy0 = y_min * k, wy1 = y_max * k;
    uint64_t W = 1, H = 1;
    const bool ok_w = raster_count((wx1 - wx0) * ppu, W), ok_h = raster_count((wy1 - wy0) * ppu, H);
    // Checked before anything is allocated: a window far too large at a high zoom must fail,
    // not exhaust the memory.
    if (!ok_w || !ok_h || W > 2147483647ull || H > 2147483647ull || W * H > 2147483647ull) {
        debug_out() << "Wrong size in rasterize_dxf" << std::endl;
        return false;
    }
    Raster_canvas canvas;
    canvas.init(W, H, wx0, wx1, wy0, wy1, z_min * k, z_max * k, ppu);

    std::vector<Raster_shape> positive =
        get_dxf_geometry(doc, layer_names, connect_lines, 1.0 / ppu, zero_width_line_width);
    if (rotate_90) swap_xy(positive);
    if (remove_duplicates) remove_duplicated_polygons(positive);

    std::vector<Raster_shape> negative;
    if (!negative_layers.empty()) {
        negative = get_dxf_geometry(doc, negative_layers, connect_lines, 1.0 / ppu, laser_router_width);
        if (rotate_90) swap_xy(negative);
    }

    if (invert) {
        if (background_as_fill)
            positive.push_back({false, {{wx0, wy0, 0}, {wx1, wy0, 0}, {wx1, wy1, 0}, {wx0, wy1, 0}}});
        std::stable_sort(positive.begin(), positive.end(), [](const Raster_shape& a, const Raster_shape& b) {
            return shoelace(a.points) > shoelace(b.points);
        });
    }
    canvas.fill_shapes_xor(positive, invert, false, zero_width_line_width);

    bool any_negative = false;
    for (const Raster_shape& s : negative) any_negative = any_negative || !s.points.empty();
    if (any_negative) {
        // The negative shapes are filled in the main canvas's own frame, clipped to it: pixels
        // line up exactly, and geometry far outside the window costs nothing.
        Raster_canvas neg;
        neg.init(W, H, wx0, wx1, wy0, wy1, canvas.z_low, canvas.z_high, ppu);
        neg.z_low = -1.7976931348623157e308;
        neg.slice_tops = {1.7976931348623157e308};
        neg.fill_shapes_xor(negative, invert, false, zero_width_line_width);
        std::vector<int>& main = canvas.slices[0];
        const std::vector<int>& cut = neg.slices[0];
        for (size_t i = 0; i < main.size(); ++i)
            if (cut[i] != 0) main[i] = 0;
    }

    width = static_cast<int>(W);
    height = static_cast<int>(H);
    raster.assign(static_cast<size_t>(W * H), 0);
    const std::vector<int>& s = canvas.slices[0];
    for (uint64_t j = 0; j < H; ++j)
        std::copy(s.begin() + static_cast<std::ptrdiff_t>((H - 1 - j) * W),
                  s.begin() + static_cast<std::ptrdiff_t>((H - j) * W), raster.begin() + static_cast<std::ptrdiff_t>(j * W));
    return true;
}

bool rasterize_dxf(const std::string& path, double dpi, const DXF_settings& d, std::vector<int>& raster, int& width,
                   int& height, double x_min, double x_max, double y_min, double y_max) {
    return rasterize_dxf(path, dpi, d.selected_layers, raster, width, height, x_min, x_max, y_min, y_max, 0, 0,
                         d.units_inches, static_cast<double>(d.scale), d.zero_width_line_width, d.negative_layers,
                         d.connect_lines, d.invert_polygons_in_polygons, d.background_as_fill, d.laser_router_width,
                         d.remove_duplicates, d.rotate_90);
}
