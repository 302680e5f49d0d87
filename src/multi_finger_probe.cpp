#include "multi_finger_probe.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "shape_primitives.h"

Multi_Finger_Probe::Multi_Finger_Probe() { selected_position = sample_index_under_offset(); }

uint64_t Multi_Finger_Probe::sample_index_under_offset() const {
    if (positions.empty() || samples_x <= 0 || samples_y <= 0) return 0;
    int64_t column = static_cast<int64_t>((size_x / 2.0 + selected_offset.x) / size_x * samples_x);
    column = std::clamp<int64_t>(column, 0, samples_x - 1);
    int64_t row = static_cast<int64_t>((size_y / 2.0 + selected_offset.y) / size_y * samples_y);
    row = std::clamp<int64_t>(row, 0, samples_y - 1);
    const uint64_t index = static_cast<uint64_t>(column + static_cast<int64_t>(samples_x) * row);
    return std::min<uint64_t>(index, positions.size() - 1);
}

void Multi_Finger_Probe::set_sample_counts_from_area() {
    if (touch_density <= 0.0f) return;
    const float s = std::sqrt(touch_density * 2.54f * 2.54f);  // fingers per inch
    float fx = size_x * s, fy = size_y * s;
    // A dense grid over a large surface keeps its proportions within the largest grid.
    if (static_cast<double>(fx) * fy > static_cast<double>(max_grid_positions)) {
        const float k = static_cast<float>(std::sqrt(static_cast<double>(max_grid_positions) / (static_cast<double>(fx) * fy)));
        fx *= k;
        fy *= k;
    }
    samples_x = static_cast<int32_t>(std::clamp<float>(fx, 1.0f, static_cast<float>(max_grid_positions)));
    samples_y = static_cast<int32_t>(std::clamp<float>(fy, 1.0f, static_cast<float>(max_grid_positions)));
    while (static_cast<int64_t>(samples_x) * samples_y > max_grid_positions) {
        if (samples_x >= samples_y) --samples_x;
        else --samples_y;
    }
}

