#include "persistence/world_archive.h"

#include <cmath>
#include <string>

#include "persistence/project_limits.h"
#include "persistence/xml_values.h"

#include "persistence/layer_archive.h"
#include "persistence/model_archive.h"
#include "persistence/probe_archive.h"

// ---- World ----

void save(Output_Archive& ar, const World& w, std::uint32_t version) {
    if (version >= 2) put(ar, w.droplet_layer);
    if (version >= 1) put(ar, w.finger_probe);
    put_all(ar, w.x_min, w.x_max, w.y_min, w.y_max, w.dpi, w.layers, w.layers_need_rasterizing);
    if (version >= 3) put(ar, w.area_probe);
    if (version >= 4) put(ar, w.fit_layout_to_design);
    if (version >= 5) put_all(ar, w.probe_not_fixed_potential, w.probe_ground_capacitance);
    if (version >= 6) put(ar, w.parametric);
    if (version >= 7) put_all(ar, w.resistance_enabled, w.sheet_resistance, w.series_resistance);
    if (version >= 9) put(ar, w.uniform_sheet_resistance);
    if (version >= 10) put(ar, w.model_finger_probe);
    if (version >= 11) put_all(ar, w.world_models, w.use_3D_models);
    if (version >= 12) put(ar, w.inductance_enabled);
    if (version >= 13) put_all(ar, w.gain_and_eye_plots_enabled, w.gain_and_eye_plots_enabled_2);
    if (version >= 14) put(ar, w.stop_finger_on_3D_models);
    if (version >= 15) put(ar, uint64_t{0});
    if (version >= 16) put(ar, w.stackup_changed);
    if (version >= 17) put_all(ar, w.world_models_fill_gaps, w.world_models_fill_gaps_permittivity);
    if (version >= 18) put(ar, w.droplets_at_top_of_layout);
}

namespace {

// The board's extent and resolution size every raster the world builds.
void check_world_extent(const World& w) {
    if (const std::string why = project_limits::board_refusal(w.x_min, w.x_max, w.y_min, w.y_max, w.dpi); !why.empty())
        throw cereal::Exception("Damaged data: " + why);
}

void read_world_fields(Input_Archive& ar, World& w, std::uint32_t version) {
    if (version >= 2) get(ar, w.droplet_layer);
    if (version >= 1) get(ar, w.finger_probe);
    get_all(ar, w.x_min, w.x_max, w.y_min, w.y_max, w.dpi);
    check_world_extent(w);
    note_board_raster(w.x_max - w.x_min, w.y_max - w.y_min, w.dpi);
    get_all(ar, w.layers, w.layers_need_rasterizing);
    if (version < 3) return;
    get(ar, w.area_probe);
    if (version < 4) return;
    get(ar, w.fit_layout_to_design);
    if (version < 5) return;
    get_all(ar, w.probe_not_fixed_potential, w.probe_ground_capacitance);
    if (version < 6) return;
    get(ar, w.parametric);
    if (version < 7) return;
    get_all(ar, w.resistance_enabled, w.sheet_resistance, w.series_resistance);
    if (version < 9) return;
    get(ar, w.uniform_sheet_resistance);
    if (version < 10) return;
    get(ar, w.model_finger_probe);
    if (version < 11) return;
    get_all(ar, w.world_models, w.use_3D_models);
    if (version < 12) return;
    get(ar, w.inductance_enabled);
    if (version < 13) return;
    get_all(ar, w.gain_and_eye_plots_enabled, w.gain_and_eye_plots_enabled_2);
    if (version < 14) return;
    get(ar, w.stop_finger_on_3D_models);
    if (version < 15) return;
    uint64_t placeholder = 0;
    get(ar, placeholder);
    if (version < 16) return;
    get(ar, w.stackup_changed);
    if (version < 17) return;
    get_all(ar, w.world_models_fill_gaps, w.world_models_fill_gaps_permittivity);
    if (version < 18) return;
    get(ar, w.droplets_at_top_of_layout);
}

}  // namespace


void load(Input_Archive& ar, World& w, std::uint32_t version) {
    read_world_fields(ar, w, version);
    if (version <= 3) w.fit_layout_to_design = true;
    if (version <= 4) {
        w.probe_not_fixed_potential = false;
        w.probe_ground_capacitance = 0.0;
    }
    // Stack-ups of these versions were built without capping thin conductors at one pixel.
    if (version <= 7) w.limit_gauss_offset_to_pixel = false;
    if (version <= 8) w.parametric.use_parameters = true;
}

