/*
 * Does the vector work behind the view on the CPU: turning points, measuring angles, building
 * triangle lists for the handles and the plane marker, choosing and snapping grid steps, and
 * orienting a model. Apart from the unit preference and the model being aligned, the functions
 * work from their arguments and return values. make_rotation_handles depends on the vertex order
 * in which the dashed rings are built. Alignment goes from a picked direction to a quaternion to a
 * 3x3 matrix, which is multiplied onto the left of the accumulated rotation before the model
 * receives the matrix and its angles.
 */
#include "view_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "model.h"
#include "persistence/preferences.h"

namespace {

constexpr double kPi = 3.141592653589793;

Float3 to_f3(const V3d& v) { return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)}; }

float dotf(const Float3& a, const Float3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Float3 crossf(const Float3& a, const Float3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Float3 subf(const Float3& a, const Float3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Float3 addf(const Float3& a, const Float3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Float3 scalef(const Float3& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
// A zero vector comes back unchanged, which avoids a division by zero; callers that need a
// direction must test the length themselves.
Float3 normf(const Float3& a) {
    const float l = std::sqrt(dotf(a, a));
    return l > 0 ? scalef(a, 1.0f / l) : a;
}

// An axis perpendicular to the unit direction a.
V3d perpendicular_axis(const V3d& a) {
    V3d k = V3d::cross(a, {1, 0, 0});
    if (k.length() < 0.01) k = V3d::cross(a, {0, 1, 0});
    return k.normalized();
}

}  // namespace

Float3 rotate_between(const V3d& a, const V3d& b, const Float3& p, const V3d& q) {
    const V3d v = V3d::cross(a, b);
    const double c = V3d::dot(a, b);
    const V3d d{p[0] - q.x, p[1] - q.y, p[2] - q.z};
    V3d r;
    // The general form divides by 1 + c, which goes to 0 as b approaches -a, and the cross product
    // then no longer gives an axis.
    if (1.0 + c <= 1e-12) {
        // Opposite directions: a half turn about a perpendicular axis, R = 2 k k^T - I.
        const V3d k = perpendicular_axis(a);
        // The part of d along k stays and the part across it changes sign; as k is perpendicular
        // to a, this carries a onto -a.
        r = k * (2.0 * V3d::dot(k, d)) - d;
    } else {
        // Both directions must be unit vectors, or c and v are no longer the cosine and the
        // sine-scaled axis. Example: a = (1,0,0), b = (0,1,0) give v = (0,0,1), c = 0, k = 1, and
        // d = (1,0,0) becomes (0,1,0).
        const double k = 1.0 / (1.0 + c);
        r.x = (v.x * v.x * k + c) * d.x + (v.x * v.y * k - v.z) * d.y + (v.x * v.z * k + v.y) * d.z;
        r.y = (v.x * v.y * k + v.z) * d.x + (v.y * v.y * k + c) * d.y + (v.y * v.z * k - v.x) * d.z;
        r.z = (v.x * v.z * k - v.y) * d.x + (v.y * v.z * k + v.x) * d.y + (v.z * v.z * k + c) * d.z;
    }
    return to_f3(r + q);
}

float clamp_unit(float x) { return x < 0 ? 0.0f : (x > 1 ? 1.0f : x); }

float scale_fraction(double value, double min, double max, bool mutual, bool invert_mutual, float threshold) {
    if (threshold == 0) return 1.0f;
    // Clamping first keeps the mirrored value inside the range, and the inner min and max let the
    // bounds come in either order. In 0..10 a value of 2 becomes 8.
    if (mutual && invert_mutual) value = min + max - std::clamp(value, std::min(min, max), std::max(min, max));
    if (max == min) return 0.0f;
    const float s = static_cast<float>((value - min) / (max - min));
    // Without inversion the value is not clamped, so one below min gives a negative fraction.
    // Example: 2 in 0..10 with threshold 0.5 gives 0.2 / 0.5 = 0.4.
    return s > threshold ? 1.0f : s / threshold;
}

Float3 perpendicular_to_line(const Float3& a, const Float3& d, const Float3& p) {
    // The dot product is the distance along d, which holds only for unit d. With a at the origin,
    // d = (1,0,0) and p = (3,4,0) the foot is (3,0,0) and the result (0,-4,0).
    return subf(addf(a, scalef(d, dotf(subf(p, a), d))), p);
}

float signed_angle_about(const Float3& o, const Float3& n_in, const Float3& p1, const Float3& p2) {
    const Float3 n = normf(n_in);
    Float3 q1 = subf(p1, o), q2 = subf(p2, o);
    q1 = subf(q1, scalef(n, dotf(q1, n)));
    q2 = subf(q2, scalef(n, dotf(q2, n)));
    // Sine and cosine terms both carry the factor |q1||q2|, which cancels in atan2, so q1 and q2
    // need no normalising. The result is in radians between -pi and pi.
    return std::atan2(dotf(crossf(q1, q2), n), dotf(q1, q2));
}

double swept_angle_about_axis(const V3d& center, const V3d& axis, const V3d& a, const V3d& b) {
    if (a == b) return 0.0;
    const V3d n = axis.normalized();
    V3d pa = a - center, pb = b - center;
    // Removing the parts along n makes the heights of a and b along the axis irrelevant to the
    // angle.
    pa = pa - n * V3d::dot(pa, n);
    pb = pb - n * V3d::dot(pb, n);
    return std::atan2(V3d::dot(n, V3d::cross(pa, pb)), V3d::dot(pa, pb));
}

Float3 axis_vector(int32_t code) {
    switch (code) {
        case 1: return {1, 0, 0};
        case 2: return {-1, 0, 0};
        case 3: return {0, 1, 0};
        case 4: return {0, -1, 0};
        case 5: return {0, 0, 1};
        case 6: return {0, 0, -1};
        // With a zero vector as target, align_model_to_axes builds identity turns, so such a pick
        // leaves the orientation as it was.
        default: return {0, 0, 0};
    }
}

Float3 line_plane_intersection(const Float3& a, const Float3& b, const Float3& c, const Float3& n,
                               const Float3& fallback) {
    const Float3 ab = subf(b, a);
    const float denom = dotf(ab, n);
    if (denom == 0) return fallback;
    // t is not limited to 0..1, so the point may lie beyond a or b. From z = 0 to z = 2 against
    // the plane z = 3, t = 3 / 2 and the point has z = 3.
    const float t = dotf(subf(c, a), n) / denom;
    return addf(a, scalef(ab, t));
}

std::vector<Float3> ring_mesh(float r, float h) {
    std::vector<Float3> out;
    out.reserve(576);
    const float top = h / 2, bottom = -h / 2;
    for (int i = 0; i < 128; ++i) {
        if ((i + 1) % 32 <= 4 || i % 32 > 27) continue;
        const float a0 = static_cast<float>(i * 2 * kPi / 128), a1 = static_cast<float>((i + 1) * 2 * kPi / 128);
        const float ax = static_cast<float>(std::cos(a0) * static_cast<double>(r));
        const float ay = static_cast<float>(std::sin(a0) * static_cast<double>(r));
        const float bx = static_cast<float>(std::cos(a1) * static_cast<double>(r));
        const float by = static_cast<float>(std::sin(a1) * static_cast<double>(r));
        // Vertices alternate top, bottom through both triangles of the step.
        out.push_back({ax, ay, top});
        out.push_back({ax, ay, bottom});
        out.push_back({bx, by, top});
        out.push_back({bx, by, bottom});
        out.push_back({bx, by, top});
        out.push_back({ax, ay, bottom});
    }
    return out;
}

std::vector<Float3> make_dashed_ring(double r) {
    std::vector<Float3> out;
    out.reserve(576);
    for (int i = 0; i < 128; ++i) {
        // Keeps the same steps as ring_mesh. The test depends on i alone, so rings of different
        // radii match vertex for vertex.
        if (!((i + 1) % 32 > 4 && i % 32 <= 27)) continue;
        const float c0 = std::cos(static_cast<float>(2 * kPi * i / 128)), s0 = std::sin(static_cast<float>(2 * kPi * i / 128));
        const float c1 = std::cos(static_cast<float>(2 * kPi * (i + 1) / 128)),
                    s1 = std::sin(static_cast<float>(2 * kPi * (i + 1) / 128));
        const float ax = static_cast<float>(c0 * r), ay = static_cast<float>(s0 * r);
        const float bx = static_cast<float>(c1 * r), by = static_cast<float>(s1 * r);
        out.push_back({ax, ay, 0.25f});
        out.push_back({ax, ay, -0.25f});
        out.push_back({bx, by, 0.25f});
        out.push_back({bx, by, -0.25f});
        out.push_back({bx, by, 0.25f});
        out.push_back({ax, ay, -0.25f});
    }
    return out;
}

std::array<std::vector<Float3>, 4> make_rotation_handles(int32_t highlighted) {
    std::array<std::vector<Float3>, 4> meshes;
    const std::vector<Float3> ring = make_dashed_ring(2.0);
    for (int j = 0; j < 3; ++j) {
        std::vector<Float3>& m = meshes[static_cast<size_t>(j)];
        m.reserve(ring.size());
        for (Float3 v : ring) {
            // The height has to be scaled while it is still in z; the swaps below move it to x or
            // y. A highlighted ring reaches from -2.5 to 2.5 instead of -0.25 to 0.25.
            if (j == highlighted) v[2] *= 10.0f;
            // Both swaps are proper rotations, so the triangles keep their winding.
            if (j == 1) v = {v[2], v[1], -v[0]};
            if (j == 2) v = {v[0], v[2], -v[1]};
            m.push_back(v);
        }
    }
    const bool wide = highlighted == 3;
    const std::vector<Float3> inner = make_dashed_ring(wide ? 1.2 : 2.2);
    const std::vector<Float3> outer = make_dashed_ring(wide ? 4.7 : 2.7);
    std::vector<Float3>& annulus = meshes[3];
    annulus.reserve(ring.size());
    for (size_t k = 0; k < ring.size(); ++k) {
        // Even vertices are the top edge and odd ones the bottom edge of a ring, so taking them
        // from the inner and outer ring in turn, with z set to 0, lays the band flat. Changing the
        // order in make_dashed_ring would break this.
        const Float3& src = (k % 2 == 0) ? inner[k] : outer[k];
        annulus.push_back({src[0], src[1], 0.0f});
    }
    return meshes;
}

Plane_Marker make_plane_marker(const V3d& n) {
    // Picks a helper axis at least 45 degrees away from a unit n, so the cross product cannot
    // vanish. For n = (0,0,1), u is the x axis, a = (0,-1,0) and b = (-1,0,0).
    const V3d u = (n.x * n.x > 0.5) ? V3d{0, 1, 0} : V3d{1, 0, 0};
    const V3d a = V3d::cross(u, n).normalized();
    const V3d b = V3d::cross(a * 4.5, n).normalized();
    Plane_Marker m;
    // The corners run around the square, so the outline follows its sides and the two triangles
    // share the diagonal c0-c2.
    const V3d c0 = a * 4.5 + b * 4.5, c1 = a * 4.5 - b * 4.5, c2 = a * -4.5 - b * 4.5, c3 = a * -4.5 + b * 4.5;
    m.square_triangles = {to_f3(c0), to_f3(c1), to_f3(c2), to_f3(c2), to_f3(c3), to_f3(c0)};
    m.square_outline = {to_f3(c0), to_f3(c1), to_f3(c2), to_f3(c3)};
    const V3d base = n * 3.1875, tip = n * 3.75;
    m.shaft = {to_f3({0, 0, 0}), to_f3(base)};
    const V3d p0 = base + a * 0.36, p1 = base + b * 0.36, p2 = base - a * 0.36, p3 = base - b * 0.36;
    // Four sides meet at the tip; the last two triangles close the base and run the opposite way
    // round, which keeps the winding consistent over the whole head.
    m.arrow_head = {to_f3(tip), to_f3(p0), to_f3(p1), to_f3(tip), to_f3(p1), to_f3(p2),
                    to_f3(tip), to_f3(p2), to_f3(p3), to_f3(tip), to_f3(p3), to_f3(p0),
                    to_f3(p0), to_f3(p2), to_f3(p1), to_f3(p0), to_f3(p3), to_f3(p2)};
    return m;
}

double grid_step_for_range(double a, double b, bool inches) {
    const float span = static_cast<float>(std::fabs(b - a));
    // An empty range gives log10(0) = -infinity, and the power of ten below then becomes 0.
    const float p = std::floor(std::log10(span));
    double s = std::pow(10.0f, p);
    // Example: a span of 250 gives s = 100 and a step of 5 in inches; otherwise the step is 100 /
    // 2.54 * 5 / 20 = 9.84, which is 25 / 2.54.
    if (!inches) s = s / 2.54 * 5;
    return s / 20;
}

double grid_step_for_range(double a, double b) {
    // Must come before is_inches is read.
    ensure_preferences_loaded();
    return grid_step_for_range(a, b, is_inches);
}

float snap_to_step(float v, float g) {
    if (g == 0 || v == 0) return v;
    const float sign = v < 0 ? -1.0f : 1.0f;
    // Rounding the magnitude and restoring the sign afterwards treats both directions alike: v =
    // -7.5 with g = 5 gives 1.5, rounds to 2 and returns -10. The ratio has to fit an int32_t.
    const int32_t n = static_cast<int32_t>(std::roundf(std::fabs(v) / std::fabs(g)));
    return (static_cast<float>(n) * std::fabs(g)) * sign;
}

std::array<float, 9> quaternion_matrix(float w, float x, float y, float z) {
    // Column order: element 3 * column + row.
    return {1 - 2 * (y * y + z * z), 2 * (x * y + w * z),     2 * (x * z - w * y),
            2 * (x * y - w * z),     1 - 2 * (x * x + z * z), 2 * (y * z + w * x),
            2 * (x * z + w * y),     2 * (y * z - w * x),     1 - 2 * (x * x + y * y)};
}

std::array<float, 9> multiply_rotations(const std::array<float, 9>& a, const std::array<float, 9>& b) {
    std::array<float, 9> c{};
    // Each column of c is a applied to that column of b, so the product turns by b first and by a
    // second.
    for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row)
            c[3 * col + row] = a[row] * b[3 * col] + a[3 + row] * b[3 * col + 1] + a[6 + row] * b[3 * col + 2];
    return c;
}

void align_model_to_axes(Model& model, const std::vector<Axis_Pick>& picks) {
    if (picks.empty()) return;
    model.update_rotation_matrix();
    std::array<float, 9> M = model.rotation;
    // M is captured by reference, so the second pick is turned by the matrix that already contains
    // the first turn.
    const auto turned = [&M](const Axis_Pick& p) {
        const Float3 d{p.x, p.y, p.z};
        return normf({d[0] * M[0] + d[1] * M[3] + d[2] * M[6], d[0] * M[1] + d[1] * M[4] + d[2] * M[7],
                      d[0] * M[2] + d[1] * M[5] + d[2] * M[8]});
    };
    const Float3 T1 = axis_vector(picks[0].axis);
    const Float3 v = turned(picks[0]);
    const float c = dotf(v, T1);
    float qw, qx, qy, qz;
    // Near opposite directions s below tends to 0 and the division fails, so a half turn is used:
    // w is practically 0 and the vector part is a unit axis perpendicular to v.
    if (c < -0.999f) {
        Float3 a = crossf(v, {1, 0, 0});
        if (std::sqrt(dotf(a, a)) < 0.01f) a = crossf(v, {0, 1, 0});
        a = normf(a);
        qw = -4.371139e-8f;
        qx = a[0], qy = a[1], qz = a[2];
    } else {
        // Half-angle form without trigonometry. For c = 0, s = 1.414, w = 0.707 and the vector
        // part has length 0.707, a quarter turn; for c = 1 it is the identity.
        const float s = std::sqrt((1 + c) * 2);
        const Float3 k = crossf(v, T1);
        qw = s * 0.5f;
        qx = k[0] / s, qy = k[1] / s, qz = k[2] / s;
    }
    M = multiply_rotations(quaternion_matrix(qw, qx, qy, qz), M);

    if (picks.size() > 1) {
        const Float3 T2 = axis_vector(picks[1].axis);
        // Both directions are reduced to their parts across T1, because a turn about T1 cannot
        // change the rest and keeps the first pick in place.
        const Float3 T2p = subf(T2, scalef(T1, dotf(T2, T1)));
        const Float3 u = turned(picks[1]);
        const Float3 up = subf(u, scalef(T1, dotf(u, T1)));
        // Parallel axes or a second direction along the first axis leave no angle to turn by.
        if (std::sqrt(dotf(T2p, T2p)) > 1e-6f && std::sqrt(dotf(up, up)) > 1e-6f) {
            const Float3 t2 = normf(T2p), un = normf(up);
            // Rounding can push the dot product slightly past 1, where acos returns NaN. acos also
            // loses the direction of the turn, which the cross product against T1 restores.
            float angle = std::acos(std::clamp(dotf(t2, un), -1.0f, 1.0f));
            if (dotf(crossf(un, t2), T1) < 0) angle = -angle;
            const float h = std::sin(angle / 2);
            M = multiply_rotations(quaternion_matrix(std::cos(angle / 2), T1[0] * h, T1[1] * h, T1[2] * h), M);
        }
    }
    model.rotation = M;
    // The angles are written before update_rotation_matrix, so that the call sees the new
    // orientation.
    model.angles = rotation_to_angles(M);
    model.update_rotation_matrix();
}

// With an empty list not even the matrix is refreshed, unlike in align_planes.
void align_model_if_any(Model& model, const std::vector<Axis_Pick>& picks) {
    if (!picks.empty()) align_model_to_axes(model, picks);
}
