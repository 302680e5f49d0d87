// Self and mutual inductances of current bins from their stored fields: (1/mu0) times the
// integral of B_A . B_B, evaluated by walking two trees over the same root cube together,
// cell by co-located cell; variants split the integral by signal delay or by path detour.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "inductance_octree.h"
#include "v3d.h"

struct Cell_Pair {
    int64_t node_a = 0;
    V3d field_a;  // b_field summed from A's root down to node_a
    int64_t node_b = 0;
    V3d field_b;
};

struct Delay_Bin {
    double value = 0.0;
    double min_delay = std::numeric_limits<double>::max();
    double max_delay = -std::numeric_limits<double>::max();
};

// Raw sums per delay bin (bin i: path delay in (2^(i-1), 2^i] steps of dt), the path running
// from A's anchor through the cell to B's anchor, lengths weighted through the given layers.
std::vector<double> get_mutual_inductance_by_delay_sums(const Bin_Octree& a, const Bin_Octree& b,
                                                        double dt,
                                                        const std::vector<double>& permittivities,
                                                        const std::vector<double>& thicknesses);
// Inductance per delay bin (no layers).
std::vector<double> get_mutual_inductance_by_delay(const Bin_Octree& a, const Bin_Octree& b,
                                                   double dt);

// A tree laid out for the walks over pairs of trees: its nodes in the order a walk visits them
// (depth first, the eighth child first), so that the nodes below a node follow it and its
// leaves are one run of the leaf list; each leaf keeps the field summed from the root down to
// it (the same additions in the same order as a walk makes them). Nodes cut off from the root
// are left out. Built once per tree, it serves every pair the tree is in.
class Walk_Memory;

class Walk_Tree {
public:
    // A tree in memory of its own.
    explicit Walk_Tree(const Bin_Octree& tree);
    // A tree of at most `nodes` nodes reached from its root, at `at` in `memory`, where
    // bytes_for(nodes) bytes from `at` are its own.
    Walk_Tree(const Bin_Octree& tree, size_t nodes, std::shared_ptr<const Walk_Memory> memory, char* at);
    ~Walk_Tree();
    // The memory a tree of `nodes` nodes takes, a whole number of cache lines.
    static size_t bytes_for(size_t nodes);
    Walk_Tree(const Walk_Tree&) = delete;
    Walk_Tree& operator=(const Walk_Tree&) = delete;

    struct Leaf {
        V3d field;   // b_field summed from the root
        V3d center;  // inches
        double size = 0.0;
    };
    struct Node {
        int32_t end = 0;         // one past the last node below it
        int32_t first_leaf = 0;  // its first leaf (its own when it is a leaf)
        int32_t children = -1;   // of an inner node: its row of child numbers
    };
    using Children = std::array<int32_t, 8>;  // the node numbers of the eight octants
    V3d anchor;
    // The nodes, then one closing node whose first leaf is one past the last leaf.
    const Node* nodes() const { return nodes_; }
    size_t node_count() const { return node_count_; }
    const Children& children(const Node& inner) const { return children_[inner.children]; }
    const Leaf* leaves() const { return leaves_; }
    size_t leaf_count() const { return leaf_count_; }

private:
    void lay_out(const Bin_Octree& tree, size_t nodes, char* at);
    void add(const Bin_Octree& tree, size_t k, const V3d& field);

    std::shared_ptr<const Walk_Memory> memory_;
    Node* nodes_ = nullptr;
    Children* children_ = nullptr;
    Leaf* leaves_ = nullptr;
    size_t node_count_ = 0, leaf_count_ = 0, inner_count_ = 0;
};

// Walk trees of trees[first] to trees[n - 1] (null before `first`), built on the threads, all
// in one piece of memory: a tree's own memory is a whole number of huge pages, and trees a
// little larger than one page would take twice their size.
std::vector<std::unique_ptr<Walk_Tree>> make_walk_trees(const std::vector<Bin_Octree>& trees, size_t n,
                                                        size_t first = 0);
