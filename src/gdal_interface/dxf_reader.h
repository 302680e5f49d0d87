// Reading DXF drawings: a small reader of ASCII DXF (group codes and values, numbers in the C
// locale) that yields one feature per entity with its DXF layer and a geometry tree, and the
// operations that turn the chosen layers into shapes, bounds, layer names, units and polygons.
//
// Polyline widths travel in z: the vertices of LWPOLYLINE and POLYLINE entities carry their width
// instead of their elevation, and the geometry walk widens a line whose vertices carry a width
// into one rectangle per segment. Arcs, circles, ellipses, splines and bulges become line
// strings with the file's own arc step (see dxf_arc_step_text).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gdal_interface/polygon_raster.h"

struct Dxf_geometry {
    enum class Kind { point, line_string, polygon, multi_line_string, collection, polyhedral_surface, other };
    Kind kind = Kind::other;
    std::string name;                        // the type's name for kinds the walk does not read
    std::vector<V3d> points;                 // point (one) and line string
    std::vector<std::vector<V3d>> rings;     // polygon: exterior first, then the holes
    std::vector<Dxf_geometry> members;       // collections
};

struct Dxf_feature {
    std::string layer;  // the entity's DXF layer ("" when it names none)
    bool has_geometry = true;
    Dxf_geometry geometry;
};

struct Dxf_document {
    std::vector<Dxf_feature> features;
    std::map<std::string, std::string> header;  // "$INSUNITS" -> its first value
    double arc_step = 4.0;                       // degrees per segment of a tessellated arc
    // Block references can multiply a small file into any number of copies: a drawing that
    // would expand to more entities is refused before expanding (kept across parse_dxf_text).
    size_t max_features = 5000000;
    // The same for the points the features carry (a circle is a ring of up to thousands): a
    // drawing that would make more is refused, an expansion before it is made. Ten million
    // points are 240 MB, and the geometry walk widens a line into a rectangle per segment.
    size_t max_points = 10000000;
    // What the drawing asked for that could not be drawn, naming the block and what was left
    // out (an undefined block, a block inserting itself, nesting beyond the limit, a negative
    // array count); also written to standard output when read.
    std::vector<std::string> warnings;
};

// What a DXF file may be: the largest real drawings (whole boards with their fills) have tens of
// megabytes; each line costs the reader about 60 bytes more, so a file far beyond is refused
// before it is split.
inline constexpr std::uint64_t dxf_max_bytes = std::uint64_t{128} << 20;
inline constexpr std::uint64_t dxf_max_lines = std::uint64_t{24} << 20;
// What a drawing may make per byte it has, below `max_features` and `max_points`: a file may
// make a fixed allowance plus one entity per 8 bytes and 8 points per byte. A drawn entity
// takes at least 28 bytes of text, a circle of 90 points about 30, and real arrays of blocks
// (a 20 x 20 array of a part of ten entities) stay within the allowance; an array insert of a
// few hundred bytes asking for millions of copies (seconds and gigabytes each) does not. Making
// one entity costs the import about as much time as reading 8 bytes of text, so a file costs
// time in proportion to its size; the allowance itself costs a tenth of a second or so.
inline constexpr std::uint64_t dxf_free_features = 5000;
inline constexpr std::uint64_t dxf_bytes_per_feature = 8;
inline constexpr std::uint64_t dxf_free_points = 250000;
inline constexpr std::uint64_t dxf_points_per_byte = 8;

// Lets another thread follow a parse and stop it. The parse stores how far it got (`done` of
// `total`, in passes over the lines of the text, the expansion of entities counted as one pass)
// and reads `cancel` every few thousand lines and every few thousand entities made, also inside
// block expansion: plain atomics, so a parse nobody watches costs nothing more. A parse that saw
// `cancel` set returns no document, with the reason "cancelled", and sets `cancelled`; one that
// ends otherwise leaves `done` at `total`.
struct Dxf_read_watch {
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> total{0};
    const std::atomic<bool>* cancel = nullptr;  // owned by the caller; null: never stopped
    std::atomic<bool> cancelled{false};
};
inline constexpr const char* kDxfCancelled = "cancelled";

