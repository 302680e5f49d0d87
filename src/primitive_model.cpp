/*
 * Geometry of a coil spring standing on the z axis: a wire wound along a helix and closed at each
 * end by a flat ring or an outward spiral. Distance queries find the nearest point of the wire's
 * centre line among the ends and the body, then subtract the wire radius. Sampling draws one part
 * of a grown surface by its share of the area and places a point there, while the drawing mesh
 * sweeps a six-cornered cross-section along the same centre line. Heights count from the underside
 * of the wire, so centre lines run from half a wire diameter up to the length less half a wire
 * diameter. Only set_plain_cylindrical and fit_spring_to_layer_thicknesses change the model; the
 * rest computes afresh from its parameters.
 */
#include "primitive_model.h"

#include <algorithm>
#include <cmath>

#include "walk_random.h"

namespace {

constexpr double pi = 3.141592653589793;
constexpr double two_pi = 2.0 * pi;
constexpr double four_pi_squared = 39.47841760435743;  // area of one turn: 4 pi^2 R r

// Centre line of a round coil of constant radius R, which starts at (R, 0, rw) and climbs p per
// turn, together with the query point P. Newton steps look for the angle where the distance to P
// is stationary.
struct Newton_Helix {
    double R, rw, p;
    V3d P;
    V3d at(double theta) const { return {R * std::cos(theta), R * std::sin(theta), rw + p * theta / two_pi}; }
    // Left squared because callers only compare these values, which saves a square root per
    // candidate.
    double squared(double theta) const {
        const V3d d = at(theta) - P;
        return V3d::dot(d, d);
    }
    // One Newton update of d/dtheta |H(theta) - P|^2 = 0.
    double step(double theta) const {
        const double s = std::sin(theta), c = std::cos(theta);
        const V3d h = at(theta) - P;
        const V3d d1(-R * s, R * c, p / two_pi);
        const V3d d2(-R * c, -R * s, 0.0);
        // g is half the first derivative of the squared distance and g1 half the second; the
        // factor 2 cancels in the quotient.
        const double g = V3d::dot(d1, h);
        const double g1 = V3d::dot(d2, h) + V3d::dot(d1, d1);
        // Without curvature there is no Newton step, so the angle stays as it is instead of being
        // divided by zero.
        if (g1 == 0.0) return theta;
        // The step can also settle on a maximum, so the caller must compare squared distances
        // afterwards.
        return theta - g / g1;
    }
};

}  // namespace

// Adds up the area of a tube of radius t along a flat spiral that starts at radius a, widens by b
// and has pitch c. Each term is a sixteenth of a turn at its own radius: a = 1, b = c = 0.5 gives
// 16 terms with r from 1 to 1.46875. A width of zero gives no area.
double spiral_area(double a, double b, double c, double t) {
    double sum = 0.0;
    const double step = c / 16.0;
    // A zero or NaN pitch ends here; with a zero step the loop below would never finish.
    if (!(step > 0.0)) return 0.0;
    for (double r = a; r < a + b; r += step) sum += four_pi_squared * r * t / 16.0;
    return sum;
}

// Walks round a square of side D centred on the axis, one side per quarter turn, starting at the
// middle of the +x side. Position is linear along the side, so theta is not the polar angle: t =
// 0.125 gives (D/2, D/4).
V3d square_path_point(double theta, double D) {
    double t = theta / pi;
    // The range starts at a corner, so each branch below covers one whole side. A full turn, t =
    // 2, has floor(2.25 / 2) = 1 taken off twice and comes back to 0.
    t = t - 2.0 * std::floor((t + 0.25) / 2.0);  // into [-0.25, 1.75)
    if (t < 0.25) return {D / 2, 2 * t * D, 0.0};
    if (t < 0.75) return {(t - 0.5) * (-2 * D), D / 2, 0.0};
    if (t < 1.25) return {-D / 2, (t - 1) * (-2 * D), 0.0};
    return {(t - 1.5) * (2 * D), -D / 2, 0.0};
}

