#include "app/script_interpreter.h"
#include "input_file.h"

#include "threadable_object.h"

#include <cctype>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace {

constexpr const char* help_lines[] = {
    "################################################################################",
    "##################### Help for Korvel command line options #####################",
    "################################################################################",
    "",
    "Call \"korvel <script.txt>\"",
    "Where script.txt contains one or more of the following functions:",
    "  (See also the example script \"examples/button_demo.txt\" in Korvel's source folder;",
    "  scripts/run-example.sh runs it on the example project)",
    "",
    "set_units_in_inches <no parameters>",
    "    Sets all subsequent units as inches.",
    "",
    "set_units_in_mm <no parameters>",
    "    Sets all subsequent units as mm.",
    "",
    "set_stackup_as_active <no parameters>",
    "    Sets current stackup as the active stackup.",
    "    Simulation results are emptied and changes to the stackup are applied.",
    "",
    "save <filename>",
    "    Saves current stackup, including any results, as a .korx file that can be",
    "    opened in Korvel.",
    "    <filename>: string",
    "",
    "load <filename>",
    "    Loads stackup including results from a .korx file.",
    "    <filename>: string",
    "",
    "store_results <filename> <rud_units> <inches/mm> <separator> <print_board_info>",
    "    Stores results to a CSV-file.",
    "    <filename>: string",
    "    <rud_units>: integer, 0 = Farad, 6= uF, 12 = pF etc",
    "    <inches/mm>: integer, 1 = imperial, 0 = metric",
    "    <separator>: integer, 1 = \",\"-separator, 0 = \";\"-separator",
    "    <print_board_info>: integer, 1 = print board info, 0 = do not print",
    "",
    "store_results_XML <filename> <rud_units> <inches/mm> <print_board_info>",
    "    Stores results to an XML-file.",
    "    <filename>: string",
    "    <rud_units>: integer, 0 = Farad, 6= uF, 12 = pF etc",
    "    <inches/mm>: integer, 1 = imperial, 0 = metric",
    "    <print_board_info>: integer, 1 = print board info, 0 = do not print",
    "",
    "set_min_error <min error>",
    "    Sets the minimum error, if the self-rud error is below this value, the",
    "    simulation for the current electrode is stopped.",
    "    <min error>: double, expressed in Farad.",
    "",
    "set_max_simulation_iterations <max number of simulation iterations>",
    "    <max number of simulation iterations>: integer > 0",
    "",
    "set_layer_thickness <layer number> <thickness>",
    "    Sets the thickness of a dielectric layer, or the copper thickness of an",
    "    electric layer: a thin electric layer given a thickness becomes a thick one",
    "    (a copper slab between two thin faces: the layers above it move up by 2),",
    "    a thick one given 0 becomes thin again. Electrodes keep their names and",
    "    settings.",
    "    <layer number>: integer >= 0",
    "    <thickness>: double >= 0.0",
    "",
    "set_layer_permittivity <layer number> <permittivity>",
    "    Only applicable to dielectric layers",
    "    <layer number>: integer >= 0",
    "    <permittivity>: double, dielectric permittivity relative to vacuum > 1.0",
    "",
    "set_electrode_enabled <electrode name> <enabled>",
    "    Enables or disables the chosen electrode for simulation",
    "    <electrode name>: name of electrode to enable/disable",
    "        Must be a single word, if multiple electrodes have",
    "        the same name, then all electrodes are affected",
    "    <enabled>: 1 for enabled, 0 for disabled",
    "",
    "set_all_electrodes_disabled <no parameters>",
    "    Disables all electrodes for simulation",
    "",
    "set_touch_probe_enabled <enabled>",
    "    Enables or disables the touch probe",
    "    <enabled>: 1 for enabled, 0 for disabled",
    "",
    "set_touch_probe_position <x> <y> <distance from top layer>",
    "    Check the stackup in the GUI to see which x, y coordinates to use",
    "    <x>: double",
    "    <y>: double",
    "    <distance from top layer>: double >= 0.0",
    "",
    "set_touch_probe_dimensions <diameter bottom> <diameter top> <length>",
    "    <diameter bottom>: double >= 0.0",
    "    <diameter top>: double >= 0.0",
    "    <length>: double >= 0.0",
    "",
    "start_simulation <no parameters>",
    "    start the simulation",
    "",
};

