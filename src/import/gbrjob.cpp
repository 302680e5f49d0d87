#include "import/gbrjob.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <unordered_set>

#include "input_file.h"
#include "import/svg_parser.h"  // read_leading_double: C-locale numbers
#include "persistence/project_limits.h"

namespace {

std::string get_json_string(const rapidjson::Value& o, const char* name, const std::string& fallback) {
    if (!o.IsObject()) return fallback;
    const auto it = o.FindMember(name);
    if (it == o.MemberEnd() || !it->value.IsString()) return fallback;
    return std::string(it->value.GetString(), it->value.GetStringLength());
}

double get_json_number(const rapidjson::Value& o, const char* name, double fallback) {
    if (!o.IsObject()) return fallback;
    const auto it = o.FindMember(name);
    if (it == o.MemberEnd()) return fallback;
    if (it->value.IsNumber()) return it->value.GetDouble();
    if (it->value.IsString()) {
        double v = 0.0;
        return read_leading_double(it->value.GetString(), v) ? v : fallback;
    }
    return fallback;
}

// A decimal integer at the start of s (no blanks needed here); false when none or out of range.
bool read_int(const std::string& s, int& v) {
    const char* p = s.c_str();
    char* end = nullptr;
    errno = 0;
    const long x = std::strtol(p, &end, 10);
    if (end == p || errno == ERANGE || x < INT_MIN || x > INT_MAX) return false;
    v = static_cast<int>(x);
    return true;
}

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

Gbrjob_file stored_copy(const Gbrjob_file& f) {
    Gbrjob_file c = f;
    c.fields.clear();
    return c;
}

bool readable_file(const std::string& p) { return input_file_problem(p).empty(); }

// The entries of a sorted index list that lie in [lo, hi] (or (lo, hi) when `open`).
std::pair<std::vector<size_t>::const_iterator, std::vector<size_t>::const_iterator> index_range(
    const std::vector<size_t>& sorted, size_t lo, size_t hi, bool open) {
    auto first = open ? std::upper_bound(sorted.begin(), sorted.end(), lo) : std::lower_bound(sorted.begin(), sorted.end(), lo);
    auto last = open ? std::lower_bound(first, sorted.end(), hi) : std::upper_bound(first, sorted.end(), hi);
    return {first, last};
}

// The "TF.FileFunction" value a drill program states in its header comments; empty without.
std::string drill_file_function(const std::string& path) {
    if (!input_file_problem(path).empty()) return {};
    std::ifstream in(path, std::ios::binary);
    std::string line;
    for (int n = 0; n < 200 && std::getline(in, line); ++n) {
        const size_t p = line.find("TF.FileFunction,");
        if (p == std::string::npos) continue;
        std::string v = line.substr(p + 16);
        while (!v.empty() && (v.back() == '\r' || v.back() == ' ' || v.back() == '*' || v.back() == '%')) v.pop_back();
        return v;
    }
    return {};
}

}  // namespace

std::string resolve_job_path(const std::string& folder, const std::string& job_path) {
    const bool absolute = !job_path.empty() && job_path[0] == '/';
    std::string p = absolute ? job_path : folder + job_path;
    // Jobs written on Windows separate folders with backslashes.
    if (!readable_file(p) && p.find('\\') != std::string::npos) {
        std::string q = job_path;
        std::replace(q.begin(), q.end(), '\\', '/');
        q = !q.empty() && q[0] == '/' ? q : folder + q;
        if (readable_file(q)) p = q;
    }
    return p;
}

bool job_path_inside_folder(const std::string& job_path) {
    if (job_path.empty() || job_path[0] == '/' || job_path[0] == '\\') return false;
    if (job_path.size() >= 2 && job_path[1] == ':') return false;  // a drive letter
    int depth = 0;
    size_t start = 0;
    while (start <= job_path.size()) {
        size_t end = job_path.find_first_of("/\\", start);
        if (end == std::string::npos) end = job_path.size();
        const std::string part = job_path.substr(start, end - start);
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return depth > 0;
}

std::vector<std::string> split_and_trim(const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(sep, start);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        const char* blank = " \t\r\n";
        const size_t b = part.find_first_not_of(blank);
        if (b != std::string::npos) part = part.substr(b, part.find_last_not_of(blank) - b + 1);
        parts.push_back(part);
        if (end == text.size()) break;
    }
    return parts;
}

