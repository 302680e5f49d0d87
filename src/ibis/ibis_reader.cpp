/*
 * Turns the text of an IBIS file into components, models, submodels, selectors and package models.
 * The parser's constructor splits the text into lines, then parse() walks them, picks a branch by
 * keyword and passes the lines that follow to a section reader. The readers share one line index
 * by reference: they start after the keyword line, and on meeting a keyword that is not theirs
 * they step the index back by one so that the calling loop sees it. Bad values do not stop the
 * reading. They collect in p.problems, for which load_ibis_file refuses the file, while remarks go
 * to p.notes. Names are compared across sections only once the whole text is read.
 */
#include "ibis/ibis_reader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <tuple>
#include <unordered_set>

#include "debug_output.h"
#include "input_file.h"

namespace {

// A test of single characters only, so a run of them need not be a number: "1.2.3" and "+-" both
// pass. read_c_number decides what such a run is worth.
bool is_number_char(char c) {
    return c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 'e' || c == 'E';
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Reads a decimal number at the start of [b, e) as the C library does in the "C" locale, but
// without looking at any locale. Returns the end of what was read, nullptr when nothing can be
// read. An exponent mark without digits makes the whole number unreadable.
const char* read_c_number(const char* b, const char* e, double& v) {
    const char* s = b;
    // std::from_chars takes a leading '-' but not a leading '+', so the plus is skipped by hand.
    // Without the second test "+-5" would then be read as -5.
    if (s < e && *s == '+') {
        ++s;
        if (s < e && (*s == '+' || *s == '-')) return nullptr;
    }
    // Reads the longest number it can and leaves the rest: for "1.2.3" r.ptr stops after "1.2".
    // Callers that need the whole run read must compare the returned end with their own.
    auto r = std::from_chars(s, e, v, std::chars_format::general);
    if (r.ec == std::errc::invalid_argument) return nullptr;
    // On a range error from_chars leaves v as it was but still sets r.ptr behind the number, so
    // the same characters are converted a second time to give v a value.
    if (r.ec == std::errc::result_out_of_range) {
        // Keep what the C library would give: an overflow is infinite, an underflow is 0.
        std::string text(s, r.ptr);
        v = std::strtod(text.c_str(), nullptr);  // only digits, sign, point and exponent: locale-free
    }
    // For "5e" from_chars reads 5 and stops at the 'e', which makes the text unreadable. For
    // "1e5e3" it also stops at an 'e', but the part already read holds an exponent, so 1e5 stands.
    // In the first case v has already been written, so callers must look at the returned pointer
    // before they use v.
    if (r.ptr < e && (*r.ptr == 'e' || *r.ptr == 'E')) {
        if (std::find_if(s, r.ptr, [](char c) { return c == 'e' || c == 'E'; }) == r.ptr) return nullptr;
    }
    return r.ptr;
}

// Length of the leading run of number characters; what follows is taken as scale and unit. "50m"
// gives 2, "1e-9s" gives 4 and "NA" gives 0.
size_t number_part_length(const std::string& t) {
    size_t n = 0;
    while (n < t.size() && is_number_char(t[n])) ++n;
    return n;
}

// Uses the comment character in force at the time of the call. A [Comment Char] line therefore
// changes how later lines are cut, not those already read.
std::string comment_cut(const IBIS_Parser& p, const std::string& line) {
    const auto k = line.find(p.comment_char);
    return k == std::string::npos ? line : line.substr(0, k);
}

bool is_blank_line(const std::string& line) { return trim(line).empty(); }

// The keyword of a keyword line. Keywords start in the first column: a note that mentions
// "[Model]" or "(see the [Pulldown] table)" is text, not a section.
std::string line_keyword(const std::string& cut) { return !cut.empty() && cut[0] == '[' ? get_keyword(cut) : std::string(); }

void add_problem(IBIS_Parser& p, uint64_t i, std::string reason) { p.problems.push_back({i + 1, std::move(reason)}); }

// A value the IBIS format wants as a number (or "NA"); anything else is listed as a problem.
double checked_value(IBIS_Parser& p, const std::string& word, uint64_t i) {
    // The problem is only listed and a value is still returned, so one pass can collect the
    // problems of the whole text. A word with no leading number, "NA" among them, yields 0.
    if (!is_ibis_value(word)) add_problem(p, i, "\"" + input_excerpt(word) + "\" is not a number");
    return parse_number(word, i);
}

// A typ/min/max triple: min and max may be "NA" and then read as the typical value.
typminmax read_typ_min_max(IBIS_Parser& p, const std::string& typ, const std::string& min, const std::string& max,
                           uint64_t i) {
    const double t = checked_value(p, typ, i);
    return {true, t, min == "NA" ? t : checked_value(p, min, i), max == "NA" ? t : checked_value(p, max, i)};
}

// Only lists problems; it neither stores the values nor drops the row. Callers must still test for
// two words themselves before they read words[1]. Words after the fourth are not looked at, since
// a row is x, typ, min and max.
void check_row_values(IBIS_Parser& p, const std::vector<std::string>& words, uint64_t i, bool first_is_na_ok) {
    if (words.size() < 2) {
        add_problem(p, i, "table row with fewer than two values");
        return;
    }
    if (!first_is_na_ok && words[0] == "NA") add_problem(p, i, "\"NA\" is not a number");
    for (size_t k = 0; k < words.size() && k < 4; ++k) checked_value(p, words[k], i);
}

std::string replace_equals(std::string s) {
    std::replace(s.begin(), s.end(), '=', ' ');
    return s;
}

std::string lower_ascii(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Line and number tools

bool is_ibis_blank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

std::string trim(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && is_ibis_blank(text[b])) ++b;
    while (e > b && is_ibis_blank(text[e - 1])) --e;
    return text.substr(b, e - b);
}

std::vector<std::string> split_tokens(const std::string& text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_ibis_blank(text[i])) ++i;
        const size_t b = i;
        while (i < text.size() && !is_ibis_blank(text[i])) ++i;
        // Trailing blanks make a last round in which no word is found; the test keeps an empty
        // word from being added. Callers can thus count words without regard to spacing.
        if (i > b) words.push_back(text.substr(b, i - b));
    }
    return words;
}

// Makes spellings comparable: "Power Clamp Reference" and "POWER_clamp_reference" both become
// "powerclampreference". The names tested in the keyword chains must therefore be written in lower
// case without blanks or underscores, or they will not match.
std::string normalize_keyword(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == ' ' || c == '_') continue;
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
}

// An opening bracket without a closing one yields an empty string, the same result as no keyword
// at all, and callers pass over such a line.
std::string get_keyword(const std::string& line) {
    const auto open = line.find('[');
    if (open == std::string::npos) return {};
    const auto close = line.find(']', open + 1);
    if (close == std::string::npos) return {};
    return normalize_keyword(line.substr(open + 1, close - open - 1));
}

std::string get_keyword_argument(const std::string& line) {
    const auto close = line.find(']');
    return close == std::string::npos ? std::string() : line.substr(close + 1);
}

