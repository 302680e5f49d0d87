// The inductance extraction's view of a simulation world: its resolution, its cube rasters
// in walk order, the current bins and directions per layer slot, and the electrode's solver.
#pragma once

#include <cstdint>
#include <functional>

#include "inductance_world.h"
#include "v3d.h"

class Cube_Overworld;
class Eddy_Current_Map;

// Views into `world` (which must outlive the result) for the electrode with raster number
// `electrode` (its solver is entry electrode - 2 of the solver list).
Inductance_World make_inductance_world(const Cube_Overworld& world, int32_t electrode);

// isolation_ratio and the eddy-current map on a world.
double isolation_ratio(const Cube_Overworld& world, int32_t label, const V3d& p, double width,
                       double resolution);
void generate_eddy_current_map(Eddy_Current_Map& map, const Cube_Overworld& world,
                               const std::function<void(int)>& progress);
