// The kind of a design file guessed from its name (extension conventions of classic Gerber
// sets, ART sets naming their side, and GBR sets carrying the layer name).
#pragma once

#include <cstdint>
#include <string>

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

// Only the file name counts, not the folders it lies in (a folder named "Desktop" or
// "top_level" says nothing about the file).
Gerber_layer_type guess_layer_type(std::string path);
std::string gerber_layer_type_name(int32_t type);
