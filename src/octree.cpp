#include "octree.h"

#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "debug_output.h"
#include "model.h"
#include "shape_primitives.h"
#include "threadable_object.h"
#include "triangle_kernels.h"

namespace {

// The reach of a node: every triangle within this multiple of the node side from its centre is
// listed in the node. It exceeds the half diagonal (0.866), so a triangle crossing a leaf's cube
// is always listed in that leaf.
constexpr double reach_factor = 1.41421356237;

constexpr uint32_t max_child_index = 0x3FFFFFFFu;

// Octree::leaf_triangles: splitting down to one triangle per leaf surrounds every vertex of a
// fine mesh with cells of the deepest level (millions of leaves for ten thousand triangles) and
// makes the build and the inside marks of the empty leaves cost seconds; a few triangles per
// leaf cost a query next to nothing.

struct Aabb {
    V3d lo, hi;
};

// Node codes are appended under the build lock while other workers write into slots they were
// handed earlier, so the storage must never move: fixed-size chunks behind a table that is
// allocated once.
class Chunked_Codes {
public:
    static constexpr uint32_t chunk_bits = 16;
    static constexpr uint32_t chunk_size = 1u << chunk_bits;
    static constexpr uint32_t max_chunks = (max_child_index + 1) >> chunk_bits;

    Chunked_Codes() : table_(max_chunks) {}

    // Appends eight zero codes; returns the index of the first. Call under the build lock.
    uint32_t append_eight() {
        if (size_ + 8 > static_cast<uint64_t>(max_child_index) + 1)
            throw std::length_error("octree needs more nodes than its codes can address");
        const uint64_t first = size_;
        for (uint64_t i = first; i < first + 8; ++i) {
            auto& chunk = table_[i >> chunk_bits];
            if (!chunk) chunk = std::make_unique<int32_t[]>(chunk_size);
            chunk[i & (chunk_size - 1)] = 0;
        }
        size_ += 8;
        return static_cast<uint32_t>(first);
    }
    int32_t& at(uint32_t i) { return table_[i >> chunk_bits][i & (chunk_size - 1)]; }
    uint64_t size() const { return size_; }

    void copy_to(std::vector<int32_t>& out) const {
        out.resize(size_);
        for (uint64_t i = 0; i < size_; ++i) out[i] = table_[i >> chunk_bits][i & (chunk_size - 1)];
    }

private:
    std::vector<std::unique_ptr<int32_t[]>> table_;
    uint64_t size_ = 0;
};

// What one build thread keeps for itself, so that leaf making takes no lock.
struct Thread_Store {
    // Runs of two or more triangles, (offset into `items`, length), and the leaves that hold
    // them, (slot, run). Runs get their place in `leaf_lists` after the build, where identical
    // runs of all threads are merged.
    struct Run {
        uint32_t offset, length;
    };
    struct Leaf {
        int64_t slot;
        uint32_t run;
    };
    std::vector<uint32_t> items;
    std::vector<Run> runs;
    std::vector<Leaf> leaves;
    // Own lists of the nodes built without tasks (one path of the tree at a time), by depth.
    std::vector<uint32_t> own[Octree::max_depth + 1];
    std::vector<double> own_d2[Octree::max_depth + 1];
};

// What the distance from a point to a triangle needs of the triangle alone, computed once per
// build: the build asks millions of such distances. The arithmetic is that of
// point_triangle_distance_squared step by step, so the answers are the same to the last bit.
struct Triangle_Frame {
    V3d e0, e1, e2, n, c0, c1, c2;  // edges, normal e0 x e2, inward edge normals e_i x n
    double nn, ee0, ee1, ee2;

    explicit Triangle_Frame(const V3d& a, const V3d& b, const V3d& c)
        : e0(b - a), e1(c - b), e2(a - c), n(V3d::cross(e0, e2)), c0(V3d::cross(e0, n)), c1(V3d::cross(e1, n)),
          c2(V3d::cross(e2, n)), nn(V3d::dot(n, n)), ee0(V3d::dot(e0, e0)), ee1(V3d::dot(e1, e1)), ee2(V3d::dot(e2, e2)) {}

    static double edge_distance_squared(const V3d& edge, double ee, const V3d& rel) {
        const double s = ee > 0 ? std::clamp(V3d::dot(edge, rel) / ee, 0.0, 1.0) : 0.0;
        const V3d gap = edge * s - rel;
        return V3d::dot(gap, gap);
    }

    double distance_squared(const V3d& p, const V3d& a, const V3d& b, const V3d& c) const {
        const V3d pa = p - a, pb = p - b, pc = p - c;
        if (nn > 0 && V3d::dot(c0, pa) >= 0 && V3d::dot(c1, pb) >= 0 && V3d::dot(c2, pc) >= 0) {
            const double height = V3d::dot(n, pa);
            return height * height / nn;
        }
        return std::min({edge_distance_squared(e2, ee2, pc), edge_distance_squared(e1, ee1, pb),
                         edge_distance_squared(e0, ee0, pa)});
    }
};

struct Build_Context {
    const std::vector<V3d>& vertices;
    std::vector<Aabb> boxes;
    std::vector<Triangle_Frame> frames;
    Threadable_Object* job;
    std::mutex lock;
    Chunked_Codes codes;
    std::vector<Thread_Store> stores;
    int32_t root = 0;

    explicit Build_Context(const std::vector<V3d>& v, Threadable_Object* j) : vertices(v), job(j) {}

    // Slot -1 is the root, any other the index of a child code.
    int32_t& slot(int64_t s) { return s < 0 ? root : codes.at(static_cast<uint32_t>(s)); }

    Thread_Store& store() { return stores[static_cast<size_t>(omp_get_thread_num())]; }

