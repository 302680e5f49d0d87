// Scene passes of the 3D view: the surrounding 3D models and the finger touch probe. Each pass
// is called twice per frame: in the picking pass (identification colours) and in the visible one.
#include <GL/glew.h>

#include "korGL/korGL.h"
#include "view_palette.h"

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cmath>

#include "cube_overworld.h"
#include "overworld_manager.h"
#include "world.h"

namespace {
void set_color(int location, const RGBA_Color& c) { glUniform4f(location, c.r, c.g, c.b, c.a); }
}  // namespace

// Shifts a point's z by the height of the models at that point: up by the height above, or down by
// the height below. A point at z = 2 with 3 above it goes to 5, and x and y are kept. Without an
// overworld the point comes back unchanged.
std::array<float, 3> korGL::lift_to_model_surface(const std::array<float, 3>& p, bool below) const {
    const Cube_Overworld* w = world != nullptr ? world->get_overworld() : nullptr;
    if (w == nullptr) return p;
    const V3d q(p[0], p[1], p[2]);
    const double h = below ? -w->get_model_height_below(q) : w->get_model_height_above(q);
    return {p[0], p[1], static_cast<float>(static_cast<double>(p[2]) + h)};
}

// ---------------------------------------------------------------------------------------------
// World models

void korGL::draw_world_models(bool picking, const float* P, const float* VM, int width, int height) {
    // Cleared before the early returns, so handles of models that are no longer drawn do not
    // linger.
    if (picking) model_handle_positions.clear();
    // The shown world supplies the models, while the active one supplies the board corner they are
    // placed against.
    const World* shown = displayed_world();
    const World* active = active_world();
    if (shown == nullptr || active == nullptr || !shown->use_3D_models || highlight_layer >= 0) return;
    const auto& models = shown->world_models;
    const int count = static_cast<int>(models.size());
    if (count == 0) return;
    if (picking) {
        glDisable(GL_BLEND);
        glUniform1i(uniforms.draw_outline, 4);
    } else {
        glEnable(GL_BLEND);
        glUniform1i(uniforms.draw_outline, 3);
    }
    glDisable(GL_CULL_FACE);
    // Drawing order: dielectric models, then the others, then the value count as an end marker for
    // the highlight. With three models of which only 1 is dielectric this gives 1, 0, 2, 3.
    std::vector<int> order;
    for (int i = 0; i < count; ++i)
        if (models[static_cast<size_t>(i)].is_dielectric) order.push_back(i);
    for (int i = 0; i < count; ++i)
        if (!models[static_cast<size_t>(i)].is_dielectric) order.push_back(i);
    order.push_back(count);
    const bool any_highlight = highlight_world_model >= 0 && highlight_world_model < count;
    const glm::mat4 mvp = glm::make_mat4(P) * glm::make_mat4(VM);

    // Draws one model or a run of its vertices. colour_index only sets the pick code in the
    // modified view; a negative vertex_limit means up to the last vertex.
    auto draw_model = [&](int index, int colour_index, int first_vertex, int vertex_limit) {
        const World_Model& m = models[static_cast<size_t>(index)];
        V3d position = m.position;
        // The modified view measures x from the board's left edge and y downward from its top.
        // With x_min = -10 and y_max = 20, a model at (5, 8) lands at (15, 12).
        if (show_modified_stackup) position = V3d(position.x - active->x_min, active->y_max - position.y, position.z);
        RGBA_Color colour;
        if (picking) {
            if (show_modified_stackup) {
                // Here the pick code names the model, through alpha: model 0 writes 15, model 1
                // writes 16.
                colour = {0, 0, 0, static_cast<float>(colour_index + 15) / 255.0f};
            } else {
                // Outside the modified view the pick colour names the electrode, offset by 2 and
                // split into bytes with the lowest in red. Electrode 298 gives 300, so red is 44
                // and green is 1.
                const int n = m.electrode_index + 2;
                colour = {static_cast<float>(n & 255) / 255.0f, static_cast<float>((n >> 8) & 255) / 255.0f,
                          static_cast<float>((n >> 16) & 255) / 255.0f, 0.0f};
            }
        } else {
            // Later assignments win: the default, then the enabled colour, the electrode's own
            // table entry, the dielectric colour and last the highlight. The tables are offset by
            // 2, so electrode 0 uses entry 2.
            colour = electrode_color;
            const bool has_solver = m.electrode_index >= 0 && world->get_electrode_solver(static_cast<size_t>(m.electrode_index)) != nullptr;
            const size_t entry = static_cast<size_t>(m.electrode_index + 2);
            if (has_solver && entry < electrode_enabled.size() && electrode_enabled[entry]) colour = simulation_enabled_color;
            if (has_solver && entry < electrode_greyed.size() && entry < electrode_colors.size()) colour = electrode_colors[entry];
            if (m.is_dielectric) colour = layer_dielectric_10_color;
            if (index == highlight_world_model) colour = selected_electrode_color;
            // Replaces whatever alpha the chosen colour had. When a model is highlighted the
            // others fade to a tenth, for example from 0.8 to 0.08.
            colour.a = model_transparency;
            if (any_highlight && index != highlight_world_model) colour.a /= 10.0f;
        }
        set_color(uniforms.highlight_color, colour);
        // Arrays are rebuilt only when the model, its place or the light direction changed.
        Model_Arrays& arrays = model_arrays[static_cast<size_t>(index)];
        // The position in the key is the converted one, so switching views rebuilds the arrays as
        // well. object_rot_y belongs to it because the shading is computed from it.
        const std::array<double, 7> key = {position.x, position.y, position.z, m.angles.x, m.angles.y, m.angles.z, object_rot_y};
        // The vertices are compared by pointer only, so a rebuild follows when a model gets a
        // different vertex array.
        const void* geometry = m.vertices.get();
        if (arrays.positions == 0) {
            glGenBuffers(1, &arrays.positions);
            glGenBuffers(1, &arrays.uvs);
        }
        if (arrays.key != key || arrays.geometry != geometry || !arrays.filled) {
            const std::vector<Float3> vertices = m.get_rotated_vertices();
            const std::vector<Float2> shades = m.get_face_shading(0.0f, object_rot_y);
            std::vector<float> p;
            p.reserve(vertices.size() * 3);
            for (const auto& v : vertices)
                p.insert(p.end(), {v[0] + static_cast<float>(position.x), v[1] + static_cast<float>(position.y), v[2] + static_cast<float>(position.z)});
            // Vertices without a shading entry keep the factor 1.
            std::vector<float> uv(vertices.size() * 2, 1.0f);
            for (size_t i = 0; i < vertices.size() && i < shades.size(); ++i) uv[2 * i] = shades[i][0], uv[2 * i + 1] = shades[i][1];
            glBindBuffer(GL_ARRAY_BUFFER, arrays.positions);
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(p.size() * sizeof(float)), p.data(), GL_STATIC_DRAW);
            glBindBuffer(GL_ARRAY_BUFFER, arrays.uvs);
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(uv.size() * sizeof(float)), uv.data(), GL_STATIC_DRAW);
            arrays.count = static_cast<int>(vertices.size());
            arrays.key = key;
            arrays.geometry = geometry;
            arrays.filled = true;
        }
        // Clamping keeps the draw inside the uploaded buffer. With 36 vertices, first 30 and limit
        // -1 draw the last 6.
        const int first = std::clamp(first_vertex, 0, arrays.count);
        const int vertices_drawn = std::clamp(vertex_limit < 0 ? arrays.count - first : vertex_limit, 0, arrays.count - first);
        glBindBuffer(GL_ARRAY_BUFFER, arrays.positions);
        glEnableVertexAttribArray(static_cast<GLuint>(attr_position));
        glVertexAttribPointer(static_cast<GLuint>(attr_position), 3, GL_FLOAT, GL_FALSE, 0, nullptr);
        glBindBuffer(GL_ARRAY_BUFFER, arrays.uvs);
        glEnableVertexAttribArray(static_cast<GLuint>(attr_uv));
        glVertexAttribPointer(static_cast<GLuint>(attr_uv), 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        if (picking) {
            // Once, filled: a wireframe would write another kind on the edges.
            glDrawArrays(GL_TRIANGLES, first, vertices_drawn);
        } else {
            if (blend_func_no == 1) glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            else {
                // Reverse subtraction takes the source, scaled by its alpha, away from what is on
                // screen, so models darken the picture here. The equation is global state and is
                // set back to GL_FUNC_ADD below.
                glBlendEquation(GL_FUNC_REVERSE_SUBTRACT);
                glBlendFunc(GL_SRC_ALPHA, GL_ONE);
            }
            // Front faces are drawn first and back faces second, so the far side of a translucent
            // model contributes too.
            glEnable(GL_CULL_FACE);
            glCullFace(GL_BACK);
            glDrawArrays(GL_TRIANGLES, first, vertices_drawn);
            glCullFace(GL_FRONT);
            glDrawArrays(GL_TRIANGLES, first, vertices_drawn);
            glDisable(GL_CULL_FACE);
            // A third draw lays a very faint black wireframe over the faces. Fill mode must be
            // restored, or everything drawn later would come out as lines.
            glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
            glLineWidth(1.0f);
            glUniform4f(uniforms.highlight_color, 0, 0, 0, 0.025f);
            glDrawArrays(GL_TRIANGLES, first, vertices_drawn);
            glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
            glBlendEquation(GL_FUNC_ADD);
        }
        glUniform1i(uniforms.draw_outline, picking ? 4 : 3);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        if (picking && show_move_handles) {
            // Projects the model's position to window pixels, counted from the lower left: with
            // width 800, a normalised x of 0.5 becomes 600. A w of 0 cannot be divided by and adds
            // no handle. Entries follow the drawing order, not the model index.
            const glm::vec4 c = mvp * glm::vec4(position.x, position.y, position.z, 1.0);
            if (c.w != 0.0f) model_handle_positions.push_back({(c.x / c.w * 0.5 + 0.5) * width, (c.y / c.w * 0.5 + 0.5) * height});
        }
    };

    // A changed number of models resets all cache entries, because they are matched to models by
    // index alone. With an equal number, the key and geometry checks decide about each rebuild.
    if (model_arrays.size() != models.size()) model_arrays.assign(models.size(), Model_Arrays{});
    int highlighted = -1;
    for (int index : order) {
        // The end marker, reached after all models, so the highlight is painted over them. A valid
        // highlighted triangle takes precedence; its colour index count gives it the pick code
        // just after the last model's. Otherwise the visible pass draws the highlighted model a
        // second time.
        if (index == count) {
            const int t = highlight_triangle_model;
            if (t >= 0 && t < count && highlight_triangle_vertex >= 0 &&
                models[static_cast<size_t>(t)].vertices != nullptr &&
                static_cast<size_t>(highlight_triangle_vertex) < models[static_cast<size_t>(t)].vertices->size()) {
                draw_model(t, count, highlight_triangle_vertex, 3);
            } else if (!picking && highlighted >= 0) {
                draw_model(highlighted, highlighted, 0, -1);
            }
            break;
        }
        const World_Model& m = models[static_cast<size_t>(index)];
        if (picking) {
            if (m.lock_position) continue;
            // A model moves with the end of its link chain: locked there, it cannot be picked.
            std::vector<bool> seen(models.size(), false);
            // Follows move_together_with to the chain's end; 0 to 2 to 5 with no further link ends
            // at 5. The seen flags stop a loop: from 1, the links 1 to 3 to 1 end at 3.
            int at = index;
            int last = index;
            while (at >= 0 && at < count && !seen[static_cast<size_t>(at)]) {
                seen[static_cast<size_t>(at)] = true;
                last = at;
                at = models[static_cast<size_t>(at)].move_together_with;
            }
            if (models[static_cast<size_t>(last)].lock_position) continue;
            // Hidden models cannot be picked. Outside the modified view dielectric ones are left
            // out too, since the code there carries an electrode number.
            if (!m.is_visible || (!show_modified_stackup && m.is_dielectric)) continue;
        } else {
            if (!m.is_visible) continue;
            if (index == highlight_world_model) highlighted = index;
        }
        draw_model(index, index, 0, -1);
    }
    glUniform1i(uniforms.draw_outline, 0);
    set_color(uniforms.highlight_color, selected_layer_color);
    // The passes that follow start with depth comparison off in effect; the early returns above
    // leave the depth function as it was.
    glDepthFunc(GL_ALWAYS);
}

