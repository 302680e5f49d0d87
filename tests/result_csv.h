// Reading back what korvel writes: a file's text, and the cells of one line of its CSV export
// ("a, b, " gives {"a", "b"}).
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> csv_cells(std::string line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == ',')) line.pop_back();
    std::vector<std::string> c;
    for (size_t at = 0;;) {
        const size_t comma = line.find(", ", at);
        c.push_back(line.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) break;
        at = comma + 2;
    }
    return c;
}
