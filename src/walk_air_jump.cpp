#include "walk_air_jump.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "cube_overworld.h"
#include "walk_random.h"

namespace {

// Whether a plane can absorb a walker: metal in its raster, or a plane without cells that is a
// boundary (a nonzero value everywhere).
bool plane_holds_metal(const Plane_Map& m) {
    if (!m.has_cells()) return m.default_value != 0;
    for (const int32_t v : m.raster->values)
        if (v > 0) return true;  // the other values code distances to metal
    return false;
}

}  // namespace

namespace {

// The plane that bounds the open air above the board (up) or below it (!up): the highest (the
// lowest) height at which something is really there. Every region, face and via raster that may
// hold something stands for the height below (above) which it lies; solid bodies (any region of
// another permittivity) need no scan, and the rasters are scanned from the outside in until one
// holds metal.
double open_air_bound(const Cube_Overworld& W, bool up) {
    struct Candidate {
        double z;
        const Plane_Map* plane;  // null: the region itself is not air
    };
    std::vector<Candidate> candidates;
    const V3d& wlo = W.world_min;
    const V3d& whi = W.world_max;
    auto coordinate = [](const V3d& v, int a) { return a == 0 ? v.x : a == 1 ? v.y : v.z; };
    for (const Overworld_Cube& R : W.cubes) {
        if (!(R.box_max.z > R.box_min.z)) continue;
        const double outer = up ? R.box_max.z : R.box_min.z;  // how far the region reaches out
        if (R.permittivity != 1.0) {
            candidates.push_back({outer, nullptr});
            continue;
        }
        candidates.push_back({outer, &R.via_plane});
        for (int a = 0; a < 3; ++a) {
            // The world box's walls stand for infinity: the far-field return keeps walkers
            // from them, and so does it after a jump.
            if (a < static_cast<int>(R.min_planes.size()) && coordinate(R.box_min, a) != coordinate(wlo, a))
                candidates.push_back({a == 2 ? R.box_min.z : outer, &R.min_planes[static_cast<size_t>(a)]});
            if (a < static_cast<int>(R.max_planes.size()) && coordinate(R.box_max, a) != coordinate(whi, a))
                candidates.push_back({a == 2 ? R.box_max.z : outer, &R.max_planes[static_cast<size_t>(a)]});
        }
    }
    std::sort(candidates.begin(), candidates.end(),
              [up](const Candidate& a, const Candidate& b) { return up ? a.z > b.z : a.z < b.z; });
    for (const Candidate& c : candidates) {
        if (c.plane && !plane_holds_metal(*c.plane)) continue;
        if (up) return c.z < whi.z ? c.z : INFINITY;
        return c.z > wlo.z ? c.z : -INFINITY;
    }
    return up ? INFINITY : -INFINITY;  // nothing at all in the world: no plane to land on
}

}  // namespace

double open_air_floor(const Cube_Overworld& W) { return open_air_bound(W, true); }
double open_air_ceiling(const Cube_Overworld& W) { return open_air_bound(W, false); }

V3d sample_air_floor_landing(Walk_Random_State& rng, const V3d& p, double floor) {
    const double h = std::abs(p.z - floor);
    // V = h / sqrt(r^2 + h^2) is uniform on (0, 1]: r = h sqrt(1 - V^2) / V. Drawn from 53 bits
    // plus one, so V is never 0 and r stays finite.
    const double V = (static_cast<double>(rng.next_u64() >> 11) + 1.0) * 0x1p-53;
    const double r = h * std::sqrt(std::max(0.0, (1.0 - V) * (1.0 + V))) / V;
    // A uniform direction in the plane without trigonometry: a point (a, b) uniform in the unit
    // disc, its angle doubled: (a^2 - b^2, 2ab) / s.
    double a, b, s;
    draw_disc_point(rng, a, b, s, [](double q) { return q >= 1.0 || q < 1e-300; });
    const double k = r / s;
    return V3d(p.x + k * (a * a - b * b), p.y + k * (2.0 * a * b), floor);
}

bool jump_to_air_floor(Walk_Random_State& rng, const Cube_Overworld& W, V3d& p, const Overworld_Cube*& R,
                       double floor, const V3d& centre, double far_limit) {
    V3d q = sample_air_floor_landing(rng, p, floor);
    // Far out on the plane the walker is beyond the far-field sphere, maybe beyond the world box:
    // each return halves its distance to the centre or lets it escape.
    for (;;) {
        const V3d off = q - centre;
        if (!(V3d::dot(off, off) > far_limit)) break;
        const V3d back = far_field_return(rng, q, centre);
        if (back.x == centre.x && back.y == centre.y && back.z == centre.z) return false;
        q = back;
    }
    p = q;
    const Overworld_Cube* Rn = R && R->contains(q) ? R : W.find_cube_containing(q);
    if (!Rn) return false;
    R = Rn;
    return true;
}
