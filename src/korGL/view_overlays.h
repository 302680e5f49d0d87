// The view's overlay windows that edit models, layers and display options: "Rotate model", "Edit
// Layer Tools" with its pattern menu and sensor customiser, the "2D/3D view window" with the
// endpoint choosers, the touch-result settings ("C" and "touch_bottom_or_top"), the "Cross
// section" window, the axis labels and the model-move buttons.
//
// Each window is a function that draws into the current Dear ImGui frame (between NewFrame and
// Render, the view's GL context current only where a window says so). Its lasting values live in
// a state record the view keeps for the whole run; what it reads and writes of the view is handed
// over in a context record of pointers, filled by the view's frame before the call. Nothing here
// posts toolkit events: notifications go through the context's callbacks.
#pragma once

#include <imgui/imgui.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pattern_files.h"
#include "primitive_model.h"  // Float3
#include "sensor_shapes.h"
#include "view_overlay_math.h"

class World;
class Editor;

// Where the overlay windows' named items were drawn in the last frame (screen rectangle x0, y0,
// x1, y1); filled only while it points at a map. Lets tests and the GUI harness press items.
inline std::map<std::string, std::array<float, 4>>* overlay_item_log = nullptr;
void log_overlay_item(const std::string& name);

// ---- "Rotate model" ----------------------------------------------------------------------------

struct Rotate_Model_State {
    float degrees[3] = {0, 0, 0};
    bool align_by_planes = false;
    std::vector<Plane_Alignment> plane_alignments;  // at most two, oldest first
};

struct Rotate_Model_Context {
    World* edited = nullptr;              // the edited stack-up; null: no world attached
    int* rotated_model = nullptr;         // world model in rotation mode, -1 none
    bool* probe_model_selected = nullptr; // rotation mode works on the touch probe model
    int* plane_align_model = nullptr;
    int* hovered_plane = nullptr;
    float ui_scale = 1.0f;
    // A world model's transform changed (the view posts the model-change notification).
    std::function<void(int model)> notify_model_changed;
};

void draw_rotate_model_window(Rotate_Model_State& state, const Rotate_Model_Context& view);

// ---- "Edit Layer Tools" ------------------------------------------------------------------------

// The tools in the order of their buttons, two per row, and what each shows.
struct Tool_Button {
    int tool;
    const char* id;
    const char* tooltip;
};
const std::array<Tool_Button, 12>& tool_buttons();

// The 14 icons: 0 add, 1 remove (112 x 48), then the twelve tools in button order (48 x 48);
// RGBA, rows top to bottom.
struct Icon_Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
};
const std::vector<Icon_Image>& tool_icon_images();
// Uploads the icons as RGBA8 textures with nearest filtering (the view's GL context current).
std::array<ImTextureID, 14> create_tool_icon_textures();

struct Edit_Tools_State {
    bool tool_adds = true;
    float tool_size = 0.1f;
    int tool_size_preset = -1;  // -1 not chosen yet, 10 "custom"
    int hatch_fill_preset = 1;
    int clearance_preset = 0;
    bool show_grid = false;
    bool snap_to_grid_enabled = false;
    float grid_step = 1.0f;
    double measured_distance = 0;
    std::vector<Float3> stroke_points;
    bool tools_window_size_pending = true;
    Pattern_Folder pattern_folder_root;
    bool pattern_folder_scanned = false;
    std::string pattern_load_error;
    std::string failed_pattern_path;
    Sensor_Customiser_Values sensor;
};

struct Edit_Tools_Context {
    bool layer_edit_mode = false;
    Editor* layer_editor = nullptr;
    int* edit_tool = nullptr;
    bool* pattern_texture_dirty = nullptr;
    double dpi = 600;                       // raster resolution of the edited stack-up
    std::string patterns_folder;            // resources folder + "/Patterns/"
    bool inches = true;                     // display unit
    float ui_scale = 1.0f;
    std::array<ImTextureID, 14> icons{};    // from create_tool_icon_textures, made once
    std::function<void()> update_edit_layer_buffer;
    std::function<void()> done;  // "Done": the main window leaves the mode, applying the strokes
};

void draw_edit_layer_tools_window(Edit_Tools_State& state, const Edit_Tools_Context& view);
// The menu of the pattern folder inside the open pop-up: "Customizable Sensor" first at every
// level, then the sub-folders, then the files. "CustomizableSensor", a file path, or "".
std::string draw_pattern_menu(const Pattern_Folder& folder);
// The stroke readout under the undo and redo buttons.
std::string stroke_readout(int tool, const std::vector<Float3>& points, bool inches);
// Makes the outline the editor's pending pattern and selects the pattern tool; an outline that
// cannot be used changes nothing and prints `failure` on standard output.
bool store_pending_pattern(const Edit_Tools_Context& view, const Polygon_list& outline, const std::string& failure);
// The "Customize sensor" pop-up (drawn every frame; shows while open).
void draw_sensor_customiser(Edit_Tools_State& state, const Edit_Tools_Context& view);

