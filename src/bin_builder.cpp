// The bin builder's entry and its front stages: seed search, travel times, smoothing,
// conductor width, initial bins, region labelling and per-pixel direction codes.
#include "bin_builder.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <iterator>
#include <set>

#include "bin_builder_common.h"
#include "cube_overworld.h"
#include "debug_output.h"
#include "floating_random_walk.h"

namespace bins_detail {

namespace {
// The innermost listing of this thread; each object remembers the one it covers, so they form a
// stack. Another thread has its own pointer, starts with null and scans the rasters itself.
thread_local const Conductor_Rows* active_rows = nullptr;
}

// Returns the innermost listing if it was made for this world and value, else null, and the
// callers then scan. The world is matched by address and not by content, so the electrode maps
// must not change while a listing is in use.
const Conductor_Rows::Listing* Conductor_Rows::active_of(const Cube_Overworld& w, int32_t v) {
    const Conductor_Rows* r = active_rows;
    return r && r->listing_ && r->listing_->world == &w && r->listing_->v == v ? r->listing_.get() : nullptr;
}

// Reactivates a listing found earlier without scanning again. A null one is accepted and makes
// active_of answer null while this object is innermost.
Conductor_Rows::Conductor_Rows(Found found) : listing_(std::move(found)), outer_(active_rows) { active_rows = this; }

// Lists v's pixels for each layer in rising index order, with the span of whole rows that contains
// them. If the innermost listing already answers for this world and value, it is shared and no
// raster is read.
Conductor_Rows::Conductor_Rows(const Cube_Overworld& w, int32_t v) : outer_(active_rows) {
    if (active_of(w, v)) {
        listing_ = active_rows->listing_;
        active_rows = this;
        return;
    }
    auto listing = std::make_shared<Listing>(Listing{&w, v, {}, {}});
    for (size_t z = 0; z < w.electrode_maps.size(); ++z) {
        const electrode_map* m = map_of(w, z);
        Span span;
        if (m && m->width > 0 && m->height > 0) {
            const int64_t W = m->width, n = std::min<int64_t>(W * m->height, static_cast<int64_t>(m->values.size()));
            const auto first = std::find(m->values.begin(), m->values.begin() + n, v);
            if (first != m->values.begin() + n) {
                // Searches backwards from the end down to the first hit, so it is certain to find
                // one. base() of a reverse iterator points one past its element, hence the - 1
                // below.
                const auto last = std::find(std::make_reverse_iterator(m->values.begin() + n),
                                            std::make_reverse_iterator(first), v);
                const int64_t a = first - m->values.begin(), b = last.base() - m->values.begin() - 1;
                // Widens first and last hit to full rows: with W = 10, a = 23 and b = 47 the span
                // is 20 to 50, end excluded.
                span = {a - a % W, (b / W + 1) * W};
            }
        }
        listing->spans.push_back(span);
        listing->pixels.emplace_back();
        for (int64_t i = span.begin; i < span.end; ++i)
            if (m->values[static_cast<size_t>(i)] == v) listing->pixels.back().push_back(i);
    }
    listing_ = std::move(listing);
    active_rows = this;
}

// Gives the place back to the covered listing, which is right only if objects end in the reverse
// order of their construction, as nested scopes ensure.
Conductor_Rows::~Conductor_Rows() { active_rows = outer_; }

// Without a matching listing the answer is the whole raster, so callers get correct though larger
// bounds. Listed spans are clipped to the W * H the caller works with.
Conductor_Rows::Span Conductor_Rows::of(const Cube_Overworld& w, size_t z, int32_t v, int64_t W, int64_t H) {
    const Span whole{0, W * H};
    const Listing* r = active_of(w, v);
    if (!r || z >= r->spans.size()) return whole;
    return {std::min(r->spans[z].begin, whole.end), std::min(r->spans[z].end, whole.end)};
}

// Gives v's pixel indices below W * H in rising order. From a listing the result points into the
// listing's own storage and copies nothing, so it must not outlive it; otherwise the raster is
// scanned into found_.
Conductor_Rows::Pixels Conductor_Rows::pixels(const Cube_Overworld& w, size_t z, int32_t v, int64_t W, int64_t H) {
    Pixels p;
    const int64_t n = std::max<int64_t>(W * H, 0);
    const Listing* r = active_of(w, v);
    if (r && z < r->pixels.size()) {
        const std::vector<int64_t>& all = r->pixels[z];
        p.first_ = all.data();
        // The binary search relies on the list being sorted: for 3, 8, 15 and n = 10 the range
        // ends after 8.
        p.last_ = all.data() + (std::lower_bound(all.begin(), all.end(), n) - all.begin());
        return p;
    }
    if (const electrode_map* m = map_of(w, z)) {
        const int64_t end = std::min(n, static_cast<int64_t>(m->values.size()));
        for (int64_t i = 0; i < end; ++i)
            if (m->values[static_cast<size_t>(i)] == v) p.found_.push_back(i);
    }
    // Taken after the loop, since a growing vector may move its storage.
    p.first_ = p.found_.data();
    p.last_ = p.found_.data() + p.found_.size();
    return p;
}

}  // namespace bins_detail

