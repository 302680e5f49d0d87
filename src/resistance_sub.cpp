/*
 * Takes long, narrow strips out of the conductor masks and solves each as a small resistor of its
 * own. extract_sub_resistances first traces and labels the strips of all layers on one thread,
 * with the masks unchanged. Then the labels of each layer are scanned in parallel: the first
 * thread to meet a label trims that strip, checks its shape, cuts it from the mask and solves it
 * in a local raster. Labels index the side lists, and one lock guards claims, mask and records.
 * What was cut stays out of the caller's masks.
 */
#include "resistance_sub.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>

#include "debug_output.h"

namespace {

double distance_squared(int64_t a, int64_t b, int32_t width) { return pixel_distance_squared(a, b, width); }

V3i point_of(int64_t pixel, int32_t width) {
    return {static_cast<int32_t>(pixel % width), static_cast<int32_t>(pixel / width), 0};
}

// Walks from index `from` by `step` while each next pixel is no farther from `target` than the one
// before it; returns the last index reached, or -1 when the walk runs off the side.
int64_t walk_while_closer(const std::vector<int64_t>& side, int64_t from, int64_t step, int64_t target,
                          int32_t width) {
    int64_t k = from;
    for (;;) {
        const int64_t next = k + step;
        if (next < 0 || next >= static_cast<int64_t>(side.size())) return -1;
        if (distance_squared(side[next], target, width) > distance_squared(side[k], target, width)) return k;
        k = next;
    }
}

// Starts at the last but one entry, so at least the last pixel goes. With 10 entries and a stop at
// index 7, the first 8 remain. A walk that runs off the side empties it, and is_valid_strip then
// rejects the strip.
void cut_end(std::vector<int64_t>& side, int64_t target, int32_t width) {
    const int64_t k = walk_while_closer(side, static_cast<int64_t>(side.size()) - 2, -1, target, width);
    if (k < 0)
        side.clear();
    else
        side.resize(static_cast<size_t>(k) + 1);
}

// The walk starts at index 1, so at least the first pixel goes; the pixel where it stops becomes
// the new front.
void cut_start(std::vector<int64_t>& side, int64_t target, int32_t width) {
    const int64_t k = walk_while_closer(side, 1, 1, target, width);
    if (k < 0)
        side.clear();
    else
        side.erase(side.begin(), side.begin() + k);
}

struct Box {
    // Inverted limits let the first widen set all four bounds, which are inclusive.
    int32_t lx = std::numeric_limits<int32_t>::max(), hx = std::numeric_limits<int32_t>::min();
    int32_t ly = std::numeric_limits<int32_t>::max(), hy = std::numeric_limits<int32_t>::min();
    void widen(int64_t pixel, int32_t width) {
        const int32_t x = static_cast<int32_t>(pixel % width), y = static_cast<int32_t>(pixel / width);
        lx = std::min(lx, x);
        hx = std::max(hx, x);
        ly = std::min(ly, y);
        hy = std::max(hy, y);
    }
};

bool mask_bit(const Conductor_Masks& masks, int32_t layer, int64_t pixel) {
    return layer >= 0 && static_cast<size_t>(layer) < masks.size() && pixel >= 0 &&
           static_cast<size_t>(pixel) < masks[layer].size() && masks[layer][pixel];
}

void set_mask_bit(Conductor_Masks& masks, int32_t layer, int64_t pixel, bool value) {
    if (layer >= 0 && static_cast<size_t>(layer) < masks.size() && pixel >= 0 &&
        static_cast<size_t>(pixel) < masks[layer].size())
        masks[layer][pixel] = value;
}

struct Shared_State {
    std::mutex lock;  // claimed flags, the shared mask, the accepted count, the records
    // Indexed by label, entry 0 unused. vector<bool> packs flags into shared words, so even claims
    // of different labels need the lock.
    std::vector<bool> claimed;
    int64_t accepted = 0;
    int64_t strip_count = 0;
};

// Neighbours come from the mask as it is at the call, so conductor already cut out is not listed.
// Repeats are kept: a neighbour of two terminal pixels appears twice, and a terminal pixel can
// itself be listed as a neighbour.
void terminal_record(const Pixel_List& list, const Conductor_Masks& masks, int32_t layer, int32_t width,
                     int32_t height, std::vector<int64_t>& pixels, std::vector<int64_t>& neighbours) {
    for (const V3i& p : list) {
        pixels.push_back(pixel_index(p.x, p.y, width));
        const int32_t nx[4] = {p.x, p.x, p.x - 1, p.x + 1}, ny[4] = {p.y - 1, p.y + 1, p.y, p.y};
        for (int k = 0; k < 4; ++k)
            if (is_conductor(masks, width, height, nx[k], ny[k], layer))
                neighbours.push_back(pixel_index(nx[k], ny[k], width));
    }
}

void extract_layer_strips(Resistance& job, Conductor_Masks& masks, const Layer_Weights& weights, int32_t width,
                          int32_t height, const Pixel_List& a_list, const Pixel_List& b_list,
                          std::vector<Sub_Resistance_Record>& records, int32_t layer, const Label_Map& labels,
                          std::vector<std::vector<int64_t>>& sides_a, std::vector<std::vector<int64_t>>& sides_b,
                          Shared_State& shared) {
    const int64_t count = static_cast<int64_t>(labels[layer].size());
#pragma omp parallel for schedule(static) if (count >= parallel_threshold)
    for (int64_t i = 0; i < count; ++i) {
        const int32_t l = labels[layer][i];
        {
            std::lock_guard<std::mutex> guard(shared.lock);
            // A label stands on many pixels, and the claim leaves its strip to one thread. From
            // here on that thread alone uses sides_a[l] and sides_b[l], so they need no lock.
            if (l <= 0 || static_cast<size_t>(l) >= shared.claimed.size() || shared.claimed[l]) continue;
            shared.claimed[l] = true;
        }
        auto& side_a = sides_a[l];
        auto& side_b = sides_b[l];
        trim_strip_ends(masks, width, side_a, side_b, layer);
        if (!is_valid_strip(width, side_a, side_b)) continue;
        std::vector<int64_t> region, start_line, end_line;
        int32_t lx, hx, ly, hy;
        {
            std::lock_guard<std::mutex> guard(shared.lock);
            debug_out() << "true count:" << shared.accepted << " " << l << " of " << shared.strip_count << std::endl;
            ++shared.accepted;
            // The fill clears bits of the shared mask, so cuts run one at a time. If earlier cuts
            // took all of side A between the end lines, this cut fails and the strip is skipped.
            if (!cut_strip_region(masks, width, height, side_a, side_b, layer, region, start_line, end_line, lx, hx,
                                  ly, hy))
                continue;
        }
        const int32_t lw = hx - lx + 1, lh = hy - ly + 1;
        Conductor_Masks local(1, std::vector<bool>(static_cast<size_t>(lw) * static_cast<size_t>(lh), false));
        auto to_local = [&](int64_t p) {
            // The box includes a margin of one pixel, which leaves an empty border: a strip in
            // columns 10 to 19 has lx 9 and hx 20, so lw is 12 and its local columns are 1 to 10.
            return V3i(static_cast<int32_t>(p % width) - lx, static_cast<int32_t>(p / width) - ly, 0);
        };
        // The end lines were cleared from the mask before the fill and are not in region, so they
        // are added back here; below they become the two terminals.
        for (const auto* list : {&region, &start_line, &end_line})
            for (int64_t p : *list) {
                const V3i q = to_local(p);
                local[0][pixel_index(q.x, q.y, lw)] = true;
            }
        Pixel_List low, high;
        for (int64_t p : start_line) low.push_back(to_local(p));
        for (int64_t p : end_line) high.push_back(to_local(p));
        if (low.empty() || high.empty()) continue;
        {
            std::lock_guard<std::mutex> guard(shared.lock);
            debug_out() << "Extracting sub resistance" << std::endl;
        }
        // Each strip runs on a job of its own, so that concurrent solves share no state.
        Resistance strip_job;
        strip_job.done = job.done.load();
        const double r = strip_job.solve_resistance(local, {weights[layer]}, lw, lh, low.front(), high.front(), low,
                                                    high, false, true);
        Sub_Resistance_Record record;
        record.resistance = r;
        record.layer = layer;
        // Held to the end of the iteration, because terminal_record reads the mask that other
        // threads may be cutting. Records arrive in order of completion, and the job's estimates
        // are those of the strip stored last.
        std::lock_guard<std::mutex> guard(shared.lock);
        terminal_record(a_list, masks, layer, width, height, record.terminal_a_pixels, record.terminal_a_neighbours);
        terminal_record(b_list, masks, layer, width, height, record.terminal_b_pixels, record.terminal_b_neighbours);
        records.push_back(std::move(record));
        job.first_estimate = strip_job.first_estimate;
        job.second_estimate = strip_job.second_estimate;
        job.computed = strip_job.computed;
        job.progress = strip_job.progress.load();
    }
}

}  // namespace

