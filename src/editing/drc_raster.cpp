/*
 * Finds, floods and measures electrodes on a stack of per-layer pixel maps. The plain functions
 * work outwards from one pixel: flood_expand joins it to its neighbours, across layers too, and
 * directional_extents counts pixels along eight directions. Drc_Electrode and drc_minimum_extents
 * get the same results for a whole electrode in a few passes over its bounding boxes.
 * Drc_Value_Index scans the maps once for many values and hands boxes and first pixels to
 * Drc_Electrode, which scans for itself when its value is not covered. There the seed and boxes
 * feed the flood and the minimum extents, and those two feed the centre; each result is cached at
 * first use, so the maps must not change while the object lives.
 */
#include "editing/drc_raster.h"

#include "debug_output.h"

#include <algorithm>
#include <iostream>
#include <cmath>
#include <iterator>
#include <limits>
#include <thread>

namespace {
// Odd entries are the diagonals; directional_extents relies on that when it scales its counts.
constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};

// Both factors are widened before the multiplication, so a map of 50000 x 50000 pixels does not
// overflow 32 bits. x and y must not be negative.
size_t index_of(const electrode_map& m, int32_t x, int32_t y) {
    return static_cast<size_t>(x) + static_cast<size_t>(m.width) * static_cast<size_t>(y);
}
}  // namespace

// A null or empty map keeps an empty mask in its place, so mask z always belongs to map z.
Drc_Masks make_drc_masks(const Drc_Maps& maps) {
    Drc_Masks masks(maps.size());
    for (size_t i = 0; i < maps.size(); ++i) {
        const auto& m = maps[i];
        if (m && m->width > 0 && m->height > 0)
            masks[i].assign(static_cast<size_t>(m->width) * static_cast<size_t>(m->height), false);
    }
    return masks;
}

// x is tested against the width on its own because x = width would otherwise alias the first pixel
// of the next row. The last test rejects pixels missing from a map whose values are shorter than
// width * height.
bool drc_inside(const Drc_Maps& maps, int32_t x, int32_t y, int32_t z) {
    if (z < 0 || static_cast<size_t>(z) >= maps.size() || !maps[static_cast<size_t>(z)]) return false;
    const auto& m = *maps[static_cast<size_t>(z)];
    if (x < 0 || y < 0 || x >= m.width || y >= m.height) return false;
    return index_of(m, x, y) < m.values.size();
}

// Nothing is checked here: a null map or a position out of range is undefined behaviour, so call
// drc_inside first.
int32_t drc_value(const Drc_Maps& maps, int32_t x, int32_t y, int32_t z) {
    const auto& m = *maps[static_cast<size_t>(z)];
    return m.values[index_of(m, x, y)];
}

// Returns false and leaves `out` untouched when no map holds the value.
bool find_initial_flood_from(const Drc_Maps& maps, uint32_t electrode_value, V3i& out) {
    for (size_t z = 0; z < maps.size(); ++z) {
        if (!maps[z]) continue;
        const auto& m = *maps[z];
        if (m.height < 1 || m.width < 1) continue;
        for (int32_t y = 0; y < m.height; ++y)
            for (int32_t x = 0; x < m.width; ++x) {
                const size_t i = index_of(m, x, y);
                // A short map gives one message per missing pixel, and the search still goes on to
                // the maps above it.
                if (i >= m.values.size()) {
                    debug_out() << "Wrong size in find_initial_flood_from" << std::endl;
                    continue;
                }
                // The sign is tested before the cast, since -1 would otherwise compare equal to
                // the electrode value 4294967295.
                if (m.values[i] > 0 && static_cast<uint32_t>(m.values[i]) == electrode_value) {
                    out = V3i(x, y, static_cast<int32_t>(z));
                    return true;
                }
            }
    }
    return false;
}

// Any positive value counts as metal, so a pixel touching only other electrodes is not a boundary.
// The value of p itself is not looked at; find_boundary_neighbours tests that before it calls.
bool is_boundary_pixel(const Drc_Maps& maps, const V3i& p) {
    if (!drc_inside(maps, p.x, p.y, p.z)) return false;
    const int32_t n[4][2] = {{p.x, p.y - 1}, {p.x, p.y + 1}, {p.x - 1, p.y}, {p.x + 1, p.y}};
    for (const auto& q : n)
        if (!drc_inside(maps, q[0], q[1], p.z) || drc_value(maps, q[0], q[1], p.z) <= 0) return true;
    return false;
}

