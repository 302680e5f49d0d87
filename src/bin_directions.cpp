/*
 * Turns a table of bins, in which bins naming the same junction id are joined, into a direction
 * and a bend measure per bin, and separately into hop counts between bins. For directions, the
 * electrode's pixels are averaged per bin, one neighbour is picked on either side through the
 * junction map, bins without pixels borrow a position, and the steps from and to the neighbours
 * are combined. That order matters: the steps read the neighbours' positions, so the borrowing
 * must be over before the first step is taken. Nothing is kept between calls; the junction map is
 * rebuilt from the table.
 */
#include "bin_directions.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <iomanip>
#include <map>
#include <sstream>
#include <tuple>

#include "debug_output.h"
#include "v3d.h"

namespace {

using End_Map = std::map<int32_t, std::vector<int32_t>>;

// Lists the bins in rising order under each junction id, row 0 included. The R != L test enters a
// bin with the same id on both sides once: row 3 holding (4, 4) puts a single 3 under id 4. The -1
// of an open side never becomes a key.
End_Map build_end_map(const std::vector<std::pair<int32_t, int32_t>>& bins) {
    End_Map ends;
    for (size_t b = 0; b < bins.size(); ++b) {
        const auto [L, R] = bins[b];
        if (L != -1) ends[L].push_back(static_cast<int32_t>(b));
        if (R != -1 && R != L) ends[R].push_back(static_cast<int32_t>(b));
    }
    return ends;
}

// The lowest-numbered bin sharing the junction wins, so where more than two bins meet the rest are
// ignored. With bins 2, 5 and 9 under one id, bin 2 gets 5, while 5 and 9 both get 2.
int32_t first_other(const End_Map& ends, int32_t id, int32_t self) {
    if (id == -1) return -1;
    auto it = ends.find(id);
    if (it == ends.end()) return -1;
    for (int32_t b : it->second)
        if (b != self) return b;
    return -1;
}

// Breadth-first walk over shared junctions. It ends as soon as `stop_at` is taken from the queue,
// so the marks cover the whole connected group only when `reached` stays false. `start` must be a
// valid row.
std::vector<bool> island(const std::vector<std::pair<int32_t, int32_t>>& bins, const End_Map& ends, int32_t start,
                         int32_t stop_at, bool& reached) {
    std::vector<bool> marked(bins.size(), false);
    std::deque<int32_t> queue{start};
    marked[static_cast<size_t>(start)] = true;
    reached = false;
    while (!queue.empty()) {
        const int32_t b = queue.front();
        queue.pop_front();
        if (b == stop_at) {
            reached = true;
            return marked;
        }
        for (int32_t id : {bins[static_cast<size_t>(b)].first, bins[static_cast<size_t>(b)].second}) {
            if (id == -1) continue;
            // The lookup cannot throw as long as `ends` was built from this same table: every id
            // other than -1 is a key there.
            for (int32_t v : ends.at(id))
                if (!marked[static_cast<size_t>(v)]) {
                    marked[static_cast<size_t>(v)] = true;
                    queue.push_back(v);
                }
        }
    }
    return marked;
}

}  // namespace

