// IO ports of the bin builder: anchoring each port to its copper, reporting what each of its
// position sources reads in the bin rasters, and repairing the bin each port claims.
#include <algorithm>
#include <deque>
#include <map>

#include "bin_builder.h"
#include "bin_builder_common.h"
#include "debug_output.h"
#include "floating_random_walk.h"

using namespace bins_detail;

namespace {

// The raw sample of port i as (column, row, layer).
V3i sample_position(const IO_Endpoint& e) {
    // Column and row keep their low 32 bits. The layer is truncated toward zero, so a position of
    // 2.7 reads layer 2.
    return V3i(static_cast<int32_t>(static_cast<uint64_t>(e.pixel_x) & 0xffffffffu),
               static_cast<int32_t>(static_cast<uint64_t>(e.pixel_y) & 0xffffffffu),
               static_cast<int32_t>(e.position.z));
}

// The layer must exist both among the world's maps and in the rasters. The sign is tested first,
// because -1 turned into size_t would be a huge number.
bool valid_layer(const Cube_Overworld& w, const Bin_Rasters& bins, int64_t z) {
    return z >= 0 && static_cast<size_t>(z) < w.electrode_maps.size() && static_cast<size_t>(z) < bins.size();
}

// Bin id at (x, y, z) when the layer is valid, its map exists, the pixel is inside the map and
// the index is inside the raster; otherwise 0. The electrode value is not looked at.
uint16_t read_bin(const Cube_Overworld& w, const Bin_Rasters& bins, int64_t x, int64_t y, int64_t z) {
    size_t j = 0;
    // The layer test has to come first, so that the pixel test is asked about a layer that both
    // containers hold.
    if (!valid_layer(w, bins, z) || !inside(w, bins, x, y, z, j)) return 0;
    return bins[z][j];
}

}  // namespace

// Builds one list of pixels per claimed port, taken from the pad if it has pixels and otherwise
// from a search around the sample or the average position. Order matters: io_repair_tool reads the
// front pixel of a list as the port's anchor. A list may stay empty, which that tool reports and
// skips.
std::vector<std::vector<V3i>> find_io_anchors(const Bin_Rasters& bins, const Cube_Overworld& world, int32_t v,
                                              const std::vector<int64_t>& current_io_bins,
                                              const Floating_Random_Walk& solver) {
    const size_t N = current_io_bins.size();
    debug_out() << "\n--- ANCHOR SEARCH (GEOMETRY AWARE) ---" << std::endl;
    debug_out() << "current_io_bins.size() " << N << std::endl;
    std::vector<std::vector<V3i>> anchors(N);
    bin_trace(4382);
    for (size_t i = 0; i < N; ++i) {
        if (i < solver.io_pads.size() && !solver.io_pads[i].pixels.empty()) {
            const auto& pts = solver.io_pads[i].pixels;
            debug_out() << "pad_points.size() " << pts.size() << std::endl;
            for (const V3i& p : pts) {
                size_t j = 0;
                // Pad pixels need only lie inside the raster. Their electrode and bin id are not
                // tested, so an anchor may sit on 0, a case that io_repair_tool handles with its
                // own search.
                if (!valid_layer(world, bins, p.z) || !inside(world, bins, p.x, p.y, p.z, j)) continue;
                anchors[i].push_back(p);
                if (anchors[i].size() >= 2001) break;
            }
            debug_out() << "IO " << i << ": Using explicit pad geometry (" << anchors[i].size() << " voxels)." << std::endl;
            // A port with pad pixels does not fall back to the sample, even when all of them lay
            // outside and its list is empty.
            continue;
        }
        bin_trace(4408);
        V3i s;
        if (i < solver.io_endpoints.size()) {
            s = sample_position(solver.io_endpoints[i]);
            debug_out() << "IO " << i << ": Using raw sample coordinate (" << s.x << "," << s.y << ")." << std::endl;
        } else {
            if (i < solver.io_average_positions.size()) {
                // The average is truncated to whole pixel and layer numbers before the search
                // starts from it.
                const V3d& a = solver.io_average_positions[i];
                s = V3i(static_cast<int32_t>(a.x), static_cast<int32_t>(a.y), static_cast<int32_t>(a.z));
            }
            debug_out() << "IO " << i << ": Warning - Fallback to computed average." << std::endl;
        }
        bin_trace(4431);
        // Square rings grow around the start, and in each ring the layers below, at and above it
        // are tried in that order. The front anchor therefore comes from the smallest ring with a
        // hit, and within that ring from the lowest layer.
        for (int r = 0; r <= 4; ++r) {
            for (int dz = -1; dz <= 1; ++dz)
                for (int dy = -r; dy <= r; ++dy) {
                    const bool full = std::abs(dy) == r;
                    // Visits the outline of the square and not its inside, so no pixel is listed
                    // twice. For r = 2 the rows dy = -2 and 2 take all five columns and the three
                    // rows between take two, which makes 16 pixels per layer.
                    for (int dx = -r; dx <= r; dx += full ? 1 : std::max(1, 2 * r)) {
                        const V3i c(s.x + dx, s.y + dy, s.z + dz);
                        size_t j = 0;
                        if (!valid_layer(world, bins, c.z) || !inside(world, bins, c.x, c.y, c.z, j)) continue;
                        // In contrast to pad pixels, a candidate must belong to electrode v and
                        // carry a bin.
                        if (!is_electrode(world, static_cast<size_t>(c.z), j, v) || bins[c.z][j] == 0) continue;
                        if (anchors[i].size() < 200) anchors[i].push_back(c);
                    }
                }
            // Tested after a whole ring. With copper on all three layers, r = 1 has gathered 27
            // pixels and r = 2 brings 75, so the search ends there; on a single layer r = 3
            // reaches 49 and the last ring is needed too.
            if (anchors[i].size() > 50) break;
        }
    }
    debug_out() << "--------------------------------------\n" << std::endl;
    return anchors;
}

