// The resistance job and the edge terminals on a simulation world: they read its electrode
// maps, board extent and per-electrode solvers and hand them to the raster code.

#include "cube_overworld.h"
#include "debug_output.h"
#include "floating_random_walk.h"
#include "resistance.h"
#include "resistance_edge_terminals.h"

namespace {

Resistance_Inputs rasters_of(const Cube_Overworld& world) {
    Resistance_Inputs in;
    for (const Electrode_Map_Ptr& map : world.electrode_maps) {
        if (!map) {
            in.maps.push_back({});
            continue;
        }
        in.maps.push_back({map->width, map->height, map->values, map->sheet_resistance});
    }
    in.x_min = world.stackup.x_min;
    in.x_max = world.stackup.x_max;
    in.y_min = world.stackup.y_min;
    in.y_max = world.stackup.y_max;
    in.one_sheet_resistance = world.stackup.uniform_sheet_resistance;
    in.dpi = world.stackup.dpi;
    return in;
}

}  // namespace

double Resistance::calculate_resistance(Cube_Overworld* w, uint64_t electrode_index, bool line, bool vertical) {
    if (computed) return stored_resistance();
    if (w == nullptr) {
        debug_out() << "Could not open overworld in calculate_resistance" << std::endl;
        failure = "no simulation world";
        return 0.0;
    }
    if (electrode_index >= w->solvers.size()) {
        debug_out() << "Electrode no out of bounds in calculate_resistance" << std::endl;
        failure = "no electrode " + std::to_string(electrode_index) + " in the simulation world";
        return 0.0;
    }
    const Floating_Random_Walk& solver = w->solvers[electrode_index];
    Resistance_Inputs in = rasters_of(*w);
    in.electrode_name = solver.name;
    in.seed_pixel = solver.gauss.seed;
    in.endpoints_low = solver.resistance_end_points_1;
    in.endpoints_high = solver.resistance_end_points_2;
    return calculate_resistance(in, line, vertical);
}

void find_edge_terminals(Cube_Overworld* world, std::vector<V3d>& low, std::vector<V3d>& high, int electrode,
                         bool by_columns) {
    low.clear();
    high.clear();
    if (world == nullptr) return;
    find_edge_terminals(rasters_of(*world), low, high, electrode, by_columns);
}
