// Remaking every layer raster of a stack-up from its design files after the resolution, the board
// extent or the files changed: from the copies stored in the project, never from the paths it
// names (a project may name any file; a file is read from disk only where the user chooses it).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class Layer;
struct Pixel_box;
class World;

// Told of a design file whose stored copy does not load, and why.
using Unreadable_File = std::function<void(const std::string& path, const std::string& reason)>;

// Clears the world's refresh flag and rebuilds each layer: the union of its files' rasters with
// the layer's mirror and invert flags applied; for a layer with only editor strokes a board-size
// raster, empty or, inverted, metal over the whole board window; 1 x 1 for a layer with neither.
// A file that loads neither way is passed to `unreadable` and sets the flag again; a layer none of
// whose files loaded keeps its previous raster, stretched to the new size (nearest pixel). Every
// layer's editor bitmap is rebuilt from that raster and its strokes in force are replayed on it
// and drawn into the raster.
void refresh_layers_from_design_files(World& world, const std::function<void(const std::string& path)>& unreadable);

// How far a refresh has got, and whether to go on: called before each file with the stored bytes
// read so far and in all, and once more at the end; false stops the refresh.
using Refresh_step = std::function<bool(std::uint64_t done, std::uint64_t total)>;
// The same, told of its progress. Each file is read as its share of what the whole project may
// ask for (its bytes' worth and its part of a fixed allowance), so that the refresh as a whole
// costs what the project's design files are worth, however many copies of a file it holds; a
// file that asks for more is refused with that reason. A refresh that `step` stops changes
// nothing (the layers as they were, the refresh flag set) and gives false.
bool refresh_layers_from_design_files(World& world, const std::function<void(const std::string& path)>& unreadable,
                                      const Refresh_step& step);

// One layer made again as above (stored copies first, the union of its files, the flags applied;
// a layer without design files from its strokes alone) with its editor's bitmap rebuilt and the
// strokes in force replayed on it and drawn into the raster. False, with the layer unchanged,
// when none of its design files loaded; each file that loads neither way goes to `unreadable`.
// The world's refresh flag is left alone.
bool refresh_layer_from_design_files(const World& world, Layer& layer, const Unreadable_File& unreadable);

// The layer's mirror and invert flags applied to a raster just read from its design files, in
// the order every reading of them uses, so a layer reads the same however its raster was made:
// an inverted layer is metal only within `drawn`, where its files draw (rasterize_design_file).
void apply_layer_flags(Layer& layer, const Pixel_box& drawn);

// Brings a layer's raster to the board's size at the world's resolution before it is drawn on. A
// raster one pixel off in a direction keeps that size; one further off is rasterised again from
// its design files. A layer without a design file, or none of whose files could be read, keeps its
// content, cropped or padded at the top left, so drawing on a layer never wipes it. Returns the
// text to show the user when a design file could not be read (naming each file and why), else "".
std::string fit_layer_to_board(const World& world, Layer& layer);
// Whether any layer names a design file, which the refresh reads through the converter.
bool has_design_files(const World& world);
// Whether fit_layer_to_board would read the layer's design files again (the slow part).
bool fit_reads_design_files(const World& world, const Layer& layer);

// The text shown for a file that could not be read.
std::string unreadable_design_file_text(const std::string& path);
// The same, once for all files that could not be read (the first few named, the rest counted).
std::string unreadable_design_files_text(const std::vector<std::string>& paths);
