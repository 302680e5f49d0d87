/*
 * Computes the potential on the conductor pixels between a terminal held at 0 and one held at 1.
 * The relaxation functions work in a fixed order: build the two parity lists, remove the terminal
 * pixels from each, prepare a Relax_Plan per list, then relax the lists in turn while
 * mean_square_change measures the movement. Resistance::solve_potential_iterative takes another
 * path: it writes the same kinds of terminals, turns them into roles and hands the grid to a
 * conjugate gradient solver, which it steers through a callback. Both paths change the caller's
 * potential grid in place.
 */
#include "resistance_iterative.h"
#include "debug_output.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <unordered_set>

#include "resistance.h"
#include "resistance_cuts.h"
#include "resistance_grid_utils.h"
#include "resistance_longest_path.h"
#include "resistance_pcg.h"

namespace {

// The casts through 32 bits keep a negative coordinate from spreading its sign over the whole key.
// The fields stay apart while x and y are within 0 .. 2^24 - 1; beyond that, keys may coincide,
// which costs time but not correctness, because the set still compares the positions themselves.
uint64_t pixel_key(const V3i& p) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(p.z)) << 48) ^
           (static_cast<uint64_t>(static_cast<uint32_t>(p.y)) << 24) ^ static_cast<uint32_t>(p.x);
}

struct Pixel_Hash {
    size_t operator()(const V3i& p) const { return std::hash<uint64_t>()(pixel_key(p)); }
};

}  // namespace

// All bounds and mask tests happen here, once, so that relax can run without them. The plan
// describes the masks, weights and array sizes as they are now; after a change to any of these a
// new plan is needed.
Relax_Plan::Relax_Plan(const Conductor_Masks& masks, const Potential_Grid& potentials, const Layer_Weights& weights,
                       const Pixel_List& list, int32_t width, int32_t height)
    : width_(width) {
    // The smallest of the three counts, so that a layer number below it is valid in each
    // container.
    const int32_t layers = static_cast<int32_t>(std::min({masks.size(), potentials.size(), weights.size()}));
    layers_ = layers;
    const size_t plane = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0));
    // An entry has 64 bits: 40 for the index, 18 for the layer and 6 for the neighbour flags. A
    // larger index or layer would spill into the next field and address the wrong pixel.
    if (plane >= (uint64_t(1) << index_bits) || layers >= (1 << layer_bits))
        throw std::length_error("resistance grid too large to relax");
    // Layers whose pixels may be read: a full mask and a full potential array.
    std::vector<char> full(layers);
    for (int32_t z = 0; z < layers; ++z) full[z] = masks[z].size() >= plane && potentials[z].size() >= plane;
    coefficients_.resize(static_cast<size_t>(layers) * 64);
    usable_.assign(static_cast<size_t>(layers) * 64, 0);
    for (int32_t z = 0; z < layers; ++z)
        for (int flags = 1; flags < 64; ++flags) {
            // The order of the six slots is x - 1, x + 1, y - 1, y + 1, z - 1, z + 1 and must
            // match the flag bits set below and those read in relax. Steps within the layer use
            // its own weight; a step to another layer uses the weight of the layer entered.
            const double w[6] = {weights[z], weights[z], weights[z], weights[z], z > 0 ? weights[z - 1] : 0.0,
                                 z + 1 < layers ? weights[z + 1] : 0.0};
            // Conductance-weighted mean of the neighbours, formed with the product of the
            // weights so that equal weights give the plain mean.
            double product = 1.0;
            // The sign of den alone does not reveal a negative weight: a single weight of -1 gives
            // product -1 and den 1. Hence the separate flag.
            bool valid = true;
            for (int j = 0; j < 6; ++j)
                if (flags & (1 << j)) {
                    product *= w[j];
                    valid = valid && w[j] > 0.0;
                }
            double den = 0.0;
            for (int j = 0; j < 6; ++j)
                if (flags & (1 << j)) den += product / w[j];
            // A weight that is not positive has no conductance: such pixels keep their value.
            if (!valid || !(den > 0.0) || !std::isfinite(den)) continue;
            auto& c = coefficients_[size_t(z) * 64 + flags];
            // Example: a neighbour in the own layer of weight 2 and one in the layer above of
            // weight 1 give product 2, shares 1 and 2, and den 3, so the coefficients are 1/3 and
            // 2/3. They add up to 1, which keeps the mean between its neighbours' values.
            for (int j = 0; j < 6; ++j) c[j] = (flags & (1 << j)) ? (product / w[j]) / den : 0.0;
            usable_[size_t(z) * 64 + flags] = 1;
        }
    entries_.reserve(list.size());
    for (const V3i& p : list) {
        // Pixels dropped here get no entry and so keep their potential in each pass.
        if (p.z < 0 || p.z >= layers || !full[p.z] || p.x < 0 || p.y < 0 || p.x >= width || p.y >= height) continue;
        auto conducts = [&](int32_t x, int32_t y, int32_t z) {
            // A neighbour outside the grid or on a layer without full arrays counts as not
            // conducting, so its flag stays clear and relax never forms its address.
            if (x < 0 || y < 0 || z < 0 || x >= width || y >= height || z >= layers || !full[z]) return false;
            return static_cast<bool>(masks[z][pixel_index(x, y, width)]);
        };
        uint64_t flags = 0;
        flags |= conducts(p.x - 1, p.y, p.z) ? 1u : 0u;
        flags |= conducts(p.x + 1, p.y, p.z) ? 2u : 0u;
        flags |= conducts(p.x, p.y - 1, p.z) ? 4u : 0u;
        flags |= conducts(p.x, p.y + 1, p.z) ? 8u : 0u;
        flags |= conducts(p.x, p.y, p.z - 1) ? 16u : 0u;
        flags |= conducts(p.x, p.y, p.z + 1) ? 32u : 0u;
        if (!usable_[size_t(p.z) * 64 + flags]) continue;  // no neighbour: the pixel keeps its value
        entries_.push_back(static_cast<uint64_t>(pixel_index(p.x, p.y, width)) |
                           (static_cast<uint64_t>(p.z) << index_bits) | (flags << (index_bits + layer_bits)));
    }
}