// The nodes of a tree reached from its root, which its walk tree holds.
size_t walk_tree_nodes(const Bin_Octree& tree);
// Memory for walk trees, `bytes` from walk_memory_start on, in huge pages where it is that large:
// mapped at once, taken from the system page by page as trees are laid out in it.
std::shared_ptr<const Walk_Memory> make_walk_memory(size_t bytes);
char* walk_memory_start(const Walk_Memory& memory);

// delay_bin_index(path, dt) for one step dt > 0, from the longest path of each bin: the delay
// grows with the path (every rounding step keeps the order), so the bins are runs of paths.
class Delay_Bin_Table {
public:
    explicit Delay_Bin_Table(double dt);
    int64_t index(double path_length) const;
    // The same, trying the bin `guess` first (any number; a close guess saves the search).
    int64_t index(double path_length, int64_t guess) const;

private:
    std::array<double, 64> longest_{};
};

// The mutual sum of Bin_Octree::mutual_field_sum on trees laid out for walking.
double mutual_field_sum(const Walk_Tree& a, const Walk_Tree& b, double radius);
// Bin_Octree::get_mutual_inductance with radius 0 of two trees laid out for walking, without
// the report of a self value.
double mutual_inductance(const Walk_Tree& a, const Walk_Tree& b);

// What one walk over a pair of trees gives: the mutual sums of get_mutual_inductance with
// radius 0 in both orders (each weighted from its first tree's anchor) and, when a delay
// table is given, the delay sums of get_mutual_inductance_by_delay_sums without layers. The
// values are those of the separate calls, bit for bit: the walk visits the same cells in the
// same order whichever tree goes first.
struct Pair_Field_Sums {
    double first_second = 0.0;  // a.mutual_field_sum(b, 0)
    double second_first = 0.0;  // b.mutual_field_sum(a, 0)
    std::vector<double> delay;  // empty without a delay table
};
Pair_Field_Sums pair_field_sums(const Walk_Tree& a, const Walk_Tree& b, const Delay_Bin_Table* delays);
// Share of the total integral per delay bin; min/max_delay hold path lengths in inches.
std::vector<Delay_Bin> get_delay_bin_fractions(const Bin_Octree& a, const Bin_Octree& b, double dt);

// Inductance per detour bin: bin = log2(path through the cell / straight anchor-to-anchor path).
std::vector<Delay_Bin> get_mutual_inductance_by_detour(const Bin_Octree& a, const Bin_Octree& b,
                                                       const std::vector<double>& permittivities,
                                                       const std::vector<double>& thicknesses);
std::vector<Delay_Bin> get_mutual_inductance_by_detour_plain(const Bin_Octree& a, const Bin_Octree& b,
                                                             const std::vector<double>& permittivities,
                                                             const std::vector<double>& thicknesses);
std::vector<Delay_Bin> get_mutual_inductance_by_detour_mid(const Bin_Octree& a, const Bin_Octree& b,
                                                           const std::vector<double>& permittivities,
                                                           const std::vector<double>& thicknesses);

// A layer list for electrical_distance: (thickness in inches, relative permittivity) pairs,
// bottom first, the first layer starting at z0.
struct Dielectric_Layer {
    double thickness = 0.0;
    double permittivity = 1.0;
};
std::vector<Dielectric_Layer> make_dielectric_layers(const std::vector<double>& permittivities,
                                                     const std::vector<double>& thicknesses);
// Path length from a to b weighted by the refractive index sqrt(er) of each layer it crosses.
double electrical_distance(const V3d& a, const V3d& b, const std::vector<Dielectric_Layer>& layers,
                           double z0);

// Smallest i in 0..64 with 2^i >= the delay of the path in steps of dt; 64 beyond.
int64_t delay_bin_index(double path_length, double dt);
// 0 when b < 1e-12 or a <= b, else floor(log2(a/b)) limited to 255.
size_t ratio_bin_index(double a, double b);
