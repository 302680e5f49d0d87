// The cross-section image standing in the scene at the cut: refined on the CPU within a 17 ms
// slice per frame (cross_section_image.h), uploaded level by level and drawn as a textured
// rectangle (mode 12). Not pickable.
#include <GL/glew.h>

#include "korGL/korGL.h"

#include <chrono>

#include "cube_overworld.h"
#include "korGL/cross_section_image.h"
#include "overworld_manager.h"
#include "world.h"

namespace {

int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void korGL::draw_cross_section(bool picking) {
    if (picking || world == nullptr || !show_cross_section || highlight_layer >= 0) return;
    glDisable(GL_CULL_FACE);
    Cross_Section_Image& image = cross_section;
    const bool first = cross_section_textures.empty();
    if (first) {
        cross_section_textures.resize(4);
        glGenTextures(4, cross_section_textures.data());
        for (unsigned t : cross_section_textures) {
            glBindTexture(GL_TEXTURE_2D, t);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
        }
    }
    glDisable(GL_DEPTH_TEST);
    const World& applied = world->get_active_stackup();
    // Restart on a new centre, scene, direction, size or a request of the window.
    bool restart = first || cross_section_redraw;
    if (image.center.x != cross_section_seen.center.x || image.center.y != cross_section_seen.center.y ||
        image.center.z != cross_section_seen.center.z)
        restart = true;
    if (first || view_change_counter != cross_section_seen.counter) {
        restart = true;
        if (!cross_section_bounds(image, applied, cross_section_fit_models, cross_section_keep_center, cross_section_position_range))
            cross_section_fit_models = false;
        cross_section_keep_center = false;
    }
    if (image.axis != cross_section_seen.axis) restart = true;
    if (first || cross_section_requested_size != cross_section_seen.size) {
        restart = true;
        set_cross_section_sizes(image, cross_section_requested_size[0], cross_section_requested_size[1]);
    }
    if (restart) {
        image.rows_done = {0, 0, 0, 0};
        cross_section_redraw = false;
        cross_section_seen.center = image.center;
        cross_section_seen.counter = view_change_counter;
        cross_section_seen.axis = image.axis;
        cross_section_seen.size = cross_section_requested_size;
        build_cross_section_legend(image, applied);
    }
    glActiveTexture(GL_TEXTURE1);
    const std::vector<int> touched =
        advance_cross_section(image, applied, world->get_overworld(), steady_ns(), 16'999'999, &steady_ns);
    // The image fills in over several frames: they come without the user moving the mouse.
    for (size_t L = 0; L < image.rows_done.size(); ++L)
        if (image.rows_done[L] < image.heights[L]) request_animation_frame();
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int level : touched) {
        outline_cross_section_level(image, level);
        const size_t L = static_cast<size_t>(level);
        glBindTexture(GL_TEXTURE_2D, cross_section_textures[L]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(image.widths[L]), static_cast<GLsizei>(image.heights[L]), 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, image.pixels[L].data());
    }
    glBindTexture(GL_TEXTURE_2D, cross_section_textures[static_cast<size_t>(finest_finished_level(image))]);
    glEnable(GL_BLEND);
    glUniform1i(uniforms.color_buffer, 1);
    glUniform1i(uniforms.draw_outline, 12);
    const double W = std::max(1, cross_section_seen.size[0]), H = std::max(1, cross_section_seen.size[1]);
    const float hw = static_cast<float>(0.5 * image.extent), hh = static_cast<float>(0.5 * image.extent * H / W);
    const float cx = static_cast<float>(image.center.x), cy = static_cast<float>(image.center.y), cz = static_cast<float>(image.center.z);
    std::vector<float> positions;
    if (image.axis == 0)
        positions = {cx - hw, cy, cz - hh, cx + hw, cy, cz - hh, cx + hw, cy, cz + hh, cx + hw, cy, cz + hh, cx - hw, cy, cz + hh, cx - hw, cy, cz - hh};
    else
        positions = {cx, cy - hw, cz - hh, cx, cy + hw, cz - hh, cx, cy + hw, cz + hh, cx, cy + hw, cz + hh, cx, cy - hw, cz + hh, cx, cy - hw, cz - hh};
    static const std::vector<float> uvs = {0, 0, 1, 0, 1, 1, 1, 1, 0, 1, 0, 0};
    fill_pair(cross_section_buffers, positions, &uvs);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glDepthFunc(GL_ALWAYS);
    // The colour table goes back on unit 1 for the passes that follow.
    glEnable(GL_DEPTH_TEST);
    glUniform1i(uniforms.draw_outline, 0);
    upload_electrode_colors();
}
