/*
 * Holds the geometry of the finger probe: a frustum standing on its foot or, for touch_probe_type
 * 1, a box whose top may be shifted sideways. The same body is repeated at each position, with
 * axis_of turning a position into the body's actual axis. Area and sampling work on the body grown
 * by a distance d, while distance_and_normal works on the gloved frustum itself. Lengths are held
 * in inches. The queries do not check their input, so validate has to run before them.
 */
#include "finger_probe.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "results_export.h"
#include "walk_random.h"

namespace {
constexpr double pi = 3.141592653589793;
}

// With a positive rotate_radius the axis lies on a circle of that radius around p, at rotate_angle
// in degrees: radius 2 and angle 90 move it by 2 along y. Otherwise it passes through p.
void Finger_Probe::axis_of(const V3d& p, double& cx, double& cy) const {
    if (rotate_radius > 0) {
        const double theta = rotate_angle * pi / 180;
        cx = p.x + rotate_radius * std::cos(theta);
        cy = p.y + rotate_radius * std::sin(theta);
    } else {
        cx = p.x;
        cy = p.y;
    }
}

void Finger_Probe::validate() const {
    // The finiteness test is needed besides v > 0, which infinity would pass.
    auto positive = [](double v) { return std::isfinite(v) && v > 0; };
    if (!positive(diameter_bottom) || !positive(diameter_top))
        throw std::invalid_argument("The finger diameters must be positive.");
    if (!positive(length)) throw std::invalid_argument("The finger length must be positive.");
    if (!std::isfinite(glove_thickness) || glove_thickness < 0)
        throw std::invalid_argument("The glove thickness must not be negative.");
    if (positions.empty() || positions.size() > max_positions)
        throw std::invalid_argument("A finger probe has between 1 and 64 fingers.");
}

double Finger_Probe::get_surface_area(double d) const {
    const double L = length, g = glove_thickness;
    if (touch_probe_type == 1) {
        const V3d a(x_width + 2 * d, 0, -d), b(0, y_width + 2 * d, -d), c(x_offset_top, y_offset_top, L + d);
        // Opposite faces are equal, so three cross products of the edges, doubled, cover all six.
        return 2 * (V3d::cross(a, b).length() + V3d::cross(a, c).length() + V3d::cross(b, c).length());
    }
    // With glove_beneath_finger set, the glove does not widen the radii, though it still adds to
    // the height at both ends.
    const double s = glove_beneath_finger ? 0.0 : g;
    const double rb = diameter_bottom / 2.0 + s + d, rt = diameter_top / 2.0 + s + d;
    const double h = L + 2 * g + 2 * d;
    // Side area plus both end discs: radii of 1 and a height of 2 give 4 pi + 2 pi. The sum over
    // the fingers ignores any overlap between them.
    const double one = pi * (rb + rt) * std::sqrt((rb - rt) * (rb - rt) + h * h) + pi * (rb * rb + rt * rt);
    return static_cast<double>(positions.size()) * one;
}

// Describes the first finger only, or one at the origin if there is none. x and y are those of the
// axis after rotation, and the permittivity, having no length unit, is not scaled.
std::vector<std::pair<std::string, std::string>> Finger_Probe::get_parameter_table(bool in_inches) const {
    const double k = in_inches ? 1.0 : 25.4;
    const V3d p = positions.empty() ? V3d(0, 0, 0) : positions.front();
    double cx, cy;
    axis_of(p, cx, cy);
    auto text = [](double v) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%f", round_to_float_digits(v));
        return std::string(buffer);
    };
    return {{"position.x", text(cx * k)},
            {"position.y", text(cy * k)},
            {"distance from top layer", text(p.z * k)},
            {"length", text(length * k)},
            {"diameter bottom", text(diameter_bottom * k)},
            {"diameter top", text(diameter_top * k)},
            {"glove thickness", text(glove_thickness * k)},
            {"glove permittivity", text(glove_permittivity)}};
}

