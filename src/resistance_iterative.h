// Red-black successive over-relaxation of the potential on the conductor pixels of all layers,
// each step into a layer weighted by the conductance 1 / sheet resistance of that layer. Every
// face neighbour of a pixel has the other parity of x + y + z, so each colour's pass updates in
// place on all threads without locks. The solver itself is Resistance::solve_potential_iterative.
#pragma once

#include <array>

#include "resistance_grid.h"

// A pixel list prepared for many relaxation passes: per pixel its index, layer and which face
// neighbours conduct; per layer and neighbour set the conductance weights of the neighbours.
class Relax_Plan {
public:
    Relax_Plan(const Conductor_Masks& masks, const Potential_Grid& potentials, const Layer_Weights& weights,
               const Pixel_List& list, int32_t width, int32_t height);
    // One pass: every pixel becomes the conductance-weighted mean of its conducting neighbours,
    // over-relaxed by omega (omega 1: the mean itself).
    void relax(Potential_Grid& potentials, double omega) const;

private:
    static constexpr int index_bits = 40, layer_bits = 18;
    std::vector<uint64_t> entries_;  // index | layer << 40 | neighbour flags << 58
    std::vector<std::array<double, 6>> coefficients_;
    std::vector<char> usable_;
    int32_t width_;
    int32_t layers_ = 0;
};

// One relaxation pass over the list with over-relaxation factor omega.
void relax_pixel_list(const Conductor_Masks& masks, Potential_Grid& potentials, const Layer_Weights& weights,
                      const Pixel_List& list, double omega, int32_t width, int32_t height);

void set_list_potential(Potential_Grid& potentials, const Pixel_List& list, int32_t width, double value);

// 11 x 11 terminal squares around a point at potential 0 and 1; they return all 121 positions.
Pixel_List set_low_square_terminal(Potential_Grid& potentials, int32_t width, int32_t height, V3i point);
Pixel_List set_high_square_terminal(Potential_Grid& potentials, int32_t width, int32_t height, V3i point);

// Writes the terminal potentials (line lists, else the two lists when both are non-empty, else
// the two squares) and removes every terminal pixel from the free list.
void exclude_terminal_pixels(Pixel_List& free_list, Potential_Grid& potentials, int32_t width, int32_t height,
                             bool line, const Pixel_List& line_low, const Pixel_List& line_high,
                             const Pixel_List& low_list, const Pixel_List& high_list, V3i a, V3i b);

// Mean squared change since the snapshot over all entries not exactly 1.0 (with masks: over the
// conductor pixels among them); renews the snapshot. The solvers pass their masks so that the
// convergence test does not loosen with the empty board around a conductor.
double mean_square_change(const Potential_Grid& potentials, Potential_Grid& snapshot,
                          const Conductor_Masks* masks = nullptr);

// Free pixels of the grid (conductor, not A or B) split by the parity of x + y + z.
void build_free_lists(const Conductor_Masks& masks, const Potential_Grid& potentials, int32_t width, int32_t height,
                      V3i a, V3i b, Pixel_List& even, Pixel_List& odd);

// Check interval of the convergence test: the terminals' Chebyshev distance limited to 10 .. 2000.
int32_t check_interval(V3i a, V3i b);
