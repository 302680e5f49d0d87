#include "import/ipc356.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "cube_overworld.h"
#include "input_file.h"

namespace {

// Leading decimal integer (blanks and a sign allowed) that fits 32 bits.
bool read_int32(const std::string& s, int32_t& v) {
    const char* p = s.c_str();
    char* end = nullptr;
    errno = 0;
    const long long x = std::strtoll(p, &end, 10);
    if (end == p || errno == ERANGE || x < INT32_MIN || x > INT32_MAX) return false;
    v = static_cast<int32_t>(x);
    return true;
}

std::string net_name(const std::string& line) {
    std::string n = line.size() > 3 ? line.substr(3, 14) : std::string();
    while (!n.empty() && n.back() == ' ') n.pop_back();
    return n.empty() ? " " : n;
}

}  // namespace

void split_xy_token(const std::string& token, bool& has_x, int32_t& x, bool& has_y, int32_t& y) {
    std::string xs, ys;
    int which = 0;
    for (char c : token) {
        if (c == 'X' || c == 'x') which = 1;
        else if (c == 'Y' || c == 'y') which = 2;
        else if (which == 1) xs.push_back(c);
        else if (which == 2) ys.push_back(c);
    }
    has_x = !xs.empty() && read_int32(xs, x);
    has_y = !ys.empty() && read_int32(ys, y);
}

void IPC_356_parser::read_parameter(const std::string& line) {
    // Exporters pad records to their 80 columns: the blanks after a parameter mean nothing.
    std::istringstream words(line.substr(1));
    std::vector<std::string> w;
    for (std::string t; words >> t;) w.push_back(t);
    if (w.empty()) return;
    if (w[0] == "UNITS" && w.size() >= 2) {
        const std::string mode = w.size() >= 3 ? w[1] + " " + w[2] : w[1];
        if (mode == "CUST" || mode == "CUST 0" || mode == "ENGLISH") inch_units = true, degree_angles = true;
        else if (mode == "CUST 1" || mode == "SI") inch_units = false, degree_angles = true;
        else if (mode == "CUST 2") inch_units = true, degree_angles = false;
        return;
    }
    // "P  NNAME1     A_NET_NAME_LONGER_THAN_FOURTEEN": records name the net by the key NNAME1;
    // some exporters write "P  NNAMEm0000 ..." and put only "m0000" into the records.
    if (w[0].compare(0, 5, "NNAME") != 0) return;
    std::string key = w[0];
    size_t name_at = 1;
    if (key == "NNAME") {
        if (w.size() < 3) return;
        key = w[1];
        name_at = 2;
    }
    if (w.size() <= name_at) return;
    const size_t from = line.find(w[name_at], line.find(w[name_at - 1]) + w[name_at - 1].size());
    std::string name = line.substr(from);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    net_aliases[key] = name;
    const std::string suffix = key.size() > 5 && key.compare(0, 5, "NNAME") == 0 ? key.substr(5) : "";
    if (!suffix.empty() && suffix.find_first_not_of("0123456789") != std::string::npos) net_aliases[suffix] = name;
}

bool IPC_356_parser::parse_line(const std::string& line, size_t line_number) {
    if (line.empty()) return false;
    if (line[0] == 'P') read_parameter(line);
    // Allegro writes the long net names as comments: "C  NNAMEm0000 UNNAMED_2_CN2P_I277_N1".
    if (line[0] == 'C' && line.find_first_not_of(" \t", 1) != std::string::npos &&
        line.compare(line.find_first_not_of(" \t", 1), 5, "NNAME") == 0)
        read_parameter(line);
    if (line.size() < 3) return false;
    const std::string code = line.substr(0, 3);
    auto inches = [&](int32_t v) { return inch_units ? v * 0.0001 : v * 0.001 / 25.4; };
    auto append = [&](const std::string& name, int32_t x, int32_t y, int32_t layer) {
        net_names.push_back(name);
        x_coords.push_back(inches(x));
        y_coords.push_back(inches(y));
        layer_codes.push_back(layer);
    };
    if (code == "378") {
        if (line.size() < 22) return true;  // too short to hold a layer; nothing to read
        int32_t layer = -1;
        if (!read_int32(line.substr(20, 2), layer) || line.size() == 22) layer = -1;
        if (layer < 0) return true;
        std::istringstream rest(line.substr(22));
        const std::string name = net_name(line);
        for (std::string tok; rest >> tok;) {
            bool hx, hy;
            int32_t x = 0, y = 0;
            split_xy_token(tok, hx, x, hy, y);
            if (hx && hy) append(name, x, y, layer - 1);
        }
        return true;
    }
    if (code == "389") return true;
    if (code != "317" && code != "327" && code != "367") return false;
    if (line.size() <= 18) return true;
    int32_t access = -1;
    bool hx = false, hy = false;
    int32_t x = 0, y = 0;
    size_t x_width = 0;
    // A field of `width` characters (spaces dropped) after position `from`.
    auto read_field = [&](size_t from, size_t width, int32_t& v) -> bool {
        std::string s;
        const size_t end = std::min(line.size(), from + width);
        for (size_t k = from; k < end; ++k)
            if (line[k] != ' ') s.push_back(line[k]);
        return !s.empty() && read_int32(s, v);
    };
    size_t i = 18;
    while (i < line.size() && !(hx && hy)) {
        const char c = line[i];
        if (i < 38) {
            ++i;
            continue;
        }
        if (c == 'A' && i + 2 < line.size()) {
            int32_t a = -1;
            access = read_int32(line.substr(i + 1, 2), a) ? a : -1;
            i += 3;
        } else if (c == 'X' || c == 'x') {
            size_t end = i + 1;
            while (end < line.size() && line[end] != 'Y' && line[end] != 'y') ++end;
            x_width = end - (i + 1);
            hx = read_field(i + 1, x_width, x);
            if (end < line.size()) {
                hy = read_field(end + 1, x_width, y);
                i = end + 1 + x_width;
            } else {
                i = end;
            }
        } else if (c == 'Y' || c == 'y') {
            hy = read_field(i + 1, x_width, y);
            i += 1 + x_width;
        } else {
            ++i;
        }
    }
    if (!(hx && hy) || access < 0) {
        // A test point left out changes which electrodes get names: say so.
        const char* why = !(hx && hy) ? "coordinates missing, unreadable or out of range" : "no access side (A00..)";
        problems.push_back("line " + std::to_string(line_number) + ": " + why + ": " + line);
        return true;
    }
    const std::string name = net_name(line);
    if (access == 0) {
        append(name, x, y, through_hole_code);
        append(name, x, y, -1);
    } else {
        append(name, x, y, access - 1);
    }
    return true;
}