namespace {

// Seconds light needs for one inch in vacuum, about 8.47e-11.
constexpr double kVacuumTimePerInch = 0.0254 / 299792458.0;

const electrode_map* map_of(const Cube_Overworld& w, size_t z) {
    return z < w.electrode_maps.size() ? w.electrode_maps[z].get() : nullptr;
}

bool holds_value(const electrode_map* m, size_t index, int32_t v) {
    return m != nullptr && index < m->values.size() && m->values[index] == v;
}

}  // namespace

void bin_trace(int n) { debug_out() << "src/cube_overworld_inductance " << n << std::endl; }

// ---------------------------------------------------------------------------------------------
// Walk-time map

void prepare_walk_time_map(Walk_Time_Map& map, uint64_t& x_size, uint64_t& y_size, std::vector<double>& heights,
                           std::vector<double>& permittivities, const Cube_Overworld& world, int32_t v) {
    // Produces one entry per layer in all three lists, so index z means the same layer in each. A
    // layer without a usable raster keeps an empty map. The sizes come from the last usable raster
    // and are left untouched if there is none.
    map.clear();
    heights.clear();
    permittivities.clear();
    for (size_t z = 0; z < world.electrode_maps.size(); ++z) {
        const Electrode_Map_Ptr& m = world.electrode_maps[z];
        map.emplace_back();
        if (m && m->width > 1 && m->height > 1) {
            x_size = static_cast<uint64_t>(m->width);
            y_size = static_cast<uint64_t>(m->height);
            const auto rows = bins_detail::Conductor_Rows::of(world, z, v, m->width, m->height);
            // Memory is held for v's rows alone. -1 marks a pixel not yet reached, which the later
            // stages tell apart from the 0 of a start pixel.
            map.back() = Walk_Times(static_cast<size_t>(rows.begin), static_cast<size_t>(rows.end), x_size * y_size, -1.0);
        }
        heights.push_back(0.0);
        permittivities.push_back(0.0);
        for (const Overworld_Cube& c : world.cubes) {
            // A cube belongs to the layer when its via plane is this very raster object. Without
            // such a cube, height and permittivity stay 0; with several, the last one counts.
            if (m && c.via_plane.raster == m) {
                heights.back() = c.box_max.z - c.box_min.z;
                permittivities.back() = c.permittivity;
            }
        }
    }
}

