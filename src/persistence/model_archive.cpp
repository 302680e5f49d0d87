#include "persistence/model_archive.h"

#include <stdexcept>

namespace {
[[noreturn]] void unfinished() { throw cereal::Exception("record storage not finished yet"); }
}  // namespace

void save(Output_Archive&, const World_Model&, std::uint32_t) { unfinished(); }
void load(Input_Archive&, World_Model&, std::uint32_t) { unfinished(); }
void save(Output_Archive&, const Model&, std::uint32_t) { unfinished(); }
void load(Input_Archive&, Model&, std::uint32_t) { unfinished(); }
void save(Output_Archive&, const Primitive_Model&, std::uint32_t) { unfinished(); }
void load(Input_Archive&, Primitive_Model&, std::uint32_t) { unfinished(); }
void save(Output_Archive&, const Octree&, std::uint32_t) { unfinished(); }
void load(Input_Archive&, Octree&, std::uint32_t) { unfinished(); }
void save(Output_Archive&, const Octree_Node_Record&, std::uint32_t) { unfinished(); }
void load(Input_Archive&, Octree_Node_Record&, std::uint32_t) { unfinished(); }
void validate_model_geometry(const Model&) {}
bool keep_model_cache = false;
void clear_model_cache() {}
std::size_t model_cache_size() { return 0; }
