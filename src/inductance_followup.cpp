#include "inductance_followup.h"
#include "target_clones.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "debug_output.h"
#include "inductance_eddy_map.h"
#include "inductance_elements.h"
#include "inductance_field_kernels.h"
#include "inductance_simulation.h"

namespace {

constexpr double kCandidateThreshold = 1e-25;
constexpr double kMinCancellation = 0.001;
constexpr double kFarFieldRatio = 3.0;
constexpr double kSphereFactor = 0.866025;
constexpr double kEddyFieldFactor = 0.07957747154594767;  // 1 / 4 pi

int bins_of(const Inductance_Simulation* s) {
    if (s == nullptr) return 512;
    return static_cast<int>(std::max(s->free_trees.size(), s->eddy_trees.size()));
}

void report_bins_once(std::atomic<bool>& reported, int n) {
    if (!reported.exchange(true)) debug_out() << "bins to check " << n << std::endl;
}

void atomic_add(std::atomic<double>& target, double value) {
    double old = target.load(std::memory_order_relaxed);
    while (!target.compare_exchange_weak(old, old + value, std::memory_order_relaxed)) {
    }
}

}  // namespace

void Inductance_Simulation::clear_poses_inside_conductor() {
    const size_t n = poses.size();
    for (size_t i = 0; i < n; i += 1024) debug_out() << "no  " << i + 1 << " max_no " << n << std::endl;
    // Zeroing the leaves nearest a pose reads only the tree's shape, so the poses of one tree
    // may be taken in any order, and the trees on separate threads.
    std::vector<std::vector<size_t>> poses_of_tree(eddy_trees.size());
    for (size_t i = 0; i < n; ++i)
        if (poses[i].bin < eddy_trees.size()) poses_of_tree[poses[i].bin].push_back(i);
    const int64_t trees = static_cast<int64_t>(eddy_trees.size());
#pragma omp parallel for schedule(dynamic, 1)
    for (int64_t b = 0; b < trees; ++b)
        for (size_t i : poses_of_tree[static_cast<size_t>(b)])
            set_nearest_leaves(poses[i].position, V3d{}, eddy_trees[static_cast<size_t>(b)]);
}

int Inductance_Clear_Poses_Inside_Conductor::run() {
    if (simulation == nullptr) debug_out() << "Clear poses: no inductance simulation set" << std::endl;
    else simulation->clear_poses_inside_conductor();
    done = true;
    return -1;
}

int Inductance_Eddy_Current_Contributions::get_progress_max() {
    static std::atomic<bool> reported{false};
    const int n = bins_of(simulation);
    report_bins_once(reported, n);
    return n;
}

int Inductance_Final_Extraction::get_progress_max() {
    static std::atomic<bool> reported{false};
    const int n = bins_of(simulation);
    report_bins_once(reported, n);
    return 2 * n;
}

