// The simulation world: built from an applied stack-up, it holds the electrode maps, the box
// regions that tile the world box, one floating-random-walk solver per electrode, the model
// height maps and the settings that travel with a project. Running it builds the world.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "brimsel_configuration.h"
#include "crosstalk.h"
#include "custom_components.h"
#include "device_profile.h"
#include "drc_container.h"
#include "droplets.h"
#include "electrode_map.h"
#include "floating_random_walk.h"
#include "multi_finger_probe.h"
#include "plane_map.h"
#include "threadable_object.h"
#include "v3d.h"
#include "world.h"
#include "zeroed_raster.h"

struct Walk_Random_State;

// One axis-aligned box region of the world with the conductors on its faces.
class Overworld_Cube {
public:
    Overworld_Cube() = default;
    // Prints a warning (and builds the region all the same) unless both lists hold 3 planes.
    Overworld_Cube(const V3d& box_min, const V3d& box_max, double permittivity,
                   const std::vector<Plane_Map>& min_planes, const std::vector<Plane_Map>& max_planes,
                   int32_t index, const Plane_Map& via_plane);

    std::vector<Plane_Map> min_planes;  // faces at lower x, y, z
    std::vector<Plane_Map> max_planes;  // faces at upper x, y, z
    Plane_Map via_plane;
    double permittivity = 1.0;
    double permittivity_scale = 1.0;
    V3d box_min;
    V3d box_max;
    int32_t index = 0;
    bool touch_disks_enabled = false;
    double touch_disk_radius = 0.0;
    double touch_disk_pitch = 0.0;
    double touch_disk_coverage = 0.0;
    bool touch_disks_on_grid = true;
    std::vector<std::pair<float, float>> touch_disk_centres;
    std::vector<bool> silkscreen;
    int64_t silkscreen_width = 0;
    int64_t silkscreen_height = 0;
    bool silkscreen_flag = true;
    std::array<int32_t, 3> silkscreen_colour{255, 255, 255};
    bool coating_flag = false;
    double coating_value = 1.0;
    bool is_pcb = false;
    // Per face (x, y, z low, then x, y, z high): the region beyond it when the two regions are
    // one medium there (same permittivity, no metal on the face or in the neighbour's via
    // raster, the neighbour covering the whole face), else -1. A walk step may then cross the
    // face. Derived by the world build, not saved.
    std::array<int32_t, 6> through_face{-1, -1, -1, -1, -1, -1};
    // Per open face: the coordinate of the far wall of the region beyond it (the step box
    // through that face reaches up to there; the neighbour covers the whole face, so the other
    // walls stay this region's own). Closed faces hold +inf (low faces) or -inf (high faces),
    // so that the distance "through" them is -inf and the step needs no branch on them.
    std::array<double, 6> through_far{INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
    // What the via plane answers everywhere in the region when that is one constant (a region
    // without vias), else -1: the step then needs no raster query. Set by the world build.
    double via_uniform_distance = -1.0;
    // Per face (as through_face): the first regions (by index, -1 past the end) whose boxes
    // touch this face from beyond it, where a walker crossing the face lands nearly always.
    // Regions never overlap, so one of them that contains a point is the region containing it.
    // Derived by the world build, not saved; empty lists leave the search to
    // find_cube_containing.
    static constexpr int face_neighbour_slots = 4;
    std::array<std::array<int32_t, face_neighbour_slots>, 6> face_neighbours{};

    bool contains(const V3d& p) const {
        return box_min.x <= p.x && p.x < box_max.x && box_min.y <= p.y && p.y < box_max.y &&
               box_min.z <= p.z && p.z < box_max.z;
    }

    // Touch-disk geometry of the region.
    V3d nearest_touch_node(const V3d& point, std::pair<double, double> offset) const;
    bool is_within_touch_disk(const V3d& point, std::pair<double, double> offset) const;
    V3d sample_touch_disk_point(const V3d& centre, Walk_Random_State& state) const;
    // Random steps inside the region until the walker leaves through a face or meets the probe.
    V3d walk_in_region(V3d& position, std::pair<double, double> offset, Walk_Random_State& state,
                       double absorption_distance, const Finger_Probe& probe, bool& hit_out,
                       bool check_probe) const;
    void print_box() const;
};

// Side of the square whose centred circle of the given radius covers `coverage` of its area.
double circle_diameter_for_coverage(double coverage, double radius);
// Distance to a vertical round body (frustum); sets inside_out for points inside it.
double round_body_distance(double x, double y, double z, double x0, double y0, double z0, double length,
                           double r_bottom, double r_top, bool& inside_out);
// Lower bound of the distance to a sheared box body; sets inside_out for points inside it.
double parallelepiped_distance(double x, double y, double z, double x0, double y0, double z0, double length,
                               double x_width, double y_width, double x_offset_top, double y_offset_top,
                               bool& inside_out);
void touch_geometry_placeholder();
// Marks fixed points of project reading; has no effect.
void debug_line_marker(int32_t line);

class Cube_Overworld : public Threadable_Object {
public:
    Cube_Overworld();
    explicit Cube_Overworld(const World& world);
    Cube_Overworld(const Cube_Overworld& other);
    Cube_Overworld& operator=(const Cube_Overworld&) = delete;
    ~Cube_Overworld() override;

