// The cross-section image sampled from a small built world: level sizes, legend texts, bounds,
// the colours of the cut at known heights (layer, metal band, background), outlines and the
// time slice.
#include <gtest/gtest.h>

#include "cube_overworld.h"
#include "korGL/cross_section_image.h"
#include "layer.h"
#include "view_palette.h"
#include "world.h"

namespace {

constexpr int board_px = 100;  // 1 x 1 inch

Layer raster_layer(int type, double eps, double thickness, std::vector<uint8_t> px, const char* name) {
    Layer l(type, eps, board_px, board_px, thickness, px, "", type == 0, DXF_settings(), Drill_settings());
    l.source_path = "generated";
    l.name = name;
    return l;
}

// A 0.06 in substrate of permittivity 4.3 and on it a pad over x, y in [0.1, 0.3).
World section_world() {
    World w(0.0, 1.0, 0.0, 1.0, board_px, false);
    std::vector<uint8_t> none(board_px * board_px, 0), pad = none;
    for (int r = 10; r < 30; ++r)
        for (int c = 10; c < 30; ++c) pad[static_cast<size_t>(c + board_px * r)] = 1;
    w.layers.push_back(raster_layer(0, 4.3, 0.06, none, "Core"));
    w.layers.push_back(raster_layer(1, 1.0, 0.0, pad, "Top"));
    return w;
}

// Column and row of a level at the cut coordinate `along` (x for axis 0) and height z.
std::array<int64_t, 2> pixel_of(const Cross_Section_Image& s, int level, double along, double z) {
    const double w = static_cast<double>(s.widths[static_cast<size_t>(level)]), h = static_cast<double>(s.heights[static_cast<size_t>(level)]);
    const double base = s.axis == 0 ? s.center.x : s.center.y;
    return {static_cast<int64_t>(std::lround((along - base) * w / s.extent + 0.5 * w)),
            static_cast<int64_t>(std::lround((z - s.center.z) * w / s.extent + 0.5 * h))};
}

int64_t fake_clock_ns = 0;
int64_t fake_now() { return fake_clock_ns += 1'000'000; }  // each look costs 1 ms

}  // namespace

TEST(Cross_Section_Image, LevelsHalvePlusOneFromTheRequestedSize) {
    Cross_Section_Image s;
    set_cross_section_sizes(s, 512, 512);
    EXPECT_EQ(s.widths, (std::array<int64_t, 4>{65, 129, 257, 512}));
    set_cross_section_sizes(s, 300, 100);
    EXPECT_EQ(s.widths, (std::array<int64_t, 4>{39, 76, 151, 300}));
    EXPECT_EQ(s.heights, (std::array<int64_t, 4>{14, 26, 51, 100}));
    EXPECT_EQ(s.pixels[3].size(), 300u * 100u * 4u);
    EXPECT_EQ(s.regions[0].size(), 39u * 14u);
}

