// Reading triangle meshes from STL files, and from STEP files through the step2stl converter.
#include "stl_loader.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <unordered_set>
#include <chrono>
#include <csignal>
#include <thread>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "child_process.h"
#include "input_file.h"
#include "model.h"
#include "persistence/input_limits.h"
#include "temporary_file.h"
#include "threadable_object.h"


namespace {

// Numbers in STL files always use '.' whatever the process locale says. The whole word must be
// the number: "1,5" or "a" is an error, not 1 or 0. False for such a word.
bool parse_number(const std::string& word, double& value) {
    // Made once and kept for the whole run. If it cannot be created, parsing falls back to the
    // process locale. "inf" and "nan" count as numbers here, so callers that need finite values
    // check for themselves.
    static const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    if (word.empty()) return false;
    char* end = nullptr;
    value = c_locale ? strtod_l(word.c_str(), &end, c_locale) : std::strtod(word.c_str(), &end);
    return end == word.c_str() + word.size();
}

// Words of a line; a line ending in white space has one more, empty, word.
std::vector<std::string> split_words(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string w;
    while (in >> w) words.push_back(w);
    // With the extra word, "vertex 1 2 " has four words, passes the length check in read_ascii and
    // is reported as a missing number. A carriage return at the end has the same effect; on a
    // complete line the surplus word is ignored.
    if (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())) && !words.empty()) words.emplace_back();
    return words;
}

// A corner as it was read. index is its place in reading order, which lets
// merge_duplicate_vertices find the way back after sorting.
struct Vertex_Record {
    double x, y, z;
    uint32_t index;
};

// What both readers fill. triangles holds three indices per triangle; they point into records
// until merge_duplicate_vertices rewrites them to point into the merged coordinates.
struct Read_Lists {
    std::vector<Vertex_Record> records;
    std::vector<uint32_t> triangles;
    std::vector<V3d> triangle_normals;  // one per triangle, the normal read with it
};

// Leaves the stream at its beginning, ready for the header. An unknown size gives 0, which makes
// the count check in read_binary fail.
uint64_t file_size_of(std::ifstream& in) {
    in.seekg(0, std::ios::end);
    const auto size = in.tellg();
    in.seekg(0, std::ios::beg);
    return size < 0 ? 0 : static_cast<uint64_t>(size);
}

// The message of a file that did not open, with the system's reason (errno of the open).
std::string open_failure(const std::string& path) {
    // Taken before any string is built, because that could change errno. Callers set errno to 0
    // before opening, so an older error is not reported as the reason.
    const int err = errno;
    return "Couldnt open file " + path + ": " + (err ? std::strerror(err) : "it cannot be read");
}

void read_binary(const std::string& path, Read_Lists& lists) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(open_failure(path));
    const uint64_t size = file_size_of(in);
    char header[80];
    if (!in.read(header, 80)) throw std::runtime_error("Error while parsing binary stl header in file " + path);
    unsigned char count_bytes[4];
    if (!in.read(reinterpret_cast<char*>(count_bytes), 4))
        throw std::runtime_error("Couldnt determine number of triangles in binary stl file " + path);
    // Put together byte by byte, lowest first, so the result does not depend on the byte order of
    // the machine. In 64 bits the product 50 * count below cannot overflow.
    const uint64_t count = uint64_t(count_bytes[0]) | uint64_t(count_bytes[1]) << 8 | uint64_t(count_bytes[2]) << 16 |
                           uint64_t(count_bytes[3]) << 24;
    // A count the file cannot hold fails before anything is reserved for it, and says so.
    if (84 + 50 * count > size) {
        // Each triangle takes 50 bytes after the first 84: a file of 190 bytes holds (190 - 84) /
        // 50 = 2. Bytes beyond the claimed triangles are not an error.
        const uint64_t held = size > 84 ? (size - 84) / 50 : 0;
        throw std::runtime_error("Error while parsing triangle in binary stl file " + path + ": its header claims " +
                                 std::to_string(count) + " triangles, the file holds " + std::to_string(held));
    }
    lists.records.reserve(3 * count);
    lists.triangles.reserve(3 * count);
    lists.triangle_normals.reserve(count);
    for (uint64_t t = 0; t < count; ++t) {
        // Twelve 4-byte floats: the normal first, then three corners. The two attribute bytes read
        // at the end of the loop complete the 50.
        unsigned char data[48];
        if (!in.read(reinterpret_cast<char*>(data), 48))
            throw std::runtime_error("Error while parsing triangle in binary stl file " + path);
        float f[12];
        for (int k = 0; k < 12; ++k) {
            const uint32_t bits = uint32_t(data[4 * k]) | uint32_t(data[4 * k + 1]) << 8 |
                                  uint32_t(data[4 * k + 2]) << 16 | uint32_t(data[4 * k + 3]) << 24;
            std::memcpy(&f[k], &bits, 4);
        }
        // Starts at 3, so the normal may be anything, but a corner must be finite: NaN has no
        // place in the ordering that merging sorts by.
        for (int k = 3; k < 12; ++k)
            if (!std::isfinite(f[k])) throw std::runtime_error("Error while parsing triangle in binary stl file " + path);
        lists.triangle_normals.emplace_back(f[0], f[1], f[2]);
        for (int c = 0; c < 3; ++c) {
            lists.records.push_back({f[3 + 3 * c], f[4 + 3 * c], f[5 + 3 * c], static_cast<uint32_t>(lists.records.size())});
        }
        // The three records just added are the last ones, so their indices are n - 3 to n - 1.
        const auto n = static_cast<uint32_t>(lists.records.size());
        lists.triangles.insert(lists.triangles.end(), {n - 3, n - 2, n - 1});
        char attribute[2];
        if (!in.read(attribute, 2))
            throw std::runtime_error("Error while parsing additional triangle data in binary stl file " + path);
    }
}

