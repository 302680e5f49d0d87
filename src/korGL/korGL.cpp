#include <GL/glew.h>

#include "korGL/korGL.h"
#include "debug_output.h"

#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/dcclient.h>
#include <wx/image.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cfloat>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "crosstalk_wake.h"
#include "korGL/crosstalk_gui.h"
#include "cube_overworld.h"
#include "korGL/gl_swap_control.h"
#include "korGL/view_overlays.h"
#include "korGL/io_markers.h"
#include "korGUI/gui_resources.h"
#include "overworld_manager.h"
#include "world.h"

wxDEFINE_EVENT(view_evt_hover, wxCommandEvent);
wxDEFINE_EVENT(view_evt_click, wxCommandEvent);
wxDEFINE_EVENT(view_evt_left_released, wxCommandEvent);
wxDEFINE_EVENT(view_evt_right_click, wxCommandEvent);
wxDEFINE_EVENT(view_evt_drag_delta, wxCommandEvent);
wxDEFINE_EVENT(view_evt_drag_end, wxCommandEvent);
wxDEFINE_EVENT(view_evt_touch_settings, wxCommandEvent);
wxDEFINE_EVENT(view_evt_clear_endpoint_1, wxCommandEvent);
wxDEFINE_EVENT(view_evt_clear_endpoint_2, wxCommandEvent);
wxDEFINE_EVENT(view_evt_endpoints_at_edges, wxCommandEvent);
wxDEFINE_EVENT(view_evt_open_web_page, wxCommandEvent);
wxDEFINE_EVENT(view_evt_gesture_left_up, wxCommandEvent);
wxDEFINE_EVENT(view_evt_mouse_position, wxCommandEvent);
wxDEFINE_EVENT(view_evt_endpoints_done, wxCommandEvent);
// The main window's request to build its project tree again (it defines the type).
wxDECLARE_EVENT(rebuild_project_tree_event, wxCommandEvent);

RGBA_Color& korGL::background_color = view_preferences::background_color;
RGBA_Color& korGL::electrode_color = view_preferences::electrode_color;
RGBA_Color& korGL::simulation_enabled_color = view_preferences::simulation_enabled_color;
RGBA_Color& korGL::driven_shield_color = view_palette::driven_shield_color;
RGBA_Color& korGL::selected_self_electrode_color = view_preferences::selected_self_electrode_color;
RGBA_Color& korGL::selected_electrode_color = view_preferences::selected_electrode_color;
RGBA_Color& korGL::pcb_col = view_preferences::pcb_col;
RGBA_Color& korGL::selected_layer_color = view_preferences::selected_layer_color;
RGBA_Color& korGL::layer_dielectric_1_color = view_preferences::layer_dielectric_1_color;
RGBA_Color& korGL::layer_dielectric_10_color = view_preferences::layer_dielectric_10_color;
RGBA_Color& korGL::pcb_outline_color = view_preferences::pcb_outline_color;
RGBA_Color& korGL::pcb_selected_outline_color = view_preferences::pcb_selected_outline_color;
RGBA_Color& korGL::interpolate_color_0 = view_palette::background_gradient_color_0;
RGBA_Color& korGL::interpolate_color_1 = view_palette::background_gradient_color_1;
bool& korGL::is_3D = view_preferences::is_3D;
int32_t& korGL::blend_func_no = view_preferences::blend_func_no;
uint64_t korGL::gl_errors_drained = 0;

namespace {

// The view's scene is laid out in display coordinates: x from the board's left edge, y down from
// its top edge (raster row order), z up. That frame is the board's mirror image; turning y over
// about the scene's centre gives the board's own right-handed frame (+x right, +y up seen from
// above), in which the camera rotations act. Every pass, the picking and every unprojection use
// this one matrix, so display coordinates stay what the passes and the read-backs use.
glm::mat4 display_to_board_frame(const std::array<float, 3>& scene_size) {
    const glm::mat4 centred = glm::translate(glm::mat4(1.0f), glm::vec3(-scene_size[0] / 2, -scene_size[1] / 2, -scene_size[2] / 2));
    return glm::scale(glm::mat4(1.0f), glm::vec3(1.0f, -1.0f, 1.0f)) * centred;
}

struct Registered_Overlay {
    std::string name;
    int order;
    korGL::Overlay_Window draw;
};
std::vector<Registered_Overlay>& overlay_registry() {
    static std::vector<Registered_Overlay> windows;
    return windows;
}

long long monotonic_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void set_color(int location, const RGBA_Color& c) { glUniform4f(location, c.r, c.g, c.b, c.a); }

// A whole text file, or false when it cannot be read.
bool read_text_file(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream out;
    out << in.rdbuf();
    text = out.str();
    return !in.bad();
}

GLuint compile_shader(GLenum kind, const std::string& path, bool& failed) {
    std::string source;
    if (!read_text_file(path, source)) {
        std::cerr << "Shader file " << path << " could not be read" << std::endl;
        failed = true;
        return 0;
    }
    const GLuint shader = glCreateShader(kind);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE, length = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
        std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
        glGetShaderInfoLog(shader, length, nullptr, log.data());
        std::string line = log.c_str();
        std::replace(line.begin(), line.end(), '\n', ' ');
        std::cerr << "Shader " << path << " does not compile: " << line << std::endl;
        failed = true;
    }
    return shader;
}

glm::mat4 to_mat(const float* m) { return glm::make_mat4(m); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Overlay keys (Dear ImGui 1.86: KeyMap + KeysDown)

int overlay_key_index(int code) {
    switch (code) {
        case 1: return ImGuiKey_A;
        case 3: return ImGuiKey_C;
        case 22: return ImGuiKey_V;
        case 24: return ImGuiKey_X;
        case 25: return ImGuiKey_Y;
        case 26: return ImGuiKey_Z;
        case 'A': return ImGuiKey_A;
        case 'C': return ImGuiKey_C;
        case 'V': return ImGuiKey_V;
        case 'X': return ImGuiKey_X;
        case 'Y': return ImGuiKey_Y;
        case 'Z': return ImGuiKey_Z;
        case WXK_BACK: return ImGuiKey_Backspace;
        case WXK_TAB: return ImGuiKey_Tab;
        case WXK_RETURN: return ImGuiKey_Enter;
        case WXK_NUMPAD_ENTER: return ImGuiKey_KeyPadEnter;
        case WXK_ESCAPE: return ImGuiKey_Escape;
        case WXK_DELETE: return ImGuiKey_Delete;
        case WXK_END: return ImGuiKey_End;
        case WXK_HOME: return ImGuiKey_Home;
        case WXK_LEFT: return ImGuiKey_LeftArrow;
        case WXK_UP: return ImGuiKey_UpArrow;
        case WXK_RIGHT: return ImGuiKey_RightArrow;
        case WXK_DOWN: return ImGuiKey_DownArrow;
        case WXK_PAGEUP: return ImGuiKey_PageUp;
        case WXK_PAGEDOWN: return ImGuiKey_PageDown;
        default: return -1;
    }
}

bool key_needs_its_own_frame(int key_code, bool ctrl) {
    return overlay_key_index(key_code) >= 0 && (ctrl || key_code < 'A' || key_code > 'Z');
}

void feed_key_event(ImGuiIO& io, int key_code, bool ctrl, bool shift, bool alt, bool down) {
    // io.KeyMap[k] names the KeysDown slot of ImGuiKey k: slot = ImGuiKey value.
    static bool mapped = false;
    if (!mapped) {
        for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
        mapped = true;
    }
    if (io.KeyMap[ImGuiKey_Tab] != ImGuiKey_Tab)
        for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
    io.KeyCtrl = ctrl;
    io.KeyShift = shift;
    io.KeyAlt = alt;
    const int index = overlay_key_index(key_code);
    if (index >= 0 && index < static_cast<int>(sizeof(io.KeysDown) / sizeof(io.KeysDown[0]))) io.KeysDown[index] = down;
}

// ---------------------------------------------------------------------------------------------
// Construction

wxGLAttributes korGL::display_attributes(bool samples) {
    wxGLAttributes attributes;
    attributes.PlatformDefaults().RGBA().MinRGBA(8, 8, 8, 8).DoubleBuffer().Depth(24);
    if (samples) attributes.SampleBuffers(1).Samplers(4);
    attributes.EndList();
    return attributes;
}

namespace {
wxGLAttributes chosen_attributes() {
    // A visual with four samples when the display offers one, else a single-sample one.
    const wxGLAttributes with_samples = korGL::display_attributes(true);
    if (wxGLCanvas::IsDisplaySupported(with_samples)) return with_samples;
    return korGL::display_attributes(false);
}
}  // namespace

korGL::korGL(wxWindow* parent)
    : wxGLCanvas(parent, chosen_attributes(), wxID_ANY, wxDefaultPosition, wxDefaultSize,
                 wxFULL_REPAINT_ON_RESIZE | wxWANTS_CHARS, "GLCanvas"),
      timer(this, wxID_ANY),
      animation_timer(this, wxID_ANY) {
    is_3D = true;
    try {
        ensure_preferences_loaded();
    } catch (...) {
        // The view draws with the colours it has.
    }
    reset_view();
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    ImGuiContext* previous = ImGui::GetCurrentContext();
    imgui = ImGui::CreateContext();
    ImGui::SetCurrentContext(imgui);
    ImGui::GetIO().IniFilename = nullptr;
    set_ui_scale(1.0f);
    if (previous != nullptr) ImGui::SetCurrentContext(previous);
    register_view_part_overlays();
    register_crosstalk_overlay();

    Bind(wxEVT_PAINT, &korGL::on_paint, this);
    Bind(wxEVT_SIZE, &korGL::on_size, this);
    Bind(wxEVT_IDLE, &korGL::on_idle, this);
    Bind(wxEVT_TIMER, &korGL::on_timer, this);
    Bind(wxEVT_MOTION, &korGL::on_motion, this);
    Bind(wxEVT_LEFT_DOWN, &korGL::on_left_down, this);
    Bind(wxEVT_LEFT_UP, &korGL::on_left_up, this);
    // The second press of a double click arrives as its own event type; the overlay counts it
    // as a press like any other.
    Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent& event) {
        pointer_at_button(event);
        overlay_mouse.push(0, true, event.GetX(), event.GetY());
        Refresh(false);
        event.Skip();
    });
    Bind(wxEVT_RIGHT_DOWN, &korGL::on_right_down, this);
    Bind(wxEVT_RIGHT_UP, &korGL::on_right_up, this);
    Bind(wxEVT_MOUSEWHEEL, &korGL::on_mouse_wheel, this);
    Bind(wxEVT_LEAVE_WINDOW, &korGL::on_leave_window, this);
    Bind(wxEVT_ENTER_WINDOW, [](wxMouseEvent&) {});
    Bind(wxEVT_KEY_DOWN, &korGL::on_key_down, this);
    Bind(wxEVT_KEY_UP, &korGL::on_key_up, this);
    Bind(wxEVT_CHAR, &korGL::on_char, this);
    timer.Start(500);
    is_3D = true;
}

