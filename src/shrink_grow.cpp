/*
 * Shrinks or grows one connected electrode in a stack of pixel layers. The first run flood-fills
 * the electrode from a given position and stores it; later runs start again from that stored
 * shape, so amounts do not add up. Each run separates the electrode from the other metal, picks
 * the edge pixels whose thickness qualifies, peels or adds one ring per unit of amount, and writes
 * the result back over the background. The layer sizes must be taken first, since every bounds
 * check and index relies on them.
 */
#include "shrink_grow.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "cube_overworld.h"
#include "debug_output.h"
#include "world.h"

namespace {

// The eight neighbours once around the circle, starting to the right.
constexpr int kCircle[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};

// A copy of the layer's raster of exactly width * height bytes.
std::vector<uint8_t> raster_of(const Layer& layer) {
    std::vector<uint8_t> r(static_cast<size_t>(layer.pixel_count()), 0);
    // A pixel buffer shorter than the layer leaves the remaining bytes at 0, and surplus bytes are
    // dropped.
    std::copy_n(layer.pixels.begin(), std::min(r.size(), layer.pixels.size()), r.begin());
    return r;
}

}  // namespace

// A layer with an invalid size is recorded as 0 x 0 instead of being skipped, so indices here stay
// equal to the world's layer indices and inside() rejects each of its pixels.
void ShrinkGrow::take_layer_sizes(const World& world) {
    widths.clear();
    heights.clear();
    for (const Layer& l : world.layers) {
        const bool valid = l.width > 0 && l.height > 0;
        widths.push_back(valid ? l.width : 0);
        heights.push_back(valid ? l.height : 0);
    }
}

// Takes 64-bit signed values so that callers can pass neighbour coordinates such as x - 1 or layer
// + 1 unchecked; -1 is simply outside.
bool ShrinkGrow::inside(int64_t x, int64_t y, int64_t layer) const {
    return layer >= 0 && layer < static_cast<int64_t>(widths.size()) && x >= 0 && y >= 0 &&
           x < widths[static_cast<size_t>(layer)] && y < heights[static_cast<size_t>(layer)];
}

// Rasters that pass can be indexed with any position that inside() accepts. shrink_grow relies on
// this before it reuses shapes stored by an earlier run.
bool ShrinkGrow::shapes_match(const Layer_Rasters& rasters) const {
    if (rasters.size() != widths.size()) return false;
    for (size_t l = 0; l < rasters.size(); ++l)
        if (static_cast<int64_t>(rasters[l].size()) != static_cast<int64_t>(widths[l]) * heights[l]) return false;
    return true;
}

// Electrode metal wins over the background: a non-zero work value is returned as it is, 3 stands
// for other metal, and 0 means empty or outside. grow_step uses the 3 to keep its distance.
uint8_t ShrinkGrow::classify(const Layer_Rasters& work, int64_t x, int64_t y, int64_t layer) const {
    if (!inside(x, y, layer) || static_cast<size_t>(layer) >= work.size()) return 0;
    const size_t i = index(x, y, layer);
    if (work[static_cast<size_t>(layer)][i] != 0) return work[static_cast<size_t>(layer)][i];
    if (static_cast<size_t>(layer) < world_material.size() && world_material[static_cast<size_t>(layer)][i] != 0)
        return 3;
    return 0;
}

// Answers from the work raster and background that the last run left in the members.
uint8_t ShrinkGrow::classify_pixel(int32_t x, int32_t y, int32_t layer) const {
    return classify(work_material, x, y, layer);
}

// Unlike classify_pixel this ignores the background, so other metal reads as 0.
uint8_t ShrinkGrow::get_work_pixel(int32_t x, int32_t y, int32_t layer) const {
    if (!inside(x, y, layer) || static_cast<size_t>(layer) >= work_material.size()) return 0;
    return work_material[static_cast<size_t>(layer)][index(x, y, layer)];
}

