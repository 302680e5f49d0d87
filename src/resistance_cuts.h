// The resistance between two terminals at potentials 0 and 1 is the inverse of the current that
// crosses any line cutting the conductor between them. It is measured on whole rows (or columns)
// of the raster at stations spaced evenly between the terminal points, nine parallel cuts each.
#pragma once

#include "resistance_grid.h"

// Stations between the terminals for a Chebyshev distance d: 2 below 20, d / 10 up to 399, 39 beyond.
int station_count(int64_t chebyshev_distance);

// Mean station resistance; sigma receives the sample standard deviation over the stations kept
// (stations that cross more layers than the majority are left out).
double estimate_resistance_from_cuts(const Conductor_Masks& masks, const Potential_Grid& potentials,
                                     const Layer_Weights& weights, int32_t width, int32_t height, V3i a, V3i b,
                                     double& sigma);

// Median of the nine cut resistances at fraction m between B (m = 0) and A (m = 1).
double station_resistance(const Conductor_Masks& masks, const Potential_Grid& potentials,
                          const Layer_Weights& weights, int32_t width, int32_t height, V3i a, V3i b, float m,
                          int& layer_count);

// The same with one-sided differences across the cut.
double station_resistance_forward(const Conductor_Masks& masks, const Potential_Grid& potentials,
                                  const Layer_Weights& weights, int32_t width, int32_t height, V3i a, V3i b,
                                  float m);

// 2000 lines "m, x, y, resistance" of single one-sided cuts along the path, for inspection.
void print_resistance_profile(const Conductor_Masks& masks, const Potential_Grid& potentials,
                              const Layer_Weights& weights, int32_t width, int32_t height, V3i a, V3i b);
