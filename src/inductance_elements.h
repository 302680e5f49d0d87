// Writing the field of short straight current elements into bin octrees and reading it back
// as a whole. Lengths in inches, fields in tesla.
#pragma once

#include <cstdint>
#include <vector>

#include "inductance_octree.h"
#include "v3d.h"

// Snaps the element to the grid of the finest cells (edge: the first halving of the root edge
// not above min_cell), refines the tree near it and adds its softened Biot-Savart field; the
// conductor width sets the softening length. Returns the snapped position and makes it the
// tree's anchor. A current that is not a number is refused ("NaN I").
V3d insert_current_element(const V3d& position, const V3d& current, double length, Bin_Octree& tree,
                           double min_cell, double width);

// The largest square distance whose root over e rounds to 3 or less: a cube of edge e lies
// beyond three of its edges from p (distance_to_cube(p, c, e) / e > 3) exactly when its square
// distance exceeds this. The root and the division keep the order of their arguments, so the
// cubes beyond are those above one square distance. e: a positive finite edge.
double far_square_limit(double e);

// Sets b_field of the leaf or leaves (ties included) nearest to p to `value`.
void set_nearest_leaves(const V3d& p, const V3d& value, Bin_Octree& tree);

// Zeroes both fields of every node whose centre lies below h, in every tree of the list.
void clear_below(std::vector<Bin_Octree>& trees, double h);

int32_t find_leaf(const Bin_Octree& tree, const V3d& p);

// Sum over the leaves of |B|^2 times the leaf volume in cubic metres (T^2 m^3): twice the
// magnetic energy times mu0.
double field_energy(const Bin_Octree& tree);
// The tree's self inductance for its unit current, field_energy / mu0 (henries).
double get_inductance(const Bin_Octree& tree);