std::vector<Bin_direction> compute_bin_directions(const std::vector<Bin_Layer_View>& layers,
                                                  const Bin_Electrode_View& electrode) {
    const size_t n = electrode.bins.size();
    if (n == 0) return {};
    std::vector<Bin_direction> result(n);
    std::vector<V3d> centroid(n);
    std::vector<int32_t> count(n, 0);
    // The layer maps are matched against the electrode's index plus 2, so electrode 0 owns the
    // pixels holding 2.
    const uint32_t stored = static_cast<uint32_t>(electrode.electrode_index) + 2u;
    for (size_t i = 0; i < layers.size(); ++i) {
        const Bin_Layer_View& layer = layers[i];
        if (!layer.electrode_values || !layer.bin_ids || layer.width <= 0 || layer.height <= 0) continue;
        const uint64_t pixels = static_cast<uint64_t>(layer.width) * static_cast<uint64_t>(layer.height);
        // Reading ends at the shortest of the three lengths, so neither raster is read past its
        // end when it is smaller than width times height.
        const uint64_t usable = std::min<uint64_t>({pixels, layer.electrode_values->size(), layer.bin_ids->size()});
        for (uint64_t p = 0; p < usable; ++p) {
            if ((*layer.electrode_values)[p] != stored) continue;
            const uint16_t k = (*layer.bin_ids)[p];
            // Id 0 means no bin, and an id beyond the table has no row to add to.
            if (k == 0 || k >= n) continue;
            // Positions are in pixels and layer numbers, not lengths: pixel 23 of a layer 10 wide
            // is column 3, row 2.
            const double r = static_cast<double>(p / static_cast<uint64_t>(layer.width));
            const double c = static_cast<double>(p % static_cast<uint64_t>(layer.width));
            centroid[k] += V3d(c, r, static_cast<double>(i));
            ++count[k];
        }
    }
    for (size_t k = 0; k < n; ++k)
        if (count[k] > 0) centroid[k] *= 1.0 / count[k];

    const End_Map ends = build_end_map(electrode.bins);
    std::vector<int32_t> prev(n), next(n);
    for (size_t b = 0; b < n; ++b) {
        // A bin's left id gives its predecessor and its right id its successor; -1 means nothing
        // else shares that junction.
        prev[b] = first_other(ends, electrode.bins[b].first, static_cast<int32_t>(b));
        next[b] = first_other(ends, electrode.bins[b].second, static_cast<int32_t>(b));
    }

    // The connectivity report (with its gap search on an open chain) is only worked out when it
    // is printed.
    if (verbose_output()) {
        std::ostringstream out;
        out << "\n--- TOPOLOGY DIAGNOSTIC FOR: " << electrode.name << " ---\n";
        if (electrode.io_bins.size() >= 2) {
            const int32_t io0 = static_cast<int32_t>(static_cast<uint32_t>(electrode.io_bins[0]));
            const int32_t io1 = static_cast<int32_t>(static_cast<uint32_t>(electrode.io_bins[1]));
            // An IO bin of -1 stays -1 through both casts and is rejected here, as is one beyond
            // the table; the path check is then left out.
            if (io0 >= 0 && io1 >= 0 && static_cast<size_t>(io0) < n && static_cast<size_t>(io1) < n) {
                bool reached = false;
                const std::vector<bool> a = island(electrode.bins, ends, io0, io1, reached);
                if (reached) {
                    out << "  [OK] Valid continuous path exists between IO_0 and IO_1.\n";
                } else {
                    out << "  [FATAL ERROR] OPEN CIRCUIT DETECTED.\n";
                    bool unused = false;
                    // No bin is numbered -1, so this walk never stops early and marks all of the
                    // second island. The first walk did not reach its target, so its marks are
                    // complete too and the islands share no bin.
                    const std::vector<bool> b = island(electrode.bins, ends, io1, -1, unused);
                    std::vector<std::tuple<double, int32_t, int32_t>> gaps;
                    for (size_t x = 0; x < n; ++x)
                        if (a[x])
                            for (size_t y = 0; y < n; ++y)
                                if (b[y])
                                    gaps.emplace_back((centroid[x] - centroid[y]).length(), static_cast<int32_t>(x),
                                                      static_cast<int32_t>(y));
                    std::sort(gaps.begin(), gaps.end(),
                              [](const auto& l, const auto& r) { return std::get<0>(l) < std::get<0>(r); });
                    out << "      --> Top 3 Physically Closest Gaps Between Island A and Island B:\n";
                    for (size_t g = 0; g < gaps.size() && g < 3; ++g) {
                        const auto [d, x, y] = gaps[g];
                        out << "          [" << g + 1 << "] Physical Distance: " << std::fixed << std::setprecision(2)
                            << d << " units\n";
                        auto describe = [&](const char* name, int32_t bin, const char* tail) {
                            const auto [L, R] = electrode.bins[static_cast<size_t>(bin)];
                            const V3d& c = centroid[static_cast<size_t>(bin)];
                            out << "              " << name << " | Bin " << std::setw(3) << bin
                                << " -> { L: " << std::setw(4) << L << ", R: " << std::setw(4) << R << " } "
                                << "Pos: (" << c.x << ", " << c.y << ", " << c.z << tail;
                        };
                        describe("Island A", x, ")\n");
                        describe("Island B", y, ")\n\n");
                    }
                }
            }
        }
        out << "--------------------------------------------------\n";
        debug_out() << out.str() << std::flush;
    }

    // Gives bins without pixels a position from their neighbours. A filled bin counts as a source
    // at once, so positions travel up the bin numbers within one pass but down only one bin per
    // pass: if 3, 4 and 5 are empty and only 6 has pixels, the passes fill 5, then 4, then 3. Five
    // passes bound that reach.
    for (int pass = 0; pass < 5; ++pass) {
        bool changed = false;
        for (size_t l = 0; l < n; ++l) {
            if (count[l] != 0) continue;
            const int32_t p = prev[l], q = next[l];
            const bool p_ok = p != -1 && count[static_cast<size_t>(p)] >= 1;
            const bool q_ok = q != -1 && count[static_cast<size_t>(q)] >= 1;
            if (p_ok) {
                centroid[l] = q_ok ? (centroid[static_cast<size_t>(p)] + centroid[static_cast<size_t>(q)]) * 0.5
                                   : centroid[static_cast<size_t>(p)];
            } else if (q_ok) {
                centroid[l] = centroid[static_cast<size_t>(q)];
            } else {
                continue;
            }
            count[l] = 1;
            changed = true;
        }
        if (!changed) break;
    }

    constexpr double eps = 1e-6;
    for (size_t l = 0; l < n; ++l) {
        Bin_direction& r = result[l];
        const V3d c = centroid[l];
        const int32_t p = prev[l], q = next[l];
        // A missing neighbour leaves a zero step, which the length tests below treat like a
        // neighbour at the same position, so the direction comes from the other side alone.
        const V3d a = p != -1 ? c - centroid[static_cast<size_t>(p)] : V3d();
        const V3d o = q != -1 ? centroid[static_cast<size_t>(q)] - c : V3d();
        if (p == -1) debug_out() << "-1 b " << l << std::endl;
        if (q == -1) debug_out() << "-1 nb " << l << std::endl;
        V3d dir(r.direction_x, r.direction_y, r.direction_z);
        const double la = a.length(), lo = o.length();
        if (la < eps && lo < eps) {
            r.curvature = 0.0;
        } else if (la < eps) {
            dir = o * (1.0 / lo);
            r.curvature = 0.0;
        } else if (lo < eps) {
            dir = a * (1.0 / la);
            r.curvature = 0.0;
        } else {
            const V3d ah = a * (1.0 / la), oh = o * (1.0 / lo);
            const V3d s = ah + oh;
            // Opposite unit steps cancel and have no mean direction, so the incoming one is kept.
            // This happens when both sides lead to the same neighbour, as with two bins sharing
            // both junctions.
            if (s.length() < 1e-12) {
                dir = ah;
            } else {
                const V3d sh = s * (1.0 / s.length());
                dir = sh.length() < eps ? ah : sh;
            }
            r.centroid_x = c.x;
            r.centroid_y = c.y;
            r.centroid_z = c.z;
            if (dir == V3d()) debug_out() << "b zero " << l << std::endl;
            // The absolute value makes a straight run and a full reversal both 0 and a right angle
            // 1; steps (1, 0, 0) and (0, 1, 0) have dot product 0, hence 1. The clamp absorbs
            // rounding that lifts the product just above 1.
            r.curvature = std::max(0.0, 1.0 - std::fabs(V3d::dot(oh, ah)));
        }
        // Depends on the missing neighbour, not on a short step: a bin lying exactly on its
        // neighbour's position is no dead end.
        if (p == -1 || q == -1) {
            r.curvature = 0.0;
            r.dead_end = 1.0;
        }
        if (dir == V3d()) debug_out() << "nb zero " << l << std::endl;
        r.direction_x = dir.x;
        r.direction_y = dir.y;
        r.direction_z = dir.z;
    }
    for (size_t m = 0; m < n; ++m)
        debug_out() << "m " << m << " dead_end " << result[m].dead_end << " curvature " << result[m].curvature << std::endl;
    return result;
}

// One breadth-first walk per bin fills one row of an n by n matrix, so memory grows with the
// square of the bin count. Bins sharing a junction are 1 apart, and -1 marks pairs with no path.
// For rows (-1, 1), (1, 2), (2, -1) the distance from bin 0 to bin 2 is 2.
std::vector<std::vector<int32_t>> bin_hop_distances(const std::vector<std::pair<int32_t, int32_t>>& bins) {
    const size_t n = bins.size();
    std::vector<std::vector<int32_t>> d(n, std::vector<int32_t>(n, -1));
    const End_Map ends = build_end_map(bins);
    for (size_t s = 0; s < n; ++s) {
        d[s][s] = 0;
        std::deque<size_t> queue{s};
        while (!queue.empty()) {
            const size_t w = queue.front();
            queue.pop_front();
            for (int32_t id : {bins[w].first, bins[w].second}) {
                if (id == -1) continue;
                for (int32_t v : ends.at(id))
                    if (d[s][static_cast<size_t>(v)] == -1) {
                        d[s][static_cast<size_t>(v)] = d[s][w] + 1;
                        queue.push_back(static_cast<size_t>(v));
                    }
            }
        }
    }
    return d;
}
