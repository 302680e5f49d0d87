// The axis gizmo's lines: X, Y and Z from the world origin of the shown stack-up, one unit long,
// translucent red, green and blue over the scene (the labels are drawn by the overlay).
#include <GL/glew.h>

#include "korGL/korGL.h"

#include "korGL/view_overlays.h"
#include "world.h"

void korGL::draw_axis(const float* mvp) {
    const World* shown = displayed_world();
    if (!show_axes || shown == nullptr) return;
    static const float colours[3][4] = {{1, 0, 0, 0.5f}, {0, 0.75f, 0, 0.5f}, {0, 0, 1, 0.5f}};
    const auto lines = axis_gizmo_lines(shown->x_min, shown->y_max);
    glUniformMatrix4fv(uniforms.mvp, 1, GL_FALSE, mvp);
    // Flat colour; "draw_outline" goes back to what the frame had.
    GLint outline_mode = 0;
    glGetUniformiv(shader_program, uniforms.draw_outline, &outline_mode);
    glUniform1i(uniforms.draw_outline, 1);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    glLineWidth(1.0f);
    for (size_t a = 0; a < 3; ++a) {
        glUniform4f(uniforms.highlight_color, colours[a][0], colours[a][1], colours[a][2], colours[a][3]);
        const std::vector<float> positions = {lines[a][0][0], lines[a][0][1], lines[a][0][2],
                                              lines[a][1][0], lines[a][1][1], lines[a][1][2]};
        fill_pair(axis_buffers, positions, nullptr);
        glDrawArrays(GL_LINES, 0, 2);
    }
    glEnable(GL_DEPTH_TEST);
    glUniform1i(uniforms.draw_outline, outline_mode);
}