// Switching on forces the other shape options to the plain form. Switching off only clears the
// flag; the earlier options are not restored.
void Primitive_Model::set_plain_cylindrical(bool value) {
    plain_cylindrical = value;
    if (value) {
        same_diameter = true;
        middle_diameter_enabled = false;
        square = false;
        spiral_on_top = false;
        spiral_on_bottom = false;
    }
}

// s runs from 0 at the lowest wire centre to 1 at the highest. With diameters 2, 4 and 3 and the
// middle at 0.25, s = 0.125 gives 3 and s = 0.625 gives 4 - 1 * 0.375 / 0.75 = 3.5.
double Primitive_Model::diameter_at_fraction(double s) const {
    if (same_diameter) return diameter_bottom;
    if (middle_diameter_enabled) {
        const double f = middle_fraction;
        // A middle placed at fraction 0 or 1 leaves one segment without height; the conditions
        // here and on the next return avoid dividing by it.
        if (s <= f) return f > 0 ? diameter_bottom + (middle_diameter - diameter_bottom) * s / f : middle_diameter;
        return f < 1 ? middle_diameter + (diameter_top - middle_diameter) * (s - f) / (1 - f) : diameter_top;
    }
    // s is not clamped, so a value outside 0 to 1 extrapolates the taper.
    return diameter_bottom + (diameter_top - diameter_bottom) * s;
}

// D is the diameter of a round spring but the side length of a square one.
V3d Primitive_Model::path_point(double theta, double D, double z) const {
    if (square) {
        V3d q = square_path_point(theta, D);
        q.z = z;
        return q;
    }
    return {D / 2 * std::cos(theta), D / 2 * std::sin(theta), z};
}

// Height-weighted mean of the diameter: each linear segment contributes the average of its two
// ends. Diameters 2, 4 and 3 with the middle at 0.25 give 3 * 0.25 + 3.5 * 0.75 = 3.375.
static double mean_diameter(const Primitive_Model& s) {
    if (s.same_diameter) return s.diameter_bottom;
    if (s.middle_diameter_enabled) {
        const double f = s.middle_fraction;
        return (s.diameter_bottom + s.middle_diameter) / 2 * f + (s.diameter_top + s.middle_diameter) / 2 * (1 - f);
    }
    return (s.diameter_bottom + s.diameter_top) / 2;
}

// Area of one mean turn times the number of turns, plus one closed ring for each end. Mean
// diameter 2, wire 0.2, pitch 0.5 and length 5 count as 10 + 2 turns of about 3.95 each.
double Primitive_Model::get_surface_area() const {
    const double b = four_pi_squared * (mean_diameter(*this) / 2) * (wire_diameter / 2);
    return (length / distance_per_revolution) * b + 2 * b;
}

// Area of the surface lying d outside the wire. The tube radius and the turn radius both grow by
// d, and an end with a spiral swaps its ring area for spiral_area.
double Primitive_Model::get_grown_surface_area(double d) const {
    const double p = distance_per_revolution;
    const double f = wire_diameter / 2 + d;
    const double g = four_pi_squared * (mean_diameter(*this) / 2 + d) * f;
    const double body = (length - 2 * wire_diameter) / p * g;
    const double bottom = spiral_on_bottom ? spiral_area(diameter_bottom / 2 + d, spiral_on_bottom_size, p, f) : g;
    const double top = spiral_on_top ? spiral_area(top_diameter() / 2 + d, spiral_on_top_size, p, f) : g;
    return bottom + body + top;
}

