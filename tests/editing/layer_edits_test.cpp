#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../persistence/archive_io.h"
#include "editing/distance_transform.h"
#include "gdal_interface/polygon_raster.h"
#include "layer.h"
#include "layer_editor.h"
#include "persistence/layer_archive.h"
#include "world.h"

namespace {

Bitmap board(int w, int h, double ppi) {
    Bitmap b;
    b.x_min = 0;
    b.x_max = w / ppi;
    b.y_min = 0;
    b.y_max = h / ppi;
    b.width = static_cast<uint64_t>(w);
    b.height = static_cast<uint64_t>(h);
    b.bits.assign(static_cast<size_t>(w * h), false);
    return b;
}

Resize_Box square_box(double cx, double cy, double half, double clearance) {
    Resize_Box box;
    box.center = {cx, cy, 0};
    box.half_size = {half, half, 0};
    box.polygons = {{{-0.5, -0.5, 0}, {0.5, -0.5, 0}, {0.5, 0.5, 0}, {-0.5, 0.5, 0}}};
    box.clearance = clearance;
    return box;
}

Stroke of_kind(Stroke_kind k, std::vector<V3d> pts = {}, bool add = true, double size = 0) {
    Stroke s;
    s.kind = static_cast<int32_t>(k);
    s.points = std::move(pts);
    s.add_material = add;
    s.tool_size = size;
    return s;
}

TEST(DistanceTransform, EdgeCases) {
    std::vector<double> d;
    distance_transform(std::vector<uint32_t>(9, 0), 3, 3, d, false, 0);
    for (double v : d) EXPECT_EQ(v, std::numeric_limits<double>::max());
    distance_transform(std::vector<uint32_t>(9, 4), 3, 3, d, false, 0);
    for (double v : d) EXPECT_EQ(v, -std::numeric_limits<double>::max());
    // A single source pixel in the middle: its direct neighbours at 1, the corners at sqrt 2.
    std::vector<uint32_t> one(9, 0);
    one[4] = 1;
    distance_transform(one, 3, 3, d, false, 0);
    EXPECT_EQ(d[1], 1.0);
    EXPECT_EQ(d[0], 1.4142135623730951);
    EXPECT_TRUE(std::signbit(d[4]));
    // The excluded electrode is no source; the pixel of another one next to it is a seed.
    std::vector<uint32_t> two = {2, 3, 0};
    distance_transform(two, 3, 1, d, true, 2);
    EXPECT_EQ(d[0], 1.0);
    EXPECT_EQ(d[1], -0.0);
    EXPECT_EQ(d[2], 1.0);
    // Longer label rasters keep the far value beyond width * height.
    distance_transform({1, 0, 0, 0, 7}, 2, 2, d, false, 0);
    EXPECT_EQ(d.size(), 5u);
    EXPECT_EQ(d[4], std::numeric_limits<double>::max());
}

TEST(PatternStamp, DrawsItsPatternAndKeepsClearOfMetal) {
    const double ppi = 100;
    Bitmap b = board(100, 100, ppi);
    // Existing metal: a bar across columns 40..59, rows 0..99.
    for (int r = 0; r < 100; ++r)
        for (int c = 40; c < 60; ++c) b.set(c, r, true);
    const Bitmap before = b;
    Stroke s = of_kind(Stroke_kind::pattern_stamp);
    s.box = square_box(0.5, 0.5, 0.4, 0.05);  // 80 x 80 pixel square over the bar, 5 pixels clearance
    s.apply(b);
    int added = 0;
    for (int r = 0; r < 100; ++r)
        for (int c = 0; c < 100; ++c) {
            if (!b.get(c, r) || before.get(c, r)) continue;
            ++added;
            // Distance from the pixel's centre to the nearest metal pixel's centre.
            const double d = c < 40 ? 40 - c : c - 59;
            EXPECT_GE(d, 5.0) << c << "," << r;
        }
    // Columns 10..35 and 64..89 on 80 rows: the square less the pixels nearer than 5 to the bar.
    EXPECT_EQ(added, (26 + 26) * 80);
    // Without a clearance the whole square is drawn.
    Bitmap plain = before;
    s.box.clearance = 0;
    s.apply(plain);
    int n = 0;
    for (bool v : plain.bits) n += v;
    EXPECT_EQ(n, 100 * 20 + 80 * 80 - 80 * 20);
}

TEST(PatternStamp, SurvivesUndoRedoSaveLoadAndApply) {
    World world(0, 1, 0, 1, 100, false);
    Layer layer(1, 1.0, 100, 100, 0.001, std::vector<uint8_t>(100 * 100, 0), "", false, DXF_settings{},
                Drill_settings{});
    Editor& e = layer.editor;
    e.set_bitmap(make_editor_bitmap(world, layer));
    e.never_opened = false;
    e.template_box = square_box(0, 0, 0.1, 0);
    Stroke place = of_kind(Stroke_kind::pattern_placement);
    place.box.center = {0.3, 0.6, 0};
    e.add_stroke(place);
    e.add_stroke(of_kind(Stroke_kind::pattern_stamp));
    auto count = [](const Bitmap& b) {
        int n = 0;
        for (bool v : b.bits) n += v;
        return n;
    };
    EXPECT_EQ(count(e.working), 400);
    e.undo();
    EXPECT_EQ(count(e.working), 0);
    e.redo();
    EXPECT_EQ(count(e.working), 400);

    const std::string bytes = write_with([&](Output_Archive& ar) { put(ar, std::vector<Layer>{layer}); });
    std::vector<Layer> back;
    testing::internal::CaptureStdout();
    read_with(bytes, [&](Input_Archive& ar) { get(ar, back); });
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(back.size(), 1u);
    back[0].editor.replay();
    EXPECT_EQ(back[0].editor.working.bits, e.working.bits);

    e.apply_to_layer(world, layer);
    int metal = 0;
    for (uint8_t v : layer.pixels) metal += v;
    EXPECT_EQ(metal, 400);
    // The export gives the placed square, adding metal.
    std::vector<std::vector<V3d>> rings;
    std::vector<bool> polarity;
    e.vectorize_edits(rings, polarity);
    ASSERT_EQ(rings.size(), 1u);
    EXPECT_TRUE(polarity[0]);
    EXPECT_NEAR(rings[0][0].x, 0.2, 1e-12);
    EXPECT_NEAR(rings[0][0].y, 0.5, 1e-12);
    EXPECT_EQ(count(e.working), 400);
    EXPECT_EQ(e.applied_count, 2);
}

TEST(VectorizeEdits, FloodFillRemovalGivesItsDilatedRegion) {
    const int w = 40, h = 30;
    World world(0, 0.4, 0, 0.3, 100, false);
    std::vector<uint8_t> px(static_cast<size_t>(w * h), 0);
    // Two metal blocks; the fill removes the left one.
    for (int r = 5; r < 20; ++r)
        for (int c = 3; c < 15; ++c) px[static_cast<size_t>(r * w + c)] = 1;
    for (int r = 5; r < 25; ++r)
        for (int c = 25; c < 35; ++c) px[static_cast<size_t>(r * w + c)] = 1;
    Layer layer(1, 1.0, w, h, 0.001, px, "", false, DXF_settings{}, Drill_settings{});
    Editor& e = layer.editor;
    e.set_bitmap(make_editor_bitmap(world, layer));
    e.add_stroke(of_kind(Stroke_kind::flood_fill, {{0.05, 0.2, 0}}, false, 0.0));
    std::vector<std::vector<V3d>> rings;
    std::vector<bool> polarity;
    e.vectorize_edits(rings, polarity);
    ASSERT_EQ(rings.size(), 1u);
    EXPECT_FALSE(polarity[0]);
    // The ring outlines the removed block grown by one pixel, where it lay on the board:
    // columns 2..15 and rows 4..20 (row 0 at y 0.3), pixels of 0.01 inch.
    double x0 = 1, x1 = -1, y0 = 1, y1 = -1, area = 0;
    const auto& ring = rings[0];
    for (size_t i = 0; i < ring.size(); ++i) {
        x0 = std::min(x0, ring[i].x);
        x1 = std::max(x1, ring[i].x);
        y0 = std::min(y0, ring[i].y);
        y1 = std::max(y1, ring[i].y);
        const V3d& q = ring[(i + 1) % ring.size()];
        area += ring[i].x * q.y - q.x * ring[i].y;
    }
    EXPECT_NEAR(x0, 0.02, 1e-12);
    EXPECT_NEAR(x1, 0.16, 1e-12);
    EXPECT_NEAR(y1, 0.3 - 0.04, 1e-12);
    EXPECT_NEAR(y0, 0.3 - 0.21, 1e-12);
    EXPECT_NEAR(std::fabs(area) / 2, 14 * 17 * 1e-4, 1e-12);
    EXPECT_EQ(e.applied_count, 1);
}

}  // namespace
