// The owner of the current simulation world and the one place through which the window and
// the script read and change its settings, electrodes, stack-up edits and probes. It builds the
// result table (cached), applies the edited stack-up, runs simulations from the console and
// writes the result exports.
#pragma once

#include <functional>

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "crosstalk.h"
#include "inductance_run.h"
#include "parametric_parameters.h"
#include "result_table.h"
#include "simulation_result.h"
#include "v3d.h"

class Cube_Overworld;
class Overworld_Cube;
class Floating_Random_Walk;
class World;
struct Device_Profile;
struct electrode_map;

// The questions and cursor the manager may show. Script mode has none (a null pointer): it
// never asks and the layout-based electrode copy never runs.
class Manager_UI_Hooks {
public:
    virtual ~Manager_UI_Hooks() = default;
    // "Copy electrode names to new layout?"; true: copy.
    virtual bool ask_copy_electrode_names() = 0;
    // What became of the electrodes in the new layout when it is not one to one (copper split
    // or joined, an electrode gone), one sentence each.
    virtual void tell_electrode_changes(const std::vector<std::string>& notes) = 0;
};

// "electrode <int>": a name the program gave by itself.
bool is_default_electrode_name(const std::string& name);

// Electrode index at a pixel of a world's maps: -2 no electrode, -3 outside or inconsistent.
int32_t get_val_from_pos(const V3i& pixel, const std::vector<std::shared_ptr<electrode_map>>& maps);
V3i map_position_to_new_layout(const V3i& pixel, const Cube_Overworld& old_world, const Cube_Overworld& new_world,
                               const std::vector<int32_t>& layer_map);

class Overworld_manager {
public:
    // Takes ownership of the world.
    explicit Overworld_manager(Cube_Overworld* world);
    ~Overworld_manager();
    Overworld_manager(const Overworld_manager&) = delete;
    Overworld_manager& operator=(const Overworld_manager&) = delete;

    Cube_Overworld* get_overworld() const { return overworld; }
    // A copy of the current world's box regions, one per drawable of the 3D view.
    std::vector<Overworld_Cube> get_texture_records() const;
    void clear_cached_results();

    // Stop criteria and run limit.
    void set_min_error(double farads);
    double get_min_error() const;
    void set_min_relative_error(double percent);
    double get_min_relative_error() const;
    void set_max_simulation_iterations(uint64_t walks);
    uint64_t get_max_simulation_iterations() const;
    void set_limit_seconds_per_electrode();
    void set_limit_minutes_per_electrode();
    void set_limit_iterations_per_electrode();
    void set_limit_minutes_total();
    bool is_limit_seconds_per_electrode() const;
    bool is_limit_minutes_per_electrode() const;
    bool is_limit_minutes_total() const;
    void set_simulation_limit(uint64_t seconds, bool per_electrode);
    uint64_t get_simulation_limit() const;

    // Electrodes (index = position of the solver in the world).
    size_t get_electrode_count() const;
    Floating_Random_Walk* get_electrode_solver(size_t index) const;
    std::string get_electrode_name(size_t index) const;
    std::vector<std::string> get_electrode_names() const;
    void set_electrode_name(size_t index, const std::string& name);
    void rename_electrodes_named(const std::string& old_name, const std::string& new_name);
    bool is_electrode_name_duplicate(const std::string& name) const;
    void set_electrode_enabled_at(size_t index, bool enabled);
    void set_electrode_enabled(const std::string& name, bool enabled);
    void set_all_electrodes_enabled(bool enabled);
    bool is_electrode_floating(size_t index) const;
    void set_electrode_driven_shield(size_t index, bool on);
    void set_driven_shield_by_name(const std::string& name, bool on);
    void set_all_driven_shields(bool on);
    std::vector<std::pair<std::string, bool>> get_driven_shield_flags() const;
    std::vector<std::pair<std::string, bool>> get_floating_flags() const;
    std::vector<std::pair<std::string, bool>> enable_custom_component_electrodes();

    // Edits of the edited stack-up. Lengths in the display unit (preference is_inches).
    bool set_layer_permittivity(uint32_t index, double value);
    bool set_layer_material(uint32_t index, uint32_t material);
    bool set_layer_thickness(uint32_t index, double thickness, int32_t& changed_index);
    void set_touch_probe_enabled(bool enabled);
    void set_touch_probe_position(double x, double y, double z);
    void set_touch_probe_dimensions(double length, double diameter_bottom, double diameter_top);

    // Water droplets (inches; percentages for the three fractions).
    void set_water_droplets_enabled(bool on);
    bool get_water_droplets_enabled() const;
    void set_droplet_height(double v);
    double get_droplet_height() const;
    void set_droplet_diameter(double v);
    double get_droplet_diameter() const;
    void set_droplet_conductivity(double percent);
    double get_droplet_conductivity() const;
    void set_droplet_grounding(double percent);
    double get_droplet_grounding() const;
    void set_droplet_coverage(double percent);
    double get_droplet_coverage() const;
    void set_droplet_permittivity(double v);
    double get_droplet_permittivity() const;
    void set_droplet_coverage_mode(bool on);
    bool get_droplet_coverage_mode() const;

