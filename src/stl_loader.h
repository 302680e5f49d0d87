// STL files, binary and text, as the whole program reads them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "v3d.h"

// A mesh as read: unique corner coordinates, three indices per triangle, one normal per triangle.
struct Stl_Mesh {
    std::vector<V3d> coordinates;
    std::vector<uint32_t> triangles;
    std::vector<V3d> normals;
};

// Whether the file is read as text STL. Throws std::runtime_error when it cannot be opened.
bool stl_file_is_ascii(const std::string& path);
// Reads a binary or text STL file with exactly equal corners merged. Throws std::runtime_error
// with the reason on any error, and for a file without triangles.
Stl_Mesh read_stl_file(const std::string& path);

// Whether a model file is a STEP (ISO 10303-21) file: by its first line when it can be read,
// otherwise by its extension "step" or "stp" in any case.
bool is_step_model_file(const std::string& path);
// The file-dialog filter of model files, every spelling of the extensions listed.
extern const char* const model_file_wildcard;

// How long the STEP converter may run before it is stopped (input_limits::converter_max_seconds
// unless changed here, e.g. by tests).
void set_step_converter_time_limit(std::chrono::milliseconds limit);
// The address space the STEP converter may take, in bytes (input_limits::
// converter_max_address_space unless changed here).
void set_step_converter_memory_limit(std::uint64_t bytes);
