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

// How a script reads one number argument: the phrase naming it after "is not a number"
// ("of walks"), the subject of its range ("the number of walks"), the range, and whether it
// must be whole.
struct Script_Number {
    const char* what;
    const char* subject;
    double low, high;
    bool whole;
};
// Reads the whole word as a number within the rule's range (a whole number given as "1e3" is
// 1000), or throws std::invalid_argument naming the word and the reason:
// "\"1.5\" is not a whole number of walks", "\"-5\" is out of range: the number of walks must be
// 1 to 4294967295", "\"12abc\" is not a number for a thickness".
double read_script_number(const std::string& word, const Script_Number& rule);

const std::string& script_help_text();