// Prints what the average position, the sample and the pad of each claimed port read in the
// rasters. It changes neither the rasters nor the claims, so it can be run at any point between
// the repair steps.
void report_io_sources(const Bin_Rasters& bins, const Cube_Overworld& world, const Floating_Random_Walk& solver) {
    debug_out() << "\n==========================================" << std::endl;
    debug_out() << "        IO SOURCE DATA DIAGNOSTIC         " << std::endl;
    debug_out() << "==========================================" << std::endl;
    const auto& claims = solver.current_io_bins;
    // A layer without a map counts as having width 0.
    auto x_size = [&](int64_t z) -> int64_t {
        const electrode_map* m = map_of(world, static_cast<size_t>(z));
        return m ? m->width : 0;
    };
    for (size_t i = 0; i < claims.size(); ++i) {
        debug_out() << "IO " << i << ":" << std::endl;
        debug_out() << "  [Mapping] Claims Bin ID: " << static_cast<uint64_t>(claims[i]) << std::endl;
        if (i < solver.io_average_positions.size()) {
            const V3d& a = solver.io_average_positions[i];
            const int64_t x = static_cast<int64_t>(a.x), y = static_cast<int64_t>(a.y), z = static_cast<int64_t>(a.z);
            uint16_t g = 0;
            if (z >= 0 && static_cast<size_t>(z) < bins.size()) {
                const int64_t idx = y * x_size(z) + x;
                if (idx >= 0 && static_cast<size_t>(idx) < bins[z].size()) g = bins[z][idx];
            }
            debug_out() << "  [Avg Pos] (" << x << "," << y << "," << z << ") -> Grid ID: " << g
                        << (g == 0 ? " (VOID/DELETED)" : "") << std::endl;
        }
        if (i < solver.io_endpoints.size()) {
            const IO_Endpoint& e = solver.io_endpoints[i];
            const int64_t z = static_cast<int64_t>(e.position.z);
            const uint64_t x = static_cast<uint64_t>(e.pixel_x), y = static_cast<uint64_t>(e.pixel_y);
            uint16_t g = 0;
            if (z >= 0 && static_cast<size_t>(z) < bins.size()) {
                const electrode_map* m = map_of(world, static_cast<size_t>(z));
                // Converted to unsigned, a negative coordinate becomes huge and fails these tests.
                // Clamping the map's sizes at 0 keeps a negative size from turning into a huge
                // limit in the same way.
                if (m && x < static_cast<uint64_t>(std::max(0, m->width)) && y < static_cast<uint64_t>(std::max(0, m->height))) {
                    const uint64_t idx = y * static_cast<uint64_t>(m->width) + x;
                    if (idx < bins[z].size()) g = bins[z][idx];
                }
            }
            debug_out() << "  [Sample ] (" << x << "," << y << "," << z << ") -> Grid ID: " << g << std::endl;
        }
        if (i < solver.io_pads.size()) {
            const auto& pts = solver.io_pads[i].pixels;
            debug_out() << "  [Pad Pts] Checking " << pts.size() << " voxels..." << std::endl;
            // An ordered map, so the bins are printed by rising id.
            std::map<uint16_t, uint64_t> counts;
            for (const V3i& p : pts) {
                if (p.z < 0 || static_cast<size_t>(p.z) >= bins.size()) continue;
                const int64_t idx = static_cast<int64_t>(p.y) * x_size(p.z) + p.x;
                if (idx < 0 || static_cast<size_t>(idx) >= bins[p.z].size()) continue;
                if (bins[p.z][idx] != 0) ++counts[bins[p.z][idx]];
            }
            // A pad without any pixels, or with all of them outside the rasters, prints this line
            // too.
            if (counts.empty()) debug_out() << "      -> ALL POINTS ARE VOID (0)!" << std::endl;
            for (const auto& [b, c] : counts) debug_out() << "      -> Bin " << b << ": " << c << " voxels" << std::endl;
        }
        debug_out() << "------------------------------------------" << std::endl;
    }
}

