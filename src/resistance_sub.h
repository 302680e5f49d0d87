// Sub-resistances: a conductor cut into strips between straight cross-sections at their ends,
// each strip solved alone between its two cross-sections.
#pragma once

#include "resistance.h"
#include "resistance_strips.h"

struct Sub_Resistance_Record {
    double resistance = 0.0;  // ohms
    int64_t layer = 0;
    std::vector<int64_t> terminal_a_pixels;  // x + width*y of every terminal A point
    std::vector<int64_t> terminal_b_pixels;
    std::vector<int64_t> terminal_a_neighbours;  // conductor neighbours (up, down, left, right)
    std::vector<int64_t> terminal_b_neighbours;
};

// Shortens both sides where they run apart at the ends of the strip.
void trim_strip_ends(const Conductor_Masks& masks, int32_t width, std::vector<int64_t>& side_a,
                     std::vector<int64_t>& side_b, int32_t layer);
// Long enough for its end gaps, and the end chords do not cross.
bool is_valid_strip(int32_t width, const std::vector<int64_t>& side_a, const std::vector<int64_t>& side_b);
// Appends the pixels of the straight line from b to c, both ends included, running from b to c.
void rasterize_line(int32_t width, int64_t b, int64_t c, std::vector<int64_t>& list);
// Removes the strip between its start line (first pixels of the sides) and end line (last pixels)
// from the mask; the region is filled from the first side-A pixel still on the conductor.
bool cut_strip_region(Conductor_Masks& masks, int32_t width, int32_t height, const std::vector<int64_t>& side_a,
                      const std::vector<int64_t>& side_b, int32_t layer, std::vector<int64_t>& region,
                      std::vector<int64_t>& start_line, std::vector<int64_t>& end_line, int32_t& lowest_x,
                      int32_t& highest_x, int32_t& lowest_y, int32_t& highest_y);