// The first character after the number sets the scale and the rest is taken as a unit: "1.2pF" is
// 1.2e-12, "3.3V" stays 3.3. Unreadable text gives 0 without a report, so where a bad word must be
// listed the text has to go through is_ibis_value first, as checked_value does.
double parse_number(const std::string& text, uint64_t) {
    const size_t n = number_part_length(text);
    const std::string suffix = text.substr(n);
    double factor = 1.0;
    if (!suffix.empty()) {
        switch (suffix[0]) {
        case 'T': factor = 1e12; break;
        case 'G': factor = 1e9; break;
        case 'M': factor = 1e6; break;
        case 'm':
            // A small 'm' means milli unless "eg" follows in either case: "2meg" is 2e6, while
            // "50mOhm" is 0.05. A capital 'M' is mega in either spelling.
            factor = (suffix.size() >= 3 && (suffix[1] == 'e' || suffix[1] == 'E') && (suffix[2] == 'g' || suffix[2] == 'G'))
                         ? 1e6
                         : 1e-3;
            break;
        case 'K':
        case 'k': factor = 1e3; break;
        case 'u': factor = 1e-6; break;
        case 'n': factor = 1e-9; break;
        case 'p': factor = 1e-12; break;
        case 'f': factor = 1e-15; break;
        default: break;
        }
    }
    if (n == 0) return 0.0;
    double v = 0.0;
    if (!read_c_number(text.data(), text.data() + n, v)) return 0.0;
    return factor * v;
}

// The loose test: it is enough that the text starts with a number, so "1.2.3" and "5%" pass.
// read_row uses it to tell given values from ones left out; is_ibis_value is the strict test.
bool is_number(const std::string& text) {
    const size_t n = number_part_length(text);
    if (n == 0) return false;
    const std::string part = text.substr(0, n);
    if (part == "-" || part == "+" || part == "e" || part == "E") return false;
    double v = 0.0;
    return read_c_number(part.data(), part.data() + n, v) != nullptr;
}

bool is_ibis_value(const std::string& text) {
    if (text == "NA") return true;
    const size_t n = number_part_length(text);
    if (n == 0) return false;
    double v = 0.0;
    // The whole run of number characters has to be used up, which turns down "1.2.3", and only
    // letters may follow, which turns down "5%". "3.3V" and "10meg" pass.
    if (read_c_number(text.data(), text.data() + n, v) != text.data() + n) return false;
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(n), text.end(), is_letter);
}

std::pair<double, double> parse_slash_pair(const std::string& text, uint64_t line_index) {
    std::string first, second;
    const auto slash = text.find('/');
    if (slash == std::string::npos) {
        first = text;
    } else {
        first = text.substr(0, slash);
        // Further slashes are left out of the second part, so "1.2//0.3n" reads like "1.2/0.3n",
        // that is 1.2 and 3e-10. Without a slash the second part stays empty and reads as 0.
        for (size_t k = slash + 1; k < text.size(); ++k)
            if (text[k] != '/') second.push_back(text[k]);
    }
    return {parse_number(first, line_index), parse_number(second, line_index)};
}

// Keeps where each name starts, counted in characters from the start of the header text, because
// split_by_columns assigns by position. The pin table uses only the names and their order.
std::vector<IBIS_Column> parse_columns(const std::string& header) {
    debug_out() << header;
    std::vector<IBIS_Column> columns;
    size_t i = 0;
    while (i < header.size()) {
        while (i < header.size() && is_ibis_blank(header[i])) ++i;
        const size_t b = i;
        while (i < header.size() && !is_ibis_blank(header[i])) ++i;
        if (i > b) columns.push_back({header.substr(b, i - b), b});
    }
    return columns;
}

// Places characters by position rather than by counting words, so an empty cell gives an empty
// field and does not shift the ones after it. Blanks are dropped, so two words under one column
// are joined.
std::vector<std::string> split_by_columns(const std::string& row, const std::vector<IBIS_Column>& columns) {
    std::vector<std::string> fields(columns.size());
    for (size_t i = 0; i < row.size(); ++i) {
        if (is_ibis_blank(row[i])) continue;
        // Searches from the right for the last column that starts at or before the character. With
        // columns at 0 and 10, a character at 12 goes to the second and one at 5 to the first. The
        // test comes before the decrement, so the unsigned c reaches 0 without wrapping.
        for (size_t c = columns.size(); c-- > 0;) {
            if (columns[c].position <= i) {
                fields[c].push_back(row[i]);
                break;
            }
        }
    }
    return fields;
}

// ---------------------------------------------------------------------------------------------
// Component sections

IBIS_Pin::IBIS_Pin(const std::vector<IBIS_Column>& header, const std::vector<std::string>& words)
    : columns(header), tokens(words) {
    if (!words.empty()) pin = words[0];
    // The header holds no name for the pin itself, as the [Pin] keyword stands in that place, so
    // header[i] belongs to words[i + 1]. With the header "signal_name model_name R_pin", the row
    // "A1 DQ0 out 0.2" gives R_pin the word at index 3. A short row leaves the remaining members
    // as they were.
    for (size_t i = 0; i < header.size() && i + 1 < words.size(); ++i) {
        const std::string name = lower_ascii(header[i].name);
        const std::string& w = words[i + 1];
        if (name == "signal_name") signal_name = w;
        else if (name == "model_name") model_name = w;
        // "NA" leaves the value to the component's [Package].
        else if (name == "r_pin") has_R_pin = w != "NA", R_pin = parse_number(w, 0);
        else if (name == "l_pin") has_L_pin = w != "NA", L_pin = parse_number(w, 0);
        else if (name == "c_pin") has_C_pin = w != "NA", C_pin = parse_number(w, 0);
    }
}

std::vector<IBIS_Pin> parse_pins(IBIS_Parser& p, uint64_t& i, const std::vector<IBIS_Column>& columns) {
    std::vector<IBIS_Pin> pins;
    for (; i < p.lines.size(); ++i) {
        const std::string cut = comment_cut(p, p.lines[i]);
        if (is_blank_line(cut)) continue;
        if (cut[0] == '[') {
            // Steps back onto the line before the keyword because the calling loop adds one next.
            // With the keyword at index 40 this returns 39 and the caller goes on at 40; without
            // it the keyword would be skipped. Callers move past their own keyword line first, so
            // i is at least 1 here.
            --i;
            return pins;
        }
        const auto words = split_tokens(cut);
        for (size_t c = 0; c < columns.size() && c + 1 < words.size(); ++c) {
            const std::string name = lower_ascii(columns[c].name);
            // The IBIS_Pin constructor reads these values without reporting anything, so they are
            // checked here, where the parser and the line index are at hand.
            if (name == "r_pin" || name == "l_pin" || name == "c_pin") checked_value(p, words[c + 1], i);
        }
        pins.emplace_back(columns, words);
        // Counted from 1, ready to be shown. check_model_references uses it to point at a pin
        // whose model is not defined.
        pins.back().line.value = i + 1;
    }
    return pins;
}

IBIS_Package parse_package(IBIS_Parser& p, uint64_t& i) {
    IBIS_Package pkg;
    for (; i < p.lines.size(); ++i) {
        const std::string cut = comment_cut(p, p.lines[i]);
        if (is_blank_line(cut)) continue;
        if (cut[0] == '[') {
            --i;
            return pkg;
        }
        const auto w = split_tokens(cut);
        if (w.size() != 4) continue;
        // The names are compared as written, case included. Lines with another name, or without
        // exactly three values, are passed over and not listed as problems.
        typminmax* target = w[0] == "R_pkg" ? &pkg.R_pkg : w[0] == "L_pkg" ? &pkg.L_pkg : w[0] == "C_pkg" ? &pkg.C_pkg : nullptr;
        if (!target) continue;
        *target = read_typ_min_max(p, w[1], w[2], w[3], i);
    }
    return pkg;
}

