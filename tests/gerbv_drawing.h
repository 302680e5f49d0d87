// gerbv's drawing of a Gerber file over a window of whole pixels, the independent reference the
// import and export tests compare our rasters with.
#pragma once

#include <lodepng.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace gerbv {

struct Window {
    double x0, y0;  // lower left, inches
    int width, height;
};

// Metal where gerbv's pixel is bright (no anti-aliasing in its PNG export of one layer), row 0 at
// the top. Empty when gerbv fails.
inline std::vector<uint8_t> drawing(const std::string& file, const Window& w, const std::string& png, double dpi) {
    // gerbv refuses an origin of more than 20 characters ("Specified origin is not
    // recognized"): a window meant for it starts on a coarse grid.
    char o[64], s[64];
    std::snprintf(o, sizeof o, "%.9gx%.9g", w.x0, w.y0);
    if (std::string(o).size() > 20) {
        std::fprintf(stderr, "gerbv takes no origin as long as %s\n", o);
        return {};
    }
    std::snprintf(s, sizeof s, "%.9gx%.9g", w.width / dpi, w.height / dpi);
    const std::string d = std::to_string(static_cast<int>(dpi));
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("gerbv", "gerbv", "-x", "png", "-D", d.c_str(), "-B", "0", "-O", o, "-W", s, "-b", "#000000", "-f",
               "#FFFFFFFF", "-o", png.c_str(), file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::vector<unsigned char> pixels;
    unsigned pw = 0, ph = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || lodepng::decode(pixels, pw, ph, png, LCT_GREY, 8) != 0 ||
        static_cast<int>(pw) != w.width || static_cast<int>(ph) != w.height)
        return {};
    std::vector<uint8_t> metal(pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i) metal[i] = pixels[i] >= 128;
    return metal;
}

// Pixels of `got` that differ from `want` away from the outlines of both: where no pixel of the
// 3 x 3 neighbourhood has the other value in either. Two renderings may round apart only on an
// edge (a trace thinner than a pixel is an edge all through); `edges`, when given, marks further
// pixels that are on one (a shape's edge drawn over metal).
inline long differences_off_outlines(const std::vector<uint8_t>& want, const std::vector<uint8_t>& got, int w, int h,
                                     const std::vector<uint8_t>* edges = nullptr) {
    const auto outline = [&](const std::vector<uint8_t>& m, int r, int c) {
        const bool v = m[static_cast<size_t>(r) * w + c] != 0;
        for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc) {
                const int rr = r + dr, cc = c + dc;
                if (rr >= 0 && cc >= 0 && rr < h && cc < w && (m[static_cast<size_t>(rr) * w + cc] != 0) != v) return true;
            }
        return false;
    };
    long far = 0;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const size_t i = static_cast<size_t>(r) * w + c;
            if ((got[i] != 0) == (want[i] != 0) || (edges && (*edges)[i])) continue;
            far += !outline(want, r, c) && !outline(got, r, c);
        }
    return far;
}

}  // namespace gerbv
