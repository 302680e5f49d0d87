#include "import/gerber_raster.h"

#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "gdal_interface/dxf_reader.h"
#include "import/svg_parser.h"

#include "import/drill_rewrite.h"
#include "persistence/input_limits.h"
#include "temporary_file.h"
#include "input_file.h"
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>


namespace {

std::string& converter_override() {
    static std::string path;
    return path;
}

double& converter_timeout() {
    static double seconds = 300.0;
    return seconds;
}

std::uint64_t& converter_memory_limit() {
    static std::uint64_t bytes = input_limits::converter_max_address_space;
    return bytes;
}

// Coordinates for the command line: single precision, six decimals, always a decimal point.
std::string fixed6(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(static_cast<float>(v)), std::chars_format::fixed, 6);
    return std::string(buf, r.ptr);
}

// Leading number of a token, C locale; 0 when there is none.
double leading_double(const std::string& t) {
    size_t p = 0;
    while (p < t.size() && (t[p] == ' ' || t[p] == '\t')) ++p;
    if (p < t.size() && t[p] == '+') ++p;
    double v = 0.0;
    std::from_chars(t.data() + p, t.data() + t.size(), v);
    return v;
}

void read_available(int fd, std::string& into, bool& open) {
    char buf[65536];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) into.append(buf, static_cast<size_t>(n));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN)) open = false;
}

// The file the converter reads: the design file by its absolute path (the converter runs in
// its own folder), or for a drill program without a header a private temporary copy rewritten
// with one, removed when this goes out of scope. Empty, with the reason in error(), when the
// design file is no regular file of bounded size or the copy cannot be written.
class Prepared_input {
public:
    explicit Prepared_input(const std::string& path) {
        error_ = input_file_problem(path);
        if (!error_.empty()) return;
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
        path_ = ec ? path : absolute.string();
        // A headerless drill program is read once, here, and its rewritten copy counts against
        // the same bound as the file itself; a file that cannot be read here is left to the
        // converter, which says why.
        try {
            std::string text, unread;
            if (!read_input_file(path, text, unread) || is_excellon_drill_text(text) || !is_headerless_drill_text(text))
                return;
            const std::string rewritten = rewrite_headerless_drill_text(
                text, input_limits::outside_file_max_bytes - std::min<std::uint64_t>(text.size(), input_limits::outside_file_max_bytes));
            text = std::string();  // not held beside its copy
            temp_ = Temporary_file(std::string_view(rewritten), error_);
        } catch (const std::length_error& e) {
            error_ = path + ": " + e.what();
        } catch (const std::bad_alloc&) {
            error_ = path + ": not enough memory to rewrite the drill program with a header";
        }
        path_ = temp_.path;
        if (path_.empty() && error_.empty()) error_ = "could not write a temporary drill file";
    }
    Prepared_input(const Prepared_input&) = delete;
    Prepared_input& operator=(const Prepared_input&) = delete;
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }

private:
    std::string path_, error_;
    Temporary_file temp_;
};

}  // namespace

std::string Converter_run::first_error_line() const {
    if (!started)
        return "could not start the Gerber converter" + (start_error.empty() ? std::string() : " (" + start_error + ")");
    if (timed_out) return "the Gerber converter did not finish in time and was stopped";
    const size_t end = err.find('\n');
    std::string line = err.substr(0, end);
    // A converter killed by a signal (its memory limit met where it could not report it) has
    // no line of its own.
    if (line.empty() || exit_code < 0)
        line = "the Gerber converter failed, " + (ended.empty() ? "exit code " + std::to_string(exit_code) : ended) +
               (line.empty() ? std::string() : ": " + line);
    return line;
}

