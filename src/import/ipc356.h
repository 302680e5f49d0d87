// IPC-356 netlists: test points and conductor vertices with their net names, used to give the
// electrodes of a simulation world the names of the nets that lie on them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class Cube_Overworld;

class IPC_356_parser {
public:
    std::vector<std::string> net_names;
    std::vector<double> x_coords;  // inches
    std::vector<double> y_coords;  // inches
    std::vector<int32_t> layer_codes;  // code c is IPC layer c + 1; negative: no layer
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
    void name_electrodes(Cube_Overworld& world, const std::vector<int64_t>& layer_of_code,
                         const std::vector<int64_t>& codes) const;
    int64_t count_named_electrodes(Cube_Overworld& world, const std::vector<int64_t>& layer_of_code,
                                   const std::vector<int64_t>& codes) const;
    // Per electrode the index of the entry that named it last, or -1. Names are written.
    std::vector<int64_t> match_electrodes(Cube_Overworld& world, const std::vector<int64_t>& layer_of_code,
                                          const std::vector<int64_t>& codes) const;

    // Parses one line (exposed for tests through parse_file); returns whether it was a record
    // that counts. line_number only labels a problem.
    bool parse_line(const std::string& line, size_t line_number = 0);

private:
    void read_parameter(const std::string& line);
};

// "X+012345Y-023456" -> its two integers; each flag tells whether that value was read.
void split_xy_token(const std::string& token, bool& has_x, int32_t& x, bool& has_y, int32_t& y);
