// The layer editor's pattern and measure drawing over the edited plane: the last pasted pattern
// on its box with the box's corners and the highlighted grab zone (dragging a zone moves,
// stretches, scales or turns the pattern), the chosen pattern under the pointer while the
// pattern tool is selected, and the measure tool's line with a tick across each end.
#include <GL/glew.h>

#include "korGL/korGL.h"

#include <cmath>

#include "korGL/edit_pattern.h"
#include "korGL/layer_edit_pass.h"
#include "layer_editor.h"

std::vector<std::array<float, 3>> measure_line_points(const std::array<float, 3>& p0, const std::array<float, 3>& p1, double& length) {
    const double dx = static_cast<double>(p1[0]) - p0[0], dy = static_cast<double>(p1[1]) - p0[1];
    length = std::sqrt(dx * dx + dy * dy);
    if (!(length > 0)) {
        length = 0;
        return {};
    }
    const float nx = static_cast<float>(dy * 0.1 / length), ny = static_cast<float>(-dx * 0.1 / length);
    return {p0, p1, {p0[0] + nx, p0[1] + ny, p0[2]}, {p0[0] - nx, p0[1] - ny, p0[2]},
            {p1[0] + nx, p1[1] + ny, p1[2]}, {p1[0] - nx, p1[1] - ny, p1[2]}};
}

namespace {

// A pattern raster as texels of the pass's table: 3 metal, 2 empty.
std::vector<int32_t> pattern_texels(const Resize_Box& box) {
    const size_t n = static_cast<size_t>(std::max<int64_t>(box.preview_width, 1) * std::max<int64_t>(box.preview_height, 1));
    std::vector<int32_t> texels(n, 2);
    for (size_t i = 0; i < n && i < box.preview.size(); ++i) texels[i] = box.preview[i] ? 3 : 2;
    return texels;
}

void upload_pattern(unsigned& texture, const Resize_Box& box) {
    if (texture == 0) glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const std::vector<int32_t> texels = pattern_texels(box);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R32I, static_cast<GLsizei>(std::max<int64_t>(box.preview_width, 1)),
                 static_cast<GLsizei>(std::max<int64_t>(box.preview_height, 1)), 0, GL_RED_INTEGER, GL_INT, texels.data());
}

// Which pasted pattern the texture shows: its editor, its place in the list and its raster.
struct Pasted_Key {
    const void* editor = nullptr;
    int32_t index = -1;
    const void* bits = nullptr;
    int64_t width = 0, height = 0;
    bool operator==(const Pasted_Key&) const = default;
};

}  // namespace