korGL::~korGL() {
    timer.Stop();
    animation_timer.Stop();
    if (gl_context && gl_initialised && IsShownOnScreen()) gl_context->SetCurrent(*this);
    if (gl_initialised) {
        if (imgui_renderer_ready) {
            ImGui::SetCurrentContext(imgui);
            ImGui_ImplOpenGL3_Shutdown();
        }
        for (auto& o : layer_objects) free_layer_object_gl(*o);
        layer_textures.release();
        drc_overlay.release_gl();
        glDeleteTextures(1, &electrode_color_texture);
        if (area_cell_color_texture != 0) glDeleteTextures(1, &area_cell_color_texture);
        for (auto& m : model_arrays) {
            glDeleteBuffers(1, &m.positions);
            glDeleteBuffers(1, &m.uvs);
        }
        for (Buffer_Pair* p : {&outline_buffers, &probe_buffers, &marker_buffers, &background_buffers, &finger_buffers,
                               &finger_line_buffers, &finger_box_buffers}) {
            glDeleteBuffers(1, &p->positions);
            glDeleteBuffers(1, &p->uvs);
        }
        if (pick_framebuffer != 0) {
            glDeleteFramebuffers(1, &pick_framebuffer);
            glDeleteRenderbuffers(1, &pick_color);
            glDeleteRenderbuffers(1, &pick_depth);
        }
        if (kept_framebuffer != 0) {
            glDeleteFramebuffers(1, &kept_framebuffer);
            glDeleteRenderbuffers(1, &kept_color);
        }
        glDeleteVertexArrays(1, &vertex_array);
        glDeleteProgram(shader_program);
    }
    layer_objects.clear();
    if (imgui != nullptr) ImGui::DestroyContext(imgui);
}

void korGL::check_gl_errors() {
    while (glGetError() != GL_NO_ERROR) ++gl_errors_drained;
}

// ---------------------------------------------------------------------------------------------
// GL set-up

bool korGL::init_gl() {
    if (!gl_context) {
        wxGLContextAttrs attributes;
        attributes.PlatformDefaults().CoreProfile().OGLVersion(3, 2).EndList();
        gl_context = std::make_unique<wxGLContext>(this, nullptr, &attributes);
        if (!gl_context->IsOK()) {
            std::cerr << "OpenGL 3.2 core context could not be created" << std::endl;
            gl_context.reset();
            return false;
        }
    }
    if (!IsShownOnScreen()) return false;
    if (!gl_context->SetCurrent(*this)) return false;
    if (gl_initialised) return true;
    glewExperimental = GL_TRUE;
    const GLenum glew = glewInit();
    if (glew != GLEW_OK) std::cerr << "Error: " << reinterpret_cast<const char*>(glewGetErrorString(glew)) << std::endl;
    // GLEW asks for the extension string the core profile no longer has: its GL_INVALID_ENUM
    // is expected and drained here, outside the frame's error count.
    while (glGetError() != GL_NO_ERROR) {
    }
    enable_vertical_sync();
    check_gl_errors();
    build_program();
    check_gl_errors();
    glUseProgram(shader_program);
    auto u = [&](const char* name) { return glGetUniformLocation(shader_program, name); };
    uniforms = {u("MVP"), u("myTextureSampler"), u("current_layer"), u("highlight_layer"), u("highlight_layer_color"),
                u("draw_outline"), u("draw_electrode_number"), u("only_draw_this_electrode_number"), u("is_silkscreen"),
                u("pcb_substrate_color"), u("silkscreen_color"), u("permittivity"), u("electrode_color_buffer"),
                u("electrode_color_buffer_size"), u("interpolate_color_0"), u("interpolate_color_1")};
    check_gl_errors();
    gl_initialised = true;
    glGenVertexArrays(1, &vertex_array);
    glBindVertexArray(vertex_array);
    // The colour table starts as one row of zero entries until the first scene update.
    electrode_colors.clear();
    resize_electrode_colors(0);
    attr_position = glGetAttribLocation(shader_program, "vertexPosition_modelspace");
    attr_uv = glGetAttribLocation(shader_program, "vertexUV");
    if (attr_position < 0) attr_position = 0;
    if (attr_uv < 0) attr_uv = 1;
    check_gl_errors();
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(imgui);
    imgui_renderer_ready = ImGui_ImplOpenGL3_Init("#version 150");
    ImGui::SetCurrentContext(previous != nullptr ? previous : imgui);
    check_gl_errors();
    glBindVertexArray(vertex_array);
    return true;
}

unsigned link_view_program(const std::string& folder, const std::string& fragment_file, bool& failed) {
    const GLuint vertex = compile_shader(GL_VERTEX_SHADER, folder + "/vertex.h", failed);
    const GLuint fragment = compile_shader(GL_FRAGMENT_SHADER, folder + "/" + fragment_file, failed);
    const GLuint program = glCreateProgram();
    if (vertex != 0) glAttachShader(program, vertex);
    if (fragment != 0) glAttachShader(program, fragment);
    // The frame enables arrays 0 and 1: the two attributes live there.
    glBindAttribLocation(program, 0, "vertexPosition_modelspace");
    glBindAttribLocation(program, 1, "vertexUV");
    glBindFragDataLocation(program, 0, "color");
    glLinkProgram(program);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE && !failed) {
        GLint length = 0;
        glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
        std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
        glGetProgramInfoLog(program, length, nullptr, log.data());
        std::string line = log.c_str();
        std::replace(line.begin(), line.end(), '\n', ' ');
        std::cerr << "Shader program from " << folder << "/vertex.h and " << folder << "/" << fragment_file
                  << " does not link: " << line << std::endl;
    }
    if (ok != GL_TRUE) failed = true;
    if (vertex != 0) glDeleteShader(vertex);
    if (fragment != 0) glDeleteShader(fragment);
    return program;
}

bool korGL::build_program() {
    const std::string folder = resources_folder().utf8_string();
    bool failed = false;
    shader_program = link_view_program(folder, "fragment.h", failed);
    shader_failed = failed;
    return !failed;
}

// ---------------------------------------------------------------------------------------------
// World link, scene update, camera

const World* korGL::active_world() const {
    if (world == nullptr || world->get_overworld() == nullptr) return nullptr;
    return &world->get_active_stackup();
}
const World* korGL::edited_world() const {
    if (world == nullptr || world->get_overworld() == nullptr) return nullptr;
    return &world->get_modified_stackup();
}
const World* korGL::displayed_world() const { return show_modified_stackup ? edited_world() : active_world(); }

void korGL::set_world(Overworld_manager* manager) {
    ++view_change_counter;
    pause_drawing = true;
    if (frame_in_progress) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    world = manager;
    layers_dirty = true;
    // The end point markers belong to an electrode of the world shown so far.
    endpoint_starts.clear();
    endpoint_ends.clear();
    touch_path.clear();
    touch_path_gesture = 0;
    size_display_vectors();
    pause_drawing = false;
    Refresh(true);
}

void korGL::set_world_and_view(Overworld_manager* manager, const Camera& restored) {
    set_world(manager);
    lookFrom = restored.look_from;
    object_position = restored.object_position;
    object_rot_y = restored.object_rot_y;
    object_rot_x = restored.object_rot_x;
    keep_camera_once = true;
}

korGL::Camera korGL::get_camera() const { return Camera{lookFrom, object_position, object_rot_y, object_rot_x}; }

void korGL::reset_view() {
    object_position = {0, 0, 0};
    object_rot_x = 0;
    object_rot_y = 0;
    const int width = get_view_width(), height = get_view_height();
    const float aspect = width > 0 && height > 0 ? static_cast<float>(width) / static_cast<float>(height) : 1.0f;
    // The orthographic 2D view spans lookFrom z in height: as a field of view with tan 1/2.
    const float widest = is_3D ? std::tan(default_field_of_view / 2) : 0.5f;
    // How far the finger probe's top stands above the stack's top (0 without a finger over it).
    float rise = 0.0f;
    if (const World* shown = displayed_world(); is_3D && shown != nullptr && shown->finger_probe.enabled &&
                                                !shown->finger_probe.touch_from_bottom) {
        const Finger_Probe& f = shown->finger_probe;
        for (const V3d& p : f.positions) rise = std::max(rise, static_cast<float>(p.z + 2 * f.glove_thickness + f.length));
    }
    const Default_Camera camera = default_camera(scene_size, rise, aspect, widest);
    lookFrom = {0, 0, camera.height};
    if (is_3D) field_of_view = 2 * std::atan(camera.tan_half_fov);
}

float korGL::pan_per_pixel() const {
    const float dx = lookFrom[0] - object_position[0], dy = lookFrom[1] - object_position[1], dz = lookFrom[2] - object_position[2];
    int w = 0, h = 0;
    view_size(w, h);
    const float per_pixel = std::sqrt(dx * dx + dy * dy + dz * dz) / static_cast<float>(std::max(h, 1));
    // The scene moves with the pointer whatever the lens: a narrower one shows less per pixel.
    if (!is_3D) return per_pixel;
    return per_pixel * std::tan(field_of_view / 2) / std::tan(default_field_of_view / 2);
}