// Cuts back the side that overshoots at each end. With A ending (23,0), (24,0) and B ending
// (19,5), (20,5), d1 is 9 + 25 = 34 and d2 is 25 + 25 = 50, so A is cut. The walk from (23,0) sees
// 34, 29, 26, 25 and then 26, so A now ends at (20,0), opposite B's last pixel.
void trim_strip_ends(const Conductor_Masks& masks, int32_t width, std::vector<int64_t>& side_a,
                     std::vector<int64_t>& side_b, int32_t layer) {
    if (layer < 0 || static_cast<size_t>(layer) >= masks.size()) {
        debug_out() << 689 << " l out of range" << std::endl;
        return;
    }
    if (side_a.size() <= 4 || side_b.size() <= 4) return;
    const size_t n = side_a.size(), m = side_b.size();
    const double d1 = distance_squared(side_a[n - 2], side_b[m - 1], width);
    const double d2 = distance_squared(side_a[n - 1], side_b[m - 2], width);
    if (d1 < d2)
        cut_end(side_a, side_b[m - 1], width);
    else
        cut_end(side_b, side_a[n - 1], width);
    // cut_end may have emptied a side, and the code below reads entries 0 and 1 of both.
    if (side_a.size() <= 4 || side_b.size() <= 4) return;
    const double e1 = distance_squared(side_a[1], side_b[0], width);
    const double e2 = distance_squared(side_a[0], side_b[1], width);
    if (e1 < e2)
        cut_start(side_a, side_b[0], width);
    else
        cut_start(side_b, side_a[0], width);
}