// Reads an ASCII DXF file. False (with the reason in `error`: "<path>: line N: ..." for a fault
// of the content) when the file does not open or is not an ASCII DXF; binary DXF is refused, and
// so are non-finite numbers, negative radii and block references that would expand beyond
// `max_features` ("DXF drawing would expand to N entities (limit M)") or would make more than
// `max_points` points, or more than its size allows ("DXF drawing of N bytes would expand to
// M entities (limit K for a file of its size)"); a file beyond dxf_max_bytes or dxf_max_lines
// is refused with its size.
bool read_dxf_document(const std::string& path, Dxf_document& doc, std::string* error = nullptr);
bool parse_dxf_text(const std::string& text, Dxf_document& doc, std::string* error = nullptr,
                    Dxf_read_watch* watch = nullptr);

// The drawing at `path`, parsed once for as long as the file's content stays the same: every
// entry point below shares it. Null (the reason in `error`) when it does not read. A parse
// stopped through `watch` is not kept: the next load parses the file afresh.
std::shared_ptr<const Dxf_document> load_dxf_document(const std::string& path, std::string* error = nullptr,
                                                      Dxf_read_watch* watch = nullptr);
// Whether the start of the file at `path` is that of an ASCII DXF drawing (comments, then the
// first section), read from its first kilobytes only: worth a parse with progress shown.
bool looks_like_dxf_file(const std::string& path);
// Why `path` does not read as a DXF drawing; empty when it does.
std::string dxf_read_error(const std::string& path);

// The arc step a file asks for: when its shortest ARC sweeps less than 4 degrees, max(0.1, sweep/2)
// written with "%f"; otherwise empty (the default step of 4 degrees holds).
std::string dxf_arc_step_text(const std::string& text);

// Shapes of one geometry; `line_width` widens lines that carry no width (0: none).
std::vector<Raster_shape> get_geo(const Dxf_geometry* geometry, int depth, double line_width = 0.0);

// Shapes of every feature on the chosen layers, in reading order; with connect_lines, open
// paths whose ends lie closer than pixel_size are joined.
std::vector<Raster_shape> get_dxf_geometry(const Dxf_document& doc, const std::vector<std::string>& layer_names,
                                           bool connect_lines, double pixel_size, double line_width = 0.0);

bool get_dxf_layer_names(const std::string& path, std::vector<std::string>& names);
bool get_dxf_bounds(const std::string& path, const std::vector<std::string>& layer_names, double& x_min,
                    double& x_max, double& y_min, double& y_max, double& z_min, double& z_max, bool units_inches,
                    double scale, double line_width = 0.0);
// The form the design-file readers call, with a resolution that measuring does not need.
inline bool get_dxf_bounds(const std::string& path, double /*dpi*/, const std::vector<std::string>& layer_names,
                           double& x_min, double& x_max, double& y_min, double& y_max, double& z_min, double& z_max,
                           bool units_inches, double scale) {
    return get_dxf_bounds(path, layer_names, x_min, x_max, y_min, y_max, z_min, z_max, units_inches, scale);
}
// `measurement_only`, when given, tells that the unit comes from $MEASUREMENT alone: that
// variable names the measuring system of patterns and line types, not the drawing's unit, so
// the unit it gives is a guess to be confirmed.
bool read_dxf_units(const std::string& path, bool& units_inches, double& scale, bool* measurement_only = nullptr);
Polygon_list get_dxf_polys(const std::string& path, const std::vector<std::string>& layer_names, double scale,
                           bool units_inches, double line_width = 0.0);

// Millimetres to inches as drawings are converted: the single-precision 1/25.4.
constexpr double kDxfMmToInch = 0.03937007859349251;
// The single-precision 25.4.
constexpr double kDxfInchToMm = 25.399999618530273;