// The four side neighbours are tried before the diagonals, so a diagonal is returned only when
// fewer than two sides qualify. The result may hold none, one or two pixels.
std::vector<V3i> find_boundary_neighbours(const Drc_Maps& maps, const V3i& p) {
    static constexpr int32_t order[8][2] = {{0, 1}, {1, 0}, {0, -1}, {-1, 0}, {-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    std::vector<V3i> result;
    for (const auto& d : order) {
        const V3i q(p.x + d[0], p.y + d[1], p.z);
        if (!drc_inside(maps, q.x, q.y, q.z) || drc_value(maps, q.x, q.y, q.z) <= 0) continue;
        if (!is_boundary_pixel(maps, q)) continue;
        result.push_back(q);
        if (result.size() == 2) break;
    }
    return result;
}

// Counts pixels of the value, not an unbroken run: metal of the same electrode behind a gap counts
// as well, as long as it lies within the reach. The pixel p itself is left out.
std::array<uint64_t, 8> directional_extents(const Drc_Maps& maps, const V3i& p, uint32_t electrode_value) {
    std::array<uint64_t, 8> counts{};
    int64_t first = 1, last = 33;
    for (;;) {
        for (int64_t d = first; d <= last; ++d)
            for (int k = 0; k < 8; ++k) {
                const int64_t x = p.x + d * kDx[k], y = p.y + d * kDy[k];
                // The coordinates are computed in 64 bits and dropped here when they do not fit,
                // so the casts below cannot wrap back into the map.
                if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) continue;
                if (!drc_inside(maps, static_cast<int32_t>(x), static_cast<int32_t>(y), p.z)) continue;
                const int32_t v = drc_value(maps, static_cast<int32_t>(x), static_cast<int32_t>(y), p.z);
                if (v > 0 && static_cast<uint32_t>(v) == electrode_value) ++counts[static_cast<size_t>(k)];
            }
        const uint64_t largest = *std::max_element(counts.begin(), counts.end());
        // A count equals the reach only if every step held the value. With 33 of 33 the reach
        // grows to 65 and only steps 34 to 65 are added; with 28 of 33 it stops. The loop ends
        // because maps are finite and a step outside them is never counted.
        if (largest < static_cast<uint64_t>(last)) break;
        first = last + 1;
        last += 32;
    }
    // A diagonal step is the square root of 2 pixel widths long. The product is cut to a whole
    // number, so 10 steps become 14; drc_minimum_extents must round the same way to agree.
    for (int k = 1; k < 8; k += 2)
        counts[static_cast<size_t>(k)] =
            static_cast<uint64_t>(static_cast<double>(counts[static_cast<size_t>(k)]) * 1.41421356237);
    return counts;
}

// One direction without any pixel of the value within the reach is enough to make the result 0.
int32_t minimum_extent(const Drc_Maps& maps, const V3i& p, uint32_t electrode_value) {
    const auto e = directional_extents(maps, p, electrode_value);
    return static_cast<int32_t>(*std::min_element(e.begin(), e.end()));
}

// Expands one pixel of a flood whose queue and masks belong to the caller. The caller must have
// marked p already, or a neighbour expanded later would queue it again.
void flood_expand(const Drc_Maps& maps, Drc_Masks& visited, const V3i& p, std::deque<V3i>& queue,
                  uint32_t electrode_value) {
    // The layer below, the pixel's own and the one above, looked up once: a flood over a pour
    // expands millions of pixels, nearly all far from a layer's edge.
    struct Layer_Step {
        // Null when there is no such layer, which leaves out its nine candidates.
        const electrode_map* m = nullptr;
        std::vector<bool>* mask = nullptr;
        bool interior = false;  // all eight neighbours of (p.x, p.y) inside the map and mask
    };
    Layer_Step layers[3];
    for (int dz = -1; dz <= 1; ++dz) {
        const int32_t z = p.z + dz;
        if (z < 0 || static_cast<size_t>(z) >= maps.size() || !maps[static_cast<size_t>(z)]) continue;
        Layer_Step& l = layers[dz + 1];
        l.m = maps[static_cast<size_t>(z)].get();
        l.mask = &visited[static_cast<size_t>(z)];
        // A negative size is raised to 0 first, as the cast would turn it into a huge count.
        const size_t cells = static_cast<size_t>(std::max(l.m->width, 0)) * static_cast<size_t>(std::max(l.m->height, 0));
        // With all eight neighbours inside and the values and mask complete, the loop below can
        // skip drc_inside for this layer.
        l.interior = p.x >= 1 && p.y >= 1 && p.x + 1 < l.m->width && p.y + 1 < l.m->height &&
                     l.m->values.size() >= cells && l.mask->size() >= cells;
    }
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            for (int dz = -1; dz <= 1; ++dz) {
                if (dx == 0 && dy == 0 && dz == 0) continue;
                const Layer_Step& l = layers[dz + 1];
                if (!l.m) continue;
                const V3i q(p.x + dx, p.y + dy, p.z + dz);
                if (!l.interior && !drc_inside(maps, q.x, q.y, q.z)) continue;
                const size_t i = index_of(*l.m, q.x, q.y);
                std::vector<bool>& mask = *l.mask;
                if (i >= mask.size() || mask[i]) continue;
                const int32_t v = l.m->values[i];
                if (v > 0 && static_cast<uint32_t>(v) == electrode_value) {
                    // The pixel is marked when it is queued, not when it is taken out; otherwise
                    // each of its neighbours could queue it once more before its turn came.
                    queue.push_back(q);
                    mask[i] = true;
                }
            }
}

// --- the value index ---

Drc_Value_Index::Drc_Value_Index(const Drc_Maps& maps, const std::vector<uint32_t>& values) {
    // Electrode values are electrode indices + 2; a value beyond any sensible count of
    // electrodes is left to the plain search rather than given a table slot.
    constexpr uint32_t kLargest = 1u << 22;
    // Stays 0 when no value is usable; the table then has the single slot 0, which is never
    // assigned, and covers() is false for every value.
    uint32_t top = 0;
    for (uint32_t v : values)
        if (v > 0 && v <= kLargest) top = std::max(top, v);
    slot_.assign(static_cast<size_t>(top) + 1, -1);
    // The test for a slot below 0 lets repeated values share one entry.
    for (uint32_t v : values)
        if (v > 0 && v <= kLargest && slot_[v] < 0) {
            slot_[v] = static_cast<int32_t>(entries_.size());
            entries_.push_back({false, V3i(), std::vector<Drc_Box>(maps.size())});
        }
    const size_t slots = entries_.size();
    for (size_t z = 0; z < maps.size(); ++z) {
        if (!maps[z]) continue;
        const auto& m = *maps[z];
        if (m.width < 1 || m.height < 1) continue;
        // A single short map makes covers() false for every value, so all electrodes go back to
        // the plain search.
        if (m.values.size() < static_cast<size_t>(m.width) * static_cast<size_t>(m.height)) {
            complete_ = false;
            continue;
        }
        if (slots == 0) continue;
        std::vector<int64_t> first(slots, INT64_MAX);  // y * width + x of the first pixel on this map
        const int32_t W = m.width, H = m.height;
#pragma omp parallel if (static_cast<int64_t>(W) * H > 262144)
        {
            // Each thread collects into its own boxes and first positions, so the scan itself
            // needs no locking.
            std::vector<Drc_Box> boxes(slots);
            std::vector<int64_t> mine(slots, INT64_MAX);
#pragma omp for schedule(static) nowait
            for (int32_t y = 0; y < H; ++y) {
                const int32_t* row = m.values.data() + static_cast<size_t>(W) * static_cast<size_t>(y);
                for (int32_t x = 0; x < W;) {
                    const int32_t v = row[x];
                    // The comparison with `top` must come before the table lookup, as it keeps the
                    // index within slot_.
                    if (v <= 0 || static_cast<uint32_t>(v) > top || slot_[static_cast<size_t>(v)] < 0) {
                        ++x;
                        continue;
                    }
                    // A run of equal pixels is handled as one: for x = 5 to 9 in row 3, adding (5,
                    // 3) and (9, 3) gives the same box as adding all five, and only the start can
                    // be the first pixel.
                    int32_t x1 = x;
                    while (x1 + 1 < W && row[x1 + 1] == v) ++x1;
                    const auto k = static_cast<size_t>(slot_[static_cast<size_t>(v)]);
                    boxes[k].add(x, y), boxes[k].add(x1, y);
                    mine[k] = std::min(mine[k], static_cast<int64_t>(y) * W + x);
                    x = x1 + 1;
                }
            }
#pragma omp critical(drc_value_index)
            // Merging takes only minima and maxima, so the result does not depend on the order in
            // which the threads arrive.
            for (size_t k = 0; k < slots; ++k) {
                entries_[k].boxes[z].add(boxes[k]);
                first[k] = std::min(first[k], mine[k]);
            }
        }
        // Maps are visited from the lowest up and a found entry is not replaced, so the first
        // pixel comes from the lowest map. On a map 100 wide, position 307 is x = 7, y = 3.
        for (size_t k = 0; k < slots; ++k)
            if (!entries_[k].found && first[k] != INT64_MAX) {
                entries_[k].found = true;
                entries_[k].first = V3i(static_cast<int32_t>(first[k] % W), static_cast<int32_t>(first[k] / W),
                                        static_cast<int32_t>(z));
            }
    }
}

// Must be true before first_pixel or boxes is called for a value, since both use its slot without
// a check.
bool Drc_Value_Index::covers(uint32_t value) const {
    return complete_ && value < slot_.size() && slot_[value] >= 0;
}

// `out` keeps its old content when the value occurs on no map.
bool Drc_Value_Index::first_pixel(uint32_t value, V3i& out) const {
    const Entry& e = entries_[static_cast<size_t>(slot_[value])];
    if (e.found) out = e.first;
    return e.found;
}

const std::vector<Drc_Box>& Drc_Value_Index::boxes(uint32_t value) const {
    return entries_[static_cast<size_t>(slot_[value])].boxes;
}

// --- one electrode ---

Drc_Electrode::Drc_Electrode(const Drc_Maps& maps, uint32_t electrode_value, const Drc_Value_Index* index)
    : maps_(maps), value_(electrode_value), index_(index && index->covers(electrode_value) ? index : nullptr) {}

// Marking the seed as set here keeps a later first_pixel from replacing it. No index is used, so
// the boxes come from a scan of the maps.
Drc_Electrode::Drc_Electrode(const Drc_Maps& maps, uint32_t electrode_value, const V3i& seed)
    : maps_(maps), value_(electrode_value), seeded_(true), has_seed_(true), seed_(seed) {}

// Without an index the maps are scanned again at every call, and the first scan also settles the
// seed if none was given.
bool Drc_Electrode::first_pixel(V3i& out) {
    if (index_) return index_->first_pixel(value_, out);
    const bool found = find_initial_flood_from(maps_, value_, out);
    if (!seeded_) seeded_ = true, has_seed_ = found, seed_ = out;
    return found;
}

// Settles the seed once; flood() and centre() both start from it.
bool Drc_Electrode::seed(V3i& out) {
    if (!seeded_) {
        V3i p;
        has_seed_ = first_pixel(p);
        seed_ = p;
        seeded_ = true;
    }
    out = seed_;
    return has_seed_;
}

const std::vector<Drc_Box>& Drc_Electrode::layer_boxes() {
    if (boxes_made_) return boxes_;
    boxes_made_ = true;
    if (index_) {
        // Copied, so both ways of getting the boxes end in the same member.
        boxes_ = index_->boxes(value_);
        return boxes_;
    }
    boxes_.assign(maps_.size(), Drc_Box());
    // The maps hold signed values, so an electrode value that is 0 or negative after this cast
    // cannot be metal, and the boxes stay empty.
    const auto v = static_cast<int32_t>(value_);
    if (v <= 0) return boxes_;
    for (size_t z = 0; z < maps_.size(); ++z) {
        if (!maps_[z]) continue;
        const auto& m = *maps_[z];
        if (m.width < 1 || m.height < 1) continue;
        for (int32_t y = 0; y < m.height; ++y) {
            const size_t begin = index_of(m, 0, y);
            // Rows are stored one after another, so once a row starts past the end of a short map
            // the later ones do too.
            if (begin >= m.values.size()) break;
            const auto row = m.values.begin() + static_cast<std::ptrdiff_t>(begin);
            const auto end = row + std::min<std::ptrdiff_t>(m.width, static_cast<std::ptrdiff_t>(m.values.size() - begin));
            const auto first = std::find(row, end, v);
            if (first == end) continue;
            // Only the outermost pixels of the row matter. For the row 0 7 7 0 7 and value 7, the
            // forward search stops at 1 and the backward one at 4; base() points one past the
            // pixel found, hence the -1.
            const auto last = std::find(std::make_reverse_iterator(end), std::make_reverse_iterator(first), v);
            boxes_[z].add(static_cast<int32_t>(first - row), y);
            boxes_[z].add(static_cast<int32_t>(last.base() - 1 - row), y);
        }
    }
    return boxes_;
}

// The result vector is also the queue: `head` walks it while neighbours are appended behind, so
// the pixels end up in breadth-first order. The box and layer flags are filled only at the end.
const std::vector<V3i>& Drc_Electrode::flood() {
    if (flooded_) return flood_;
    flooded_ = true;
    flood_layers_.assign(maps_.size(), 0);
    V3i start;
    if (!seed(start)) return flood_;
    const std::vector<Drc_Box>& boxes = layer_boxes();
    // One box is shared by all layers so that the same cell number means the same x and y on each
    // of them.
    Drc_Box all;
    for (const Drc_Box& b : boxes) all.add(b);
    // The seed of find_electrode_centre may be any pixel: the flood always holds it.
    if (start.z < 0 || static_cast<size_t>(start.z) >= maps_.size()) return flood_;
    all.add(start.x, start.y);
    // One byte per position of the box over all layers, with a margin of one: 1 while the
    // position holds the value and was not queued. The margin and the layers without the value
    // (no array) stand for everything outside, so a neighbour needs no bounds test.
    const int64_t W2 = static_cast<int64_t>(all.width()) + 2, H2 = static_cast<int64_t>(all.height()) + 2;
    std::vector<std::vector<uint8_t>> open(maps_.size());
    // Counts the start and then every pixel of the value, connected or not. It is an upper bound
    // on the flood, so the reserved vector does not have to grow.
    size_t count = 1;
    for (size_t z = 0; z < maps_.size(); ++z) {
        const Drc_Box& b = boxes[z];
        if (b.empty()) continue;
        const auto& m = *maps_[z];
        auto& o = open[z];
        o.assign(static_cast<size_t>(W2 * H2), 0);
        for (int32_t y = b.y0; y <= b.y1; ++y)
            for (int32_t x = b.x0; x <= b.x1; ++x) {
                const size_t i = index_of(m, x, y);
                if (i < m.values.size() && m.values[i] > 0 && static_cast<uint32_t>(m.values[i]) == value_) {
                    o[static_cast<size_t>((x - all.x0 + 1) + W2 * (y - all.y0 + 1))] = 1;
                    ++count;
                }
            }
    }
    auto cell = [&](const V3i& p) { return static_cast<size_t>((p.x - all.x0 + 1) + W2 * (p.y - all.y0 + 1)); };
    // Closes the start so that no neighbour queues it a second time. Its layer may have no array.
    if (!open[static_cast<size_t>(start.z)].empty()) open[static_cast<size_t>(start.z)][cell(start)] = 0;
    // The 26 neighbours in flood_expand's order: dy, then dx, then dz (0 below, 1 the pixel's
    // own layer, 2 above).
    struct Step {
        int32_t dx, dy, layer;
        // Distance to the neighbour in the array of its layer: with a box 10 wide, W2 is 12 and
        // the step dx = -1, dy = 1 moves by 11.
        int64_t offset;
    };
    std::vector<Step> steps;
    for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx)
            for (int32_t dz = -1; dz <= 1; ++dz)
                if (dx != 0 || dy != 0 || dz != 0) steps.push_back({dx, dy, dz + 1, dx + W2 * dy});
    const auto layers = static_cast<int32_t>(maps_.size());
    flood_.reserve(count);
    flood_.push_back(start);
    for (size_t head = 0; head < flood_.size(); ++head) {
        // A copy, not a reference, because flood_ is appended to below.
        const V3i p = flood_[head];
        const auto c = static_cast<int64_t>(cell(p));
        uint8_t* near[3];
        for (int32_t dz = -1; dz <= 1; ++dz) {
            const int32_t z = p.z + dz;
            near[dz + 1] = z < 0 || z >= layers || open[static_cast<size_t>(z)].empty()
                               ? nullptr
                               : open[static_cast<size_t>(z)].data() + c;
        }
        for (const Step& s : steps) {
            uint8_t* o = near[s.layer];
            if (!o || !o[s.offset]) continue;
            // Cleared as soon as the neighbour is queued, the counterpart of the mask in
            // flood_expand, so each pixel enters the flood once.
            o[s.offset] = 0;
            flood_.emplace_back(p.x + s.dx, p.y + s.dy, p.z + s.layer - 1);
        }
    }
    for (const V3i& p : flood_) {
        flood_box_.add(p.x, p.y);
        flood_layers_[static_cast<size_t>(p.z)] = 1;
    }
    return flood_;
}

