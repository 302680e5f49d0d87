// Storage of a stack-up layer in the project archive: the layer itself, its import settings,
// the layer editor's state, and the per-file layer cache that stores identical layer data
// (raster and design-file bytes) once per project file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "layer.h"
#include "persistence/archive.h"

CEREAL_CLASS_VERSION(Layer, 19)
CEREAL_CLASS_VERSION(DXF_settings, 8)
CEREAL_CLASS_VERSION(Drill_settings, 4)
CEREAL_CLASS_VERSION(Editor, 3)
CEREAL_CLASS_VERSION(Stroke, 3)
CEREAL_CLASS_VERSION(Bitmap, 1)
CEREAL_CLASS_VERSION(Resize_Box, 2)
CEREAL_CLASS_VERSION(Point, 2)
CEREAL_CLASS_VERSION(SensorDesignerParameters, 2)

// Field functions cereal calls with the class version (written once per archive, before the
// first object of each class). Writers are always handed the current version.
void save(Output_Archive& ar, const Layer& layer, std::uint32_t version);
void load(Input_Archive& ar, Layer& layer, std::uint32_t version);
void save(Output_Archive& ar, const DXF_settings& s, std::uint32_t version);
void load(Input_Archive& ar, DXF_settings& s, std::uint32_t version);
void save(Output_Archive& ar, const Drill_settings& s, std::uint32_t version);
void load(Input_Archive& ar, Drill_settings& s, std::uint32_t version);
void save(Output_Archive& ar, const Editor& e, std::uint32_t version);
void load(Input_Archive& ar, Editor& e, std::uint32_t version);
void save(Output_Archive& ar, const Stroke& s, std::uint32_t version);
void load(Input_Archive& ar, Stroke& s, std::uint32_t version);
void save(Output_Archive& ar, const Bitmap& b, std::uint32_t version);
void load(Input_Archive& ar, Bitmap& b, std::uint32_t version);
void save(Output_Archive& ar, const Resize_Box& b, std::uint32_t version);
void load(Input_Archive& ar, Resize_Box& b, std::uint32_t version);
void save(Output_Archive& ar, const Point& p, std::uint32_t version);
void load(Input_Archive& ar, Point& p, std::uint32_t version);
void save(Output_Archive& ar, const SensorDesignerParameters& p, std::uint32_t version);
void load(Input_Archive& ar, SensorDesignerParameters& p, std::uint32_t version);

// A layer as the reader grows the layer list: an empty insulating dielectric with default
// settings and a new editor (which takes the next editor serial number).
Layer new_layer_for_reading();

// The layer list of a stack-up: the count, then every layer in index order. Reading keeps the
// layers already in the list up to the stored count and appends new ones as their data arrives
// (Layer has no default constructor, so the generic vector reader cannot grow the list).
void put(Output_Archive& ar, const std::vector<Layer>& layers);
void get(Input_Archive& ar, std::vector<Layer>& layers);

// ---- the layer cache of the archive being written or read ----

// The extent (inches) and resolution of a stack-up whose layers are read next: rasters far
// larger than the largest board of the file are refused as damaged.
void note_board_raster(double width, double height, double dpi);

// While set, clear_layer_cache does nothing: records nested in a project (stored simulation
// worlds) share the cache of the file that holds them.
extern bool keep_layer_cache;

// Empties the cache (noting "clear_layer_cache" in verbose mode), unless keep_layer_cache is set.
void clear_layer_cache();

// Number of distinct layer data entries met in the current archive.
std::size_t layer_cache_size();

// Sets keep_layer_cache for its lifetime and restores the previous value on every exit path.
class Keep_Layer_Cache {
public:
    Keep_Layer_Cache() : previous(keep_layer_cache) { keep_layer_cache = true; }
    ~Keep_Layer_Cache() { keep_layer_cache = previous; }
    Keep_Layer_Cache(const Keep_Layer_Cache&) = delete;
    Keep_Layer_Cache& operator=(const Keep_Layer_Cache&) = delete;

private:
    bool previous;
};
