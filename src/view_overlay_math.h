// The numbers behind the view's overlay windows that need no window: the parametric plot's X
// axis and clipboard text, the touch-result colour bar and ranges, the cross-section image's
// mouse arithmetic, the rotation increments and plane alignments of "Rotate model".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "v3d.h"

class Model;

// ---- parametric plots ---------------------------------------------------------------------------

struct Parametric_Table {
    std::vector<std::string> names;            // one per column
    std::vector<std::vector<double>> columns;  // values and uncertainties in pairs, then parameters
    int32_t result_columns = 0;                // leading result columns
};

struct Parametric_X_Axis {
    std::string label;
    std::vector<float> values;  // empty when the table has no rows
};

// The index axis label: "Simulation no", or "Touched position" while a touched path is plotted.
std::string parametric_index_label(int32_t touch_gesture);
// Resolves the chosen X column (following its name when the table was rebuilt; -1 the index
// axis) and collects the X values.
Parametric_X_Axis parametric_x_axis(const Parametric_Table& table, int32_t& x_scale_column,
                                    const std::string& x_scale_name, int32_t touch_gesture);
// Tab-separated text for a spreadsheet: the X label and values, then per series its name and
// values and "Uncertainty" with its uncertainties; numbers as floats in general notation with six
// significant digits and the given decimal mark. Series are read only as far as they reach.
std::string parametric_clipboard_text(const Parametric_Table& table, const Parametric_X_Axis& axis,
                                      bool decimal_comma);
// The touched-path point under the plot's mouse x: 0 below 0, else x + 0.5 truncated, at most
// the path's last index; -1 for an empty path.
int32_t hovered_path_index(double mouse_x, size_t path_length);

// ---- touch-result settings ---------------------------------------------------------------------

struct Result_Range {
    double min = 1.7976931348623157e308;
    double max = -1.7976931348623157e308;
};
// Front and reverse ranges of the touch values. With a reverse side the first half of the values
// are the front's and the second half the reverse's (value i of it using normal i - N/2);
// without one every value is the front's. With hide_edges, a value on a surface steeper than
// 45 degrees (|z| < sqrt(x^2 + y^2) of its normal) counts as 0.
void touch_result_ranges(const std::vector<double>& values, const std::vector<V3d>& normals, bool hide_edges,
                         bool has_reverse_side, Result_Range& front, Result_Range& reverse);
// Alpha factor of colour-bar row n of m: fades the lowest fraction `below_limit` of the bar (the
// top one for inverted mutual results).
float colour_bar_fade(int n, int m, float below_limit, bool mutual, bool invert_mutual);
// The bar's height in rows: the room left in the window, at least f.
int colour_bar_rows(float window_height, float cursor_y, int f);

// ---- cross section -------------------------------------------------------------------------------

// Index into a level's reference map (row 0 = bottom) of the image point (u, v) (v from the top).
int64_t cross_section_pixel_index(double u, double v, int64_t width, int64_t height);

// ---- rotate model ------------------------------------------------------------------------------

// Turns the model by (ax, ay, az) degrees about the fixed x, y and z axes after its present
// rotation, then stores the angles of the result.
void apply_rotation_increment(Model& model, double ax, double ay, double az);

struct Plane_Alignment {
    int32_t plane = 0;
    float nx = 0, ny = 0, nz = 0;  // the plane's normal in model coordinates
    int32_t axis = 0;              // 0 none, 1 +X, 2 -X, 3 +Y, 4 -Y, 5 +Z, 6 -Z
};
// The user chose axis v for plane i: drops the plane's record, and for v != 0 every record on
// v's axis line and then, with two left, the oldest; appends the new one. True when the model
// is to be aligned to the list again.
bool choose_plane_axis(std::vector<Plane_Alignment>& list, int32_t plane, const V3d& normal, int32_t axis);
// Aligns the model to the list (its first record the main alignment, the second the turn about it).
void align_planes(Model& model, const std::vector<Plane_Alignment>& list);