// Reads line by line and acts on the first word; lines with other keywords, such as "solid" or
// "endloop", are passed over. A triangle is added at "endfacet", so a facet cut off by the end of
// the file leaves no triangle, though its corners stay in records.
void read_ascii(const std::string& path, Read_Lists& lists) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("Couldn't open file " + path);
    auto fail = [&path](const char* what, uint64_t line) {
        return std::runtime_error("ERROR while reading from " + path + what + std::to_string(line));
    };
    auto not_a_number = [&path](const std::string& word, uint64_t line) {
        return std::runtime_error("ERROR while reading from " + path +
                                  (word.empty() ? std::string(": a number is missing") : ": \"" + input_excerpt(word) + "\" is not a number") +
                                  " in line " + std::to_string(line));
    };
    std::string line;
    uint64_t line_number = 1;
    int corners = 0;
    V3d facet_normal(0, 0, 0);
    while (in.good() && std::getline(in, line)) {
        const std::vector<std::string> w = split_words(line);
        if (!w.empty()) {
            const std::string& key = w[0];
            if (key == "facet") {
                if (w.size() < 5) throw fail(": triangle not specified correctly in line ", line_number);
                if (w[1] != "normal") throw fail(": Missing normal specifier in line ", line_number);
                double n[3];
                for (int k = 0; k < 3; ++k)
                    if (!parse_number(w[2 + k], n[k])) throw not_a_number(w[2 + k], line_number);
                facet_normal = V3d(n[0], n[1], n[2]);
                corners = 0;
            } else if (key == "outer") {
                if (w.size() < 2 || w[1] != "loop") throw fail(": expecting outer loop in line ", line_number);
            } else if (key == "vertex") {
                if (w.size() < 4) throw fail(": vertex not specified correctly in line ", line_number);
                double x = 0, y = 0, z = 0;
                for (int k = 1; k <= 3; ++k)
                    if (!parse_number(w[k], k == 1 ? x : k == 2 ? y : z)) throw not_a_number(w[k], line_number);
                if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
                    throw fail(": vertex not specified correctly in line ", line_number);
                // Corner indices are 32 bits wide; a further corner would no longer have a number
                // of its own.
                if (lists.records.size() >= std::numeric_limits<uint32_t>::max())
                    throw fail(": vertex not specified correctly in line ", line_number);
                lists.records.push_back({x, y, z, static_cast<uint32_t>(lists.records.size())});
                ++corners;
            } else if (key == "endfacet") {
                // Exactly three corners since "facet" are required, since the indices below take
                // the last three records as this triangle.
                if (corners != 3) throw fail(": bad number of vertices specified for face in line ", line_number);
                const auto n = static_cast<uint32_t>(lists.records.size());
                lists.triangles.insert(lists.triangles.end(), {n - 3, n - 2, n - 1});
                lists.triangle_normals.push_back(facet_normal);
            }
        }
        ++line_number;
    }
}