// Flood fill over all metal connected to start. On failure the stored shape is left empty, which
// is how shrink_grow notices it.
void ShrinkGrow::extract_material(const World& world, V3i start) {
    take_layer_sizes(world);
    electrode_original_material.clear();
    for (size_t l = 0; l < widths.size(); ++l)
        electrode_original_material.emplace_back(static_cast<size_t>(static_cast<int64_t>(widths[l]) * heights[l]), 0);
    if (!inside(start.x, start.y, start.z) || world.get_pixel(start) == 0) {
        std::cerr << "Wrong floodfrompos in ShrinkGrow extract_material\n";
        electrode_original_material.clear();
        return;
    }
    std::vector<std::vector<bool>> visited;
    for (const auto& r : electrode_original_material) visited.emplace_back(r.size(), false);
    // An explicit stack keeps large electrodes from exhausting the call stack, as recursion could.
    std::vector<V3i> stack{start};
    auto push_if_metal = [&](int32_t x, int32_t y, int32_t l) {
        if (inside(x, y, l) && world.get_pixel({x, y, l}) != 0) stack.push_back({x, y, l});
    };
    while (!stack.empty()) {
        const V3i p = stack.back();
        stack.pop_back();
        const size_t i = index(p.x, p.y, p.z);
        // A pixel can be pushed by several neighbours before it is first popped, so duplicates are
        // dropped here.
        if (visited[static_cast<size_t>(p.z)][i]) continue;
        visited[static_cast<size_t>(p.z)][i] = true;
        electrode_original_material[static_cast<size_t>(p.z)][i] = world.get_pixel(p);
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx)
                if (dx != 0 || dy != 0) push_if_metal(p.x + dx, p.y + dy, p.z);
        // Within a layer diagonal contact connects, but between layers only the pixel directly
        // above or below does.
        push_if_metal(p.x, p.y, p.z + 1);
        push_if_metal(p.x, p.y, p.z - 1);
    }
}

std::vector<V3i> ShrinkGrow::find_boundary(const Layer_Rasters& work, const World& world) const {
    std::vector<V3i> boundary;
    const size_t layers = std::min(work.size(), world.layers.size());
    for (size_t l = 0; l < layers && l < widths.size(); ++l)
        for (int32_t y = 0; y < heights[l]; ++y)
            for (int32_t x = 0; x < widths[l]; ++x) {
                if (work[l][index(x, y, static_cast<int64_t>(l))] == 0) continue;
                bool edge = false;
                for (const auto& d : kCircle) {
                    const int64_t nx = x + d[0], ny = y + d[1];
                    // Neighbours beyond the raster do not count as empty, so metal that merely
                    // touches the rim of the layer is not an edge there.
                    if (inside(nx, ny, static_cast<int64_t>(l)) && work[l][index(nx, ny, static_cast<int64_t>(l))] == 0)
                        edge = true;
                }
                if (edge) boundary.push_back({x, y, static_cast<int32_t>(l)});
            }
    return boundary;
}