// Stays empty when there is no seed.
const Drc_Box& Drc_Electrode::flood_box() {
    flood();
    return flood_box_;
}

bool Drc_Electrode::flood_reaches(size_t z) {
    flood();
    return z < flood_layers_.size() && flood_layers_[z];
}

// The boxes and the seed must be made before the thread starts. Both sides would otherwise fill
// them on first use, at the same time; after this they only read them and write separate members.
void Drc_Electrode::prepare() {
    layer_boxes();
    V3i s;
    seed(s);
    // flood() and make_minima() share only the boxes and the seed, made above.
    std::thread flooding([this] { flood(); });
    make_minima();
    flooding.join();
}

// A layer without the value keeps an empty box, which minimum() never matches.
void Drc_Electrode::make_minima() {
    if (minima_made_) return;
    minima_made_ = true;
    const std::vector<Drc_Box>& boxes = layer_boxes();
    minima_.assign(maps_.size(), Minimum_Map());
    for (size_t z = 0; z < maps_.size(); ++z) {
        if (boxes[z].empty()) continue;
        minima_[z].box = boxes[z];
        minima_[z].values = drc_minimum_extents(*maps_[z], value_, boxes[z]);
    }
}

// The first call measures every layer; later ones are lookups. A position outside the box of its
// layer falls back to the search per pixel.
int32_t Drc_Electrode::minimum(const V3i& p) {
    make_minima();
    if (p.z >= 0 && static_cast<size_t>(p.z) < minima_.size()) {
        const Minimum_Map& mm = minima_[static_cast<size_t>(p.z)];
        const Drc_Box& b = mm.box;
        if (p.x >= b.x0 && p.x <= b.x1 && p.y >= b.y0 && p.y <= b.y1)
            return mm.values[static_cast<size_t>(p.x - b.x0) +
                             static_cast<size_t>(b.width()) * static_cast<size_t>(p.y - b.y0)];
    }
    return minimum_extent(maps_, p, value_);
}

