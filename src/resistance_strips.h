// Raster geometry of strips: pieces of trace bounded by two conductor edges that run side by
// side. Pixels are addressed by their index x + width*y within one layer; every neighbour and ray
// position is bounds-tested before its mask bit is read.
#pragma once

#include "resistance_grid.h"

// One label per pixel and layer: 0 free, else the number of the strip that took the pixel.
using Label_Map = std::vector<std::vector<int32_t>>;

// Direction codes 0..7 clockwise from up (rows grow downward).
void step_in_direction(int code, int32_t& x, int32_t& y);
double pixel_distance_squared(int64_t a, int64_t b, int32_t width);
double polyline_length(int32_t width, const std::vector<int64_t>& pixels);
bool is_counter_clockwise(V3i p0, V3i p1, V3i p2);
bool segments_cross(V3i p0, V3i p1, V3i p2, V3i p3);
// Returns the flag when set; else true for a trace of more than nine pixels, and for a shorter
// one frees its pixels' labels and returns false.
bool clear_short_trace(Label_Map& labels, int32_t layer, const std::vector<int64_t>& trace, bool flag);

// A conductor pixel with at least two empty neighbours inside the raster.
bool is_edge_pixel(int32_t layer, int64_t pixel, const Conductor_Masks& masks, int32_t width, int32_t height);
// The first unlabelled conductor edge pixel among the neighbours, clockwise from up; -1 if none.
int64_t next_edge_pixel(const Label_Map& labels, int32_t layer, int64_t pixel, const Conductor_Masks& masks,
                        int32_t width, int32_t height);
// The pixel on the far edge along the shortest straight crossing of the conductor; -1 if none.
int64_t find_opposite_edge_pixel(int32_t layer, int64_t pixel, const Conductor_Masks& masks, int32_t width,
                                 int32_t height);
// True when the straight line from a to b leaves the conductor or runs along its edge for more
// than two pixels: it is then no usable cross-section.
bool cross_line_leaves_conductor(int32_t layer, int64_t a, int64_t b, const Conductor_Masks& masks, int32_t width,
                                 int32_t height);
// True when side A should step next: its step keeps the pair closer than side B's.
bool advance_side_a(const Label_Map& labels, int32_t layer, int64_t a, int64_t b, const Conductor_Masks& masks,
                    int32_t width, int32_t height);
// Traces the two edges of a strip in step from `start` (already labelled by the caller). The first
// call (pair_a, pair_b negative) records where a second call, running the other way, starts.
bool trace_strip(Label_Map& labels, int32_t layer, int64_t start, const Conductor_Masks& masks, int32_t width,
                 int32_t height, int64_t& pair_a, int64_t& pair_b, std::vector<int64_t>& side_a,
                 std::vector<int64_t>& side_b);
