#include "import/excellon_program.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

#include "import/drill_format.h"
#include "import/drill_rewrite.h"
#include "input_file.h"

namespace {

std::string upper_trim(const std::string& line) {
    std::string r;
    for (char c : line)
        if (!std::isspace(static_cast<unsigned char>(c))) r.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return r;
}

// The G code at l[g] ("G05", "G5", "G90"), as written.
std::string g_code_at(const std::string& l, size_t g) {
    size_t e = g + 1;
    while (e < l.size() && std::isdigit(static_cast<unsigned char>(l[e]))) ++e;
    return l.substr(g, e - g);
}

bool is_drill_mode_code(const std::string& g) { return g == "G05" || g == "G5" || g == "G81"; }

// A line of feed and spindle-speed words alone ("F1", "S55", "F197S55"): Allegro's route files
// set the feed rate so. They move nothing.
bool is_feed_or_speed(const std::string& l) {
    if (l.empty()) return false;
    for (size_t p = 0; p < l.size();) {
        if (l[p] != 'F' && l[p] != 'S') return false;
        const size_t digits = ++p;
        while (p < l.size() && (std::isdigit(static_cast<unsigned char>(l[p])) || l[p] == '.')) ++p;
        if (p == digits) return false;
    }
    return true;
}

}  // namespace

bool read_plain_decimal(const std::string& s, size_t& pos, double& v) {
    size_t p = pos;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
    bool digits = false;
    while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) ++p, digits = true;
    if (p < s.size() && s[p] == '.') {
        ++p;
        while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) ++p, digits = true;
    }
    if (!digits) return false;
    std::istringstream in(s.substr(pos, p - pos));
    in.imbue(std::locale::classic());
    in >> v;
    if (in.fail() || !std::isfinite(v)) return false;
    pos = p;
    return true;
}

bool looks_like_excellon_text(const std::string& text) {
    if (text.find("%FS") != std::string::npos || text.find("%MO") != std::string::npos) return false;
    if (text.find("M48") != std::string::npos) return true;
    return text.find('*') == std::string::npos && (text.find("\nT") != std::string::npos || text.rfind("T", 0) == 0);
}

bool excellon_program_of(const std::string& text, std::string& program) {
    // Allegro's drill programs without tool codes (TOOL-SELECT NO: sizes only in ";Holesize"
    // comments, tool changes by M00) are read with the header and tool selections their
    // comments describe.
    if (text.find("M48") == std::string::npos && text.find("%FS") == std::string::npos && is_headerless_drill_text(text)) {
        program = rewrite_headerless_drill_text(text);
        return true;
    }
    if (!looks_like_excellon_text(text)) return false;
    program = text;
    return true;
}

