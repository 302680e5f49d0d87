/*
 * Treats the water as equal upright cylinders or boxes standing on one base level and works out
 * where a point lies relative to them. set_from_world fills the members and has to run first;
 * after it only find_touching_positions writes to them, and the other methods just read. The point
 * queries turn z into a height within a droplet through height_above_base and combine that with
 * horizontal distances to the centres. random_point_near_surface builds on these: it draws
 * candidates, tests them with is_inside and shifts the accepted one along direction_to_surface.
 */
#include "droplets.h"

#include <cfloat>
#include <cmath>
#include <stdexcept>

#include "walk_random.h"
#include "world.h"

namespace {

constexpr double kPi = 3.141592653589793;
// Doubles as the distance reported when there are no droplets and as the starting value of the
// minimum searches.
constexpr double kLargest = DBL_MAX;

// The SplitMix64 finaliser. Each step can be undone, so different inputs never give the same
// output.
uint64_t splitmix_finalise(uint64_t v) {
    v = (v ^ (v >> 30)) * 0xbf58476d1ce4e5b9ull;
    v = (v ^ (v >> 27)) * 0x94d049bb133111ebull;
    return v ^ (v >> 31);
}

V3d horizontal_unit(const V3d& from, const V3d& to) { return V3d{to.x - from.x, to.y - from.y, 0.0}.normalized(); }

}  // namespace

// Hashes w into two words and runs two xorshift steps over them, with unsigned arithmetic that
// wraps on purpose. The state depends on w alone, so a droplet gets the same samples on every run,
// whatever was sampled before it.
Walk_Random_State droplet_sampling_state(uint64_t w) {
    constexpr uint64_t kIncrement = 0x9e3779b97f4a7c15ull;
    const uint64_t A = splitmix_finalise(kIncrement + 555998ull * w);
    const uint64_t B = splitmix_finalise((w + 1) * (w + 1234) + kIncrement);
    uint64_t t = B ^ (B << 23);
    const uint64_t s0 = t ^ A ^ (t >> 18) ^ (A >> 5);
    t = A ^ (A << 23);
    const uint64_t s1 = t ^ s0 ^ (t >> 18) ^ (s0 >> 5);
    Walk_Random_State state;
    state.s0 = s0;
    state.s1 = s1;
    return state;
}

void Water_Droplets::set_from_world(const World& w) {
    const Droplet_layer& d = w.droplet_layer;
    x_centres.clear();
    y_centres.clear();
    for (const V3d& p : d.positions) {
        // Board to world coordinates, with y flipped: for x_min = 2 and y_max = 10, a centre at
        // (5, 7) becomes (3, 3).
        x_centres.push_back(p.x - w.x_min);
        y_centres.push_back(w.y_max - p.y);
    }
    radius = d.droplet_diameter / 2;
    height = d.droplet_height;
    permittivity = d.droplet_permittivity;
    conductivity = d.droplet_conductivity;
    shape = d.droplet_shape;
    x_size = d.droplet_x_size;
    y_size = d.droplet_y_size;
    follow_models = d.stop_droplets_at_3D_models;
    // Below the layout the base sits one droplet height under z = 0, so the droplets' upper faces
    // meet z = 0 when no model height is added.
    base_z = w.droplets_at_top_of_layout ? w.get_stack_height() : -height;
}

// Gives 0 at the droplet's bottom and `height` at its top. With follow_models the bottom rises by
// the model height at p, so the result depends on x and y as well as z.
double Water_Droplets::height_above_base(const V3d& p, const Model_Height_Source& heights) const {
    double h = p.z - base_z;
    if (follow_models) h -= heights.at(p);
    return h;
}

std::vector<size_t> Water_Droplets::group_of(size_t i) const {
    const size_t n = count();
    std::vector<bool> in_group(n, false);
    std::vector<size_t> group{i};
    in_group[i] = true;
    // Breadth-first search in which `group` is both queue and result. It grows inside the loop, so
    // it is walked by index; a range-for would be left with invalid iterators after push_back.
    // in_group keeps each droplet from being added twice.
    for (size_t g = 0; g < group.size(); ++g) {
        const size_t a = group[g];
        for (size_t k = 0; k < n; ++k) {
            if (in_group[k]) continue;
            const double dx = x_centres[a] - x_centres[k], dy = y_centres[a] - y_centres[k];
            // Two droplets of one shape overlap when their footprints do.
            const bool overlap = shape == 0   ? std::sqrt(dx * dx + dy * dy) < 2 * radius
                                 : shape == 1 ? std::fabs(dx) < x_size && std::fabs(dy) < y_size
                                              : false;
            if (overlap) {
                in_group[k] = true;
                group.push_back(k);
            }
        }
    }
    return group;
}

