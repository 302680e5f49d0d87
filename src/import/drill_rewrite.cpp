#include "import/drill_rewrite.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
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

// Calls `each` with every line (split at line feeds, a carriage return before the feed
// dropped), without holding them all.
template <class Each>
void for_each_line(const std::string& text, Each each) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos) end = text.size();
        std::string_view l(text.data() + start, end - start);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        each(l);
        start = next;
    }
}

}  // namespace

Drill_markers scan_drill_markers(const std::string& text) {
    Drill_markers m;
    for_each_line(text, [&](std::string_view l) {
        if (l.empty()) return;
        if (l[0] == 'X') {
            m.x_line = true;
            if (l.find('Y', 1) != std::string_view::npos) m.x_line_with_y = true;
        }
        if (l[0] == 'T') m.t_line = true;
        if (l[0] == '%') m.percent_line = true;
        if (l.find("M30") != std::string_view::npos) m.has_m30 = true;
        if (l.find("M48") != std::string_view::npos) m.has_m48 = true;
    });
    return m;
}

bool is_excellon_drill_text(const std::string& text) {
    const Drill_markers m = scan_drill_markers(text);
    return m.has_m48 && m.has_m30 && m.t_line && m.percent_line;
}

bool is_excellon_drill_file(const std::string& path) { return is_excellon_drill_text(read_text(path)); }

bool is_headerless_drill_text(const std::string& text) {
    const Drill_markers m = scan_drill_markers(text);
    return m.x_line && m.x_line_with_y && m.has_m30 && m.percent_line;
}

bool is_headerless_drill_file(const std::string& path) { return is_headerless_drill_text(read_text(path)); }

std::string rewrite_headerless_drill(const std::string& path) { return rewrite_headerless_drill_text(read_text(path)); }

std::string rewrite_headerless_drill_text(const std::string& text, std::uint64_t max_bytes) {
    std::string unit;
    std::vector<std::string> definitions, named;
    for_each_line(text, [&](std::string_view l) {
        if (l.empty() || l[0] != ';' || l.find("Holesize") == std::string_view::npos) return;
        if (l.find(" MILS ") != std::string_view::npos) unit = "MILS";
        if (l.find(" INCHES ") != std::string_view::npos) unit = "INCHES";
        if (l.find(" MM ") != std::string_view::npos) unit = "MM";
        const size_t eq = l.find('=');
        if (eq == std::string_view::npos) return;
        std::string_view size_view = l.substr(eq + 1);
        while (!size_view.empty() && size_view[0] == ' ') size_view.remove_prefix(1);
        const std::string size_text(size_view.substr(0, size_view.find(' ')));
        errno = 0;
        char* end = nullptr;
        double size = std::strtod(size_text.c_str(), &end);
        if (end == size_text.c_str() || errno == ERANGE || !(size > 0.0)) return;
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
    });
    std::string out;
    auto add = [&](std::string_view piece) {
        if (out.size() + piece.size() + 1 > max_bytes)
            throw std::length_error("the drill program rewritten with a header would exceed " + std::to_string(max_bytes) +
                                    " bytes");
        out.append(piece);
        out += '\n';
    };
    size_t k = 0;
    auto selection = [&]() {
        add(k < named.size() ? named[k] : "T" + std::to_string(k + 10));
        ++k;
    };
    // One header for the program, at its first "%" line; a later "%" line is kept as it is.
    bool header_written = false;
    for_each_line(text, [&](std::string_view l) {
        if (!header_written && !l.empty() && l[0] == '%') {
            add("M48");
            add(unit == "MM" ? "MM" : "INCH");
            for (const std::string& d : definitions) add(d);
            add(l);
            selection();
            header_written = true;
        } else if (l.find("M00") != std::string_view::npos) {
            selection();
        } else {
            add(l);
        }
    });
    return out;
}