// Returns the seed itself when no pixel has an extent above 0.
const V3i& Drc_Electrode::centre() {
    if (centred_) return centre_;
    centred_ = true;
    seed(centre_);
    const std::vector<V3i>& pixels = flood();
    // Has to run before the parallel loop, so that minimum() only reads there.
    make_minima();
    // The first pixel in flood order with the largest extent (the seed while none exceeds 0),
    // found per chunk on all cores and then over the chunks in order.
    const auto n = static_cast<int64_t>(pixels.size());
    constexpr int64_t kChunk = 65536;
    // Rounded up: 200000 pixels make 4 chunks, the last one with 3392 pixels.
    const int64_t chunks = (n + kChunk - 1) / kChunk;
    std::vector<std::pair<int32_t, int64_t>> best(static_cast<size_t>(chunks), {0, -1});
#pragma omp parallel for schedule(dynamic, 1) if (chunks > 1)
    for (int64_t c = 0; c < chunks; ++c) {
        std::pair<int32_t, int64_t> b{0, -1};
        for (int64_t i = c * kChunk; i < std::min(n, (c + 1) * kChunk); ++i) {
            const int32_t e = minimum(pixels[static_cast<size_t>(i)]);
            // The strict comparison keeps the earliest pixel on a tie. The loop over the chunks
            // does the same in order, so the centre does not depend on the number of threads.
            if (e > b.first) b = {e, i};
        }
        best[static_cast<size_t>(c)] = b;
    }
    int32_t top = 0;
    for (const auto& b : best)
        if (b.first > top) {
            top = b.first;
            centre_ = pixels[static_cast<size_t>(b.second)];
        }
    return centre_;
}