Drill_span parse_drill_span(const std::vector<std::string>& f, int copper_count) {
    Drill_span span;
    if (f.empty()) return span;
    const std::string& f0 = f[0];
    // A MixedPlating file holds plated holes; its unplated tools say so themselves.
    const bool drill = f0 == "Plated" || f0 == "NonPlated" || f0 == "MixedPlating" || f0 == "Drill" || f0 == "Blind" || f0 == "Buried" ||
                       f0 == "PTH" || f0 == "NPTH" || (f0 == "Profile" && f.size() >= 2 && (f[1] == "NPTH" || f[1] == "PTH"));
    if (!drill) return span;
    span.is_drill = true;
    span.plated = !(f0 == "NonPlated" || f0 == "NPTH" || (f0 == "Profile" && f[1] == "NPTH"));
    std::vector<int> numbers;
    for (size_t i = 1; i < f.size(); ++i) {
        const std::string& p = f[i];
        int v = 0;
        if (p == "NPTH") span.plated = false;
        else if (p == "PTH") span.plated = true;
        else if (!p.empty() && p[0] >= '0' && p[0] <= '9') {
            if (read_int(p, v)) numbers.push_back(v);
        } else if (p.size() >= 2 && p[0] == 'L' && p[1] >= '0' && p[1] <= '9') {
            if (read_int(p.substr(1), v)) numbers.push_back(v);
        }
    }
    if (numbers.size() >= 2) {
        span.from = std::min(numbers[0], numbers[1]);
        span.to = std::max(numbers[0], numbers[1]);
    } else if (numbers.size() == 1) {
        span.from = 1;
        span.to = numbers[0];
    } else {
        span.from = 1;
        span.to = copper_count == 0 ? 2 : copper_count;
    }
    return span;
}

std::string Gbrjob_reader::job_path_refusal(const std::string& job_path, const std::string& resolved) const {
    const bool absolute = !job_path.empty() && (job_path[0] == '/' || job_path[0] == '\\' ||
                                                 (job_path.size() >= 2 && job_path[1] == ':'));
    if (absolute) return "is an absolute path: a job's files are read only inside its own folder";
    if (job_path.empty()) return "is empty: it names no file";
    if (!job_path_inside_folder(job_path)) {
        // Climbing out means a ".." above the folder; without one the path stays at the folder.
        int depth = 0;
        bool above = false;
        for (size_t start = 0; start <= job_path.size();) {
            size_t end = job_path.find_first_of("/\\", start);
            if (end == std::string::npos) end = job_path.size();
            const std::string part = job_path.substr(start, end - start);
            if (part == "..") above = above || --depth < 0;
            else if (!part.empty() && part != ".") ++depth;
            start = end + 1;
        }
        return above ? "climbs out of the job's folder" : "names the job's folder itself, not a file in it";
    }
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::weakly_canonical(resolved, ec);
    if (ec) return "cannot be read";
    const std::filesystem::path own = std::filesystem::weakly_canonical(path, ec);
    if (!ec && file == own) return "is the job file itself";
    std::filesystem::path root = std::filesystem::weakly_canonical(folder.empty() ? "." : folder, ec);
    if (ec) return "cannot be read";
    if (root.filename().empty()) root = root.parent_path();
    const auto [end, _] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    if (end != root.end()) return "leads outside the job's folder";
    return {};
}

Gbrjob_reader::Gbrjob_reader(std::string job_path) : path(std::move(job_path)) {
    const size_t sep = path.find_last_of("/\\");
    if (sep != std::string::npos) {
        folder = path.substr(0, sep + 1);
        return;
    }
    // A job opened by its bare name lies in the current folder, and so do its files: named by that
    // folder, a file of the job that is missing is still a file of the job's folder (a bare
    // relative name, of which nothing exists, would lie in no folder at all), and the folder's
    // unlisted drill files are found as for any other job.
    std::error_code ec;
    const std::filesystem::path here = std::filesystem::current_path(ec);
    if (!ec) folder = (here / "").string();
}

namespace {

// The stack-up an EAGLE job states without a "MaterialStackup": its general specs give the
// number of copper layers and the board's thickness, shared evenly by the dielectrics between
// them (the copper's own thickness is not stated). Top first, as a stack-up is listed.
// Returns the number of copper layers (0 when the job states none).
int stack_from_general_specs(const rapidjson::Value& root, std::vector<Gbrjob_layer>& layers) {
    // EAGLE 9.6 writes them under "Overall", earlier versions under "GeneralSpecs".
    double count = 0.0, mm = 0.0;
    for (const char* section : {"GeneralSpecs", "Overall"}) {
        const auto specs = root.FindMember(section);
        if (specs == root.MemberEnd() || !specs->value.IsObject()) continue;
        if (!(count > 0)) count = get_json_number(specs->value, "LayerNumber", 0.0);
        if (!(mm > 0)) mm = get_json_number(specs->value, "BoardThickness", 0.0);
    }
    if (!(count >= 1 && count <= 64) || !(mm > 0 && mm < 100)) return 0;
    const int n = static_cast<int>(count);
    for (int i = 1; i <= n; ++i) {
        Gbrjob_layer c;
        c.type = "Copper";
        c.is_copper = true;
        c.name = "L" + std::to_string(i) + (i == 1 ? " Top" : i == n ? " Bottom" : " Inner");
        layers.push_back(c);
        if (i == n && n > 1) break;
        Gbrjob_layer d;
        d.type = "Dielectric";
        d.is_dielectric = true;
        d.name = "Dielectric " + std::to_string(i);
        d.thickness = n > 1 ? mm / (n - 1) : mm;
        layers.push_back(d);
    }
    return n;
}

}  // namespace