// Sizes the display vectors from the world at once, so that the main window's setters work
// before the first frame; the flags come from the world's electrodes.
void korGL::size_display_vectors() {
    const World* active = active_world();
    if (active == nullptr) return;
    layer_visible.assign(active->layers.size(), true);
    const auto enabled = world->enable_custom_component_electrodes();
    const auto shields = world->get_driven_shield_flags();
    const auto floating = world->get_floating_flags();
    const size_t n = enabled.size() + 2;
    electrode_enabled.assign(n, false);
    electrode_driven_shield.assign(std::max(n, shields.size() + 2), false);
    electrode_dimmed.assign(electrode_driven_shield.size(), false);
    electrode_greyed.assign(electrode_driven_shield.size(), false);
    for (size_t i = 0; i < enabled.size(); ++i) {
        electrode_enabled[i + 2] = enabled[i].second;
        if (i < shields.size()) electrode_driven_shield[i + 2] = shields[i].second;
        if (i < floating.size()) electrode_dimmed[i + 2] = floating[i].second;
    }
    electrode_colors.assign(n, RGBA_Color{});
    update_electrode_colors();
    const double top = active->get_top_layer_position(active->get_number_of_layers() - 1);
    scene_size = {static_cast<float>(active->x_max - active->x_min), static_cast<float>(active->y_max - active->y_min),
                  static_cast<float>(active->layers.empty() ? 0.0 : top)};
}

void korGL::update_scene() {
    static bool scene_busy = false;
    while (scene_busy) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    scene_busy = true;
    if (gl_initialised && layers_dirty && world != nullptr && world->get_overworld() != nullptr) {
        size_display_vectors();
        for (auto& o : layer_objects) free_layer_object_gl(*o);
        layer_objects.clear();
        layer_textures.release();
        glUseProgram(shader_program);
        const std::vector<Overworld_Cube> records = world->get_texture_records();
        for (const Overworld_Cube& cube : records) {
            auto o = std::make_unique<Layer_Object>();
            make_layer_object(*o, cube, shader_program, layer_textures);
            layer_objects.push_back(std::move(o));
        }
        resize_electrode_colors(static_cast<int>(electrode_enabled.size()));
        if (!keep_camera_once) reset_view();
        keep_camera_once = false;
        layers_dirty = false;
        check_gl_errors();
    }
    scene_busy = false;
}

void korGL::view_size(int& width, int& height) const {
    if (use_client_size) {
        const wxSize size = GetClientSize() * GetContentScaleFactor();
        width = size.x;
        height = size.y;
    } else {
        width = stored_width;
        height = stored_height;
    }
}

int korGL::get_view_width() const { return GetClientSize().x; }
int korGL::get_view_height() const { return GetClientSize().y; }

void korGL::frame_matrices(int width, int height, std::array<float, 16>& P, std::array<float, 16>& VM) const {
    float aspect = height != 0 ? static_cast<float>(width) / static_cast<float>(height) : 1.0f;
    if (aspect == 0.0f) aspect = 1.0f;
    glm::mat4 p;
    if (is_3D) {
        p = glm::perspective(field_of_view, aspect, 0.01f, 10000.0f);
    } else {
        const float d = lookFrom[2];
        p = glm::ortho(-aspect * d / 2, aspect * d / 2, -d / 2, d / 2, 0.01f, 10000.0f);
    }
    glm::mat4 vm = display_to_board_frame(scene_size);
    vm = glm::rotate(glm::mat4(1.0f), object_rot_y, glm::vec3(0, 0, 1)) * vm;
    vm = glm::rotate(glm::mat4(1.0f), object_rot_x, glm::vec3(1, 0, 0)) * vm;
    vm = glm::translate(glm::mat4(1.0f), glm::vec3(object_position[0], object_position[1], object_position[2])) * vm;
    const glm::vec3 eye(lookFrom[0], lookFrom[1], lookFrom[2]);
    vm = glm::lookAt(eye, eye - glm::vec3(0, 0, 1), glm::vec3(0, 1, 0)) * vm;
    std::copy_n(glm::value_ptr(p), 16, P.begin());
    std::copy_n(glm::value_ptr(vm), 16, VM.begin());
}

std::array<double, 2> korGL::project_to_window(const std::array<double, 3>& point) const {
    int w = 0, h = 0;
    view_size(w, h);
    std::array<float, 16> P{}, VM{};
    frame_matrices(w, h, P, VM);
    const glm::vec3 win = glm::project(glm::vec3(point[0], point[1], point[2]), to_mat(VM.data()), to_mat(P.data()),
                                       glm::vec4(0, 0, w, h));
    return {win.x, h - 1 - win.y + 0.5};
}

void korGL::set_view_preset(int preset) {
    reset_view();
    // Preset -> entry of the "View direction" list: top, bottom, -Y, +Y, -X, +X.
    constexpr int entry[6] = {0, 1, 5, 4, 3, 2};
    const View_Direction& d = view_directions()[static_cast<size_t>(entry[preset >= 0 && preset < 6 ? preset : 0])];
    object_rot_y = d.rot_y;
    object_rot_x = d.rot_x;
    Refresh(false);
}

void korGL::focus_camera_on(int n) {
    focused_point = -1;
    if (n >= 0 && static_cast<size_t>(n) < focus_points.size()) {
        if (focus_index == -1) saved_camera = get_camera();
        focus_index = n;
        focused_point = n;
        const auto& p = focus_points[static_cast<size_t>(n)];
        glm::mat4 m = display_to_board_frame(scene_size);
        m = glm::rotate(glm::mat4(1.0f), object_rot_y, glm::vec3(0, 0, 1)) * m;
        m = glm::rotate(glm::mat4(1.0f), object_rot_x, glm::vec3(1, 0, 0)) * m;
        const glm::vec4 q = m * glm::vec4(p[0], p[1], p[2], 1.0f);
        const float targets[5] = {saved_camera.look_from[0], saved_camera.look_from[1], saved_camera.look_from[2] * 0.25f,
                                  saved_camera.look_from[0] - q.x, saved_camera.look_from[1] - q.y};
        float* values[5] = {&lookFrom[0], &lookFrom[1], &lookFrom[2], &object_position[0], &object_position[1]};
        for (int k = 0; k < 5; ++k) *values[k] += (targets[k] - *values[k]) * 0.05f;
    } else {
        if (focus_index == -1) return;
        for (int k = 0; k < 3; ++k) {
            lookFrom[k] += (saved_camera.look_from[k] - lookFrom[k]) * 0.05f;
            object_position[k] += (saved_camera.object_position[k] - object_position[k]) * 0.05f;
        }
        auto distance = [](const std::array<float, 3>& a, const std::array<float, 3>& b) {
            return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
        };
        if (distance(object_position, saved_camera.object_position) < 0.05f && distance(lookFrom, saved_camera.look_from) < 0.05f) {
            lookFrom = saved_camera.look_from;
            object_position = saved_camera.object_position;
            object_rot_y = saved_camera.object_rot_y;
            object_rot_x = saved_camera.object_rot_x;
            focus_index = -1;
        }
    }
    Refresh(true);
}

// ---------------------------------------------------------------------------------------------
// Colours and display vectors

void korGL::set_layer_visible(unsigned index, bool visible) {
    if (index < layer_visible.size()) layer_visible[index] = visible;
}

void korGL::set_highlight_layer(int layer) { highlight_layer = resolve_highlight_layer(edited_world(), layer); }
void korGL::set_highlight_world_model(int model) { highlight_world_model = model; }

void korGL::grow_electrode_vectors(size_t entries) {
    for (auto* v : {&electrode_enabled, &electrode_driven_shield, &electrode_dimmed, &electrode_greyed})
        if (v->size() < entries) v->resize(entries, false);
    if (electrode_colors.size() < entries) electrode_colors.resize(entries, electrode_color);
}

void korGL::update_electrode_colors() {
    const bool active = world != nullptr && world->get_overworld() != nullptr && world->get_driven_shield_active();
    const std::vector<RGBA_Color> before = electrode_colors;
    rebuild_electrode_colors(electrode_colors,
                             Electrode_Display_Flags{electrode_enabled, electrode_driven_shield, electrode_dimmed, electrode_greyed},
                             active);
    // The electrode an endpoint mode is for stays drawn as the selected one, whatever the lists
    // light up meanwhile: among the copper of several layers it must not pass for another.
    if ((resistance_endpoint_mode || io_endpoint_mode) && chosen_electrode_number >= 2)
        highlight_electrode(chosen_electrode_number, true);
    // New colours (an electrode greyed for its selected row, queued, lit) need their frame: the
    // window system's own paints show the last frame.
    if (electrode_colors != before) Refresh(false);
}

bool korGL::highlight_electrode(int entry, bool self) { return highlight_color_entry(electrode_colors, electrode_greyed, entry, self); }

void korGL::set_electrode_enabled(int electrode, bool on) { set_electrode_bit(electrode_enabled, electrode, on); }
void korGL::set_electrode_driven_shield(int electrode, bool on) { set_electrode_bit(electrode_driven_shield, electrode, on); }
void korGL::set_electrode_dimmed(int electrode, bool on) { set_electrode_bit(electrode_dimmed, electrode, on); }
void korGL::set_electrode_greyed(int electrode, bool on) { set_electrode_bit(electrode_greyed, electrode, on); }
void korGL::clear_electrode_greyed() { std::fill(electrode_greyed.begin(), electrode_greyed.end(), false); }

void korGL::resize_electrode_colors(int entries) {
    electrode_colors.assign(static_cast<size_t>(std::max(entries, 0)), RGBA_Color{});
    update_electrode_colors();
    if (!gl_initialised) return;
    glDeleteTextures(1, &electrode_color_texture);
    glGenTextures(1, &electrode_color_texture);
    upload_electrode_colors();
}

