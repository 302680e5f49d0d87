// Raster tools of the line engine's result images: eye-diagram counters and colours, pixels and
// lines in RGB images, and the number formatting of plot axes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "line_simulation.h"

// Adds 1 to the counters on the line (x0, y0) -> (x1, y1); only x0 <= x1 is drawn. With
// skip_first the first point inside the grid is not counted.
void draw_segment(Eye_Counts& counts, int64_t x0, int64_t y0, int64_t x1, int64_t y1, bool skip_first);
// The same for end columns given modulo the width: a segment across the right edge is drawn
// as two pieces.
void draw_wrapped_segment(Eye_Counts& counts, int64_t x0, int64_t y0, int64_t x1, int64_t y1);

std::array<uint8_t, 3> heat_colour(double v);
std::array<uint8_t, 3> smoothed_eye_colour(int64_t x, int64_t y, const Eye_Counts& counts, int64_t blur);
std::array<uint8_t, 3> eye_pixel_colour(int64_t x, int64_t y, const Eye_Counts& counts, int64_t blur);

Rgb_Image make_image(uint64_t width, uint64_t height, uint8_t fill);
void set_pixel(int64_t x, int64_t y, uint8_t r, uint8_t g, uint8_t b, Rgb_Image& image);
void draw_line(Rgb_Image& image, int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint8_t r, uint8_t g, uint8_t b);

// A simple step dividing a range into fewer than 9 parts, never below 0.1 (0.0001 in milli).
double nice_tick_step(double range, bool in_milli);
std::string trim_trailing_zeros(std::string text);
int64_t round_up_to_multiple(int64_t a, int64_t b);
