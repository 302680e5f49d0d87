/*
 * Turns simulated waveforms into eye-diagram pictures and supplies pixel and axis helpers. Samples
 * are folded over one period into the image width, and the segments between them raise per-pixel
 * counters in an Eye_Counts grid. The coloured image blurs those counters and maps them to a heat
 * scale, while the mask just whitens hit pixels. accumulate_eye and render_eye_mask each lock the
 * shared results mutex themselves, so neither may be called with it already held.
 */
#include "line_eye.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace {
Eye_Counts zero_counts(uint64_t width, uint64_t height) {
    Eye_Counts c;
    c.width = width;
    c.height = height;
    c.columns.assign(width, std::vector<uint64_t>(height, 0));
    return c;
}

// C++ remainders keep the sign of x, so -3 with w = 10 is lifted to 7.
int64_t wrap(int64_t x, int64_t w) {
    const int64_t r = x % w;
    return r < 0 ? r + w : r;
}

// The row of a value: v_max at row 0, v_min just below the last row.
int64_t value_row(double v, double v_min, double v_max, uint64_t height) {
    const double y = std::floor(static_cast<double>(height) - (v - v_min) / (v_max - v_min) * height);
    // Casting a double that int64_t can't hold is undefined, so far-off rows become the 32-bit
    // limits; NaN fails both comparisons and ends at the minimum.
    if (!(y > -1e15 && y < 1e15)) return y > 0 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
    return static_cast<int64_t>(y);
}

bool usable_range(double v_min, double v_max) { return std::isfinite(v_min) && std::isfinite(v_max) && v_max > v_min; }
}  // namespace

// Integer Bresenham walk, with err weighing column steps against row steps. From (0, 0) to (2, 1),
// err starts at 1 and the walk counts (0, 0), (1, 1) and (2, 1).
void draw_segment(Eye_Counts& counts, int64_t x0, int64_t y0, int64_t x1, int64_t y1, bool skip_first) {
    if (x1 < x0) return;
    const int64_t dx = x1 - x0, dy = std::llabs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    int64_t err = dx - dy, x = x0, y = y0;
    const int64_t W = static_cast<int64_t>(counts.width), H = static_cast<int64_t>(counts.height);
    for (;;) {
        if (x >= 0 && x < W && y >= 0 && y < H) {
            // The flag is used up by the first point inside the grid, which need not be the
            // segment's start. Chained segments share an end point, and this keeps it from being
            // counted twice.
            if (!skip_first) ++counts.columns[x][y];
            skip_first = false;
        }
        if (x == x1 && y == y1) break;
        const int64_t e2 = 2 * err;
        if (e2 >= -dy) {
            if (x == x1) break;
            err -= dy;
            x += 1;
            if (e2 <= dx) {
                if (y == y1) break;
                err += dx;
                y += sy;
            }
        } else {
            if (y == y1) break;
            err += dx;
            y += sy;
        }
        if (x < x0 || x > x1) break;
    }
}

void draw_wrapped_segment(Eye_Counts& counts, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    const int64_t w = static_cast<int64_t>(counts.width);
    if (w == 0) return;
    const int64_t a = wrap(x0, w), b = wrap(x1, w);
    if (b < a) {
        // With w = 100, columns 95 to 103 wrap to a = 95 and b = 3. One piece runs from 95 to 103,
        // the other from -5 to 3, and draw_segment drops what lies outside the grid.
        draw_segment(counts, a, y0, b + w, y1, true);
        draw_segment(counts, a - w, y0, b, y1, true);
    } else {
        draw_segment(counts, a, y0, b, y1, true);
    }
}