// Works in three stages: mark the pixels of the value, find how far the count of each one reaches,
// then take its eight counts from prefix sums. Pixels outside the box are taken not to hold the
// value.
std::vector<int32_t> drc_minimum_extents(const electrode_map& m, uint32_t electrode_value, const Drc_Box& box) {
    const int64_t w = box.width(), h = box.height();
    const size_t n = static_cast<size_t>(w * h);
    std::vector<int32_t> out(n, 0);
    if (n == 0) return out;
    const bool parallel = w * h > 65536;
    std::vector<uint8_t> e(n, 0);
#pragma omp parallel for schedule(static) if (parallel)
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            const size_t i = index_of(m, static_cast<int32_t>(box.x0 + x), static_cast<int32_t>(box.y0 + y));
            e[static_cast<size_t>(x + w * y)] =
                i < m.values.size() && m.values[i] > 0 && static_cast<uint32_t>(m.values[i]) == electrode_value;
        }
    // reach[p]: first the longest unbroken run of the value from p (p itself left out) over the
    // eight directions, then the reach at which the plain count stops: it widens 33, 65, ...
    // while some direction is the value all the way, so it stops at the first reach beyond the
    // longest run.
    std::vector<int32_t> reach(n, 0);
#pragma omp parallel for schedule(static) if (parallel)
    for (int64_t y = 0; y < h; ++y) {
        int32_t* r = reach.data() + w * y;
        const uint8_t* row = e.data() + w * y;
        int32_t run = 0;
        for (int64_t x = w - 1; x >= 0; --x) {  // east
            // Stored before the run is updated, which leaves the pixel itself out. For 1 1 1 0 1
            // the runs to the east are 2, 1, 0, 1, 0.
            r[x] = run;
            run = row[x] ? run + 1 : 0;
        }
        run = 0;
        for (int64_t x = 0; x < w; ++x) {  // west
            r[x] = std::max(r[x], run);
            run = row[x] ? run + 1 : 0;
        }
    }
    // Runs along +y and the two diagonals leaning to +y, row by row from the last row down, then
    // those along -y from the first row up: `up`, `right` and `left` hold per column the runs of
    // the previous row's pixels that include them.
    for (const int dir : {+1, -1}) {
        std::vector<int32_t> up(static_cast<size_t>(w), 0), left(static_cast<size_t>(w), 0),
            right(static_cast<size_t>(w), 0);
        // Separate buffers for the row being written: `left` is read at x - 1 after that column
        // has been computed, so writing in place would lose the previous row's run.
        std::vector<int32_t> up2(up), left2(left), right2(right);
        for (int64_t k = 0; k < h; ++k) {
            const int64_t y = dir > 0 ? h - 1 - k : k;  // +y: from the last row down
            int32_t* r = reach.data() + w * y;
            const uint8_t* row = e.data() + w * y;
            for (int64_t x = 0; x < w; ++x) {
                // Runs from p along (0, dir), (+1, dir) and (-1, dir): those through the
                // neighbour on the previous row (0 before the first row).
                const int32_t straight = k > 0 ? up[static_cast<size_t>(x)] : 0;
                const int32_t plus = k > 0 && x + 1 < w ? right[static_cast<size_t>(x + 1)] : 0;
                const int32_t minus = k > 0 && x > 0 ? left[static_cast<size_t>(x - 1)] : 0;
                r[x] = std::max({r[x], straight, plus, minus});
                up2[static_cast<size_t>(x)] = row[x] ? straight + 1 : 0;
                right2[static_cast<size_t>(x)] = row[x] ? plus + 1 : 0;
                left2[static_cast<size_t>(x)] = row[x] ? minus + 1 : 0;
            }
            up.swap(up2), left.swap(left2), right.swap(right2);
        }
    }
    // Gives the reach at which directional_extents stops: a longest run of 32 gives 33, runs of 33
    // to 64 give 65, and a run of 65 gives 97.
    for (size_t i = 0; i < n; ++i)
        reach[i] = reach[i] >= 33 ? 33 + 32 * ((reach[i] - 33) / 32 + 1) : 33;
    // The eight counts at that reach from line prefix sums, as in directional_extents: row (+x),
    // col (+y), diag (+1, +1) and anti (+1, -1), padded by one cell; `anti` fills from the
    // bottom row up.
    // The counts stay far below 2^31 (a reach is at most the box's size plus 64), so the least
    // one is kept as the 32-bit result at once.
    std::vector<int32_t>& least = out;
    // Starts at the maximum so that the first count always replaces it; pixels without the value
    // are set back to 0 at the end.
    std::fill(least.begin(), least.end(), INT32_MAX);
    const int64_t W2 = w + 2;
    std::vector<int32_t> P(static_cast<size_t>(W2 * (h + 2)));
    // The unit step of one family of lines. Four families, each read both ways, cover the eight
    // directions.
    struct Family {
        int ux, uy;
    };
    for (const Family f : {Family{1, 0}, Family{0, 1}, Family{1, 1}, Family{1, -1}}) {
        std::fill(P.begin(), P.end(), 0);
        // Index distance to the previous cell on the same line. The padding is 0, so the first
        // cell of a line needs no special case.
        const int64_t back = -(f.ux + W2 * f.uy);  // P(c) = P(c - u) + e(c)
        if (f.uy >= 0) {
            for (int64_t j = 1; j <= h; ++j)
                for (int64_t i = 1; i <= w; ++i) {
                    const int64_t k = i + W2 * j;
                    P[static_cast<size_t>(k)] = P[static_cast<size_t>(k + back)] + e[static_cast<size_t>(i - 1 + w * (j - 1))];
                }
        } else {
            // For (+1, -1) the previous cell lies one row higher in j, so that row has to be
            // summed first.
            for (int64_t j = h; j >= 1; --j)
                for (int64_t i = 1; i <= w; ++i) {
                    const int64_t k = i + W2 * j;
                    P[static_cast<size_t>(k)] = P[static_cast<size_t>(k + back)] + e[static_cast<size_t>(i - 1 + w * (j - 1))];
                }
        }
        const bool diagonal = f.ux != 0 && f.uy != 0;
#pragma omp parallel for schedule(static) if (parallel)
        for (int64_t j = 1; j <= h; ++j)
            for (int64_t i = 1; i <= w; ++i) {
                const size_t p = static_cast<size_t>(i - 1 + w * (j - 1));
                if (!e[p]) continue;
                const int64_t last = reach[p];
                // Prefix sum at column a, row b of the padded array, both counted from 1 inside
                // the box.
                auto at = [&](int64_t a, int64_t b) -> int64_t { return P[static_cast<size_t>(a + W2 * b)]; };
                // Steps from (i, j) along (mx, my) that stay inside the box.
                auto room = [&](int mx, int my) {
                    int64_t s = INT64_MAX;
                    if (mx > 0) s = std::min<int64_t>(s, w - i);
                    if (mx < 0) s = std::min<int64_t>(s, i - 1);
                    if (my > 0) s = std::min<int64_t>(s, h - j);
                    if (my < 0) s = std::min<int64_t>(s, j - 1);
                    return s;
                };
                for (const int sign : {+1, -1}) {
                    // Cutting the reach at the edge of the box loses nothing, because the box must
                    // hold every pixel of the value.
                    const int64_t s = std::min(last, room(sign * f.ux, sign * f.uy));
                    int64_t count = 0;
                    // For the row 1 1 0 1 1 the sums are 1 2 2 3 4. From the fourth pixel, one
                    // step fits to the east and gives 4 - 3 = 1; three fit to the west and give 2
                    // - 0 = 2, counting across the gap.
                    if (s > 0)
                        count = sign > 0 ? at(i + s * f.ux, j + s * f.uy) - at(i, j)
                                         : at(i - f.ux, j - f.uy) - at(i - (s + 1) * f.ux, j - (s + 1) * f.uy);
                    if (diagonal) count = static_cast<int64_t>(static_cast<double>(count) * 1.41421356237);
                    least[p] = std::min(least[p], static_cast<int32_t>(count));
                }
            }
    }
    // Clears the starting maximum from the pixels skipped above.
    for (size_t i = 0; i < n; ++i)
        if (!e[i]) out[i] = 0;
    return out;
}

// A seed outside the maps or without metal comes back unchanged. Otherwise the value under the
// seed picks the electrode, and only the pixels connected to the seed compete for the centre.
V3i find_electrode_centre(const Drc_Maps& maps, const V3i& seed) {
    if (!drc_inside(maps, seed.x, seed.y, seed.z)) return seed;
    const int32_t value = drc_value(maps, seed.x, seed.y, seed.z);
    if (value <= 0) return seed;
    Drc_Electrode electrode(maps, static_cast<uint32_t>(value), seed);
    return electrode.centre();
}
