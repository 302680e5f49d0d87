/*
 * Turns a narrow, line-oriented subset of SVG into polygon rings. check_svg_subset walks the tags
 * and gives a reason to refuse the text; parse_svg does not call it and is lenient itself, passing
 * over lines it cannot use and putting defaults in place of unreadable numbers. For each line,
 * read_path takes stroke width, matrix and path data, transforms the points, and passes them to
 * add_svg_segment and add_svg_cubic, which both extend the last ring of one shared list. parse_svg
 * then adds or subtracts those rings in file order and scales the result at the end.
 */
#include "import/svg_parser.h"
#include "input_file.h"

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <locale.h>
#include <sstream>
#include <vector>

// Parses under a fixed "C" locale, so that "0.5" reads the same when the user's locale writes a
// decimal comma. Text after the number is ignored ("12px" gives 12); without a leading number the
// result is false and `value` keeps what it held.
bool read_leading_double(const char* text, double& value) {
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    char* end = nullptr;
    const double v = strtod_l(text, &end, c_locale);
    if (end == text) return false;
    value = v;
    return true;
}

// The first character after an optional byte-order mark and blanks must be '<'; the svg tag itself
// may come later, after an XML declaration or a comment.
bool looks_like_svg(const std::string& text) {
    size_t i = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;  // UTF-8 byte-order mark
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    return i < text.size() && text[i] == '<' && text.find("<svg", i) != std::string::npos;
}

namespace {

// A number token of path data, a stroke width or a matrix value: finite, or the reason why not.
std::string finite_number(const std::string& token) {
    double v = 0.0;
    if (!read_leading_double(token.c_str(), v)) return "'" + input_excerpt(token) + "' is not a number";
    // strtod also accepts "inf" and "nan", and turns an overflowing "1e999" into infinity, so a
    // successful parse is not enough.
    if (!std::isfinite(v)) return "'" + input_excerpt(token) + "' is not a finite number";
    return {};
}

// Returns the first reason to refuse one path tag, or an empty string. The style attribute has to
// come first because read_path searches for that exact opening.
std::string check_path(const std::string& tag) {
    if (tag.rfind("<path style=\"", 0) != 0 || tag.find("d=\"") == std::string::npos)
        return "unsupported SVG: <path> other than <path style=\"...\" d=\"...\">";
    const size_t sw = tag.find("stroke-width:");
    if (sw != std::string::npos) {
        const size_t semi = tag.find(';', sw);
        if (semi == std::string::npos) return "no end to stroke-width";
        const std::string why = finite_number(tag.substr(sw + 13, semi - sw - 13));
        if (!why.empty()) return "stroke-width " + why;
    }
    const size_t t_at = tag.find("transform=");
    if (t_at != std::string::npos) {
        const size_t open = tag.find("matrix(", t_at), close = tag.find(')', t_at);
        // The 11 characters are "transform=" and its opening quote, so matrix( must follow
        // directly; read_path looks for the same sequence.
        if (open != t_at + 11 || close == std::string::npos) return "unsupported SVG: transform other than matrix(...)";
        std::string inner = tag.substr(open + 7, close - open - 7);
        std::replace(inner.begin(), inner.end(), ',', ' ');
        std::istringstream in(inner);
        for (std::string tok; in >> tok;) {
            const std::string why = finite_number(tok);
            if (!why.empty()) return "transform " + why;
        }
    }
    const size_t d = tag.find("d=\"") + 3, end = tag.find('"', d);
    if (end == std::string::npos) return "path data without its closing quote";
    std::istringstream in(tag.substr(d, end - d));
    std::vector<std::string> tokens;
    for (std::string tok; in >> tok;) tokens.push_back(tok);
    for (size_t i = 0; i < tokens.size(); ++i) {
        const char c = tokens[i][0];
        // 99 marks a token that is no known command. Lower-case (relative) commands end up there
        // too.
        const size_t operands = c == 'M' || c == 'L' ? 2 : c == 'C' ? 6 : c == 'Z' ? 0 : 99;
        if (operands == 99 || tokens[i].size() != 1)
            return "unsupported SVG: path command '" + tokens[i] + "' (only M, L, C and Z with blank-separated numbers)";
        // The last operand sits at i + operands and must exist: "L 1" has two tokens, and 0 + 2 >=
        // 2 refuses it, while "L 1 2" has three and passes.
        if (operands > 0 && i + operands >= tokens.size())
            return std::string("path command ") + c + " lacks its numbers";
        for (size_t k = 1; k <= operands; ++k) {
            const std::string why = finite_number(tokens[i + k]);
            if (!why.empty()) return "path data: " + why;
        }
        // Together with the loop's own step this lands on the next command. Coordinates repeated
        // without a letter, as in "L 1 2 3 4", are therefore refused at "3".
        i += operands;
    }
    return {};
}

}  // namespace

