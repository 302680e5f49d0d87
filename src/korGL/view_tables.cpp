/*
 * Turns electrode flags, layer choices, result values and scene sizes into the colours and camera
 * figures the view draws with, keeping no state here. For electrodes, set_electrode_bit changes a
 * flag, rebuild_electrode_colors derives the whole table from the flags, highlight_color_entry
 * paints a selection over one entry, and pad_color_rows lays the table out as texture data. A
 * highlight has to follow the rebuild, which overwrites every entry.
 */
#include "korGL/view_tables.h"

#include <algorithm>
#include <cmath>

#include "world.h"


namespace {
// An index past the end reads as false, so a flag vector may be shorter than the colour table.
bool bit(const std::vector<bool>& bits, size_t i) { return i < bits.size() && bits[i]; }
RGBA_Color darkened(RGBA_Color c) { return {c.r * 0.75f, c.g * 0.75f, c.b * 0.75f, 1.0f}; }
}  // namespace

void rebuild_electrode_colors(std::vector<RGBA_Color>& table, const Electrode_Display_Flags& flags,
                              bool driven_shield_active) {
    for (size_t i = 0; i < table.size(); ++i) {
        RGBA_Color c = view_preferences::electrode_color;
        if (bit(flags.enabled, i)) c = view_preferences::simulation_enabled_color;
        if (bit(flags.driven_shield, i) && driven_shield_active) c = view_palette::driven_shield_color;
        if (bit(flags.dimmed, i)) c.a = 0.15f;
        // Greying comes after dimming and darkened sets alpha to 1, so an entry with both flags
        // ends up opaque.
        if (bit(flags.greyed, i)) c = darkened(c);
        table[i] = c;
    }
    // Entries 0 and 1 stand for electrode numbers -2 and -1 and take the dielectric colours,
    // whatever the loop gave them.
    if (table.size() >= 2) {
        table[0] = view_preferences::layer_dielectric_1_color;
        table[1] = view_preferences::layer_dielectric_10_color;
    }
}

bool highlight_color_entry(std::vector<RGBA_Color>& table, const std::vector<bool>& greyed, int entry, bool self) {
    if (entry < 0 || static_cast<size_t>(entry) >= table.size()) return false;
    RGBA_Color c = self ? view_preferences::selected_self_electrode_color : view_preferences::selected_electrode_color;
    const bool grey = bit(greyed, static_cast<size_t>(entry));
    if (grey) c = darkened(c);
    table[static_cast<size_t>(entry)] = c;
    return grey;
}

void set_electrode_bit(std::vector<bool>& bits, int electrode, bool on) {
    if (electrode < -2) return;
    const size_t i = static_cast<size_t>(electrode + 2);
    if (i >= bits.size()) return;
    bits[i] = on;
}

std::vector<float> pad_color_rows(const std::vector<RGBA_Color>& table) {
    // An empty table still yields one row, 16384 floats, so the texture height is at least 1.
    std::vector<float> out(color_table_rows(table.size()) * color_table_row * 4, 0.0f);
    for (size_t i = 0; i < table.size(); ++i) {
        out[4 * i] = table[i].r;
        out[4 * i + 1] = table[i].g;
        out[4 * i + 2] = table[i].b;
        out[4 * i + 3] = table[i].a;
    }
    return out;
}

int resolve_highlight_layer(const World* edited, int n) {
    if (edited == nullptr || n < 0 || n >= edited->get_number_of_layers()) return n;
    const auto& layers = edited->layers;
    if (layers[static_cast<size_t>(n)].type != 0) return n;
    // Only an electric neighbour takes the highlight over: every dielectric is a true insulator.
    int result = n;
    if (n + 1 < static_cast<int>(layers.size()) && layers[static_cast<size_t>(n + 1)].type == 1) result = n + 1;
    // Tested last so that it overrides: with electric layers at 2 and 4, choosing dielectric layer
    // 3 gives 2.
    if (n > 0 && layers[static_cast<size_t>(n - 1)].type == 1) result = n - 1;
    return result;
}

std::array<float, 3> result_color(double value, double lo, double hi, bool mutual, bool diverging,
                                  bool invert_mutual, int color_blind) {
    double v = std::clamp(value, std::min(lo, hi), std::max(lo, hi));
    if (mutual && invert_mutual) v = lo + hi - v;
    // Maps lo..hi to -1..1, and equal limits to the middle colour instead of dividing by zero. For
    // 7.5 in 0..10, u is 0.5 and h is 1, so the jet scale gives R 1, G 0.5, B 0, an orange.
    const double u = hi == lo ? 0.0 : 2.0 * (v - lo) / (hi - lo) - 1.0;
    if (diverging) {
        const double a[3] = {174, 214, 241}, m[3] = {52, 152, 219}, b[3] = {40, 116, 166};
        std::array<float, 3> c{};
        for (int k = 0; k < 3; ++k)
            c[k] = static_cast<float>((u < 0 ? (-u) * a[k] + (1 + u) * m[k] : u * b[k] + (1 - u) * m[k]) / 255.0);
        return c;
    }
    const double h = 2.0 * u;
    auto clamp01 = [](double x) { return std::clamp(x, 0.0, 1.0); };
    const double R = clamp01(1.5 - std::abs(h - 1)), G = clamp01(1.5 - std::abs(h)), B = clamp01(1.5 - std::abs(h + 1));
    if (color_blind != 1) return {static_cast<float>(R), static_cast<float>(G), static_cast<float>(B)};
    return {static_cast<float>(clamp01(0.75 * R + 0.5 * G)), static_cast<float>(clamp01(0.25 * R + 0.5 * G + 0.25 * B)),
            static_cast<float>(clamp01(0.15 * G + B))};
}

Default_Camera default_camera(const std::array<float, 3>& scene_size, float rise, float aspect, float tan_half_fov) {
    // The board's half size in the view's vertical measure, and the room around it: it fills
    // 1 / 1.15 of the view's width or height, whichever it meets first.
    constexpr float margin = 1.15f;
    // The camera stands this many times the rise above the stack's top: the top of what stands
    // on the board then shows at most 5/4 of its size at the board.
    constexpr float above_rise = 5.0f;
    if (!(aspect > 0.0f)) aspect = 1.0f;
    if (!(tan_half_fov > 0.0f)) tan_half_fov = 0.57735027f;
    // Taking the smaller tangent keeps the lower bound of the clamp below from exceeding its upper
    // one, which std::clamp does not allow.
    const float tan_narrowest = std::min(std::tan(5.0f * 3.14159265f / 180.0f), tan_half_fov);
    const float half_span = std::max(scene_size[1] / 2, scene_size[0] / (2 * aspect));
    float distance = margin * half_span / tan_half_fov;
    if (rise > 0.0f) distance = std::max(distance, above_rise * rise);
    // An empty scene: an inch away.
    if (!(distance > 0.0f)) distance = 1.0f;
    // Narrows the lens by as much as the rise pushed the camera back. A 4 x 2 scene at aspect 1
    // has half_span 2 and distance 3.98; a rise of 1 makes that 5, and the tangent drops from
    // 0.577 to 0.46.
    const float lens = half_span > 0.0f ? std::clamp(margin * half_span / distance, tan_narrowest, tan_half_fov) : tan_half_fov;
    return {scene_size[2] / 2 + distance, lens};
}
