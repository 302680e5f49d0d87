// Rotation handles around the model being turned: three dashed rings about the model's own
// axes and a level annulus about the board's vertical. Dragging a handle turns the model about
// that handle's axis around its bounding-box centre. Picking answers kinds 10 to 13.
#include <GL/glew.h>

#include "korGL/korGL.h"

#include "korGL/plane_marker.h"

#include "overworld_manager.h"
#include "view_geometry.h"
#include "world.h"

namespace {
// The drag carried from frame to frame (one mouse, one drag at a time).
Rotation_Handle_Drag& handle_drag() {
    static Rotation_Handle_Drag drag;
    return drag;
}
}  // namespace

void korGL::draw_rotation_handles(bool picking) {
    if (world == nullptr || (rotated_model < 0 && !probe_model_selected)) return;
    World& edited = world->get_modified_stackup();
    Model* model = nullptr;
    if (probe_model_selected) model = &edited.model_finger_probe;
    else if (static_cast<size_t>(rotated_model) < edited.world_models.size()) model = &edited.world_models[static_cast<size_t>(rotated_model)];
    if (model == nullptr) return;
    Rotation_Handle_Drag& drag = handle_drag();
    glDepthFunc(GL_ALWAYS);
    const bool dragging = drag_kind >= 10 && drag_kind <= 13;
    if (!dragging) drag.first_step = true;
    glUniform1i(uniforms.draw_outline, 1);
    // The dragged handle is wider in the picking image: it stays under the mouse.
    const int highlighted = picking && dragging ? drag_kind - 10 : -1;
    Rotation_Handle_Frame frame = rotation_handle_frame(*model, edited.x_min, edited.y_max, highlighted);
    if (dragging) {
        pick_is_current = false;
        if (picked_kind != drag_kind) {
            drag_kind = 0;
            drag.first_step = true;
            return;
        }
        const double t = rotation_handle_drag_step(drag, *model, frame, drag_kind - 10,
                                                   V3d(mouse_world_point[0], mouse_world_point[1], mouse_world_point[2]));
        if (t != 0) {
            if (!probe_model_selected) notify_model_changed(edited, rotated_model);
            frame = rotation_handle_frame(*model, edited.x_min, edited.y_max, highlighted);
        }
    } else if (left_drag_active && !picking) {
        // In rotation mode a drag that did not start on a handle drags nothing.
        drag_kind = 0;
        drag.first_step = true;
    }
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    if (picking) glDisable(GL_BLEND);
    else glEnable(GL_BLEND);
    for (int j = 0; j < 4; ++j) {
        if (picking) glUniform4f(uniforms.highlight_color, 0, 0, 0, static_cast<float>(10 + j) / 255.0f);
        else if (drag_kind == 10 + j && !modal_mode && !tool_mode_active()) glUniform4f(uniforms.highlight_color, 1, 0, 0, 0.35f);
        else glUniform4f(uniforms.highlight_color, 0, 0.46f, 0.75f, 0.35f);
        const auto& mesh = frame.meshes[static_cast<size_t>(j)];
        std::vector<float> positions;
        positions.reserve(mesh.size() * 3);
        for (const auto& v : mesh) positions.insert(positions.end(), v.begin(), v.end());
        const std::vector<float> zeros(mesh.size() * 2, 0.0f);
        fill_pair(handle_buffers, positions, &zeros);
        glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(mesh.size()));
    }
    glDisable(GL_CULL_FACE);
    if (!picking) draw_plane_marker(edited, *model);
}

// The plane hovered in the "Rotate model" window's list, on the model being aligned: a red square
// in the plane and a yellow arrow along its normal. Not in the picking image (its colours are no
// pick codes).
void korGL::draw_plane_marker(World& edited, const Model& turned) {
    if (plane_align_model < 0 || !show_modified_stackup || static_cast<size_t>(plane_align_model) >= edited.world_models.size())
        return;
    Model& aligned = edited.world_models[static_cast<size_t>(plane_align_model)];
    if (aligned.plane_normals.empty() && aligned.triangle_count() > 0) aligned.find_alignment_planes(5);
    if (hovered_plane < 0 || static_cast<size_t>(hovered_plane) >= aligned.plane_normals.size()) return;
    const size_t j = static_cast<size_t>(hovered_plane);
    const V3d point = j < aligned.plane_points.size() ? aligned.plane_points[j] : V3d(0, 0, 0);
    const Plane_Marker marker = make_plane_marker(aligned.plane_normals[j]);
    const V3d place(turned.position.x - edited.x_min, edited.y_max - turned.position.y, turned.position.z);
    auto draw_part = [&](const std::vector<Float3>& points, float r, float g, float b, float a, GLenum primitive) {
        std::vector<float> positions;
        positions.reserve(points.size() * 3);
        for (const Float3& p : points) {
            const V3d q = turned.rotate(V3d(p[0], p[1], p[2]) + point) + place;
            positions.insert(positions.end(), {static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z)});
        }
        glUniform4f(uniforms.highlight_color, r, g, b, a);
        fill_pair(handle_buffers, positions, nullptr);
        glDrawArrays(primitive, 0, static_cast<GLsizei>(points.size()));
    };
    glEnable(GL_BLEND);
    draw_part(marker.square_triangles, 1, 0, 0, 0.35f, GL_TRIANGLES);
    draw_part(marker.square_outline, 1, 0, 0, 1, GL_LINE_LOOP);
    glLineWidth(3.0f);
    draw_part(marker.shaft, 1, 0.9f, 0.1f, 1, GL_LINES);
    glLineWidth(1.0f);
    draw_part(marker.arrow_head, 1, 0.9f, 0.1f, 1, GL_TRIANGLES);
}
