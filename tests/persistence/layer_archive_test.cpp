/*
 * Checks the binary form of board layers by writing and reading them in memory. Fixtures build a
 * layer with non-default values, saved() turns a list into bytes, loaded() or read_error() turns
 * bytes back, and the expect_same_ helpers compare field by field. Other tests spell out bytes by
 * hand, to pin the current layout and to feed in records of older class versions. Data repeated
 * between layers goes through a process-wide cache, so saved() and loaded() clear it first.
 * GoogleTest allows one stdout capture at a time, so neither of them may be called inside another
 * capture.
 */
#include "persistence/layer_archive.h"

#include <gtest/gtest.h>

#include <limits>

#include <sstream>

#include "archive_io.h"
#include "byte_fixture.h"

namespace {

// The sensor parameters in field order, for filling and comparing them all.
template <class P, class F>
void for_each_sensor_field(P& a, P& b, F f) {
    // A new sensor parameter has to be added to this list. Otherwise full_layer() leaves it at its
    // default and expect_same_box() does not compare it, so the round trip would pass without
    // having tested it.
    f(a.is_sensor, b.is_sensor);
    f(a.sensor_type, b.sensor_type);
    f(a.round_sensor_r, b.round_sensor_r);
    f(a.square_sensor_h, b.square_sensor_h);
    f(a.square_sensor_w, b.square_sensor_w);
    f(a.square_sensor_r, b.square_sensor_r);
    f(a.slider_h, b.slider_h);
    f(a.slider_w, b.slider_w);
    f(a.slider_air_gap, b.slider_air_gap);
    f(a.slider_angle, b.slider_angle);
    f(a.slider_segments, b.slider_segments);
    f(a.slider_height_elements, b.slider_height_elements);
    f(a.radial_slider_r, b.radial_slider_r);
    f(a.radial_slider_air_gap, b.radial_slider_air_gap);
    f(a.radial_slider_segments, b.radial_slider_segments);
    f(a.hatch_trace_w, b.hatch_trace_w);
    f(a.hatch_fill, b.hatch_fill);
    f(a.hatch_air_gap, b.hatch_air_gap);
    f(a.hatch_h, b.hatch_h);
    f(a.hatch_w, b.hatch_w);
    f(a.joystick_touchpad_type1_segments, b.joystick_touchpad_type1_segments);
    f(a.joystick_touchpad_type2_center_diagonal, b.joystick_touchpad_type2_center_diagonal);
    f(a.joystick_touchpad_type2_segments, b.joystick_touchpad_type2_segments);
    f(a.mutual_button_rx_width, b.mutual_button_rx_width);
    f(a.mutual_button_rx_height, b.mutual_button_rx_height);
    f(a.mutual_button_tx_width, b.mutual_button_tx_width);
    f(a.mutual_button_x_wall, b.mutual_button_x_wall);
    f(a.mutual_button_y_wall, b.mutual_button_y_wall);
    f(a.mutual_button_y_trace, b.mutual_button_y_trace);
    f(a.mutual_button_airgap, b.mutual_button_airgap);
    f(a.mutual_button_no_prongs, b.mutual_button_no_prongs);
    f(a.mutual_rud_slider_rx_width, b.mutual_rud_slider_rx_width);
    f(a.mutual_rud_slider_tx_width, b.mutual_rud_slider_tx_width);
    f(a.mutual_rud_slider_sensor_length, b.mutual_rud_slider_sensor_length);
    f(a.mutual_rud_slider_airgap, b.mutual_rud_slider_airgap);
    f(a.mutual_rud_slider_no_electrodes, b.mutual_rud_slider_no_electrodes);
}

// Compares exactly, without a tolerance: a binary archive copies the bits of each double, so a
// difference in the last digit already means the value changed on the way. A NaN would be unequal
// even to itself; the fixtures that are compared hold none.
bool same(const V3d& a, const V3d& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// Takes the value read back first and the expected one second. An ASSERT that fails here leaves
// just this helper, and the calling test goes on; GoogleTest also requires a void function for
// that.
void expect_same_box(const Resize_Box& a, const Resize_Box& b) {
    EXPECT_EQ(a.handle, b.handle);
    EXPECT_TRUE(same(a.cursor, b.cursor));
    EXPECT_TRUE(same(a.drag_start_cursor, b.drag_start_cursor));
    EXPECT_EQ(a.button_down, b.button_down);
    EXPECT_TRUE(same(a.drag_start_half_size, b.drag_start_half_size));
    EXPECT_EQ(a.drag_start_angle, b.drag_start_angle);
    EXPECT_TRUE(same(a.drag_start_center, b.drag_start_center));
    EXPECT_TRUE(same(a.center, b.center));
    EXPECT_TRUE(same(a.half_size, b.half_size));
    EXPECT_EQ(a.angle, b.angle);
    // The outer count and then each inner count must agree before the loops index both sides by
    // the sizes of a. With 3 polygons against 2, b.polygons[2] would otherwise be read past the
    // end.
    ASSERT_EQ(a.polygons.size(), b.polygons.size());
    for (size_t i = 0; i < a.polygons.size(); ++i) {
        ASSERT_EQ(a.polygons[i].size(), b.polygons[i].size());
        for (size_t j = 0; j < a.polygons[i].size(); ++j) {
            EXPECT_EQ(a.polygons[i][j].x, b.polygons[i][j].x);
            EXPECT_EQ(a.polygons[i][j].y, b.polygons[i][j].y);
            EXPECT_EQ(a.polygons[i][j].z, b.polygons[i][j].z);
        }
    }
    EXPECT_EQ(a.preview, b.preview);
    EXPECT_EQ(a.preview_width, b.preview_width);
    EXPECT_EQ(a.preview_height, b.preview_height);
    EXPECT_EQ(a.clearance, b.clearance);
    // Walks the same field list that full_layer() uses to change the parameters, so what is filled
    // there is also compared here.
    auto sa = a.sensor_parameters, sb = b.sensor_parameters;
    for_each_sensor_field(sa, sb, [](const auto& x, const auto& y) { EXPECT_EQ(x, y); });
}

// The bits are compared as one vector, length included, so a bitmap with the right width and
// height but a missing row is caught as well.
void expect_same_bitmap(const Bitmap& a, const Bitmap& b) {
    EXPECT_EQ(a.x_min, b.x_min);
    EXPECT_EQ(a.x_max, b.x_max);
    EXPECT_EQ(a.y_min, b.y_min);
    EXPECT_EQ(a.y_max, b.y_max);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.bits, b.bits);
}

// Defines what must survive a save and a load. A new stored field belongs both here and in
// full_layer(): without a non-default value there, a reader that skips the field would still
// produce an equal layer.
void expect_same_layer(const Layer& a, const Layer& b) {
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.thickness, b.thickness);
    EXPECT_EQ(a.permittivity, b.permittivity);
    EXPECT_EQ(a.pixels, b.pixels);
    EXPECT_EQ(a.source_path, b.source_path);
    EXPECT_EQ(a.source_bytes, b.source_bytes);
    EXPECT_EQ(a.additional_filenames, b.additional_filenames);
    EXPECT_EQ(a.additional_files, b.additional_files);
    // The loop indexes both lists by the length of a, so a missing entry has to end the comparison
    // here. The index k in the messages tells which further file differs.
    ASSERT_EQ(a.additional_drill_settings.size(), b.additional_drill_settings.size());
    for (size_t k = 0; k < a.additional_drill_settings.size(); ++k) {
        const Drill_settings &r = a.additional_drill_settings[k], &s = b.additional_drill_settings[k];
        EXPECT_EQ(r.in_inches, s.in_inches) << k;
        EXPECT_EQ(r.zero_suppression, s.zero_suppression) << k;
        EXPECT_EQ(r.decimals, s.decimals) << k;
        EXPECT_EQ(r.confirmed, s.confirmed) << k;
        EXPECT_EQ(r.x_shift, s.x_shift) << k;
        EXPECT_EQ(r.y_shift, s.y_shift) << k;
        EXPECT_EQ(r.unplated_tools, s.unplated_tools) << k;
    }
    EXPECT_EQ(a.mirror_x, b.mirror_x);
    EXPECT_EQ(a.mirror_y, b.mirror_y);
    EXPECT_EQ(a.inverted, b.inverted);
    EXPECT_EQ(a.via_drill_layer, b.via_drill_layer);
    EXPECT_EQ(a.hidden, b.hidden);
    const DXF_settings &d = a.dxf_settings, &e = b.dxf_settings;
    EXPECT_EQ(d.is_dxf, e.is_dxf);
    EXPECT_EQ(d.units_inches, e.units_inches);
    EXPECT_EQ(d.scale, e.scale);
    EXPECT_EQ(d.selected_layers, e.selected_layers);
    EXPECT_EQ(d.zero_width_line_width, e.zero_width_line_width);
    EXPECT_EQ(d.negative_layers, e.negative_layers);
    EXPECT_EQ(d.connect_lines, e.connect_lines);
    EXPECT_EQ(d.invert_polygons_in_polygons, e.invert_polygons_in_polygons);
    EXPECT_EQ(d.laser_router_width, e.laser_router_width);
    EXPECT_EQ(d.remove_duplicates, e.remove_duplicates);
    EXPECT_EQ(d.rotate_90, e.rotate_90);
    EXPECT_EQ(d.background_as_fill, e.background_as_fill);
    const Drill_settings &r = a.drill_settings, &s = b.drill_settings;
    EXPECT_EQ(r.drill_file_found, s.drill_file_found);
    EXPECT_EQ(r.use_format, s.use_format);
    EXPECT_EQ(r.in_inches, s.in_inches);
    EXPECT_EQ(r.zero_suppression, s.zero_suppression);
    EXPECT_EQ(r.decimals, s.decimals);
    EXPECT_EQ(r.size_signature, s.size_signature);
    EXPECT_EQ(r.confirmed, s.confirmed);
    EXPECT_EQ(r.x_shift, s.x_shift);
    EXPECT_EQ(r.y_shift, s.y_shift);
    EXPECT_EQ(r.unplated_tools, s.unplated_tools);
    EXPECT_EQ(a.editor.applied_count, b.editor.applied_count);
    EXPECT_EQ(a.editor.never_opened, b.editor.never_opened);
    EXPECT_EQ(a.editor.serial, b.editor.serial);
    expect_same_bitmap(a.editor.working, b.editor.working);
    expect_same_bitmap(a.editor.base, b.editor.base);
    // The stroke count is checked before the loop and the point count before the points. The box
    // is compared for each stroke, including one that never filled it and so must come back with
    // default values.
    ASSERT_EQ(a.editor.strokes.size(), b.editor.strokes.size());
    for (size_t i = 0; i < a.editor.strokes.size(); ++i) {
        const Stroke &x = a.editor.strokes[i], &y = b.editor.strokes[i];
        ASSERT_EQ(x.points.size(), y.points.size());
        for (size_t k = 0; k < x.points.size(); ++k) EXPECT_TRUE(same(x.points[k], y.points[k]));
        EXPECT_EQ(x.kind, y.kind);
        EXPECT_EQ(x.add_material, y.add_material);
        EXPECT_EQ(x.tool_size, y.tool_size);
        expect_same_box(x.box, y.box);
    }
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.per_layer_sheet_resistance, b.per_layer_sheet_resistance);
    EXPECT_EQ(a.silkscreen, b.silkscreen);
    EXPECT_EQ(a.silkscreen_width, b.silkscreen_width);
    EXPECT_EQ(a.silkscreen_height, b.silkscreen_height);
    EXPECT_EQ(a.silkscreen_colour, b.silkscreen_colour);
    EXPECT_EQ(a.x_offset, b.x_offset);
    EXPECT_EQ(a.y_offset, b.y_offset);
    EXPECT_EQ(a.mirror_extent_x_min, b.mirror_extent_x_min);
    EXPECT_EQ(a.mirror_extent_x_max, b.mirror_extent_x_max);
    EXPECT_EQ(a.mirror_extent_y_min, b.mirror_extent_y_min);
    EXPECT_EQ(a.mirror_extent_y_max, b.mirror_extent_y_max);
    EXPECT_EQ(a.layer_material, b.layer_material);
}