enum class Command {
    set_units_in_inches,
    set_units_in_mm,
    set_stackup_as_active,
    save,
    load,
    store_results,
    store_results_XML,
    set_min_error,
    set_max_simulation_iterations,
    set_layer_thickness,
    set_layer_permittivity,
    set_electrode_enabled,
    set_all_electrodes_disabled,
    set_touch_probe_enabled,
    set_touch_probe_position,
    set_touch_probe_dimensions,
    start_simulation,
};

struct Command_Entry {
    const char* word;
    Command command;
    size_t words;  // including the command word
};

constexpr Command_Entry commands[] = {
    {"set_units_in_inches", Command::set_units_in_inches, 1},
    {"set_units_in_mm", Command::set_units_in_mm, 1},
    {"set_stackup_as_active", Command::set_stackup_as_active, 1},
    {"save", Command::save, 2},
    {"load", Command::load, 2},
    {"store_results", Command::store_results, 6},
    {"store_results_XML", Command::store_results_XML, 5},
    {"set_min_error", Command::set_min_error, 2},
    {"set_max_simulation_iterations", Command::set_max_simulation_iterations, 2},
    {"set_layer_thickness", Command::set_layer_thickness, 3},
    {"set_layer_permittivity", Command::set_layer_permittivity, 3},
    {"set_electrode_enabled", Command::set_electrode_enabled, 3},
    {"set_all_electrodes_disabled", Command::set_all_electrodes_disabled, 1},
    {"set_touch_probe_enabled", Command::set_touch_probe_enabled, 2},
    {"set_touch_probe_position", Command::set_touch_probe_position, 4},
    {"set_touch_probe_dimensions", Command::set_touch_probe_dimensions, 4},
    {"start_simulation", Command::start_simulation, 1},
};

// Commands are found by hash and then confirmed by name, so a word that merely shares a
// command's hash is reported as unknown instead of running that command.
const Command_Entry* find_command(const std::string& word) {
    const uint32_t h = command_hash(word);
    for (const auto& c : commands) {
        if (command_hash(c.word) == h && word == c.word) return &c;
    }
    return nullptr;
}

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

const std::string& script_help_text() {
    static const std::string text = [] {
        std::string t;
        for (const char* line : help_lines) {
            t += line;
            t += '\n';
        }
        return t;
    }();
    return text;
}

uint32_t command_hash(const std::string& word) {
    // h(empty) = 5381; h(c + rest) = c ^ (33 * h(rest)), bytes read as signed chars.
    uint32_t h = 5381;
    for (size_t i = word.size(); i-- > 0;) {
        const int32_t c = static_cast<signed char>(word[i]);
        h = static_cast<uint32_t>(c) ^ (33u * h);
    }
    return h;
}

std::istream& read_line_any_ending(std::istream& in, std::string& line) {
    line.clear();
    std::streambuf* buf = in.rdbuf();
    if (!in.good() || buf == nullptr) {
        in.setstate(std::ios::failbit);
        return in;
    }
    bool read_any = false;
    for (;;) {
        const int c = buf->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            if (!read_any) in.setstate(std::ios::eofbit | std::ios::failbit);
            else in.setstate(std::ios::eofbit);
            return in;
        }
        read_any = true;
        if (c == '\n') return in;
        if (c == '\r') {
            if (buf->sgetc() == '\n') buf->sbumpc();
            return in;
        }
        line.push_back(static_cast<char>(c));
    }
}

std::string strip_comment(const std::string& line) {
    const size_t pos = line.find('#');
    return pos == std::string::npos ? line : line.substr(0, pos);
}

std::vector<std::string> split_words(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    const size_t n = line.size();
    for (;;) {
        while (i < n && is_space(line[i])) ++i;
        if (i >= n) return words;
        std::string word;
        if (line[i] == '"') {
            ++i;
            while (i < n && line[i] != '"') word.push_back(line[i++]);
            if (i < n) ++i;  // the closing quote ends the word, whatever follows it
        } else {
            while (i < n && !is_space(line[i])) word.push_back(line[i++]);
        }
        words.push_back(std::move(word));
    }
}

