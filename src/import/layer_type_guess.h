// The kind of a design file guessed from its name: the extension conventions of the CAD
// packages' fabrication exports (Protel/Altium, Eagle CAM, OrCAD, gEDA, DipTrace, OSH Park
// naming) and the layer names that KiCad and others put into the file name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum Gerber_layer_type : int32_t {
    UNKNOWN = 0,
    TOP_GERBER = 1,
    BOTTOM_GERBER = 2,
    MIDDLE_GERBER = 3,
    TOP_SILKSCREEN = 4,
    BOTTOM_SILKSCREEN = 5,
    SOLDERMASK = 6,
    EDGE = 7,
    DRILL = 8,
    PASTEMASK = 9,
    MECHANICAL = 10,
};

enum class Layer_side { none, top, bottom };

// The type plus what placing the file in a stack needs: the side of a mask or paste layer
// (their type has no side) and the number of an inner layer (1 lies next to the top).
struct Layer_guess {
    Gerber_layer_type type = UNKNOWN;
    Layer_side side = Layer_side::none;
    int inner_number = 0;
    // Reports, logs, parameter and text files, netlists: files that lie beside the layers.
    bool not_a_layer = false;
};

// Only the file name counts, not the folders it lies in (a folder named "Desktop" or
// "top_level" says nothing about the file). Where the file can be read, its own word comes
// first: a "%TF.FileFunction" attribute, and for names that several kinds share (".txt",
// Altium's mechanical ".GMn") what the file holds.
Layer_guess guess_layer(const std::string& path);
// The name alone.
Layer_guess guess_layer_from_name(const std::string& path);
// The layer a "%TF.FileFunction,..." attribute value names ("Copper,L2,Inr", "Soldermask,Top",
// "Profile,NP"); false when it names none this guess knows.
bool layer_from_file_function(const std::string& value, Layer_guess& g);
Gerber_layer_type guess_layer_type(std::string path);
std::string gerber_layer_type_name(int32_t type);

// DXF, SVG and raster images: drawings of a layer, whose names follow no fabrication convention.
bool is_drawing_file(const std::string& path);

// True when `a` lies below `b` in a stack listed bottom first: bottom silkscreen, paste, mask
// and copper, inner layers with the highest number lowest, top copper, mask, paste and
// silkscreen, then outline, mechanical and unknown files, drill files last.
bool stacks_below(const Layer_guess& a, const Layer_guess& b);

// The chosen files in stack order, bottom first, by their guessed kind; files of the same
// rank keep the order in which they were chosen.
std::vector<std::string> order_added_files(std::vector<std::string> paths);
