// The topology stages of the bin builder: via bins, relaxation, island filtering, checks,
// junction table, branch dissolving, topology rebuild, id compaction, verification and the
// long-bin split, and the pipeline that runs them in order.
#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <iomanip>
#include <limits>
#include <tuple>
#include <map>
#include <queue>
#include <set>

#include "bin_builder.h"
#include "bin_builder_common.h"
#include "debug_output.h"
#include "floating_random_walk.h"

using namespace bins_detail;

// ---------------------------------------------------------------------------------------------
// Via bins

int32_t assign_via_bins(Bin_Rasters& bins, const Cube_Overworld& world, int32_t v) {
    // Finds the highest bin id on the electrode's pixels, then gives each connected via patch one
    // fresh id above it. The returned boundary lets later stages tell the two kinds apart by a
    // plain comparison: if the highest id is 12, the first via patches become 13 and 14 and the
    // function returns 12.
    bin_trace(1407);
    const size_t L = world.electrode_maps.size();
    std::vector<bool> via(L, false);
    for (size_t z = 0; z < L; ++z) via[z] = z < world.stackup.layers.size() && world.stackup.layers[z].type == 0;
    bin_trace(1419);
    int64_t next = 0;
    // Starting at 0 means that an electrode whose pixels are all still unassigned gives next = 1
    // and a boundary of 0. With no electrode pixels at all, next stays 0 and the boundary is -1.
    for (size_t z = 0; z < L && z < bins.size(); ++z) {
        const electrode_map* m = map_of(world, z);
        if (!m) continue;
        const size_t n = std::min(m->values.size(), bins[z].size());
        for (const int64_t at : Conductor_Rows::pixels(world, z, v, m->width, m->height)) {
            const size_t i = static_cast<size_t>(at);
            if (i < n && bins[z][i] >= next) next = bins[z][i] + 1;
        }
    }
    bin_trace(1432);
    // The boundary is frozen here while next keeps climbing. In the loop below, an electrode pixel
    // whose id is above it has already been taken by a via bin, so the id itself serves as the
    // visited mark.
    const int64_t max_nonvia = next - 1;
    for (size_t z = 0; z < L && z < bins.size(); ++z) {
        if (!via[z]) continue;
        const electrode_map* m = map_of(world, z);
        if (!m) continue;
        const int64_t W = m->width, H = m->height;
        if (W <= 0 || H <= 0 || bins[z].size() < static_cast<size_t>(W * H) || m->values.size() < static_cast<size_t>(W * H))
            continue;
        for (const int64_t i : Conductor_Rows::pixels(world, z, v, W, H)) {
            if (bins[z][i] > max_nonvia) continue;
            const uint16_t id = checked_id(next);
            std::deque<int64_t> queue{i};
            while (!queue.empty()) {
                const int64_t p = queue.front();
                queue.pop_front();
                // Neighbours are queued on their bin id alone, and a pixel can be queued several
                // times before it is reached. This test on removal drops the repeats, which by
                // then carry a via id, and the pixels that do not belong to electrode v.
                if (!(bins[z][p] <= max_nonvia && m->values[p] == v)) continue;
                bins[z][p] = id;
                // The via id is also stamped on the same pixel one layer up and one layer down, so
                // the landing spots in the adjoining layers join the via bin and it touches the
                // bins around them. The linear index p is reused unchanged, which presumes that
                // neighbouring layers have the same width.
                for (int dz : {1, -1}) {
                    const int64_t k = static_cast<int64_t>(z) + dz;
                    if (k < 0 || static_cast<size_t>(k) >= bins.size() || static_cast<size_t>(p) >= bins[k].size()) continue;
                    // A pixel already owned by a via bin keeps its owner, so the first patch to
                    // reach a shared pixel wins. When the adjoining layer is itself a via layer,
                    // the outer scan later skips the pixels stamped here.
                    if (bins[k][p] <= max_nonvia) bins[k][p] = id;
                }
                const int64_t x = p % W, y = p / W;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        if (dx == 0 && dy == 0) continue;
                        const int64_t nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= W || ny >= H) continue;
                        const int64_t q = ny * W + nx;
                        if (bins[z][q] <= max_nonvia) queue.push_back(q);
                    }
            }
            ++next;
        }
    }
    bin_trace(1508);
    return static_cast<int32_t>(max_nonvia);
}

// ---------------------------------------------------------------------------------------------
// Centroid relaxation

