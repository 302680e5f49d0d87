// Storage of 3D models in the project archive: world models, their mesh model part, springs
// and octrees, and the per-file model cache that stores identical geometry once per file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model.h"
#include "octree.h"
#include "persistence/archive.h"
#include "primitive_model.h"
#include "world_model.h"

CEREAL_CLASS_VERSION(World_Model, 5)
CEREAL_CLASS_VERSION(Model, 22)
CEREAL_CLASS_VERSION(Primitive_Model, 6)
CEREAL_CLASS_VERSION(Octree, 3)

// One octree node value in the archive. Nodes are plain int32 values in memory, but the file
// gives them a class (and a class version) of their own.
struct Octree_Node_Record {
    std::int32_t value = 0;
    std::uint32_t read_version = 2;  // the class version it was read with (not stored)
};
CEREAL_CLASS_VERSION(Octree_Node_Record, 2)

// Field functions cereal calls with the class version. Writers are always handed the current
// version. The Model record is the mesh part at the head of every World_Model record.
void save(Output_Archive& ar, const World_Model& m, std::uint32_t version);
void load(Input_Archive& ar, World_Model& m, std::uint32_t version);
void save(Output_Archive& ar, const Model& m, std::uint32_t version);
void load(Input_Archive& ar, Model& m, std::uint32_t version);
void save(Output_Archive& ar, const Primitive_Model& p, std::uint32_t version);
void load(Input_Archive& ar, Primitive_Model& p, std::uint32_t version);
// An octree stands behind a shared pointer: put/get the std::shared_ptr<Octree>.
void save(Output_Archive& ar, const Octree& o, std::uint32_t version);
void load(Input_Archive& ar, Octree& o, std::uint32_t version);
void save(Output_Archive& ar, const Octree_Node_Record& n, std::uint32_t version);
void load(Input_Archive& ar, Octree_Node_Record& n, std::uint32_t version);

// Checks what queries on a model index with values from a file: triangle and normal counts,
// face-flag lengths, octree node links, depth and triangle indices, quick-grid indices.
// Throws cereal::Exception naming the first fault. Used after reading a model or model probe.
void validate_model_geometry(const Model& m);

// ---- the model cache of the archive being written or read ----

// While set, clear_model_cache does nothing: records nested in a project (stored simulation
// worlds) share the cache of the file that holds them.
extern bool keep_model_cache;

// Prints "clear_model_cache" and empties the cache, unless keep_model_cache is set.
void clear_model_cache();

// Number of distinct geometries met in the current archive.
std::size_t model_cache_size();

// Sets keep_model_cache for its lifetime and restores the previous value on every exit path.
class Keep_Model_Cache {
public:
    Keep_Model_Cache() : previous(keep_model_cache) { keep_model_cache = true; }
    ~Keep_Model_Cache() { keep_model_cache = previous; }
    Keep_Model_Cache(const Keep_Model_Cache&) = delete;
    Keep_Model_Cache& operator=(const Keep_Model_Cache&) = delete;

private:
    bool previous;
};
