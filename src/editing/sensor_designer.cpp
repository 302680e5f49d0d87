/*
 * Turns sensor dimensions, in inches, into outline polygons and a preview picture for a
 * Resize_Box, and checks the dimensions as they are edited. regenerate_sensor is the path through
 * it: build_sensor_polygons draws the rings for the chosen type, and make_sensor_pattern scales
 * them to a unit square, keeps the real size as half_size and rasterises the preview. An empty
 * ring list is refused there. Edits go by key through set_sensor_parameter, which converts the
 * shown unit and writes only what sensor_parameter_accepted lets through.
 */
#include "editing/sensor_designer.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

namespace {

constexpr double kPi = 3.141592653589793;

std::vector<V3d> box_ring(double x0, double x1, double y0, double y1) {
    return {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
}

bool count_ok(int32_t n) { return n >= 1 && n <= kSensorMaxCount; }

// Wedges of a wheel of n segments starting at angle a; the bisector of each is appended to `mids`.
Polygon_list wedges(double R, double g, int32_t n, double a, std::vector<double>* mids) {
    Polygon_list out;
    if (!count_ok(n)) return out;
    // alpha is g / R, the angle whose arc on the rim is one gap long: R = 10 and g = 1 give 0.1
    // rad.
    const double alpha = (g * 2 * kPi) / (R * 2 * kPi);
    // Moves the tip out along the bisector until it lies g / 2 from the ray dividing two segments,
    // pi / n away. For n = 4 and g = 1, c is 0.707.
    const double c = (g / 2) / std::sin(kPi / n);
    for (int32_t s = 0; s < n; ++s) {
        // Half a gap is left on either side. With n = 4, a = 0 and alpha = 0.1 the wedge runs from
        // 0.05 to 1.5208, its bisector is 0.7854, and the next one starts at a = 1.5708.
        const double a0 = a + alpha / 2;
        const double a1 = a0 + 2 * kPi / n - alpha;
        const double m = (a0 + a1) / 2;
        std::vector<V3d> ring = {{c * std::cos(m), c * std::sin(m), 0}};
        for (int k = 0; k <= 40; ++k) {
            const double phi = a0 + k * (a1 - a0) / 40;
            ring.push_back({R * std::cos(phi), R * std::sin(phi), 0});
        }
        out.push_back(std::move(ring));
        if (mids) mids->push_back(m);
        a = a1 + alpha / 2;
    }
    return out;
}

double joystick_start(int32_t n) { return n == 4 ? 0.7853981633974483 : 0.0; }

// Drops points equal in x and y to the one before, and end points equal to the first: A A B C A
// becomes A B C. z is not compared.
std::vector<V3d> without_repeats(const std::vector<V3d>& r) {
    std::vector<V3d> out;
    for (const V3d& v : r)
        if (out.empty() || out.back().x != v.x || out.back().y != v.y) out.push_back(v);
    while (out.size() > 1 && out.back().x == out.front().x && out.back().y == out.front().y) out.pop_back();
    return out;
}

double shoelace(const std::vector<V3d>& r) {
    double s = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        const V3d& a = r[i];
        const V3d& b = r[(i + 1) % r.size()];
        s += a.x * b.y - b.x * a.y;
    }
    return s;
}

}  // namespace

// The position in this list is the sensor_type that build_sensor_polygons switches on, so entries
// and cases must stay in the same order.
const std::vector<std::string> kSensorTypeNames = {"Round button",
                                                   "Square button",
                                                   "Slider",
                                                   "Radial Slider",
                                                   "Hatch",
                                                   "Joystick Touchpad Type 1",
                                                   "Joystick Touchpad Type 2",
                                                   "Mutual-rud button sensor",
                                                   "Mutual-rud Linear slider type-1",
                                                   "Mutual-rud Linear slider type-2"};

// Searches by bisection for the pitch whose fill f matches hatch_fill. It starts at M / 4 and
// halves its step from M / 8, so the result lies between 0 and M / 2.
float hatch_pitch(const SensorDesignerParameters& p) {
    const float t = p.hatch_trace_w;
    const float s = std::sqrt((t / 2 + t / 2) * (t / 2));
    const float M = std::max(p.hatch_h, p.hatch_w);
    float pitch = M / 4, step = M / 8;
    for (int i = 0; i < 32; ++i) {
        // f comes to 1 - (pitch - 2s)(pitch - s) / pitch^2, which falls as the pitch grows beyond
        // 2s: for s = 0.1 it is 0.28 at pitch 1 and 0.145 at pitch 2. Too much fill therefore asks
        // for a wider pitch.
        const float f = (pitch * pitch / 2 - (pitch - 2 * s) * (pitch - s) / 2) / (pitch * pitch / 2);
        if (f > p.hatch_fill)
            pitch += step;
        else
            pitch -= step;
        step /= 2;
    }
    return pitch;
}