// On refusal `line` holds the 1-based line the scan had reached, for use in a message. The scan
// goes on character by character inside accepted tags, so line breaks within them are counted as
// well.
std::string check_svg_subset(const std::string& text, int& line) {
    line = 1;
    bool any_path = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') ++line;
        if (text[i] != '<') continue;
        if (text.compare(i, 4, "<!--") == 0) {  // comments may span lines
            const size_t end = text.find("-->", i + 4);
            const size_t stop = end == std::string::npos ? text.size() : end + 3;
            line += static_cast<int>(std::count(text.begin() + static_cast<std::ptrdiff_t>(i),
                                                text.begin() + static_cast<std::ptrdiff_t>(stop), '\n'));
            // The loop's increment then resumes just past the comment, whose line breaks were
            // added above. An unclosed comment runs to the end of the text.
            i = stop - 1;
            continue;
        }
        size_t e = i + 1;
        // A slash ends the name except directly after '<', so a closing tag keeps its slash ("/g")
        // while a self-closing one yields plain "g".
        while (e < text.size() && !std::isspace(static_cast<unsigned char>(text[e])) && text[e] != '>' &&
               !(text[e] == '/' && e > i + 1))
            ++e;
        const std::string name = text.substr(i + 1, e - i - 1);
        const size_t close = text.find('>', i);
        const std::string tag = text.substr(i, close == std::string::npos ? std::string::npos : close - i + 1);
        // parse_svg works on single lines and would not see such a path as a whole.
        if (tag.find('\n') != std::string::npos && name == "path") return "unsupported SVG: <path> over several lines";
        static const char* allowed[] = {"?xml", "!DOCTYPE", "svg", "/svg", "g", "/g", "path", "/path",
                                        "title", "/title", "desc", "/desc"};
        if (std::find_if(std::begin(allowed), std::end(allowed), [&](const char* a) { return name == a; }) ==
            std::end(allowed))
            return "unsupported SVG: <" + name + ">";
        // The reader applies only the matrix on the path itself; one inherited from an enclosing
        // element would be lost and the drawing misplaced.
        if ((name == "g" || name == "svg") && tag.find("transform=") != std::string::npos)
            return "unsupported SVG: transform on <" + name + ">";
        if (name == "path") {
            const std::string why = check_path(tag);
            if (!why.empty()) return why;
            any_path = true;
        }
    }
    if (!any_path) return "no path in the SVG drawing";
    return {};
}

// The six values are in SVG's column order: matrix(2,0,0,2,10,5) takes (1,1) to (12,7).
V3d apply_svg_transform(double x, double y, const Svg_matrix& m) {
    return {m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5], 0.0};
}

