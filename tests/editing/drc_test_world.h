// Synthetic worlds for the design-rule checks: layers of one raster size with electrode values
// written straight into the electrode maps (electrode index i is value i + 2).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cube_overworld.h"

struct Drc_Test_Layer {
    int type = 1;            // 0 dielectric, 1 electric
    double thickness = 0.0;  // inches
    bool via = false;        // via drill layer (dielectric layers only)
};

struct Drc_Test_World {
    std::unique_ptr<Cube_Overworld> world = std::make_unique<Cube_Overworld>();
    int width, height;

    Drc_Test_World(int w, int h, const std::vector<Drc_Test_Layer>& layers, double dpi = 1000.0)
        : width(w), height(h) {
        World s(0.0, w / dpi, 0.0, h / dpi, dpi, false);
        for (size_t i = 0; i < layers.size(); ++i) {
            s.layers.push_back(Layer(layers[i].type, 1.0, w, h, layers[i].thickness,
                                     std::vector<uint8_t>(static_cast<size_t>(w) * h, 0), "",
                                     layers[i].via, DXF_settings(), Drill_settings()));
            auto m = std::make_shared<electrode_map>();
            m->width = w;
            m->height = h;
            m->layer_index = static_cast<int32_t>(i);
            m->values.assign(static_cast<size_t>(w) * h, 0);
            world->electrode_maps.push_back(m);
        }
        world->stackup = s;
    }
    static Drc_Test_World single(int w, int h) { return Drc_Test_World(w, h, {{1, 0.0, false}}); }

    void set(int layer, int x, int y, int32_t value) {
        world->electrode_maps[static_cast<size_t>(layer)]->values[static_cast<size_t>(y) * width + x] = value;
    }
    // [x0, x1) x [y0, y1)
    void rect(int layer, int x0, int y0, int x1, int y1, int32_t value) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) set(layer, x, y, value);
    }
    void add_electrode(int32_t index, const std::string& name, bool enabled = true) {
        Floating_Random_Walk s;
        s.electrode_index = index;
        s.name = name;
        s.enabled = enabled;
        world->solvers.push_back(std::move(s));
    }

    // Three layers: electric, thick via drill dielectric (out of keep-out reach), electric.
    // Electrode 0 fails keep-out (a disabled neighbour 5 px away), minimum size and via count;
    // electrode 1 fails only the minimum size; electrode 2 is not enabled.
    static Drc_Test_World three_layer_example() {
        Drc_Test_World t(100, 40, {{1, 0.0}, {0, 0.02, true}, {1, 0.0}});
        t.rect(0, 5, 5, 25, 25, 2);
        for (int k = 0; k < 3; ++k) t.rect(1, 6 + 6 * k, 6, 8 + 6 * k, 8, 2);
        t.rect(0, 30, 5, 40, 25, 4);
        t.rect(2, 60, 5, 80, 25, 3);
        t.add_electrode(0, "Button A");
        t.add_electrode(1, "Button B");
        t.add_electrode(2, "Neighbour", false);
        return t;
    }
};
