#include "korGL/cross_section_image.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "cube_overworld.h"
#include "korGL/view_tables.h"
#include "view_palette.h"
#include "world.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr std::array<uint8_t, 3> kMetal{230, 126, 34};

// The touch probe in the colour the 3D view gives it, so the two views show one finger.
std::array<uint8_t, 3> finger_colour() {
    const RGBA_Color& f = view_palette::finger_probe_color;
    auto byte = [](float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255); };
    return {byte(f.r), byte(f.g), byte(f.b)};
}

std::array<float, 3> legend_colour(double value, double g) {
    if (g == 1.0) return {0.5f, 1.0f, 0.5f};
    return result_color(value, 1.0, g, false, true, false, 0);
}

std::string file_part(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Inside the finger body or within 0.001 of its surface; p relative to the finger's base centre.
bool inside_round_finger(const V3d& p, double rb, double rt, double length) {
    constexpr double e = 0.001;
    const double radial = std::hypot(p.x, p.y);
    if (p.z < 0) return -p.z < e && radial <= rb;
    if (p.z > length) return p.z - length < e && radial <= rt;
    const double radius = length > 0 ? rb + (rt - rb) * p.z / length : rb;
    if (radial < radius) return true;
    // Distance to the slanted side in the (radial, z) half plane.
    const double sx = rt - rb, sz = length, len = std::hypot(sx, sz);
    if (!(len > 0)) return false;
    return std::fabs((radial - rb) * sz - p.z * sx) / len < e;
}

bool inside_box_finger(const V3d& p, double wx, double wy, double ox, double oy, double length) {
    constexpr double e = 0.001;
    const double hx = wx / 2, hy = wy / 2;
    if (p.z < 0) {
        const double ex = std::max(0.0, std::fabs(p.x) - hx), ey = std::max(0.0, std::fabs(p.y) - hy);
        const double beyond = std::max(ex, ey);
        if (beyond == 0) return -p.z < e;
        return std::hypot(beyond, p.z) < e;
    }
    if (p.z > length) return false;
    // The side planes join the bottom rectangle to the top one shifted by the offsets.
    const double f = length > 0 ? p.z / length : 0;
    const double cx = ox * f, cy = oy * f;
    return std::fabs(p.x - cx) <= hx && std::fabs(p.y - cy) <= hy;
}

}  // namespace

void set_cross_section_sizes(Cross_Section_Image& image, int width, int height) {
    image.widths[3] = std::max(width, 0);
    image.heights[3] = std::max(height, 0);
    for (int level = 2; level >= 0; --level) {
        image.widths[static_cast<size_t>(level)] = image.widths[static_cast<size_t>(level) + 1] / 2 + 1;
        image.heights[static_cast<size_t>(level)] = image.heights[static_cast<size_t>(level) + 1] / 2 + 1;
    }
    for (size_t level = 0; level < 4; ++level) {
        const size_t n = static_cast<size_t>(image.widths[level] * image.heights[level]);
        image.pixels[level].resize(4 * n, 0);
        image.regions[level].resize(n, -1);
    }
}

void build_cross_section_legend(Cross_Section_Image& image, const World& applied) {
    image.labels.clear();
    image.colors.clear();
    double g = 1.0;
    for (const Layer& l : applied.layers)
        if (l.thickness > 0) g = std::max(g, l.permittivity);
    for (const World_Model& m : applied.world_models)
        if (m.is_dielectric && m.is_visible) g = std::max(g, m.permittivity);
    for (const Layer& l : applied.layers) {
        if (!(l.thickness > 0)) continue;
        std::ostringstream text;
        text.precision(3);
        text << l.name << " permittivity: " << l.permittivity;
        image.labels.push_back(text.str());
        image.colors.push_back(legend_colour(l.permittivity, g));
    }
    for (const World_Model& m : applied.world_models) {
        if (!m.is_visible) continue;
        const double value = m.is_dielectric ? m.permittivity : 1.0;
        std::ostringstream text;
        text.precision(3);
        text << m.name;
        if (m.is_dielectric) text << ", permittivity: " << value;
        else text << ", metallic";
        text << "\n" << file_part(m.file_path);
        image.labels.push_back(text.str());
        image.colors.push_back(legend_colour(value, g));
    }
}