// Spreads the shortest travel time from the seeds over v's pixels: in a layer to the eight
// neighbours, between layers straight up or down. The queue is not sorted by time, so a pixel may
// be settled too high at first; it is queued again whenever a shorter way is found, and the walk
// ends when no time can fall further.
void propagate_walk_times(int32_t v, const Cube_Overworld& world, uint64_t x_size, uint64_t y_size,
                          std::vector<double> heights, std::vector<double> permittivities, bool vacuum_vertical,
                          const std::vector<V3i>& seeds, Walk_Time_Map& map) {
    const int64_t layers = static_cast<int64_t>(map.size());
    const int64_t X = static_cast<int64_t>(x_size), Y = static_cast<int64_t>(y_size);
    std::deque<V3i> queue;
    for (const V3i& s : seeds)
        if (s.z >= 0 && s.z < layers && !map[s.z].empty() && s.y >= 0 && s.y < Y && s.x >= 0 && s.x < X &&
            map[s.z].holds(static_cast<size_t>(static_cast<int64_t>(s.y) * X + s.x)))
            queue.push_back(s);

    const size_t n = heights.size();
    std::vector<double> t(n), vt(n);
    for (size_t i = 0; i < n; ++i) {
        double e = i < permittivities.size() ? permittivities[i] : 0.0;
        // A layer of zero height takes the smaller permittivity of its two neighbours, for example
        // 3.6 between 4.2 and 3.6. The outermost layers take 1.0, which also keeps i - 1 and i + 1
        // inside the list.
        if (heights[i] == 0.0) {
            const size_t last = permittivities.empty() ? 0 : permittivities.size() - 1;
            if (i == 0 || i == last) e = 1.0;
            else e = std::min(permittivities[i - 1], permittivities[i + 1]);
        }
        t[i] = kVacuumTimePerInch / std::sqrt(e);
        vt[i] = vacuum_vertical ? kVacuumTimePerInch : t[i];
    }
    const double dpi = world.stackup.dpi;
    auto height_of = [&](int64_t k) { return k >= 0 && static_cast<size_t>(k) < n ? heights[k] : 0.0; };
    auto vtime_of = [&](int64_t k) { return k >= 0 && static_cast<size_t>(k) < n ? vt[k] : kVacuumTimePerInch; };

    // Layers of another raster size than the last prepared one are read only where the index
    // falls inside their raster.
    auto candidate = [&](int64_t x, int64_t y, int64_t k) {
        // x and y are checked before they are flattened: with X = 10, the position x = 10, y = 0
        // would otherwise become index 10, the first pixel of the next row.
        if (k < 0 || k >= layers || map[k].empty() || x < 0 || x >= X || y < 0 || y >= Y) return false;
        const size_t i = static_cast<size_t>(y * X + x);
        return map[k].holds(i) && holds_value(map_of(world, static_cast<size_t>(k)), i, v);
    };
    auto relax = [&](int64_t x, int64_t y, int64_t k, double value) {
        const size_t i = static_cast<size_t>(y * X + x);
        const double target = map[k][i];
        // The comparison is strict because steps between two layers of zero height cost nothing:
        // accepting equal times would queue such pixels for ever.
        if (target < 0 || target > value) {
            map[k].set(i, value);
            queue.emplace_back(static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(k));
        }
    };
    while (!queue.empty()) {
        const V3i p = queue.front();
        queue.pop_front();
        const size_t at = static_cast<size_t>(static_cast<int64_t>(p.y) * X + p.x);
        double d = map[p.z][at];
        // A seed still at -1 when its turn comes starts at 0. One that an earlier seed has already
        // reached keeps the time it got from there.
        if (d < 0) {
            map[p.z].set(at, 0.0);
            d = 0.0;
        }
        const int64_t L = p.z;
        auto vertical = [&](int64_t k) {
            if (!candidate(p.x, p.y, k)) return;
            // The step is charged with the height of the layer entered or, if that is zero, of the
            // layer left.
            const double M = height_of(k) > 0 ? vtime_of(k) * height_of(k) : vtime_of(L) * height_of(L);
            const double step = static_cast<double>(static_cast<float>(std::sqrt(M * M)));
            relax(p.x, p.y, k, d + step);
        };
        vertical(L - 1);
        // Time per inch over pixels per inch is the time per pixel; the loop scales it by 1 for
        // straight and by about 1.414 for diagonal neighbours.
        const double s = (static_cast<size_t>(L) < n ? t[L] : kVacuumTimePerInch) / dpi;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                if (dx == 0 && dy == 0) continue;
                if (!candidate(p.x + dx, p.y + dy, L)) continue;
                const double step =
                    static_cast<double>(static_cast<float>(std::sqrt(static_cast<double>(dx * dx + dy * dy) * s * s)));
                relax(p.x + dx, p.y + dy, L, d + step);
            }
        vertical(L + 1);
    }
}

