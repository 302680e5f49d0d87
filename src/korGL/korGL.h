// The 3D/2D view: an OpenGL 3.2 core canvas on the main window's simulation manager. It draws
// the stack-up's regions from their electrode rasters, the board outline and the touch probe,
// runs a picking pass into its own framebuffer that tells the main window what lies under the
// mouse, turns mouse and keys into camera moves, and hosts the Dear ImGui overlay into which
// overlay windows plug through `korGL::register_overlay_window`.
#pragma once

#include <wx/glcanvas.h>
#include <wx/timer.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device_profile.h"
#include "korGL/drc_overlay.h"
#include "korGL/cross_section_image.h"
#include "korGL/layer_object.h"
#include "korGL/overlay_mouse_queue.h"
#include "korGL/view_tables.h"
#include "persistence/preferences.h"
#include "v3d.h"
#include "view_overlay_math.h"

class Overworld_manager;
class Editor;
class World;
struct Rain_Droplet;
class Editor;
class Model;
struct ImGuiContext;
class wxKeyEvent;

// The view's notifications, queued to the view and propagating to the main window.
wxDECLARE_EVENT(view_evt_hover, wxCommandEvent);
wxDECLARE_EVENT(view_evt_click, wxCommandEvent);
wxDECLARE_EVENT(view_evt_left_released, wxCommandEvent);
wxDECLARE_EVENT(view_evt_right_click, wxCommandEvent);
wxDECLARE_EVENT(view_evt_drag_delta, wxCommandEvent);
wxDECLARE_EVENT(view_evt_drag_end, wxCommandEvent);
wxDECLARE_EVENT(view_evt_touch_settings, wxCommandEvent);
wxDECLARE_EVENT(view_evt_clear_endpoint_1, wxCommandEvent);
wxDECLARE_EVENT(view_evt_clear_endpoint_2, wxCommandEvent);
wxDECLARE_EVENT(view_evt_endpoints_at_edges, wxCommandEvent);
wxDECLARE_EVENT(view_evt_open_web_page, wxCommandEvent);
wxDECLARE_EVENT(view_evt_gesture_left_up, wxCommandEvent);
wxDECLARE_EVENT(view_evt_mouse_position, wxCommandEvent);
// "Done" of the endpoint choosers and of the layer tools: the main window leaves its edit modes.
wxDECLARE_EVENT(view_evt_endpoints_done, wxCommandEvent);

// Client data of view_evt_click and view_evt_drag_delta: three floats (the receiver owns it).
struct View_Point_Data : public wxClientData {
    std::array<float, 3> p{0, 0, 0};
};

// Key handling of the overlay for Dear ImGui 1.86: fills io.KeyMap once, then sets KeysDown and
// the modifier states. The table also carries keypad Enter and the control codes wxGTK gives
// for Ctrl+A, C, V, X, Y, Z.
struct ImGuiIO;
void feed_key_event(ImGuiIO& io, int key_code, bool ctrl, bool shift, bool alt, bool down);
// The overlay key index for a toolkit key code, -1 when the table has none.
int overlay_key_index(int key_code);
// Whether a key's press or release must be seen by a frame of its own (a key the overlays read
// as held: Enter, Backspace, arrows, shortcuts with Ctrl). A plain letter or digit reaches a
// text field as a character, which the next frame takes with every other one typed meanwhile.
bool key_needs_its_own_frame(int key_code, bool ctrl);
// The gap-fill overlay's image: RGB rows without padding, grey where the height is above 0.
std::vector<unsigned char> gap_fill_image(const std::vector<std::vector<double>>& map);

// Compiles "vertex.h" and `fragment_file` from `folder` and links them with the view's attribute
// and output locations; problems are printed and set `failed`. Needs a current GL context.
unsigned link_view_program(const std::string& folder, const std::string& fragment_file, bool& failed);

class korGL : public wxGLCanvas {
public:
    // Parent: the main window's view panel.
    explicit korGL(wxWindow* parent);
    ~korGL() override;

    // Every change of what the view shows asks for its frame here; the next paint draws it.
    void Refresh(bool erase_background = true, const wxRect* rect = nullptr) override;

    // RGBA 8, double buffer, depth 24, 4 samples; `samples` false asks without them.
    static wxGLAttributes display_attributes(bool samples = true);

