// Evening out the bins of each chain (greedy interface nudging) and welding bins that touch
// in the rasters but lie far apart in the bin graph.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <omp.h>
#include <set>
#include <vector>

#include "bin_builder.h"
#include "bin_builder_common.h"
#include "debug_output.h"

using namespace bins_detail;

namespace {

using Pair = std::pair<int32_t, int32_t>;

// Splits the bin graph into runs of bins that can trade pixels. A walk starts at a bin whose
// neighbour count is not 2 and follows its unvisited neighbours through bins of degree 2 up to the
// next end or junction bin. For the path 1-2-3-4 the walk from 1 gives {2, 3, 4}, or {1, 2, 3, 4}
// with with_anchor. A closed ring of degree-2 bins offers no starting point and so gives no chain.
std::vector<std::vector<int32_t>> build_chains(const std::map<int32_t, std::set<int32_t>>& graph, int32_t n,
                                               size_t entries, bool with_anchor) {
    // Sized for the larger of entries and n + 1, so visited[b] is in range up to n; ids taken from
    // the graph are tested against this size before they are used as an index.
    std::vector<bool> visited(std::max<size_t>(entries, static_cast<size_t>(std::max(0, n)) + 1), false);
    auto neighbours = [&](int32_t b) -> const std::set<int32_t>& {
        static const std::set<int32_t> none;
        auto it = graph.find(b);
        return it != graph.end() ? it->second : none;
    };
    std::vector<std::vector<int32_t>> chains;
    for (int32_t b = 1; b <= n; ++b) {
        if (visited[b] || neighbours(b).size() == 2) continue;
        visited[b] = true;
        for (int32_t c : neighbours(b)) {
            // Skipping visited bins keeps a bin from being walked twice, so without the anchor no
            // two chains share a bin. The nudging depends on that when it changes pixels chain by
            // chain.
            if (c < 0 || static_cast<size_t>(c) >= visited.size() || visited[c]) continue;
            std::vector<int32_t> chain;
            if (with_anchor) chain.push_back(b);
            int32_t prev = b, cur = c;
            while (true) {
                visited[cur] = true;
                chain.push_back(cur);
                const auto& ns = neighbours(cur);
                // The bin is already in the chain at this point, so an end or junction bin becomes
                // the last member.
                if (ns.size() != 2) break;
                int32_t next = -1;
                for (int32_t x : ns)
                    if (x != prev) {
                        next = x;
                        break;
                    }
                // Stopping at a visited bin keeps the walk finite when the path runs back into
                // itself.
                if (next == -1 || static_cast<size_t>(next) >= visited.size() || visited[next]) break;
                prev = cur;
                cur = next;
            }
            if (chain.size() >= 2) chains.push_back(std::move(chain));
        }
    }
    return chains;
}

// Pixel sums of one layer, written by one loop iteration and merged afterwards. The interface maps
// are keyed with the smaller id first, so both sides of a border add to the same entry.
struct Layer_Tally {
    std::vector<V3d> sums;
    std::vector<int32_t> counts;
    std::map<Pair, V3d> interface_sums;
    std::map<Pair, int32_t> interface_counts;
};

// A pass measures the length of the bins along their chains from pixel and border means, then lets
// the longer bin of the most uneven neighbouring pair in a chain give its border pixels to the
// shorter one. The chains come from the table, which stays as it is, so they are built once; the
// means are rebuilt in each pass because the rasters have changed. The bin count n is returned
// unchanged, as no bin is created or emptied.
int32_t greedy(Bin_Rasters& bins, const Junction_Table& table, const Cube_Overworld& world, int32_t v, int32_t n,
               int32_t limit, bool parallel) {
    const size_t L = world.electrode_maps.size();
    const auto graph = bin_graph_of(table, n);
    const auto chains = build_chains(graph, n, table.size(), false);
    const size_t nb = static_cast<size_t>(std::max(0, n)) + 1;
    std::vector<Layer_Tally> layers(L);
    // The electrode's pixels per layer, in index order: the electrode maps do not change while
    // the boundaries move, so the passes visit these instead of whole layers.
    std::vector<std::vector<int64_t>> own(L);
    std::vector<int64_t> widths(L, 0), heights(L, 0);
    int64_t largest_layer = 0;
    for (size_t z = 0; z < L; ++z) {
        int64_t W = 0, H = 0;
        // A rejected layer keeps width 0 and an empty pixel list, so the later divisions by W are
        // not reached for it.
        if (!scan_layer(world, bins, z, W, H)) continue;
        widths[z] = W;
        heights[z] = H;
        for (const int64_t i : Conductor_Rows::pixels(world, z, v, W, H)) own[z].push_back(i);
        largest_layer = std::max(largest_layer, static_cast<int64_t>(own[z].size()));
    }
    int64_t total = 0;
    for (int32_t p = 0; p < limit; ++p) {
        std::vector<V3d> sums(nb);
        // A bin without pixels keeps 999 and -999. The two differ, so the pair search below treats
        // it like a bin on several layers and passes over it.
        std::vector<int32_t> counts(nb, 0), first(nb, 999), last(nb, -999);
        std::map<Pair, V3d> isum;
        std::map<Pair, int32_t> icount;
        const int64_t nl = static_cast<int64_t>(L);
        // A layer of fewer than a million electrode pixels is tallied faster than a thread
        // team meets at its barrier on a busy machine.
        const bool team = parallel && nl > 1 && largest_layer >= (int64_t{1} << 20);
        // At least one thread is requested even with no layers, since num_threads needs a positive
        // value.
        const int team_size = static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(nl, omp_get_max_threads())));
#pragma omp parallel for schedule(dynamic, 1) if (team) num_threads(team_size)
        // An iteration writes to its own layers[z] and otherwise reads shared data, so no locking
        // is needed. Layers can differ widely in pixel count, hence the dynamic schedule.
        for (int64_t zz = 0; zz < nl; ++zz) {
            const size_t z = static_cast<size_t>(zz);
            Layer_Tally& T = layers[z];
            // The tallies outlive a pass, so the previous pass has to be cleared out first.
            T.sums.assign(nb, V3d());
            T.counts.assign(nb, 0);
            T.interface_sums.clear();
            T.interface_counts.clear();
            const int64_t W = widths[z], H = heights[z];
            for (const int64_t i : own[z]) {
                const int32_t d = bins[z][i];
                // Ids above n take no part in the nudging, neither here nor as a neighbour h
                // below.
                if (d < 1 || d > n) continue;
                const int64_t x = i % W, y = i / W;
                T.sums[d] += V3d(x, y, z);
                T.counts[d] += 1;
                // Looking right and down only counts a border between two pixels once. Pixel (4,
                // 7) of bin 3 beside (5, 7) of bin 2 adds the point (4.5, 7) to the entry {2, 3}.
                const int64_t nbr[2][2] = {{x + 1, y}, {x, y + 1}};
                for (const auto& q : nbr) {
                    if (q[0] >= W || q[1] >= H) continue;
                    const int32_t h = bins[z][q[1] * W + q[0]];
                    if (h == 0 || h == d || h > n) continue;
                    const Pair key{std::min(d, h), std::max(d, h)};
                    T.interface_sums[key] += V3d((x + q[0]) / 2.0, (y + q[1]) / 2.0, static_cast<double>(z));
                    T.interface_counts[key] += 1;
                }
            }
        }
        // Merging happens on one thread in layer order, so the sums do not depend on how the
        // layers were shared out.
        for (size_t z = 0; z < L; ++z) {
            Layer_Tally& T = layers[z];
            for (int32_t k = 1; k <= n && static_cast<size_t>(k) < T.counts.size(); ++k) {
                if (T.counts[k] <= 0) continue;
                counts[k] += T.counts[k];
                sums[k] += T.sums[k];
                first[k] = std::min(first[k], static_cast<int32_t>(z));
                last[k] = std::max(last[k], static_cast<int32_t>(z));
            }
            for (const auto& [key, c] : T.interface_counts) {
                isum[key] += T.interface_sums[key];
                icount[key] += c;
            }
        }
        std::vector<V3d> centroid(nb);
        for (int32_t k = 1; k <= n; ++k)
            if (counts[k] > 0) centroid[k] = sums[k] * (1.0 / counts[k]);
        std::map<Pair, V3d> icentroid;
        for (const auto& [key, c] : icount)
            if (c >= 1) icentroid[key] = isum[key] * (1.0 / c);
        // Lengths are printed in the first and in the last permitted pass. A run that settles
        // earlier leaves the loop before the second report.
        const bool report = p == 0 || p == limit - 1;
        if (p == 0) debug_out() << "BEFORE" << " NUDGE lengths:" << std::endl;
        else if (p == limit - 1) debug_out() << "AFTER" << " NUDGE lengths:" << std::endl;
        int64_t nudges = 0;
        for (size_t c = 0; c < chains.size(); ++c) {
            const auto& ch = chains[c];
            const size_t m = ch.size();
            std::vector<double> len(m, 0.0);
            // Looks up the mean border point of two bins in either order. It returns false and
            // leaves out untouched when they share no border within a layer.
            auto interface = [&](int32_t a, int32_t b, V3d& out) {
                const Pair key{std::min(a, b), std::max(a, b)};
                auto it = icount.find(key);
                if (it == icount.end() || it->second == 0) return false;
                out = icentroid[key];
                return true;
            };
            // The length of a bin runs from its border with the previous bin to its border with
            // the next. An end bin is measured from its centroid to its one border, which is half
            // of it, so it counts double. With pixels 0 to 9, 10 to 15 and 16 to 19 along x, the
            // borders lie at 9.5 and 15.5 and the lengths are 2 * 5 = 10, 6 and 2 * 2 = 4.
            V3d entry = centroid[ch[0]];
            for (size_t k = 0; k < m; ++k) {
                V3d exit = centroid[ch[k]];
                V3d shared;
                const bool has = k + 1 < m && interface(ch[k], ch[k + 1], shared);
                if (k + 1 < m && has) exit = shared;
                len[k] = (exit - entry).length() * ((k == 0 || k == m - 1) ? 2.0 : 1.0);
                // Without a shared border the next bin starts from its own centroid, just as this
                // one ended at its own.
                if (k + 1 < m) entry = has ? shared : centroid[ch[k + 1]];
            }
            if (report) {
                debug_out() << "  Chain " << c << ": [";
                for (double l : len) debug_out() << std::trunc(l * 10) / 10 << ", ";
                debug_out() << "]" << std::endl;
            }
            if (p == limit - 1 && c + 1 == chains.size()) continue;
            int best = -1;
            double best_diff = 0.0;
            for (size_t k = 0; k + 1 < m; ++k) {
                const int32_t a = ch[k], b = ch[k + 1];
                // Both bins must lie on a single layer, since moving a border within one layer
                // would not even out a bin that spans several.
                if (first[a] != last[a] || first[b] != last[b]) continue;
                const double d = std::fabs(len[k] - len[k + 1]);
                if (best == -1 || d > best_diff) {
                    best = static_cast<int>(k);
                    best_diff = d;
                }
            }
            // Lengths are in pixels, and a border moves by about one pixel at a time, so a
            // difference below 1 is left alone.
            if (best == -1 || best_diff < 1.0) continue;
            const int32_t a = ch[best], b = ch[best + 1];
            const int32_t donor = len[best + 1] > len[best] ? b : a;
            const int32_t receiver = donor == a ? b : a;
            // The border pixels are collected before any is repainted. Painting during the scan
            // would make fresh receiver pixels count as neighbours, and the change would run on
            // through the donor instead of staying one pixel deep.
            std::vector<V3i> boundary;
            for (int32_t z = std::max(0, first[donor]); z <= last[donor] && static_cast<size_t>(z) < L; ++z) {
                const int64_t W = widths[z], H = heights[z];
                for (const int64_t i : own[z]) {
                    if (bins[z][i] != donor) continue;
                    const int64_t x = i % W, y = i / W;
                    // Diagonal neighbours count as touching too.
                    bool touches = false;
                    for (int dy = -1; dy <= 1 && !touches; ++dy)
                        for (int dx = -1; dx <= 1 && !touches; ++dx) {
                            if (dx == 0 && dy == 0) continue;
                            const int64_t nx = x + dx, ny = y + dy;
                            if (nx < 0 || ny < 0 || nx >= W || ny >= H) continue;
                            if (bins[z][ny * W + nx] == receiver) touches = true;
                        }
                    if (touches) boundary.emplace_back(static_cast<int32_t>(x), static_cast<int32_t>(y), z);
                }
            }
            // The donor must keep more than 5 pixels. With 8 border pixels a donor of 14 gives
            // them up and keeps 6, while one of 13 is left as it is. The count from the start of
            // the pass still holds here, because no other chain contains this bin.
            if (boundary.empty() || !(counts[donor] > static_cast<int64_t>(boundary.size()) + 5)) continue;
            for (const V3i& q : boundary)
                bins[q.z][static_cast<size_t>(q.y) * world.electrode_maps[q.z]->width + q.x] = static_cast<uint16_t>(receiver);
            ++nudges;
        }
        total += nudges;
        // Without a change the next pass would measure the same lengths and find nothing to move
        // either.
        if (nudges == 0) break;
    }
    debug_out() << "Nudged " << total << " layers (Greedy Interface Method)." << std::endl;
    return n;
}

