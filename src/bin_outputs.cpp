// What the bin builder stores per bin (current direction, mean position, width), the bin
// tables of the solvers, debug images of the rasters and the grouping of named electrodes.
#include <algorithm>
#include <cmath>
#include <deque>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "bin_builder.h"
#include "bin_builder_common.h"
#include "debug_output.h"
#include "floating_random_walk.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

using namespace bins_detail;

// Gives a unit vector per bin id, pointing from the contacts at its first junction to those at its
// second. Bins without junctions or without a usable contact keep the zero vector, which
// measure_bin_widths treats as having no direction.
std::vector<V3d> compute_bin_directions(const Bin_Rasters& bins, const Junction_Table& table,
                                        const Cube_Overworld& world, int32_t v, int64_t last_normal_bin) {
    const size_t L = world.electrode_maps.size();
    if (L == 0) return {};
    // The largest id is taken over whole layers, other electrodes included, so the result can be
    // indexed with any bin id from the scanned rasters.
    uint16_t M = 0;
    for (size_t z = 0; z < L; ++z) {
        int64_t W = 0, H = 0;
        if (!scan_layer(world, bins, z, W, H)) continue;
        for (int64_t i = 0; i < W * H; ++i) M = std::max(M, bins[z][i]);
    }
    std::vector<V3d> result(static_cast<size_t>(M) + 1);
    std::map<uint16_t, std::pair<V3d, int32_t>> acc;
    // Keyed by bin and then by neighbour, this holds the sum and number of the contact points seen
    // from the pixels of the first bin.
    std::map<uint16_t, std::map<uint16_t, std::pair<V3d, int32_t>>> contact;
    // Bins holding pixels of a via layer carry the vertical current between metal layers.
    // The renumbering after the split counts them into `last_normal_bin`, so the id test
    // alone would give them the slant of their two contacts.
    std::set<uint16_t> via_bins;
    const auto& stack = world.stackup.layers;
    for (size_t z = 0; z < L; ++z) {
        int64_t W = 0, H = 0;
        if (!scan_layer(world, bins, z, W, H)) continue;
        for (const int64_t i : Conductor_Rows::pixels(world, z, v, W, H)) {
            const uint16_t b = bins[z][i];
            if (b == 0) continue;
            const int64_t x = i % W, y = i / W;
            const V3d p(x, y, z);
            acc[b].first += p;
            acc[b].second += 1;
            if (z < stack.size() && stack[z].type == 0) via_bins.insert(b);
            // The first two columns are absolute coordinates, while the third is an offset from z.
            // Diagonals are left out, so these contacts are faces shared by two pixels.
            const int64_t nb[6][3] = {{x + 1, y, 0}, {x - 1, y, 0}, {x, y + 1, 0}, {x, y - 1, 0}, {x, y, 1}, {x, y, -1}};
            for (const auto& q : nb) {
                size_t j = 0;
                const int64_t qz = static_cast<int64_t>(z) + q[2];
                if (!inside(world, bins, q[0], q[1], qz, j)) continue;
                const uint16_t h = bins[qz][j];
                if (h == 0 || h == b) continue;
                auto& c = contact[b][h];
                // The contact point is the midpoint of the two pixels, in pixel and layer units.
                c.first += (p + V3d(q[0], q[1], qz)) * 0.5;
                c.second += 1;
            }
        }
    }
    for (const auto& [b, a] : acc) {
        if (b >= table.size()) continue;
        const auto [l, r] = table[b];
        // With no junction at either end there is nothing to tell one side from the other.
        if (l == -1 && r == -1) continue;
        const V3d C = a.first * (1.0 / a.second);
        V3d PL, PR;
        int nl = 0, nr = 0;
        auto it = contact.find(b);
        if (it != contact.end())
            for (const auto& [H, c] : it->second) {
                if (c.second == 0) continue;
                const V3d P = c.first * (1.0 / c.second);
                const bool known = H < table.size();
                // The value -2 stands for a neighbour without a row; it equals neither a junction
                // id nor the -1 of a free end.
                const int32_t hl = known ? table[H].first : -2, hr = known ? table[H].second : -2;
                // A neighbour is put on the side whose junction it shares, with the first junction
                // tested first. A neighbour sharing both therefore counts for the first one. If
                // both ends of the bin name the same junction, the point goes to both sides and
                // cancels out in D.
                if (l != -1) {
                    int32_t shared = -1;
                    bool any = false;
                    if (known && (l == hl || l == hr)) {
                        shared = l;
                        any = true;
                    } else if (known && r != -1 && (r == hl || r == hr)) {
                        shared = r;
                        any = true;
                    }
                    if (any && shared == l) {
                        PL += P;
                        ++nl;
                    }
                    if (any && shared == r && r != -1) {
                        PR += P;
                        ++nr;
                    }
                } else if (known && r != -1 && (r == hr || r == hl)) {
                    PR += P;
                    ++nr;
                }
            }
        // A side without contacts is replaced by the centroid C. With contacts at x = 9.5 and x =
        // 19.5, D is 10 along x; with the left one alone and C at 14.5 it is 5, which gives the
        // same unit vector.
        V3d D;
        if (nr == 0) D = nl > 0 ? C - PL * (1.0 / nl) : V3d();
        else D = nl > 0 ? PR * (1.0 / nr) - PL * (1.0 / nl) : PR * (1.0 / nr) - C;
        // Below this length the direction would be rounding noise, and a zero length could not be
        // divided by.
        if (D.length() >= 0.0001) {
            // Via bins and ids above last_normal_bin are forced to a purely vertical direction, of
            // which D supplies the sign. A D.z of exactly 0 gives downwards.
            if (b > static_cast<uint16_t>(last_normal_bin) || via_bins.count(b)) result[b] = D.z > 0 ? V3d(0, 0, 1) : V3d(0, 0, -1);
            else result[b] = D * (1.0 / D.length());
        }
    }
    return result;
}