void relax_bins_to_centroids(Bin_Rasters& bins, const Cube_Overworld& world, int32_t v, int32_t max_nonvia, int passes) {
    // Each pass moves a pixel to the neighbouring bin whose centroid is closer than that of its
    // own bin, which evens out the bin shapes. It can tear a bin into pieces, so the pipeline runs
    // filter_disjoint_islands straight afterwards.
    const size_t L = world.electrode_maps.size();
    if (L == 0 || passes <= 0) return;
    for (int pass = 0; pass < passes; ++pass) {
        // Centroids are taken once per pass and stay fixed while pixels change owner. The rasters
        // themselves are edited in place, so a pixel visited later in the pass already sees the
        // new ids of its neighbours.
        const std::map<uint16_t, V3d> centroids = bin_centroids(bins, world, v);
        for (size_t z = 0; z < L; ++z) {
            int64_t W = 0, H = 0;
            if (!scan_layer(world, bins, z, W, H)) continue;
            for (const int64_t i : Conductor_Rows::pixels(world, z, v, W, H)) {
                const uint16_t d = bins[z][i];
                // Unassigned pixels and via bins stay as they are; the same range test on the
                // neighbours below keeps pixels from moving into a via bin.
                if (d < 1 || d > max_nonvia) continue;
                const V3d pos(static_cast<double>(i % W), static_cast<double>(i / W), static_cast<double>(z));
                uint16_t best = d;
                auto own = centroids.find(d);
                double best_distance = 0.0;
                if (own != centroids.end()) {
                    const V3d diff = pos - own->second;
                    best_distance = V3d::dot(diff, diff);
                } else {
                    // A bin without a centroid entry counts as infinitely far away, so any
                    // eligible neighbour that has a centroid wins the pixel.
                    best_distance = std::numeric_limits<double>::infinity();
                }
                const int64_t x = i % W, y = i / W;
                for (int dz = -1; dz <= 1; ++dz)
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            if (dx == 0 && dy == 0 && dz == 0) continue;
                            size_t j = 0;
                            if (!inside(world, bins, x + dx, y + dy, static_cast<int64_t>(z) + dz, j)) continue;
                            const uint16_t h = bins[z + dz][j];
                            if (h < 1 || h > max_nonvia || h == d) continue;
                            auto c = centroids.find(h);
                            if (c == centroids.end()) continue;
                            const V3d diff = pos - c->second;
                            const double dist = V3d::dot(diff, diff);
                            // Squared distances are enough for the comparison. With its own
                            // centroid 4 pixels away (16) and a neighbour's 2 pixels away (4), the
                            // pixel changes owner. The strict test keeps the current owner on a
                            // tie, so equal distances do not make pixels flip back and forth.
                            if (dist < best_distance) {
                                best_distance = dist;
                                best = h;
                            }
                        }
                if (best != d) bins[z][i] = best;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Islands

namespace {

// The six face neighbours as x, y and layer steps. Pixels that meet only at a corner or an edge
// are not connected under this rule.
constexpr int kSix[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};

// One face-connected piece of a bin. The sum of the pixel positions divided by count gives its
// centre, and seed is the first pixel found, from which the piece can be flooded again.
struct Island {
    uint64_t count = 0;
    V3d sum;
    V3i seed;
};

// Islands of every bin id of the electrode, in scan order.
std::map<uint16_t, std::vector<Island>> find_islands(const Bin_Rasters& bins, const Cube_Overworld& world, int32_t v,
                                                     const std::function<void(uint16_t, const Island&,
                                                                              const std::vector<Island>&)>& on_island = {}) {
    // Floods from each electrode pixel not yet visited through face neighbours with the same id,
    // across layers as well as within one. An intact bin ends up with one entry in the table and a
    // split bin with several. Id 0 means unassigned and is left out.
    std::map<uint16_t, std::vector<Island>> table;
    const size_t L = world.electrode_maps.size();
    std::vector<std::vector<bool>> visited(L);
    for (size_t z = 0; z < L; ++z)
        if (z < bins.size()) visited[z].assign(bins[z].size(), false);
    for (size_t z = 0; z < L; ++z) {
        int64_t W = 0, H = 0;
        if (!scan_layer(world, bins, z, W, H)) continue;
        for (const int64_t i : Conductor_Rows::pixels(world, z, v, W, H)) {
            const uint16_t id = bins[z][i];
            if (visited[z][i] || id == 0) continue;
            visited[z][i] = true;
            Island isl;
            isl.count = 1;
            isl.seed = V3i(static_cast<int32_t>(i % W), static_cast<int32_t>(i / W), static_cast<int32_t>(z));
            isl.sum = V3d(isl.seed.x, isl.seed.y, isl.seed.z);
            std::deque<V3i> queue{isl.seed};
            while (!queue.empty()) {
                const V3i p = queue.front();
                queue.pop_front();
                for (const auto& s : kSix) {
                    size_t j = 0;
                    const int64_t nz = p.z + s[2];
                    if (!inside(world, bins, p.x + s[0], p.y + s[1], nz, j)) continue;
                    if (j >= visited[nz].size() || visited[nz][j] || bins[nz][j] != id) continue;
                    if (!is_electrode(world, static_cast<size_t>(nz), j, v)) continue;
                    // Marking on entry to the queue, not on removal, makes sure that a pixel
                    // reachable from several sides is queued and counted once.
                    visited[nz][j] = true;
                    const V3i q(p.x + s[0], p.y + s[1], static_cast<int32_t>(nz));
                    isl.count += 1;
                    isl.sum += V3d(q.x, q.y, q.z);
                    queue.push_back(q);
                }
            }
            // The callback runs before the island is stored, so the list it receives holds just
            // the earlier islands of this id. An empty list tells it that this is the first one;
            // check_disjoint_bins depends on that order.
            if (on_island) on_island(id, isl, table[id]);
            table[id].push_back(isl);
        }
    }
    return table;
}

}  // namespace

// Keeps the largest island of each bin and sets the pixels of the others to 0. Those holes are not
// filled here: in the pipeline dissolve_branch_bins later grows the surviving bins into unassigned
// pixels of the electrode.
void filter_disjoint_islands(Bin_Rasters& bins, const Cube_Overworld& world, int32_t v) {
    debug_out() << "Filtering disjoint islands..." << std::endl;
    auto table = find_islands(bins, world, v);
    uint64_t reset = 0;
    for (auto& [id, islands] : table) {
        if (islands.size() < 2) continue;
        // The sort is stable, so of two islands with equal counts the one found first in the scan
        // survives and the result is reproducible.
        std::stable_sort(islands.begin(), islands.end(), [](const Island& a, const Island& b) { return a.count > b.count; });
        for (size_t k = 1; k < islands.size(); ++k) {
            const V3i seed = islands[k].seed;
            size_t si = 0;
            if (!inside(world, bins, seed.x, seed.y, seed.z, si)) continue;
            bins[seed.z][si] = 0;
            std::deque<V3i> queue{seed};
            while (!queue.empty()) {
                const V3i p = queue.front();
                queue.pop_front();
                for (const auto& s : kSix) {
                    size_t j = 0;
                    const V3i q(p.x + s[0], p.y + s[1], p.z + s[2]);
                    // Writing 0 is also the visited mark of this flood: find_islands never reports
                    // id 0, so a cleared pixel no longer matches id and cannot be queued again.
                    // Because the islands are not connected by faces, the flood cannot run into
                    // the one that is kept.
                    if (!inside(world, bins, q.x, q.y, q.z, j) || bins[q.z][j] != id) continue;
                    bins[q.z][j] = 0;
                    queue.push_back(q);
                }
            }
            ++reset;
        }
    }
    debug_out() << "Cleaned up " << reset << " disconnected voxels." << std::endl;
}

// ---------------------------------------------------------------------------------------------
// Checks

namespace {

// Compares the centroids of each pair of bins that share a junction and prints the pairs further
// apart than the threshold. It neither changes data nor stops the build. The flag selects the full
// distance or the x-y distance alone, along with the wording of the messages.
void teleport_check(const Bin_Rasters& bins, const Junction_Table& table, const Cube_Overworld& world, int32_t v,
                    double threshold, bool three_d) {
    debug_out() << "\n=== VALIDATION: Checking for Teleportation > " << threshold << "px ===" << std::endl;
    const auto c = bin_centroids(bins, world, v);
    bool failed = false;
    for (const auto& [j, list] : junction_lists(table)) {
        for (size_t a = 0; a < list.size(); ++a)
            for (size_t b = a + 1; b < list.size(); ++b) {
                auto ca = c.find(static_cast<uint16_t>(list[a])), cb = c.find(static_cast<uint16_t>(list[b]));
                // A bin named in the table but without a centroid cannot be measured, so its pairs
                // are passed over.
                if (ca == c.end() || cb == c.end()) continue;
                const V3d d = ca->second - cb->second;
                const double dist = three_d ? d.length() : std::sqrt(d.x * d.x + d.y * d.y);
                // A distance exactly equal to the threshold passes.
                if (!(dist > threshold)) continue;
                failed = true;
                if (!three_d) {
                    debug_out() << "[TELEPORT FAIL] Junction " << j << " connects:" << std::endl;
                    debug_out() << "  Bin " << list[a] << " @ " << ca->second.x << "," << ca->second.y << std::endl;
                    debug_out() << "  Bin " << list[b] << " @ " << cb->second.x << "," << cb->second.y << std::endl;
                    debug_out() << "  Distance: " << dist << " pixels." << std::endl;
                } else {
                    debug_out() << "[TELEPORT DETECTED] Intersection " << j << " connects:" << std::endl;
                    debug_out() << "   Bin " << list[a] << " (Center: " << ca->second.x << ", " << ca->second.y << ", "
                                << ca->second.z << ")" << std::endl;
                    debug_out() << "   Bin " << list[b] << " (Center: " << cb->second.x << ", " << cb->second.y << ", "
                                << cb->second.z << ")" << std::endl;
                    debug_out() << "   Distance: " << dist << " pixels (Threshold: " << threshold << ")" << std::endl;
                }
            }
    }
    if (!three_d)
        debug_out() << (failed ? "!!! CRITICAL: Physical layout violations detected. Exiting. !!!"
                               : "Pass: No long-distance jumps found.")
                    << std::endl;
    else if (failed)
        debug_out() << "!!! FAIL: Teleportations detected in topology !!!" << std::endl;
    else
        debug_out() << "Pass: No intersections caused teleportation > " << threshold << "px." << std::endl;
}

}  // namespace

void check_junction_teleportation(const Bin_Rasters& bins, const Junction_Table& table, const Cube_Overworld& world,
                                  int32_t v, double threshold) {
    teleport_check(bins, table, world, v, threshold, false);
}

void check_intersection_teleportation(const Bin_Rasters& bins, const Junction_Table& table,
                                      const Cube_Overworld& world, int32_t v, double threshold) {
    teleport_check(bins, table, world, v, threshold, true);
}

// Returns how many bins fall into more than one island. The work happens in the callback given to
// find_islands, whose returned table is not needed here.
int check_disjoint_bins(const Bin_Rasters& bins, const Cube_Overworld& world, int32_t v) {
    debug_out() << "\n=== DIAGNOSTIC: CHECKING FOR DISJOINT BINS ===" << std::endl;
    int split = 0;
    find_islands(bins, world, v, [&](uint16_t id, const Island& B, const std::vector<Island>& before) {
        if (before.empty()) return;
        // The reference is the island found first, which need not be the largest.
        const Island& A = before.front();
        const V3d ca = A.sum * (1.0 / static_cast<double>(A.count)), cb = B.sum * (1.0 / static_cast<double>(B.count));
        // Counts the bin once, when its second island turns up. A bin with three islands prints
        // two reports, both against the first island, but adds 1 to the result.
        if (before.size() == 1) ++split;
        debug_out() << "[FAIL] Bin " << id << " is SPLIT!" << std::endl;
        debug_out() << "   Island A: Size " << A.count << " @ " << ca.x << "," << ca.y << std::endl;
        debug_out() << "   Island B: Size " << B.count << " @ " << cb.x << "," << cb.y << std::endl;
        debug_out() << "   Distance: " << (ca - cb).length() << " pixels." << std::endl;
    });
    debug_out() << (split > 0 ? "!!! CRITICAL TOPOLOGY ERROR: Disjoint bins detected !!!" : "Pass: No disjoint bins found.")
                << std::endl;
    return split;
}

void report_split_bins(const Bin_Rasters& bins, const Cube_Overworld& world, int32_t v, const std::string& tag) {
    // Nothing but a report: quiet mode skips the per-pixel search as well.
    if (!verbose_output()) return;
    std::map<uint16_t, std::vector<V3i>> positions;
    for (size_t z = 0; z < world.electrode_maps.size(); ++z) {
        int64_t W = 0, H = 0;
        if (!scan_layer(world, bins, z, W, H)) continue;
        for (const int64_t i : Conductor_Rows::pixels(world, z, v, W, H))
            if (bins[z][i] != 0)
                positions[bins[z][i]].emplace_back(static_cast<int32_t>(i % W), static_cast<int32_t>(i / W),
                                                   static_cast<int32_t>(z));
    }
    bool any = false;
    // Sets need an ordering, so a position is turned into a tuple; the layer comes first here,
    // unlike in Pixel_Key.
    auto key = [](const V3i& p) { return std::make_tuple(p.z, p.y, p.x); };
    for (const auto& [id, list] : positions) {
        std::set<std::tuple<int32_t, int32_t, int32_t>> members, reached;
        for (const V3i& p : list) members.insert(key(p));
        // A list exists only if a pixel was put into it, so front() is valid.
        std::deque<V3i> queue{list.front()};
        reached.insert(key(list.front()));
        V3d sum_a;
        uint64_t count_a = 0;
        while (!queue.empty()) {
            const V3i p = queue.front();
            queue.pop_front();
            sum_a += V3d(p.x, p.y, p.z);
            ++count_a;
            for (const auto& s : kSix) {
                const V3i q(p.x + s[0], p.y + s[1], p.z + s[2]);
                if (!members.count(key(q)) || reached.count(key(q))) continue;
                reached.insert(key(q));
                queue.push_back(q);
            }
        }
        // When the flood from the first pixel reaches the whole list, the bin is in one piece.
        // Past this line at least one pixel is unreached, so count_b cannot be zero in the
        // division below.
        if (count_a >= list.size()) continue;
        any = true;
        V3d sum_b;
        uint64_t count_b = 0;
        // Island B lumps together whatever the flood did not reach, so for a bin in three or more
        // pieces its size and centre describe the remainder as a whole.
        for (const V3i& p : list)
            if (!reached.count(key(p))) {
                sum_b += V3d(p.x, p.y, p.z);
                ++count_b;
            }
        const V3d ca = sum_a * (1.0 / count_a), cb = sum_b * (1.0 / count_b);
        debug_out() << "\n\n\n\n!!!!!!!!!!!!![DISJOINT DETECTED] [" << tag << "] Bin " << id << " is split!" << std::endl;
        debug_out() << "   Island A Size: " << count_a << " @ " << ca.x << "," << ca.y << std::endl;
        debug_out() << "   Island B Size: " << count_b << " @ " << cb.x << "," << cb.y << std::endl;
        debug_out() << "   Distance: " << (ca - cb).length() << " pixels." << std::endl;
    }
    if (!any) debug_out() << "\n\n\n\n\n!!!!!!!!!! " << tag << "\n\n\n\n\n" << std::flush;
}

// Throws Bin_Build_Error if a bin has a junction on either side but no pixel in the rasters. This
// is control flow and not just a report, so the pipeline calls it in quiet mode too.
void verify_bin_presence(const Bin_Rasters& bins, const Junction_Table& table, const std::string& tag) {
    debug_out() << "\n[DIAGNOSTIC] Verifying physical presence of all bins..." << tag << std::endl;
    // One counter for each possible 16-bit id, so a raster value cannot index past the end.
    std::vector<uint64_t> counts(65536, 0);
    for (const auto& layer : bins) for_each_bin_id(layer, [&](uint16_t b) { ++counts[b]; });
    uint64_t ghosts = 0;
    for (size_t i = 1; i < table.size(); ++i) {
        // An entry with both sides at -1 is an unused or unconnected id, such as a dissolved
        // branch bin, and may be without pixels.
        if (table[i].first == -1 && table[i].second == -1) continue;
        if (i < counts.size() && counts[i] > 0) continue;
        debug_out() << "CRITICAL FAILURE: Bin " << i << " is defined in topology but has 0 pixels!" << std::endl;
        debug_out() << "   -> Topology: [" << table[i].first << ", " << table[i].second << "]" << std::endl;
        ++ghosts;
    }
    if (ghosts > 0) {
        debug_out() << "!!! ABORTING: Found " << ghosts << " ghost segments (0 size) !!!" << std::endl;
        throw Bin_Build_Error("found " + std::to_string(ghosts) + " ghost bins without pixels (check " + tag + ")");
    }
    debug_out() << "[PASS] All defined segments have physical pixels." << std::endl;
}

// ---------------------------------------------------------------------------------------------
// Junction table

namespace {

// Disjoint sets over the indices 0 to n - 1, used to merge junction ids that turn out to be the
// same contact.
struct Union_Find {
    std::vector<int32_t> parent;
    explicit Union_Find(size_t n) : parent(n) {
        for (size_t i = 0; i < n; ++i) parent[i] = static_cast<int32_t>(i);
    }
    int32_t find(int32_t a) {
        int32_t r = a;
        while (parent[r] != r) r = parent[r];
        // A second walk points each element on the path straight at the root, which keeps later
        // lookups short.
        while (parent[a] != r) {
            const int32_t next = parent[a];
            parent[a] = r;
            a = next;
        }
        return r;
    }
    void unite(int32_t a, int32_t b) {
        const int32_t ra = find(a), rb = find(b);
        if (ra != rb) parent[ra] = rb;
    }
};

using Pixel_Key = std::tuple<uint16_t, uint16_t, uint16_t>;  // (x, y, layer)

}  // namespace

// Gives each pair of touching bins a raw junction id, merges the raw ids that meet in one contact
// patch of a bin, then writes up to two final ids per bin as left and right. For a chain of bins
// 1-2-3 the result is {1, -1}, {1, 2} and {2, -1}. Contact includes diagonals and neighbouring
// layers, so it is wider than in face_adjacency.
void build_junction_table(const Bin_Rasters& bins, Junction_Table& table, const Cube_Overworld& world, int32_t v,
                          int32_t max_bin_id) {
    const size_t L = world.electrode_maps.size();
    std::map<std::pair<uint16_t, uint16_t>, int32_t> junctions;
    std::vector<std::vector<Pixel_Key>> contacts(static_cast<size_t>(std::max(0, max_bin_id)) + 1);
    std::map<Pixel_Key, std::vector<int32_t>> pixel_junctions;
    int32_t next_raw = 1;
    for (size_t z = 0; z < L; ++z) {
        int64_t W = 0, H = 0;
        if (!scan_layer(world, bins, z, W, H)) continue;
        for (const int64_t i : Conductor_Rows::pixels(world, z, v, W, H)) {
            const uint16_t a = bins[z][i];
            if (a == 0) continue;
            const int64_t x = i % W, y = i / W;
            std::set<int32_t> ids;
            for (int dl = -1; dl <= 1; ++dl)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        if (dl == 0 && dy == 0 && dx == 0) continue;
                        const int64_t nz = static_cast<int64_t>(z) + dl;
                        size_t j = 0;
                        if (!inside(world, bins, x + dx, y + dy, nz, j)) continue;
                        if (!is_electrode(world, static_cast<size_t>(nz), j, v)) continue;
                        const uint16_t b = bins[nz][j];
                        if (b == 0 || b == a) continue;
                        // Ordering the pair gives both bins the same key, so the junction has one
                        // raw id whichever side the scan meets first.
                        const auto pair = std::make_pair(std::min(a, b), std::max(a, b));
                        auto it = junctions.find(pair);
                        if (it == junctions.end()) it = junctions.emplace(pair, next_raw++).first;
                        ids.insert(it->second);
                    }
            // Only pixels that touch another bin are recorded, so each list in pixel_junctions has
            // at least one entry. The merge step below reads element 0 without a check and depends
            // on this.
            if (!ids.empty() && a < contacts.size()) {
                const Pixel_Key k{static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(z)};
                contacts[a].push_back(k);
                pixel_junctions[k] = std::vector<int32_t>(ids.begin(), ids.end());
            }
        }
    }
    const int32_t n = next_raw;  // one above the last raw id (1 when none was given)
    Union_Find global(static_cast<size_t>(n) + 1);
    auto ids_of_bin = [&](int32_t b) {
        std::set<int32_t> T;
        for (const Pixel_Key& k : contacts[b])
            for (int32_t id : pixel_junctions[k]) T.insert(id);
        return T;
    };
    for (int32_t b = 1; b <= max_bin_id; ++b) {
        if (contacts[b].empty()) continue;
        const std::set<int32_t> Tset = ids_of_bin(b);
        // Two raw ids already fit the left and right slots. Merging starts at three: if bin 5
        // touches 6 and 7 at one end and 8 at the other, its raw ids 1 and 2 merge into one side
        // and 3 stays as the other.
        if (Tset.size() <= 2) continue;
        const std::vector<int32_t> T(Tset.begin(), Tset.end());
        std::map<int32_t, int32_t> local_index;
        for (size_t l = 0; l < T.size(); ++l) local_index[T[l]] = static_cast<int32_t>(l);
        // Connectivity is worked out per bin on small local indices, so each group stands for one
        // connected contact patch of this bin alone.
        Union_Find local(T.size() + 1);
        std::set<Pixel_Key> own(contacts[b].begin(), contacts[b].end());
        for (const Pixel_Key& P : contacts[b]) {
            const std::vector<int32_t>& V = pixel_junctions[P];
            const int32_t first = local_index[V[0]];
            for (size_t k = 1; k < V.size(); ++k) local.unite(first, local_index[V[k]]);
            const auto [px, py, pl] = P;
            for (int dl = -1; dl <= 1; ++dl)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        if (dl == 0 && dy == 0 && dx == 0) continue;
                        const int64_t qx = px + dx, qy = py + dy, ql = pl + dl;
                        if (qx < 0 || qy < 0 || ql < 0 || qx > 65535 || qy > 65535 || ql > 65535) continue;
                        const Pixel_Key Q{static_cast<uint16_t>(qx), static_cast<uint16_t>(qy), static_cast<uint16_t>(ql)};
                        if (!own.count(Q)) continue;
                        // Joining with the first id of the neighbouring pixel is enough, because
                        // that pixel's own ids are joined with each other when the loop reaches
                        // it.
                        local.unite(first, local_index[pixel_junctions[Q][0]]);
                    }
        }
        for (size_t l = 0; l < T.size(); ++l) {
            const int32_t r = local.find(static_cast<int32_t>(l));
            // Carries the local groups over to the shared set. Merges from different bins add up
            // here, so two raw ids can end up as one junction without meeting in any single bin.
            global.unite(T[l], T[r]);
        }
    }
    if (table.size() < static_cast<size_t>(std::max(0, max_bin_id)) + 1) table.resize(static_cast<size_t>(max_bin_id) + 1);
    // Entries from an earlier build are wiped, including those above max_bin_id, since the table
    // is enlarged when needed but not shrunk.
    for (auto& e : table) e = {-1, -1};
    int32_t counter = 1;
    std::map<int32_t, int32_t> final_ids;
    for (int32_t b = 1; b <= max_bin_id; ++b) {
        if (contacts[b].empty()) continue;
        std::set<int32_t> R;
        for (int32_t id : ids_of_bin(b)) {
            const int32_t root = global.find(id);
            auto it = final_ids.find(root);
            // Final ids are handed out on first use while walking the bins in ascending order, so
            // they run from 1 without gaps.
            if (it == final_ids.end()) it = final_ids.emplace(root, counter++).first;
            R.insert(it->second);
        }
        // R is sorted, so left gets the lower id. A third or later junction finds no slot and is
        // dropped from the entry; dissolve_branch_bins finds branches from the pixel adjacency and
        // not from this table.
        auto it = R.begin();
        table[b].first = *it;
        ++it;
        table[b].second = it != R.end() ? *it : -1;
    }
}

// ---------------------------------------------------------------------------------------------
// Face adjacency (x + 1, y + 1, layer + 1) of the electrode's bins up to `limit`.

namespace {

// Returns, for each bin id, the set of bins that share a pixel face with it. Looking only forward
// visits each face once, and inserting in both directions keeps the relation symmetric. Being
// sets, their sizes are the numbers of distinct neighbours.
std::vector<std::set<int32_t>> face_adjacency(const Bin_Rasters& bins, const Cube_Overworld& world, int32_t v,
                                              int32_t limit, size_t entries) {
    std::vector<std::set<int32_t>> adj(entries);
    for (size_t z = 0; z < world.electrode_maps.size() && z < bins.size(); ++z) {
        const electrode_map* m = map_of(world, z);
        if (!m || m->values.empty() || bins[z].empty()) continue;
        const int64_t W = m->width, H = m->height;
        for (const int64_t i : Conductor_Rows::pixels(world, z, v, W, H)) {
            if (static_cast<size_t>(i) >= bins[z].size()) break;
            const uint16_t u = bins[z][i];
            if (u < 1 || u > limit) continue;
            const int64_t x = i % W, y = i / W;
            const int64_t nb[3][3] = {{x + 1, y, 0}, {x, y + 1, 0}, {x, y, 1}};
            for (const auto& q : nb) {
                size_t j = 0;
                const int64_t nz = static_cast<int64_t>(z) + q[2];
                if (!inside(world, bins, q[0], q[1], nz, j)) continue;
                if (!is_electrode(world, static_cast<size_t>(nz), j, v)) continue;
                const uint16_t w = bins[nz][j];
                // Ids above the limit do not count as neighbours. With the limit at the non-via
                // boundary, a bin's links to via bins therefore do not make it a branch.
                if (w == 0 || w == u || w > limit) continue;
                if (u < adj.size()) adj[u].insert(w);
                if (w < adj.size()) adj[w].insert(u);
            }
        }
    }
    return adj;
}

uint16_t largest_id(const Bin_Rasters& bins) {
    uint16_t m = 0;
    for (const auto& layer : bins)
        for (uint16_t b : layer) m = std::max(m, b);
    return m;
}

}  // namespace

// Removes each non-via bin with three or more face neighbours, ties its neighbours together with
// one new junction and hands its pixels to the bins that remain. first_free must be above the
// junction ids in use, or the new junctions would merge with old ones. Returns the next unused
// junction id: two branches starting from 8 use 8 and 9 and give 10.
int32_t dissolve_branch_bins(Bin_Rasters& bins, Junction_Table& table, const Cube_Overworld& world, int32_t v,
                             int32_t max_nonvia, int32_t first_free) {
    const int32_t M = largest_id(bins);
    if (table.size() < static_cast<size_t>(M) + 1) table.resize(static_cast<size_t>(M) + 1, {-1, -1});
    const int32_t limit = std::min<int32_t>(max_nonvia, 65535);
    const auto adj = face_adjacency(bins, world, v, limit, static_cast<size_t>(M) + 1);
    std::vector<bool> branch(static_cast<size_t>(M) + 1, false);
    int32_t a = first_free;
    for (int32_t j = 1; j <= M; ++j) {
        if (j > max_nonvia || adj[j].size() < 3) continue;
        branch[j] = true;
        for (int32_t n : adj[j]) {
            // A neighbour with more than two neighbours is a branch itself and gets dissolved too,
            // so its entry is not rewired.
            if (adj[n].size() > 2) continue;
            // With at most two neighbours there is at most one besides j; m stays -1 if j is the
            // only one.
            int32_t m = -1;
            for (int32_t o : adj[n])
                if (o != j) m = o;
            // Finds t, the junction that n shares with its other neighbour, because that side must
            // survive. With n = {3, 5}, m = {5, 7} and a new junction 9, t is 5 on the right, so
            // the left side is replaced and n becomes {9, 5}.
            auto& e = table[n];
            int32_t t = -1;
            if (m != -1) {
                const auto& me = table[m];
                if (e.second != -1 && (e.second == me.first || e.second == me.second)) t = e.second;
                else if (e.first != -1 && (e.first == me.first || e.first == me.second)) t = e.first;
            }
            // The side shared with the other neighbour stays; the other side faces j. The right
            // side is looked at first, so a bin naming t on both sides faces j on its left.
            bool left;
            // Without a shared junction to protect, an empty left side is used first and otherwise
            // the right side is overwritten.
            if (t == -1) left = e.first == -1;
            else left = t == e.second;
            (left ? e.first : e.second) = a;
        }
        // Emptying the entry makes verify_bin_presence and the healing step pass over this id once
        // its pixels are gone.
        table[j] = {-1, -1};
        ++a;
    }
    struct Record {
        uint16_t x, y, z, bin;
        float distance;
    };
    // The standard priority queue puts the largest element on top, so the reversed comparison
    // brings out the shortest distance first.
    auto worse = [](const Record& p, const Record& q) { return p.distance > q.distance; };
    std::priority_queue<Record, std::vector<Record>, decltype(worse)> heap(worse);
    for (size_t z = 0; z < world.electrode_maps.size() && z < bins.size(); ++z) {
        const electrode_map* m = map_of(world, z);
        if (!m || m->values.empty() || bins[z].empty()) continue;
        const int64_t W = m->width;
        for (const int64_t at : Conductor_Rows::pixels(world, z, v, W, m->height)) {
            const size_t i = static_cast<size_t>(at);
            if (i >= bins[z].size()) break;
            if (bins[z][i] == 0) continue;
            // Pixels of dissolved bins become free, while other assigned pixels, via bins
            // included, start as growth sources at distance 0. Pixels that were already 0, such as
            // those cleared by filter_disjoint_islands, are free as well and get refilled by the
            // same growth.
            if (bins[z][i] < branch.size() && branch[bins[z][i]]) {
                bins[z][i] = 0;
                continue;
            }
            heap.push({static_cast<uint16_t>(i % W), static_cast<uint16_t>(i / W), static_cast<uint16_t>(z), bins[z][i], 0.0f});
        }
    }
    while (!heap.empty()) {
        const Record r = heap.top();
        heap.pop();
        const electrode_map* m = map_of(world, r.z);
        // Growth stays within one layer. A free pixel with no path in its own layer to a remaining
        // bin therefore keeps id 0.
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                if (dx == 0 && dy == 0) continue;
                const int64_t nx = r.x + dx, ny = r.y + dy;
                if (nx < 0 || ny < 0 || nx >= m->width || ny >= m->height) continue;
                const size_t j = static_cast<size_t>(ny * m->width + nx);
                if (j >= m->values.size() || j >= bins[r.z].size() || m->values[j] != v || bins[r.z][j] != 0) continue;
                // The pixel is claimed when it is queued, so it enters the heap once and the first
                // front to reach it keeps it. The non-zero id is what stops the other fronts.
                bins[r.z][j] = r.bin;
                // A diagonal step costs about the square root of 2, which keeps the fronts roughly
                // round instead of square.
                const float step = (dx != 0 && dy != 0) ? 1.414f : 1.0f;
                heap.push({static_cast<uint16_t>(nx), static_cast<uint16_t>(ny), r.z, r.bin, r.distance + step});
            }
    }
    return a;
}