// The potentials must have the layers and array sizes that the plan was built with, since nothing
// is checked here. No two pixels of the list may be face neighbours: the pass writes in place on
// several threads, and a neighbour in the same list could be read while it is being written.
void Relax_Plan::relax(Potential_Grid& potentials, double omega) const {
    std::vector<float*> layer(static_cast<size_t>(layers_));
    for (int32_t z = 0; z < layers_; ++z) layer[z] = potentials[z].data();
    const float omega_f = static_cast<float>(omega);
    // Taken back from the float, so that the test for plain averaging and the factor used see the
    // same rounded value.
    const double om = omega_f;
    const bool plain = omega_f == 1.0f;
    const int64_t w = width_;
    const int64_t count = static_cast<int64_t>(entries_.size());
    const uint64_t* entries = entries_.data();
    const std::array<double, 6>* coefficients = coefficients_.data();
#pragma omp parallel for schedule(static) if (count >= parallel_threshold)
    for (int64_t k = 0; k < count; ++k) {
        const uint64_t e = entries[k];
        const int64_t i = static_cast<int64_t>(e & ((uint64_t(1) << index_bits) - 1));
        const uint32_t z = static_cast<uint32_t>((e >> index_bits) & ((uint64_t(1) << layer_bits) - 1));
        // The flags are the topmost bits, so the shift alone isolates them.
        const uint32_t flags = static_cast<uint32_t>(e >> (index_bits + layer_bits));
        const double* c = coefficients[size_t(z) * 64 + flags].data();
        float* v = layer[z];
        double u = 0.0;
        if (flags & 1u) u += c[0] * v[i - 1];
        if (flags & 2u) u += c[1] * v[i + 1];
        if (flags & 4u) u += c[2] * v[i - w];
        if (flags & 8u) u += c[3] * v[i + w];
        if (flags & 16u) u += c[4] * layer[z - 1][i];
        if (flags & 32u) u += c[5] * layer[z + 1][i];
        // Omega above 1 moves past the mean: from 0.2 with mean 0.5 and omega 1.5 the pixel
        // becomes 0.65.
        v[i] = plain ? static_cast<float>(u) : static_cast<float>(static_cast<double>(v[i]) + om * (u - v[i]));
    }
}

// Builds a plan for a single pass. For repeated passes over one list, keeping a Relax_Plan avoids
// testing each pixel's neighbours again every time.
void relax_pixel_list(const Conductor_Masks& masks, Potential_Grid& potentials, const Layer_Weights& weights,
                      const Pixel_List& list, double omega, int32_t width, int32_t height) {
    Relax_Plan(masks, potentials, weights, list, width, height).relax(potentials, omega);
}