// A negative trigger asks for a search, and the column found is stored in it, so passing it back
// keeps later eyes aligned. Unusable input returns a zeroed grid and leaves trigger as it was.
Eye_Counts Line_Simulation::accumulate_eye(uint64_t width, uint64_t height, uint64_t probe, double v_min, double v_max,
                                           int32_t& trigger) const {
    std::lock_guard<std::mutex> lock(shared_->results_mutex);
    Eye_Counts counts = zero_counts(width, height);
    if (width == 0 || probe >= waveforms.size() || waveforms[probe].empty() || !usable_range(v_min, v_max))
        return counts;
    const auto& wave = waveforms[probe];
    const uint64_t n = std::min(wave.size(), times.size());
    const double W = static_cast<double>(width);
    int64_t px = -1, py = -1;
    for (uint64_t i = 0; i < n; ++i) {
        const double v = wave[i], t = times[i];
        bool trigger_sample = false;
        if (trigger < 0) {
            double lo = wave[0], hi = wave[0];
            for (uint64_t k = 0; k < n; ++k) {
                lo = std::min(lo, wave[k]);
                hi = std::max(hi, wave[k]);
            }
            const double A = 0.5 * (lo + hi);
            uint64_t at = 0;
            // Takes the first sample on the other side of the midpoint from sample 0; without one,
            // at stays 0.
            for (uint64_t k = 0; k < n; ++k)
                if ((wave[0] < A && wave[k] > A) || (wave[0] > A && wave[k] < A)) {
                    at = k;
                    break;
                }
            const double tc = times[at];
            // Adding a quarter width puts the crossing at three quarters of the image. With width
            // 400 and tc * frequency = 2.5, trigger is 1100 mod 400 = 300, and the sample falls on
            // 1000 - 300 = 700, which wraps to 300.
            trigger = static_cast<int32_t>(wrap(static_cast<int64_t>(std::floor(tc * W * frequency + 0.25 * W)),
                                                static_cast<int64_t>(width)));
            trigger_sample = true;
        }
        int64_t x = static_cast<int64_t>(t * W * frequency - trigger);
        if (x < 0) x += static_cast<int64_t>(width);
        const int64_t y = value_row(v, v_min, v_max, height);
        if (i > 0 && !trigger_sample) {
            const int64_t half = static_cast<int64_t>(width / 2);
            draw_wrapped_segment(counts, px, py, x, y);
            // A second copy half a period on, so the crossing also shows at a quarter of the
            // width.
            draw_wrapped_segment(counts, px + half, py, x + half, y);
        }
        px = x;
        py = y;
    }
    return counts;
}

// Blends linearly between six stops. For v = 0.25, s is 1.5, so the colour is halfway between
// stops 1 and 2: (0, 127, 255). NaN comes out black.
std::array<uint8_t, 3> heat_colour(double v) {
    static const double stops[6][3] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
    const double s = 6.0 * v;
    if (!(s > 0)) return {0, 0, 0};
    // From v = 5/6 up the colour stays red, which keeps stops[k + 1] inside the table.
    if (std::floor(s + 1) > 5) return {255, 0, 0};
    const int k = static_cast<int>(std::floor(s));
    const double f = s - k;
    std::array<uint8_t, 3> c{};
    for (int ch = 0; ch < 3; ++ch) {
        const double value = std::clamp(stops[k][ch] + f * (stops[k + 1][ch] - stops[k][ch]), 0.0, 1.0);
        c[ch] = static_cast<uint8_t>(value * 255.0);
    }
    return c;
}

std::array<uint8_t, 3> smoothed_eye_colour(int64_t x, int64_t y, const Eye_Counts& counts, int64_t blur) {
    const int64_t W = static_cast<int64_t>(counts.width), H = static_cast<int64_t>(counts.height);
    auto count = [&](int64_t cx, int64_t cy) -> double {
        if (cx < 0 || cx >= W || cy < 0 || cy >= H) return 0.0;
        return static_cast<double>(counts.columns[cx][cy]);
    };
    double sum = 0.0;
    const double weights[3] = {0.25, 0.5, 0.25};
    for (int c = -1; c <= 1; ++c) {
        const int64_t cx = x + c;
        if (cx < 0 || cx >= W) continue;
        double vertical = 0.0;
        if (blur == 0) {
            vertical = 0.5 * count(cx, y);
        } else if (blur > 0) {
            const double L = static_cast<double>(blur);
            // The triangle sums to 0.5 for any blur, matching the blur 0 case: L = 2 gives 0, 1/8,
            // 2/8, 1/8, 0. An even count of 1 therefore yields 0.5, which heat_colour shows as
            // green.
            for (int64_t k = -blur; k <= blur; ++k)
                vertical += count(cx, y + k) * (L - std::llabs(k)) / (2 * L * L);
        }
        sum += weights[c + 1] * vertical;
    }
    return heat_colour(sum);
}

