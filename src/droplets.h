// Water droplets: the user's settings stored with each stack-up.
#pragma once

#include <cstdint>
#include <vector>

#include "v3d.h"

struct Droplet_layer {
    bool enabled = false;
    double droplet_height = 0.03937007874015748;     // 1 mm
    double droplet_diameter = 0.3937007874015748;    // 10 mm
    double droplet_conductivity = 0.5;               // fraction 0..1
    double droplet_conductivity_gnd = 0.0;           // grounding strength, fraction 0..1
    double droplet_coverage = 0.6;                   // fraction of the board to cover
    double droplet_permittivity = 80.0;
    bool coverage_mode = false;
    bool stop_droplets_at_3D_models = true;
    std::vector<V3d> positions;                      // centres in board coordinates (x, y)
    int32_t droplet_shape = 0;                       // 0 round ("Cylindrical"), 1 "Rectangular"
    double droplet_x_size = 0.3937007874015748;
    double droplet_y_size = 0.3937007874015748;
};
