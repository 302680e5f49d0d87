// The round finger's distance as the walks need it on every step: a cheap lower bound from the
// bodies' boxes, the exact distance with its constant parts worked out beforehand, and the
// bound over a whole region.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "finger_probe.h"
#include "v3d.h"

// Distance from a point at (rho, c) in the half plane of a frustum standing at height 0 (radius rb
// there, rt at height H) to the body, for a point beyond one end and outside that end's rim:
// below the foot (`below`) or above the top. The nearest point is that rim unless the side leans
// out over this end (the body widens towards the other one): then a point of the side may lie
// nearer, the nearest of the side's segment in the half plane.
inline double frustum_rim_distance(double rho, double c, double rb, double rt, double H, bool below) {
    const double d = below ? std::sqrt((rho - rb) * (rho - rb) + c * c)
                           : std::sqrt((c - H) * (c - H) + (rho - rt) * (rho - rt));
    const double taper = rt - rb;
    if (below ? !(taper > 0) : !(taper < 0)) return d;
    const double u = std::clamp(((rho - rb) * taper + c * H) / (taper * taper + H * H), 0.0, 1.0);
    const double e = rho - rb - u * taper, f = c - u * H;
    return std::min(d, std::sqrt(e * e + f * f));
}

// A lower bound of what finger_body_distance answers at p, from the bodies' bounding boxes
// alone (a few operations instead of its roots), for the round finger whose bodies stand at
// its positions as given (no rotation; segment_touch_test uses those positions too); 0 for
// other fingers. Per body: beside it, the distance the function computes to a tapered side
// (along the side's normal) is at least the horizontal gap to the box times the cosine of the
// taper; above or below it, the distance to the end disc is at least the vertical gap. Also a
// lower bound of the true distance from p to every body, since the function never answers
// more than that. The bound changes by at most the walker's move in the max norm.
//
// Built once per run (the taper's cosine and the side's length take roots): the walk context
// carries the one of the solver it was made for (prepare_finger_gap).
struct Finger_Gap {
    const std::vector<V3d>* positions = nullptr;  // null: no bound
    double length = 0.0, reach = 0.0, slant = 0.0, glove = 0.0;
    // The finger's own capture distance, for every shape: the walk's shell, which keeps its
    // largest step, is cut to `capture_fraction` of the body's smallest half size next to the
    // finger. A walk back from far away carries a shell of tens of micrometres; taken at the
    // finger, that made the finger as much thicker for those walks (a 12.7 mm finger read the
    // plane's coupling to it 0.5 % high). A walk with a smaller shell keeps it.
    double capture = 0.0;
    double bottom_radius = 0.0, top_radius = 0.0, taper = 0.0, bottom_area_term = 0.0, side_norm = 1.0;
    // Squared radii a little inside the end discs: a point over the disc whose squared distance
    // from the axis lies below them is over the disc also by the rounded root.
    double bottom_inner_square = 0.0, top_inner_square = 0.0;
    // One position (nearly every finger): its bodies without the loop over the list.
    bool single = false;
    V3d only;
    // The largest coordinate of the bodies' boxes: with the walker's, it sets the rounding of
    // the bound (see region_floor).
    double scale = 0.0;
    // region_floor of each region of the world, by index, where the walk context worked them
    // out (prepare_finger_gap, which holds them); null otherwise.
    const double* region_floors = nullptr;
    size_t region_count = 0;

    Finger_Gap() = default;
    // `walked`: the walk meets the finger; without it only the capture distance is set (the
    // walk asks nothing else, and the roots below would cost every run without a finger).
    Finger_Gap(const Finger_Probe& fp, double capture_fraction, bool walked) {
        const double half_size = fp.touch_probe_type == 1
                                     ? std::min({fp.x_width, fp.y_width, static_cast<double>(fp.length)}) / 2.0
                                     : std::min({static_cast<double>(fp.diameter_bottom), static_cast<double>(fp.diameter_top),
                                                 static_cast<double>(fp.length)}) / 2.0;
        capture = capture_fraction * half_size;
        if (!walked || fp.touch_probe_type == 1 || fp.rotate_radius > 0) return;
        const double H = fp.length, rb = fp.diameter_bottom / 2.0, rt = fp.diameter_top / 2.0;
        const double k = H / std::sqrt((rt - rb) * (rt - rb) + H * H);
        if (!(k >= 0.0)) return;
        positions = &fp.positions;
        single = fp.positions.size() == 1;
        if (single) only = fp.positions[0];
        length = H;
        reach = std::max(rb, rt);
        slant = k;
        glove = fp.glove_thickness;
        bottom_radius = rb;
        top_radius = rt;
        taper = rt - rb;
        bottom_area_term = rb * H;
        side_norm = std::sqrt((rt - rb) * (rt - rb) + H * H);
        bottom_inner_square = rb * rb * (1.0 - 1e-12);
        top_inner_square = rt * rt * (1.0 - 1e-12);
        for (const V3d& P : fp.positions)
            scale = std::max({scale, std::abs(P.x), std::abs(P.y), std::abs(P.z) + H});
        scale += reach;
    }
    bool bounds() const { return positions != nullptr; }