std::string IPC_356_parser::failure_text() const {
    if (!last_error.empty()) return "The file could not be read: " + last_error;
    return "The file could not be read, possibly not a valid IPC file?";
}

bool IPC_356_parser::parse_file(const std::string& path) {
    std::string text, error;
    last_error.clear();
    if (!read_input_file(path, text, error)) {
        last_error = error;
        return false;
    }
    std::istringstream in(text);
    bool any = false;
    const size_t first = net_names.size();
    size_t number = 0;
    try {
        for (std::string line; std::getline(in, line);) {
            ++number;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            any = parse_line(line, number) || any;
        }
    } catch (const std::bad_alloc&) {
        last_error = path + ": not enough memory for its entries (line " + std::to_string(number) + ")";
        return false;
    }
    for (size_t j = first; j < net_names.size(); ++j) {
        const auto it = net_aliases.find(net_names[j]);
        if (it != net_aliases.end()) net_names[j] = it->second;
    }
    return any;
}

std::vector<int64_t> IPC_356_parser::match_electrodes(Cube_Overworld& world, const std::vector<int64_t>& layer_of_code,
                                                      const std::vector<int64_t>& codes, Ipc_356_naming* naming) const {
    const size_t E = world.solvers.size();
    std::vector<int64_t> result(E, -1);
    // Names the electrode under entry j on the layer of code c; true when there is one.
    auto name_on = [&](size_t j, int64_t c) {
        size_t i = 0;
        while (i < codes.size() && codes[i] != c) ++i;
        if (i == codes.size() || i >= layer_of_code.size() || layer_of_code[i] == -1) return false;
        const int64_t L = layer_of_code[i];
        Electrode_Map_Ptr map;
        for (const auto& m : world.electrode_maps)
            if (m && m->layer_index == L) {
                map = m;
                break;
            }
        if (!map) return false;
        const Plane_Map* plane = nullptr;
        for (const Overworld_Cube& cube : world.cubes) {
            if (cube.min_planes.size() >= 3 && cube.min_planes[2].raster == map) plane = &cube.min_planes[2];
            else if (cube.max_planes.size() >= 3 && cube.max_planes[2].raster == map) plane = &cube.max_planes[2];
            else if (cube.via_plane.raster == map) plane = &cube.via_plane;
            if (plane) break;
        }
        if (!plane) return false;
        const V3d point(x_coords[j] - world.stackup.x_min, world.stackup.y_max - y_coords[j], 0.0);
        const int64_t e = static_cast<int64_t>(plane->get_value_at(point)) - 2;
        if (e < 0 || e >= static_cast<int64_t>(E)) return false;
        world.solvers[static_cast<size_t>(e)].name = net_names[j];
        result[static_cast<size_t>(e)] = static_cast<int64_t>(j);
        return true;
    };
    // A through-hole point (access 0) lies on the top copper (IPC layer 1) and on the bottom:
    // the deepest layer the file's one-sided points name, else the last layer given.
    const bool through_mapped = std::find(codes.begin(), codes.end(), through_hole_code) != codes.end();
    int64_t bottom = 0;
    for (int32_t c : layer_codes)
        if (c > 0 && c < through_hole_code) bottom = std::max<int64_t>(bottom, c);
    if (bottom == 0 && !codes.empty()) bottom = *std::max_element(codes.begin(), codes.end());
    Ipc_356_naming counted;
    for (size_t j = 0; j < net_names.size(); ++j) {
        const int64_t c = layer_codes[j];
        if (c < 0) continue;
        ++counted.points;
        bool named = false;
        if (c == through_hole_code && !through_mapped) {
            named = name_on(j, 0);
            if (bottom != 0) named = name_on(j, bottom) || named;
        } else {
            named = name_on(j, c);
        }
        counted.naming_nothing += !named;
    }
    if (naming) *naming = counted;
    return result;
}

Ipc_356_naming IPC_356_parser::name_electrodes(Cube_Overworld& world, const std::vector<int64_t>& layer_of_code,
                                               const std::vector<int64_t>& codes) const {
    Ipc_356_naming naming;
    match_electrodes(world, layer_of_code, codes, &naming);
    return naming;
}

std::string Ipc_356_naming::note(const std::string& path) const {
    if (naming_nothing == 0) return {};
    return path + "\n\n" + std::to_string(naming_nothing) + " of " + std::to_string(points) +
           " points of the netlist lie on no electrode of the chosen layers and name nothing.";
}

int64_t IPC_356_parser::count_named_electrodes(Cube_Overworld& world, const std::vector<int64_t>& layer_of_code,
                                               const std::vector<int64_t>& codes) const {
    int64_t n = 0;
    for (int64_t r : match_electrodes(world, layer_of_code, codes)) n += r >= 0;
    return n;
}
