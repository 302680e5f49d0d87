// Small helpers shared by the bin builder's stages.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "bin_builder.h"
#include "cube_overworld.h"

namespace bins_detail {

inline const electrode_map* map_of(const Cube_Overworld& w, size_t z) {
    return z < w.electrode_maps.size() ? w.electrode_maps[z].get() : nullptr;
}

// Layer z takes part in a scan: it has a map with pixels and a raster holding them all.
inline bool scan_layer(const Cube_Overworld& w, const Bin_Rasters& bins, size_t z, int64_t& W, int64_t& H) {
    const electrode_map* m = map_of(w, z);
    if (!m || z >= bins.size()) return false;
    W = m->width;
    H = m->height;
    if (W <= 0 || H <= 0) return false;
    const size_t n = static_cast<size_t>(W * H);
    return bins[z].size() >= n && m->values.size() >= n;
}

// Calls f(id) for every nonzero id of a shared bin raster, in raster order. The rasters hold every
// conductor's bins and are mostly empty board: blocks of 16 empty pixels are passed over whole.
template <class F>
void for_each_bin_id(const Bin_Raster& layer, F&& f) {
    constexpr size_t kBlock = 16;
    const uint16_t* p = layer.data();
    const size_t n = layer.size();
    size_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
        uint64_t words[kBlock * sizeof(uint16_t) / sizeof(uint64_t)];
        std::memcpy(words, p + i, sizeof words);
        uint64_t any = 0;
        for (uint64_t w : words) any |= w;
        if (any == 0) continue;
        for (size_t k = i; k < i + kBlock; ++k)
            if (p[k] != 0) f(p[k]);
    }
    for (; i < n; ++i)
        if (p[i] != 0) f(p[i]);
}

// The rows of every layer that hold conductor v's copper, found with one pass when a build of v
// starts, so that the stages' scans of v's pixels visit those rows only and cost by the
// conductor, not by the board's whole rasters. The scans run as before in the same order over
// the same pixels of v: their results are the same. One scope is active per thread; a stage
// called outside a scope of its conductor scans whole rasters.
class Conductor_Rows {
    struct Listing;

public:
    // What one scan found, kept to open a scope of the conductor again without a scan (the
    // world's rasters unchanged).
    using Found = std::shared_ptr<const Listing>;
    // Within an active scope of v (of the same world) its rows are taken as they were found.
    Conductor_Rows(const Cube_Overworld& w, int32_t v);
    explicit Conductor_Rows(Found found);
    Found found() const { return listing_; }
    ~Conductor_Rows();
    Conductor_Rows(const Conductor_Rows&) = delete;
    Conductor_Rows& operator=(const Conductor_Rows&) = delete;

    // Pixel index range [begin, end) of layer z (rows of W pixels, H rows) holding all of v's pixels.
    struct Span {
        int64_t begin = 0, end = 0;
    };
    static Span of(const Cube_Overworld& w, size_t z, int32_t v, int64_t W, int64_t H);

    // The indices below W * H of v's pixels on layer z, in raster order: those found when the
    // build started, else by a scan of the whole raster. A scan that looks at v's pixels only
    // visits these instead of their rows: a trace crossing a board diagonally leaves most of its
    // rows' pixels to other copper and the board.
    class Pixels {
    public:
        Pixels() = default;
        // A move keeps the found indices where they are; a copy would not.
        Pixels(Pixels&&) = default;
        Pixels(const Pixels&) = delete;
        Pixels& operator=(const Pixels&) = delete;
        const int64_t* begin() const { return first_; }
        const int64_t* end() const { return last_; }

    private:
        friend class Conductor_Rows;
        std::vector<int64_t> found_;
        const int64_t* first_ = nullptr;
        const int64_t* last_ = nullptr;
    };
    static Pixels pixels(const Cube_Overworld& w, size_t z, int32_t v, int64_t W, int64_t H);

private:
    struct Listing {
        const Cube_Overworld* world;
        int32_t v;
        std::vector<Span> spans;
        std::vector<std::vector<int64_t>> pixels;
    };
    static const Listing* active_of(const Cube_Overworld& w, int32_t v);
    Found listing_;
    const Conductor_Rows* outer_;
};

inline bool is_electrode(const Cube_Overworld& w, size_t z, size_t i, int32_t v) {
    const electrode_map* m = map_of(w, z);
    return m && i < m->values.size() && m->values[i] == v;
}

// Neighbour (x, y, z) lies inside its layer's map and raster; sets its index.
inline bool inside(const Cube_Overworld& w, const Bin_Rasters& bins, int64_t x, int64_t y, int64_t z, size_t& index) {
    if (z < 0 || static_cast<size_t>(z) >= w.electrode_maps.size() || static_cast<size_t>(z) >= bins.size()) return false;
    const electrode_map* m = map_of(w, static_cast<size_t>(z));
    if (!m || x < 0 || y < 0 || x >= m->width || y >= m->height) return false;
    const int64_t i = y * m->width + x;
    if (static_cast<size_t>(i) >= bins[z].size()) return false;
    index = static_cast<size_t>(i);
    return true;
}

inline uint16_t checked_id(int64_t id) {
    if (id < 0 || id > 65535)
        throw Bin_Build_Error("bin id " + std::to_string(id) + " does not fit the 16-bit bin tables");
    return static_cast<uint16_t>(id);
}

// Junction id -> bins naming it, from rows 1 on (left first, then right), rows up to `last`.
inline std::map<int32_t, std::vector<int32_t>> junction_lists(const Junction_Table& t, int64_t last = -1) {
    std::map<int32_t, std::vector<int32_t>> lists;
    for (size_t k = 1; k < t.size(); ++k) {
        if (last >= 0 && static_cast<int64_t>(k) > last) break;
        if (t[k].first != -1) lists[t[k].first].push_back(static_cast<int32_t>(k));
        if (t[k].second != -1) lists[t[k].second].push_back(static_cast<int32_t>(k));
    }
    return lists;
}

// Bins that share a junction id are neighbours.
inline std::map<int32_t, std::set<int32_t>> bin_graph_of(const Junction_Table& t, int64_t last = -1) {
    std::map<int32_t, std::set<int32_t>> g;
    for (const auto& [j, list] : junction_lists(t, last))
        for (size_t p = 0; p < list.size(); ++p)
            for (size_t q = p + 1; q < list.size(); ++q) {
                g[list[p]].insert(list[q]);
                g[list[q]].insert(list[p]);
            }
    return g;
}

// Mean position (column, row, layer) of the electrode's pixels per bin id.
inline std::map<uint16_t, V3d> bin_centroids(const Bin_Rasters& bins, const Cube_Overworld& w, int32_t v) {
    std::map<uint16_t, std::pair<V3d, int64_t>> sums;
    for (size_t z = 0; z < w.electrode_maps.size(); ++z) {
        int64_t W = 0, H = 0;
        if (!scan_layer(w, bins, z, W, H)) continue;
        for (const int64_t i : Conductor_Rows::pixels(w, z, v, W, H)) {
            const uint16_t b = bins[z][i];
            if (b == 0) continue;
            auto& s = sums[b];
            s.first += V3d(static_cast<double>(i % W), static_cast<double>(i / W), static_cast<double>(z));
            s.second += 1;
        }
    }
    std::map<uint16_t, V3d> c;
    for (const auto& [b, s] : sums) c[b] = s.first * (1.0 / static_cast<double>(s.second));
    return c;
}

}  // namespace bins_detail