TEST(Cross_Section_Image, LegendBoundsAndPixelsOfTheCut) {
    auto* world = new Cube_Overworld(section_world());
    world->run();
    const World& applied = world->stackup;
    Cross_Section_Image s;
    build_cross_section_legend(s, applied);
    ASSERT_EQ(s.labels.size(), 1u);
    EXPECT_EQ(s.labels[0], "Core permittivity: 4.3");
    // The only dielectric is the largest permittivity: the dark end of the two-colour scale.
    EXPECT_NEAR(s.colors[0][0], 40 / 255.0, 1e-6);
    EXPECT_NEAR(s.colors[0][2], 166 / 255.0, 1e-6);
    std::array<double, 2> range{};
    EXPECT_FALSE(cross_section_bounds(s, applied, true, false, range)) << "no models: the board";
    EXPECT_DOUBLE_EQ(s.extent, 1.1);
    EXPECT_DOUBLE_EQ(s.center.x, 0.5);
    EXPECT_DOUBLE_EQ(s.center.y, 0.5);
    EXPECT_EQ(range, (std::array<double, 2>{0.0, 1.0}));
    // Cut through the pad (display y = 0.2).
    s.center.y = 0.2;
    set_cross_section_sizes(s, 512, 512);
    const int64_t w = 512, h = 512;
    auto at = [&](double x, double z) {
        const auto p = pixel_of(s, 3, x, z);
        std::array<uint8_t, 4> rgba{};
        int32_t region = -2;
        cross_section_pixel(s, applied, world, p[0], p[1], w, h, rgba, region);
        return std::pair{rgba, region};
    };
    const auto [core, core_region] = at(0.6, 0.03);
    EXPECT_EQ(core, (std::array<uint8_t, 4>{40, 116, 166, 196}));
    EXPECT_EQ(core_region, 0);
    const auto [metal, metal_region] = at(0.2, 0.06);
    EXPECT_EQ(metal, (std::array<uint8_t, 4>{230, 126, 34, 196}));
    // Beside the pad the interface is bare; above the stack and off the board: background.
    EXPECT_NE(at(0.6, 0.06).first, metal);
    EXPECT_EQ(at(0.5, 0.3).first, (std::array<uint8_t, 4>{236, 240, 241, 196}));
    EXPECT_EQ(at(0.5, 0.3).second, -1);
    EXPECT_EQ(at(1.02, 0.03).second, -1);
    // The metal band is about three pixels thick: 1.5 pixels either side of the plane.
    int band = 0;
    const auto mid = pixel_of(s, 3, 0.2, 0.06);
    for (int64_t r = mid[1] - 6; r <= mid[1] + 6; ++r) {
        std::array<uint8_t, 4> rgba{};
        int32_t region = 0;
        cross_section_pixel(s, applied, world, mid[0], r, w, h, rgba, region);
        band += rgba[0] == 230 && rgba[1] == 126 ? 1 : 0;
    }
    EXPECT_GE(band, 3);
    EXPECT_LE(band, 4);

    // A finger standing on the pad is drawn in the colour the 3D view gives the finger.
    World with_finger = applied;
    Finger_Probe& finger = with_finger.finger_probe;
    finger.enabled = true;
    finger.touch_probe_type = 0;
    finger.positions = {V3d(0.2, 0.8, 0.0)};  // display y = 1 - 0.8, on the cut
    finger.rotate_radius = 0;
    finger.diameter_bottom = 0.2;
    finger.diameter_top = 0.3;
    finger.length = 0.5;
    std::array<uint8_t, 4> skin{};
    int32_t skin_region = 0;
    const auto in_finger = pixel_of(s, 3, 0.2, 0.06 + 0.25);
    cross_section_pixel(s, with_finger, world, in_finger[0], in_finger[1], w, h, skin, skin_region);
    const RGBA_Color& f = view_palette::finger_probe_color;
    EXPECT_EQ(skin, (std::array<uint8_t, 4>{static_cast<uint8_t>(f.r * 255), static_cast<uint8_t>(f.g * 255),
                                            static_cast<uint8_t>(f.b * 255), 196}));

    // Progressive: a 5 ms slice at 1 ms a row computes a few rows of the coarsest level only.
    set_cross_section_sizes(s, 64, 64);
    fake_clock_ns = 0;
    const auto touched = advance_cross_section(s, applied, world, 0, 5'000'000, &fake_now);
    EXPECT_EQ(touched.front(), 0);
    EXPECT_GT(s.rows_done[0], 0);
    EXPECT_LT(s.rows_done[0], s.heights[0]);
    EXPECT_EQ(s.rows_done[3], 0);
    // With time enough every level finishes; region edges become opaque, background stays.
    advance_cross_section(s, applied, world, 0, INT64_MAX / 2, &fake_now);
    for (int level = 0; level < 4; ++level) {
        EXPECT_EQ(s.rows_done[static_cast<size_t>(level)], s.heights[static_cast<size_t>(level)]);
        outline_cross_section_level(s, level);
    }
    EXPECT_EQ(finest_finished_level(s), 3);
    const auto top_edge = pixel_of(s, 3, 0.6, 0.06 - 0.5 * s.extent / 64);
    const auto inside = pixel_of(s, 3, 0.6, 0.03);
    const auto above = pixel_of(s, 3, 0.6, 0.06 + 1.5 * s.extent / 64);
    auto alpha = [&](std::array<int64_t, 2> p) { return s.pixels[3][static_cast<size_t>(4 * (p[1] * 64 + p[0]) + 3)]; };
    EXPECT_EQ(alpha(top_edge), 255);
    EXPECT_EQ(alpha(inside), 196);
    EXPECT_EQ(alpha(above), 196);
    delete world;
}