// Settles a claim per port from three sources in falling priority: the commonest bin under the
// pad, the sample with a search around it, and the average position. Later sources are still read
// and printed when an earlier one has decided. The solver's claims are changed but the rasters are
// not.
void repair_io_bins(const Bin_Rasters& bins, const Cube_Overworld& world, Floating_Random_Walk& solver, int32_t v) {
    debug_out() << "\n==========================================" << std::endl;
    debug_out() << "      DEEP IO DIAGNOSTIC & REPAIR         " << std::endl;
    debug_out() << "==========================================" << std::endl;
    if (bins.empty()) {
        debug_out() << "  [CRITICAL] branched_idirbin is empty! Skipping diagnostic." << std::endl;
        return;
    }
    // Ports are counted from pads and endpoints, whichever has more. The claim list may grow, with
    // 0 for unset, but does not shrink, and claims beyond this count are left alone.
    const size_t M = std::max(solver.io_pads.size(), solver.io_endpoints.size());
    auto& claims = solver.current_io_bins;
    if (claims.size() < M) claims.resize(M, 0);
    for (size_t K = 0; K < M; ++K) {
        debug_out() << "IO Port " << K << ":" << std::endl;
        std::string source = "None";
        uint16_t b = 0;
        // Raster ids have 16 bits, so the claim is compared by its low 16 bits, and one that
        // already matches there is left as it stands.
        const uint16_t old = static_cast<uint16_t>(claims[K] & 0xffff);
        debug_out() << "  [1. Current Map] ID: " << old << (old != 0 ? " (Set)" : " (Invalid/Unset)") << std::endl;
        if (K >= solver.io_pads.size() || solver.io_pads[K].pixels.empty()) {
            debug_out() << "  [2. Pad Geom   ] No data." << std::endl;
        } else {
            std::map<uint16_t, uint64_t> counts;
            for (const V3i& p : solver.io_pads[K].pixels) {
                size_t j = 0;
                if (!valid_layer(world, bins, p.z) || !inside(world, bins, p.x, p.y, p.z, j)) continue;
                // Void pixels and pixels of other electrodes get no vote.
                if (!is_electrode(world, static_cast<size_t>(p.z), j, v) || bins[p.z][j] == 0) continue;
                ++counts[bins[p.z][j]];
            }
            uint64_t best_count = 0;
            for (const auto& [id, c] : counts)
                if (c > best_count) {
                    best_count = c;
                    b = id;
                }
            if (b != 0) {
                debug_out() << "  [2. Pad Geom   ] Found Bin " << b << " (" << best_count << " voxels)." << std::endl;
                source = "Pad Geometry";
            } else {
                debug_out() << "  [2. Pad Geom   ] All pad voxels are empty/void!" << std::endl;
            }
        }
        if (K >= solver.io_endpoints.size()) {
            debug_out() << "  [3. Raw Sample ] No data." << std::endl;
        } else {
            const V3i s = sample_position(solver.io_endpoints[K]);
            uint16_t a = read_bin(world, bins, s.x, s.y, s.z);
            debug_out() << "  [3. Raw Sample ] @(" << s.x << "," << s.y << "," << s.z << ") -> Bin " << a << std::endl;
            if (a == 0) {
                debug_out() << "      -> Searching radius for valid copper..." << std::flush;
                bool found = false;
                // The whole square is scanned again for each radius, but its inner pixels were
                // already turned down, so the first hit beyond r = 1 lies on the outline. The
                // distance printed is thus the larger of the column and row offsets. Layers count
                // for nothing in it: a hit straight above the sample is printed as 1. The found
                // flag sits in every loop condition so that one hit ends all four.
                for (int r = 1; r <= 10 && !found; ++r)
                    for (int dz = -1; dz <= 1 && !found; ++dz) {
                        const int64_t z = static_cast<int64_t>(s.z) + dz;
                        if (!valid_layer(world, bins, z)) continue;
                        for (int64_t y = s.y - r; y <= s.y + r && !found; ++y)
                            for (int64_t x = s.x - r; x <= s.x + r && !found; ++x) {
                                size_t j = 0;
                                if (!inside(world, bins, x, y, z, j) || bins[z][j] == 0) continue;
                                if (!is_electrode(world, static_cast<size_t>(z), j, v)) continue;
                                a = bins[z][j];
                                found = true;
                                debug_out() << " Found Bin " << a << " at dist " << r;
                            }
                    }
                if (!found) debug_out() << " Failed.";
                debug_out() << std::endl;
            }
            // The sample decides only when the pad gave no bin, although its search has run for
            // the printout either way.
            if (b == 0 && a != 0) {
                b = a;
                source = "Raw Sample";
            }
        }
        if (K < solver.io_average_positions.size()) {
            const V3d& p = solver.io_average_positions[K];
            const int64_t x = static_cast<int64_t>(p.x), y = static_cast<int64_t>(p.y), z = static_cast<int64_t>(p.z);
            // The average position is read at its one truncated pixel, with no search around it.
            const uint16_t c = read_bin(world, bins, x, y, z);
            debug_out() << "  [4. Avg Pos    ] @(" << x << "," << y << "," << z << ") -> Bin " << c << std::endl;
            if (b == 0 && c != 0) {
                b = c;
                source = "Avg Position";
            }
        }
        // With no bin from any source the old claim is kept, even if it is 0 or out of date.
        if (b == 0) {
            debug_out() << "  [CRITICAL FAILURE] Could not locate valid bin for IO " << K << " in any structure!" << std::endl;
        } else if (b != old) {
            debug_out() << "  [FIX] Replacing ID " << old << " with " << b << " (Source: " << source << ")" << std::endl;
            claims[K] = b;
        } else {
            debug_out() << "  [OK] Mapping matches " << source << "." << std::endl;
        }
        debug_out() << "------------------------------------------" << std::endl;
    }
}