// Cuts Q out of P. Fewer than three distinct points make no area: such a P gives nothing, such a Q
// leaves P whole.
Polygon_list polygon_difference(const std::vector<V3d>& P_in, const std::vector<V3d>& Q_in) {
    const std::vector<V3d> P = without_repeats(P_in);
    std::vector<V3d> Q = without_repeats(Q_in);
    if (P.size() < 3) return {};
    if (Q.size() < 3) return {P};
    if ((shoelace(P) < 0) != (shoelace(Q) < 0)) std::reverse(Q.begin(), Q.end());
    return subtract_polygons({P}, {Q});
}

Polygon_list build_sensor_polygons(const SensorDesignerParameters& p) {
    Polygon_list out;
    switch (p.sensor_type) {
        case 0: {
            const double r = p.round_sensor_r;
            std::vector<V3d> ring;
            for (int i = 0; i < 40; ++i) {
                const double th = 2 * kPi * i / 40;
                ring.push_back({r * std::cos(th), r * std::sin(th), 0});
            }
            out.push_back(std::move(ring));
            break;
        }
        case 1: {
            // One circle of 40 points is split into four quarters, each moved to its corner. The
            // upper right one stays at the origin, the others shift by -(w - 2r), -(h - 2r) or
            // both: w = 10 and r = 2 shift by -6, and x runs from -8 to 2.
            const double w = p.square_sensor_w, h = p.square_sensor_h, r = p.square_sensor_r;
            if (r > 0) {
                std::vector<V3d> ring;
                for (int i = 0; i < 40; ++i) {
                    const double th = 2 * kPi * i / 40;
                    const double cx = (i >= 10 && i < 30) ? -(w - 2 * r) : 0.0;
                    const double cy = i >= 20 ? -(h - 2 * r) : 0.0;
                    ring.push_back({cx + r * std::cos(th), cy + r * std::sin(th), 0});
                }
                out.push_back(std::move(ring));
            } else {
                out.push_back(box_ring(0, w, 0, h));
            }
            break;
        }
        case 2: {
            const int32_t n = p.slider_segments, m = p.slider_height_elements;
            if (!count_ok(n) || !count_ok(m)) break;
            const double w = p.slider_w, H = p.slider_h, g = p.slider_air_gap;
            double x0 = 0;
            for (int32_t j = 0; j < n; ++j) {
                for (int32_t k = 0; k < m; ++k) {
                    // slider_angle is the full angle of the chevron's tip, and pi / 360 turns it
                    // into half of that in radians. d is how far the tip sticks out: e = 2 and 90
                    // degrees give d = 1 / tan 45 = 1.
                    const double e = H / m, y0 = k * e, d = (e / 2) / std::tan(p.slider_angle * kPi / 360);
                    out.push_back({{x0, y0, 0},
                                   {x0 + w, y0, 0},
                                   {x0 + w + d, y0 + e / 2, 0},
                                   {x0 + w, y0 + e, 0},
                                   {x0, y0 + e, 0},
                                   {x0 + d, y0 + e / 2, 0}});
                }
                // d is not part of the advance, because each tip reaches into the notch of the
                // next column; the gap between them measures g along x at every height.
                x0 += g + w;
            }
            break;
        }
        case 3:
            out = wedges(p.radial_slider_r, p.radial_slider_air_gap, p.radial_slider_segments, 0.0, nullptr);
            break;
        case 4: {
            const double pitch = hatch_pitch(p);
            const float t = p.hatch_trace_w;
            // s is t / sqrt(2), the length a diagonal trace of width t takes up on a cell edge
            // beside the corner. hatch_pitch uses the same value, so the two must change together.
            const double s = std::sqrt((t / 2 + t / 2) * (t / 2));
            if (!(pitch > 0) || !(p.hatch_fill < 1.0f)) break;
            const double fx = std::trunc(p.hatch_w / pitch), fy = std::trunc(p.hatch_h / pitch);
            // Counted and limited as floating-point numbers, before the cast to long that a huge
            // quotient would overflow. Only whole cells are drawn: a side of 10 at pitch 3 gets 3
            // cells and spans 9.
            if (!(fx >= 1) || !(fy >= 1) || fx * fy > kSensorMaxHatchCells) break;
            const long nx = static_cast<long>(fx), ny = static_cast<long>(fy);
            const double q = pitch, hq = q / 2;
            // An X-shaped outline of 16 points with its arms on the diagonals. The stretches of
            // length s beside each corner coincide with those of the neighbouring cells, so the
            // traces run on from cell to cell.
            const std::vector<V3d> cell = {{0, 0, 0},       {s, 0, 0},           {hq, hq - s, 0}, {q - s, 0, 0},
                                           {q, 0, 0},       {q, s, 0},           {hq + s, hq, 0}, {q, q - s, 0},
                                           {q, q, 0},       {q - s, q, 0},       {hq, hq + s, 0}, {s, q, 0},
                                           {0, q, 0},       {0, q - s, 0},       {hq - s, hq, 0}, {0, s, 0}};
            for (long i = 0; i < nx; ++i)
                for (long j = 0; j < ny; ++j) {
                    std::vector<V3d> r = cell;
                    for (V3d& v : r) {
                        v.x += i * q;
                        v.y += j * q;
                    }
                    out.push_back(std::move(r));
                }
            break;
        }
        case 5: {
            const int32_t n = p.joystick_touchpad_type1_segments;
            out = wedges(p.radial_slider_r, p.radial_slider_air_gap, n, joystick_start(n), nullptr);
            break;
        }
        case 6: {
            const int32_t n = p.joystick_touchpad_type2_segments;
            if (n > kSensorMaxCount) break;
            const double g = p.radial_slider_air_gap, D = p.joystick_touchpad_type2_center_diagonal;
            std::vector<double> mids;
            const Polygon_list pads = wedges(p.radial_slider_r, g, n, joystick_start(n), &mids);
            std::vector<V3d> button, grown;
            // Each corner of the cut-out lies g * sqrt(2) beyond the button's. For four segments
            // both are squares, so their sides lie g apart. With two segments `grown` has only two
            // points, and polygon_difference returns the pads uncut.
            const double q = D / 2 + std::sqrt(2 * g * g);
            for (double m : mids) {
                button.push_back({D / 2 * std::cos(m), D / 2 * std::sin(m), 0});
                grown.push_back({q * std::cos(m), q * std::sin(m), 0});
            }
            for (const auto& pad : pads) {
                Polygon_list cut = polygon_difference(pad, grown);
                out.insert(out.end(), cut.begin(), cut.end());
            }
            out.push_back(button);
            break;
        }
        case 7: {
            const int32_t n = p.mutual_button_no_prongs;
            if (n > kSensorMaxCount) break;
            const double Rw = p.mutual_button_rx_width, Rh = p.mutual_button_rx_height, Tw = p.mutual_button_tx_width;
            const double Xw = p.mutual_button_x_wall, Yw = p.mutual_button_y_wall, Yt = p.mutual_button_y_trace;
            const double g = p.mutual_button_airgap;
            const double y_bot = static_cast<float>(-p.mutual_button_airgap - p.mutual_button_y_wall);
            const double y_top =
                static_cast<float>(p.mutual_button_airgap + p.mutual_button_rx_height + p.mutual_button_y_wall);
            // Distance between the centres of neighbouring bars, with room for a finger and a gap
            // on both sides. Rw = 2, Tw = 1 and g = 0.5 give 4: bar -1..1, finger 1.5..2.5, next
            // bar 3..5.
            const double step = static_cast<float>(p.mutual_button_rx_width + p.mutual_button_tx_width) + 2 * g;
            double x = 0, x_last = 0;
            for (int32_t j = 0; j < n; ++j) {
                out.push_back(box_ring(x - Rw / 2, x + Rw / 2, 0, Rh));
                const double xn = x + step;
                if (j < n - 1) {
                    const double c = (x + xn) / 2;
                    // The bridge runs from centre to centre and joins both bars at half height. It
                    // splits the finger in two, each part ending g away from it and reaching the
                    // top or bottom wall.
                    out.push_back(box_ring(x, xn, Rh / 2 - Yt / 2, Rh / 2 + Yt / 2));
                    out.push_back(box_ring(c - Tw / 2, c + Tw / 2, y_bot, Rh / 2 - g - Yt / 2));
                    out.push_back(box_ring(c - Tw / 2, c + Tw / 2, Rh / 2 + g + Yt / 2, y_top));
                }
                x_last = x;
                x = xn;
            }
            // x has already moved past the last bar, hence x_last. The side walls take the full
            // height and so close the frame's corners.
            const double xL = -Rw / 2 - g, xR = x_last + Rw / 2 + g;
            out.push_back(box_ring(xL, xR, y_bot, y_bot + Yw));
            out.push_back(box_ring(xL, xR, y_top - Yw, y_top));
            out.push_back(box_ring(xL - Xw, xL, y_bot, y_top));
            out.push_back(box_ring(xR, xR + Xw, y_bot, y_top));
            break;
        }
        case 8:
        case 9: {
            const int32_t n = p.mutual_rud_slider_no_electrodes;
            if (!count_ok(n)) break;
            const double Rw = p.mutual_rud_slider_rx_width, Tw = p.mutual_rud_slider_tx_width;
            const double L = p.mutual_rud_slider_sensor_length, g = p.mutual_rud_slider_airgap;
            const double y2 = static_cast<float>(p.mutual_rud_slider_tx_width + p.mutual_rud_slider_rx_width) + 2 * g;
            // Three stripes from bottom to top with g between them: Tw = 1, Rw = 2 and g = 0.5
            // give 0..1, 1.5..3.5 and 4..5.
            const double stripes[3][2] = {{0, Tw}, {Tw + g, Tw + g + Rw}, {y2, y2 + Tw}};
            double x0 = 0;
            for (int32_t i = 0; i < n; ++i) {
                for (int k = 0; k < 3; ++k) {
                    // Type 8 joins the two outer stripes along the slider and leaves the middle
                    // one in pieces, type 9 the reverse. A joined stripe is lengthened by g to
                    // touch the next piece, except on the last electrode.
                    const bool through = p.sensor_type == 8 ? k != 1 : k == 1;
                    const double len = (i < n - 1 && through) ? L + g : L;
                    out.push_back(box_ring(x0, x0 + len, stripes[k][0], stripes[k][1]));
                }
                x0 += g + L;
            }
            break;
        }
        default:
            break;
    }
    return out;
}