// Distance from P to an upright cylinder of radius c between heights 0 and length, and 0 inside
// it. It costs at most one square root and no search along the wire.
double Primitive_Model::bounding_distance(const V3d& P) const {
    const double rw = wire_diameter / 2;
    double c = diameter_bottom / 2 + rw;
    if (!same_diameter) {
        if (diameter_top > diameter_bottom) c = diameter_top / 2 + rw;
        if (middle_diameter_enabled && middle_diameter > diameter_bottom && middle_diameter > diameter_top)
            c = middle_diameter / 2 + rw;
        if (spiral_on_top) c = std::max(c, diameter_top + spiral_on_top_size);
        if (spiral_on_bottom) c = std::max(c, diameter_bottom + spiral_on_bottom_size);
    }
    const double rho2 = P.x * P.x + P.y * P.y;
    const double e = std::sqrt(rho2) - c;
    const bool within = rho2 <= c * c;
    if (P.z >= 0 && P.z <= length) return within ? 0.0 : e;
    // Beyond the rim the larger of the two gaps is taken rather than the diagonal, so the result
    // never exceeds the distance to the cylinder: gaps of 2 and 3 give 3, not 3.61.
    if (P.z > length) return within ? P.z - length : std::max(P.z - length, e);
    return within ? -P.z : std::max(-P.z, e);
}

// Nearest point of a flat spiral (at height z_s, inner radius r0, outer radius r_out, arms crossing
// the direction phi at r0 + frac * p + k * p) to P; returns the squared distance.
static double nearest_on_spiral(const V3d& P, double z_s, double r0, double r_out, double frac, double p,
                                double end_angle, V3d& nearest) {
    const double rho = std::sqrt(P.x * P.x + P.y * P.y);
    // Only arm crossings in P's own direction are tried, which reduces the search to comparing
    // radii.
    const double phi = std::atan2(P.y, P.x);
    const double c = std::cos(phi), s = std::sin(phi);
    double best_h = 1e300;
    // Stays the answer if no crossing lies inside r_out.
    double best_r = r0;
    // The innermost arm crossing may lie less than one pitch from r0.
    double r = r0 + frac * p;
    while (r - p >= r0) r -= p;
    for (; r < r_out; r += p) {
        const double h = std::fabs(rho - r);
        if (h < best_h) {
            best_h = h;
            best_r = r;
        }
    }
    nearest = V3d(best_r * c, best_r * s, z_s);
    // The spiral's two tips need their own check, since the wire stops there. Callers make r_out -
    // r0 a whole number of pitches, so both tips lie at the same angle.
    const double ec = std::cos(end_angle), es = std::sin(end_angle);
    for (double re : {r0, r_out}) {
        const V3d e(re * ec, re * es, z_s);
        const double h = std::sqrt((P.x - e.x) * (P.x - e.x) + (P.y - e.y) * (P.y - e.y));
        if (h < best_h) {
            best_h = h;
            nearest = e;
        }
    }
    // All candidates share the height z_s, so comparing the in-plane distance was enough and the
    // height enters only here.
    return (P.z - z_s) * (P.z - z_s) + best_h * best_h;
}

// The eight-round halving search for the nearest centre-line point of a segment whose diameter
// changes linearly from D0 at z0 to D1 at z1.
static V3d nearest_on_tapered_path(const Primitive_Model& s, const V3d& P, double z0, double z1, double D0,
                                   double D1) {
    const double rw = s.wire_diameter / 2;
    const double p = s.distance_per_revolution;
    // The angle is counted from rw, not from z0, so two segments that share an end height and
    // diameter meet in the same point. The clamp needs z0 <= z1.
    auto point_at = [&](double h) {
        h = std::clamp(h, z0, z1);
        const double f = z1 > z0 ? (h - z0) / (z1 - z0) : 0.0;
        const double D = D0 + (D1 - D0) * f;
        return s.path_point(two_pi * (h - rw) / p, D, h);
    };
    double h = P.z;
    // Each round moves up or down by the current step and halves it. Starting at a quarter pitch,
    // the search reaches just under half a turn either way from P's height, and its last move is p
    // / 512.
    double step = p / 4;
    for (int round = 0; round < 8; ++round) {
        const V3d a = point_at(h - step) - P;
        const V3d b = point_at(h + step) - P;
        h = V3d::dot(a, a) < V3d::dot(b, b) ? std::clamp(h - step, z0, z1) : std::clamp(h + step, z0, z1);
        step *= 0.5;
    }
    return point_at(h);
}

