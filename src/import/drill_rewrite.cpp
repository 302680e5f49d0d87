#include "import/drill_rewrite.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "input_file.h"

namespace {

// A file that is not a regular file of bounded size (a FIFO, a device) reads as empty: it is
// no drill program, and reading it could block or never end.
std::string read_text(const std::string& path) {
    std::string text, error;
    read_input_file(path, text, error);
    return text;
}

// Lines split at line feeds, a carriage return before the feed dropped.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
    }
    return lines;
}

}  // namespace

Drill_markers scan_drill_markers(const std::string& text) {
    Drill_markers m;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (l.empty()) continue;
        if (l[0] == 'X') {
            m.x_line = true;
            if (l.find('Y', 1) != std::string::npos) m.x_line_with_y = true;
        }
        if (l[0] == 'T') m.t_line = true;
        if (l[0] == '%') m.percent_line = true;
        if (l.find("M30") != std::string::npos) m.has_m30 = true;
        if (l.find("M48") != std::string::npos) m.has_m48 = true;
    }
    return m;
}

bool is_excellon_drill_file(const std::string& path) {
    const Drill_markers m = scan_drill_markers(read_text(path));
    return m.has_m48 && m.has_m30 && m.t_line && m.percent_line;
}

bool is_headerless_drill_text(const std::string& text) {
    const Drill_markers m = scan_drill_markers(text);
    return m.x_line && m.x_line_with_y && m.has_m30 && m.percent_line;
}

bool is_headerless_drill_file(const std::string& path) { return is_headerless_drill_text(read_text(path)); }

std::string rewrite_headerless_drill(const std::string& path) { return rewrite_headerless_drill_text(read_text(path)); }

std::string rewrite_headerless_drill_text(const std::string& text) {
    const std::vector<std::string> lines = lines_of(text);
    std::string unit;
    std::vector<std::string> definitions, named;
    for (const std::string& l : lines) {
        if (l.empty() || l[0] != ';' || l.find("Holesize") == std::string::npos) continue;
        if (l.find(" MILS ") != std::string::npos) unit = "MILS";
        if (l.find(" INCHES ") != std::string::npos) unit = "INCHES";
        if (l.find(" MM ") != std::string::npos) unit = "MM";
        const size_t eq = l.find('=');
        if (eq == std::string::npos) continue;
        std::string size_text = l.substr(eq + 1);
        size_t p = 0;
        while (p < size_text.size() && size_text[p] == ' ') ++p;
        size_text = size_text.substr(p);
        size_text = size_text.substr(0, size_text.find(' '));
        errno = 0;
        char* end = nullptr;
        double size = std::strtod(size_text.c_str(), &end);
        if (end == size_text.c_str() || errno == ERANGE || !(size > 0.0)) continue;
        std::string number;
        if (l.size() >= 6 && l[1] == 'T') {
            // Tool numbers of one or two digits; longer ones count as no number of its own.
            if (l[3] == ' ') number = l.substr(2, 1);
            else if (l[4] == ' ') number = l.substr(2, 2);
            for (char c : number)
                if (c < '0' || c > '9') number.clear();
        }
        if (!number.empty()) named.push_back("T" + number);
        if (unit == "MILS") size /= 1000.0;
        char buf[64];
        std::snprintf(buf, sizeof buf, "%f", size);
        std::string size_str = buf;
        // The C library's "%f" follows LC_NUMERIC; the Excellon text needs a point.
        for (char& c : size_str)
            if (c == ',') c = '.';
        const std::string tool = number.empty() ? std::to_string(definitions.size() + 10) : number;
        definitions.push_back("T" + tool + "C" + size_str);
    }
    std::string out;
    size_t k = 0;
    auto selection = [&]() {
        out += k < named.size() ? named[k] : "T" + std::to_string(k + 10);
        out += "\n";
        ++k;
    };
    for (const std::string& l : lines) {
        if (!l.empty() && l[0] == '%') {
            out += "M48\n";
            out += unit == "MM" ? "MM\n" : "INCH\n";
            for (const std::string& d : definitions) out += d + "\n";
            out += l + "\n";
            selection();
        } else if (l.find("M00") != std::string::npos) {
            selection();
        } else {
            out += l + "\n";
        }
    }
    return out;
}