namespace {

// Disjoint sets for junction ids that need not be dense: an id is added as its own root when first
// looked up, and -1 passes through as no junction.
struct Junction_Union_Map {
    std::map<int32_t, int32_t> parent;
    int32_t find(int32_t id) {
        if (id == -1) return -1;
        auto it = parent.find(id);
        if (it == parent.end()) {
            parent[id] = id;
            return id;
        }
        if (it->second == id) return id;
        const int32_t root = find(it->second);
        parent[id] = root;
        return root;
    }
};

}  // namespace

void rebuild_branched_topology(const Bin_Rasters& bins, Junction_Table& table, const Cube_Overworld& world, int32_t v,
                               int32_t max_bin_id) {
    // Adjacency has to be taken afresh because dissolving changed who touches whom. The range now
    // includes the via bins, and the table must have an entry for each id up to max_bin_id.
    const auto adj = face_adjacency(bins, world, v, max_bin_id, static_cast<size_t>(std::max(0, max_bin_id)) + 1);
    Junction_Union_Map uf;
    auto root = [&](int32_t x) { return x == -1 ? -1 : uf.find(x); };
    // Picks the side of j that should connect to k. A side whose junction is also held by another
    // neighbour is taken, so the other side is used. If that does not decide it, an empty side is
    // preferred, left before right, and with both filled the left one is used.
    auto facing_side = [&](int32_t j, int32_t k) -> bool {  // true: left
        const int32_t jl = root(table[j].first), jr = root(table[j].second);
        bool left_shared = false, right_shared = false;
        for (int32_t n : adj[j]) {
            if (n == k) continue;
            const int32_t nl = root(table[n].first), nr = root(table[n].second);
            if (jl != -1 && (jl == nl || jl == nr)) left_shared = true;
            if (jr != -1 && (jr == nl || jr == nr)) right_shared = true;
        }
        if (left_shared && !right_shared) return false;
        if (right_shared && !left_shared) return true;
        if (table[j].first == -1) return true;
        if (table[j].second == -1) return false;
        return true;
    };
    for (int32_t j = 1; j <= max_bin_id && static_cast<size_t>(j) < adj.size(); ++j) {
        for (int32_t k : adj[j]) {
            // Adjacency is symmetric, so handling k > j covers each pair once.
            if (k <= j) continue;
            const int32_t jl = root(table[j].first), jr = root(table[j].second);
            const int32_t kl = root(table[k].first), kr = root(table[k].second);
            // The pair already shares a junction. Roots are compared, not stored ids, because
            // earlier merges live in uf and are not yet written to the table.
            if ((jl != -1 && (jl == kl || jl == kr)) || (jr != -1 && (jr == kl || jr == kr))) continue;
            const bool jleft = facing_side(j, k);
            const bool kleft = facing_side(k, j);
            // These are references into the table, so the assignments below change the entries
            // directly and later pairs see them.
            int32_t& a = jleft ? table[j].first : table[j].second;
            int32_t& b = kleft ? table[k].first : table[k].second;
            if (a != -1 && b != -1) {
                const int32_t ra = uf.find(a), rb = uf.find(b);
                if (ra != rb) {
                    // The lower root always wins. Joining 4 and 7 makes 7 point to 4, and the
                    // result does not depend on which of the two belongs to j.
                    if (ra > rb) uf.parent[ra] = rb;
                    else uf.parent[rb] = ra;
                }
            } else if (a == -1 && b != -1) {
                a = b;
            } else if (a != -1 && b == -1) {
                b = a;
            }
        }
    }
    // Replaces each stored id by its root. Until this is done, two bins merged through uf could
    // still show different numbers for the same junction.
    for (auto& e : table) {
        if (e.first != -1) e.first = uf.find(e.first);
        if (e.second != -1) e.second = uf.find(e.second);
    }
}