std::vector<IBIS_Pin_Mapping> parse_pin_mapping(IBIS_Parser& p, uint64_t& i, const std::vector<IBIS_Column>& columns) {
    std::vector<IBIS_Pin_Mapping> rows;
    for (; i < p.lines.size(); ++i) {
        const std::string cut = comment_cut(p, p.lines[i]);
        if (is_blank_line(cut)) continue;
        if (cut[0] == '[') {
            --i;
            return rows;
        }
        rows.push_back({columns, split_by_columns(cut, columns)});
    }
    return rows;
}

std::vector<std::pair<std::string, std::string>> parse_diff_pins(IBIS_Parser& p, uint64_t& i) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (; i < p.lines.size(); ++i) {
        const std::string& line = p.lines[i];
        if (line.empty() || line[0] == p.comment_char) continue;
        const auto w = split_tokens(line);
        // A line with fewer than two words ends the section too. It is handed back like a keyword
        // line, and parse_component then passes over it if it holds no keyword, so the reading
        // still moves forward.
        if (line[0] == '[' || w.size() < 2) {
            --i;
            return pairs;
        }
        pairs.emplace_back(w[0], w[1]);
        debug_out() << "parse_diff_pins pushing back " << w[0] << " " << w[1] << std::endl;
    }
    return pairs;
}

IBIS_Matrix parse_matrix(IBIS_Parser& p, uint64_t& i) {
    IBIS_Matrix m;
    for (; i < p.lines.size(); ++i) {
        const std::string& line = p.lines[i];
        const auto w = split_tokens(line);
        if (w.empty()) continue;
        if (line[0] == '[') {
            const std::string k = get_keyword(line);
            // [Row] lines are part of the matrix and must not end it, although they start with a
            // bracket. A foreign keyword, or one without a word after it, is given back to the
            // caller.
            if ((k != "row" && k != "bandwidth") || w.size() < 2) {
                --i;
                return m;
            }
            // The three lists grow together, so the same index means the same row in row_names,
            // column_names and values. Data lines are added to the last entry of the latter two.
            m.row_names.push_back(w[1]);
            m.column_names.emplace_back();
            m.values.emplace_back();
            continue;
        }
        // A comment line is no matrix entry.
        const auto data = split_tokens(comment_cut(p, line));
        if (data.size() < 2) continue;
        // Without this test back() would be called on an empty vector, which is undefined.
        if (m.row_names.empty()) {
            add_problem(p, i, "matrix data before the first [Row]");
            continue;
        }
        m.column_names.back().push_back(data[0]);
        m.values.back().push_back(checked_value(p, data[1], i));
    }
    return m;
}

// ---------------------------------------------------------------------------------------------
// Model sections

namespace {

// Walks the sub-parameter lines of a [Model] or [Submodel] body ("name value ...", "=" read as a
// blank), handing each line of `min_words` or more words with its normalised name to `take`, up
// to the next keyword line.
template <class Take>
void read_body(IBIS_Parser& p, uint64_t& i, Take take, size_t min_words = 2) {
    for (; i < p.lines.size(); ++i) {
        const std::string cut = comment_cut(p, p.lines[i]);
        if (is_blank_line(cut)) continue;
        if (cut[0] == '[') {
            --i;
            return;
        }
        // Turning "=" into a blank before the split makes "Vinh=2.0" and "Vinh = 2.0" give the
        // same two words, so the callbacks find the value at w[1] either way.
        const auto w = split_tokens(replace_equals(cut));
        // The callbacks capture the same index variable by reference, so inside them i is the line
        // being handled. The word minimum is what lets a callback use w[1] without a test; one
        // that asks for a minimum of 1 has to check the count itself.
        if (w.size() >= min_words) take(normalize_keyword(w[0]), w);
    }
}

}  // namespace

namespace {

// A C_comp line: exactly the three columns, as in every typ/min/max line of the format; the
// typical value must be a number (min and max may be "NA" and then read as it), every value a
// capacitance a die can have; corners out of order are noted.
typminmax read_die_capacitance(IBIS_Parser& p, const std::vector<std::string>& w, uint64_t i) {
    constexpr double largest = 1e-6;  // farads: a microfarad is far beyond any die
    if (w.size() != 4) {
        add_problem(p, i, w[0] + " with " + std::to_string(w.size() - 1) + (w.size() == 2 ? " value" : " values") +
                              ": typ, min and max expected (\"NA\" for a corner not given)");
        return {};
    }
    // Must come before read_typ_min_max, which accepts "NA" as the typical value and would turn it
    // into 0.
    if (w[1] == "NA") {
        add_problem(p, i, "\"NA\" as the typical value of " + w[0] + ": a die capacitance needs one");
        return {};
    }
    const size_t known = p.problems.size();
    // A corner given as "NA" comes back equal to typ, so such a corner cannot by itself set off
    // the order note further down.
    const typminmax c = read_typ_min_max(p, w[1], w[2], w[3], i);
    if (p.problems.size() > known) return c;  // a word that is no number: said already
    // The words stand in the order typ, min, max, and k links each value to the word it came from.
    // A forgotten scale is caught here: "1.2" is read as 1.2 farads, far above the limit, whereas
    // "1.2pF" passes. After the first value out of range the rest are not looked at.
    for (size_t k = 1; k <= 3; ++k) {
        const double v = k == 1 ? c.typ : k == 2 ? c.min : c.max;
        if (w[k] != "NA" && !(v >= 0.0 && v <= largest)) {
            add_problem(p, i, w[0] + " of \"" + input_excerpt(w[k]) + "\": a die capacitance is from 0 to 1uF");
            return c;
        }
    }
    // Corners out of order are read as written (a vendor may mean a process corner rather than the
    // smallest and largest value), but the user is told.
    if (c.min > c.typ || c.typ > c.max)
        p.notes.push_back({i + 1, w[0] + " " + input_excerpt(w[1]) + " " + input_excerpt(w[2]) + " " +
                                      input_excerpt(w[3]) + ": min, typ and max are not in order from smallest "
                                                            "to largest; read as written"});
    return c;
}

}  // namespace