    // ---- world link and camera
    struct Camera {
        std::array<float, 3> look_from{0, 0, 0};
        std::array<float, 3> object_position{0, 0, 0};
        float object_rot_y = 0;
        float object_rot_x = 0;
    };
    void set_world(Overworld_manager* manager);
    void set_world_and_view(Overworld_manager* manager, const Camera& camera);
    Camera get_camera() const;
    void reset_view();
    // How far a drag or an arrow key moves the scene per pixel, so that the scene follows the
    // pointer at any distance and lens.
    float pan_per_pixel() const;
    int get_view_width() const;
    int get_view_height() const;
    // Six presets: 0 top (+Z), 1 bottom (-Z), 2 front (-Y), 3 back (+Y), 4 left (-X), 5 right (+X).
    void set_view_preset(int preset);
    // Glides the camera 5 % of the way to focus point n (or back when n is out of range).
    void focus_camera_on(int n);

    // The frame's matrices for a viewport (column-major 4x4): projection and view-model.
    void frame_matrices(int width, int height, std::array<float, 16>& P, std::array<float, 16>& VM) const;
    // Window pixel (x right, y down) of a display point (x, y, z in board display inches).
    std::array<double, 2> project_to_window(const std::array<double, 3>& point) const;

    // Draws one frame now (when shown, not paused and attached to a world).
    void render();

    // ---- display vectors and colours
    void set_layer_visible(unsigned index, bool visible);
    void set_highlight_layer(int layer);
    void set_highlight_world_model(int model);
    bool highlight_electrode(int entry, bool self);
    void update_electrode_colors();
    void set_electrode_enabled(int electrode, bool on);
    void set_electrode_driven_shield(int electrode, bool on);
    void set_electrode_dimmed(int electrode, bool on);
    void set_electrode_greyed(int electrode, bool on);
    void clear_electrode_greyed();
    void resize_electrode_colors(int entries);
    void upload_electrode_colors();
    void set_move_layer_mode(bool on, int layer);
    static void set_default_colors() { view_palette::set_default_colors(); }
    static void set_color_preset(int preset) { view_palette::set_color_preset(preset); }

    // ---- overlay
    // An overlay window drawn inside every frame's ImGui frame, in ascending `order` (equal
    // orders in registration order). Process-wide: every view draws every registered window.
    using Overlay_Window = std::function<void(korGL&)>;
    static void register_overlay_window(const std::string& name, int order, Overlay_Window draw);
    static void unregister_overlay_window(const std::string& name);
    void set_ui_scale(float factor);

    // ---- GL diagnostics: drains the error queue silently; counts what it drained.
    static void check_gl_errors();
    static uint64_t gl_errors_drained;

    // ---- palette (the preferences' colours plus the three the file does not carry)
    static RGBA_Color& background_color;
    static RGBA_Color& electrode_color;
    static RGBA_Color& simulation_enabled_color;
    static RGBA_Color& driven_shield_color;
    static RGBA_Color& selected_self_electrode_color;
    static RGBA_Color& selected_electrode_color;
    static RGBA_Color& pcb_col;
    static RGBA_Color& selected_layer_color;
    static RGBA_Color& layer_dielectric_1_color;
    static RGBA_Color& layer_dielectric_10_color;
    static RGBA_Color& pcb_outline_color;
    static RGBA_Color& pcb_selected_outline_color;
    static RGBA_Color& interpolate_color_0;
    static RGBA_Color& interpolate_color_1;
    static bool& is_3D;
    static int32_t& blend_func_no;

    // ---- GL objects
    std::unique_ptr<wxGLContext> gl_context;
    unsigned shader_program = 0;
    int attr_position = 0;
    int attr_uv = 1;
    unsigned electrode_color_texture = 0;
    bool gl_initialised = false;
    bool layers_dirty = false;
    std::vector<std::unique_ptr<Layer_Object>> layer_objects;
    Layer_Texture_Cache layer_textures;
    // The program failed to build (shader file unreadable, compile or link error).
    bool shader_failed = false;

    // ---- world link
    Overworld_manager* world = nullptr;
    bool show_modified_stackup = true;

