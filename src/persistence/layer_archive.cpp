#include "persistence/layer_archive.h"

#include <stdexcept>

namespace {
[[noreturn]] void unfinished() { throw cereal::Exception("record storage not finished yet"); }
}  // namespace

void save(Output_Archive&, const Layer&, std::uint32_t) { unfinished(); }
void load(Input_Archive&, Layer&, std::uint32_t) { unfinished(); }
void save(Output_Archive&, const DXF_settings&, std::uint32_t) { unfinished(); }
void load(Input_Archive&, DXF_settings&, std::uint32_t) { unfinished(); }
void save(Output_Archive&, const Drill_settings&, std::uint32_t) { unfinished(); }
void load(Input_Archive&, Drill_settings&, std::uint32_t) { unfinished(); }
void save(Output_Archive&, const Editor&, std::uint32_t) { unfinished(); }
void load(Input_Archive&, Editor&, std::uint32_t) { unfinished(); }
void save(Output_Archive&, const Stroke&, std::uint32_t) { unfinished(); }
void load(Input_Archive&, Stroke&, std::uint32_t) { unfinished(); }
void save(Output_Archive&, const Bitmap&, std::uint32_t) { unfinished(); }
void load(Input_Archive&, Bitmap&, std::uint32_t) { unfinished(); }
void save(Output_Archive&, const Resize_Box&, std::uint32_t) { unfinished(); }
void load(Input_Archive&, Resize_Box&, std::uint32_t) { unfinished(); }
void save(Output_Archive&, const Point&, std::uint32_t) { unfinished(); }
void load(Input_Archive&, Point&, std::uint32_t) { unfinished(); }
void save(Output_Archive&, const SensorDesignerParameters&, std::uint32_t) { unfinished(); }
void load(Input_Archive&, SensorDesignerParameters&, std::uint32_t) { unfinished(); }
Layer new_layer_for_reading() { return Layer(0, 1.0, 0, 0, 0.0, {}, std::string(), true, DXF_settings{}, Drill_settings{}); }
void put(Output_Archive&, const std::vector<Layer>&) { unfinished(); }
void get(Input_Archive&, std::vector<Layer>&) { unfinished(); }
bool keep_layer_cache = false;
void clear_layer_cache() {}
std::size_t layer_cache_size() { return 0; }