bool is_valid_strip(int32_t width, const std::vector<int64_t>& side_a, const std::vector<int64_t>& side_b) {
    if (side_a.size() <= 4 || side_b.size() <= 4) return false;
    // The wider end gap sets the scale: with ends 6 pixels apart, the shorter side must measure at
    // least 30.
    const double gap = std::sqrt(std::max(distance_squared(side_a.front(), side_b.front(), width),
                                          distance_squared(side_a.back(), side_b.back(), width)));
    if (std::min(polyline_length(width, side_a), polyline_length(width, side_b)) < 5.0 * gap) return false;
    return !segments_cross(point_of(side_a.front(), width), point_of(side_a.back(), width),
                           point_of(side_b.front(), width), point_of(side_b.back(), width));
}

// Appends both ends and the pixels between in order of growing major coordinate, so the list may
// begin at c instead of b.
void rasterize_line(int32_t width, int64_t b, int64_t c, std::vector<int64_t>& list) {
    const int32_t xb = static_cast<int32_t>(b % width), yb = static_cast<int32_t>(b / width);
    const int32_t xc = static_cast<int32_t>(c % width), yc = static_cast<int32_t>(c / width);
    const bool y_major = std::abs(yc - yb) > std::abs(xc - xb);
    int32_t m0 = y_major ? yb : xb, n0 = y_major ? xb : yb, m1 = y_major ? yc : xc, n1 = y_major ? xc : yc;
    if (m0 > m1) {
        std::swap(m0, m1);
        std::swap(n0, n1);
    }
    const size_t first = list.size();
    const int32_t major_length = m1 - m0, minor_length = std::abs(n1 - n0), minor_step = n1 > n0 ? 1 : -1;
    float error = major_length / 2.0f;
    int32_t minor = n0;
    for (int32_t major = m0; major <= m1; ++major) {
        list.push_back(y_major ? pixel_index(minor, major, width) : pixel_index(major, minor, width));
        error -= static_cast<float>(minor_length);
        if (error < 0.0f) {
            error += static_cast<float>(major_length);
            minor += minor_step;
        }
    }
    if (list.size() > first) {
        if (list[first] == b && list.back() != c) list.push_back(c);
        else if (list[first] == c && list.back() != b) list.push_back(b);
    }
}

