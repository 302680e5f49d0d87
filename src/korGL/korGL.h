// The 3D/2D view: an OpenGL 3.2 core canvas on the main window's simulation manager. This is
// the view's frame and state; it clears to the background colour and serves the main window's
// setters. The drawing of layers, models and overlays builds on these members.
#pragma once

#include <wx/glcanvas.h>
#include <wx/timer.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "device_profile.h"
#include "persistence/preferences.h"

class Overworld_manager;

class korGL : public wxGLCanvas {
public:
    // Parent: the main window's view panel.
    explicit korGL(wxWindow* parent);
    ~korGL() override;

    // The attribute list the view asks for: GL 3.2 core, double buffered, RGBA 8, depth 24.
    static wxGLAttributes display_attributes();

    // Attach to the main window's manager; marks the layers for upload again, keeps the camera.
    void set_world(Overworld_manager* manager);
    // As set_world, then restores the given camera.
    struct Camera {
        std::array<float, 3> look_from{0, 0, 0};
        std::array<float, 3> object_position{0, 0, 0};
        float object_rot_y = 0;
        float object_rot_x = 0;
    };
    void set_world_and_view(Overworld_manager* manager, const Camera& camera);
    Camera get_camera() const;
    void reset_view();
    // Draws one frame now (when shown, not paused and attached to a world).
    void render();

    void set_layer_visible(unsigned index, bool visible);
    void set_highlight_layer(int layer);
    void set_highlight_world_model(int model);
    void highlight_electrode(int entry, bool self);
    void update_electrode_colors();
    void set_electrode_enabled(int electrode, bool on);
    void set_electrode_driven_shield(int electrode, bool on);
    void clear_electrode_greyed();

    // State the main window reads and writes directly.
    Overworld_manager* world = nullptr;
    bool show_modified_stackup = true;
    bool pause_drawing = false;
    bool frame_in_progress = false;
    bool take_screenshot = false;
    std::vector<unsigned char> screenshot_pixels;  // RGB rows, top row first
    int screenshot_width = 0;
    int screenshot_height = 0;
    bool layers_dirty = true;
    uint64_t view_change_counter = 0;
    int rotated_model = -1;
    bool probe_model_selected = false;
    bool results_ready = false;
    bool results_page_shown = false;
    bool project_editor_page_shown = true;
    bool touch_results_shown = false;
    bool crosstalk_shown = false;
    int highlight_layer = -1;
    int highlight_world_model = -1;
    std::vector<bool> layer_visible;
    std::vector<bool> electrode_enabled;
    std::vector<bool> electrode_driven_shield;
    std::vector<bool> electrode_dimmed;
    std::vector<bool> electrode_greyed;
    std::vector<RGBA_Color> electrode_colors;
    Device_Profile device_profile;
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
    Camera camera;
    std::array<float, 3> scene_size{0, 0, 0};
    // Frames drawn so far (the tests wait for the first).
    uint64_t frames_drawn = 0;
    bool gl_initialised = false;

private:
    void on_paint(wxPaintEvent& event);
    void on_size(wxSizeEvent& event);
    void on_timer(wxTimerEvent& event);
    bool init_gl();
    void grow_electrode_vectors(size_t entries);

    std::unique_ptr<wxGLContext> context;
    wxTimer timer;
};
