// Small stack-ups for the bin builder's tests: dielectric and electric layers of one raster
// size, conductors drawn as rectangles, IO ports placed on chosen pixels.
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "cube_overworld.h"

struct Bin_Test_Rect {
    int layer, x0, y0, x1, y1;  // [x0, x1) x [y0, y1) on the given layer
};

struct Bin_Test_Layer {
    int type;           // 0 dielectric, 1 electric
    double thickness;   // inches (0 for an electric layer)
    double permittivity;
};

inline std::unique_ptr<Cube_Overworld> make_bin_world(int width, int height, double dpi,
                                                      const std::vector<Bin_Test_Layer>& layers,
                                                      const std::vector<Bin_Test_Rect>& copper) {
    World w(0.0, width / dpi, 0.0, height / dpi, dpi, false);
    for (size_t i = 0; i < layers.size(); ++i) {
        std::vector<uint8_t> px(static_cast<size_t>(width) * height, 0);
        for (const Bin_Test_Rect& r : copper)
            if (r.layer == static_cast<int>(i))
                for (int y = r.y0; y < r.y1; ++y)
                    for (int x = r.x0; x < r.x1; ++x) px[static_cast<size_t>(y) * width + x] = 1;
        w.layers.push_back(Layer(layers[i].type, layers[i].permittivity, width, height, layers[i].thickness, px,
                                 "layer" + std::to_string(i), false, DXF_settings(), Drill_settings()));
    }
    w.inductance_enabled = true;
    auto cw = std::make_unique<Cube_Overworld>(w);
    cw->run();
    for (auto& s : cw->solvers) s.enabled = true;
    return cw;
}

// Adds an IO port on pixel (x, y) of the layer to the solver that owns it.
inline void add_io_port(Cube_Overworld& cw, int layer, int x, int y) {
    const auto& m = *cw.electrode_maps[static_cast<size_t>(layer)];
    const int32_t v = m.values[static_cast<size_t>(y) * m.width + x];
    for (auto& s : cw.solvers)
        if (s.electrode_index + 2 == v) {
            IO_Endpoint e;
            e.pixel_x = x;
            e.pixel_y = y;
            e.position = V3d(x / cw.stackup.dpi, cw.stackup.y_max - y / cw.stackup.dpi, layer);
            s.io_endpoints.push_back(e);
        }
}

// Two parallel traces `length` inches long and `mil` mil wide, their edges `pitch` inches apart,
// on one metal layer between two dielectrics of the permittivity of vacuum, with a port on the
// pixel at each end of the first row (of the middle row when `centred`), drawn at `dpi` pixels
// per inch (a multiple of 100).
inline std::unique_ptr<Cube_Overworld> make_trace_pair(int dpi, int mil, double length, double pitch, bool centred) {
    const int s = dpi / 100, w = std::max(1, mil * dpi / 1000), l = static_cast<int>(std::lround(length * dpi));
    const int gap = static_cast<int>(std::lround(pitch * dpi)), x0 = 10 * s, y0 = 10 * s, y1 = y0 + gap;
    auto cw = make_bin_world(l + 20 * s, y1 + w + 10 * s, dpi, {{0, 0.01, 1.0}, {1, 0.0, 1.0}, {0, 0.01, 1.0}},
                             {{1, x0, y0, x0 + l, y0 + w}, {1, x0, y1, x0 + l, y1 + w}});
    for (int row : {y0, y1}) {
        add_io_port(*cw, 1, x0, row + (centred ? w / 2 : 0));
        add_io_port(*cw, 1, x0 + l - 1, row + (centred ? w / 2 : 0));
    }
    return cw;
}

// One straight trace `length` inches long and `mil` mil wide on the metal layer of
// make_trace_pair, with a port on the pixel `left_row` rows into its width at its left end and
// one `right_row` rows in at its right end (rows count from the trace's first row).
inline std::unique_ptr<Cube_Overworld> make_fed_trace(int dpi, int mil, double length, int left_row, int right_row) {
    const int s = dpi / 100, w = std::max(1, mil * dpi / 1000), l = static_cast<int>(std::lround(length * dpi));
    const int x0 = 10 * s, y0 = 10 * s;
    auto cw = make_bin_world(l + 20 * s, y0 + w + 10 * s, dpi, {{0, 0.01, 1.0}, {1, 0.0, 1.0}, {0, 0.01, 1.0}},
                             {{1, x0, y0, x0 + l, y0 + w}});
    add_io_port(*cw, 1, x0, y0 + left_row);
    add_io_port(*cw, 1, x0 + l - 1, y0 + right_row);
    return cw;
}

// An L of two arms `across` pixels wide on the metal layer of make_trace_pair: one along x,
// `along_x` pixels long, the other turning down from its right end, `along_y` pixels long
// (both counted over the corner square), with a port on the middle pixel of each free end.
inline std::unique_ptr<Cube_Overworld> make_l_trace(int dpi, int across, int along_x, int along_y) {
    const int x0 = 10, y0 = 10, x1 = x0 + along_x;
    auto cw = make_bin_world(x1 + 10, y0 + along_y + 10, dpi, {{0, 0.01, 1.0}, {1, 0.0, 1.0}, {0, 0.01, 1.0}},
                             {{1, x0, y0, x1, y0 + across}, {1, x1 - across, y0, x1, y0 + along_y}});
    add_io_port(*cw, 1, x0, y0 + across / 2);
    add_io_port(*cw, 1, x1 - across + across / 2, y0 + along_y - 1);
    return cw;
}
