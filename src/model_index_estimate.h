// How much memory a mesh model's spatial index (the octree of its triangles) would take, found
// before it is built. A closed part needs a few hundred megabytes at most; triangles that cross
// or crowd each other everywhere (a damaged or hostile file) make every cell of the tree split to
// its deepest level with long triangle lists, many gigabytes. Preparation refuses such a mesh
// with a message instead of running out of memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "v3d.h"

struct Model_Index_Estimate {
    double node_codes = 0;    // child codes of the tree (eight per split cell)
    double leaf_entries = 0;  // triangle entries of the leaf lists, counted as if none were shared
    // Peak memory of the build: a code takes about 16 bytes then (its slot while the tree grows,
    // the final table, the cell's share of the triangle lists in flight; measured with
    // bench/model_preparation_bench), a list entry 4.
    double bytes() const { return 16.0 * node_codes + 4.0 * leaf_entries; }
};

// Estimates the tree over the triangle soup `vertices` (three corners per triangle) by following
// the tree's own splitting rule exactly down to the third level and along random points below
// it, `samples_per_cell` in each of those 64 cells that splits (fixed seed: the same mesh always
// gives the same estimate). Unbiased; a tree whose deep cells fill a small part of the cube (a
// closed part) comes out low as often as not, but one near the limit fills a large share of the
// cube and is estimated within a few percent.
// With `stop_above_bytes`, sampling ends as soon as the samples taken already put the estimate
// above it (every sample adds, so the full estimate would be above it too).
Model_Index_Estimate estimate_model_index(const std::vector<V3d>& vertices, uint32_t samples_per_cell = 16,
                                          double stop_above_bytes = 0);

// Why the tree over `vertices` would exceed input_limits::model_index_max_bytes, or empty.
std::string model_index_refusal(const std::vector<V3d>& vertices);
// Throws std::runtime_error naming `what` (e.g. the model's name) when the estimated index
// exceeds input_limits::model_index_max_bytes.
void check_model_index_size(const std::vector<V3d>& vertices, const std::string& what);
