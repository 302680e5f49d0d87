// Drill-format detection: the thirty candidate number formats measured over a drill program,
// the parameter file beside it, the default the format question offers, and the holes it drills.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "import/drill_format.h"
#include "input_file.h"
#include "quiet.h"

namespace {
std::string dir, input_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_standard_streams();
    dir = fuzz_private_folder("drill");
    if (dir.empty()) dir = fuzz_input_path("drill", "");
    input_path = dir + "/board.drl";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte chooses whether the rest is also the "nc_param.txt" beside the program.
    const bool with_param = size > 0 && (data[0] & 1);
    for (const std::string& path : {input_path, dir + "/nc_param.txt"}) {
        if (path != input_path && !with_param) {
            std::remove(path.c_str());
            continue;
        }
        write_fuzz_input(path, data + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0);
    }
    std::vector<Drill_settings> candidates;
    std::vector<double> x0, x1, y0, y1;
    if (measure_drill_formats(input_path, candidates, x0, x1, y0, y1))
        best_drill_candidate(candidates, x0, x1, y0, y1, -10, 10, -10, 10);
    Drill_settings drill;
    read_nc_param(input_path, drill);
    const double area[4] = {0, 4, 0, 4};
    default_drill_format(input_path, Drill_settings{}, area);
    // The holes, read as the converter reads them.
    read_drill_hits(input_path, Drill_settings{});
    return 0;
}
