// Remaking every layer raster of a stack-up from its design files after the resolution, the board
// extent or the files changed: the copies stored in the project first, the files on disk second.
#pragma once

#include <functional>
#include <string>

class World;

// Clears the world's refresh flag and rebuilds each layer: the union of its files' rasters with
// the layer's mirror and invert flags applied; an empty board-size raster for a layer with only
// editor strokes; 1 x 1 for a layer with neither. A file that loads neither way is passed to
// `unreadable` and sets the flag again; a layer none of whose files loaded keeps its previous
// raster, stretched to the new size (nearest pixel). Every layer's editor bitmap is rebuilt.
void refresh_layers_from_design_files(World& world, const std::function<void(const std::string& path)>& unreadable);

// The text shown for a file that could not be read.
std::string unreadable_design_file_text(const std::string& path);
