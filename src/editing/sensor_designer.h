// Sensor designer geometry: the outlines of the ten kinds of touch sensor, made from the
// dimensions of a SensorDesignerParameters record, and the placement pattern handed to the layer
// editor. All lengths are inches, angles degrees.
#pragma once

#include <string>
#include <vector>

#include "gdal_interface/polygon_raster.h"
#include "layer_editor.h"

// Display names of the sensor types, by index.
extern const std::vector<std::string> kSensorTypeNames;

// Limits that keep a regeneration bounded: more elements than this per count parameter, a hatch
// fill of 100 % or more (the pitch search then shrinks the cell towards nothing), or more hatch
// cells than this are refused.
constexpr int32_t kSensorMaxCount = 256;
constexpr long kSensorMaxHatchCells = 100000;

// Whether a new value for the parameter `key` (a field name) is accepted; lengths in inches, the
// fill as a fraction, the angle in degrees, counts as whole numbers. Unknown keys are refused.
bool sensor_parameter_accepted(const SensorDesignerParameters& p, const std::string& key, double value);
// Stores an entered value shown in the display unit (mm unless `is_inches`; the fill in percent)
// when accepted; otherwise the record is unchanged and false is returned.
bool set_sensor_parameter(SensorDesignerParameters& p, const std::string& key, double shown, bool is_inches);

// Cell pitch of the hatch for its trace width and fill (binary search of 32 halvings).
float hatch_pitch(const SensorDesignerParameters& p);

// The geometry of p.sensor_type; types outside 0..9 and parameter sets beyond the limits give no rings.
Polygon_list build_sensor_polygons(const SensorDesignerParameters& p);

// The parts of ring P outside ring Q; a Q inside P becomes a hole joined to P's outline by a bridge.
Polygon_list polygon_difference(const std::vector<V3d>& P, const std::vector<V3d>& Q);

// Normalises the rings to the unit square and fills half_size, polygons, preview and its size.
// Rings without points or without width or height leave the box unchanged (returns false); a
// raster that cannot be made prints "Could not raster" and keeps the previous pattern.
bool make_sensor_pattern(const Polygon_list& rings, double dpi, Resize_Box& box);

// One regeneration: builds the rings of params.sensor_type, makes the pattern, stores the record
// (marked as a sensor) and, for a hatch, its air gap as the clearance. False leaves the pattern.
bool regenerate_sensor(const SensorDesignerParameters& params, double dpi, Resize_Box& box);