std::string gerber_converter_path() {
    if (!converter_override().empty()) return converter_override();
    std::vector<char> buffer(4096);
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return "gerber_converter";
    std::string exe(buffer.data(), static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "/gerber_converter";
}

void set_gerber_converter_path(const std::string& path) { converter_override() = path; }
void set_gerber_converter_timeout(double seconds) { converter_timeout() = seconds; }
void set_gerber_converter_memory_limit(std::uint64_t bytes) { converter_memory_limit() = bytes; }
double gerber_converter_timeout() { return converter_timeout(); }

namespace {

// The share of the runs of this thread; 0 when none is set.
thread_local std::uint64_t share_objects = 0, share_points = 0;

}  // namespace

Converter_work_share::Converter_work_share(std::uint64_t objects, std::uint64_t points)
    : previous_objects_(share_objects), previous_points_(share_points) {
    share_objects = std::max<std::uint64_t>(objects, 1);
    share_points = std::max<std::uint64_t>(points, 1);
}

Converter_work_share::~Converter_work_share() {
    share_objects = previous_objects_;
    share_points = previous_points_;
}

Converter_run run_gerber_converter(const std::vector<std::string>& args) {
    if (share_objects == 0) return run_converter_program(gerber_converter_path(), args);
    std::vector<std::string> shared = args;
    shared.insert(shared.end(), {"-max_objects", std::to_string(share_objects), "-max_points", std::to_string(share_points)});
    return run_converter_program(gerber_converter_path(), shared);
}

Converter_run run_converter_program(const std::string& program, const std::vector<std::string>& args) {
    Converter_run run;
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());

    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return run;
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ::close(out_pipe[0]), ::close(out_pipe[1]);
        return run;
    }
    Child_options options;
    options.stdout_fd = out_pipe[1];
    options.stderr_fd = err_pipe[1];
    options.stdin_null = true;
    // A hostile file meets this limit instead of taking the machine's memory; the converter
    // then says so itself.
    options.address_space = converter_memory_limit();
    // The converter runs in its own folder; design paths are absolute.
    const size_t slash = program.rfind('/');
    options.folder = slash == std::string::npos ? std::string(".") : program.substr(0, slash + 1);
    std::string start_error;
    const pid_t pid = start_child(all, options, start_error);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (pid < 0) {
        ::close(out_pipe[0]), ::close(err_pipe[0]);
        run.start_error = start_error;
        std::cout << "\nCould not start process \"" << program << "\"\n";
        return run;
    }
    run.started = true;

    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration<double>(converter_timeout());
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) {
            run.timed_out = true;
            break;
        }
        const int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 1000)));
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        if (out_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) read_available(out_pipe[0], run.out, out_open);
        if (err_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) read_available(err_pipe[0], run.err, err_open);
    }
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);

    int status = 0;
    if (run.timed_out) {
        // Ask it to stop, then make sure it does; always reap the child.
        ::kill(pid, SIGTERM);
        const auto grace = clock::now() + std::chrono::seconds(2);
        pid_t w = 0;
        while ((w = ::waitpid(pid, &status, WNOHANG)) == 0 && clock::now() < grace)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (w == 0) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        }
        run.exit_code = -1;
        return run;
    }
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return run;
    }
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.ended = describe_child_status(status, converter_memory_limit());
    return run;
}

std::vector<std::string> drill_format_arguments(const Drill_settings& drill) {
    std::vector<std::string> args;
    if (drill.use_format)
        args = {"-drill_unit",     drill.in_inches ? "inches" : "mm",
                "-drill_LZ_TZ",    drill.zero_suppression == 0 ? "none" : drill.zero_suppression == 1 ? "LZ" : "TZ",
                "-drill_decimals", std::to_string(drill.decimals)};
    if (!drill.unplated_tools.empty()) {
        std::string list;
        for (const int32_t t : drill.unplated_tools) list += (list.empty() ? "" : ",") + std::to_string(t);
        args.insert(args.end(), {"-drill_unplated", list});
    }
    return args;
}

