// The layer editor pass: the edited layer as a flat, 80 % opaque plane over everything else,
// showing the editor's working bitmap, with the grid. Picking answers kind 7 on the plane. The
// mouse's strokes go into the editor through the "Edit Layer Tools" overlay
// (korGL_edit_modes.cpp); the plane follows the working bitmap every frame.
#include <GL/glew.h>

#include "korGL/korGL.h"

#include <glm/glm.hpp>

#include <cmath>

#include "korGL/layer_edit_pass.h"
#include "layer_editor.h"
#include "overworld_manager.h"
#include "persistence/preferences.h"
#include "world.h"

// Holds the layer editor's tool settings in one instance that is built on the first call and
// shared by every caller. draw_layer_editor() writes grid_step into it while the grid is shown and
// snap_to_grid() reads it back, so strokes snap to the spacing that was last drawn.
Edit_Tools_State& edit_tools_state() {
    static Edit_Tools_State state;
    return state;
}

// Turns the working bitmap into the integer codes the plane's texture holds: bits {1, 0, 1} become
// {3, 2, 3}, the indices of the pass's colour table. With a null editor the size and the codes
// stay as they were.
void update_edit_layer_buffer(const Editor* editor) {
    if (editor != nullptr) {
        const Bitmap& b = editor->working;
        edit_layer_width = static_cast<int>(b.width);
        edit_layer_height = static_cast<int>(b.height);
        const size_t n = static_cast<size_t>(b.width * b.height);
        // Filling with 2 first means that cells beyond the end of a short bit array count as empty
        // and are never read out of bounds.
        edit_layer_buffer.assign(n, 2);
        for (size_t i = 0; i < n && i < b.bits.size(); ++i) edit_layer_buffer[i] = b.bits[i] ? 3 : 2;
    }
    // Keeps at least one element, so the buffer has a first code even before an editor has
    // supplied a bitmap.
    if (edit_layer_buffer.empty()) edit_layer_buffer.assign(1, 2);
}

// Rounds x and y in place to the nearest multiple of the shared grid step and returns the same
// point; z is untouched. The magnitude is rounded and the sign put back, so both sides of the
// origin behave alike: with step 0.5, -1.3 gives 1.3 / 0.5 = 2.6, then 3, then -1.5.
V3d snap_to_grid(V3d& p) {
    const float g = edit_tools_state().grid_step;
    auto snap = [g](double v) -> double {
        // A step of 0 means there is no grid; returning early also avoids dividing by it.
        if (v == 0 || g == 0) return v;
        const float f = static_cast<float>(v);
        return static_cast<double>(std::copysign(std::round(std::fabs(f) / g) * g, f));
    };
    p.x = snap(p.x);
    p.y = snap(p.y);
    return p;
}

// Derives the spacing from the power of ten at or below the distance, so it changes only when the
// camera crosses a decade. Distance 35 has decade 10: 0.5 with inches, otherwise 10 / 2.54 * 5 /
// 20, about 0.98.
float editor_grid_step(double distance, bool inches) {
    const double d = std::fabs(distance);
    // log10 needs a positive finite value. The 0 returned here switches the grid off:
    // editor_grid_lines() yields no lines for it and snap_to_grid() leaves points alone.
    if (!(d > 0) || !std::isfinite(d)) return 0.0f;
    const double decade = std::pow(10.0, std::floor(std::log10(d)));
    return static_cast<float>(inches ? decade / 20 : decade / 2.54 * 5 / 20);
}

// Returns segments {x0, y0, x1, y1} in plane coordinates, where x counts from x_min and y runs
// down from y_max. Lines are laid out from the world origin, not from the board's edge, so they
// match the multiples snap_to_grid() rounds to.
std::vector<std::array<float, 4>> editor_grid_lines(double x_min, double x_max, double y_min, double y_max, double s) {
    std::vector<std::array<float, 4>> lines;
    if (!(s > 0) || !std::isfinite(s)) return lines;
    const double W = x_max - x_min, H = y_max - y_min;
    // A step that is tiny against the board gives no grid instead of a flood of lines. The negated
    // comparisons also turn away NaN extents.
    if (!(W / s <= 2000) || !(H / s <= 2000)) return lines;
    // The world origin in plane coordinates. With x_min = -1, x_max = 2 and s = 0.5 it lies at 1;
    // the upward sweep gives 1, 1.5, 2, 2.5 and the downward one 1, 0.5, 0.
    const double px = -x_min, qy = y_max;
    // Each sweep starts at the origin's line; one that starts off the board still starts there.
    if (px < W)
        for (double p = px; p < W; p += s) lines.push_back({float(p), 0.0f, float(p), float(H)});
    if (px >= 0)
        for (double p = px; p >= 0; p -= s) lines.push_back({float(p), 0.0f, float(p), float(H)});
    if (qy < H)
        for (double q = qy; q < H; q += s) lines.push_back({0.0f, float(q), float(W), float(q)});
    if (qy >= 0)
        for (double q = qy; q >= 0; q -= s) lines.push_back({0.0f, float(q), float(W), float(q)});
    return lines;
}