    int run() override;
    int get_progress_max() override { return stackup.get_number_of_layers(); }

    void rebuild_world(bool keep_surface_areas);
    // A world read with its build left for later (see load_project_file) holds the project's
    // data, but no electrode maps, regions or Gaussian surfaces until one of these runs.
    // build_deferred_world does the build the load left out; rebuild_world_for_run is what a
    // run starts with, rebuild_world(false) on cleared regions, and right after a deferred load
    // it does that in one build instead of two.
    void build_deferred_world();
    void rebuild_world_for_run();
    void restart_crosstalk_analyzer();
    std::vector<uint64_t> get_component_floating_electrodes() const;

    // Spatial queries: read only, safe from many threads on a world no thread modifies.
    bool get_neighbour_pixels(const V3d& point, int32_t& layer_out, int32_t& pixel_out) const;
    const Overworld_Cube* find_cube_containing(const V3d& point) const;
    double get_smallest_cube_size() const;
    // The sphere around the board, the 3D models and, unless `with_probes` is false, the touch
    // probes: every body that a walk outside it can meet lies inside.
    void get_bounding_sphere(V3d& centre_out, double& radius_out, bool with_probes = true) const;
    double march_ray(V3d& position, const V3d& direction, double max_distance) const;

    void build_electrode_maps(std::vector<Electrode_Map_Ptr>& maps) const;
    void remove_flagged_custom_components();
    void swap_cube_permittivities();

    // Height maps of the world models.
    void build_model_height_maps();
    void build_fill_gaps_map();
    double get_model_height_above(const V3d& p) const;
    double get_model_height_below(const V3d& p) const;
    double interpolate_model_height_above(const V3d& p) const;
    double interpolate_model_height_below(const V3d& p) const;

    // What the area probe asks of this world to stand its fingers on the surface.
    class Probe_Surface_View : public Probe_Surface {
    public:
        explicit Probe_Surface_View(const Cube_Overworld& w) : world(w) {}
        double stack_height() const override { return world.stack_height; }
        double model_height(double x, double y, bool top) const override;
        const Cube_Overworld& world;
    };

    // Cuts every enabled, inductance-enabled electrode into current-direction bins, once per
    // world (nothing happens while `inductance_byte_tables` holds codes). `progress` gets
    // 1000 (k + 1) / solver count after solver k. Returns false, storing nothing, when
    // `cancelled` answers true between electrodes; throws Bin_Build_Error (storing nothing)
    // when the bins come out unusable.
    bool build_idir_bins(const std::function<void(int)>& progress,
                         const std::function<bool()>& cancelled = {});

    // Set-up and build steps, in the order run() performs them.
    void setup_electrodes_and_solvers();
    void build_world();