    // Device profile.
    Device_Profile& get_device_profile();
    void set_device_profile_active(bool on);
    bool get_device_profile_active() const;
    void set_driven_shield_active(bool on);
    bool get_driven_shield_active() const;
    void set_driven_shield_efficiency(double efficiency);
    double get_driven_shield_efficiency() const;
    void set_driven_shield_type(uint64_t type);
    uint64_t get_driven_shield_type() const;
    void set_uncertainty_display_percent(bool on);
    bool get_uncertainty_display_percent() const;

    World& get_modified_stackup();
    World& get_active_stackup();
    Floating_Random_Walk* get_world_settings();

    // Whether the solvers' sums were gathered on the applied stack-up as it is now: true also
    // without sums, and for a project file that did not record it.
    bool results_match_world() const;
    // Results a loaded project stores for another stack-up than the applied one it stores: the
    // result table shows none of them, and the next run gathers afresh.
    bool results_of_other_world() const { return other_world_results; }
    // Before each run: sums gathered on another stack-up are forgotten, so that the run walks on
    // this one instead of returning them as its own; the world then records the stack-up its
    // sums belong to. True when sums were forgotten.
    bool prepare_results_for_run();
    // The electrode loop of a run (script mode's and the window's): `walking` holds the
    // electrodes whose capacitance it walks, in run order. Before walking walking[at], names to it
    // the one walked after it (Floating_Random_Walk::next_in_run), whose start surfaces one of its
    // threads then builds during its last walks; none after the last or where a job runs between
    // the two (`job_between`: a resistance extraction reads and writes the world as it stands).
    void name_next_in_run(const std::vector<size_t>& walking, size_t at, bool job_between);
    // At every end of a run: surfaces built ahead for an electrode that was not walked then (a
    // run cancelled or failed) are dropped, not held until some later run of that electrode.
    void forget_surfaces_built_ahead();
    // False: every electrode builds its start surfaces when its run begins, as before; a study
    // setting of benches, not saved.
    bool build_surfaces_ahead = true;

    // The result table, built once and cached until a change clears it.
    const Result_table& get_results(bool with_droplets);
    // A fresh table for a given device profile, outside the cache (exports and plots).
    Result_table build_results(bool with_droplets, const Device_Profile& profile) const;

    // Writes the result tables; throws std::runtime_error naming the file when it cannot.
    void store_results(const std::string& file_name, double capacitance_scale, bool in_inches, bool period_decimal,
                       bool include_board_info, bool include_uncertainties, const std::vector<bool>& self_selection,
                       const std::vector<bool>& mutual_selection, bool as_xml, bool include_resistance);

    // Applying the edited stack-up.
    void set_stackup_as_active(std::ostream& out);
    // Builds a world from the edited stack-up with `build` (which runs the world's job and may
    // throw: the stored stack-up variants are then put back) and makes it the active one, carrying
    // the stored variants over.
    void rebuild_active_stackup(const std::function<void(Cube_Overworld&)>& build, Manager_UI_Hooks* parent);
    void set_overworld(Cube_Overworld* new_world, bool copy_names_without_asking, bool may_ask,
                       Manager_UI_Hooks* parent);
    bool copy_settings_if_same_layout(const Cube_Overworld* old_world);
    void show_parametric_simulation(uint64_t i, std::vector<std::shared_ptr<Cube_Overworld>> sims);
    void load_parametric_stackup(uint64_t i, std::vector<std::unique_ptr<World>> list);

    // Project files. A failed save leaves the previous file untouched; a failed load keeps the
    // current world. Damaged project data throws.
    bool save_project(const std::string& file, std::string& reason);
    bool load_project(const std::string& file, std::string& reason, bool build_world = true);
    // Builds what a load without `build_world` left out (electrode maps, regions, surfaces).
    void build_deferred_world();

    // What the crosstalk analyser works on, taken from this world: its components, the electrode
    // names and numbers, the capacitance table (couplings off the diagonal, capacitance to the
    // far field on it; touched values with_touch) and the electrodes that carry IO endpoints.
    Crosstalk_inputs crosstalk_inputs(bool with_touch) const;
    // Hands crosstalk_inputs to the world's analyser before a diagram is built.
    void update_crosstalk_inputs(bool with_touch);
    // What the diagram generation reads of each electrode, in solver order.
    std::vector<Crosstalk_electrode> crosstalk_electrodes() const;

    // The console simulation run of script mode.
    void start_simulation(std::ostream& out);
    // The inductance extraction of the world (inductance_run.h): what "Run Simulation" starts
    // after the capacitance and resistance jobs when the stack-up asks for inductances.
    Inductance_Run_Outcome run_inductance(const Inductance_Run_Hooks& hooks, Inductance_Run_Undo* undo = nullptr);

private:
    Result_Inputs gather_result_inputs(bool with_droplets, const Device_Profile& profile) const;
    double to_inches(double display_value) const;

    Result_table cached_results;
    Result_table cached_results_with_droplets;
    Cube_Overworld* overworld = nullptr;
    bool other_world_results = false;
};

bool ask_copy_electrode_names(Manager_UI_Hooks* parent);
// Stores a copy of world as simulation i of a sweep (replacing it, or appended when i is past
// the end) and makes it the current simulation.
void store_simulation(Parametric_Sim_Container& sweep, const Cube_Overworld& world, int32_t i);
// Carries names and settings to the electrodes of a new layout that hold the old electrodes'
// copper; returns what the user should be told (see Manager_UI_Hooks::tell_electrode_changes).
std::vector<std::string> map_electrode_settings(const Cube_Overworld* old_world, Cube_Overworld* new_world);