// Works in three passes: print what lies under the front anchor of each port, bring the claims
// into line with the raster, then make sure that ports sharing a bin are joined through it. The
// order matters, because the sharing test groups ports by the corrected claims. The first pass
// changes nothing, the second changes claims, and the third changes both claims and rasters.
void io_repair_tool(Bin_Rasters& bins, const Cube_Overworld& world, const std::vector<std::vector<V3i>>& anchors,
                    std::vector<int64_t>& claims) {
    debug_out() << "\n==========================================" << std::endl;
    debug_out() << "       IO DIAGNOSTIC & REPAIR TOOL        " << std::endl;
    debug_out() << "==========================================" << std::endl;
    const size_t N = claims.size();
    // Positions outside the rasters read as 0, the same as void, so such an anchor is sent to the
    // recovery search.
    auto at = [&](const V3i& p) -> uint16_t {
        if (p.z < 0 || static_cast<size_t>(p.z) >= bins.size()) return 0;
        const electrode_map* m = map_of(world, static_cast<size_t>(p.z));
        const int64_t idx = static_cast<int64_t>(p.y) * (m ? m->width : 0) + p.x;
        return idx >= 0 && static_cast<size_t>(idx) < bins[p.z].size() ? bins[p.z][idx] : 0;
    };
    for (size_t i = 0; i < N; ++i) {
        debug_out() << "IO " << i << " (Target Bin " << claims[i] << "): ";
        if (i >= anchors.size() || anchors[i].empty()) {
            debug_out() << "NO ANCHORS FOUND!";
        } else {
            const V3i a = anchors[i].front();
            const uint16_t v = at(a);
            debug_out() << "Anchor @ (" << a.x << ", " << a.y << ", " << a.z << ") " << "--> Grid Value: " << v
                        << (v == 0 ? " [DELETED/VOID]" : (v == claims[i] ? " [MATCH]" : " [MISMATCH]"));
        }
        debug_out() << std::endl;
    }
    debug_out() << "------------------------------------------" << std::endl;
    bool changed = false;
    for (size_t i = 0; i < N && i < anchors.size(); ++i) {
        if (anchors[i].empty()) continue;
        const V3i a = anchors[i].front();
        const uint16_t g = at(a);
        if (g != 0 && g == claims[i]) continue;
        // Where anchor and claim disagree, the raster wins as long as it holds a bin.
        if (g != 0) {
            debug_out() << "[REMAP] IO " << i << " remapped: Bin " << claims[i] << " -> Bin " << g << " (Direct Grid Read)"
                        << std::endl;
            claims[i] = g;
            changed = true;
            continue;
        }
        debug_out() << "[RECOVERY] IO " << i << " sits on void (0). Searching for copper..." << std::endl;
        bool found = false;
        // Rings of up to 50 pixels around the anchor, visited along the outline. Starting at r = 1
        // keeps the step 2 * r above zero, without which the column loop would not advance.
        for (int r = 1; r <= 50 && !found; ++r)
            for (int dz = -1; dz <= 1 && !found; ++dz)
                for (int dy = -r; dy <= r && !found; ++dy) {
                    const bool full = std::abs(dy) == r;
                    for (int dx = -r; dx <= r && !found; dx += full ? 1 : 2 * r) {
                        size_t j = 0;
                        const V3i c(a.x + dx, a.y + dy, a.z + dz);
                        // Any bin will do here; the function is given no electrode number to test
                        // against.
                        if (!valid_layer(world, bins, c.z) || !inside(world, bins, c.x, c.y, c.z, j) || bins[c.z][j] == 0)
                            continue;
                        debug_out() << "   -> Snapped to Bin " << bins[c.z][j] << " at radius " << r << "px." << std::endl;
                        // The claim moves but the anchor stays on its void pixel, which the flood
                        // fills below have to allow for.
                        claims[i] = bins[c.z][j];
                        changed = true;
                        found = true;
                    }
                }
        if (!found) debug_out() << "   -> [FATAL] Could not find any copper for IO " << i << "!" << std::endl;
    }
    std::map<uint32_t, std::vector<int32_t>> groups;
    // Ports are added by rising number, so the first in a group is the lowest-numbered one, and it
    // is the one that keeps the shared bin.
    for (size_t i = 0; i < N; ++i) groups[static_cast<uint32_t>(claims[i] & 0xffffffff)].push_back(static_cast<int32_t>(i));
    int64_t next_id = 0;
    // New ids start one above the largest id found in any layer, so a split cannot merge with a
    // bin already drawn.
    for (const auto& layer : bins)
        for (uint16_t b : layer) next_id = std::max<int64_t>(next_id, b);
    next_id += 1;
    const size_t L = world.electrode_maps.size();
    static constexpr int six[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    for (const auto& [claim, ports] : groups) {
        if (ports.size() < 2) continue;
        debug_out() << "[CHECK] Bin " << static_cast<int32_t>(claim) << " shared by IOs: ";
        for (int32_t p : ports) debug_out() << p << " ";
        debug_out() << "-> Verifying connectivity..." << std::endl;
        const size_t first = static_cast<size_t>(ports[0]);
        // Without an anchor for the first port there is nowhere to start the fill, and the whole
        // group is left unsplit.
        if (first >= anchors.size() || anchors[first].empty()) continue;
        std::vector<std::vector<bool>> visited(L);
        // Sized like the rasters, so an index that is valid for a raster layer is valid here too.
        for (size_t z = 0; z < L && z < bins.size(); ++z) visited[z].assign(bins[z].size(), false);
        auto index_of = [&](const V3i& p, size_t& j) { return inside(world, bins, p.x, p.y, p.z, j); };
        const V3i start = anchors[first].front();
        size_t sj = 0;
        std::deque<V3i> queue{start};
        // An anchor on void is not marked but still starts the fill, so a piece of the bin that
        // touches it is found.
        if (index_of(start, sj) && bins[start.z][sj] == claim) visited[start.z][sj] = true;
        while (!queue.empty()) {
            const V3i p = queue.front();
            queue.pop_front();
            for (const auto& s : six) {
                const V3i q(p.x + s[0], p.y + s[1], p.z + s[2]);
                size_t j = 0;
                // Steps go through shared faces and not through corners, so two pieces that meet
                // at a corner count as separate. The index test comes first because the other two
                // tests read with j.
                if (!index_of(q, j) || visited[q.z][j] || bins[q.z][j] != claim) continue;
                // Marked when queued rather than when taken out, so that a pixel enters the queue
                // once.
                visited[q.z][j] = true;
                queue.push_back(q);
            }
        }
        for (size_t k = 1; k < ports.size(); ++k) {
            const size_t port = static_cast<size_t>(ports[k]);
            if (port >= anchors.size() || anchors[port].empty()) continue;
            const V3i a = anchors[port].front();
            size_t aj = 0;
            const bool known = index_of(a, aj);
            // The marks come from the first port's fill, so connected means joined to that port
            // through pixels of the shared bin.
            if (known && visited[a.z][aj]) {
                debug_out() << "   -> IO " << port << " is connected." << std::endl;
                continue;
            }
            const uint16_t id = checked_id(next_id);
            debug_out() << "   -> [SPLIT] IO " << port << " is disconnected. Assigning New Bin " << id << std::endl;
            // The anchor pixel takes the new id whatever it held, so the port ends up on its new
            // bin even if it sat on void.
            if (known) bins[a.z][aj] = id;
            std::deque<V3i> fill{a};
            while (!fill.empty()) {
                const V3i p = fill.front();
                fill.pop_front();
                for (const auto& s : six) {
                    const V3i q(p.x + s[0], p.y + s[1], p.z + s[2]);
                    size_t j = 0;
                    // Writing the new id doubles as the visited mark: a redrawn pixel no longer
                    // equals the claim and is not queued again. Only the piece reached from this
                    // anchor changes; the rest of the shared bin keeps its id.
                    if (!index_of(q, j) || bins[q.z][j] != claim) continue;
                    bins[q.z][j] = id;
                    fill.push_back(q);
                }
            }
            claims[port] = id;
            // Moves on so that the next port split off, in this group or a later one, gets an id
            // of its own.
            ++next_id;
            changed = true;
        }
    }
    // The flag does no more than print this line. The function returns nothing, so a caller sees
    // the outcome through the rasters and claims it passed in.
    if (changed) debug_out() << "!!! IO Issues Detected and Fixed. Exiting for verification. !!!" << std::endl;
}