namespace {

// An SVG drawing in the converter's subset is measured here, without the converter: true, with
// the extents written, when it is one.
bool svg_subset_bounds(const std::string& path, double& x_min, double& x_max, double& y_min, double& y_max,
                       Drill_settings& drill) {
    if (path.size() <= 3) return false;
    std::string tail = path.substr(path.size() - 3);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (tail != "svg") return false;
    std::string svg, unread;
    read_input_file(path, svg, unread);  // a file that does not read goes on to say why below
    int line = 0;
    // Outside the subset the converter reads it and names what is not supported.
    if (svg.find("style=") == std::string::npos || !check_svg_subset(svg, line).empty()) return false;
    const Polygon_list rings = parse_svg(svg);
    if (rings.empty()) return false;
    const Polys_bounds b = get_polygon_list_bounds(rings);
    x_min = b.x_min, x_max = b.x_max, y_min = b.y_min, y_max = b.y_max;
    drill.drill_file_found = false;
    return true;
}

// A converter run on the prepared input with the request's arguments and, for a drill file, the
// record's format; false, `error` set, when it failed.
bool run_reading_file(const std::string& input, const std::vector<std::string>& request, const Drill_settings& drill,
                      Converter_run& run, std::string* error) {
    std::vector<std::string> args{"-f", input};
    args.insert(args.end(), request.begin(), request.end());
    if (drill.drill_file_found) {
        const auto extra = drill_format_arguments(drill);
        args.insert(args.end(), extra.begin(), extra.end());
    }
    run = run_gerber_converter(args);
    if (run.started && !run.timed_out && run.exit_code == 0) return true;
    if (error) *error = run.first_error_line();
    return false;
}

// Reads the converter's extents line into the extents and the record's drill flag, as
// get_gerber_bounds answers.
bool read_bounds_reply(std::string reply, double& x_min, double& x_max, double& y_min, double& y_max,
                       Drill_settings& drill, std::string* error, bool* empty) {
    std::vector<std::string> tokens;
    size_t start = 0;
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
    while (start <= reply.size()) {
        size_t sp = reply.find(' ', start);
        if (sp == std::string::npos) sp = reply.size();
        tokens.push_back(reply.substr(start, sp - start));
        start = sp + 1;
    }
    double v[4] = {0, 0, 0, 0};
    bool seen[4] = {false, false, false, false}, drill_seen = false, is_drill = false, drew_nothing = false;
    static const char* keys[4] = {"-xmin", "-xmax", "-ymin", "-ymax"};
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
        for (int k = 0; k < 4; ++k)
            if (tokens[i] == keys[k]) v[k] = leading_double(tokens[i + 1]), seen[k] = true;
        if (tokens[i] == "-drill_file_found") drill_seen = true, is_drill = tokens[i + 1] == "1";
        if (tokens[i] == "-empty") drew_nothing = tokens[i + 1] == "1";
    }
    if (!(seen[0] && seen[1] && seen[2] && seen[3])) {
        if (drew_nothing) {
            if (drill_seen) drill.drill_file_found = is_drill;
            if (empty) *empty = true;
            if (error) *error = "the file draws nothing";
            return false;
        }
        if (error) *error = "the Gerber converter gave no extents";
        return false;
    }
    x_min = v[0], x_max = v[1], y_min = v[2], y_max = v[3];
    if (drill_seen) drill.drill_file_found = is_drill;
    // A drill program with its own origin: its holes where the shift puts them on the board.
    if (drill.drill_file_found) x_min += drill.x_shift, x_max += drill.x_shift, y_min += drill.y_shift, y_max += drill.y_shift;
    return true;
}

}  // namespace

bool get_gerber_bounds(const std::string& path, double& x_min, double& x_max, double& y_min, double& y_max,
                       Drill_settings& drill, std::string* error, bool* empty) {
    if (empty) *empty = false;
    if (path.empty()) return false;
    if (svg_subset_bounds(path, x_min, x_max, y_min, y_max, drill)) return true;
    const Prepared_input input(path);
    if (input.path().empty()) {
        if (error) *error = input.error();
        return false;
    }
    Converter_run run;
    if (!run_reading_file(input.path(), {"-b", "true"}, drill, run, error)) return false;
    if (!run.err.empty()) std::cout << run.err << std::flush;  // the defaults a file made it assume
    return read_bounds_reply(run.out, x_min, x_max, y_min, y_max, drill, error, empty);
}

