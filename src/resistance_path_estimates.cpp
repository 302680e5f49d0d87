/*
 * Computes a starting potential from path lengths instead of solving the grid. Two searches give
 * each pixel its distance to terminal A and to terminal B, and the pair of distances selects a
 * slice. One pass over the pixels then sums the conductance of the slices, and a second writes the
 * slice potentials back. Both ways of slicing share this routine and differ in the slice formula,
 * the divider and whether dead ends are cleared from the masks. The blend runs the offset estimate
 * first, since the ratio estimate starts from its potentials and its pruned masks.
 */
#include "resistance_path_estimates.h"

#include <cmath>
#include <set>

#include "debug_output.h"
#include "resistance_distance.h"

namespace {

// The longest chain a starting estimate builds; beyond it the estimate is left out.
constexpr int64_t max_slices = int64_t(1) << 24;

// All terminal pixels start at distance 0 in one queue, so the field holds the distance to the
// nearest of them. Pixels the field does not hold are skipped.
void search_from_terminal(const Conductor_Masks& masks, Distance_Field& field, int32_t width, int32_t height,
                          const Pixel_List& terminal) {
    std::deque<V3i> queue;
    for (const V3i& p : terminal) {
        if (!field_holds(field, width, height, p)) continue;
        field[p.z][pixel_index(p.x, p.y, width)] = 0.0f;
        queue.push_back(p);
    }
    ten_neighbour_search(
        masks, field, width, height, queue, true,
        [](float d, int32_t dx, int32_t dy, int32_t dz, int32_t) {
            // A side step and a change of layer both cost 1, a diagonal step sqrt 2.
            return d + std::sqrt(static_cast<float>(dx * dx + dy * dy + dz * dz));
        },
        [](const V3i&, float) {});
}

bool reached(float a, float b) { return a != unmet_distance && b != unmet_distance; }

enum class Slicing { offset, ratio };

// The lists come by value because an empty one is filled with its terminal point. Every early
// return leaves masks and potentials as they were.
void estimate_by_path(Conductor_Masks& masks, bool may_clear, Potential_Grid& potentials,
                      const Layer_Weights& weights, int32_t width, int32_t height, V3i a, V3i b, Pixel_List a_list,
                      Pixel_List b_list, Slicing slicing) {
    if (a_list.empty()) a_list.push_back(a);
    if (b_list.empty()) b_list.push_back(b);
    const size_t layers = masks.size();
    if (potentials.size() < layers) return;
    Distance_Field dist_a(layers), dist_b(layers);
    for (size_t z = 0; z < layers; ++z) {
        // Sized by the potentials, not the masks: a layer with an empty potential array has no
        // pixels in the passes below.
        dist_a[z].assign(potentials[z].size(), unmet_distance);
        dist_b[z].assign(potentials[z].size(), unmet_distance);
    }
    search_from_terminal(masks, dist_a, width, height, a_list);
    search_from_terminal(masks, dist_b, width, height, b_list);

    // Path coordinate and its range. A pixel reached from one terminal only has no coordinate
    // and counts as unreached.
    std::set<int32_t> a_keys, b_keys;
    int32_t lowest = std::numeric_limits<int32_t>::max();
    int32_t highest = std::numeric_limits<int32_t>::min();
    bool any = false;
    for (size_t z = 0; z < layers; ++z)
        for (size_t i = 0; i < dist_a[z].size(); ++i) {
            const float da = dist_a[z][i], db = dist_b[z][i];
            if (!reached(da, db)) continue;
            any = true;
            // On a straight run with the terminals 20 steps apart, the coordinate goes from -10 at
            // A to 10 at B, which makes 21 slices.
            const float c = (da - db) * 0.5f;
            const int32_t key = static_cast<int32_t>(c);
            if (slicing == Slicing::offset) {
                if (db == 0.0f) b_keys.insert(key);
                if (da == 0.0f) a_keys.insert(key);
            }
            lowest = std::min(lowest, key);
            highest = std::max(highest, key);
        }
    // A single slice has nothing to divide the voltage over.
    if (!any || lowest == highest) return;
    const int64_t n64 = static_cast<int64_t>(highest) - lowest + 1;
    if (n64 > max_slices) return;
    const int32_t n = static_cast<int32_t>(n64);

    auto slice_of = [&](float da, float db) -> int64_t {
        if (slicing == Slicing::offset) {
            const float c = (da - db) * 0.5f;
            return static_cast<int64_t>(c - static_cast<float>(lowest));
        }
        // The 1 in the divisor avoids 0 / 0 and keeps the quotient below n. With n = 21, da = 20
        // and db = 0 give 420 / 21 = 20, the last slice; da = db = 10 gives slice 10.
        const double prod = static_cast<float>(n) * da;
        return static_cast<int64_t>(prod / (static_cast<double>(da) + 1.0 + db));
    };

    // Visits every pixel that has a path coordinate with its slice; a slice beyond the chain
    // is reported under the name of the list being built and the last slice is used.
    auto for_each_reached = [&](const char* list_name, auto&& visit) {
        for (size_t z = 0; z < layers; ++z)
            for (size_t i = 0; i < dist_a[z].size(); ++i) {
                if (!reached(dist_a[z][i], dist_b[z][i])) continue;
                int64_t s = slice_of(dist_a[z][i], dist_b[z][i]);
                if (s >= n) {
                    debug_out() << "! in " << list_name << " " << s << ":" << n << std::endl;
                    s = n - 1;
                }
                visit(z, i, std::max<int64_t>(s, 0));
            }
    };

    // Conductance of each slice from the pixels that lie on a current path.
    std::vector<double> r(n, 0.0);
    // The test compares how the two distances change towards a neighbour. Along a current path one
    // grows while the other shrinks; in a stub both change by the same amount at each step, so no
    // current passes through.
    for_each_reached("R", [&](size_t z, size_t i, int64_t s) {
        const auto& fa = dist_a[z];
        const auto& fb = dist_b[z];
        bool on_path = false;
        for (int dz = -1; dz <= 1 && !on_path; dz += 2) {
            const int64_t adj = static_cast<int64_t>(z) + dz;
            if (adj < 0 || adj >= static_cast<int64_t>(layers) || dist_a[adj].size() != fa.size()) continue;
            const float db_step = fb[i] - dist_b[adj][i];
            const float da_step = fa[i] - dist_a[adj][i];
            if (!(db_step == da_step)) on_path = true;
        }
        if (!on_path && fa.size() > 1) {
            const int32_t x = static_cast<int32_t>(i % width), y = static_cast<int32_t>(i / width);
            for (int32_t dy = -1; dy <= 1 && !on_path; ++dy)
                for (int32_t dx = -1; dx <= 1 && !on_path; ++dx) {
                    if (dx == 0 && dy == 0) continue;
                    const int32_t nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
                    const int64_t j = pixel_index(nx, ny, width);
                    if (static_cast<uint64_t>(j) >= fa.size()) continue;
                    const float ga = fa[i] - fa[j];
                    const float gb = fb[i] - fb[j];
                    // The tolerance absorbs rounding in the float sums of sqrt 2 steps.
                    if (std::abs(static_cast<double>(ga) - static_cast<double>(gb)) > 0.1) on_path = true;
                }
        }
        // Pixels of a slice conduct in parallel, so conductances add: two pixels of weight 0.5
        // give 4, hence 0.25 after the inversion below. Clearing bits during the pass is harmless
        // to the test, which reads only the distances.
        if (on_path)
            r[s] += 1.0 / static_cast<double>(weights[z]);
        else if (may_clear && i < masks[z].size())
            masks[z][i] = false;
    });
    // A slice without any path pixel keeps resistance 0 and adds nothing to the chain.
    for (int32_t s = 0; s < n; ++s) {
        if (r[s] > 0.0)
            r[s] = 1.0 / r[s];
        else
            debug_out() << "Issue in R" << std::endl;
    }

    // Slice potentials.
    std::vector<double> below(n + 1, 0.0);  // below[k] = sum of r[0 .. k-1]
    // With prefix sums, the resistance between any two slices is a single subtraction.
    for (int32_t s = 0; s < n; ++s) below[s + 1] = below[s] + r[s];
    std::vector<double> v(n, 0.5);
    if (slicing == Slicing::ratio) {
        for (int32_t s = 0; s < n; ++s) {
            // The slice's own resistance is left out on both sides, so the first slice gets 0 and
            // the last 1. Three slices of resistance 1 give 0, 0.5 and 1.
            const double lo = below[s], hi = below[n] - below[s + 1];
            v[s] = (lo + hi) != 0.0 ? lo / (lo + hi) : 0.5;
        }
    } else {
        // value of each terminal slice: -1 none, 0 A-terminal, 1 B-terminal
        std::vector<int8_t> term(n, -1);
        // Keys come from reached pixels, so k - lowest stays within 0 to n - 1. In a slice holding
        // pixels of both terminals, the B value is written last and stands.
        for (int32_t k : a_keys) term[k - lowest] = 0;
        for (int32_t k : b_keys) term[k - lowest] = 1;
        std::vector<int32_t> prev(n, -1), next(n, -1);  // nearest terminal slice strictly below / above
        for (int32_t s = 1; s < n; ++s) prev[s] = term[s - 1] >= 0 ? s - 1 : prev[s - 1];
        for (int32_t s = n - 2; s >= 0; --s) next[s] = term[s + 1] >= 0 ? s + 1 : next[s + 1];
        for (int32_t s = 0; s < n; ++s) {
            const int32_t kl = prev[s], kh = next[s];
            if (kl >= 0 && kh >= 0) {
                const double u = term[kl], w = term[kh];
                // Each side includes the terminal slice's resistance but not that of slice s. With
                // A at slice 0, B at slice 20 and every resistance 1, slice 5 has 5 below and 15
                // above, which gives 0.25.
                const double r_low = below[s] - below[kl];
                const double r_high = below[kh + 1] - below[s + 1];
                v[s] = (r_high + r_low) != 0.0 ? (u * r_high + w * r_low) / (r_high + r_low) : 0.5 * (u + w);
            } else if (kl >= 0) {
                v[s] = term[kl];
            } else if (kh >= 0) {
                v[s] = term[kh];
            }
        }
    }

    // Pixels cleared from the masks still get a value here, as their distances remain; pixels not
    // reached from both terminals keep the caller's potential.
    for_each_reached("V", [&](size_t z, size_t i, int64_t s) { potentials[z][i] = static_cast<float>(v[s]); });
}

}  // namespace

