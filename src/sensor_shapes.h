// The simple sensor outlines of the layer editor's "Customize sensor" pop-up and the turning of
// any outline into the editor's pending pattern (normalised to the unit square and rasterised).
#pragma once

#include <string>

#include "gdal_interface/polygon_raster.h"  // Polygon_list

struct Resize_Box;

// The customiser's values (inches, degrees); they keep their contents for the whole run.
struct Sensor_Customiser_Values {
    float square_width = 0.5f;
    float square_height = 0.5f;
    float square_corner_radius = 0.1f;
    float round_radius = 0.25f;
    float slider_element_width = 0.3f;
    float slider_height = 0.8f;
    float slider_air_gap = 0.1f;
    float slider_chevron_angle = 60.0f;
    int slider_segments = 5;
    int slider_height_segments = 2;
    bool rebuild_requested = false;
};

// A square of w x h with rounded corners of radius r (cut to half the shorter side first by the
// caller): four points without rounding, else 40 points, ten per corner arc.
Polygon_list square_sensor_shape(double w, double h, double r);
// The corner radius cut to half the height, then to half the width.
float clamp_corner_radius(float r, float w, float h);
// A circle of 40 points, the first at (R, 0).
Polygon_list round_sensor_shape(double radius);
// S columns of N chevrons each (element width E, whole height H, air gap G between columns,
// chevron angle A degrees), pointing towards +x. Empty for fewer than one column or row, and for
// an angle whose chevron depth is not finite (0 degrees).
Polygon_list slider_sensor_shape(double E, double H, double G, double A_degrees, int S, int N);

// Turns an outline into the pending pattern of `box`: every ring mapped into the unit square
// -0.5..0.5 (each axis stretched on its own), `half_size` x and y set to half the outline's
// extents, and the mapped rings rasterised at `dpi` over the unit square into the box's preview.
// An outline without points, with zero or non-finite extent, or whose raster fails, changes
// nothing and gives false with the message in `why`.
bool make_pending_pattern(const Polygon_list& outline, double dpi, Resize_Box& box, std::string& why);