// Needs w and h of at least 1, because the first and last bit are written. bitmap(0.0, 3, 2, true)
// spans x from 0 to 2 and holds the bits 1 0 0 0 0 1. bitmap(-1.0, 2, 4, false) spans -1 to 1 and
// holds eight bits with just the last one set.
Bitmap bitmap(double x0, uint64_t w, uint64_t h, bool first) {
    Bitmap b;
    b.x_min = x0;
    b.x_max = x0 + 2.0;
    b.y_min = -1.0;
    b.y_max = 3.5;
    b.width = w;
    b.height = h;
    b.bits.assign(w * h, false);
    b.bits[0] = first;
    b.bits.back() = true;
    return b;
}

// A layer whose every stored field differs from a new layer's.
Layer full_layer() {
    // The constructor takes type, permittivity, width, height and thickness in this order, whereas
    // the archive stores type, width, height, thickness and permittivity. The six pixels fill 3 x
    // 2.
    Layer l(1, 3.3, 3, 2, 0.0, {0, 1, 1, 0, 0, 1}, "", false, DXF_settings{}, Drill_settings{});
    l.thickness = 0.0014;
    l.source_path = "/designs/top.gbr";
    // The zero byte and 0xff show that file contents are stored by count, not as text that ends at
    // a zero.
    l.source_bytes = {'G', '0', '4', '\0', '\xff'};
    l.additional_filenames = {"/designs/a.drl", "/designs/b.dxf"};
    // The second file is empty, which covers a count of 0 inside the nested list.
    l.additional_files = {{'M', '4', '8'}, {}};
    // Each further file keeps its own number format (a second drill file of the board).
    l.additional_drill_settings = {{true, true, true, 1, 4, 0.5, true, 0.25, -0.5, {2}}, {true, true, false, 2, 3, 0.0, false}};
    l.mirror_x = true;
    l.mirror_y = true;
    l.inverted = true;
    l.via_drill_layer = true;
    l.dxf_settings = {true, false, 2.5f, {"TOP", "VIA"}, 0.01, {"KEEP"}, true, true, 0.004, false, true, true};
    // 999999 is the highest tool number the reader accepts, so the round trip also covers the
    // upper end of that range.
    l.drill_settings = {true, true, false, 2, 3, 7.25, true, 1.5, -2.5, {1, 999999}};
    l.name = "Sensor layer";
    l.per_layer_sheet_resistance = 0.035;
    // Six flags for 2 x 3 pixels. The reader refuses a silkscreen whose flag count does not match
    // its size, so the flags, the width and the height have to change together.
    l.silkscreen = {true, false, false, true, true, false};
    l.silkscreen_width = 2;
    l.silkscreen_height = 3;
    l.silkscreen_colour = {12, 34, 56};
    l.x_offset = -0.5;
    l.y_offset = 0.75;
    l.mirror_extent_x_min = -1;
    l.mirror_extent_x_max = 4;
    l.mirror_extent_y_min = -2;
    l.mirror_extent_y_max = 5;
    l.layer_material = 4;

    Stroke pencil;
    pencil.points = {V3d(0.1, 0.2, 0.0), V3d(0.3, 0.4, 0.5)};
    pencil.kind = 1;
    pencil.add_material = false;
    pencil.tool_size = 0.02;
    Stroke place;
    place.kind = 9;
    place.points = {V3d(1.0, 1.0, 0.0)};
    Resize_Box& box = place.box;
    box.handle = 9;
    box.cursor = V3d(1, 2, 3);
    box.drag_start_cursor = V3d(4, 5, 6);
    box.button_down = true;
    box.drag_start_half_size = V3d(0.5, 0.25, 0);
    box.drag_start_angle = 0.3;
    box.drag_start_center = V3d(7, 8, 9);
    box.center = V3d(1.5, 2.5, 0);
    box.half_size = V3d(0.75, 0.125, 0);
    box.angle = -1.25;
    // Inner lists of 3, 0 and 1 points, so that the count of each polygon has to be stored
    // separately and an empty one must keep its place.
    box.polygons = {{{-0.5, -0.5, 0}, {0.5, -0.5, 0}, {0, 0.5, 0}}, {}, {{0.1, 0.2, 0.3}}};
    box.preview = {true, false, true, true, false, false};
    box.preview_width = 3;
    box.preview_height = 2;
    box.clearance = 0.015;
    SensorDesignerParameters fresh;
    int n = 0;
    // Adds the position in the list to each number, so the third field gets its default plus 3 and
    // the fourth its default plus 4. Two neighbours with the same default therefore end up
    // different, and a reader that swaps them is noticed.
    for_each_sensor_field(box.sensor_parameters, fresh, [&n](auto& field, const auto&) {
        ++n;
        // A bool is flipped instead: adding n to one that is true by default would leave it true.
        // decay strips the reference that auto& puts on the type, without which the comparison
        // with bool would not match.
        if constexpr (std::is_same_v<std::decay_t<decltype(field)>, bool>) field = !field;
        else field = static_cast<std::decay_t<decltype(field)>>(field + n);
    });
    // The stroke with the filled box stands between two pencils with default boxes, so a mixed-up
    // order or box data carried over into the next stroke would show.
    l.editor.strokes = {pencil, place, pencil};
    // Two applied strokes out of three: the count differs from the length of the list and so
    // cannot be derived from it.
    l.editor.applied_count = 2;
    l.editor.never_opened = false;
    // Lies far above the current counter, so loading this layer has to push the counter up. The
    // check at the end of the round trip test depends on that.
    l.editor.serial = peek_editor_serial() + 1000;
    // The two bitmaps differ in size, 3 x 2 and 2 x 4, so that writing or reading them in the
    // wrong order cannot go unnoticed.
    l.editor.working = bitmap(0.0, 3, 2, true);
    l.editor.base = bitmap(-1.0, 2, 4, false);
    return l;
}

