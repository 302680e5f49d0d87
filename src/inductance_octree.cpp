/*
 * Grows, trims and reads the flat-vector octree that holds one bin's field. Each split appends a
 * row of eight nodes to the per-node vectors in step, so one node number indexes them all and
 * stays valid as the tree grows, while references into them may not. Occlusion is applied from the
 * root down, and a point's field is then summed along its path to a leaf.
 */
#include "inductance_octree.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "debug_output.h"

Bin_Octree::Bin_Octree(double root_edge, const V3d& root_center, bool keep_aux)
    : root_size(root_edge),
      split_centers{root_center},
      b_field{V3d{}},
      aux_field(keep_aux ? 1 : 0, V3d{}),
      occlusion{0.0f},
      first_child{-1},
      depth{0} {}

void Bin_Octree::split_node(int64_t n) {
    const size_t ni = static_cast<size_t>(n);
    if (first_child[ni] >= 0) return;
    const size_t b = depth[ni] + 1;
    const size_t first = first_child.size();
    first_child[ni] = static_cast<int32_t>(first);
    // The vectors grow by a quarter, not twice over: the trees of a large conductor are built on
    // every thread at once, and each tree's room beyond its nodes is held until it is complete.
    if (first + 8 > first_child.capacity()) {
        // With first = 4001 this gives 4009 + 1000 + 64 = 5073 nodes; the constant 64 keeps small
        // trees from reallocating at every split.
        const size_t room = first + 8 + first / 4 + 64;
        b_field.reserve(room);
        if (!aux_field.empty()) aux_field.reserve(room);
        occlusion.reserve(room);
        first_child.reserve(room);
        depth.reserve(room);
    }
    if (split_centers.size() + 1 > split_centers.capacity()) split_centers.reserve(split_centers.size() + split_centers.size() / 4 + 8);
    // One centre is pushed per split, in the order the rows are appended, because center() finds
    // it from the row number: the second split has first = 9 and its centre at 1 + (8 >> 3) = 2.
    split_centers.push_back(center(n));
    b_field.resize(first + 8, V3d{});
    if (!aux_field.empty()) aux_field.resize(first + 8, V3d{});
    occlusion.resize(first + 8, 0.0f);
    first_child.resize(first + 8, -1);
    depth.resize(first + 8, static_cast<uint16_t>(b));
    // The split is already complete here, so the warning leaves the tree as it is.
    if (b > 29) {
        debug_out() << "CRITICAL WARNING: Depth " << static_cast<unsigned>(b)
                  << " reached. Integer overflow imminent!" << std::endl;
    }
}

void Bin_Octree::shrink_to_fit() {
    split_centers.shrink_to_fit();
    b_field.shrink_to_fit();
    aux_field.shrink_to_fit();
    occlusion.shrink_to_fit();
    first_child.shrink_to_fit();
    depth.shrink_to_fit();
}

// Counts capacity rather than size, so room reserved by split_node is included until it is given
// back.
size_t Bin_Octree::memory_bytes() const {
    return split_centers.capacity() * sizeof(V3d) + b_field.capacity() * sizeof(V3d) + aux_field.capacity() * sizeof(V3d) +
           occlusion.capacity() * sizeof(float) + first_child.capacity() * sizeof(int32_t) +
           depth.capacity() * sizeof(uint16_t);
}

void Bin_Octree::finest_leaf_center(double& size, V3d& point) const {
    if (first_child.empty()) {
        // An empty tree leaves `point` untouched.
        size = 1.0;
        return;
    }
    double m = std::numeric_limits<double>::max();
    for (size_t k = 0; k < first_child.size(); ++k)
        if (first_child[k] < 0) m = std::min(m, node_size(static_cast<int64_t>(k)));
    if (m == std::numeric_limits<double>::max()) m = 1.0;
    size = m;
    V3d sum;
    size_t n = 0;
    for (size_t k = 0; k < first_child.size(); ++k) {
        // Edges differ by factors of two, so the 1% margin admits only the smallest: for m = 0.5
        // the limit is 0.505 and leaves of edge 1.0 stay out.
        if (first_child[k] < 0 && node_size(static_cast<int64_t>(k)) <= 1.01 * m) {
            sum += center(static_cast<int64_t>(k));
            ++n;
        }
    }
    point = n > 0 ? sum * (1.0 / static_cast<double>(n)) : center(0);
}

void Bin_Octree::print_bounds() const {
    const double s = node_size(0);
    const V3d c = center(0);
    debug_out() << "\n=== OCTREE BOUNDS DEBUG ===" << std::endl;
    debug_out() << "Center: " << c.x << ", " << c.y << ", " << c.z << std::endl;
    debug_out() << "Size:   " << s << std::endl;
    debug_out() << "Y-Range: [" << c.y - s / 2 << " to " << c.y + s / 2 << "]" << std::endl;
    debug_out() << "===========================\n" << std::endl;
}

void Bin_Octree::apply_occlusion() {
    if (first_child.empty()) return;
    std::vector<std::pair<int64_t, double>> stack;
    stack.reserve(1024);
    // Each entry pairs a node with the factor of its parent, so a parent is finished before its
    // children.
    stack.emplace_back(0, 1.0);
    const bool aux = !aux_field.empty();
    while (!stack.empty()) {
        const auto [k, f] = stack.back();
        stack.pop_back();
        const size_t ki = static_cast<size_t>(k);
        // Occlusion 0.5 at both root and child gives the child 0.25. The shares are not reset, so
        // a second call would scale the fields again.
        const double t = (1.0 - static_cast<double>(occlusion[ki])) * f;
        b_field[ki] *= t;
        if (aux) aux_field[ki] *= t;
        if (t <= 1e-6) {
            b_field[ki] = V3d{};
            if (aux) aux_field[ki] = V3d{};
            // The descendants stay in the vectors with unscaled fields; no path from the root
            // reaches them, but a scan over all node numbers still does.
            first_child[ki] = -1;
        } else if (first_child[ki] >= 0) {
            for (int c = 0; c < 8; ++c) stack.emplace_back(first_child[ki] + c, t);
        }
    }
}

double distance_to_cube(const V3d& p, const V3d& c, double e) { return std::sqrt(square_distance_to_cube(p, c, e)); }

V3d field_at(const Bin_Octree& tree, const V3d& p) {
    size_t node = 0;
    V3d sum = tree.b_field[0];
    while (tree.first_child[node] >= 0) {
        const V3d c = tree.center(static_cast<int64_t>(node));
        // The bits match child_center: above in x and z but below in y gives 1 + 4 = 5. A point on
        // a dividing plane goes to the upper side.
        const int octant = (p.x >= c.x ? 1 : 0) + (p.y >= c.y ? 2 : 0) + (p.z >= c.z ? 4 : 0);
        node = static_cast<size_t>(tree.first_child[node] + octant);
        sum += tree.b_field[node];
    }
    return sum;
}

// 2^30 is the largest power of two an int32_t holds.
int32_t cells_per_edge(int32_t d) { return d >= 0 && d <= 30 ? int32_t{1} << d : 0; }
