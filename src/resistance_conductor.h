// From electrode rasters to a conductor with two terminals: bit masks per layer, identical
// footprints on consecutive layers reduced to one, terminal points at the ends of the longest
// path or from the user's endpoints.
#pragma once

#include "resistance_grid.h"

// A vertical run of conductor (the same pixel on consecutive layers) stays only on its lowest
// layer where every one of its eight neighbours has the same run or no conductor from that layer
// up; where the stacking changes next to it, and on the raster border, it keeps all its layers.
void collapse_vertical_stacks(Conductor_Masks& masks, int32_t width, int32_t height);

// Moves every point onto the nearest layer (lowest on a tie) where its (x, y) is conductor; points
// that are conductor on no layer are dropped.
Pixel_List snap_to_conductor(const Conductor_Masks& masks, int32_t width, int32_t height, const Pixel_List& points);

// The first point nearest to (half the x extent, half the y extent) of the list.
V3i representative_point(const Pixel_List& points);

// Keeps the first of every group of equal entries, in order.
void remove_repeated_pixels(Pixel_List& list);

// Tracks the pixels of the smallest and of the largest column (or row) met in a scan: a pixel in
// a more extreme line restarts that line's list, a pixel in the same line is appended.
class Extreme_Lines {
public:
    explicit Extreme_Lines(int64_t sentinel) : smallest_(sentinel) {}
    // key: the scanned coordinate (column when scanning columns); other: the remaining one.
    void add(int32_t key, int32_t other, int32_t layer);
    bool found() const { return !low_.empty() && !high_.empty(); }
    int32_t smallest() const { return static_cast<int32_t>(smallest_); }
    int32_t largest() const { return static_cast<int32_t>(largest_); }
    // (other, layer) of each pixel, in scan order.
    const std::vector<std::pair<int32_t, int32_t>>& low() const { return low_; }
    const std::vector<std::pair<int32_t, int32_t>>& high() const { return high_; }

private:
    int64_t smallest_;
    int64_t largest_ = -1;
    std::vector<std::pair<int32_t, int32_t>> low_, high_;
};