void korGL::upload_electrode_colors() {
    if (!gl_initialised) return;
    const std::vector<float> padded = pad_color_rows(electrode_colors);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, electrode_color_texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, static_cast<GLsizei>(color_table_row),
                 static_cast<GLsizei>(color_table_rows(electrode_colors.size())), 0, GL_RGBA, GL_FLOAT, padded.data());
    glActiveTexture(GL_TEXTURE0);
    glUseProgram(shader_program);
    glUniform1i(uniforms.color_buffer, 1);
    glUniform1i(uniforms.color_buffer_size, static_cast<GLint>(electrode_colors.size()));
}

void korGL::set_move_layer_mode(bool on, int layer) {
    left_button_held = false;
    move_layer_mode = on;
    move_layer_index = layer;
    move_layer_offset = {0, 0};
    if (on) {
        move_layer_saved_index = layer;
        if (layer >= 0 && static_cast<size_t>(layer) < layer_visible.size()) {
            move_layer_saved_visible = layer_visible[static_cast<size_t>(layer)];
            layer_visible[static_cast<size_t>(layer)] = true;
        }
    } else if (move_layer_saved_index >= 0 && static_cast<size_t>(move_layer_saved_index) < layer_visible.size()) {
        layer_visible[static_cast<size_t>(move_layer_saved_index)] = move_layer_saved_visible;
    }
}

// ---------------------------------------------------------------------------------------------
// Overlay

void korGL::register_overlay_window(const std::string& name, int order, Overlay_Window draw) {
    unregister_overlay_window(name);
    auto& windows = overlay_registry();
    auto at = std::upper_bound(windows.begin(), windows.end(), order,
                               [](int o, const Registered_Overlay& w) { return o < w.order; });
    windows.insert(at, Registered_Overlay{name, order, std::move(draw)});
}

void korGL::unregister_overlay_window(const std::string& name) {
    auto& windows = overlay_registry();
    windows.erase(std::remove_if(windows.begin(), windows.end(), [&](const Registered_Overlay& w) { return w.name == name; }),
                  windows.end());
}

void korGL::set_ui_scale(float factor) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(imgui);
    static ImGuiStyle pristine;
    static bool copied = false;
    if (!copied) {
        pristine = ImGui::GetStyle();
        copied = true;
    }
    ImGui::GetStyle() = pristine;
    ImGui::StyleColorsLight();
    ImGui::GetStyle().Colors[ImGuiCol_WindowBg] = ImVec4(1, 1, 1, 0.8f);
    ImGui::GetStyle().ScaleAllSizes(factor);
    ImGui::GetIO().FontGlobalScale = factor;
    if (previous != nullptr) ImGui::SetCurrentContext(previous);
}

void korGL::overlay_frame(int width, int height) {
    imgui_wants_mouse = false;
    crosstalk_steps_drawn = crosstalk_steps();
    ImGui::SetCurrentContext(imgui);
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60.0f;
    io.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
    const wxMouseState mouse = wxGetMouseState();
    io.MousePos = pointer_outside ? ImVec2(-FLT_MAX, -FLT_MAX)
                                  : ImVec2(static_cast<float>(mouse_pos[0]), static_cast<float>(mouse_pos[1]));
    const bool more_input = overlay_mouse.apply(io, !mouse.LeftIsDown() && !mouse.RightIsDown() && !mouse.MiddleIsDown());
    left_button_held = overlay_mouse.down(0);
    ImGui_ImplOpenGL3_NewFrame();
    check_gl_errors();
    ImGui::NewFrame();
    // The markers' tags belong to the board: not over the crosstalk window's canvas and plots.
    if (world != nullptr && (!crosstalk_covers_view() || crosstalk_gui::window_state().view_tab_selected))
        draw_io_endpoint_markers(*world, *this);
    // Snapshot: a window may register or remove others while drawing.
    const std::vector<Registered_Overlay> windows = overlay_registry();
    for (const auto& w : windows)
        if (w.draw) w.draw(*this);
    check_gl_errors();
    ImGui::Render();
    if (use_client_size) ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    if (io.WantCaptureMouse) imgui_wants_mouse = true;
    // A release queued behind a press this frame needs a frame of its own.
    if (more_input) CallAfter([this] { Refresh(false); });
}

// ---------------------------------------------------------------------------------------------
// Passes

void korGL::fill_pair(Buffer_Pair& pair, const std::vector<float>& positions, const std::vector<float>* uvs) {
    if (pair.positions == 0) glGenBuffers(1, &pair.positions);
    if (pair.uvs == 0) glGenBuffers(1, &pair.uvs);
    glBindBuffer(GL_ARRAY_BUFFER, pair.positions);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(positions.size() * sizeof(float)), positions.data(), GL_DYNAMIC_DRAW);
    glEnableVertexAttribArray(static_cast<GLuint>(attr_position));
    glVertexAttribPointer(static_cast<GLuint>(attr_position), 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    if (uvs != nullptr) {
        glBindBuffer(GL_ARRAY_BUFFER, pair.uvs);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(uvs->size() * sizeof(float)), uvs->data(), GL_DYNAMIC_DRAW);
        glEnableVertexAttribArray(static_cast<GLuint>(attr_uv));
        glVertexAttribPointer(static_cast<GLuint>(attr_uv), 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    } else {
        // No second attribute: array 1 off, so the draw never reads past a stale buffer.
        glDisableVertexAttribArray(static_cast<GLuint>(attr_uv));
        glVertexAttrib2f(static_cast<GLuint>(attr_uv), 0, 0);
    }
}

void korGL::draw_background() {
    const glm::mat4 identity(1.0f);
    glUniformMatrix4fv(uniforms.mvp, 1, GL_FALSE, glm::value_ptr(identity));
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glUniform1i(uniforms.draw_outline, 2);
    set_color(uniforms.interpolate_0, interpolate_color_0);
    set_color(uniforms.interpolate_1, interpolate_color_1);
    static const std::vector<float> positions = {-1, 1, 0, 1, 1, 0, 1, -1, 0, 1, -1, 0, -1, -1, 0, -1, 1, 0};
    static const std::vector<float> uvs = {0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0};
    fill_pair(background_buffers, positions, &uvs);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glClear(GL_DEPTH_BUFFER_BIT);
}

void korGL::draw_board_outline(bool picking, float line_width) {
    glUniform1i(uniforms.draw_outline, 1);
    const World* active = active_world();
    const World* edited = edited_world();
    if (active != nullptr && edited != nullptr) {
        const float x0 = static_cast<float>(edited->x_min - active->x_min), x1 = static_cast<float>(edited->x_max - active->x_min);
        const float y0 = static_cast<float>(active->y_max - edited->y_min), y1 = static_cast<float>(active->y_max - edited->y_max);
        const float H = static_cast<float>(edited->layers.empty() ? 0.0 : edited->get_top_layer_position(edited->get_number_of_layers() - 1));
        const float zb = -0.01f * H, zt = H + 0.01f * H;
        glLineWidth(std::min(line_width, 1.0f) > 0 ? line_width : 1.0f);
        glUniform4f(uniforms.highlight_color, 0, 0, 0, 0);
        std::vector<float> corners = {x0, y0, zb, x0, y0, zt, x1, y0, zb, x1, y0, zt, x1, y1, zb, x1, y1, zt, x0, y1, zb, x0, y1, zt};
        std::vector<float> zeros(corners.size() / 3 * 2, 0.0f);
        fill_pair(outline_buffers, corners, &zeros);
        glDrawArrays(GL_LINES, 0, 8);
        const float sides[4][4] = {{x0, y0, x0, y1}, {x1, y0, x1, y1}, {x0, y0, x1, y0}, {x0, y1, x1, y1}};
        for (int k = 0; k < 4; ++k) {
            if (picking) glUniform4f(uniforms.highlight_color, 0, 0, 0, static_cast<float>(k + 1) / 255.0f);
            else set_color(uniforms.highlight_color, picked_kind == k + 1 && !modal_mode && !tool_mode_active() ? pcb_selected_outline_color : pcb_outline_color);
            const auto& s = sides[k];
            std::vector<float> edge = {s[0], s[1], zb, s[2], s[3], zb, s[0], s[1], zt, s[2], s[3], zt};
            std::vector<float> z(8, 0.0f);
            fill_pair(outline_buffers, edge, &z);
            glDrawArrays(GL_LINES, 0, 4);
        }
    }
    glUniform1i(uniforms.draw_outline, 0);
    set_color(uniforms.highlight_color, selected_layer_color);
}

void korGL::draw_touch_probe(bool picking) {
    const World* active = active_world();
    const World* edited = edited_world();
    if (active == nullptr || edited == nullptr || !edited->model_finger_probe.use_model) return;
    const Model& model = edited->model_finger_probe;
    const std::vector<Float3> vertices = model.get_rotated_vertices();
    if (vertices.empty()) return;
    const std::vector<Float2> shades = model.get_face_shading(0.0f, 0.0f);
    RGBA_Color colour{0, 0, 0, 5 / 255.0f};
    if (!picking) {
        glBlendFunc(GL_ZERO, GL_SRC_COLOR);
        colour = picked_kind == 5 && !modal_mode && !tool_mode_active() ? selected_electrode_color : simulation_enabled_color;
    }
    glUniform1i(uniforms.draw_outline, 3);
    set_color(uniforms.highlight_color, colour);
    const float H = static_cast<float>(edited->get_top_layer_position(edited->get_number_of_layers()));
    const float dx = static_cast<float>(model.position.x - active->x_min), dy = static_cast<float>(active->y_max - model.position.y),
                dz = static_cast<float>(H + model.position.z);
    std::vector<float> positions;
    positions.reserve(vertices.size() * 3);
    for (const auto& v : vertices) positions.insert(positions.end(), {v[0] + dx, dy + v[1], v[2] + dz});
    // Two shading factors per vertex; missing ones read as full light.
    std::vector<float> uvs(vertices.size() * 2, 1.0f);
    for (size_t i = 0; i < vertices.size() && i < shades.size(); ++i) {
        uvs[2 * i] = shades[i][0];
        uvs[2 * i + 1] = shades[i][1];
    }
    fill_pair(probe_buffers, positions, &uvs);
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(vertices.size()));
    glUniform1i(uniforms.draw_outline, 0);
    set_color(uniforms.highlight_color, selected_layer_color);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