void korGL::draw_layer_editor(bool picking) {
    // These checks come before any GL state is changed, so returning here needs no restoring.
    if (!layer_edit_mode || edited_layer < 0 || static_cast<size_t>(edited_layer) >= layer_visible.size() || world == nullptr) return;
    const World* shown = edited_world();
    if (shown == nullptr) return;
    Edit_Tools_State& tools = edit_tools_state();
    // While a preview is shown, the buffer keeps its present content instead of being overwritten
    // from the working bitmap.
    if (!edit_layer_preview_shown) update_edit_layer_buffer(layer_editor);
    // The plane: the editor's bitmap rectangle (the board without one) at the layer's top.
    double bx0 = shown->x_min, bx1 = shown->x_max, by0 = shown->y_min, by1 = shown->y_max;
    if (layer_editor != nullptr) {
        bx0 = layer_editor->working.x_min;
        bx1 = layer_editor->working.x_max;
        by0 = layer_editor->working.y_min;
        by1 = layer_editor->working.y_max;
    }
    const float W = static_cast<float>(bx1 - bx0), H = static_cast<float>(by1 - by0);
    const float z = static_cast<float>(shown->get_top_layer_position(edited_layer));
    if (edit_plane_texture == 0) glGenTextures(1, &edit_plane_texture);
    const std::vector<float> plane = {0, H, z, W, H, z, W, 0, z, W, 0, z, 0, 0, z, 0, H, z};
    // Row 0 of the bitmap lies at the top (y_max): v = 0 there.
    const std::vector<float> uvs = {0, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0, 1};
    // The pass's own table: 2 empty, 3 metal.
    std::vector<RGBA_Color> table = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0.3f, 0.3f, 0.3f, 0.8f}, {electrode_color.r, electrode_color.g, electrode_color.b, 0.8f}};
    const std::vector<float> padded = pad_color_rows(table);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, electrode_color_texture);
    // The electrode colour texture is borrowed for this small table, which is why end() calls
    // upload_electrode_colors() afterwards. Rows are 4096 texels of four floats, so 16384 floats
    // make a height of 1.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 4096, static_cast<GLsizei>(padded.size() / 4 / 4096), 0, GL_RGBA, GL_FLOAT, padded.data());
    glUniform1i(uniforms.color_buffer, 1);
    glUniform1i(uniforms.color_buffer_size, 4);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, edit_plane_texture);
    // An integer texture cannot be filtered linearly; with any filter but GL_NEAREST it would be
    // incomplete and could not be sampled properly.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // An unchanged size reuses the texture's storage and only replaces its texels. Any other size
    // allocates anew and must be recorded, or the next frame would update storage of the wrong
    // size.
    if (edit_plane_size[0] == edit_layer_width && edit_plane_size[1] == edit_layer_height) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, edit_layer_width, edit_layer_height, GL_RED_INTEGER, GL_INT, edit_layer_buffer.data());
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R32I, edit_layer_width, edit_layer_height, 0, GL_RED_INTEGER, GL_INT, edit_layer_buffer.data());
        edit_plane_size = {edit_layer_width, edit_layer_height};
    }
    glUniform1i(uniforms.texture, 0);
    glUniform1i(uniforms.current_layer, -1);
    glUniform1i(uniforms.highlight_layer, -2);
    glUniform1i(uniforms.draw_electrode_number, 0);
    glUniform1i(uniforms.only_draw, only_electrode);
    glUniform1i(uniforms.is_silkscreen, 0);
    // Depth left by earlier passes would otherwise hide parts of the plane.
    glClear(GL_DEPTH_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    fill_pair(edit_plane_buffers, plane, &uvs);
    if (picking) {
        // The pick code sits in alpha and must arrive unmixed; blending would scale 7 / 255 by
        // itself.
        glDisable(GL_BLEND);
        glUniform1i(uniforms.draw_outline, 1);
        glUniform4f(uniforms.highlight_color, 0, 0, 0, 7 / 255.0f);
    } else {
        glUniform1i(uniforms.draw_outline, 0);
    }
    glDrawArrays(GL_TRIANGLES, 0, 6);
    // Puts back the uniforms, colour table and depth test that later passes rely on. Both the
    // picking and the visible path must leave through it.
    auto end = [&] {
        glEnable(GL_DEPTH_TEST);
        glUniform1i(uniforms.highlight_layer, highlight_layer);
        upload_electrode_colors();
        glUniform4f(uniforms.highlight_color, selected_layer_color.r, selected_layer_color.g, selected_layer_color.b, selected_layer_color.a);
    };
    // The picking pass ends before the grid, so grid lines never cover the plane's pick code.
    if (picking) {
        draw_edit_pattern_and_measure(true, z, bx0, by1);
        return end();
    }

    // Draws bare positions, three floats per vertex. The uv array is enabled again afterwards for
    // the draws that follow with uvs.
    auto draw_lines = [&](const std::vector<float>& points, GLenum mode) {
        fill_pair(edit_line_buffers, points, nullptr);
        glDrawArrays(mode, 0, static_cast<GLsizei>(points.size() / 3));
        glEnableVertexAttribArray(static_cast<GLuint>(attr_uv));
    };
    // Grid over the applied board, its spacing following the camera's distance.
    if (tools.show_grid) {
        const World& active = world->get_active_stackup();
        glUniform1i(uniforms.draw_outline, 1);
        glUniform4f(uniforms.highlight_color, 0, 0, 0, 0.5f);
        ensure_preferences_loaded();
        // Stored in the shared state because snapping uses it too. While the grid is hidden this
        // line does not run and the last step stays in force.
        tools.grid_step = editor_grid_step(static_cast<double>(lookFrom[2]) - z, is_inches);
        std::vector<float> points;
        for (const auto& l : editor_grid_lines(active.x_min, active.x_max, active.y_min, active.y_max, tools.grid_step))
            points.insert(points.end(), {l[0], l[1], z, l[2], l[3], z});
        // The lines lie at the same z as the plane, so a depth test could drop them in places.
        glDisable(GL_DEPTH_TEST);
        glLineWidth(1.0f);
        if (!points.empty()) draw_lines(points, GL_LINES);
        glEnable(GL_DEPTH_TEST);
    }
    draw_edit_pattern_and_measure(false, z, bx0, by1);
    end();
}
