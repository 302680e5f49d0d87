// Excellon drill reader: header units and zero mode, tool table, hits, G85 slots and routs.
#include <cctype>
#include <cmath>
#include <map>
#include <sstream>

#include "gerber.h"
#include "gerber_internal.h"
#include "import/drill_format.h"

namespace gerber {

namespace {

std::string upper_trim(const std::string& line) {
    std::string r;
    for (char c : line)
        if (!std::isspace(static_cast<unsigned char>(c))) r.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return r;
}

}  // namespace

Image parse_excellon(const std::string& text, const std::string& name, const Drill_settings& drill, const Limits& limits) {
    Image img;
    img.is_drill = true;
    bool metric = false;
    // Digit strings, as the system's format record: 1 = leading zeros suppressed (the last
    // `decimals` digits are the fraction), 2 = trailing zeros suppressed (`decimals` counts the
    // integer digits).
    int zero_mode = 1;
    bool zero_mode_set = false;
    std::map<int, double> tools;  // diameters, inches
    int tool = -1;
    double x = 0, y = 0;
    bool route_down = false;
    int mode = 0;  // 0 drill, 1 rout move G00, 2 rout linear G01
    std::istringstream in(text);
    std::string raw;
    int line_no = 0;

    auto format = [&]() {
        if (drill.use_format) return drill;
        Drill_settings f;
        f.use_format = true;
        f.in_inches = !metric;
        f.zero_suppression = zero_mode;
        f.decimals = zero_mode == 2 ? (metric ? 3 : 2) : (metric ? 3 : 4);
        return f;
    };
    auto coord = [&](const std::string& t, double& out) {
        if (t.find('.') != std::string::npos) {
            size_t p = 0;
            double v = 0;
            if (!read_decimal(t, p, v) || p != t.size()) fail(name, line_no, "bad coordinate " + t);
            out = metric ? v / 25.4 : v;
            return;
        }
        std::string d = t;
        if (!d.empty() && d[0] == '+') d.erase(0, 1);
        const Drill_settings f = format();
        // A digit string shorter than the format reads as the zero-suppressed form it is.
        if (f.zero_suppression == 2 && static_cast<int>(d.size()) - (d[0] == '-') <= f.decimals) {
            std::string digits = d[0] == '-' ? d.substr(1) : d;
            while (static_cast<int>(digits.size()) <= f.decimals) digits.push_back('0');
            d = (d[0] == '-' ? "-" : "") + digits;
        }
        if (f.zero_suppression != 2 && static_cast<int>(d.size()) - (d[0] == '-') <= f.decimals)
            d.insert(d[0] == '-' ? 1 : 0, std::string(static_cast<size_t>(f.decimals + 1 - (static_cast<int>(d.size()) - (d[0] == '-'))), '0'));
        for (size_t k = (d[0] == '-'); k < d.size(); ++k)
            if (!std::isdigit(static_cast<unsigned char>(d[k]))) fail(name, line_no, "bad coordinate " + t);
        if (!parse_drill_coordinate(d, f, out)) fail(name, line_no, "bad coordinate " + t);
    };
    // X and Y words of a text such as "X1.0Y2.0"; missing ones keep the previous values.
    auto xy = [&](const std::string& t, double& px, double& py) {
        size_t p = 0;
        bool any = false;
        while (p < t.size()) {
            const char k = t[p++];
            size_t q = p;
            while (q < t.size() && (std::isdigit(static_cast<unsigned char>(t[q])) || t[q] == '.' || t[q] == '-' || t[q] == '+')) ++q;
            const std::string num = t.substr(p, q - p);
            p = q;
            if (k == 'X') coord(num, px), any = true;
            else if (k == 'Y') coord(num, py), any = true;
            else if (k == 'G' || k == 'M' || k == 'A' || k == 'I' || k == 'J' || k == 'F' || k == 'S') continue;
            else fail(name, line_no, "unrecognised drill command '" + t + "'");
        }
        return any;
    };
    auto diameter = [&]() -> double {
        auto it = tools.find(tool);
        if (it == tools.end()) fail(name, line_no, "undefined tool T" + std::to_string(tool));
        return it->second;
    };
    auto add = [&](Object o) {
        if (img.objects.size() >= limits.max_objects) fail(name, line_no, "too many objects");
        check_extent(o.items, limits.max_extent, "the hole", name, line_no);
        img.objects.push_back(std::move(o));
    };
    bool saw_data = false, ended = false;
    while (std::getline(in, raw) && !ended) {
        ++line_no;
        const size_t semi = raw.find(';');
        std::string l = upper_trim(semi == std::string::npos ? raw : raw.substr(0, semi));
        if (semi != std::string::npos && l.empty()) {
            // Comments may carry the format, e.g. ";FILE_FORMAT=2:4" or "; FORMAT={-:-/ ...".
            continue;
        }
        if (l.empty()) continue;
        if (l == "G05" || l == "G5" || l == "G81") {
            mode = 0;
            continue;
        }
        if (l == "M48" || l == "%" || l == "M95" || l == "G90" || l == "G05" || l == "G5" || l == "M47" || l == "M17" ||
            l.rfind("FMAT", 0) == 0 || l.rfind("VER", 0) == 0 || l.rfind("ICI", 0) == 0 || l.rfind("ATC", 0) == 0 ||
            l.rfind("DETECT", 0) == 0 || l == "G93" || l.rfind("G93X", 0) == 0 || l.rfind("OSTOP", 0) == 0 || l == "R,T" ||
            l == "G40" || l == "G41" || l == "G42" || l.rfind("TCST", 0) == 0) {
            saw_data = true;
            continue;
        }
        if (l == "M30" || l == "M00" || l == "M02") {
            ended = l == "M30";
            continue;
        }
        if (l.rfind("INCH", 0) == 0 || l.rfind("METRIC", 0) == 0 || l == "MM" || l == "M71" || l == "M72") {
            metric = l.rfind("METRIC", 0) == 0 || l == "MM" || l == "M71";
            if (l.find(",LZ") != std::string::npos) zero_mode = 2, zero_mode_set = true;
            else if (l.find(",TZ") != std::string::npos) zero_mode = 1, zero_mode_set = true;
            saw_data = true;
            continue;
        }
        if (l[0] == 'T') {
            size_t p = 1;
            while (p < l.size() && std::isdigit(static_cast<unsigned char>(l[p]))) ++p;
            if (p == 1) fail(name, line_no, "bad tool '" + l + "'");
            const int t = std::stoi(l.substr(1, std::min<size_t>(p - 1, 6)));
            const size_t c = l.find('C', p);
            if (c != std::string::npos) {
                size_t q = c + 1;
                double d = 0;
                if (!read_decimal(l, q, d) || d < 0) fail(name, line_no, "bad tool diameter '" + l + "'");
                tools[t] = metric ? d / 25.4 : d;
            }
            if (t != 0) tool = t;
            saw_data = true;
            continue;
        }
        if (l == "M15") {
            route_down = true;
            continue;
        }
        if (l == "M16" || l == "M17") {
            route_down = false;
            continue;
        }
        saw_data = true;
        const size_t g85 = l.find("G85");
        if (g85 != std::string::npos) {
            double x0 = x, y0 = y;
            xy(l.substr(0, g85), x0, y0);
            double x1 = x0, y1 = y0;
            xy(l.substr(g85 + 3), x1, y1);
            Object o;
            add_capsule(o.items, {x0, y0}, {x1, y1}, diameter());
            add(std::move(o));
            x = x1, y = y1;
            continue;
        }
        if (l.rfind("G00", 0) == 0 || l.rfind("G0X", 0) == 0 || l.rfind("G0Y", 0) == 0) {
            mode = 1;
            xy(l.substr(l[2] == '0' ? 3 : 2), x, y);
            continue;
        }
        if (l.rfind("G01", 0) == 0 || l.rfind("G1X", 0) == 0 || l.rfind("G1Y", 0) == 0) mode = 2, l = l.substr(l[2] == '1' ? 3 : 2);
        if ((l[0] == 'X' || l[0] == 'Y')) {
            double nx = x, ny = y;
            xy(l, nx, ny);
            Object o;
            if (mode == 2 && route_down) add_capsule(o.items, {x, y}, {nx, ny}, diameter());
            else if (mode == 0) o.items.push_back(disc(nx, ny, diameter() / 2, true));
            if (!o.items.empty()) add(std::move(o));
            x = nx, y = ny;
            continue;
        }
        if (l.rfind("G0", 0) == 0 || l.rfind("G", 0) == 0) {
            // Other G codes (arcs of routs, canned cycles) are outside what is drawn.
            continue;
        }
        if (l[0] == 'M') continue;
        fail(name, line_no, "unrecognised drill command '" + l + "'");
    }
    (void)zero_mode_set;
    if (!saw_data) fail(name, line_no, "no drill data");
    return img;
}

}  // namespace gerber
