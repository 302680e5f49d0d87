// Small operations on the potential grid and conductor masks of the resistance extraction:
// local resistance at a pixel, writing potentials along lines, into squares and diamonds,
// a random diamond relaxation step and diagnostics.
#pragma once

#include <array>

#include "resistance_grid.h"

// 1 / sum((Vp - Vq) / w(q)) over the conductor face neighbours q of p; the no-current value when
// p has none or the sum is 0.
double local_resistance_at_pixel(const Conductor_Masks& masks, const Potential_Grid& potentials,
                                 const Layer_Weights& weights, int32_t width, int32_t height, V3i p, double vp);

// The conductor pixels of the row (column when vertical) through p, walking outwards on both
// sides until a side meets a non-conductor pixel inside the raster; p itself is not included.
Pixel_List collect_line_pixels(const Conductor_Masks& masks, int32_t width, int32_t height, V3i p, bool vertical);
// Writes the value on the pixels collect_line_pixels finds.
void paint_line_potential(const Conductor_Masks& masks, Potential_Grid& potentials, int32_t width, int32_t height,
                          V3i p, double value, bool vertical);

int64_t chebyshev_distance(V3i a, V3i b);
// station_count of the cut measurement, from two positions.
int station_count(V3i a, V3i b);

// Diamonds: for p and size n the anchor is T = (p.x - n/2, p.y); the diamond of size s at T
// covers rows T.y .. T.y + 2s - 2, row T.y + k from T.x - e to T.x + e, e = min(k, 2s - 2 - k).
// Pixels outside the raster are skipped (never read or written).
double diamond_outline_mean(const Potential_Grid& potentials, int32_t width, int32_t height, V3i p, int32_t n);
void set_diamond_outline(Potential_Grid& potentials, int32_t width, int32_t height, V3i p, int32_t n, double value);
void fill_diamond(Potential_Grid& potentials, int32_t width, int32_t height, V3i p, int32_t n, double value);
bool diamond_outline_in_conductor(int32_t width, int32_t height, const Conductor_Masks& masks, V3i p, int32_t n);

// One random relaxation step: a pixel drawn from the list (xorshift128+ on `state`) and the
// largest diamond around it whose outline is conductor filled with the outline's mean.
void relax_random_diamond(Potential_Grid& potentials, std::array<uint64_t, 2>& state, int32_t width, int32_t height,
                          const Pixel_List& pixels, const Conductor_Masks& masks);

double abs_difference(double a, double b);

// Lines "Point x: .. y: .. z: .." and "N x: .. y: .. z: .." for each conductor face neighbour.
void print_pixel_neighbours(const Conductor_Masks& masks, int32_t width, int32_t height, V3i p);

// Writes the value into the 11 x 11 square centred on p (pixels inside the raster, conductor or
// not) and returns all 121 positions, rows outer.
Pixel_List set_square_potential(Potential_Grid& potentials, int32_t width, int32_t height, V3i p, double value);
