// Self and mutual inductances of current bins from their stored fields: (1/mu0) times the
// integral of B_A . B_B, evaluated by walking two trees over the same root cube together,
// cell by co-located cell; variants split the integral by signal delay or by path detour.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "inductance_octree.h"
#include "v3d.h"

struct Cell_Pair {
    int64_t node_a = 0;
    V3d field_a;  // b_field summed from A's root down to node_a
    int64_t node_b = 0;
    V3d field_b;
};

struct Delay_Bin {
    double value = 0.0;
    double min_delay = std::numeric_limits<double>::max();
    double max_delay = -std::numeric_limits<double>::max();
};

// Raw sums per delay bin (bin i: path delay in (2^(i-1), 2^i] steps of dt), the path running
// from A's anchor through the cell to B's anchor, lengths weighted through the given layers.
std::vector<double> get_mutual_inductance_by_delay_sums(const Bin_Octree& a, const Bin_Octree& b,
                                                        double dt,
                                                        const std::vector<double>& permittivities,
                                                        const std::vector<double>& thicknesses);
// Inductance per delay bin (no layers).
std::vector<double> get_mutual_inductance_by_delay(const Bin_Octree& a, const Bin_Octree& b,
                                                   double dt);

// What one walk over a pair of trees gives: the mutual sums of get_mutual_inductance with
// radius 0 in both orders (each weighted from its first tree's anchor) and, when a delay step
// is given, the delay sums of get_mutual_inductance_by_delay_sums without layers. The values
// are those of the separate calls, bit for bit: the walk visits the same cells in the same
// order whichever tree goes first.
struct Pair_Field_Sums {
    double first_second = 0.0;  // a.mutual_field_sum(b, 0)
    double second_first = 0.0;  // b.mutual_field_sum(a, 0)
    std::vector<double> delay;  // empty without a delay step
};
Pair_Field_Sums pair_field_sums(const Bin_Octree& a, const Bin_Octree& b, double dt);
// Share of the total integral per delay bin; min/max_delay hold path lengths in inches.
std::vector<Delay_Bin> get_delay_bin_fractions(const Bin_Octree& a, const Bin_Octree& b, double dt);

// Inductance per detour bin: bin = log2(path through the cell / straight anchor-to-anchor path).
std::vector<Delay_Bin> get_mutual_inductance_by_detour(const Bin_Octree& a, const Bin_Octree& b,
                                                       const std::vector<double>& permittivities,
                                                       const std::vector<double>& thicknesses);
std::vector<Delay_Bin> get_mutual_inductance_by_detour_plain(const Bin_Octree& a, const Bin_Octree& b,
                                                             const std::vector<double>& permittivities,
                                                             const std::vector<double>& thicknesses);
std::vector<Delay_Bin> get_mutual_inductance_by_detour_mid(const Bin_Octree& a, const Bin_Octree& b,
                                                           const std::vector<double>& permittivities,
                                                           const std::vector<double>& thicknesses);

// A layer list for electrical_distance: (thickness in inches, relative permittivity) pairs,
// bottom first, the first layer starting at z0.
struct Dielectric_Layer {
    double thickness = 0.0;
    double permittivity = 1.0;
};
std::vector<Dielectric_Layer> make_dielectric_layers(const std::vector<double>& permittivities,
                                                     const std::vector<double>& thicknesses);
// Path length from a to b weighted by the refractive index sqrt(er) of each layer it crosses.
double electrical_distance(const V3d& a, const V3d& b, const std::vector<Dielectric_Layer>& layers,
                           double z0);

// Smallest i in 0..64 with 2^i >= the delay of the path in steps of dt; 64 beyond.
int64_t delay_bin_index(double path_length, double dt);
// 0 when b < 1e-12 or a <= b, else floor(log2(a/b)) limited to 255.
size_t ratio_bin_index(double a, double b);