// ---------------------------------------------------------------------------------------------
// Compaction and healing

namespace {

// Renumbers the bins that still have pixels to 1..n in ascending order and rebuilds the table to
// match. Returns the new number of the highest surviving id up to boundary: with ids 2, 5 and 9
// and a boundary of 5, they become 1, 2 and 3 and the result is 2. Without assigned pixels it
// returns 0 and changes nothing.
int32_t renumber(Bin_Rasters& bins, Junction_Table& table, const Cube_Overworld& world, int32_t v, int32_t boundary,
                 std::vector<int64_t>* io_bins, bool heal) {
    std::set<uint16_t> present;
    for (size_t z = 0; z < world.electrode_maps.size(); ++z) {
        int64_t W = 0, H = 0;
        if (!scan_layer(world, bins, z, W, H)) continue;
        for (const int64_t i : Conductor_Rows::pixels(world, z, v, W, H))
            if (bins[z][i] != 0) present.insert(bins[z][i]);
    }
    if (present.empty()) return 0;
    const size_t L = table.size();
    std::map<int32_t, int32_t> links;
    // Follows the links to the end. Links are made only between two different ends of such chains,
    // so they cannot form a loop.
    auto heal_root = [&](int32_t id) {
        if (id == -1) return -1;
        auto it = links.find(id);
        while (it != links.end()) {
            id = it->second;
            it = links.find(id);
        }
        return id;
    };
    if (heal)
        for (size_t j = 1; j < L; ++j) {
            if (j <= 65535 && present.count(static_cast<uint16_t>(j))) continue;
            const int32_t f = heal_root(table[j].first), g = heal_root(table[j].second);
            // A vanished bin leaves a gap between its two junctions, which is closed by treating
            // them as one. If missing bin 4 was {3, 7}, then 7 becomes 3 and a surviving neighbour
            // {7, 9} becomes {3, 9}.
            if (f != -1 && g != -1 && f != g) links[g] = f;
        }
    std::map<uint16_t, uint16_t> renum;
    int32_t result = 0;
    uint16_t next = 1;
    // The set is sorted, so the relative order of ids is kept. That is why one boundary value can
    // still separate the lower ids from the upper ones after renumbering.
    for (uint16_t id : present) {
        renum[id] = next;
        if (id <= boundary) result = next;
        ++next;
    }
    const size_t n = present.size();
    if (io_bins)
        for (int64_t& c : *io_bins) {
            // An entry of 0 stays 0. Otherwise the low 16 bits are looked up as a bin id, and an
            // entry whose bin has no pixels left becomes 0.
            if (c == 0) continue;
            auto it = renum.find(static_cast<uint16_t>(c & 0xffff));
            c = it != renum.end() ? it->second : 0;
        }
    for (size_t z = 0; z < world.electrode_maps.size(); ++z) {
        int64_t W = 0, H = 0;
        if (!scan_layer(world, bins, z, W, H)) continue;
        // This walk covers the same pixels as the one that filled present, so the lookup finds an
        // entry for each non-zero id.
        for (const int64_t i : Conductor_Rows::pixels(world, z, v, W, H))
            if (bins[z][i] != 0) bins[z][i] = renum[bins[z][i]];
    }
    Junction_Table fresh(n + 1, {-1, -1});
    for (const auto& [old_id, new_id] : renum) {
        // An id that was never in the old table keeps the empty entry {-1, -1}.
        if (old_id >= L) continue;
        fresh[new_id] = heal ? std::make_pair(heal_root(table[old_id].first), heal_root(table[old_id].second))
                             : table[old_id];
    }
    table = std::move(fresh);
    if (heal) {
        debug_out() << "Cleanup & Heal: Reduced bins from " << (L > 0 ? L - 1 : 0) << " to " << n
                    << ". Merged junctions to heal topology." << std::endl;
    } else {
        debug_out() << "ID Compaction: " << n << " active bins." << std::endl;
        debug_out() << "Boundary moved: " << boundary << " -> " << result << std::endl;
    }
    return result;
}

}  // namespace