// Fills whichever list is empty with the pixel farthest from the other list. If both are empty,
// the first walk starts at an arbitrary conductor pixel and finds one end for a; the second starts
// at that end and finds the opposite one for b. Returns 0 when v has no pixel or no walk reaches
// one.
int32_t find_far_ends(int32_t v, const Cube_Overworld& world, std::vector<V3i>& a, std::vector<V3i>& b) {
    if (!a.empty() && !b.empty()) return 1;
    auto fill = [&](std::vector<V3i>& target, const std::vector<V3i>& other) -> bool {
        if (!target.empty()) return true;
        std::vector<V3i> start = other;
        if (start.empty()) {
            bool found = false;
            V3i last;
            for (size_t z = 0; z < world.electrode_maps.size(); ++z) {
                const electrode_map* m = map_of(world, z);
                if (!m) continue;
                for (int32_t y = 0; y < m->height; ++y)
                    for (int32_t x = 0; x < m->width; ++x)
                        if (holds_value(m, static_cast<size_t>(y) * m->width + x, v)) {
                            found = true;
                            last = V3i(x, y, static_cast<int32_t>(z));
                        }
            }
            if (!found) {
                debug_out() << "walk dist found failed" << std::endl;
                return false;
            }
            start.push_back(last);
        }
        Walk_Time_Map map;
        uint64_t xs = 0, ys = 0;
        std::vector<double> heights, eps;
        prepare_walk_time_map(map, xs, ys, heights, eps, world, v);
        propagate_walk_times(v, world, xs, ys, heights, eps, world.bin_builder_option, start, map);
        // Starts at the mark for unreached pixels, so copper not connected to the start cannot
        // win. Among equal times the first in layer and row order stays.
        double best = -1.0;
        V3i where;
        for (size_t z = 0; z < map.size(); ++z) {
            if (map[z].empty()) continue;
            for (uint64_t y = 0; y < ys; ++y)
                for (uint64_t x = 0; x < xs; ++x) {
                    const size_t i = y * xs + x;
                    if (i < map[z].size() && map[z][i] > best) {
                        best = map[z][i];
                        where = V3i(static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(z));
                    }
                }
        }
        if (!(best > -1.0)) {
            debug_out() << "walk dist find largest failed" << std::endl;
            return false;
        }
        target.push_back(where);
        return true;
    };
    // The order matters when both are empty: b is measured from the end just stored in a.
    if (!fill(a, b)) return 0;
    if (!fill(b, a)) return 0;
    return 1;
}

void smooth_walk_time_map(Walk_Time_Map& map, const Cube_Overworld& world, int32_t v) {
    // The conductor's pixels per layer in raster order, found once: a board's conductor covers a
    // small part of its layers, and the sweeps visit only its pixels, in the order a sweep over
    // the whole raster would. The walk reached no other pixel: the largest time is one of theirs.
    double scale = 0.0;
    std::vector<std::vector<int64_t>> pixels(map.size());
    for (size_t z = 0; z < map.size(); ++z) {
        const electrode_map* m = map_of(world, z);
        const int64_t n = m ? static_cast<int64_t>(m->width) * m->height : 0;
        if (!m || m->width <= 0 || m->height <= 0 || map[z].size() != static_cast<size_t>(n) ||
            m->values.size() < static_cast<size_t>(n)) {
            // A layer whose raster and times differ in size is not smoothed, but its times still
            // count for the scale of the tolerance.
            for (size_t i = map[z].begin_index(); i < map[z].end_index(); ++i) scale = std::max(scale, map[z][i]);
            continue;
        }
        for (const int64_t i : bins_detail::Conductor_Rows::pixels(world, z, v, m->width, m->height)) {
            pixels[z].push_back(i);
            scale = std::max(scale, map[z][static_cast<size_t>(i)]);
        }
    }
    // Smoothing stops once no pixel moves by a ten-thousandth of the largest time: for 2e-9 s that
    // is 2e-13 s.
    const double tolerance = scale * 1e-4;
    int sweeps = 0;
    double largest = 0.0;
    while (true) {
        largest = 0.0;
        for (size_t z = 0; z < map.size(); ++z) {
            if (pixels[z].empty()) continue;
            const electrode_map* m = map_of(world, z);
            const int64_t W = m->width, H = m->height;
            Walk_Times& T = map[z];
            const std::vector<int32_t>& M = m->values;
            for (const int64_t p : pixels[z]) {
                const int64_t x = p % W, y = p / W;
                const size_t i = static_cast<size_t>(p);
                const double cur = T[i];
                // Pixels at exactly 0 are where the walk began; they keep their value and act as
                // fixed points for their neighbours.
                if (cur == 0.0) continue;
                double sum = 0.0;
                int count = 0;
                if (y > 0 && M[i - W] == v) { sum += T[i - W]; ++count; }
                if (y < H - 1 && M[i + W] == v) { sum += T[i + W]; ++count; }
                if (x > 0 && M[i - 1] == v) { sum += T[i - 1]; ++count; }
                if (x < W - 1 && M[i + 1] == v) { sum += T[i + 1]; ++count; }
                if (count == 0) continue;
                const double nv = sum / count;
                // Written in place, so pixels later in the same sweep already average the new
                // value. A time of 4 between neighbours 2, 6 and 7 becomes 5 and counts as a shift
                // of 1.
                T.set(i, nv);
                largest = std::max(largest, std::fabs(cur - nv));
            }
        }
        ++sweeps;
        // The limit of 200 ends slow cases, and also a map whose times are all 0: its tolerance is
        // 0, which is not greater than a shift of 0.
        if (sweeps >= 200 || tolerance > largest) break;
    }
    debug_out() << "Converged at iter " << sweeps << " with max pixel shift: " << largest << std::endl;
}