// Without a positive width the segment continues the outline in the last ring. With one it becomes
// a six-cornered ring of its own, so a stroked path yields one ring per segment.
void add_svg_segment(Polygon_list& rings, const V3d& a, const V3d& b, double width) {
    if (rings.empty()) rings.emplace_back();  // a drawing command before any "M" opens a ring
    if (width <= 0.0) {
        auto& ring = rings.back();
        if (ring.empty()) {
            ring.push_back(a);
        } else {
            // Only after a "Z" followed by a drawing command does a segment start away from the
            // ring's last point; its start point is then kept as well.
            const V3d& last = ring.back();
            if (a.x != last.x && a.y != last.y) ring.push_back(a);
        }
        ring.push_back(b);
        return;
    }
    const V3d d = b - a;
    const double len = V3d::length(d);
    V3d u{0.0, 0.0, 0.0}, n{1.0, 0.0, 0.0};
    // A zero-length segment has no direction; the preset vectors stand and the division by zero is
    // avoided.
    if (len != 0.0) {
        u = d * (1.0 / len);
        n = V3d(u.y, -u.x, 0.0);
    }
    const double h = width / 2.0;
    // Both ends are pointed and reach half the width beyond the segment. From (0,0) to (10,0) at
    // width 2 the corners are (-1,0), (0,-1), (10,-1), (11,0), (10,1) and (0,1).
    std::vector<V3d> ring{a - u * h, a + n * h, b + n * h, b + u * h, b - n * h, a - n * h};
    // The empty ring that an "M" has just opened is filled first; a new one is added only when the
    // last is in use.
    if (!rings.back().empty()) rings.emplace_back();
    rings.back() = std::move(ring);
}

// Approximates the Bezier curve by 20 chords at equal parameter steps. Each chord starts at
// exactly the value where the previous one ended, so an outline gets no doubled points.
void add_svg_cubic(Polygon_list& rings, const V3d& p0, const V3d& p1, const V3d& p2, const V3d& p3, double width) {
    auto at = [&](double t) {
        const double s = 1.0 - t;
        return p0 * (s * s * s) + p1 * (3.0 * s * s * t) + p2 * (3.0 * s * t * t) + p3 * (t * t * t);
    };
    for (int i = 0; i < 20; ++i) add_svg_segment(rings, at(i / 20.0), at((i + 1) / 20.0), width);
}