    // ---- camera
    std::array<float, 3> lookFrom{0, 0, 0};
    std::array<float, 3> object_position{0, 0, 0};
    float object_rot_y = 0;
    float object_rot_x = 0;
    std::array<float, 3> scene_size{0, 0, 0};
    // Vertical field of view of the 3D projection, radians (the view settings' slider sets it;
    // the camera's reset sets the default lens, or a longer one over a finger probe).
    static constexpr float default_field_of_view = 3.14159265358979f / 3.0f;
    float field_of_view = default_field_of_view;
    bool keep_camera_once = false;
    std::vector<std::array<float, 3>> focus_points;
    int focus_index = -1;
    Camera saved_camera;
    int focused_point = -1;

    // ---- viewport
    bool use_client_size = true;
    int stored_width = 0;
    int stored_height = 0;

    // ---- frame control
    bool pause_drawing = false;
    bool frame_in_progress = false;
    bool take_screenshot = false;
    std::vector<unsigned char> screenshot_pixels;  // RGB rows, top row first
    int screenshot_width = 0;
    int screenshot_height = 0;
    uint64_t frames_drawn = 0;
    // Every frame lasts at least this long (tests: the frame rate of a loaded machine, with the
    // input still coming from the X server).
    long long minimum_frame_ns = 0;
    // Paints that showed the last frame again: nothing had changed since it was drawn.
    uint64_t frames_reshown = 0;

    // ---- mouse, picking and drag state
    std::array<int, 2> mouse_pos{0, 0};
    std::array<int, 2> press_pos{0, 0};
    bool pick_is_current = true;
    bool left_drag_active = false;
    bool drag_started = false;
    bool right_drag_active = false;
    bool object_drag_pending = false;
    bool click_pick_request = false;
    bool position_on_visible = false;
    int picked_code = -1;
    int picked_kind = 0;
    int picked_object = -1;
    int drag_kind = 0;
    int drag_code = 0;
    std::array<float, 3> drag_anchor{0, 0, 0};
    std::array<float, 3> drag_point{0, 0, 0};
    std::array<float, 3> mouse_world_point{0, 0, 0};
    std::array<float, 3> pointer_plane_point{0, 0, 0};
    V3d right_click_near;
    V3d right_click_point;
    bool object_drag_active = false;
    bool endpoint_click_active = false;
    bool right_click_request = false;
    // The screenshot also goes to the clipboard as a bitmap.
    bool copy_screenshot_to_clipboard = true;
    bool objects_unlocked = false;
    // Number of wheel events given to the cross-section window.
    int wheel_count = 0;
    // Set by the cross-section window while the mouse is over its image.
    bool mouse_over_section = false;
    // The negated rotation of the last wheel event (the cross-section window zooms by its sign).
    float last_wheel_delta = 0;

    // ---- modes
    bool droplet_edit_mode = false;
    bool layer_edit_mode = false;
    bool move_model_mode = false;
    bool modal_mode = false;
    int edited_layer = 0;
    int moved_model = 0;
    int edit_tool = 1;
    bool resistance_endpoint_mode = false;
    bool io_endpoint_mode = false;
    int only_electrode = -1;
    int rotated_model = -1;
    bool probe_model_selected = false;
    int touch_path_gesture = 0;
    std::vector<int64_t> touch_path;
    bool move_layer_mode = false;
    int move_layer_index = -1;
    std::array<double, 2> move_layer_offset{0, 0};
    // Layer editing and endpoint picking (korGL_edit_modes.cpp): the edited layer's editor, a new
    // placement template to upload, the endpoint being picked (0/1 the resistance lists, i >= 1
    // output i) and the chosen electrode's number (index + 2; -1 none).
    Editor* layer_editor = nullptr;
    bool pattern_preview_changed = false;
    int endpoint_choice = 0;
    int chosen_electrode_number = -1;
    void set_layer_edit_mode(bool on, int layer, Editor* editor);
    // Choosing points on one electrode: the view turns to 2D from the top (the view before comes
    // back on leaving) and only that electrode is drawn in full and pickable.
    void set_resistance_endpoint_mode(bool on, int electrode);
    void set_io_endpoint_mode(bool on, int electrode);
    // A tool mode (endpoint choosing, layer editing) is on: the pointer draws or picks, so
    // nothing lights up under it.
    bool tool_mode_active() const { return resistance_endpoint_mode || io_endpoint_mode || layer_edit_mode; }
    // The crosstalk analyser window covers the view: its switch is on and no tool mode needs the
    // board. A mode started with the window open (IO endpoints, layer tools) puts the board,
    // its panel and its "Done" in front; the window comes back when the mode ends.
    bool crosstalk_covers_view() const { return crosstalk_shown && !tool_mode_active(); }