// Turns both outcomes into a string: the text of the cereal exception, or "no error". Other
// exception types pass through. It neither clears the cache nor captures stdout, so tests can wrap
// a whole loop of calls in one capture.
std::string read_error(const std::string& bytes, std::vector<Layer>& layers) {
    try {
        read_with(bytes, [&](Input_Archive& ar) { get(ar, layers); });
    } catch (const cereal::Exception& e) {
        return e.what();
    }
    return "no error";
}

// The argument is a copy that serves as both starting content and result, so a test can read into
// a list that already has layers. Exceptions are not caught, which makes this the helper for bytes
// that are expected to load.
std::vector<Layer> loaded(const std::string& bytes, std::vector<Layer> layers = {}) {
    testing::internal::CaptureStdout();
    clear_layer_cache();
    read_with(bytes, [&](Input_Archive& ar) { get(ar, layers); });
    testing::internal::GetCapturedStdout();
    return layers;
}

// With the cache cleared first, the bytes depend on the argument alone: data is shortened to a key
// where an earlier layer of the same list carried it, not because of a previous save.
std::string saved(const std::vector<Layer>& layers) {
    testing::internal::CaptureStdout();
    clear_layer_cache();
    const std::string bytes = write_with([&](Output_Archive& ar) { put(ar, layers); });
    testing::internal::GetCapturedStdout();
    return bytes;
}

