// An electrode as a wire: segments along its path, its IO endpoints and their pads.
#include <algorithm>
#include <cmath>
#include <map>
#include <queue>
#include <tuple>

#include "cube_overworld.h"
#include "floating_random_walk.h"

namespace {

// Membership test for the pixels that carry one map number, over all layers. has answers false for
// a layer out of range, a null map or a pixel off the raster, so callers can probe neighbours
// across any border without checks of their own.
struct Electrode_Pixels {
    const Cube_Overworld& world;
    int32_t value;
    int32_t layers() const { return static_cast<int32_t>(world.electrode_maps.size()); }
    bool has(int32_t x, int32_t y, int32_t l) const {
        if (l < 0 || l >= layers() || !world.electrode_maps[l]) return false;
        const electrode_map& m = *world.electrode_maps[l];
        if (x < 0 || y < 0 || x >= m.width || y >= m.height) return false;
        // Widening before the multiplication keeps the index of a large raster from overflowing 32
        // bits.
        const size_t i = static_cast<size_t>(x) + static_cast<size_t>(m.width) * y;
        return i < m.values.size() && m.values[i] == value;
    }
};

}  // namespace

// Walks an integer Bresenham line from p to each point and fails at the first pixel outside the
// mask. The target is tested, p itself is not, and z is ignored. For a target at offset (3, 1), e
// starts at 2 and the walk visits (1, 0), (2, 1), (3, 1). An empty list gives true.
bool pixel_sees_all(const V3i& p, const std::vector<V3i>& points, const std::vector<bool>& mask, int32_t width) {
    for (const V3i& q : points) {
        if (q.x == p.x && q.y == p.y) continue;
        int32_t x = p.x, y = p.y;
        const int32_t dx = std::abs(q.x - p.x), dy = std::abs(q.y - p.y);
        const int32_t sx = q.x > p.x ? 1 : -1, sy = q.y > p.y ? 1 : -1;
        int32_t e = dx - dy;
        while (x != q.x || y != q.y) {
            const int32_t e2 = 2 * e;
            if (e2 >= -dy) { e -= dy; x += sx; }
            if (e2 <= dx) { e += dx; y += sy; }
            const int64_t i = static_cast<int64_t>(x) + static_cast<int64_t>(width) * y;
            // x needs its own range check: an x just past a row's end would still give a valid
            // index, but in the next row.
            if (x < 0 || y < 0 || x >= width || i < 0 || i >= static_cast<int64_t>(mask.size()) || !mask[static_cast<size_t>(i)])
                return false;
        }
    }
    return true;
}

// The centre is the mean of the points, fixed before the sort so that the comparison stays
// consistent while elements move. Angles ascend from -pi to pi; points at the same angle end up in
// no particular order.
void sort_by_polar_angle(std::vector<V3i>& points) {
    if (points.empty()) return;
    double cx = 0, cy = 0;
    for (const V3i& p : points) { cx += p.x; cy += p.y; }
    cx /= static_cast<double>(points.size());
    cy /= static_cast<double>(points.size());
    std::sort(points.begin(), points.end(), [&](const V3i& a, const V3i& b) {
        return std::atan2(a.y - cy, a.x - cx) < std::atan2(b.y - cy, b.x - cx);
    });
}