double read_script_number(const std::string& word, const Script_Number& rule) {
    auto bound = [](double v) {
        if (v == std::trunc(v) && std::abs(v) < 1e15) return std::to_string(static_cast<long long>(v));
        char text[32];
        const auto r = std::to_chars(text, text + sizeof text, v);
        return std::string(text, r.ptr);
    };
    // The word as typed (its start, when long); control bytes (a NUL would end the message) are
    // shown as \xNN.
    std::string quoted = "\"";
    for (const char c : input_excerpt(word)) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            static const char hex[] = "0123456789abcdef";
            quoted += {'\\', 'x', hex[u >> 4], hex[u & 15]};
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    // The whole word is the number: "12abc" is no more 12 than "abc" is 0. A leading plus sign
    // is allowed; from_chars reads the same in every locale.
    const char* first = word.data();
    const char* const last = word.data() + word.size();
    if (first != last && *first == '+' && last - first > 1 && first[1] != '-') ++first;
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    const std::string range = ": " + std::string(rule.subject) + " must be " + bound(rule.low) + " to " + bound(rule.high);
    if (ec == std::errc::result_out_of_range && ptr == last) throw std::invalid_argument(quoted + " is out of range" + range);
    if (ec != std::errc() || ptr != last || first == last || std::isnan(value))
        throw std::invalid_argument(quoted + " is not a number " + rule.what);
    if (rule.whole && std::isfinite(value) && value != std::trunc(value))
        throw std::invalid_argument(quoted + " is not a whole number " + rule.what);
    if (!(value >= rule.low && value <= rule.high)) throw std::invalid_argument(quoted + " is out of range" + range);
    return value;
}

namespace {

// The arguments of the script commands. Lengths are in the script's unit (inches or mm); no
// board comes near 10 000 of either.
constexpr double max_length = 1e4;
constexpr double max_count = 4294967295.0;
constexpr Script_Number walks{"of walks", "the number of walks", 1, max_count, true};
constexpr Script_Number layer_number{"for a layer number", "a layer number", 0, max_count, true};
constexpr Script_Number rud_units{"for <rud_units>", "<rud_units>", -30, 30, true};
constexpr Script_Number inches_or_mm{"for <inches/mm>", "<inches/mm>", 0, 1, true};
constexpr Script_Number separator{"for <separator>", "<separator>", 0, 1, true};
constexpr Script_Number board_info{"for <print_board_info>", "<print_board_info>", 0, 1, true};
constexpr Script_Number enabled_flag{"for <enabled>", "<enabled>", 0, 1, true};
constexpr Script_Number min_error{"for the minimum error", "the minimum error (farads)", 0, 1, false};
constexpr Script_Number thickness{"for a thickness", "a thickness", 0, max_length, false};
constexpr Script_Number permittivity{"for a permittivity", "a permittivity", 0, 1e6, false};
constexpr Script_Number coordinate{"for a coordinate", "a coordinate", -max_length, max_length, false};
constexpr Script_Number length{"for a length", "a length", -max_length, max_length, false};

uint32_t whole(const std::string& word, const Script_Number& rule) {
    return static_cast<uint32_t>(read_script_number(word, rule));
}
int32_t signed_whole(const std::string& word, const Script_Number& rule) {
    return static_cast<int32_t>(read_script_number(word, rule));
}
bool flag(const std::string& word, const Script_Number& rule) { return read_script_number(word, rule) != 0.0; }

}  // namespace