TEST(Layer_Archive, RoundTripRestoresEveryFieldAndStoresRepeatedLayerDataOnce) {
    const Layer first = full_layer();
    Layer second = full_layer();  // same raster and design file, other settings
    second.name = "Copy";
    // 6 x 1 instead of 3 x 2 keeps the count of six pixels, so the raster data stays equal while
    // the header differs. The test expects the key to be the first layer's, so shape, type and
    // name must not enter into it.
    second.width = 6;
    second.height = 1;
    second.type = 0;
    // A number of its own shows that the serial is read from each layer's record and does not come
    // along with the shared data.
    second.editor.serial = first.editor.serial + 1;
    Layer third = full_layer();
    // Pixel 0 goes from 0 to 1. One changed pixel must be enough for a different key, so that this
    // layer is not given the raster of the first.
    third.pixels[0] = 1;
    const std::vector<Layer> layers{first, second, third};
    const std::string bytes = saved(layers);

    // The second layer's data is its key and two empty vectors; the third is stored whole.
    const std::string header_then_key = i32(0) + i32(6) + i32(1) + f64(first.thickness) + f64(first.permittivity) +
                                        str(first.source_path) + u64(first.hash_pixels()) + u64(0) + u64(0);
    // The searched run starts at the type without a class version, because cereal writes the
    // version of a type once per archive and the first layer has already carried it.
    EXPECT_NE(bytes.find(header_then_key), std::string::npos);

    std::vector<Layer> back;
    // Reads without loaded(), since that helper throws the output away and the output is checked
    // here.
    testing::internal::CaptureStdout();
    clear_layer_cache();
    read_with(bytes, [&](Input_Archive& ar) { get(ar, back); });
    const std::string out = testing::internal::GetCapturedStdout();
    // Three layers but two size lines: the first and the third bring their six pixels along, while
    // the second takes its data from the cache.
    EXPECT_EQ(out, "clear_layer_cache\nLoaded material size 6\nLoaded material size 6\n");
    ASSERT_EQ(back.size(), 3u);
    expect_same_layer(back[0], first);
    expect_same_layer(back[1], second);
    expect_same_layer(back[2], third);
    // The editor counter now stands above every number read.
    EXPECT_GT(peek_editor_serial(), second.editor.serial);
}