// Large indices overlap in the shifted sum and may collide. That costs time but not correctness,
// because the set still compares all three numbers.
struct Corner_Hash {
    size_t operator()(const std::array<uint32_t, 3>& k) const {
        return std::hash<uint64_t>()((uint64_t{k[0]} << 42) ^ (uint64_t{k[1]} << 21) ^ k[2]);
    }
};

// Exact merging of equal corners; triangles whose corners are no longer distinct are dropped
// together with their normals.
void merge_duplicate_vertices(Read_Lists& lists, std::vector<V3d>& coordinates) {
    // A sorted copy brings equal corners next to each other, so comparing with the predecessor is
    // enough to find repeats. Readers have already refused NaN, which would break the ordering.
    std::vector<Vertex_Record> sorted = lists.records;
    std::sort(sorted.begin(), sorted.end(), [](const Vertex_Record& a, const Vertex_Record& b) {
        if (a.x != b.x) return a.x < b.x;
        if (a.y != b.y) return a.y < b.y;
        return a.z < b.z;
    });
    std::vector<uint32_t> unique_of(lists.records.size());
    coordinates.clear();
    for (size_t i = 0; i < sorted.size(); ++i) {
        const Vertex_Record& r = sorted[i];
        if (i == 0 || r.x != sorted[i - 1].x || r.y != sorted[i - 1].y || r.z != sorted[i - 1].z)
            coordinates.emplace_back(r.x, r.y, r.z);
        // Maps reading order to merged order. For the corners (1,0,0), (0,0,0), (1,0,0) the
        // coordinates become (0,0,0), (1,0,0) and unique_of becomes 1, 0, 1.
        unique_of[r.index] = static_cast<uint32_t>(coordinates.size() - 1);
    }
    size_t kept = 0, repeated = 0;
    const size_t count = lists.triangles.size() / 3;
    // A triangle that repeats another (the same three corners in any order) adds no surface,
    // but a pile of them makes the model's spatial index split without end.
    std::unordered_set<std::array<uint32_t, 3>, Corner_Hash> seen;
    seen.reserve(count);
    for (size_t t = 0; t < count; ++t) {
        const uint32_t a = unique_of[lists.triangles[3 * t]];
        const uint32_t b = unique_of[lists.triangles[3 * t + 1]];
        const uint32_t c = unique_of[lists.triangles[3 * t + 2]];
        if (a == b || b == c || a == c) continue;
        std::array<uint32_t, 3> key{a, b, c};
        // Sorting affects the key alone. The triangle is stored as a, b, c, so the first one met
        // keeps its turning direction, and a later one with the opposite direction counts as a
        // repeat.
        std::sort(key.begin(), key.end());
        if (!seen.insert(key).second) {
            ++repeated;
            continue;
        }
        // Compacts in place: kept never exceeds t, so a triangle is not overwritten before it has
        // been read. The normal moves along to stay at the same position.
        lists.triangles[3 * kept] = a;
        lists.triangles[3 * kept + 1] = b;
        lists.triangles[3 * kept + 2] = c;
        lists.triangle_normals[kept] = lists.triangle_normals[t];
        ++kept;
    }
    lists.triangles.resize(3 * kept);
    lists.triangle_normals.resize(kept);
    if (repeated > 0) std::cout << "Removed " << repeated << " repeated triangles" << std::endl;
}

// Empty means that no path was set and step_converter_path looks beside the program. This and the
// two limits below are process-wide settings without a lock, so they have to be set while no other
// thread is converting.
std::string& converter_override() {
    static std::string path;
    return path;
}

std::chrono::milliseconds& converter_time_limit() {
    static std::chrono::milliseconds limit{std::chrono::seconds(input_limits::converter_max_seconds)};
    return limit;
}

std::uint64_t& converter_memory_limit() {
    static std::uint64_t limit = input_limits::converter_max_address_space;
    return limit;
}