// Averages the pixels of each bin that a flood fill from the seeds reaches on electrode v. Parts
// of the electrode not connected to a seed do not contribute. The result is indexed by bin id and
// ends at the largest id reached, so it is empty if the fill finds nothing.
void compute_bin_positions(int32_t v, const Bin_Rasters& bins, const Cube_Overworld& world, uint64_t x_size,
                           uint64_t y_size, std::vector<double> heights, const std::vector<V3i>& seeds,
                           std::vector<V3d>& positions) {
    const int64_t layers = static_cast<int64_t>(bins.size());
    const int64_t X = static_cast<int64_t>(x_size), Y = static_cast<int64_t>(y_size);
    // Height of the middle of each layer, stacked from the bottom: heights 2 and 4 give 1 and 4. A
    // layer without a given height counts as 0 thick.
    std::vector<double> mid(bins.size(), 0.0);
    double below = 0.0;
    for (size_t k = 0; k < bins.size(); ++k) {
        const double h = k < heights.size() ? heights[k] : 0.0;
        mid[k] = below + 0.5 * h;
        below += h;
    }
    std::vector<std::vector<bool>> visited(bins.size(), std::vector<bool>(x_size * y_size, false));
    std::deque<V3i> queue;
    // Seeds outside the rasters are dropped. The others are queued without being marked or
    // counted; a seed enters the sums when a pixel found beside it looks back at it.
    for (const V3i& s : seeds)
        if (s.z >= 0 && s.z < layers && s.y >= 0 && s.y < Y && s.x >= 0 && s.x < X) queue.push_back(s);
    std::vector<V3d> sums;
    std::vector<uint64_t> counts;
    const double dpi = world.stackup.dpi;
    // Tests one pixel and, if it belongs to v and has a bin, queues and tallies it. The mark is
    // set before the tests, so a pixel is examined at most once and rejected ones are not looked
    // at again.
    auto look = [&](int64_t x, int64_t y, int64_t k) {
        if (k < 0 || k >= layers || x < 0 || x >= X || y < 0 || y >= Y) return;
        const size_t p = static_cast<size_t>(y * X + x);
        if (visited[k][p]) return;
        visited[k][p] = true;
        const electrode_map* m = map_of(world, static_cast<size_t>(k));
        // The map and the raster share the index p, so a map of another size is refused instead of
        // being read at the wrong pixel.
        if (!m || m->values.size() != x_size * y_size || m->values[p] != v || p >= bins[k].size()) return;
        const uint16_t b = bins[k][p];
        if (b == 0) return;
        queue.emplace_back(static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(k));
        if (b >= sums.size()) {
            sums.resize(static_cast<size_t>(b) + 1);
            counts.resize(static_cast<size_t>(b) + 1, 0);
        }
        // Pixel coordinates are divided by the dpi, while z comes from the layer heights, so both
        // have to be in the same length unit for the position to make sense.
        sums[b] += V3d(x / dpi, y / dpi, mid[k]);
        counts[b] += 1;
    };
    while (!queue.empty()) {
        const V3i p = queue.front();
        queue.pop_front();
        // The fill spreads to eight neighbours within the layer but only straight up and down
        // between layers.
        look(p.x, p.y, p.z - 1);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (dx != 0 || dy != 0) look(p.x + dx, p.y + dy, p.z);
        look(p.x, p.y, p.z + 1);
    }
    positions.assign(sums.size(), V3d());
    // An id without a counted pixel keeps (0, 0, 0): a mean over no pixels has no value.
    for (size_t b = 0; b < sums.size(); ++b)
        if (counts[b] > 0) positions[b] = sums[b] * (1.0 / static_cast<double>(counts[b]));
}

