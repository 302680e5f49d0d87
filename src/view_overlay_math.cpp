/*
 * Prepares data for the overlays and carries out their changes to the model's orientation. A
 * parametric table first gets its x axis, which the clipboard text then takes as its header row;
 * other functions turn cursor and plot positions into indices and derive value ranges and fading.
 * For orientation, choose_plane_axis maintains an ordered list of plane choices, and align_planes
 * passes that list to align_model_to_axes, where the first entry takes precedence.
 */
#include "view_overlay_math.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>

#include "model.h"
#include "results_export.h"  // DecimalSeparator
#include "view_geometry.h"

std::string parametric_index_label(int32_t touch_gesture) {
    return touch_gesture != 0 ? "Touched position" : "Simulation no";
}

// The column is identified by index and name together, and x_scale_column is corrected in place
// when they disagree. If the name has moved, the first column bearing it wins; if it is gone, the
// index becomes -1 and rows are numbered from 0. With names A, B, f, index 1 and name f, the index
// becomes 2. An empty table leaves the index untouched.
Parametric_X_Axis parametric_x_axis(const Parametric_Table& t, int32_t& x_scale_column, const std::string& x_scale_name,
                                    int32_t touch_gesture) {
    Parametric_X_Axis axis;
    if (t.columns.empty() || t.columns[0].empty()) return axis;
    const auto n = static_cast<int32_t>(t.columns.size());
    if (x_scale_column >= n) x_scale_column = 0;
    if (x_scale_column < 0) {
        axis.label = parametric_index_label(touch_gesture);
    } else {
        // There may be fewer names than columns; an empty label then goes through the name
        // comparison below.
        axis.label = static_cast<size_t>(x_scale_column) < t.names.size() ? t.names[static_cast<size_t>(x_scale_column)]
                                                                           : std::string();
        if (axis.label != x_scale_name) {
            for (size_t i = 0; i < t.names.size() && i < t.columns.size(); ++i)
                if (t.names[i] == x_scale_name) {
                    x_scale_column = static_cast<int32_t>(i);
                    axis.label = t.names[i];
                    break;
                }
            if (axis.label != x_scale_name) {
                x_scale_column = -1;
                axis.label = parametric_index_label(touch_gesture);
            }
        }
    }
    const size_t rows = t.columns[0].size();
    for (size_t i = 0; i < rows; ++i) {
        if (x_scale_column < 0) {
            axis.values.push_back(static_cast<float>(i));
        } else {
            const auto& col = t.columns[static_cast<size_t>(x_scale_column)];
            // A short parameter column ends the axis rather than being read past its end.
            if (i >= col.size()) break;
            axis.values.push_back(static_cast<float>(col[i]));
        }
    }
    return axis;
}

std::string parametric_clipboard_text(const Parametric_Table& t, const Parametric_X_Axis& axis, bool decimal_comma) {
    std::ostringstream text;
    // The locale manages the facet's lifetime, so there is no delete here. Building on the classic
    // locale keeps system settings out of the text.
    text.imbue(std::locale(std::locale::classic(), new DecimalSeparator<char>(decimal_comma ? ',' : '.')));
    if (!t.columns.empty() && !t.columns[0].empty()) {
        text << axis.label;
        for (float x : axis.values) text << '\t' << static_cast<double>(x);
    }
    // A negative result_columns counts as 0. Columns are read in pairs, values at k and their
    // uncertainties at k + 1, so 4 result columns give two pairs of lines.
    const size_t limit = std::min(t.names.size(), static_cast<size_t>(std::max(t.result_columns, 0)));
    for (size_t k = 0; k < limit && k < t.columns.size(); k += 2) {
        text << '\n' << t.names[k];
        for (double v : t.columns[k]) text << '\t' << static_cast<double>(static_cast<float>(v));
        text << '\n' << "Uncertainty";
        // With no partner column the line holds just its label.
        if (k + 1 < t.columns.size())
            for (double v : t.columns[k + 1]) text << '\t' << static_cast<double>(static_cast<float>(v));
    }
    return text.str();
}

int32_t hovered_path_index(double mouse_x, size_t path_length) {
    if (path_length == 0) return -1;
    // Rounds to the nearest point and then clamps to the path: with 100 points, 41.5 gives 42 and
    // 250 gives 99.
    int64_t index = mouse_x < 0 ? 0 : static_cast<int64_t>(mouse_x + 0.5);
    if (index >= static_cast<int64_t>(path_length)) index = static_cast<int64_t>(path_length) - 1;
    return static_cast<int32_t>(index);
}