// Runs the converter and waits for it, but not for ever: past the time limit, or when a stop
// signal arrives, it is killed and reaped. It runs in a process group of its own, so that
// processes it starts end with it, and under an address-space limit, so that a file that makes
// it mesh without end fails it instead of the whole machine. Its standard error goes to
// `error_file`. Empty when it exited with code 0, else why not.
std::string run_program(const std::vector<std::string>& args, const std::string& error_file) {
    Child_options options;
    options.address_space = converter_memory_limit();
    options.own_process_group = true;
    // Readable by the user alone and not inherited by other programs started meanwhile.
    const int error_fd = ::open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    options.stderr_fd = error_fd;
    std::string start_error;
    const pid_t pid = start_child(args, options, start_error);
    if (error_fd >= 0) ::close(error_fd);
    if (pid < 0) return "the STEP converter could not be started (" + start_error + ")";
    // The steady clock is not moved by changes of the system time, which could otherwise end the
    // wait early or prolong it.
    const auto deadline = std::chrono::steady_clock::now() + converter_time_limit();
    int status = 0;
    while (true) {
        // Seen without reaping: until the converter is reaped its number cannot name another
        // process group, so what it left running can still be ended through it.
        siginfo_t info{};
        // With WNOHANG a running child gives 0 and leaves si_pid at 0, which is why info is
        // cleared on every round and si_pid is compared below.
        const int r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        // An interrupted call is no failure; it counts as still running and is repeated after the
        // pause.
        if (r < 0 && errno != EINTR) return std::string("waiting for the STEP converter failed: ") + std::strerror(errno);
        const bool exited = r == 0 && info.si_pid == pid;
        // A converter found finished is judged by its exit status, even if the deadline has passed
        // in the meantime.
        const bool late = !exited && std::chrono::steady_clock::now() >= deadline;
        const bool stopped = !exited && console_stop_signal.load(std::memory_order_relaxed) != 0;
        // The group is killed after a normal end too, to catch processes left behind. The signal
        // no longer changes the status of a converter that has already exited, so waitpid still
        // delivers its real result.
        if (exited || late || stopped) {
            ::kill(-pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (exited) break;
            if (late) {
                std::ostringstream text;
                text.imbue(std::locale::classic());
                text << "the STEP converter did not finish within "
                     << static_cast<double>(converter_time_limit().count()) / 1000.0 << " s and was stopped";
                return text.str();
            }
            return "the conversion was stopped";
        }
        // Sets how late an end, the deadline or a stop signal may be noticed, while keeping the
        // waiting loop nearly free of load.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The exit code has a meaning only for a process that exited by itself, so WIFEXITED is asked
    // first; death by a signal goes on to the failure text.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    // The converter's own first line says what it met (its memory limit included).
    std::string said;
    std::ifstream errors(error_file);
    // If the file is missing or empty, said stays empty and the reason is given without it.
    std::getline(errors, said);
    std::string reason = "the STEP converter failed, " + describe_child_status(status, converter_memory_limit());
    if (!said.empty()) reason += ": " + said;
    return reason;
}

std::string format_number(double v) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << v;
    return out.str();
}

}  // namespace

// The first word alone does not decide, because the free 80-byte header of a binary file may also
// begin with "solid". The triangle count at byte 80 is therefore compared with the file size.
bool stl_file_is_ascii(const std::string& path) {
    errno = 0;
    std::ifstream text(path);
    if (!text) throw std::runtime_error(open_failure(path));
    std::string word;
    text >> word;
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
    if (word != "solid") return false;
    std::ifstream in(path, std::ios::binary);
    unsigned char count_bytes[4];
    in.seekg(80);
    in.read(reinterpret_cast<char*>(count_bytes), 4);
    // Too short to hold a binary header and count, so it can only be text.
    if (!in) return true;
    const uint64_t count = uint64_t(count_bytes[0]) | uint64_t(count_bytes[1]) << 8 | uint64_t(count_bytes[2]) << 16 |
                           uint64_t(count_bytes[3]) << 24;
    in.seekg(0, std::ios::end);
    const auto size = in.tellg();
    if (!in || size < 0) return true;
    const auto S = static_cast<uint64_t>(size);
    // With 184 bytes, (184 - 84) / 50 = 2, so a count of 2 means binary and another count means
    // text. In a text file these four bytes are characters, which hardly ever give the matching
    // number.
    return !(S > 84 && count == (S - 84) / 50);
}