// Estimates the width in pixels from the edge inwards: edge pixels start at distance 0, the
// distance spreads through the copper, and the result is twice the largest distance assigned plus
// one. The widest place on any layer decides. A trace one or two pixels wide is all edge and gives
// 1.
double measure_conductor_width(const Cube_Overworld& world, int32_t v) {
    static constexpr int steps[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    static constexpr double lengths[8] = {1.0, 1.0, 1.0, 1.0, 1.414, 1.414, 1.414, 1.414};
    double largest = 0.0;
    for (size_t z = 0; z < world.electrode_maps.size(); ++z) {
        const electrode_map* mp = world.electrode_maps[z].get();
        if (!mp) continue;
        const int64_t W = mp->width, H = mp->height, n = W * H;
        // Rasters shorter than their stated size are left out, which lets the loops below read M
        // without a length check.
        if (n <= 0 || mp->values.size() < static_cast<size_t>(n)) continue;
        const std::vector<int32_t>& M = mp->values;
        // Only v's rows are reached: the distances are kept for those (-1: not reached).
        const auto rows = bins_detail::Conductor_Rows::of(world, z, v, W, H);
        Held_Rows<double, -1.0> dist(static_cast<size_t>(rows.begin), static_cast<size_t>(rows.end), static_cast<size_t>(n), -1.0);
        std::deque<int32_t> queue;
        for (const int64_t i : bins_detail::Conductor_Rows::pixels(world, z, v, W, H)) {
            const int64_t x = i % W, y = i / W;
            // The coordinate tests come first so that the neighbour reads after them stay inside
            // the raster; copper at the raster's border therefore counts as edge.
            const bool inside = x + 1 < W && x > 0 && y + 1 < H && y > 0 && M[i - 1] == v && M[i + 1] == v &&
                                M[i - W] == v && M[i + W] == v;
            if (!inside) {
                dist.set(static_cast<size_t>(i), 0.0);
                queue.push_back(static_cast<int32_t>(i));
            }
        }
        while (!queue.empty()) {
            const int64_t i = queue.front();
            queue.pop_front();
            const int64_t x = i % W, y = i / W;
            for (int k = 0; k < 8; ++k) {
                const int64_t nx = x + steps[k][0], ny = y + steps[k][1];
                if (nx < 0 || nx >= W || ny < 0 || ny >= H) continue;
                const int64_t j = ny * W + nx;
                if (M[j] != v) continue;
                const double nv = dist[static_cast<size_t>(i)] + lengths[k];
                const double old = dist[static_cast<size_t>(j)];
                // Straight and diagonal steps differ in length, so a shorter way may turn up
                // later; the pixel is then lowered and queued again.
                if (old < 0 || old > nv) {
                    dist.set(static_cast<size_t>(j), nv);
                    largest = std::max(largest, nv);
                    queue.push_back(static_cast<int32_t>(j));
                }
            }
        }
    }
    return std::max(2.0 * largest + 1.0, 1.0);
}

// ---------------------------------------------------------------------------------------------
// Region labelling

namespace {

template <class Rasters>
bool valid_position(const Rasters& r, uint64_t x_size, const V3i& p, size_t& index) {
    if (p.z < 0 || static_cast<size_t>(p.z) >= r.size()) return false;
    const int64_t i = static_cast<int64_t>(p.y) * static_cast<int64_t>(x_size) + p.x;
    if (i < 0 || static_cast<uint64_t>(i) >= r[p.z].size()) return false;
    index = static_cast<size_t>(i);
    return true;
}

// Face neighbours only: two patches of a band that touch just at a corner become separate regions,
// although the walk times do cross corners.
constexpr V3i kFaceSteps[6] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}};

}  // namespace