bool make_sensor_pattern(const Polygon_list& rings, double dpi, Resize_Box& box) {
    float x_min = std::numeric_limits<float>::max(), y_min = x_min;
    float x_max = -x_min, y_max = -x_min;
    bool any = false;
    for (const auto& r : rings)
        for (const V3d& v : r) {
            any = true;
            x_min = std::min(x_min, static_cast<float>(v.x));
            x_max = std::max(x_max, static_cast<float>(v.x));
            y_min = std::min(y_min, static_cast<float>(v.y));
            y_max = std::max(y_max, static_cast<float>(v.y));
        }
    const double w = static_cast<float>(x_max - x_min), h = static_cast<float>(y_max - y_min);
    // A pattern without points, width or height would divide by zero below, so it is refused
    // before `box` is touched.
    if (!any || !(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return false;

    Polygon_list unit = rings;
    // Maps the bounds to -0.5..0.5 on both axes, stretching x and y separately; the proportions
    // survive only in half_size. With x_min = -8 and w = 10, x = 2 becomes 0.5.
    for (auto& r : unit)
        for (V3d& v : r) v = {(v.x - x_min) / w - 0.5, (v.y - y_min) / h - 0.5, v.z};
    box.half_size.x = w / 2;
    box.half_size.y = h / 2;

    std::vector<int> raster;
    int rw = 0, rh = 0;
    if (!(dpi > 0) || !rasterize_polys_into(unit, dpi, raster, rw, rh, -0.5, 0.5, -0.5, 0.5, false) ||
        raster.size() < static_cast<size_t>(rw) * static_cast<size_t>(rh)) {
        std::cout << "Could not raster" << std::endl;
        return false;
    }
    box.preview.assign(static_cast<size_t>(rw) * static_cast<size_t>(rh), false);
    for (size_t i = 0; i < box.preview.size(); ++i) box.preview[i] = raster[i] != 0;
    box.preview_width = rw;
    box.preview_height = rh;
    box.polygons.clear();
    for (const auto& r : unit) {
        std::vector<Point> ring;
        for (const V3d& v : r) ring.push_back({v.x, v.y, v.z});
        box.polygons.push_back(std::move(ring));
    }
    return true;
}

namespace {

// The kind fixes both the shown unit and the accepted range: lengths and fills are converted,
// degrees and counts are taken as they are.
enum class Param_kind { length, length_or_zero, degrees, fill, count };

// Points into the parameters handed to find_param and is valid only as long as they are. Exactly
// one of f and i is set after a hit.
struct Param_ref {
    Param_kind kind;
    float* f = nullptr;
    int32_t* i = nullptr;
};

// An unknown key leaves `out` alone. A new parameter needs a table row to be editable, with one
// member pointer set and the other null.
bool find_param(SensorDesignerParameters& p, const std::string& key, Param_ref& out) {
    using K = Param_kind;
    struct Entry {
        const char* key;
        K kind;
        float SensorDesignerParameters::*f;
        int32_t SensorDesignerParameters::*i;
    };
    static const Entry table[] = {
        {"round_sensor_r", K::length, &SensorDesignerParameters::round_sensor_r, nullptr},
        {"square_sensor_w", K::length, &SensorDesignerParameters::square_sensor_w, nullptr},
        {"square_sensor_h", K::length, &SensorDesignerParameters::square_sensor_h, nullptr},
        {"square_sensor_r", K::length, &SensorDesignerParameters::square_sensor_r, nullptr},
        {"slider_w", K::length, &SensorDesignerParameters::slider_w, nullptr},
        {"slider_h", K::length, &SensorDesignerParameters::slider_h, nullptr},
        {"slider_air_gap", K::length, &SensorDesignerParameters::slider_air_gap, nullptr},
        {"slider_angle", K::degrees, &SensorDesignerParameters::slider_angle, nullptr},
        {"slider_segments", K::count, nullptr, &SensorDesignerParameters::slider_segments},
        {"slider_height_elements", K::count, nullptr, &SensorDesignerParameters::slider_height_elements},
        {"radial_slider_r", K::length, &SensorDesignerParameters::radial_slider_r, nullptr},
        {"radial_slider_air_gap", K::length, &SensorDesignerParameters::radial_slider_air_gap, nullptr},
        {"radial_slider_segments", K::count, nullptr, &SensorDesignerParameters::radial_slider_segments},
        {"hatch_w", K::length, &SensorDesignerParameters::hatch_w, nullptr},
        {"hatch_h", K::length, &SensorDesignerParameters::hatch_h, nullptr},
        {"hatch_trace_w", K::length, &SensorDesignerParameters::hatch_trace_w, nullptr},
        {"hatch_fill", K::fill, &SensorDesignerParameters::hatch_fill, nullptr},
        {"hatch_air_gap", K::length, &SensorDesignerParameters::hatch_air_gap, nullptr},
        {"joystick_touchpad_type1_segments", K::count, nullptr,
         &SensorDesignerParameters::joystick_touchpad_type1_segments},
        {"joystick_touchpad_type2_center_diagonal", K::length,
         &SensorDesignerParameters::joystick_touchpad_type2_center_diagonal, nullptr},
        {"joystick_touchpad_type2_segments", K::count, nullptr,
         &SensorDesignerParameters::joystick_touchpad_type2_segments},
        {"mutual_button_rx_width", K::length_or_zero, &SensorDesignerParameters::mutual_button_rx_width, nullptr},
        {"mutual_button_rx_height", K::length_or_zero, &SensorDesignerParameters::mutual_button_rx_height, nullptr},
        {"mutual_button_tx_width", K::length_or_zero, &SensorDesignerParameters::mutual_button_tx_width, nullptr},
        {"mutual_button_x_wall", K::length_or_zero, &SensorDesignerParameters::mutual_button_x_wall, nullptr},
        {"mutual_button_y_wall", K::length_or_zero, &SensorDesignerParameters::mutual_button_y_wall, nullptr},
        {"mutual_button_y_trace", K::length_or_zero, &SensorDesignerParameters::mutual_button_y_trace, nullptr},
        {"mutual_button_airgap", K::length_or_zero, &SensorDesignerParameters::mutual_button_airgap, nullptr},
        {"mutual_button_no_prongs", K::count, nullptr, &SensorDesignerParameters::mutual_button_no_prongs},
        {"mutual_rud_slider_rx_width", K::length_or_zero, &SensorDesignerParameters::mutual_rud_slider_rx_width,
         nullptr},
        {"mutual_rud_slider_tx_width", K::length_or_zero, &SensorDesignerParameters::mutual_rud_slider_tx_width,
         nullptr},
        {"mutual_rud_slider_sensor_length", K::length_or_zero,
         &SensorDesignerParameters::mutual_rud_slider_sensor_length, nullptr},
        {"mutual_rud_slider_airgap", K::length_or_zero, &SensorDesignerParameters::mutual_rud_slider_airgap, nullptr},
        {"mutual_rud_slider_no_electrodes", K::count, nullptr,
         &SensorDesignerParameters::mutual_rud_slider_no_electrodes},
    };
    for (const Entry& e : table)
        if (key == e.key) {
            out.kind = e.kind;
            out.f = e.f ? &(p.*(e.f)) : nullptr;
            out.i = e.i ? &(p.*(e.i)) : nullptr;
            return true;
        }
    return false;
}

// A hatch of these dimensions stays within the cell limit.
bool hatch_bounded(const SensorDesignerParameters& p) {
    const float pitch = hatch_pitch(p);
    if (!(pitch > 0)) return false;
    const double cells = std::trunc(p.hatch_w / pitch) * std::trunc(p.hatch_h / pitch);
    return std::isfinite(cells) && cells <= kSensorMaxHatchCells;
}

}  // namespace

bool sensor_parameter_accepted(const SensorDesignerParameters& p, const std::string& key, double value) {
    SensorDesignerParameters copy = p;
    Param_ref ref{};
    if (!find_param(copy, key, ref) || !std::isfinite(value)) return false;
    switch (ref.kind) {
        case Param_kind::count:
            return value == std::trunc(value) && value >= 1 && value <= kSensorMaxCount;
        case Param_kind::length_or_zero:
            return value >= 0 && value <= std::numeric_limits<float>::max();
        case Param_kind::fill:
            if (!(value > 0 && value < 1.0)) return false;
            break;
        case Param_kind::length:
        case Param_kind::degrees:
            if (!(value > 0) || value > std::numeric_limits<float>::max()) return false;
            break;
    }
    // Two radii must fit into the shorter side: 10 x 6 takes a radius below 3.
    if (key == "square_sensor_r" && !(value < p.square_sensor_h / 2.0f && value < p.square_sensor_w / 2.0f))
        return false;
    // These four decide the pitch and with it the number of cells, so a change to one is judged
    // together with the other three, on the copy.
    if (key == "hatch_w" || key == "hatch_h" || key == "hatch_trace_w" || key == "hatch_fill") {
        *ref.f = static_cast<float>(value);
        return hatch_bounded(copy);
    }
    return true;
}

bool set_sensor_parameter(SensorDesignerParameters& p, const std::string& key, double shown, bool is_inches) {
    Param_ref ref{};
    if (!find_param(p, key, ref)) return false;
    double value = shown;
    // Inches are stored, so 25.4 mm shown becomes 1, and a fill of 40 percent becomes 0.4.
    if (ref.kind == Param_kind::length || ref.kind == Param_kind::length_or_zero) {
        if (!is_inches) value = shown / 25.4;
    } else if (ref.kind == Param_kind::fill) {
        value = shown / 100.0;
    }
    // Tested after the conversion and before the write, so a refused value leaves `p` as it was.
    if (!sensor_parameter_accepted(p, key, value)) return false;
    if (ref.i)
        *ref.i = static_cast<int32_t>(value);
    else
        *ref.f = static_cast<float>(value);
    return true;
}

bool regenerate_sensor(const SensorDesignerParameters& params, double dpi, Resize_Box& box) {
    const Polygon_list rings = build_sensor_polygons(params);
    if (!make_sensor_pattern(rings, dpi, box)) return false;
    // Kept only once the pattern exists. is_sensor is set after the copy, which would overwrite
    // it.
    box.sensor_parameters = params;
    box.sensor_parameters.is_sensor = true;
    // Only the hatch brings its own clearance; other types leave the box's value alone.
    if (params.sensor_type == 4) box.clearance = params.hatch_air_gap;
    return true;
}
