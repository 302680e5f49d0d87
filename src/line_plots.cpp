/*
 * Draws the result pictures for a selection of simulated lines. render_results_plot turns the
 * references into lines with resolve, and hands over to render_sweep_plot when the first line is
 * in sweep mode; otherwise it overlays the eye images on a dark grid of time and voltage.
 * render_sweep_plot draws gain in dB against frequency on white. Both first find a range common to
 * all lines and then draw, so the curves share one vertical scale. Later drawing covers or
 * brightens earlier drawing, so the order of the blocks matters.
 */
#include "line_plots.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "cube_overworld.h"
#include "line_eye.h"
#include "line_text.h"

namespace {
// Six decimals are printed, so values below about 5e-7 come out as zero; callers scale to a
// fitting unit first. snprintf cuts off numbers too long for the buffer instead of overrunning it.
std::string format_number(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", v);
    return trim_trailing_zeros(buffer);
}

// The pointer refers into the world's own line vector, so it holds only while that vector is not
// resized or destroyed.
struct Selected {
    const Line_Simulation* line;
    std::string label;
};

// References out of range are dropped silently. Labels go by position in the selection, so a
// dropped entry does not shift them: if the second of three is invalid, the result carries labels
// 0 and 2. A missing label becomes an empty string.
std::vector<Selected> resolve(const std::vector<Line_Ref>& selection, const Cube_Overworld& world,
                              const std::vector<std::string>& labels) {
    std::vector<Selected> out;
    for (uint64_t i = 0; i < selection.size(); ++i) {
        const auto& ref = selection[i];
        if (ref.configuration >= world.brimsel_configurations.size()) continue;
        const auto& lines = world.brimsel_configurations[ref.configuration].line_simulations;
        if (ref.line >= lines.size()) continue;
        out.push_back({&lines[ref.line], i < labels.size() ? labels[i] : std::string()});
    }
    return out;
}

// Sums are capped at 255, so 200 + 128 gives 255. Only the upper end is limited, so add must not
// be negative. Rows outside the image are ignored.
void brighten_row(Rgb_Image& image, int64_t row, int64_t columns, int add) {
    if (row < 0 || row >= static_cast<int64_t>(image.height)) return;
    for (int64_t x = 0; x < columns && x < static_cast<int64_t>(image.width); ++x)
        for (int ch = 0; ch < 3; ++ch) {
            uint8_t& p = image.pixels[(static_cast<uint64_t>(row) * image.width + static_cast<uint64_t>(x)) * 3 + ch];
            p = static_cast<uint8_t>(std::min(255, p + add));
        }
}
}  // namespace