// ---- "2D/3D view window" and the endpoint choosers ---------------------------------------------

struct View_Settings_State {
    std::string highlight_label = "Highlight layer";
    int highlight_selection = -1;
    std::vector<std::string> last_layer_names;
    bool seen_modified = false;
    bool seen_modified_valid = false;
};

struct View_Settings_Context {
    const World* shown = nullptr;     // the shown stack-up (edited or applied); null: no world
    const World* edited = nullptr;
    const World* applied = nullptr;
    bool show_modified_stackup = true;
    bool* is_3D = nullptr;
    float* look_from = nullptr;       // three floats
    float* object_position = nullptr; // three floats
    float* object_rot_y = nullptr;
    float* object_rot_x = nullptr;
    std::array<float, 3> scene_size{0, 0, 0};
    bool* objects_unlocked = nullptr;
    bool object_drag_active = false;
    bool layer_edit_mode = false;
    int drag_kind = 0;
    bool* show_move_handles = nullptr;
    bool* show_axes = nullptr;
    bool* show_probe_and_droplets = nullptr;
    float* model_transparency = nullptr;
    float* field_of_view = nullptr;   // radians
    int* highlight_layer_override = nullptr;
    std::vector<bool>* layer_visible = nullptr;
    std::function<void(int layer)> set_highlight_layer;
    // The view's default camera (board in view, above a finger); without it the camera goes to
    // the board's larger side above the scene.
    std::function<void()> reset_view;
};

// The six view directions of the "View direction" list, in its order: from +Z (top), -Z, +X,
// -X, +Y, -Y. The side views stand upright (+z up the screen).
struct View_Direction {
    const char* name;
    float rot_y, rot_x;
};
const std::array<View_Direction, 6>& view_directions();

// The view window's help line: which drag turns, which moves and what zooms the view.
const char* view_mouse_help(bool is_3D);

// The "2D/3D view window" at the next window position the caller set.
void draw_view_settings_window(View_Settings_State& state, const View_Settings_Context& view);
// "Drag disabled" at the press position while a locked object is dragged.
void draw_drag_disabled_hint(const View_Settings_Context& view, ImVec2 press_pos);

struct Endpoint_Chooser_Context {
    std::string electrode_name;    // the mode's electrode
    size_t io_endpoint_count = 0;  // its IO ports: the input, then the outputs
    int* endpoint_choice = nullptr;
    bool* endpoint_click_active = nullptr;
    std::function<void(int mode)> endpoints_at_edges;  // 4 x all + 2 x X direction
    std::function<void(int which)> clear_endpoint;     // 1 or 2
    std::function<void()> done;
};
void draw_resistance_endpoint_chooser(const Endpoint_Chooser_Context& view);
void draw_io_endpoint_chooser(const Endpoint_Chooser_Context& view);

// ---- touch-result settings ---------------------------------------------------------------------

// Process-wide options of the touch results (read by the touch-result drawing too).
struct Touch_Settings {
    bool settings_window_visible = true;
    bool first_size_pending = true;
    float result_opacity = 1.0f;
    bool invert_mutual = true;
    int color_blind_scale = 0;
    bool diamond_heatmap = false;
    bool hide_edge_results = false;
    bool use_custom_scale = false;
    float custom_scale_min = 0.0f, custom_scale_max = 100.0f;
    bool hide_capacitance_below_min = true;
    bool plot_touched_path = false;
};

struct Touch_Settings_Context {
    float* opacity_below_limit = nullptr;
    bool* show_touch_probe = nullptr;
    bool* hide_water_droplets = nullptr;
    bool droplets_enabled = false;           // in the current world's stack-up
    bool show_hide_below_min = false;        // the touch-result record's flag
    int* touch_gesture = nullptr;
    std::vector<int64_t>* touched_path = nullptr;
    float ui_scale = 1.0f;
    // The result colour scale: value on [lo, hi], mutual -> r, g, b in 0..1.
    std::function<std::array<float, 3>(double value, double lo, double hi, bool mutual)> result_color;
    // "Hide edge results" changed: the view recomputes its result ranges (touch_result_ranges).
    std::function<void()> recompute_ranges;
};

// The "C" window with its colour bar and the "Settings" section.
void draw_touch_result_settings(Touch_Settings& settings, const Touch_Settings_Context& view, double scale_min,
                                double scale_max, float* opacity, bool mutual);
// The reverse-side switch; `changed` runs once per change (the view posts its notification).
void draw_touch_side_switch(bool* show_reverse_side, const std::function<void()>& changed);

// ---- "Cross section" ---------------------------------------------------------------------------