// The width of a bin is the mean length of the runs of its own pixels across the current
// direction, one run per pixel, divided by the dpi. The directions in solver.inductance.Idir must
// be ready beforehand. The codes supply layer and pixel limits here; their values are not read.
// The widths replace solver.wire_path_widths, indexed by bin id.
void measure_bin_widths(const Bin_Rasters& bins, const Direction_Rasters& codes, const Cube_Overworld& world,
                        Floating_Random_Walk& solver, int32_t& axis_counter) {
    // Electrode maps hold the solver index plus 2, the same offset that copy_bin_lists uses.
    const int32_t v = solver.electrode_index + 2;
    report_split_bins(bins, world, v, "pre2");
    const std::vector<V3d>& Idir = solver.inductance.Idir;
    debug_out() << "[DEBUG] Starting Width Calculation Loop..." << std::endl;
    debug_out() << "[DEBUG] rw.inductance.Idir.size(): " << Idir.size() << std::endl;
    std::vector<double> width_per_bin;
    std::vector<uint64_t> average, vertical;
    // Keeps the three arrays at equal length, so one index is valid in all of them.
    auto grow = [&](size_t b) {
        if (b < width_per_bin.size()) return;
        width_per_bin.resize(b + 1, 0.0);
        average.resize(b + 1, 0);
        vertical.resize(b + 1, 0);
    };
    // Only v's pixels count, and they lie in its rows: the scan visits those, in raster order, so
    // that the direction-less bins take their axes in the same turn.
    const Conductor_Rows rows(world, v);
    for (size_t z = 0; z < codes.size(); ++z) {
        debug_out() << "[DEBUG] Processing Layer Z=" << z << " / " << codes.size() << std::endl;
        const electrode_map* m = map_of(world, z);
        if (!m || z >= bins.size()) continue;
        const int64_t W = m->width, H = m->height;
        for (const int64_t at : Conductor_Rows::pixels(world, z, v, W, H)) {
            const size_t i = static_cast<size_t>(at);
            if (i >= codes[z].size() || i >= bins[z].size()) continue;
            const uint16_t b = bins[z][i];
            if (b == 0) continue;
            // A bin without an entry cannot be measured, so the build stops here instead of
            // reading past the end.
            if (b >= Idir.size()) {
                debug_out() << "\n[CRITICAL FAILURE] Bin ID " << b << " exceeds rw.inductance.Idir size (" << Idir.size()
                            << ")!" << " @ Z=" << z << " I=" << i << std::endl;
                debug_out() << "This causes a crash when reading direction." << std::endl;
                throw Bin_Build_Error("bin id " + std::to_string(b) + " has no current direction");
            }
            const V3d d = V3d::normalized(Idir[b]);
            // A mostly vertical current has no cross direction within the layer, so the pixels are
            // counted instead. The direction (0.6, 0, 0.8) qualifies, as 0.8 exceeds 0.6.
            if (std::fabs(d.z) > std::fabs(d.x) + std::fabs(d.y)) {
                debug_out() << "dir.x " << d.x << " y " << d.y << " z " << d.z << " bin " << b << std::endl;
                grow(b);
                vertical[b] += 1;
                continue;
            }
            int sx = 0, sy = 0;
            if (d.x == 0 && d.y == 0 && d.z == 0) {
                // A bin without direction is measured along x and y in turn, pixel by pixel, which
                // averages the two. Opposite signs give the same run, since it is followed both
                // ways. The counter belongs to the caller and carries on between calls.
                ++axis_counter;
                // The double modulo keeps a negative counter in range: -1 becomes 3.
                switch (((axis_counter % 4) + 4) % 4) {
                    case 1: sx = 1; break;
                    case 2: sy = 1; break;
                    case 3: sx = -1; break;
                    default: sy = -1; break;
                }
            } else {
                // This is the direction turned by 90 degrees and rounded to one of eight steps.
                // Current along (1, 0) gives the step (0, -1), and (0.7, 0.7) gives (1, -1).
                // Components up to 0.01 count as zero, so slight slants do not turn a straight
                // step into a diagonal one.
                sx = d.y > 0.01 ? 1 : (d.y < -0.01 ? -1 : 0);
                sy = d.x < -0.01 ? 1 : (d.x > 0.01 ? -1 : 0);
            }
            // Length of one step in pixels: 1 along an axis, about 1.41 on a diagonal.
            const double s = std::sqrt(static_cast<double>(std::abs(sx) + std::abs(sy)));
            const int64_t col = static_cast<int64_t>(i) % W, row = static_cast<int64_t>(i) / W;
            // The pixel itself counts as one step, then both directions add theirs up to the edge
            // of the bin. Three pixels in a row give 3, three on a diagonal about 4.24.
            double run = s;
            if (sx != 0 || sy != 0)
                for (int dir : {1, -1}) {
                    int64_t cx = col + dir * sx, cy = row + dir * sy;
                    while (cx >= 0 && cy >= 0 && cx < W && cy < H) {
                        const size_t j = static_cast<size_t>(cy * W + cx);
                        if (j >= m->values.size() || j >= bins[z].size() || m->values[j] != v || bins[z][j] != b) break;
                        run += s;
                        cx += dir * sx;
                        cy += dir * sy;
                    }
                }
            grow(b);
            width_per_bin[b] += run;
            average[b] += 1;
        }
    }
    debug_out() << "[DEBUG] Finished Loop Successfully." << std::endl;
    report_split_bins(bins, world, v, "post");
    const double dpi = world.stackup.dpi;
    std::vector<double>& width = solver.wire_path_widths;
    // A bin has one direction and so collects either runs or vertical pixels, not both. A straight
    // strip 3 pixels wide has a mean run of 3, which at 100 dpi makes 0.03. Ids without pixels
    // keep width 0.
    width.assign(width_per_bin.size(), 0.0);
    for (size_t j = 0; j < width.size(); ++j) {
        if (average[j] != 0) width[j] = width_per_bin[j] / static_cast<double>(average[j]) / dpi;
        if (vertical[j] != 0) width[j] += static_cast<double>(vertical[j]) / dpi;
        debug_out() << j << " width " << width[j] << " width_per_bin[i] " << width_per_bin[j] << " average[i] "
                    << average[j] << std::endl;
    }
}

