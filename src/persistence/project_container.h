// The outer layer of a project file: a zlib stream (gzip accepted on reading) that holds the
// magic text, the format number as decimal digits and one binary archive rooted at the
// simulation world. These functions handle everything but the root record itself, which the
// caller writes or reads through the archive it is handed.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>

#include "persistence/archive.h"

inline constexpr char project_magic[] = "Korvel_Project_Ver_";
// Files of older program versions: no format number follows.
inline constexpr char project_magic_older[] = "Korvel_Project_File";
inline constexpr int project_format_number = 1021;
inline constexpr const char* newer_project_message =
    "This project file is created with a newer version of Korvel than you currently have. Please install the "
    "newest version of Korvel to open this file";
inline constexpr const char* not_a_project_message = "It is not a Korvel project file";
inline constexpr const char* empty_project_message = "It is an empty file, not a Korvel project file";

// Writes a project file: a temporary file beside `path` gets the compressed header and
// archive, and replaces `path` only when everything was written. On failure `path` is
// untouched and `reason` says why.
bool write_project_file(const std::string& path, const std::function<void(Output_Archive&)>& write_root,
                        std::string& reason);

// Reads a project file (or a whole file held in memory): checks the header, prints the format
// number, then hands the archive to `read_root`. Returns false, without calling `read_root`,
// when the file cannot be opened (`error_text` says why: missing, a folder, not a regular file,
// no permission), is empty or not a project file (`error_text` says which), or has a newer format number
// (`error_text` says so). Exceptions of `read_root` (damaged data) pass to the caller.
bool read_project_file(const std::string& path, const std::function<void(Input_Archive&)>& read_root,
                       std::string& error_text);
bool read_project_memory(const void* data, std::size_t size, const std::function<void(Input_Archive&)>& read_root,
                         std::string& error_text);

// The decompressed content of a project file (header and archive) as the readers and writers
// above see it, for tools that work below the compression (the fuzzing harness, its seeds).
bool read_project_payload(const void* data, std::size_t size, const std::function<void(Input_Archive&)>& read_root,
                          std::string& error_text);
void write_project_payload(std::ostream& os, const std::function<void(Output_Archive&)>& write_root);