    uint32_t electrode_count = 0;
    std::vector<Floating_Random_Walk> solvers;
    uint64_t max_simulation_iterations = 50000000;
    double min_error = 0.0;           // farads
    double min_relative_error = 1.0;  // percent
    V3d world_min;
    V3d world_max;
    World stackup;
    World modified_stackup;
    // Board coordinates of what run() moves into world coordinates inside `stackup` (the area
    // probe and every world model, the non-physical ones included), so that the applied
    // stack-up can be given back in board coordinates.
    V3d board_area_probe_position;
    std::vector<World_Model> board_world_models;
    // The applied stack-up in board coordinates: `stackup` with the saved positions put back.
    World board_coordinate_stackup() const;
    std::vector<Overworld_Cube> cubes;
    Device_Profile device_profile;
    Drc_Container design_rules;
    Floating_Random_Walk solver_template;
    Custom_Components custom_components;
    // Read from a project of the old format: its floating electrodes are folded out of the
    // result table.
    bool old_project_format = false;
    Water_Droplets water_droplets;
    double stack_height = 0.0;
    bool connect_electrodes_with_same_names = false;
    // walk_world_fingerprint of the applied stack-up the solvers' sums were gathered on; 0 when
    // not known (files of older versions). Saved with the project.
    uint64_t results_fingerprint = 0;
    // What the window said of the run the results come from (how each electrode's walks ended,
    // what was not extracted), UTF-8; saved with the project, cleared by the next run.
    std::string results_note;
    std::vector<Electrode_Map_Ptr> electrode_maps;
    // Per layer, over the board's whole raster: the current-direction code and the bin id of each
    // pixel (0: none). Zero pages until the bin build writes its conductors' pixels.
    std::vector<Zeroed_Raster<uint8_t>> inductance_byte_tables;
    std::vector<Zeroed_Raster<int16_t>> electrode_bin_tables;
    Crosstalk_analyzer crosstalk_analyzer;
    bool crosstalk_analyzer_flag = false;
    std::vector<std::vector<double>> model_height_above;
    std::vector<std::vector<double>> model_height_below;
    V3d height_map_min;
    V3d height_map_max;
    std::vector<std::vector<double>> fill_gaps_map;
    std::vector<Brimsel_Configuration_container> brimsel_configurations;
    Brimsel_Configuration_container edited_brimsel_configuration;
    bool limit_seconds_per_electrode = false;
    bool limit_minutes_per_electrode = false;
    uint64_t simulation_limit = 60;
    bool limit_shared_over_electrodes = true;
    bool simulation_limit_flag = true;
    bool bin_builder_option = false;

    // Region look-up index over the board's own regions (rebuilt by build_world).
    struct Layer_Slot { double z0, z1; int32_t cube; };
    std::vector<Layer_Slot> board_slots;
    // The first step from a start on a horizontal face of a Gaussian surface at height z: the
    // smallest distance from z to the z walls of every region whose z range holds z strictly
    // (1e9 where none does). From the tables below where they belong to the regions as they are.
    double start_step_at_height(double z) const;
    // The regions' distinct z walls, and per wall and per open interval after it the highest
    // bottom and the lowest top of the regions that hold it strictly (-inf/+inf: none).
    std::vector<double> z_walls;
    std::vector<std::array<double, 2>> z_at_wall, z_after_wall;
    size_t z_tables_regions = 0;  // the region count the tables were made for
    // Distinct for every build of the tables (copies share it with their tables): what was taken
    // from them stays valid while it is unchanged.
    uint64_t z_tables_stamp = 0;
    double board_width = 0.0, board_height = 0.0, board_top = 0.0;
    // What the electrodes' pilots showed of their start surfaces, per kind of electrode (not saved).
    mutable Start_Surface_Memory surface_memory;
    // Set while the build of a world read without it is still to come (build_deferred_world).
    bool world_build_deferred = false;
    bool deferred_keep_surface_areas = false;

private:
    void set_defaults();
    // layout_as_stored: each electrode's layout is the one its stored sums and area were
    // taken on (a world just read), so a positive area stays.
    void rebuild_world(bool keep_surface_areas, bool layout_as_stored);
    void index_regions();
    void link_through_faces();
};
