#include "resistance_iterative.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <unordered_set>

#include "resistance.h"
#include "resistance_cuts.h"
#include "resistance_grid_utils.h"

namespace {

uint64_t pixel_key(const V3i& p) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(p.z)) << 48) ^
           (static_cast<uint64_t>(static_cast<uint32_t>(p.y)) << 24) ^ static_cast<uint32_t>(p.x);
}

struct Pixel_Hash {
    size_t operator()(const V3i& p) const { return std::hash<uint64_t>()(pixel_key(p)); }
};

}  // namespace

void relax_pixel_list(const Conductor_Masks& masks, Potential_Grid& potentials, const Layer_Weights& weights,
                      const Pixel_List& list, double omega, int32_t width, int32_t height) {
    const int32_t layers = static_cast<int32_t>(std::min(masks.size(), potentials.size()));
    const size_t plane = static_cast<size_t>(width) * static_cast<size_t>(std::max(height, 0));
    // Layers whose neighbours may be read: a full mask and a full potential array.
    std::vector<char> full(layers);
    for (int32_t z = 0; z < layers; ++z) full[z] = masks[z].size() >= plane && potentials[z].size() >= plane;
    const float omega_f = static_cast<float>(omega);
    const int64_t count = static_cast<int64_t>(list.size());
#pragma omp parallel for schedule(static) if (count >= parallel_threshold)
    for (int64_t k = 0; k < count; ++k) {
        const V3i p = list[k];
        if (p.z < 0 || p.z >= layers || !full[p.z] || p.x < 0 || p.y < 0 || p.x >= width || p.y >= height) continue;
        double v[6], w[6];
        int taken = 0;
        auto take = [&](int32_t x, int32_t y, int32_t z) {
            if (x < 0 || y < 0 || z < 0 || x >= width || y >= height || z >= layers || !full[z]) return;
            const int64_t i = pixel_index(x, y, width);
            if (!masks[z][i]) return;
            v[taken] = potentials[z][i];
            w[taken] = weights[z];
            ++taken;
        };
        take(p.x - 1, p.y, p.z);
        take(p.x + 1, p.y, p.z);
        take(p.x, p.y - 1, p.z);
        take(p.x, p.y + 1, p.z);
        take(p.x, p.y, p.z - 1);
        take(p.x, p.y, p.z + 1);
        if (taken == 0) continue;
        // Conductance-weighted mean of the neighbours, formed with the product of the weights
        // so that equal weights give the plain mean exactly.
        double product = 1.0;
        for (int j = 0; j < taken; ++j) product *= w[j];
        double num = 0.0, den = 0.0;
        for (int j = 0; j < taken; ++j) {
            const double f = product / w[j];
            num += v[j] * f;
            den += f;
        }
        if (den == 0.0) continue;
        const double u = num / den;
        float& target = potentials[p.z][pixel_index(p.x, p.y, width)];
        if (omega_f == 1.0f)
            target = static_cast<float>(u);
        else
            target = static_cast<float>(static_cast<double>(target) + static_cast<double>(omega_f) * (u - target));
    }
}

void set_list_potential(Potential_Grid& potentials, const Pixel_List& list, int32_t width, double value) {
    const float v = static_cast<float>(value);
    const int64_t count = static_cast<int64_t>(list.size());
#pragma omp parallel for schedule(static) if (count >= parallel_threshold)
    for (int64_t k = 0; k < count; ++k) {
        const V3i& p = list[k];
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
        Pixel_List high = set_high_square_terminal(potentials, width, height, b);
        gathered.insert(gathered.end(), low.begin(), low.end());
        gathered.insert(gathered.end(), high.begin(), high.end());
    }
    const std::unordered_set<V3i, Pixel_Hash> terminal(gathered.begin(), gathered.end());
    std::erase_if(free_list, [&](const V3i& p) { return terminal.count(p) != 0; });
}