TEST(Layer_Archive, WritesCurrentVersionFieldByField) {
    // Fields set below get values that are easy to spot in the byte string. The rest stay at their
    // defaults, which are then part of the expectation, such as f32(1) for the DXF scale, so
    // changing a default also changes this test.
    Layer l(1, 3.0, 2, 1, 0.0, {1, 0}, "", false, DXF_settings{}, Drill_settings{});
    l.source_path = "p";
    l.source_bytes = {'x'};
    l.mirror_y = true;
    l.name = "N";
    l.silkscreen_colour = {1, 2, 3};
    l.x_offset = 0.5;
    l.y_offset = -0.5;
    l.layer_material = 2;
    l.mirror_extent_x_min = 1;
    l.mirror_extent_x_max = 2;
    l.mirror_extent_y_min = 3;
    l.mirror_extent_y_max = 4;
    l.editor.serial = 77;
    l.additional_filenames = {"q"};
    l.additional_files = {{'y'}};
    l.additional_drill_settings = {{true, true, false, 2, 3, 0.25, true, -20.9, -14.8, {7, 12}}};
    // The sizes of the bitmaps and of the silkscreen are stored as signed 64-bit numbers.
    const auto i64 = [](int64_t v) { return le_bytes(v); };
    // The bitmap of an editor that was never used: 0 to 1 in both directions, 1 x 1 pixel, one
    // clear bit. Its class version is kept out of this string because it precedes just the first
    // of the two bitmaps.
    const std::string new_bitmap = f64(0) + f64(1) + f64(0) + f64(1) + i64(1) + i64(1) + u64(1) + u8(0);
    // Class versions open the records: 19 for the layer, 8 for the DXF settings, 3 for the editor,
    // 1 for the bitmap and 4 for the drill settings. The further drill record near the end has
    // none, as that type's version was already written. Adding, moving or resizing a stored field
    // breaks the comparison.
    const std::string expected =
        u64(1) + u32(19) + i32(1) + i32(2) + i32(1) + f64(0) + f64(3) + str("p") + u64(l.hash_pixels()) +
        u64(1) + "x" + u64(2) + hex("01 00") + u8(0) + u8(1) + u8(0) + u8(0) +
        u32(8) + u8(0) + u8(1) + f32(1) + u64(0) + f64(0) + u64(0) + u8(0) + u8(0) + f64(0) + u8(1) + u8(0) + u8(0) +
        u32(3) + i32(0) + u64(0) + u8(1) + u64(77) + u32(1) + new_bitmap + new_bitmap +
        u32(4) + u8(0) + u8(0) + u8(1) + i32(0) + i32(4) + f64(0) + u8(0) + f64(0) + f64(0) + u64(0) +
        str("N") + u8(0) + f64(1) + u64(0) + u64(0) + i64(0) + i64(0) + i32(1) + i32(2) + i32(3) + f64(0.5) +
        f64(-0.5) + i32(2) + u64(1) + str("q") + u64(1) + u64(1) + "y" + f64(1) + f64(2) + f64(3) + f64(4) +
        u64(1) + u8(1) + u8(1) + u8(0) + i32(2) + i32(3) + f64(0.25) + u8(1) + f64(-20.9) + f64(-14.8) + u64(2) +
        i32(7) + i32(12);
    EXPECT_EQ(saved({l}), expected);
}

