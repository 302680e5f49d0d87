#include "electrode_map.h"

#include <algorithm>

namespace {
// What a neighbour with value v offers a non-metal cell: 0 next to metal, else one step more.
inline int32_t contribution(int32_t v) { return v > 0 ? 0 : std::max(v, -999999999) - 1; }
}

void electrode_map::fill_distances(int32_t w, int32_t h) {
    const int64_t n = static_cast<int64_t>(w) * h;
    if (w <= 0 || h <= 0 || n > static_cast<int64_t>(values.size())) return;
    int32_t* a = values.data();
    for (int64_t i = 0; i < n; ++i)
        if (a[i] < 1) a[i] = no_metal;
    auto at = [&](int32_t c, int32_t r) -> int32_t& { return a[c + static_cast<int64_t>(w) * r]; };
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c) {
            int32_t& v = at(c, r);
            if (v > 0) continue;
            if (c > 0) v = std::max(v, contribution(at(c - 1, r)));
            if (r > 0) {
                if (c > 0) v = std::max(v, contribution(at(c - 1, r - 1)));
                v = std::max(v, contribution(at(c, r - 1)));
                if (c + 1 < w) v = std::max(v, contribution(at(c + 1, r - 1)));
            }
        }
    for (int32_t r = h - 1; r >= 0; --r)
        for (int32_t c = w - 1; c >= 0; --c) {
            int32_t& v = at(c, r);
            if (v > 0) continue;
            if (c + 1 < w) v = std::max(v, contribution(at(c + 1, r)));
            if (r + 1 < h) {
                if (c > 0) v = std::max(v, contribution(at(c - 1, r + 1)));
                v = std::max(v, contribution(at(c, r + 1)));
                if (c + 1 < w) v = std::max(v, contribution(at(c + 1, r + 1)));
            }
        }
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