// ---------------------------------------------------------------------------------------------
// Solver services

void Floating_Random_Walk::copy_bin_lists(Bin_Tables& record, const std::vector<Floating_Random_Walk>& solvers) {
    // Shapes the tables without copying bin values: solver s owns slot s + 2, and slots 0 and 1
    // keep their single zero. A solver without wire path ends keeps the single zero too.
    record.count = 0;
    const size_t n = solvers.size() + 2;
    record.first.assign(n, std::vector<double>{0.0});
    record.second.assign(n, std::vector<double>{0.0});
    record.third.assign(n, std::vector<std::vector<double>>{std::vector<double>{0.0}});
    for (size_t s = 0; s < solvers.size(); ++s) {
        const size_t entries = solvers[s].wire_path_end_ids.size();
        if (entries == 0) continue;
        record.first[s + 2].resize(entries, 0.0);
        record.second[s + 2].resize(entries, 0.0);
        // The resize appends rows of 20 zeros, but the row already present stays at its one value.
        record.third[s + 2].resize(entries, std::vector<double>(20, 0.0));
    }
}

// Records the bin id under the pixel of each endpoint. The entry stays 0 when there is no world,
// no map on that layer or no table value at that pixel.
void Floating_Random_Walk::dump_idir_bins() {
    idir_bins.assign(io_endpoints.size(), 0);
    if (world == nullptr) return;
    const auto& tables = world->electrode_bin_tables;
    // The layer must have a map, because its width is read before the table is checked; the caller
    // below tests for that first.
    auto bin_at = [&](size_t layer, int64_t x, int64_t y) -> uint64_t {
        const electrode_map* m = world->electrode_maps[layer].get();
        const int64_t i = x + y * m->width;
        if (layer >= tables.size() || i < 0 || static_cast<size_t>(i) >= tables[layer].size()) return 0;
        return static_cast<uint16_t>(tables[layer][static_cast<size_t>(i)]);
    };
    for (size_t k = 0; k < io_endpoints.size(); ++k) {
        const IO_Endpoint& e = io_endpoints[k];
        const int64_t l = static_cast<int64_t>(e.position.z);
        if (l < 0 || static_cast<size_t>(l) >= world->electrode_maps.size() || !world->electrode_maps[l]) continue;
        const electrode_map* m = world->electrode_maps[l].get();
        const int64_t x = e.pixel_x, y = e.pixel_y;
        idir_bins[k] = bin_at(static_cast<size_t>(l), x, y);
        debug_out() << "l " << l << " x " << x << " y " << y << " i " << k << " idirbin " << idir_bins[k] << std::endl;
        // The 20 pixels along the row, and then along the column, are printed for inspection and
        // do not affect idir_bins.
        for (int64_t cx = x - 10; cx < x + 10; ++cx)
            if (cx >= 0 && cx < m->width && y >= 0 && y < m->height)
                debug_out() << " idirbin " << bin_at(static_cast<size_t>(l), cx, y) << std::endl;
        for (int64_t cy = y - 10; cy < y + 10; ++cy)
            if (cy >= 0 && cy < m->height && x >= 0 && x < m->width)
                debug_out() << " idirbin " << bin_at(static_cast<size_t>(l), x, cy) << std::endl;
    }
}