IBIS_Model parse_model(IBIS_Parser& p, uint64_t& i, const std::string& name) {
    IBIS_Model m;
    m.model_name = trim(name);
    // On entry i already points one line past [Model]. Its index counted from 0 therefore equals
    // the number of the [Model] line counted from 1: with [Model] at index 20, i is 21, and the
    // line is number 21.
    const uint64_t model_line = i;  // the [Model] line, counted from 1
    std::vector<std::pair<std::string, uint64_t>> die_lines;  // each die capacitance keyword's first line
    read_body(p, i, [&](const std::string& k, const std::vector<std::string>& w) {
        const bool die_capacitance = k == "ccomp" || k == "ccomppullup" || k == "ccomppulldown" ||
                                     k == "ccomppowerclamp" || k == "ccompgndclamp";
        // A die capacitance line is looked at even without a value: it is never read as none.
        if (w.size() < 2 && !die_capacitance) return;
        // Stored in normalised form, so "Series_switch" becomes "seriesswitch". is_series_model
        // and check_model_references compare against that form.
        if (k == "modeltype") m.model_type = normalize_keyword(w[1]);
        else if (k == "vinl") m.Vinl = parse_number(w[1], i);
        else if (k == "vinh") m.Vinh = parse_number(w[1], i);
        else if (k == "vmeas") m.Vmeas = parse_number(w[1], i);
        else if (k == "vref") m.Vref = parse_number(w[1], i);
        else if (k == "cref") m.Cref = parse_number(w[1], i);
        else if (k == "rref") m.Rref = parse_number(w[1], i);
        else if (die_capacitance) {
            // A member pointer lets the five capacitances share one path. The last alternative
            // needs no test of its own, because die_capacitance has already limited k to the five
            // names.
            typminmax IBIS_Model::*part = k == "ccomp"           ? &IBIS_Model::C_comp
                                          : k == "ccomppullup"   ? &IBIS_Model::C_comp_pullup
                                          : k == "ccomppulldown" ? &IBIS_Model::C_comp_pulldown
                                          : k == "ccomppowerclamp" ? &IBIS_Model::C_comp_power_clamp
                                                                   : &IBIS_Model::C_comp_gnd_clamp;
            // A second line would leave it to the reader which of two values the die has.
            const auto first = std::find_if(die_lines.begin(), die_lines.end(), [&](const auto& d) { return d.first == k; });
            if (first != die_lines.end()) {
                add_problem(p, i, "a second " + w[0] + " line in [Model] " + m.model_name + " (the first on line " +
                                      std::to_string(first->second) + "): which one holds is unclear");
                return;
            }
            // Recorded before the values are read, so a line with a bad value still counts as
            // given. The note about a missing C_comp then does not appear on top of the problem.
            die_lines.emplace_back(k, i + 1);
            m.*part = read_die_capacitance(p, w, i);
        }
    }, 1);
    // A buffer without a die capacitance drives as if it had none; the user should know.
    if (die_lines.empty() && !is_series_model(m))
        p.notes.push_back({model_line, "[Model] " + m.model_name +
                                           " gives no C_comp: its die capacitance is taken as 0 pF"});
    return m;
}

// Works on a model already filled by parse_model and overwrites its values: a Vinh of 2.0 from
// [Model] followed by "Vinh 1.7 1.6 1.8" here leaves 1.7.
void parse_model_spec(IBIS_Parser& p, uint64_t& i, IBIS_Model& m) {
    // The typical column of a [Model Spec] line stands for the model's own sub-parameter of that
    // name; the window and the drivers read only those.
    read_body(p, i, [&](const std::string& k, const std::vector<std::string>& w) {
        double IBIS_Model::*field = k == "vinh"    ? &IBIS_Model::Vinh
                                    : k == "vinl"  ? &IBIS_Model::Vinl
                                    : k == "vmeas" ? &IBIS_Model::Vmeas
                                    : k == "vref"  ? &IBIS_Model::Vref
                                    : k == "cref"  ? &IBIS_Model::Cref
                                    : k == "rref"  ? &IBIS_Model::Rref
                                                   : nullptr;
        // "NA" keeps the value the model already has; checked_value would return 0 for it and wipe
        // that value out.
        if (!field || w[1] == "NA") return;
        m.*field = checked_value(p, w[1], i);
    });
}

// A C_comp with a typical value other than 0 wins and the parts are ignored. Otherwise the parts
// that were given are added corner by corner: a pullup part of 1p and a pulldown part of 2p give a
// typ of 3p. With no part given, C_comp is returned as it stands, be it unset or 0.
typminmax die_capacitance(const IBIS_Model& m) {
    if (m.C_comp.has && m.C_comp.typ != 0.0) return m.C_comp;
    typminmax sum;
    for (const typminmax* part : {&m.C_comp_pullup, &m.C_comp_pulldown, &m.C_comp_power_clamp, &m.C_comp_gnd_clamp}) {
        if (!part->has) continue;
        sum.has = true;
        sum.typ += part->typ;
        sum.min += part->min;
        sum.max += part->max;
    }
    return sum.has ? sum : m.C_comp;
}

bool is_series_model(const IBIS_Model& m) { return m.model_type == "series" || m.model_type == "seriesswitch"; }

namespace {

// A table row as read: the values a word gave, which of the three columns said "NA", its line.
template <class Row>
struct Read_row {
    Row r;
    bool typ_na = false, min_na = false, max_na = false;
    uint64_t line = 0;
};

// Reads the second to fourth word of a table row into its typ, min and max values, noting which
// are not given.
template <class Row>
Read_row<Row> read_row(const std::vector<std::string>& w, uint64_t i, double Row::*x, double Row::*typ,
                       double Row::*min, double Row::*max) {
    Read_row<Row> row;
    // Kept as an index counted from 0, since add_problem adds the 1.
    row.line = i;
    row.r.*x = is_number(w[0]) ? parse_number(w[0], i) : 0.0;
    // Needs at least two words, which callers ensure. The third and fourth are optional: the row
    // "0.5 1m" has a typical value, and its min and max count as not given, just as "NA" would.
    row.typ_na = !is_number(w[1]);
    row.min_na = !(w.size() > 2 && is_number(w[2]));
    row.max_na = !(w.size() > 3 && is_number(w[3]));
    if (!row.typ_na) row.r.*typ = parse_number(w[1], i);
    if (!row.min_na) row.r.*min = parse_number(w[2], i);
    if (!row.max_na) row.r.*max = parse_number(w[3], i);
    return row;
}

// The rows of a table (in the order of `x`) as the format means them. The points are joined by
// straight lines: a typical value left out ("NA") lies on the line between its numeric neighbours,
// and only the two ends have no such line (a problem naming `what`, such as "current of the
// table"). "NA" in the min or max column: that corner is not given, the typical value stands for it.
template <class Row>
std::vector<Row> fill_not_available(IBIS_Parser& p, std::vector<Read_row<Row>>& rows, double Row::*x,
                                    double Row::*typ, double Row::*min, double Row::*max, const char* what) {
    size_t previous = rows.size();  // the last row with a typical value, none yet
    for (size_t k = 0; k < rows.size(); ++k) {
        if (!rows[k].typ_na) {
            // Moves only to rows whose typical value came from the text. Rows in a run of several
            // "NA" are all placed between the same two given points.
            previous = k;
            continue;
        }
        size_t next = k + 1;
        while (next < rows.size() && rows[next].typ_na) ++next;
        // The size of the table stands for "no such row" on both sides. An "NA" in front of the
        // first given value or behind the last one ends up here, one problem for each such row.
        if (previous == rows.size() || next == rows.size()) {
            add_problem(p, rows[k].line,
                        std::string("\"NA\" as the typical ") + what + "'s " +
                            (previous == rows.size() ? "first" : "last") + " point: nothing to interpolate from");
            continue;
        }
        const Row& a = rows[previous].r;
        const Row& b = rows[next].r;
        // With 0 at x = 0 and 6m at x = 3, rows at x = 1 and x = 2 become 2m and 4m. This relies
        // on rows rising in x. Where both neighbours have the same x, the earlier value is taken,
        // which avoids a division by zero.
        rows[k].r.*typ =
            b.*x == a.*x ? a.*typ : a.*typ + (rows[k].r.*x - a.*x) * (b.*typ - a.*typ) / (b.*x - a.*x);
    }
    std::vector<Row> table;
    table.reserve(rows.size());
    for (Read_row<Row>& row : rows) {
        // Has to follow the interpolation. In a row where typ was "NA" as well, the corners would
        // otherwise copy a value not yet worked out.
        if (row.min_na) row.r.*min = row.r.*typ;
        if (row.max_na) row.r.*max = row.r.*typ;
        table.push_back(row.r);
    }
    return table;
}

}  // namespace