    // ---- per-electrode and per-layer display vectors (bit = electrode number + 2)
    std::vector<RGBA_Color> electrode_colors;
    std::vector<bool> layer_visible;
    std::vector<bool> electrode_enabled;
    std::vector<bool> electrode_driven_shield;
    std::vector<bool> electrode_dimmed;
    std::vector<bool> electrode_greyed;
    int highlight_layer = -1;
    int highlight_world_model = -1;

    // ---- end points of the resistance and IO modes: x, y (inches, board), layer
    std::vector<std::array<double, 3>> endpoint_starts;
    std::vector<std::array<double, 3>> endpoint_ends;

    // ---- overlay state read by the main window and the overlay windows
    bool show_axes = false;
    bool show_move_handles = false;
    bool show_probe_and_droplets = true;
    bool show_touch_probe = true;
    // Droplets hidden while the touch-result settings are open and ask for it.
    bool hide_water_droplets = false;
    float model_transparency = 0.25f;
    bool results_ready = false;
    bool results_page_shown = false;
    bool project_editor_page_shown = true;
    bool touch_results_shown = false;
    bool crosstalk_shown = false;
    // The crosstalk analyser's step count when the overlay was last drawn: an open crosstalk
    // window draws again only when its analysis moved on (or on input, as everything else).
    uint64_t crosstalk_steps_drawn = 0;
    uint64_t crosstalk_steps() const;
    // A long job runs (set by the window around its progress dialog): the view keeps drawing.
    bool job_running = false;
    // An overlay window or scene pass that moves by itself (droplet rain, a running plot) asks
    // for the next frame while it draws; without such a request an unchanged view draws nothing.
    void request_animation_frame() { animation_requested = true; }
    bool animating() const;
    // The findings of the last design-rule run, drawn over the layers.
    DRC_overlay drc_overlay;
    bool touch_from_reverse_side = false;
    bool imgui_wants_mouse = false;
    bool left_button_held = false;
    // The overlay's mouse buttons, in the order the toolkit delivered them.
    Overlay_Mouse_Queue overlay_mouse;
    std::vector<std::array<double, 2>> model_handle_positions;
    // One triangle of a world model drawn highlighted (model index, first vertex; -1 none).
    int highlight_triangle_model = -1;
    int highlight_triangle_vertex = -1;
    // A point raised by the 3D models' height above the board at its x, y (lowered by their
    // height below with `below`).
    std::array<float, 3> lift_to_model_surface(const std::array<float, 3>& p, bool below) const;
    Device_Profile device_profile;
    double results_unit_factor = 1.0;
    // The touch map handed over by the touch-position results: values already in the display
    // unit, the range (a second one for touches from the reverse side).
    struct Touch_Map {
        bool mutual = false;
        std::vector<double> values;
        Device_Profile profile;
        double unit_factor = 1.0;
        std::array<double, 2> range{0, 0};
        std::array<double, 2> second_range{0, 0};
        bool has_second_range = false;
    } touch_map;
    // Incremented by world changes and skipped frames.
    uint64_t view_change_counter = 0;
    int highlight_layer_override = -1;
    // The result table of the last parametric or area-touch run for the "Parametric plots"
    // window (valid while `parametric_plot_visible`).
    bool parametric_plot_visible = false;
    Parametric_Table parametric_plot;

    // The world shown: the edited stack-up while `show_modified_stackup`, else the applied one.
    const World* displayed_world() const;
    const World* active_world() const;
    const World* edited_world() const;

    // ---- input handlers (public so tests and other windows can drive them)
    void on_motion(wxMouseEvent& event);
    void on_left_down(wxMouseEvent& event);
    void on_left_up(wxMouseEvent& event);
    void on_right_down(wxMouseEvent& event);
    void on_right_up(wxMouseEvent& event);
    void on_mouse_wheel(wxMouseEvent& event);
    void on_leave_window(wxMouseEvent& event);
    void on_key_down(wxKeyEvent& event);
    void on_key_up(wxKeyEvent& event);
    void on_char(wxKeyEvent& event);
    // One step of a right drag at window position (x, y): 0.01 rad per pixel.
    void rotate_by_drag(int x, int y);
    void post_to_self(wxCommandEvent& event);
    // After a world model of the edited stack-up was turned: its linked models follow and the
    // main window's project tree is built again.
    void notify_model_changed(World& edited, int index);
    // Queues the main window's rebuild of its project tree.
    void request_project_tree_rebuild();

