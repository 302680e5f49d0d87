// The area touch probe in the view: its sample grid laid over the board and draped over the 3D
// models, each cell coloured by its touch result when results are shown (outlines with a cross
// at each sample otherwise), a finger at the selected sample, and the cells of a touched path
// while the parametric plot follows a gesture. Picking answers kind 6 on the finger and kind 8
// with the sample index on the path cells.
#include <GL/glew.h>

#include "korGL/korGL.h"

#include <algorithm>
#include <cmath>

#include "korGL/area_probe.h"
#include "korGL/view_tables.h"
#include "multi_finger_probe.h"
#include "overworld_manager.h"
#include "view_geometry.h"
#include "world.h"

// Returns one settings object shared by the whole process. It is built on the first call and lives
// until exit, so the reference stays valid and a change made through it shows in the next draw of
// the area probe.
Touch_Settings& area_touch_settings() {
    static Touch_Settings settings;
    return settings;
}

namespace {

constexpr double kPi = 3.14159265358979323846;

void push(std::vector<float>& v, const std::array<float, 3>& p) { v.insert(v.end(), p.begin(), p.end()); }

}  // namespace

// Draws n quads of two triangles each, 18 floats per quad, in a single call. The six vertices of a
// quad all carry the uv of the same texel, which gives the quad one flat colour. On return texture
// unit 0 is active and the program is back in mode 1, the mode draw_area_touch_probe works in.
void korGL::draw_colored_quads(Buffer_Pair& buffers, const std::vector<float>& corners, const std::vector<std::array<float, 4>>& colors) {
    const size_t n = colors.size();
    // With no colours the row width below would be 0 and the height would divide by it. With too
    // few corners the draw call would read past the end of the buffer. Surplus corners are
    // ignored, since the draw counts by colours.
    if (n == 0 || corners.size() < n * 18) return;
    // Rows of at most 1024 texels (the smallest texture size GL 3.2 promises is 1024).
    const size_t w = std::min<size_t>(n, 1024), h = (n + w - 1) / w;
    // The height is rounded up: 2500 quads give w = 1024 and h = 3, and the 572 texels left over
    // in the last row stay zero because no quad refers to them.
    std::vector<float> texels(w * h * 4, 0.0f), uvs;
    uvs.reserve(n * 12);
    for (size_t c = 0; c < n; ++c) {
        std::copy(colors[c].begin(), colors[c].end(), texels.begin() + static_cast<std::ptrdiff_t>(4 * c));
        // The half texel aims at the texel's centre, away from the border to its neighbour. With
        // 2500 quads, quad 1030 lies in column 6 of row 1, so u = 6.5 / 1024 and v = 1.5 / 3.
        const float u = (static_cast<float>(c % w) + 0.5f) / static_cast<float>(w), v = (static_cast<float>(c / w) + 0.5f) / static_cast<float>(h);
        for (int k = 0; k < 6; ++k) uvs.insert(uvs.end(), {u, v});
    }
    glActiveTexture(GL_TEXTURE1);
    if (area_cell_color_texture == 0) glGenTextures(1, &area_cell_color_texture);
    glBindTexture(GL_TEXTURE_2D, area_cell_color_texture);
    // Nearest filtering keeps neighbouring quads' colours from mixing. The minifying filter must
    // be set as well, because its default expects mipmaps and this texture has none.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0, GL_RGBA, GL_FLOAT, texels.data());
    glUniform1i(uniforms.draw_outline, 11);
    fill_pair(buffers, corners, &uvs);
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(6 * n));
    glBindTexture(GL_TEXTURE_2D, electrode_color_texture);
    glActiveTexture(GL_TEXTURE0);
    glUniform1i(uniforms.draw_outline, 1);
}

