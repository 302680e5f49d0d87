/*
 * Turns a built simulation world into the flat view that the inductance code computes on, and
 * forwards the entry points that take a world to their versions that take this view. Each call
 * builds a new view, so it shows the world as it is at that moment and nothing is kept between
 * calls. The isolation ratio and the eddy-current map ask for electrode 0, which has no solver, so
 * they get a view without bin widths, segments or ports.
 */
#include "cube_overworld_inductance.h"

#include <cmath>

#include "cube_overworld.h"
#include "debug_output.h"
#include "inductance_eddy_map.h"
#include "inductance_raster.h"
#include "inductance_simulation.h"

namespace {

Inductance_Raster raster_of(const Electrode_Map_Ptr& map, Inductance_Raster::Kind kind, size_t cube_index,
                            const Overworld_Cube& cube, double z, double extent_x, double extent_y) {
    Inductance_Raster r;
    r.kind = kind;
    r.cube = cube_index;
    // A missing or empty map leaves the cell fields at their defaults, but the position and
    // extents are still filled in, so the caller can add an entry for every face.
    if (map && map->width > 0 && map->height > 0) {
        r.cells = map->values;
        r.width = map->width;
        r.height = map->height;
    }
    r.z = z;
    r.z_lower = cube.box_min.z;
    r.z_upper = cube.box_max.z;
    r.x_lower = cube.box_min.x;
    r.y_lower = cube.box_min.y;
    r.extent_x = extent_x;
    r.extent_y = extent_y;
    return r;
}

// Compares map handles, not cell contents: two maps with equal cells are still different layers,
// and a map that is not in the list gives -1.
int32_t layer_of(const Electrode_Map_Ptr& map, const std::vector<Electrode_Map_Ptr>& maps) {
    if (!map) return -1;
    for (size_t i = 0; i < maps.size(); ++i)
        if (maps[i] == map) return static_cast<int32_t>(i);
    return -1;
}

// Planes are ordered x, y, z, so entry 2 is the z face. The region constructor only warns about
// short lists, hence the size check.
Electrode_Map_Ptr z_face(const std::vector<Plane_Map>& planes) {
    return planes.size() > 2 ? planes[2].raster : Electrode_Map_Ptr{};
}

}  // namespace

Inductance_World make_inductance_world(const Cube_Overworld& world, int32_t electrode) {
    Inductance_World w;
    w.resolution = world.stackup.dpi;
    // The bin builder's tables are per layer, as the project file stores them.
    w.tables_per_layer = true;
    // Each region adds exactly three rasters in rising z: bottom face, via plane, top face. Raster
    // k therefore belongs to region k / 3; raster 7 is the via plane of region 2.
    for (size_t c = 0; c < world.cubes.size(); ++c) {
        const Overworld_Cube& cube = world.cubes[c];
        const double lo = cube.box_min.z, hi = cube.box_max.z;
        const Plane_Map* bottom = cube.min_planes.size() > 2 ? &cube.min_planes[2] : nullptr;
        const Plane_Map* top = cube.max_planes.size() > 2 ? &cube.max_planes[2] : nullptr;
        w.rasters.push_back(raster_of(z_face(cube.min_planes), Inductance_Raster::Kind::bottom_face, c, cube, lo,
                                      bottom ? bottom->extent_u : 0.0, bottom ? bottom->extent_v : 0.0));
        // The via raster stands for the whole region height, so it is placed halfway (a box from
        // 0.2 to 1.0 gives 0.6) and spans the full box in x and y.
        w.rasters.push_back(raster_of(cube.via_plane.raster, Inductance_Raster::Kind::electrode_map, c, cube,
                                      (lo + hi) / 2, cube.box_max.x - cube.box_min.x,
                                      cube.box_max.y - cube.box_min.y));
        w.rasters.push_back(raster_of(z_face(cube.max_planes), Inductance_Raster::Kind::top_face, c, cube, hi,
                                      top ? top->extent_u : 0.0, top ? top->extent_v : 0.0));
        // Counts back from the end, so it relies on the three pushes above and their order.
        w.rasters[w.rasters.size() - 3].layer = layer_of(z_face(cube.min_planes), world.electrode_maps);
        w.rasters[w.rasters.size() - 2].layer = layer_of(cube.via_plane.raster, world.electrode_maps);
        w.rasters[w.rasters.size() - 1].layer = layer_of(z_face(cube.max_planes), world.electrode_maps);
    }
    // Bin numbers run to 65535; the world keeps them in 16-bit tables of the project file's type.
    for (const Zeroed_Raster<int16_t>& table : world.electrode_bin_tables)
        w.bin_maps.emplace_back(reinterpret_cast<const uint16_t*>(table.data()), table.size());
    // Empty tables are added too, which keeps the position in the list equal to the layer index.
    for (const Zeroed_Raster<uint8_t>& table : world.inductance_byte_tables)
        w.current_direction_maps.emplace_back(table.data(), table.size());

    // Signed arithmetic lets raster numbers 0 and 1 become -2 and -1 and fail the range check
    // instead of wrapping; number 5 selects solver 3.
    const int64_t solver = static_cast<int64_t>(electrode) - 2;
    if (solver >= 0 && solver < static_cast<int64_t>(world.solvers.size())) {
        const Floating_Random_Walk& s = world.solvers[static_cast<size_t>(solver)];
        w.solver_found = true;
        w.bin_widths = s.wire_path_widths;
        for (const auto& [first, second] : s.wire_path_end_ids)
            w.bin_junctions.emplace_back(static_cast<uint32_t>(first), static_cast<uint32_t>(second));
        for (const Wire_Segment& segment : s.build_wire_segments())
            w.wire_segments.emplace_back(segment.length, segment.width);
        // An IO port's z is the index of its layer, which indexes the per-layer tables.
        for (const IO_Endpoint& e : s.io_endpoints)
            if (e.position.z >= 0)
                w.ports.push_back({static_cast<size_t>(std::lround(e.position.z)), e.pixel_x, e.pixel_y});
    }
    // Gathered from all solvers, whichever electrode was asked for; adding 2 turns a solver's
    // index back into a raster number.
    for (const Floating_Random_Walk& s : world.solvers)
        if (s.enabled) w.enabled_electrodes.push_back(s.electrode_index + 2);
    return w;
}

double isolation_ratio(const Cube_Overworld& world, int32_t label, const V3d& p, double width,
                       double resolution) {
    return isolation_ratio(make_inductance_world(world, 0), label, p, width, resolution);
}

void generate_eddy_current_map(Eddy_Current_Map& map, const Cube_Overworld& world,
                               const std::function<void(int)>& progress) {
    generate_eddy_current_map(map, make_inductance_world(world, 0), progress);
}

void Inductance_Simulation::calculate_inductance(Cube_Overworld* w, bool eddy_copies) {
    if (w == nullptr) {
        debug_out() << "calculate_inductance: no world set, nothing computed" << std::endl;
        return;
    }
    calculate_inductance(make_inductance_world(*w, electrode), eddy_copies);
}

// The view is complete before `stop` is handed on, so a cancel request cannot interrupt its
// construction.
void Inductance_Simulation::calculate_current_inductance(Cube_Overworld* w, const std::function<bool()>& stop) {
    if (w == nullptr) {
        debug_out() << "calculate_current_inductance: no world set, nothing computed" << std::endl;
        return;
    }
    calculate_current_inductance(make_inductance_world(*w, electrode), stop);
}

void Inductance_Simulation::apply_perfect_conductor_mirror(Cube_Overworld& w, double Z) {
    apply_perfect_conductor_mirror(make_inductance_world(w, electrode), Z);
}