    // ---- further scene passes (korGL_<pass>.cpp); picking flag as above
    void draw_water_droplets(bool picking);
    // The droplets the last droplet pass drew (shared by all views).
    static const std::vector<Rain_Droplet>& shown_droplets();
    void draw_area_touch_probe(bool picking);
    // Written by the area-probe pass: the board is seen from below (rotation about x in (pi/2, 3pi/2)).
    bool view_from_below = false;
    void draw_rotation_handles(bool picking);
    // The marker of the plane hovered in the "Rotate model" window on the model being aligned.
    void draw_plane_marker(World& edited, const Model& turned);
    // The axis gizmo's three lines (labels: the overlay), with the frame's MVP.
    void draw_axis(const float* mvp);
    void draw_cross_section(bool picking);
    // The gap-fill height map on the top face (true: nothing).
    void draw_model_height_overlay(bool skip);
    // A point on the 3D models' surface: z raised by their height above (lowered by their height
    // below with `below`); unchanged with `keep`.
    std::array<float, 3> surface_point(const std::array<float, 3>& p, bool keep, bool below) const;
    // Layer-edit mode: the edited layer drawn as a plane over everything (strokes: korGL_edit_modes.cpp).
    void draw_layer_editor(bool picking);
    // Over the edited plane at height z (view x = board x - x_min, y = y_max - board y): the last
    // pasted pattern with its box, the chosen pattern under the pointer, the measure line.
    void draw_edit_pattern_and_measure(bool picking, float z, double x_min, double y_max);
    // The cut through the applied stack-up (its window and the electrode menu's "Show cross
    // section" set these) and its level textures.
    bool show_cross_section = false;
    bool cross_section_redraw = false;
    Cross_Section_Image cross_section;
    std::vector<unsigned> cross_section_textures;

private:
    // A button event inside the view puts the pointer where it happened.
    void pointer_at_button(const wxMouseEvent& event);
    void on_paint(wxPaintEvent& event);
    void on_size(wxSizeEvent& event);
    void on_idle(wxIdleEvent& event);
    void on_timer(wxTimerEvent& event);
    bool init_gl();
    bool build_program();
    void update_scene();
    void size_display_vectors();
    void grow_electrode_vectors(size_t entries);
    void view_size(int& width, int& height) const;

    // Passes (picking flag: write codes instead of colours).
    void draw_board_outline(bool picking, float line_width);
    void draw_touch_probe(bool picking);
    void draw_moved_layer(bool picking, const float* view, const float* projection);
    void draw_board_textures(const float* view);
    void draw_endpoint_markers();
    void draw_world_models(bool picking, const float* P, const float* VM, int width, int height);
    void draw_finger_probe(bool picking);
    // Arrays of one world model, kept until the model, its place or the light direction change.
    struct Model_Arrays {
        unsigned positions = 0, uvs = 0;
        int count = 0;
        std::array<double, 7> key{};
        const void* geometry = nullptr;
        bool filled = false;
    };
    std::vector<Model_Arrays> model_arrays;
    void draw_background();
    // The GL state every frame starts from (context, scene, program, matrices, uniforms); false
    // when there is nothing to draw into.
    bool begin_gl_frame(int& width, int& height, std::array<float, 16>& P, std::array<float, 16>& VM);
    // Picks at the pointer now, without drawing a frame, and queues the hover and the position
    // read-out; false when no pick could be made (the frame then picks).
    bool pick_for_pointer();
    void post_pointer_notifications(bool board_under_pointer);
    // One frame, drawn once the events queued before it were handled (or at once, by the next
    // button event, which needs the overlay's view of the pointer's present place).
    void request_frame();
    void draw_requested_frame();
    void picking_pass(int width, int height, const float* P, const float* VM, bool edge);
    void position_read_out(int width, int height, const float* P, const float* VM, bool picking_buffer);
    void overlay_frame(int width, int height);
    void read_screenshot(int width, int height);
    bool ensure_pick_framebuffer(int width, int height);

    // Uniform locations of the program, looked up once.
    struct Uniforms {
        int mvp = -1, texture = -1, current_layer = -1, highlight_layer = -1, highlight_color = -1, draw_outline = -1,
            draw_electrode_number = -1, only_draw = -1, is_silkscreen = -1, substrate_color = -1, silkscreen_color = -1,
            permittivity = -1, color_buffer = -1, color_buffer_size = -1, interpolate_0 = -1, interpolate_1 = -1;
    } uniforms;