// Gives one segment per path point, in the same order. Points are neighbours when they share an
// end id, so the ids are first inverted into lists of point indices and each point then looks up
// one neighbour per end.
std::vector<Wire_Segment> Floating_Random_Walk::build_wire_segments() const {
    const size_t n = wire_path_points.size();
    std::map<int32_t, std::vector<size_t>> by_id;
    for (size_t i = 0; i < wire_path_end_ids.size(); ++i) {
        by_id[wire_path_end_ids[i].first].push_back(i);
        by_id[wire_path_end_ids[i].second].push_back(i);
    }
    std::vector<Wire_Segment> out;
    out.reserve(n);
    for (size_t j = 0; j < n; ++j) {
        long a = -1, b = -1;
        Wire_Segment s;
        if (j < wire_path_end_ids.size()) {
            // Takes the first other point listed under the id, which at a junction is the one with
            // the lowest index. -1 stands for a free end.
            auto other = [&](int32_t id) -> long {
                for (size_t k : by_id[id])
                    if (k != j) return k < n ? static_cast<long>(k) : -1;
                return -1;
            };
            a = other(wire_path_end_ids[j].first);
            b = other(wire_path_end_ids[j].second);
            const V3d& P = wire_path_points[j];
            if (a >= 0 && b >= 0) {
                // Half the span between both neighbours: with them at 0 and 4 along a line, the
                // segment is 2 long.
                s.length = V3d::length(wire_path_points[b] - wire_path_points[a]) / 2;
                // A neighbour with a NaN coordinate spoils the span, so the distance to b alone is
                // tried, then the distance to a alone.
                if (std::isnan(s.length)) s.length = V3d::length(wire_path_points[b] - P);
                if (std::isnan(s.length)) s.length = V3d::length(P - wire_path_points[a]);
            } else if (a >= 0) {
                s.length = V3d::length(P - wire_path_points[a]);
            } else if (b >= 0) {
                s.length = V3d::length(wire_path_points[b] - P);
            }
        }
        // A point without a width of its own borrows that of neighbour a, then of b; failing both,
        // the segment keeps its default.
        if (j < wire_path_widths.size()) s.width = wire_path_widths[j];
        else if (a >= 0 && static_cast<size_t>(a) < wire_path_widths.size()) s.width = wire_path_widths[a];
        else if (b >= 0 && static_cast<size_t>(b) < wire_path_widths.size()) s.width = wire_path_widths[b];
        out.push_back(s);
    }
    return out;
}

// Grows a pad by a breadth-first fill from the seed over the electrode's pixels on the seed's
// layer. A pixel joins if it lies within the radius and sees every outline pixel collected so far,
// so the result depends on the order of the fill. Without a map for the layer the pad is the seed
// alone.
IO_Endpoint_Pad Floating_Random_Walk::build_io_pad(const V3i& seed, float radius_mm) const {
    IO_Endpoint_Pad pad;
    if (world == nullptr || seed.z < 0 || seed.z >= static_cast<int32_t>(world->electrode_maps.size()) ||
        !world->electrode_maps[seed.z]) {
        pad.pixels.push_back(seed);
        return pad;
    }
    const electrode_map& m = *world->electrode_maps[seed.z];
    const double dpi = world->stackup.dpi;
    // Converts millimetres to pixels, with 5 mm standing in for a radius that is not positive. At
    // 1000 dpi, 5 mm is about 197 pixels.
    const double R = radius_mm > 0 ? dpi * radius_mm / 25.4 : dpi * 5 / 25.4;
    const int32_t w = m.width, h = m.height;
    const size_t n = static_cast<size_t>(std::max(0, w)) * static_cast<size_t>(std::max(0, h));
    std::vector<bool> mask(n, false), visited(n, false);
    for (size_t i = 0; i < n && i < m.values.size(); ++i) mask[i] = m.values[i] == electrode_index + 2;
    auto idx = [&](int32_t x, int32_t y) { return static_cast<size_t>(x) + static_cast<size_t>(w) * y; };
    std::queue<V3i> q;
    // A seed off the raster has no cell to mark, and idx would point outside the vector.
    if (seed.x >= 0 && seed.y >= 0 && seed.x < w && seed.y < h) visited[idx(seed.x, seed.y)] = true;
    q.push(seed);
    int taken = 0;
    while (!q.empty() && taken < 99999) {
        const V3i p = q.front();
        q.pop();
        ++taken;
        const double r2 = static_cast<double>(p.x - seed.x) * (p.x - seed.x) + static_cast<double>(p.y - seed.y) * (p.y - seed.y);
        // A rejected pixel does not spread, and since it was marked on queueing it is not tried
        // again. This stops the fill from running round a corner or past the radius.
        if (!pixel_sees_all(p, pad.outline, mask, w) || r2 > R * R) continue;
        pad.pixels.push_back(p);
        bool edge = false;
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx) {
                if (dx == 0 && dy == 0) continue;
                const int32_t x = p.x + dx, y = p.y + dy;
                if (x < 0 || y < 0 || x >= w || y >= h) continue;
                // Visited neighbours are skipped before the mask test, so they do not count as an
                // edge; neither do positions off the raster.
                if (visited[idx(x, y)]) continue;
                if (mask[idx(x, y)]) {
                    visited[idx(x, y)] = true;
                    q.push(V3i(x, y, p.z));
                } else {
                    edge = true;
                }
            }
        // The pixel joins the outline only after its own test, and from then on restricts the
        // pixels still in the queue.
        if (edge) pad.outline.push_back(p);
    }
    sort_by_polar_angle(pad.outline);
    return pad;
}