// ---------------------------------------------------------------------------------------------
// Debug images

namespace {

// Writes one RGB image per raster, with colour turning a raster value into three bytes. Pixels
// beyond the end of the raster stay black.
template <class Raster, class Colour>
void save_images(const std::vector<Raster>& rasters, int width, int height, const std::string& name, Colour colour) {
    int number = 0;
    for (const Raster& r : rasters) {
        if (r.size() < 2) continue;
        // Rasters of fewer than two values are skipped without using up a number, so file numbers
        // can lag behind layers: sizes 0, 100 and 100 give images 1 and 2.
        ++number;
        const size_t n = static_cast<size_t>(std::max(0, width)) * static_cast<size_t>(std::max(0, height));
        std::vector<uint8_t> image(n * 3, 0);
        // A raster of another size fills what fits.
        for (size_t k = 0; k < std::min(n, r.size()); ++k) colour(r[k], &image[3 * k]);
        const std::string path = "im/" + std::to_string(number) + name + ".png";
        std::cout << "Saving to: " << path << std::endl;
        if (n > 0) stbi_write_png(path.c_str(), width, height, 3, image.data(), width * 3);
    }
}

}  // namespace

void save_idir_code_images(const Direction_Rasters& rasters, int width, int height, const std::string& name, bool grey) {
    save_images(rasters, width, height, name, [grey](uint8_t c, uint8_t* px) {
        if (grey) px[0] = px[1] = px[2] = c;
        else direction_code_to_rgb(c, px[0], px[1], px[2]);
    });
}

void save_walk_time_images(const Walk_Time_Map& rasters, int width, int height, const std::string& name) {
    save_images(rasters, width, height, name, [](double t, uint8_t* px) {
        // Times are cut to whole numbers and the low byte is shown, so the grey repeats every 256:
        // 300 appears as 44. Infinite and undefined times are drawn black.
        const int64_t level = std::isfinite(t) ? static_cast<int64_t>(t) : 0;
        px[0] = px[1] = px[2] = static_cast<uint8_t>(static_cast<uint64_t>(level) & 0xff);
    });
}

// The grey value is the low byte of the id, so bins 2 and 258 look alike.
void save_bin_id_images(const Bin_Rasters& rasters, int width, int height, const std::string& name) {
    save_images(rasters, width, height, name,
                [](uint16_t b, uint8_t* px) { px[0] = px[1] = px[2] = static_cast<uint8_t>(b & 0xff); });
}

// ---------------------------------------------------------------------------------------------
// Name groups

std::vector<Electrode_Name_Group> group_electrodes_by_name(const Cube_Overworld& world) {
    // Groups appear in the order in which their names first occur, and their members are indices
    // into world.solvers.
    std::vector<Electrode_Name_Group> groups;
    for (size_t i = 0; i < world.solvers.size(); ++i) {
        const std::string& name = world.solvers[i].name;
        std::istringstream in(name);
        std::vector<std::string> tokens;
        for (std::string t; in >> t;) tokens.push_back(t);
        // Names such as "electrode 12" are treated as unnamed and left out. "electrode" alone or
        // "electrode 3a" counts as a real name and forms a group, and so does an empty name.
        const bool default_name = tokens.size() == 2 && tokens[0] == "electrode" && !tokens[1].empty() &&
                                  std::all_of(tokens[1].begin(), tokens[1].end(), [](char c) { return c >= '0' && c <= '9'; });
        if (default_name) continue;
        // The whole string is compared, so names that differ in spacing alone end up in separate
        // groups.
        auto it = std::find_if(groups.begin(), groups.end(), [&](const Electrode_Name_Group& g) { return g.name == name; });
        if (it == groups.end()) groups.push_back({name, {i}});
        else it->electrodes.push_back(i);
    }
    return groups;
}
