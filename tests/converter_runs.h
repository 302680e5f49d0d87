// Converter runs in tests: a converter that counts them, and the raster of a converter file
// made the way of measuring and drawing in separate runs, to compare with.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "import/design_files.h"
#include "import/gerber_raster.h"
#include "world.h"

// A Gerber converter that counts its runs: a shell script that notes each run in a file of its
// folder and hands it to the built converter. Tests point gerber_converter_path at it.
class Counting_Converter {
public:
    // `folder` must exist and hold no quote; `real` is the converter that does the work.
    Counting_Converter(const std::string& folder, const std::string& real)
        : path(folder + "/counting_converter"), runs_(folder + "/converter_runs") {
        std::ofstream(path) << "#!/bin/sh\nprintf x >> '" << runs_ << "'\nexec '" << real << "' \"$@\"\n";
        ::chmod(path.c_str(), 0755);
        std::ofstream{runs_};
    }
    size_t runs() const {
        std::ifstream in(runs_, std::ios::binary);
        return static_cast<size_t>(std::distance(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    void reset() const { std::ofstream{runs_}; }
    const std::string path;

private:
    const std::string runs_;
};

// A converter file as it was made with its extents measured in a run of their own: the extents
// run, the size signature from its reply, the format question for a drill program not yet
// confirmed, then the raster run of the board window.
struct Made {
    bool ok = false;
    std::vector<uint8_t> raster;
    int32_t width = 0, height = 0;
    Drill_settings drill;
    std::string error;
};

inline Made measured_then_drawn(const std::string& path, const World& world, Drill_settings drill) {
    Made m;
    double x0 = std::numeric_limits<double>::max(), x1 = -x0, y0 = x0, y1 = -x0;
    const bool valid = get_gerber_bounds(path, x0, x1, y0, y1, drill);
    drill.size_signature = x1 - x0 - y0 + y1;
    if (!drill.confirmed && drill.drill_file_found && valid) {
        run_drill_format_dialog(path, drill, nullptr, &world);
        drill.confirmed = true;
    }
    const Gerber_image img = get_gerber_raster(path, world.x_min, world.x_max, world.y_min, world.y_max, world.dpi, drill);
    m.drill = drill;
    m.ok = img.valid;
    m.error = img.error;
    if (img.valid) {
        for (uint8_t v : img.pixels) m.raster.push_back(v != 0);
        m.width = img.width, m.height = img.height;
    }
    return m;
}

inline auto drill_fields(const Drill_settings& d) {
    return std::make_tuple(d.drill_file_found, d.use_format, d.in_inches, d.zero_suppression, d.decimals,
                           d.size_signature, d.confirmed, d.x_shift, d.y_shift);
}
