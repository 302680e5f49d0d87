// Replacing a file without ever leaving it half written: the new contents go to a temporary
// file in the same folder, which is flushed, synced and renamed over the target only when every
// step succeeded. On any failure the previous file is untouched and the temporary one removed.
#pragma once

#include <functional>
#include <ostream>
#include <string>

// `produce` writes the whole contents to the stream it is given; an exception it throws fails
// the write and its text becomes the reason. Returns false with `reason` set on failure.
bool write_file_atomically(const std::string& path, const std::function<void(std::ostream&)>& produce,
                           std::string& reason);

// Reads a whole file; false when it cannot be opened or read.
bool read_whole_file(const std::string& path, std::string& content);