bool cut_strip_region(Conductor_Masks& masks, int32_t width, int32_t height, const std::vector<int64_t>& side_a,
                      const std::vector<int64_t>& side_b, int32_t layer, std::vector<int64_t>& region,
                      std::vector<int64_t>& start_line, std::vector<int64_t>& end_line, int32_t& lowest_x,
                      int32_t& highest_x, int32_t& lowest_y, int32_t& highest_y) {
    Box box;
    region.clear();
    start_line.clear();
    end_line.clear();
    if (side_a.empty() || side_b.empty()) return false;
    rasterize_line(width, side_a.front(), side_b.front(), start_line);
    rasterize_line(width, side_a.back(), side_b.back(), end_line);
    // Whether a line pixel was conductor before, so that a failed cut gives back what it took.
    std::vector<std::pair<int64_t, bool>> taken;
    for (const auto* line : {&start_line, &end_line})
        for (int64_t p : *line) {
            // A pixel on both lines is recorded twice, the second time as clear. Restoring only
            // sets bits that were true, so the first record still brings it back.
            taken.emplace_back(p, mask_bit(masks, layer, p));
            // Cleared before the fill so that the lines stop it. The fill moves to four neighbours
            // only and cannot slip through a diagonal step of a line.
            set_mask_bit(masks, layer, p, false);
            box.widen(p, width);
        }
    // Line pixels and pixels cut with another strip are clear by now. If nothing of side A is
    // left, the mask is put back and the box outputs stay unwritten.
    auto seed = std::find_if(side_a.begin(), side_a.end(), [&](int64_t p) { return mask_bit(masks, layer, p); });
    if (seed == side_a.end()) {
        for (const auto& [p, was] : taken)
            if (was) set_mask_bit(masks, layer, p, true);
        return false;
    }
    std::deque<int64_t> queue{*seed};
    while (!queue.empty()) {
        const int64_t p = queue.front();
        queue.pop_front();
        // The mask bit doubles as the visited mark: several neighbours may queue the same pixel,
        // and later copies are dropped here.
        if (!mask_bit(masks, layer, p)) continue;
        set_mask_bit(masks, layer, p, false);
        region.push_back(p);
        box.widen(p, width);
        const int32_t x = static_cast<int32_t>(p % width), y = static_cast<int32_t>(p / width);
        if (y > 0) queue.push_back(p - width);
        if (y + 1 < height) queue.push_back(p + width);
        if (x > 0) queue.push_back(p - 1);
        if (x + 1 < width) queue.push_back(p + 1);
    }
    // The margin may reach -1 or one past the raster, so these bounds serve as offsets for the
    // local raster, not as positions to read.
    lowest_x = box.lx - 1;
    highest_x = box.hx + 1;
    lowest_y = box.ly - 1;
    highest_y = box.hy + 1;
    return true;
}

void Resistance::extract_sub_resistances(Resistance& job, Conductor_Masks& masks, const Layer_Weights& weights,
                                         int32_t width, int32_t height, const Pixel_List& a_list,
                                         const Pixel_List& b_list, std::vector<Sub_Resistance_Record>& records) {
    if (width <= 0 || height <= 0) return;
    Label_Map labels(masks.size());
    for (size_t z = 0; z < masks.size(); ++z) labels[z].assign(masks[z].size(), 0);
    std::vector<std::vector<int64_t>> sides_a(1), sides_b(1);
    int64_t strips = 0;
    for (size_t zi = 0; zi < masks.size(); ++zi) {
        const int32_t z = static_cast<int32_t>(zi);
        for (size_t i = 0; i < labels[zi].size(); ++i) {
            if (labels[zi][i] != 0 || !masks[zi][i] || !is_edge_pixel(z, int64_t(i), masks, width, height)) continue;
            ++strips;
            labels[zi][i] = static_cast<int32_t>(strips);
            int64_t pair_a = -1, pair_b = -1;
            std::vector<int64_t> a1, b1;
            if (trace_strip(labels, z, int64_t(i), masks, width, height, pair_a, pair_b, a1, b1)) {
                std::vector<int64_t> a2, b2;
                trace_strip(labels, z, int64_t(i), masks, width, height, pair_a, pair_b, a2, b2);
                // The second run leads away from start, so it is reversed and put in front. With
                // start 10, a first run of 11, 12, 13 and a second of 10, 9, 8 join to 8 through
                // 13. On side B the pair pixel can stand twice at the joint, which adds no length.
                std::reverse(a2.begin(), a2.end());
                std::reverse(b2.begin(), b2.end());
                a2.insert(a2.end(), a1.begin(), a1.end());
                b2.insert(b2.end(), b1.begin(), b1.end());
                a1.swap(a2);
                b1.swap(b2);
            } else {
                // A failed trace frees the pixels it took but not start, which the caller
                // labelled.
                labels[zi][i] = 0;
            }
            // Pushed for failed traces too, since a gap would shift later strips off their labels;
            // entry 0 is a dummy because labels start at 1.
            sides_a.push_back(std::move(a1));
            sides_b.push_back(std::move(b1));
        }
    }
    Shared_State shared;
    shared.claimed.assign(static_cast<size_t>(strips) + 1, false);
    shared.strip_count = strips;
    // Runs after all tracing is done, because cutting changes the masks that the edge tests read.
    for (size_t z = 0; z < masks.size(); ++z)
        extract_layer_strips(job, masks, weights, width, height, a_list, b_list, records, static_cast<int32_t>(z),
                             labels, sides_a, sides_b, shared);
}
