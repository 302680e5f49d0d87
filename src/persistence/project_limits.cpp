/*
 * Turns numbers that a project may not hold into a text saying why, and gives an empty text for
 * those it may. The small checks keep no state and can be called alone on a single value.
 * world_refusal chains them over a whole stack-up, board first and then layer by layer, and
 * returns the first refusal it meets. Values in the messages mostly pass through number(), so that
 * they read as a user would type them.
 */
#include "persistence/project_limits.h"

#include <charconv>
#include <cmath>

#include "persistence/input_limits.h"
#include "world.h"

namespace project_limits {

namespace {

// Rasters of an earlier resolution or extent (an edited stack-up not yet rebuilt) stay within a
// few times the board.
constexpr double board_raster_margin = 4.0;
// The fixed part matters for tiny boards: one of 0 columns still allows a raster 64 pixels wide.
constexpr double board_raster_slack_pixels = 64.0;

// A value as the user reads it: the shortest text that gives it back exactly ("1e-06", not
// "9.9999999999999995e-07"; "100.0000001" stays distinct from the limit 100), whole numbers
// below 1e15 written out ("100000 x 80000 pixels").
std::string number(double v) {
    // Room for both forms: the shortest text of a double takes at most 24 characters, and a whole
    // number below 1e15 at most 15 digits and a sign. There is no terminating zero, so the string
    // is built from the end pointer.
    char text[32];
    // Without the fixed form 100000 would come out as "1e+05", which is the shorter text. NaN and
    // infinity are not whole and take the other branch.
    const bool whole = std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15;
    const auto end = whole ? std::to_chars(text, text + sizeof text, v, std::chars_format::fixed).ptr
                           : std::to_chars(text, text + sizeof text, v).ptr;
    return std::string(text, end);
}

}  // namespace

std::string layer_thickness_refusal(double inch) {
    // Zero passes, while a positive value below the minimum is refused. The finite test comes
    // first and turns NaN away.
    if (std::isfinite(inch) && inch >= 0 && inch <= input_limits::layer_max_thickness &&
        !(inch > 0 && inch < input_limits::layer_min_thickness))
        return {};
    return "a layer thickness of " + number(inch) + " inch (limit on layer thickness: 0 or " +
           number(input_limits::layer_min_thickness) + " to " +
           number(input_limits::layer_max_thickness) + ")";
}

std::string dielectric_permittivity_refusal(double permittivity) {
    if (permittivity >= 1.0 && permittivity <= input_limits::layer_max_permittivity) return {};  // NaN fails
    return "a permittivity of " + number(permittivity) + " (limit on permittivity: 1 to " +
           number(input_limits::layer_max_permittivity) + ")";
}

std::string layer_head_refusal(const Layer& layer) {
    // The signs are tested before the casts, because a negative size would become a huge unsigned
    // number. The product is formed in 64 bits.
    if (layer.width < 0 || layer.height < 0 ||
        static_cast<std::uint64_t>(layer.width) * static_cast<std::uint64_t>(layer.height) >
            input_limits::raster_max_pixels)
        return "a layer raster of " + std::to_string(layer.width) + " x " + std::to_string(layer.height) +
               " pixels (limit on raster pixels: " + std::to_string(input_limits::raster_max_pixels) + ")";
    if (std::string why = layer_thickness_refusal(layer.thickness); !why.empty()) return why;
    if (!std::isfinite(layer.permittivity)) return "a layer permittivity of " + number(layer.permittivity);
    return {};
}

std::string board_refusal(double x_min, double x_max, double y_min, double y_max, double dpi) {
    for (double v : {x_min, x_max, y_min, y_max, dpi})
        if (!std::isfinite(v)) return "a board extent or resolution that is not a number";
    // Finite inputs can still overflow here: 1e308 - (-1e308) is infinite, so the results are
    // tested again. Magnitudes are compared because a reversed extent gives a negative count. A
    // board of 10 x 8 inches at 1000 dpi counts as 10000 x 8000 = 80 million pixels.
    const double columns = (x_max - x_min) * dpi, rows = (y_max - y_min) * dpi;
    if (dpi < 0 || !std::isfinite(columns) || !std::isfinite(rows) ||
        std::fabs(columns) * std::fabs(rows) > static_cast<double>(input_limits::raster_max_pixels))
        return "a board of " + number(columns) + " x " + number(rows) +
               " pixels (limit on raster pixels: " + std::to_string(input_limits::raster_max_pixels) + ")";
    return {};
}

std::string drill_refusal(const Drill_settings& s) {
    for (const double v : {s.x_shift, s.y_shift})
        if (!std::isfinite(v) || std::abs(v) > input_limits::drill_max_offset)
            return "a drill offset of " + number(v) + " inch (limit on drill offsets: " +
                   number(input_limits::drill_max_offset) + " inch either way)";
    // The count is checked before the list is walked, so the loop below has a bounded length.
    if (s.unplated_tools.size() > input_limits::drill_max_unplated_tools)
        return std::to_string(s.unplated_tools.size()) + " unplated drill tools (limit " +
               std::to_string(input_limits::drill_max_unplated_tools) + ")";
    for (const int32_t t : s.unplated_tools)
        if (t < 0 || t > input_limits::drill_max_tool_number)
            return "unplated drill tool " + std::to_string(t) + " (tool numbers 0 to " +
                   std::to_string(input_limits::drill_max_tool_number) + ")";
    return {};
}

bool raster_fits_board(std::int64_t width, std::int64_t height, double columns, double rows) {
    // A board of 1000 x 500 pixels allows rasters up to 4064 x 2064. Both sides must fit, so a
    // long thin raster is refused even if its pixel count is small.
    return static_cast<double>(width) <= columns * board_raster_margin + board_raster_slack_pixels &&
           static_cast<double>(height) <= rows * board_raster_margin + board_raster_slack_pixels;
}

std::string world_refusal(const World& w) {
    // This has to pass first: the pixel sizes worked out below rely on a finite extent and
    // resolution.
    if (std::string why = board_refusal(w.x_min, w.x_max, w.y_min, w.y_max, w.dpi); !why.empty()) return why;
    // board_refusal accepts a reversed extent, so the sizes are made positive here. A negative
    // column count would make raster_fits_board refuse nearly every raster.
    const double width = std::fabs(w.x_max - w.x_min), height = std::fabs(w.y_max - w.y_min);
    for (size_t i = 0; i < w.layers.size(); ++i) {
        const Layer& l = w.layers[i];
        const std::string label = "layer " + std::to_string(i + 1) + " from the bottom" +
                                  (l.name.empty() ? std::string() : " (" + l.name + ")") + ": ";
        // From here each check runs only while `why` is empty, so the first fault found in a layer
        // is the one reported.
        std::string why = layer_head_refusal(l);
        if (why.empty() && !raster_fits_board(l.width, l.height, width * w.dpi, height * w.dpi))
            why = "a raster of " + std::to_string(l.width) + " x " + std::to_string(l.height) + " pixels on a board of " +
                  number(std::ceil(width * w.dpi)) + " x " + number(std::ceil(height * w.dpi)) + " pixels";
        // Silkscreens are drawn at 600 pixels per inch whatever the board's resolution.
        if (why.empty() && !raster_fits_board(l.silkscreen_width, l.silkscreen_height, width * 600.0, height * 600.0))
            why = "a silkscreen of " + std::to_string(l.silkscreen_width) + " x " + std::to_string(l.silkscreen_height) +
                  " pixels on a board of " + number(std::ceil(width * 600.0)) + " x " +
                  number(std::ceil(height * 600.0)) + " pixels";
        if (why.empty()) why = drill_refusal(l.drill_settings);
        // The loop condition also stops at the first refused record, so a later one cannot
        // overwrite its text.
        for (size_t k = 0; why.empty() && k < l.additional_drill_settings.size(); ++k)
            why = drill_refusal(l.additional_drill_settings[k]);
        if (!why.empty()) return label + why;
    }
    return {};
}

}  // namespace project_limits