std::vector<VI> parse_vi_table(IBIS_Parser& p, uint64_t& i) {
    std::vector<Read_row<VI>> rows;
    for (; i < p.lines.size(); ++i) {
        const std::string t = trim(p.lines[i]);
        if (t.empty()) continue;
        if (t[0] == '[') {
            --i;
            break;
        }
        const std::string cut = comment_cut(p, t);
        if (is_blank_line(cut)) continue;
        const auto w = split_tokens(cut);
        check_row_values(p, w, i, false);
        // The short row is already listed by check_row_values, but it must also be skipped, as
        // read_row reads w[1] without a test.
        if (w.size() < 2) continue;
        rows.push_back(read_row(w, i, &VI::V, &VI::I_typ, &VI::I_min, &VI::I_max));
    }
    // fill_not_available takes the rows above and below as neighbours, so they must be in order of
    // voltage first. The stable sort keeps rows of equal voltage in the order of the file.
    std::stable_sort(rows.begin(), rows.end(), [](const Read_row<VI>& a, const Read_row<VI>& b) { return a.r.V < b.r.V; });
    return fill_not_available(p, rows, &VI::V, &VI::I_typ, &VI::I_min, &VI::I_max, "current of the table");
}

Ramp parse_ramp(IBIS_Parser& p, uint64_t& i) {
    Ramp r;
    for (; i < p.lines.size(); ++i) {
        const std::string& line = p.lines[i];
        if (line.empty()) continue;
        if (line[0] == '[') {
            --i;
            return r;
        }
        const auto w = split_tokens(line);
        if (w.empty()) continue;
        if (normalize_keyword(w[0]) == "rload") {
            // "R_load = 50" splits into three words with the value last, "R_load 50" into two. The
            // "=" is not replaced in this section, so both shapes are told apart by their count.
            if (w.size() == 3) r.R_load = checked_value(p, w[2], i);
            else if (w.size() >= 2) r.R_load = checked_value(p, w[1], i);
        } else if (w.size() == 4 && (w[0] == "dV/dt_r" || w[0] == "dV/dt_f")) {
            // The typical pair is required; min and max may be "NA" and then read as typical.
            for (size_t k = 1; k < 4; ++k) {
                // Starts at k = 2 on purpose: an "NA" in the typical column goes on to the slash
                // test, fails it and is listed, which is how the typical pair is enforced.
                if (k > 1 && w[k] == "NA") continue;
                const auto slash = w[k].find('/');
                checked_value(p, w[k].substr(0, slash), i);
                if (slash == std::string::npos) add_problem(p, i, "\"" + w[k] + "\" is not a dV/dt pair");
                else checked_value(p, w[k].substr(slash + 1), i);
            }
            // parse_slash_pair reports nothing, which is why the loop above checks both halves
            // first. "1.2/0.3n" gives a dV of 1.2 and a dt of 3e-10.
            const auto typ = parse_slash_pair(w[1], i);
            const auto mn = w[2] == "NA" ? typ : parse_slash_pair(w[2], i);
            const auto mx = w[3] == "NA" ? typ : parse_slash_pair(w[3], i);
            if (w[0] == "dV/dt_r") {
                std::tie(r.dV_r_typ, r.dt_r_typ) = typ;
                std::tie(r.dV_r_min, r.dt_r_min) = mn;
                std::tie(r.dV_r_max, r.dt_r_max) = mx;
            } else {
                std::tie(r.dV_f_typ, r.dt_f_typ) = typ;
                std::tie(r.dV_f_min, r.dt_f_min) = mn;
                std::tie(r.dV_f_max, r.dt_f_max) = mx;
            }
        }
    }
    return r;
}

Waveform parse_waveform(IBIS_Parser& p, uint64_t& i) {
    Waveform wf;
    bool composite = false;
    std::vector<Read_row<tV>> voltages;
    std::vector<Read_row<tI>> currents;
    for (; i < p.lines.size(); ++i) {
        const std::string t = trim(p.lines[i]);
        if (t.empty()) continue;
        if (t[0] == '[') {
            // This keyword continues the waveform instead of ending it: the rows after it are
            // currents and go to a second list. A different keyword ends the section.
            if (get_keyword(t) == "compositecurrent") {
                composite = true;
                continue;
            }
            --i;
            break;
        }
        const std::string cut = comment_cut(p, t);
        if (is_blank_line(cut)) continue;
        const auto w = split_tokens(replace_equals(cut));
        if (w.empty()) continue;
        if (w.size() >= 2) {
            const std::string k = normalize_keyword(w[0]);
            double* field = k == "vfixture"      ? &wf.V_fixture
                            : k == "vfixturemin" ? &wf.V_fixture_min
                            : k == "vfixturemax" ? &wf.V_fixture_max
                            : k == "rfixture"    ? &wf.R_fixture
                            : k == "cfixture"    ? &wf.C_fixture
                            : k == "lfixture"    ? &wf.L_fixture
                            : k == "rdut"        ? &wf.R_dut
                            : k == "ldut"        ? &wf.L_dut
                            : k == "cdut"        ? &wf.C_dut
                                                 : nullptr;
            if (field) {
                *field = checked_value(p, w[1], i);
                continue;
            }
        }
        // Fixture lines are done by now, so a line that does not start with a number is a
        // sub-parameter with no place here and is passed over.
        if (!is_number(w[0])) continue;
        check_row_values(p, w, i, false);
        if (w.size() < 2) continue;
        // A waveform is a function of time: each row's time after the one before it.
        const double time = parse_number(w[0], i);
        // Compared within the table being filled, as the current table starts its own time count.
        // Minus infinity lets the first row have any time, a negative one included.
        const double before = composite ? (currents.empty() ? -HUGE_VAL : currents.back().r.t)
                                        : (voltages.empty() ? -HUGE_VAL : voltages.back().r.t);
        // An equal time is listed as well: after 0 and 1n, a second 1n fails. Unlike in
        // parse_vi_table the rows are not sorted, so this check is what guards the order the
        // interpolation relies on. The row is still stored.
        if (!(time > before))
            add_problem(p, i, "time " + input_excerpt(w[0]) + " not after the row before it: the times of a " +
                                  (composite ? "[Composite Current] table" : "waveform") + " rise row by row");
        if (composite) currents.push_back(read_row(w, i, &tI::t, &tI::I_typ, &tI::I_min, &tI::I_max));
        else voltages.push_back(read_row(w, i, &tV::t, &tV::V_typ, &tV::V_min, &tV::V_max));
    }
    // Done after the loop, since an "NA" needs the rows behind it as well as those before it.
    wf.table = fill_not_available(p, voltages, &tV::t, &tV::V_typ, &tV::V_min, &tV::V_max, "voltage of the waveform");
    wf.composite_current =
        fill_not_available(p, currents, &tI::t, &tI::I_typ, &tI::I_min, &tI::I_max, "current of the [Composite Current] table");
    return wf;
}