// Returns only the unit direction from the point towards the nearest finger's surface; the
// distance h serves to choose among the fingers. Inside a body the direction points outwards to
// the closest face. Without positions the result is the zero vector.
V3d Finger_Probe::distance_and_normal(const V3d& point) const {
    V3d result(0, 0, 0);
    double best = 1.7976931348623157e308;
    const double L = length, g = glove_thickness;
    const double s = glove_beneath_finger ? 0.0 : g;
    const double H = L + 2 * g;
    const double rb = diameter_bottom / 2.0 + s, rt = diameter_top / 2.0 + s;
    const double u = rt - rb;
    // Side slope as a unit (C, w) pair; finite for any taper.
    const double slant = std::sqrt(H * H + u * u);
    // C and w are the cosine and sine of the side's tilt: H = 4 and u = 3 give 0.8 and 0.6. The
    // fallback avoids dividing by zero for a body without height or taper.
    const double w = slant > 0 ? u / slant : 0.0, C = slant > 0 ? H / slant : 1.0;
    for (const V3d& p : positions) {
        double cx, cy;
        axis_of(p, cx, cy);
        const double dx = point.x - cx, dy = point.y - cy, dz = point.z - p.z;
        const double r = std::sqrt(dx * dx + dy * dy);
        const V3d uxy = V3d::normalized(V3d(dx, dy, 0));
        double h;
        V3d direction;
        if (dz < -g) {
            const double R = diameter_bottom / 2.0 + g;
            if (r < R) {
                h = -(dz + g);
                direction = V3d(0, 0, 1);
            } else {
                h = r - R;
                direction = -V3d::normalized(V3d(h * uxy.x, h * uxy.y, dz + g));
            }
        } else if (dz > L + g) {
            h = dz - L - g;
            direction = V3d(0, 0, -1);
        } else {
            // q is H times the amount by which the side's radius at this height exceeds r, so it
            // is positive inside, and dividing by slant gives the distance at right angles to the
            // side. A cylinder of radius 1 and length 2 without glove gives q = -4 at r = 3, hence
            // h = 2.
            const double q = (L + g) * rb + u * dz - r * H + g * rt;
            h = slant > 0 ? std::fabs(q) / slant : 0.0;
            const V3d n(-uxy.x * C, -uxy.y * C, w);
            if (q <= 0) {
                direction = n;
            } else {
                direction = -n;
                // Inside, the foot and the top may be closer than the side, so the smallest of the
                // three distances decides.
                if (h > dz + g) {
                    direction = V3d(0, 0, -1);
                    h = dz + g;
                }
                if (h > L + g - dz) {
                    direction = V3d(0, 0, 1);
                    h = L + g - dz;
                }
            }
        }
        if (h < best) {
            result = direction;
            best = h;
        }
    }
    return result;
}