    double distance2(uint32_t t, const V3d& m) const {
        const double d = frames[t].distance_squared(m, vertices[3 * size_t(t)], vertices[3 * size_t(t) + 1],
                                                    vertices[3 * size_t(t) + 2]);
        return std::isnan(d) ? DBL_MAX : d;
    }
};

// A leaf of one triangle gets its code at once; a longer run is kept by the thread until
// store_runs. Neighbouring leaves, built one after the other, often hold the same run: a run
// equal to one of the thread's last few is kept once.
void make_leaf(Build_Context& ctx, int64_t slot, const std::vector<uint32_t>& run) {
    if (run.size() == 1) {
        ctx.slot(slot) = static_cast<int32_t>(run[0] | Octree::single_flag);
        return;
    }
    Thread_Store& store = ctx.store();
    const size_t known = store.runs.size();
    for (size_t k = known; k > 0 && k + 4 > known; --k) {
        const Thread_Store::Run& r = store.runs[k - 1];
        if (r.length == run.size() && std::equal(run.begin(), run.end(), store.items.begin() + r.offset)) {
            store.leaves.push_back({slot, static_cast<uint32_t>(k - 1)});
            return;
        }
    }
    if (store.items.size() + run.size() > 0xFFFFFFFFu || known >= 0xFFFFFFFFu)
        throw std::length_error("octree leaf lists exceed their code range");
    store.leaves.push_back({slot, static_cast<uint32_t>(known)});
    store.runs.push_back({static_cast<uint32_t>(store.items.size()), static_cast<uint32_t>(run.size())});
    store.items.insert(store.items.end(), run.begin(), run.end());
}

uint64_t run_hash(const uint32_t* run, size_t n) {
    uint64_t v = n;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t x = run[i];
        uint32_t h = ((x >> 16) ^ x) * 0x45d9f3bu;
        h = ((h >> 16) ^ h) * 0x45d9f3bu;
        h = (h >> 16) ^ h;
        v ^= static_cast<uint64_t>(static_cast<uint32_t>(h + 0x9e3779b9u)) + (v << 6) + (v >> 2);
    }
    return v;
}

// Gives every kept run its offset in `leaf_lists`, storing each distinct run once, and writes
// the leaf codes.
void store_runs(Build_Context& ctx, std::vector<int32_t>& leaf_lists) {
    size_t total = 0, items = 0;
    for (const Thread_Store& s : ctx.stores) {
        total += s.runs.size();
        items += s.items.size() + s.runs.size();
    }
    size_t capacity = 16;
    while (capacity < 2 * total) capacity *= 2;
    leaf_lists.reserve(items);
    // Open addressing: the offset of a stored run in leaf_lists, or -1 for a free place.
    std::vector<int32_t> table(capacity, -1);
    std::vector<int32_t> codes;
    for (const Thread_Store& s : ctx.stores) {
        codes.assign(s.runs.size(), 0);
        for (size_t k = 0; k < s.runs.size(); ++k) {
            const Thread_Store::Run& r = s.runs[k];
            const uint32_t* run = s.items.data() + r.offset;
            size_t place = static_cast<size_t>(run_hash(run, r.length)) & (capacity - 1);
            int32_t code = -1;
            for (;; place = (place + 1) & (capacity - 1)) {
                const int32_t at = table[place];
                if (at < 0) break;
                const int32_t* stored = leaf_lists.data() + at;
                uint32_t i = 0;
                while (i < r.length && stored[i] == static_cast<int32_t>(run[i])) ++i;
                if (i == r.length && stored[i] == -1) {
                    code = at;
                    break;
                }
            }
            if (code < 0) {
                if (leaf_lists.size() + r.length + 1 > 0x7FFFFFFFu)
                    throw std::length_error("octree leaf lists exceed their code range");
                code = static_cast<int32_t>(leaf_lists.size());
                table[place] = code;
                leaf_lists.insert(leaf_lists.end(), run, run + r.length);
                leaf_lists.push_back(-1);
            }
            codes[k] = code;
        }
        for (const Thread_Store::Leaf& leaf : s.leaves) ctx.slot(leaf.slot) = codes[leaf.run];
    }
}

