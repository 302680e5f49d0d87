#include "model_index_estimate.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <stdexcept>

#include "octree.h"
#include "persistence/input_limits.h"
#include "triangle_kernels.h"

namespace {

// The tree lists in a cell every triangle within this many cell sides of the cell's centre and
// splits a cell listing more than one, down to Octree::max_depth. The estimate follows the same
// rule; were the tree's rule to change, only the estimate's accuracy would suffer.
constexpr double reach_factor = 1.41421356237;
// Cells down to this depth are followed exactly; those below are sampled.
constexpr int exact_depth = 2;

struct Box {
    V3d lo, hi;
};

struct Soup {
    const std::vector<V3d>& v;
    std::vector<Box> boxes;
};

// A cell at exact_depth that splits, with the triangles it lists.
struct Deep_Cell {
    V3d corner;
    double side;
    std::vector<uint32_t> own;
};

// The octree's own rule: more triangles within reach than a leaf holds, and depth left.
bool splits(size_t listed, int depth) { return listed > Octree::leaf_triangles && depth <= Octree::max_depth - 1; }

void listed_in(const Soup& soup, const V3d& corner, double side, const std::vector<uint32_t>& candidates,
               std::vector<uint32_t>& own) {
    own.clear();
    const V3d m(corner.x + side / 2, corner.y + side / 2, corner.z + side / 2);
    const double r = side * reach_factor, r2 = r * r;
    const double mc[3] = {m.x, m.y, m.z};
    for (uint32_t t : candidates) {
        const Box& b = soup.boxes[t];
        const double lo[3] = {b.lo.x, b.lo.y, b.lo.z}, hi[3] = {b.hi.x, b.hi.y, b.hi.z};
        double sum = 0.0;
        for (int k = 0; k < 3; ++k) {
            if (mc[k] < lo[k]) sum += (lo[k] - mc[k]) * (lo[k] - mc[k]);
            else if (mc[k] > hi[k]) sum += (mc[k] - hi[k]) * (mc[k] - hi[k]);
        }
        if (sum > r2) continue;
        const double d2 = point_triangle_distance_squared(m, soup.v[3 * size_t(t)], soup.v[3 * size_t(t) + 1],
                                                          soup.v[3 * size_t(t) + 2]);
        if (d2 <= r2) own.push_back(t);  // NaN (a broken triangle) is never listed
    }
}

void follow_exactly(const Soup& soup, const V3d& corner, double side, const std::vector<uint32_t>& candidates,
                    int depth, Model_Index_Estimate& e, std::vector<Deep_Cell>& deep) {
    std::vector<uint32_t> own;
    listed_in(soup, corner, side, candidates, own);
    if (!splits(own.size(), depth)) {
        e.leaf_entries += static_cast<double>(own.size());
        return;
    }
    e.node_codes += 8;
    if (depth == exact_depth) {
        deep.push_back({corner, side, std::move(own)});
        return;
    }
    const double h = side / 2;
    for (int i = 0; i < 8; ++i)
        follow_exactly(soup, V3d(corner.x + h * (i & 1), corner.y + h * ((i >> 1) & 1), corner.z + h * ((i >> 2) & 1)),
                       h, own, depth + 1, e, deep);
}

uint64_t splitmix64(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double unit(uint64_t& state) { return static_cast<double>(splitmix64(state) >> 11) * 0x1.0p-53; }

}  // namespace

Model_Index_Estimate estimate_model_index(const std::vector<V3d>& vertices, uint32_t samples_per_cell,
                                          double stop_above_bytes) {
    Model_Index_Estimate e;
    const size_t triangles = vertices.size() / 3;
    if (triangles == 0) return e;
    // The root cube as the tree makes it: the bounding box grown by a tenth on each side,
    // its longest edge the cube's side, centred.
    V3d lo(DBL_MAX, DBL_MAX, DBL_MAX), hi(-DBL_MAX, -DBL_MAX, -DBL_MAX);
    for (const V3d& v : vertices) {
        lo = V3d(std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z));
        hi = V3d(std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z));
    }
    V3d ext = hi - lo;
    lo = lo - ext * 0.1;
    ext = ext + ext * 0.2;
    const double side = std::max({ext.x, ext.y, ext.z});
    const V3d corner(lo.x - (side - ext.x) * 0.5, lo.y - (side - ext.y) * 0.5, lo.z - (side - ext.z) * 0.5);
    if (!(side > 0.0) || !std::isfinite(side)) return e;

    Soup soup{vertices, std::vector<Box>(triangles)};
    std::vector<uint32_t> all(triangles);
    for (size_t t = 0; t < triangles; ++t) {
        const V3d &a = vertices[3 * t], &b = vertices[3 * t + 1], &c = vertices[3 * t + 2];
        soup.boxes[t] = {V3d(std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}), std::min({a.z, b.z, c.z})),
                         V3d(std::max({a.x, b.x, c.x}), std::max({a.y, b.y, c.y}), std::max({a.z, b.z, c.z}))};
        all[t] = static_cast<uint32_t>(t);
    }
    std::vector<Deep_Cell> deep;
    follow_exactly(soup, corner, side, all, 0, e, deep);
    all = {};
    if (deep.empty() || samples_per_cell == 0) return e;

    // Below a split cell X, a point drawn uniformly in X lands in a given descendant at depth
    // exact_depth + j with probability 8^-j, so 8^j times what that descendant adds, summed
    // along the point's path, is an unbiased estimate of what X's subtree adds.
    const auto samples = static_cast<int64_t>(deep.size() * samples_per_cell);
    double codes = 0, entries = 0;
    const double exact_bytes = e.bytes();
    std::atomic<double> bytes_so_far{0.0};
    std::atomic<bool> over{false};