TEST(Layer_Archive, HiddenPlaceholderSurvivesAsElectricLayerThatIsNotUserAdded) {
    Layer visible(1, 1.0, 1, 1, 0.0, {0}, "", false, DXF_settings{}, Drill_settings{});
    // The copy differs from the visible layer in this one flag, so a correct result cannot come
    // from the type, the name or the raster.
    Layer hidden = visible;
    hidden.hidden = true;
    const std::vector<Layer> back = loaded(saved({visible, hidden}));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_FALSE(back[0].hidden);
    EXPECT_TRUE(back[1].hidden);
}

TEST(Layer_Archive, ReadsVersion9WithOldEditorStrokeAndDrillRecords) {
    // Spelled out by hand because the writer produces version 19. No key follows the path here;
    // the source bytes come straight after it. The u32(0) inside the stroke is the class version
    // of V3d, which stands before the first point and not before the second.
    const std::string bytes =
        u64(1) +                                             // layer count
        u32(9) + i32(0) + i32(2) + i32(2) + f64(0.25) + f64(4.5) + str("board.gbr") +
        u64(3) + "abc" +                                     // source bytes
        u64(4) + hex("00 05 01 ff") +                        // raster before 0/1 coding
        u8(1) + u8(0) + u8(1) +                              // mirror x, mirror y, inverted
        u8(0) +                                              // insulating
        u32(2) + u8(1) + u8(0) + f32(2.5f) + u64(1) + str("TOP") + f64(0.01) +  // DXF settings v2
        u32(1) + i32(1) + u64(1) +                           // editor v1: applied count, one stroke
        u32(1) + u64(2) + u32(0) + f64(0.5) + f64(0.25) + f64(0) + f64(1) + f64(1.5) + f64(0) +
        i32(2) + u8(0) +                                     // stroke v1: points, tool, add material
        u8(0) +                                              // rebuild on edit
        u32(1) + u8(1) + u8(1) + u8(0) + i32(1) + i32(3) + f64(1.75) +  // drill settings v1
        str("Shield") + u8(0) + f64(0.02);

    // The list already holds one layer before the counter is sampled. The stored count of 1 then
    // needs no further layer, and the counter should move just by the number given to the editor
    // that is read.
    std::vector<Layer> layers{new_layer_for_reading()};
    const uint64_t counter = peek_editor_serial();
    clear_layer_cache();
    read_with(bytes, [&](Input_Archive& ar) { get(ar, layers); });
    ASSERT_EQ(layers.size(), 1u);
    const Layer& l = layers[0];
    EXPECT_EQ(l.type, 0);
    EXPECT_EQ(l.thickness, 0.25);
    EXPECT_EQ(l.permittivity, 4.5);
    EXPECT_EQ(l.source_path, "board.gbr");
    EXPECT_EQ(l.source_bytes, (std::vector<char>{'a', 'b', 'c'}));
    // The stored bytes 00 05 01 ff become 0 1 1 1: a nonzero byte in an old raster counts as 1.
    EXPECT_EQ(l.pixels, (std::vector<uint8_t>{0, 1, 1, 1}));
    EXPECT_TRUE(l.mirror_x);
    EXPECT_FALSE(l.mirror_y);
    EXPECT_TRUE(l.inverted);
    EXPECT_FALSE(l.via_drill_layer);
    EXPECT_TRUE(l.dxf_settings.is_dxf);
    EXPECT_FALSE(l.dxf_settings.units_inches);
    EXPECT_EQ(l.dxf_settings.scale, 2.5f);
    EXPECT_EQ(l.dxf_settings.selected_layers, std::vector<std::string>{"TOP"});
    EXPECT_EQ(l.dxf_settings.zero_width_line_width, 0.01);
    EXPECT_TRUE(l.dxf_settings.remove_duplicates);  // newer fields keep their defaults
    EXPECT_EQ(l.editor.applied_count, 1);
    ASSERT_EQ(l.editor.strokes.size(), 1u);
    EXPECT_EQ(l.editor.strokes[0].kind, 2);
    EXPECT_FALSE(l.editor.strokes[0].add_material);
    EXPECT_EQ(l.editor.strokes[0].points[1].y, 1.5);
    // A stroke of version 1 ends after the add-material flag, so the tool size and the box keep
    // their initial values.
    EXPECT_EQ(l.editor.strokes[0].tool_size, 0.0);
    EXPECT_EQ(l.editor.strokes[0].box.handle, 0);
    // The old editor record has no such flag. An editor that was stored counts as opened, unlike
    // the version 2 layer in the next test, which has no editor record.
    EXPECT_FALSE(l.editor.never_opened);
    EXPECT_EQ(l.editor.serial, counter);  // an editor without a stored number takes the counter's
    EXPECT_EQ(peek_editor_serial(), counter + 1);
    // Editor version 1 stores no bitmaps either, so both stay the 1 x 1 bitmap with a clear bit
    // that a new editor has.
    EXPECT_EQ(l.editor.base.width, 1u);
    EXPECT_EQ(l.editor.working.bits, std::vector<bool>{false});
    EXPECT_TRUE(l.drill_settings.drill_file_found);
    EXPECT_FALSE(l.drill_settings.in_inches);
    EXPECT_EQ(l.drill_settings.zero_suppression, 1);
    EXPECT_EQ(l.drill_settings.decimals, 3);
    EXPECT_EQ(l.drill_settings.size_signature, 1.75);
    EXPECT_FALSE(l.drill_settings.confirmed);
    EXPECT_EQ(l.name, "Shield");
    EXPECT_EQ(l.per_layer_sheet_resistance, 0.02);
    EXPECT_TRUE(l.silkscreen.empty());
    EXPECT_EQ(l.layer_material, 1);
}