void set_list_potential(Potential_Grid& potentials, const Pixel_List& list, int32_t width, double value) {
    const float v = static_cast<float>(value);
    const int64_t count = static_cast<int64_t>(list.size());
#pragma omp parallel for schedule(static) if (count >= parallel_threshold)
    for (int64_t k = 0; k < count; ++k) {
        const V3i& p = list[k];
        // Without the test on x, a position past the right edge would land in the next row: with
        // width 100, (100, 2) has index 300, which is pixel (0, 3). A y that is too large is
        // caught by the array size below.
        if (p.z < 0 || static_cast<size_t>(p.z) >= potentials.size() || p.x < 0 || p.y < 0 || p.x >= width) continue;
        auto& layer = potentials[p.z];
        const int64_t i = pixel_index(p.x, p.y, width);
        if (static_cast<uint64_t>(i) < layer.size()) layer[i] = v;
    }
}

Pixel_List set_low_square_terminal(Potential_Grid& potentials, int32_t width, int32_t height, V3i point) {
    return set_square_potential(potentials, width, height, point, 0.0);
}

Pixel_List set_high_square_terminal(Potential_Grid& potentials, int32_t width, int32_t height, V3i point) {
    return set_square_potential(potentials, width, height, point, 1.0);
}

// Call this once for each parity list: build_free_lists leaves out just a and b, and any other
// terminal pixel still in a list would be relaxed away from its fixed value.
void exclude_terminal_pixels(Pixel_List& free_list, Potential_Grid& potentials, int32_t width, int32_t height,
                             bool line, const Pixel_List& line_low, const Pixel_List& line_high,
                             const Pixel_List& low_list, const Pixel_List& high_list, V3i a, V3i b) {
    Pixel_List gathered;
    auto gather = [&](const Pixel_List& list, double value) {
        set_list_potential(potentials, list, width, value);
        gathered.insert(gathered.end(), list.begin(), list.end());
    };
    if (line) {
        gather(line_low, 0.0);
        gather(line_high, 1.0);
    } else if (!low_list.empty() && !high_list.empty()) {
        gather(low_list, 0.0);
        gather(high_list, 1.0);
    } else {
        Pixel_List low = set_low_square_terminal(potentials, width, height, a);
        // Written second, so where the two squares overlap the potential ends at 1.
        Pixel_List high = set_high_square_terminal(potentials, width, height, b);
        gathered.insert(gathered.end(), low.begin(), low.end());
        gathered.insert(gathered.end(), high.begin(), high.end());
    }
    // A hash set makes the removal a single pass over the free list, and duplicates or positions
    // off the raster do no harm in it.
    const std::unordered_set<V3i, Pixel_Hash> terminal(gathered.begin(), gathered.end());
    std::erase_if(free_list, [&](const V3i& p) { return terminal.count(p) != 0; });
}

// Pixels that moved by 0.1 and 0.3 give (0.01 + 0.09) / 2 = 0.05. An empty snapshot compares
// nothing and returns NaN, but is filled for the next call.
double mean_square_change(const Potential_Grid& potentials, Potential_Grid& snapshot, const Conductor_Masks* masks) {
    double sum = 0.0;
    int64_t visited = 0;
    for (size_t z = 0; z < potentials.size() && z < snapshot.size(); ++z) {
        const auto& v = potentials[z];
        const auto& s = snapshot[z];
        const size_t n = std::min(v.size(), s.size());
        const std::vector<bool>* mask = masks != nullptr && z < masks->size() ? &(*masks)[z] : nullptr;
        // With masks given, a layer whose mask is absent or too short is left out instead of being
        // counted without a mask.
        if (masks != nullptr && (mask == nullptr || mask->size() < n)) continue;
        for (size_t i = 0; i < n; ++i) {
            if (v[i] == 1.0f || (mask != nullptr && !(*mask)[i])) continue;
            const float d = v[i] - s[i];
            sum += static_cast<double>(d) * static_cast<double>(d);
            ++visited;
        }
    }
    snapshot = potentials;
    return sum / static_cast<double>(visited);
}

void build_free_lists(const Conductor_Masks& masks, const Potential_Grid& potentials, int32_t width, int32_t height,
                      V3i a, V3i b, Pixel_List& even, Pixel_List& odd) {
    even.clear();
    odd.clear();
    const size_t plane = static_cast<size_t>(width) * static_cast<size_t>(std::max(height, 0));
    for (size_t zi = 0; zi < masks.size() && zi < potentials.size(); ++zi) {
        if (potentials[zi].size() < 2 || masks[zi].size() < 2) continue;
        // A shorter array would be read past its end by the loops below, which index the whole
        // plane.
        if (potentials[zi].size() < plane || masks[zi].size() < plane) continue;
        const int32_t z = static_cast<int32_t>(zi);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                if (!masks[zi][pixel_index(x, y, width)]) continue;
                const V3i p(x, y, z);
                // One step to a face neighbour changes x + y + z by one: (3, 4, 1) sums to 8 and
                // goes to the even list, its neighbours sum to 7 or 9 and go to the odd one.
                if (p == a || p == b) continue;
                ((x + y + z) % 2 == 0 ? even : odd).push_back(p);
            }
    }
}

