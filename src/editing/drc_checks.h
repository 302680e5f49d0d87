// The seven design-rule checks. Each reads the world only and returns the violating pixels of
// one electrode (addressed by its electrode value, electrode index + 2) in the order found.
// `electrode`: the electrode's shared flood, extents and centre (Drc_Electrode of the same
// value over the world's maps) when the caller runs several checks of it, else null; the
// findings are the same either way.
#pragma once

#include <cstdint>
#include <vector>

#include "editing/drc_raster.h"

class Cube_Overworld;

// One finding: column x, row y, layer (electrode map) index z.
struct Rule_violation {
    V3i position;
};
using Rule_violations = std::vector<Rule_violation>;

// Pixels closer than the allowed gap to another electrode, reported on the layer of that
// electrode at the tested pixel's x and y. Gaps in inches.
Rule_violations keep_out(const Cube_Overworld& world, uint32_t electrode_value, double min_same, double min_diff,
                         Drc_Electrode* electrode = nullptr);
// Contour pixels whose corner angle (between the contour points two pixels away on either
// side) is at most `min_angle_deg`.
Rule_violations check_angles(const Drc_Maps& maps, uint32_t electrode_value, double min_angle_deg,
                             Drc_Electrode* electrode = nullptr);
Rule_violations run_check_angles(const Cube_Overworld& world, uint32_t electrode_value, double min_angle_deg,
                                 Drc_Electrode* electrode = nullptr);
// A disc of the limit's radius around the electrode centre when the size (minimum extent at
// the centre) exceeds the maximum / does not exceed the minimum. Sizes in inches.
Rule_violations check_sensor_max_size(const Cube_Overworld& world, uint32_t electrode_value, double max_size,
                                      Drc_Electrode* electrode = nullptr);
Rule_violations check_sensor_min_size(const Cube_Overworld& world, uint32_t electrode_value, double min_size,
                                      Drc_Electrode* electrode = nullptr);
// Pixels outside the pad circle whose minimum extent exceeds the width (inches).
Rule_violations check_max_trace_width(const Cube_Overworld& world, uint32_t electrode_value, double max_width,
                                      Drc_Electrode* electrode = nullptr);
// Every pixel of the electrode when its longest path exceeds the length (inches).
Rule_violations check_max_trace_length(const Cube_Overworld& world, uint32_t electrode_value, double max_length,
                                       Drc_Electrode* electrode = nullptr);
// Every via pixel when the electrode has more vias (8-connected blobs on via drill layers)
// than allowed.
Rule_violations check_max_number_of_via(const Cube_Overworld& world, uint32_t electrode_value, int32_t max_count,
                                        Drc_Electrode* electrode = nullptr);
