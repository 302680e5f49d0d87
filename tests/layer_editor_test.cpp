/*
 * Drives the layer editor's stroke history and the drawing code on small boards whose pixels can
 * be counted by hand. An Editor keeps a base bitmap, a list of strokes and applied_count, which
 * says how many strokes from the front of the list are drawn into the working bitmap; undo and
 * redo move that count. make_editor_bitmap turns a layer into the base, and apply_to_layer writes
 * the working bitmap back. The later tests go below the editor, where a Stroke draws itself with
 * apply or gives its outline as rings with to_polygons.
 */
#include "layer_editor.h"

#include <gtest/gtest.h>

#include "debug_output.h"
#include "layer.h"
#include "world.h"

namespace {

// A 10 x 10 pixel board of 1 inch: pixel (c, r) covers x c/10 .. (c+1)/10 and y from the top.
Bitmap board_bitmap() {
    Bitmap b;
    b.x_min = 0.0;
    b.x_max = 1.0;
    b.y_min = 0.0;
    b.y_max = 1.0;
    b.width = b.height = 10;
    // Every bit starts clear, so the count of set bits after a stroke is the number of pixels it
    // drew.
    b.bits.assign(100, false);
    return b;
}

int set_bits(const Bitmap& b) {
    int n = 0;
    for (bool v : b.bits) n += v;
    return n;
}

// The points are opposite corners in inches, and the pixels they fall in are drawn too: (0, 0.95)
// to (0.05, 0.99) lies within one pixel and sets exactly that one.
Stroke rectangle(double x0, double y0, double x1, double y1, bool add = true) {
    Stroke s;
    s.kind = static_cast<int32_t>(Stroke_kind::filled_rectangle);
    s.points = {{x0, y0, 0}, {x1, y1, 0}};
    s.add_material = add;
    return s;
}

TEST(LayerEditor, NewEditorState) {
    const Editor e;
    EXPECT_TRUE(e.strokes.empty());
    EXPECT_EQ(e.applied_count, 0);
    EXPECT_TRUE(e.never_opened);
    // Before set_bitmap the board is one clear pixel, not a bitmap of size 0.
    EXPECT_EQ(e.base.width, 1u);
    EXPECT_EQ(e.base.bits, std::vector<bool>{false});
    EXPECT_FALSE(e.template_box.sensor_parameters.is_sensor);
    EXPECT_EQ(e.template_box.sensor_parameters.round_sensor_r, 0.25f);
}

TEST(LayerEditor, UndoRedoAndNewStrokes) {
    Editor e;
    e.set_bitmap(board_bitmap());
    e.add_stroke(rectangle(0.0, 0.95, 0.05, 0.99));  // pixel (0, 0)
    e.add_stroke(rectangle(0.95, 0.95, 0.99, 0.99)); // pixel (9, 0)
    e.add_stroke(rectangle(0.0, 0.0, 0.05, 0.05));   // pixel (0, 9)
    EXPECT_EQ(set_bits(e.working), 3);
    // Two undos take applied_count from 3 to 1. The strokes stay in the list, which is where redo
    // finds them.
    e.undo();
    e.undo();
    EXPECT_EQ(e.applied_count, 1);
    EXPECT_EQ(set_bits(e.working), 1);
    EXPECT_TRUE(e.working.get(0, 0));
    e.redo();
    EXPECT_TRUE(e.working.get(9, 0));
    // Two strokes are applied and one is undone at this point, so the new stroke takes the undone
    // one's place: 2 + 1 = 3.
    e.add_stroke(rectangle(0.5, 0.5, 0.55, 0.55));
    EXPECT_EQ(e.strokes.size(), 3u);  // the undone third stroke is gone
    EXPECT_EQ(e.applied_count, 3);
    EXPECT_FALSE(e.working.get(0, 9));

    // Clearing acts as an undo of the whole list: the strokes are kept, and one redo brings back
    // the first.
    e.clear_all_changes();
    EXPECT_EQ(set_bits(e.working), 0);
    e.redo();
    EXPECT_TRUE(e.working.get(0, 0));
    EXPECT_EQ(set_bits(e.working), 1);

    Editor empty;
    empty.undo();
    EXPECT_EQ(empty.applied_count, 0);
    EXPECT_EQ(empty.working.bits, empty.base.bits);
}

TEST(LayerEditor, SetBitmapReplaysOnTheNewBase) {
    Editor e;
    e.set_bitmap(board_bitmap());
    e.add_stroke(rectangle(0.0, 0.0, 0.49, 0.49));
    Bitmap bigger = board_bitmap();
    bigger.width = bigger.height = 20;
    bigger.bits.assign(400, false);
    // Strokes are held in inches, so they are drawn afresh on the new base instead of being
    // scaled. 0.49 * 20 = 9.8 falls in column 9, which makes 10 x 10 pixels where the first board
    // had 5 x 5.
    e.set_bitmap(bigger);
    EXPECT_EQ(e.working.width, 20u);
    EXPECT_EQ(set_bits(e.working), 100);  // the quarter of the board at the new resolution
    EXPECT_EQ(e.applied_count, 1);
}

TEST(LayerEditor, PendingPlacementIsStampedBeforeTheNextStroke) {
    Editor e;
    e.set_bitmap(board_bitmap());
    e.template_box.half_size = {0.25, 0.25, 0};
    e.template_box.clearance = 0.5;
    Stroke placement;
    placement.kind = static_cast<int32_t>(Stroke_kind::pattern_placement);
    placement.box.center = {0.3, 0.3, 0};
    e.add_stroke(placement);
    // The placement is still pending when this stroke arrives. The editor first adds a stamp made
    // from the placement's box, so the order is placement, stamp, rectangle.
    e.add_stroke(rectangle(0.0, 0.0, 0.05, 0.05));
    ASSERT_EQ(e.strokes.size(), 3u);
    EXPECT_EQ(e.applied_count, 3);
    EXPECT_EQ(e.strokes[1].kind, static_cast<int32_t>(Stroke_kind::pattern_stamp));
    EXPECT_TRUE(e.strokes[1].add_material);
    EXPECT_EQ(e.strokes[1].box.center, V3d(0.3, 0.3, 0));
    EXPECT_EQ(e.strokes[1].box.clearance, 0.5);  // the placement took the template box

    // A stroke left at its default kind is not recorded in the history.
    Stroke pan;
    e.add_stroke(pan);
    EXPECT_EQ(e.strokes.size(), 3u);
}

TEST(LayerEditor, ApplyToLayerCommitsAPlacementAndWritesTheWorkingBitmap) {
    World w(0.0, 1.0, 0.0, 1.0, 10.0, false);
    Layer layer(1, 1.0, 10, 10, 0.0, std::vector<uint8_t>(100, 0), "", false, DXF_settings{}, Drill_settings{});
    Editor& e = layer.editor;
    e.set_bitmap(make_editor_bitmap(w, layer));
    e.add_stroke(rectangle(0.0, 0.95, 0.05, 0.99));
    Stroke placement;
    placement.kind = static_cast<int32_t>(Stroke_kind::pattern_placement);
    e.add_stroke(placement);
    e.add_stroke(rectangle(0.5, 0.5, 0.55, 0.55));  // stamps the placement first
    ASSERT_EQ(e.strokes.size(), 4u);
    // The board with the first stroke alone, drawn on a copy of the base, to compare with the
    // working bitmap after the two undos.
    const Bitmap with_first = [&] {
        Bitmap b = e.base;
        e.strokes[0].apply(b);
        return b;
    }();
    // Takes off the last rectangle, 4 applied to 3, which leaves the stamp as the last applied
    // stroke.
    e.undo();
    // The stamped pattern goes in one undo, its placement with it (else the pattern would stay
    // shown in its box and be stamped again at the next apply), both kept for redo.
    e.undo();
    EXPECT_EQ(e.applied_count, 1);
    EXPECT_EQ(e.working.bits, with_first.bits);
    EXPECT_EQ(e.strokes.size(), 4u);
    // Redo matches that undo: placement and stamp come back together, 1 to 3.
    e.redo();
    EXPECT_EQ(e.applied_count, 3);
    // A pending placement whose stamp was undone (as a project stored it before undo took both).
    e.applied_count = 2;
    // Setting the count by hand does not redraw anything; replay does, and it must leave the count
    // at 2 and not stamp the placement itself.
    e.replay();
    ASSERT_EQ(e.applied_count, 2);
    // The placement moves after its old stamp was made. Applying has to stamp at the new centre
    // and replace the old stamp at index 2, so the list stays at 4 and the undone rectangle behind
    // it survives.
    e.strokes[1].box.center = {0.7, 0.7, 0};
    e.apply_to_layer(w, layer);
    EXPECT_EQ(e.applied_count, 3);
    EXPECT_EQ(e.strokes.size(), 4u);
    EXPECT_EQ(e.strokes[2].box.center, V3d(0.7, 0.7, 0));
    EXPECT_EQ(layer.pixels[0], 1);
    // Only the first rectangle reaches the layer: the stamp of the untouched template adds no
    // metal, and the last rectangle lies beyond applied_count.
    EXPECT_EQ(std::count(layer.pixels.begin(), layer.pixels.end(), 1), 1);

    // A drawing that no longer fits its layer is not written, and the user is told so, also
    // outside verbose mode.
    layer.pixels.resize(99);
    Verbose_Output_Scope quiet(false);
    testing::internal::CaptureStdout();
    e.apply_to_layer(w, layer);
    const std::string told = testing::internal::GetCapturedStdout();
    EXPECT_NE(told.find("does not fit the layer's"), std::string::npos) << told;
    EXPECT_NE(told.find("keeps its previous content"), std::string::npos) << told;
    EXPECT_EQ(layer.pixels.size(), 99u);
}

TEST(LayerEditor, EditorBitmapOfALayer) {
    World w(-1.0, 1.0, 2.0, 3.0, 10.0, false);
    // Any value but 0 counts as metal, so the 7 becomes a set bit. The bitmap has the layer's own
    // 3 x 2 pixels, whatever the world's resolution, and takes its window from the world.
    Layer layer(1, 1.0, 3, 2, 0.0, {0, 1, 0, 0, 0, 7}, "", false, DXF_settings{}, Drill_settings{});
    const Bitmap b = make_editor_bitmap(w, layer);
    EXPECT_EQ(b.bits, (std::vector<bool>{false, true, false, false, false, true}));
    EXPECT_EQ(b.x_min, -1.0);
    EXPECT_EQ(b.y_max, 3.0);
    int32_t c = 0, r = 0;
    // (0.4 + 1) / 2 * 3 = 2.1 gives column 2; (3 - 2.4) * 2 = 1.2 gives row 1, counted from the
    // top.
    b.to_pixel(0.4, 2.4, c, r);
    EXPECT_EQ(c, 2);
    EXPECT_EQ(r, 1);
    double x = 0, y = 0;
    // The way back gives the pixel's top left corner, not its centre: x = -1 + 2 * 2/3 = 1/3 and y
    // = 3 - 1 * 0.5 = 2.5.
    b.to_world(2, 1, x, y);
    EXPECT_NEAR(x, 1.0 / 3.0, 1e-15);
    EXPECT_EQ(y, 2.5);
    // Five values cannot fill 3 x 2 pixels; the raster is then dropped as a whole, its metal
    // included.
    layer.pixels.pop_back();
    Verbose_Output_Scope quiet(false);
    testing::internal::CaptureStdout();
    EXPECT_EQ(set_bits(make_editor_bitmap(w, layer)), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("the editor starts from an empty layer"), std::string::npos);
}

TEST(LayerEditor, DrawingPrimitives) {
    struct Case { const char* what; Stroke stroke; int bits; };
    auto make = [](Stroke_kind k, std::vector<V3d> points, double size, bool add = true) {
        Stroke s;
        s.kind = static_cast<int32_t>(k);
        s.points = std::move(points);
        s.tool_size = size;
        s.add_material = add;
        return s;
    };
    // For the two outlines, corners 0.05 and 0.35 fall in columns 0 and 3 and rows 9 and 6, a
    // square of 4 x 4 = 16 pixels. An outline one pixel wide leaves the inner 2 x 2 clear, 16 - 4
    // = 12; one three pixels wide leaves no hole.
    for (const Case& c : {
             Case{"one-point pencil below two pixels: centre, above and left", make(Stroke_kind::pencil, {{0.55, 0.45, 0}}, 0.1), 3},
             Case{"filled circle of one pixel", make(Stroke_kind::filled_circle, {{0.5, 0.5, 0}, {0.625, 0.5, 0}}, 0), 3},
             Case{"rectangle clamped to the window", make(Stroke_kind::filled_rectangle, {{-5, -5, 0}, {5, 5, 0}}, 0), 100},
             Case{"thick outline is solid", make(Stroke_kind::outlined_rectangle, {{0.05, 0.05, 0}, {0.35, 0.35, 0}}, 0.3), 16},
             Case{"outline one pixel wide", make(Stroke_kind::outlined_rectangle, {{0.05, 0.05, 0}, {0.35, 0.35, 0}}, 0.1), 12},
             Case{"line of one point draws nothing", make(Stroke_kind::line, {{0.5, 0.5, 0}}, 0.1), 0},
             Case{"flood fill of an empty board", make(Stroke_kind::flood_fill, {{0.5, 0.5, 0}}, 0), 100},
             Case{"measure draws nothing", make(Stroke_kind::measure, {{0.1, 0.1, 0}, {0.9, 0.9, 0}}, 0), 0},
         }) {
        Bitmap b = board_bitmap();
        c.stroke.apply(b);
        EXPECT_EQ(set_bits(b), c.bits) << c.what;
    }
    Bitmap b = board_bitmap();
    b.set(5, 4, true);
    Stroke fill = make(Stroke_kind::flood_fill, {{0.55, 0.55, 0}}, 0);
    fill.apply(b);  // starts on metal: nothing to do
    EXPECT_EQ(set_bits(b), 1);
    // The drag starts on the metal pixel (5, 4) and ends in (1, 8). The count staying at 1 shows
    // that the metal is moved, not copied.
    Stroke drag = make(Stroke_kind::drag_electrode, {{0.55, 0.55, 0}, {0.15, 0.15, 0}}, 0);
    drag.apply(b);
    EXPECT_TRUE(b.get(1, 8));
    EXPECT_EQ(set_bits(b), 1);
}

TEST(LayerEditor, SquareLine) {
    Bitmap b = board_bitmap();
    // The ends fall in pixels (1, 1) and (5, 4). The eight pixels set all lie in the end's row,
    // columns 1 to 8.
    b.draw_square_line(0.15, 0.85, 0.55, 0.55, true, 0.0);
    EXPECT_EQ(set_bits(b), 8);
    for (int c = 1; c <= 8; ++c) EXPECT_TRUE(b.get(c, 4)) << c;
    // With -1 as the last argument the clearing call takes nothing away.
    b.draw_square_line(0.15, 0.85, 0.55, 0.55, false, -1.0);
    EXPECT_EQ(set_bits(b), 8);
}

TEST(LayerEditor, StrokeOutlines) {
    auto make = [](Stroke_kind k, std::vector<V3d> points, double size) {
        Stroke s;
        s.kind = static_cast<int32_t>(k);
        s.points = std::move(points);
        s.tool_size = size;
        s.add_material = false;
        return s;
    };
    struct Case { const char* what; Stroke stroke; std::vector<size_t> ring_sizes; };
    // A closed ring repeats its first point, so a rectangle has 5. Outlines with a hole come as
    // one ring, not two: 11 = 2 * 5 + 1 and 133 = 2 * 66 + 1. A pencil gives one capsule for each
    // segment, so three points make two rings.
    for (const Case& c : {
             Case{"dot", make(Stroke_kind::pencil, {{0.5, 0.5, 0}}, 0.2), {34}},
             Case{"pencil of three points", make(Stroke_kind::pencil, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 0.2), {35, 35}},
             Case{"filled rectangle", make(Stroke_kind::filled_rectangle, {{0, 0, 0}, {1, 1, 0}}, 0.2), {5}},
             Case{"outlined rectangle", make(Stroke_kind::outlined_rectangle, {{0, 0, 0}, {1, 1, 0}}, 0.2), {11}},
             Case{"outline thicker than the rectangle", make(Stroke_kind::outlined_rectangle, {{0, 0, 0}, {1, 1, 0}}, 0.6), {5}},
             Case{"filled circle", make(Stroke_kind::filled_circle, {{0, 0, 0}, {1, 0, 0}}, 0.2), {66}},
             Case{"ring", make(Stroke_kind::outlined_circle, {{0, 0, 0}, {1, 0, 0}}, 0.2), {133}},
             Case{"hatch", make(Stroke_kind::hatch, {{0, 0, 0}, {1, 1, 0}}, 3), {}},
         }) {
        std::vector<std::vector<V3d>> rings;
        // Starts as the opposite of the strokes' add_material, so the check fails unless
        // to_polygons writes it, even for the hatch, which yields no rings.
        bool add = true;
        c.stroke.to_polygons(rings, add);
        EXPECT_FALSE(add) << c.what;
        std::vector<size_t> sizes;
        for (const auto& r : rings) sizes.push_back(r.size());
        EXPECT_EQ(sizes, c.ring_sizes) << c.what;
    }
    // Every point of a capsule lies half the width from the segment; the ring is closed.
    const auto capsule = make_capsule_ring({0, 0, 0}, {2, 0, 0}, 0.5);
    for (const V3d& p : capsule) {
        // The nearest point of the segment has p.x held between the ends and y = 0, so one formula
        // covers the straight sides and the round caps.
        const double along = std::clamp(p.x, 0.0, 2.0);
        EXPECT_NEAR(std::hypot(p.x - along, p.y), 0.25, 1e-12);
    }
    EXPECT_EQ(capsule.front(), capsule.back());

    Stroke stamp = make(Stroke_kind::pattern_stamp, {}, 0);
    stamp.box.center = {1, 1, 0};
    stamp.box.half_size = {0.5, 0.25, 0};
    stamp.box.angle = 3.141592653589793 / 2;
    // Polygon points are fractions of the full box size from its centre: (0.5, 0.5) in a 1 x 0.5
    // box is (0.5, 0.25). The quarter turn makes that (-0.25, 0.5), then the centre is added; z
    // passes through unchanged.
    stamp.box.polygons = {{Point{0.5, 0.5, 0.3}}, {}};
    std::vector<std::vector<V3d>> rings;
    bool add = true;
    stamp.to_polygons(rings, add);
    ASSERT_EQ(rings.size(), 2u);
    ASSERT_EQ(rings[0].size(), 1u);
    EXPECT_NEAR(rings[0][0].x, 1 - 0.25, 1e-12);
    EXPECT_NEAR(rings[0][0].y, 1 + 0.5, 1e-12);
    EXPECT_EQ(rings[0][0].z, 0.3);
    // An empty polygon keeps its place as an empty ring.
    EXPECT_TRUE(rings[1].empty());
}

}  // namespace