void estimate_V_by_path_offset(Conductor_Masks& masks, Potential_Grid& potentials, const Layer_Weights& weights,
                               int32_t width, int32_t height, V3i a, V3i b, Pixel_List a_list, Pixel_List b_list) {
    estimate_by_path(masks, true, potentials, weights, width, height, a, b, std::move(a_list), std::move(b_list),
                     Slicing::offset);
}

void estimate_V_by_path_ratio(const Conductor_Masks& masks, Potential_Grid& potentials,
                              const Layer_Weights& weights, int32_t width, int32_t height, V3i a, V3i b,
                              Pixel_List a_list, Pixel_List b_list) {
    // The cast is sound because the false flag keeps the shared routine from writing to the masks.
    estimate_by_path(const_cast<Conductor_Masks&>(masks), false, potentials, weights, width, height, a, b,
                     std::move(a_list), std::move(b_list), Slicing::ratio);
}

void estimate_V_blended(Conductor_Masks& masks, Potential_Grid& potentials, const Layer_Weights& weights,
                        int32_t width, int32_t height, V3i a, V3i b, const Pixel_List& a_list,
                        const Pixel_List& b_list) {
    estimate_V_by_path_offset(masks, potentials, weights, width, height, a, b, a_list, b_list);
    // Starting from a copy means a pixel the ratio estimate does not reach holds the same value in
    // both grids, and blending two equal values gives that value back.
    Potential_Grid ratio = potentials;
    estimate_V_by_path_ratio(masks, ratio, weights, width, height, a, b, a_list, b_list);
    for (size_t z = 0; z < potentials.size(); ++z)
        for (size_t i = 0; i < potentials[z].size(); ++i) {
            const double m = potentials[z][i], p = ratio[z][i];
            // The two branches meet at m = 0.5, where the offset value alone counts. For m = 0.75
            // and p = 0.9 the result is 0.9 * 0.5 + 0.75 * 0.5 = 0.825.
            const double v = m > 0.5 ? p * (2.0 * m - 1.0) + m * (2.0 - 2.0 * m) : 2.0 * m * m + p * (1.0 - 2.0 * m);
            potentials[z][i] = static_cast<float>(v);
        }
}
