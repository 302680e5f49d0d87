// IPC-356 netlists: test points and conductor vertices with their net names, used to give the
// electrodes of a simulation world the names of the nets that lie on them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class Cube_Overworld;

// How the points of a netlist named electrodes: points on a layer, and those that lay on no
// electrode of the layers given (a through-hole point names on the top and the bottom).
struct Ipc_356_naming {
    int64_t points = 0, naming_nothing = 0;
    // What to tell the user of the points that named nothing; empty when all named one.
    std::string note(const std::string& path) const;
};

class IPC_356_parser {
public:
    std::vector<std::string> net_names;
    std::vector<double> x_coords;  // inches
    std::vector<double> y_coords;  // inches
    std::vector<int32_t> layer_codes;  // code c is IPC layer c + 1; negative: no layer
    // The code of a through-hole point (access 0), followed by a twin entry of code -1. Unless
    // the code is given a layer itself, the point names on the top and the bottom copper.
    static constexpr int32_t through_hole_code = 100;
    bool inch_units = true;            // 0.0001 in units; false: 0.001 mm
    bool degree_angles = true;
    // Test points that gave no entry, each as "line N: reason: the line", in file order.
    std::vector<std::string> problems;
    // Long net names by the key the records carry in their 14-character name field ("P  NNAME"
    // parameter lines).
    std::map<std::string, std::string> net_aliases;
    // Why the last file could not be read at all (missing, not a regular file, too large).
    std::string last_error;

    // Appends the file's entries. True when it opened and holds a 378, 317, 327, 367 or 389
    // record. Conductor records shorter than 22 characters are skipped.
    bool parse_file(const std::string& path);
    // What to tell the user when parse_file returned false.
    std::string failure_text() const;
    // layer_of_code[i] is the stack-up layer for IPC layer code codes[i] (-1: none).
    Ipc_356_naming name_electrodes(Cube_Overworld& world, const std::vector<int64_t>& layer_of_code,
                                   const std::vector<int64_t>& codes) const;
    int64_t count_named_electrodes(Cube_Overworld& world, const std::vector<int64_t>& layer_of_code,
                                   const std::vector<int64_t>& codes) const;
    // Per electrode the index of the entry that named it last, or -1. Names are written.
    std::vector<int64_t> match_electrodes(Cube_Overworld& world, const std::vector<int64_t>& layer_of_code,
                                          const std::vector<int64_t>& codes, Ipc_356_naming* naming = nullptr) const;

    // Parses one line (exposed for tests through parse_file); returns whether it was a record
    // that counts. line_number only labels a problem.
    bool parse_line(const std::string& line, size_t line_number = 0);

private:
    void read_parameter(const std::string& line);
};

// "X+012345Y-023456" -> its two integers; each flag tells whether that value was read.
void split_xy_token(const std::string& token, bool& has_x, int32_t& x, bool& has_y, int32_t& y);
