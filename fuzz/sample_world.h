// A small but complete world for the seeds of the fuzzing harnesses and for the script
// harness's host: two dielectric layers round one electric layer with two electrodes, a finger
// probe, droplets and a device profile, so that every record of a project appears in it.
#pragma once

#include <memory>

#include "cube_overworld.h"
#include "world.h"

inline World fuzz_sample_stackup() {
    World w(0.0, 2.0, 0.0, 1.0, 10, false);
    std::vector<uint8_t> metal(20 * 10, 0);
    metal[3 + 20 * 3] = 1;
    metal[12 + 20 * 6] = 1;
    auto layer = [](int32_t type, double eps, double t, std::vector<uint8_t> px) {
        if (px.empty()) px.assign(20 * 10, 0);
        return Layer(type, eps, 20, 10, t, px, "fuzz-layer", false, DXF_settings(), Drill_settings());
    };
    w.layers.push_back(layer(0, 4.2, 0.06, {}));
    w.layers.push_back(layer(1, 1.0, 0.0, metal));
    w.layers.push_back(layer(0, 3.0, 0.04, {}));
    w.layers[1].name = "Top";
    w.finger_probe.positions = {{1, 0.5, 0.1}};
    w.finger_probe.enabled = true;
    w.area_probe.position = {1, 0.5, 0.05};
    w.droplet_layer.positions = {{0.5, 0.5, 0}};
    w.sheet_resistance = 0.001;
    return w;
}

inline std::unique_ptr<Cube_Overworld> fuzz_sample_world() {
    auto w = std::make_unique<Cube_Overworld>(fuzz_sample_stackup());
    w->run();
    w->modified_stackup = fuzz_sample_stackup();
    w->device_profile.device_profile_active = true;
    w->device_profile.device_specific_options = "VUVO";
    for (auto& s : w->solvers) {
        s.sums = {0, 1e-3, -5, 2};
        s.sums_of_squares = {0, 1, 2, 3};
        s.walk_count = 4096;
        s.batch_count = 16;
        s.enabled = true;
    }
    return w;
}