// Distance from P to the wire's surface, negative inside the wire, with the direction from the
// nearest centre-line point towards P. End ring, spirals and body are tried in turn, each
// replacing the result so far when it is nearer.
Spring_Distance Primitive_Model::signed_distance(const V3d& P) const {
    const double rw = wire_diameter / 2;
    const double L = length;
    const double p = distance_per_revolution;
    const double x = P.x, y = P.y, z = P.z;

    // End candidate: a ring, or a far value when both ends are spirals.
    V3d V(0, 0, 1);
    double D = 100000.0;
    if (!(spiral_on_top && spiral_on_bottom)) {
        double R, dz;
        // Without a top spiral, the upper half of the spring measures against the top ring.
        if (!spiral_on_top && z > L / 2) {
            R = top_diameter() / 2;
            dz = z - (L - rw);
        } else if (spiral_on_top || !spiral_on_bottom) {
            // With a spiral on top only, the bottom ring is the ring candidate at every height.
            R = diameter_bottom / 2;
            dz = z - rw;
        } else {
            R = diameter_bottom / 2;
            dz = 0.0;
        }
        const double rho = std::sqrt(x * x + y * y);
        // On the axis every point of the ring is equally near, so the +x direction stands in for
        // the undefined one.
        const double ux = rho > 0 ? x / rho : 1.0, uy = rho > 0 ? y / rho : 0.0;
        V = V3d(x - R * ux, y - R * uy, dz);
        D = V.length() - rw;
    }

    if (spiral_on_bottom) {
        const double r0 = diameter_bottom / 2;
        // The spiral is rounded to whole turns, always at least one: size 1.2 at pitch 0.5 gives
        // trunc(2.4) + 1 = 3 turns. build_spring_mesh uses the same rule.
        const double r_out = r0 + (std::trunc(spiral_on_bottom_size / p) + 1) * p;
        const double phi = std::atan2(y, x);
        V3d nearest;
        // The bottom spiral widens as the angle falls, hence the minus sign on phi. The fraction
        // runs from 0.5 to 1.5, and nearest_on_spiral folds values from 1 upwards back by a pitch.
        const double d2 = nearest_on_spiral(P, rw, r0, r_out, (two_pi - phi) / two_pi, p, 0.0, nearest);
        const double cand = std::sqrt(d2) - rw;
        if (cand < D) {
            D = cand;
            V = P - nearest;
        }
    }
    if (spiral_on_top) {
        const double r0 = top_diameter() / 2;
        const double r_out = r0 + (std::trunc(spiral_on_top_size / p) + 1) * p;
        // Angle the helix has reached at its highest wire centre; the top spiral carries on from
        // there, widening as the angle rises.
        const double end_angle = two_pi * (L - wire_diameter) / p;
        const double phi = std::atan2(y, x);
        double frac = std::fmod(phi - end_angle, two_pi) / two_pi;
        // fmod keeps the sign of its first argument: a difference of -2.5 pi leaves -0.25, which
        // becomes 0.75 of a pitch.
        if (frac < 0) frac += 1.0;
        V3d nearest;
        const double d2 = nearest_on_spiral(P, L - rw, r0, r_out, frac, p, end_angle, nearest);
        const double cand = std::sqrt(d2) - rw;
        if (cand < D) {
            D = cand;
            V = P - nearest;
        }
    }

    // The body competes only between the lowest and highest wire centres; elsewhere the ends
    // answer. This condition also guarantees the ordered height range that the clamps in
    // nearest_on_tapered_path need.
    if (z >= rw && z <= L - rw) {
        bool found = false;
        V3d C;
        if (same_diameter && !square) {
            const Newton_Helix helix{diameter_bottom / 2, rw, p, P};
            const double theta0 = two_pi * (z - rw) / p;
            // From the axis every point of the helix has the same horizontal distance R, so the
            // one at P's own height is exactly the nearest.
            if (x == 0.0 && y == 0.0) {
                C = helix.at(theta0);
                found = true;
            } else {
                // The centre-line point at the query's own height always competes, so points
                // near the axis, where the Newton steps overshoot the window, keep a candidate.
                double best = helix.squared(theta0);
                C = helix.at(theta0);
                found = true;
                // A fourth start at the point's own azimuth: the nearest centre-line point of a
                // point between two turns lies there, close to the window's edge.
                const double azimuth = theta0 + std::remainder(std::atan2(y, x) - theta0, two_pi);
                for (int k = 0; k < 4; ++k) {
                    // The three spread starts lie at theta0 - 3.14, theta0 - 0.97 and theta0 +
                    // 1.19.
                    double theta = k < 3 ? theta0 - pi + k * two_pi / 2.9 : azimuth;
                    if (k == 3) {
                        // The azimuth point competes before any step is taken, because its steps
                        // may leave the window and be dropped.
                        const double d2 = helix.squared(theta);
                        if (d2 < best) {
                            best = d2;
                            C = helix.at(theta);
                        }
                    }
                    bool inside_window = true;
                    for (int n = 0; n < 3; ++n) {
                        theta = helix.step(theta);
                        // Half a turn either way is enough: the azimuth point has the smallest
                        // radial gap and is at most p / 2 off in height, so nothing outside the
                        // window can beat it. The negated form also rejects a NaN angle.
                        if (!(theta >= theta0 - pi && theta <= theta0 + pi)) {
                            inside_window = false;
                            break;
                        }
                    }
                    if (!inside_window) continue;
                    const double d2 = helix.squared(theta);
                    if (d2 < best) {
                        best = d2;
                        C = helix.at(theta);
                        found = true;
                    }
                }
            }
        } else if (middle_diameter_enabled && !same_diameter) {
            // Height at which the wire has its middle diameter. The taper changes slope there, so
            // the two segments are searched separately and the nearer result kept.
            const double zm = rw + middle_fraction * (L - wire_diameter);
            const V3d a = nearest_on_tapered_path(*this, P, rw, zm, diameter_bottom, middle_diameter);
            const V3d b = nearest_on_tapered_path(*this, P, zm, L - rw, middle_diameter, diameter_top);
            C = V3d::dot(a - P, a - P) <= V3d::dot(b - P, b - P) ? a : b;
            found = true;
        } else {
            // Serves the straight taper and also the square spring of constant width, for which
            // Newton_Helix does not hold.
            C = nearest_on_tapered_path(*this, P, rw, L - rw, diameter_bottom, top_diameter());
            found = true;
        }
        if (found) {
            const V3d Vb = P - C;
            const double Db = Vb.length() - rw;
            // Compared by magnitude, so depth inside the wire counts like distance outside it; a
            // tie goes to the body.
            if (std::fabs(Db) <= std::fabs(D)) return {V3d::normalized(Vb), Db};
        }
    }
    return {V3d::normalized(V), D};
}

