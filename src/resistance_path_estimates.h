// Fast starting potentials: the conductor seen as a chain of slices laid across the current
// path, each slice the parallel resistance of its pixels, the potential of a pixel read from a
// voltage divider over the chain. The path coordinate of a pixel comes from its shortest-path
// distances to the two terminals.
#pragma once

#include "resistance_grid.h"

// Slices by (distance to A - distance to B) / 2; each slice's potential is the divider between
// the nearest terminal slices below and above. Clears the mask bits of dead-end pixels (pixels
// on no current path). An empty terminal list stands for the list of its terminal point.
void estimate_V_by_path_offset(Conductor_Masks& masks, Potential_Grid& potentials, const Layer_Weights& weights,
                               int32_t width, int32_t height, V3i a, V3i b, Pixel_List a_list, Pixel_List b_list);

// Slices by the ratio of the two distances; a divider over the whole chain, 0 at A and 1 at B.
// Reads the mask only.
void estimate_V_by_path_ratio(const Conductor_Masks& masks, Potential_Grid& potentials,
                              const Layer_Weights& weights, int32_t width, int32_t height, V3i a, V3i b,
                              Pixel_List a_list, Pixel_List b_list);

// Starting potential of the iterative solver: the offset estimate governs the middle of the
// conductor and the ratio estimate the ends, V = t*ratio + (1 - t)*offset with t = |2*offset - 1|.
// The offset estimate's pruning of dead-end pixels stays in the masks.
void estimate_V_blended(Conductor_Masks& masks, Potential_Grid& potentials, const Layer_Weights& weights,
                        int32_t width, int32_t height, V3i a, V3i b, const Pixel_List& a_list,
                        const Pixel_List& b_list);
