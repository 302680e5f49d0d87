#include "gdal_interface/dxf_preview.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include "gdal_interface/dxf_raster.h"
#include "gdal_interface/dxf_reader.h"

DXF_settings detect_dxf_settings(const std::string& path) {
    DXF_settings s;
    std::vector<std::string> names;
    s.is_dxf = get_dxf_layer_names(path, names);
    if (s.is_dxf) {
        bool inches = s.units_inches;
        double scale = 1.0;
        if (read_dxf_units(path, inches, scale)) {
            s.units_inches = inches;
            s.scale = static_cast<float>(scale);
        }
    }
    return s;
}

std::string dxf_unit_note(const std::string& path, const std::vector<std::string>& layer_names) {
    bool inches = true, measurement_only = false;
    double scale = 1.0;
    if (read_dxf_units(path, inches, scale, &measurement_only) && !measurement_only) return {};
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0, z0 = 0, z1 = 0;
    if (!get_dxf_bounds(path, layer_names, x0, x1, y0, y1, z0, z1, true, 1.0)) return {};
    const double w = x1 - x0, h = y1 - y0;
    // $MEASUREMENT alone names the drawing's measuring system, which tools set apart from the
    // unit they draw in (a 92 x 65 mm board stated "imperial").
    const std::string lead = measurement_only ? std::string("The drawing states its unit only as \"") +
                                                    (inches ? "imperial" : "metric") +
                                                    "\" ($MEASUREMENT), which need not be its drawing unit."
                                              : "The drawing does not state its unit.";
    char text[400];
    std::snprintf(text, sizeof text,
                  " It measures %.4g x %.4g:\nread as inches, %.4g x %.4g in (%.4g x %.4g mm);\nread as millimetres, "
                  "%.4g x %.4g mm (%.4g x %.4g in).\nChoose the unit above.",
                  w, h, w, h, w * 25.4, h * 25.4, w, h, w / 25.4, h / 25.4);
    return lead + text;
}

std::vector<DXF_settings> dxf_settings_entries(const DXF_settings& settings, const std::vector<std::string>& names,
                                               const std::vector<bool>& include, const std::vector<bool>& negative,
                                               bool combine, bool allow_multiple) {
    DXF_settings base = settings;
    base.negative_layers.clear();
    for (size_t i = 0; i < names.size() && i < negative.size(); ++i)
        if (negative[i]) base.negative_layers.push_back(names[i]);
    std::vector<DXF_settings> out;
    if (combine || !allow_multiple) {
        base.selected_layers.clear();
        for (size_t i = 0; i < names.size() && i < include.size(); ++i)
            if (include[i]) base.selected_layers.push_back(names[i]);
        out.push_back(base);
        return out;
    }
    for (size_t i = 0; i < names.size() && i < include.size(); ++i)
        if (include[i]) {
            DXF_settings e = base;
            e.selected_layers = {names[i]};
            out.push_back(std::move(e));
        }
    return out;
}

bool dxf_entry_bounds(const std::string& path, const DXF_settings& e, double& x_min, double& x_max, double& y_min,
                      double& y_max) {
    double z0 = 0, z1 = 0;
    double b[4] = {x_min, x_max, y_min, y_max};
    const bool ok = get_dxf_bounds(path, e.selected_layers, b[0], b[1], b[2], b[3], z0, z1, e.units_inches,
                                   static_cast<double>(e.scale), e.zero_width_line_width);
    if (!ok) return false;
    if (e.rotate_90) {
        std::swap(b[0], b[2]);
        std::swap(b[1], b[3]);
    }
    x_min = b[0];
    x_max = b[1];
    y_min = b[2];
    y_max = b[3];
    return true;
}

std::vector<Rgb> make_layer_colour_table(int n) {
    std::vector<Rgb> t;
    const double s = std::max(0.2, n / 5.0);
    auto channel = [&](int k, double m) {
        const double a = std::fabs(k - m);
        const double d = std::min(a, n - a);
        return static_cast<uint8_t>(static_cast<int>(255.0 * std::exp(-d * d / (2 * s * s))));
    };
    for (int k = 0; k < n; ++k) t.push_back({channel(k, 0.0), channel(k, n / 3.0), channel(k, 2.0 * n / 3.0)});
    return t;
}