Receiver_Threshold parse_receiver_thresholds(IBIS_Parser& p, uint64_t& i) {
    Receiver_Threshold r;
    // Links the spelling in the file to the member it fills, so a further threshold needs only its
    // member and a line here. The comparison is exact, case included.
    const std::pair<const char*, doublehas Receiver_Threshold::*> names[] = {
        {"Vth", &Receiver_Threshold::Vth},
        {"Vth_min", &Receiver_Threshold::Vth_min},
        {"Vth_max", &Receiver_Threshold::Vth_max},
        {"Vinh_ac", &Receiver_Threshold::Vinh_ac},
        {"Vinh_dc", &Receiver_Threshold::Vinh_dc},
        {"Vinl_ac", &Receiver_Threshold::Vinl_ac},
        {"Vinl_dc", &Receiver_Threshold::Vinl_dc},
        {"Threshold_sensitivity", &Receiver_Threshold::Threshold_sensitivity},
        {"Reference_supply", &Receiver_Threshold::Reference_supply},
        {"Vcross_low", &Receiver_Threshold::Vcross_low},
        {"Vcross_high", &Receiver_Threshold::Vcross_high},
        {"Vdiff_ac", &Receiver_Threshold::Vdiff_ac},
        {"Vdiff_dc", &Receiver_Threshold::Vdiff_dc},
        {"Tslew_ac", &Receiver_Threshold::Tslew_ac},
        {"Tdiffslew_ac", &Receiver_Threshold::Tdiffslew_ac},
    };
    for (; i < p.lines.size(); ++i) {
        const std::string& line = p.lines[i];
        if (line.empty()) continue;
        if (line[0] == '[') {
            --i;
            return r;
        }
        const auto w = split_tokens(line);
        // Three words are a name, "=" and the value, as in "Vth = 0.75", so the value is w[2].
        // Lines with another number of words are passed over. Storing true next to the value marks
        // it as given, which sets a threshold of 0 apart from an absent one.
        if (w.size() != 3) continue;
        for (const auto& [n, member] : names) {
            if (w[0] == n) r.*member = {true, parse_number(w[2], i)};
        }
    }
    return r;
}

// ---------------------------------------------------------------------------------------------
// Reader

IBIS_Component parse_component(IBIS_Parser& p, uint64_t& i, const std::string& argument) {
    IBIS_Component c;
    c.name = trim(argument);
    for (; i < p.lines.size(); ++i) {
        const std::string cut = comment_cut(p, p.lines[i]);
        if (is_blank_line(cut)) continue;
        const std::string k = line_keyword(cut);
        if (k.empty()) continue;
        // These keywords start something outside the component. Stepping back leaves them to
        // parse(), whose loop then reaches the same line and picks its branch.
        if (k == "modelselector" || k == "component" || k == "model" || k == "submodel") {
            --i;
            return c;
        }
        const std::string arg = trim(get_keyword_argument(cut));
        if (k == "packagemodel") {
            c.package_model = arg;
            c.package_model_line = i + 1;
        } else if (k == "package") {
            ++i;
            c.package = parse_package(p, i);
        } else if (k == "pin" || k == "pinmapping") {
            // The names of the columns stand on the keyword line itself, behind the bracket, so
            // they must be taken before i moves on to the rows.
            const auto columns = parse_columns(arg);
            ++i;
            if (k == "pin") c.pins = parse_pins(p, i, columns);
            else c.pin_mappings = parse_pin_mapping(p, i, columns);
        } else if (k == "diffpin") {
            ++i;
            c.diff_pins = parse_diff_pins(p, i);
        } else if (k == "commentchar") {
            // Takes the line uncut. If the character being declared is the one already in force,
            // comment_cut would have removed it and the argument would be empty. Only the first
            // character counts, and it holds for the rest of the file, not just for this
            // component.
            const std::string raw = trim(get_keyword_argument(p.lines[i]));
            if (!raw.empty()) p.comment_char = raw[0];
        }
    }
    return c;
}

IBIS_Model_Selector parse_model_selector(IBIS_Parser& p, uint64_t& i, const std::string& argument) {
    IBIS_Model_Selector s;
    s.name = trim(argument);
    for (; i < p.lines.size(); ++i) {
        const std::string& line = p.lines[i];
        if (!line.empty() && line[0] == '[') {
            --i;
            return s;
        }
        // Comment and blank lines are no entries; the model name ends at a blank or a tab.
        const auto words = split_tokens(comment_cut(p, line));
        // The entry keeps the model name, which check_model_references looks up, together with the
        // whole line as written, comment included.
        if (!words.empty()) s.entries.emplace_back(words[0], line);
    }
    return s;
}

// Reads only the sub-parameters up to the next keyword. The tables that follow are attached by
// parse(), which keeps in_submodel set for this purpose.
IBIS_Submodel parse_submodel(IBIS_Parser& p, uint64_t& i, const std::string& name) {
    IBIS_Submodel s;
    s.name = trim(name);
    read_body(p, i, [&](const std::string& k, const std::vector<std::string>& w) {
        if (k == "submodeltype") s.submodel_type = normalize_keyword(w[1]);
    });
    return s;
}

std::vector<std::pair<std::string, std::string>> parse_pin_numbers(IBIS_Parser& p, uint64_t& i) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (; i < p.lines.size(); ++i) {
        const std::string& line = p.lines[i];
        if (line.empty()) continue;
        if (line[0] == '[') {
            --i;
            return pairs;
        }
        const auto w = split_tokens(line);
        // Stores the first and third words as a pair and drops the one between them. Lines with
        // another number of words are ignored.
        if (w.size() == 3) pairs.emplace_back(w[0], w[2]);
    }
    return pairs;
}