#pragma omp parallel for schedule(dynamic, 1) reduction(+ : codes, entries) default(none) \
    shared(soup, deep, samples, samples_per_cell, stop_above_bytes, exact_bytes, bytes_so_far, over)
    for (int64_t s = 0; s < samples; ++s) {
        if (over.load(std::memory_order_relaxed)) continue;
        const Deep_Cell& cell = deep[static_cast<size_t>(s / samples_per_cell)];
        uint64_t state = 0x6B6F7276656Cull + static_cast<uint64_t>(s);
        const V3d p(cell.corner.x + unit(state) * cell.side, cell.corner.y + unit(state) * cell.side,
                    cell.corner.z + unit(state) * cell.side);
        std::vector<uint32_t> candidates = cell.own, own;
        V3d c = cell.corner;
        double h = cell.side;
        double weight = 1.0 / samples_per_cell;
        Model_Index_Estimate path;
        for (int depth = exact_depth + 1;; ++depth) {
            h /= 2;
            c = V3d(p.x >= c.x + h ? c.x + h : c.x, p.y >= c.y + h ? c.y + h : c.y, p.z >= c.z + h ? c.z + h : c.z);
            weight *= 8;
            listed_in(soup, c, h, candidates, own);
            if (!splits(own.size(), depth)) {
                entries += weight * static_cast<double>(own.size());
                path.leaf_entries += weight * static_cast<double>(own.size());
                break;
            }
            codes += weight * 8;
            path.node_codes += weight * 8;
            candidates.swap(own);
        }
        if (stop_above_bytes > 0 && exact_bytes + bytes_so_far.fetch_add(path.bytes()) + path.bytes() > stop_above_bytes)
            over.store(true, std::memory_order_relaxed);
    }
    e.node_codes += codes;
    e.leaf_entries += entries;
    return e;
}

std::string model_index_refusal(const std::vector<V3d>& vertices) {
    const double limit = static_cast<double>(input_limits::model_index_max_bytes);
    const Model_Index_Estimate e = estimate_model_index(vertices, 16, limit);
    if (!(e.bytes() > limit)) return {};
    return "its triangles cross or crowd each other so much that its search tree would need more than the " +
           std::to_string(input_limits::model_index_max_bytes >> 20) +
           " MB allowed (limit on a model's search tree); repair or simplify the mesh";
}

void check_model_index_size(const std::vector<V3d>& vertices, const std::string& what) {
    const std::string reason = model_index_refusal(vertices);
    if (!reason.empty()) throw std::runtime_error("Could not prepare " + what + ": " + reason);
}