void build_node(Build_Context& ctx, int64_t slot, V3d c, double s, const std::vector<uint32_t>& candidates,
                int depth, size_t leaf_limit, uint32_t nearest) {
    const V3d m(c.x + s / 2, c.y + s / 2, c.z + s / 2);
    const double r = s * reach_factor;
    const double r2 = r * r;

    // A node that hands its children to tasks keeps its own list on its frame; below, a thread
    // builds one path of the tree at a time and reuses its list of each depth.
    const bool tasks = depth <= 3;
    std::vector<uint32_t> frame_own;
    std::vector<double> frame_own_d2;
    Thread_Store* store = tasks ? nullptr : &ctx.store();
    std::vector<uint32_t>& own = tasks ? frame_own : store->own[depth];
    std::vector<double>& own_d2 = tasks ? frame_own_d2 : store->own_d2[depth];
    own.clear();
    own_d2.clear();
    for (uint32_t t : candidates) {
        const Aabb& b = ctx.boxes[t];
        double sum = 0.0;
        const double mc[3] = {m.x, m.y, m.z};
        const double lo[3] = {b.lo.x, b.lo.y, b.lo.z};
        const double hi[3] = {b.hi.x, b.hi.y, b.hi.z};
        bool dropped = false;
        for (int k = 0; k < 3; ++k) {
            if (mc[k] < lo[k]) sum += (lo[k] - mc[k]) * (lo[k] - mc[k]);
            else if (mc[k] > hi[k]) sum += (mc[k] - hi[k]) * (mc[k] - hi[k]);
            if (sum > r2) {
                dropped = true;
                break;
            }
        }
        if (dropped) continue;
        const double d2 = ctx.distance2(t, m);
        if (d2 <= r2) {
            own.push_back(t);
            own_d2.push_back(d2);
        }
    }

    if (own.size() > leaf_limit && depth <= Octree::max_depth - 1) {
        double best = ctx.distance2(nearest, m);
        for (size_t i = 0; i < own.size(); ++i)
            if (own_d2[i] < best) {
                best = own_d2[i];
                nearest = own[i];
            }
        uint32_t first;
        {
            std::lock_guard<std::mutex> guard(ctx.lock);
            first = ctx.codes.append_eight();
            ctx.slot(slot) = static_cast<int32_t>(first | Octree::internal_flag);
        }
        const double h = s / 2;
        for (int i = 0; i < 8; ++i) {
            const V3d child(c.x + h * (i & 1), c.y + h * ((i >> 1) & 1), c.z + h * ((i >> 2) & 1));
            const int64_t child_slot = static_cast<int64_t>(first) + i;
            if (tasks) {
#pragma omp task default(none) shared(ctx, own) firstprivate(child_slot, child, h, depth, leaf_limit, nearest)
                build_node(ctx, child_slot, child, h, own, depth + 1, leaf_limit, nearest);
            } else {
                build_node(ctx, child_slot, child, h, own, depth + 1, leaf_limit, nearest);
            }
        }
        if (tasks) {
#pragma omp taskwait
        }
    } else if (!own.empty()) {
        make_leaf(ctx, slot, own);
    } else {
        double best = ctx.distance2(nearest, m);
        for (uint32_t t : candidates) {
            // The distance to a triangle's box bounds its distance from below: a box at least
            // as far as the best so far cannot hold a nearer triangle.
            const Aabb& b = ctx.boxes[t];
            const double gx = std::max({b.lo.x - m.x, 0.0, m.x - b.hi.x});
            const double gy = std::max({b.lo.y - m.y, 0.0, m.y - b.hi.y});
            const double gz = std::max({b.lo.z - m.z, 0.0, m.z - b.hi.z});
            if (gx * gx + gy * gy + gz * gz >= best) continue;
            const double d2 = ctx.distance2(t, m);
            if (d2 < best) {
                best = d2;
                nearest = t;
            }
        }
        ctx.slot(slot) = static_cast<int32_t>(Octree::empty_flag | (nearest & Octree::triangle_mask));
    }

    if (depth <= 3 && ctx.job) {
        static constexpr int32_t progress_of_depth[4] = {512, 64, 8, 1};
        ctx.job->progress.fetch_add(progress_of_depth[depth], std::memory_order_relaxed);
    }
}

// Up to this many recently tested triangles are remembered by a ray walk, so that a triangle
// listed in neighbouring leaves is not intersected again; a forgotten one is only tested twice.
class Tested_Triangles {
public:
    bool insert(uint32_t t) {
        for (uint32_t i = 0; i < count_; ++i)
            if (items_[i] == t) return false;
        items_[next_] = t;
        next_ = (next_ + 1) % capacity;
        if (count_ < capacity) ++count_;
        return true;
    }

private:
    static constexpr uint32_t capacity = 32;
    uint32_t items_[capacity];
    uint32_t count_ = 0;
    uint32_t next_ = 0;
};

// Distance along a ray from P to where it leaves the cube [low, low + size]; DBL_MAX for none.
double exit_distance(const V3d& P, const V3d& d, const V3d& inv, const V3d& low, double size) {
    double x = DBL_MAX;
    const double p[3] = {P.x, P.y, P.z}, dir[3] = {d.x, d.y, d.z}, iv[3] = {inv.x, inv.y, inv.z};
    const double lo[3] = {low.x, low.y, low.z};
    for (int k = 0; k < 3; ++k) {
        double e;
        if (dir[k] > 0) e = (lo[k] + size - p[k]) * iv[k];
        else if (dir[k] < 0) e = (lo[k] - p[k]) * iv[k];
        else continue;
        if (e > 0 && e < x) x = e;
    }
    return x;
}

V3d inverse_direction(const V3d& d) {
    return {d.x != 0 ? 1 / d.x : 0, d.y != 0 ? 1 / d.y : 0, d.z != 0 ? 1 / d.z : 0};
}

double squared_distance_to_cube(const V3d& p, const V3d& low, double size) {
    auto axis = [](double v, double lo, double hi) {
        if (v < lo) return (lo - v) * (lo - v);
        if (v > hi) return (v - hi) * (v - hi);
        return 0.0;
    };
    return axis(p.x, low.x, low.x + size) + axis(p.y, low.y, low.y + size) + axis(p.z, low.z, low.z + size);
}

}  // namespace

