// gerber_converter: reads a Gerber or Excellon file and answers korvel's requests on standard
// output: its extents (-b true), a raster of a window (-width/-height ... -binary true; with
// -with_bounds true the extents line comes first, as -b gives it), its outlines as SVG (-svg true)
// or its pads (-flashes true); or writes it as Gerber with a polygon list laid over it
// (-export_to OUT -polygon_list_file LIST), joined by a layer's further files (-f1 FILE ...), as
// their raster of a board window gives it (-xmin ... -ymax, -invert true).
// On bad input it writes "<file>:<line>: <reason>" to standard error, nothing to standard
// output, and exits with status 1; a raster asked for with its extents that fails after the
// file was read leaves the extents line on standard output.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <utility>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "gerber.h"
#include "memory_limit_text.h"
#include "persistence/input_limits.h"

namespace {

std::string number(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 12);
    return std::string(buf, r.ptr);
}

bool to_double(const std::string& s, double& v) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool to_long(const std::string& s, long& v) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

int usage(const std::string& why) {
    std::cerr << "gerber_converter: " << why << "\n"
              << "usage: gerber_converter -f FILE (-b true | -xmin X -ymin Y -xmax X -ymax Y -width W -height H "
                 "-binary true [-with_bounds true] | -svg true | -flashes true) [-drill_unit inches|mm -drill_LZ_TZ none|LZ|TZ -drill_decimals N] [-drill_unplated T,T...] [-max_objects N -max_points N]\n       gerber_converter -f FILE [-f1 FILE [-drill_unit1 ...] -f2 FILE ...] -export_to OUT -polygon_list_file LIST [-xmin X -ymin Y -xmax X -ymax Y] [-invert true]\n";
    return 2;
}

bool read_whole(const std::string& path, std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// The export file being written, removed when we are stopped (korvel ended, or a time-out):
// half a Gerber file must not stay behind.
const char* volatile g_writing = nullptr;

extern "C" void stop_writing(int) {
    if (const char* path = g_writing) ::unlink(path);
    _exit(128 + SIGTERM);
}

// The extents line: "-xmin X -ymin Y -xmax X -ymax Y -drill_file_found 0|1", or for an image
// that draws nothing "-empty 1 -drill_file_found 0|1" (a 0 x 0 box at the origin would widen
// the board).
std::string bounds_line(const gerber::Image& image) {
    const gerber::Bounds b = gerber::image_bounds(image);
    const std::string drill = std::string(" -drill_file_found ") + (image.is_drill ? "1" : "0") + "\n";
    if (b.empty) return "-empty 1" + drill;
    return "-xmin " + number(b.x_min) + " -ymin " + number(b.y_min) + " -xmax " + number(b.x_max) + " -ymax " +
           number(b.y_max) + drill;
}

// The largest raster one request may ask for, in pixels.
constexpr long long kMaxPixels = 1LL << 31;

}  // namespace