std::optional<DXF_preview_result> render_dxf_preview(const DXF_preview_job& job, const std::atomic<uint64_t>& counter) {
    auto stale = [&] { return counter.load() != job.generation; };
    DXF_preview_result r;
    r.generation = job.generation;
    r.width = job.width;
    r.height = job.height;
    r.zoom = job.zoom;
    r.pan_x = job.pan_x;
    r.pan_y = job.pan_y;
    r.pixels.assign(static_cast<size_t>(job.width) * static_cast<size_t>(job.height) * 3, 0);
    try {
        double x_min = 1e10, y_min = 1e10, x_max = -1e10, y_max = -1e10;
        bool any_extent = false, any_layer = false;
        for (const DXF_settings& e : job.entries) {
            if (stale()) return std::nullopt;
            any_layer = any_layer || !e.selected_layers.empty();
            double a = 0, b = 0, c = 0, d = 0;
            if (!dxf_entry_bounds(job.path, e, a, b, c, d)) continue;
            any_extent = true;
            x_min = std::min(x_min, a);
            x_max = std::max(x_max, b);
            y_min = std::min(y_min, c);
            y_max = std::max(y_max, d);
        }
        if (stale()) return std::nullopt;
        const double W = x_max - x_min, H = y_max - y_min;
        const double w = job.width, h = job.height;
        double x0 = x_min, x1 = x_max, y0 = y_min, y1 = y_max;
        if (H / h > W / w) {
            const double g = (w * H / h - W) / 2;
            x0 -= g;
            x1 += g;
        } else if (W / w > H / h) {
            const double g = (h * W / w - H) / 2;
            y0 -= g;
            y1 += g;
        }
        const double Wf = x1 - x0, Hf = y1 - y0;
        r.full_inch_per_pixel = Wf / w;
        const double cx = (x_min + x_max) / 2 + job.pan_x, cy = (y_min + y_max) / 2 + job.pan_y;
        const double hx = Wf / 2 * job.zoom, hy = Hf / 2 * job.zoom;
        const double vw = 2 * hx;
        const bool usable = any_extent && vw > 0 && std::isfinite(vw) && std::isfinite(hy) && std::isfinite(cx) && std::isfinite(cy);
        const double dpi = usable ? w / vw : 0.0;
        const double f = job.millimetres ? 25.4 : 1.0;
        const char* unit = job.millimetres ? " mm" : " inches";
        char text[512];
        std::snprintf(text, sizeof text,
                      "Width: %g%s | Height: %g%s\nEquivalent View DPI: %.1f\nView Bounds: X [%.3f, %.3f]  Y [%.3f, %.3f]",
                      W * f, unit, H * f, unit, dpi, (cx - hx) * f, (cx + hx) * f, (cy - hy) * f, (cy + hy) * f);
        // Without an extent the numbers would be those of an empty union (a width of minus
        // twenty thousand million inches): the line says why there is nothing to see instead.
        r.text = any_extent  ? std::string(text)
                 : any_layer ? std::string("The ticked layers hold nothing to draw.")
                             : std::string("No layer is ticked: tick a layer under \"DXF layers\" to see it here.");
        // What the drawing asked for that could not be drawn is said under the numbers.
        if (const auto doc = load_dxf_document(job.path); doc && !doc->warnings.empty()) {
            r.text += "\n" + doc->warnings.front();
            if (doc->warnings.size() > 1) r.text += " (and " + std::to_string(doc->warnings.size() - 1) + " more)";
        }
        r.view_inch_per_pixel = vw / w;
        // A drawing without extents (or one point) has no view to render: the text says so by
        // its numbers, and nothing reaches the rasteriser.
        if (usable) {
            const std::vector<Rgb> colours = make_layer_colour_table(static_cast<int>(job.entries.size()));
            for (size_t k = 0; k < job.entries.size(); ++k) {
                if (stale()) return std::nullopt;
                const DXF_settings& e = job.entries[k];
                std::vector<int> raster;
                int rw = 0, rh = 0;
                if (!rasterize_dxf(job.path, dpi, e.selected_layers, raster, rw, rh, cx - hx, cx + hx, cy - hy, cy + hy,
                                   0, 0, e.units_inches, static_cast<double>(e.scale), e.zero_width_line_width,
                                   e.negative_layers, e.connect_lines, e.invert_polygons_in_polygons,
                                   e.background_as_fill, e.laser_router_width, e.remove_duplicates, e.rotate_90))
                    continue;
                for (int i = 0; i < job.height; ++i) {
                    if (stale()) return std::nullopt;
                    if (i >= rh) break;
                    for (int j = 0; j < job.width && j < rw; ++j) {
                        if (raster[static_cast<size_t>(i) * static_cast<size_t>(rw) + static_cast<size_t>(j)] <= 0) continue;
                        uint8_t* p = &r.pixels[(static_cast<size_t>(i) * static_cast<size_t>(job.width) + static_cast<size_t>(j)) * 3];
                        if (p[0] == 0 && p[1] == 0 && p[2] == 0) {
                            p[0] = colours[k][0];
                            p[1] = colours[k][1];
                            p[2] = colours[k][2];
                        } else {
                            for (int c = 0; c < 3; ++c) {
                                const int d = std::abs(static_cast<int>(p[c]) - colours[k][static_cast<size_t>(c)]);
                                p[c] = static_cast<uint8_t>(std::max(d, 255 - d));
                            }
                        }
                    }
                }
            }
        }
    } catch (const std::exception& e) {
        // Whatever goes wrong in a render is the preview's status, never the end of the process.
        r.text = std::string("Preview failed: ") + e.what();
    } catch (...) {
        r.text = "Preview failed";
    }
    if (stale()) return std::nullopt;
    return r;
}
