/*
 * Scans a folder tree for files with a given extension and turns a pattern definition file into
 * polygons. The scan fills a tree of Pattern_Folder nodes by calling itself for each sub-folder.
 * Reading is separate: the definition is reduced to its meaningful lines, parse_definition turns
 * these into a Definition, and only then is the DXF drawing it names opened, measured and
 * converted. Each stage stops at its first failure with a message in `error`, so later stages can
 * rely on complete values.
 */
#include "pattern_files.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "debug_output.h"
#include "gdal_interface/dxf_reader.h"

namespace fs = std::filesystem;

void scan_pattern_folder(Pattern_Folder& node, const std::string& folder, const std::string& extension) {
    std::vector<std::string> dirs, files;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    const std::string suffix = "." + extension;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        // The leading-dot test also drops hidden folders, so nothing below them is visited.
        if (name.empty() || name[0] == '.') continue;
        std::error_code sec;
        // symlink_status describes the link itself, so a link to a folder does not pass the
        // is_directory test below and is never recursed into.
        const fs::file_status link_status = it->symlink_status(sec);
        if (sec) continue;
        if (fs::is_directory(link_status)) {
            dirs.push_back(name);
            continue;
        }
        if (fs::is_symlink(link_status)) {
            // A link to a folder is not followed; a link to a file is read like the file.
            const fs::file_status target = it->status(sec);
            if (sec || fs::is_directory(target)) continue;
        }
        // The match is case-sensitive and needs at least one character before the suffix. For
        // "button.txt" and ".txt", the last 4 of 10 characters are compared, starting at position
        // 6.
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            files.push_back(name);
    }
    // Directory iteration order is unspecified, so sorting is what makes the resulting tree
    // repeatable.
    std::sort(dirs.begin(), dirs.end());
    std::sort(files.begin(), files.end());
    for (const std::string& d : dirs) {
        Pattern_Folder child;
        child.path = folder + d + "/";
        // The child is stored before it is filled. The recursion changes only that child's own
        // vectors, so the reference from back() stays valid throughout the call.
        node.subfolders.push_back(std::move(child));
        node.subfolder_names.push_back(d);
        scan_pattern_folder(node.subfolders.back(), folder + d + "/", extension);
    }
    for (const std::string& f : files) {
        node.file_paths.push_back(folder + f);
        node.file_names.push_back(f);
    }
}

// The comparison is exact: "layers: " with a trailing space is not a keyword. The parser would
// then report it as unknown, or take it as a layer name if it stands inside a layer list.
std::string find_pattern_keyword(const std::string& line) {
    if (line == "filename:" || line == "layers:" || line == "scale_factor:" || line == "is_inches:") return line;
    return {};
}