void korGL::draw_moved_layer(bool picking, const float* view, const float* projection) {
    if (!move_layer_mode || move_layer_index < 0 || static_cast<size_t>(move_layer_index) >= layer_visible.size()) return;
    const glm::mat4 base = to_mat(projection) * to_mat(view);
    const glm::mat4 moved = base * glm::translate(glm::mat4(1.0f), glm::vec3(static_cast<float>(move_layer_offset[0]),
                                                                               static_cast<float>(move_layer_offset[1]), 0.0f));
    glUniformMatrix4fv(uniforms.mvp, 1, GL_FALSE, glm::value_ptr(moved));
    for (const auto& o : layer_objects)
        for (int part = 0; part < 4; ++part) {
            if (o->part_layers[part] != move_layer_index) continue;
            glUniform1i(uniforms.texture, 0);
            glUniform1i(uniforms.current_layer, move_layer_index);
            glUniform1i(uniforms.highlight_layer, move_layer_index);
            glUniform1i(uniforms.draw_electrode_number, 0);
            glUniform1i(uniforms.only_draw, only_electrode);
            glUniform1i(uniforms.is_silkscreen, 2);
            glUniform4f(uniforms.substrate_color, 0.5f, 0.5f, 0.5f, 0.1f);
            glClear(GL_DEPTH_BUFFER_BIT);
            glEnable(GL_BLEND);
            glBlendEquation(GL_FUNC_ADD);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            if (picking) {
                glDisable(GL_BLEND);
                glUniform1i(uniforms.draw_outline, 1);
                glUniform4f(uniforms.highlight_color, 0, 0, 0, 9 / 255.0f);
            }
            draw_layer_object_part(*o, part);
        }
    glUniform1i(uniforms.draw_outline, 0);
    set_color(uniforms.highlight_color, selected_layer_color);
    glUniform1i(uniforms.is_silkscreen, 0);
    glUniformMatrix4fv(uniforms.mvp, 1, GL_FALSE, glm::value_ptr(base));
}

void korGL::draw_board_textures(const float* view) {
    // The camera's position: the translation of the inverse view matrix (in 2D the clip-space
    // origin would lie halfway to the far plane, behind the board).
    const glm::mat4 inverse = glm::inverse(to_mat(view));
    const glm::vec4 eye4 = inverse * glm::vec4(0, 0, 0, 1);
    const std::array<float, 3> eye = {eye4.x / eye4.w, eye4.y / eye4.w, eye4.z / eye4.w};
    size_t substrates = 0;
    for (const auto& o : layer_objects) substrates += o->is_substrate ? 1 : 0;
    RGBA_Color substrate = pcb_col;
    if (substrates >= 2) substrate.a /= static_cast<float>(substrates - 1);
    // Looking straight down or up in 2D, walls are edge-on: leave them out.
    const float turn = std::fmod(std::fabs(object_rot_x), 3.14159265f);
    const bool walls = is_3D || (turn > 1e-4f && turn < 3.14159265f - 1e-4f);
    const std::array<int, 4> locations = {uniforms.texture, uniforms.current_layer, uniforms.permittivity, uniforms.is_silkscreen};
    // Faces are blended back to front one by one (a region's faces lie at different heights,
    // and one raster bounds the regions below and above it: it is drawn once).
    struct Face {
        size_t object;
        int part;
        float distance;
    };
    std::vector<Face> faces;
    std::set<std::pair<unsigned, float>> seen;
    for (size_t i = 0; i < layer_objects.size(); ++i) {
        const Layer_Object& o = *layer_objects[i];
        for (int part = 0; part < 4; ++part) {
            if (part == 2 && !walls) continue;
            if (part == 3 && !o.silkscreen_color_present) continue;
            if (part < 2 && !o.is_substrate) {
                if (o.part_empty[part]) continue;
                if (!seen.insert({o.textures[part], layer_part_height(o, part)}).second) continue;
            }
            faces.push_back({i, part, std::fabs(eye[2] - layer_part_height(o, part))});
        }
    }
    // Farthest first; at one height the silkscreen goes over the copper.
    std::stable_sort(faces.begin(), faces.end(), [](const Face& a, const Face& b) {
        if (a.distance != b.distance) return a.distance > b.distance;
        return (a.part == 3) < (b.part == 3);
    });
    for (const Face& f : faces) {
        const Layer_Object& o = *layer_objects[f.object];
        glUniform4f(uniforms.silkscreen_color, o.silkscreen_color[0], o.silkscreen_color[1], o.silkscreen_color[2], o.silkscreen_color[3]);
        set_color(uniforms.substrate_color, substrate);
        draw_layer_object_face(o, f.part, locations, layer_visible);
    }
}

void korGL::draw_endpoint_markers() {
    const World* active = active_world();
    if (active == nullptr) return;
    // While choosing, the start points show before any end point exists.
    if (endpoint_starts.empty() && endpoint_ends.empty()) return;
    if (endpoint_ends.empty() && !resistance_endpoint_mode) return;
    auto vertices = [&](const std::vector<std::array<double, 3>>& points) {
        std::vector<float> v;
        for (const auto& p : points)
            v.insert(v.end(), {static_cast<float>(p[0]), static_cast<float>(active->y_max - p[1]),
                               static_cast<float>(active->get_top_layer_position(static_cast<int>(p[2])))});
        return v;
    };
    glUniform1i(uniforms.draw_outline, 1);
    glPointSize(10);
    glDisable(GL_DEPTH_TEST);
    glUniform4f(uniforms.highlight_color, 0, 0, 1, 1);
    if (!endpoint_starts.empty()) {
        fill_pair(marker_buffers, vertices(endpoint_starts), nullptr);
        glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(endpoint_starts.size()));
    }
    glUniform4f(uniforms.highlight_color, 1, 0, 0, 1);
    if (!endpoint_ends.empty()) {
        fill_pair(marker_buffers, vertices(endpoint_ends), nullptr);
        glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(endpoint_ends.size()));
    }
    glEnable(GL_DEPTH_TEST);
    glEnableVertexAttribArray(static_cast<GLuint>(attr_uv));
    glUniform1i(uniforms.draw_outline, 0);
    set_color(uniforms.highlight_color, selected_layer_color);
}

// ---------------------------------------------------------------------------------------------
// Frame

bool korGL::ensure_pick_framebuffer(int width, int height) {
    if (pick_framebuffer != 0 && pick_width == width && pick_height == height) return true;
    if (pick_framebuffer == 0) {
        glGenFramebuffers(1, &pick_framebuffer);
        glGenRenderbuffers(1, &pick_color);
        glGenRenderbuffers(1, &pick_depth);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, pick_color);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, pick_depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, pick_framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, pick_color);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, pick_depth);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    pick_width = width;
    pick_height = height;
    return complete;
}

void korGL::keep_frame(int width, int height) {
    if (kept_framebuffer == 0) {
        glGenFramebuffers(1, &kept_framebuffer);
        glGenRenderbuffers(1, &kept_color);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, kept_framebuffer);
    if (kept_width != width || kept_height != height) {
        glBindRenderbuffer(GL_RENDERBUFFER, kept_color);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, kept_color);
        kept_width = width;
        kept_height = height;
    }
    kept_frame_valid = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (kept_frame_valid) {
        // The back buffer's samples resolved into the copy (a blit obeys the scissor box).
        glDisable(GL_SCISSOR_TEST);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glReadBuffer(GL_BACK);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, kept_framebuffer);
        glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        kept_frame_valid = glGetError() == GL_NO_ERROR;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

bool korGL::show_kept_frame() {
    if (!kept_frame_valid || frame_asked || !pick_is_current || click_pick_request || right_click_request || drag_started ||
        animating() || !init_gl())
        return false;
    int width = 0, height = 0;
    view_size(width, height);
    if (width != kept_width || height != kept_height) return false;
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, kept_framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDrawBuffer(GL_BACK);
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    const bool shown = glGetError() == GL_NO_ERROR;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!shown) {
        kept_frame_valid = false;
        return false;
    }
    SwapBuffers();
    ++frames_reshown;
    return true;
}