std::vector<Raster_strip> plan_raster_strips(double x_min, double x_max, double y_min, double y_max, int width,
                                             int height) {
    constexpr int kMax = 32766;
    std::vector<Raster_strip> strips;
    if (width > kMax) {
        const double step = (x_max - x_min) * kMax / width;
        int remaining = width, offset = 0;
        double lo = x_min;
        while (remaining > 0) {
            const int w = std::min(remaining, kMax);
            remaining -= w;
            const double hi = remaining == 0 ? x_max : lo + step;
            strips.push_back({lo, y_min, hi, y_max, w, height, offset, 0});
            offset += w;
            lo = hi;
        }
    } else if (height > kMax) {
        const double step = (y_max - y_min) * kMax / height;
        int remaining = height, done = 0;
        double lo = y_min;
        while (remaining > 0) {
            const int h = std::min(remaining, kMax);
            remaining -= h;
            done += h;
            const double hi = remaining == 0 ? y_max : lo + step;
            strips.push_back({x_min, lo, x_max, hi, width, h, 0, height - done});
            lo = hi;
        }
    } else {
        strips.push_back({x_min, y_min, x_max, y_max, width, height, 0, 0});
    }
    return strips;
}

bool parse_raster_reply(const std::string& reply, int& width, int& height, std::vector<uint8_t>& values) {
    width = height = 0;
    values.clear();
    bool inside = false, have_w = false, have_h = false;
    size_t start = 0;
    while (start < reply.size()) {
        size_t end = reply.find('\n', start);
        if (end == std::string::npos) end = reply.size();
        const std::string line = reply.substr(start, end - start);
        start = end + 1;
        const size_t n = line.size();
        if (n >= 3 && (line[0] == 'w' || line[0] == 'h')) {
            size_t p = 2;
            while (p < n && (line[p] == ' ' || line[p] == '\t')) ++p;
            int v = 0;
            auto r = std::from_chars(line.data() + p, line.data() + n, v);
            if (r.ec == std::errc() && r.ptr != line.data() + p) {
                if (line[0] == 'w') width = v, have_w = true;
                else height = v, have_h = true;
            }
        }
        if (n == 10 && line == "Image done") {
            inside = false;
            continue;
        }
        if (inside) {
            for (char c : line) {
                if (c == '0') values.push_back(0);
                else if (c == '1') values.push_back(255);
            }
            continue;
        }
        if (n == 11 && line == "Image begin") inside = true;
    }
    if (!have_w || !have_h || width <= 0 || height <= 0) return false;
    return values.size() >= static_cast<size_t>(width) * static_cast<size_t>(height);
}