namespace {

// The node centres of a tree by coordinate: eight siblings are three loads of consecutive
// values. A tree's shape does not change during its eddy pass, so one copy serves all of it.
struct Node_Centres {
    std::vector<double> x, y, z;
    explicit Node_Centres(const Bin_Octree& T) {
        const size_t n = T.node_count();
        x.resize(n);
        y.resize(n);
        z.resize(n);
        for (size_t j = 0; j < n; ++j) {
            const V3d c = T.center(static_cast<int64_t>(j));
            x[j] = c.x;
            y[j] = c.y;
            z[j] = c.z;
        }
    }
};

// GCC on x86-64 (the sanitizer builds keep one plain compilation): processors with AVX-512 or
// AVX2 run a compilation of the spread of their own, chosen once at start-up, whose eight-point
// kernels run in vector registers. Vector square roots and divisions round as the scalar ones do
// and nothing is contracted into FMA, so all give the same values bit for bit.
#define KORVEL_EDDY_CLONES KORVEL_GCC_TARGET_CLONES("arch=x86-64-v4", "arch=x86-64-v3", "default")

// The eddy current's field and occlusion in every node that takes it: from the root down, a
// node takes the field where it is no larger than the eddy current's cell, a leaf, or farther
// from it than three times their edges together; otherwise its children are asked. The eight
// children of a node are judged and given their field together, in the eight-point forms of the
// kernels; the rare child those cannot answer (hidden in part, near enough for the softening, at
// the eddy current itself) takes the point kernels. Each node takes the field at most once and
// its update reads only its own values, so the order of the nodes changes no value.
[[gnu::noinline, KORVEL_EDDY_CLONES]] void spread_eddy_field(Bin_Octree& T, const Node_Centres& N, int64_t a,
                                                             const V3d& E, double A, const Sphere_Occluder& occluder,
                                                             const Element_Field_Source& source) {
    // A node that the eddy current's cell hides from the anchor at all becomes fully occluded; a
    // fully visible one (W = 1) keeps its value.
    const auto hide = [&](size_t j, double W) {
        const double hidden = W < 1 ? 1.0 : 1.0 - W;
        T.occlusion[j] = static_cast<float>(std::min(1.0, static_cast<double>(T.occlusion[j]) + hidden));
    };
    const auto take = [&](size_t j, double e) {
        const V3d C = T.center(j);
        hide(j, occluder.visibility(C, kSphereFactor * e / 3));
        T.b_field[j] += source.at(C) * kEddyFieldFactor;
    };
    thread_local std::vector<int32_t> parents;
    parents.clear();
    if (a != 0) {
        const double e = T.root_size * inverse_power_of_two(T.depth[0]);
        if (A >= e || T.first_child[0] < 0 || distance_to_cube(E, T.center(0), e) / (A + e) > kFarFieldRatio)
            take(0, e);
        else
            parents.push_back(0);
    }
    const size_t skip = static_cast<size_t>(a);
    while (!parents.empty()) {
        const size_t f = static_cast<size_t>(T.first_child[static_cast<size_t>(parents.back())]);
        parents.pop_back();
        const double e = T.root_size * inverse_power_of_two(T.depth[f]);
        const double reach = A + e;
        Lane_Doubles x, y, z, fx, fy, fz;
        Lane_Flags far, clear, plain;
        std::copy_n(&N.x[f], kKernelLanes, x);
        std::copy_n(&N.y[f], kKernelLanes, y);
        std::copy_n(&N.z[f], kKernelLanes, z);
        beyond_reach(E, x, y, z, e, reach, far);
        occluder.clear_of(x, y, z, kSphereFactor * e / 3, clear);
        source.plain_at(x, y, z, kEddyFieldFactor, fx, fy, fz, plain);
        const bool small = A >= e;
        for (int k = 0; k < kKernelLanes; ++k) {
            const size_t j = f + static_cast<size_t>(k);
            if (j == skip) continue;
            if (!(small || far[k] || T.first_child[j] < 0)) {
                parents.push_back(static_cast<int32_t>(j));
            } else if (clear[k] && plain[k]) {
                // Fully visible: the occlusion keeps its value.
                T.b_field[j] += V3d(fx[k], fy[k], fz[k]);
            } else {
                // Only the kernel that the eight-point form could not answer is asked.
                const V3d C = T.center(j);
                if (!clear[k]) hide(j, occluder.visibility(C, kSphereFactor * e / 3));
                T.b_field[j] += plain[k] ? V3d(fx[k], fy[k], fz[k]) : source.at(C) * kEddyFieldFactor;
            }
        }
    }
}

void cancel_by_eddy_current(Bin_Octree& T, const Node_Centres& N, int64_t a, double x, double t) {
    const size_t ai = static_cast<size_t>(a);
    const V3d B = T.b_field[ai];
    const double A = T.node_size(a);
    const V3d P0 = T.anchor;
    const V3d E(T.center(ai).x, T.center(ai).y, t);
    const V3d n = t > P0.z ? V3d(0, 0, -1) : V3d(0, 0, 1);
    // The eddy current flows along the surface, across the field it cancels.
    const V3d K = V3d::normalized(V3d::cross(n, B)) * (2.0 * x * B.length() * A * A);
    T.b_field[ai] *= 1.0 - x;
    T.occlusion[ai] = static_cast<float>(std::min(1.0, static_cast<double>(T.occlusion[ai]) + x));
    spread_eddy_field(T, N, a, E, A, Sphere_Occluder(P0, E, kSphereFactor * A), Element_Field_Source(E, K, A));
}

}  // namespace

void apply_eddy_current(Bin_Octree& T, int64_t a, double x) {
    apply_eddy_current(T, a, x, T.center(static_cast<size_t>(a)).z);
}

void apply_eddy_current(Bin_Octree& T, int64_t a, double x, double t) {
    cancel_by_eddy_current(T, Node_Centres(T), a, x, t);
}

