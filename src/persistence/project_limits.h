// The values a project may hold, checked by the loader (which refuses a file holding another as
// damaged) and by everything that brings such a value into a project from outside: a reader of
// design or job files, the new-project wizard, a script command. What one of them accepts, the
// project can therefore save and open again.
//
// Each check gives why the value cannot stand, worded as the loader reports it after
// "Damaged data: " (for instance "a layer thickness of 118.11 inch (limit on layer thickness:
// 0 or 1e-06 to 100)"), or an empty text when it can.
#pragma once

#include <cstdint>
#include <string>

#include "drill_settings.h"

class Layer;
class World;

namespace project_limits {

// A layer's thickness in inches: 0 (an electric sheet) or within the stack-up limits.
std::string layer_thickness_refusal(double inch);
// A permittivity given for a dielectric (typed, stated by a job file): from 1 (vacuum) up to the
// limit beyond any real dielectric. Stricter than the loader, which takes any finite value.
std::string dielectric_permittivity_refusal(double permittivity);
// The values a layer is sized and stepped by: its raster's pixel count, thickness, permittivity.
std::string layer_head_refusal(const Layer& layer);
// The board's extent and resolution, which size every raster the world builds.
std::string board_refusal(double x_min, double x_max, double y_min, double y_max, double dpi);
// A drill record: its offset and its unplated tools.
std::string drill_refusal(const Drill_settings& s);
// A raster of `width` x `height` pixels beside a board of `columns` x `rows`: one far beyond it is
// damage, not a design (rasters of an earlier resolution stay within a few times the board).
bool raster_fits_board(std::int64_t width, std::int64_t height, double columns, double rows);

// Everything of a stack-up the loader checks: the board, then each layer from the bottom (its
// head, its raster and silkscreen on the board, its drill records), each refusal naming the layer.
std::string world_refusal(const World& w);

}  // namespace project_limits