// Stores, for each droplet, the indices of the probe positions that touch its group. The lists are
// reset first, so an early return leaves them empty. Only the first active probe kind is handled,
// in the order finger, area, model.
void Water_Droplets::find_touching_positions(const World& stackup, const Model_Height_Source& heights) {
    const size_t n = count();
    touching_positions.assign(n, {});
    std::vector<std::vector<size_t>> groups(n);
    for (size_t i = 0; i < n; ++i) groups[i] = group_of(i);

    if (stackup.finger_probe.enabled) {
        const auto& positions = stackup.finger_probe.positions;
        if (positions.empty() || positions[0].z > height) return;
        const double reach = radius + stackup.finger_probe.diameter_bottom / 2.0;
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j < positions.size(); ++j) {
                // Probe positions are in board coordinates and need the same shift and flip as the
                // centres in set_from_world.
                const double fx = positions[j].x - stackup.x_min, fy = stackup.y_max - positions[j].y;
                for (size_t k : groups[i])
                    if (std::hypot(x_centres[k] - fx, y_centres[k] - fy) < reach) {
                        touching_positions[i].push_back(j);
                        // One touching member is enough for the whole group; going on would store
                        // position j again for droplet i.
                        break;
                    }
            }
    } else if (stackup.area_probe.enabled) {
        const Multi_Finger_Probe& probe = stackup.area_probe;
        if (probe.position.z > height) return;
        const double R = probe.diameter_bottom / 2.0;
        const size_t columns = probe.grid_x.size();
        for (size_t i = 0; i < n; ++i)
            for (size_t c = 0; c < columns; ++c)
                for (size_t r = 0; r < probe.grid_y.size(); ++r) {
                    const double gx0 = probe.grid_x[c], gy0 = probe.grid_y[r];
                    for (size_t k : groups[i]) {
                        bool touches = false;
                        if (shape == 0) {
                            touches = std::hypot(x_centres[k] - gx0, y_centres[k] - gy0) < radius + R;
                        } else if (shape == 1) {
                            // Gap from the probe centre to the rectangle's edge along each axis,
                            // negative within its extent. Both gaps must be below R, so the
                            // rectangle is in effect widened by R with square corners.
                            const double gx = std::fabs(x_centres[k] - gx0) - x_size / 2;
                            const double gy = std::fabs(y_centres[k] - gy0) - y_size / 2;
                            touches = gx < R && gy < R;
                        }
                        if (touches) {
                            // Positions are numbered row by row: with 4 columns, c = 1 and r = 2
                            // give 1 + 2 * 4 = 9.
                            touching_positions[i].push_back(c + r * columns);
                            break;
                        }
                    }
                }
    } else if (stackup.model_finger_probe.use_model) {
        for (size_t w = 0; w < n; ++w) {
            Walk_Random_State state = droplet_sampling_state(w);
            // The model has no simple outline to measure against, so contact is tested by sampling
            // up to 100 points of the droplet's surface. The first hit marks the droplet's whole
            // group with position 0, the only one this probe has.
            for (int attempt = 0; attempt < 100; ++attempt) {
                const V3d p = random_surface_point(w, state, heights);
                if (stackup.model_finger_probe.is_point_inside(p, -1, -1)) {
                    for (size_t k : groups[w]) touching_positions[k] = {0};
                    break;
                }
            }
        }
    }
}

bool Water_Droplets::is_inside(V3d p, const Model_Height_Source& heights) const {
    const size_t n = count();
    if (n == 0) return false;
    const double h = height_above_base(p, heights);
    // Written as a negated range test so that a NaN height also counts as outside.
    if (!(h >= 0 && h <= height)) return false;
    double m = kLargest;
    for (size_t i = 0; i < n; ++i) {
        const double dx = x_centres[i] - p.x, dy = y_centres[i] - p.y;
        if (shape == 0)
            m = std::min(m, std::sqrt(dx * dx + dy * dy) - radius);
        else if (shape == 1)
            m = std::min(m, std::max(std::fabs(dx) - x_size / 2, std::fabs(dy) - y_size / 2));
    }
    // m is the signed horizontal distance to the nearest outline, negative inside. The small
    // tolerance keeps points that rounding put just past the side; the height test above has none.
    return m <= 1e-7;
}