// Breadth-first search through the conductor in steps along x, y and layer. Among pixels whose
// depth reaches the threshold it returns the one most steps from start, or start itself if there
// is none. core must have the same layout as the maps' values, because both are indexed alike.
V3i Floating_Random_Walk::find_farthest_core_pixel(const V3i& start, const std::vector<std::vector<int32_t>>& core,
                                                    int32_t threshold) const {
    if (world == nullptr) return start;
    const Electrode_Pixels E{*world, electrode_index + 2};
    std::vector<std::vector<int32_t>> steps(core.size());
    for (size_t l = 0; l < core.size(); ++l) steps[l].assign(core[l].size(), -1);
    auto at = [&](const V3i& p) -> int32_t& {
        const auto& m = *world->electrode_maps[p.z];
        return steps[p.z][static_cast<size_t>(p.x) + static_cast<size_t>(m.width) * p.y];
    };
    auto core_of = [&](const V3i& p) {
        const auto& m = *world->electrode_maps[p.z];
        return core[p.z][static_cast<size_t>(p.x) + static_cast<size_t>(m.width) * p.y];
    };
    if (!E.has(start.x, start.y, start.z)) return start;
    std::queue<V3i> q;
    q.push(start);
    at(start) = 0;
    V3i best = start;
    int32_t best_steps = -1;
    const int d[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    while (!q.empty()) {
        const V3i p = q.front();
        q.pop();
        // The strict comparison keeps the first pixel reached among equally distant ones.
        if (core_of(p) >= threshold && at(p) > best_steps) {
            best_steps = at(p);
            best = p;
        }
        for (const auto& o : d) {
            const V3i n(p.x + o[0], p.y + o[1], p.z + o[2]);
            // has must come first: at dereferences the layer's map and indexes without a check.
            if (!E.has(n.x, n.y, n.z) || at(n) >= 0) continue;
            at(n) = at(p) + 1;
            q.push(n);
        }
    }
    return best_steps >= 0 ? best : start;
}

// With index >= 0 only that endpoint's pad is rebuilt, from its stored pixel and radius. Otherwise
// the whole wire is laid: depths inside the conductor, its two far ends, the cheapest route
// between them, an extension at both ends, and finally the endpoints spread along the result.
void Floating_Random_Walk::build_wire_path(int32_t index) {
    while (io_pad_radii.size() < io_endpoints.size()) io_pad_radii.push_back(5.0f);
    if (io_endpoints.empty() || world == nullptr) return;
    if (index >= 0) {
        if (static_cast<size_t>(index) >= io_endpoints.size()) return;
        if (io_pads.size() < static_cast<size_t>(index) + 1) io_pads.resize(static_cast<size_t>(index) + 1);
        const IO_Endpoint& e = io_endpoints[static_cast<size_t>(index)];
        // position.z serves as the layer number here, which is what the full build stores in it.
        io_pads[static_cast<size_t>(index)] =
            build_io_pad(V3i(static_cast<int32_t>(e.pixel_x), static_cast<int32_t>(e.pixel_y), static_cast<int32_t>(e.position.z)),
                         io_pad_radii[static_cast<size_t>(index)]);
        return;
    }
    const Electrode_Pixels E{*world, electrode_index + 2};
    const int32_t nl = E.layers();
    std::vector<std::vector<int32_t>> core(static_cast<size_t>(nl));
    std::queue<V3i> q;
    V3i start;
    bool found = false;
    const int d6[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int32_t l = 0; l < nl; ++l) {
        const auto& m = *world->electrode_maps[l];
        core[l].assign(m.values.size(), 0);
        for (int32_t y = 0; y < m.height; ++y)
            for (int32_t x = 0; x < m.width; ++x) {
                if (!E.has(x, y, l)) continue;
                // Any pixel will do as the first search's start. Metal not connected to it is not
                // reached by the searches that follow.
                if (!found) { start = V3i(x, y, l); found = true; }
                bool boundary = false;
                // Neighbours in the layers above and below count too, so an electrode on a single
                // layer consists of boundary pixels only and its greatest depth is 1.
                for (const auto& o : d6)
                    if (!E.has(x + o[0], y + o[1], l + o[2])) boundary = true;
                if (boundary) {
                    core[l][static_cast<size_t>(x) + static_cast<size_t>(m.width) * y] = 1;
                    q.push(V3i(x, y, l));
                }
            }
    }
    // The first cube is read further down for the board's size, so an empty list has to end here.
    if (!found || world->cubes.empty()) return;
    auto core_at = [&](const V3i& p) -> int32_t& {
        return core[p.z][static_cast<size_t>(p.x) + static_cast<size_t>(world->electrode_maps[p.z]->width) * p.y];
    };
    int32_t max_core = 0;
    while (!q.empty()) {
        const V3i p = q.front();
        q.pop();
        max_core = std::max(max_core, core_at(p));
        for (const auto& o : d6) {
            const V3i n(p.x + o[0], p.y + o[1], p.z + o[2]);
            // Depth 0 means not reached yet. As all boundary pixels enter the queue first at depth
            // 1, each pixel's first value is its smallest number of steps from the boundary, plus
            // one.
            if (!E.has(n.x, n.y, n.z) || core_at(n) != 0) continue;
            core_at(n) = core_at(p) + 1;
            q.push(n);
        }
    }
    // Ends are sought among pixels at about 70 % of the greatest depth or more: a maximum of 5
    // gives 3. The lower limit of 1 keeps pixels off the electrode, at depth 0, from qualifying.
    const int32_t threshold = std::max(1, static_cast<int32_t>(0.7 * max_core));
    // Searching from an arbitrary pixel and then again from the result gives two ends far apart,
    // whatever the first start was.
    const V3i A = find_farthest_core_pixel(start, core, threshold);
    const V3i B = find_farthest_core_pixel(A, core, threshold);
    // Cheapest path from A to B, favouring pixels deep inside the conductor.
    std::vector<std::vector<int64_t>> cost(static_cast<size_t>(nl));
    std::vector<std::vector<uint8_t>> code(static_cast<size_t>(nl));
    for (int32_t l = 0; l < nl; ++l) {
        cost[l].assign(world->electrode_maps[l]->values.size(), 2000000000);
        code[l].assign(world->electrode_maps[l]->values.size(), 255);
    }
    auto id = [&](const V3i& p) { return static_cast<size_t>(p.x) + static_cast<size_t>(world->electrode_maps[p.z]->width) * p.y; };
    using Entry = std::tuple<int64_t, int32_t, int32_t, int32_t>;
    // std::greater turns the queue into a min-heap, so the cheapest entry comes out first.
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
    cost[A.z][id(A)] = 0;
    heap.emplace(0, A.x, A.y, A.z);
    while (!heap.empty()) {
        const auto [c, x, y, l] = heap.top();
        heap.pop();
        const V3i p(x, y, l);
        // A pixel is queued again when its cost drops; the older, dearer entry is dropped here.
        if (c > cost[l][id(p)]) continue;
        if (p == B) break;
        for (int dl = -1; dl <= 1; ++dl)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if (!dx && !dy && !dl) continue;
                    const V3i n(x + dx, y + dy, l + dl);
                    if (!E.has(n.x, n.y, n.z)) continue;
                    const int nz = (dx != 0) + (dy != 0) + (dl != 0);
                    const int64_t wgt = nz == 1 ? 10 : nz == 2 ? 14 : 17;
                    // k is 1 at the greatest depth and grows towards the edge, and its square
                    // scales the step. With max_core 5, a straight step costs 10 onto a pixel of
                    // depth 5 but 250 onto one of depth 1.
                    const int64_t k = max_core + 1 - core_at(n);
                    const int64_t nc = c + k * k * wgt;
                    if (nc < cost[n.z][id(n)]) {
                        cost[n.z][id(n)] = nc;
                        // Stores the way back to the predecessor as three base-3 digits. A step of
                        // dx = 1 gives 12, which the trace below decodes to (-1, 0, 0). Real codes
                        // stay within 0 to 26, so 255 can mark a pixel without predecessor.
                        code[n.z][id(n)] = static_cast<uint8_t>(13 - dx - 3 * dy - 9 * dl);
                        heap.emplace(nc, n.x, n.y, n.z);
                    }
                }
    }
    std::vector<V3i> path;
    V3i p = B;
    for (size_t guard = 0; guard < 100000000 && !(p == A); ++guard) {
        path.push_back(p);
        const uint8_t cd = code[p.z][id(p)];
        if (cd == 255) break;
        p = V3i(p.x + (cd % 3 - 1), p.y + ((cd / 3) % 3 - 1), p.z + (cd / 9 - 1));
    }
    // The trace stops on reaching A without storing it. When A equals B the path is this one
    // pixel.
    path.push_back(A);
    std::reverse(path.begin(), path.end());
    // Extend both ends to the conductor's edge.
    auto extend = [&](const V3i& from, V3d dir) {
        V3i last = from;
        const double len = V3d::length(dir);
        if (len < 0.001) return last;
        dir = dir * (1.0 / len);
        V3d pos(from.x, from.y, from.z);
        int interior = 0;
        for (int guard = 0; guard < 1000000; ++guard) {
            pos += dir;
            const V3i n(static_cast<int32_t>(std::lround(pos.x)), static_cast<int32_t>(std::lround(pos.y)),
                        static_cast<int32_t>(std::lround(pos.z)));
            if (!E.has(n.x, n.y, n.z)) return last;
            last = n;
            if (core_at(n) == 1) return last;
            if (++interior >= 5 * max_core) return last;
        }
        return last;
    };
    const int32_t L = static_cast<int32_t>(path.size());
    // The end directions are taken over at least 5 path pixels where the path is long enough,
    // which evens out single-pixel steps. With max_core 3 and 40 pixels, they run from path[5] to
    // path[0] and from path[34] to path[39].
    const int32_t m = std::min(max_core < 6 ? 5 : max_core, L - 1);
    V3i s_ext = path.front(), e_ext = path.back();
    if (m > 0 && max_core > 0) {
        auto vec = [](const V3i& a, const V3i& b) { return V3d(a.x - b.x, a.y - b.y, a.z - b.z); };
        s_ext = extend(path.front(), vec(path.front(), path[static_cast<size_t>(m)]));
        e_ext = extend(path.back(), vec(path.back(), path[static_cast<size_t>(L - 1 - m)]));
    }
    std::vector<V3i> place;
    place.push_back(s_ext);
    place.insert(place.end(), path.begin(), path.end());
    place.push_back(e_ext);
    const size_t ne = io_endpoints.size(), np = place.size();
    io_pad_radii.resize(ne, 5.0f);
    io_pads.resize(ne);
    const Overworld_Cube& board = world->cubes.front();
    const double sx = board.box_max.x - board.box_min.x, sy = board.box_max.y - board.box_min.y;
    for (size_t k = 0; k < ne; ++k) {
        size_t e = 0;
        // Testing the last endpoint first sends a lone endpoint to the far end and keeps ne - 1
        // from being a zero divisor. With 3 endpoints and 11 places, the middle one takes place 5.
        if (k == ne - 1) e = np - 1;
        else if (k > 0) e = static_cast<size_t>(std::llround(static_cast<double>(k) / (ne - 1) * (np - 1)));
        const V3i px = place[std::min(e, np - 1)];
        const auto& map = *world->electrode_maps[px.z];
        IO_Endpoint& ep = io_endpoints[k];
        ep.pixel_x = px.x;
        ep.pixel_y = px.y;
        // Rows count downwards from y_max, hence the subtraction. z keeps the layer number, not a
        // height.
        ep.position = V3d(px.x * sx / map.width, world->stackup.y_max - px.y * sy / map.height, px.z);
        // Only the two outer endpoints get a pad; those between are reset to an empty one.
        io_pads[k] = (k == 0 || k == ne - 1) ? build_io_pad(px, io_pad_radii[k]) : IO_Endpoint_Pad{};
    }
}

// Looks just above and just below each path point. A point outside all cubes stays unflagged,
// while one with a cube on only one side counts as exposed. Without a world nothing is flagged.
std::vector<bool> Floating_Random_Walk::mark_exposed_path_points() const {
    std::vector<bool> flags(wire_path_points.size(), false);
    if (world == nullptr) return flags;
    for (size_t i = 0; i < wire_path_points.size(); ++i) {
        const V3d& p = wire_path_points[i];
        if (!world->find_cube_containing(p)) continue;
        const Overworld_Cube* A = world->find_cube_containing(p + V3d(0, 0, 1e-6));
        const Overworld_Cube* B = world->find_cube_containing(p - V3d(0, 0, 1e-6));
        // Covered on both sides by a dielectric denser than air: not exposed.
        const bool covered = A && B && A->permittivity * A->permittivity_scale > 1.0 &&
                             B->permittivity * B->permittivity_scale > 1.0 && A->permittivity * B->permittivity > 1.0;
        flags[i] = !covered;
    }
    return flags;
}
