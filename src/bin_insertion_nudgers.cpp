// Single-sweep alternatives to the greedy nudging: each chain's movable bins are redrawn by
// dealing its pixels (or slices of them) out evenly along the chain, with one bin inserted
// where a chain has too few for its length.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "bin_builder.h"
#include "bin_builder_common.h"
#include "debug_output.h"

using namespace bins_detail;

namespace {

// Snapshot taken before a redraw: neighbours, pixel lists and chains come from the rasters and
// table as they stood on entry. Later writes to the rasters do not change the pixel lists, so a
// chain is dealt out from its original pixels.
struct Chain_Setup {
    std::map<int32_t, std::set<int32_t>> graph;
    int32_t next_junction = 1;
    std::map<int32_t, std::vector<V3i>> pixels;
    std::vector<std::vector<int32_t>> chains;
};

// A bin missing from the graph counts as having no neighbours. A count of 2 marks the inside of a
// chain, 1 a free end, and more than 2 a branch.
size_t neighbour_count(const Chain_Setup& c, int32_t b) {
    auto it = c.graph.find(b);
    return it == c.graph.end() ? 0 : it->second.size();
}

Chain_Setup set_up(const Bin_Rasters& bins, const Junction_Table& table, const Cube_Overworld& world, int32_t v,
                   int32_t n) {
    Chain_Setup c;
    c.graph = bin_graph_of(table, n);
    int32_t largest = 0;
    // Bin ids start at 1, so entry 0 is skipped, and ends of -1 cannot raise the maximum. With no
    // junctions in use, the next free one is 1.
    for (int32_t k = 1; k <= n && static_cast<size_t>(k) < table.size(); ++k)
        largest = std::max({largest, table[k].first, table[k].second});
    c.next_junction = largest + 1;
    for (size_t z = 0; z < world.electrode_maps.size(); ++z) {
        int64_t W = 0, H = 0;
        if (!scan_layer(world, bins, z, W, H)) continue;
        for (const int64_t i : Conductor_Rows::pixels(world, z, v, W, H)) {
            const int32_t d = bins[z][i];
            // Pixels with an id outside 1..n enter no list and so are not redrawn.
            if (d >= 1 && d <= n)
                c.pixels[d].emplace_back(static_cast<int32_t>(i % W), static_cast<int32_t>(i / W), static_cast<int32_t>(z));
        }
    }
    // Chains as the greedy nudging walks them, each led by its anchor.
    std::vector<bool> visited(std::max<size_t>(table.size(), static_cast<size_t>(std::max(0, n)) + 1), false);
    for (int32_t b = 1; b <= n; ++b) {
        // Walks begin at bins that do not have exactly two neighbours, so a closed ring without a
        // branch yields no chain and keeps its pixels.
        if (visited[b] || neighbour_count(c, b) == 2) continue;
        visited[b] = true;
        auto it = c.graph.find(b);
        if (it == c.graph.end()) continue;
        for (int32_t first : it->second) {
            if (first < 0 || static_cast<size_t>(first) >= visited.size() || visited[first]) continue;
            std::vector<int32_t> chain{b};
            int32_t prev = b, cur = first;
            while (true) {
                // The end bin is marked too, which keeps a path from being walked from both sides:
                // 1-2-3 gives {1, 2, 3} from bin 1, and bin 3 is then passed over as a start.
                visited[cur] = true;
                chain.push_back(cur);
                if (neighbour_count(c, cur) != 2) break;
                int32_t next = -1;
                for (int32_t x : c.graph[cur])
                    if (x != prev) {
                        next = x;
                        break;
                    }
                // A loop that returns to its own anchor ends at its last inner bin, because the
                // anchor is already marked and is not added a second time.
                if (next == -1 || static_cast<size_t>(next) >= visited.size() || visited[next]) break;
                prev = cur;
                cur = next;
            }
            if (chain.size() >= 2) c.chains.push_back(std::move(chain));
        }
    }
    return c;
}

// Branch ends stay fixed because other chains meet there, while free ends may move. A chain {4, 7,
// 9} with a branch at 4 and a free end at 9 gives {7, 9}; two adjoining branch bins give an empty
// list, which the callers skip.
std::vector<int32_t> movable_bins(const Chain_Setup& c, const std::vector<int32_t>& chain) {
    std::vector<int32_t> m(chain.begin(), chain.end());
    if (!m.empty() && neighbour_count(c, m.back()) > 2) m.pop_back();
    if (!m.empty() && neighbour_count(c, chain.front()) > 2 && m.front() == chain.front()) m.erase(m.begin());
    return m;
}

// The position must come from the set-up's pixel lists, as neither the layer's map nor the index
// is tested here.
void write_bin(Bin_Rasters& bins, const Cube_Overworld& world, const V3i& p, int32_t id) {
    bins[p.z][static_cast<size_t>(p.y) * world.electrode_maps[p.z]->width + p.x] = checked_id(id);
}

// Inserts a bin after the chain's last movable bin: it takes that bin's right junction and a
// fresh junction joins the two.
int32_t insert_bin(Junction_Table& table, std::vector<int32_t>& movable, int32_t& next_junction) {
    // The new id is the table's current size, so that the id and the index of its entry agree.
    const int32_t r = static_cast<int32_t>(table.size());
    checked_id(r);
    const int32_t m = movable.back();
    const int32_t j = next_junction++;
    // The old right junction has to be copied before the next line overwrites it. With bin m at
    // (3, 4) and junction 9 free, m becomes (3, 9) and the new bin (9, 4).
    table.push_back({j, table[m].second});
    table[m].second = j;
    movable.push_back(r);
    return r;
}

// The flag tells a bin without pixels, which gets a zero vector, from a bin whose centroid really
// is at the origin.
V3d centroid_of(const std::map<int32_t, std::vector<V3i>>& pixels, int32_t b, bool& found) {
    auto it = pixels.find(b);
    found = it != pixels.end() && !it->second.empty();
    if (!found) return V3d();
    V3d sum;
    for (const V3i& p : it->second) sum += V3d(p.x, p.y, p.z);
    return sum * (1.0 / static_cast<double>(it->second.size()));
}

// The sweep of the pixel and generalized-slice members.
int32_t sweep(Bin_Rasters& bins, Junction_Table& table, const Cube_Overworld& world, int32_t v, int32_t n,
              bool slices) {
    Chain_Setup c = set_up(bins, table, world, v, n);
    int32_t inserted = 0, last = n;
    for (const auto& chain : c.chains) {
        bool f1 = false, f2 = false;
        // The direction runs between the chain's two end bins, fixed ones included. A chain with
        // either end empty is left as it is.
        const V3d a0 = centroid_of(c.pixels, chain.front(), f1), a1 = centroid_of(c.pixels, chain.back(), f2);
        if (!f1 || !f2) continue;
        const V3d diff = a1 - a0;
        // Coinciding end centroids would mean dividing by zero, so the x axis stands in.
        const V3d dir = diff.length() == 0.0 ? V3d(1, 0, 0) : diff * (1.0 / diff.length());
        std::vector<int32_t> movable = movable_bins(c, chain);
        if (movable.empty()) continue;
        auto projection = [&](const V3d& p) { return V3d::dot(p, dir); };
        std::vector<std::pair<double, V3i>> collected;
        for (int32_t b : movable) {
            auto it = c.pixels.find(b);
            if (it == c.pixels.end()) continue;
            for (const V3i& p : it->second) collected.emplace_back(projection(V3d(p.x, p.y, p.z)), p);
        }
        if (collected.empty()) continue;
        // A stable sort keeps pixels of equal projection in the order they were collected, which
        // settles where a boundary falls among them.
        std::stable_sort(collected.begin(), collected.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        // Units: single pixels, or slices of pixels whose projections lie within 0.01.
        std::vector<std::vector<V3i>> units;
        std::vector<double> values;
        for (const auto& [proj, p] : collected) {
            // values.back() is the projection that opened the unit, so a slice cannot drift wider
            // than 0.01: of 1.000, 1.008 and 1.012, the third starts a new slice.
            if (!slices || units.empty() || proj > values.back() + 0.01) {
                units.push_back({p});
                values.push_back(proj);
            } else {
                units.back().push_back(p);
            }
        }
        const size_t Q = movable.size();
        const double per_bin = static_cast<double>(slices ? units.size() : collected.size()) / static_cast<double>(Q);
        // A chain gains at most one bin. In pixel mode 450 pixels over 4 bins make 112.5 per bin,
        // so a fifth is added and they get 90 apiece; exactly 100 per bin adds none.
        if (slices ? (per_bin > 20 && Q <= 99) : (per_bin > 100 && Q <= 199)) {
            last = insert_bin(table, movable, c.next_junction);
            ++inserted;
        }
        bool has = false;
        // Units run by rising projection, so the bins must too, or they would swap places along
        // the chain. The front bin is still an original one here, since an insertion appends at
        // the back; a reversal then puts the new bin first.
        const double a = projection(centroid_of(c.pixels, movable.front(), has));
        if (!slices) {
            if (std::fabs(a - projection(a0)) > std::fabs(a - projection(a1))) std::reverse(movable.begin(), movable.end());
        } else if (units.size() >= 2) {
            if (std::fabs(a - values.front()) > std::fabs(a - values.back())) std::reverse(movable.begin(), movable.end());
        }
        const size_t U = units.size(), b = movable.size();
        std::vector<size_t> share(b, U / b);
        const size_t r = U % b;
        // The two ends share the remainder and the last takes the odd unit: 23 units over 5 bins
        // give 5, 4, 4, 4 and 6.
        share.front() += r / 2;
        share.back() += r - r / 2;
        size_t next = 0;
        for (size_t i = 0; i < b; ++i)
            for (size_t k = 0; k < share[i] && next < U; ++k, ++next)
                for (const V3i& p : units[next]) write_bin(bins, world, p, movable[i]);
    }
    debug_out() << (slices ? "Nudged boundaries (Generalized Slice Mode). Inserted " : "Nudged boundaries. Inserted ")
                << inserted << (slices ? " bins." : " new bins.") << std::endl;
    return last;
}

}  // namespace

std::vector<V3d> chain_centroid_path(const std::vector<int32_t>& chain,
                                     const std::map<int32_t, std::vector<V3i>>& pixels_by_bin) {
    std::vector<V3d> path;
    for (int32_t b : chain) {
        bool found = false;
        const V3d c = centroid_of(pixels_by_bin, b, found);
        // The path keeps one entry per chain bin: an empty bin repeats the entry before it, or
        // gives a default vector when it comes first.
        path.push_back(found ? c : (path.empty() ? V3d() : path.back()));
    }
    return path;
}

int32_t nudge_boundaries_by_slices(Bin_Rasters& bins, Junction_Table& table, const Cube_Overworld& world, int32_t v,
                                   int32_t n) {
    Chain_Setup c = set_up(bins, table, world, v, n);
    struct Record {
        std::vector<int32_t> movable;
        std::map<int64_t, std::vector<V3i>> slices;
    };
    // Chains are collected before any is redrawn, because the target length depends on the totals
    // over all of them.
    std::vector<Record> records;
    uint64_t total_bins = 0, total_slices = 0;
    for (const auto& chain : c.chains) {
        const std::vector<V3d> P = chain_centroid_path(chain, c.pixels);
        const V3d d = P.back() - P.front();
        const double ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
        int64_t sx = 0, sy = 0, sz = 0;
        if (ax >= ay && ax >= az) sx = 1;
        else if (ay > ax && ay >= az) sy = 1;
        else sz = 1;
        // A heading near 45 degrees in x and y is cut into diagonals, whatever the z extent. For d
        // = (10, -8, 0), 2 is below 3 and the key is 100x - 100y; for (10, 6, 0), 4 is not below 3
        // and the slices stay columns of x.
        if (ax > 0.1 && ay > 0.1 && 0.3 * ax > std::fabs(ax - ay)) {
            sx = d.x > 0 ? 100 : -100;
            sy = d.y > 0 ? 100 : -100;
            sz = 0;
        }
        Record rec;
        rec.movable = movable_bins(c, chain);
        auto key = [&](int64_t x, int64_t y, int64_t z) { return x * sx + y * sy + (sz == 1 ? z : 0); };
        for (int32_t b : rec.movable) {
            auto it = c.pixels.find(b);
            if (it == c.pixels.end()) continue;
            for (const V3i& p : it->second) rec.slices[key(p.x, p.y, p.z)].push_back(p);
        }
        if (rec.movable.empty() || rec.slices.empty()) continue;
        const int64_t u = key(static_cast<int64_t>(P.front().x), static_cast<int64_t>(P.front().y),
                              static_cast<int64_t>(P.front().z));
        const int64_t first = rec.slices.begin()->first, last = rec.slices.rbegin()->first;
        // Puts the bins in the order of rising keys, which is how the map hands out slices. It
        // happens before any insertion, so an added bin takes the slices with the highest keys.
        if (std::llabs(u - last) < std::llabs(u - first)) std::reverse(rec.movable.begin(), rec.movable.end());
        total_bins += rec.movable.size();
        total_slices += rec.slices.size();
        records.push_back(std::move(rec));
    }
    // Average slices per bin as a whole number, at least 2; the empty case avoids dividing by
    // zero. 130 slices over 12 bins give 10.
    const uint64_t T = records.empty() ? 2 : std::max<uint64_t>(2, total_slices / total_bins);
    debug_out() << "Nudger: Target Length = " << T << " slices/bin (Min " << 2 << ")." << std::endl;
    int32_t inserted = 0, last_id = n;
    for (Record& rec : records) {
        const uint64_t S = rec.slices.size(), Q = rec.movable.size();
        // The chain must leave two slices for each bin after the insertion and exceed one and a
        // half times the target. With T = 10, 64 slices over 4 bins make 16, above 15, so a fifth
        // is added.
        if (S >= 2 * (Q + 1) && static_cast<double>(S) / static_cast<double>(Q) > 1.5 * static_cast<double>(T) && Q <= 99) {
            last_id = insert_bin(table, rec.movable, c.next_junction);
            ++inserted;
        }
        const uint64_t b = rec.movable.size();
        // Chains shorter than the target are split evenly; longer ones leave their surplus to the
        // last bin. With T = 10, 23 slices over 4 bins give 6, 6, 6 and 5, while 64 over 5 give 11
        // four times and then 20.
        const uint64_t base = S >= T * b ? T : S / b;
        const uint64_t extra = S - std::min(S, base * b);
        auto slice = rec.slices.begin();
        for (uint64_t i = 0; i < b; ++i) {
            const bool last = i + 1 == b;
            const uint64_t take = i < extra ? base + 1 : base;
            for (uint64_t k = 0; slice != rec.slices.end() && (last || k < take); ++k, ++slice)
                for (const V3i& p : slice->second) write_bin(bins, world, p, rec.movable[i]);
        }
    }
    debug_out() << "Nudged boundaries. Inserted " << inserted << " bins." << std::endl;
    verify_bin_presence(bins, table, "2984");
    return last_id;
}

int32_t nudge_boundaries_by_pixels(Bin_Rasters& bins, Junction_Table& table, const Cube_Overworld& world, int32_t v,
                                   int32_t n) {
    // Here a pixel is a unit of its own, so a boundary may fall between pixels of equal
    // projection.
    return sweep(bins, table, world, v, n, false);
}

int32_t nudge_boundaries_generalized_slices(Bin_Rasters& bins, Junction_Table& table, const Cube_Overworld& world,
                                            int32_t v, int32_t n) {
    return sweep(bins, table, world, v, n, true);
}
