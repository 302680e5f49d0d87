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

// Whether a drill file's holes are plated: only plated holes join copper layers.
enum class Plating { unknown, plated, non_plated };

// The type plus what placing the file in a stack needs: the side of a mask or paste layer
// (their type has no side) and the number of an inner layer (1 lies next to the top).
struct Layer_guess {
    Gerber_layer_type type = UNKNOWN;
    Layer_side side = Layer_side::none;
    int inner_number = 0;
    // Reports, logs, parameter and text files, netlists: files that lie beside the layers.
    bool not_a_layer = false;
    // `inner_number` counts the copper layers from the top (L2, LYR2, Layer2, PADS art02: the
    // second copper) rather than the inner layers (In1, Inner1: the first inner layer).
    bool numbered_from_top = false;
    // Set when the file holds a drawing although its name says copper or drill (only lines
    // and text, no pads or holes), or is a check plot: the words after the file's path that
    // tell the user why it is asked about ("is named as a copper layer but ...").
    std::string drawing_note;
    // Drill files: from the file's attributes (X2 "Plated"/"NonPlated"), its ";TYPE=" comments
    // or its name ("NPTH", "unplated").
    Plating plating = Plating::unknown;
    // The file's X2 function says it is the board's profile: the border of its set.
    bool profile = false;
};

// What the wizard proposes to do with a file: the first button of the question it asks, or
// no question at all (copper, files left out). `ask` is a file whose name tells nothing.
enum class Layer_use { copper, silkscreen, border, via, skip, left_out, ask };
Layer_use proposed_use(const Layer_guess& g, const std::string& path);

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

// The guesses of files chosen together: each file's own, then those of unnamed files by their
// content (settle_unnamed_by_content), the bottom of a numbered set
// settled (settle_bottom_of_numbered_set) and the set's one border chosen (settle_border_of_set).
std::vector<Layer_guess> guess_batch(const std::vector<std::string>& paths);
// Files whose names tell nothing, by what they hold: a drill program is a drill file, and a
// film on whose flashed pads most holes of the set's drills land is copper, the films so found
// stacked by the number in their names (PADS VX's ".f1" ... from the top).
void settle_unnamed_by_content(const std::vector<std::string>& paths, std::vector<Layer_guess>& guesses);
// A Gerber job chosen with the files: the copper functions it gives them (by file name:
// "Copper,L2,Inr" and the like) replace the guesses of those files, so that the job's layer
// order stacks them. False when the job cannot be read.
bool guesses_from_gerber_job(const std::string& job_path, const std::vector<std::string>& paths,
                             std::vector<Layer_guess>& guesses);
// Indices of the guesses in stack order, bottom first; equal ranks keep their order.
std::vector<size_t> stack_order(const std::vector<Layer_guess>& guesses);
// The chosen files in stack order, bottom first, by their guessed kind; files of the same
// rank keep the order in which they were chosen.
std::vector<std::string> order_added_files(std::vector<std::string> paths);

// Copper numbered from the top (all numbers `numbered_from_top`) without a bottom layer: the
// highest-numbered copper of such a set is its bottom copper (Allegro's "lyr10" of ten).
void settle_bottom_of_numbered_set(std::vector<Layer_guess>& guesses);

// A set has one border: of several files guessed as outlines, the X2 profile when one says so,
// else the one whose extent encloses the copper layers' with the least area (the largest when
// none encloses it). The others become drawings (MECHANICAL, with a note naming the border), so
// that "Skip" is proposed for them. Extents are measured through the converter.
void settle_border_of_set(const std::vector<std::string>& paths, std::vector<Layer_guess>& guesses);