// Repaints the connected patch around start and stops wherever the value differs from old_value.
// Positions may be queued more than once; the second visit no longer finds the old value and does
// nothing.
void flood_replace_bin(Bin_Rasters& rasters, uint64_t x_size, const V3i& start, uint64_t old_value,
                       uint16_t new_value) {
    // Replacing a value by itself would refill the same pixels for ever.
    if (old_value == new_value) return;
    std::deque<V3i> queue{start};
    while (!queue.empty()) {
        const V3i p = queue.front();
        queue.pop_front();
        size_t i = 0;
        if (!valid_position(rasters, x_size, p, i) || rasters[p.z][i] != old_value) continue;
        rasters[p.z][i] = new_value;
        for (const V3i& s : kFaceSteps) queue.push_back(p + s);
    }
}

namespace {

template <class Rasters>
void label_regions(const Rasters& B, uint64_t x_size, const V3i& start, Bin_Rasters& R) {
    // Made by the first electrode and reused by the next ones. 0 means not labelled, and pixels
    // that already carry an id are left alone by the growth.
    if (R.empty())
        for (const auto& layer : B) R.emplace_back(layer.size());
    size_t si = 0;
    if (!valid_position(B, x_size, start, si) || start.z >= static_cast<int32_t>(R.size()) || si >= R[start.z].size())
        return;
    auto band_at = [&](const V3i& p, size_t i) { return B[p.z][i]; };
    uint64_t r = 1;
    uint16_t beta = B[start.z][si];
    V3i origin = start;
    double rho = 0.0, rho1 = 0.0;
    std::set<uint16_t> S;
    // growth holds positions of the band being filled, frontier the neighbours in other bands
    // where later regions may start. Regions are thus numbered outwards from the start, which gets
    // id 1.
    std::deque<V3i> growth{start}, frontier;
    V3i last = start;
    bool pending = false;
    while (true) {
        if (growth.empty()) {
            // A finished region of band 1 sets the yardstick; another region reaching less than a
            // tenth as far from its origin is merged. With rho1 = 40, a reach below 4 is too
            // small, and r steps back so that its number is used again.
            if (beta == 1) {
                rho1 = rho;
            } else if (!S.empty() && rho < 0.1 * rho1) {
                flood_replace_bin(R, x_size, last, static_cast<uint16_t>(r), *S.begin());
                r -= 1;
            }
            // A frontier position that is already labelled leaves growth empty once more; with S
            // cleared, that second pass cannot merge the same region again.
            S.clear();
            if (frontier.empty()) break;
            growth.push_back(frontier.front());
            frontier.pop_front();
            pending = true;
        }
        const V3i P = growth.front();
        growth.pop_front();
        last = P;
        size_t pi = 0;
        if (!valid_position(R, x_size, P, pi) || !valid_position(B, x_size, P, pi) || R[P.z][pi] != 0) {
            pending = false;
            continue;
        }
        V3i offset;
        // The first free pixel taken from the frontier opens the next region and becomes the
        // origin its reach is measured from.
        if (pending) {
            r += 1;
            beta = band_at(P, pi);
            origin = P;
            rho = 0.0;
            S.clear();
            pending = false;
        } else {
            offset = P - origin;
        }
        const double N = std::sqrt(static_cast<double>(offset.x) * offset.x + static_cast<double>(offset.y) * offset.y +
                                   static_cast<double>(offset.z) * offset.z);
        // A conductor cut into more regions than 16-bit ids can name stops the build.
        R[P.z][pi] = bins_detail::checked_id(static_cast<int64_t>(r));
        for (const V3i& s : kFaceSteps) {
            const V3i Q = P + s;
            size_t qi = 0;
            if (!valid_position(B, x_size, Q, qi)) continue;
            const uint16_t bv = B[Q.z][qi];
            // Pixels may be queued repeatedly here, which is harmless as the check for a label
            // drops repeats. Band 0 is outside the conductor and goes into neither queue.
            if (bv == beta) growth.push_back(Q);
            else if (bv != 0) {
                frontier.push_back(Q);
                S.insert(bv);
            }
        }
        rho = std::max(rho, N);
    }
}

}  // namespace