// Throws on a refused, unreadable or empty file. The mesh it returns has distinct corners,
// triangles as index triples into them and one normal per triangle.
Stl_Mesh read_stl_file(const std::string& path) {
    if (const std::string refused = input_file_refusal(path); !refused.empty()) throw std::runtime_error(refused);
    Read_Lists lists;
    if (stl_file_is_ascii(path)) read_ascii(path, lists);
    else read_binary(path, lists);
    if (lists.triangles.empty()) throw std::runtime_error("No triangles found in file " + path);
    // Taken before merging shrinks the list, so that the message below can name the number of
    // triangles in the file.
    const size_t read = lists.triangles.size() / 3;
    Stl_Mesh mesh;
    merge_duplicate_vertices(lists, mesh.coordinates);
    // Triangles without area (corners equal or on one line) bound nothing; a model of only such
    // triangles would load as an empty solid that neither a probe nor a walk ever meets.
    bool any_area = false;
    for (size_t t = 0; t < lists.triangles.size() / 3 && !any_area; ++t) {
        const V3d& a = mesh.coordinates[lists.triangles[3 * t]];
        const V3d& b = mesh.coordinates[lists.triangles[3 * t + 1]];
        const V3d& c = mesh.coordinates[lists.triangles[3 * t + 2]];
        // The cross product of two edges is zero when the corners lie on one line. One triangle
        // with area is enough, so the loop ends at the first; if merging dropped all triangles, it
        // does not run and the file is refused.
        const V3d n = cross(b - a, c - a);
        any_area = n.x != 0 || n.y != 0 || n.z != 0;
    }
    if (!any_area)
        throw std::runtime_error(path + ": no usable triangles (all " + std::to_string(read) + " are degenerate)");
    mesh.triangles = std::move(lists.triangles);
    mesh.normals = std::move(lists.triangle_normals);
    return mesh;
}

// A path that was set wins. Otherwise the converter is expected in the folder of the running
// program: /opt/app/viewer gives /opt/app/step2stl. If that folder cannot be found out, the bare
// name is returned.
std::string Model::step_converter_path() {
    if (!converter_override().empty()) return converter_override();
    std::vector<char> buffer(4096);
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return "step2stl";
    // readlink writes no terminating zero, so the length comes from its result.
    std::string exe(buffer.data(), static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "/step2stl";
}

// The content decides where there is any: a file named part.stp that begins with "solid" is not
// taken as STEP. The extension is used when the first 64 bytes are missing or blank.
bool is_step_model_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char head[64] = {};
    in.read(head, sizeof head);
    // A file shorter than 64 bytes makes the read fail, but gcount still tells how many bytes
    // arrived.
    std::string start(head, static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
    // Removes a UTF-8 byte order mark, which would otherwise stand before the keyword and hide it.
    if (start.compare(0, 3, "\xEF\xBB\xBF") == 0) start.erase(0, 3);
    // Every exchange file of the standard opens with this keyword; nothing else does.
    const size_t text = start.find_first_not_of(" \t\r\n");
    if (text != std::string::npos) return start.compare(text, 12, "ISO-10303-21") == 0;
    const size_t dot = path.find_last_of('.');
    // A dot followed by a separator belongs to a folder: "a.step/mesh" has no extension.
    if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos) return false;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "step" || ext == "stp";
}

const char* const model_file_wildcard =
    "STL file (*.stl)|*.stl;*.STL;*.Stl|STEP file (*.step, *.stp)|*.step;*.stp;*.STEP;*.STP;*.Step;*.Stp|"
    "All types (*.*)|*.*";

void Model::set_step_converter_path(const std::string& path) { converter_override() = path; }

void set_step_converter_time_limit(std::chrono::milliseconds limit) { converter_time_limit() = limit; }

void set_step_converter_memory_limit(std::uint64_t bytes) { converter_memory_limit() = bytes; }