namespace {

// Twice the enclosed area with a sign: positive when the ring runs clockwise with y pointing up.
// The square (0,0), (1,0), (1,1), (0,1) gives -2.
double orientation_sum(const std::vector<V3d>& ring) {
    double s = 0.0;
    for (size_t i = 0; i < ring.size(); ++i) {
        const V3d& p = ring[i];
        const V3d& q = ring[(i + 1) % ring.size()];
        s += (q.x - p.x) * (q.y + p.y);
    }
    return s;
}

double number_or(const std::string& text, double fallback) {
    double v = 0.0;
    return read_leading_double(text.c_str(), v) ? v : fallback;
}

// One path line into rings (in SVG units). False when the line is to be skipped.
bool read_path(const std::string& line, Polygon_list& rings) {
    const std::string style_key = "<path style=\"";
    const std::string d_key = "d=\"";
    const size_t style_at = line.find(style_key);
    const size_t d_at = line.find(d_key);
    if (style_at == std::string::npos || d_at == std::string::npos) return false;
    const size_t data_begin = d_at + d_key.size();
    const size_t data_end = line.find('"', data_begin);
    if (data_end == std::string::npos) return false;

    // Negative means no stroke: the width stays at or below zero after scaling, and
    // add_svg_segment builds outlines.
    double stroke = -1.0;
    const size_t sw = line.find("stroke-width:");
    if (sw != std::string::npos) {
        const size_t value_at = sw + 13;
        const size_t semi = line.find(';', value_at);
        if (semi == std::string::npos) {
            std::cout << "Error in svg, no end to stroke-width" << std::endl;
            return false;
        }
        stroke = number_or(line.substr(value_at, semi - value_at), -1.0);
    }

    // Starts as the identity, which serves paths without a transform; values missing at the end of
    // a shorter list keep their identity entries.
    Svg_matrix m{1.0, 0.0, 0.0, 1.0, 0.0, 0.0};
    const std::string t_key = "transform=\"matrix(";
    const size_t t_at = line.find(t_key);
    if (t_at != std::string::npos) {
        const size_t begin = t_at + t_key.size();
        const size_t close = line.find(')', begin);
        const std::string inner = line.substr(begin, close == std::string::npos ? std::string::npos : close - begin);
        size_t k = 0, start = 0;
        // Values past the sixth are ignored; the matrix holds six.
        while (k < 6) {
            const size_t comma = inner.find(',', start);
            m[k++] = number_or(inner.substr(start, comma == std::string::npos ? std::string::npos : comma - start), 0.0);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    const double scale_x = std::sqrt(m[0] * m[0] + m[1] * m[1]);
    const double scale_y = std::sqrt(m[2] * m[2] + m[3] * m[3]);
    if (!(scale_x == scale_y))
        std::cout << "strange scale in svg: scale_x: " << scale_x << " scale_y: " << scale_y << std::endl;
    // Points are transformed before segments are built, so the width needs the same scale: 5 under
    // matrix(0.1,0,0,0.1,0,0) becomes 0.5. With unequal scales the x scale is used after the
    // message.
    const double w = stroke * scale_x;

    std::vector<std::string> tokens;
    std::vector<double> values;
    {
        std::istringstream in(line.substr(data_begin, data_end - data_begin));
        std::string tok;
        while (in >> tok) {
            tokens.push_back(tok);
            // Kept parallel to `tokens`, so that the operands of the command at i are values[i +
            // 1] onwards; command letters just hold 0.
            values.push_back(number_or(tok, 0.0));
        }
    }
    // Missing operands of a command at the end of the data are skipped like unknown tokens.
    auto unknown = [](char c) { std::cout << "Unknown identifier in svg parser \"" << c << "\"" << std::endl; };
    V3d current;
    bool have_ring = false;  // "L"/"C" before the first "M" have nothing to add to
    for (size_t i = 0; i < tokens.size(); ++i) {
        const char c = tokens[i][0];
        if (c == 'M' && i + 2 < tokens.size()) {
            current = apply_svg_transform(values[i + 1], values[i + 2], m);
            rings.emplace_back();
            have_ring = true;
            i += 2;
        } else if (c == 'L' && have_ring && i + 2 < tokens.size()) {
            const V3d end = apply_svg_transform(values[i + 1], values[i + 2], m);
            add_svg_segment(rings, current, end, w);
            current = end;
            i += 2;
        } else if (c == 'C' && have_ring && i + 6 < tokens.size()) {
            // Transforming the control points suffices, because an affine map of a Bezier curve is
            // the curve of the mapped points.
            const V3d p1 = apply_svg_transform(values[i + 1], values[i + 2], m);
            const V3d p2 = apply_svg_transform(values[i + 3], values[i + 4], m);
            const V3d p3 = apply_svg_transform(values[i + 5], values[i + 6], m);
            add_svg_cubic(rings, current, p1, p2, p3, w);
            current = p3;
            i += 6;
        } else if (c == 'Z') {
            if (!rings.empty() && !rings.back().empty()) rings.back().push_back(rings.back().front());
        } else {
            unknown(c);
        }
    }
    // An "M" that no drawing command follows leaves an empty ring, which is dropped here.
    Polygon_list kept;
    for (auto& r : rings)
        if (!r.empty()) kept.push_back(std::move(r));
    // Gives the rings one common direction, counter-clockwise with y up, however the path was
    // drawn.
    for (auto& r : kept)
        if (orientation_sum(r) > 0.0) std::reverse(r.begin(), r.end());
    rings = std::move(kept);
    return true;
}

}  // namespace

Polygon_list parse_svg(const std::string& text) {
    Polygon_list out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        const std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        Polygon_list rings;
        if (!read_path(line, rings)) continue;
        // A fully transparent fill cuts its shape out of what earlier lines drew. Line order
        // therefore matters: paths that come later are not cut by it.
        if (line.find("fill-opacity:0;") != std::string::npos) {
            if (!rings.empty() && !out.empty()) out = subtract_polygons(out, rings);
        } else {
            for (auto& r : rings) out.push_back(std::move(r));
        }
    }
    // Scaling comes last, so the subtraction above works in SVG units; 72 of them become 1, and a
    // coordinate of 36 becomes 0.5.
    const double k = 1.0 / 72.0;
    for (auto& r : out)
        for (auto& p : r) p = V3d(p.x * k, p.y * k, p.z * k);
    return out;
}
