// Water droplets in the view: the user's placed droplets, or the animated rain of coverage mode
// (the list and the prism geometry come from droplet_rain.h). The picking pass draws them only
// in droplet edit mode, each with its own id in alpha (index + 2), over the board plane (id 1)
// on which a click adds a droplet.
#include <GL/glew.h>

#include "korGL/korGL.h"

#include <chrono>

#include "cube_overworld.h"
#include "droplet_rain.h"
#include "overworld_manager.h"
#include "persistence/preferences.h"
#include "world.h"

namespace {

// One rain for the process: every view shows the same droplets.
Droplet_Rain& process_rain() {
    static Droplet_Rain rain;
    return rain;
}

int64_t clock_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

const std::vector<Rain_Droplet>& korGL::shown_droplets() { return process_rain().droplets; }

void korGL::draw_water_droplets(bool picking) {
    if (world == nullptr || !show_probe_and_droplets) return;
    if ((!view_preferences::show_water_droplets || hide_water_droplets) && !droplet_edit_mode) return;
    const World* shown = displayed_world();
    if (shown == nullptr || !shown->droplet_layer.enabled) return;
    if (!show_modified_stackup) {
        const World* active = active_world();
        World* edited = const_cast<World*>(edited_world());
        if (active != nullptr && edited != nullptr && edited != active) edited->droplet_layer.positions = active->droplet_layer.positions;
    }
    const Droplet_layer& layer = shown->droplet_layer;
    const double r = layer.droplet_diameter / 2, h = layer.droplet_height;
    const double X = shown->x_max - shown->x_min, Y = shown->y_max - shown->y_min;
    const int64_t now = clock_now_ns();
    Droplet_Rain& rain = process_rain();
    if (layer.coverage_mode) {
        rain.step_coverage(layer, shown->x_min, shown->x_max, shown->y_min, shown->y_max, now);
        if (!picking) request_animation_frame();  // the rain falls on by itself
    }
    else rain.set_explicit(layer, now);

    const Cube_Overworld* overworld = world->get_overworld();
    const double stack_top = overworld != nullptr ? overworld->stack_height : shown->get_stack_height();
    const double base = shown->droplets_at_top_of_layout ? stack_top : -h;
    const World* edited = edited_world();
    const bool follow = !show_modified_stackup && overworld != nullptr && overworld->water_droplets.follow_models && edited != nullptr &&
                        !edited->stackup_changed;
    auto bottom = [&](double x, double y) { return base + (follow ? overworld->get_model_height_above(V3d(x, y, base)) : 0.0); };

    // All droplets go in one draw: mode 5 multiplies the colour's alpha by the second attribute,
    // which carries the id (picking) or the droplet's fade times the segment's light.
    const int segments = droplet_segments(rain.droplets.size());
    std::vector<float> positions, shades;
    positions.reserve(rain.droplets.size() * static_cast<size_t>(segments) * 36);
    shades.reserve(rain.droplets.size() * static_cast<size_t>(segments) * 24);
    for (size_t i = 0; i < rain.droplets.size(); ++i) {
        const Rain_Droplet& d = rain.droplets[i];
        const double cx = d.x - shown->x_min, cy = shown->y_max - d.y;
        const float fade = droplet_alpha(d, now);
        const double bc = bottom(cx, cy);
        for (int k = 0; k < segments; ++k) {
            const auto p0 = droplet_ring_point(layer.droplet_shape, cx, cy, d.radius, layer.droplet_x_size, layer.droplet_y_size,
                                               static_cast<double>(k) / segments);
            const auto p1 = droplet_ring_point(layer.droplet_shape, cx, cy, d.radius, layer.droplet_x_size, layer.droplet_y_size,
                                               static_cast<double>(k + 1) / segments);
            const auto vertices = droplet_segment_vertices(layer.droplet_shape, cx, cy, d.radius, layer.droplet_x_size,
                                                           layer.droplet_y_size, k, segments, bottom(p0[0], p0[1]),
                                                           bottom(p1[0], p1[1]), bc, h);
            const float a = picking ? static_cast<float>(i + 2) / 255.0f : fade * droplet_segment_shade(k, segments);
            for (const auto& v : vertices) {
                positions.insert(positions.end(), {v[0], v[1], v[2]});
                shades.insert(shades.end(), {a, 0.0f});
            }
        }
    }
    glUniform1i(uniforms.draw_outline, 5);
    if (picking) glUniform4f(uniforms.highlight_color, 0, 0, 0, 1);
    else glUniform4f(uniforms.highlight_color, 0.0f, 0.46f, 0.75f, 1.0f);
    if (!positions.empty()) {
        fill_pair(droplet_buffers, positions, &shades);
        glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(positions.size() / 3));
    }
    if (picking && !layer.coverage_mode) {
        // The board plane under the droplets: a click there adds one.
        const float z = static_cast<float>(shown->get_top_layer_position(shown->get_number_of_layers() - 1));
        const float x1 = static_cast<float>(X), y1 = static_cast<float>(Y);
        const std::vector<float> plane = {0, 0, z, x1, 0, z, x1, y1, z, x1, y1, z, 0, y1, z, 0, 0, z};
        const std::vector<float> ids(12, 1.0f / 255.0f);
        fill_pair(droplet_plane_buffers, plane, &ids);
        glDrawArrays(GL_TRIANGLES, 0, 6);
    }
    (void)r;
    glUniform1i(uniforms.draw_outline, 0);
    glUniform4f(uniforms.highlight_color, selected_layer_color.r, selected_layer_color.g, selected_layer_color.b, selected_layer_color.a);
}