// Draws or picks the probe of the displayed world. The drawing pass also rebuilds the lists of
// drawn cells (quads, values, colours), while a picking pass leaves them as they are. The returns
// for a missing world or a disabled probe come before the first GL call, so they leave the GL
// state untouched.
void korGL::draw_area_touch_probe(bool picking) {
    // Clearing comes before the early returns, so a hidden or disabled probe leaves empty lists
    // and not the cells of an earlier frame.
    if (!picking) {
        area_cell_quads.clear();
        area_cell_values.clear();
        area_cell_colors.clear();
    }
    area_results_drawn = false;
    if (world == nullptr || !show_probe_and_droplets) return;
    const World* shown = displayed_world();
    // The constness is cast away because draw_path moves the selected sample of this world.
    World* active = const_cast<World*>(active_world());
    if (shown == nullptr || active == nullptr) return;
    const Multi_Finger_Probe& probe = shown->area_probe;
    if (!probe.enabled) return;
    const double T = shown->get_top_layer_position(shown->get_number_of_layers());
    view_from_below = object_rot_x > 1.5707963267948966 && object_rot_x < 4.71238898038469;
    double px = probe.position.x, py = probe.position.y;
    // The edited stack-up is shown from its board corner with y turned over. With x_min = 1 and
    // y_max = 5, a probe at (3, 4) is drawn at (2, 1). Otherwise the position is used as it is.
    if (show_modified_stackup) {
        px = px - active->x_min;
        py = active->y_max - py;
    }
    const bool below = probe.touch_from_bottom || view_from_below;
    const double distance = probe.position.z;
    // The board's underside is at z = 0 and its top at T, so the distance is measured downwards
    // from 0 or upwards from T.
    const double plane_z = below ? -distance : T + distance;
    const int nx = probe.samples_x, ny = probe.samples_y;
    const double sx = probe.size_x, sy = probe.size_y;
    const bool has_grid = nx >= 1 && ny >= 1;
    const size_t samples = has_grid ? static_cast<size_t>(nx) * static_cast<size_t>(ny) : 0;
    // Offset of the selected sample's cell centre from the probe's centre, with samples counted
    // row by row. For a 4 by 3 grid of size 4 by 3, sample 6 is column 2, row 1, which gives ox =
    // 2.5 - 2 = 0.5 and oy = 1.5 - 1.5 = 0. A selection past the end is taken as the last sample.
    // With the edited stack-up the offset stays 0.
    double ox = 0, oy = 0;
    if (!show_modified_stackup && has_grid) {
        const uint64_t i = std::min<uint64_t>(probe.selected_position, samples - 1);
        const double c = static_cast<double>(i % static_cast<uint64_t>(nx)), r = static_cast<double>(i / static_cast<uint64_t>(nx));
        ox = (c + 0.5) * sx / nx - sx / 2;
        oy = (r + 0.5) * sy / ny - sy / 2;
    }
    const Touch_Settings& options = area_touch_settings();
    const std::vector<double>& results = touch_map.values;
    const bool show_results = touch_results_shown;
    // Twice as many results as samples means two blocks in a row, the second being the one shown
    // from below.
    const bool two_blocks = samples > 0 && results.size() == 2 * samples;
    const double x0 = px - sx / 2, y0 = py - sy / 2;
    const double dx = has_grid ? sx / nx : 0, dy = has_grid ? sy / ny : 0;
    auto lifted = [&](double x, double y, double z) {
        return lift_to_model_surface({static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)}, view_from_below);
    };
    auto set_colour = [&](float r, float g, float b, float a) { glUniform4f(uniforms.highlight_color, r, g, b, a); };
    glUniform1i(uniforms.draw_outline, 1);

    // The finger at the selected sample, built along the vertical and turned to its normal.
    const bool finger = !(show_results && !show_touch_probe) && !(touch_path_gesture != 0 && hovered_path_point < 0);
    // Builds a 64-sided truncated cone standing on the touch point, then turns each vertex about
    // that point. The drawing pass adds edge lines, the picking pass fills the shape with its
    // code.
    auto draw_finger = [&](const RGBA_Color& base) {
        double tx = px + ox, ty = py + oy;
        V3d axis(0, 0, 1);
        // A stored sample position takes precedence over the grid offset. The normals are checked
        // separately because their list may be shorter; the axis then stays vertical.
        if (!show_modified_stackup && probe.selected_position < probe.positions.size()) {
            tx = probe.positions[probe.selected_position].x;
            ty = probe.positions[probe.selected_position].y;
            if (probe.selected_position < probe.normals.size()) axis = probe.normals[probe.selected_position];
        }
        // Written as a negation so that a length that is not a number is caught along with zero;
        // neither could be normalised.
        if (!(V3d::length(axis) > 0)) axis = V3d(0, 0, 1);
        axis = V3d::normalized(axis);
        const bool hanging = view_from_below && !show_modified_stackup;
        // The direction in which the cone extends from the touch point before it is turned. Its
        // sign must match the one used for z_far.
        const V3d built(0, 0, hanging ? -1.0 : 1.0);
        // Lifting a point at z = 0 yields the surface height alone, which is then added to the
        // touch height.
        const double h = static_cast<double>(lift_to_model_surface({static_cast<float>(tx), static_cast<float>(ty), 0.0f}, view_from_below)[2]);
        const double z_touch = (hanging ? -distance : (below ? -distance : T + distance)) + h;
        const double z_far = z_touch + (hanging ? -1.0 : 1.0) * probe.length;
        const V3d centre(tx, ty, z_touch);
        const double rb = probe.diameter_bottom / 2.0, rt = probe.diameter_top / 2.0;
        auto turned = [&](double x, double y, double z) {
            const Float3 p = rotate_between(built, axis, Float3{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)}, centre);
            return std::array<float, 3>{p[0], p[1], p[2]};
        };
        std::vector<float> triangles, shades, lines, line_shades;
        for (int k = 0; k < 64; ++k) {
            const float a0 = static_cast<float>(2 * kPi * k / 64), a1 = static_cast<float>(2 * kPi * (k + 1) / 64);
            const float c0 = k == 0 ? 1.0f : std::cos(a0), s0 = k == 0 ? 0.0f : std::sin(a0), c1 = std::cos(a1), s1 = std::sin(a1);
            const auto b0 = turned(tx + rb * c0, ty + rb * s0, z_touch), b1 = turned(tx + rb * c1, ty + rb * s1, z_touch);
            const auto t0 = turned(tx + rt * c0, ty + rt * s0, z_far), t1 = turned(tx + rt * c1, ty + rt * s1, z_far);
            const auto cb = turned(tx, ty, z_touch), ct = turned(tx, ty, z_far);
            // The shade goes round the cone as a cosine: 1.0 at k = 0, 0.6 at k = 16 and 0.2 at k
            // = 32. It travels in the u coordinate.
            const float shade = picking ? 1.0f : static_cast<float>(0.2 + 0.8 * (1 + std::cos(2 * kPi * k / 64)) / 2);
            for (const auto* v : {&b0, &t0, &t1, &t1, &b1, &b0, &cb, &b0, &b1, &ct, &t0, &t1}) {
                push(triangles, *v);
                shades.insert(shades.end(), {shade, 0.0f});
            }
            for (const auto* v : {&b0, &b1, &t0, &t1, &b0, &t0}) {
                push(lines, *v);
                line_shades.insert(line_shades.end(), {shade, 0.0f});
            }
        }
        if (picking) {
            // The kind goes into alpha as 6 / 255, so that the 8-bit picking buffer gives back
            // exactly 6.
            set_colour(0, 0, 0, 6 / 255.0f);
        } else {
            glUniform1i(uniforms.draw_outline, 5);
            set_colour(base.r, base.g, base.b, base.a / 2);
        }
        fill_pair(area_finger_buffers, triangles, &shades);
        glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(triangles.size() / 3));
        if (!picking) {
            fill_pair(area_finger_line_buffers, lines, &line_shades);
            glDrawArrays(GL_LINES, 0, static_cast<GLsizei>(lines.size() / 3));
        }
        glUniform1i(uniforms.draw_outline, 1);
    };

    // The cells of the touched path, flat on the grid plane; the hovered entry moves the
    // selected sample so that the finger and the values follow the plot's cursor.
    auto draw_path = [&]() {
        if (!has_grid) return;
        std::vector<float> cells;
        std::vector<std::array<float, 4>> colours;
        const float z = static_cast<float>(plane_z);
        for (int row = 0; row < ny; ++row)
            for (int col = 0; col < nx; ++col) {
                const int64_t index = static_cast<int64_t>(row) * nx + col;
                std::array<float, 4> colour{0, 0, 0, 0};
                if (picking) {
                    // The sample index is split into bytes over red, green and blue: 70000 becomes
                    // 112, 17 and 1. Indices stay distinct up to 16777215. Picking covers all the
                    // grid's cells, not just those on the path, so a gesture can reach new ones.
                    colour = {static_cast<float>(index & 255) / 255.0f, static_cast<float>((index >> 8) & 255) / 255.0f,
                              static_cast<float>((index >> 16) & 255) / 255.0f, 8 / 255.0f};
                } else {
                    const size_t n = touch_path.size();
                    // The search runs on after a match, so a cell visited several times shows its
                    // latest visit, unless the hovered entry ends the search. Red fades along the
                    // path: with four entries it is 1, 0.75, 0.5 and 0.25.
                    for (size_t k = 0; k < n; ++k) {
                        if (touch_path[k] != index) continue;
                        if (static_cast<int>(k) == hovered_path_point) {
                            colour = {1, 1, 0, 0.7f};
                            // The finger has already been drawn in this pass, so it can follow the
                            // new selection from the next frame at the earliest.
                            active->area_probe.selected_position = static_cast<uint64_t>(index);
                            break;
                        }
                        colour = {1.0f - static_cast<float>(k) / static_cast<float>(n), 0, 0, 0.7f};
                    }
                    if (colour[3] == 0) continue;  // not on the path: nothing to blend
                }
                const float xa = static_cast<float>(x0 + col * dx), xb = static_cast<float>(x0 + (col + 1) * dx);
                const float ya = static_cast<float>(y0 + row * dy), yb = static_cast<float>(y0 + (row + 1) * dy);
                cells.insert(cells.end(), {xa, ya, z, xb, ya, z, xb, yb, z, xb, yb, z, xa, yb, z, xa, ya, z});
                colours.push_back(colour);
            }
        if (cells.empty()) return;
        draw_colored_quads(area_path_buffers, cells, colours);
    };

    if (picking) {
        set_colour(0, 0, 0, 6 / 255.0f);
        if (finger) draw_finger(simulation_enabled_color);
        if (touch_path_gesture != 0) draw_path();
    } else {
        // With the depth test always passing, nothing in the scene hides the probe, and the order
        // of the draws below decides what lies on top: cells, then finger, then path.
        glDepthFunc(GL_ALWAYS);
        if (show_results) area_results_drawn = true;
        double lo = touch_map.range[0], hi = touch_map.range[1];
        // The reverse side's range belongs to its own block, shown from below.
        if (touch_map.has_second_range && two_blocks && view_from_below) lo = touch_map.second_range[0], hi = touch_map.second_range[1];
        // A custom scale is applied last and so overrides the range of either side.
        if (options.use_custom_scale) lo = options.custom_scale_min, hi = options.custom_scale_max;
        area_scale_shown_min = lo;
        area_scale_shown_max = hi;
        glLineWidth(2.0f);
        if (has_grid) {
            const bool outlines = !show_results || results.empty() || touch_path_gesture != 0;
            std::vector<float> lines, cells;
            std::vector<std::array<float, 4>> colours;
            // Half the length of a cross arm: the cross spans 80 % of the shorter cell side and
            // stays inside its cell.
            const double m = 0.4 * std::min(dx, dy);
            const Device_Profile& profile = touch_map.profile;
            // The results are already in the display unit, so the limit must be scaled to it
            // before they are compared.
            const double limit = profile.min_detectable_capacitance * touch_map.unit_factor;
            for (int row = 0; row < ny; ++row)
                for (int col = 0; col < nx; ++col) {
                    const size_t k = static_cast<size_t>(row) * static_cast<size_t>(nx) + static_cast<size_t>(col);
                    const double xa = x0 + col * dx, xb = x0 + (col + 1) * dx, ya = y0 + row * dy, yb = y0 + (row + 1) * dy;
                    // Each corner is lifted on its own, and neighbouring cells compute their
                    // common corners from the same expressions, so the draped cells join without
                    // gaps.
                    const std::array<float, 3> c00 = lifted(xa, ya, plane_z), c10 = lifted(xb, ya, plane_z), c11 = lifted(xb, yb, plane_z),
                                               c01 = lifted(xa, yb, plane_z);
                    if (outlines) {
                        for (const auto* v : {&c00, &c10, &c10, &c11, &c11, &c01, &c01, &c00}) push(lines, *v);
                        const double cx = (xa + xb) / 2, cy = (ya + yb) / 2;
                        push(lines, lifted(cx, cy - m, plane_z));
                        push(lines, lifted(cx, cy + m, plane_z));
                        push(lines, lifted(cx - m, cy, plane_z));
                        push(lines, lifted(cx + m, cy, plane_z));
                        continue;
                    }
                    // From below, the second block is read: with 12 samples, cell 5 takes result
                    // 17.
                    const size_t index = k + (view_from_below && two_blocks ? samples : 0);
                    if (index >= results.size()) continue;
                    const double v = results[index];
                    const auto rgb = result_color(v, lo, hi, touch_map.mutual, false, options.invert_mutual, options.color_blind_scale);
                    double a = 1.0;
                    const double f = opacity_below_limit;
                    if (f != 0) {
                        // An empty range would divide by zero below; its cells become fully
                        // transparent and are skipped further down.
                        if (hi == lo) {
                            a = 0;
                        } else {
                            // The range may run downwards, hence the min and max, as std::clamp
                            // needs ordered bounds. The quotient stays between 0 and 1 either way,
                            // since both differences change sign together.
                            double c = std::clamp(v, std::min(lo, hi), std::max(lo, hi));
                            // Mirrors the value within the range, so that opacity follows the
                            // inverted scale: from -2 to 0, a value of -1.5 becomes -0.5 and q is
                            // 0.75.
                            if (touch_map.mutual && options.invert_mutual) c = lo + hi - c;
                            const double q = (c - lo) / (hi - lo);
                            // Opacity rises linearly up to the fraction f of the range and is full
                            // above it. With a range of 0 to 10 and f = 0.5, a value of 2 gives
                            // 0.4 and a value of 7 gives 1.
                            a = q > f ? 1.0 : q / f;
                        }
                    }
                    const float alpha = static_cast<float>(a) * options.result_opacity;
                    if (options.hide_edge_results && k < probe.normals.size()) {
                        const V3d& n = probe.normals[k];
                        // Skips samples whose surface leans more than 45 degrees from the
                        // horizontal, whichever way the normal points.
                        if (std::hypot(n.x, n.y) > std::fabs(n.z)) continue;
                    }
                    if (options.hide_capacitance_below_min && profile.device_profile_active) {
                        // Mutual results count as detectable when they are negative enough: with a
                        // limit of 0.5, -0.3 is hidden and -0.8 is shown. Self results are
                        // compared with the positive limit.
                        if (touch_map.mutual && profile.apply_limits_to_mutual_capacitance && v > -limit) continue;
                        if (!touch_map.mutual && profile.apply_limits_to_self_capacitance && v < limit) continue;
                    }
                    // All skips come before anything is appended, which keeps the corners, the
                    // colours and the three area_cell lists in step, one entry per drawn cell.
                    if (!(alpha > 0)) continue;
                    if (options.diamond_heatmap) {
                        auto mid = [](const std::array<float, 3>& p, const std::array<float, 3>& q) {
                            return std::array<float, 3>{(p[0] + q[0]) / 2, (p[1] + q[1]) / 2, (p[2] + q[2]) / 2};
                        };
                        // The diamond joins the midpoints of the cell's edges. It is still two
                        // triangles, as draw_colored_quads requires.
                        const auto s = mid(c00, c10), e = mid(c10, c11), n = mid(c11, c01), w = mid(c01, c00);
                        for (const auto* p : {&s, &e, &n, &n, &w, &s}) push(cells, *p);
                    } else {
                        for (const auto* p : {&c00, &c10, &c11, &c11, &c01, &c00}) push(cells, *p);
                    }
                    colours.push_back({rgb[0], rgb[1], rgb[2], alpha});
                    // The full cell's corners are kept even when a diamond is drawn, in order
                    // round the cell.
                    area_cell_quads.push_back({c00[0], c00[1], c00[2], c10[0], c10[1], c10[2], c11[0], c11[1], c11[2], c01[0], c01[1], c01[2]});
                    area_cell_values.push_back(v);
                    area_cell_colors.push_back(rgb);
                }
            if (!lines.empty()) {
                set_colour(0, 0, 0, 0.05f);
                fill_pair(area_grid_buffers, lines, nullptr);
                glDrawArrays(GL_LINES, 0, static_cast<GLsizei>(lines.size() / 3));
                // The grid lines were filled without uvs; the draws that follow need that
                // attribute array on.
                glEnableVertexAttribArray(static_cast<GLuint>(attr_uv));
            }
            if (!cells.empty()) {
                draw_colored_quads(area_cell_buffers, cells, colours);
            }
        }
        if (finger) draw_finger(simulation_enabled_color);
        if (touch_path_gesture != 0) draw_path();
        glLineWidth(1.0f);
    }
    // Both passes end here and put back the depth test, mode and highlight colour for the passes
    // that follow.
    glDepthFunc(GL_LEQUAL);
    glUniform1i(uniforms.draw_outline, 0);
    set_colour(selected_layer_color.r, selected_layer_color.g, selected_layer_color.b, selected_layer_color.a);
}
