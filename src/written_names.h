// Names from a file or the user (an electrode's, a label, a layer's, a file path) as they are
// written into a line of a file the program makes: a name is data and never starts or ends a
// line of a netlist, a table or a drawing, and every file that holds it reads as UTF-8 text
// (an XML file with anything else is no XML). Every control character becomes "_": the C0
// bytes (NUL, CR, LF, tab, ...), DEL, and in UTF-8 the C1 controls and the line and paragraph
// separators, which some readers take as line ends; so do U+FFFE and U+FFFF, which XML does not
// hold, and each stretch of bytes that is no UTF-8 character (one "_" where a decoder puts
// one U+FFFD).
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

// The name as it may stand inside a line: each control character, U+FFFE, U+FFFF and stretch
// of bytes that is no UTF-8 replaced by '_'.
std::string name_as_written(std::string_view name);

// The name as a note shows it: each control character as its escape (\n, \r, \t, \0, \x01,
// \u2028), each byte that is no UTF-8 as \xNN, everything else as it is.
std::string name_as_shown(std::string_view name);

// Writes the names of one file and remembers every one it had to change, once each, for a note
// the caller shows or prints.
class Written_names {
public:
    std::string operator()(std::string_view name);
    // One line per changed name: the name as it was and as it was written.
    const std::vector<std::string>& notes() const { return notes_; }

private:
    std::set<std::string, std::less<>> changed_;
    std::vector<std::string> notes_;
};
