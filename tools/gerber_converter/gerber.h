// Reading RS-274X Gerber and Excellon drill files into an ordered list of shapes, and drawing
// that list into a bitmap. Lengths are inches throughout; the file's units are converted on
// reading.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "drill_settings.h"

namespace gerber {

struct Pt {
    double x = 0.0, y = 0.0;
};

// One piece of an object: a disc, or a set of contours filled under the even-odd rule.
// An item that is not `on` clears what the object's earlier items covered.
struct Item {
    bool on = true;
    bool circle = false;
    double cx = 0.0, cy = 0.0, r = 0.0;
    std::vector<std::vector<Pt>> contours;
};

// One graphical object in file order: its items combined, then laid down dark (metal) or clear.
struct Object {
    bool dark = true;
    // Clear for what the file marks as no conductor: the board profile drawn in a copper file,
    // unplated holes. The raster leaves such objects out where the image holds conductors too.
    bool conductor = true;
    std::vector<Item> items;
    // A flash of a plain aperture (a pad): where it was flashed, and whether the aperture is a
    // washer pad (X2 "WasherPad": round an unplated hole).
    bool flash = false;
    Pt at;
    bool washer = false;
};

struct Image {
    std::vector<Object> objects;
    bool is_drill = false;
    // An image of negative polarity (%IPNEG*%): its objects are drawn on a dark field, so
    // dark objects clear and clear objects lay metal back; outside them everything is metal.
    bool negative = false;
    // "<file>:<line>: warning: ..." for defaults the reader had to assume.
    std::vector<std::string> warnings;
};

struct Limits {
    size_t max_objects = 20'000'000;      // objects after step-repeat and block expansion
    long max_step_repeat = 1'000'000;     // copies of one step-repeat block
    int max_nesting = 32;                 // aperture blocks inside blocks, expression depth
    size_t max_items_per_object = 1'000'000;
    // Primitives (discs and contour sets) and contour points of the whole image, counted before
    // a flash, a block or a step-repeat is expanded: a small file can flash a macro of many
    // primitives many times. At the limits the shapes take about 2 GB.
    size_t max_primitives = 10'000'000;
    size_t max_points = 60'000'000;
    // Distance from the origin, in inches, that no shape of a board reaches (2.5 km). Drill
    // programs read in a wrong number format (a candidate of the format question) stay below.
    double max_extent = 100000.0;
    // The size of the file the counts were scaled to (limits_for_input), 0 when they were not:
    // a refusal then names the size as the reason for its limit.
    std::uint64_t input_bytes = 0;
    // Set when the caller gave the file a share of a larger piece of work (-max_objects,
    // -max_points): a refusal at that share says so.
    bool shared = false;
};
// " (limit L)", or " (limit L for a file of B bytes)" for limits scaled to a file.
std::string limit_text(const Limits& limits, std::uint64_t limit);

// The limits for a file of `bytes` bytes: each count at most what a file of that size may make
// (a fixed allowance and a share per byte), never more than `limits` itself allows.
Limits limits_for_input(const Limits& limits, std::uint64_t bytes);

// A fault of the input: `what()` is "<file>:<line>: <reason>".
struct Parse_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Bounds {
    double x_min = 0.0, y_min = 0.0, x_max = 0.0, y_max = 0.0;
    bool empty = true;
};

// True when the text reads as an Excellon drill program rather than RS-274X.
bool looks_like_excellon(const std::string& text);

// `drill` overrides the drill program's own number format when its `use_format` is set.
Image parse_gerber(const std::string& text, const std::string& name, const Limits& limits = {});
Image parse_excellon(const std::string& text, const std::string& name, const Drill_settings& drill,
                     const Limits& limits = {});
// An SVG drawing in the subset the outlines are written in (see svg_parser.h); anything else
// is a Parse_error "unsupported SVG: ...".
Image parse_svg_drawing(const std::string& text, const std::string& name);
// Reads the file and picks the reader; a file that cannot be read is a Parse_error.
Image parse_file(const std::string& path, const Drill_settings& drill, const Limits& limits = {});
// The same for a file's text already read; `path` names it in messages.
Image parse_text(const std::string& text, const std::string& path, const Drill_settings& drill, const Limits& limits = {});

// The pads of an image: every dark flash of a plain aperture, its centre and the half sizes of
// its shape's box, inches.
struct Pad {
    double x = 0.0, y = 0.0, half_w = 0.0, half_h = 0.0;
    bool washer = false;
};
std::vector<Pad> image_pads(const Image& image);

// Box of every item that lays down metal, aperture sizes included.
Bounds image_bounds(const Image& image);

// Draws the window [x_min, x_max] x [y_min, y_max] into width x height bytes (0 or 1), row 0
// at y_max, column 0 at x_min. A pixel takes the value of the shape under its centre. Objects
// that are no conductor are drawn only in an image of nothing else (an outline asked for as
// a layer).
std::vector<uint8_t> rasterize(const Image& image, double x_min, double y_min, double x_max, double y_max, int width,
                               int height);

// The image's shapes as SVG paths in points (1/72 inch), y not flipped: one filled path per
// item, and a path with "fill-opacity:0;" for what clears (clear objects, exposure-off items,
// holes of multi-contour regions). Circles are four cubic curves.
std::string image_to_svg(const Image& image);

// One polygon of an export polygon list: DARK adds metal, CLEAR removes it.
struct Export_polygon {
    bool dark = true;
    std::vector<Pt> points;
};
// Reads the "BEGIN_POLY / DARK|CLEAR / x / y ... / END_POLY" list; Parse_error on bad text.
std::vector<Export_polygon> parse_polygon_list(const std::string& text, const std::string& name);

// The board window a layer is simulated over, in the file's frame, and whether the layer's
// contents are inverted there (flipped within the box of the file's drawing, or the whole window
// for a file that draws nothing).
struct Export_window {
    bool known = false;
    Bounds box;
    bool invert = false;
};

// RS-274X (inches, 6 decimals) that draws the images' metal as the raster of `window` joins
// theirs: each image's metal as its own raster gives it (a negative image as metal over the
// window but for its objects), their union inverted when asked (within the box of all their
// drawings), and then the polygons in list order.
std::string image_to_gerber(const std::vector<Image>& images, const std::vector<Export_polygon>& polygons,
                            const Export_window& window = {});

}  // namespace gerber
