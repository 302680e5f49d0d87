/*
 * Overwrites shared global colours in place: a preset is the full reset followed by a few
 * overrides, while the blend choice depends on its argument alone and touches no state.
 */
#include "view_palette.h"

namespace view_palette {

void set_default_colors() {
    namespace vp = view_preferences;
    vp::background_color = {1, 1, 1, 1};
    vp::selected_electrode_color = {0, 0.72f, 1, 0.8f};
    vp::selected_self_electrode_color = {0, 0.22f, 1, 0.8f};
    vp::selected_layer_color = {1, 0, 1, 0.3f};
    // The float divisor matters: 220 / 255.0f is about 0.863, where integer division would give 0.
    vp::electrode_color = {220 / 255.0f, 232 / 255.0f, 240 / 255.0f, 0.75f};
    vp::layer_dielectric_1_color = {0, 0, 0.1f, 0.05f};
    vp::layer_dielectric_10_color = {0, 0, 1, 0.05f};
    vp::simulation_enabled_color = {253 / 255.0f, 151 / 255.0f, 49 / 255.0f, 0.95f};
    vp::pcb_outline_color = {0, 0, 0, 1};
    vp::pcb_selected_outline_color = {1, 0, 0, 1};
    vp::pcb_col = {4 / 255.0f, 14 / 255.0f, 83 / 255.0f, 0.25f};
    driven_shield_color = {1, 0, 0, 0.55f};
    background_gradient_color_0 = {1, 1, 1, 1};
    background_gradient_color_1 = {0.784f, 0.784f, 0.784f, 1};
}

void set_color_preset(int32_t preset) {
    // Resetting first keeps presets from stacking: going from 3 to 1 restores the electrode
    // colours that 3 replaced, and also discards customised ones.
    set_default_colors();
    if (preset == 1) {
        view_preferences::pcb_col = {0, 62 / 255.0f, 202 / 255.0f, 0.25f};
    } else if (preset == 2) {
        view_preferences::pcb_col = {9 / 255.0f, 77 / 255.0f, 28 / 255.0f, 0.25f};
    } else if (preset >= 3) {
        view_preferences::electrode_color = {1, 0.8f, 0, 0.55f};
        view_preferences::simulation_enabled_color = {0.2f, 1, 0, 0.55f};
    }
}

Blend_Mode blend_mode_for(int32_t blend_func_no) {
    // Positional order is reverse_subtract, then one_minus_source_alpha.
    if (blend_func_no == 1) return {false, true};
    return {true, false};
}

}  // namespace view_palette
