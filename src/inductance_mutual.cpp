#include "inductance_mutual.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "debug_output.h"

namespace {

constexpr double kMu0 = 1.2566370614359173e-6;
constexpr double kCubicMetresPerCubicInch = 1.6387064e-5;
constexpr double kInch = 0.0254;
constexpr double kSpeedOfLight = 299792458.0;

// Walks two trees over the same root cube together. Only children of the same octant are
// paired, so every leaf pair is two co-located cells, one inside the other. The leaf term
// gets the pair with both summed fields, the smaller edge and the midpoint of the centres.
template <class Leaf_Term>
void walk_cell_pairs(const Bin_Octree& A, const Bin_Octree& B, Leaf_Term term) {
    std::vector<Cell_Pair> stack;
    stack.reserve(1024);
    stack.push_back({0, A.b_field[0], 0, B.b_field[0]});
    while (!stack.empty()) {
        const Cell_Pair p = stack.back();
        stack.pop_back();
        const int32_t ca = A.first_child[static_cast<size_t>(p.node_a)];
        const int32_t cb = B.first_child[static_cast<size_t>(p.node_b)];
        if (ca < 0 && cb < 0) {
            const double w = std::min(A.node_size(p.node_a), B.node_size(p.node_b));
            const V3d M = (A.centers[static_cast<size_t>(p.node_a)] +
                           B.centers[static_cast<size_t>(p.node_b)]) * 0.5;
            term(V3d::dot(p.field_a, p.field_b), w, M);
        } else if (ca < 0) {
            for (int k = 0; k < 8; ++k)
                stack.push_back({p.node_a, p.field_a, cb + k, p.field_b + B.b_field[static_cast<size_t>(cb + k)]});
        } else if (cb < 0) {
            for (int k = 0; k < 8; ++k)
                stack.push_back({ca + k, p.field_a + A.b_field[static_cast<size_t>(ca + k)], p.node_b, p.field_b});
        } else {
            for (int k = 0; k < 8; ++k)
                stack.push_back({ca + k, p.field_a + A.b_field[static_cast<size_t>(ca + k)], cb + k,
                                 p.field_b + B.b_field[static_cast<size_t>(cb + k)]});
        }
    }
}

double cell_volume(double w) { return w * w * w * kCubicMetresPerCubicInch; }

template <class Path_Term>
std::vector<Delay_Bin> detour_walk(const Bin_Octree& A, const Bin_Octree& B,
                                   const std::vector<double>& permittivities,
                                   const std::vector<double>& thicknesses, bool skip_tiny,
                                   Path_Term factor) {
    const std::vector<Dielectric_Layer> layers = make_dielectric_layers(permittivities, thicknesses);
    double R = electrical_distance(A.anchor, B.anchor, layers, 0.0);
    if (R < 1e-9) R = 0.001;
    std::vector<Delay_Bin> bins;
    bins.reserve(64);
    walk_cell_pairs(A, B, [&](double C, double w, const V3d& M) {
        const double J = C * cell_volume(w) / kMu0;
        if (skip_tiny && std::fabs(J) <= 1e-25) return;
        const double P = electrical_distance(A.anchor, M, layers, 0.0);
        const double Q = electrical_distance(B.anchor, M, layers, 0.0);
        const size_t bin = ratio_bin_index(P + Q, R);
        if (bins.size() < bin + 1) bins.resize(bin + 1);
        Delay_Bin& db = bins[bin];
        db.value += J * factor(P, Q, w);
        const double delay = (P + Q) * kInch / kSpeedOfLight;
        db.min_delay = std::min(db.min_delay, delay);
        db.max_delay = std::max(db.max_delay, delay);
    });
    return bins;
}

}  // namespace

double Bin_Octree::mutual_field_sum(const Bin_Octree& other, double radius) const {
    double sum = 0.0;
    walk_cell_pairs(*this, other, [&](double C, double w, const V3d& M) {
        const double F = (M - anchor).length();
        if (F >= radius) sum += C * cell_volume(w) * (1.0 + 0.25 * w * w / (F * F + w * w));
    });
    return sum;
}

double Bin_Octree::get_mutual_inductance(const Bin_Octree& other, double radius) const {
    const double value = mutual_field_sum(other, radius) / kMu0;
    if (&other == this) {
        debug_out() << value << " get_mutual_inductance" << std::endl;
        if (value > 1) debug_out() << std::endl;
        debug_out() << std::endl;
    }
    return value;
}

std::vector<double> get_mutual_inductance_by_delay_sums(const Bin_Octree& a, const Bin_Octree& b,
                                                        double dt,
                                                        const std::vector<double>& permittivities,
                                                        const std::vector<double>& thicknesses) {
    const std::vector<Dielectric_Layer> layers = make_dielectric_layers(permittivities, thicknesses);
    std::vector<double> sums;
    walk_cell_pairs(a, b, [&](double C, double w, const V3d& M) {
        const double path = electrical_distance(a.anchor, M, layers, 0.0) +
                            electrical_distance(b.anchor, M, layers, 0.0);
        const size_t bin = static_cast<size_t>(delay_bin_index(path, dt));
        if (sums.size() < bin + 1) sums.resize(bin + 1, 0.0);
        sums[bin] += C * cell_volume(w);
    });
    return sums;
}