TEST(Layer_Archive, ReadsVersion2ElectricLayerAsThinWithNewEditor) {
    // A version 2 record ends after the mirror and invert flags. What later versions added has to
    // come from defaults, and reading on for it would run past the end of these bytes.
    const std::string bytes = u64(1) + u32(2) + i32(1) + i32(1) + i32(1) + f64(0.5) + f64(1.0) + str("") + u64(0) +
                              u64(1) + hex("07") + u8(0) + u8(0) + u8(0);
    const std::vector<Layer> layers = loaded(bytes);
    ASSERT_EQ(layers.size(), 1u);
    // The stored 0.5 is dropped for this layer of type 1, while the version 9 layer above has type
    // 0 and keeps its 0.25.
    EXPECT_EQ(layers[0].thickness, 0.0);
    EXPECT_FALSE(layers[0].via_drill_layer);
    EXPECT_EQ(layers[0].pixels, std::vector<uint8_t>{1});
    EXPECT_TRUE(layers[0].editor.never_opened);
    EXPECT_TRUE(layers[0].editor.strokes.empty());
    EXPECT_EQ(layers[0].per_layer_sheet_resistance, 1.0);
}

TEST(Layer_Archive, ShorterStoredListDropsSurplusLayers) {
    const std::vector<Layer> one{full_layer()};
    // Starts with three layers and reads a list of one. The two left over must go, and the
    // remaining one must be overwritten.
    const std::vector<Layer> layers = loaded(saved(one), {full_layer(), full_layer(), full_layer()});
    ASSERT_EQ(layers.size(), 1u);
    expect_same_layer(layers[0], one[0]);
}

TEST(Layer_Archive, EveryTruncationFailsWithShortReadError) {
    const std::string bytes = saved({full_layer()});
    testing::internal::CaptureStdout();
    // Tries each cut from the empty string to one byte short; the full length is left out because
    // it loads. The cache is cleared per cut so that data from an earlier attempt cannot fill in
    // for missing bytes.
    for (size_t n = 0; n < bytes.size(); ++n) {
        clear_layer_cache();
        std::vector<Layer> layers;
        const std::string error = read_error(bytes.substr(0, n), layers);
        // rfind with position 0 finds the text just at the start, so 0 means "begins with". A cut
        // that went unnoticed would give "no error" and fail here too.
        ASSERT_EQ(error.rfind("Failed to read ", 0), 0u) << "cut at " << n << ": " << error;
    }
    testing::internal::GetCapturedStdout();
}