void read_excellon_program(const std::string& text, const std::string& name, const Drill_settings& drill,
                           Excellon_sink& sink) {
    // Unit, zero mode and digit counts as the program states them (see Drill_header_format).
    Drill_header_format stated;
    std::map<int, double> tools;          // diameters, inches
    std::map<int, double> comment_tools;  // sizes that stand only in ";T01 Holesize ..." comments
    std::map<int, bool> comment_unplated;  // the plating those comments give the tools they name
    std::vector<std::pair<double, bool>> comment_order;  // size and plating of each comment, in order
    size_t defined = 0;  // tools defined so far
    // Tools of unplated holes: defined after Altium's ";TYPE=NON_PLATED" or named so in a
    // Holesize comment. Their holes join no copper.
    std::map<int, bool> unplated;
    bool unplated_section = false;
    // The X2 aperture attribute in force (KiCad writes "; #@! TA.AperFunction,NonPlated,NPTH,..."
    // before a tool of a MixedPlating file): it types the tools defined under it, until deleted.
    enum class Attribute { none, plated, non_plated } attribute = Attribute::none;
    // A file whose X2 function is "NonPlated" (KiCad's NPTH file) holds unplated holes only.
    bool file_unplated = false;
    // Fritzing's "; NON-PLATED HOLES START AT T1" / "; THROUGH (PLATED) HOLES START AT T100":
    // a tool is of the kind whose range starts last at or below its number.
    std::map<int, bool> unplated_from;
    // Sizes the Holesize comments call plated and unplated: a tool table written for them
    // (the rewriting of a headerless program numbers its own tools) finds its kind by size.
    std::vector<double> plated_sizes, unplated_sizes;
    auto has_size = [](const std::vector<double>& sizes, double d) {
        return std::any_of(sizes.begin(), sizes.end(), [d](double s) { return std::fabs(s - d) < 1e-6; });
    };
    int tool = -1;
    double x = 0, y = 0;
    // The router's tool: lowered by M15, lifted by M16/M17. A program that never says cuts
    // along its G01/G02/G03 routes (G00 only moves).
    int tool_z = -1;  // -1 not said, 0 up, 1 down
    bool routed = false;
    int mode = 0;  // 0 drill, 1 rout move G00, 2 rout linear G01, 3/4 rout arc G02/G03
    std::istringstream in(text);
    std::string raw;
    int line_no = 0;

    auto fail = [&](const std::string& reason) -> void {
        throw Excellon_error(name + ":" + std::to_string(line_no) + ": " + reason);
    };
    auto metric = [&] { return !stated.in_inches; };
    auto format = [&]() { return drill.use_format ? drill : stated.settings(); };
    auto coord = [&](const std::string& t, double& out) {
        if (t.find('.') != std::string::npos) {
            size_t p = 0;
            double v = 0;
            if (!read_plain_decimal(t, p, v) || p != t.size()) fail("bad coordinate " + input_excerpt(t));
            out = metric() ? v / 25.4 : v;
            return;
        }
        std::string d = t;
        if (!d.empty() && d[0] == '+') d.erase(0, 1);
        if (d.empty() || d == "-") fail("bad coordinate " + input_excerpt(t));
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
            if (!std::isdigit(static_cast<unsigned char>(d[k]))) fail("bad coordinate " + input_excerpt(t));
        if (!parse_drill_coordinate(d, f, out)) fail("bad coordinate " + input_excerpt(t));
    };
    // The words of a text such as "X1.0Y2.0A0.5": X and Y update the position (missing ones
    // keep it), I, J and A (arc centre offsets, radius) are given back when present.
    struct Words {
        bool any = false, has_ij = false, has_a = false;
        double i = 0, j = 0, a = 0;
    };
    auto xy = [&](const std::string& t, double& px, double& py) {
        Words w;
        size_t p = 0;
        while (p < t.size()) {
            const char k = t[p++];
            size_t q = p;
            while (q < t.size() && (std::isdigit(static_cast<unsigned char>(t[q])) || t[q] == '.' || t[q] == '-' || t[q] == '+')) ++q;
            const std::string num = t.substr(p, q - p);
            p = q;
            if (k == 'X') coord(num, px), w.any = true;
            else if (k == 'Y') coord(num, py), w.any = true;
            else if (k == 'I') coord(num, w.i), w.has_ij = true;
            else if (k == 'J') coord(num, w.j), w.has_ij = true;
            else if (k == 'A') coord(num, w.a), w.has_a = true;
            else if (k == 'G' || k == 'M' || k == 'F' || k == 'S') continue;
            else fail("unrecognised drill command '" + input_excerpt(t) + "'");
        }
        return w;
    };
    auto diameter = [&]() -> double {
        if (auto it = tools.find(tool); it != tools.end()) return it->second;
        if (auto it = comment_tools.find(tool); it != comment_tools.end()) return it->second;
        fail("undefined tool T" + std::to_string(tool));
        return 0.0;
    };
    auto current_tool = [&]() -> Excellon_tool {
        const auto u = unplated.find(tool);
        bool plated = u == unplated.end() || !u->second;
        if (auto r = unplated_from.upper_bound(tool); plated && r != unplated_from.begin()) plated = !std::prev(r)->second;
        if (file_unplated ||
            std::find(drill.unplated_tools.begin(), drill.unplated_tools.end(), tool) != drill.unplated_tools.end())
            plated = false;
        return {diameter(), plated, tool};
    };
    // The plating comments of X2 attributes and of Fritzing's tool ranges.
    auto plating_comment = [&](const std::string& c) {
        if (c.find("TF.FILEFUNCTION,NONPLATED") != std::string::npos) file_unplated = true;
        if (c.find("TA.APERFUNCTION,") != std::string::npos) {
            const bool non = c.find(",NONPLATED") != std::string::npos || c.find(",NPTH") != std::string::npos;
            const bool plated = c.find(",PLATED") != std::string::npos || c.find(",PTH") != std::string::npos;
            attribute = non ? Attribute::non_plated : plated ? Attribute::plated : Attribute::none;
        } else if (c.rfind("#@!TD", 0) == 0) {
            attribute = Attribute::none;
        }
        const size_t at = c.find("HOLESSTARTATT");  // spaces are gone
        if (at == std::string::npos) return;
        const int first = std::atoi(c.c_str() + at + 13);
        if (first <= 0) return;
        const std::string kind = c.substr(0, at);
        unplated_from[first] = kind.find("NON-PLATED") != std::string::npos || kind.find("NON_PLATED") != std::string::npos ||
                               kind.find("NONPLATED") != std::string::npos || kind.find("UNPLATED") != std::string::npos;
    };
    // Allegro writes no tool table: ";T01 Holesize 1. = 8.000000 Tolerance = ... PLATED MILS".
    auto holesize_comment = [&](const std::string& comment) {
        const std::string c = upper_trim(comment);
        const size_t h = c.find("HOLESIZE");
        if (h == std::string::npos) return;
        int number = 0;
        if (c[0] == 'T' && h > 1) number = std::atoi(c.c_str() + 1);
        else number = std::atoi(c.c_str() + h + 8);  // "Holesize 3." is tool 3
        const size_t eq = c.find('=', h);
        size_t q = eq == std::string::npos ? c.size() : eq + 1;
        double size = 0;
        if (number <= 0 || !read_plain_decimal(c, q, size) || !(size > 0)) return;
        const std::string unit = c.substr(q);
        if (unit.find("MILS") != std::string::npos) size /= 1000.0;
        else if (unit.find("MM") != std::string::npos) size /= 25.4;
        else if (unit.find("INCH") == std::string::npos && metric()) size /= 25.4;
        comment_tools[number] = size;
        unplated[number] = c.find("NON_PLATED") != std::string::npos || c.find("NONPLATED") != std::string::npos;
        // Only ";T12 Holesize 12." names the tool's own code; the tools of a program without
        // codes are numbered apart from their comments.
        if (c[0] == 'T' && h > 1 && c.find("PLATED") != std::string::npos) comment_unplated[number] = unplated[number];
        comment_order.emplace_back(size, unplated[number]);
        (unplated[number] ? unplated_sizes : plated_sizes).push_back(size);
    };
    auto route_arc = [&](const std::string& t, bool ccw) {
        double nx = x, ny = y;
        const Words w = xy(t, nx, ny);
        if (tool_z == 0) {
            x = nx, y = ny;
            return;
        }
        Excellon_point c;
        if (w.has_ij) {
            c = {x + w.i, y + w.j};
        } else if (w.has_a && w.a > 0) {
            // Radius form: the centre lies on the chord's bisector, on the side that makes the
            // shorter arc in the direction of travel.
            const double dx = nx - x, dy = ny - y, chord = std::hypot(dx, dy);
            if (!(chord > 0) || chord > 2 * w.a * (1 + 1e-9)) fail("arc radius shorter than half its chord");
            const double h = std::sqrt(std::max(0.0, w.a * w.a - chord * chord / 4));
            const double side = ccw ? 1.0 : -1.0;
            c = {(x + nx) / 2 - side * dy / chord * h, (y + ny) / 2 + side * dx / chord * h};
        } else {
            fail("routed arc without centre or radius");
        }
        const double r = std::hypot(x - c.x, y - c.y);
        const double a0 = std::atan2(y - c.y, x - c.x), a1 = std::atan2(ny - c.y, nx - c.x);
        double sweep = ccw ? a1 - a0 : a0 - a1;
        while (sweep <= 0) sweep += 2 * 3.14159265358979323846;
        sink.arc(c, r, a0, ccw ? sweep : -sweep, current_tool(), line_no);
        x = nx, y = ny;
    };
    // Said once: the statement is ignored, and the program read in the format it is given or
    // the conventional one of its unit.
    bool impossible_told = false;
    auto warn_impossible_format = [&] {
        if (impossible_told || stated.impossible.empty()) return;
        impossible_told = true;
        sink.warning(name + ":" + std::to_string(line_no) + ": warning: the number format '" + stated.impossible +
                     "' is impossible and ignored: the detected format is used");
    };
    bool saw_data = false, ended = false, in_body = true;
    while (std::getline(in, raw) && !ended) {
        ++line_no;
        const size_t semi = raw.find(';');
        std::string l = upper_trim(semi == std::string::npos ? raw : raw.substr(0, semi));
        if (semi != std::string::npos) {
            const std::string comment = raw.substr(semi + 1);
            read_drill_format_line(std::string(), comment, stated);
            holesize_comment(comment);
            const std::string c = upper_trim(comment);
            if (c.rfind("TYPE=NON_PLATED", 0) == 0) unplated_section = true;
            else if (c.rfind("TYPE=PLATED", 0) == 0) unplated_section = false;
            plating_comment(c);
        }
        warn_impossible_format();
        if (l.empty()) continue;
        if (is_drill_mode_code(l)) {
            mode = 0;
            continue;
        }
        // The header ends at "%" or "M95"; a program without "M48" is all body.
        if (l == "M48") in_body = false;
        else if (l == "%" || l == "M95") in_body = true;
        if (l == "M48" || l == "%" || l == "M95" || l == "G90" || l == "M47" ||
            l.rfind("FMAT", 0) == 0 || l.rfind("VER", 0) == 0 || l.rfind("ATC", 0) == 0 ||
            l.rfind("DETECT", 0) == 0 || l == "G93" || l.rfind("G93X", 0) == 0 || l.rfind("OSTOP", 0) == 0 || l == "R,T" ||
            l == "G40" || l == "G41" || l == "G42" || l.rfind("TCST", 0) == 0 || is_feed_or_speed(l)) {
            saw_data = true;
            continue;
        }
        // Incremental coordinates would put every hole after the first in the wrong place.
        if (l.rfind("ICI", 0) == 0 && l != "ICI,OFF") fail("incremental coordinates (ICI) are not read");
        if (l == "G91") fail("incremental coordinates (G91) are not read");
        if (l == "ICI,OFF") continue;
        if (l == "M30" || l == "M00" || l == "M02") {
            ended = l == "M30";
            continue;
        }
        // A pattern (M25 ... M01) repeated by M02X..Y.. lines: refused rather than drawn once.
        if (l == "M25" || (l.rfind("M02", 0) == 0 && l.size() > 3)) fail("pattern repeats (M25/M01/M02) are not read");
        if (read_drill_format_line(l, std::string(), stated)) {
            warn_impossible_format();
            saw_data = true;
            continue;
        }
        if (l[0] == 'T') {
            size_t p = 1;
            while (p < l.size() && std::isdigit(static_cast<unsigned char>(l[p]))) ++p;
            if (p == 1) fail("bad tool '" + input_excerpt(l) + "'");
            const int t = std::stoi(l.substr(1, std::min<size_t>(p - 1, 6)));
            const size_t c = l.find('C', p);
            // The body may name a tool with its size again when it selects it (PADS writes
            // "T1C.01181F095S3"): the tool keeps the size and plating of its definition, which
            // the ";TYPE=" section in force at the end of the header would otherwise replace.
            const bool restated = in_body && tools.count(t) != 0;
            if (c != std::string::npos && !restated) {
                size_t q = c + 1;
                double d = 0;
                if (!read_plain_decimal(l, q, d) || d < 0) fail("bad tool diameter '" + input_excerpt(l) + "'");
                tools[t] = metric() ? d / 25.4 : d;
                // A tool its own Holesize comment names keeps that plating: Allegro gives a plated
                // and an unplated tool the same size (40 mil PTH T06, 40 mil NPTH T12). A tool no
                // comment names (the table written for a program without one) takes the plating
                // of its size, or where both kinds have that size, of the comment in its place.
                const auto own = comment_unplated.find(t);
                const double size = tools[t];
                bool by_size = has_size(unplated_sizes, size) && !has_size(plated_sizes, size);
                if (has_size(unplated_sizes, size) && has_size(plated_sizes, size) && defined < comment_order.size() &&
                    std::fabs(comment_order[defined].first - size) < 1e-6)
                    by_size = comment_order[defined].second;
                unplated[t] = attribute != Attribute::none ? attribute == Attribute::non_plated
                              : own != comment_unplated.end() ? own->second || unplated_section
                                                              : unplated_section || by_size;
                ++defined;
            }
            // A tool change lifts the router's tool.
            if (t != 0) tool = t, sink.lift(line_no);
            saw_data = true;
            continue;
        }
        if (l == "M15") {
            tool_z = 1;
            routed = true;
            continue;
        }
        if (l == "M16" || l == "M17") {
            tool_z = 0;
            sink.lift(line_no);
            continue;
        }
        saw_data = true;
        // "R05X0.1": the last hit repeated 5 times, each moved on by the offset.
        if (l[0] == 'R') {
            size_t p = 1;
            while (p < l.size() && std::isdigit(static_cast<unsigned char>(l[p]))) ++p;
            const long n = p > 1 && p - 1 <= 6 ? std::stol(l.substr(1, p - 1)) : -1;
            if (n < 0 || mode != 0) fail("bad repeat '" + input_excerpt(l) + "'");
            double dx = 0, dy = 0;
            xy(l.substr(p), dx, dy);
            sink.repeat(n, line_no);
            const Excellon_tool d = n > 0 ? current_tool() : Excellon_tool{};
            for (long k = 0; k < n; ++k) {
                x += dx, y += dy;
                sink.hole({x, y}, d, line_no, true);
            }
            continue;
        }
        const size_t g85 = l.find("G85");
        if (g85 != std::string::npos) {
            double x0 = x, y0 = y;
            xy(l.substr(0, g85), x0, y0);
            double x1 = x0, y1 = y0;
            xy(l.substr(g85 + 3), x1, y1);
            sink.slot({x0, y0}, {x1, y1}, current_tool(), line_no);
            x = x1, y = y1;
            continue;
        }
        if (l.rfind("G00", 0) == 0 || l.rfind("G0X", 0) == 0 || l.rfind("G0Y", 0) == 0) {
            mode = 1;
            routed = true;
            sink.lift(line_no);
            xy(l.substr(l[2] == '0' ? 3 : 2), x, y);
            continue;
        }
        if (l.rfind("G01", 0) == 0 || l.rfind("G1X", 0) == 0 || l.rfind("G1Y", 0) == 0) mode = 2, l = l.substr(l[2] == '1' ? 3 : 2);
        else if (l.rfind("G02", 0) == 0 || l.rfind("G03", 0) == 0) mode = l[2] == '2' ? 3 : 4, l = l.substr(3);
        if (l.empty()) continue;
        if (l[0] == 'X' || l[0] == 'Y') {
            // Codes after the coordinates: absolute mode (G90) changes nothing and drill mode
            // (G05, G81) makes the line a hit; a canned cycle (X..Y..G84X.. a circle, X..Y..G87..
            // a routed slot) would otherwise be one hole at its own X/Y.
            for (size_t g = l.find('G'); g != std::string::npos; g = l.find('G', g + 1)) {
                const std::string code = g_code_at(l, g);
                if (code == "G91") fail("incremental coordinates (G91) are not read");
                if (is_drill_mode_code(code)) mode = 0;
                else if (code != "G90") fail("canned cycle " + code + " is not read");
            }
            if (mode == 3 || mode == 4) {
                route_arc(l, mode == 4);
                continue;
            }
            double nx = x, ny = y;
            xy(l, nx, ny);
            if (mode == 2 && tool_z != 0) sink.route({x, y}, {nx, ny}, current_tool(), line_no);
            else if (mode == 0) sink.hole({nx, ny}, current_tool(), line_no, false);
            x = nx, y = ny;
            continue;
        }
        if (l[0] == 'G') {
            // Canned cycles of routing machines (circles, slots, text) would be lost unseen.
            fail(std::string(routed ? "routed file: not a drill file (" : "drill command not read (") + l.substr(0, 3) + ")");
        }
        // Canned text: the characters it would drill are not drawn, so the file is not read.
        if (l.rfind("M97", 0) == 0 || l.rfind("M98", 0) == 0) fail("canned text (" + l.substr(0, 3) + ") is not read");
        if (l[0] == 'M') continue;
        fail("unrecognised drill command '" + input_excerpt(l) + "'");
    }
    if (!saw_data) fail("no drill data");
}
