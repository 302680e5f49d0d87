// Exports of one layer: its raster as PNG, its shapes and edits for the Gerber converter, and
// its raster or shapes as DXF.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "drill_settings.h"
#include "v3d.h"

class Layer;
class World;

// The outcome of an export: on failure a message that names the file and the reason; notes of
// what was written otherwise than it stands in the program (a name without its control
// characters), for the caller to show.
struct Export_result {
    bool ok = true;
    std::string message;
    std::vector<std::string> notes;
};

// The raster as an 8-bit RGB PNG (each channel the negated raster byte: 1 white, 0 black).
// A raster that is not width x height bytes is refused.
Export_result save_layer_as_png(const Layer& layer, const std::string& path);

// The polygon-list file of the Gerber export: per polygon "BEGIN_POLY", "DARK" or "CLEAR", its
// x and y lines ("%g" in the C locale) and "END_POLY".
std::string polygon_list_text(const std::vector<std::vector<V3d>>& polygons, const std::vector<bool>& dark);

// The empty RS-274X file that stands in for a source that is not Gerber.
extern const char* const kStubGerber;

// The input files and the polygon list the converter is given for a layer: the stored copy of
// each design file its raster joins (the first one readable, then the further ones, each with the
// number format it is read in; the stub alone for DXF sources and layers without one), its DXF
// shapes as DARK polygons (CLEAR on an inverted layer) and the editor's edits with their
// polarity, in stroke order; and, with a world, the board window in the first design file's
// frame, where the converter inverts the files' drawing for an inverted layer as its raster is
// inverted.
struct Gerber_design_copy {
    std::string path;  // the file the copy was read from, for messages
    std::vector<char> bytes;
    Drill_settings drill;
};
struct Gerber_export_input {
    std::vector<char> input_bytes;
    std::string input_path;
    Drill_settings input_drill;
    std::vector<Gerber_design_copy> further;
    std::vector<std::vector<V3d>> polygons;
    std::vector<bool> dark;
    bool window_known = false;
    double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
    bool invert = false;
};
Gerber_export_input gerber_export_input(const Layer& layer, const World* world = nullptr);

// Runs the converter (argument vector, no shell) on the prepared files; the Gerber file appears
// at `path`, the copper the layer's raster holds (inverted when the layer is, its drill file read
// in the layer's number format). Start failure, exit status and the missing output are reported.
Export_result export_layer_as_gerber(const Layer& layer, const std::string& path, const std::string& converter,
                                     const World* world = nullptr);
// Where the converter lives: `gerber_converter` beside the running program (the import's lookup).
std::string default_gerber_converter_path();

// The layer's raster as DXF in its source drawing's units, keeping the source's shapes where they
// still agree with the raster.
Export_result export_layer_as_dxf(const Layer& layer, const std::string& path, const World& world);
// The layer's source shapes with the editor's edits added and cut out, as one DXF layer
// "export_from_Korvel". DXF sources are read directly, other sources through the converter's
// outlines; a source that cannot be read is reported.
Export_result export_layer_polygons_as_dxf(const Layer& layer, const std::string& path, const World* world = nullptr);

// Image helpers of the same unit (no command uses them yet).
void hsv_to_rgb(float hue, float saturation, float value, uint8_t& red, uint8_t& green, uint8_t& blue);
void set_image_pixel(std::vector<uint8_t>& rgb, int x, int y, int width, int height, uint8_t red, uint8_t green,
                     uint8_t blue);
void draw_image_line(std::vector<uint8_t>& rgb, int x0, int y0, int x1, int y1, int width, int height, uint8_t red,
                     uint8_t green, uint8_t blue);
void label_color(uint16_t label, uint8_t& red, uint8_t& green, uint8_t& blue);
void index_hue_color(int index, uint8_t& red, uint8_t& green, uint8_t& blue);
// False-colour PNG of 16-bit values (largest red, small ones towards blue, 0 black); nothing
// for an empty image or one whose size does not match.
bool save_value_image_as_png(const std::vector<uint16_t>& values, int width, int height, const std::string& path,
                             bool value_in_blue);
// One owner's labelled regions in their label colours, each label linked by a line (in the node's
// hue) from its centroid to the centroids of its linked nodes (-1: none), node centroids white.
// Nothing is written, and false returned, for an empty image, a size that does not match or an
// owner list shorter than the image.
bool save_label_connection_image_as_png(const std::vector<uint16_t>& labels, const std::vector<int>& owners, int owner,
                                        const std::map<uint16_t, std::pair<int, int>>& links, int width, int height,
                                        const std::string& path);
