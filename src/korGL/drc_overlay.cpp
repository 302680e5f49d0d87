/*
 * Draws the marked pixels of each visible mask set, and a highlight over them, as textured quads
 * on top of the board view. `draw` compares the sets' revision and the world pointer with those of
 * the last build and calls `build_sets` when either differs; that turns every mask with findings
 * into vertex buffers and textures, one entry per set and layer. The shader program is made on the
 * first draw that needs it and outlives such rebuilds, until `release_gl`. Building, drawing and
 * releasing all need the view's GL context to be current.
 */
#include <GL/glew.h>

#include "korGL/drc_overlay.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iostream>
#include <sstream>

#include "cube_overworld.h"
#include "editing/drc_highlight.h"
#include "electrode_map.h"
#include "korGL/korGL.h"
#include "korGUI/gui_resources.h"
#include "world.h"

namespace {

// Acts on the texture bound at the time of the call. The minifying filter has to be one without
// mipmaps: only level 0 is uploaded, and GL's default filter would leave the texture incomplete.
void set_texture_parameters() {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// RGBA texture of `width` x `height` texels; returns bytes.
uint64_t upload_texels(unsigned texture, int32_t width, int32_t height, const std::vector<uint8_t>& texels) {
    glBindTexture(GL_TEXTURE_2D, texture);
    set_texture_parameters();
    // Rows are tightly packed. Under a leftover alignment of 8, a row of 3 texels (12 bytes) would
    // be read as 16.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    return texels.size();
}

}  // namespace

void DRC_overlay::build_program() {
    // Set before linking, so a failed link is not retried every frame; `draw` then stops at
    // `program_failed` until `release_gl` clears this flag.
    program_ready = true;
    const std::string folder = resources_folder().utf8_string();
    bool failed = false;
    program = link_view_program(folder, "rgba_fragment.h", failed);
    program_failed = failed;
    uniform_mvp = glGetUniformLocation(program, "MVP");
    uniform_texture = glGetUniformLocation(program, "Texture");
    uniform_alpha = glGetUniformLocation(program, "Alpha");
}

void DRC_overlay::release_sets() {
    for (auto& set : built)
        for (auto& l : set) {
            // Zero marks an object that was not made, as on layers without findings.
            if (l.buffer != 0) glDeleteBuffers(1, &l.buffer);
            if (l.uv != 0) glDeleteBuffers(1, &l.uv);
            if (l.violation_texture != 0) glDeleteTextures(1, &l.violation_texture);
            if (l.highlight_texture != 0) glDeleteTextures(1, &l.highlight_texture);
        }
    built.clear();
    texture_bytes = 0;
    // `draw` never gets past its checks with a null world, so this null alone forces a rebuild on
    // the next draw.
    built_world = nullptr;
    built_revision = ~uint64_t{0};
}

void DRC_overlay::release_gl() {
    release_sets();
    if (program != 0) glDeleteProgram(program);
    program = 0;
    program_ready = false;
}

// Per layer with findings: the violating pixels' texture cut to their bounding box on a quad
// covering that box (the same picture as a whole-board texture, without hundreds of megabytes of
// transparent texels for a large board), and the highlight cells on a whole-board quad. A clean
// layer shows nothing and gets no GL object.
void DRC_overlay::build_sets(const Cube_Overworld& world) {
    release_sets();
    const World& stack = world.stackup;
    const auto W = static_cast<float>(stack.x_max - stack.x_min);
    const auto H = static_cast<float>(stack.y_max - stack.y_min);
    built.resize(sets->size());
    for (size_t s = 0; s < sets->size(); ++s) {
        const Drc_Masks& masks = sets->masks(s);
        built[s].resize(masks.size());
        float below = 0.0f;
        for (size_t i = 0; i < masks.size() && i < stack.layers.size(); ++i) {
            // Middle height of the layer. Thicknesses 2 and 4 give z = 1 and z = 4. `below` grows
            // before any `continue`, so skipped layers still lift those above them.
            const float z = 0.5f * static_cast<float>(stack.layers[i].thickness) + below;
            below += static_cast<float>(stack.layers[i].thickness);
            const std::vector<bool>& mask = masks[i];
            const electrode_map* map = i < world.electrode_maps.size() ? world.electrode_maps[i].get() : nullptr;
            if (mask.empty() || map == nullptr) continue;
            const Drc_Layer_Pictures pictures =
                drc_layer_pictures(mask, map->width, map->height, stack.x_max - stack.x_min, stack.y_max - stack.y_min, stack.dpi);
            if (!pictures.found) continue;
            const int32_t w = map->width, h = map->height;
            const int32_t x0 = pictures.x0, x1 = pictures.x1, y0 = pictures.y0, y1 = pictures.y1;
            Layer_GL& l = built[s][i];
            // Pixel bounds are inclusive, hence the + 1 on the far edges: with W = 100, w = 50, x0
            // = 10 and x1 = 14 the quad runs from 20 to 30 and its texture is 5 texels wide.
            const float bx0 = W * static_cast<float>(x0) / static_cast<float>(w);
            const float bx1 = W * static_cast<float>(x1 + 1) / static_cast<float>(w);
            const float by0 = H * static_cast<float>(y0) / static_cast<float>(h);
            const float by1 = H * static_cast<float>(y1 + 1) / static_cast<float>(h);
            // Vertices 0 to 5 are the bounding box, 6 to 11 the whole board; `draw` picks a quad
            // by its first vertex, so the order here must match it.
            const float positions[12][3] = {{bx0, by0, z}, {bx1, by0, z}, {bx1, by1, z}, {bx1, by1, z}, {bx0, by1, z}, {bx0, by0, z},
                                            {0, 0, z},     {W, 0, z},     {W, H, z},     {W, H, z},     {0, H, z},     {0, 0, z}};
            const float uvs[12][2] = {{0, 0}, {1, 0}, {1, 1}, {1, 1}, {0, 1}, {0, 0}, {0, 0}, {1, 0}, {1, 1}, {1, 1}, {0, 1}, {0, 0}};
            glGenBuffers(1, &l.buffer);
            glBindBuffer(GL_ARRAY_BUFFER, l.buffer);
            glBufferData(GL_ARRAY_BUFFER, sizeof positions, positions, GL_STATIC_DRAW);
            glGenBuffers(1, &l.uv);
            glBindBuffer(GL_ARRAY_BUFFER, l.uv);
            glBufferData(GL_ARRAY_BUFFER, sizeof uvs, uvs, GL_STATIC_DRAW);

            glGenTextures(1, &l.violation_texture);
            texture_bytes += upload_texels(l.violation_texture, x1 - x0 + 1, y1 - y0 + 1, pictures.violation_texels);
            // The highlight texture stays 0 here, which `draw` tests before using the second quad.
            if (pictures.highlight_texels.empty()) continue;
            glGenTextures(1, &l.highlight_texture);
            texture_bytes += upload_texels(l.highlight_texture, pictures.columns, pictures.rows, pictures.highlight_texels);
        }
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    built_world = &world;
    built_revision = sets->revision();
}

// True while some set is visible and the highlight alpha, shared by all sets, is above zero. A
// visible set counts even when it has no findings.
bool DRC_overlay::fading() const {
    if (!sets) return false;
    bool any = false;
    for (size_t s = 0; s < sets->size() && !any; ++s) any = sets->visible(s);
    return any && sets->highlight_alpha() > 0.0f;
}

void DRC_overlay::draw(const float* mvp, const Cube_Overworld* world) {
    if (!sets || world == nullptr) return;
    bool any = false;
    for (size_t s = 0; s < sets->size() && !any; ++s) any = sets->visible(s);
    if (!any) return;
    // Hidden sets are built too; visibility is tested only while drawing.
    if (built_revision != sets->revision() || built_world != world) build_sets(*world);

    GLint previous = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
    if (!program_ready) build_program();
    // Leaves before the program switch and the depth clear, so a failed link does not disturb the
    // frame.
    if (program_failed) return;
    glUseProgram(program);
    glUniformMatrix4fv(uniform_mvp, 1, GL_FALSE, mvp);
    glUniform1f(uniform_alpha, 1.0f);
    glUniform1i(uniform_texture, 0);

    // On top of everything drawn before; the frame's own depth test is put back afterwards.
    GLint depth_function = GL_LESS;
    glGetIntegerv(GL_DEPTH_FUNC, &depth_function);
    const GLboolean culling = glIsEnabled(GL_CULL_FACE);
    glClear(GL_DEPTH_BUFFER_BIT);
    // With every fragment passing, draw order decides what ends on top: later sets over earlier
    // ones, later layers over earlier ones, a highlight over its own layer's violations.
    glDepthFunc(GL_ALWAYS);
    // Lets the quads show from both sides of the board.
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBlendEquation(GL_FUNC_ADD);
    glActiveTexture(GL_TEXTURE0);
    const float highlight = sets->highlight_alpha();
    for (size_t s = 0; s < built.size() && s < sets->size(); ++s) {
        if (!sets->visible(s)) continue;
        for (const Layer_GL& l : built[s]) {
            if (l.buffer == 0) continue;
            glBindBuffer(GL_ARRAY_BUFFER, l.buffer);
            glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
            glBindBuffer(GL_ARRAY_BUFFER, l.uv);
            glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
            glBindTexture(GL_TEXTURE_2D, l.violation_texture);
            glDrawArrays(GL_TRIANGLES, 0, 6);
            if (l.highlight_texture != 0 && highlight > 0.0f) {
                // Only the highlight is faded; alpha returns to 1 afterwards for the next layer's
                // violation quad.
                glUniform1f(uniform_alpha, highlight);
                glBindTexture(GL_TEXTURE_2D, l.highlight_texture);
                glDrawArrays(GL_TRIANGLES, 6, 6);
                glUniform1f(uniform_alpha, 1.0f);
            }
        }
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDepthFunc(static_cast<GLenum>(depth_function));
    if (culling) glEnable(GL_CULL_FACE);
    glUseProgram(static_cast<GLuint>(previous));
}