namespace {

// The converter runs that draw a window: its size, its strips (in the coordinates of a drill
// program with its own origin) and the drill format arguments. `error` when no raster fits it.
struct Raster_request {
    std::string error;
    int width = 0, height = 0;
    std::vector<Raster_strip> strips;
    std::vector<std::string> format;
};

Raster_request raster_request(double x_min, double x_max, double y_min, double y_max, double dpi,
                              const Drill_settings& drill) {
    Raster_request r;
    if (drill.drill_file_found) x_min -= drill.x_shift, x_max -= drill.x_shift, y_min -= drill.y_shift, y_max -= drill.y_shift;
    const double wd = dpi * (x_max - x_min), hd = dpi * (y_max - y_min);
    if (!(wd >= 1.0) || !(hd >= 1.0) || wd > 2147483647.0 || hd > 2147483647.0) {
        r.error = "empty or impossible raster window";
        return r;
    }
    r.width = static_cast<int>(wd), r.height = static_cast<int>(hd);
    if (static_cast<double>(r.width) * r.height >= 2147483648.0) {
        r.error = "raster too large";
        return r;
    }
    r.strips = plan_raster_strips(x_min, x_max, y_min, y_max, r.width, r.height);
    if (drill.drill_file_found) r.format = drill_format_arguments(drill);
    return r;
}

std::vector<std::string> strip_arguments(const std::string& input, const Raster_strip& s,
                                         const std::vector<std::string>& format) {
    std::vector<std::string> args{"-f",    input,           "-xmin",  fixed6(s.x_lo),          "-ymin",
                                  fixed6(s.y_lo), "-xmax", fixed6(s.x_hi), "-ymax", fixed6(s.y_hi),
                                  "-width", std::to_string(s.width), "-height", std::to_string(s.height),
                                  "-binary", "true"};
    args.insert(args.end(), format.begin(), format.end());
    return args;
}

// Whether two requests make the same converter runs, so the same image.
bool same_runs(const Raster_request& a, const Raster_request& b) {
    if (a.error != b.error || a.width != b.width || a.height != b.height || a.strips.size() != b.strips.size())
        return false;
    for (size_t i = 0; i < a.strips.size(); ++i)
        if (strip_arguments("", a.strips[i], a.format) != strip_arguments("", b.strips[i], b.format)) return false;
    return true;
}

// The extents line that a raster run wrote before its image, and the warnings of that run.
struct Bounds_line {
    bool received = false;
    std::string line, warnings;
};

// Draws the request's strips from the prepared input; with `bounds` the first run also gives
// the file's extents line.
Gerber_image run_raster_request(const std::string& input, const Raster_request& request, Bounds_line* bounds) {
    Gerber_image image;
    const int W = request.width, H = request.height;
    image.width = W;
    image.height = H;
    image.pixels.assign(static_cast<size_t>(W) * static_cast<size_t>(H), 0);
    for (const Raster_strip& s : request.strips) {
        std::vector<std::string> args = strip_arguments(input, s, request.format);
        if (bounds) args.insert(args.end(), {"-with_bounds", "true"});
        const Converter_run run = run_gerber_converter(args);
        if (bounds) {
            // The line is whole only with its line end; a run stopped while writing it gave none.
            const size_t end = run.out.find('\n');
            if (!run.out.empty() && run.out[0] == '-' && end != std::string::npos) {
                bounds->received = true;
                bounds->line = run.out.substr(0, end + 1);
                bounds->warnings = run.err;
            }
            bounds = nullptr;
        }
        if (!run.started || run.timed_out || run.exit_code != 0) {
            image.error = run.first_error_line();
            image.valid = false;
            image.pixels.clear();
            return image;
        }
        int w = 0, h = 0;
        std::vector<uint8_t> values;
        if (!parse_raster_reply(run.out, w, h, values)) {
            image.error = "the Gerber converter gave an incomplete raster";
            image.pixels.clear();
            return image;
        }
        for (int r = 0; r < h && r + s.row_offset < H; ++r)
            for (int c = 0; c < w && c + s.col_offset < W; ++c)
                image.pixels[static_cast<size_t>(r + s.row_offset) * W + (c + s.col_offset)] =
                    values[static_cast<size_t>(r) * w + c];
    }
    image.valid = true;
    return image;
}

}  // namespace

Gerber_image get_gerber_raster(const std::string& path, double x_min, double x_max, double y_min, double y_max,
                               double dpi, const Drill_settings& drill) {
    const Raster_request request = raster_request(x_min, x_max, y_min, y_max, dpi, drill);
    if (!request.error.empty()) {
        Gerber_image image;
        image.error = request.error;
        return image;
    }
    const Prepared_input input(path);
    if (input.path().empty()) {
        Gerber_image image;
        image.width = request.width, image.height = request.height;
        image.error = input.error();
        return image;
    }
    return run_raster_request(input.path(), request, nullptr);
}

