#include "inductance_elements.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "debug_output.h"
#include "largest_double.h"

namespace {

constexpr double kDirectionBoost = 0.05;
constexpr double kFarFieldRatio = 3.0;
constexpr double kSofteningFactor = 0.2235;
constexpr double kMinSoftening = 0.001;
constexpr double kGaussianWidthFactor = 0.45;
constexpr double kInch = 0.0254;
constexpr double kFieldFactor = 0.00015500031000062004;  // 1e-7 / 0.0254^2
constexpr double kCubicMetresPerCubicInch = 1.6387064e-5;
constexpr double kMu0 = 1.2566370614359173e-6;

double snap_axis(double p, double c0, double A) {
    double q = (p - c0) / A;
    if (std::fabs(q) < 4503599627370496.0) q = std::floor(q);
    return q * A + A / 2 + c0;
}

// far_square_limit per depth of the trees with one root edge, worked out when first asked.
class Far_Square_Limits {
public:
    double at(const Bin_Octree& tree, size_t depth, double e) {
        if (depth >= limits_.size()) return far_square_limit(e);
        if (tree.root_size != root_) {
            root_ = tree.root_size;
            limits_.fill(-1.0);
        }
        double& limit = limits_[depth];
        if (limit < 0) limit = far_square_limit(e);
        return limit;
    }

private:
    double root_ = 0.0;
    std::array<double, 64> limits_{};
};

}  // namespace

double far_square_limit(double e) {
    return largest_double_where([e](double d2) { return !(std::sqrt(d2) / e > kFarFieldRatio); });
}

V3d insert_current_element(const V3d& position, const V3d& current, double length, Bin_Octree& tree,
                           double min_cell, double width) {
    const V3d n = V3d::normalized(current);
    const double f = 1.0 + kDirectionBoost * (1.0 - (n.x * n.x * n.x * n.x + n.y * n.y * n.y * n.y +
                                                     n.z * n.z * n.z * n.z));
    const V3d I = current * f;

    double A = tree.root_size;
    while (A > min_cell) A *= 0.5;
    const V3d c0 = tree.center(0);
    const V3d p(snap_axis(position.x, c0.x, A), snap_axis(position.y, c0.y, A),
                snap_axis(position.z, c0.z, A));

    const double strength = I.length();
    if (strength != strength) {
        debug_out() << "NaN I" << std::endl;
        return p;
    }
    tree.anchor = p;
    const V3d moment = I * (kInch * length);
    const double Q = kInch * length * strength;
    const double s = std::max(kMinSoftening, kSofteningFactor * width);

    // First the walk that splits the nodes near the element and finds those that take its field
    // (each once: a node is reached only through its parent), then their updates in one loop
    // without the walk's branches between them; the order changes no value.
    // A node takes the field when it is of the finest edge or far enough for its edge; the
    // eight children of a split node are judged together, by their square distance.
    thread_local Far_Square_Limits far_limits;
    thread_local std::vector<std::pair<int64_t, bool>> stack;
    thread_local std::vector<std::pair<int64_t, double>> takers;
    const double e0 = tree.node_size(0);
    stack.assign(1, {0, e0 <= min_cell || distance_to_cube(p, tree.center(0), e0) / e0 > kFarFieldRatio});
    takers.clear();
    while (!stack.empty()) {
        const auto [k, takes] = stack.back();
        stack.pop_back();
        if (takes) {
            takers.emplace_back(k, tree.node_size(k));
            continue;
        }
        tree.split_node(k);
        const int64_t first = tree.first_child[static_cast<size_t>(k)];
        const double e = tree.node_size(first);
        const double limit = far_limits.at(tree, tree.depth[static_cast<size_t>(first)], e);
        const bool finest = e <= min_cell;
        const V3d& parent = tree.parent_center(first);
        for (int64_t c8 = 0; c8 < 8; ++c8)
            stack.emplace_back(first + c8, finest || square_distance_to_cube(p, Bin_Octree::child_center(parent, e, static_cast<size_t>(c8)), e) > limit);
    }
    const bool aux = !tree.aux_field.empty();
    for (const auto& [k, e] : takers) {
        const size_t ki = static_cast<size_t>(k);
        const V3d Z = tree.center(ki) - p;
        const double r2 = V3d::dot(Z, Z);
        // The cell whose centre is the element's own snapped point gets nothing; the node
        // centres come from repeated halving and may miss that point by rounding.
        const V3d u = r2 <= 1e-18 * e * e ? V3d{} : V3d::normalized(Z);
        const double g = kGaussianWidthFactor * e;
        const double q = r2 / (g * g);
        // Beyond q = 40 (every far node) the softening term is below half an ulp of r2
        // whenever s <= r, so D is r2 exactly and the exponential can be skipped.
        const double D = q > 40.0 && s * s <= r2 ? r2 : r2 + s * s * std::exp(-q);
        tree.b_field[ki] += V3d::cross(moment, u) * (kFieldFactor / D);
        if (aux) tree.aux_field[ki] += u * (kFieldFactor * Q / D);
    }
    return p;
}

