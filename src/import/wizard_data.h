// The new-project wizard's data: board extent, resolution, dielectric and copper values, the
// design files of the metal layers (first = bottom of the stack) and one via file. The dialog
// (src/korGUI/new_project_wizard.*) edits it; the stack-up generation reads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drill_settings.h"
#include "dxf_settings.h"

struct Wizard_Layer {
    std::string path;
    bool uses_copper_thickness = false;
    bool extents_valid = false;
    bool empty = false;  // a valid file that draws nothing: an empty layer without extents
    bool is_via_layer = false;
    double x_min = 0.0, x_max = 0.0, y_min = 0.0, y_max = 0.0;
    DXF_settings dxf_settings;
    Drill_settings drill_settings;
    bool invert = false;
    int32_t layer_type = 0;  // Gerber_layer_type
    bool silkscreen = false;
    std::string silkscreen_path;
    double x_offset = 0.0, y_offset = 0.0;
};

// A further drill file of the board (plated holes and vias, or round holes and slots, written
// apart), kept with its own number format beside the via file.
struct Via_file {
    std::string path;
    Drill_settings drill_settings;
};

struct Wizard_Data {
    double x_min = 0.0, x_max = 1.0, y_min = 0.0, y_max = 1.0;
    double dpi = 600.0;
    double permittivity = 4.8;
    double total_thickness = 0.063;
    double copper_thickness = 0.0;
    bool fit_to_design = true;
    std::vector<Wizard_Layer> layers;
    std::string via_path;
    DXF_settings via_dxf_settings;
    Drill_settings via_drill_settings;
    // The board's other drill files: their holes join the via file's in every via layer.
    std::vector<Via_file> further_via_files;
};

// Removes entry `index` and returns the index to select next (see the wizard's list rules).
int remove_wizard_layer(std::vector<Wizard_Layer>& layers, int index);
