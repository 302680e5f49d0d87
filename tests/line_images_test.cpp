#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "brimsel_configuration.h"
#include "cube_overworld.h"
#include "line_eye.h"
#include "line_plots.h"
#include "line_text.h"

namespace {

Eye_Counts empty_counts(uint64_t w, uint64_t h) {
    Eye_Counts c;
    c.width = w;
    c.height = h;
    c.columns.assign(w, std::vector<uint64_t>(h, 0));
    return c;
}

uint64_t total(const Eye_Counts& c) {
    uint64_t n = 0;
    for (const auto& col : c.columns)
        for (uint64_t v : col) n += v;
    return n;
}

TEST(LineEye, SegmentsAndWrapping) {
    Eye_Counts c = empty_counts(10, 10);
    draw_segment(c, 2, 5, 5, 3, true);
    EXPECT_EQ(c.columns[3][4], 1u);
    EXPECT_EQ(c.columns[4][4], 1u);
    EXPECT_EQ(c.columns[5][3], 1u);
    EXPECT_EQ(c.columns[2][5], 0u);
    EXPECT_EQ(total(c), 3u);
    draw_segment(c, 5, 3, 2, 5, true);
    EXPECT_EQ(total(c), 3u);

    Eye_Counts w = empty_counts(100, 5);
    draw_wrapped_segment(w, 90, 2, 10, 2);  // 90 -> 110 and -10 -> 10
    // The first point inside the grid of each piece is skipped: column 90, and column 0 of the
    // second piece.
    EXPECT_EQ(w.columns[90][2], 0u);
    EXPECT_EQ(w.columns[99][2], 1u);
    EXPECT_EQ(w.columns[0][2], 0u);
    EXPECT_EQ(w.columns[10][2], 1u);
    EXPECT_EQ(total(w), 19u);
}

TEST(LineEye, ColoursTicksAndNumbers) {
    EXPECT_EQ(heat_colour(0.25), (std::array<uint8_t, 3>{0, 127, 255}));
    EXPECT_EQ(heat_colour(0), (std::array<uint8_t, 3>{0, 0, 0}));
    EXPECT_EQ(heat_colour(-1), (std::array<uint8_t, 3>{0, 0, 0}));
    EXPECT_EQ(heat_colour(1), (std::array<uint8_t, 3>{255, 0, 0}));
    Eye_Counts c = empty_counts(5, 5);
    c.columns[2][2] = 1;
    // 0.25 at its own position, 0.125 beside it: heat_colour of those values.
    EXPECT_EQ(smoothed_eye_colour(2, 2, c, 0), heat_colour(0.25));
    EXPECT_EQ(smoothed_eye_colour(1, 2, c, 0), heat_colour(0.125));
    EXPECT_EQ(eye_pixel_colour(-1, 2, c, 0), (std::array<uint8_t, 3>{0, 0, 0}));

    EXPECT_DOUBLE_EQ(nice_tick_step(4.5, false), 0.75);
    EXPECT_DOUBLE_EQ(nice_tick_step(0.0123, true), 0.0015);
    EXPECT_DOUBLE_EQ(nice_tick_step(50, false), 7.5);
    EXPECT_EQ(trim_trailing_zeros("2.500"), "2.5");
    EXPECT_EQ(trim_trailing_zeros("3.000"), "3");
    EXPECT_EQ(trim_trailing_zeros("100"), "100");
    EXPECT_EQ(round_up_to_multiple(7, 5), 10);
    EXPECT_EQ(round_up_to_multiple(-7, 5), -5);
    EXPECT_EQ(round_up_to_multiple(10, 5), 10);
    EXPECT_EQ(round_up_to_multiple(7, 0), 7);
}

// A sine of the drive frequency, sampled 200 times a period over 5 periods.
void fill_sine(Line_Simulation& line, double phase_offset = 0.0) {
    line.set_frequency(1e9);
    line.waveforms.assign(1, {});
    line.times.clear();
    for (int i = 0; i < 1000; ++i) {
        const double t = i * 5e-12;
        line.times.push_back(t);
        line.waveforms[0].push_back(std::sin(2 * M_PI * 1e9 * t + phase_offset));
    }
}

TEST(LineEye, FoldedWaveformPutsItsCrossingAtThreeQuarters) {
    Line_Simulation line;
    fill_sine(line, -M_PI / 2);  // starts at its minimum, crosses upwards at a quarter period
    int32_t trigger = -1;
    const Eye_Counts c = line.accumulate_eye(100, 50, 0, -1.1, 1.1, trigger);
    EXPECT_GE(trigger, 0);
    // Mid level (row 25) is counted at the crossing column, 75 or 76, and, through the half
    // width copy, near column 25.
    EXPECT_TRUE(c.columns[75][25] + c.columns[76][25] > 0);
    EXPECT_TRUE(c.columns[25][25] + c.columns[26][25] > 0);
    // A flat range or a missing probe gives empty counts.
    EXPECT_EQ(total(line.accumulate_eye(100, 50, 0, 0.5, 0.5, trigger)), 0u);
    EXPECT_EQ(total(line.accumulate_eye(100, 50, 3, -1, 1, trigger)), 0u);

    const Rgb_Image img = line.render_eye_image(100, 50, 0, -1.1, 1.1, trigger);
    ASSERT_EQ(img.pixels.size(), 100u * 50 * 3);
    uint64_t lit = 0;
    for (uint8_t b : img.pixels) lit += b != 0;
    EXPECT_GT(lit, 100u);
    const Rgb_Image mask = line.render_eye_mask(100, 50, 0, -1.1, 1.1);
    EXPECT_EQ(mask.pixels[(1 * 100 + 1) * 3], 255);
}

TEST(LineText, TextFromTheBuiltInFont) {
    Rgb_Image img = make_image(100, 50, 0);
    const int64_t end = draw_text("test", 11, 33, 44, 128, 255, img, false);
    EXPECT_GT(end, 11 + 4 * 4);
    uint64_t lit = 0;
    for (uint64_t p = 0; p < 100 * 50; ++p)
        if (img.pixels[p * 3] == 44 && img.pixels[p * 3 + 1] == 128) ++lit;
    EXPECT_GT(lit, 20u);
    Rgb_Image right = make_image(100, 50, 0);
    EXPECT_EQ(draw_text("test", end, 33, 44, 128, 255, right, true), 11);
    EXPECT_EQ(right.pixels, img.pixels);

    const auto dir = std::filesystem::temp_directory_path() / ("korvel_font_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "eye_diagrams");
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    write_font_test_image();
    std::filesystem::current_path(cwd);
    std::ifstream png(dir / "eye_diagrams" / "font.png", std::ios::binary);
    char magic[8] = {};
    png.read(magic, 8);
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
    std::filesystem::remove_all(dir);
}

uint8_t pixel(const Rgb_Image& img, uint64_t x, uint64_t y, int ch) { return img.pixels[(y * img.width + x) * 3 + ch]; }

TEST(LinePlots, TimeAndSweepPlots) {
    Cube_Overworld world;
    EXPECT_EQ(render_results_plot({}, world, 300, 200, 0, {}).pixels, std::vector<uint8_t>(300 * 200 * 3, 0));

    Brimsel_Configuration_container config;
    config.line_simulations.resize(2);
    fill_sine(config.line_simulations[0]);
    fill_sine(config.line_simulations[1], 1.0);
    world.brimsel_configurations.push_back(config);
    const Rgb_Image img = render_results_plot({{0, 0}, {0, 1}}, world, 400, 300, 0, {"A", "B"});
    EXPECT_EQ(pixel(img, 10, 0, 0), 255);  // top axis
    EXPECT_EQ(pixel(img, 10, 1, 0), 255);
    // Values on both sides of zero: the zero grid line is handled twice and comes out brightest.
    const double low = -1.1, high = 1.1, P = 300 - 32;
    const uint64_t zero_row = static_cast<uint64_t>(P - (0 - low) / (high - low) * P + 32);
    const uint64_t other_row = static_cast<uint64_t>(P - (0.5 - low) / (high - low) * P + 32);
    uint64_t zero_sum = 0, other_sum = 0;
    for (uint64_t x = 0; x < 400 - 128; ++x) {
        zero_sum += pixel(img, x, zero_row, 1);
        other_sum += pixel(img, x, other_row, 1);
    }
    EXPECT_GT(zero_sum, other_sum);
    EXPECT_GE(pixel(img, 200, 290, 0), 32);  // plot background or brighter

    // A line in sweep mode first: a frequency-response plot on white, first curve red; a zero
    // gain is drawn at the floor of the scale.
    Line_Simulation& s = world.brimsel_configurations[0].line_simulations[0];
    s.set_sweep_range(1e9, 2e9);
    for (int k = 0; k < 256; ++k) {
        s.sweep_frequencies.push_back(1e9 + k * 1e9 / 256);
        s.sweep_gains.push_back({k == 10 ? 0.0 : 0.5});
    }
    const Rgb_Image sweep = render_results_plot({{0, 0}}, world, 600, 500, 0, {"A"});
    EXPECT_EQ(pixel(sweep, 5, 5, 1), 255);
    uint64_t red = 0;
    for (uint64_t p = 0; p < 600 * 500; ++p)
        if (sweep.pixels[p * 3] == 255 && sweep.pixels[p * 3 + 1] == 0 && sweep.pixels[p * 3 + 2] == 0) ++red;
    EXPECT_GT(red, 200u);
}

}  // namespace
