// The one check every reader of an outside file makes before it reads: the path must name a
// regular file (a FIFO would block the reader for ever, a device such as /dev/zero would be
// read until memory runs out) of at most a size bound.
#pragma once

#include <cstdint>
#include <string>

#include "persistence/input_limits.h"

// Empty when `path` (after links) is a regular file of at most `max_bytes` bytes; otherwise
// the reason, naming the file: "<path> is not a regular file", "<path> is a folder, not a
// file", "<path>: No such file or directory", "<path> has N bytes (limit on the size of an
// input file: M bytes)". Never opens the file.
std::string input_file_problem(const std::string& path,
                               std::uint64_t max_bytes = input_limits::outside_file_max_bytes);

// The same check for a file that is there: empty also when `path` cannot be looked at (missing,
// no permission), so that a reader keeps its own message for a file it cannot open.
std::string input_file_refusal(const std::string& path,
                               std::uint64_t max_bytes = input_limits::outside_file_max_bytes);

// Reads the whole file after that check. The file is opened without blocking and checked
// again on the open descriptor, so a file swapped for a FIFO in between cannot block either.
// False with `error` set (the check's reason or the read error, naming the file).
bool read_input_file(const std::string& path, std::string& bytes, std::string& error,
                     std::uint64_t max_bytes = input_limits::outside_file_max_bytes);

// A piece of the input for a message: `text` itself when it has at most `max_bytes` bytes,
// else its first bytes (never half a UTF-8 character) followed by "…", so that a number of a
// megabyte does not make a message of a megabyte.
std::string input_excerpt(const std::string& text, size_t max_bytes = 40);