double Primitive_Model::surface_distance(const V3d& p) const { return std::fabs(signed_distance(p).distance); }

// Only the distance loses its sign: inside the wire the direction still points outwards from the
// centre line.
Spring_Distance Primitive_Model::surface_normal(const V3d& p) const {
    Spring_Distance s = signed_distance(p);
    s.distance = std::fabs(s.distance);
    return s;
}

// Draws a point on the surface lying d outside the wire, with its outward normal. psi is the angle
// around the wire and alpha the angle around the spring's axis. distance_out reports the d really
// used, which may be smaller than the one asked for.
void Primitive_Model::sample_surface_point(double d, V3d& point_out, V3d& normal_out, double& distance_out,
                                           Walk_Random_State& random_state) const {
    const double w = wire_diameter, p = distance_per_revolution, L = length;
    const double rw = w / 2;
    const double gap = (p - w) / 2;
    // Beyond half the gap between turns the grown tubes would overlap, so d is cut back: pitch 0.5
    // and wire 0.2 limit it to 0.15. Turns that touch leave no usable gap and keep d.
    if (gap < d && gap > 1e-8) d = gap;
    const double f = rw + d;
    const double Rb = diameter_bottom / 2;
    const double Lb = L - w;
    const double turns = Lb / p;
    const double Ab = four_pi_squared * Rb * f;
    const double At = four_pi_squared * (diameter_top / 2) * f;
    double Abody;
    if (same_diameter) Abody = turns * Ab;
    else if (middle_diameter_enabled) {
        const double Am = four_pi_squared * (middle_diameter / 2) * f;
        const double m = middle_fraction;
        // Tube area is proportional to the turn's radius, so each tapered segment counts with the
        // mean of its end areas, weighted by its share of the height.
        Abody = turns * ((Am + At) * (1 - m) / 2 + (Am + Ab) * m / 2);
    } else Abody = turns * (Ab + At) / 2;
    const double top_r = top_diameter() / 2;
    const double bottom_end = spiral_on_bottom ? spiral_area(Rb + d, spiral_on_bottom_size, p, f) : Ab;
    const double top_end = spiral_on_top ? spiral_area(top_r + d, spiral_on_top_size, p, f) : (same_diameter ? Ab : At);
    const double Aends = bottom_end + top_end;

    double psi;
    for (;;) {
        psi = two_pi * random_state.next_uniform();
        const double v = random_state.next_uniform();
        // The outer side of a bent tube has more area than the inner side, so psi is accepted in
        // proportion to its distance from the axis. With Rb = 1 and f = 0.2 the outermost angle
        // always passes and the innermost with 0.8 / 1.2, about 0.67.
        if (v <= (f * std::cos(psi) + Rb) / (Rb + f)) break;
    }
    // One random number picks the part, in the order bottom end, top end, body, and what remains
    // of it gives the position along that part.
    const double t = random_state.next_uniform() * (Aends + Abody);
    double alpha, radius, z;
    if (t < bottom_end) {
        z = rw + f * std::sin(psi);
        if (spiral_on_bottom) {
            const double q = t / bottom_end, n = spiral_on_bottom_size / p;
            // Turns backwards while the radius grows by p per turn, as the bottom spiral does in
            // signed_distance.
            alpha = -two_pi * n * q;
            radius = q * n * p + Rb + f * std::cos(psi);
        } else {
            alpha = two_pi * t / bottom_end;
            radius = Rb + f * std::cos(psi);
        }
    } else if (t < Aends) {
        z = (L - rw) + f * std::sin(psi);
        if (spiral_on_top) {
            const double q = (t - bottom_end) / top_end, n = spiral_on_top_size / p;
            // Starts at the angle where the helix ends, so the spiral joins the body.
            alpha = two_pi * (L - w) / p + two_pi * n * q;
            radius = q * n * p + top_r + f * std::cos(psi);
        } else {
            alpha = two_pi * (t - bottom_end) / top_end;
            radius = top_r + f * std::cos(psi);
        }
    } else {
        const double q = (t - Aends) / Abody;
        // Height, angle and diameter all follow from the same q, which keeps the point on the
        // coil.
        const double D = diameter_at_fraction(q);
        z = rw + Lb * q + f * std::sin(psi);
        alpha = two_pi * q * Lb / p;
        radius = D / 2 + f * std::cos(psi);
    }
    point_out = V3d(radius * std::cos(alpha), radius * std::sin(alpha), z);
    // Direction from the wire's centre to the point within the upright plane through the axis; the
    // slope of the helix is left out.
    normal_out = V3d::normalized(V3d(std::cos(alpha) * std::cos(psi), std::sin(alpha) * std::cos(psi), std::sin(psi)));
    distance_out = d;
}