Rgb_Image render_results_plot(const std::vector<Line_Ref>& selection, const Cube_Overworld& world, uint64_t width,
                              uint64_t height, uint64_t probe, const std::vector<std::string>& labels) {
    const std::vector<Selected> lines = resolve(selection, world, labels);
    if (lines.empty()) return make_image(width, height, 0);
    if (lines[0].line->sweep_mode) return render_sweep_plot(selection, world, width, height, probe, labels);

    Rgb_Image image = make_image(width, height, 0);
    // Signed sizes let W - 128 go negative for a narrow image, where the unsigned width would wrap
    // to a huge number. The top 32 rows hold the time axis and the right 128 columns the voltage
    // labels.
    const int64_t W = static_cast<int64_t>(width), H = static_cast<int64_t>(height);
    if (W > 128)
        for (int64_t x = 0; x <= W - 129; ++x) {
            set_pixel(x, 0, 255, 255, 255, image);
            if (H > 1) set_pixel(x, 1, 255, 255, 255, image);
        }

    double T = 1.0 / lines[0].line->frequency;
    static const char* units[] = {"s", "ms", "us", "ns", "ps", "fs"};
    int unit = 0;
    // Scales the period until it is at least 4 or the unit is fs: 1 GHz passes 1 ns, which is
    // below 4, and ends as 1000 ps, while 200 MHz stops at 5 ns.
    while (T < 4 && unit < 5) {
        T *= 1000;
        ++unit;
    }
    auto tick_x = [&](int a) { return static_cast<int64_t>(a * (W - 128) * 0.25); };
    for (int a = 0; a <= 4; ++a) {
        const int64_t xa = tick_x(a);
        for (int64_t y = 0; y <= 27; ++y) {
            set_pixel(xa, y, 255, 255, 255, image);
            set_pixel(xa + 1, y, 255, 255, 255, image);
        }
        if (a < 4) {
            const int64_t d = tick_x(a + 1) - xa;
            // Four short ticks split each quarter into five parts: with W = 1128 a quarter is 250
            // pixels and the ticks are 50 apart.
            for (int k = 1; k <= 4; ++k) {
                const int64_t x = xa + (k * d) / 5;
                for (int64_t y = 0; y <= 11; ++y) {
                    set_pixel(x, y, 255, 255, 255, image);
                    set_pixel(x + 1, y, 255, 255, 255, image);
                }
            }
        }
        const std::string label = format_number(a * T * 0.25) + " " + units[unit];
        if (a < 4)
            draw_text(label, xa + 5, 24, 255, 255, 255, image, false);
        else
            draw_text(label, xa - 5, 24, 255, 255, 255, image, true);
    }
    if (H > 32 && W > 128)
        for (int64_t y = 32; y < H; ++y)
            for (int64_t x = 0; x <= W - 129; ++x) set_pixel(x, y, 32, 32, 32, image);

    double v_max = -1e300, v_min = 1e300;
    for (const auto& s : lines) {
        v_max = std::max(v_max, s.line->waveform_max(probe));
        v_min = std::min(v_min, s.line->waveform_min(probe));
    }
    const double r = v_max - v_min;
    // A margin of 5 % on each side: a range of 0 to 1 V becomes -0.05 to 1.05. The eye images
    // below get the same limits, which keeps them lined up with the grid.
    const double low = v_min - 0.05 * r, high = v_max + 0.05 * r;
    const bool milli = r <= 1;
    // A flat signal has r = 0, which would make high - low zero and the row computation divide by
    // it, so it gets no grid.
    if (std::isfinite(r) && r > 0) {
        const double step = nice_tick_step(r, milli);
        const double P = static_cast<double>(H - 32);
        auto handle = [&](double v) {
            // Row 0 of the plot area is high. With H = 1032 and limits 0 and 1, the value 0.25
            // gives y = 750 and lands on image row 782.
            const double y = P - (v - low) / (high - low) * P;
            if (!(y >= 0 && y < P)) return;
            const std::string label = format_number(milli ? v * 1000 : v) + (milli ? " mV" : " V");
            draw_text(label, W - 128, static_cast<int64_t>(y + 32 + 4), 255, 255, 255, image, false);
            // Grid rows may reach the bottom of the image, so low ticks get their line too.
            for (int dy = -1; dy <= 1; ++dy)
                brighten_row(image, static_cast<int64_t>(y + 32 + dy), W - 128, 128 - 64 * dy * dy);
        };
        // Both loops count from zero, so ticks fall on multiples of step whatever the range. When
        // 0 lies inside it, both loops draw it, and its centre row is brightened twice, from 32 to
        // 160 and then to 255.
        for (double v = 0; v > low; v -= step)
            if (v < high) handle(v);
        for (double v = 0; v < high; v += step)
            if (v > low) handle(v);
    }

    // This test also protects width - 128 and height - 32 below from unsigned wrap-around.
    if (W > 128 && H > 32) {
        int32_t trigger = -1;
        for (const auto& s : lines) {
            const Rgb_Image eye = s.line->render_eye_image(width - 128, height - 32, probe, low, high, trigger);
            for (uint64_t y = 0; y < eye.height; ++y)
                for (uint64_t x = 0; x < eye.width; ++x)
                    for (int ch = 0; ch < 3; ++ch) {
                        const uint8_t e = eye.pixels[(y * eye.width + x) * 3 + ch];
                        uint8_t& d = image.pixels[((y + 32) * width + x) * 3 + ch];
                        // Keeps the brighter value per channel, so overlapping eyes do not erase
                        // each other and the grid shows through dark parts. The eye must not be
                        // larger than requested, since its size bounds these loops.
                        if (e != 0 && d < e) d = e;
                    }
        }
    }
    std::string legend;
    for (uint64_t i = 0; i < lines.size(); ++i) legend += (i ? " + " : "") + lines[i].label;
    if (!legend.empty()) draw_text(legend, 16, 48, 255, 255, 255, image, false);
    return image;
}