void label_bin_regions(const Bin_Rasters& B, uint64_t x_size, const V3i& start, Bin_Rasters& R) {
    label_regions(B, x_size, start, R);
}

void label_bin_regions(const std::vector<Held_Bins>& B, uint64_t x_size, const V3i& start, Bin_Rasters& R) {
    label_regions(B, x_size, start, R);
}

// ---------------------------------------------------------------------------------------------
// Direction codes

unsigned encode_current_direction(int dx, int dy, int dz) {
    // Each axis takes two bits, the lower for movement and the upper for the negative sense: x
    // uses 1 or 3, y 4 or 12, z 16 or 48. The direction (1, -1, 0) becomes 1 + 12 = 13.
    auto axis = [](int d, unsigned pos, unsigned neg) { return d > 0 ? pos : (d < 0 ? neg : 0u); };
    return axis(dx, 1, 3) + axis(dy, 4, 12) + axis(dz, 16, 48);
}

void direction_code_to_rgb(uint8_t code, uint8_t& r, uint8_t& g, uint8_t& b) {
    // Full brightness is the positive sense, half the negative, dark no movement: code 13 gives
    // red 255, green 127 and blue 0.
    auto level = [code](int bit) -> uint8_t {
        if (!(code & (1u << bit))) return 0;
        return (code & (1u << (bit + 1))) ? 127 : 255;
    };
    r = level(0);
    g = level(2);
    b = level(4);
}

double pixel_distance(const V3i& a, const V3i& b) {
    const int64_t dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(static_cast<double>(dx * dx + dy * dy + dz * dz));
}

