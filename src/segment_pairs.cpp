/*
 * Three independent helpers for wire segments: sorting pairs of elements by their geometry,
 * smoothing per-segment values along a wire, and drawing the inductances of segments that share
 * bins towards each other. They keep no state between calls. The smoothing and the equalisation
 * overwrite the caller's data in place, working from copies so that the order of the loop does not
 * affect the result.
 */
#include "segment_pairs.h"

#include <algorithm>
#include <cmath>

namespace {

// One body serves inductors and capacitors alike. An index past the end of the list gives a
// relation with valid still false.
template <typename E>
Segment_Pair_Relation classify(const std::vector<E>& list, uint64_t i, uint64_t j, int32_t separation) {
    Segment_Pair_Relation r;
    if (std::max(i, j) >= list.size()) return r;
    r.valid = true;
    r.adjacent = separation < 2;
    const E& e = list[i];
    const E& f = list[j];
    // An element with a weight of 0.2 or more passes only if its gate is positive.
    auto passes = [](const E& x) { return x.pair_weight < 0.2 || x.pair_gate > 0.0; };
    if (!passes(f) || separation >= 1000 || !passes(e)) {
        // An excluded pair stays valid but its geometry is not examined, so segment_pair_class
        // gives 0 for it.
        r.excluded = true;
        return r;
    }
    const V3d d = f.position - e.position;
    const double len = d.length();
    if (len > 1e-16) {
        // The absolute value lets opposite directions count as parallel. For unit vectors 0.75
        // allows about 41 degrees.
        r.parallel = std::fabs(V3d::dot(f.direction, e.direction)) > 0.75;
        // Two wires side by side are parallel but not collinear: the line between their positions
        // must also run along e.
        r.collinear = r.parallel && std::fabs(V3d::dot(d * (1.0 / len), e.direction)) > 0.75;
    } else {
        // With no distance there is no direction to compare, so all three flags are set.
        r.coincident = r.parallel = r.collinear = true;
    }
    return r;
}

// An end id of -1 matches nothing, so two segments that both carry -1 are not joined by it.
bool connected(const End_Id_Pairs& ends, size_t a, size_t b) {
    const auto [a1, a2] = ends[a];
    const auto [b1, b2] = ends[b];
    return (a1 != -1 && (a1 == b1 || a1 == b2)) || (a2 != -1 && (a2 == b1 || a2 == b2));
}

}  // namespace

Segment_Pair_Relation classify_segment_pair(bool inductors, uint64_t i, uint64_t j, int32_t separation,
                                            const Circuit& circuit) {
    return inductors ? classify(circuit.inductors, i, j, separation) : classify(circuit.capacitors, i, j, separation);
}

int segment_pair_class(const Segment_Pair_Relation& r) {
    if (!r.valid) return 3;
    return r.coincident || r.collinear ? 2 : 0;
}

// Unlike segment_pair_class, this gives collinear and coincident pairs the same code as invalid
// ones.
int segment_pair_skip_code(const Segment_Pair_Relation& r) {
    return !r.valid || r.coincident || r.collinear ? 3 : 0;
}

void smooth_segment_densities(std::vector<double>& A, std::vector<double>& B, const Segment_Records& segments,
                              const End_Id_Pairs& ends) {
    const size_t n = std::min({A.size(), B.size(), segments.size(), ends.size()});
    if (n == 0) return;
    std::vector<double> a(n), b(n);
    for (size_t i = 0; i < n; ++i) {
        const double floored = std::max(segments[i].first, 1e-12);
        a[i] = A[i] / floored;
        b[i] = B[i] / floored;
    }
    for (size_t i = 0; i < n; ++i) {
        // Only list neighbours that share an end count. A missing one is replaced by the segment
        // itself, so the weights still add up to 1.
        const size_t prev = i > 0 && connected(ends, i, i - 1) ? i - 1 : i;
        const size_t next = i + 1 < n && connected(ends, i, i + 1) ? i + 1 : i;
        A[i] = (0.5 * a[i] + 0.25 * a[prev] + 0.25 * a[next]) * segments[i].first;
        B[i] = (0.5 * b[i] + 0.25 * b[prev] + 0.25 * b[next]) * segments[i].first;
    }
}

