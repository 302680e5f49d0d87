// The cross-section image of the view: a vertical cut through the applied stack-up, sampled on
// the CPU one pixel at a time (dielectric layers, the metal of the electric layers, the 3D
// models and the touch probes), refined over four levels coarse to fine. Every pixel also keeps
// the legend region it belongs to; regions get outlines. No GL here: the view uploads the
// levels and draws the finest finished one standing in the scene.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "v3d.h"

class Cube_Overworld;
class World;

struct Cross_Section_Image {
    // The cut: 0 runs along x (plane x-z at y = centre y), 1 along y (plane y-z at x = centre x).
    int axis = 0;
    V3d center{0, 0, 0};  // display coordinates
    double extent = 0;    // width of the cut, inches
    std::vector<std::string> labels;             // legend per region
    std::vector<std::array<float, 3>> colors;    // legend colour per region, 0..1
    std::array<int64_t, 4> widths{64, 128, 256, 512};
    std::array<int64_t, 4> heights{64, 128, 256, 512};
    std::array<int64_t, 4> rows_done{0, 0, 0, 0};
    std::array<std::vector<uint8_t>, 4> pixels;   // RGBA, row 0 at the bottom of the cut
    std::array<std::vector<int32_t>, 4> regions;  // -1 none
};

// The finest level takes the requested size; each coarser one is the next finer halved plus one.
void set_cross_section_sizes(Cross_Section_Image& image, int width, int height);

// The legend of the applied stack-up: one region per layer with a thickness (bottom first), then
// one per visible model.
void build_cross_section_legend(Cross_Section_Image& image, const World& applied);

// Board bounds (or the visible physical models' box when `fit_models` and there is one):
// the centre (unless `keep_center`), extent 1.1 x the cut's width and the position range.
// Returns false when it fell back to the board although models were asked for.
bool cross_section_bounds(Cross_Section_Image& image, const World& applied, bool fit_models, bool keep_center,
                          std::array<double, 2>& position_range);

// One pixel (column c, row r) of a level of size w x h: RGBA and region.
void cross_section_pixel(const Cross_Section_Image& image, const World& applied, const Cube_Overworld* world, int64_t c,
                         int64_t r, int64_t w, int64_t h, std::array<uint8_t, 4>& rgba, int32_t& region);

// Computes rows of the unfinished levels, coarsest first, until `budget_ns` has passed since
// `start_ns` (checked before each row by `now_ns`); returns the levels touched (each is then
// outlined).
std::vector<int> advance_cross_section(Cross_Section_Image& image, const World& applied, const Cube_Overworld* world,
                                       int64_t start_ns, int64_t budget_ns, int64_t (*now_ns)());

// Region pixels next to another region (or the background) become opaque.
void outline_cross_section_level(Cross_Section_Image& image, int level);

// The finest level whose rows are all done; 0 when none is.
int finest_finished_level(const Cross_Section_Image& image);

// Shared with the "Cross section" window.
inline std::array<int, 2> cross_section_requested_size{512, 512};
inline bool cross_section_fit_models = false;
inline bool cross_section_keep_center = false;
inline std::array<double, 2> cross_section_position_range{0, 0};
