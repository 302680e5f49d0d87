// The DXF import dialog's model without any window: the records the dialog hands back, the
// settings it detects for a file, and the colour preview it renders on a worker thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dxf_settings.h"

// Settings detected for a file: is_dxf when it reads as DXF, its header's units and scale.
DXF_settings detect_dxf_settings(const std::string& path);

// For a drawing whose header states no unit: its size read as inches and read as
// millimetres, for the user to choose between ("" when the header states the unit, or the
// drawing has no extent).
std::string dxf_unit_note(const std::string& path, const std::vector<std::string>& layer_names);

// The records the dialog returns: each a copy of `settings` with the negative layers set from
// the flags; one record with every included name when combining or when only one layer may
// result, otherwise one record per included name.
std::vector<DXF_settings> dxf_settings_entries(const DXF_settings& settings, const std::vector<std::string>& names,
                                               const std::vector<bool>& include, const std::vector<bool>& negative,
                                               bool combine, bool allow_multiple);

// Extents in inches of one record's drawing (x and y swapped when it is turned by 90 degrees).
bool dxf_entry_bounds(const std::string& path, const DXF_settings& entry, double& x_min, double& x_max,
                      double& y_min, double& y_max);

using Rgb = std::array<uint8_t, 3>;
std::vector<Rgb> make_layer_colour_table(int n);

struct DXF_preview_job {
    uint64_t generation = 0;
    int width = 512, height = 512;
    std::vector<DXF_settings> entries;
    std::string path;
    double zoom = 1.0, pan_x = 0.0, pan_y = 0.0;
    bool millimetres = false;  // the unit preference of the status text
};

struct DXF_preview_result {
    uint64_t generation = 0;
    int width = 0, height = 0;
    std::string text;
    double view_inch_per_pixel = 0, full_inch_per_pixel = 0;
    double zoom = 1, pan_x = 0, pan_y = 0;
    std::vector<uint8_t> pixels;  // width * height * 3, rows from the top
};

// Renders the job; gives nothing once `counter` has moved past the job's generation (a newer
// render or the dialog's end made it stale). Failures come back as the status text.
std::optional<DXF_preview_result> render_dxf_preview(const DXF_preview_job& job, const std::atomic<uint64_t>& counter);