// ---------------------------------------------------------------------------------------------
// Finger probe

void korGL::draw_finger_probe(bool picking) {
    // Builds the probe's geometry afresh on each call, one body per position: a box for type 1,
    // otherwise a round cylinder with an optional glove. Picking works only in the modified view.
    const World* shown = displayed_world();
    const World* active = active_world();
    if (shown == nullptr || active == nullptr || !show_probe_and_droplets || !shown->finger_probe.enabled) return;
    if (picking && !show_modified_stackup) return;
    const Finger_Probe& probe = shown->finger_probe;
    const bool from_bottom = probe.touch_from_bottom;
    // The surface being touched: the board's underside at 0, or the top of the uppermost layer.
    const double z0 = from_bottom ? 0.0 : shown->get_top_layer_position(shown->get_number_of_layers());
    const double glove = probe.glove_thickness;
    RGBA_Color base =
        (drag_kind == 5 && !modal_mode && !tool_mode_active()) ? selected_electrode_color : view_palette::finger_probe_color;
    constexpr double pi = 3.14159265358979323846;
    std::vector<float> triangles, shades, lines;
    for (size_t k = 0; k < probe.positions.size(); ++k) {
        V3d p = probe.positions[k];
        // Mirrors the probe below the board, so that its upper end faces the surface. Without a
        // glove, length 10 and height 2 give -12: the body spans -12 to -2 and keeps its gap of 2.
        if (from_bottom) p.z = -(probe.length + glove + p.z);
        // Moves the probe along a circle around its stored position, with the angle in degrees.
        // This happens before y is flipped: radius 2 at 90 degrees adds 2 to the world's y and so
        // lowers cy by 2.
        if (probe.rotate_radius > 0) {
            const double a = probe.rotate_angle * pi / 180.0;
            p.x += probe.rotate_radius * std::cos(a);
            p.y += probe.rotate_radius * std::sin(a);
        }
        const double cx = p.x - active->x_min, cy = active->y_max - p.y;
        // The box stands directly on the surface: neither the position's z nor the glove thickness
        // enters its corners.
        if (probe.touch_probe_type == 1) {
            const double hx = probe.x_width / 2, hy = probe.y_width / 2, ox = probe.x_offset_top, oy = probe.y_offset_top;
            const double bottom = z0, top = z0 + probe.length;
            // Corners 0 to 3 are the bottom and 4 to 7 the top, with i + 4 above i. The top offset
            // moves only the upper four, so the box can lean.
            const double c[8][3] = {{-hx, -hy, bottom}, {hx, -hy, bottom}, {hx, hy, bottom}, {-hx, hy, bottom},
                                    {ox - hx, oy - hy, top}, {ox + hx, oy - hy, top}, {ox + hx, oy + hy, top}, {ox - hx, oy + hy, top}};
            const int faces[12][3] = {{0, 1, 3}, {3, 1, 2}, {1, 5, 2}, {2, 5, 6}, {5, 4, 6}, {6, 4, 7},
                                      {4, 0, 7}, {7, 0, 3}, {3, 2, 7}, {7, 2, 6}, {4, 5, 0}, {0, 5, 1}};
            std::vector<float> box, factors;
            for (const auto& f : faces) {
                const glm::dvec3 A(c[f[0]][0], c[f[0]][1], c[f[0]][2]), B(c[f[1]][0], c[f[1]][1], c[f[1]][2]), C(c[f[2]][0], c[f[2]][1], c[f[2]][2]);
                const glm::dvec3 n = glm::cross(B - A, C - A);
                // Brightness follows the x and z parts of the face normal; a side facing straight
                // along y has neither and gets 3 / 4 = 0.75.
                const float light = static_cast<float>((0.70710677 * n.x + 0.70710677 * n.z + 3) / 4);
                for (int v = 0; v < 3; ++v) {
                    box.insert(box.end(), {static_cast<float>(cx + c[f[v]][0]), static_cast<float>(cy + c[f[v]][1]), static_cast<float>(c[f[v]][2])});
                    factors.insert(factors.end(), {light, std::fabs(light)});
                }
            }
            RGBA_Color colour = picking ? RGBA_Color{0, 0, 0, 5 / 255.0f} : base;
            glUniform1i(uniforms.draw_outline, 3);
            set_color(uniforms.highlight_color, colour);
            fill_pair(finger_box_buffers, box, &factors);
            glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(box.size() / 3));
            glUniform1i(uniforms.draw_outline, 0);
            set_color(uniforms.highlight_color, selected_layer_color);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            continue;
        }
        // Round cylinder: the finger, then the glove. Per segment the alpha follows the light;
        // all segments of one pass go in one draw (mode 5: flat colour, alpha times UV.x).
        RGBA_Color colour = picking ? RGBA_Color{static_cast<float>(k) / 255.0f, 0, 0, 5 / 255.0f} : base;
        if (!picking) colour.a /= 2;
        for (int pass = 0; pass < (glove != 0.0 ? 2 : 1); ++pass) {
            // The glove pass widens the radius by e and extends both ends by m. With z0 = 2, p.z =
            // 0, length 10 and glove 1, the finger spans 3 to 13 and the glove 2 to 14. With
            // glove_beneath_finger the radius stays the finger's own.
            const double e = pass == 0 ? 0.0 : (probe.glove_beneath_finger ? 0.0 : glove);
            const double m = pass == 0 ? 0.0 : glove;
            const double rb = probe.diameter_bottom / 2.0 + e, rt = probe.diameter_top / 2.0 + e;
            const double zb = z0 + p.z + glove - m, zt = z0 + p.z + glove + probe.length + m;
            RGBA_Color pass_colour = colour;
            if (!picking && pass == 1) pass_colour = {0.2f, 0.2f, 0.5f, 1.0f};
            triangles.clear();
            shades.clear();
            lines.clear();
            // Each vertex is lifted by the model height at its own point, so the rim follows
            // uneven models beneath it. The direction comes from touch_from_reverse_side, not from
            // the probe's own touch_from_bottom.
            auto lift = [&](double x, double y, double z) {
                const auto q = lift_to_model_surface({static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)}, touch_from_reverse_side);
                return q;
            };
            for (int s = 0; s < 64; ++s) {
                const double a0 = 2 * pi * s / 64, a1 = 2 * pi * (s + 1) / 64;
                float alpha = 1.0f;
                // The alpha factor fakes light from the +x side: the finger goes from 1 down to
                // 0.2 on the far side, the glove from 0.5 down to 0. Picking keeps 1.
                if (!picking) alpha = pass == 0 ? static_cast<float>(0.8 * (1 + std::cos(a0)) / 2 + 0.2) : static_cast<float>((1 + std::cos(a0)) / 4);
                const auto P0b = lift(cx + rb * std::cos(a0), cy + rb * std::sin(a0), zb), P1b = lift(cx + rb * std::cos(a1), cy + rb * std::sin(a1), zb);
                const auto P0t = lift(cx + rt * std::cos(a0), cy + rt * std::sin(a0), zt), P1t = lift(cx + rt * std::cos(a1), cy + rt * std::sin(a1), zt);
                const auto P0s = lift(cx + rb * std::cos(a0), cy + rb * std::sin(a0), z0), P1s = lift(cx + rb * std::cos(a1), cy + rb * std::sin(a1), z0);
                const auto Cb = lift(cx, cy, zb), Ct = lift(cx, cy, zt);
                // Four triangles per segment: two for the side wall, one wedge of the bottom cap
                // and one of the top cap. That makes 12 vertices, each needing its own pair in
                // shades.
                for (const auto* v : {&P0b, &P0t, &P1t, &P1t, &P1b, &P0b, &Cb, &P0b, &P1b, &Ct, &P0t, &P1t}) {
                    triangles.insert(triangles.end(), v->begin(), v->end());
                    shades.insert(shades.end(), {alpha, 0.0f});
                }
                if (!picking) {
                    // Outlines the bottom rim, the top rim and the footprint of the bottom rim at
                    // surface height z0.
                    for (const auto* v : {&P0b, &P1b, &P0t, &P1t, &P0s, &P1s}) lines.insert(lines.end(), v->begin(), v->end());
                    // Every 16th of the 64 segments adds a spoke from the footprint's rim to its
                    // centre, four in all, forming a cross.
                    if (s % 16 == 0) {
                        const auto centre = lift(cx, cy, z0);
                        lines.insert(lines.end(), P0s.begin(), P0s.end());
                        lines.insert(lines.end(), centre.begin(), centre.end());
                    }
                }
            }
            // Picking uses the flat mode, so no shading factor alters the code in alpha.
            glUniform1i(uniforms.draw_outline, picking ? 1 : 5);
            set_color(uniforms.highlight_color, pass_colour);
            fill_pair(finger_buffers, triangles, &shades);
            glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(triangles.size() / 3));
            if (!picking) {
                glUniform1i(uniforms.draw_outline, 1);
                glLineWidth(2.0f);
                glUniform4f(uniforms.highlight_color, 0, 0, 0, 0.5f);
                fill_pair(finger_line_buffers, lines, nullptr);
                glDrawArrays(GL_LINES, 0, static_cast<GLsizei>(lines.size() / 3));
                glEnableVertexAttribArray(static_cast<GLuint>(attr_uv));
                glLineWidth(1.0f);
            }
        }
    }
    // Hands the outline mode and highlight colour back to the later passes, also after the
    // cylinder path, which does not reset them itself.
    glUniform1i(uniforms.draw_outline, 0);
    set_color(uniforms.highlight_color, selected_layer_color);
}