int32_t compact_bin_ids(Bin_Rasters& bins, Junction_Table& table, const Cube_Overworld& world, int32_t v,
                        int32_t boundary) {
    // Without healing, the junctions of vanished bins are simply dropped. That fits its place
    // after dissolve_branch_bins, where the neighbours of a removed bin have already been tied
    // together. Ids held elsewhere, such as the solver's current_io_bins, are not translated.
    return renumber(bins, table, world, v, boundary, nullptr, false);
}

int32_t cleanup_and_heal_bins(Bin_Rasters& bins, Junction_Table& table, const Cube_Overworld& world, int32_t v,
                              int32_t boundary, std::vector<int64_t>& current_io_bins) {
    // Ids held in current_io_bins are rewritten in the caller's vector along with the rasters, so
    // they keep naming the same bins.
    return renumber(bins, table, world, v, boundary, &current_io_bins, true);
}

// ---------------------------------------------------------------------------------------------
// Topology verification

int verify_topology(const Bin_Rasters& bins, const Junction_Table& table, const Cube_Overworld& world, int32_t v,
                    const std::vector<int64_t>& current_io_bins, const std::string& label) {
    // Checks how the I/O bins are linked through the table and returns the number of pairs that
    // are far apart in the layout but only a few hops apart. With no I/O bin or a single one it
    // returns 0, as there is no pair to compare.
    debug_out() << "\n=== TOPOLOGY VERIFICATION [" << label << "] ===" << std::endl;
    const auto centroids = bin_centroids(bins, world, v);
    const auto graph = bin_graph_of(table);
    // Zero entries are left out, so the IO numbers printed below are positions in this filtered
    // list.
    std::vector<uint16_t> io;
    for (int64_t c : current_io_bins)
        if (c != 0) io.push_back(static_cast<uint16_t>(c & 0xffff));
    // Walks the graph breadth first, so depth is the smallest number of hops from the start. The
    // visitor ends the walk by returning true. A bin without an entry in the graph is visited but
    // not expanded.
    auto bfs = [&](uint16_t from, const std::function<bool(int32_t, int32_t)>& visit) {
        std::deque<std::pair<int32_t, int32_t>> queue{{from, 0}};
        std::set<int32_t> seen{from};
        while (!queue.empty()) {
            const auto [b, depth] = queue.front();
            queue.pop_front();
            if (visit(b, depth)) return;
            auto it = graph.find(b);
            if (it == graph.end()) continue;
            for (int32_t n : it->second)
                if (seen.insert(n).second) queue.emplace_back(n, depth + 1);
        }
    };
    int violations = 0;
    if (io.empty()) {
        debug_out() << "  [INFO] No Valid IOs found on this net." << std::endl;
    } else if (io.size() == 1) {
        debug_out() << "  [INFO] Single IO Detected (Antenna/Stub Mode)." << std::endl;
        int64_t segments = 0;
        double reach = 0.0;
        auto ci = centroids.find(io[0]);
        const V3d origin = ci != centroids.end() ? ci->second : V3d();
        bfs(io[0], [&](int32_t b, int32_t) {
            // The start bin counts as well, so a total of 1 means that nothing else was reached.
            ++segments;
            auto c = centroids.find(static_cast<uint16_t>(b));
            if (c != centroids.end()) reach = std::max(reach, (c->second - origin).length());
            return false;
        });
        debug_out() << "  IO 0 (" << io[0] << ") connectivity analysis:" << std::endl;
        debug_out() << "    -> Connected Segments: " << segments << std::endl;
        debug_out() << "    -> Physical Reach: " << static_cast<int64_t>(reach) << " pixels from IO." << std::endl;
        debug_out() << (segments == 1 ? "    -> [WARNING] Antenna is extremely short (1 segment). Check connectivity."
                                      : "    -> [OK] Valid single-ended topology found.")
                    << std::endl;
    } else {
        for (size_t p = 0; p < io.size(); ++p)
            for (size_t q = p + 1; q < io.size(); ++q) {
                const uint16_t X = io[p], Y = io[q];
                auto cx = centroids.find(X), cy = centroids.find(Y);
                // If either centroid is missing, the distance stays 0 and the pair cannot count as
                // a violation.
                double dist = 0.0;
                if (cx != centroids.end() && cy != centroids.end()) {
                    const V3d d = cx->second - cy->second;
                    dist = std::sqrt(d.x * d.x + d.y * d.y);
                }
                int32_t hops = -1;
                bfs(X, [&](int32_t b, int32_t depth) {
                    if (b == Y) {
                        hops = depth;
                        return true;
                    }
                    return false;
                });
                debug_out() << "  IO " << p << "(" << X << ") -> IO " << q << "(" << Y << "): ";
                if (hops == -1) {
                    debug_out() << "[DISCONNECTED] No path.";
                } else {
                    debug_out() << hops << " Hops, " << static_cast<int64_t>(dist) << "px Dist. ";
                    // Few hops over a long distance suggest a junction that skips the metal in
                    // between. Two I/O bins 80 pixels apart fail at 1 or 2 hops and pass at 3.
                    if (hops <= 2 && dist > 50.0) {
                        debug_out() << "[FAIL: TELEPORTATION]";
                        ++violations;
                    } else {
                        debug_out() << "[OK]";
                    }
                }
                debug_out() << std::endl;
            }
        if (violations > 0) debug_out() << "!!! TOPOLOGY VIOLATIONS DETECTED !!!" << std::endl;
    }
    debug_out() << "===============================================\n" << std::endl;
    return violations;
}