Rgb_Image render_sweep_plot(const std::vector<Line_Ref>& selection, const Cube_Overworld& world, uint64_t width,
                            uint64_t height, uint64_t probe, const std::vector<std::string>& labels) {
    const std::vector<Selected> lines = resolve(selection, world, labels);
    Rgb_Image image = make_image(width, height, 255);
    if (lines.empty()) return image;
    const int64_t W = static_cast<int64_t>(width), H = static_cast<int64_t>(height);
    if (W > 256)
        for (int64_t x = 128; x <= W - 129; ++x) {
            set_pixel(x, H - 127, 0, 0, 0, image);
            set_pixel(x, H - 126, 0, 0, 0, image);
        }
    const Line_Simulation& first = *lines[0].line;
    // The first line alone sets the unit and the frequency labels: a sweep from 500 MHz to 3 GHz
    // is labelled 500 to 3000 in MHz.
    const bool giga = first.sweep_from >= 1e9;
    const double divisor = giga ? 1e9 : 1e6;
    draw_text_black(std::string("Frequency (") + (giga ? "GHz" : "MHz") + ")", W / 2, H - 64, image, false);
    for (int k = 0; k <= 10; ++k) {
        const int64_t xk = static_cast<int64_t>((k / 10.0) * (W - 256) + 128);
        for (int64_t y = H - 132; y <= H - 129; ++y) set_pixel(xk, y, 0, 0, 0, image);
        if (H > 256)
            for (int64_t y = 128; y <= H - 129; ++y) set_pixel(xk, y, 192, 192, 192, image);
        const std::string label = format_number((first.sweep_from + (first.sweep_to - first.sweep_from) * k / 10) / divisor);
        draw_text_black(label, xk, H - 112, image, k == 10);
    }
    if (H > 256 && W > 128)
        for (int64_t y = 128; y <= H - 129; ++y) set_pixel(128, y, 0, 0, 0, image);

    struct Curve {
        std::vector<int64_t> x;
        std::vector<double> g;
    };
    std::vector<Curve> curves;
    double g_max = -100000, g_min = 100000;
    for (const auto& s : lines) {
        std::vector<double> freqs;
        std::vector<std::vector<double>> gains;
        {
            // The results are copied under the lock, so the drawing does not hold up a thread that
            // is adding to them.
            std::lock_guard<std::mutex> lock(s.line->results_mutex());
            freqs = s.line->sweep_frequencies;
            gains = s.line->sweep_gains;
        }
        Curve c;
        const double from = s.line->sweep_from, to = s.line->sweep_to;
        for (uint64_t i = 0; i < freqs.size() && i < gains.size(); ++i) {
            if (probe >= gains[i].size()) continue;
            // Each curve is scaled by its own sweep range, so the labels fit all curves only if
            // the lines share that range. Equal ends would divide by zero.
            c.x.push_back(static_cast<int64_t>(((freqs[i] - from) / (to - from)) * (W - 256) + 128));
            // A gain of zero has no finite dB value; it is drawn at the floor of the scale.
            const double g = std::max(-400.0, 10 * std::log10(gains[i][probe]));
            // A NaN from a negative gain also arrives as -400, because std::max returns its first
            // argument when the comparison is false.
            c.g.push_back(g);
            g_max = std::max(g_max, g);
            g_min = std::min(g_min, g);
        }
        // Pushed even when empty, so that curves[j] below always belongs to lines[j].
        curves.push_back(std::move(c));
    }
    draw_text_black("dB", 64, H / 2, image, false);
    auto up10 = [](double g) { return static_cast<double>(round_up_to_multiple(static_cast<int64_t>(g), 10)); };
    const double top = up10(g_max), bottom = up10(g_min);
    // With top = 0 and bottom = -40 the scale runs from -50 to 5 and gets a tick every 5 dB up to
    // 0. Without any points the start values put lower above upper, and the axis is skipped.
    const double lower = bottom - 10, upper = top + 5;
    if (lower < upper)
        for (double t = lower; t <= top; t += 5) {
            const double y = (1 - (t - lower) / (upper - lower)) * (H - 256) + 128;
            const int64_t row = static_cast<int64_t>(y);
            if (row < 0 || row >= H) continue;
            for (int64_t x = 125; x <= 127; ++x) set_pixel(x, row, 0, 0, 0, image);
            if (W > 256)
                for (int64_t x = 128; x <= W - 129; ++x) set_pixel(x, row, 192, 192, 192, image);
            draw_text_black(std::to_string(static_cast<int64_t>(t)), 113, row, image, true);
        }
    const double L = static_cast<double>(lines.size());
    auto atlas = make_text_atlas();
    int64_t x0 = 128;
    for (uint64_t j = 0; j < lines.size(); ++j) {
        // L is a double, so j / L keeps its fraction: three lines get 1, 0.67 and 0.33.
        auto colour = heat_colour(1 - j / L);
        colour[1] = static_cast<uint8_t>(colour[1] / 2);
        for (int64_t y = 52; y <= 64; ++y)
            for (int64_t x = x0; x <= x0 + 15; ++x) set_pixel(x, y, colour[0], colour[1], colour[2], image);
        double x = static_cast<double>(x0 + 20);
        for (unsigned char c : lines[j].label) {
            x += draw_glyph(c, x, 64, 0, 0, 0, *atlas, image);
            x = std::trunc(x);
        }
        x0 = static_cast<int64_t>(x) + 16;
        const Curve& c = curves[j];
        // Must use the same formula as the dB ticks above, or the curves would drift from their
        // grid.
        auto row_of = [&](double g) {
            return static_cast<int64_t>((H - 256) * (1 - (g - lower) / (upper - lower)) + 128);
        };
        // Three copies one row apart make the line thicker. A curve with a single point draws
        // nothing.
        for (uint64_t i = 1; i < c.x.size(); ++i)
            for (int d = -1; d <= 1; ++d)
                draw_line(image, c.x[i - 1], row_of(c.g[i - 1]) + d, c.x[i], row_of(c.g[i]) + d, colour[0], colour[1],
                          colour[2]);
    }
    return image;
}