// ---- drawing mesh and placement -------------------------------------------------------------

namespace {

using Ring = std::array<V3d, 6>;

// Six corners of the wire's cross-section in the upright plane at angle alpha, where corner 0 is
// the outermost and corner 3 the innermost. On a square spring each corner follows its own square
// of side 2 * m.
Ring place_ring(const Primitive_Model& s, double R, double z, double alpha) {
    const double r = s.wire_diameter / 2;
    Ring ring;
    for (int k = 0; k < 6; ++k) {
        const double a = k * pi / 3;
        const double u = r * std::cos(a), v = r * std::sin(a);
        const double m = R + u;
        if (s.square) {
            V3d q = square_path_point(alpha, 2 * m);
            ring[k] = V3d(q.x, q.y, z + v);
        } else {
            ring[k] = V3d(m * std::cos(alpha), m * std::sin(alpha), z + v);
        }
    }
    return ring;
}

// Joins two rings with two triangles per side, 36 vertices in all. Corners must correspond by
// index and the vertex order must stay the same throughout, since build_spring_normals takes the
// normal's direction from it.
void stitch(std::vector<Float3>& mesh, const Ring& A, const Ring& B) {
    auto f3 = [](const V3d& v) { return Float3{float(v.x), float(v.y), float(v.z)}; };
    for (int i = 0; i < 6; ++i) {
        const int j = (i + 1) % 6;
        mesh.push_back(f3(A[i]));
        mesh.push_back(f3(B[i]));
        mesh.push_back(f3(B[j]));
        mesh.push_back(f3(B[j]));
        mesh.push_back(f3(A[j]));
        mesh.push_back(f3(A[i]));
    }
}

}  // namespace