    // Calls f for each body position.
    template <class F>
    [[gnu::always_inline]] void each_position(F&& f) const {
        if (single) {
            f(only);
        } else {
            for (const V3d& P : *positions) f(P);
        }
    }

    // finger_body_distance for the fingers this bound covers (bounds()), the same value bit for
    // bit: frustum_probe_distance's arithmetic with its constant parts worked out once instead of
    // on every call, and without the root over an end disc.
    [[gnu::always_inline]] double body_distance(const V3d& p, bool& inside) const {
        double clearance = 0.0;
        return body_distance(p, inside, clearance);
    }

    // body_distance and, from the same differences, the finger's clearance for a cube step (the
    // half side of a cube around p that no body meets, finger_clearance without a glove): the
    // short step loop asks both. Over or under an end disc the clearance is the vertical gap, the
    // distance itself.
    [[gnu::always_inline]] double body_distance(const V3d& p, bool& inside, double& clearance) const {
        double best = INFINITY;
        inside = false;
        clearance = INFINITY;
        const double H = length, rb = bottom_radius, rt = top_radius;
        each_position([&](const V3d& P) __attribute__((always_inline)) {
            const double c = p.z - P.z;
            const double dx = p.x - P.x, dy = p.y - P.y;
            const double r2 = dx * dx + dy * dy;
            double d, cl;
            if (c < 0 && r2 < bottom_inner_square) {
                d = -c;
                cl = d - glove;
            } else if (c > H && r2 < top_inner_square) {
                d = c - H;
                cl = d - glove;
            } else {
                const double vertical = std::max(P.z - p.z, p.z - P.z - length);
                const double across = std::max(std::abs(dx), std::abs(dy)) - reach;
                cl = std::max(vertical, across) - glove;
                const double rho = std::sqrt(r2);
                if (c < 0) {
                    d = rho < rb ? -c : frustum_rim_distance(rho, c, rb, rt, H, true);
                } else if (c > H) {
                    d = rho < rt ? c - H : frustum_rim_distance(rho, c, rb, rt, H, false);
                } else {
                    const double side = (c * taper - rho * H + bottom_area_term) / side_norm;
                    if (side > 0) {
                        inside = true;
                        d = std::min({H - c, c, side});
                    } else {
                        d = std::abs(side);
                    }
                }
            }
            best = std::min(best, d);
            clearance = std::min(clearance, cl);
        });
        return best;
    }

    // The bound alone; 0 without one.
    double operator()(const V3d& p) const {
        if (!positions) return 0.0;
        double gap = INFINITY;
        each_position([&](const V3d& P) __attribute__((always_inline)) {
            const double c = p.z - P.z;
            const double across = std::max(std::abs(p.x - P.x), std::abs(p.y - P.y)) - reach;
            const double along = c < 0 ? -c : (c > length ? c - length : 0.0);
            gap = std::min(gap, slant * std::max(across, along));
        });
        return gap;
    }

    // A value that the bound exceeds at every point of the closed box [lo, hi]: each such point
    // lies at least the boxes' distance in the max norm from the bodies' boxes. Taken off: a
    // margin far above the rounding of the bound (some thousand units in the last place of the
    // largest coordinate involved). 0 for a box that reaches to infinity or meets a body's box.
    double region_floor(const V3d& lo, const V3d& hi) const {
        double d = INFINITY;
        for (const V3d& P : *positions) {
            const double gx = std::max(P.x - reach - hi.x, lo.x - P.x - reach);
            const double gy = std::max(P.y - reach - hi.y, lo.y - P.y - reach);
            const double gz = std::max(P.z - hi.z, lo.z - P.z - length);
            d = std::min(d, std::max({gx, gy, gz}));
        }
        const double size = std::max({std::abs(lo.x), std::abs(lo.y), std::abs(lo.z), std::abs(hi.x), std::abs(hi.y),
                                      std::abs(hi.z)}) +
                            scale;
        const double floor = (slant * d - 1e-12) * (1.0 - 4e-9) - 0x1p-40 * size;
        return std::isfinite(floor) && floor > 0.0 ? floor : 0.0;
    }
};
