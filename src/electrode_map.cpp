#include "electrode_map.h"

#include <algorithm>
#include <limits>

namespace {
// A non-metal cell's code is the largest of its own and what each neighbour v offers it:
// min(v, 1) - 1, that is 0 next to metal and one step further than the neighbour elsewhere. Metal
// (v >= 1) keeps its value, since every offer is at most 0. No code falls below no_metal (every
// code starts there), so a map without metal keeps it everywhere.
inline int32_t offer(int32_t v) { return std::min(v, 1) - 1; }

// Row `row` takes the offers of row `done` (the row just swept): its cells c - 1, c and c + 1.
// A whole row at a time, which the compiler vectorises.
void take_row_offers(int32_t* row, const int32_t* done, int32_t w) {
    if (w == 1) {
        row[0] = std::max(row[0], offer(done[0]));
        return;
    }
    row[0] = std::max(row[0], offer(std::max(done[0], done[1])));
    for (int32_t c = 1; c + 1 < w; ++c) row[c] = std::max(row[c], offer(std::max({done[c - 1], done[c], done[c + 1]})));
    row[w - 1] = std::max(row[w - 1], offer(std::max(done[w - 2], done[w - 1])));
}

// The offers along the row, each cell taking its neighbour's after that took its own: with
// u = min(v, 1), u[c] = max(u0[c], u[c - 1] - 1) is the running maximum of u0[j] + j, less c
// (to the right; u0[j] - j, plus c, to the left). The chain through the row is then one maximum
// a cell, not a maximum, a minimum and a subtraction.
constexpr int32_t below_every_code = std::numeric_limits<int32_t>::min() / 2;
void sweep_row_right(int32_t* v, int32_t w) {
    int32_t best = below_every_code;
    for (int32_t c = 0; c < w; ++c) {
        const int32_t x = v[c];
        best = std::max(best, std::min(x, 1) + c);
        v[c] = x > 0 ? x : best - c;
    }
}
void sweep_row_left(int32_t* v, int32_t w) {
    int32_t best = below_every_code;
    for (int32_t c = w - 1; c >= 0; --c) {
        const int32_t x = v[c];
        best = std::max(best, std::min(x, 1) - c);
        v[c] = x > 0 ? x : best + c;
    }
}
}  // namespace

void electrode_map::fill_distances(int32_t w, int32_t h) {
    const int64_t n = static_cast<int64_t>(w) * h;
    uniform = false;
    if (w <= 0 || h <= 0 || n > static_cast<int64_t>(values.size())) return;
    int32_t* a = values.data();
    auto row = [&](int32_t r) { return a + static_cast<int64_t>(w) * r; };
    int64_t metal = 0;
    int32_t first = h, last = -1;  // the rows that hold metal lie in [first, last]
    const int32_t a0 = a[0];
    int32_t differs = 0;
    for (int32_t r = 0; r < h; ++r) {
        int32_t* v = row(r);
        int32_t here = 0;
        for (int32_t c = 0; c < w; ++c) {
            here += v[c] >= 1;
            differs |= v[c] ^ a0;
            v[c] = v[c] < 1 ? no_metal : v[c];
        }
        metal += here;
        if (here > 0) first = std::min(first, r), last = r;
    }
    // A map of no metal (a dielectric's, a blank plane's) keeps no_metal everywhere, one of metal
    // everywhere (a ground plane's) keeps its values.
    uniform = n == static_cast<int64_t>(values.size()) && (metal == 0 || (metal == n && differs == 0));
    if (metal == 0 || metal == n) return;
    // Chessboard distances in two sweeps over the rows that hold metal: down and to the right,
    // then up and to the left. The way between two cells of those rows need not leave them, so
    // they get the board's distances.
    for (int32_t r = first; r <= last; ++r) {
        if (r > first) take_row_offers(row(r), row(r - 1), w);
        sweep_row_right(row(r), w);
    }
    for (int32_t r = last; r >= first; --r) {
        if (r < last) take_row_offers(row(r), row(r + 1), w);
        sweep_row_left(row(r), w);
    }
    // A row without metal, all of it on one side, lies one step further from it than the
    // nearest of its three neighbours in the row towards the metal: the offers alone, no sweep
    // along the row. On a board many times an electrode's size these rows are most of its map.
    for (int32_t r = last + 1; r < h; ++r) take_row_offers(row(r), row(r - 1), w);
    for (int32_t r = first - 1; r >= 0; --r) take_row_offers(row(r), row(r + 1), w);
}

void axis_distance_step(int32_t& value, int32_t& b) {
    if (value > 0) {
        b = 0;
        return;
    }
    if (value != 0 && value >= b) b = value;
    value = b;
    b -= 1;
}

void electrode_map::fill_axis_distances(int32_t w, int32_t h) {
    const int64_t n = static_cast<int64_t>(w) * h;
    if (w <= 0 || h <= 0 || n > static_cast<int64_t>(values.size())) return;
    int32_t* a = values.data();
    for (int32_t r = 0; r < h; ++r) {
        int32_t b = 0;
        for (int32_t c = 0; c < w; ++c) axis_distance_step(a[c + static_cast<int64_t>(w) * r], b);
        b = 0;
        for (int32_t c = w - 1; c >= 0; --c) axis_distance_step(a[c + static_cast<int64_t>(w) * r], b);
    }
    for (int32_t c = 0; c < w; ++c) {
        int32_t b = 0;
        for (int32_t r = 0; r < h; ++r) axis_distance_step(a[c + static_cast<int64_t>(w) * r], b);
        b = 0;
        for (int32_t r = h - 1; r >= 0; --r) axis_distance_step(a[c + static_cast<int64_t>(w) * r], b);
    }
}

const Electrode_Map_Ptr& empty_electrode_map() {
    static const Electrode_Map_Ptr map = std::make_shared<electrode_map>();
    return map;
}