// Measures, for each boundary pixel, how far metal runs inward from its empty sides, and keeps the
// pixel if the measured thickness lies in the range from t up to but excluding u. Both limits lose
// their fraction first, so 2.9 acts as 2. With u = 0 there is no upper limit, and with both at 0
// every boundary pixel is kept.
std::vector<V3i> ShrinkGrow::filter_by_thickness(const std::vector<V3i>& boundary, const Layer_Rasters& work,
                                                 const World&) const {
    debug_out() << "ignore_thinner_than " << ignore_thinner_than << " ignore_thinner_than_int "
              << static_cast<int64_t>(ignore_thinner_than) << "\n";
    const int64_t t = static_cast<int64_t>(ignore_thinner_than);
    const int64_t u = static_cast<int64_t>(ignore_thicker_than);
    // Counting beyond the larger limit could not change the test at the end, so runs stop there.
    const int64_t limit = std::max(t, u);
    static constexpr int kDirections[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
    auto metal = [&](int64_t x, int64_t y, int64_t l) {
        return inside(x, y, l) && work[static_cast<size_t>(l)][index(x, y, l)] != 0;
    };
    std::vector<V3i> kept;
    for (const V3i& p : boundary) {
        int64_t best = 0, previous = 0;
        for (const auto& d : kDirections) {
            // Only directions that lead away from an empty pixel are measured. Here, outside the
            // raster does count as empty.
            if (metal(p.x - d[0], p.y - d[1], p.z)) continue;
            int64_t run = 0;
            while (run < limit && metal(p.x + (run + 1) * d[0], p.y + (run + 1) * d[1], p.z)) ++run;
            // The comparison includes equality so that a tie also moves into previous: runs of 2,
            // 4 and 4 end with best 4 and previous 4.
            if (run >= best) {
                previous = best;
                best = run;
            }
        }
        if (previous >= t && (previous < u || u == 0)) kept.push_back(p);
    }
    return kept;
}

// Peels at most one ring of pixels around the front without breaking the electrode apart. Pixels
// are only marked with the top bit and listed in removed; the caller clears them after the step.
void ShrinkGrow::thin_step(const std::vector<V3i>& front, std::vector<V3i>& removed, Layer_Rasters& work,
                           const World&) const {
    auto value = [&](int64_t x, int64_t y, int64_t l) -> uint8_t {
        return inside(x, y, l) && static_cast<size_t>(l) < work.size() ? work[static_cast<size_t>(l)][index(x, y, l)] : 0;
    };
    // Marks from the first pass change the neighbour counts, so a pixel refused there may qualify
    // in the second.
    for (int pass = 0; pass < 2; ++pass)
        for (const V3i& f : front)
            for (int32_t y = f.y - 1; y <= f.y + 1; ++y)
                for (int32_t x = f.x - 1; x <= f.x + 1; ++x) {
                    const int64_t b = f.z;
                    if (value(x, y, b) == 0) continue;
                    if (value(x, y, b + 1) != 0 || value(x, y, b - 1) != 0) continue;  // joins the next layer
                    bool set[8];
                    int set_count = 0;
                    bool has_zero = false;
                    for (int k = 0; k < 8; ++k) {
                        const uint8_t v = value(x + kCircle[k][0], y + kCircle[k][1], b);
                        // A marked pixel is above 127 and no longer counts as set, so connectivity
                        // is judged as if it were gone. It is still non-zero, so it does not count
                        // as empty below, and the pixel behind it is not exposed until the next
                        // step.
                        set[k] = v >= 1 && v <= 127;
                        set_count += set[k];
                        has_zero = has_zero || v == 0;
                    }
                    int rises = 0;
                    // Counts the separate groups of set neighbours around the circle. With only
                    // the left and right neighbours set there are two rises, and removing the
                    // pixel would cut the line; three adjacent set neighbours give one rise.
                    for (int k = 0; k < 8; ++k) rises += !set[k] && set[(k + 1) % 8];
                    if (rises != 1 || set_count > 6 || !has_zero) continue;
                    uint8_t& pixel = work[static_cast<size_t>(b)][index(x, y, b)];
                    // Neighbourhoods overlap and there are two passes, so without this a pixel
                    // could be listed twice.
                    if (pixel & 0x80) continue;
                    pixel |= 0x80;
                    removed.push_back({x, y, static_cast<int32_t>(b)});
                }
}

// Collects the empty pixels next to the front that the electrode may take. The work raster stays
// unchanged during the step, so growth cannot run on by more than one pixel; the caller writes the
// values afterwards.
void ShrinkGrow::grow_step(const std::vector<Grow_Pixel>& front, std::vector<Grow_Pixel>& added,
                           const Layer_Rasters& work, const World&) const {
    std::vector<std::vector<bool>> visited;
    for (size_t l = 0; l < widths.size(); ++l)
        visited.emplace_back(static_cast<size_t>(static_cast<int64_t>(widths[l]) * heights[l]), false);
    for (const Grow_Pixel& f : front)
        for (int32_t y = f.position.y - 1; y <= f.position.y + 1; ++y)
            for (int32_t x = f.position.x - 1; x <= f.position.x + 1; ++x) {
                const int64_t b = f.position.z;
                if (!inside(x, y, b) || static_cast<size_t>(b) >= work.size()) continue;
                const size_t i = index(x, y, b);
                if (work[static_cast<size_t>(b)][i] != 0 || visited[static_cast<size_t>(b)][i]) continue;
                visited[static_cast<size_t>(b)][i] = true;
                // Refuses pixels directly above or below other metal, because filling them would
                // connect the two. A layer index beyond the stack classifies as 0 and does not
                // block.
                if (classify(work, x, y, b) != 0 || classify(work, x, y, b + 1) == 3 || classify(work, x, y, b - 1) == 3)
                    continue;
                bool foreign = false;
                uint8_t electrode_value = 0;
                for (const auto& d : kCircle) {
                    const uint8_t c = classify(work, x + d[0], y + d[1], b);
                    // Other metal among the eight neighbours also blocks the pixel, which keeps an
                    // empty gap of at least one pixel between the two within a layer.
                    if (c == 3) foreign = true;
                    if (c == 1 || c == 2) electrode_value = c;
                }
                if (!foreign && electrode_value != 0) added.push_back({{x, y, static_cast<int32_t>(b)}, electrode_value});
            }
}

// Restores the background wherever the work raster is empty, which also erases pixels the
// electrode has given up. Then returns a position on the electrode, or the origin if nothing of it
// is left.
V3i ShrinkGrow::write_back(World& world, const Layer_Rasters& work) const {
    const size_t layers = std::min({work.size(), world.layers.size(), widths.size()});
    for (size_t l = 0; l < layers; ++l) {
        std::vector<uint8_t>& pixels = world.layers[l].pixels;
        const size_t n = std::min({work[l].size(), pixels.size(), l < world_material.size() ? world_material[l].size() : 0});
        for (size_t i = 0; i < n; ++i) {
            // The low seven bits hold the value, since thin_step uses the top bit as its mark.
            const uint8_t w = work[l][i];
            if (w == 0)
                pixels[i] = world_material[l][i];
            else if ((w & 0x7f) == 1)
                pixels[i] = 1;
            else if ((w & 0x7f) == 0)
                pixels[i] = 0;
        }
    }
    V3i best_position{0, 0, 0};
    int best = 0;
    for (size_t l = 0; l < layers; ++l)
        for (int32_t y = 0; y < heights[l]; ++y)
            for (int32_t x = 0; x < widths[l]; ++x) {
                const int64_t b = static_cast<int64_t>(l);
                if (work[l][index(x, y, b)] == 0) continue;
                int count = 0;
                for (int32_t dy = -1; dy <= 1; ++dy)
                    for (int32_t dx = -1; dx <= 1; ++dx)
                        count += inside(x + dx, y + dy, b) && work[l][index(x + dx, y + dy, b)] != 0;
                // The count includes the pixel itself, so 9 means a fully surrounded pixel and
                // ends the search. On a tie the first one found stays.
                if (count > best) {
                    best = count;
                    best_position = {x, y, static_cast<int32_t>(l)};
                    if (best == 9) return best_position;
                }
            }
    return best_position;
}

// The position is only used to find the electrode when no fitting shape is stored. It is returned
// unchanged if the world is null or no electrode is found there.
V3i ShrinkGrow::shrink_grow(float amount_, float ignore_thinner_than_, float ignore_thicker_than_, World* world,
                            V3i position) {
    amount = amount_;
    ignore_thinner_than = ignore_thinner_than_;
    ignore_thicker_than = ignore_thicker_than_;
    if (world == nullptr) return position;
    take_layer_sizes(*world);
    // A stored first shape that no longer fits the stack-up (layers added, removed or
    // resized since) cannot be written back; the electrode is found again instead.
    if (!electrode_original_material.empty() && !shapes_match(electrode_original_material))
        electrode_original_material.clear();
    if (electrode_original_material.empty()) {
        extract_material(*world, position);
        electrode_material = electrode_original_material;
    }
    if (electrode_original_material.empty()) {
        std::cerr << "Wrong electrode_original_material in ShrinkGrow shrink_grow\n";
        return position;
    }
    // electrode_material is the shape the previous run left in the world, as opposed to the
    // original one.
    if (!shapes_match(electrode_material)) electrode_material = electrode_original_material;

    world_material.clear();
    for (size_t l = 0; l < world->layers.size(); ++l) {
        std::vector<uint8_t> r = raster_of(world->layers[l]);
        // Subtracts the previous result, not the original shape; otherwise pixels grown in an
        // earlier run would remain as other metal and block the electrode.
        for (size_t i = 0; i < r.size(); ++i)
            if (electrode_material[l][i] != 0) r[i] = 0;
        world_material.push_back(std::move(r));
    }
    // Starting from the original makes the amount absolute: a run with -2 followed by one with 1
    // grows the first shape by 1.
    work_material = electrode_original_material;
    Layer_Rasters& work = work_material;
    for (size_t l = 0; l < world_material.size(); ++l)
        for (int32_t y = 0; y < heights[l]; ++y)
            for (int32_t x = 0; x < widths[l]; ++x) {
                if (world_material[l][index(x, y, static_cast<int64_t>(l))] == 0) continue;
                // Clears electrode pixels that touch other metal, diagonals included, so the
                // starting shape keeps the same gap that grow_step enforces.
                for (int32_t dy = -1; dy <= 1; ++dy)
                    for (int32_t dx = -1; dx <= 1; ++dx)
                        if (inside(x + dx, y + dy, static_cast<int64_t>(l)))
                            work[l][index(x + dx, y + dy, static_cast<int64_t>(l))] = 0;
            }

    // The edge is taken after that clearing, so the edges it created are candidates too. The
    // thickness filter runs once; later rings simply follow from the previous one.
    const std::vector<V3i> candidates = filter_by_thickness(find_boundary(work, *world), work, *world);
    float remaining = amount;
    if (remaining < 0) {
        std::vector<V3i> front = candidates;
        while (remaining < 0) {
            std::vector<V3i> removed;
            thin_step(front, removed, work, *world);
            if (removed.empty()) break;
            for (const V3i& p : removed) work[static_cast<size_t>(p.z)][index(p.x, p.y, p.z)] = 0;
            // A fraction costs a whole step when shrinking: -1.5 goes to -0.5 and then 0.5, which
            // peels two rings.
            remaining += 1;
            front = std::move(removed);
        }
    } else if (remaining > 0) {
        std::vector<Grow_Pixel> front;
        for (const V3i& p : candidates) front.push_back({p, work[static_cast<size_t>(p.z)][index(p.x, p.y, p.z)]});
        for (;;) {
            std::vector<Grow_Pixel> added;
            grow_step(front, added, work, *world);
            if (added.empty()) break;
            // With an amount of 2.5 two full rings are added, and the remaining 0.5 goes to the
            // partial ring below.
            if (remaining >= 1) {
                for (const Grow_Pixel& g : added)
                    work[static_cast<size_t>(g.position.z)][index(g.position.x, g.position.y, g.position.z)] = g.value;
                remaining -= 1;
                if (remaining <= 0) break;
                front = std::move(added);
            } else {
                // Shuffles the candidates so that the partial ring is scattered around the edge
                // rather than filled in scan order.
                for (size_t i = added.size(); i > 1; --i)
                    std::swap(added[i - 1], added[static_cast<size_t>(std::rand()) % i]);
                // The share is rounded down: 7 candidates at 0.5 give 3 pixels.
                const size_t take = static_cast<size_t>(static_cast<double>(added.size()) * remaining);
                for (size_t i = 0; i < take; ++i) {
                    const Grow_Pixel& g = added[i];
                    work[static_cast<size_t>(g.position.z)][index(g.position.x, g.position.y, g.position.z)] = g.value;
                }
                break;
            }
        }
    }
    // Remembered so that the next run can take exactly this shape out of the world again.
    electrode_material = work;
    return write_back(*world, work);
}

// A null overworld is passed on as a null world, for which the other overload returns the position
// unchanged.
V3i ShrinkGrow::shrink_grow(float amount_, float ignore_thinner_than_, float ignore_thicker_than_,
                            Cube_Overworld* world, V3i position) {
    return shrink_grow(amount_, ignore_thinner_than_, ignore_thicker_than_, world ? &world->stackup : nullptr, position);
}