void set_nearest_leaves(const V3d& p, const V3d& value, Bin_Octree& tree) {
    double best = 1e10;
    std::vector<int64_t> chosen;
    std::vector<int64_t> stack{0};
    while (!stack.empty()) {
        const int64_t k = stack.back();
        stack.pop_back();
        const size_t ki = static_cast<size_t>(k);
        const V3d c = tree.center(k);
        if (distance_to_cube(p, c, tree.node_size(k)) > best) continue;
        if (tree.first_child[ki] < 0) {
            const double r = (p - c).length();
            if (r < best) {
                chosen.assign(1, k);
                best = r;
            } else if (r == best) {
                chosen.push_back(k);
            }
        } else {
            for (int64_t c8 = 0; c8 < 8; ++c8) stack.push_back(tree.first_child[ki] + c8);
        }
    }
    for (int64_t k : chosen) tree.b_field[static_cast<size_t>(k)] = value;
}

void clear_below(std::vector<Bin_Octree>& trees, double h) {
    const int64_t n = static_cast<int64_t>(trees.size());
#pragma omp parallel for schedule(static)
    for (int64_t t = 0; t < n; ++t) {
        Bin_Octree& tree = trees[static_cast<size_t>(t)];
        for (size_t k = 0; k < tree.node_count(); ++k) {
            if (tree.center(k).z < h) {
                tree.b_field[k] = V3d{};
                if (!tree.aux_field.empty()) tree.aux_field[k] = V3d{};
            }
        }
    }
}

int32_t find_leaf(const Bin_Octree& tree, const V3d& p) {
    size_t node = 0;
    while (tree.first_child[node] >= 0) {
        const V3d c = tree.center(static_cast<int64_t>(node));
        const int octant = (p.x >= c.x ? 1 : 0) + (p.y >= c.y ? 2 : 0) + (p.z >= c.z ? 4 : 0);
        node = static_cast<size_t>(tree.first_child[node] + octant);
    }
    return static_cast<int32_t>(node);
}

double field_energy(const Bin_Octree& tree) {
    double total = 0.0;
    std::vector<std::pair<int64_t, V3d>> stack{{0, V3d{}}};
    while (!stack.empty()) {
        const auto [k, sum] = stack.back();
        stack.pop_back();
        const size_t ki = static_cast<size_t>(k);
        const V3d B = sum + tree.b_field[ki];
        if (tree.first_child[ki] < 0) {
            const double e = tree.node_size(k);
            total += V3d::dot(B, B) * e * e * e * kCubicMetresPerCubicInch;
        } else {
            for (int64_t c8 = 0; c8 < 8; ++c8) stack.emplace_back(tree.first_child[ki] + c8, B);
        }
    }
    return total;
}

double get_inductance(const Bin_Octree& tree) {
    debug_out() << "get_inductance" << std::endl;
    return field_energy(tree) / kMu0;
}
