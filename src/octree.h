// Octree over the triangles of one mesh model, in model space. Built once per preparation,
// then only read, by any number of walker threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "v3d.h"

class Model;
class Threadable_Object;

// The first triangle a ray meets: index -1 and distance DBL_MAX when it meets none.
struct Ray_Hit {
    int32_t triangle;
    double distance;
};

// A leaf of the tree with the cube it covers.
struct Octree_Leaf {
    uint32_t code;
    V3d low;
    double size;
};

// Bounding-volume hierarchy over the same triangles, for exact nearest-triangle queries: the
// octree's fine cells near the surface make a branch-and-bound over the octree itself slow.
// Built once, then only read.
class Triangle_Bvh {
public:
    struct Node {
        V3d lo, hi;
        uint32_t first;  // leaf: first index into `order`; inner: index of the left child
        uint32_t count;  // leaf: number of triangles; inner: 0 (right child follows the left subtree)
        uint32_t right;
    };
    std::vector<Node> nodes;
    std::vector<uint32_t> order;

    void build(const std::vector<V3d>& vertices);
    // Improves (best, distance_squared) with any triangle nearer to m.
    void nearest(const V3d& m, const std::vector<V3d>& vertices, int64_t& best, double& distance_squared) const;
    // Whether the half-line origin + t*dir, 0 <= t <= max_distance, meets any triangle (by the
    // same ray-triangle test as the octree's ray walk).
    bool ray_meets_any(const V3d& origin, const V3d& dir, const std::vector<V3d>& vertices, double max_distance) const;
};

class Octree {
public:
    // Node codes. The top bits give the kind of node.
    static constexpr uint32_t internal_flag = 0xC0000000u;    // + index of the first of 8 children
    static constexpr uint32_t single_flag = 0x80000000u;      // + triangle index
    static constexpr uint32_t empty_flag = 0xA0000000u;       // + nearest triangle, not classified
    static constexpr uint32_t classified_flag = 0xB0000000u;  // + nearest triangle, classified
    static constexpr uint32_t inside_bit = 0x08000000u;
    static constexpr uint32_t triangle_mask = 0x07FFFFFFu;
    static constexpr uint32_t child_mask = 0x3FFFFFFFu;
    static constexpr uint32_t max_triangles = triangle_mask;  // indices must fit 27 bits
    static constexpr int max_depth = 10;
    // A node with at most this many triangles within reach is a leaf (see octree.cpp).
    static constexpr size_t leaf_triangles = 8;

    V3d min_corner{0.0, 0.0, 0.0};
    double side = 0.0;
    int32_t root = static_cast<int32_t>(empty_flag);
    std::vector<int32_t> nodes;
    std::vector<int32_t> leaf_lists;
    // Derived search index, rebuilt from the vertices; not part of the stored record.
    std::shared_ptr<const Triangle_Bvh> nearest_index;

    // Builds the tree over a triangle soup; advances job->progress (when given) by up to 2048.
    // Throws std::length_error for meshes with more triangles than the node codes can address.
    void build(const std::vector<V3d>& vertices, Threadable_Object* job);
    // The same with another leaf rule: a node with at most `leaf_limit` triangles within reach
    // is a leaf (1 gives the finer trees that older project files store).
    void build(const std::vector<V3d>& vertices, Threadable_Object* job, size_t leaf_limit);
    // Marks every empty leaf as inside or outside `model` (by the six-ray test at its centre).
    void classify_empty_leaves(const Model& model);

    static bool is_leaf_code(uint32_t code) { return code < internal_flag; }
    static bool is_run_code(uint32_t code) { return (code & 0x80000000u) == 0; }
    static bool is_empty_code(uint32_t code) { return (code & 0x60000000u) == 0x20000000u && code >= 0x80000000u; }
    static bool is_classified_code(uint32_t code) { return is_empty_code(code) && (code & 0x10000000u) != 0; }
    static uint32_t child_index_of_code(uint32_t code) { return code & child_mask; }
    // The triangle of a top-bit leaf or the run offset of a run leaf.
    static uint32_t leaf_content(uint32_t code, bool& is_run) {
        is_run = is_run_code(code);
        return is_run ? code : (code & triangle_mask);
    }

    bool empty() const { return !(side > 0.0); }
    // The leaf holding a model-space point; false when the point lies outside the root cube.
    bool locate_leaf(const V3d& p, Octree_Leaf& leaf) const;
    // Descends from `code` by 16-bit cell coordinates; returns the leaf code.
    uint32_t find_leaf(uint32_t code, uint16_t x, uint16_t y, uint16_t z, double& size) const;

    // Exact distance from m to the nearest triangle; `outside` tells whether m lies outside
    // the root cube. DBL_MAX for a tree without triangles.
    double distance(const V3d& m, const std::vector<V3d>& vertices, bool& outside) const;
    // Exact nearest triangle: its index (or -1), the squared distance and the nearest point.
    int64_t nearest_triangle(const V3d& m, const std::vector<V3d>& vertices, double& distance_squared) const;
    // Direction from m into the nearest surface (face normal turned towards the surface) and the
    // distance; `face` receives the triangle. Zero direction and DBL_MAX without triangles.
    V3d nearest_face(const V3d& m, const std::vector<V3d>& vertices, const std::vector<V3d>& face_normals,
                     uint32_t& face, double& distance) const;

    // First triangle met by the ray start + t*dir, t >= 0; nothing when start is outside the cube.
    Ray_Hit cast_ray(V3d start, const V3d& dir, const std::vector<V3d>& vertices) const;
    // Distance to the last triangle crossing along the ray before it leaves the cube, or -1.
    double last_hit_distance(V3d start, const V3d& dir, const std::vector<V3d>& vertices) const;
    double checked_last_hit_distance(const V3d& start, const V3d& dir, const std::vector<V3d>& vertices) const;
    // Six axis rays from q (model space) all meet a triangle; a ray meeting `ignored` first
    // restarts just beyond it.
    bool six_ray_inside(const V3d& q, const std::vector<V3d>& vertices, int32_t ignored) const;
    // The same answer from the classified empty leaves where they decide, else by six walks.
    bool fast_inside(const V3d& q, const std::vector<V3d>& vertices) const;
    // Triangle met along the segment start .. start + 1e4*dir; -1 for none.
    int64_t first_hit(const V3d& start, const V3d& dir, const std::vector<V3d>& vertices) const;
    // The triangle of the leaf holding m (first of a run), -1 outside or for an empty leaf.
    int64_t face_at(const V3d& m) const;

    struct Statistics {
        uint64_t nodes = 0, max_depth = 0, leaves = 0, single_leaves = 0, bytes = 0;
    };
    void count_nodes(uint32_t code, Statistics& stats, uint64_t depth = 0) const;

    // Calls f(triangle) for each triangle a leaf holds: none for an empty leaf.
    template <class F>
    void for_each_leaf_triangle(uint32_t code, F&& f) const {
        if (is_run_code(code)) {
            for (size_t i = code; i < leaf_lists.size() && leaf_lists[i] >= 0; ++i) f(static_cast<uint32_t>(leaf_lists[i]));
        } else if (!is_empty_code(code)) {
            f(code & triangle_mask);
        }
    }

    uint32_t code_at(size_t slot) const { return static_cast<uint32_t>(nodes[slot]); }
    uint32_t root_code() const { return static_cast<uint32_t>(root); }
};