std::string execute_script_command(Script_Host& host, const std::string& line, bool help_mode) {
    if (help_mode && line.empty()) return script_help_text();

    const std::vector<std::string> words = split_words(line);
    if (words.empty()) return {};

    std::cout << "Executing: " << line << std::endl;

    const std::string& name = words[0];
    if (name.empty()) return {};
    const Command_Entry* entry = find_command(name);
    if (entry == nullptr) {
        throw std::invalid_argument("Command \"" + name + "\" not recognized.");
    }
    if (words.size() != entry->words) {
        const size_t args = entry->words - 1;
        throw std::invalid_argument(name + " takes " + std::to_string(args) +
                                    (args == 1 ? " argument" : " arguments"));
    }

    switch (entry->command) {
    case Command::set_units_in_inches:
        host.set_units_in_inches(true);
        break;
    case Command::set_units_in_mm:
        host.set_units_in_inches(false);
        break;
    case Command::set_stackup_as_active:
        host.set_stackup_as_active();
        break;
    case Command::save: {
        std::string reason;
        if (!host.save_project(words[1], reason)) {
            // A project that could not be written must not look like a saved one.
            std::cerr << "Could not save " << words[1] << ": " << reason << std::endl;
            throw std::runtime_error("save failed");
        }
        break;
    }
    case Command::load: {
        std::string reason;
        if (!host.load_project(words[1], reason)) {
            // The lines after a load work on the project it should have opened: a later save
            // would write the project held until now over that file.
            std::cerr << "Could not open " << words[1] << ": " << reason << std::endl;
            throw std::runtime_error("load failed");
        }
        break;
    }
    case Command::store_results: {
        const int32_t units = signed_whole(words[2], rud_units);
        const bool inches = flag(words[3], inches_or_mm);
        const bool comma = flag(words[4], separator);
        const bool board = flag(words[5], board_info);
        host.store_results(words[1], std::pow(10.0, units), inches, comma, board, false);
        break;
    }
    case Command::store_results_XML: {
        const int32_t units = signed_whole(words[2], rud_units);
        const bool inches = flag(words[3], inches_or_mm);
        const bool board = flag(words[4], board_info);
        host.store_results(words[1], std::pow(10.0, units), inches, true, board, true);
        break;
    }
    case Command::set_min_error:
        host.set_min_error(read_script_number(words[1], min_error));
        break;
    case Command::set_max_simulation_iterations:
        host.set_max_simulation_iterations(whole(words[1], walks));
        break;
    case Command::set_layer_thickness: {
        const uint32_t layer = whole(words[1], layer_number);
        const double value = read_script_number(words[2], thickness);
        if (!host.set_layer_thickness(layer, value)) {
            std::cout << "Warning: layer thickness not changed for layer " << layer << std::endl;
        }
        break;
    }
    case Command::set_layer_permittivity: {
        const uint32_t layer = whole(words[1], layer_number);
        const double value = read_script_number(words[2], permittivity);
        if (!host.set_layer_permittivity(layer, value)) {
            std::cout << "Warning: layer permittivity not changed for layer " << layer << std::endl;
        }
        break;
    }
    case Command::set_electrode_enabled: {
        host.set_electrode_enabled(words[1], flag(words[2], enabled_flag));
        break;
    }
    case Command::set_all_electrodes_disabled:
        host.set_all_electrodes_enabled(false);
        break;
    case Command::set_touch_probe_enabled:
        host.set_touch_probe_enabled(flag(words[1], enabled_flag));
        break;
    case Command::set_touch_probe_position: {
        const double x = read_script_number(words[1], coordinate);
        const double y = read_script_number(words[2], coordinate);
        const double distance = read_script_number(words[3], length);
        if (distance < 0.0) throw std::invalid_argument("touch probe distance from top layer can not be < 0.0");
        host.set_touch_probe_position(x, y, distance);
        break;
    }
    case Command::set_touch_probe_dimensions: {
        const double bottom = read_script_number(words[1], length);
        const double top = read_script_number(words[2], length);
        const double height = read_script_number(words[3], length);
        if (bottom < 0.0) throw std::invalid_argument("diameter bottom can not be < 0.0");
        if (top < 0.0) throw std::invalid_argument("diameter top can not be < 0.0");
        if (height < 0.0) throw std::invalid_argument("length can not be < 0.0");
        host.set_touch_probe_dimensions(bottom, top, height);
        break;
    }
    case Command::start_simulation:
        host.start_simulation();
        break;
    }
    return {};
}

bool run_script(Script_Host& host, const std::string& text, bool print_help) {
    if (print_help) {
        std::cout << execute_script_command(host, std::string(), true);
        std::cout.flush();
        return true;
    }
    // An editor may save the script with a UTF-8 byte-order mark: it is not part of line 1.
    const bool bom = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
    std::istringstream in(bom ? text.substr(3) : text);
    std::string line;
    long line_number = 0;
    while (read_line_any_ending(in, line)) {
        const std::string command = strip_comment(line);
        ++line_number;
        if (const int signal = console_stop_signal.load(std::memory_order_relaxed)) {
            std::cout.flush();
            std::cerr << "Error on line " << line_number << ": " << Job_Interrupted(signal).what() << std::endl;
            return false;
        }
        try {
            execute_script_command(host, command, false);
        } catch (const std::invalid_argument& e) {
            std::cout.flush();
            std::cerr << "Error on line " << line_number << ": " << e.what() << std::endl;
            return false;
        } catch (const Job_Interrupted& e) {
            std::cout.flush();
            std::cerr << "Error on line " << line_number << ": " << e.what() << std::endl;
            return false;
        } catch (const Script_Command_Error& e) {
            std::cout.flush();
            std::cerr << "Error on line " << line_number << ": " << e.what() << std::endl;
            return false;
        } catch (...) {
            std::cout.flush();
            std::cerr << "Error on line " << line_number << std::endl;
            return false;
        }
    }
    return true;
}
