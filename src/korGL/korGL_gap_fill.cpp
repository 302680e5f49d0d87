// The model gap-fill overlay: the simulation world's gap-fill height map as a flat grey-and-black
// image on the top face of the stack-up (grey where a surrounding 3D model lies above the board),
// and the point-on-model-surface helper.
#include <GL/glew.h>

#include "korGL/korGL.h"

#include "cube_overworld.h"
#include "overworld_manager.h"
#include "world.h"

// Turns the gap-fill height map into an RGB image and draws it as one textured quad over the
// active stack-up, at its full height. Just the sign of a cell counts, so the heights themselves
// do not show. The image is built and uploaded again at each draw that gets past the early
// returns, so a changed map appears at the next one. The draw borrows texture unit 1 and the
// draw_outline uniform and resets both at the end.
std::vector<unsigned char> gap_fill_image(const std::vector<std::vector<double>>& map) {
    std::vector<unsigned char> image;
    if (map.empty() || map.front().empty()) return image;
    const size_t columns = map.front().size();
    image.reserve(map.size() * columns * 3);
    for (const auto& row : map)
        for (size_t c = 0; c < columns; ++c) {
            // The first row sets the width: cells missing from a shorter row become 0 and extra
            // cells are dropped, which keeps the image rectangular for the upload.
            const unsigned char v = c < row.size() && row[c] > 0 ? 128 : 0;
            image.insert(image.end(), {v, v, v});
        }
    return image;
}

void korGL::draw_model_height_overlay(bool skip) {
    if (skip || world == nullptr) return;
    const Cube_Overworld* overworld = world->get_overworld();
    if (overworld == nullptr) return;
    const auto& map = overworld->fill_gaps_map;
    if (map.empty() || map.front().empty()) return;
    if (gap_fill_texture == 0) {
        glGenTextures(1, &gap_fill_texture);
        glBindTexture(GL_TEXTURE_2D, gap_fill_texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
    }
    glDisable(GL_DEPTH_TEST);
    const std::vector<unsigned char> image = gap_fill_image(map);
    glDisable(GL_BLEND);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, gap_fill_texture);
    // Rows are packed at 3 bytes a texel: 5 columns give 15 bytes, which the default alignment of
    // 4 would read as 16.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, static_cast<GLsizei>(map.front().size()), static_cast<GLsizei>(map.size()), 0, GL_RGB,
                 GL_UNSIGNED_BYTE, image.data());
    glUniform1i(uniforms.color_buffer, 1);
    glUniform1i(uniforms.draw_outline, 11);
    const World& active = world->get_active_stackup();
    const float W = static_cast<float>(active.x_max - active.x_min), H = static_cast<float>(active.y_max - active.y_min);
    const float z = static_cast<float>(active.get_stack_height());
    // The first texture row, map row 0, lies along y = 0.
    const std::vector<float> positions = {0, 0, z, W, 0, z, W, H, z, W, H, z, 0, H, z, 0, 0, z};
    static const std::vector<float> uvs = {0, 0, 1, 0, 1, 1, 1, 1, 0, 1, 0, 0};
    fill_pair(gap_fill_buffers, positions, &uvs);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    // The colour table back on unit 1 and the usual state for what follows.
    glEnable(GL_DEPTH_TEST);
    glUniform1i(uniforms.draw_outline, 0);
    upload_electrode_colors();
}

// With keep set, below has no effect.
std::array<float, 3> korGL::surface_point(const std::array<float, 3>& p, bool keep, bool below) const {
    if (keep) return p;
    return lift_to_model_surface(p, below);
}