Pair_Field_Sums pair_field_sums(const Bin_Octree& a, const Bin_Octree& b, double dt) {
    Pair_Field_Sums out;
    const bool delays = dt > 0;
    walk_cell_pairs(a, b, [&](double C, double w, const V3d& M) {
        const double volume = cell_volume(w);
        const double Fa = (M - a.anchor).length(), Fb = (M - b.anchor).length();
        out.first_second += C * volume * (1.0 + 0.25 * w * w / (Fa * Fa + w * w));
        out.second_first += C * volume * (1.0 + 0.25 * w * w / (Fb * Fb + w * w));
        if (!delays) return;
        // electrical_distance without layers: the straight distance, 0 below 1e-12.
        const double path = (Fa < 1e-12 ? 0.0 : Fa) + (Fb < 1e-12 ? 0.0 : Fb);
        const size_t bin = static_cast<size_t>(delay_bin_index(path, dt));
        if (out.delay.size() < bin + 1) out.delay.resize(bin + 1, 0.0);
        out.delay[bin] += C * volume;
    });
    return out;
}

std::vector<double> get_mutual_inductance_by_delay(const Bin_Octree& a, const Bin_Octree& b, double dt) {
    std::vector<double> v = get_mutual_inductance_by_delay_sums(a, b, dt, {}, {});
    for (double& x : v) x = x * 2.0 / kMu0;
    return v;
}

std::vector<Delay_Bin> get_delay_bin_fractions(const Bin_Octree& a, const Bin_Octree& b, double dt) {
    std::map<int64_t, Delay_Bin> bins;
    double total = 0.0;
    walk_cell_pairs(a, b, [&](double C, double w, const V3d& M) {
        const double path = (a.anchor - M).length() + (b.anchor - M).length();
        Delay_Bin& db = bins[delay_bin_index(path, dt)];
        const double term = C * cell_volume(w);
        db.value += term;
        total += term;
        db.min_delay = std::min(db.min_delay, path);
        db.max_delay = std::max(db.max_delay, path);
    });
    if (bins.empty()) return {};
    std::vector<Delay_Bin> result(static_cast<size_t>(bins.rbegin()->first) + 1);
    const double scale = total == 0.0 ? 0.0 : 1.0 / total;
    for (auto& [i, db] : bins) {
        db.value *= scale;
        result[static_cast<size_t>(i)] = db;
    }
    return result;
}

std::vector<Delay_Bin> get_mutual_inductance_by_detour(const Bin_Octree& a, const Bin_Octree& b,
                                                       const std::vector<double>& permittivities,
                                                       const std::vector<double>& thicknesses) {
    return detour_walk(a, b, permittivities, thicknesses, true, [](double P, double Q, double w) {
        const double d = std::min(P, Q);
        return 1.0 + 0.25 * w * w / (d * d + w * w);
    });
}

std::vector<Delay_Bin> get_mutual_inductance_by_detour_mid(const Bin_Octree& a, const Bin_Octree& b,
                                                           const std::vector<double>& permittivities,
                                                           const std::vector<double>& thicknesses) {
    return detour_walk(a, b, permittivities, thicknesses, true, [](double P, double Q, double w) {
        const double d = (P + Q) / 2;
        return 1.0 + 0.25 * w * w / (d * d + w * w);
    });
}

std::vector<Delay_Bin> get_mutual_inductance_by_detour_plain(const Bin_Octree& a, const Bin_Octree& b,
                                                             const std::vector<double>& permittivities,
                                                             const std::vector<double>& thicknesses) {
    return detour_walk(a, b, permittivities, thicknesses, false,
                       [](double, double, double) { return 1.0; });
}

std::vector<Dielectric_Layer> make_dielectric_layers(const std::vector<double>& permittivities,
                                                     const std::vector<double>& thicknesses) {
    const size_t n = std::min(permittivities.size(), thicknesses.size());
    std::vector<Dielectric_Layer> layers(n);
    for (size_t i = 0; i < n; ++i) layers[i] = {thicknesses[i], permittivities[i]};
    return layers;
}

double electrical_distance(const V3d& a, const V3d& b, const std::vector<Dielectric_Layer>& layers,
                           double z0) {
    const double L = (b - a).length();
    if (L < 1e-12) return 0.0;
    if (layers.empty()) return L;
    const double zlo = std::min(a.z, b.z), zhi = std::max(a.z, b.z);
    const double span = zhi - zlo;
    double z = z0, weighted = 0.0, covered = 0.0;
    for (const Dielectric_Layer& layer : layers) {
        const double top = z + layer.thickness;
        const double lo = std::max(z, zlo), hi = std::min(top, zhi);
        if (hi > lo) {
            const double l = span >= 1e-9 ? (hi - lo) / span * L : L;
            weighted += std::sqrt(layer.permittivity) * l;
            covered += l;
        }
        z = top;
    }
    return L > covered ? weighted + (L - covered) : weighted;
}

int64_t delay_bin_index(double path_length, double dt) {
    const double t = path_length * kInch / kSpeedOfLight / dt;
    // Beyond 2^63 (or not a number) only the last bin is left.
    if (!(t <= 0x1p63)) return 64;
    int64_t i = 0;
    while (static_cast<double>(uint64_t{1} << i) < t) ++i;
    return i;
}

size_t ratio_bin_index(double a, double b) {
    if (b < 1e-12 || a <= b) return 0;
    const double r = std::log2(a / b);
    return static_cast<size_t>(std::min(r, 255.0));
}
