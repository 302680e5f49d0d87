// One layer of the stack-up: a dielectric sheet or a sheet of conductors, both with a raster of
// one byte per pixel (0 empty, 1 metal; on a dielectric the vias), the design file it was made
// from, its import settings, the layer editor's state and display settings.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "drill_settings.h"
#include "dxf_settings.h"
#include "layer_editor.h"
#include "v3d.h"

// Pixels of a raster, rows and columns from first to last (inclusive): where a design file
// draws, as far as the raster reaches. A box of first > last holds no pixel; `whole` every one.
struct Pixel_box {
    int32_t first_column = 0, first_row = 0;
    int32_t last_column = INT32_MAX, last_row = INT32_MAX;
    static Pixel_box whole() { return {}; }
    static Pixel_box none() { return {0, 0, -1, -1}; }
    // The smallest box holding both.
    Pixel_box joined(const Pixel_box& o) const;
};

class Layer {
public:
    Layer(int32_t type, double permittivity, int32_t width, int32_t height, double thickness,
          const std::vector<uint8_t>& pixels, const std::string& source_path, bool via_drill_layer,
          const DXF_settings& dxf_settings, const Drill_settings& drill_settings);
    Layer(const Layer&) = default;
    Layer& operator=(const Layer&) = default;
    Layer(Layer&&) noexcept = default;
    Layer& operator=(Layer&&) noexcept = default;
    ~Layer() = default;

    int32_t type = 0;            // 0 dielectric, 1 electric
    int32_t width = 0;           // columns
    int32_t height = 0;          // rows
    double thickness = 0.0;      // inches; 0 for an electric layer
    double permittivity = 1.0;
    std::vector<uint8_t> pixels; // pixel (x, y) is element x + width * y
    std::string source_path;
    std::vector<char> source_bytes;
    std::vector<std::string> additional_filenames;
    std::vector<std::vector<char>> additional_files;
    // The number format of each further file (a board's second drill file is read in its own
    // format); a file without an entry here is read in the layer's own `drill_settings`.
    std::vector<Drill_settings> additional_drill_settings;
    bool mirror_x = false;       // mirrored about the x axis: rows reversed (mirror_y_pixels() does it)
    bool mirror_y = false;       // mirrored about the y axis: rows reversed left to right (mirror_x_pixels())
    bool inverted = false;
    bool via_drill_layer = false;
    DXF_settings dxf_settings;
    Editor editor;
    Drill_settings drill_settings;
    std::string name;
    bool hidden = false;
    double per_layer_sheet_resistance = 1.0;  // ohms per square
    std::vector<bool> silkscreen;
    int64_t silkscreen_width = 0;
    int64_t silkscreen_height = 0;
    std::array<int32_t, 3> silkscreen_colour{255, 255, 255};  // red, green, blue
    double x_offset = 0.0;
    double y_offset = 0.0;
    double mirror_extent_x_min = 0.0;
    double mirror_extent_x_max = 0.0;
    double mirror_extent_y_min = 0.0;
    double mirror_extent_y_max = 0.0;
    int32_t layer_material = 1;  // 0 Undefined, 1 Air, 2 PCB, 3 Plastic, 4 Glass

    int32_t get_type() const { return type; }
    // 0 outside the raster (or beyond a raster shorter than width * height).
    uint8_t get_pixel(const V3i& position) const;
    // False, writing nothing, where get_pixel would read 0 for being outside.
    bool set_pixel(const V3i& position, uint8_t value);
    // The flags and the operations cross over: the flag mirror_x (mirrored about the x axis)
    // is applied by flipping the y direction, and the flag mirror_y by flipping x.
    void mirror_y_pixels();  // reverse the row order (flips y)
    void mirror_x_pixels();  // reverse each row (flips x)
    void invert();    // toggle bit 0 of every pixel
    // A negative plane's metal from the raster of what its files draw (its clearances, and the
    // pull-back where the plane ends): bit 0 toggled in every pixel of `drawn`, the box of the
    // files' drawing (Pixel_box), and nothing outside it, where the plane was not drawn.
    void invert_within(const Pixel_box& drawn);
    void clear();
    void load_source_file(const std::string& path);
    void set_pixels(const std::vector<uint8_t>& new_pixels, int32_t new_width, int32_t new_height,
                    const std::string& path);
    // Adds a further design file with its stored copy, read in `drill` (the layer's own
    // format when absent); nothing is added when the file cannot be read.
    bool add_source_file(const std::string& path, const Drill_settings* drill = nullptr);
    // The format further file k is read in.
    Drill_settings& additional_drill(size_t k);
    uint64_t hash_pixels() const;

    // width * height in 64 bits (0 for a negative size).
    int64_t pixel_count() const;
    // The layer has its own content: a design file or strokes in force in its editor.
    bool has_content() const { return !source_path.empty() || editor.applied_count > 0; }

private:
    // Index of (x, y) in pixels, or -1 when outside the size or beyond the raster.
    int64_t index_of(int64_t x, int64_t y) const;
};

// Typical permittivity of a layer material choice; "Undefined" (0) and unknown choices give
// the current value back unchanged.
double material_permittivity(int32_t layer_material, double current_permittivity);

// The MurmurHash3 (x64, one 64-bit lane) block and finalisation steps over a byte range.
uint64_t murmur_hash64(const void* data, size_t length, uint64_t seed);