// Returns a plain triangle list, three vertices each, with 16 rings per turn: bottom end first,
// then body, then top end.
std::vector<Float3> build_spring_mesh(const Primitive_Model& s) {
    std::vector<Float3> mesh;
    const double w = s.wire_diameter, p = s.distance_per_revolution, L = s.length;
    const double Rb = s.diameter_bottom / 2, Rt = s.top_diameter() / 2;
    constexpr double angle_step = 0.39269908169872414;  // pi / 8
    const double dz = p / 16;
    // With a zero pitch the height would never advance and the body loop would not end.
    if (!(dz > 0.0)) return mesh;
    // A pitch far below the spring's length or spiral (a damaged or unset model) would ask for
    // billions of rings and never finish drawing: such a spring has no mesh.
    constexpr double most_rings = 1e6;
    const double spiral_rings = s.spiral_on_bottom ? (s.spiral_on_bottom_size / p + 2) * 16 : 0.0;
    // Written as a negated comparison so that a NaN parameter also gives an empty mesh.
    if (!((L - w) / dz + spiral_rings < most_rings)) return mesh;
    double z = w / 2;
    double alpha = s.start_angle;
    const Ring first = place_ring(s, Rb, z, alpha);

    Ring previous = first;
    if (s.spiral_on_bottom) {
        const double end = Rb + (std::trunc(s.spiral_on_bottom_size / p) + 1) * p;
        int k = 0;
        // The first ring coincides with the starting one, so its triangles have no area and their
        // normals are zero.
        for (double g = Rb; g < end; g += dz, ++k) {
            const Ring ring = place_ring(s, g, z, alpha - k * angle_step);
            stitch(mesh, previous, ring);
            previous = ring;
        }
    } else {
        // Sixteen steps of pi / 8 close the ring where it began.
        for (int k = 1; k <= 16; ++k) {
            const Ring ring = place_ring(s, Rb, z, alpha + k * two_pi / 16);
            stitch(mesh, previous, ring);
            previous = ring;
        }
    }

    // The body starts again from the first ring, not from where the bottom end stopped.
    previous = first;
    while (z < L - w / 2) {
        z += dz;
        alpha += angle_step;
        // The last step can pass the highest wire centre by less than dz, so the fraction is
        // clamped to keep the diameter within the taper.
        const double fraction = L > w ? std::clamp((z - w / 2) / (L - w), 0.0, 1.0) : 0.0;
        const Ring ring = place_ring(s, s.diameter_at_fraction(fraction) / 2, z, alpha);
        stitch(mesh, previous, ring);
        previous = ring;
    }

    // Continues from the height, angle and ring the body loop left behind, so it has to come after
    // it.
    if (s.spiral_on_top) {
        const double end = Rt + (std::trunc(s.spiral_on_top_size / p) + 1) * p;
        int k = 0;
        for (double g = Rt; g < end; g += dz, ++k) {
            const Ring ring = place_ring(s, g, z, alpha + k * angle_step);
            stitch(mesh, previous, ring);
            previous = ring;
        }
    } else {
        for (int k = 1; k <= 16; ++k) {
            const Ring ring = place_ring(s, Rt, z, alpha + k * two_pi / 16);
            stitch(mesh, previous, ring);
            previous = ring;
        }
    }
    return mesh;
}