namespace {

std::string lower_name(const std::string& name) { return lower_ascii(name); }

// After the keyword loop: selector entries naming no model are dropped (in one pass, with one
// line for all of them), Series models are listed as not simulated, and a pin naming a model that
// is neither a model nor a selector of the file, or a component naming a package model the file
// does not define, is listed with its line.
void check_model_references(IBIS_Parser& p, const std::vector<uint64_t>& model_lines) {
    // Two sets because two rules apply: selector entries must match a model name exactly, while
    // pins are matched without regard to case.
    std::unordered_set<std::string> models, lower_models;
    for (const IBIS_Model& m : p.ibis.models) {
        models.insert(m.model_name);
        lower_models.insert(lower_name(m.model_name));
    }
    uint64_t missing = 0;
    std::vector<std::string> shown;
    constexpr size_t shown_names = 8;
    for (auto& s : p.ibis.model_selectors) {
        // The predicate both decides and counts: returning true removes the entry from the parsed
        // result, after its name has been noted if there is still room. Users of the selectors
        // later find only entries whose model exists.
        std::erase_if(s.entries, [&](const std::pair<std::string, std::string>& e) {
            if (models.count(e.first)) return false;
            if (shown.size() < shown_names) shown.push_back(e.first);
            ++missing;
            return true;
        });
    }
    if (missing > 0) {
        std::string line = std::to_string(missing) +
                           (missing == 1 ? " selector entry names a model the file lacks: "
                                         : " selector entries name models the file lacks: ");
        for (size_t k = 0; k < shown.size(); ++k) line += (k ? ", " : "") + shown[k];
        // missing counts all dropped entries while shown stops at eight, so with 11 dropped the
        // line lists eight names and ends in "and 3 more".
        if (missing > shown.size()) line += ", \u2026 and " + std::to_string(missing - shown.size()) + " more";
        std::cout << line << std::endl;
    }
    for (size_t k = 0; k < p.ibis.models.size(); ++k) {
        const IBIS_Model& m = p.ibis.models[k];
        if (!is_series_model(m)) continue;
        const char* type = m.model_type == "series" ? "Series" : "Series_switch";
        p.notes.push_back({k < model_lines.size() ? model_lines[k] : 0,
                           "[Model] " + m.model_name + " is a " + type + " model: not simulated"});
    }
    std::unordered_set<std::string> lower_selectors;
    for (const auto& s : p.ibis.model_selectors) lower_selectors.insert(lower_name(s.name));
    for (const IBIS_Component& c : p.ibis.components) {
        for (const IBIS_Pin& pin : c.pins) {
            const std::string key = lower_name(pin.model_name);
            // The reserved names of supply and unconnected pins name no model.
            if (key.empty() || key == "power" || key == "gnd" || key == "nc" || key == "vcc") continue;
            // A pin may name a selector in place of a model, so either one is enough. Selectors
            // are matched by their own name here, even if their entries were all dropped above.
            if (lower_models.count(key) || lower_selectors.count(key)) continue;
            p.notes.push_back({pin.line.value, "pin " + pin.pin + " names model " + pin.model_name +
                                             ", which the file does not define"});
        }
    }
    std::unordered_set<std::string> package_models;
    for (const Package_Model& m : p.ibis.package_models) package_models.insert(lower_name(m.name));
    for (const IBIS_Component& c : p.ibis.components)
        if (!c.package_model.empty() && !package_models.count(lower_name(c.package_model)))
            p.notes.push_back({c.package_model_line, "[Package Model] " + c.package_model + " of component " + c.name +
                                                         " names a package model the file does not define"});
}

}  // namespace

IBIS_Parser::IBIS_Parser(const std::string& text) {
    name = "Custom IBIS";
    // Text that did not come through the file reader (a stored configuration) meets the same bound.
    if (text.size() > ibis_max_bytes || static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n')) > ibis_max_lines) {
        // Returns before any line is split off, so parse() does not run. The problem entry is what
        // tells the caller that the text was turned down.
        problems.push_back({1, "more than " + std::to_string(ibis_max_lines) + " lines or " +
                                   std::to_string(ibis_max_bytes) + " bytes: not an IBIS model"});
        return;
    }
    size_t b = 0;
    while (b < text.size()) {
        const auto lf = text.find('\n', b);
        // Only a last piece without a line feed is added here. Text that ends in a line feed does
        // not gain an empty line at the end: "a\nb" and "a\nb\n" both give two lines.
        if (lf == std::string::npos) {
            lines.push_back(text.substr(b));
            break;
        }
        lines.push_back(text.substr(b, lf - b));
        b = lf + 1;
    }
    parse();
}