TEST(Layer_Archive, BitmapsWhoseBitsDoNotFillTheirSizeAreRefused) {
    Layer l = full_layer();
    // Claims 1000 x 2 = 2000 pixels while the six bits stay in place. The bytes are complete, so
    // the error has to come from comparing size and bit count.
    l.editor.working.width = 1000;
    std::vector<Layer> back;
    EXPECT_EQ(read_error(saved({l}), back), "Editor bitmap of 1000 x 2 pixels holds 6 bits");

    Layer s = full_layer();
    // A negative size must be refused as well: 2 x -3 is -6, not the six flags present, and the
    // message keeps the sign.
    s.silkscreen_height = -3;
    EXPECT_EQ(read_error(saved({s}), back), "Silkscreen of 2 x -3 pixels holds 6 bits");
}

// A layer names a few further design files; a count far beyond is damage, refused before the
// list is read (every file would go through the converter at each rebuild).
TEST(Layer_Archive, FurtherDesignFilesAreBoundedOnLoad) {
    // 64 is the last accepted count, 65 the first refused one, and a million stands for a damaged
    // count. The three lists of the layer get the same length, so the limit is the one thing
    // wrong.
    for (const size_t n : {size_t{64}, size_t{65}, size_t{1000000}}) {
        Layer l = full_layer();
        l.additional_filenames.assign(n, "/designs/a.drl");
        l.additional_files.assign(n, {});
        l.additional_drill_settings.assign(n, Drill_settings{});
        std::vector<Layer> back;
        const std::string bytes = saved({l});
        clear_layer_cache();
        testing::internal::CaptureStdout();
        const std::string error = read_error(bytes, back);
        testing::internal::GetCapturedStdout();
        if (n <= 64) {
            EXPECT_EQ(error, "no error") << n;
            ASSERT_EQ(back.size(), 1u);
            EXPECT_EQ(back[0].additional_filenames.size(), n);
        } else {
            // The message is checked in two pieces, which leaves the text between them open.
            EXPECT_NE(error.find("Damaged data: "), std::string::npos) << error;
            EXPECT_NE(error.find(" names " + std::to_string(n) + " further design files (limit on the further design "
                                 "files of a layer: 64)"),
                      std::string::npos)
                << error;
        }
    }
}

// A drill offset no board can have (not a number, infinite, far beyond any board) is damage,
// refused as such, on the layer's own drill format and on those of its further files.
TEST(Layer_Archive, ImpossibleDrillOffsetsAreRefusedAsDamage) {
    const double inf = std::numeric_limits<double>::infinity();
    // NaN needs a case of its own because a comparison such as v > limit is false for it. The last
    // value lies just outside the range that ends at 1000.
    for (const double v : {std::numeric_limits<double>::quiet_NaN(), -inf, 1e308, 1001.0}) {
        for (const bool further : {false, true}) {
            Layer l = full_layer();
            // The layer's own record gets the value in x_shift and the further one in y_shift, so
            // the four values make eight cases that touch both axes.
            Drill_settings& d = further ? l.additional_drill_settings.at(0) : l.drill_settings;
            (further ? d.y_shift : d.x_shift) = v;
            std::vector<Layer> back;
            const std::string error = read_error(saved({l}), back);
            EXPECT_EQ(error.rfind("Damaged data: a drill offset of ", 0), 0u) << v << ": " << error;
        }
    }
    Layer l = full_layer();
    // The limit itself is allowed, here on the negative side.
    l.drill_settings.x_shift = -1000.0;
    std::vector<Layer> back;
    const std::string bytes = saved({l});
    clear_layer_cache();
    testing::internal::CaptureStdout();
    EXPECT_EQ(read_error(bytes, back), "no error");
    testing::internal::GetCapturedStdout();
}

// Unplated tools no program can have (a negative number, one of seven digits, more tools than any
// program defines) are damage, refused as such on the layer's own record and its further files'.
TEST(Layer_Archive, ImpossibleUnplatedToolsAreRefusedAsDamage) {
    // The first case puts a valid tool before the bad one, so checking the first entry is not
    // enough. The second lies one above the allowed maximum. The third repeats a valid number
    // 10001 times, so its count alone is wrong.
    const std::vector<std::pair<std::vector<int32_t>, std::string>> cases = {
        {{3, -1}, "Damaged data: unplated drill tool -1 (tool numbers 0 to 999999)"},
        {{1000000}, "Damaged data: unplated drill tool 1000000 (tool numbers 0 to 999999)"},
        {std::vector<int32_t>(10001, 1), "Damaged data: 10001 unplated drill tools (limit 10000)"},
    };
    for (const auto& [tools, message] : cases)
        for (const bool further : {false, true}) {
            Layer l = full_layer();
            (further ? l.additional_drill_settings.at(0) : l.drill_settings).unplated_tools = tools;
            std::vector<Layer> back;
            const std::string error = read_error(saved({l}), back);
            EXPECT_NE(error.find(message), std::string::npos) << error;
        }
}

}  // namespace
