// Archive record of the simulation world, the root of a project file, and the operations that
// save a world to a project file and load one from a file or from memory.
#pragma once

#include <memory>
#include <string>

#include "cube_overworld.h"
#include "persistence/archive.h"

CEREAL_CLASS_VERSION(Cube_Overworld, 21)
CEREAL_CLASS_VERSION(Water_Droplets, 4)

// The program version written into every project.
inline constexpr const char* project_program_version = "v10.2.2";

void save(Output_Archive& ar, const Cube_Overworld& w, std::uint32_t version);
void load(Input_Archive& ar, Cube_Overworld& w, std::uint32_t version);
void save(Output_Archive& ar, const Water_Droplets& d, std::uint32_t version);
void load(Input_Archive& ar, Water_Droplets& d, std::uint32_t version);

// Writes `world` as a project file at `path`; the previous file stays untouched unless the
// whole project was written. False with `reason` on failure.
bool save_project_file(const Cube_Overworld& world, const std::string& path, std::string& reason);

// Reads a project file into a new world. Null when the file cannot be opened or is not a
// project file, or (with `error_text` set) when a newer program wrote it. Damaged data throws
// (cereal::Exception and the like); nothing outside the new world is changed but the
// process-wide caches and the loaded project version. Without `build_world` the world's
// electrode maps, regions and surfaces are left for later (Cube_Overworld::world_build_deferred):
// a script that loads and runs builds them once instead of twice.
std::unique_ptr<Cube_Overworld> load_project_file(const std::string& path, std::string& error_text,
                                                  bool build_world = true);
std::unique_ptr<Cube_Overworld> load_project_from_memory(const void* data, std::size_t size,
                                                         std::string& error_text);
// The same for the decompressed content of a project file (fuzzing harness).
std::unique_ptr<Cube_Overworld> load_project_from_payload(const void* data, std::size_t size,
                                                          std::string& error_text);