// B is A's neighbour in the bin graph or shares one with it. The graph is symmetric, so that
// is a look-up and a walk over the smaller of the two neighbour sets: a junction of many bins
// makes each of them a neighbour of all the others, and a search outwards from A would visit
// the neighbours of every one of those.
bool within_two_steps(const std::map<int32_t, std::set<int32_t>>& graph, int32_t A, int32_t B) {
    const auto a = graph.find(A), b = graph.find(B);
    // A bin that is not in the graph has no known neighbours and counts as far away, so its
    // contact leads to a weld.
    if (a == graph.end() || b == graph.end()) return false;
    if (a->second.count(B) != 0) return true;
    const auto& fewer = a->second.size() <= b->second.size() ? a->second : b->second;
    const auto& more = &fewer == &a->second ? b->second : a->second;
    for (const int32_t c : fewer)
        if (more.count(c) != 0) return true;
    return false;
}

}  // namespace

int32_t nudge_interfaces_greedy(Bin_Rasters& bins, const Junction_Table& table, const Cube_Overworld& world, int32_t v,
                                int32_t n, int32_t pass_limit) {
    // The thread team affects speed alone; the serial variant below moves the same pixels.
    return greedy(bins, table, world, v, n, pass_limit, true);
}

int32_t nudge_interfaces_greedy_serial(Bin_Rasters& bins, const Junction_Table& table, const Cube_Overworld& world,
                                       int32_t v, int32_t n, int32_t pass_limit) {
    return greedy(bins, table, world, v, n, pass_limit, false);
}