// Looks for v at the pixel under a world position and then at its eight neighbours; point.z is
// taken as the layer index. Returns 1 with the pixel in found, or 0 with found unchanged.
int snap_point_to_electrode_pixel(const V3d& point, V3i& found, const Cube_Overworld& world, int64_t width,
                                  int64_t height, int32_t v) {
    const int64_t z = static_cast<int64_t>(point.z);
    if (z < 0 || static_cast<size_t>(z) >= world.electrode_maps.size()) return 0;
    const World& W = world.stackup;
    const int64_t column = static_cast<int64_t>(static_cast<double>(width) * (point.x - W.x_min) / (W.x_max - W.x_min));
    // Rows count downwards from y_max: for y from 0 to 1 and a height of 1000, y = 0.25 falls in
    // row 750.
    const int64_t row = static_cast<int64_t>((W.y_max - point.y) * static_cast<double>(height) / (W.y_max - W.y_min));
    const electrode_map* m = map_of(world, static_cast<size_t>(z));
    if (!m) return 0;
    static constexpr int order[9][2] = {{0, 0}, {-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
    for (const auto& o : order) {
        const int64_t c = column + o[0], r = row + o[1];
        if (c < 0 || r < 0 || c >= m->width || r >= m->height) continue;
        if (m->values.at(static_cast<size_t>(r * m->width + c)) == v) {
            found = V3i(static_cast<int32_t>(c), static_cast<int32_t>(r), static_cast<int32_t>(z));
            return 1;
        }
    }
    return 0;
}

// Gives each reached pixel of v the direction in which the walk time rises, that is, away from the
// start. The sum over up to 26 neighbours yields a gradient, which is then reduced to a vertical
// code or to one of the in-plane directions.
void assign_current_directions(int32_t v, const Cube_Overworld& world, uint64_t x_size, uint64_t y_size,
                               const Walk_Time_Map& T, Direction_Rasters& codes) {
    const size_t n = T.size();
    if (codes.empty())
        for (const auto& layer : T) codes.emplace_back(layer.size());
    const double A = measure_conductor_width(world, v);
    const double dpi = world.stackup.dpi;
    const double D = dpi > 0 ? dpi : 1000.0;
    // Half the conductor's width in inches, the measure for whether a stack of layers is tall: 21
    // pixels at 1000 dpi give 0.0105.
    const double h = 0.5 * A / D;
    const double q = dpi > 0 ? 1.0 / dpi : 0.001;
    const std::vector<Layer>& layers = world.stackup.layers;
    auto thickness = [&](size_t k) { return k < layers.size() ? layers[k].thickness : 0.0; };
    const int64_t X = static_cast<int64_t>(x_size), Y = static_cast<int64_t>(y_size);
    auto reached = [&](int64_t k, size_t p) { return k >= 0 && static_cast<size_t>(k) < n && !T[k].empty() && p < T[k].size() && T[k][p] > 0; };
    for (size_t i = 0; i < n; ++i) {
        if (T[i].empty() || i >= codes.size()) continue;
        const double b = (i < layers.size() && layers[i].type == 0 && layers[i].thickness >= h) ? 1000.0 : 1.0;
        // v's pixels, indexed as the prepared raster is.
        for (const int64_t at : bins_detail::Conductor_Rows::pixels(world, i, v, X, Y)) {
            const int64_t x = at % X, y = at / X;
            const size_t p = static_cast<size_t>(at);
            if (p >= T[i].size()) continue;
            const double c = T[i][p];
            if (!(c >= 0)) continue;
            double gx = 0, gy = 0, gz = 0;
            for (int dz = -1; dz <= 1; ++dz)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        if (dx == 0 && dy == 0 && dz == 0) continue;
                        const int64_t k = static_cast<int64_t>(i) + dz, nx = x + dx, ny = y + dy;
                        if (k < 0 || static_cast<size_t>(k) >= n || T[k].empty() || nx < 0 || nx >= X || ny < 0 ||
                            ny >= Y)
                            continue;
                        const size_t np = static_cast<size_t>(ny * X + nx);
                        if (np >= T[k].size()) continue;
                        const double t = T[k][np];
                        // Neighbours at -1 hold no time and would bend the gradient if they were
                        // counted; start pixels at 0 are left out too.
                        if (!(t > 0)) continue;
                        // With c = 5, a left neighbour at 4 and a right one at 6, both terms are
                        // +1, so gx = 2 points to the later side.
                        gx += dx * (t - c);
                        gy += dy * (t - c);
                        gz += dz * (t - c);
                    }
            const bool below = i > 0 && reached(static_cast<int64_t>(i) - 1, p);
            const bool above = i + 1 < n && reached(static_cast<int64_t>(i) + 1, p);
            // Sums the thickness of the unbroken run of reached layers through this pixel: 0.001,
            // 0.06 and 0.001 give 0.062. The first layer without a time ends the run.
            double a = thickness(i);
            for (int64_t k = static_cast<int64_t>(i) - 1; k >= 0 && reached(k, p); --k) a += thickness(static_cast<size_t>(k));
            for (int64_t k = static_cast<int64_t>(i) + 1; static_cast<size_t>(k) < n && reached(k, p); ++k)
                a += thickness(static_cast<size_t>(k));
            // Weight for the vertical part in the squared comparison below. At 1000, gz = 1 wins
            // against an in-plane gradient of 30, since 1000 exceeds 900; at 1 it would lose.
            const double w = h > a ? b : 1000.0;
            const double mm = std::max(std::fabs(gx), std::fabs(gy));
            // Decides up or down when gz is too small to tell: towards the one neighbour that
            // exists or, with both, towards the later time. Equal times give 16.
            auto tie = [&]() -> uint8_t {
                if (!below) return 16;
                if (!above) return 48;
                return T[i - 1][p] > T[i + 1][p] ? 48 : 16;
            };
            uint8_t code = 0;
            if ((below || above) && a > mm * q) {
                code = gz > 1e-6 ? 16 : (gz < -1e-6 ? 48 : tie());
            } else if (gz * gz * w > gx * gx + gy * gy) {
                if (gz > 1e-6) code = 16;
                else if (gz < -1e-6) code = 48;
                else code = w > 1 ? tie() : 0;
            } else {
                // A component counts if it exceeds 0.4 of the larger one: gx = 10 with gy = -3
                // gives plain +x, code 1, while gy = -5 gives the diagonal, code 13. With both at
                // 0 the code is 0.
                const double t = 0.4 * mm;
                const int sx = gx > t ? 1 : (gx < -t ? -1 : 0);
                const int sy = gy > t ? 1 : (gy < -t ? -1 : 0);
                code = static_cast<uint8_t>(encode_current_direction(sx, sy, 0));
            }
            codes[i][p] = code;
        }
    }
}