void Multi_Finger_Probe::update_positions(const Probe_Surface* surface) {
    if (!enabled) return;
    const int32_t nx = samples_x, ny = samples_y;
    const double sx = size_x, sy = size_y, L = length;
    if (nx <= 0 || ny <= 0) return;

    grid_x.clear();
    grid_y.clear();
    for (int32_t i = 0; i < nx; ++i) grid_x.push_back((i + 0.5) / nx * sx - sx / 2 + position.x);
    for (int32_t j = 0; j < ny; ++j) grid_y.push_back((j + 0.5) / ny * sy - sy / 2 + position.y);

    // Every offset pair of the grid, ordered by its distance from the centre (ties in grid order).
    const size_t columns = 2 * static_cast<size_t>(nx) + 1, rows = 2 * static_cast<size_t>(ny) + 1;
    std::vector<double> distance(columns * rows);
    std::vector<uint32_t> order(columns * rows);
    for (size_t r = 0; r < rows; ++r)
        for (size_t c = 0; c < columns; ++c) {
            const double a = (static_cast<double>(c) - nx) / nx * sx, b = (static_cast<double>(r) - ny) / ny * sy;
            distance[r * columns + c] = a * a + b * b;
            order[r * columns + c] = static_cast<uint32_t>(r * columns + c);
        }
    std::stable_sort(order.begin(), order.end(), [&](uint32_t u, uint32_t v) { return distance[u] < distance[v]; });
    offset_x.resize(order.size());
    offset_y.resize(order.size());
    std::vector<double> q(order.size());
    for (size_t p = 0; p < order.size(); ++p) {
        offset_x[p] = static_cast<int32_t>(order[p] % columns) - nx;
        offset_y[p] = static_cast<int32_t>(order[p] / columns) - ny;
        q[p] = distance[order[p]];
    }
    const double h = std::sqrt((sx / nx) * (sx / nx) + (sy / ny) * (sy / ny)) / 2;
    ring_lower.clear();
    ring_upper.clear();
    auto largest_below = [&q](double threshold) -> uint64_t {
        const auto it = std::lower_bound(q.begin(), q.end(), threshold);
        return it == q.begin() ? 0 : static_cast<uint64_t>(it - q.begin() - 1);
    };
    for (size_t p = 0; p < q.size(); ++p) {
        ring_lower.push_back(largest_below(q[p] - h));
        ring_upper.push_back(largest_below(q[p] + h));
    }

    cached_samples = {nx, ny};
    cached_position = position;
    cached_size = {size_x, size_y};

    box_min = V3d(position.x - sx / 2, position.y - sy / 2, position.z);
    box_max = box_min + V3d(sx, sy, L);
    if (surface) box_max.z += surface->stack_height();
    box_min.z = -L;
    const double r = std::max(diameter_bottom, diameter_top) / 2.0;
    box_min.x -= r;
    box_min.y -= r;
    box_max.x += r;
    box_max.y += r;

    const V3d e = box_max - box_min;
    const double m = std::max({e.x, e.y, e.z});
    auto count_along = [m](double extent) {
        return m > 0 && extent > 0 ? static_cast<int32_t>(32 * std::ceil(extent / m)) : 0;
    };
    cell_counts = V3i(count_along(e.x), count_along(e.y), count_along(e.z));
    cell_size = m / 32;
    const size_t cells = static_cast<size_t>(cell_counts.x) * cell_counts.y * cell_counts.z;
    near_cells.assign(cells, {});
    inside_cells.assign(cells, {});
    if (e.x <= 0 || e.y <= 0 || e.z <= 0 || sx <= 0 || sy <= 0) return;

    positions.clear();
    normals.clear();
    for (int side = 0; side < 2; ++side) {
        const bool top = side == 0;
        for (int32_t j = 0; j < ny; ++j)
            for (int32_t i = 0; i < nx; ++i) {
                const double x = (i + 0.5) / nx * sx - sx / 2 + position.x;
                const double y = (j + 0.5) / ny * sy - sy / 2 + position.y;
                V3d point(x, y, position.z), normal(0, 0, 1);
                if (surface) {
                    const double d = std::max(0.5 / nx * sx, 0.5 / ny * sy);
                    const double zc = surface->model_height(x, y, top);
                    const double zxm = surface->model_height(x - d, y, top);
                    const double zxp = surface->model_height(x + d, y, top);
                    const double zym = surface->model_height(x, y - d, top);
                    const double zyp = surface->model_height(x, y + d, top);
                    normal = V3d::normalized(V3d(-(zxp - zxm) / 2, -(zyp - zym) / 2, d));
                    if (top) {
                        if (normal.z < 0) normal = -normal;
                        if (normal.z < 0.5) {
                            normal.z = 0.5;
                            normal = V3d::normalized(normal);
                        }
                        if (!align_to_surface_normal) normal = V3d(0, 0, 1);
                        point.z = (zc == 0 ? surface->stack_height() : zc) + position.z;
                    } else {
                        if (normal.z > 0) normal = -normal;
                        if (normal.z > -0.5) {
                            normal.z = -0.5;
                            normal = V3d::normalized(normal);
                        }
                        // Unaligned bottom fingers stand straight down, away from the board.
                        if (!align_to_surface_normal) normal = V3d(0, 0, -1);
                        point.z = zc - position.z;
                    }
                }
                if (std::isnan(normal.z)) V3d::print(normal);
                positions.push_back(point);
                normals.push_back(V3d::normalized(normal));
            }
    }

    // Each finger's cells, plane by plane and row by row. Only the stretch of a row that comes
    // near enough to the finger's axis can hold its cells, and that stretch is worked out from
    // the axis directly. Where it cannot be (an axis along the rows, unusable values), the signed
    // distance to a finger's (infinite) cylinder or cone changes by at most the distance moved,
    // so from a point farther than a cell size from the finger, every cell that cannot come
    // within a cell size is passed over unread: a plane or a row from its centre, cells along a
    // row from the last one read. A finger thus costs about the cells near it, not the whole grid.
    const double root3 = std::sqrt(3.0);
    const double inside_below = -cell_size * root3 / 2;
    const int32_t cx = cell_counts.x, cy = cell_counts.y, cz = cell_counts.z;
    const double dx = e.x / cx, dy = e.y / cy;
    const double plane_reach = std::hypot(e.x / 2, e.y / 2), row_reach = e.x / 2;
    constexpr uint32_t inside_flag = 0x80000000u;
    auto cells_of = [&](size_t p, std::vector<uint32_t>& found) {
        const Finger_Distance distance(positions[p], normals[p], diameter_bottom / 2.0, diameter_top / 2.0, L);
        const double near_axis = distance.axis_reach(cell_size, box_min, box_max);
        for (int32_t k = 0; k < cz; ++k) {
            const double z = box_min.z + (k + 0.5) * e.z / cz;
            if (distance(V3d(box_min.x + e.x / 2, box_min.y + e.y / 2, z)) - plane_reach > cell_size) continue;
            for (int32_t j = 0; j < cy;) {
                const double y = box_min.y + (j + 0.5) * e.y / cy;
                int32_t i_begin = 0, i_end = cx;
                double x_lo, x_hi;
                if (distance.x_span_near_axis(y, z, near_axis, x_lo, x_hi)) {
                    if (!(x_lo <= x_hi)) {
                        ++j;
                        continue;
                    }
                    // The cells whose centres lie in [x_lo, x_hi].
                    const double first_centre = std::ceil((x_lo - box_min.x) / dx - 0.5);
                    const double last_centre = std::floor((x_hi - box_min.x) / dx - 0.5);
                    i_begin = static_cast<int32_t>(std::clamp(first_centre, 0.0, static_cast<double>(cx)));
                    i_end = static_cast<int32_t>(std::clamp(last_centre + 1, 0.0, static_cast<double>(cx)));
                } else {
                    const double row = distance(V3d(box_min.x + e.x / 2, y, z)) - row_reach - cell_size;
                    if (row > 0) {
                        // Row j + u is surely out of reach while u * dy < row (a hair less, for rounding).
                        const double rows = row / dy * (1.0 - 1e-9);
                        j += rows >= cy ? cy : std::max(1, static_cast<int32_t>(std::ceil(rows)));
                        continue;
                    }
                }
                const uint32_t first = static_cast<uint32_t>((static_cast<size_t>(cy) * k + j) * cx);
                for (int32_t i = i_begin; i < i_end;) {
                    const V3d c = box_min + V3d((i + 0.5) * e.x / cx, (j + 0.5) * e.y / cy, (k + 0.5) * e.z / cz);
                    const double d = distance(c);
                    if (d > cell_size) {
                        const double reach = (d - cell_size) / dx * (1.0 - 1e-9);
                        i += reach >= cx ? cx : std::max(1, static_cast<int32_t>(std::ceil(reach)));
                        continue;
                    }
                    if (d >= inside_below) found.push_back(first + static_cast<uint32_t>(i));
                    else if (d < inside_below) found.push_back((first + static_cast<uint32_t>(i)) | inside_flag);
                    ++i;
                }
                ++j;
            }
        }
    };
    // The cell lists grow with the fingers times the cells each one covers; fingers crowded on a
    // small surface cover most of the grid each. The finger at the middle of the grid tells
    // the size before anything else is built.
    size_t typical = 0;
    {
        std::vector<uint32_t> sample;
        cells_of(static_cast<size_t>(nx / 2) + static_cast<size_t>(nx) * static_cast<size_t>(ny / 2), sample);
        typical = sample.size();
        const double estimate = static_cast<double>(sample.size()) * static_cast<double>(positions.size());
        if (estimate > static_cast<double>(max_cell_entries))
            throw std::runtime_error(
                "the area probe's " + std::to_string(nx) + " x " + std::to_string(ny) + " fingers overlap too much on " +
                "its touch surface to be tracked (about " + std::to_string(static_cast<uint64_t>(estimate)) +
                " cell entries, at most " + std::to_string(max_cell_entries) +
                "): use fewer fingers or a larger touch surface");
    }
    std::vector<std::vector<uint32_t>> found(positions.size());
#pragma omp parallel for schedule(dynamic, 16)
    for (int64_t p = 0; p < static_cast<int64_t>(positions.size()); ++p) {
        // Room for about as many cells as the middle finger's, so that the lists seldom grow:
        // thousands of growing lists leave the allocator a heap of small pieces to sort through.
        found[p].reserve(typical + typical / 4 + 8);
        cells_of(static_cast<size_t>(p), found[p]);
    }
    // The lists hold the positions in increasing order. Each thread fills the lists of its own
    // run of cells, about an equal share of the entries, reading the findings in finger order.
    std::vector<uint32_t> near_count(cells, 0), inside_count(cells, 0);
    for (const auto& f : found)
        for (uint32_t v : f) ++((v & inside_flag) ? inside_count : near_count)[v & ~inside_flag];
    std::vector<uint64_t> entries_before(cells + 1, 0);
    for (size_t c = 0; c < cells; ++c) entries_before[c + 1] = entries_before[c] + near_count[c] + inside_count[c];
#pragma omp parallel
    {
        const uint64_t threads = static_cast<uint64_t>(omp_get_num_threads());
        const uint64_t thread = static_cast<uint64_t>(omp_get_thread_num());
        auto cell_at_share = [&](uint64_t share) {
            const uint64_t entries = entries_before[cells] / threads * share + entries_before[cells] % threads * share / threads;
            const auto at = std::lower_bound(entries_before.begin(), entries_before.end(), entries);
            return std::min(cells, static_cast<size_t>(at - entries_before.begin()));
        };
        const size_t c0 = thread == 0 ? 0 : cell_at_share(thread);
        const size_t c1 = thread + 1 == threads ? cells : cell_at_share(thread + 1);
        for (size_t c = c0; c < c1; ++c) {
            near_cells[c].reserve(near_count[c]);
            inside_cells[c].reserve(inside_count[c]);
        }
        if (c0 < c1)
            for (size_t p = 0; p < found.size(); ++p)
                for (uint32_t v : found[p]) {
                    const size_t c = v & ~inside_flag;
                    if (c >= c0 && c < c1) ((v & inside_flag) ? inside_cells : near_cells)[c].push_back(p);
                }
    }
    selected_position = sample_index_under_offset();
}

