// The magnetic field of one current bin, held on an adaptive octree of flat vectors.
//
// Every node carries only the part of the field that applies to its whole cube; the field at
// a point is the sum over the nodes on the path from the root to the leaf holding the point.
// All trees of one extraction share one root cube whose edge is a power-of-two multiple of
// the pixel edge, so that two trees can be walked together cell by co-located cell.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "v3d.h"

// 2^-d, exactly: the edge of a node at depth d is the root's edge times this, the same value as
// the root's edge divided by 2^d, without a division.
inline double inverse_power_of_two(size_t d) {
    if (d < 1022) return std::bit_cast<double>(static_cast<uint64_t>(1023 - d) << 52);
    return std::ldexp(1.0, -static_cast<int>(d));
}

class Bin_Octree {
public:
    // A tree of exactly one root node: zero fields, no occlusion, a leaf at depth 0.
    Bin_Octree() : Bin_Octree(1.0, V3d{}) {}
    // `keep_aux` false: a tree without aux_field, which nothing reads (the inductance job's
    // trees, a quarter less memory).
    Bin_Octree(double root_edge, const V3d& root_center, bool keep_aux = true);

    double root_size = 1.0;        // edge of the root cube, inches
    V3d anchor;                    // reference point of the bin, inches
    // The root's centre, then per row of eight children (nodes 1 to 8, 9 to 16, ...) the centre
    // of the node that was split into them, inches: a child's centre follows from its parent's
    // and its own edge, so a tree keeps three bytes a node for its centres instead of 24.
    std::vector<V3d> split_centers;
    std::vector<V3d> b_field;      // the node's own field contribution, tesla
    std::vector<V3d> aux_field;    // unsigned-strength companion of b_field; empty if not kept
    std::vector<float> occlusion;  // share of the node's field removed by occlusion, 0..1
    std::vector<int32_t> first_child;  // first of eight consecutive children; -1 for a leaf
    // The root has depth 0. Two bytes a node, as a run holds millions of nodes; the edge of a
    // double underflows long before 65535 levels.
    std::vector<uint16_t> depth;

    // Turns leaf n into an internal node with eight new leaves; no-op for an internal node.
    void split_node(int64_t n);
    // Gives back the room the vectors grew beyond the nodes (up to as much again), once a tree
    // is complete.
    void shrink_to_fit();
    // Edge of node n: root_size / 2^depth.
    double node_size(int64_t n) const { return root_size * inverse_power_of_two(depth[static_cast<size_t>(n)]); }
    // Centre of node n, inches: half its edge from its parent's centre along each axis, towards
    // the octant's side (bit 0 x, bit 1 y, bit 2 z of its place in its row).
    V3d center(int64_t n) const {
        if (n == 0) return split_centers[0];
        const size_t m = static_cast<size_t>(n - 1);
        return child_center(split_centers[1 + (m >> 3)], node_size(n), m & 7);
    }
    // The centre of child k (0 to 7) of edge s of a node centred at c.
    static V3d child_center(const V3d& c, double s, size_t k) {
        return V3d(c.x - s / 2 + ((k & 1) ? s : 0.0), c.y - s / 2 + ((k & 2) ? s : 0.0),
                   c.z - s / 2 + ((k & 4) ? s : 0.0));
    }
    // The centre of the node that was split into the row of children from `first` on.
    const V3d& parent_center(int64_t first) const { return split_centers[1 + (static_cast<size_t>(first - 1) >> 3)]; }
    size_t node_count() const { return first_child.size(); }
    // The memory the tree's vectors hold, bytes.
    size_t memory_bytes() const;
    bool is_leaf(int64_t n) const { return first_child[static_cast<size_t>(n)] < 0; }

    // Smallest leaf edge and the mean centre of the leaves of (about) that edge.
    void finest_leaf_center(double& size, V3d& point) const;
    // Debug print of the root cube.
    void print_bounds() const;

    // (1/mu0) * integral of B_this . B_other over co-located cells, leaving out the cells
    // whose midpoint lies closer than `radius` to this tree's anchor. A tree passed as its own
    // partner gives its self inductance and reports the value on standard output.
    double get_mutual_inductance(const Bin_Octree& other, double radius) const;
    // The raw integral behind get_mutual_inductance (T^2 m^3).
    double mutual_field_sum(const Bin_Octree& other, double radius) const;

    // Scales every node by the product of (1 - occlusion) down its path and cuts off
    // subtrees whose factor falls to 1e-6 or below.
    void apply_occlusion();
};

// Distance from p to the cube of edge e centred at c (0 inside it).
double distance_to_cube(const V3d& p, const V3d& c, double e);
// Its square, the sum before the root: the far tests compare it with a limit instead. Inline:
// the element insertion asks it of every child of every node it splits.
inline double square_distance_to_cube(const V3d& p, const V3d& c, double e) {
    const double gx = std::fabs(p.x - c.x) - e / 2, ex = 0.0 < gx ? gx : 0.0;
    const double gy = std::fabs(p.y - c.y) - e / 2, ey = 0.0 < gy ? gy : 0.0;
    const double gz = std::fabs(p.z - c.z) - e / 2, ez = 0.0 < gz ? gz : 0.0;
    return ex * ex + ey * ey + ez * ez;
}

// Eight cubes of edge e centred at (x[k], y[k], z[k]) at once: far[k] is set where
// distance_to_cube(p, centre, e) / reach > 3, as that test decides it. The squared distance
// decides all but the cubes within a relative 1e-9 of the limit, far beyond the rounding of the
// root and the division; those few take the test itself on the same squared distance.
inline void beyond_reach(const V3d& p, const double (&x)[8], const double (&y)[8], const double (&z)[8], double e,
                         double reach, int64_t (&far)[8]) {
    const double px = p.x, py = p.y, pz = p.z, half = e / 2;
    const double limit = 9.0 * reach * reach, above = limit * (1 + 1e-9), below = limit * (1 - 1e-9);
    double d2[8];
    int64_t unsure = 0;
    // Kept a loop, so that it compiles to vector instructions rather than eight scalar copies.
#pragma GCC unroll 1
    for (int k = 0; k < 8; ++k) {
        // std::max(0.0, g) as a value selection.
        const double gx = std::fabs(px - x[k]) - half, ex = 0.0 < gx ? gx : 0.0;
        const double gy = std::fabs(py - y[k]) - half, ey = 0.0 < gy ? gy : 0.0;
        const double gz = std::fabs(pz - z[k]) - half, ez = 0.0 < gz ? gz : 0.0;
        d2[k] = ex * ex + ey * ey + ez * ez;
        far[k] = d2[k] > above;
        unsure |= !(d2[k] > above) & !(d2[k] < below);
    }
    if (unsure)
        for (int k = 0; k < 8; ++k)
            if (!(d2[k] > above) && !(d2[k] < below)) far[k] = std::sqrt(d2[k]) / reach > 3.0;
}

// The field of the tree at p: the sum of b_field from the root to the leaf holding p.
V3d field_at(const Bin_Octree& tree, const V3d& p);
// 1 << d for depths 0 to 30; 0 for any depth outside that range.
int32_t cells_per_edge(int32_t d);