Gbrjob Gbrjob_reader::read_gbrjob() {
    Gbrjob job;
    std::string text, why;
    if (!read_input_file(path, text, why)) {
        std::cerr << "Failed to open gbrjob file: " << path << " (" << why << ")" << std::endl;
        job.error = why;
        return job;
    }
    // Eagle 9.0 and others wrote the job as a Gerber file ("%TF.FileFunction,JobInfo*%"),
    // which names no layer files in a form this reader could follow.
    const std::string& t = text;
    const size_t first = t.find_first_not_of(" \t\r\n");
    if (t.find("FileFunction,JobInfo") != std::string::npos ||
        (first != std::string::npos && (t[first] == '%' || t.compare(first, 3, "G04") == 0))) {
        job.error = "this job file is of the older Gerber kind; add its layer files instead";
        return job;
    }
    rapidjson::Document doc;
    doc.Parse(t.c_str());
    // A root, stack-up or file list of the wrong kind is no job this reader understands.
    if (doc.HasParseError() || !doc.IsObject()) {
        std::cerr << "JSON Parsing error in: " << path << std::endl;
        return job;
    }
    // A job without its file list (EAGLE writes such jobs) still gives the stack-up: the
    // user is told which layer files to add to it.
    job.lists_files = doc.HasMember("FilesAttributes");
    int copper_count = 0;
    const auto stack = doc.FindMember("MaterialStackup");
    if (stack != doc.MemberEnd() && stack->value.IsArray()) {
        for (const auto& e : stack->value.GetArray()) {
            if (!e.IsObject()) return Gbrjob{};
            Gbrjob_layer l;
            l.type = get_json_string(e, "Type", "Unknown");
            l.name = get_json_string(e, "Name", l.type);
            l.material = get_json_string(e, "Material", "");
            l.thickness = get_json_number(e, "Thickness", 0.0);
            l.permittivity = get_json_number(e, "DielectricConstant", 0.0);
            l.is_copper = l.type == "Copper";
            l.is_dielectric = l.type == "Dielectric";
            copper_count += l.is_copper;
            job.layers.push_back(std::move(l));
        }
    } else if (stack != doc.MemberEnd() && !stack->value.IsArray()) {
        return job;
    }
    if (job.layers.empty()) copper_count = stack_from_general_specs(doc, job.layers);
    // A stated thickness or permittivity becomes the layer's in the project: one the project
    // could not be opened with again refuses the job now, naming the layer.
    for (const Gbrjob_layer& l : job.layers) {
        std::string why = l.thickness != 0 ? project_limits::layer_thickness_refusal(l.thickness / 25.4) : "";
        if (why.empty() && l.permittivity != 0) why = project_limits::dielectric_permittivity_refusal(l.permittivity);
        if (!why.empty()) {
            Gbrjob refused;
            refused.error = "stack-up layer \"" + l.name + "\": " + why;
            return refused;
        }
    }
    if (!job.lists_files && job.layers.empty()) {
        job.error = "the job lists no layer files (it has no \"FilesAttributes\")";
        return job;
    }
    std::vector<Gbrjob_file> entries;
    const auto files = doc.FindMember("FilesAttributes");
    if (files != doc.MemberEnd() && files->value.IsArray()) {
        for (const auto& e : files->value.GetArray()) {
            if (!e.IsObject()) return Gbrjob{};
            Gbrjob_file f;
            f.job_path = get_json_string(e, "Path", "");
            f.path = resolve_job_path(folder, f.job_path);
            // A job is read only where the user put it: a "Path" that leaves its folder (absolute,
            // climbing out with "..", a link pointing elsewhere), or names the job itself, would
            // make a layer of any file on the machine.
            if (const std::string why = job_path_refusal(f.job_path, f.path); !why.empty()) {
                std::cerr << "Gerber job " << path << ": \"" << f.job_path << "\" " << why << ", skipped" << std::endl;
                job.skipped_paths.push_back(f.job_path);
                job.skipped_reasons.push_back(why);
                continue;
            }
            // A FIFO, a device or a folder by a listed name is no layer file: reading it would
            // block or never end.
            std::error_code kind_error;
            const auto kind = std::filesystem::status(f.path, kind_error).type();
            // A file the job names that is not there gives its layer nothing: said here, rather
            // than passed over where the layer is made.
            if (kind == std::filesystem::file_type::not_found) {
                std::cerr << "Gerber job " << path << ": \"" << f.job_path << "\" is missing" << std::endl;
                job.missing_paths.push_back(f.job_path);
            }
            if (!kind_error && kind != std::filesystem::file_type::regular) {
                std::cerr << "Gerber job " << path << ": \"" << f.job_path << "\" is not a regular file, skipped"
                          << std::endl;
                job.skipped_paths.push_back(f.job_path);
                job.skipped_reasons.push_back("is not a regular file");
                continue;
            }
            f.file_function = get_json_string(e, "FileFunction", "");
            f.positive = get_json_string(e, "FilePolarity", "Positive") != "Negative";
            f.fields = split_and_trim(f.file_function, ',');
            const Drill_span span = parse_drill_span(f.fields, copper_count);
            f.is_drill = span.is_drill, f.plated = span.plated, f.span_from = span.from, f.span_to = span.to;
            if (!f.fields.empty() && (f.fields[0] == "Profile" || f.fields[0] == "Outline")) {
                job.profile_path = f.path;
                job.has_profile = true;
            }
            entries.push_back(std::move(f));
        }
    } else if (files != doc.MemberEnd() && !files->value.IsArray()) {
        return job;
    }

    std::vector<size_t> copper, dielectric;
    int first_mask = -1, last_mask = -1, first_paste = -1, last_paste = -1, first_legend = -1, last_legend = -1;
    auto note = [](int& first, int& last, size_t i) {
        if (first < 0) first = static_cast<int>(i);
        last = static_cast<int>(i);
    };
    for (size_t i = 0; i < job.layers.size(); ++i) {
        const std::string& t = job.layers[i].type;
        if (t == "Copper") copper.push_back(i);
        if (t == "Dielectric") dielectric.push_back(i);
        if (t == "SolderMask") note(first_mask, last_mask, i);
        if (t == "SolderPaste" || t == "Paste") note(first_paste, last_paste, i);
        if (t == "Legend" || t == "Silkscreen") note(first_legend, last_legend, i);
    }
    auto put = [&](int index, const Gbrjob_file& f) {
        if (index >= 0) job.layers[static_cast<size_t>(index)].files.push_back(stored_copy(f));
    };
    auto top_or_bottom = [&](const Gbrjob_file& f, int first, int last) {
        if (contains(f.file_function, "Top") && first >= 0) put(first, f);
        else if (contains(f.file_function, "Bot") && last >= 0) put(last, f);
    };
    for (const Gbrjob_file& f : entries) {
        if (f.fields.empty()) continue;
        const std::string& f0 = f.fields[0];
        if (f0 == "Copper") {
            int n = -1;
            for (size_t i = 1; i < f.fields.size(); ++i)
                if (f.fields[i].size() >= 2 && f.fields[i][0] == 'L') {
                    if (!read_int(f.fields[i].substr(1), n)) n = -1;
                    break;
                }
            if (n >= 1 && n <= static_cast<int>(copper.size())) put(static_cast<int>(copper[static_cast<size_t>(n - 1)]), f);
            else if (contains(f.file_function, "Top")) put(copper.empty() ? -1 : static_cast<int>(copper.front()), f);
            else if (contains(f.file_function, "Bot") && !copper.empty()) put(static_cast<int>(copper.back()), f);
        } else if (f0 == "SolderMask") {
            top_or_bottom(f, first_mask, last_mask);
        } else if (f0 == "SolderPaste" || f0 == "Paste") {
            top_or_bottom(f, first_paste, last_paste);
        } else if (f0 == "Legend" || f0 == "Silkscreen") {
            top_or_bottom(f, first_legend, last_legend);
        } else if (f.is_drill && !copper.empty() && f.span_from >= 1) {
            // Spans naming copper layers that do not exist are clamped to the ones that do.
            const int from = std::min(f.span_from, static_cast<int>(copper.size()));
            const int to = std::max(1, std::min(f.span_to, static_cast<int>(copper.size())));
            const size_t lo = copper[static_cast<size_t>(std::min(from, to) - 1)];
            const size_t hi = copper[static_cast<size_t>(std::max(from, to) - 1)];
            // The index lists are in stack order: the span's layers are found by bisection, so a
            // job of many layers costs what it puts, not layers x files.
            const auto [d0, d1] = index_range(dielectric, lo, hi, true);
            for (auto d = d0; d != d1; ++d) put(static_cast<int>(*d), f);
            const auto [c0, c1] = index_range(copper, lo, hi, false);
            for (auto c = c0; c != c1; ++c) put(static_cast<int>(*c), f);
        }
    }
    // Missing permittivities: the nearest following layer that has one, else the nearest
    // preceding one (values filled in this pass count), else 4.2. Once filled, every layer
    // before i has one, so the preceding one is layer i - 1; the following ones are read from
    // the back in one pass, so a job of many layers without values costs its length, not its square.
    std::vector<double> next_given(job.layers.size() + 1, 0.0);
    for (size_t i = job.layers.size(); i-- > 0;)
        next_given[i] = job.layers[i].permittivity > 0 ? job.layers[i].permittivity : next_given[i + 1];
    for (size_t i = 0; i < job.layers.size(); ++i) {
        if (job.layers[i].permittivity > 0) continue;
        const double v = next_given[i + 1] > 0 ? next_given[i + 1] : i > 0 ? job.layers[i - 1].permittivity : 0.0;
        job.layers[i].permittivity = v > 0 ? v : 4.2;
    }
    add_unlisted_drill_files(job, entries, copper_count, copper, dielectric);
    job.ok = true;
    return job;
}