void save(Output_Archive& ar, const Droplet_layer& d, std::uint32_t version) {
    put_all(ar, d.enabled, d.droplet_height, d.droplet_diameter, d.droplet_conductivity, d.droplet_coverage,
            d.droplet_permittivity);
    if (version >= 1) put_all(ar, d.coverage_mode, d.positions);
    if (version >= 2) put(ar, d.stop_droplets_at_3D_models);
    if (version >= 3) put_all(ar, d.droplet_shape, d.droplet_x_size, d.droplet_y_size);
    if (version >= 4) put(ar, d.droplet_conductivity_gnd);
}

void load(Input_Archive& ar, Droplet_layer& d, std::uint32_t version) {
    get_all(ar, d.enabled, d.droplet_height, d.droplet_diameter, d.droplet_conductivity, d.droplet_coverage,
            d.droplet_permittivity);
    if (version >= 1) {
        get_all(ar, d.coverage_mode, d.positions);
    } else {
        d.coverage_mode = false;
    }
    if (version >= 2) {
        get(ar, d.stop_droplets_at_3D_models);
    } else {
        d.stop_droplets_at_3D_models = false;
    }
    if (version >= 3) get_all(ar, d.droplet_shape, d.droplet_x_size, d.droplet_y_size);
    if (version >= 4) get(ar, d.droplet_conductivity_gnd);
}

// ---- parametric sweep ----

void save(Output_Archive& ar, const Parametric_Sim_Container& p, std::uint32_t version) {
    put_count(ar, p.simulations.size());
    for (const auto& s : p.simulations) save_stored_simulation(ar, *s);
    if (version < 3) {
        put_count(ar, 0);
        put_count(ar, 0);
    }
    put_all(ar, p.number_of_simulations, p.parametric_enabled, p.current_simulation);
    if (version < 2) return;
    put(ar, p.selected_stackup);
    put_count(ar, p.stackups.size());
    for (const auto& w : p.stackups) put(ar, *w);
    put(ar, p.use_parameters);
    if (version < 3) return;
    put(ar, p.parameters);
}

namespace {

// Stored worlds hold sweeps of their own only in damaged files (the program stores copies
// without them); a bound on the nesting keeps such a file from exhausting the stack.
constexpr int max_sweep_nesting = 4;
thread_local int sweep_nesting = 0;

struct Sweep_Nesting {
    Sweep_Nesting() {
        if (sweep_nesting >= max_sweep_nesting)
            throw cereal::Exception("Failed to read the project: parametric sweeps nest too deeply");
        ++sweep_nesting;
    }
    ~Sweep_Nesting() { --sweep_nesting; }
    Sweep_Nesting(const Sweep_Nesting&) = delete;
    Sweep_Nesting& operator=(const Sweep_Nesting&) = delete;
};

}  // namespace

void load(Input_Archive& ar, Parametric_Sim_Container& p, std::uint32_t version) {
    const Sweep_Nesting nesting;
    const uint64_t simulations = get_count(ar);
    for (uint64_t i = 0; i < simulations; ++i) {
        std::shared_ptr<Cube_Overworld> world = load_stored_simulation(ar);
        if (i < p.simulations.size()) {
            p.simulations[i] = std::move(world);
        } else {
            p.simulations.push_back(std::move(world));
        }
        p.current_simulation = static_cast<int32_t>(i);
    }
    if (version < 3) {
        // Two lists of named values that no version since has used.
        for (int list = 0; list < 2; ++list) {
            const uint64_t n = get_count(ar);
            for (uint64_t i = 0; i < n; ++i) {
                std::string name;
                double value = 0;
                get_all(ar, name, value);
            }
        }
    }
    get_all(ar, p.number_of_simulations, p.parametric_enabled, p.current_simulation);
    if (version < 2) return;
    int32_t selected = -1;
    get(ar, selected);
    const uint64_t stackups = get_count(ar);
    for (uint64_t i = 0; i < stackups; ++i) {
        World w;
        get(ar, w);
        p.store_stackup(w, static_cast<int32_t>(i));
    }
    p.selected_stackup = selected;
    get(ar, p.use_parameters);
    if (version < 3) return;
    get(ar, p.parameters);
}

void save(Output_Archive& ar, const Parameter& p, std::uint32_t version) {
    put_all(ar, p.name, p.start, p.end, p.max, p.min, p.is_length);
    if (version >= 2) put_all(ar, p.category, p.label);
    if (version >= 3) put(ar, p.enabled);
}

void load(Input_Archive& ar, Parameter& p, std::uint32_t version) {
    get_all(ar, p.name, p.start, p.end, p.max, p.min, p.is_length);
    if (version >= 2) get_all(ar, p.category, p.label);
    if (version >= 3) {
        get(ar, p.enabled);
    } else {
        p.enabled = !(p.start == p.end);
    }
}
