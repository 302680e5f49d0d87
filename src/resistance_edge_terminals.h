// Terminals for an edge-to-edge resistance: the electrode's pixels on its first and last column
// (or row) over all layers, as board positions.
#pragma once

#include <vector>

#include "resistance.h"

// Replaces `low` and `high` by the positions of electrode `electrode`'s pixels (raster value
// electrode + 2) in its smallest and largest column (row when not by_columns); both stay empty
// when the electrode has no pixel or no layer has a raster.
void find_edge_terminals(const Resistance_Inputs& rasters, std::vector<V3d>& low, std::vector<V3d>& high,
                         int electrode, bool by_columns);
// The same on a world's electrode maps and board extent.
void find_edge_terminals(Cube_Overworld* world, std::vector<V3d>& low, std::vector<V3d>& high, int electrode,
                         bool by_columns);