double gbrjob_board_thickness(const Gbrjob& job) {
    double mm = 0.0;
    for (const Gbrjob_layer& l : job.layers)
        if (std::isfinite(l.thickness) && l.thickness > 0) mm += l.thickness;
    return mm;
}

std::string gbrjob_files_to_add(const Gbrjob& job) {
    if (job.lists_files || job.layers.empty()) return {};
    const double mm = gbrjob_board_thickness(job);
    std::string copper;
    int coppers = 0;
    for (const Gbrjob_layer& l : job.layers)
        if (l.is_copper) ++coppers, copper += "\n    " + l.name;
    char thickness[64];
    std::snprintf(thickness, sizeof thickness, "%g", mm);
    return "The job gives the stack-up (" + std::to_string(coppers) + " copper layers, " + thickness +
           " mm) but names none of its layer files: it has no \"FilesAttributes\". The stack-up was built "
           "with empty layers. Add the layer files of these copper layers, top first:" + copper;
}

void Gbrjob_reader::add_unlisted_drill_files(Gbrjob& job, const std::vector<Gbrjob_file>& entries, int copper_count,
                                             const std::vector<size_t>& copper, const std::vector<size_t>& dielectric) {
    if (folder.empty()) return;
    std::unordered_set<std::string> listed;
    for (const Gbrjob_file& f : entries) {
        const size_t sep = f.path.find_last_of("/\\");
        listed.insert(sep == std::string::npos ? f.path : f.path.substr(sep + 1));
    }
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        // Only regular files (after links) can be layers: a FIFO named like a drill file would
        // block the import that reads it, a device would never end.
        std::error_code ec2;
        if (!e.is_regular_file(ec2)) continue;
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (listed.count(name)) continue;
        const bool npth = contains(name, "-NPTH") || contains(name, "_NPTH");
        std::string ext;
        const size_t dot = name.rfind('.');
        if (dot != std::string::npos) ext = name.substr(dot);
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const bool pth = !npth && (contains(name, "-PTH") || contains(name, "_PTH") || ext == ".drl" || ext == ".xln");
        if (!npth && !pth) continue;
        Gbrjob_file f;
        f.path = folder + name;
        f.job_path = name;
        f.file_function = std::string(npth ? "NonPlated,1," : "Plated,1,") + std::to_string(copper_count);
        f.positive = true;
        f.is_drill = true;
        f.plated = !npth;
        f.span_from = 1;
        f.span_to = copper_count < 1 ? 2 : copper_count;
        // The file's own X2 function, when it states one, comes before its name ("MixedPlating").
        if (const std::string own = drill_file_function(f.path); !own.empty()) {
            const Drill_span span = parse_drill_span(split_and_trim(own, ','), copper_count);
            if (span.is_drill) {
                f.file_function = own;
                f.plated = span.plated;
                if (span.from > 0 && span.to >= span.from) f.span_from = span.from, f.span_to = span.to;
            }
        }
        for (size_t d : dielectric) job.layers[d].files.push_back(f);
        for (size_t c : copper) job.layers[c].files.push_back(f);
    }
}