void korGL::draw_edit_pattern_and_measure(bool picking, float z, double x_min, double y_max) {
    Editor* editor = layer_editor;
    auto view_point = [&](const V3d& p) { return std::array<float, 3>{static_cast<float>(p.x - x_min), static_cast<float>(y_max - p.y), z}; };
    auto positions_of = [](const std::vector<std::array<float, 3>>& points) {
        std::vector<float> v;
        v.reserve(points.size() * 3);
        for (const auto& p : points) v.insert(v.end(), p.begin(), p.end());
        return v;
    };
    auto draw_flat = [&](const std::vector<std::array<float, 3>>& points, GLenum mode) {
        if (points.empty()) return;
        fill_pair(edit_line_buffers, positions_of(points), nullptr);
        glDrawArrays(mode, 0, static_cast<GLsizei>(points.size()));
        glEnableVertexAttribArray(static_cast<GLuint>(attr_uv));
    };
    // The six corners of a quad over four corners (w, h), (w, -h), (-w, -h), (-w, h), textured so
    // that the pattern's row 0 runs along the local top edge.
    auto draw_pattern_quad = [&](const std::array<std::array<float, 3>, 4>& c, unsigned texture) {
        const std::vector<std::array<float, 3>> quad = {c[2], c[1], c[0], c[0], c[3], c[2]};
        static const std::vector<float> uvs = {0, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0, 1};
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture);
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        if (picking) glDisable(GL_BLEND);
        fill_pair(edit_pattern_buffers, positions_of(quad), &uvs);
        glDrawArrays(GL_TRIANGLES, 0, 6);
    };
    // In the picking image the pattern and its box read as the plane (kind 7): a press on them
    // starts an object drag, which the box needs to be moved.
    auto flat_colour = [&](float r, float g, float b, float a) {
        if (picking) glUniform4f(uniforms.highlight_color, 0, 0, 0, 7 / 255.0f);
        else glUniform4f(uniforms.highlight_color, r, g, b, a);
    };

    // ---- the last pasted pattern with its box
    edit_pattern_box_engaged = false;
    Stroke* pasted = nullptr;
    if (editor != nullptr && editor->applied_count > 0 && static_cast<size_t>(editor->applied_count) <= editor->strokes.size() &&
        editor->strokes[static_cast<size_t>(editor->applied_count - 1)].kind == static_cast<int32_t>(Stroke_kind::pattern_placement))
        pasted = &editor->strokes[static_cast<size_t>(editor->applied_count - 1)];
    if (pasted != nullptr) {
        Resize_Box& box = pasted->box;
        static Pasted_Key shown;
        const Pasted_Key key{editor, editor->applied_count - 1, box.preview.empty() ? nullptr : &box.preview, box.preview_width,
                             box.preview_height};
        if (!(key == shown) || pasted_pattern_texture == 0) {
            upload_pattern(pasted_pattern_texture, box);
            shown = key;
        }
        glUniform1i(uniforms.draw_outline, 1);
        flat_colour(0, 0, 0, 1);
        glDisable(GL_DEPTH_TEST);
        std::vector<V3d> lines, points;
        box.corner_points(lines, points);
        std::array<std::array<float, 3>, 4> corners{};
        for (size_t i = 0; i < 4 && i < lines.size(); ++i) corners[i] = view_point(lines[i]);
        std::vector<std::array<float, 3>> outline, markers;
        for (const V3d& p : lines) outline.push_back(view_point(p));
        for (const V3d& p : points) markers.push_back(view_point(p));
        draw_flat(outline, GL_LINE_LOOP);
        glPointSize(10);
        draw_flat(markers, GL_POINTS);
        int32_t highlighted = box.handle;
        if (!picking) {
            const bool pressed = object_drag_pending && left_drag_active;
            const V3d pointer(pointer_plane_point[0] + x_min, y_max - pointer_plane_point[1], 0);
            highlighted = box.interact(pressed, pointer);
        }
        std::vector<V3d> handle_lines, handle_points;
        box.handle_geometry(highlighted, handle_lines, handle_points);
        flat_colour(1, 0, 0, 1);
        outline.clear();
        markers.clear();
        for (const V3d& p : handle_lines) outline.push_back(view_point(p));
        for (const V3d& p : handle_points) markers.push_back(view_point(p));
        draw_flat(outline, GL_LINE_STRIP);
        draw_flat(markers, GL_POINTS);
        if (!picking) glUniform1i(uniforms.draw_outline, 0);
        std::vector<V3d> now_lines, now_points;
        box.corner_points(now_lines, now_points);  // the interaction may have moved the box
        for (size_t i = 0; i < 4 && i < now_lines.size(); ++i) corners[i] = view_point(now_lines[i]);
        if (corners.size() == 4 && now_lines.size() >= 4) draw_pattern_quad(corners, pasted_pattern_texture);
        glEnable(GL_DEPTH_TEST);
        edit_pattern_box_engaged = box.handle != 0 || highlighted != 0;
    }

    // ---- the chosen pattern under the pointer
    if (editor != nullptr && edit_tool == static_cast<int>(Stroke_kind::pattern_placement) && !editor->template_box.polygons.empty() &&
        !edit_pattern_box_engaged) {
        const Resize_Box& chosen = editor->template_box;
        if (pattern_preview_changed || pattern_preview_texture == 0) {
            upload_pattern(pattern_preview_texture, chosen);
            pattern_preview_changed = false;
        }
        const double W = editor->working.x_max - editor->working.x_min, H = editor->working.y_max - editor->working.y_min;
        const double px = pointer_plane_point[0], py = pointer_plane_point[1];
        glDisable(GL_DEPTH_TEST);
        if (px >= 0 && px < W && py >= 0 && py < H) {
            std::vector<V3d> lines, points;
            chosen.corner_points(lines, points);
            if (lines.size() >= 4) {
                std::array<std::array<float, 3>, 4> corners{};
                for (size_t i = 0; i < 4; ++i)
                    corners[i] = {static_cast<float>(px + (lines[i].x - chosen.center.x)), static_cast<float>(py - (lines[i].y - chosen.center.y)), z};
                if (picking) glUniform1i(uniforms.draw_outline, 1);
                else glUniform1i(uniforms.draw_outline, 0);
                draw_pattern_quad(corners, pattern_preview_texture);
            }
        }
        glEnable(GL_DEPTH_TEST);
    }
    if (picking) return;

    // ---- the measure tool's line (its points: the stroke input's, board inches)
    Edit_Tools_State& tools = edit_tools_state();
    if (edit_tool == static_cast<int>(Stroke_kind::measure) && tools.stroke_points.size() >= 2) {
        const Float3& a = tools.stroke_points.front();
        const Float3& b = tools.stroke_points.back();
        double length = 0;
        const auto points = measure_line_points(view_point(V3d(a[0], a[1], 0)), view_point(V3d(b[0], b[1], 0)), length);
        tools.measured_distance = length;
        glUniform1i(uniforms.draw_outline, 1);
        glUniform4f(uniforms.highlight_color, 0, 0, 0, 1);
        glDisable(GL_DEPTH_TEST);
        glLineWidth(1.0f);
        draw_flat(points, GL_LINES);
        glEnable(GL_DEPTH_TEST);
    }
}