namespace {

// The optionals keep "not given" apart from a real value, since false is a valid unit setting. For
// the name and the layers, being empty means not given.
struct Definition {
    std::string file_name;
    std::vector<std::string> layers;
    std::optional<double> scale;
    std::optional<bool> inches;
};

// Parses the kept lines (with their line numbers); false with the message on failure.
bool parse_definition(const std::vector<std::pair<std::string, int>>& lines, Definition& def, std::string& error) {
    size_t i = 0;
    // The range check comes first, so asking about an index past the last line simply answers no.
    const auto is_keyword = [&](size_t k) { return k < lines.size() && !find_pattern_keyword(lines[k].first).empty(); };
    while (i < lines.size()) {
        const std::string& key = lines[i].first;
        if (find_pattern_keyword(key).empty()) {
            error = "Unknown keyword \"" + key + "\" on line " + std::to_string(lines[i].second);
            return false;
        }
        if (key == "layers:") {
            // Takes every line up to the next keyword. For "layers:", "0", "1", "scale_factor:"
            // the list gets "0" and "1" and parsing resumes at index 3. A second "layers:" block
            // adds to the same list.
            ++i;
            while (i < lines.size() && !is_keyword(i)) def.layers.push_back(lines[i++].first);
            continue;
        }
        // The three single-value keywords: a missing value or a keyword in its place is passed over.
        if (i + 1 >= lines.size() || is_keyword(i + 1)) {
            // Advancing by one leaves a keyword found in the value's place to be handled on the
            // next pass. With "filename:" directly before "layers:", the layers are still read,
            // and the missing name is reported after the loop.
            ++i;
            continue;
        }
        const std::string& value = lines[i + 1].first;
        if (key == "filename:") {
            def.file_name = value;
        } else if (key == "scale_factor:") {
            double v = 0;
            try {
                v = std::stod(value);
            } catch (const std::exception&) {
                error = "Could not convert scale factor to double";
                return false;
            }
            // std::stod accepts texts such as "inf" and "nan" without throwing, so they have to be
            // rejected here.
            if (!std::isfinite(v)) {
                error = "Could not convert scale factor to double";
                return false;
            }
            def.scale = v;
        } else if (key == "is_inches:") {
            // Another spelling, such as "True", sets nothing; unless a valid is_inches occurs
            // elsewhere, the check after the loop fails.
            if (value == "true") def.inches = true;
            else if (value == "false") def.inches = false;
        }
        i += 2;
    }
    // Completeness is checked only after all lines are consumed, which lets the keywords come in
    // any order.
    if (def.file_name.empty()) {
        error = "Missing filename in pattern definition file";
        return false;
    }
    if (def.layers.empty()) {
        error = "Missing layer name(s) in pattern definition file";
        return false;
    }
    if (!def.inches) {
        error = "Missing is_inches in pattern definition file";
        return false;
    }
    // Without a scale factor the shapes would carry undefined coordinates.
    if (!def.scale) {
        error = "Missing scale_factor in pattern definition file";
        return false;
    }
    return true;
}

}  // namespace

bool read_pattern_definition_file(const std::string& path, Polygon_list& polys, std::string& error) {
    const size_t slash = path.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);

    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "Could not open pattern definition file";
        return false;
    }
    std::vector<std::pair<std::string, int>> kept;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // A file saved with CR LF line ends reads as the same definition.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        debug_out() << line << "\n";
        // The number counts skipped blank and comment lines too, so an error message points to the
        // real line in the file.
        kept.emplace_back(line, number);
    }
    Definition def;
    if (!parse_definition(kept, def, error)) return false;

    const std::string dxf_path = folder + "/" + def.file_name;
    {
        // Opening the drawing here first gives an unopenable file its own message, distinct from
        // the one for a failed bounds read.
        std::ifstream test(dxf_path, std::ios::binary);
        if (!test) {
            error = "Could not open DXF file \n" + dxf_path;
            return false;
        }
    }
    double x_min, x_max, y_min, y_max, z_min, z_max;
    if (!get_dxf_bounds(dxf_path, 300, def.layers, x_min, x_max, y_min, y_max, z_min, z_max, *def.inches, *def.scale)) {
        error = "Could not read DXF file \n" + dxf_path + " \npossibly not a DXF file or wrong layer names?";
        return false;
    }
    // Bounds that are not finite, still hold an extreme DBL_MAX value, or have no width or height
    // are refused before any shapes are fetched.
    const bool finite = std::isfinite(x_min) && std::isfinite(x_max) && std::isfinite(y_min) && std::isfinite(y_max);
    if (!finite || x_min == DBL_MAX || x_max == -DBL_MAX || y_min == DBL_MAX || y_max == -DBL_MAX || x_min == x_max ||
        y_min == y_max) {
        error = "Bad scale in dxf file \n" + def.file_name + "\n, can be due to no polys in selected layer or bad geometry?";
        return false;
    }
    // This is the only write to `polys` and comes after every check, so the earlier error returns
    // cannot disturb the caller's shapes.
    polys = get_dxf_polys(dxf_path, def.layers, *def.scale, *def.inches);
    return true;
}
