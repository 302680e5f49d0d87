// The layer bitmap editor's state that every layer carries: the layer as its source gave it,
// the user's strokes on top of it with undo/redo, and the result of drawing them.
#pragma once

#include <cstdint>
#include <vector>

#include "v3d.h"

class World;
class Layer;
struct Resize_Box;

// A one-bit raster of one layer over a window of the board. Row 0 is the top row (at y_max),
// column 0 the left column (at x_min); bit index = row * width + column.
struct Bitmap {
    double x_min = 0.0;
    double x_max = 1.0;
    double y_min = 0.0;
    double y_max = 1.0;
    uint64_t width = 1;
    uint64_t height = 1;
    std::vector<bool> bits = std::vector<bool>(1, false);

    // Board point -> pixel, truncated toward zero; no range check.
    void to_pixel(double x, double y, int32_t& column, int32_t& row) const;
    // Pixel -> board point of its low-x, high-y corner.
    void to_world(int32_t column, int32_t row, double& x, double& y) const;
    bool in_range(int64_t column, int64_t row) const {
        return column >= 0 && row >= 0 && static_cast<uint64_t>(column) < width &&
               static_cast<uint64_t>(row) < height;
    }
    bool get(int64_t column, int64_t row) const {
        return in_range(column, row) && bits[static_cast<size_t>(row) * width + static_cast<size_t>(column)];
    }
    void set(int64_t column, int64_t row, bool value) {
        if (in_range(column, row)) bits[static_cast<size_t>(row) * width + static_cast<size_t>(column)] = value;
    }
    // Writes the bits into the layer's raster as bytes 0 and 1; refuses (with a diagnostic) a
    // raster whose byte count differs from the bit count.
    void write_to_layer(Layer& layer) const;

    // Raster primitives of the drawing tools (world inches; writes outside the bitmap are skipped).
    void draw_line(double x_a, double x_b, double y_a, double y_b, bool add, double diameter);
    void fill_rectangle(double x_a, double x_b, double y_a, double y_b, bool add);
    void draw_rectangle_outline(double x_a, double x_b, double y_a, double y_b, bool add, double thickness);
    void fill_circle(double cx, double cy, double radius, bool add);
    void draw_ring(double cx, double cy, double radius, bool add, double thickness);
    void hatch_rectangle(double x_a, double x_b, double y_a, double y_b, bool add, int32_t spacing);
    void flood_fill(double x, double y, bool add, double clearance_mm);
    void draw_square_line(double x_a, double x_b, double y_a, double y_b, bool add, double thickness);
    // Stamps the box's pattern; with a clearance, never within it of metal already there.
    void stamp_pattern(const Resize_Box& box, bool add);

    double pixels_per_inch_x() const { return static_cast<double>(width) / (x_max - x_min); }
    int64_t column_of(double x) const;
    int64_t row_of(double y) const;
};

struct Point {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

// Parameters of one sensor made by the sensor designer; every placed sensor keeps a copy.
struct SensorDesignerParameters {
    bool is_sensor = false;
    int32_t sensor_type = 0;
    float round_sensor_r = 0.25f;
    float square_sensor_h = 0.5f;
    float square_sensor_w = 0.5f;
    float square_sensor_r = 0.1f;
    float slider_h = 0.8f;
    float slider_w = 0.3f;
    float slider_air_gap = 0.1f;
    float slider_angle = 60.0f;
    int32_t slider_segments = 5;
    int32_t slider_height_elements = 2;
    float radial_slider_r = 0.5f;
    float radial_slider_air_gap = 0.1f;
    int32_t radial_slider_segments = 8;
    float hatch_trace_w = 0.05f;
    float hatch_fill = 0.5f;
    float hatch_air_gap = 0.1f;
    float hatch_h = 5.0f;
    float hatch_w = 5.0f;
    int32_t joystick_touchpad_type1_segments = 4;
    float joystick_touchpad_type2_center_diagonal = 0.3f;
    int32_t joystick_touchpad_type2_segments = 4;
    float mutual_button_rx_width = 0.1f;
    float mutual_button_rx_height = 0.4f;
    float mutual_button_tx_width = 0.1f;
    float mutual_button_x_wall = 0.15f;
    float mutual_button_y_wall = 0.15f;
    float mutual_button_y_trace = 0.02f;
    float mutual_button_airgap = 0.05f;
    int32_t mutual_button_no_prongs = 2;
    float mutual_rud_slider_rx_width = 0.1f;
    float mutual_rud_slider_tx_width = 0.1f;
    float mutual_rud_slider_sensor_length = 0.4f;
    float mutual_rud_slider_airgap = 0.05f;
    int32_t mutual_rud_slider_no_electrodes = 4;
};

// Placement of a pattern (centre, half size, angle) with the state of the view's handles.
struct Resize_Box {
    int32_t handle = 0;  // 0 none, 1..8 edges and corners, 9 rotate, 10 move
    V3d cursor;
    V3d drag_start_cursor;
    bool button_down = false;
    V3d drag_start_half_size;
    double drag_start_angle = 0.0;
    V3d drag_start_center;
    V3d center;
    V3d half_size;
    double angle = 0.0;                         // radians, counter-clockwise
    std::vector<std::vector<Point>> polygons;   // the pattern in the unit square -0.5..0.5
    std::vector<bool> preview;
    int64_t preview_width = 0;
    int64_t preview_height = 0;
    double clearance = 0.0;                     // inches; 0 none
    SensorDesignerParameters sensor_parameters;

