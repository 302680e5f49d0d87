// The stack-up and scene that the user edits and every simulation is built from: the layers
// (bottom first), board extent and raster resolution, touch probes, droplets, 3D models,
// parametric-sweep settings and the simulation option switches. All lengths are inches, in
// board coordinates (x from x_min to x_max, y from y_min to y_max, z = 0 at the bottom).
#pragma once

#include <cstdint>
#include <vector>

#include "droplets.h"
#include "finger_probe.h"
#include "layer.h"
#include "model_finger_probe.h"
#include "multi_finger_probe.h"
#include "parametric.h"
#include "v3d.h"
#include "world_model.h"

class World {
public:
    World();
    World(double x_min, double x_max, double y_min, double y_max, double dpi, bool fit_layout_to_design);
    // Copies are deep; the parametric container carries its definition but no stored runs.
    World(const World&) = default;
    World& operator=(const World&) = default;
    World(World&&) = default;
    World& operator=(World&&) = default;
    ~World() = default;

    Finger_Probe finger_probe;
    Multi_Finger_Probe area_probe;
    Droplet_layer droplet_layer;
    bool droplets_at_top_of_layout = true;
    double dpi = 600.0;
    bool layers_need_rasterizing = false;
    bool fit_layout_to_design = true;
    bool probe_not_fixed_potential = false;
    double probe_ground_capacitance = 0.0;  // farads; +inf grounded, 0 floating
    std::vector<Layer> layers;              // bottom first; dielectric and electric alternate
    Parametric_Sim_Container parametric;
    bool resistance_enabled = false;
    double sheet_resistance = 0.0005;       // ohms per square
    double series_resistance = 0.0;         // ohms
    bool limit_gauss_offset_to_pixel = true;
    bool uniform_sheet_resistance = true;
    Model_Finger_Probe model_finger_probe;
    std::vector<World_Model> world_models;
    bool stop_finger_on_3D_models = true;
    bool use_3D_models = false;
    bool inductance_enabled = false;
    bool gain_and_eye_plots_enabled = false;
    bool gain_and_eye_plots_enabled_2 = false;
    bool stackup_changed = false;
    bool world_models_fill_gaps = false;
    double world_models_fill_gaps_permittivity = 3.0;
    int32_t world_model_to_select = -1;     // transient, not stored
    double x_min = 0.0;
    double x_max = 5.0;
    double y_min = 0.0;
    double y_max = 5.0;

    // Queries and small edits.
    int32_t get_number_of_layers() const { return static_cast<int32_t>(layers.size()); }
    int32_t get_layer_type(uint32_t index) const;
    double get_top_layer_position(int32_t index) const;
    double get_stack_height() const;
    uint8_t get_pixel(const V3i& position) const;
    V3i convert_position_to_layer(const V3i& position, int32_t to_layer) const;
    bool is_parametric_enabled() const { return parametric.parametric_enabled; }
    void set_parametric_enabled(bool enabled) { parametric.parametric_enabled = enabled; }
    void make_unique_layer_name(size_t index);
    void propagate_model_transform(World_Model& model);

    // Stack-up editing: every successful edit keeps dielectric and electric layers alternating.
    void clear_layers() { layers.clear(); }
    void restamp_layers();
    void add_layer(int32_t type, const std::vector<uint8_t>& pixels, int32_t width, int32_t height,
                   double permittivity, double thickness, const std::string& source_path, bool via_drill_layer,
                   const DXF_settings& dxf_settings, const Drill_settings& drill_settings, bool inverted);
    void add_layer_on_top();
    int32_t move_layer(int32_t index, int32_t step);
    bool delete_layer(int32_t& index);
};

bool is_valid_layer_order(const std::vector<Layer>& layers);
// The copper body of a thick electric layer: a dielectric-typed layer that is no ordinary
// dielectric, between two thin electric faces.
bool is_conductor_slab(const Layer& l);
bool is_valid_layer_order_without(const std::vector<Layer>& layers, int32_t index);
// Copies the source's metal into the target (pixels are only ever set), both rasters anchored at
// the board's top-left corner. A target of another size that holds no metal takes the source's
// size; one holding metal keeps its size and content, and source metal outside it is reported.
void stamp_layer_on_layer(const World& world, const Layer& source, Layer& target);