double mean_square_change(const Potential_Grid& potentials, Potential_Grid& snapshot, const Conductor_Masks* masks) {
    double sum = 0.0;
    int64_t visited = 0;
    for (size_t z = 0; z < potentials.size() && z < snapshot.size(); ++z) {
        const auto& v = potentials[z];
        const auto& s = snapshot[z];
        const size_t n = std::min(v.size(), s.size());
        const std::vector<bool>* mask = masks != nullptr && z < masks->size() ? &(*masks)[z] : nullptr;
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
        if (potentials[zi].size() < plane || masks[zi].size() < plane) continue;
        const int32_t z = static_cast<int32_t>(zi);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                if (!masks[zi][pixel_index(x, y, width)]) continue;
                const V3i p(x, y, z);
                if (p == a || p == b) continue;
                ((x + y + z) % 2 == 0 ? even : odd).push_back(p);
            }
    }
}

int32_t check_interval(V3i a, V3i b) {
    return static_cast<int32_t>(std::clamp<int64_t>(chebyshev_distance(a, b), 10, 2000));
}

bool Resistance::solve_potential_iterative(const Conductor_Masks& masks, Potential_Grid& potentials,
                                           const Layer_Weights& weights, int32_t width, int32_t height, V3i a,
                                           V3i b, bool line, bool vertical, const Pixel_List& low_list,
                                           const Pixel_List& high_list, int stall_limit) {
    Potential_Grid snapshot = potentials;
    Pixel_List even, odd;
    build_free_lists(masks, potentials, width, height, a, b, even, odd);
    Pixel_List line_low, line_high;
    if (line) {
        line_low = collect_line_pixels(masks, width, height, a, vertical);
        line_high = collect_line_pixels(masks, width, height, b, vertical);
    }
    exclude_terminal_pixels(even, potentials, width, height, line, line_low, line_high, low_list, high_list, a, b);
    exclude_terminal_pixels(odd, potentials, width, height, line, line_low, line_high, low_list, high_list, a, b);
    const int32_t interval = check_interval(a, b);
    const bool squares = !line && (low_list.empty() || high_list.empty());

    auto write_terminals = [&] {
        if (line) {
            set_list_potential(potentials, line_low, width, 0.0);
            set_list_potential(potentials, line_high, width, 1.0);
        } else if (squares) {
            set_low_square_terminal(potentials, width, height, a);
            set_high_square_terminal(potentials, width, height, b);
        } else {
            set_list_potential(potentials, low_list, width, 0.0);
            set_list_potential(potentials, high_list, width, 1.0);
        }
    };

    const int64_t limit = static_cast<int64_t>(masks.size()) * (int64_t(width) + height) * 1000;
    int stalls = 0;
    double p_prev = 0.0;
    int64_t i = 0;
    for (; i < limit && !done.load(std::memory_order_relaxed); ++i) {
        const int32_t phase = static_cast<int32_t>(i + 10) % interval;
        const double omega = phase <= 10 ? 1.0 : 1.5;
        write_terminals();
        relax_pixel_list(masks, potentials, weights, even, omega, width, height);
        write_terminals();
        relax_pixel_list(masks, potentials, weights, odd, omega, width, height);
        if (i >= interval && i % interval == 0) {
            double sigma = 0.0;
            const double r = estimate_resistance_from_cuts(masks, potentials, weights, width, height, a, b, sigma);
            const double m = mean_square_change(potentials, snapshot, &masks);
            const double e = m > 0.0 ? std::sqrt(1e-6 / m) : 1.0;
            const double target = r * r * 0.1 * 0.1;
            const double var = sigma * sigma;
            const double q = var > 0.0 ? std::sqrt(target / var) : 0.0;
            const double p = std::min(e, q);
            progress = p >= 1.0 ? 10000 : (p > 0.0 ? static_cast<int32_t>(p * 10000.0) : 0);
            if (m < 1e-6 && var < target) {
                std::cout << "converged at i: " << i << std::endl;
                return true;
            }
            if (!(p_prev < 0.999 * p)) ++stalls;
            p_prev = p;
            if (stall_limit >= 0 && stalls > stall_limit) break;
        }
    }
    std::cout << "Warning: No converge at i: " << i << std::endl;
    return false;
}
