// Projects made from the real boards of the shared fixtures, for GUI tests.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cube_overworld.h"
#include "import/gerber_raster.h"
#include "persistence/root_archive.h"
#include "world.h"
#include "../imported_board.h"
#include "../../bench/button_world.h"

// Saves a board's project in the test's data folder, its queued electrodes' run ending after
// `walks` walks each when given (counted, not timed, so the run ends on any machine); its path,
// or empty and why not.
inline std::string save_board_project(Cube_Overworld& cw, const std::string& name, uint64_t walks, std::string& why_not) {
    namespace fs = std::filesystem;
    if (walks > 0) {
        cw.limit_seconds_per_electrode = cw.limit_minutes_per_electrode = cw.limit_shared_over_electrodes = false;
        cw.max_simulation_iterations = walks;
    }
    const fs::path folder = fs::path(std::getenv("XDG_DATA_HOME")) / "projects";
    fs::create_directories(folder);
    const std::string path = (folder / name).string();
    if (!save_project_file(cw, path, why_not)) return "";
    return path;
}

// The freeduino's component-side copper (about 2.7 x 2.1 in) on a 1.6 mm board under a 1 mm
// cover at `dpi`, its nets named "E<n>" after their electrode index; with `queued`, only the
// first that many are queued, for a run of `walks` walks each; empty (and why) when the fixture board is absent or
// unreadable.
inline std::string freeduino_project(std::string& why_not, int dpi, size_t queued = 0, uint64_t walks = 0) {
    namespace fs = std::filesystem;
    std::string dir = std::string(KORVEL_SOURCE_DIR) + "/../shared/fixtures/gerber/boards/freeduino";
    if (!fs::exists(dir)) dir = std::string(KORVEL_SOURCE_DIR) + "/../../shared/fixtures/gerber/boards/freeduino";
    const std::string copper = dir + "/freeduino.cmp";
    if (!fs::exists(copper)) {
        why_not = "fixture board not found at " + dir;
        return "";
    }
    set_gerber_converter_path(std::string(KORVEL_BINARY_DIR) + "/gerber_converter");
    Drill_settings drill;
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    std::string error;
    const bool bounded = get_gerber_bounds(copper, x0, x1, y0, y1, drill, &error);
    const Gerber_image raster = bounded ? get_gerber_raster(copper, x0, x1, y0, y1, dpi, drill) : Gerber_image{};
    set_gerber_converter_path("");
    if (!bounded || !raster.valid) {
        why_not = copper + ": " + (bounded ? raster.error : error);
        return "";
    }
    World w(x0, x1, y0, y1, dpi, false);
    std::vector<uint8_t> px(raster.pixels.size());
    for (size_t i = 0; i < px.size(); ++i) px[i] = raster.pixels[i] != 0 ? 1 : 0;
    auto layer = [&](int type, double eps, double thickness, std::vector<uint8_t> p) {
        Layer l(type, eps, raster.width, raster.height, thickness, std::move(p), "", type == 0, DXF_settings(), Drill_settings());
        l.source_path = "generated";
        return l;
    };
    Layer board = layer(0, 4.0, 0.063, std::vector<uint8_t>(px.size(), 0));
    board.layer_material = 2;
    w.layers.push_back(board);
    w.layers.push_back(layer(1, 1.0, 0.0, px));
    w.layers.push_back(layer(0, 3.0, 0.04, std::vector<uint8_t>(px.size(), 0)));  // a 1 mm cover
    Cube_Overworld cw(w);
    cw.run();
    for (size_t i = 0; i < cw.solvers.size(); ++i) {
        cw.solvers[i].name = "E" + std::to_string(i);
        if (queued > 0) cw.solvers[i].enabled = i < queued;
    }
    return save_board_project(cw, "freeduino.korx", walks, why_not);
}

// A board of the shared fixtures' more-boards imported as the New Project wizard imports it,
// its `queued` largest electrodes queued for a run of `walks` walks each; empty (and why) when
// the fixture board is absent or unreadable.
inline std::string imported_board_project(const std::string& board, const std::vector<std::string>& copper, double dpi,
                                          size_t queued, uint64_t walks, std::string& why_not) {
    const std::unique_ptr<Overworld_manager> m = imported::board(board, copper, dpi, why_not);
    if (!m) return "";
    Cube_Overworld& cw = *m->get_overworld();
    std::vector<size_t> order = imported::electrodes_by_size(cw);
    order.resize(std::min(order.size(), queued));
    for (size_t i = 0; i < cw.solvers.size(); ++i) cw.solvers[i].enabled = std::find(order.begin(), order.end(), i) != order.end();
    return save_board_project(cw, board + ".korx", walks, why_not);
}

// A board of `n` round 6 mm buttons on a 10 mm grid over a ground plane (the solver benches'
// board: 1.6 mm FR4 of permittivity 4.8, a 1 mm overlay of 3) at `dpi`, its buttons named B1, B2,
// ... in the world's order and queued, the plane "GND" not; each button's run ends at `target`
// percent (no time limit, no walk budget that binds). Its path, or empty and why not.
inline std::string button_board_project(int n, double dpi, double target, std::string& why_not) {
    World w = bench_cases::button_board_world(n, dpi);
    for (Layer& l : w.layers) l.source_path = "generated";
    Cube_Overworld cw(w);
    cw.run();
    size_t ground_index = 0;
    for (size_t i = 0; i < cw.solvers.size(); ++i)
        if (cw.solvers[i].gauss.get_area() > cw.solvers[ground_index].gauss.get_area()) ground_index = i;
    int button = 0;
    for (size_t i = 0; i < cw.solvers.size(); ++i) {
        cw.solvers[i].enabled = i != ground_index;
        cw.solvers[i].name = i == ground_index ? "GND" : "B" + std::to_string(++button);
    }
    if (button != n) {
        why_not = "the board has " + std::to_string(button) + " buttons, not " + std::to_string(n);
        return "";
    }
    cw.min_error = 0;
    cw.min_relative_error = target;
    return save_board_project(cw, "buttons.korx", 1000000000, why_not);
}
