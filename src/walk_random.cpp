#include "walk_random.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace {

constexpr double pi = std::numbers::pi;

// Inverse of the cumulative distribution of the hitting point's polar cosine for a walker at
// twice the sphere radius: the density is proportional to (5 - 4t)^(-3/2) on [-1, 1].
constexpr Interface_Cdf_Table build_interface_cdf() {
    Interface_Cdf_Table table{};
    for (std::size_t k = 0; k < interface_cdf_size; ++k) {
        const double u = static_cast<double>(k) / static_cast<double>(interface_cdf_size - 1);
        const double q = 1.0 + 2.0 * u;
        table[k] = (5.0 - 9.0 / (q * q)) / 4.0;
    }
    table.front() = -1.0;
    table.back() = 1.0;
    return table;
}

// A walker at distance r from the centre reaches the sphere of radius r/2 with probability 1/2.
constexpr double far_field_escape_probability = 0.5;

}  // namespace

namespace walk_random_detail {
// Computed when the program is built (walk_table_generator): constant data that no run
// computes, and the inline sampler reads it without a first-use guard.
alignas(64) constexpr Transition_Cell_Table transition_cells = {{
#include "walk_transition_cells.inc"
}};

namespace {
constexpr Transition_Group_Table build_transition_groups(const Transition_Cell_Table& cells) {
    Transition_Group_Table groups{};
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const Transition_Cell* c = &cells[4 * i];  // children (x lo, y lo), (x lo, y hi), (x hi, y lo), (x hi, y hi)
        groups[i] = {{c[0].x0, c[0].x1, c[2].x1, c[1].y1, c[2].y1, c[0].y0, c[0].y1, c[1].y1}};
    }
    return groups;
}
}  // namespace

alignas(64) constexpr Transition_Group_Table transition_groups = build_transition_groups(transition_cells);
}  // namespace walk_random_detail

const Transition_Cell_Table& transition_cell_table() { return walk_random_detail::transition_cells; }

namespace {
alignas(64) constexpr Interface_Cdf_Table interface_cdf = build_interface_cdf();
}  // namespace

const Interface_Cdf_Table& interface_cdf_table() { return interface_cdf; }

V3d far_field_return(Walk_Random_State& state, const V3d& walker, const V3d& centre) {
    if (state.next_uniform() <= far_field_escape_probability) return centre;

    const V3d d = walker - centre;
    const double radius = V3d::length(d) / 2.0;

    const Interface_Cdf_Table& cdf = interface_cdf_table();
    constexpr std::size_t last = interface_cdf_size - 1;
    const double w = state.next_uniform() * static_cast<double>(last);
    const std::size_t i0 = std::min(static_cast<std::size_t>(w), last);
    const std::size_t i1 = std::min(i0 + 1, last);
    const double f = w - static_cast<double>(i0);
    const double t = cdf[i0] + (cdf[i1] - cdf[i0]) * f;
    const double s = std::sqrt(std::max(0.0, 1.0 - t * t));

    const double phi = state.next_uniform() * 2.0 * pi;

    // Any axis not parallel to d spans the plane perpendicular to it.
    const V3d axis = (d.x * d.x > d.y * d.y) ? V3d(0, 1, 0) : V3d(1, 0, 0);
    const V3d e1 = V3d::normalized(V3d::cross(d, axis));
    const V3d e2 = V3d::normalized(V3d::cross(d, e1));
    return centre + d * (t / 2.0) + (e1 * std::sin(phi) + e2 * std::cos(phi)) * (radius * s);
}