Gerber_image get_gerber_raster_with_bounds(const std::string& path, double x_min, double x_max, double y_min,
                                           double y_max, double dpi, Drill_settings& drill, double& bx_min,
                                           double& bx_max, double& by_min, double& by_max,
                                           const std::function<void(bool valid)>& settle) {
    const auto separately = [&] {
        settle(get_gerber_bounds(path, bx_min, bx_max, by_min, by_max, drill));
        return get_gerber_raster(path, x_min, x_max, y_min, y_max, dpi, drill);
    };
    if (path.empty()) return separately();
    if (svg_subset_bounds(path, bx_min, bx_max, by_min, by_max, drill)) {
        settle(true);
        return get_gerber_raster(path, x_min, x_max, y_min, y_max, dpi, drill);
    }
    // No raster to draw, or no input to draw it from: the extents still come from their own run.
    const Raster_request drawn = raster_request(x_min, x_max, y_min, y_max, dpi, drill);
    if (!drawn.error.empty()) return separately();
    const Prepared_input input(path);
    if (input.path().empty()) return separately();
    Bounds_line bounds;
    Gerber_image image = run_raster_request(input.path(), drawn, &bounds);
    bool valid = false;
    if (bounds.received) {
        if (!bounds.warnings.empty()) std::cout << bounds.warnings << std::flush;  // the defaults a file made it assume
        valid = read_bounds_reply(bounds.line, bx_min, bx_max, by_min, by_max, drill, nullptr, nullptr);
    }
    settle(valid);
    // The reply or the question may have changed how the file is to be read (a drill program
    // found, its format or origin): then the raster is drawn again that way.
    const Raster_request wanted = raster_request(x_min, x_max, y_min, y_max, dpi, drill);
    if (same_runs(drawn, wanted)) return image;
    if (!wanted.error.empty()) {
        Gerber_image none;
        none.error = wanted.error;
        return none;
    }
    return run_raster_request(input.path(), wanted, nullptr);
}

Polygon_list get_gerber_as_polys(const std::string& path, const Drill_settings& drill, const DXF_settings& dxf,
                                 std::string* error) {
    Polygon_list out;
    if (dxf.is_dxf) return get_dxf_polys(path, dxf.selected_layers, static_cast<double>(dxf.scale), dxf.units_inches);
    if (path.empty()) return out;
    const Prepared_input input(path);
    if (input.path().empty()) {
        if (error) *error = input.error();
        return out;
    }
    Converter_run run;
    if (!run_reading_file(input.path(),
                          {"-xmin", "0.000000", "-ymin", "0.000000", "-xmax", "1.000000", "-ymax", "1.000000", "-width",
                           "1", "-height", "1", "-svg", "true"},
                          drill, run, error))
        return out;
    return parse_svg(run.out);
}

bool get_gerber_pads(const std::string& path, std::vector<Pad_flash>& pads, std::string* error) {
    const Prepared_input input(path);
    if (input.path().empty()) {
        if (error) *error = input.error();
        return false;
    }
    const Converter_run run = run_gerber_converter({"-f", input.path(), "-flashes", "true"});
    if (!run.started || run.timed_out || run.exit_code != 0) {
        if (error) *error = run.first_error_line();
        return false;
    }
    // No more pads than the converter lets a file of this size make: a listing beyond that is
    // no listing of this file, and is not taken into memory.
    struct stat st {};
    const std::uint64_t bytes = ::stat(input.path().c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    const std::uint64_t most = input_limits::design_objects_for(bytes);
    std::istringstream in(run.out);
    in.imbue(std::locale::classic());
    std::string tag;
    std::uint64_t listed = 0;
    const size_t before = pads.size();
    for (Pad_flash p; in >> tag >> p.x >> p.y >> p.half_w >> p.half_h;) {
        if (tag != "F" && tag != "W") continue;
        p.washer = tag == "W";
        if (++listed > most) {
            if (error)
                *error = path + ": more than " + std::to_string(most) + " pads listed (limit for a file of " +
                         std::to_string(bytes) + " bytes)";
            pads.resize(before);
            return false;
        }
        pads.push_back(p);
    }
    return true;
}
