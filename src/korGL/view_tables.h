// Display-free tables of the 3D/2D view: the per-electrode colour table and its texture rows,
// the palette presets, the highlighted-layer rule and the result colour scales. The view's
// members call these; they need no GL context, so tests run them without a display.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "persistence/preferences.h"
#include "view_palette.h"

class World;


// The four per-electrode flag vectors (bit = electrode number + 2).
struct Electrode_Display_Flags {
    std::vector<bool> enabled;
    std::vector<bool> driven_shield;
    std::vector<bool> dimmed;
    std::vector<bool> greyed;
};

// Rebuilds every entry of `table` from the palette and the flags. The driven-shield colour
// applies only while the device profile's driven shield is active.
void rebuild_electrode_colors(std::vector<RGBA_Color>& table, const Electrode_Display_Flags& flags,
                              bool driven_shield_active);

// Paints one entry (table index) in the selection colour, darkened when greyed. Returns the
// entry's greyed bit; an index outside the table changes nothing and returns false.
bool highlight_color_entry(std::vector<RGBA_Color>& table, const std::vector<bool>& greyed, int entry, bool self);

// Sets or clears bit electrode + 2; electrode numbers below -2 or past the end do nothing.
void set_electrode_bit(std::vector<bool>& bits, int electrode, bool on);

// The table as RGBA floats padded with transparent black to whole rows of 4096 entries:
// (n / 4096 + 1) rows, so a full last row still adds one. Entry k sits at (k mod 4096, k div 4096).
constexpr size_t color_table_row = 4096;
std::vector<float> pad_color_rows(const std::vector<RGBA_Color>& table);
inline size_t color_table_rows(size_t entries) { return entries / color_table_row + 1; }

// The layer that lights up when layer n is chosen: a dielectric layer hands the highlight to an
// electric neighbour, the one below winning over the one above. No world: n itself.
int resolve_highlight_layer(const World* edited, int n);

// The default camera, looking straight down on the scene: its height above the scene's centre
// and the tangent of its half field of view (vertically). From the height it stands at, the board
// fills most of a view of this aspect (width / height) whatever its shape. Whatever stands on the
// board (`rise`: how far the finger probe's top stands above the stack's top, 0 for nothing) is
// kept well below the camera, so that it shows near its own size over the board rather than as a
// disc hiding it: the camera then stands higher and a narrower lens (down to 10 degrees, the
// view settings' least) keeps the board large. `tan_half_fov` is the widest lens, used whenever
// nothing stands in the way.
struct Default_Camera {
    float height = 0;
    float tan_half_fov = 0;
};
Default_Camera default_camera(const std::array<float, 3>& scene_size, float rise, float aspect = 1.0f,
                              float tan_half_fov = 0.57735027f);

// Result colour scale: a jet scale (blue low, red high) or the three-colour diverging scale.
// `invert_mutual` turns mutual values round; `color_blind` selects the muted jet variant.
std::array<float, 3> result_color(double value, double lo, double hi, bool mutual, bool diverging,
                                  bool invert_mutual = true, int color_blind = 0);