void korGL::position_read_out(int width, int height, const float* P, const float* VM, bool) {
    const World* shown = displayed_world();
    if (shown == nullptr) return;
    const int x = std::clamp(mouse_pos[0], 0, std::max(width - 1, 0)), y = std::clamp(height - mouse_pos[1] - 1, 0, std::max(height - 1, 0));
    float depth = 1.0f;
    glReadPixels(x, y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    wxString text;
    if (depth < 1.0f) {
        const glm::vec3 p = glm::unProject(glm::vec3(x, y, depth), to_mat(VM), to_mat(P), glm::vec4(0, 0, width, height));
        if (p.z >= -1000.0f) {
            ensure_preferences_loaded();
            const double f = is_inches ? 1.0 : 25.4;
            char buffer[160];
            std::snprintf(buffer, sizeof buffer, "(%f, %f, %f)", (p.x + shown->x_min) * f, (shown->y_max - p.y) * f, p.z * f);
            text = buffer;
        }
    }
    position_to_post = text;
}

void korGL::picking_pass(int width, int height, const float* P, const float* VM, bool edge) {
    if (!ensure_pick_framebuffer(width, height)) return;
    glBindFramebuffer(GL_FRAMEBUFFER, pick_framebuffer);
    glViewport(0, 0, width, height);
    // Only the pixels read back matter: clip to the box around the mouse and the press.
    const int mx = std::clamp(mouse_pos[0], 0, width - 1), my = std::clamp(height - mouse_pos[1] - 1, 0, height - 1);
    const int px = std::clamp(press_pos[0], 0, width - 1), py = std::clamp(height - press_pos[1] - 1, 0, height - 1);
    const bool need_press = drag_started || edge;
    int x0 = mx, x1 = mx, y0 = my, y1 = my;
    if (need_press) {
        x0 = std::min(x0, px);
        x1 = std::max(x1, px);
        y0 = std::min(y0, py);
        y1 = std::max(y1, py);
    }
    glEnable(GL_SCISSOR_TEST);
    glScissor(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
    glUniform1i(uniforms.draw_electrode_number, 1);
    glUniform1i(uniforms.only_draw, only_electrode);
    if (droplet_edit_mode) {
        draw_water_droplets(true);
    } else if (layer_edit_mode) {
        draw_layer_editor(true);
    } else if (move_model_mode) {
        draw_moved_layer(true, VM, P);
    } else if (resistance_endpoint_mode || io_endpoint_mode) {
        // Only the chosen electrode's faces: no probe, model or outline in front takes the click.
        draw_board_textures(VM);
    } else if (!droplet_edit_mode && !layer_edit_mode && touch_path_gesture == 0) {
        draw_board_textures(VM);
        draw_board_outline(true, 10.0f);
        draw_touch_probe(true);
        draw_world_models(true, P, VM, width, height);
        draw_finger_probe(true);
        draw_area_touch_probe(true);
        if (move_layer_mode) draw_moved_layer(true, VM, P);
    } else if (!layer_edit_mode && touch_path_gesture != 0) {
        draw_area_touch_probe(true);
    }
    // Scene passes of other windows may add their picking geometry through the overlay hook
    // later; the core passes end here, the rotation handles lying over everything.
    draw_rotation_handles(true);
    check_gl_errors();
    glFinish();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    unsigned char pixel[4] = {0, 0, 0, 0};
    glReadPixels(mx, my, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    picked_code = pixel[0] + 256 * pixel[1] + 65536 * pixel[2];
    picked_kind = pixel[3];
    picked_object = (pixel[2] & 0x80) != 0 ? (picked_code & ~(1 << 23)) : -1;
    if (!position_on_visible) position_read_out(width, height, P, VM, true);
    // Posted after this frame's overlay: only then is it known whether the crosstalk analyser
    // lies under the pointer.
    if (!click_pick_request && !drag_started && !right_click_request) hover_to_post = picked_code;
    float depth = 1.0f;
    glReadPixels(mx, my, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    const glm::vec4 viewport(0, 0, width, height);
    const glm::vec3 plane = glm::unProject(glm::vec3(mx, my, depth), to_mat(VM), to_mat(P), viewport);
    pointer_plane_point = {plane.x, plane.y, plane.z};
    if (click_pick_request || (left_drag_active && endpoint_click_active)) {
        const bool released = click_pick_request && release_after_click;
        wxCommandEvent click(view_evt_click, 0);
        click.SetInt(droplet_edit_mode ? picked_kind : picked_code);
        auto* data = new View_Point_Data;
        data->p = pointer_plane_point;
        click.SetClientObject(data);
        post_to_self(click);
        click_pick_request = false;
        if (released) {
            release_after_click = false;
            wxCommandEvent release(view_evt_left_released, 0);
            post_to_self(release);
        }
    }
    if (right_click_request) {
        right_click_point = V3d(plane.x, plane.y, plane.z);
        const glm::vec3 near = glm::unProject(glm::vec3(mx, my, 0.0f), to_mat(VM), to_mat(P), viewport);
        right_click_near = V3d(near.x, near.y, near.z);
        wxCommandEvent right(view_evt_right_click, 0);
        right.SetInt(droplet_edit_mode ? picked_kind : picked_code);
        post_to_self(right);
        right_click_request = false;
    }
    unsigned char press[4] = {0, 0, 0, 0};
    glReadPixels(px, py, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, press);
    const int press_kind = press[3];
    if (drag_started || edge) {
        if (press_kind == 0 || (droplet_edit_mode && press_kind == 1) || (edit_tool == 0 && layer_edit_mode && !move_model_mode)) {
            drag_started = false;
            drag_kind = press_kind;
            drag_code = picked_code;
        } else {
            float press_depth = 1.0f;
            glReadPixels(px, py, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &press_depth);
            const glm::vec3 a = glm::unProject(glm::vec3(px, py, press_depth), to_mat(VM), to_mat(P), viewport);
            drag_anchor = {a.x, a.y, a.z};
            object_drag_pending = true;
            drag_started = false;
            drag_kind = press_kind;
            drag_code = picked_code;
        }
    }
    if (object_drag_pending && left_drag_active) {
        const glm::vec3 m = glm::unProject(glm::vec3(mx, my, depth), to_mat(VM), to_mat(P), viewport);
        mouse_world_point = {m.x, m.y, m.z};
        const glm::vec3 d = glm::unProject(glm::vec3(mx, my, 0.005f), to_mat(VM), to_mat(P), viewport);
        glm::vec3 origin;
        if (is_3D) {
            const glm::vec4 eye = glm::inverse(to_mat(VM)) * glm::vec4(0, 0, 0, 1);
            origin = glm::vec3(eye) / eye.w;
        } else {
            origin = glm::unProject(glm::vec3(mx, my, 0.0f), to_mat(VM), to_mat(P), viewport);
        }
        constexpr float pi = 3.14159265f;
        const bool edge_on = (object_rot_x > pi / 4 && object_rot_x < 3 * pi / 4) || (object_rot_x > 5 * pi / 4 && object_rot_x < 7 * pi / 4);
        glm::vec3 normal(0, 0, 1);
        if (edge_on) {
            // Seen edge-on, objects move in the upright plane facing the camera: the camera's
            // axis in display coordinates, laid flat.
            const glm::vec4 axis = glm::inverse(to_mat(VM)) * glm::vec4(0, 0, 1, 0);
            normal = glm::vec3(axis.x, axis.y, 0.0f);
        }
        const glm::vec3 anchor(drag_anchor[0], drag_anchor[1], drag_anchor[2]);
        const glm::vec3 direction = d - origin;
        const float denominator = glm::dot(direction, normal);
        glm::vec3 hit = anchor;
        if (std::fabs(denominator) > 1e-12f) hit = origin + direction * (glm::dot(anchor - origin, normal) / denominator);
        drag_point = {hit.x, hit.y, hit.z};
    }
    pick_is_current = true;
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void korGL::read_screenshot(int width, int height) {
    screenshot_width = width;
    screenshot_height = height;
    std::vector<unsigned char> bottom_up(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, bottom_up.data());
    screenshot_pixels.resize(bottom_up.size());
    const size_t row = static_cast<size_t>(width) * 3;
    for (int y = 0; y < height; ++y)
        std::copy_n(bottom_up.data() + row * static_cast<size_t>(height - 1 - y), row, screenshot_pixels.data() + row * static_cast<size_t>(y));
    if (copy_screenshot_to_clipboard && wxTheClipboard->Open()) {
        wxImage image(width, height, screenshot_pixels.data(), true);
        wxTheClipboard->SetData(new wxBitmapDataObject(wxBitmap(image)));
        wxTheClipboard->Close();
    }
    take_screenshot = false;
}

bool korGL::begin_gl_frame(int& width, int& height, std::array<float, 16>& P, std::array<float, 16>& VM) {
    if (!init_gl()) return false;
    check_gl_errors();
    glBindVertexArray(vertex_array);
    update_scene();
    static bool version_printed = false;
    if (!version_printed) {
        version_printed = true;
        const GLubyte* version = glGetString(GL_VERSION);
        if (version != nullptr) debug_out() << reinterpret_cast<const char*>(version) << std::endl;
    }
    glUseProgram(shader_program);
    view_size(width, height);
    if (width < 1 || height < 1) return false;
    frame_matrices(width, height, P, VM);
    const glm::mat4 mvp = to_mat(P.data()) * to_mat(VM.data());
    // The view matrix mirrors the display frame back into the board's: a face wound
    // counter-clockwise in display coordinates shows clockwise, and stays the front face.
    glFrontFace(GL_CW);
    check_gl_errors();
    upload_electrode_colors();
    if (highlight_layer_override >= 0) highlight_layer = highlight_layer_override;
    glUniform1i(uniforms.highlight_layer, highlight_layer);
    set_color(uniforms.highlight_color, selected_layer_color);
    glUniformMatrix4fv(uniforms.mvp, 1, GL_FALSE, glm::value_ptr(mvp));
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glUniform1i(uniforms.draw_outline, 0);
    glUniform1i(uniforms.texture, 0);
    return true;
}

void korGL::post_pointer_notifications(bool board_under_pointer) {
    if (position_to_post.has_value()) {
        wxCommandEvent position(view_evt_mouse_position, 0);
        position.SetString(board_under_pointer ? *position_to_post : wxString());
        position_to_post.reset();
        post_to_self(position);
    }
    if (hover_to_post.has_value()) {
        wxCommandEvent hover(view_evt_hover, 0);
        hover.SetInt(board_under_pointer ? *hover_to_post : 0);
        hover_to_post.reset();
        post_to_self(hover);
    }
}

bool korGL::pick_for_pointer() {
    if (world == nullptr || !IsShownOnScreen() || pause_drawing || frame_in_progress) return false;
    frame_in_progress = true;
    int width = 0, height = 0;
    std::array<float, 16> P{}, VM{};
    const bool picked = begin_gl_frame(width, height, P, VM);
    if (picked) {
        picking_pass(width, height, P.data(), VM.data(), false);
        post_pointer_notifications(true);
        check_gl_errors();
    }
    frame_in_progress = false;
    return picked;
}

void korGL::request_frame() {
    if (frame_requested) return;
    frame_requested = true;
    CallAfter([this] { draw_requested_frame(); });
}

void korGL::draw_requested_frame() {
    if (!frame_requested) return;
    if (frame_in_progress) {
        Refresh(false);
        return;
    }
    frame_requested = false;
    render();
}

void korGL::render() {
    if (world == nullptr) return;
    if (!IsShownOnScreen() || pause_drawing) {
        ++view_change_counter;
        return;
    }
    frame_in_progress = true;
    const long long frame_start_ns = monotonic_ns();
    frame_asked = false;
    animation_requested = false;  // asked for again by what still moves in this frame
    int width = 0, height = 0;
    std::array<float, 16> P{}, VM{};
    if (!begin_gl_frame(width, height, P, VM)) {
        frame_in_progress = false;
        return;
    }
    const glm::mat4 mvp = to_mat(P.data()) * to_mat(VM.data());

    bool edge = false;
    if (layer_edit_mode || move_model_mode) {
        edge = left_button_held && !previous_left_held;
        previous_left_held = left_button_held;
    }
    if (!pick_is_current || click_pick_request || drag_started || right_click_request || edge)
        picking_pass(width, height, P.data(), VM.data(), edge);

    glUniform1i(uniforms.draw_electrode_number, 0);
    glUniform1i(uniforms.only_draw, only_electrode);
    glViewport(0, 0, width, height);
    glClearColor(background_color.r, background_color.g, background_color.b, background_color.a);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    draw_background();
    glUniformMatrix4fv(uniforms.mvp, 1, GL_FALSE, glm::value_ptr(mvp));
    glUniform1i(uniforms.draw_outline, 0);
    glEnable(GL_BLEND);
    if (blend_func_no == 1) {
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        glBlendEquation(GL_FUNC_REVERSE_SUBTRACT);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    }
    draw_board_outline(false, 5.0f);
    // Probes are drawn before and after the layers, without depth writes and a hair nearer,
    // so that they show through the translucent layers from either side.
    const glm::mat4 nearer = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, -0.000001f)) * mvp;
    auto probes = [&] {
        glDepthFunc(GL_LEQUAL);
        glDepthMask(GL_FALSE);
        glUniformMatrix4fv(uniforms.mvp, 1, GL_FALSE, glm::value_ptr(nearer));
        draw_finger_probe(false);
        draw_area_touch_probe(false);
        glUniformMatrix4fv(uniforms.mvp, 1, GL_FALSE, glm::value_ptr(mvp));
        glDepthMask(GL_TRUE);
        glDepthFunc(GL_ALWAYS);
    };
    probes();
    draw_board_textures(VM.data());
    draw_world_models(false, P.data(), VM.data(), width, height);
    draw_cross_section(false);
    probes();
    draw_water_droplets(false);
    draw_touch_probe(false);
    glDepthFunc(GL_LESS);
    glDisable(GL_BLEND);
    draw_board_outline(false, 5.0f);
    draw_layer_editor(false);
    draw_moved_layer(false, VM.data(), P.data());
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    check_gl_errors();
    if (position_on_visible) position_read_out(width, height, P.data(), VM.data(), false);
    // The rule violations lie over the layers; the markers, gap fill and handles over them.
    drc_overlay.draw(glm::value_ptr(mvp), world->get_overworld());
    check_gl_errors();
    draw_endpoint_markers();
    draw_model_height_overlay(false);
    draw_rotation_handles(false);
    glDepthFunc(GL_LESS);
    glUniform1i(uniforms.draw_outline, 0);
    draw_axis(glm::value_ptr(mvp));
    check_gl_errors();
    overlay_frame(width, height);
    // Under the crosstalk analyser, which covers the whole view, the board is not what the
    // pointer is on: no name tag for the electrode beneath and no board point in the status bar.
    post_pointer_notifications(!(imgui_wants_mouse && crosstalk_covers_view()));
    check_gl_errors();
    glBindVertexArray(vertex_array);
    glUseProgram(shader_program);
    // The frame is read before the swap: after it the back buffer's content is undefined.
    if (take_screenshot) read_screenshot(width, height);
    keep_frame(width, height);
    SwapBuffers();
    check_gl_errors();
    glFinish();
    check_gl_errors();
    if (minimum_frame_ns > 0) {
        const long long left = frame_start_ns + minimum_frame_ns - monotonic_ns();
        if (left > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(left));
    }
    ++frames_drawn;
    if (!settling) settle_frames = 2;
    frame_in_progress = false;
    first_frame = false;
    last_frame_end_ns = monotonic_ns();
    // Something that moves by itself asked for its next frame: a timer brings it at about 40
    // frames a second, so that it goes on with no event coming in.
    if (animating() && !animation_timer.IsRunning()) animation_timer.StartOnce(26);
}

// ---------------------------------------------------------------------------------------------
// Events

void korGL::post_to_self(wxCommandEvent& event) { wxQueueEvent(GetEventHandler(), event.Clone()); }

void korGL::request_project_tree_rebuild() {
    wxCommandEvent rebuild(rebuild_project_tree_event, 0);
    rebuild.SetString("-1");  // no entry named so: the tree keeps its own selection rules
    post_to_self(rebuild);
}

void korGL::notify_model_changed(World& edited, int index) {
    if (index < 0 || static_cast<size_t>(index) >= edited.world_models.size()) return;
    edited.propagate_model_transform(edited.world_models[static_cast<size_t>(index)]);
    // The project tree shows the model's roll, pitch and yaw: it is built again.
    request_project_tree_rebuild();
}

void korGL::Refresh(bool erase_background, const wxRect* rect) {
    frame_asked = true;
    wxGLCanvas::Refresh(erase_background, rect);
}

void korGL::on_paint(wxPaintEvent&) {
    // A paint event is always answered with a paint DC (GTK allows one only inside the event).
    wxPaintDC paint_device(this);
    if (world == nullptr || pause_drawing || !IsShownOnScreen() || frame_in_progress) return;
    if (!show_kept_frame()) render();
}

void korGL::on_size(wxSizeEvent& event) {
    // The main window lays itself out anew for many a click and sizes the view as it was: only
    // another size needs another frame.
    int width = 0, height = 0;
    view_size(width, height);
    if (!kept_frame_valid || width != kept_width || height != kept_height) Refresh(true);
    event.Skip();
}

uint64_t korGL::crosstalk_steps() const { return crosstalk_steps_done(); }

bool korGL::animating() const {
    // A screenshot asked for is taken from the next frame drawn.
    const bool analysis_moved = crosstalk_shown && crosstalk_steps() != crosstalk_steps_drawn;
    return analysis_moved || drc_overlay.fading() || animation_requested || job_running || take_screenshot;
}

void korGL::on_idle(wxIdleEvent& event) {
    if (world == nullptr) return;
    const bool animated = animating();
    if (!animated) {
        // An unchanged view draws nothing: every change asks for its frame (Refresh). Only the
        // few frames that let the overlay settle after a change are drawn here.
        if (settle_frames > 0 && !frame_in_progress) {
            --settle_frames;
            settling = true;
            render();
            settling = false;
        }
        return;
    }
    const long long now = monotonic_ns();
    if (last_idle_redraw_ns == 0) last_idle_redraw_ns = now;
    const long long limit = 25'999'999LL;
    // A frame the animation timer has just drawn counts: the loop's idle work then runs between
    // frames instead of a second frame.
    if (now - last_idle_redraw_ns > limit && now - last_frame_end_ns > limit) {
        last_idle_redraw_ns = now;
        render();
        auto* top = wxTheApp != nullptr ? dynamic_cast<wxTopLevelWindow*>(wxTheApp->GetTopWindow()) : nullptr;
        if ((results_ready || animated) && (top == nullptr || !top->IsActive())) event.RequestMore();
        Refresh(true);
    }
}

void korGL::on_timer(wxTimerEvent& event) {
    if (&event.GetTimer() == &animation_timer) {
        if (world != nullptr && animating() && !frame_in_progress) render();
        return;
    }
    if (world == nullptr || !animating()) return;
    auto* top = wxTheApp != nullptr ? dynamic_cast<wxTopLevelWindow*>(wxTheApp->GetTopWindow()) : nullptr;
    if (top != nullptr && top->IsActive()) return;
    if (frame_in_progress) return;
    // The timer keeps an inactive window's view fresh. A frame finished within its period is
    // fresh enough: were frames slower than the period, the timer would be due again the moment
    // it returned, and the loop's idle work (closing the window, queued calls) would never run.
    if (monotonic_ns() - last_frame_end_ns < static_cast<long long>(timer.GetInterval()) * 1'000'000LL) return;
    render();
    Refresh(true);
}

void korGL::pointer_at_button(const wxMouseEvent& event) {
    // The overlay applies a button change at the event's own place; the frames after it, until
    // the next move, see the pointer there too, not at the last move's place. A release sent
    // from outside (the end of a drag that left the view) leaves the pointer outside.
    const wxPoint at = event.GetPosition();
    if (!wxRect(GetClientSize()).Contains(at)) return;
    mouse_pos = {at.x, at.y};
    pointer_outside = false;
}

void korGL::on_left_down(wxMouseEvent& event) {
    // A press right after a move: the overlay learns first what lies under the pointer now.
    if (event.GetEventType() == wxEVT_LEFT_DOWN) draw_requested_frame();
    left_button_held = true;
    if (event.GetEventType() == wxEVT_LEFT_DOWN) {
        pointer_at_button(event);
        overlay_mouse.push(0, true, event.GetX(), event.GetY());
    }
    SetFocus();
    const int x = event.GetX(), y = event.GetY();
    if (imgui_wants_mouse) {
        Refresh(false);
        render();
        return;
    }
    if (!left_drag_active) {
        press_pos = {x, y};
        last_drag = {x, y};
        Refresh(false);
        render();
        event.Skip();
        return;
    }
    if ((x == last_drag[0] && y == last_drag[1]) || drag_started) {
        Refresh(false);
        render();
        event.Skip();
        return;
    }
    if (object_drag_pending || endpoint_click_active) {
        const std::array<float, 3> delta = {drag_point[0] - drag_anchor[0], drag_point[1] - drag_anchor[1], drag_point[2] - drag_anchor[2]};
        drag_anchor = drag_point;
        if (!drag_point_seen) {
            previous_drag_point = drag_point;
            drag_point_seen = true;
        }
        if (drag_point != previous_drag_point) {
            object_drag_active = true;
            if (objects_unlocked || (drag_kind >= 5 && drag_kind <= 14) || !show_modified_stackup) {
                wxCommandEvent step(view_evt_drag_delta, 0);
                auto* data = new View_Point_Data;
                data->p = delta;
                step.SetClientObject(data);
                post_to_self(step);
            }
        }
        previous_drag_point = drag_point;
        Refresh(false);
        render();
        event.Skip();
        return;
    }
    if (layer_edit_mode && edit_tool != 0) {
        // A drawing tool draws with the drag (the edit tools' overlay follows the mouse); only
        // the pan tool moves the camera.
        last_drag = {x, y};
        Refresh(false);
        render();
        event.Skip();
        return;
    }
    const float step = pan_per_pixel();
    object_position[0] += static_cast<float>(x - last_drag[0]) * step;
    object_position[1] += static_cast<float>(last_drag[1] - y) * step;
    last_drag = {x, y};
    SetFocus();
    Refresh(false);
    render();
    event.Skip();
}

void korGL::on_motion(wxMouseEvent& event) {
    const int x = event.GetX(), y = event.GetY();
    if (event.LeftIsDown() && !left_drag_active && std::abs(x - press_pos[0]) + std::abs(y - press_pos[1]) > 9) {
        left_drag_active = true;
        drag_started = true;
    }
    if (event.RightIsDown() && !right_drag_active &&
        std::abs(x - right_drag_reference[0]) + std::abs(y - right_drag_reference[1]) > 9) {
        right_drag_active = true;
        right_drag_reference = {x, y};
        rotate_last = {x, y};
    }
    if (!event.LeftIsDown() && !event.MiddleIsDown() && !event.RightIsDown() && !event.Aux1IsDown() && !event.Aux2IsDown()) {
        drag_started = false;
        right_drag_active = false;
    }
    pick_is_current = false;
    pointer_outside = false;
    mouse_pos = {x, y};
    if (left_drag_active) on_left_down(event);
    if (right_drag_active) rotate_by_drag(x, y);
    // A plain move: the pick for this very position goes first and its notifications are
    // queued, and the frame that shows the pointer there is drawn after the main window took
    // them in, so the highlight, the name tag and the status bar all belong to this position.
    // Over the crosstalk analyser the frame's overlay decides what lies under the pointer.
    const bool buttons = event.LeftIsDown() || event.MiddleIsDown() || event.RightIsDown() || event.Aux1IsDown() || event.Aux2IsDown();
    if (!buttons && !left_drag_active && !right_drag_active && !crosstalk_covers_view() && pick_for_pointer()) {
        request_frame();
        return;
    }
    Refresh(false);
    render();
}

void korGL::rotate_by_drag(int x, int y) {
    if (!right_drag_active) {
        rotate_last = {x, y};
        return;
    }
    if ((x == rotate_last[0] && y == rotate_last[1]) || !is_3D || mouse_over_section) return;
    constexpr float two_pi = 6.2831855f, pi = 3.1415927f;
    object_rot_x = static_cast<float>(static_cast<double>(static_cast<float>(rotate_last[1] - y)) * 0.01 + object_rot_x);
    if (object_rot_x < 0) object_rot_x += two_pi;
    else if (object_rot_x > two_pi) object_rot_x -= two_pi;
    const double s = object_rot_x > pi ? -1.0 : 1.0;
    object_rot_y = static_cast<float>(static_cast<double>(static_cast<float>(rotate_last[0] - x)) * 0.01 * s + object_rot_y);
    rotate_last = {x, y};
    SetFocus();
    Refresh(false);
}

void korGL::on_right_down(wxMouseEvent& event) {
    draw_requested_frame();
    pointer_at_button(event);
    overlay_mouse.push(1, true, event.GetX(), event.GetY());
    right_drag_reference = {event.GetX(), event.GetY()};
    Refresh(false);
    render();
}

void korGL::on_right_up(wxMouseEvent& event) {
    pointer_at_button(event);
    overlay_mouse.push(1, false, event.GetX(), event.GetY());
    if (!right_drag_active) right_click_request = true;
    right_drag_active = false;
    render();
}

void korGL::on_left_up(wxMouseEvent& event) {
    draw_requested_frame();
    left_button_held = false;
    pointer_at_button(event);
    overlay_mouse.push(0, false, event.GetX(), event.GetY());
    object_drag_active = false;
    // The release comes from the toolkit's own event: a click whose press and release both fall
    // between two frames is released all the same. A plain click's release follows its pick.
    const bool plain_click = !left_drag_active && !imgui_wants_mouse;
    if (plain_click) {
        release_after_click = true;
    } else {
        wxCommandEvent released(view_evt_left_released, 0);
        post_to_self(released);
    }
    if (left_drag_active) {
        object_drag_pending = false;
        drag_kind = 0;
        wxCommandEvent end(view_evt_drag_end, 0);
        post_to_self(end);
    } else if (imgui_wants_mouse) {
        object_drag_pending = false;
        drag_kind = 0;
    } else {
        drag_kind = 0;
        object_drag_pending = false;
        click_pick_request = true;
    }
    left_drag_active = false;
    Refresh(false);
    render();
    if (touch_path_gesture != 0) {
        wxCommandEvent up(view_evt_gesture_left_up, 0);
        post_to_self(up);
    }
}

void korGL::on_mouse_wheel(wxMouseEvent& event) {
    const int r = event.GetWheelRotation();
    last_wheel_delta = static_cast<float>(-r);
    if (mouse_over_section) {
        ++wheel_count;
    } else {
        const float f = std::clamp(1.0f + 0.001f * static_cast<float>(-r), 0.1f, 10.0f);
        for (float& c : lookFrom) c *= f;
    }
    Refresh(false);
}

void korGL::on_leave_window(wxMouseEvent&) {
    left_drag_active = false;
    right_drag_active = false;
    drag_kind = 0;
    // Nothing lies under a pointer outside the view: the hover highlight and the electrode's tip
    // go, and no frame picks again at the last position inside until the pointer returns.
    picked_code = 0;
    picked_kind = 0;
    picked_object = -1;
    pick_is_current = true;
    const wxMouseState mouse = wxGetMouseState();
    pointer_outside = !mouse.LeftIsDown() && !mouse.RightIsDown() && !mouse.MiddleIsDown();
    wxCommandEvent hover(view_evt_hover, 0);
    hover.SetInt(0);
    post_to_self(hover);
    Refresh(false);
}

void korGL::on_char(wxKeyEvent& event) {
    ImGui::SetCurrentContext(imgui);
    const wxChar c = event.GetUnicodeKey();
    if (c != 0) ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c));
    else if (event.GetKeyCode() >= 1 && event.GetKeyCode() <= 999) ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(event.GetKeyCode()));
    request_frame();  // the character shows in the next frame
    // Passed on: menu accelerators of the main window still see the key.
    event.Skip();
}

