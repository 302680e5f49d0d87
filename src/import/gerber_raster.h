// Extents and rasters of Gerber and drill files through the gerber_converter child program.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "drill_settings.h"
#include "dxf_settings.h"
#include "gdal_interface/polygon_raster.h"
#include "import/drill_format.h"

// What one converter run gave back.
struct Converter_run {
    bool started = false;
    bool timed_out = false;
    int exit_code = -1;       // -1 when it did not exit normally
    std::string out, err;     // standard output and standard error
    std::string start_error;  // why it could not be started
    std::string ended;        // how it ended: "exit code N", "crashed (signal N, ...)"
    std::string first_error_line() const;
};

// The converter program: beside the running executable, unless a test put another in place.
std::string gerber_converter_path();
void set_gerber_converter_path(const std::string& path);  // empty restores the default
// Seconds a converter run may take before it is stopped (TERM, then KILL).
void set_gerber_converter_timeout(double seconds);
double gerber_converter_timeout();
// The address space a converter run may take (input_limits::converter_max_address_space
// unless changed here, e.g. by tests).
void set_gerber_converter_memory_limit(std::uint64_t bytes);

// Runs the converter with the arguments (no shell), in the converter's own folder, collecting
// both output streams; a run beyond the time-out is stopped and reported as timed out.
Converter_run run_gerber_converter(const std::vector<std::string>& args);

// While one lives, the converter runs of this thread read their file as a share of a larger piece
// of work (a project's refresh): at most `objects` objects and `points` contour points, below
// what the file's own size allows.
class Converter_work_share {
public:
    Converter_work_share(std::uint64_t objects, std::uint64_t points);
    ~Converter_work_share();
    Converter_work_share(const Converter_work_share&) = delete;
    Converter_work_share& operator=(const Converter_work_share&) = delete;

private:
    std::uint64_t previous_objects_, previous_points_;
};
// The same run (limits, time-out, its folder, both streams read) of a converter given by path.
Converter_run run_converter_program(const std::string& program, const std::vector<std::string>& args);

// " -drill_unit ... -drill_LZ_TZ ... -drill_decimals N" as separate arguments when `use_format`
// is set, and " -drill_unplated T,T..." when the record names unplated tools.
std::vector<std::string> drill_format_arguments(const Drill_settings& drill);

// Extents in inches and whether the converter took the file for a drill file. False (outputs
// untouched, `error` set) when the converter failed, and for a valid file that draws nothing
// (`empty`, when given, then set): it has no extents.
bool get_gerber_bounds(const std::string& path, double& x_min, double& x_max, double& y_min, double& y_max,
                       Drill_settings& drill, std::string* error = nullptr, bool* empty = nullptr);

// The shapes of a design file as rings in inches: a DXF through the DXF reader, anything else
// through the converter's SVG outlines. Empty (and `error` set) when the converter failed.
Polygon_list get_gerber_as_polys(const std::string& path, const Drill_settings& drill, const DXF_settings& dxf,
                                 std::string* error = nullptr);

// One request of a raster: a window and its size in pixels, and where it goes in the image.
struct Raster_strip {
    double x_lo, y_lo, x_hi, y_hi;
    int width, height;
    int col_offset, row_offset;
};
// Windows of 32767 pixels or more along x (else along y) are cut into strips of at most 32766
// pixels. The image's first row is at y_max, so the strip at y_max goes on top.
std::vector<Raster_strip> plan_raster_strips(double x_min, double x_max, double y_min, double y_max, int width,
                                             int height);

// A converter raster: width x height bytes, 0 or 255, row 0 at y_max.
struct Gerber_image {
    bool valid = false;
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    std::string error;  // why the image is invalid: the converter's first error line or ours
};

// Reads a raster reply; false when it lacks "w"/"h" or carries fewer than w * h values.
bool parse_raster_reply(const std::string& reply, int& width, int& height, std::vector<uint8_t>& values);

// The window [x_min, x_max] x [y_min, y_max] of the design file at `dpi`; invalid when any
// strip's converter run fails, times out or gives a short reply.
Gerber_image get_gerber_raster(const std::string& path, double x_min, double x_max, double y_min, double y_max,
                               double dpi, const Drill_settings& drill);

// What get_gerber_bounds (on the extents given) and then get_gerber_raster of the window give,
// from one converter run per strip: the raster run also reports the file's extents. `settle`
// runs between the two with the extents' validity and may change `drill` (the drill format
// question); the window is drawn again only when the record then asks for other runs (a drill
// program found with its own origin or format, or a format chosen).
Gerber_image get_gerber_raster_with_bounds(const std::string& path, double x_min, double x_max, double y_min,
                                           double y_max, double dpi, Drill_settings& drill, double& bx_min,
                                           double& bx_max, double& by_min, double& by_max,
                                           const std::function<void(bool valid)>& settle);

// The pads a Gerber file flashes (plain apertures), inches: where a board's drill holes belong.
// False, `error` set, when the converter failed.
bool get_gerber_pads(const std::string& path, std::vector<Pad_flash>& pads, std::string* error = nullptr);
