// Drill programs without an Excellon header: recognising them and rewriting them with one.
#pragma once

#include <cstdint>
#include <string>

#include "persistence/input_limits.h"

struct Drill_markers {
    bool x_line = false;         // a line begins with "X"
    bool x_line_with_y = false;  // ... and holds a "Y" after its first character
    bool has_m30 = false;
    bool t_line = false;         // a line begins with "T"
    bool percent_line = false;   // a line begins with "%"
    bool has_m48 = false;
};

Drill_markers scan_drill_markers(const std::string& text);
bool is_excellon_drill_file(const std::string& path);
bool is_excellon_drill_text(const std::string& text);
bool is_headerless_drill_file(const std::string& path);

// The program with an "M48" header (one, at its first "%" line) that defines the tools named in
// its ";...Holesize" comments and with a tool selection in place of every "M00" tool stop. Empty
// when the file cannot be read.
std::string rewrite_headerless_drill(const std::string& path);
// The same for the program's text. The result is never much longer than the text (a selection
// per tool stop, one header); it throws std::length_error when it would exceed `max_bytes`.
bool is_headerless_drill_text(const std::string& text);
std::string rewrite_headerless_drill_text(const std::string& text,
                                          std::uint64_t max_bytes = input_limits::outside_file_max_bytes);
