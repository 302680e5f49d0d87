// The one place that turns a layer's design file (Gerber, Excellon, SVG, DXF or raster image)
// into its extents and its raster at the stack-up's resolution, with a process-wide cache of
// finished rasters so that rebuilding an unchanged layer does not run the converter again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "drill_settings.h"
#include "import/drill_format.h"
#include "dxf_settings.h"
#include "layer.h"

class World;
struct Wizard_Data;

// The drill-format question for a drill file whose format is not confirmed. The GUI installs
// its dialog; without one the format is taken from "nc_param.txt" or autodetected against the
// wizard's (else the world's) board extent, with no question asked.
using Drill_format_dialog =
    std::function<void(const std::string& path, Drill_settings& drill, const Wizard_Data* wizard, const World* world)>;
void set_drill_format_dialog(Drill_format_dialog dialog);  // empty restores the headless default
void run_drill_format_dialog(const std::string& path, Drill_settings& drill, const Wizard_Data* wizard,
                             const World* world);

bool file_is_readable(const std::string& path);

// The record's format as the converter reads the file when `use_format` is clear: what the
// file states, else the common 2:4 inches (its shift kept).
Drill_settings stated_drill_format(const std::string& path, const Drill_settings& drill);
// The copper of the board a drill belongs to: the wizard's layers (silkscreens and drills
// aside) drawn coarsely through the converter, or the world's electric layers; empty without.
Copper_raster board_copper(const Wizard_Data* wizard, const World* world);
// How the holes of a drill file land on that copper in the chosen format (`on_copper`: the
// distinct pads they take, or the hits on copper where no pad is known), and whether most fall
// off it in every format (the program then has an origin of its own).
struct Drill_copper_report {
    int hits = 0, on_copper = 0;
    bool off_copper = false;
    std::string landing = "copper";  // where a hit counts: "pads" or "copper" (landing_place)
};
Drill_copper_report drill_copper_report(const std::string& path, const Drill_settings& chosen,
                                        const Wizard_Data* wizard, const World* world,
                                        Copper_raster* copper = nullptr);
// Whether holes shifted by (dx, dy) stay within reach of the board: both offsets finite and at
// most input_limits::drill_max_offset, and, when the copper is known, the shifted holes' extent
// meeting the copper's extent widened by its own size on every side.
bool drill_offset_within_reach(const std::vector<Drill_hit>& hits, const Copper_raster& copper, double dx, double dy);
// The washer pads (X2 "WasherPad") the board's copper flashes: the wizard's layers (silkscreens,
// drawings and drills aside), else the world's electric layers from their stored copies.
std::vector<Pad_flash> board_washer_pads(const Wizard_Data* wizard, const World* world);
// A line holding both "FilePolarity" and "Negative".
bool has_negative_file_polarity(const std::string& path);

// Extents in inches; `valid` false when the file cannot be measured (`error`, when given, then
// says why) and for a valid Gerber file that draws nothing (`empty`, when given, then set: it
// has no extents, and its raster is all empty). `negative` is written for non-DXF files only.
void get_design_file_bounds(const std::string& path, double& x_min, double& x_max, double& y_min, double& y_max,
                            bool& valid, bool& negative, const DXF_settings& dxf, Drill_settings& drill,
                            const Wizard_Data* wizard, const World* world, std::string* error = nullptr,
                            bool* empty = nullptr);

// Board extent = union of the layers' design-file extents, each layer measured from its stored
// copy of the file (its path is not read). Nothing changes when no layer measures, nor when the
// union would make a board beyond the project's limits: the message then says why, else empty.
std::string update_layer_design_bounds(World& world);

// The raster (bytes 0/1, row 0 at y_max) of the board window shifted by the offsets (and
// reflected about the reference extent for mirrored Gerber layers). Images are taken at their
// own pixel size. False with an empty 0 x 0 raster on failure (`error` says why). `drawn`, when
// given, gets the pixels whose centres lie within the file's extents (a Gerber or drill file's;
// the whole raster for a DXF, an image or a file that draws nothing): where a negative plane
// drawn by the file is metal.
bool rasterize_design_file(const std::string& path, const World& world, std::vector<uint8_t>& raster, int32_t& width,
                           int32_t& height, const DXF_settings& dxf, Drill_settings& drill, double x_offset,
                           double y_offset, bool mirror_x_axis, bool mirror_y_axis, double ref_x_min, double ref_x_max,
                           double ref_y_min, double ref_y_max, std::string* error = nullptr,
                           Pixel_box* drawn = nullptr);

// The cache: packed rasters keyed by a hash of the file's bytes, both settings records, the
// window and the resolution; least recently used entries go first above the byte limit.
struct Raster_Cache {
    std::vector<uint64_t> keys;
    std::vector<int32_t> widths, heights;
    std::vector<std::vector<bool>> rasters;
    std::vector<Pixel_box> drawn;
    uint64_t use_counter = 0;
    std::vector<uint64_t> last_used;
    uint64_t limit_bytes = 512'000'000;
};
Raster_Cache& raster_cache();
bool make_raster_cache_key(const std::string& path, double x_min, double x_max, double y_min, double y_max,
                           double dpi, const Drill_settings& drill, const DXF_settings& dxf, uint64_t& key);
void trim_raster_cache();