double Water_Droplets::distance_to_surface(V3d p, const Model_Height_Source& heights) const {
    const size_t n = count();
    if (n == 0) return kLargest;
    const double h = height_above_base(p, heights);
    const double gmin = std::min(std::fabs(h), std::fabs(h - height));
    const double gmax = std::max(std::fabs(h), std::fabs(h - height));
    // Distance to the nearest droplet surface, from outside or inside the droplet.
    const double dz = std::max(-h, h - height);
    double f = kLargest;
    for (size_t i = 0; i < n; ++i) {
        const double dx = p.x - x_centres[i], dy = p.y - y_centres[i];
        double d;
        if (shape == 0) {
            const double dr = std::sqrt(dx * dx + dy * dy) - radius;
            // Outside, only the positive parts count: dr = 3 and dz = 4 give 5. Inside, the nearer
            // of side and end face wins: dr = -1 and dz = -0.5 give 0.5.
            d = (dr > 0 || dz > 0) ? std::hypot(std::max(dr, 0.0), std::max(dz, 0.0)) : std::min(-dr, -dz);
        } else if (shape == 1) {
            const double ex = std::fabs(dx) - x_size / 2, ey = std::fabs(dy) - y_size / 2;
            if (ex > 0 || ey > 0 || dz > 0) {
                const double ox = std::max(ex, 0.0), oy = std::max(ey, 0.0), oz = std::max(dz, 0.0);
                d = std::sqrt(ox * ox + oy * oy + oz * oz);
            } else {
                d = -std::max({ex, ey, dz});
            }
        } else {
            continue;
        }
        f = std::min(f, d);
    }
    return std::clamp(f, gmin, gmax);
}

// Returns the unit direction from p to the surface of the horizontally nearest droplet and puts
// the length in `distance`. It first finds the closest point B on that droplet's side, then picks
// between side, top, bottom and rim by the height of p.
V3d Water_Droplets::direction_to_surface(V3d p, double& distance, const Model_Height_Source& heights) const {
    const size_t n = count();
    if (n == 0) {
        distance = kLargest;
        return {0.0, 0.0, 1.0};
    }
    size_t e = 0;
    double f = kLargest;
    double gx = kLargest, gy = kLargest;
    for (size_t i = 0; i < n; ++i) {
        const double dx = p.x - x_centres[i], dy = p.y - y_centres[i];
        double v;
        if (shape == 0)
            v = std::sqrt(dx * dx + dy * dy);
        else if (shape == 1)
            v = std::max(std::fabs(dx) - x_size / 2, std::fabs(dy) - y_size / 2);
        else
            continue;
        // f is the distance to the centre for round droplets but the signed distance to the
        // outline for rectangles. On a tie the lower index stays.
        if (v < f) {
            f = v;
            e = i;
        }
    }
    const double cx = x_centres[e], cy = y_centres[e];
    if (shape == 1) {
        gx = std::fabs(p.x - cx) - x_size / 2;
        gy = std::fabs(p.y - cy) - y_size / 2;
    }
    // For round droplets this is the outward unit vector. On the axis it has no direction, so +x
    // is taken instead of dividing by zero.
    const V3d A = f == 0.0 ? V3d{1.0, 0.0, 0.0} : V3d{p.x - cx, p.y - cy, 0.0} * (1.0 / f);
    V3d B{cx, cy, 0.0};
    if (shape == 0) {
        B = V3d{cx, cy, 0.0} + A * radius;
    } else if (shape == 1) {
        // The larger gap names the nearer side: gx = -1 and gy = -3 pick the x side, 1 away. Past
        // a corner, the clamp yields the corner whichever branch runs.
        if (gy > gx)
            B = {std::clamp(p.x, cx - x_size / 2, cx + x_size / 2), cy > p.y ? cy - y_size / 2 : cy + y_size / 2, 0.0};
        else
            B = {cx > p.x ? cx - x_size / 2 : cx + x_size / 2, std::clamp(p.y, cy - y_size / 2, cy + y_size / 2), 0.0};
    }
    const double h = height_above_base(p, heights);
    const V3d flat{p.x, p.y, 0.0};
    if (h >= 0 && h <= height) {
        if (shape == 0 && f > radius) {
            distance = f - radius;
            return -A;
        }
        if (shape == 1 && (gx > 0 || gy > 0)) {
            distance = V3d::length(B - flat);
            return horizontal_unit(flat, B);
        }
        const double dtop = height - h, dbottom = h;
        const double dside = shape == 0 ? radius - f : shape == 1 ? V3d::length(B - flat) : kLargest;
        if (dbottom > dtop && dside > dtop) {
            distance = dtop;
            return {0.0, 0.0, 1.0};
        }
        if (dtop > dbottom && dside > dbottom) {
            distance = dbottom;
            return {0.0, 0.0, -1.0};
        }
        distance = dside;
        return horizontal_unit(flat, B);
    }
    // Straight above or below the droplet the nearest surface is an end face, so the way there is
    // vertical.
    const bool over_footprint = shape == 0 ? f <= radius : shape == 1 && gx < 0 && gy < 0;
    if (over_footprint) {
        if (h > height) {
            distance = h - height;
            return {0.0, 0.0, -1.0};
        }
        distance = -h;
        return {0.0, 0.0, 1.0};
    }
    // Beside the footprint and outside the height range, the nearest point is on the top or bottom
    // rim. Both points use heights above the base here, not world z.
    const V3d target{B.x, B.y, h > height ? height : 0.0};
    const V3d to_target = target - V3d{p.x, p.y, h};
    distance = to_target.length();
    return to_target.normalized();
}