// Draws a point on the surface of one finger grown by d, together with the outward unit normal
// there. The face is chosen in proportion to its area and the finger with equal chance. The order
// and number of draws fix the result for a given random state, so changing them changes every
// later sample. Without positions nothing is drawn and the outputs stay untouched.
void Finger_Probe::sample_step_point(double d, V3d& point_out, V3d& normal_out, double& distance_out,
                                     Walk_Random_State& random) const {
    const double L = length, g = glove_thickness;
    const size_t N = positions.size();
    if (N == 0) return;
    if (touch_probe_type == 1) {
        const double s = glove_beneath_finger ? 0.0 : g;
        const double X = x_width + 2 * s, Y = y_width + 2 * s, Hh = L + 2 * g;
        const V3d a(X + 2 * d, 0, 0), b(0, Y + 2 * d, 0), c(x_offset_top, y_offset_top, Hh + 2 * d);
        const double Aab = V3d::cross(a, b).length(), Aac = V3d::cross(a, c).length(), Abc = V3d::cross(b, c).length();
        const double t = random.next_uniform() * (Aab + Aac + Abc);
        V3d first, second, side, offset_to_positive;
        // Each branch stands for a pair of parallel faces: two edges span the face, and the third
        // edge leads to its opposite.
        if (t < Aab) {
            first = a, second = b, side = V3d(0, 0, 1), offset_to_positive = c;
        } else if (t < Aab + Aac) {
            first = c, second = a, side = V3d(0, 1, 0), offset_to_positive = b;
        } else {
            first = b, second = c, side = V3d(1, 0, 0), offset_to_positive = a;
        }
        V3d normal = V3d::normalized(V3d::cross(first, second));
        const double u2 = random.next_uniform(), u3 = random.next_uniform();
        V3d in_face = second * u2 + first * u3;
        const bool positive = random.next_uniform() >= 0.5;
        if (positive) in_face = in_face + offset_to_positive;
        // The cross product's sign follows the order of the edges, so the normal is turned to face
        // away from the box on whichever side was drawn.
        if (V3d::dot(normal, positive ? side : -side) < 0) normal = -normal;
        // The cap keeps the index valid should the product round up to N.
        const size_t index = N > 1 ? std::min(N - 1, static_cast<size_t>(random.next_uniform() * double(N))) : 0;
        double cx, cy;
        axis_of(positions[index], cx, cy);
        const V3d corner(cx - X / 2 - d, cy - Y / 2 - d, positions[index].z - g - d);
        point_out = corner + in_face;
        normal_out = normal;
        distance_out = d;
        return;
    }

    const double s = glove_beneath_finger ? 0.0 : g;
    const double rb = diameter_bottom / 2.0 + s + d, rt = diameter_top / 2.0 + s + d;
    const double H = L + 2 * g + 2 * d;
    const double A_bottom = pi * rb * rb;
    const double A_discs = A_bottom + pi * rt * rt;
    const double A_side = pi * (rb + rt) * std::sqrt((rb - rt) * (rb - rt) + H * H);
    // One number picks the face, with the discs first. For radii of 1 and H = 2, each disc gets a
    // sixth of the range and the side the rest.
    const double t = random.next_uniform() * (A_side + A_discs);
    const double phi = 2 * pi * random.next_uniform();
    const size_t index = std::min(N - 1, static_cast<size_t>(random.next_uniform() * double(N)));
    const double u4 = random.next_uniform();
    double cx, cy;
    axis_of(positions[index], cx, cy);
    const double z0 = positions[index].z;
    const double c = std::cos(phi), sn = std::sin(phi);
    if (t < A_bottom) {
        // The root makes the point uniform in area: u4 = 0.25 gives half the radius, whose circle
        // holds a quarter of the disc.
        const double rho = rb * std::sqrt(u4);
        point_out = V3d(cx + rho * c, cy + rho * sn, z0 - g - d);
        normal_out = V3d(0, 0, -1);
    } else if (t < A_discs) {
        const double rho = rt * std::sqrt(u4);
        point_out = V3d(cx + rho * c, cy + rho * sn, z0 + L + g + d);
        normal_out = V3d(0, 0, 1);
    } else {
        // The side runs the whole grown height H. The lateral area below height m is
        // pi (2 rb + k m) m slant / H with k = (rt - rb) / H: a point uniform in area solves that
        // quadratic for the drawn fraction u4 (written without the difference that cancels for
        // a cylinder).
        const double k = (rt - rb) / H;
        const double q = u4 * (rb + rt) * H;
        // With rb = 1, rt = 3, H = 2 and u4 = 0.5, q is 4, m about 1.236 and rho about 2.236,
        // which leaves half the side's area below. max absorbs a slightly negative rounding result
        // when rt is close to 0.
        const double m = q / (rb + std::sqrt(std::max(0.0, rb * rb + k * q)));
        const double rho = rb + k * m;
        point_out = V3d(cx + rho * c, cy + rho * sn, z0 - g - d + m);
        const double slant = std::sqrt(H * H + (rb - rt) * (rb - rt));
        // A body that widens upwards has a negative v, so its side normal tilts down.
        const double v = (rb - rt) / slant, C = H / slant;
        normal_out = V3d(C * c, C * sn, v);
    }
    distance_out = d;
}