std::array<uint8_t, 3> eye_pixel_colour(int64_t x, int64_t y, const Eye_Counts& counts, int64_t blur) {
    // Needed because the blur would tint positions just outside the grid from their neighbours.
    if (x < 0 || y < 0 || x >= static_cast<int64_t>(counts.width) || y >= static_cast<int64_t>(counts.height))
        return {0, 0, 0};
    return smoothed_eye_colour(x, y, counts, blur);
}

Rgb_Image Line_Simulation::render_eye_image(uint64_t width, uint64_t height, uint64_t probe, double v_min, double v_max,
                                            int32_t& trigger) const {
    const Eye_Counts counts = accumulate_eye(width, height, probe, v_min, v_max, trigger);
    Rgb_Image image = make_image(width, height, 0);
    const int64_t blur = static_cast<int64_t>(static_cast<double>(height) * 0.006666666666666667);
    const int64_t H = static_cast<int64_t>(height);
    for (uint64_t x = 0; x < width; ++x) {
        int64_t d = 0;
        const auto& column = counts.columns[x];
        for (int64_t y = 0; y < H; ++y) {
            if (y < d) continue;
            // Jumps over long runs without counts in this column. With blur 2, d = 0 and y = 4, a
            // next count at row 50 sets d to 47, so rows 5 to 46 keep the black fill and colouring
            // resumes at 47.
            if (blur + d + 1 < y) {
                int64_t k = y;
                while (k < H && column[k] == 0) ++k;
                if (k < H) d = k - blur - 1;
            }
            const auto c = smoothed_eye_colour(static_cast<int64_t>(x), y, counts, blur);
            set_pixel(static_cast<int64_t>(x), y, c[0], c[1], c[2], image);
            if (column[y] != 0) d = y;
        }
    }
    return image;
}

// Unlike accumulate_eye, this finds its own trigger on every call and takes zero, not the midpoint
// of the waveform, as the crossing level.
Rgb_Image Line_Simulation::render_eye_mask(uint64_t width, uint64_t height, uint64_t probe, double v_min,
                                           double v_max) const {
    std::lock_guard<std::mutex> lock(shared_->results_mutex);
    Eye_Counts counts = zero_counts(width, height);
    Rgb_Image image = make_image(width, height, 0);
    if (width > 1 && height > 1) set_pixel(1, 1, 255, 255, 255, image);
    if (width == 0 || probe >= waveforms.size() || !usable_range(v_min, v_max)) return image;
    const auto& wave = waveforms[probe];
    const uint64_t n = std::min(wave.size(), times.size());
    const double W = static_cast<double>(width);
    const int64_t w = static_cast<int64_t>(width), half = static_cast<int64_t>(width / 2);
    // Trigger: the first sign change after half a period, zero samples skipped.
    uint64_t start = n;
    int64_t trigger = 0;
    double elapsed = 0.0, previous = 0.0;
    bool have_previous = false;
    for (uint64_t i = 0; i < n; ++i) {
        if (wave[i] == 0.0) continue;
        if (i > 0) elapsed += times[i] - times[i - 1];
        if (have_previous && (wave[i] > 0) != (previous > 0) && elapsed > 0.5 / frequency) {
            trigger = wrap(static_cast<int64_t>(std::floor(0.25 * W + times[i] * W * frequency)), w);
            start = i;
            break;
        }
        previous = wave[i];
        have_previous = true;
    }
    int64_t c2 = 0, c1 = 0, r1 = 0;
    int seen = 0;
    for (uint64_t i = start; i < n; ++i) {
        const int64_t x = wrap(static_cast<int64_t>(std::floor(times[i] * W * frequency - trigger)), w);
        const int64_t y = value_row(wave[i], v_min, v_max, height);
        // c2 and c1 hold real columns only after two samples. draw_segment ignores an end column
        // left of the start, so a segment that wraps round the edge is left out.
        if (seen >= 2) {
            draw_segment(counts, c2, r1, c1, y, false);
            draw_segment(counts, wrap(c2 + half, w), r1, wrap(c1 + half, w), y, false);
        }
        c2 = c1;
        c1 = x;
        r1 = y;
        ++seen;
    }
    for (uint64_t x = 0; x < width; ++x)
        for (uint64_t y = 0; y < height; ++y)
            if (counts.columns[x][y] != 0) set_pixel(static_cast<int64_t>(x), static_cast<int64_t>(y), 255, 255, 255, image);
    return image;
}

