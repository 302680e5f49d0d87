#include "korGL/korGL.h"

#include <wx/dcclient.h>

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

#include "cube_overworld.h"
#include "overworld_manager.h"
#include "world.h"

wxGLAttributes korGL::display_attributes() {
    wxGLAttributes attributes;
    attributes.PlatformDefaults().RGBA().MinRGBA(8, 8, 8, 8).DoubleBuffer().Depth(24).EndList();
    return attributes;
}

korGL::korGL(wxWindow* parent)
    : wxGLCanvas(parent, display_attributes(), wxID_ANY, wxDefaultPosition, wxDefaultSize, wxFULL_REPAINT_ON_RESIZE),
      timer(this, wxID_ANY) {
    Bind(wxEVT_PAINT, &korGL::on_paint, this);
    Bind(wxEVT_SIZE, &korGL::on_size, this);
    Bind(wxEVT_TIMER, &korGL::on_timer, this);
    // Redraw twice a second even without events, as the overlays animate.
    timer.Start(500);
}

korGL::~korGL() {
    timer.Stop();
}

bool korGL::init_gl() {
    if (!context) {
        wxGLContextAttrs attributes;
        attributes.PlatformDefaults().CoreProfile().OGLVersion(3, 2).EndList();
        context = std::make_unique<wxGLContext>(this, nullptr, &attributes);
        if (!context->IsOK()) {
            std::cout << "OpenGL 3.2 core context could not be created" << std::endl;
            context.reset();
            return false;
        }
    }
    if (!IsShownOnScreen()) return false;
    if (!context->SetCurrent(*this)) return false;
    if (!gl_initialised) {
        const GLubyte* version = glGetString(GL_VERSION);
        if (version != nullptr) std::cout << reinterpret_cast<const char*>(version) << std::endl;
        gl_initialised = true;
    }
    return true;
}

void korGL::render() {
    if (world == nullptr) return;
    if (!IsShownOnScreen() || pause_drawing) {
        ++view_change_counter;
        return;
    }
    frame_in_progress = true;
    if (!init_gl()) {
        frame_in_progress = false;
        return;
    }
    wxPaintDC paint_device(this);
    const wxSize size = GetClientSize() * GetContentScaleFactor();
    glViewport(0, 0, size.x, size.y);
    const RGBA_Color& background = view_preferences::background_color;
    glClearColor(background.r, background.g, background.b, background.a);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (take_screenshot) {
        std::cout << "Taking screenshot" << std::endl;
        screenshot_width = size.x;
        screenshot_height = size.y;
        std::vector<unsigned char> pixels(static_cast<size_t>(size.x) * size.y * 3);
        std::cout << "starting" << std::endl;
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, size.x, size.y, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        std::cout << "OK" << std::endl;
        screenshot_pixels.resize(pixels.size());
        const size_t row = static_cast<size_t>(size.x) * 3;
        for (int y = 0; y < size.y; ++y)
            std::copy_n(pixels.data() + row * (size.y - 1 - y), row, screenshot_pixels.data() + row * y);
        take_screenshot = false;
    }
    SwapBuffers();
    ++frames_drawn;
    frame_in_progress = false;
}

void korGL::on_paint(wxPaintEvent&) {
    if (world == nullptr || pause_drawing || !IsShownOnScreen()) {
        wxPaintDC paint_device(this);  // a paint event must always be answered with a paint DC
        return;
    }
    render();
}

void korGL::on_size(wxSizeEvent& event) {
    Refresh(false);
    event.Skip();
}

void korGL::on_timer(wxTimerEvent&) {
    if (IsShownOnScreen()) Refresh(false);
}

void korGL::set_world(Overworld_manager* manager) {
    ++view_change_counter;
    pause_drawing = true;
    if (frame_in_progress) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    world = manager;
    layers_dirty = true;
    if (world != nullptr && world->get_overworld() != nullptr) {
        const World& w = show_modified_stackup ? world->get_modified_stackup() : world->get_active_stackup();
        layer_visible.resize(w.layers.size(), true);
        grow_electrode_vectors(world->get_electrode_count() + 2);
        scene_size = {static_cast<float>(w.x_max - w.x_min), static_cast<float>(w.y_max - w.y_min), 0.0f};
    }
    pause_drawing = false;
    Refresh(true);
}

void korGL::set_world_and_view(Overworld_manager* manager, const Camera& restored) {
    set_world(manager);
    camera = restored;
}

korGL::Camera korGL::get_camera() const { return camera; }

void korGL::reset_view() {
    camera.object_position = {0, 0, 0};
    camera.object_rot_x = 0;
    camera.object_rot_y = 0;
    camera.look_from = {0, 0, std::max(scene_size[0], scene_size[1])};
}

void korGL::set_layer_visible(unsigned index, bool visible) {
    if (index < layer_visible.size()) layer_visible[index] = visible;
}

void korGL::set_highlight_layer(int layer) { highlight_layer = layer; }
void korGL::set_highlight_world_model(int model) { highlight_world_model = model; }

void korGL::grow_electrode_vectors(size_t entries) {
    for (auto* v : {&electrode_enabled, &electrode_driven_shield, &electrode_dimmed, &electrode_greyed})
        if (v->size() < entries) v->resize(entries, false);
    if (electrode_colors.size() < entries) electrode_colors.resize(entries, view_preferences::electrode_color);
}

void korGL::update_electrode_colors() {
    for (size_t i = 0; i < electrode_colors.size(); ++i) {
        RGBA_Color c = view_preferences::electrode_color;
        if (i < electrode_enabled.size() && electrode_enabled[i]) c = view_preferences::simulation_enabled_color;
        if (i < electrode_dimmed.size() && electrode_dimmed[i]) c.a = 0.15f;
        if (i < electrode_greyed.size() && electrode_greyed[i]) c = {c.r * 0.75f, c.g * 0.75f, c.b * 0.75f, 1.0f};
        electrode_colors[i] = c;
    }
    if (electrode_colors.size() > 1) {
        electrode_colors[0] = view_preferences::layer_dielectric_1_color;
        electrode_colors[1] = view_preferences::layer_dielectric_10_color;
    }
}

void korGL::highlight_electrode(int entry, bool self) {
    if (entry < 0 || static_cast<size_t>(entry) >= electrode_colors.size()) return;
    RGBA_Color c = self ? view_preferences::selected_self_electrode_color : view_preferences::selected_electrode_color;
    if (static_cast<size_t>(entry) < electrode_greyed.size() && electrode_greyed[entry])
        c = {c.r * 0.75f, c.g * 0.75f, c.b * 0.75f, 1.0f};
    electrode_colors[entry] = c;
}

void korGL::set_electrode_enabled(int electrode, bool on) {
    if (electrode < 0) return;
    grow_electrode_vectors(static_cast<size_t>(electrode) + 3);
    electrode_enabled[electrode + 2] = on;
}

void korGL::set_electrode_driven_shield(int electrode, bool on) {
    if (electrode < 0) return;
    grow_electrode_vectors(static_cast<size_t>(electrode) + 3);
    electrode_driven_shield[electrode + 2] = on;
}

void korGL::clear_electrode_greyed() { std::fill(electrode_greyed.begin(), electrode_greyed.end(), false); }
