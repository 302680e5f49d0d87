// A board imported from its Gerber copper layers as the New Project wizard imports it (no IO
// port, no pour named GND), its largest electrodes extracted by a counted capacitance run and
// terminated in the Settings tab, and the crosstalk circuit the window builds from it. Shared
// by the end-to-end tests and the crosstalk bench; needs KORVEL_SOURCE_DIR and
// KORVEL_BINARY_DIR (where the gerber_converter is).
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "crosstalk.h"
#include "cube_overworld.h"
#include "floating_random_walk.h"
#include "import/design_files.h"
#include "import/gerber_raster.h"
#include "import/stackup_generation.h"
#include "overworld_manager.h"

namespace imported {

// The fixture board's folder (the shared fixtures sit beside the repository or one level up, or
// where KORVEL_FIXTURES names them).
inline std::string board_dir(const std::string& name) {
    namespace fs = std::filesystem;
    if (const char* d = std::getenv("KORVEL_FIXTURES")) return std::string(d) + "/gerber/more-boards/" + name;
    const std::string tail = "/shared/fixtures/gerber/more-boards/" + name;
    std::string root = std::string(KORVEL_SOURCE_DIR) + "/.." + tail;
    if (!fs::exists(root)) root = std::string(KORVEL_SOURCE_DIR) + "/../.." + tail;
    return root;
}

// Standard output held back while it lives: the import and the run talk a lot.
struct Quiet_Output {
    std::ostringstream sink;
    std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
    Quiet_Output() = default;
    Quiet_Output(const Quiet_Output&) = delete;
    Quiet_Output& operator=(const Quiet_Output&) = delete;
    ~Quiet_Output() { std::cout.rdbuf(saved); }
};

// The board's copper layers (bottom of the stack first) through the wizard's stack-up
// generation at `dpi`, extents fitted to the copper as the wizard fits them, with the plated
// holes of `via_file` (none when empty) joining the layers; the electrodes extracted from it.
// Null (and why) when the fixture or the converter is absent.
inline std::unique_ptr<Overworld_manager> board(const std::string& name, const std::vector<std::string>& copper,
                                                double dpi, std::string& why_not, const std::string& via_file = "") {
    namespace fs = std::filesystem;
    const std::string dir = board_dir(name);
    const std::string converter = std::string(KORVEL_BINARY_DIR) + "/gerber_converter";
    if (!fs::exists(dir) || !fs::exists(converter)) {
        why_not = "fixture board or converter absent: " + dir;
        return nullptr;
    }
    set_gerber_converter_path(converter);
    Wizard_Data data;
    data.dpi = dpi;
    bool first = true;
    for (const std::string& file : copper) {
        Wizard_Layer l;
        l.path = dir + "/" + file;
        std::string error;
        if (!get_gerber_bounds(l.path, l.x_min, l.x_max, l.y_min, l.y_max, l.drill_settings, &error)) {
            why_not = l.path + ": " + error;
            set_gerber_converter_path("");
            return nullptr;
        }
        l.extents_valid = true;
        if (first) data.x_min = l.x_min, data.x_max = l.x_max, data.y_min = l.y_min, data.y_max = l.y_max;
        data.x_min = std::min(data.x_min, l.x_min), data.x_max = std::max(data.x_max, l.x_max);
        data.y_min = std::min(data.y_min, l.y_min), data.y_max = std::max(data.y_max, l.y_max);
        first = false;
        data.layers.push_back(l);
    }
    if (!via_file.empty()) {
        data.via_path = dir + "/" + via_file;
        data.via_drill_settings.drill_file_found = true;
        double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
        bool valid = false, negative = false;
        std::string error;
        get_design_file_bounds(data.via_path, x0, x1, y0, y1, valid, negative, DXF_settings{}, data.via_drill_settings, &data,
                               nullptr, &error);
        if (!valid) {
            why_not = data.via_path + ": " + error;
            set_gerber_converter_path("");
            return nullptr;
        }
    }
    const World w = generate_stackup_from_wizard(data, [](const std::string& text) { std::cout << text << std::endl; });
    set_gerber_converter_path("");
    auto* cw = new Cube_Overworld(w);
    cw->run();
    if (cw->solvers.size() < 3) {
        why_not = "fewer than three electrodes on " + name;
        delete cw;
        return nullptr;
    }
    return std::make_unique<Overworld_manager>(cw);
}

// The electrodes by falling size (pixel count of their maps).
inline std::vector<size_t> electrodes_by_size(const Cube_Overworld& w) {
    std::vector<size_t> order(w.solvers.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::vector<double> size(order.size());
    for (size_t i = 0; i < order.size(); ++i) size[i] = w.solvers[i].get_scaling_area();
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return size[a] > size[b]; });
    return order;
}

// A console capacitance run of the enabled electrodes that ends by its walk count.
inline void run_counted(Overworld_manager& m, uint64_t walks) {
    m.set_limit_iterations_per_electrode();
    m.set_max_simulation_iterations(walks);
    m.set_min_relative_error(0.0);
    std::ostringstream out;
    Quiet_Output quiet;
    m.start_simulation(out);
}

// The terminations a user sets on a board's largest electrodes, the pour first.
struct Termination {
    int32_t mode = 0;  // 0 Floating, 1 GND, 2 VCC, 3 Pull-GND, 4 Pull-VCC, 5 WaveGen
    bool scope = false;  // an O-Scope on the electrode
};

// The `terms.size()` largest electrodes simulated (`walks` walks each) and terminated: supplies
// 3.3 V, pulls 50 kOhm, the generator 1 MHz; an O-Scope on each electrode asked for. The world's
// analyser then holds the window's job for the circuit (paused: it takes no step of its own).
// The electrodes in the order of `terms`.
inline std::vector<size_t> terminate_largest(Overworld_manager& m, const std::vector<Termination>& terms,
                                             uint64_t walks) {
    Cube_Overworld& w = *m.get_overworld();
    std::vector<size_t> order = electrodes_by_size(w);
    order.resize(std::min(order.size(), terms.size()));
    for (size_t i = 0; i < w.solvers.size(); ++i)
        w.solvers[i].enabled = std::find(order.begin(), order.end(), i) != order.end();
    run_counted(m, walks);
    w.custom_components.items.clear();
    w.custom_components.enabled = true;
    for (size_t k = 0; k < order.size(); ++k) {
        Floating_Random_Walk& s = w.solvers[order[k]];
        s.crosstalk_floating = terms[k].mode;
        s.crosstalk_voltage = 3.3f;
        s.crosstalk_factor = 1.0f;  // 1 MHz
        s.crosstalk_option = 2;
        s.crosstalk_resistance_mohm = 50.0f;  // 50 kOhm
        s.crosstalk_mode = 1;
        if (terms[k].scope) {
            Custom_Component scope(custom_voltage_probe, 0.0, "", static_cast<int32_t>(order[k]), -1);
            scope.label = "Read " + std::to_string(k);
            w.custom_components.items.push_back(scope);
        }
    }
    Crosstalk_analyzer& analyser = w.crosstalk_analyzer;
    analyser.restart();
    analyser.set_paused(true);
    m.update_crosstalk_inputs(false);
    Quiet_Output quiet;
    generate_diagram(analyser, m.crosstalk_electrodes(), 0, 0);
    return order;
}

}  // namespace imported