namespace {

// The number format of the input named by "-f" + suffix, from "-drill_unit" + suffix and its
// fellows; the fault of a bad one, or nothing.
std::string read_drill_format(std::map<std::string, std::string>& opt, const std::string& suffix, Drill_settings& drill) {
    if (opt.count("drill_unit" + suffix) || opt.count("drill_LZ_TZ" + suffix) || opt.count("drill_decimals" + suffix)) {
        drill.use_format = true;
        const std::string unit = opt["drill_unit" + suffix], zeros = opt["drill_LZ_TZ" + suffix];
        if (unit == "inches") drill.in_inches = true;
        else if (unit == "mm") drill.in_inches = false;
        else return "bad -drill_unit" + suffix;
        if (zeros == "none") drill.zero_suppression = 0;
        else if (zeros == "LZ") drill.zero_suppression = 1;
        else if (zeros == "TZ") drill.zero_suppression = 2;
        else return "bad -drill_LZ_TZ" + suffix;
        long dec = 0;
        if (!to_long(opt["drill_decimals" + suffix], dec) || dec < 0 || dec > 18) return "bad -drill_decimals" + suffix;
        drill.decimals = static_cast<int>(dec);
    }
    // "-drill_unplated 2,5": tools whose holes lay no metal, though the file does not say so.
    if (opt.count("drill_unplated" + suffix)) {
        const std::string list = opt["drill_unplated" + suffix];
        for (size_t p = 0; p <= list.size();) {
            const size_t comma = std::min(list.find(',', p), list.size());
            long t = -1;
            if (!to_long(list.substr(p, comma - p), t) || t < 0 || t > input_limits::drill_max_tool_number ||
                drill.unplated_tools.size() >= input_limits::drill_max_unplated_tools)
                return "bad -drill_unplated" + suffix;
            drill.unplated_tools.push_back(static_cast<int32_t>(t));
            p = comma + 1;
        }
    }
    return "";
}

int run(int argc, char** argv, std::string& path_read) {
    std::map<std::string, std::string> opt;
    for (int i = 1; i < argc; ++i) {
        std::string k = argv[i];
        if (k.size() < 2 || k[0] != '-') return usage("unexpected argument '" + k + "'");
        if (i + 1 >= argc) return usage("missing value after " + k);
        opt[k.substr(1)] = argv[++i];
    }
    if (!opt.count("f")) return usage("no input file (-f)");
    const std::string path = opt["f"];
    path_read = path;

    Drill_settings drill;
    if (const std::string bad = read_drill_format(opt, "", drill); !bad.empty()) return usage(bad);
    const bool export_mode = opt.count("export_to") > 0;
    if (export_mode && !opt.count("polygon_list_file")) return usage("-export_to needs -polygon_list_file");

    // A file read as one of many (a project's refresh) gets a share of their work, below what
    // its own size allows.
    gerber::Limits limits;
    for (const auto& [key, field] : {std::pair{"max_objects", &limits.max_objects}, std::pair{"max_points", &limits.max_points}}) {
        if (!opt.count(key)) continue;
        long v = 0;
        if (!to_long(opt[key], v) || v < 0) return usage(std::string("bad -") + key);
        *field = std::min(*field, static_cast<size_t>(v));
        if (field == &limits.max_objects) limits.max_primitives = std::min(limits.max_primitives, 2 * static_cast<size_t>(v));
        limits.shared = true;
    }

    // An export may join further files of the layer to the first: -f1 FILE, -f2 FILE ..., each
    // read in its own number format (-drill_unit1 ...).
    std::vector<std::pair<std::string, Drill_settings>> inputs = {{path, drill}};
    for (size_t k = 1; export_mode && opt.count("f" + std::to_string(k)); ++k) {
        Drill_settings further;
        if (const std::string bad = read_drill_format(opt, std::to_string(k), further); !bad.empty()) return usage(bad);
        inputs.emplace_back(opt["f" + std::to_string(k)], further);
    }
    std::vector<gerber::Image> images;
    try {
        for (const auto& [file, format] : inputs) {
            path_read = file;
            images.push_back(gerber::parse_file(file, format, limits));
            for (const std::string& w : images.back().warnings) std::cerr << w << "\n";
        }
    } catch (const gerber::Parse_error& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    const gerber::Image& image = images.front();

    std::string out;
    if (export_mode) {
        const std::string list_path = opt["polygon_list_file"], target = opt["export_to"];
        std::vector<gerber::Export_polygon> polys;
        try {
            std::string text;
            if (!read_whole(list_path, text)) throw gerber::Parse_error(list_path + ":0: cannot read the polygon list");
            polys = gerber::parse_polygon_list(text, list_path);
        } catch (const gerber::Parse_error& e) {
            std::cerr << e.what() << "\n";
            return 1;
        }
        // The board window in the file's frame (-xmin ... -ymax), where the layer is simulated,
        // and -invert true for a layer whose contents are inverted there.
        gerber::Export_window window;
        if (opt.count("xmin") || opt.count("ymin") || opt.count("xmax") || opt.count("ymax")) {
            gerber::Bounds& b = window.box;
            if (!to_double(opt["xmin"], b.x_min) || !to_double(opt["ymin"], b.y_min) || !to_double(opt["xmax"], b.x_max) ||
                !to_double(opt["ymax"], b.y_max) || !(b.x_max > b.x_min) || !(b.y_max > b.y_min))
                return usage("bad export window");
            b.empty = false;
            window.known = true;
        }
        if (opt.count("invert")) {
            if (opt["invert"] != "true" && opt["invert"] != "false") return usage("bad -invert");
            window.invert = opt["invert"] == "true";
        }
        const std::string gbr = gerber::image_to_gerber(images, polys, window);
        struct sigaction stop {};
        stop.sa_handler = stop_writing;
        sigemptyset(&stop.sa_mask);
        ::sigaction(SIGTERM, &stop, nullptr);
        g_writing = target.c_str();
        std::FILE* f = std::fopen(target.c_str(), "wb");
        bool ok = f && std::fwrite(gbr.data(), 1, gbr.size(), f) == gbr.size();
        if (f) ok = (std::fclose(f) == 0) && ok;
        if (!ok) {
            std::cerr << target << ":0: cannot write the Gerber file: " << std::strerror(errno) << "\n";
            std::remove(target.c_str());
            return 1;
        }
        g_writing = nullptr;
        return 0;
    } else if (opt.count("flashes")) {
        // "F x y half_width half_height" per pad, for placing drill holes on them; "W ..." for a
        // washer pad, whose hole is unplated.
        for (const gerber::Pad& p : gerber::image_pads(image))
            out += std::string(p.washer ? "W " : "F ") + number(p.x) + " " + number(p.y) + " " + number(p.half_w) + " " +
                   number(p.half_h) + "\n";
    } else if (opt.count("svg")) {
        out = gerber::image_to_svg(image);
    } else if (opt.count("b")) {
        out = bounds_line(image);
    } else {
        if (opt.count("with_bounds")) {
            // Written before the window is even read: korvel learns the extents and the kind of
            // file from this one run, whatever becomes of the raster.
            const std::string line = bounds_line(image);
            if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) return 1;
        }
        double x0, y0, x1, y1;
        long w, h;
        if (!to_double(opt["xmin"], x0) || !to_double(opt["ymin"], y0) || !to_double(opt["xmax"], x1) ||
            !to_double(opt["ymax"], y1) || !to_long(opt["width"], w) || !to_long(opt["height"], h))
            return usage("bad raster window");
        if (w <= 0 || h <= 0 || !(x1 > x0) || !(y1 > y0)) return usage("empty raster window");
        if (static_cast<long double>(w) * h > kMaxPixels) {
            std::cerr << path << ":0: raster of " << w << " x " << h << " pixels is beyond the limit\n";
            return 1;
        }
        const std::vector<uint8_t> px = gerber::rasterize(image, x0, y0, x1, y1, static_cast<int>(w), static_cast<int>(h));
        out.reserve(static_cast<size_t>((w + 1) * h + 64));
        out += "w " + std::to_string(w) + "\nh " + std::to_string(h) + "\nImage begin\n";
        for (long r = 0; r < h; ++r) {
            const uint8_t* row = px.data() + r * w;
            for (long c = 0; c < w; ++c) out.push_back(row[c] ? '1' : '0');
            out.push_back('\n');
        }
        out += "Image done\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string path;
    try {
        return run(argc, argv, path);
    } catch (const std::bad_alloc&) {
        // Run under an address-space limit, a file that needs more memory ends here: the line
        // says which limit it met.
        std::cerr << path << ":0: " << out_of_memory_text() << "\n";
    } catch (const std::exception& e) {
        std::cerr << path << ":0: " << e.what() << "\n";
    }
    return 1;
}