void Triangle_Bvh::build(const std::vector<V3d>& vertices) {
    const size_t T = vertices.size() / 3;
    nodes.clear();
    order.resize(T);
    if (T == 0) return;
    std::vector<V3d> centre(T);
    std::vector<Aabb> box(T);
    for (size_t t = 0; t < T; ++t) {
        const V3d &a = vertices[3 * t], &b = vertices[3 * t + 1], &c = vertices[3 * t + 2];
        box[t] = {V3d(std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}), std::min({a.z, b.z, c.z})),
                  V3d(std::max({a.x, b.x, c.x}), std::max({a.y, b.y, c.y}), std::max({a.z, b.z, c.z}))};
        centre[t] = (box[t].lo + box[t].hi) * 0.5;
        order[t] = static_cast<uint32_t>(t);
    }
    nodes.reserve(2 * T);
    struct Task {
        uint32_t node, begin, end;
    };
    std::vector<Task> tasks;
    nodes.push_back({});
    tasks.push_back({0, 0, static_cast<uint32_t>(T)});
    while (!tasks.empty()) {
        const Task task = tasks.back();
        tasks.pop_back();
        V3d lo(DBL_MAX, DBL_MAX, DBL_MAX), hi(-DBL_MAX, -DBL_MAX, -DBL_MAX), clo = lo, chi = hi;
        for (uint32_t i = task.begin; i < task.end; ++i) {
            const Aabb& b = box[order[i]];
            const V3d& c = centre[order[i]];
            lo = V3d(std::min(lo.x, b.lo.x), std::min(lo.y, b.lo.y), std::min(lo.z, b.lo.z));
            hi = V3d(std::max(hi.x, b.hi.x), std::max(hi.y, b.hi.y), std::max(hi.z, b.hi.z));
            clo = V3d(std::min(clo.x, c.x), std::min(clo.y, c.y), std::min(clo.z, c.z));
            chi = V3d(std::max(chi.x, c.x), std::max(chi.y, c.y), std::max(chi.z, c.z));
        }
        nodes[task.node].lo = lo;
        nodes[task.node].hi = hi;
        const uint32_t n = task.end - task.begin;
        if (n <= 4) {
            nodes[task.node].first = task.begin;
            nodes[task.node].count = n;
            continue;
        }
        const V3d e = chi - clo;
        const int axis = e.x >= e.y && e.x >= e.z ? 0 : (e.y >= e.z ? 1 : 2);
        const uint32_t mid = task.begin + n / 2;
        std::nth_element(order.begin() + task.begin, order.begin() + mid, order.begin() + task.end,
                         [&](uint32_t a, uint32_t b) {
                             const V3d &p = centre[a], &q = centre[b];
                             return axis == 0 ? p.x < q.x : (axis == 1 ? p.y < q.y : p.z < q.z);
                         });
        const auto left = static_cast<uint32_t>(nodes.size());
        nodes.push_back({});
        const auto right = static_cast<uint32_t>(nodes.size());
        nodes.push_back({});
        nodes[task.node].first = left;
        nodes[task.node].count = 0;
        nodes[task.node].right = right;
        tasks.push_back({left, task.begin, mid});
        tasks.push_back({right, mid, task.end});
    }
}

void Triangle_Bvh::nearest(const V3d& m, const std::vector<V3d>& vertices, int64_t& best,
                           double& distance_squared) const {
    if (nodes.empty()) return;
    auto box_d2 = [&m](const Node& n) {
        auto axis = [](double v, double lo, double hi) {
            if (v < lo) return (lo - v) * (lo - v);
            if (v > hi) return (v - hi) * (v - hi);
            return 0.0;
        };
        return axis(m.x, n.lo.x, n.hi.x) + axis(m.y, n.lo.y, n.hi.y) + axis(m.z, n.lo.z, n.hi.z);
    };
    // The tree is balanced (median splits), so its depth stays below 64 for any mesh that fits.
    struct Entry {
        uint32_t node;
        double d2;
    };
    Entry stack[128];
    int top = 0;
    stack[top++] = {0, box_d2(nodes[0])};
    while (top > 0) {
        const Entry e = stack[--top];
        if (e.d2 >= distance_squared) continue;
        const Node& n = nodes[e.node];
        if (n.count > 0) {
            for (uint32_t i = n.first; i < n.first + n.count; ++i) {
                const size_t t = order[i];
                double d2 = point_triangle_distance_squared(m, vertices[3 * t], vertices[3 * t + 1], vertices[3 * t + 2]);
                if (std::isnan(d2)) d2 = DBL_MAX;
                if (d2 < distance_squared || best < 0) {
                    if (d2 < distance_squared) distance_squared = d2;
                    best = static_cast<int64_t>(t);
                }
            }
            continue;
        }
        const Entry a{n.first, box_d2(nodes[n.first])}, b{n.right, box_d2(nodes[n.right])};
        if (top + 2 > 128) continue;
        if (a.d2 < b.d2) {
            stack[top++] = b;
            stack[top++] = a;
        } else {
            stack[top++] = a;
            stack[top++] = b;
        }
    }
}

namespace {

// The search of Triangle_Bvh::ray_meets_any. Axis >= 0 is a ray along that axis, in the
// direction of Sign (+1 or -1), with d equal to that unit vector: its box tests then fold to
// plain comparisons (dividing by 1 or -1 is exact), with the same answers.
template <int Axis, int Sign>
bool bvh_ray_meets_any(const Triangle_Bvh& bvh, const V3d& o, const V3d& d, const std::vector<V3d>& vertices,
                       double max_distance) {
    const auto& nodes = bvh.nodes;
    if (nodes.empty()) return false;
    const double od[3] = {o.x, o.y, o.z};
    const double dd[3] = {Axis < 0 ? d.x : (Axis == 0 ? double(Sign) : 0.0), Axis < 0 ? d.y : (Axis == 1 ? double(Sign) : 0.0),
                          Axis < 0 ? d.z : (Axis == 2 ? double(Sign) : 0.0)};
    // Boxes are widened by a sliver so that rounding in the slab test never drops a triangle
    // that the exact test would meet at a box face.
    const Triangle_Bvh::Node& root_node = nodes[0];
    const double pad = 1e-9 * std::max({root_node.hi.x - root_node.lo.x, root_node.hi.y - root_node.lo.y,
                                        root_node.hi.z - root_node.lo.z, 1e-300});
    auto meets_box = [&](const Triangle_Bvh::Node& n) {
        const double lo[3] = {n.lo.x - pad, n.lo.y - pad, n.lo.z - pad};
        const double hi[3] = {n.hi.x + pad, n.hi.y + pad, n.hi.z + pad};
        double t0 = 0.0, t1 = max_distance;
        for (int k = 0; k < 3; ++k) {
            if (dd[k] == 0.0) {
                if (od[k] < lo[k] || od[k] > hi[k]) return false;
                continue;
            }
            double a = (lo[k] - od[k]) / dd[k], b = (hi[k] - od[k]) / dd[k];
            if (a > b) std::swap(a, b);
            t0 = std::max(t0, a);
            t1 = std::min(t1, b);
            if (t0 > t1 * (1 + 1e-12) + 1e-300) return false;
        }
        return true;
    };
    uint32_t stack[128];
    int top = 0;
    if (!meets_box(nodes[0])) return false;
    stack[top++] = 0;
    while (top > 0) {
        const Triangle_Bvh::Node& n = nodes[stack[--top]];
        if (n.count > 0) {
            for (uint32_t i = n.first; i < n.first + n.count; ++i) {
                const size_t t = bvh.order[i];
                if (ray_triangle_intersection(vertices[3 * t], vertices[3 * t + 1], vertices[3 * t + 2], o, d,
                                              max_distance) >= 0)
                    return true;
            }
            continue;
        }
        if (top + 2 > 128) continue;
        if (meets_box(nodes[n.first])) stack[top++] = n.first;
        if (meets_box(nodes[n.right])) stack[top++] = n.right;
    }
    return false;
}

}  // namespace