    // Where pattern point (u, v) lands on the board.
    V3d place(const Point& p) const;

    // Handle values of the ten grab zones (hit_test, interact, handle_geometry).
    enum Handle : int32_t { none = 0, top, right, bot, left, topright, rightbot, botleft, lefttop, rot, move };
    // The handle under the board point p: the middle 70 % of each axis moves, the outer bands
    // of the edges stretch, the corner squares scale, their outermost parts (from 90 % out to
    // a margin of 10 % of the larger half size) rotate; 0 outside.
    int32_t hit_test(const V3d& p) const;
    // The four corners (w, h), (w, -h), (-w, -h), (-w, h) on the board, in both lists.
    void corner_points(std::vector<V3d>& lines, std::vector<V3d>& points) const;
    // The highlight of a handle on the board: a polyline and marker points; empty for 0.
    void handle_geometry(int32_t handle, std::vector<V3d>& lines, std::vector<V3d>& points) const;
    // One step of the mouse interaction (press state, pointer on the board); returns the handle
    // to highlight: the dragged one, else the one under the pointer.
    int32_t interact(bool pressed, const V3d& p);

private:
    void apply_drag();
    V3d to_board(double u, double v) const;
};

enum class Stroke_kind : int32_t {
    pan = 0,
    pencil = 1,
    line = 2,
    filled_rectangle = 3,
    outlined_rectangle = 4,
    filled_circle = 5,
    outlined_circle = 6,
    hatch = 7,
    flood_fill = 8,
    pattern_placement = 9,
    pattern_stamp = 10,
    measure = 11,
    drag_electrode = 12,
};

// One user action of the editor.
struct Stroke {
    std::vector<V3d> points;  // board inches
    int32_t kind = static_cast<int32_t>(Stroke_kind::pan);  // a Stroke_kind value
    double tool_size = 0.0;
    bool add_material = true;
    Resize_Box box;

    Stroke() = default;
    // A new stroke of a tool: lines, shapes, hatches, measures and electrode drags keep their
    // first and last point, a flood fill its last, a pattern placement its last as the centre of
    // a 0.5 x 0.5 box; the other kinds keep every point.
    Stroke(const std::vector<V3d>& points, int32_t kind, double size, bool adds);

    // Draws the stroke into the bitmap; strokes whose points do not fit their kind draw nothing.
    void apply(Bitmap& bitmap) const;
    // Appends the stroke's outline rings for export and reports whether they add metal.
    // Hatches and flood fills have no vector form of their own and give no ring.
    void to_polygons(std::vector<std::vector<V3d>>& rings, bool& add) const;
};

// Outline of the segment a-b drawn with round ends of diameter `width`.
std::vector<V3d> make_capsule_ring(const V3d& a, const V3d& b, double width);

// Process-wide running number of editors: every new editor (also the one inside every new
// layer) draws the counter's value and advances it. The project reader raises it past every
// number it reads.
uint64_t next_editor_serial();
uint64_t peek_editor_serial();
void raise_editor_serial_above(uint64_t serial);

class Editor {
public:
    Editor();

    std::vector<Stroke> strokes;  // the first applied_count are in force, the rest is redo history
    int32_t applied_count = 0;
    Bitmap base;                  // the layer as its source gave it
    Bitmap working;               // base with the applied strokes drawn on it
    bool never_opened = true;     // true until the layer is first opened in the editor
    uint64_t serial = 0;
    Resize_Box template_box;      // the pattern chosen last; not stored

    void set_bitmap(const Bitmap& b);
    void replay();
    void undo();
    void redo();
    void clear_all_changes();
    void add_stroke(const Stroke& s);
    // Commits a pending pattern placement and writes `working` into the layer's raster.
    void apply_to_layer(const World& world, Layer& layer);
    // The applied strokes as polygons in board inches with their polarity (true adds metal), in
    // stroke order. Hatches and flood fills are traced from what they changed in the bitmap.
    // The editor ends as replay() leaves it.
    void vectorize_edits(std::vector<std::vector<V3d>>& rings, std::vector<bool>& polarity);

private:
    // Draws the next stroke of the list and counts it in force (no pairing).
    void apply_next();
};

// The layer's raster packed into a bitmap of its size over the world's board extent.
Bitmap make_editor_bitmap(const World& world, const Layer& layer);