void touch_result_ranges(const std::vector<double>& values, const std::vector<V3d>& normals, bool hide_edges,
                         bool has_reverse_side, Result_Range& front, Result_Range& reverse) {
    front = Result_Range{};
    reverse = Result_Range{};
    const size_t n = values.size();
    const size_t half = n / 2;
    const bool has_reverse = has_reverse_side && half > 0;
    for (size_t i = 0; i < n; ++i) {
        const bool is_reverse = has_reverse && i >= half;
        // Values hold the front half first, then the reverse half, and both use the same normals:
        // of 6 values, number 4 belongs to the reverse side and uses normal 1.
        const size_t normal = is_reverse ? i - half : i;
        double v = values[i];
        if (hide_edges && normal < normals.size()) {
            const V3d& nn = normals[normal];
            // A normal tilted more than 45 degrees from the z axis marks an edge. Its value counts
            // as 0 rather than being skipped, so 0 still enters the range.
            if (std::fabs(nn.z) < std::sqrt(nn.x * nn.x + nn.y * nn.y)) v = 0;
        }
        Result_Range& r = is_reverse ? reverse : front;
        r.max = std::max(r.max, v);
        r.min = std::min(r.min, v);
    }
}

float colour_bar_fade(int n, int m, float below_limit, bool mutual, bool invert_mutual) {
    // m <= 1 would make the divisor below zero or negative.
    if (below_limit == 0 || m <= 1) return 1.0f;
    // Inversion counts from the other end, matching scale_fraction. With m = 11, n = 2 and limit
    // 0.5 the fade is 0.2 / 0.5 = 0.4; inverted, k = 8 and the fade is 1.
    const int k = (mutual && invert_mutual) ? m - 1 - n : n;
    const float f = static_cast<float>(k) / static_cast<float>(m - 1);
    return f > below_limit ? 1.0f : f / below_limit;
}

int colour_bar_rows(float window_height, float cursor_y, int f) {
    return std::max(static_cast<int>(window_height - cursor_y - 32), f);
}

int64_t cross_section_pixel_index(double u, double v, int64_t width, int64_t height) {
    // Rows are stored from the top while v grows upwards. For 100 x 50, u = 0.25 and v = 0.5 give
    // (50 - 25 - 1) * 100 + 25 = 2425. Both u and v must be at least 0 and below 1 to stay inside
    // the image.
    return (height - static_cast<int64_t>(std::floor(static_cast<double>(height) * v)) - 1) * width +
           static_cast<int64_t>(std::floor(static_cast<double>(width) * u));
}

void apply_rotation_increment(Model& model, double ax, double ay, double az) {
    constexpr double kDeg = 3.141592653589793 / 180;
    const Float_Matrix T = rotation_from_radians(ax * kDeg, ay * kDeg, az * kDeg);
    // T stands on the left, so the increment turns about the fixed axes after the present
    // rotation.
    const Float_Matrix N = multiply_rotations(T, model.rotation);
    model.angles = rotation_to_angles(N);
    model.update_rotation_matrix();
}

bool choose_plane_axis(std::vector<Plane_Alignment>& list, int32_t plane, const V3d& normal, int32_t axis) {
    std::erase_if(list, [plane](const Plane_Alignment& a) { return a.plane == plane; });
    if (axis == 0) return false;
    const int32_t line = (axis - 1) / 2;
    // The test for axis > 0 is needed because (0 - 1) / 2 truncates to 0 and would match the x
    // line.
    std::erase_if(list, [line](const Plane_Alignment& a) { return a.axis > 0 && (a.axis - 1) / 2 == line; });
    // Drops the oldest choice to make room; the remaining one moves to the front and becomes the
    // direction that is aligned first.
    if (list.size() >= 2) list.erase(list.begin());
    list.push_back({plane, static_cast<float>(normal.x), static_cast<float>(normal.y), static_cast<float>(normal.z), axis});
    return true;
}

void align_planes(Model& model, const std::vector<Plane_Alignment>& list) {
    std::vector<Axis_Pick> picks;
    for (const Plane_Alignment& a : list) picks.push_back({a.plane, a.nx, a.ny, a.nz, a.axis});
    if (picks.empty()) {
        // An emptied list still refreshes the matrix, which align_model_to_axes would not do.
        model.update_rotation_matrix();
        return;
    }
    align_model_to_axes(model, picks);
}