bool Triangle_Bvh::ray_meets_any(const V3d& o, const V3d& d, const std::vector<V3d>& vertices,
                                 double max_distance) const {
    const bool x = d.y == 0.0 && d.z == 0.0, y = d.x == 0.0 && d.z == 0.0, z = d.x == 0.0 && d.y == 0.0;
    if (x && d.x == 1.0) return bvh_ray_meets_any<0, 1>(*this, o, d, vertices, max_distance);
    if (x && d.x == -1.0) return bvh_ray_meets_any<0, -1>(*this, o, d, vertices, max_distance);
    if (y && d.y == 1.0) return bvh_ray_meets_any<1, 1>(*this, o, d, vertices, max_distance);
    if (y && d.y == -1.0) return bvh_ray_meets_any<1, -1>(*this, o, d, vertices, max_distance);
    if (z && d.z == 1.0) return bvh_ray_meets_any<2, 1>(*this, o, d, vertices, max_distance);
    if (z && d.z == -1.0) return bvh_ray_meets_any<2, -1>(*this, o, d, vertices, max_distance);
    return bvh_ray_meets_any<-1, 1>(*this, o, d, vertices, max_distance);
}

void Octree::build(const std::vector<V3d>& vertices, Threadable_Object* job) { build(vertices, job, leaf_triangles); }

void Octree::build(const std::vector<V3d>& vertices, Threadable_Object* job, size_t leaf_limit) {
    const size_t triangles = vertices.size() / 3;
    if (triangles > static_cast<size_t>(max_triangles) + 1)
        throw std::length_error("The model has " + std::to_string(triangles) +
                                " triangles; at most " + std::to_string(max_triangles + 1) +
                                " can be prepared.");
    nodes.clear();
    leaf_lists.clear();
    nearest_index.reset();
    if (triangles == 0) {
        min_corner = V3d(0, 0, 0);
        side = 0.0;
        root = static_cast<int32_t>(empty_flag);
        return;
    }

    V3d lo(DBL_MAX, DBL_MAX, DBL_MAX), hi(-DBL_MAX, -DBL_MAX, -DBL_MAX);
    for (const V3d& v : vertices) {
        lo = V3d(std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z));
        hi = V3d(std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z));
    }
    V3d e = hi - lo;
    lo = lo - e * 0.1;
    e = e + e * 0.2;
    side = std::max({e.x, e.y, e.z});
    min_corner = V3d(lo.x - (side - e.x) * 0.5, lo.y - (side - e.y) * 0.5, lo.z - (side - e.z) * 0.5);

    Build_Context ctx(vertices, job);
    ctx.boxes.resize(triangles);
    ctx.frames.reserve(triangles);
    std::vector<uint32_t> all(triangles);
    for (size_t t = 0; t < triangles; ++t) {
        const V3d& a = vertices[3 * t];
        const V3d& b = vertices[3 * t + 1];
        const V3d& c = vertices[3 * t + 2];
        ctx.boxes[t] = {V3d(std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}), std::min({a.z, b.z, c.z})),
                        V3d(std::max({a.x, b.x, c.x}), std::max({a.y, b.y, c.y}), std::max({a.z, b.z, c.z}))};
        ctx.frames.emplace_back(a, b, c);
        all[t] = static_cast<uint32_t>(t);
    }

    ctx.stores.resize(static_cast<size_t>(std::max(omp_get_max_threads(), 1)));
    std::exception_ptr failure;
#pragma omp parallel default(none) shared(ctx, all, failure, leaf_limit)
#pragma omp single
    {
        try {
            build_node(ctx, -1, min_corner, side, all, 0, std::max<size_t>(leaf_limit, 1), 0);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);

    store_runs(ctx, leaf_lists);
    root = ctx.root;
    ctx.codes.copy_to(nodes);
    auto index = std::make_shared<Triangle_Bvh>();
    index->build(vertices);
    nearest_index = std::move(index);
}

bool Octree::locate_leaf(const V3d& p, Octree_Leaf& leaf) const {
    if (!(side > 0.0)) return false;
    const V3d a = p - min_corner;
    const V3d b = (min_corner + V3d(side, side, side)) - p;
    if (a.x < 0 || a.y < 0 || a.z < 0 || b.x < 0 || b.y < 0 || b.z < 0) return false;
    if (std::isnan(a.x + a.y + a.z)) return false;
    auto fixed = [this](double v) -> uint32_t {
        const double f = v / side * 65536.0;
        if (f < 0) return 0;
        if (f >= 65536.0) return 65535;
        return static_cast<uint32_t>(f);
    };
    uint32_t X = fixed(a.x), Y = fixed(a.y), Z = fixed(a.z);
    uint32_t code = root_code();
    double size = side;
    V3d low = min_corner;
    while (code >= internal_flag) {
        size *= 0.5;
        const uint32_t bx = X >> 15, by = Y >> 15, bz = Z >> 15;
        code = code_at((code & child_mask) + bx + 2 * by + 4 * bz);
        low = V3d(low.x + size * bx, low.y + size * by, low.z + size * bz);
        X = (X << 1) & 0xFFFF;
        Y = (Y << 1) & 0xFFFF;
        Z = (Z << 1) & 0xFFFF;
    }
    leaf = {code, low, size};
    return true;
}

