// The view's palette beyond the stored preferences: the three colours that are not saved, the
// reset to the initial colours, the colour presets and the blend mode the preference selects.
// The eleven stored colours and the three display flags are view_preferences (preferences.h).
#pragma once

#include <cstdint>

#include "persistence/preferences.h"

namespace view_palette {
inline RGBA_Color driven_shield_color{1, 0, 0, 0.55f};
inline RGBA_Color background_gradient_color_0{1, 1, 1, 1};
inline RGBA_Color background_gradient_color_1{0.784f, 0.784f, 0.784f, 1};
// The touch probe's finger: a skin tone of its own, so it never reads as a queued electrode.
inline RGBA_Color finger_probe_color{0.91f, 0.72f, 0.58f, 0.9f};

// All fourteen colours back to their initial values; blend mode, 3D flag and droplet flag stay.
void set_default_colors();
// set_default_colors, then preset 1 (blue board), 2 (green board) or >= 3 (yellow electrodes,
// green enabled electrodes); 0 and negative numbers keep the initial colours.
void set_color_preset(int32_t preset);

// How translucent solids blend: ordinary alpha blending for mode 1, reverse subtraction of the
// colour weighted by its alpha (factors source alpha, one) for every other value.
struct Blend_Mode {
    bool reverse_subtract = false;
    bool one_minus_source_alpha = true;  // destination factor; false: one
};
Blend_Mode blend_mode_for(int32_t blend_func_no);
}  // namespace view_palette