bool cross_section_bounds(Cross_Section_Image& image, const World& applied, bool fit_models, bool keep_center,
                          std::array<double, 2>& position_range) {
    const double X = applied.x_max - applied.x_min, Y = applied.y_max - applied.y_min;
    bool fell_back = false;
    if (fit_models) {
        V3d lo(1e300, 1e300, 1e300), hi(-1e300, -1e300, -1e300);
        bool any = false;
        for (const World_Model& m : applied.world_models) {
            if (!m.is_visible || !m.is_physical || !m.vertices) continue;
            for (const V3d& v : *m.vertices) {
                const V3d p = m.rotate(v) + m.position;
                lo = V3d(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
                hi = V3d(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
                any = true;
            }
        }
        if (any) {
            if (!keep_center) image.center = (lo + hi) * 0.5;
            const double w0 = image.axis == 0 ? hi.x - lo.x : hi.y - lo.y;
            position_range = image.axis == 0 ? std::array<double, 2>{lo.y, hi.y} : std::array<double, 2>{lo.x, hi.x};
            image.extent = 1.1 * w0;
            return true;
        }
        fell_back = true;
    }
    if (!keep_center) image.center = V3d(X / 2, Y / 2, 0);
    const double w0 = image.axis == 0 ? X : Y;
    position_range = {0.0, image.axis == 0 ? Y : X};
    image.extent = 1.1 * w0;
    return !fell_back;
}

void cross_section_pixel(const Cross_Section_Image& image, const World& applied, const Cube_Overworld* world, int64_t c,
                         int64_t r, int64_t w, int64_t h, std::array<uint8_t, 4>& rgba, int32_t& region) {
    rgba = {236, 240, 241, 196};
    region = -1;
    const double E = image.extent;
    const double along = (static_cast<double>(c) - 0.5 * static_cast<double>(w)) * E / static_cast<double>(w);
    const double x = image.axis == 0 ? image.center.x + along : image.center.x;
    const double y = image.axis == 0 ? image.center.y : image.center.y + along;
    const double z = image.center.z + (static_cast<double>(r) - 0.5 * static_cast<double>(h)) * E / static_cast<double>(w);
    const double b = 1.5 * E / static_cast<double>(w);
    const double X = applied.x_max - applied.x_min, Y = applied.y_max - applied.y_min;
    const bool on_board = x >= 0 && x < X && y >= 0 && y < Y;
    const V3d p(x, y, z);
    auto paint = [&](const std::array<float, 3>& colour) {
        for (int k = 0; k < 3; ++k) rgba[static_cast<size_t>(k)] = static_cast<uint8_t>(std::clamp(colour[static_cast<size_t>(k)], 0.0f, 1.0f) * 255);
    };
    auto metal = [&] {
        rgba[0] = kMetal[0];
        rgba[1] = kMetal[1];
        rgba[2] = kMetal[2];
    };
    double z_b = 0, layer_permittivity = 1.0;
    int32_t d = 0;
    bool is_metal = false;
    for (const Layer& l : applied.layers) {
        const double t = l.thickness;
        if (t > 0) {
            if (on_board && z >= z_b && z < z_b + t && static_cast<size_t>(d) < image.colors.size()) {
                paint(image.colors[static_cast<size_t>(d)]);
                region = d;
                layer_permittivity = l.permittivity;
            }
            ++d;
        }
        if (world != nullptr && z >= z_b - b && z <= z_b + t + b) {
            if (const Overworld_Cube* cube = world->find_cube_containing(V3d(x, y, z_b))) {
                int32_t value = cube->via_plane.has_cells() ? cube->via_plane.get_value_at(p) : 0;
                if (z - cube->box_min.z < b && cube->min_planes.size() > 2 && cube->min_planes[2].has_cells()) {
                    const int32_t v = cube->min_planes[2].get_value_at(p);
                    if (v >= 2) value = v;
                }
                if (cube->box_max.z - z < b && cube->max_planes.size() > 2 && cube->max_planes[2].has_cells()) {
                    if (cube->max_planes[2].get_value_at(p) > 1) value = std::max(value, 2);
                }
                if (value > 1) {
                    metal();
                    is_metal = true;
                    break;
                }
            }
        }
        z_b += t;
    }
    if (!is_metal) {
        int32_t model_region = d;
        for (const World_Model& m : applied.world_models) {
            if (!m.is_visible) continue;
            const int32_t this_region = model_region++;
            bool hit = false;
            auto surface_hit = [&] {
                bool outside = false;
                const double s = m.surface_distance(p, outside);
                return s < b && !outside;
            };
            if (layer_permittivity != 1.0) {
                if (!m.is_dielectric) hit = surface_hit();
            } else if (m.is_closed || m.is_primitive) {
                hit = m.is_point_inside(p);
            } else if (!m.is_dielectric) {
                hit = surface_hit();
            }
            if (!hit) continue;
            if (static_cast<size_t>(this_region) < image.colors.size()) paint(image.colors[static_cast<size_t>(this_region)]);
            region = this_region;
            if (!m.is_dielectric) {
                metal();
                break;
            }
        }
    }
    const double H = applied.get_stack_height();
    const Finger_Probe& f = applied.finger_probe;
    if (f.enabled) {
        const double a = f.rotate_angle * kPi / 180.0;
        for (const V3d& q : f.positions) {
            const double wx = q.x + f.rotate_radius * std::cos(a), wy = q.y + f.rotate_radius * std::sin(a);
            const V3d base(wx - applied.x_min, applied.y_max - wy, q.z + H);
            const V3d rel = p - base;
            const bool inside = f.touch_probe_type == 1
                                    ? inside_box_finger(rel, f.x_width, f.y_width, f.x_offset_top, f.y_offset_top, f.length)
                                    : inside_round_finger(rel, f.diameter_bottom / 2.0, f.diameter_top / 2.0, f.length);
            if (inside) {
                const std::array<uint8_t, 3> skin = finger_colour();
                std::copy(skin.begin(), skin.end(), rgba.begin());
                break;
            }
        }
    }
    (void)w;
}

namespace {
// The applied world's model probe, lifted onto the stack for the cut (copied once per call).
struct Probe_Copy {
    bool use = false;
    Model model;
};
}  // namespace

std::vector<int> advance_cross_section(Cross_Section_Image& image, const World& applied, const Cube_Overworld* world,
                                       int64_t start_ns, int64_t budget_ns, int64_t (*now_ns)()) {
    std::vector<int> touched;
    Probe_Copy probe;
    if (applied.model_finger_probe.use_model) {
        probe.use = true;
        probe.model = applied.model_finger_probe;
        probe.model.position = V3d(probe.model.position.x, probe.model.position.y, probe.model.position.z + applied.get_stack_height());
    }
    for (int level = 0; level < 4; ++level) {
        const size_t L = static_cast<size_t>(level);
        const int64_t w = image.widths[L], h = image.heights[L];
        if (image.rows_done[L] >= h) continue;
        touched.push_back(level);
        while (image.rows_done[L] < h && w > 0) {
            if (now_ns() - start_ns > budget_ns) break;
            const int64_t r = image.rows_done[L]++;
            for (int64_t c = 0; c < w; ++c) {
                std::array<uint8_t, 4> rgba{};
                int32_t region = -1;
                cross_section_pixel(image, applied, world, c, r, w, h, rgba, region);
                if (probe.use) {
                    const double E = image.extent;
                    const double along = (static_cast<double>(c) - 0.5 * static_cast<double>(w)) * E / static_cast<double>(w);
                    const V3d p(image.axis == 0 ? image.center.x + along : image.center.x,
                                image.axis == 0 ? image.center.y : image.center.y + along,
                                image.center.z + (static_cast<double>(r) - 0.5 * static_cast<double>(h)) * E / static_cast<double>(w));
                    bool hit = false;
                    probe.model.capped_surface_distance(p, hit, 1.5 * E / static_cast<double>(w), 10.0);
                    if (hit) {
                        const std::array<uint8_t, 3> skin = finger_colour();
                        std::copy(skin.begin(), skin.end(), rgba.begin());
                    }
                }
                const size_t i = static_cast<size_t>(r * w + c);
                std::copy(rgba.begin(), rgba.end(), image.pixels[L].begin() + static_cast<std::ptrdiff_t>(4 * i));
                image.regions[L][i] = region;
            }
        }
        if (image.rows_done[L] >= h) continue;
    }
    return touched;
}

void outline_cross_section_level(Cross_Section_Image& image, int level) {
    const size_t L = static_cast<size_t>(level);
    const int64_t w = image.widths[L], h = image.heights[L];
    const auto& regions = image.regions[L];
    auto& pixels = image.pixels[L];
    if (static_cast<int64_t>(regions.size()) < w * h) return;
    for (int64_t r = 0; r < h; ++r)
        for (int64_t c = 0; c < w; ++c) {
            const int32_t own = regions[static_cast<size_t>(r * w + c)];
            if (own < 0) continue;
            const bool edge = (c > 0 && regions[static_cast<size_t>(r * w + c - 1)] != own) ||
                              (c + 1 < w && regions[static_cast<size_t>(r * w + c + 1)] != own) ||
                              (r > 0 && regions[static_cast<size_t>((r - 1) * w + c)] != own) ||
                              (r + 1 < h && regions[static_cast<size_t>((r + 1) * w + c)] != own);
            if (edge) pixels[static_cast<size_t>(4 * (r * w + c) + 3)] = 255;
        }
}

int finest_finished_level(const Cross_Section_Image& image) {
    int finest = 0;
    for (int level = 0; level < 4; ++level)
        if (image.heights[static_cast<size_t>(level)] > 0 && image.rows_done[static_cast<size_t>(level)] >= image.heights[static_cast<size_t>(level)])
            finest = level;
    return finest;
}