uint32_t Octree::find_leaf(uint32_t code, uint16_t x, uint16_t y, uint16_t z, double& size) const {
    uint32_t X = x, Y = y, Z = z;
    while (code >= internal_flag) {
        code = code_at((code & child_mask) + (X >> 15) + 2 * (Y >> 15) + 4 * (Z >> 15));
        size *= 0.5;
        X = (X << 1) & 0xFFFF;
        Y = (Y << 1) & 0xFFFF;
        Z = (Z << 1) & 0xFFFF;
    }
    return code;
}

int64_t Octree::nearest_triangle(const V3d& m, const std::vector<V3d>& vertices, double& distance_squared) const {
    distance_squared = DBL_MAX;
    const size_t triangles = vertices.size() / 3;
    if (!(side > 0.0) || triangles == 0) return -1;
    int64_t best = -1;
    double best2 = DBL_MAX;
    auto test = [&](uint32_t t) {
        if (t >= triangles) return;
        double d2 = point_triangle_distance_squared(m, vertices[3 * size_t(t)], vertices[3 * size_t(t) + 1],
                                                    vertices[3 * size_t(t) + 2]);
        if (std::isnan(d2)) d2 = DBL_MAX;
        if (d2 < best2 || best < 0) {
            if (d2 < best2) best2 = d2;
            best = t;
        }
    };
    auto test_leaf = [&](uint32_t code) {
        if (is_run_code(code)) {
            for (size_t i = code; i < leaf_lists.size() && leaf_lists[i] >= 0; ++i)
                test(static_cast<uint32_t>(leaf_lists[i]));
        } else {
            test(code & triangle_mask);
        }
    };

    // The leaf holding m lists every triangle within reach of its centre; when the nearest one
    // found there lies within what that reach guarantees, no other triangle can be nearer.
    Octree_Leaf leaf;
    if (locate_leaf(m, leaf)) {
        test_leaf(leaf.code);
        const V3d centre = leaf.low + V3d(leaf.size / 2, leaf.size / 2, leaf.size / 2);
        const double guaranteed = leaf.size * reach_factor - (m - centre).length();
        if (best >= 0 && guaranteed > 0 && best2 <= guaranteed * guaranteed) {
            distance_squared = best2;
            return best;
        }
    }

    if (nearest_index) {
        nearest_index->nearest(m, vertices, best, best2);
        distance_squared = best2;
        return best;
    }

    // Branch and bound over the cubes of the tree, nearest cube first.
    struct Entry {
        uint32_t code;
        V3d low;
        double size;
        double d2;
    };
    Entry stack[8 * (max_depth + 2)];
    int top = 0;
    stack[top++] = {root_code(), min_corner, side, squared_distance_to_cube(m, min_corner, side)};
    while (top > 0) {
        const Entry e = stack[--top];
        if (e.d2 >= best2) continue;
        if (is_leaf_code(e.code)) {
            test_leaf(e.code);
            continue;
        }
        const double h = e.size / 2;
        Entry children[8];
        for (uint32_t i = 0; i < 8; ++i) {
            const V3d low(e.low.x + h * (i & 1), e.low.y + h * ((i >> 1) & 1), e.low.z + h * ((i >> 2) & 1));
            children[i] = {code_at((e.code & child_mask) + i), low, h, squared_distance_to_cube(m, low, h)};
        }
        std::sort(children, children + 8, [](const Entry& a, const Entry& b) { return a.d2 > b.d2; });
        for (const Entry& c : children)
            if (c.d2 < best2) stack[top++] = c;
    }
    distance_squared = best2;
    return best;
}

double Octree::distance(const V3d& m, const std::vector<V3d>& vertices, bool& outside) const {
    const V3d hi = min_corner + V3d(side, side, side);
    outside = m.x < min_corner.x || m.y < min_corner.y || m.z < min_corner.z || m.x > hi.x || m.y > hi.y ||
              m.z > hi.z;
    double d2;
    nearest_triangle(m, vertices, d2);
    return d2 >= DBL_MAX ? DBL_MAX : std::sqrt(d2);
}

V3d Octree::nearest_face(const V3d& m, const std::vector<V3d>& vertices, const std::vector<V3d>& face_normals,
                         uint32_t& face, double& distance) const {
    double d2;
    const int64_t t = nearest_triangle(m, vertices, d2);
    if (t < 0 || static_cast<size_t>(t) >= face_normals.size()) {
        distance = DBL_MAX;
        return V3d(0, 0, 0);
    }
    face = static_cast<uint32_t>(t);
    V3d n = face_normals[static_cast<size_t>(t)];
    const V3d p0 = vertices[3 * static_cast<size_t>(t)];
    if (V3d::dot(m - p0, n) > 0) n = -n;
    distance = std::sqrt(d2);
    return n;
}