void smooth_matrix_diagonals(std::vector<std::vector<double>>& first, std::vector<std::vector<double>>& second,
                             const Segment_Records& segments, const End_Id_Pairs& ends) {
    const size_t n = std::min(first.size(), second.size());
    std::vector<double> A(n), B(n);
    for (size_t i = 0; i < n; ++i) {
        // A row too short to reach the diagonal counts as 0 here and is not written back;
        // off-diagonal entries stay untouched.
        A[i] = i < first[i].size() ? first[i][i] : 0.0;
        B[i] = i < second[i].size() ? second[i][i] : 0.0;
    }
    smooth_segment_densities(A, B, segments, ends);
    for (size_t i = 0; i < n; ++i) {
        if (i < first[i].size()) first[i][i] = A[i];
        if (i < second[i].size()) second[i][i] = B[i];
    }
}

void equalize_segment_impedances(const std::vector<Bin_Assignment>& inductor_bins,
                                 const std::vector<Bin_Assignment>& capacitor_bins,
                                 std::vector<Component_L>& inductors, const std::vector<Component_C>& capacitors) {
    // Starting at 0 gives at least one bin even for empty lists; negative bins are skipped below.
    int32_t largest = 0;
    for (const auto& a : inductor_bins) largest = std::max(largest, a.bin);
    for (const auto& a : capacitor_bins) largest = std::max(largest, a.bin);
    const size_t bins = static_cast<size_t>(largest) + 1;
    std::vector<std::vector<uint64_t>> bin_inductors(bins);
    std::vector<double> bin_capacitance(bins, 0.0);
    std::vector<std::vector<int32_t>> inductor_bin_list(inductors.size());
    for (const auto& a : inductor_bins) {
        if (a.bin < 0 || a.element >= inductors.size()) continue;
        bin_inductors[static_cast<size_t>(a.bin)].push_back(a.element);
        inductor_bin_list[a.element].push_back(a.bin);
    }
    for (const auto& a : capacitor_bins)
        if (a.bin >= 0 && a.element < capacitors.size()) bin_capacitance[static_cast<size_t>(a.bin)] += capacitors[a.element].value;
    std::vector<std::vector<uint64_t>> neighbours(inductors.size());
    for (const auto& members : bin_inductors)
        for (size_t x = 0; x < members.size(); ++x)
            for (size_t y = 0; y < members.size(); ++y)
                if (x != y) neighbours[members[x]].push_back(members[y]);
    // Inductors that share two bins would be listed twice and weigh double in the mean.
    for (auto& list : neighbours) {
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    // Taken before the first pass, so that ten passes together cannot move a value beyond 5
    // percent of where it began.
    std::vector<double> reference(inductors.size());
    for (size_t j = 0; j < inductors.size(); ++j) reference[j] = inductors[j].value;
    auto bin_sum = [&](size_t j) {
        double s = 0.0;
        for (int32_t b : inductor_bin_list[j]) s += bin_capacitance[static_cast<size_t>(b)];
        return s;
    };
    for (int pass = 0; pass < 10; ++pass) {
        std::vector<double> values(inductors.size());
        for (size_t j = 0; j < inductors.size(); ++j) values[j] = inductors[j].value;
        auto t_of = [&](size_t j) {
            const double S = bin_sum(j);
            return S != 0.0 ? values[j] / S : values[j];
        };
        std::vector<double> updated = values;
        for (size_t j = 0; j < inductors.size(); ++j) {
            const double u = std::sqrt(t_of(j));
            double sum = 0.0;
            int counted = 0;
            for (uint64_t k : neighbours[j]) {
                const double tk = t_of(k);
                // Only neighbours within 5 percent of u join the mean: for u = 50, 52 counts and
                // 53 does not. With none, the inductor keeps its value for this pass.
                if (tk >= 0.0 && std::fabs(std::sqrt(tk) - u) / u <= 0.05) {
                    sum += std::sqrt(tk);
                    ++counted;
                }
            }
            if (counted == 0) continue;
            // Goes half the way to the mean: 50 with a mean of 52 gives 51.
            const double z = u + 0.5 * (sum / counted - u);
            const double entries = static_cast<double>(inductor_bin_list[j].size());
            const double v = z * z * (bin_sum(j) / entries);
            updated[j] = std::max(0.95 * reference[j], std::min(1.05 * reference[j], v));
        }
        for (size_t j = 0; j < inductors.size(); ++j) inductors[j].value = updated[j];
    }
}