// A distance of 3 gives 10, one of 5000 gives 2000.
int32_t check_interval(V3i a, V3i b) {
    return static_cast<int32_t>(std::clamp<int64_t>(chebyshev_distance(a, b), 10, 2000));
}

// Returns true only on convergence. A request to stop that is already set on entry leaves the
// potentials untouched; after that point the terminals are written, whatever the outcome.
bool Resistance::solve_potential_iterative(const Conductor_Masks& masks, Potential_Grid& potentials,
                                           const Layer_Weights& weights, int32_t width, int32_t height, V3i a,
                                           V3i b, bool line, bool vertical, const Pixel_List& low_list,
                                           const Pixel_List& high_list, int stall_limit) {
    // Cleared before the first return, so that a cancelled call does not leave the result of an
    // earlier solve behind.
    terminal_result = Terminal_Solve_Result{};
    terminal_measured = false;
    if (done.load(std::memory_order_relaxed)) {
        std::cout << "Warning: No converge at i: 0" << std::endl;
        return false;
    }
    // Terminal potentials as the relaxation writes them (squares are written also where there
    // is no conductor), and the terminal pixels that hold them.
    Pixel_List low, high;
    if (line) {
        // The walk leaves out its starting pixel, so a and b are in neither list; they reach
        // build_roles as separate arguments.
        low = collect_line_pixels(masks, width, height, a, vertical);
        high = collect_line_pixels(masks, width, height, b, vertical);
        set_list_potential(potentials, low, width, 0.0);
        set_list_potential(potentials, high, width, 1.0);
    } else if (!low_list.empty() && !high_list.empty()) {
        low = low_list;
        high = high_list;
        set_list_potential(potentials, low, width, 0.0);
        set_list_potential(potentials, high, width, 1.0);
    } else {
        low = set_low_square_terminal(potentials, width, height, a);
        high = set_high_square_terminal(potentials, width, height, b);
    }
    const Role_Grid roles = build_roles(masks, width, height, low, high, a, b);

    // Conjugate gradients with a multigrid preconditioner: plain over-relaxation needs sweeps in
    // proportion to the conductor's length, which on a board-sized conductor means minutes, and
    // every sweep is two passes over all pixels with the threads meeting after each.
    Terminal_Potential_Solver solver(masks, weights, width, height, roles);
    // The cap of 100000 takes over once layers * (width + height) reaches 100: one layer of 20 x
    // 30 allows 50000 iterations, two layers reach the cap. A positive iteration_limit can only
    // lower this.
    int64_t limit = std::min<int64_t>(static_cast<int64_t>(masks.size()) * (int64_t(width) + height) * 1000, 100000);
    if (iteration_limit > 0) limit = std::min(limit, iteration_limit);
    int stalls = 0;
    double p_prev = 0.0;
    const auto keep_going = [&](int64_t i, double p) {
        if (done.load(std::memory_order_relaxed)) return false;
        // Stored in steps of 1/10000, so a fraction of 0.25 becomes 2500.
        progress = static_cast<int32_t>(std::clamp(p, 0.0, 1.0) * 10000.0);
        if (i > 0 && i % 20 == 0) {
            // Every 20 iterations the fraction must have grown by more than about 0.1 %: from 0.5,
            // 0.5004 counts as a stall and 0.51 does not. Stalls add up over the whole solve and
            // are not reset by later gains.
            if (!(p_prev < 0.999 * p)) ++stalls;
            p_prev = p;
            // A limit of 3 ends the solve at the fourth stall; a negative limit turns this test
            // off.
            if (stall_limit >= 0 && stalls > stall_limit) return false;
        }
        return true;
    };
    // Converged when the current that does not balance at the pixels, all added up, is below a
    // millionth of the terminal current: the two terminals' currents then agree as closely.
    terminal_result = solver.solve(potentials, 1e-6, limit, keep_going);
    // Set also when the solve did not converge, so terminal_result.converged has to be checked
    // separately.
    terminal_measured = true;
    if (terminal_result.converged) {
        // The last callback may have stored a smaller fraction, so completion is written
        // explicitly.
        progress = 10000;
        debug_out() << "converged at i: " << terminal_result.iterations << std::endl;
        return true;
    }
    std::cout << "Warning: No converge at i: " << terminal_result.iterations << std::endl;
    return false;
}