Rgb_Image make_image(uint64_t width, uint64_t height, uint8_t fill) {
    Rgb_Image image;
    image.width = width;
    image.height = height;
    image.pixels.assign(width * height * 3, fill);
    return image;
}

void set_pixel(int64_t x, int64_t y, uint8_t r, uint8_t g, uint8_t b, Rgb_Image& image) {
    if (x < 0 || y < 0 || x >= static_cast<int64_t>(image.width) || y >= static_cast<int64_t>(image.height)) return;
    // In an image 10 wide, (3, 2) starts at byte (2 * 10 + 3) * 3 = 69.
    const uint64_t at = (static_cast<uint64_t>(y) * image.width + static_cast<uint64_t>(x)) * 3;
    image.pixels[at] = r;
    image.pixels[at + 1] = g;
    image.pixels[at + 2] = b;
}

// Takes the same walk as draw_segment but paints each point. The caller must order the ends, as x1
// < x0 draws nothing.
void draw_line(Rgb_Image& image, int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint8_t r, uint8_t g, uint8_t b) {
    if (x1 < x0) return;
    const int64_t dx = x1 - x0, dy = std::llabs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    int64_t err = dx - dy, x = x0, y = y0;
    for (;;) {
        set_pixel(x, y, r, g, b, image);
        if (x == x1 && y == y1) break;
        const int64_t e2 = 2 * err;
        if (e2 >= -dy) {
            if (x == x1) break;
            err -= dy;
            x += 1;
            if (e2 <= dx) {
                if (y == y1) break;
                err += dx;
                y += sy;
            }
        } else {
            if (y == y1) break;
            err += dx;
            y += sy;
        }
        if (x < x0 || x > x1) break;
    }
}

double nice_tick_step(double range, bool in_milli) {
    const double r = in_milli ? range * 1000.0 : range;
    static const double multipliers[] = {1, 1.25, 1.5, 2, 2.5, 3, 5, 7.5};
    double b = 0.1, step = 0.0;
    for (;;) {
        bool found = false;
        // Multipliers ascend within each decade, so the first hit is the smallest step that fits.
        // For a range of 20 and b = 1, 2 fails with 20 / 2 = 10, and 2.5 gives 8 and is taken.
        for (double m : multipliers)
            if (r / b / m < 9) {
                step = m * b;
                found = true;
                break;
            }
        if (found) break;
        // An infinite or NaN range never passes the test, so this ends the loop before b
        // overflows.
        if (10 * b > std::numeric_limits<double>::max()) {
            step = 7.5 * b;
            break;
        }
        b *= 10;
    }
    return in_milli ? step / 1000.0 : step;
}

std::string trim_trailing_zeros(std::string text) {
    // Text without a point is returned as is, or 100 would shrink to 1; 3.00 becomes 3.
    if (text.find('.') == std::string::npos) return text;
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

int64_t round_up_to_multiple(int64_t a, int64_t b) {
    if (b == 0 || std::llabs(a) % b == 0) return a;
    // Up means towards positive infinity: with b = 5, -7 becomes -7 + 2 = -5, and 7 becomes 7 + 5
    // - 2 = 10.
    if (a < 0) return a + (std::llabs(a) % b);
    return a + b - (a % b);
}