// Fills loaded_vertices with three corners per triangle and loaded_normals with one normal each.
// On failure both are replaced by empty arrays and the result is false, so the former mesh is
// gone, while file_path keeps its old value. The caller must not hold global_model_mutex, because
// install locks it and a std::mutex cannot be locked twice by one thread.
bool Model::load_model_file(const std::string& path, bool mirror_x, bool mirror_y, bool mirror_z,
                            bool force_watertight_choice, bool is_step, double linear_deflection,
                            double angular_deflection, const std::string& up_axis) {
    force_watertight = force_watertight_choice;
    const double sx = mirror_x ? -1.0 : 1.0, sy = mirror_y ? -1.0 : 1.0, sz = mirror_z ? -1.0 : 1.0;
    auto new_vertices = std::make_shared<std::vector<V3d>>();
    auto new_normals = std::make_shared<std::vector<V3d>>();
    // The arrays are only swapped in under the mutex; conversion and parsing run without it so
    // that a drawing copy taken meanwhile never waits for the converter.
    auto install = [&]() {
        // Exchanges pointers and leaves the old arrays untouched, so whoever still shares them can
        // go on reading.
        std::lock_guard<std::mutex> lock(global_model_mutex());
        loaded_vertices = new_vertices;
        loaded_normals = new_normals;
    };

    // The converted mesh is a copy of the user's design: it goes into a locked private folder,
    // which the next clean-up removes should this process be killed.
    std::optional<Temporary_folder> temp;
    // The folder object above lives until the function returns, so the converted mesh is still
    // there when read_stl_file opens it.
    std::string read_path = path;
    if (is_step) {
        // The converter is handed an absolute path: what it prints then names the file whatever
        // folder it runs in.
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
        const std::string step_path = ec ? path : absolute.string();
        // The steps below run only while why is empty, so the first problem is the one reported
        // and the converter is not started after it.
        std::string why = input_file_problem(step_path);
        if (why.empty()) {
            temp.emplace();
            if (temp->path.empty()) why = "no private temporary folder for the converted mesh (" + temp->error + ")";
        }
        if (why.empty()) {
            read_path = temp->path + "/step_converted_temp0.stl";
            why = run_program({step_converter_path(), step_path, read_path, "--lin-def", format_number(linear_deflection),
                               "--ang-def", format_number(angular_deflection), "--up-axis", up_axis},
                              temp->path + "/converter_errors.txt");
        }
        if (!why.empty()) {
            std::cout << "Error: could not convert " << step_path << " to a mesh: " << why << std::endl;
            install();
            return false;
        }
    }
    try {
        const Stl_Mesh mesh = read_stl_file(read_path);
        const size_t count = mesh.triangles.size() / 3;
        new_vertices->reserve(3 * count);
        new_normals->reserve(count);
        for (size_t t = 0; t < count; ++t) {
            for (int c = 0; c < 3; ++c) {
                const V3d& p = mesh.coordinates[mesh.triangles[3 * t + c]];
                // Corners are written out again for each triangle: triangle t has corners 3t to 3t
                // + 2 and normal t. Mirroring changes signs, so with mirror_x the corner (2, 1, 0)
                // becomes (-2, 1, 0), and the normal is treated alike.
                new_vertices->emplace_back(p.x * sx, p.y * sy, p.z * sz);
            }
            const V3d& n = mesh.normals[t];
            new_normals->emplace_back(n.x * sx, n.y * sy, n.z * sz);
        }
    } catch (const std::exception& e) {
        std::cout << "Could not load stl file " << read_path << ": " << e.what() << std::endl;
        // An exception in the loop, such as lack of memory, can leave the arrays half filled; they
        // are emptied so that no partial mesh is installed.
        new_vertices->clear();
        new_normals->clear();
        install();
        return false;
    }
    install();
    // The path given by the caller is kept, not that of the temporary mesh.
    file_path = path;
    return true;
}

// Negating one axis reverses the turning direction of a triangle, and exchanging two corners
// restores it. (0,0,0), (1,0,0), (0,1,0) faces +z; with y negated it would face -z, and after the
// exchange it faces +z again, matching its normal (0,0,1). The corners must come in groups of
// three.
void turn_over_y(std::vector<V3d>& corners, std::vector<V3d>& normals) {
    for (V3d& c : corners) c.y = -c.y;
    for (V3d& n : normals) n.y = -n.y;
    for (size_t t = 0; t + 2 < corners.size(); t += 3) std::swap(corners[t + 1], corners[t + 2]);
}

bool Model::load_model_file_onto_board(const std::string& path, bool mirror_x, bool mirror_y, bool mirror_z,
                                       bool force_watertight_choice, bool is_step, double linear_deflection,
                                       double angular_deflection, const std::string& up_axis) {
    if (!load_model_file(path, mirror_x, mirror_y, mirror_z, force_watertight_choice, is_step, linear_deflection,
                         angular_deflection, up_axis))
        return false;
    // Works on copies because the installed arrays may be shared with readers that do not expect
    // them to change. If loading failed, this point is not reached and the empty arrays stay.
    auto corners = std::make_shared<std::vector<V3d>>(*loaded_vertices);
    auto normals = std::make_shared<std::vector<V3d>>(*loaded_normals);
    turn_over_y(*corners, *normals);
    // Taken after the copies are finished, so the lock is held just for the two pointer
    // assignments.
    std::lock_guard<std::mutex> lock(global_model_mutex());
    loaded_vertices = corners;
    loaded_normals = normals;
    return true;
}