struct Cross_Section_State {
    double position_min = 0, position_max = 1;
    int image_width = 512, image_height = 512;  // requested full size, at least 1 x 1
    bool direction_changed = false;
    bool zoom_to_pcb = true;
    bool slider_active = false;
    bool mouse_over_section = false;
    bool mouse_over_section_latched = false;
    bool measuring = false;
    ImVec2 measure_start{0, 0};
    bool zoom_box_dragging = false;
    ImVec2 zoom_box_origin{0, 0};
    ImVec2 zoom_box_start{0, 0};
    bool zoom_box_start_set = false;
    ImVec2 pan_last{0, 0};
    bool pan_last_set = false;
    ImVec2 press_at{-1, -1};  // where the left button went down on the image
    int last_wheel_count = 0;
    bool last_wheel_count_set = false;
};

struct Cross_Section_Level {
    int width = 0, height = 0, finished_rows = 0;
    ImTextureID texture = nullptr;
    std::vector<int> references;  // per pixel, row 0 at the bottom; -1 no model
};

struct Cross_Section_Context {
    bool* show = nullptr;
    bool* section_changed = nullptr;
    int* direction = nullptr;             // 0 along X, 1 along Y
    double* center = nullptr;             // three doubles
    double* width = nullptr;              // horizontal extent shown
    const std::vector<Cross_Section_Level>* levels = nullptr;
    const std::vector<std::string>* model_names = nullptr;
    int* scene_generation = nullptr;
    int wheel_count = 0;
    float last_wheel_delta = 0;
    bool inches = true;
    // A model was clicked: the view selects it and queues the tree refresh.
    std::function<void(int reference)> pick_model;
};

void draw_cross_section_window(Cross_Section_State& state, const Cross_Section_Context& view);

// ---- "Parametric plots" ----------------------------------------------------------------------

struct Parametric_Plot_State {
    int32_t x_scale_column = -1;  // -1 the index axis
    std::string x_scale_name;     // followed when the table is rebuilt
    std::string clipboard_text;   // rebuilt every frame the window shows
};

struct Parametric_Plot_Context {
    bool visible = false;             // the table is valid
    bool results_page_shown = false;
    const Parametric_Table* table = nullptr;
    int touch_gesture = 0;
    size_t touch_path_length = 0;
    int* hovered_path_point = nullptr;
    bool decimal_comma = false;
    // Hands the text to the system clipboard (as UTF-8).
    std::function<void(const std::string&)> copy_to_clipboard;
};

// The results of the last parametric or area-touch run against the chosen X column, and their
// tab-separated text for a spreadsheet ("Copy to clipboard").
void draw_parametric_plot(Parametric_Plot_State& state, const Parametric_Plot_Context& view);

// The value of every drawn area-touch cell written onto the cell, sized to the cell on screen
// (at most twice the font size; below the font size faded by the square of the scale), in the
// complement of the cell's colour. Cell lists of unequal length: a message and nothing drawn.
struct Area_Cell_Lists {
    std::vector<std::array<Float3, 4>> quads;   // corners, display coordinates
    std::vector<double> values;
    std::vector<std::array<float, 3>> colors;   // r, g, b in 0..1
};
void draw_imgui_area_touch_values(const float* mvp, const Area_Cell_Lists& cells);
// Scale and alpha of a cell's text of size (tw, th) over a projected extent (ex, ey).
std::array<float, 2> area_value_text_scale(float ex, float ey, float tw, float th);

// ---- axis labels and model-move buttons --------------------------------------------------------

// The axis gizmo's two-vertex lines (X, Y, Z) from the world origin in display coordinates.
std::array<std::array<Float3, 2>, 3> axis_gizmo_lines(double x_min, double y_max);
// Labels "X", "Y", "Z" at their projected points in the window "draw_imgui_axis" (mvp column
// major, as GL takes it).
void draw_axis_labels(const float* mvp, double x_min, double y_max);

struct Model_Move_Buttons {
    bool move_button_released = true;
};
struct Model_Move_Context {
    const std::vector<std::array<double, 2>>* positions = nullptr;
    bool* dragging = nullptr;
    bool* pick_at_click = nullptr;
    bool* drag_started = nullptr;
    int* picked_item = nullptr;  // 15 + i while button i is held
    ImTextureID font_atlas = nullptr;
};
bool draw_model_move_buttons(Model_Move_Buttons& state, const Model_Move_Context& view);

// A labelled callout box 12 pixels above the anchor on the background list, with a pointer to
// the anchor and a button area at its right end; true when that area was clicked this frame.
bool draw_callout(ImVec2 anchor, const char* text, ImU32 colour);

// Registers the windows above with the view's overlay (once per view is harmless: a window
// registered again replaces itself).
void register_view_part_overlays();
// Registers the touch-result window "C" (with the reverse-side switch) and the "Cross section"
// window, fed by the area-probe and cross-section passes.
void register_view_result_overlays();
// Registers the start picture shown behind the other windows while the edited stack-up is empty.
void register_start_picture();
// Registers the crosstalk analyser window (drawn before the view-settings window, which it
// replaces while it shows).
void register_crosstalk_overlay();
