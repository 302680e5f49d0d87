// Result plot images of simulated lines: eye diagrams over one drive period, or the frequency
// response of a sweep in dB, with axes, ticks, grid and legend.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "line_simulation.h"

class Cube_Overworld;

// A line of the world: configuration index and line index within it.
struct Line_Ref {
    uint64_t configuration = 0;
    uint64_t line = 0;
};

// Selection entries that name no line, and missing labels, are left out.
Rgb_Image render_results_plot(const std::vector<Line_Ref>& selection, const Cube_Overworld& world, uint64_t width,
                              uint64_t height, uint64_t probe, const std::vector<std::string>& labels);
Rgb_Image render_sweep_plot(const std::vector<Line_Ref>& selection, const Cube_Overworld& world, uint64_t width,
                            uint64_t height, uint64_t probe, const std::vector<std::string>& labels);