void IBIS_Parser::parse() {
    debug_out() << "\n--- START PARSING KEYWORDS ---" << std::endl;
    bool in_submodel = false;
    std::vector<uint64_t> model_lines;  // the line of each [Model], counted from 1
    for (uint64_t i = 0; i < lines.size(); ++i) {
        const std::string cut = comment_cut(*this, lines[i]);
        if (is_blank_line(cut)) continue;
        const std::string k = line_keyword(cut);
        if (k.empty()) continue;
        const std::string arg = trim(get_keyword_argument(cut));
        // The section readers move i forward, so the position of the keyword is kept for problems
        // reported afterwards.
        const uint64_t at = i;
        // The tables after a [Submodel] belong to it, up to the next model, component, selector,
        // package model or the end of the file.
        if (k == "model" || k == "component" || k == "modelselector" || k == "definepackagemodel" || k == "end")
            in_submodel = false;
        // These three pointers are taken anew for each keyword line, because adding to the vectors
        // may move their elements. They must not be used after a push_back in the same round.
        // in_submodel is set only after a submodel was added, so back() has an element.
        IBIS_Submodel* sub = in_submodel ? &ibis.submodels.back() : nullptr;
        IBIS_Model* model = ibis.models.empty() ? nullptr : &ibis.models.back();
        Package_Model* pm = ibis.package_models.empty() ? nullptr : &ibis.package_models.back();
        // A model keyword with no [Model] before it has nowhere to go: read it past and list it.
        auto orphan = [&](const char* owner) {
            // k is not empty at this point, so cut holds both brackets. The text between them is
            // reported as written in the file rather than in its normalised form.
            const auto open = cut.find('[');
            const std::string written = cut.substr(open + 1, cut.find(']', open) - open - 1);
            add_problem(*this, at, "[" + written + "] before any [" + owner + "]");
        };
        auto read_triple = [&](typminmax IBIS_Model::*member) {
            if (!model) return orphan("Model");
            const auto w = split_tokens(arg);
            if (w.size() < 3) add_problem(*this, at, "three values expected");
            if (w.size() >= 3) {
                model->*member = read_typ_min_max(*this, w[0], w[1], w[2], at);
                return;
            }
            // The words that are there are still checked, so bad ones among them are listed too.
            // "3.3 3.0" is stored as typ 3.3, min 3.0 and max 0, next to the problem that says
            // three values are expected.
            double v[3] = {0, 0, 0};
            for (size_t n = 0; n < w.size(); ++n) v[n] = checked_value(*this, w[n], at);
            model->*member = {true, v[0], v[1], v[2]};
        };
        auto read_vi = [&](std::vector<VI> IBIS_Model::*member, std::vector<VI> IBIS_Submodel::*sub_member) {
            ++i;
            // The table is read before it is known where it goes, so its rows are consumed and
            // their problems listed even if no model owns it.
            auto t = parse_vi_table(*this, i);
            if (sub) {
                // An open submodel takes the table ahead of the model. A table kind that submodels
                // have no member for comes with a null sub_member; it is read and dropped instead
                // of ending up in the model.
                if (sub_member) sub->*sub_member = std::move(t);
            } else if (model) {
                model->*member = std::move(t);
            } else {
                orphan("Model");
            }
        };
        auto read_matrix = [&](IBIS_Matrix Package_Model::*member) {
            ++i;
            auto m = parse_matrix(*this, i);
            if (pm) pm->*member = std::move(m);
            else orphan("Define Package Model");
        };
        // Stays true for all branches but the last. That includes keywords whose content is not
        // kept, such as [Temperature Range]: their lines hold no keyword, so the loop passes over
        // them.
        bool known = true;
        if (k == "ibisver") ibis.ibis_ver = arg;
        else if (k == "filenamever" || k == "filename") ibis.file_name = arg;
        else if (k == "date") ibis.date = arg;
        else if (k == "filerev") ibis.file_rev = arg;
        else if (k == "component") {
            ++i;
            ibis.components.push_back(parse_component(*this, i, arg));
        } else if (k == "modelselector") {
            ++i;
            ibis.model_selectors.push_back(parse_model_selector(*this, i, arg));
        } else if (k == "model") {
            debug_out() << "Model " << i << " ";
            ++i;
            ibis.models.push_back(parse_model(*this, i, arg));
            // Must be added once for each model, in the same order, as check_model_references
            // pairs the two lists by index.
            model_lines.push_back(at + 1);
            debug_out() << ibis.models.back().model_type << std::endl;
        } else if (k == "voltagerange") read_triple(&IBIS_Model::voltage_range);
        else if (k == "powerclampreference") read_triple(&IBIS_Model::power_clamp_reference);
        else if (k == "gndclampreference") read_triple(&IBIS_Model::gnd_clamp_reference);
        else if (k == "pullupreference") read_triple(&IBIS_Model::pullup_reference);
        else if (k == "pulldownreference") read_triple(&IBIS_Model::pulldown_reference);
        else if (k == "modelspec") {
            ++i;
            if (model) parse_model_spec(*this, i, *model);
            else orphan("Model");
        } else if (k == "temperaturerange" || k == "addsubmodel" || k == "submodelspec" ||
                 k == "gndpulsetable" || k == "powerpulsetable") {
        } else if (k == "submodel") {
            ++i;
            ibis.submodels.push_back(parse_submodel(*this, i, arg));
            in_submodel = true;
        } else if (k == "pulldown") read_vi(&IBIS_Model::pulldown, &IBIS_Submodel::pulldown);
        else if (k == "gndclamp") read_vi(&IBIS_Model::gnd_clamp, &IBIS_Submodel::gnd_clamp);
        else if (k == "pullup") read_vi(&IBIS_Model::pullup, &IBIS_Submodel::pullup);
        else if (k == "powerclamp") read_vi(&IBIS_Model::power_clamp, &IBIS_Submodel::power_clamp);
        else if (k == "issopd") read_vi(&IBIS_Model::isso_pd, nullptr);
        else if (k == "issopu") read_vi(&IBIS_Model::isso_pu, nullptr);
        else if (k == "ramp") {
            ++i;
            auto r = parse_ramp(*this, i);
            // The submodel comes first here as well. If model were tested first, a [Ramp] that
            // belongs to a submodel would replace the one of the model before it.
            if (sub) sub->ramp = r;
            else if (model) model->ramp = r;
            else orphan("Model");
        } else if (k == "fallingwaveform" || k == "risingwaveform") {
            ++i;
            auto w = parse_waveform(*this, i);
            const bool falling = k == "fallingwaveform";
            if (sub) (falling ? sub->falling_waveforms : sub->rising_waveforms).push_back(std::move(w));
            else if (!model) orphan("Model");
            else (falling ? model->falling_waveforms : model->rising_waveforms).push_back(std::move(w));
        } else if (k == "receiverthresholds") {
            ++i;
            auto r = parse_receiver_thresholds(*this, i);
            if (model) model->receiver_threshold = r;
            else orphan("Model");
        } else if (k == "definepackagemodel") {
            ibis.package_models.emplace_back();
            ibis.package_models.back().name = arg;
        } else if (k == "numberofpins") {
            // The count is kept only above 0 and below 1.8e19, otherwise it becomes 0. The upper
            // bound lies under 2^64, about 1.845e19, because converting a double beyond the range
            // of uint64_t is undefined.
            const double n = parse_number(arg, i);
            if (!pm) orphan("Define Package Model");
            else pm->number_of_pins = n > 0 && n < 1.8e19 ? static_cast<uint64_t>(n) : 0;
        } else if (k == "pinnumbers") {
            ++i;
            auto pairs = parse_pin_numbers(*this, i);
            if (pm) pm->pin_numbers = std::move(pairs);
            else orphan("Define Package Model");
        } else if (k == "inductancematrix") read_matrix(&Package_Model::inductance_matrix);
        else if (k == "capacitancematrix") read_matrix(&Package_Model::capacitance_matrix);
        else if (k == "resistancematrix") read_matrix(&Package_Model::resistance_matrix);
        else known = false;

        if (known) {
            // One known keyword is enough, even one without an owner. [Comment Char] does not
            // count, so load_ibis_file refuses a text that holds nothing else.
            is_valid = true;
        } else if (k == "commentchar") {
            // The file picks its own comment character ("[Comment Char] #_char").
            const std::string raw = trim(get_keyword_argument(lines[at]));
            if (!raw.empty()) comment_char = raw[0];
        } else {
            debug_out() << "Not found: " << k << " at " << at << std::endl;
        }
    }
    // Has to wait for the end of the loop, since a component may name models, selectors and
    // package models that are defined further down.
    check_model_references(*this, model_lines);
    debug_out() << "\n--- END  PARSING KEYWORDS ---" << std::endl;
    debug_out() << "is_valid check: " << (is_valid ? "TRUE" : "FALSE") << std::endl;
    debug_out() << "Components found: " << ibis.components.size() << std::endl;
}

// ---------------------------------------------------------------------------------------------
// Files

bool read_ibis_text(const std::string& path, std::string& text, std::string& error) {
    if (!read_input_file(path, text, error, ibis_max_bytes)) return false;
    // In place: a CR before a LF is dropped.
    size_t out = 0;
    // The write position never runs ahead of the read position, so no second buffer is needed. A
    // CR that no LF follows is kept.
    for (size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '\r' && k + 1 < text.size() && text[k + 1] == '\n') continue;
        text[out++] = text[k];
    }
    text.resize(out);
    // Same count and limit as in the constructor, but checked here the message can name the file
    // and its number of lines.
    const auto lines = static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
    if (lines > ibis_max_lines) {
        error = path + " has " + std::to_string(lines) + " lines (" + ibis_lines_limit_text + ": " +
                std::to_string(ibis_max_lines) + ")";
        // The caller is left with an empty text rather than one that was turned down.
        text.clear();
        return false;
    }
    return true;
}

std::string ibis_refusal_message(const std::string& path, const IBIS_Problem& first) {
    return path + ", line " + std::to_string(first.line) + ": " + first.reason + " (nothing of the file was loaded)";
}

bool load_ibis_file(const std::string& path, IBIS_Parser& out, std::string& error) {
    std::string text;
    try {
        if (!read_ibis_text(path, text, error)) return false;
        out = IBIS_Parser(text);
    } catch (const std::bad_alloc&) {
        // Replaces whatever out held with an empty parser, so the caller does not go on with the
        // content of an earlier load.
        out = IBIS_Parser();
        error = path + ": not enough memory to read it";
        return false;
    }
    // A single problem refuses the file, whereas notes do not. front() is the problem found first,
    // which need not be the one highest up: a table's bad words are listed while its rows are
    // read, and its missing end points only afterwards. out keeps what was parsed, so callers must
    // go by the return value.
    if (!out.problems.empty()) {
        error = ibis_refusal_message(path, out.problems.front());
        return false;
    }
    if (!out.is_valid) {
        error = path + ": no IBIS keyword found";
        return false;
    }
    return true;
}
