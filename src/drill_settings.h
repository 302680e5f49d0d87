// How the bare digit strings of an Excellon drill file are to be read. Every layer and every
// design file of the import carries one; a new record knows nothing about the file yet.
#pragma once

#include <cstdint>
#include <vector>

struct Drill_settings {
    bool drill_file_found = false;  // the converter reported the file as a drill file
    bool use_format = false;        // pass the three values below to the converter
    bool in_inches = true;          // false: millimetres
    int32_t zero_suppression = 0;   // 0 none, 1 leading ("LZ"), anything else trailing ("TZ")
    int32_t decimals = 4;           // digits after the implied decimal point
    double size_signature = 0.0;    // (x_max - x_min) + (y_max - y_min) of the last extents, inches
    bool confirmed = false;         // the format dialog has been run for this file
    // A drill program with an origin of its own (apart from the Gerbers'): added to its
    // coordinates, inches, to put its holes on the board. Only read for drill files.
    double x_shift = 0.0, y_shift = 0.0;
    // Tools whose holes lay no metal though the program does not say so: every hole of theirs
    // sits on a washer pad (X2 "WasherPad", the pad round an unplated mounting hole) of the
    // board's copper. Only read for drill files.
    std::vector<int32_t> unplated_tools;
};