// One normal per triangle from the cross product of two edges. It is not scaled to unit length:
// its length is twice the triangle's area.
std::vector<Float3> build_spring_normals(const std::vector<Float3>& mesh) {
    std::vector<Float3> normals;
    normals.reserve(mesh.size() / 3);
    for (size_t t = 0; t + 2 < mesh.size(); t += 3) {
        const Float3 &A = mesh[t], &B = mesh[t + 1], &C = mesh[t + 2];
        const float u[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]};
        const float v[3] = {C[0] - A[0], C[1] - A[1], C[2] - A[2]};
        normals.push_back({u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]});
    }
    return normals;
}

std::vector<Float2> build_spring_shades(const Primitive_Model& spring) {
    const std::vector<Float3> normals = build_spring_normals(build_spring_mesh(spring));
    std::vector<Float2> shades;
    shades.reserve(normals.size() * 3);
    for (const Float3& n : normals) {
        // Brightness from a light along +x and +z, shifted so that a zero normal gives 0.75.
        const float s = (0.70710677f * n[0] + 0.0f * n[1] + 0.70710677f * n[2] + 3.0f) * 0.25f;
        // The shade is repeated for the triangle's three corners, so shades and mesh vertices
        // match index for index.
        for (int k = 0; k < 3; ++k) shades.push_back({s, std::fabs(s)});
    }
    return shades;
}

// Clamps the spring's two layer indices in place and returns the height of its foot and its
// length. The layers may come in either order, and the upper one is not counted: thicknesses 1, 2,
// 3, 4 with layers 3 and 1 give height 1 and length 2 + 3 = 5.
std::pair<double, double> fit_spring_to_layer_thicknesses(Primitive_Model& spring,
                                                          const std::vector<double>& thicknesses) {
    const uint64_t n = thicknesses.size();
    if (n == 0) {
        spring.spring_from_layer = 0;
        spring.spring_to_layer = 0;
        return {0.0, 0.0};
    }
    auto clamp_index = [n](int64_t index) {
        // A negative index turns into a huge unsigned number and so ends at the last layer, not at
        // layer 0.
        const uint64_t u = static_cast<uint64_t>(index);
        return static_cast<int64_t>(u >= n ? n - 1 : u);
    };
    spring.spring_from_layer = clamp_index(spring.spring_from_layer);
    spring.spring_to_layer = clamp_index(spring.spring_to_layer);
    const auto lo = static_cast<size_t>(std::min(spring.spring_from_layer, spring.spring_to_layer));
    const auto hi = static_cast<size_t>(std::max(spring.spring_from_layer, spring.spring_to_layer));
    double z = 0.0, length = 0.0;
    for (size_t i = 0; i < lo; ++i) z += thicknesses[i];
    for (size_t i = lo; i < hi; ++i) length += thicknesses[i];
    return {z, length};
}

// Exact comparison without tolerance. length and start_angle are not compared, so springs that
// differ only there count as the same.
bool same_spring_parameters(const Primitive_Model& a, const Primitive_Model& b) {
    return a.diameter_bottom == b.diameter_bottom && a.diameter_top == b.diameter_top &&
           a.same_diameter == b.same_diameter && a.middle_diameter_enabled == b.middle_diameter_enabled &&
           a.middle_fraction == b.middle_fraction && a.middle_diameter == b.middle_diameter &&
           a.distance_per_revolution == b.distance_per_revolution && a.wire_diameter == b.wire_diameter &&
           a.spring_from_layer == b.spring_from_layer && a.spring_to_layer == b.spring_to_layer &&
           a.plain_cylindrical == b.plain_cylindrical && a.square == b.square &&
           a.spiral_on_top == b.spiral_on_top && a.spiral_on_bottom == b.spiral_on_bottom &&
           a.spiral_on_top_size == b.spiral_on_top_size && a.spiral_on_bottom_size == b.spiral_on_bottom_size;
}