double Water_Droplets::distance_to_nearest(V3d p, const Model_Height_Source& heights) const {
    if (count() == 0) return kLargest;
    double d = kLargest;
    direction_to_surface(p, d, heights);
    return d;
}

V3d Water_Droplets::random_point_near_surface(V3d p, Walk_Random_State& state, const Model_Height_Source& heights,
                                             double margin) const {
    const size_t n = count();
    if (n == 0) return p;
    // z is held as a height above the base while the step is added, then turned back with the
    // model height at the new x and y, which may differ from that at p.
    const V3d q0{p.x, p.y, height_above_base(p, heights)};
    const double lo = std::min(height, radius), hi = std::max(height, radius);
    // The step length runs from the smaller of height and radius at conductivity 0 to the larger
    // at 1: 0.04 and 0.2 at 0.5 give 0.12.
    const double d = lo + (hi - lo) * conductivity;
    // A point inside a droplet is accepted with a positive chance per draw; the cap only
    // guards against a caller passing a point far from every droplet.
    for (int attempt = 0; attempt < 1000000; ++attempt) {
        double x1, x2, s;
        // Marsaglia's method: a uniform point in the unit disc maps to a uniform direction on the
        // sphere.
        do {
            x1 = 2 * state.next_uniform() - 1;
            x2 = 2 * state.next_uniform() - 1;
            s = x1 * x1 + x2 * x2;
        } while (!(s < 1));
        const double root = std::sqrt(1 - s);
        const V3d v{2 * x1 * root, 2 * x2 * root, 1 - 2 * s};
        V3d q = q0 + v * d;
        q.z += base_z;
        if (follow_models) q.z += heights.at(q);
        bool accept = is_inside(q, heights);
        if (!accept && height > radius) {
            accept = base_z <= q.z && q.z <= base_z + height;
        } else if (!accept) {
            double nearest = 1e7;
            for (size_t i = 0; i < n; ++i) nearest = std::min(nearest, std::hypot(q.x - x_centres[i], q.y - y_centres[i]));
            accept = nearest < radius;
        }
        if (accept) {
            double D = 0.0;
            const V3d dir = direction_to_surface(q, D, heights);
            // Stops 1.1 margins short of the surface. With margin 0.01, D = 0.05 moves 0.039
            // towards it, while D = 0.005 moves 0.006 away from it.
            return q + dir * (D - 1.1 * margin);
        }
    }
    return p;
}

V3d Water_Droplets::random_surface_point(uint64_t i, Walk_Random_State& state, const Model_Height_Source& heights) const {
    if (i >= count()) throw std::out_of_range("outside droplets");
    const double cx = x_centres[i], cy = y_centres[i];
    const double r = radius, H = height, disc = kPi * r * r;
    // t picks a spot on the total area, so each part is hit in proportion to its size. For r = 1
    // and H = 2 the total is 6 pi: below pi is the top, up to 2 pi the bottom, the rest the side.
    const double t = state.next_uniform() * (2 * kPi * r * H + 2 * disc);
    V3d point;
    double z;
    if (2 * disc >= t) {
        double x1, x2;
        do {
            x1 = 2 * state.next_uniform() - 1;
            x2 = 2 * state.next_uniform() - 1;
        } while (!(std::sqrt(x1 * x1 + x2 * x2) <= 1));
        point = {cx + x1 * r, cy + x2 * r, 0.0};
        z = disc > t ? H : 0.0;
    } else {
        const double phi = 2 * kPi * state.next_uniform();
        point = {cx + r * std::cos(phi), cy + r * std::sin(phi), 0.0};
        z = state.next_uniform() * H;
    }
    // Added last because the model height depends on the x and y just drawn.
    point.z = z + base_z + (follow_models ? heights.at(point) : 0.0);
    return point;
}
