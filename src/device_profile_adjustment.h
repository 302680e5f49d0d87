// What the touch controller described by a device profile makes of one result row: driven
// shields cancelling part of their coupling, touched values shown as the change on touch,
// limit flags, and (for one vendor's controllers) converter counts.
#pragma once

#include <cstdint>

#include "device_profile.h"
#include "simulation_result.h"

Simulation_result apply_device_profile(const Device_Profile& profile, const Simulation_result& row);

// p of the two-level (three_level false) or three-level driven-shield form.
double driven_shield_touch_fraction(double o, double m, double v, double w, bool three_level);
double driven_shield_touched_value(double o, double m, double v, double w, bool three_level);
// x / (min(maximum, c) + c) * 1024 * 2^n, n the smaller of the two settings.
double capacitance_to_counts(double x, double c, double maximum, uint64_t filter_level, uint64_t gain);