// ---------------------------------------------------------------------------------------------
// Welds

void force_bitmap_continuity(const Bin_Rasters& bins, Junction_Table& table, const Cube_Overworld& world, int32_t v) {
    // The rasters stay untouched and the junction table is changed. Contacts between differing
    // bins of v are gathered first; then, for each pair more than two steps apart in the graph,
    // one end of either bin is put on a common junction. Pairs are handled in ascending id order,
    // which fixes the outcome, as earlier welds influence later ones.
    debug_out() << "\n=== FINAL PASS: Forcing Bitmap Continuity ===" << std::endl;
    if (world.stackup.layers.empty()) return;
    int32_t m = 0;
    for (const auto& layer : bins)
        for (uint16_t b : layer) m = std::max<int32_t>(m, b);
    // Bins beyond the end of the table get rows with both ends free. This has to happen before the
    // welding, which indexes rows by bin id and holds references into them.
    if (static_cast<size_t>(m) >= table.size()) table.resize(static_cast<size_t>(m) + 1, {-1, -1});
    const auto centroids = bin_centroids(bins, world, v);
    std::map<Pair, std::pair<V3d, int32_t>> contacts;
    const size_t L = world.electrode_maps.size();
    for (size_t z = 0; z < L; ++z) {
        int64_t W = 0, H = 0;
        if (!scan_layer(world, bins, z, W, H)) continue;
        for (const int64_t i : Conductor_Rows::pixels(world, z, v, W, H)) {
            const int32_t A = bins[z][i];
            if (A == 0) continue;
            const int64_t x = i % W, y = i / W;
            // The 26 surrounding pixels count, including diagonals and the layers above and below.
            for (int dz = -1; dz <= 1; ++dz)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        if (dx == 0 && dy == 0 && dz == 0) continue;
                        const int64_t qz = static_cast<int64_t>(z) + dz;
                        size_t j = 0;
                        // The bounds test comes before the look-ups because qz is -1 below layer
                        // 0. It also supplies the pixel index j.
                        if (!inside(world, bins, x + dx, y + dy, qz, j)) continue;
                        if (!is_electrode(world, static_cast<size_t>(qz), j, v)) continue;
                        const int32_t B = bins[qz][j];
                        if (B == 0 || B == A) continue;
                        auto& c = contacts[{std::min(A, B), std::max(A, B)}];
                        // This is the midpoint of the two pixels: x = 4 with dx = 1 gives 4.5. A
                        // contact seen from both sides adds twice to sum and count alike, which
                        // leaves the mean unchanged.
                        c.first += V3d((2 * x + dx) / 2.0, (2 * y + dy) / 2.0, (2.0 * z + dz) / 2.0);
                        c.second += 1;
                    }
        }
    }
    auto graph = bin_graph_of(table);
    int32_t largest = 0;
    // New junctions are numbered upwards from here, so they cannot collide with an id in use by a
    // bin.
    for (size_t r = 1; r < table.size(); ++r) largest = std::max({largest, table[r].first, table[r].second});
    // The bins naming each junction, in id order, kept as the welds join junctions: a junction's
    // position is the mean of its bins' centroids summed in that order, and a weld changes the
    // positions of the junctions it joins only.
    auto members = junction_lists(table);
    // A bin with both ends on one junction would otherwise weigh twice in its mean.
    for (auto& [j, list] : members) list.erase(std::unique(list.begin(), list.end()), list.end());
    // Inserts in sorted position and skips a bin already listed, which keeps the list fit for the
    // set_union below.
    auto join = [&](int32_t j, int32_t bin) {
        auto& list = members[j];
        const auto at = std::lower_bound(list.begin(), list.end(), bin);
        if (at == list.end() || *at != bin) list.insert(at, bin);
    };
    // An entry is valid as long as the member list of its junction is unchanged, so the branches
    // that alter a list erase it.
    std::map<int32_t, V3d> cache;
    auto junction_position = [&](int32_t j) {
        auto it = cache.find(j);
        if (it != cache.end()) return it->second;
        V3d sum;
        int count = 0;
        const auto list = members.find(j);
        if (list != members.end())
            for (const int32_t r : list->second) {
                auto c = centroids.find(static_cast<uint16_t>(r));
                if (c == centroids.end()) continue;
                sum += c->second;
                ++count;
            }
        // A junction without known centroids is placed at the origin, and that stand-by value is
        // not cached.
        if (count == 0) return V3d();
        const V3d p = sum * (1.0 / count);
        cache[j] = p;
        return p;
    };
    int64_t welds = 0;
    for (const auto& [pair, contact] : contacts) {
        const auto [A, B] = pair;
        if (within_two_steps(graph, A, B)) continue;
        const V3d C = contact.first * (1.0 / contact.second);
        // Picks the end of the bin to weld: a free end first, otherwise the end whose junction
        // lies nearer to the mean contact point C. At equal distance the second end is taken. The
        // result is a reference into the table, so assigning to it rewires the bin.
        auto choose = [&](int32_t bin) -> int32_t& {
            auto& e = table[bin];
            if (e.first == -1) return e.first;
            if (e.second == -1) return e.second;
            const double dl = (junction_position(e.first) - C).length();
            const double dr = (junction_position(e.second) - C).length();
            return dl < dr ? e.first : e.second;
        };
        int32_t& sa = choose(A);
        int32_t& sb = choose(B);
        // The ids are copied because the renaming further down rewrites the slots that sa and sb
        // refer to.
        const int32_t a = sa, b = sb;
        if (a == -1 && b == -1) {
            ++largest;
            sa = largest;
            sb = largest;
            // The list starts out sorted, since the contact key has the smaller id first.
            members[largest] = {A, B};
        } else if (a == -1) {
            sa = b;
            join(b, A);
            cache.erase(b);
        } else if (b == -1) {
            sb = a;
            join(a, B);
            cache.erase(a);
        } else if (a != b) {
            // Two existing junctions become one: rows naming b are switched to a, and the member
            // lists are united. If bins 2 and 5 name a, and 5 and 9 name b, then a ends up with
            // {2, 5, 9}.
            auto& from = members[b];
            for (const int32_t r : from) {
                auto& e = table[static_cast<size_t>(r)];
                if (e.first == b) e.first = a;
                if (e.second == b) e.second = a;
            }
            if (table[0].first == b) table[0].first = a;
            if (table[0].second == b) table[0].second = a;
            auto& into = members[a];
            std::vector<int32_t> both;
            both.reserve(into.size() + from.size());
            std::set_union(into.begin(), into.end(), from.begin(), from.end(), std::back_inserter(both));
            into = std::move(both);
            // This has to wait until the union is built, as from refers to the list being erased.
            members.erase(b);
            cache.erase(a);
            cache.erase(b);
        }
        // Both directions are entered because within_two_steps relies on a symmetric graph. Later
        // pairs that are now close enough are then skipped.
        graph[A].insert(B);
        graph[B].insert(A);
        ++welds;
    }
    debug_out() << "Performed " << welds << " welds to enforce absolute bitmap continuity." << std::endl;
}