Ray_Hit Octree::cast_ray(V3d start, const V3d& dir, const std::vector<V3d>& vertices) const {
    Ray_Hit result{-1, DBL_MAX};
    const size_t triangles = vertices.size() / 3;
    Octree_Leaf leaf;
    if (triangles == 0 || !locate_leaf(start, leaf)) return result;
    const V3d o = start;
    V3d P = start;
    const V3d inv = inverse_direction(dir);
    Tested_Triangles tested;
    auto test = [&](uint32_t t) {
        if (t >= triangles || !tested.insert(t)) return;
        const double hit = ray_triangle_intersection(vertices[3 * size_t(t)], vertices[3 * size_t(t) + 1],
                                                     vertices[3 * size_t(t) + 2], o, dir, 10000.0);
        if (hit >= 0 && hit < result.distance) result = {static_cast<int32_t>(t), hit};
    };
    for (;;) {
        for_each_leaf_triangle(leaf.code, test);
        const double x = exit_distance(P, dir, inv, leaf.low, leaf.size);
        if (x >= DBL_MAX) break;
        if (result.triangle >= 0 && result.distance <= (P - o).length() + x) break;
        P = P + dir * (1e-6 * side + x);
        if (!locate_leaf(P, leaf)) break;
    }
    return result;
}

double Octree::last_hit_distance(V3d o, const V3d& d, const std::vector<V3d>& vertices) const {
    double result = -1.0;
    double travelled = 0.0;
    if (!(side > 0.0)) return result;
    const V3d hi = min_corner + V3d(side, side, side);
    // Each round either passes a crossing or moves towards the cube by at least a small fixed
    // step, so the walk ends even on a ray lying in a triangle's plane.
    const double min_step = 1e-6 * side;
    for (int round = 0; round < 1000000; ++round) {
        const auto [t_enter, t_exit] = intersect_ray_with_box(o, d, min_corner, hi);
        if (t_enter > t_exit || t_exit < 0) return result;
        const Ray_Hit hit = cast_ray(o, d, vertices);
        if (hit.triangle >= 0) {
            result = travelled + hit.distance;
            travelled = result;
            o = o + d * (hit.distance + 1e-5);
            continue;
        }
        Octree_Leaf leaf;
        if (locate_leaf(o, leaf)) return result;  // nothing further along the ray inside the cube
        bool outside;
        double h = distance(o, vertices, outside);
        if (!(h >= min_step)) h = min_step;
        travelled += h;
        o = o + d * h;
    }
    return result;
}

double Octree::checked_last_hit_distance(const V3d& start, const V3d& dir, const std::vector<V3d>& vertices) const {
    if (side <= 0) {
        debug_out() << "s < 0" << std::endl;
        return -1.0;
    }
    return last_hit_distance(start, dir, vertices);
}

int64_t Octree::first_hit(const V3d& start, const V3d& dir, const std::vector<V3d>& vertices) const {
    const size_t triangles = vertices.size() / 3;
    const V3d S = dir * 1e4;
    const double len = S.length();
    Octree_Leaf leaf;
    if (triangles == 0 || !locate_leaf(start, leaf)) return -1;
    const V3d inv = inverse_direction(dir);
    V3d P = start;
    for (;;) {
        int64_t found = -1;
        if (len >= 1e-9) {
            const V3d u = S * (1.0 / len);
            auto test = [&](uint32_t t) {
                if (t >= triangles) return;
                if (ray_triangle_intersection(vertices[3 * size_t(t)], vertices[3 * size_t(t) + 1],
                                              vertices[3 * size_t(t) + 2], start, u, len) >= 0)
                    found = t;
            };
            for_each_leaf_triangle(leaf.code, test);
        }
        if (found >= 0) return found;
        const double F = exit_distance(P, dir, inv, leaf.low, leaf.size);
        if (F >= DBL_MAX) return -1;
        P = P + dir * (F + 1e-6 * side);
        if (!locate_leaf(P, leaf)) return -1;
    }
}

int64_t Octree::face_at(const V3d& m) const {
    Octree_Leaf leaf;
    if (!locate_leaf(m, leaf)) return -1;
    if (is_run_code(leaf.code)) {
        if (leaf.code < leaf_lists.size() && leaf_lists[leaf.code] >= 0) return leaf_lists[leaf.code];
        return -1;
    }
    return leaf.code & triangle_mask;
}

void Octree::count_nodes(uint32_t code, Statistics& stats, uint64_t depth) const {
    stats.nodes += 1;
    stats.bytes += 4;
    stats.max_depth = std::max(stats.max_depth, depth + 1);
    if (is_run_code(code)) {
        stats.leaves += 1;
    } else if (code < internal_flag) {
        stats.leaves += 1;
        stats.single_leaves += 1;
    } else {
        for (uint32_t i = 0; i < 8; ++i) count_nodes(code_at((code & child_mask) + i), stats, depth + 1);
    }
}

namespace {
// The six-ray inside test of an empty leaf's centre: inside when each of the six axis rays meets
// a triangle. Asked of the triangle hierarchy instead of by walking the rays leaf by leaf
// through the octree, which gives the same answer (a ray meets a triangle wherever it is listed)
// at a small part of the cost: the walk steps through every fine leaf near the surface.
bool six_rays_meet_surface(const Triangle_Bvh& bvh, const V3d& q, const std::vector<V3d>& vertices) {
    static const V3d directions[6] = {V3d(1, 0, 0), V3d(-1, 0, 0), V3d(0, 1, 0),
                                      V3d(0, -1, 0), V3d(0, 0, 1), V3d(0, 0, -1)};
    for (const V3d& d : directions)
        if (!bvh.ray_meets_any(q, d, vertices, 10000.0)) return false;
    return true;
}
}  // namespace

