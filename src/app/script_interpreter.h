// Script mode: one command per line, "#" starts a comment, double quotes group words.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "app/script_host.h"

// Runs the whole script text on the host (or prints the help text when print_help is set).
// True when every line ran; false when a line stopped the script (reported on standard error
// as "Error on line N[: message]").
bool run_script(Script_Host& host, const std::string& text, bool print_help);

// Runs one line whose comment is already removed. In help mode with an empty line it only
// returns the help text. Throws std::invalid_argument with the user-facing message for bad
// commands and arguments, std::out_of_range for numbers out of range.
std::string execute_script_command(Script_Host& host, const std::string& line, bool help_mode);

// Reads the next line ending at LF, CRLF or a lone CR; the last line needs no line end.
std::istream& read_line_any_ending(std::istream& in, std::string& line);
std::string strip_comment(const std::string& line);
std::vector<std::string> split_words(const std::string& line);
uint32_t command_hash(const std::string& word);

// Argument conversions with the run-time library's messages ("stoi", "stoul", "stod").
int32_t script_to_int(const std::string& word);
// 32-bit unsigned: a leading minus wraps modulo 2^32, a magnitude past 32 bits is out of range.
uint32_t script_to_unsigned(const std::string& word);
double script_to_real(const std::string& word);

const std::string& script_help_text();
