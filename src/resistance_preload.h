// Further starting potentials for the relaxation solver, and a single-source distance field.
#pragma once

#include "resistance_distance.h"
#include "resistance_grid.h"

// Potential from a histogram of (weighted distance to A - weighted distance to B), each bin the
// parallel resistance of its pixels in a chain from A (0) to B (1). Replaces the whole grid:
// pixels that are not reached hold the unmet-distance value.
void preload_V(const Conductor_Masks& masks, Potential_Grid& potentials, const Layer_Weights& weights, int32_t width,
               int32_t height, V3i a, V3i b, const Pixel_List& a_list, const Pixel_List& b_list);

// Distances in pixel lengths from `start` over the conductor (a change of layer costs nothing),
// each in-plane step scaled by step_length. The field is filled in by the caller.
void fill_distance_from_point(const Conductor_Masks& masks, Distance_Field& field, int32_t width, int32_t height,
                              V3i start, double step_length);

// One parallel sweep of the coarse-to-fine preloader over one colour of cells.
void relax_level_cells(const Layer_Weights& weights, const std::vector<std::vector<uint8_t>>& cell_weights,
                       std::vector<std::vector<float>>& level_potentials, const Pixel_List& cells, int32_t cw,
                       int32_t ch);