void Octree::classify_empty_leaves(const Model& model) {
    if (!(side > 0.0)) return;
    struct Frame {
        int64_t slot;  // -1: the root
        V3d low;
        double size;
    };
    // The upper levels are opened here until there are enough subtrees to share among the
    // threads; each subtree is then walked and classified by one of them.
    std::vector<Frame> subtrees{{-1, min_corner, side}};
    for (size_t level = 0; level < 3; ++level) {
        std::vector<Frame> next;
        for (const Frame& f : subtrees) {
            const uint32_t code = f.slot < 0 ? root_code() : code_at(static_cast<size_t>(f.slot));
            if (code < internal_flag) {
                next.push_back(f);
                continue;
            }
            const double h = f.size / 2;
            for (uint32_t i = 0; i < 8; ++i)
                next.push_back({static_cast<int64_t>((code & child_mask) + i),
                                V3d(f.low.x + h * (i & 1), f.low.y + h * ((i >> 1) & 1), f.low.z + h * ((i >> 2) & 1)),
                                h});
        }
        subtrees = std::move(next);
    }

    const std::vector<V3d> no_vertices;
    const std::vector<V3d>& vertices = model.vertices ? *model.vertices : no_vertices;
    if (!nearest_index) {  // an octree restored from a project file
        auto index = std::make_shared<Triangle_Bvh>();
        index->build(vertices);
        nearest_index = std::move(index);
    }
    // All inside tests run before any code changes, so no reader sees a code being rewritten:
    // each subtree's new codes wait in its own list.
    struct Marked {
        int64_t slot;
        uint32_t code;
    };
    std::vector<std::vector<Marked>> marked(subtrees.size());
    const auto count = static_cast<int64_t>(subtrees.size());
#pragma omp parallel for schedule(dynamic, 1) default(none) shared(subtrees, marked, model, vertices, count)
    for (int64_t k = 0; k < count; ++k) {
        std::vector<Marked>& out = marked[static_cast<size_t>(k)];
        // Trees read from project files may be deeper than the ones built here.
        std::vector<Frame> stack{subtrees[static_cast<size_t>(k)]};
        while (!stack.empty()) {
            const Frame f = stack.back();
            stack.pop_back();
            const uint32_t code = f.slot < 0 ? root_code() : code_at(static_cast<size_t>(f.slot));
            if (code >= internal_flag) {
                const double h = f.size / 2;
                for (uint32_t i = 0; i < 8; ++i)
                    stack.push_back({static_cast<int64_t>((code & child_mask) + i),
                                     V3d(f.low.x + h * (i & 1), f.low.y + h * ((i >> 1) & 1), f.low.z + h * ((i >> 2) & 1)),
                                     h});
            } else if (is_empty_code(code) && !is_classified_code(code)) {
                const double h = f.size / 2;
                const V3d q(f.low.x + h, f.low.y + h, f.low.z + h);
                const bool inside =
                    model.is_primitive ? model.primitive.is_inside(q) : six_rays_meet_surface(*nearest_index, q, vertices);
                out.push_back({f.slot, (code & triangle_mask) | classified_flag | (inside ? inside_bit : 0u)});
            }
        }
    }
#pragma omp parallel for schedule(dynamic, 16) default(none) shared(marked, count)
    for (int64_t k = 0; k < count; ++k)
        for (const Marked& m : marked[static_cast<size_t>(k)]) {
            int32_t& slot = m.slot < 0 ? root : nodes[static_cast<size_t>(m.slot)];
            slot = static_cast<int32_t>(m.code);
        }
}

bool Octree::six_ray_inside(const V3d& q, const std::vector<V3d>& vertices, int32_t ignored) const {
    static const V3d directions[6] = {V3d(1, 0, 0), V3d(-1, 0, 0), V3d(0, 1, 0),
                                      V3d(0, -1, 0), V3d(0, 0, 1), V3d(0, 0, -1)};
    for (const V3d& d : directions) {
        V3d start = q;
        for (int restarts = 0;; ++restarts) {
            const Ray_Hit hit = cast_ray(start, d, vertices);
            if (hit.triangle < 0) return false;
            if (hit.triangle != ignored || restarts > 4) break;
            start = start + d * (hit.distance + 1e-4);
        }
    }
    return true;
}

bool Octree::fast_inside(const V3d& q0, const std::vector<V3d>& vertices) const {
    Octree_Leaf leaf;
    if (!locate_leaf(q0, leaf)) return false;
    if (is_classified_code(leaf.code)) return (leaf.code & inside_bit) != 0;
    const size_t triangles = vertices.size() / 3;
    const V3d q = q0 + V3d(1.37e-5, 2.19e-5, 3.11e-5);
    static const V3d directions[6] = {V3d(1, 0, 0), V3d(-1, 0, 0), V3d(0, 1, 0),
                                      V3d(0, -1, 0), V3d(0, 0, 1), V3d(0, 0, -1)};
    for (const V3d& d : directions) {
        if (!locate_leaf(q, leaf)) return false;
        const V3d inv = inverse_direction(d);
        Tested_Triangles tested;
        double Z = DBL_MAX;
        V3d P = q;
        bool agrees = false;
        for (;;) {
            const uint32_t code = leaf.code;
            if (is_classified_code(code)) {
                if ((code & inside_bit) == 0) return false;
                agrees = true;
                break;
            }
            auto test = [&](uint32_t t) {
                if (t >= triangles || !tested.insert(t)) return;
                const double hit = ray_triangle_intersection(vertices[3 * size_t(t)], vertices[3 * size_t(t) + 1],
                                                             vertices[3 * size_t(t) + 2], q, d, 2 * side);
                if (hit >= 0 && hit < Z) Z = hit;
            };
            for_each_leaf_triangle(code, test);
            const double x = exit_distance(P, d, inv, leaf.low, leaf.size);
            if (x >= DBL_MAX) return false;
            if (Z <= (P - q).length() + x) {
                agrees = true;
                break;
            }
            P = P + d * (1e-6 * side + x);
            if (!locate_leaf(P, leaf)) return false;
        }
        if (!agrees) return false;
    }
    return true;
}