namespace {

// Finger positions already intersected during one step test; a position that does not fit is
// only tested again, which changes nothing.
class Seen_Positions {
public:
    bool contains(uint64_t p) const {
        for (uint32_t i = 0; i < count_; ++i)
            if (items_[i] == p) return true;
        return false;
    }
    void insert(uint64_t p) {
        items_[next_] = p;
        next_ = (next_ + 1) % capacity;
        if (count_ < capacity) ++count_;
    }

private:
    static constexpr uint32_t capacity = 64;
    uint64_t items_[capacity];
    uint32_t count_ = 0, next_ = 0;
};

}  // namespace

void Multi_Finger_Probe::segment_hit(const V3d& start, V3d& step, std::vector<bool>& hits, uint8_t& flag,
                                     double stack_height) const {
    constexpr double eps = 2.220446049250313e-14;
    constexpr double t_end = 1.0000000000000222;
    if (near_cells.empty() || cell_counts.x <= 0 || cell_counts.y <= 0 || cell_counts.z <= 0) return;
    const double len = step.length();
    double t0;
    if (len > 0) {
        const auto [a, b] = intersect_ray_with_box(start, step, box_min, box_max);
        if ((a < -eps && b < -eps) || (a > t_end && b > t_end)) return;
        const double lo = std::min(a, b);
        t0 = lo > 0 ? lo - eps : -eps;
    } else {
        t0 = 0.0;
        step = V3d(1, 0, 0);
    }
    const V3d e = box_max - box_min;
    const size_t half = positions.size() / 2;
    auto cell_of = [&](const V3d& point, size_t& index) {
        const double fx = (point.x - box_min.x) / e.x * cell_counts.x;
        const double fy = (point.y - box_min.y) / e.y * cell_counts.y;
        const double fz = (point.z - box_min.z) / e.z * cell_counts.z;
        if (!(fx > -1 && fy > -1 && fz > -1)) return false;
        const auto i = static_cast<int64_t>(fx), j = static_cast<int64_t>(fy), k = static_cast<int64_t>(fz);
        if (i < 0 || j < 0 || k < 0 || i >= cell_counts.x || j >= cell_counts.y || k >= cell_counts.z) return false;
        index = static_cast<size_t>((cell_counts.y * k + j) * cell_counts.x + i);
        return true;
    };
    auto eligible = [&](uint64_t p, const V3d& point) {
        if (p >= hits.size() || p >= positions.size()) return false;
        if (two_sided) {
            if (p < half && !(point.z > stack_height / 2)) return false;
            if (p >= half && !(point.z < stack_height / 2)) return false;
        }
        if (position.z > 0) {
            const V3d& n = normals[p];
            const double tip = V3d::dot(n, positions[p]);
            const double along = V3d::dot(n, point);
            if (!(tip < along && along <= tip + length)) return false;
        }
        return true;
    };
    const double dt = len > 0 ? cell_size / len : 0.0;
    // Calls f(point) for every test point along the step.
    auto for_each_point = [&](auto&& f) {
        if (len == 0) {
            f(start);
            return;
        }
        for (double t = t0;; t += dt) {
            const bool last = t >= t_end;
            f(start + step * (last ? t_end : t));
            if (last || !(dt > 0)) break;
        }
    };

    for_each_point([&](const V3d& point) {
        size_t index;
        if (!cell_of(point, index)) return;
        for (uint64_t p : inside_cells[index]) {
            if (!eligible(p, point)) continue;
            hits[p] = true;
            flag = 0;
        }
    });
    Seen_Positions seen;
    for_each_point([&](const V3d& point) {
        size_t index;
        if (!cell_of(point, index)) return;
        for (uint64_t p : near_cells[index]) {
            if (p < hits.size() && hits[p]) continue;
            if (seen.contains(p) || !eligible(p, point)) continue;
            seen.insert(p);
            const Ray_Hits crossing = intersect_ray_with_cone(start, step, positions[p], normals[p],
                                                              diameter_bottom / 2.0, diameter_top / 2.0, length);
            if (crossing.size() < 2) continue;
            const double t1 = crossing[0], t2 = crossing[1];
            const double lo = std::min(t1, t2), hi = std::max(t1, t2);
            if (t1 * t2 < 0 || (hi >= -eps && lo <= t_end)) {
                hits[p] = true;
                flag = 0;
            }
        }
    });
}
