#include <atomic>
#include "cube_overworld.h"

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <limits>
#include <set>

#include "debug_output.h"
#include "walk_random.h"

namespace {

Plane_Map open_plane() { return Plane_Map(V3d(0, 0, 0), empty_electrode_map(), 0.0, 0.0, 0); }
Plane_Map boundary_plane(int axis) {
    const V3d a = axis == 0 ? V3d(1, 0, 0) : axis == 1 ? V3d(0, 1, 0) : V3d(0, 0, 1);
    return Plane_Map(a, empty_electrode_map(), 0.0, 0.0, 1);
}

double top_of(const World& w, int32_t i) {
    double z = 0.0;
    for (int32_t k = 0; k <= i && k < static_cast<int32_t>(w.layers.size()); ++k) z += w.layers[k].thickness;
    return z;
}

double stack_top(const World& w) {
    double z = 0.0;
    for (const auto& l : w.layers) z += l.thickness;
    return z;
}

// A copy of the finger probe with its positions in world coordinates.
Finger_Probe finger_probe_in_world(const World& s, double top, double& z0) {
    Finger_Probe fp = s.finger_probe;
    z0 = fp.positions.empty() ? 0.0 : fp.positions[0].z;
    for (V3d& p : fp.positions) {
        p.x = p.x - s.x_min;
        p.y = s.y_max - p.y;
        if (fp.touch_from_bottom) p.z = -(p.z + fp.length + fp.glove_thickness);
        else p.z = p.z + top + fp.glove_thickness;
    }
    return fp;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Box regions

Overworld_Cube::Overworld_Cube(const V3d& bmin, const V3d& bmax, double eps, const std::vector<Plane_Map>& mins,
                               const std::vector<Plane_Map>& maxs, int32_t idx, const Plane_Map& via)
    : min_planes(mins), max_planes(maxs), via_plane(via), permittivity(eps), box_min(bmin), box_max(bmax), index(idx) {
    if (min_planes.size() != 3 || max_planes.size() != 3) debug_out() << "WARNING, METAL SIZE NOT EQUAL 3\n";
    while (min_planes.size() < 3) min_planes.push_back(open_plane());
    while (max_planes.size() < 3) max_planes.push_back(open_plane());
}

void Overworld_Cube::print_box() const {
    debug_out() << " cube min ";
    V3d::print(box_min);
    debug_out() << " cube max ";
    V3d::print(box_max);
}

void debug_line_marker(int32_t) {}

// ---------------------------------------------------------------------------------------------
// Life cycle

void Cube_Overworld::set_defaults() {
    brimsel_configurations.reserve(8);
}

Cube_Overworld::Cube_Overworld() { set_defaults(); }

Cube_Overworld::Cube_Overworld(const World& w) {
    set_defaults();
    stackup = w;
    stackup.stackup_changed = false;
    // The layer editor writes its strokes into the rasters as they are drawn, so the copied
    // rasters are current.
    modified_stackup = stackup;
    board_area_probe_position = stackup.area_probe.position;
    board_world_models = stackup.world_models;
    const double d = std::max({stackup.x_max - stackup.x_min, stackup.y_max - stackup.y_min, stack_top(stackup)});
    world_min = V3d(-100 * d, -100 * d, -100 * d);
    world_max = V3d(100 * d, 100 * d, 100 * d);
    max_simulation_iterations = 50000000;
    min_error = 0.0;
    min_relative_error = 1.0;
    stack_height = stack_top(w);
    auto& models = stackup.world_models;
    models.erase(std::remove_if(models.begin(), models.end(), [](const World_Model& m) { return !m.is_physical; }),
                 models.end());
}

Cube_Overworld::Cube_Overworld(const Cube_Overworld& o)
    : Threadable_Object(o), electrode_count(o.electrode_count), solvers(o.solvers),
      max_simulation_iterations(o.max_simulation_iterations), min_error(o.min_error),
      min_relative_error(o.min_relative_error), world_min(o.world_min), world_max(o.world_max), stackup(o.stackup),
      modified_stackup(o.modified_stackup), board_area_probe_position(o.board_area_probe_position),
      board_world_models(o.board_world_models), cubes(o.cubes), device_profile(o.device_profile),
      design_rules(o.design_rules), solver_template(o.solver_template), custom_components(o.custom_components),
      old_project_format(o.old_project_format), water_droplets(o.water_droplets), stack_height(o.stack_height),
      connect_electrodes_with_same_names(o.connect_electrodes_with_same_names),
      results_fingerprint(o.results_fingerprint), results_note(o.results_note), electrode_maps(o.electrode_maps),
      inductance_byte_tables(o.inductance_byte_tables), electrode_bin_tables(o.electrode_bin_tables),
      crosstalk_analyzer(o.crosstalk_analyzer), crosstalk_analyzer_flag(o.crosstalk_analyzer_flag),
      model_height_above(o.model_height_above), model_height_below(o.model_height_below),
      height_map_min(o.height_map_min), height_map_max(o.height_map_max), fill_gaps_map(o.fill_gaps_map),
      brimsel_configurations(o.brimsel_configurations), edited_brimsel_configuration(o.edited_brimsel_configuration),
      limit_seconds_per_electrode(o.limit_seconds_per_electrode),
      limit_minutes_per_electrode(o.limit_minutes_per_electrode), simulation_limit(o.simulation_limit),
      limit_shared_over_electrodes(o.limit_shared_over_electrodes), simulation_limit_flag(o.simulation_limit_flag),
      bin_builder_option(o.bin_builder_option), board_slots(o.board_slots), z_walls(o.z_walls),
      z_at_wall(o.z_at_wall), z_after_wall(o.z_after_wall), z_tables_regions(o.z_tables_regions), z_tables_stamp(o.z_tables_stamp), board_width(o.board_width),
      board_height(o.board_height), board_top(o.board_top), world_build_deferred(o.world_build_deferred),
      deferred_keep_surface_areas(o.deferred_keep_surface_areas) {
    // The solvers keep pointing at the world that owns them.
    for (auto& s : solvers) s.world = this;
    solver_template.world = this;
}

Cube_Overworld::~Cube_Overworld() {
    // The Brimsel lines stop first (their work may still run), then the analyser's worker ends
    // with the analyser member itself.
    edited_brimsel_configuration.~Brimsel_Configuration_container();
    new (&edited_brimsel_configuration) Brimsel_Configuration_container();
    brimsel_configurations.clear();
}

World Cube_Overworld::board_coordinate_stackup() const {
    World w = stackup;
    w.area_probe.position = board_area_probe_position;
    w.world_models = board_world_models;
    return w;
}

void Cube_Overworld::restart_crosstalk_analyzer() { crosstalk_analyzer.restart(); }

int Cube_Overworld::run() {
    for (auto& m : stackup.world_models) m.make_geometry_unique();
    setup_electrodes_and_solvers();
    max_simulation_iterations = 50000000;
    min_error = 0.0;
    min_relative_error = 1.0;
    stackup.area_probe.position.x = stackup.area_probe.position.x - stackup.x_min;
    stackup.area_probe.position.y = stackup.y_max - stackup.area_probe.position.y;
    electrode_count = static_cast<uint32_t>(solvers.size());
    build_world();
    stack_height = stack_top(stackup);
    done = true;
    return -1;
}

void Cube_Overworld::rebuild_world(bool keep_surface_areas) { rebuild_world(keep_surface_areas, false); }

void Cube_Overworld::build_deferred_world() {
    if (!world_build_deferred) return;
    world_build_deferred = false;
    rebuild_world(deferred_keep_surface_areas);
}

void Cube_Overworld::rebuild_world_for_run() {
    // The load's build keeps the stored surface areas and counts each electrode's pixels; the
    // run's build keeps an area where the count came out the same. On the same stack-up the
    // counts agree, so one build that takes the stored layout as unchanged leaves every area as
    // the two would. An electrode with walks but no stored area needs the load's patch build
    // for its area: then both builds run.
    bool one_build = world_build_deferred && deferred_keep_surface_areas;
    for (const auto& s : solvers)
        if (!s.is_probe_solver && !s.is_model_electrode && s.walk_count > 0 && !(s.gauss.total_area > 0))
            one_build = false;
    const bool layout_as_stored = one_build;
    if (!one_build) build_deferred_world();
    world_build_deferred = false;
    cubes.clear();
    rebuild_world(false, layout_as_stored);
}

void Cube_Overworld::rebuild_world(bool keep_surface_areas, bool layout_as_stored) {
    build_electrode_maps(electrode_maps);
    for (auto& s : solvers) {
        s.world = this;
        s.gauss.collections.clear();
        s.gauss.cumulative_area.clear();
        const double A = s.gauss.total_area;
        s.gauss.total_area = 0.0;
        if (keep_surface_areas) s.gauss.total_area = A;
        if (s.is_probe_solver || s.is_model_electrode) {
            s.gauss.total_area = A;
            continue;
        }
        const bool patches = keep_surface_areas && !(A > 0) && s.walk_count > 0;
        const uint64_t pixels_before = s.gauss.pixel_count;
        build_gauss_surface(s.gauss, electrode_maps, stackup, s.gauss.seed, s.electrode_index + 2, patches,
                            electrode_bin_tables.empty() ? nullptr : &electrode_bin_tables);
        // Positive stored areas stay: the stored sums were obtained under them. A solver that
        // keeps its sums over an unchanged layout keeps its area too; a pixel count in its place
        // would scale its capacitances.
        const bool unchanged = s.walk_count > 0 && s.gauss.pixel_count > 0 &&
                               (layout_as_stored || pixels_before == s.gauss.pixel_count);
        if (A > 0 && (keep_surface_areas || unchanged)) s.gauss.total_area = A;
    }
    solver_template.world = this;
    build_world();
}

std::vector<uint64_t> Cube_Overworld::get_component_floating_electrodes() const {
    std::vector<uint64_t> out;
    auto consider = [&](int64_t i) {
        if (i < 0 || static_cast<size_t>(i) >= solvers.size() || !solvers[static_cast<size_t>(i)].floating) return;
        if (std::find(out.begin(), out.end(), static_cast<uint64_t>(i)) == out.end()) out.push_back(static_cast<uint64_t>(i));
    };
    for (const auto& c : custom_components.items) {
        consider(c.from);
        consider(c.to);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// ---------------------------------------------------------------------------------------------
// Electrode, probe and solver set-up

void Cube_Overworld::setup_electrodes_and_solvers() {
    stackup.restamp_layers();
    build_electrode_maps(electrode_maps);
    const int32_t nl = stackup.get_number_of_layers();
    const double top = stack_top(stackup);
    double m = stackup.dpi > 0 ? 1.0 / (stackup.dpi * 1000.0) : 1e-6;
    for (const auto& l : stackup.layers)
        if (l.thickness > 0 && l.thickness < 1000 * m) m = l.thickness / 1000;

    double z0 = 0.0;
    const Finger_Probe fp = finger_probe_in_world(stackup, top, z0);
    Multi_Finger_Probe ap = stackup.area_probe;
    ap.position.x = ap.position.x - stackup.x_min;
    ap.position.y = stackup.y_max - ap.position.y;
    ap.position.z = ap.touch_from_bottom ? -(ap.position.z + ap.length) : ap.position.z + top;
    {
        const Probe_Surface_View surface(*this);
        ap.update_positions(&surface);
    }
    water_droplets.find_touching_positions(*this);
    Model_Finger_Probe mp = stackup.model_finger_probe;
    mp.position.x = mp.position.x - stackup.x_min;
    mp.position.y = stackup.y_max - mp.position.y;
    mp.position.z = mp.position.z + top;
    for (auto& wm : stackup.world_models) {
        wm.position.x = wm.position.x - stackup.x_min;
        wm.position.y = stackup.y_max - wm.position.y;
    }
    const bool drops = stackup.droplet_layer.enabled;
    solver_template.setup(this, 0, m, fp, mp, ap, drops);

    if (stackup.probe_not_fixed_potential && (stackup.finger_probe.enabled || mp.use_model)) {
        int32_t P = nl - 1;
        if (z0 <= 1.1920928955078125e-6) {
            for (int32_t i = nl - 1; i >= 0; --i)
                if (top_of(stackup, i) < top) { P = i; break; }
        }
        if (stackup.finger_probe.touch_from_bottom) P = 0;
        double offset = 0.003937007874015749;
        if (P >= 0) {
            const double g = (solver_template.finger_probe.positions.empty() ? 0.0 : solver_template.finger_probe.positions[0].z) -
                             top_of(stackup, P);
            if (g > 1.1920928955078125e-7) offset = std::min(g / 2, 0.003937007874015749);
        }
        solver_template.is_probe_solver = true;
        solver_template.name = "Touch probe";
        solver_template.enabled = true;
        solver_template.probe_surface_offset = offset;
    }

    solvers.clear();
    solvers.reserve(100000);
    int32_t next = 2;
    solvers.emplace_back(this, next++, m, fp, ap, mp, drops);
    int32_t x_count = 0, y_count = 0;
    auto rule_of = [&](int32_t layer) -> int {
        if (layer < 0 || layer >= nl) return 0;
        const auto& ds = stackup.layers[layer].dxf_settings;
        if (!ds.is_dxf || ds.selected_layers.size() != 1) return 0;
        if (ds.selected_layers[0] == "X_lines") return 1;
        if (ds.selected_layers[0] == "Y_lines") return 2;
        return 0;
    };
    auto name_found = [&](Floating_Random_Walk& s) {
        const int rule = rule_of(s.gauss.seed.z);
        if (rule == 1) s.name = "X_" + std::to_string(x_count++);
        else if (rule == 2) s.name = "Y_" + std::to_string(y_count++);
    };
    for (int32_t i = 0; i < nl; ++i) {
        progress = i;
        const Layer& L = stackup.layers[i];
        const auto& map = *electrode_maps[i];
        for (int32_t r = 0; r < L.height; ++r)
            for (int32_t c = 0; c < L.width; ++c) {
                if (solvers.back().gauss.get_area() != 0.0) {
                    name_found(solvers.back());
                    solvers.emplace_back(this, next++, m, fp, ap, mp, drops);
                }
                const size_t n = static_cast<size_t>(c) + static_cast<size_t>(L.width) * r;
                if (n < L.pixels.size() && L.pixels[n] != 0 && n < map.values.size() && map.values[n] == 0) {
                    auto& s = solvers.back();
                    build_gauss_surface(s.gauss, electrode_maps, stackup, V3i(c, r, i), s.electrode_index + 2, false,
                                        electrode_bin_tables.empty() ? nullptr : &electrode_bin_tables);
                }
            }
    }
    if (solvers.back().gauss.get_area() != 0.0) name_found(solvers.back());
    else solvers.pop_back();

    if (stackup.use_3D_models) {
        int32_t springs = 0;
        for (auto& wm : stackup.world_models) {
            if (wm.is_dielectric) continue;
            solvers.emplace_back(this, next++, m, fp, ap, mp, drops);
            auto& s = solvers.back();
            s.is_model_electrode = true;
            if (wm.is_primitive) {
                s.name = "spring " + std::to_string(++springs);
            } else {
                const auto cut = wm.file_path.find_last_of("\\/");
                s.name = cut == std::string::npos ? wm.file_path : wm.file_path.substr(cut + 1);
            }
            wm.electrode_index = s.electrode_index;
        }
    }
    const int32_t count = static_cast<int32_t>(solvers.size()) + 2;
    solver_template.set_electrode_count(count);
    for (auto& s : solvers) s.set_electrode_count(count);
}

// ---------------------------------------------------------------------------------------------
// World build

void Cube_Overworld::build_world() {
    for (auto& m : electrode_maps)
        if (m) m->fill_distances(m->width, m->height);
    const int32_t nl = stackup.get_number_of_layers();
    const double W = stackup.x_max - stackup.x_min, H = stackup.y_max - stackup.y_min;
    auto layer_plane = [&](int32_t i, int32_t dflt) {
        return Plane_Map(V3d(0, 0, 1), electrode_maps[static_cast<size_t>(i)], W, H, dflt);
    };
    auto electric = [&](int32_t i) { return i >= 0 && i < nl && stackup.layers[i].type == 1; };
    auto take_silkscreen = [&](Overworld_Cube& c, const Layer& l) {
        c.silkscreen = l.silkscreen;
        c.silkscreen_width = l.silkscreen_width;
        c.silkscreen_height = l.silkscreen_height;
        c.silkscreen_flag = true;
        c.silkscreen_colour = l.silkscreen_colour;
    };
    double Z = 0.0;
    bool any_dielectric = false;
    for (int32_t i = 0; i < nl; ++i) {
        const Layer& l = stackup.layers[i];
        if (l.type == 1) continue;
        const Plane_Map below = electric(i - 1) ? layer_plane(i - 1, 1) : open_plane();
        const Plane_Map above = electric(i + 1) ? layer_plane(i + 1, 1) : open_plane();
        const double z0 = i > 0 ? top_of(stackup, i - 1) : 0.0, z1 = top_of(stackup, i);
        cubes.emplace_back(V3d(0, 0, z0), V3d(W, H, z1), l.permittivity,
                           std::vector<Plane_Map>{open_plane(), open_plane(), below},
                           std::vector<Plane_Map>{open_plane(), open_plane(), above},
                           static_cast<int32_t>(cubes.size()), layer_plane(i, 0));
        if (l.layer_material == 2) cubes.back().is_pcb = true;
        if (i + 1 < nl && !stackup.layers[i + 1].silkscreen.empty()) take_silkscreen(cubes.back(), stackup.layers[i + 1]);
        Z = z1;
        any_dielectric = true;
    }
    // Without a dielectric layer the outer regions meet at the top of the stack.
    if (!any_dielectric) Z = stack_top(stackup);
    const double xm = world_min.x, ym = world_min.y, zm = world_min.z, xM = world_max.x, yM = world_max.y, zM = world_max.z;
    const Plane_Map T = electric(nl - 1) ? layer_plane(nl - 1, 0) : open_plane();
    const Plane_Map B = electric(0) ? layer_plane(0, 0) : open_plane();
    const Plane_Map bx = boundary_plane(0), by = boundary_plane(1), bz = boundary_plane(2), o = open_plane();
    auto outer = [&](V3d lo, V3d hi, std::vector<Plane_Map> mins, std::vector<Plane_Map> maxs) {
        cubes.emplace_back(lo, hi, 1.0, mins, maxs, static_cast<int32_t>(cubes.size()), open_plane());
    };
    outer(V3d(xm, ym, zm), V3d(0, yM, zM), {bx, by, bz}, {o, by, bz});
    outer(V3d(W, ym, zm), V3d(xM, yM, zM), {o, by, bz}, {bx, by, bz});
    outer(V3d(0, ym, Z), V3d(W, yM, zM), {o, by, T}, {o, by, bz});
    outer(V3d(0, ym, zm), V3d(W, yM, 0), {o, by, bz}, {o, by, B});
    if (nl > 0 && !stackup.layers[0].silkscreen.empty()) take_silkscreen(cubes.back(), stackup.layers[0]);
    outer(V3d(0, ym, 0), V3d(W, 0, Z), {o, by, o}, {o, o, o});
    outer(V3d(0, H, 0), V3d(W, yM, Z), {o, o, o}, {o, by, o});
    if (stackup.droplet_layer.enabled) water_droplets.set_from_world(stackup);
    index_regions();
    remove_flagged_custom_components();
    build_model_height_maps();
    const Probe_Surface_View surface(*this);
    stackup.area_probe.update_positions(&surface);
    water_droplets.find_touching_positions(*this);
}

void Cube_Overworld::index_regions() {
    board_slots.clear();
    board_width = stackup.x_max - stackup.x_min;
    board_height = stackup.y_max - stackup.y_min;
    board_top = 0.0;
    for (const auto& c : cubes)
        if (c.box_min.x == 0.0 && c.box_min.y == 0.0 && c.box_max.x == board_width && c.box_max.y == board_height &&
            c.box_max.z > c.box_min.z)
            board_slots.push_back(Layer_Slot{c.box_min.z, c.box_max.z, c.index});
    std::sort(board_slots.begin(), board_slots.end(), [](const Layer_Slot& a, const Layer_Slot& b) { return a.z0 < b.z0; });
    // The index only serves a gap-free, non-overlapping column of regions from z = 0.
    for (size_t i = 0; i < board_slots.size(); ++i)
        if ((i == 0 && board_slots[i].z0 != 0.0) || (i > 0 && board_slots[i].z0 != board_slots[i - 1].z1)) {
            board_slots.clear();
            break;
        }
    if (!board_slots.empty()) board_top = board_slots.back().z1;
    link_through_faces();
    z_walls.clear();
    for (const auto& c : cubes) z_walls.push_back(c.box_min.z), z_walls.push_back(c.box_max.z);
    std::sort(z_walls.begin(), z_walls.end());
    z_walls.erase(std::unique(z_walls.begin(), z_walls.end()), z_walls.end());
    z_at_wall.assign(z_walls.size(), {-INFINITY, INFINITY});
    z_after_wall.assign(z_walls.size(), {-INFINITY, INFINITY});
    for (const auto& c : cubes)
        for (size_t i = 0; i < z_walls.size(); ++i) {
            auto take = [&](std::array<double, 2>& e) { e = {std::max(e[0], c.box_min.z), std::min(e[1], c.box_max.z)}; };
            if (c.box_min.z < z_walls[i] && z_walls[i] < c.box_max.z) take(z_at_wall[i]);
            if (i + 1 < z_walls.size() && c.box_min.z <= z_walls[i] && z_walls[i + 1] <= c.box_max.z) take(z_after_wall[i]);
        }
    z_tables_regions = cubes.size();
    static std::atomic<uint64_t> builds{0};
    z_tables_stamp = ++builds;
}

double Cube_Overworld::start_step_at_height(double z) const {
    double L = 1e9;
    if (z_tables_regions != cubes.size() || z_walls.empty()) {
        for (const auto& c : cubes)
            if (c.box_min.z < z && z < c.box_max.z) L = std::min({L, z - c.box_min.z, c.box_max.z - z});
        return L;
    }
    // The distances to the walls of the regions that hold z are z less their bottoms and their
    // tops less z; the smallest of each is the one to the highest bottom and to the lowest top,
    // exactly (a rounded difference grows with its operand).
    // The last wall at or below z (the walls are sorted and distinct), by halving with selects:
    // every start asks at another height, and a search that branches on each comparison
    // mispredicts half of them.
    if (!(z_walls.front() <= z)) return L;
    const double* base = z_walls.data();
    for (size_t n = z_walls.size(); n > 1;) {
        const size_t half = n / 2;
        base = base[half] <= z ? base + half : base;
        n -= half;
    }
    const size_t i = static_cast<size_t>(base - z_walls.data());
    // Whether a start lies on a wall is a coin toss from start to start: the row is picked by a
    // select of its table, not a branch.
    const std::array<double, 2>* const rows[2] = {z_after_wall.data(), z_at_wall.data()};
    const std::array<double, 2>& e = rows[z == z_walls[i]][i];
    if (e[0] == -INFINITY) return L;
    return std::min({L, z - e[0], e[1] - z});
}

namespace {
bool plane_without_metal(const Plane_Map& m) {
    if (!m.has_cells()) return m.default_value == 0;
    for (const int32_t v : m.raster->values)
        if (v > 0) return false;  // metal; the rest codes distances to it
    return true;
}
double box_coordinate(const V3d& v, int a) { return a == 0 ? v.x : a == 1 ? v.y : v.z; }
}  // namespace

void Cube_Overworld::link_through_faces() {
    std::vector<uint8_t> open_faces(cubes.size() * 6, 0), clear_vias(cubes.size(), 0);
    for (size_t i = 0; i < cubes.size(); ++i) {
        const Overworld_Cube& c = cubes[i];
        clear_vias[i] = plane_without_metal(c.via_plane) ? 1 : 0;
        for (int a = 0; a < 3; ++a) {
            open_faces[i * 6 + a] = a < static_cast<int>(c.min_planes.size()) && plane_without_metal(c.min_planes[a]);
            open_faces[i * 6 + 3 + a] = a < static_cast<int>(c.max_planes.size()) && plane_without_metal(c.max_planes[a]);
        }
    }
    for (size_t i = 0; i < cubes.size(); ++i) {
        Overworld_Cube& c = cubes[i];
        c.through_face.fill(-1);
        for (auto& list : c.face_neighbours) list.fill(-1);
        for (int f = 0; f < 6; ++f) {
            const int a = f % 3;
            const bool high = f >= 3;
            const double at = box_coordinate(high ? c.box_max : c.box_min, a);
            int slot = 0;
            for (size_t j = 0; j < cubes.size() && slot < Overworld_Cube::face_neighbour_slots; ++j) {
                const Overworld_Cube& n = cubes[j];
                if (j == i || box_coordinate(high ? n.box_min : n.box_max, a) != at) continue;
                bool overlaps = true;
                for (int b = 0; b < 3; ++b)
                    if (b != a && !(box_coordinate(n.box_min, b) < box_coordinate(c.box_max, b) &&
                                    box_coordinate(c.box_min, b) < box_coordinate(n.box_max, b)))
                        overlaps = false;
                if (overlaps) c.face_neighbours[f][slot++] = static_cast<int32_t>(j);
            }
        }
        c.via_uniform_distance = c.via_plane.uniform_distance_over(c.box_min, c.box_max);
        for (int f = 0; f < 6; ++f) c.through_far[f] = f < 3 ? INFINITY : -INFINITY;
        for (int f = 0; f < 6; ++f) {
            if (!open_faces[i * 6 + f]) continue;
            const int a = f % 3;
            const bool high = f >= 3;
            const double at = box_coordinate(high ? c.box_max : c.box_min, a);
            for (size_t j = 0; j < cubes.size() && c.through_face[f] < 0; ++j) {
                const Overworld_Cube& n = cubes[j];
                if (j == i || n.permittivity != c.permittivity || !clear_vias[j]) continue;
                const int g = high ? a : a + 3;  // the neighbour's face on the shared plane
                if (!open_faces[j * 6 + g] || box_coordinate(high ? n.box_min : n.box_max, a) != at) continue;
                bool covers = true;
                for (int b = 0; b < 3; ++b)
                    if (b != a && !(box_coordinate(n.box_min, b) <= box_coordinate(c.box_min, b) &&
                                    box_coordinate(c.box_max, b) <= box_coordinate(n.box_max, b)))
                        covers = false;
                if (covers) {
                    c.through_face[f] = static_cast<int32_t>(j);
                    c.through_far[f] = box_coordinate(high ? n.box_max : n.box_min, a);
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Spatial queries

const Overworld_Cube* Cube_Overworld::find_cube_containing(const V3d& p) const {
    // Points over the board inside the stack: a binary search over the layer regions. Regions
    // never overlap, so this finds the same region as the scan below.
    if (!board_slots.empty() && p.x >= 0.0 && p.x < board_width && p.y >= 0.0 && p.y < board_height && p.z >= 0.0 &&
        p.z < board_top) {
        // The last slot whose bottom lies at or below p, by halving with selects (see
        // start_step_at_height): the same slot as a branching search.
        const Layer_Slot* base = board_slots.data();
        for (size_t n = board_slots.size(); n > 1;) {
            const size_t half = n / 2;
            base = base[half].z0 <= p.z ? base + half : base;
            n -= half;
        }
        const auto idx = static_cast<size_t>(base->cube);
        if (idx < cubes.size() && cubes[idx].contains(p)) return &cubes[idx];
    }
    for (const auto& c : cubes)
        if (c.contains(p)) return &c;
    return nullptr;
}

bool Cube_Overworld::get_neighbour_pixels(const V3d& p, int32_t& layer_out, int32_t& pixel_out) const {
    const double bw = stackup.x_max - stackup.x_min, bh = stackup.y_max - stackup.y_min;
    int32_t w = 0, h = 0, c = 0, r = 0;
    bool grid = false;
    for (const auto& l : stackup.layers)
        if (l.width > 1) {
            w = l.width;
            h = l.height;
            c = static_cast<int32_t>(w / bw * p.x);
            r = static_cast<int32_t>(h / bh * p.y);
            grid = true;
        }
    if (!grid) return false;
    const int32_t dr[9] = {1, 1, 1, 0, 0, -1, -1, -1, 0}, dc[9] = {1, 0, -1, 1, -1, 1, 0, -1, 0};
    double best = -1.0;
    int32_t bl = -1, bp = -1;
    double zb = 0.0;
    for (int32_t j = 0; j < static_cast<int32_t>(stackup.layers.size()); ++j) {
        const double zt = zb + stackup.layers[j].thickness;
        const double dist = p.z < zb ? zb - p.z : (p.z > zt ? p.z - zt : 0.0);
        const auto& map = electrode_maps.size() > static_cast<size_t>(j) && electrode_maps[j] ? electrode_maps[j]->values
                                                                                             : std::vector<int32_t>();
        for (int k = 0; k < 9; ++k) {
            const int32_t cc = c + dc[k], rr = r + dr[k];
            if (cc < 0 || cc >= w || rr < 0 || rr >= h) continue;
            const size_t idx = static_cast<size_t>(cc) + static_cast<size_t>(rr) * static_cast<size_t>(w);
            if (idx >= map.size() || map[idx] <= 0) continue;
            if (best < 0 || dist < best) {
                best = dist;
                bl = j;
                bp = static_cast<int32_t>(idx);
            }
        }
        zb = zt;
    }
    if (bl < 0) return false;
    layer_out = bl;
    pixel_out = bp;
    return true;
}

double Cube_Overworld::get_smallest_cube_size() const {
    double s = stackup.dpi > 0 ? 1.0 / stackup.dpi : 1.0;
    for (const auto& c : cubes) {
        const double e[3] = {c.box_max.x - c.box_min.x, c.box_max.y - c.box_min.y, c.box_max.z - c.box_min.z};
        for (double v : e)
            if (v > 0 && v < s) s = v;
    }
    return s;
}

void Cube_Overworld::get_bounding_sphere(V3d& centre, double& radius, bool with_probes) const {
    const double T = stack_top(stackup), W = stackup.x_max - stackup.x_min, H = stackup.y_max - stackup.y_min;
    std::vector<V3d> pts;
    for (int k = 0; k < 8; ++k) pts.emplace_back((k & 1) ? W : 0.0, (k & 2) ? H : 0.0, (k & 4) ? T : 0.0);
    const Finger_Probe& fp = stackup.finger_probe;
    const Multi_Finger_Probe& ap = stackup.area_probe;
    if (with_probes && (fp.enabled || ap.enabled) && !fp.positions.empty()) {
        // The finger stands at all its positions at once: each of its bodies lies inside.
        std::vector<V3d> feet;
        V3d m;
        double len = fp.length, a = fp.diameter_bottom / 2.0, b = fp.diameter_top / 2.0;
        if (ap.enabled) {
            feet.push_back(ap.position + V3d(0, 0, T));
            len = ap.length;
            m = V3d(ap.size_x / 2.0, ap.size_y / 2.0, 0);
            a = ap.diameter_bottom / 2.0;
            b = ap.diameter_top / 2.0;
        } else {
            for (const V3d& pos : fp.positions) feet.push_back(shifted_probe_position(fp, pos) + V3d(0, 0, T));
        }
        for (const V3d& P0 : feet) {
            const V3d P1 = P0 + V3d(0, 0, len + 2 * fp.glove_thickness);
            for (const auto& [P, r] : {std::pair<V3d, double>{P0, a}, {P1, b}})
                for (int ax = 0; ax < 3; ++ax) {
                    const V3d e = ax == 0 ? V3d(1, 0, 0) : ax == 1 ? V3d(0, 1, 0) : V3d(0, 0, 1);
                    pts.push_back(P + m + e * r);
                    pts.push_back(P - m - e * r);
                }
        }
    }
    auto model_box = [&](const Model& mdl) {
        if (!mdl.octree) return;
        const V3d lo = mdl.octree->min_corner, hi = lo + V3d(mdl.octree->side, mdl.octree->side, mdl.octree->side);
        pts.push_back(mdl.to_world(lo));
        pts.push_back(mdl.to_world(hi));
    };
    // Every body in the scene lies inside the sphere: a return or escape step from outside it
    // must never cross a cover or housing that reaches beyond the board.
    if (with_probes && stackup.model_finger_probe.use_model) model_box(stackup.model_finger_probe);
    for (const auto& wm : stackup.world_models) model_box(wm);
    centre = V3d(W / 2, H / 2, T / 2);
    radius = 0.0;
    for (const V3d& q : pts) radius = std::max(radius, V3d::length(q - centre));
}

void Cube_Overworld::build_electrode_maps(std::vector<Electrode_Map_Ptr>& maps) const {
    maps.clear();
    for (int32_t i = 0; i < stackup.get_number_of_layers(); ++i) {
        const Layer& l = stackup.layers[i];
        auto m = std::make_shared<electrode_map>();
        const int64_t n = static_cast<int64_t>(std::max(0, l.width)) * std::max(0, l.height);
        m->values.assign(static_cast<size_t>(n), 0);
        m->width = l.width;
        m->height = l.height;
        m->layer_index = i;
        m->sheet_resistance = l.per_layer_sheet_resistance;
        maps.push_back(std::move(m));
    }
}

void Cube_Overworld::remove_flagged_custom_components() {
    auto& v = custom_components.items;
    v.erase(std::remove_if(v.begin(), v.end(), [](const Custom_Component& c) { return c.remove_flag; }), v.end());
}

void Cube_Overworld::swap_cube_permittivities() {
    for (auto& c : cubes) std::swap(c.permittivity, c.permittivity_scale);
}

double Cube_Overworld::march_ray(V3d& pos, const V3d& dir, double max_distance) const {
    const Overworld_Cube* R = find_cube_containing(pos);
    if (!R) return 0.0;
    double t = 0.0;
    for (int guard = 0; guard < 1000000; ++guard) {
        const double f = R->via_plane.signed_distance(pos);
        if (f <= 1e-7) return t;
        double best = INFINITY;
        int axis = -1;
        bool upper = false;
        for (int a = 0; a < 3; ++a) {
            const double d = a == 0 ? dir.x : a == 1 ? dir.y : dir.z;
            const double p = a == 0 ? pos.x : a == 1 ? pos.y : pos.z;
            const double lo = a == 0 ? R->box_min.x : a == 1 ? R->box_min.y : R->box_min.z;
            const double hi = a == 0 ? R->box_max.x : a == 1 ? R->box_max.y : R->box_max.z;
            if (d > 0) { const double s = (hi - p) / d; if (s < best) { best = s; axis = a; upper = true; } }
            if (d < 0) { const double s = (lo - p) / d; if (s < best) { best = s; axis = a; upper = false; } }
        }
        if (axis < 0) return t;
        if (best < 0) return 1e14;
        if (f < best) {
            pos += dir * f;
            t += f;
            continue;
        }
        pos += dir * (best + 1e-7);
        t += best + 1e-7;
        const Plane_Map& face = upper ? R->max_planes[axis] : R->min_planes[axis];
        if (face.get_value_at(pos) > 0 || t >= max_distance) return t;
        R = find_cube_containing(pos);
        if (!R) return t;
    }
    return t;
}

// ---------------------------------------------------------------------------------------------
// Height maps of the world models

double Cube_Overworld::Probe_Surface_View::model_height(double x, double y, bool top) const {
    const V3d p(x, y, 0);
    return top ? world.get_model_height_above(p) : world.get_model_height_below(p);
}

void Cube_Overworld::build_model_height_maps() {
    if (!stackup.use_3D_models) return;
    // World coordinates, as the models and the probes have them here: x from the board's left
    // edge, y down from its top edge, so the board covers [0, W] x [0, H] wherever its origin is.
    double x0 = 0, x1 = stackup.x_max - stackup.x_min, y0 = 0, y1 = stackup.y_max - stackup.y_min;
    for (const auto& m : stackup.world_models) {
        if (!m.vertices || m.vertices->empty()) continue;  // nothing to place
        for (const V3d& v : *m.vertices) {
            const V3d q = m.to_world(v);
            x0 = std::min(x0, q.x);
            x1 = std::max(x1, q.x);
            y0 = std::min(y0, q.y);
            y1 = std::max(y1, q.y);
        }
    }
    const auto& ap = stackup.area_probe;
    if (ap.enabled) {
        x0 = std::min(x0, ap.position.x - 1.5 * ap.size_x);
        x1 = std::max(x1, ap.position.x + 1.5 * ap.size_x);
        y0 = std::min(y0, ap.position.y - 1.5 * ap.size_y);
        y1 = std::max(y1, ap.position.y + 1.5 * ap.size_y);
    }
    const double W = x1 - x0, H = y1 - y0;
    if (!(W > 0) || !(H > 0)) return;
    constexpr double pitch = 0.07874015748031496;  // 2 mm
    // A grid beyond this many cells means misplaced models, not a finer map: it is capped.
    constexpr double max_cells_per_axis = 4096;
    const int64_t C = static_cast<int64_t>(std::min(max_cells_per_axis, std::ceil(W / pitch)));
    const int64_t R = static_cast<int64_t>(std::min(max_cells_per_axis, std::ceil(H / pitch)));
    model_height_above.assign(static_cast<size_t>(R), std::vector<double>(static_cast<size_t>(C), 0.0));
    model_height_below = model_height_above;
    height_map_min = V3d(x0, y0, 0);
    height_map_max = V3d(x1, y1, 0);
    const auto& models = stackup.world_models;
#pragma omp parallel for schedule(static)
    for (int64_t j = 0; j < R; ++j)
        for (int64_t i = 0; i < C; ++i) {
            const V3d s(x0 + W / C * (i + 0.5), y0 + H / R * (j + 0.5), 0);
            double above = 0.0, below = 0.0;
            for (const auto& m : models) {
                if (!m.vertices || m.vertices->empty()) continue;
                const double up = m.ray_last_hit_distance(s, V3d(0, 0, 1));
                const double down = m.ray_last_hit_distance(s, V3d(0, 0, -1));
                if (up > -1 && up > above) above = up;
                if (down > -1 && -down < below) below = -down;
            }
            model_height_above[static_cast<size_t>(j)][static_cast<size_t>(i)] = above;
            model_height_below[static_cast<size_t>(j)][static_cast<size_t>(i)] = below;
        }
    build_fill_gaps_map();
}

void Cube_Overworld::build_fill_gaps_map() {
    fill_gaps_map.clear();
    if (!stackup.world_models_fill_gaps) return;
    const double bw = stackup.x_max - stackup.x_min, bh = stackup.y_max - stackup.y_min;
    const int64_t N = static_cast<int64_t>(bw * stackup.dpi), M = static_cast<int64_t>(bh * stackup.dpi);
    if (N <= 0 || M <= 0) return;
    fill_gaps_map.assign(static_cast<size_t>(M), std::vector<double>(static_cast<size_t>(N), 0.0));
    const double T = stack_top(stackup);
    // Sampled in world coordinates, where the models stand: row 0 at the board's top edge, as the
    // view's overlay and the electrode rasters have it.
    for (int64_t j = 0; j < M; ++j)
        for (int64_t i = 0; i < N; ++i) {
            const V3d q(static_cast<double>(i) / N * bw, static_cast<double>(j) / M * bh, T);
            for (const auto& m : stackup.world_models) {
                if (!m.vertices || m.vertices->empty()) continue;
                const double g = m.ray_first_hit_distance(q, V3d(0, 0, 1));
                if (g != std::numeric_limits<double>::max() && g > T && !m.is_point_inside(q))
                    fill_gaps_map[static_cast<size_t>(j)][static_cast<size_t>(i)] = g;
            }
        }
}

namespace {
double interpolate(const std::vector<std::vector<double>>& A, double u, double v) {
    const int64_t R = static_cast<int64_t>(A.size());
    if (R == 0) return 0.0;
    const int64_t j = static_cast<int64_t>(R * v);
    if (j < 0 || j >= R) return 0.0;
    const int64_t C = static_cast<int64_t>(A[static_cast<size_t>(j)].size());
    if (C == 0) return 0.0;
    const int64_t i = static_cast<int64_t>(C * u);
    if (i < 0 || i >= C) return 0.0;
    auto at = [&](int64_t jj, int64_t ii) -> double {
        if (jj < 0 || jj >= R) return 0.0;
        const auto& row = A[static_cast<size_t>(jj)];
        return ii >= 0 && ii < static_cast<int64_t>(row.size()) ? row[static_cast<size_t>(ii)] : 0.0;
    };
    const double x0 = static_cast<double>(i) / C, x1 = static_cast<double>(i + 1) / C;
    const double y0 = static_cast<double>(j) / R, y1 = static_cast<double>(j + 1) / R;
    if (j + 1 < R && i + 1 < C)
        return ((x1 - u) * (y1 - v) * at(j, i) + (u - x0) * (y1 - v) * at(j, i + 1) + (x1 - u) * (v - y0) * at(j + 1, i) +
                (u - x0) * (v - y0) * at(j + 1, i + 1)) /
               ((x1 - x0) * (y1 - y0));
    if (j + 1 < R) return ((y1 - v) * at(j, i) + (v - y0) * at(j + 1, i)) / (y1 - y0);
    if (i + 1 < C) return ((x1 - u) * at(j, i) + (u - x0) * at(j, i + 1)) / (x1 - x0);
    return at(j, i);
}

bool edge_tolerant(double& u) {
    constexpr double tol = 1.1920928955078125e-7;
    if (u >= 1) {
        u -= tol;
        if (u >= 1) return false;
    } else if (u < 0) {
        u += tol;
        if (u < 0) return false;
    }
    return true;
}
}  // namespace

double Cube_Overworld::interpolate_model_height_above(const V3d& p) const {
    const double u = (p.x - height_map_min.x) / (height_map_max.x - height_map_min.x);
    const double v = (p.y - height_map_min.y) / (height_map_max.y - height_map_min.y);
    if (!(u >= 0 && u < 1 && v >= 0 && v < 1)) return 0.0;
    return interpolate(model_height_above, u, v);
}

double Cube_Overworld::interpolate_model_height_below(const V3d& p) const {
    const double u = (p.x - height_map_min.x) / (height_map_max.x - height_map_min.x);
    const double v = (p.y - height_map_min.y) / (height_map_max.y - height_map_min.y);
    if (!(u >= 0 && u < 1 && v >= 0 && v < 1)) return 0.0;
    return interpolate(model_height_below, u, v);
}

double Cube_Overworld::get_model_height_above(const V3d& p) const {
    double u = (p.x - height_map_min.x) / (height_map_max.x - height_map_min.x);
    double v = (p.y - height_map_min.y) / (height_map_max.y - height_map_min.y);
    if (!std::isfinite(u) || !std::isfinite(v) || !edge_tolerant(u) || !edge_tolerant(v)) return 0.0;
    const double h = interpolate(model_height_above, u, v);
    return h >= stack_height ? h - stack_height : 0.0;
}

double Cube_Overworld::get_model_height_below(const V3d& p) const {
    double u = (p.x - height_map_min.x) / (height_map_max.x - height_map_min.x);
    double v = (p.y - height_map_min.y) / (height_map_max.y - height_map_min.y);
    if (!std::isfinite(u) || !std::isfinite(v) || !edge_tolerant(u) || !edge_tolerant(v)) return 0.0;
    const double h = interpolate(model_height_below, u, v);
    return h <= 0 ? -h : 0.0;
}