    wxTimer timer;
    // Draws the next frame of something that moves by itself (droplet rain, a fading overlay, a
    // cross section still filling in), whether the window is active or not.
    wxTimer animation_timer;
    ImGuiContext* imgui = nullptr;
    bool imgui_renderer_ready = false;
    unsigned vertex_array = 0;
    // Pass buffers: each pass keeps its own pair, refilled on every draw.
    struct Buffer_Pair {
        unsigned positions = 0, uvs = 0;
    };
    Buffer_Pair outline_buffers, probe_buffers, marker_buffers, background_buffers, finger_buffers, finger_line_buffers,
        finger_box_buffers;
    void fill_pair(Buffer_Pair& pair, const std::vector<float>& positions, const std::vector<float>* uvs);
    Buffer_Pair droplet_buffers, droplet_plane_buffers;
    Buffer_Pair handle_buffers;
    Buffer_Pair axis_buffers;
    Buffer_Pair cross_section_buffers;
    Buffer_Pair gap_fill_buffers;
    Buffer_Pair edit_plane_buffers, edit_line_buffers;
    unsigned edit_plane_texture = 0;
    Buffer_Pair edit_pattern_buffers;
    unsigned pasted_pattern_texture = 0, pattern_preview_texture = 0;
    std::array<int, 2> edit_plane_size{-1, -1};
    unsigned gap_fill_texture = 0;
    struct {
        V3d center{0, 0, 0};
        uint64_t counter = 0;
        int axis = 0;
        std::array<int, 2> size{0, 0};
    } cross_section_seen;
    Buffer_Pair area_finger_buffers, area_finger_line_buffers, area_path_buffers, area_grid_buffers, area_cell_buffers;
    // Quads (six corners each) in one draw, each quad in its own colour: the colours are texels of
    // a float texture on unit 1 (mode 11); the colour table is bound there again afterwards.
    unsigned area_cell_color_texture = 0;
    void draw_colored_quads(Buffer_Pair& buffers, const std::vector<float>& corners, const std::vector<std::array<float, 4>>& colors);
    // Picking framebuffer (single sample RGBA8 + depth 24).
    unsigned pick_framebuffer = 0, pick_color = 0, pick_depth = 0;
    int pick_width = 0, pick_height = 0;
    // A copy of the last frame drawn (single sample RGBA8). The window system asks for paints
    // of its own (the main window lays itself out again whenever a control is created, as a
    // list's check box on a click): those show this copy, and only a change asked for by
    // Refresh or a pick waiting for its pass draws the scene anew.
    unsigned kept_framebuffer = 0, kept_color = 0;
    int kept_width = 0, kept_height = 0;
    bool kept_frame_valid = false;
    bool frame_asked = true;
    void keep_frame(int width, int height);
    bool show_kept_frame();
    std::array<int, 2> last_drag{0, 0};
    std::array<int, 2> right_drag_reference{0, 0};
    std::array<int, 2> rotate_last{0, 0};
    bool previous_left_held = false;
    // The left button went up without a drag: its release is told right after the click it
    // makes, which the next frame's pick posts (a quick click may fall between two frames).
    bool release_after_click = false;
    bool first_frame = true;
    bool drag_point_seen = false;
    std::array<float, 3> previous_drag_point{0, 0, 0};
    long long last_idle_redraw_ns = 0;
    bool animation_requested = false;
    // The electrode code the picking pass found under the pointer, posted once the overlay is drawn.
    std::optional<int> hover_to_post;
    // The pointer left the view with no button held: the overlay windows see no pointer, so
    // nothing stays hovered (a node's buttons, a tooltip) at the last place inside.
    bool pointer_outside = false;
    bool frame_requested = false;
    // The status bar's read-out of the point under the pointer, posted with the hover.
    std::optional<wxString> position_to_post;
    // Frames still drawn after a change, so overlay windows that size themselves from the
    // previous frame settle; frames drawn for it do not ask for more.
    int settle_frames = 0;
    bool settling = false;
    long long last_frame_end_ns = 0;  // monotonic time the last drawn frame was finished
    int move_layer_saved_index = -1;
    bool move_layer_saved_visible = true;
};