void korGL::on_key_down(wxKeyEvent& event) {
    ImGui::SetCurrentContext(imgui);
    feed_key_event(ImGui::GetIO(), event.GetKeyCode(), event.ControlDown(), event.ShiftDown(), event.AltDown(), true);
    const int k = event.GetKeyCode();
    if (k == 'W' || k == 'w') {
        for (float& c : lookFrom) c *= 0.95f;
    } else if (k == 'S' || k == 's') {
        for (float& c : lookFrom) c *= 1.05f;
    }
    if (k == WXK_HOME) {
        position_on_visible = true;
    } else {
        const float g = pan_per_pixel();
        // Rotation keys act only on a model that exists in the edited stack-up.
        World* edited = world != nullptr && world->get_overworld() != nullptr ? &world->get_modified_stackup() : nullptr;
        World_Model* model = edited != nullptr && rotated_model >= 0 && static_cast<size_t>(rotated_model) < edited->world_models.size()
                                 ? &edited->world_models[static_cast<size_t>(rotated_model)]
                                 : nullptr;
        auto turn = [&](double ax, double ay, double az) {
            if (model == nullptr) return;
            model->rotate_around_axis(V3d(ax, ay, az), false, 0.0);
            notify_model_changed(*edited, rotated_model);
        };
        switch (k) {
            case WXK_LEFT: if (model == nullptr && rotated_model < 0) object_position[0] -= 100 * g; else turn(0, -0.05, 0); break;
            case WXK_RIGHT: if (model == nullptr && rotated_model < 0) object_position[0] += 100 * g; else turn(0, 0.05, 0); break;
            case WXK_UP: if (model == nullptr && rotated_model < 0) object_position[1] -= 100 * g; else turn(0.05, 0, 0); break;
            case WXK_DOWN: if (model == nullptr && rotated_model < 0) object_position[1] += 100 * g; else turn(-0.05, 0, 0); break;
            case 'Z': case 'z': turn(0, 0, 0.05); break;
            case 'X': case 'x': turn(0, 0, -0.05); break;
            default: break;
        }
    }
    // Typing under load: a character key waits for the next frame with the others typed
    // meanwhile, instead of drawing a whole frame (or two) per key.
    if (key_needs_its_own_frame(k, event.ControlDown())) {
        Refresh(false);
        render();
    } else {
        request_frame();
    }
    event.Skip();
}

void korGL::on_key_up(wxKeyEvent& event) {
    ImGui::SetCurrentContext(imgui);
    feed_key_event(ImGui::GetIO(), event.GetKeyCode(), event.ControlDown(), event.ShiftDown(), event.AltDown(), false);
    if (event.GetKeyCode() == WXK_HOME) position_on_visible = false;
    if (key_needs_its_own_frame(event.GetKeyCode(), event.ControlDown())) {
        Refresh(false);
        render();
    } else {
        request_frame();
    }
    event.Skip();
}