// ---------------------------------------------------------------------------------------------
// Long-bin split

std::vector<int32_t> hop_distances_in_bin(const std::vector<V3i>& pixels, const std::vector<int32_t>& starts,
                                          int32_t& largest) {
    // Measures the number of steps from the nearest start pixel to each pixel of the bin. Steps go
    // in four directions within a layer and do not cross layers. Five pixels in a row started at
    // the first give 0 to 4 and largest = 4; with no valid start, all values and largest are 0.
    constexpr int32_t kUnreached = 999999;
    std::vector<int32_t> count(pixels.size(), kUnreached);
    std::map<std::tuple<int32_t, int32_t, int32_t>, int32_t> index;
    for (size_t i = 0; i < pixels.size(); ++i) index[{pixels[i].x, pixels[i].y, pixels[i].z}] = static_cast<int32_t>(i);
    std::deque<int32_t> queue;
    for (int32_t s : starts)
        if (s >= 0 && static_cast<size_t>(s) < pixels.size()) {
            // A start listed twice does no harm: the second visit finds no neighbour it can
            // improve.
            count[s] = 0;
            queue.push_back(s);
        }
    largest = 0;
    static constexpr int steps[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    while (!queue.empty()) {
        const int32_t i = queue.front();
        queue.pop_front();
        largest = std::max(largest, count[i]);
        for (const auto& s : steps) {
            auto it = index.find({pixels[i].x + s[0], pixels[i].y + s[1], pixels[i].z});
            if (it == index.end()) continue;
            const int32_t j = it->second;
            // The placeholder is larger than ordinary step counts, so this one test covers both
            // unvisited pixels and shorter routes.
            if (count[j] > count[i] + 1) {
                count[j] = count[i] + 1;
                queue.push_back(j);
            }
        }
    }
    // Pixels that could not be reached, for example those in another layer, are given the largest
    // distance found. In split_long_bins they therefore fall on the far side when the cut is made
    // at half the distance.
    for (int32_t& c : count)
        if (c == kUnreached) c = largest;
    return count;
}

// Cuts long bins with ids up to boundary in two: one part keeps its id and the other gets a new
// one at the end of the table, with a new junction between them. Returns the highest bin id in the
// table, which is table.size() - 1 when nothing was cut.
int32_t split_long_bins(Bin_Rasters& bins, Junction_Table& table, const Cube_Overworld& world, int32_t boundary,
                        int32_t v) {
    std::map<int32_t, std::vector<V3i>> pixel_lists;
    for (size_t z = 0; z < world.electrode_maps.size() && z < bins.size(); ++z) {
        int64_t W = 0, H = 0;
        if (!scan_layer(world, bins, z, W, H)) continue;
        for (const int64_t i : Conductor_Rows::pixels(world, z, v, W, H)) {
            const uint16_t b = bins[z][i];
            if (b >= 1 && b <= boundary)
                pixel_lists[b].emplace_back(static_cast<int32_t>(i % W), static_cast<int32_t>(i / W),
                                            static_cast<int32_t>(z));
        }
    }
    // Neighbours are looked up in this snapshot throughout, so bins created during the loop do not
    // appear in it. The junctions at the outer ends of a cut bin are kept, which is why the
    // entries of its neighbours need no update.
    const auto lists = junction_lists(table);
    int64_t next_bin = static_cast<int64_t>(table.size());
    int32_t next_junction = 0;
    // New junctions start one above the highest in use, and at 1 if the table holds none.
    for (const auto& e : table) next_junction = std::max({next_junction, e.first, e.second});
    next_junction = std::max(1, next_junction + 1);
    // When several other bins share the junction, the last one listed stands for that side, and
    // contact pixels are counted against that bin alone.
    auto last_other = [&](int32_t junction, int32_t w) {
        if (junction == -1) return -1;
        auto it = lists.find(junction);
        if (it == lists.end()) return -1;
        int32_t found = -1;
        for (int32_t b : it->second)
            if (b != w) found = b;
        return found;
    };
    auto holds = [&](int32_t junction, int32_t bin) {
        if (junction == -1) return false;
        auto it = lists.find(junction);
        return it != lists.end() && std::find(it->second.begin(), it->second.end(), bin) != it->second.end();
    };
    for (const auto& [w, pixels] : pixel_lists) {
        if (static_cast<size_t>(w) >= table.size()) continue;
        const int32_t JL = table[w].first, JR = table[w].second;
        const int32_t NL = last_other(JL, w), NR = last_other(JR, w);
        std::vector<int32_t> CL, CR;
        // Collects the pixels that touch the chosen left and right neighbours, which are the
        // starting points for the distance search. A pixel can be listed more than once;
        // hop_distances_in_bin tolerates that.
        for (size_t a = 0; a < pixels.size(); ++a)
            for (const auto& s : kSix) {
                size_t j = 0;
                const V3i q(pixels[a].x + s[0], pixels[a].y + s[1], pixels[a].z + s[2]);
                if (!inside(world, bins, q.x, q.y, q.z, j)) continue;
                const int32_t id = bins[q.z][j];
                if (NL != -1 && id == NL) CL.push_back(static_cast<int32_t>(a));
                if (NR != -1 && id == NR) CR.push_back(static_cast<int32_t>(a));
            }
        const double n = static_cast<double>(pixels.size());
        // n / (m + 1) is the average number of pixels per step, roughly the width of the bin, so a
        // bin is long when its length exceeds 2.5 widths and 20 steps. With 120 pixels and m = 39
        // the width is 3 and 39 > 7.5 holds; with 500 pixels and m = 24 the width is 20 and 24 >
        // 50 does not.
        auto is_long = [&](int32_t m) { return m > 20 && m > 2.5 * n / (m + 1); };
        // A 1 marks pixels that stay in bin w and a 2 those that move to the new bin. near is the
        // neighbour next to the part that stays, far the one next to the part that moves.
        std::vector<int32_t> side(pixels.size(), 1);
        int32_t near = -1, far = -1;
        bool cut = false;
        // pixels captured by name: clang before 16 cannot capture a structured binding.
        auto one_sided = [&, &pixels = pixels](const std::vector<int32_t>& contacts, bool size_rule) {
            int32_t m = 0;
            const auto h = hop_distances_in_bin(pixels, contacts, m);
            if (m <= 20) return false;
            // The size rule also cuts wide bins: 500 pixels with m = 24 are not long, but they are
            // more than 400 pixels and over 20 steps, so they are split.
            if (!(is_long(m) || (size_rule && pixels.size() > 400))) return false;
            for (size_t i = 0; i < pixels.size(); ++i)
                if (h[i] > m / 2) side[i] = 2;
            return true;
        };
        if (NL == -1 && NR == -1) {
        } else if (NL == -1) {
            if (!CR.empty()) {
                cut = one_sided(CR, true);
                near = NR;
            }
        } else if (!CL.empty() && NR == -1) {
            cut = one_sided(CL, true);
            near = NL;
        } else if (NR != -1 && !CL.empty() && !CR.empty()) {
            int32_t m = 0, m2 = 0;
            const auto hl = hop_distances_in_bin(pixels, CL, m);
            const auto hr = hop_distances_in_bin(pixels, CR, m2);
            if (is_long(m)) {
                // With contacts at both ends, each pixel goes to the end it is closer to. Equal
                // distances stay with bin w, next to the left neighbour.
                for (size_t i = 0; i < pixels.size(); ++i)
                    if (hr[i] < hl[i]) side[i] = 2;
                cut = true;
            }
            near = NL;
            far = NR;
        } else if (NR != -1 && (CL.empty() != CR.empty())) {
            // Both neighbours are known, but only one of them is touched by pixels of this bin.
            // The distances start from that one, which becomes near, and the cut lies halfway. The
            // size rule does not apply here.
            const bool left = !CL.empty();
            int32_t m = 0;
            const auto h = hop_distances_in_bin(pixels, left ? CL : CR, m);
            if (is_long(m)) {
                for (size_t i = 0; i < pixels.size(); ++i)
                    if (h[i] > m / 2) side[i] = 2;
                cut = true;
            }
            near = left ? NL : NR;
            far = left ? NR : NL;
        }
        if (!cut) continue;
        const auto twos = std::count(side.begin(), side.end(), 2);
        // Both parts need at least one pixel; otherwise one of the two ids would stand in the
        // table without pixels.
        if (twos == 0 || twos == static_cast<long>(side.size())) continue;
        const int64_t k = next_bin;
        // The id is checked before the raster is written, because the rasters hold 16-bit values
        // while next_bin is wider.
        const uint16_t id = checked_id(k);
        if (table.size() <= static_cast<size_t>(k)) table.resize(static_cast<size_t>(k) + 1, {-1, -1});
        for (size_t i = 0; i < pixels.size(); ++i) {
            if (side[i] != 2) continue;
            const electrode_map* m = map_of(world, static_cast<size_t>(pixels[i].z));
            bins[pixels[i].z][static_cast<size_t>(pixels[i].y) * m->width + pixels[i].x] = id;
        }
        // Here o is to become the outer junction of the part that stays and t that of the part
        // that moves. Each is found by looking for the old junction that the near or far neighbour
        // also holds.
        int32_t o = -1, t = -1;
        for (int32_t J : {JL, JR})
            if (o == -1 && J != -1 && holds(J, near)) o = J;
        if (far != -1)
            for (int32_t J : {JL, JR})
                if (t == -1 && J != -1 && holds(J, far)) t = J;
        // If just one of them was found, the other takes the remaining side of the old entry,
        // which may be -1 at an open end.
        if (o != -1 && t == -1) t = o == JL ? JR : JL;
        else if (o == -1 && t != -1) o = t == JL ? JR : JL;
        const int32_t j = next_junction;
        // Bin 4 = {3, 6} with its left neighbour near, new bin 12 and new junction 9 becomes 4 =
        // {3, 9} and 12 = {9, 6}. If only the right neighbour of {-1, 6} exists, the result is {6,
        // 9} and {9, -1}, so left and right may swap places.
        table[w] = {o, j};
        table[k] = {j, t};
        ++next_bin;
        ++next_junction;
    }
    return static_cast<int32_t>(next_bin - 1);
}

// ---------------------------------------------------------------------------------------------
// Pipeline

int32_t massage_branched_idirbin_to_ensure_a_left_and_right_for_each_bin(Bin_Rasters& bins, Junction_Table& table,
                                                                        const Cube_Overworld& world, int32_t v,
                                                                        Floating_Random_Walk& solver) {
    // The checks and dumps between the stages only report; in quiet mode their pixel walks are
    // skipped too.
    const bool report = verbose_output();
    // Runs the stages in a fixed order, each on the rasters and table left by the one before.
    // Three numbers link them: c separates non-via from via bins, t is the first free junction and
    // Z is c after compaction. The return value is the highest bin id after the final renumbering
    // of the ids up to s.
    debug_out() << "src/cube_overworld_inductance 5529 massage_branched_idirbin_to_ensure_a_left_and_right_for_each_bin "
                << std::endl;
    const int32_t c = assign_via_bins(bins, world, v);
    bin_trace(5533);
    relax_bins_to_centroids(bins, world, v, c, 2);
    bin_trace(5537);
    filter_disjoint_islands(bins, world, v);
    bin_trace(5540);
    if (report) check_disjoint_bins(bins, world, v);
    bin_trace(5543);
    // Taken after the via stage, so the table built next also covers the via bins.
    const int32_t m = largest_id(bins);
    build_junction_table(bins, table, world, v, m);
    int32_t t = 0;
    // The first free junction must come from the finished table, because dissolve_branch_bins
    // numbers its new junctions upwards from it.
    for (const auto& e : table) t = std::max({t, e.first, e.second});
    t += 1;
    // Only bins up to c can be dissolved, while the rebuild runs over ids up to m. The rebuild has
    // to come second, since it reads the adjacency that the regrown pixels create.
    dissolve_branch_bins(bins, table, world, v, c, t);
    rebuild_branched_topology(bins, table, world, v, m);
    // Dissolved ids leave gaps, which compaction closes. From here on Z, not c, is the boundary
    // that matches the ids in the rasters.
    const int32_t Z = compact_bin_ids(bins, table, world, v, c);
    // A reference, so cleanup_and_heal_bins updates the solver's own list.
    std::vector<int64_t>& io = solver.current_io_bins;
    debug_out() << "before split" << std::endl;
    if (report) {
        verify_topology(bins, table, world, v, io, "before split");
        check_disjoint_bins(bins, world, v);
    }
    // The boundary Z keeps via bins out of the split. New bins are numbered from the end of the
    // table and so come after the via ids; the returned s covers both.
    const int32_t s = split_long_bins(bins, table, world, Z, v);
    debug_out() << "after split" << std::endl;
    if (report) {
        verify_topology(bins, table, world, v, io, "after split");
        check_disjoint_bins(bins, world, v);
    }
    bin_trace(5597);
    repair_io_bins(bins, world, solver, v);
    bin_trace(5600);
    if (report) verify_topology(bins, table, world, v, io, "A");
    const int32_t n = cleanup_and_heal_bins(bins, table, world, v, s, io);
    // Runs right after healing, which rebuilds the table from the ids that have pixels, and stops
    // the build if a connected bin is empty.
    verify_bin_presence(bins, table, "5613");
    if (report) verify_topology(bins, table, world, v, io, "B");
    debug_out() << "Fine-tuning bin boundaries..." << std::endl;
    nudge_interfaces_greedy(bins, table, world, v, n, 256);
    // Repeated after the boundary adjustment, so that a connected bin left without pixels there
    // ends the build with an error.
    verify_bin_presence(bins, table, "5631");
    repair_io_bins(bins, world, solver, v);
    if (report) {
        verify_topology(bins, table, world, v, io, "END");
        check_disjoint_bins(bins, world, v);
        // Two separate limits: 100 pixels in the x-y plane and 30 pixels with the layer coordinate
        // included. Both calls only print their findings.
        check_junction_teleportation(bins, table, world, v, 100.0);
        check_intersection_teleportation(bins, table, world, v, 30.0);
        debug_out() << "\n=== FINAL TOPOLOGY DUMP ===" << std::endl;
        debug_out() << "Bin ID | Left | Right" << std::endl;
        for (int32_t i = 1; i <= n && static_cast<size_t>(i) < table.size(); ++i)
            debug_out() << "Bin " << std::setw(3) << i << " | " << std::setw(3) << table[i].first << " | "
                        << std::setw(3) << table[i].second << std::endl;
        debug_out() << "===========================\n" << std::endl;
        verify_topology(bins, table, world, v, io, "END2");
    }
    force_bitmap_continuity(bins, table, world, v);
    if (report) check_disjoint_bins(bins, world, v);
    return n;
}