void Inductance_Eddy_Current_Contributions::apply_eddy_cancellation(int64_t d) {
    std::vector<Bin_Octree>& trees = simulation->eddy_trees;
    const Eddy_Current_Map& M = *eddy_map;
    Bin_Octree& T = trees[static_cast<size_t>(d)];
    debug_out() << "[Eddy] at bin " << d << " of " << trees.size() << std::endl;
    raise_progress(static_cast<int32_t>(trees_started.fetch_add(1)));

    std::vector<Eddy_Candidate> candidates;
    for (size_t j = 0; j < T.node_count(); ++j) {
        if (T.first_child[j] >= 0) continue;
        const V3d c = T.center(j);
        const double e = T.node_size(static_cast<int64_t>(j));
        const int32_t level = std::max(0, static_cast<int32_t>(std::log2(M.root_edge / e) + 0.5));
        const int32_t cell = M.find_cell_at_level(c, static_cast<uint32_t>(level));
        if (cell < 0 || !(M.coverage[static_cast<size_t>(cell)] > 0)) continue;
        const V3d F = field_at(T, c);
        const double magnitude = F.length();
        if (magnitude <= kCandidateThreshold) continue;
        candidates.push_back({static_cast<int64_t>(j), magnitude, level, F});
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const Eddy_Candidate& l, const Eddy_Candidate& r) { return l.magnitude > r.magnitude; });

    const Node_Centres centres(T);
    int64_t applied = 0;
    double cancelled = 0.0;
    for (const Eddy_Candidate& cand : candidates) {
        const V3d c = T.center(static_cast<size_t>(cand.node));
        const V3d F = field_at(T, c);
        const double f = F.length();
        if (f < kCandidateThreshold) continue;
        const double cosine = V3d::dot(F, cand.field) / (f * cand.magnitude);
        if (cosine <= 0) continue;
        const int32_t cell = M.find_cell_at_level(c, static_cast<uint32_t>(cand.level));
        const double x = std::min(1.0, std::fabs(static_cast<double>(M.coverage[static_cast<size_t>(cell)])) * cosine);
        if (x <= kMinCancellation) continue;
        cancel_by_eddy_current(T, centres, cand.node, x, M.surface_z[static_cast<size_t>(cell)]);
        ++applied;
        cancelled += f * x;
    }
    applied_cancellations.fetch_add(applied);
    atomic_add(cancelled_total, cancelled);
}

int Inductance_Eddy_Current_Contributions::run() {
    if (simulation == nullptr || eddy_map == nullptr) {
        debug_out() << "Eddy current contributions: no inductance simulation or eddy current map set" << std::endl;
        done = true;
        return -1;
    }
    debug_out() << "[Eddy] Starting Size-Sorted Processing (Smallest -> Largest) with Batched Updates..."
              << std::endl;
    trees_started = 0;
    progress = 0;
    applied_cancellations = 0;
    cancelled_total = 0.0;
    const int64_t n = static_cast<int64_t>(simulation->eddy_trees.size());
#pragma omp parallel for schedule(dynamic, 1)
    for (int64_t d = 0; d < n; ++d) apply_eddy_cancellation(d);

    debug_out() << "Applying Occlusion and Pruning Octrees..." << std::endl;
    for (std::vector<Bin_Octree>* list : {&simulation->free_trees, &simulation->eddy_trees}) {
        const int64_t m = static_cast<int64_t>(list->size());
#pragma omp parallel for schedule(dynamic, 1)
        for (int64_t k = 0; k < m; ++k) (*list)[static_cast<size_t>(k)].apply_occlusion();
    }

    debug_out() << "\n=== [Eddy Current Simulation Summary] ===" << std::endl;
    debug_out() << "Strategy: Smallest Bins -> Largest Bins (Batched by Size)" << std::endl;
    debug_out() << "Total Bins Checked:       " << trees_started.load() << std::endl;
    debug_out() << "Total Interactions:       " << applied_cancellations.load() << std::endl;
    debug_out() << "Total B-Field Cancelled:  " << cancelled_total.load() << " (Accumulated Magnitude)"
              << std::endl;
    debug_out() << "=========================================\n" << std::endl;
    done = true;
    return -1;
}

int Inductance_Final_Extraction::run() {
    if (simulation == nullptr) {
        debug_out() << "Final extraction: no inductance simulation set" << std::endl;
        done = true;
        return -1;
    }
    simulation->fill_pair_caches(dt, this);
    simulation->get_inductance_matrix(false, this);
    simulation->get_inductance_matrix(true, this);
    simulation->get_inductance_matrix_binned_by_dist(dt, this);
    simulation->final_extraction_done = true;
    done = true;
    return -1;
}
