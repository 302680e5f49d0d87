#include "resistance.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <sstream>

#include "debug_output.h"
#include "resistance_cuts.h"
#include "resistance_path_estimates.h"

int Resistance::run() {
    calculate_resistance(world, electrode, false, true);
    done = true;
    return -1;
}

namespace {

// A board coordinate turned into a raster index; false when it is no finite value in range.
bool to_index(double v, int64_t& out) {
    if (!std::isfinite(v) || v <= -2147483648.0 || v >= 2147483648.0) return false;
    out = static_cast<int64_t>(v);
    return true;
}

bool map_holds(const std::vector<uint32_t>& map, int32_t width, int32_t height, int64_t c, int64_t r, uint32_t n) {
    if (c < 0 || r < 0 || c >= width || r >= height) return false;
    const uint64_t i = static_cast<uint64_t>(c + r * int64_t(width));
    return i < map.size() && map[i] == n;
}

// The user's endpoints (board positions) as pixels of electrode n on the lined-up rasters: the
// pixel under the point on the board's raster (the same pixel on every layer, as the edge terminals
// and the endpoint editor place it), else the first electrode pixel of the 3 x 3 block around it.
// A point that lands on none, or on a layer the board does not have, is an error: `why` says which
// and where, and the list is of no use.
Pixel_List endpoints_to_pixels(const Resistance_Inputs& in, const std::vector<std::vector<uint32_t>>& maps,
                               int32_t width, int32_t height, const std::vector<V3d>& points, uint32_t n,
                               const char* end, std::string& why) {
    Pixel_List pixels;
    const auto [board_w, board_h] = board_raster_size(in);
    for (const V3d& p : points) {
        const double layer = std::trunc(p.z);
        std::ostringstream where;
        where << "the " << end << " terminal at x " << p.x << " in, y " << p.y << " in";
        if (!(layer >= 0.0) || layer >= static_cast<double>(maps.size()) || maps[static_cast<size_t>(layer)].empty()) {
            why = where.str() + " lies on layer " + std::to_string(static_cast<int64_t>(std::isfinite(layer) ? layer : -1)) +
                  ", which holds no copper raster";
            return {};
        }
        const int32_t l = static_cast<int32_t>(layer);
        const std::vector<uint32_t>& map = maps[l];
        // A small rounding below a pixel's corner (where the edge terminals put a point) still
        // names that pixel.
        int64_t c = 0, r = 0;
        const bool valid = board_w > 0 && board_h > 0 &&
                           to_index(std::floor(board_w * p.x / (in.x_max - in.x_min) + 1e-6), c) &&
                           to_index(std::floor((in.y_max - p.y) * board_h / (in.y_max - in.y_min) + 1e-6), r);
        bool found = false;
        if (valid && map_holds(map, width, height, c, r, n)) {
            pixels.emplace_back(static_cast<int32_t>(c), static_cast<int32_t>(r), l);
            found = true;
        }
        for (int64_t dy = -1; valid && !found && dy <= 1; ++dy)
            for (int64_t dx = -1; !found && dx <= 1; ++dx)
                if (map_holds(map, width, height, c + dx, r + dy, n)) {
                    pixels.emplace_back(static_cast<int32_t>(c + dx), static_cast<int32_t>(r + dy), l);
                    found = true;
                }
        if (!found) {
            std::ostringstream at;
            at << where.str() << " (pixel " << c << ", " << r << " of layer " << l << ") is not on the electrode's copper";
            why = at.str();
            return {};
        }
    }
    return pixels;
}

}  // namespace

std::pair<int32_t, int32_t> board_raster_size(double x_min, double x_max, double y_min, double y_max, double dpi) {
    const double w = std::round((x_max - x_min) * dpi), h = std::round((y_max - y_min) * dpi);
    if (!(w >= 1 && h >= 1 && w < 2147483648.0 && h < 2147483648.0)) return {0, 0};
    return {static_cast<int32_t>(w), static_cast<int32_t>(h)};
}

std::pair<int32_t, int32_t> board_raster_size(const Resistance_Inputs& in) {
    if (in.dpi > 0) return board_raster_size(in.x_min, in.x_max, in.y_min, in.y_max, in.dpi);
    for (const Resistance_Map_View& map : in.maps)
        if (map.width > 1 && map.height > 1) return {map.width, map.height};
    return {0, 0};
}

std::string Resistance::failure_reason() const {
    if (!failure.empty()) return failure;
    if (computed && stored_resistance() == 0.0)
        return "Conductor too small (its end points lie within two pixels of each other; choose them farther apart)";
    if (!computed) return "the extraction did not finish";
    return {};
}

double Resistance::calculate_resistance(const Resistance_Inputs& in, bool line, bool vertical) {
    if (computed) return stored_resistance();
    failure.clear();
    // Layers of different raster sizes (editing fits a layer to what is drawn on it) stand at
    // the board's top-left corner, as stamping lines them up: every raster is read into the
    // largest width and height, its pixel (x, y) at (x, y), the rest empty.
    int32_t width = -1, height = -1;
    for (size_t i = 0; i < in.maps.size(); ++i) {
        const Resistance_Map_View& map = in.maps[i];
        if (map.width <= 1 || map.height <= 1) continue;
        // A raster that does not hold width x height values cannot be read safely.
        if (static_cast<uint64_t>(map.width) * static_cast<uint64_t>(map.height) != map.values.size()) {
            debug_out() << "Wrong layer size in calculate_resistance, layer: " << i << std::endl;
            failure = "layer " + std::to_string(i) + " holds " + std::to_string(map.values.size()) + " pixels, not its " +
                      std::to_string(map.width) + " x " + std::to_string(map.height);
            return 0.0;
        }
        width = std::max(width, map.width);
        height = std::max(height, map.height);
    }
    std::vector<std::vector<uint32_t>> copies;
    Layer_Weights weights;
    for (size_t i = 0; i < in.maps.size(); ++i) {
        const Resistance_Map_View& map = in.maps[i];
        copies.emplace_back();
        if (map.width > 1 && map.height > 1) {
            copies.back().assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0u);
            for (int32_t y = 0; y < map.height; ++y)
                for (int32_t x = 0; x < map.width; ++x) {
                    const int32_t v = map.values[pixel_index(x, y, map.width)];
                    copies.back()[pixel_index(x, y, width)] = v > 0 ? static_cast<uint32_t>(v) : 0u;
                }
        }
        weights.push_back(in.one_sheet_resistance ? 1.0f : static_cast<float>(map.sheet_resistance));
    }
    const auto start = std::chrono::steady_clock::now();

    const V3i seed = in.seed_pixel;
    const bool seed_ok = seed.z >= 0 && static_cast<size_t>(seed.z) < in.maps.size() && width > 0 &&
                         !copies[seed.z].empty() && seed.x >= 0 && seed.y >= 0 && seed.x < width && seed.y < height &&
                         copies[seed.z][pixel_index(seed.x, seed.y, width)] != 0;
    if (!seed_ok) {
        // The seed names the electrode; without it there is nothing to extract, and no result.
        debug_out() << "Floodfrom out of range in find_longest_path" << std::endl;
        failure = "the electrode has no copper at its seed pixel";
        return 0.0;
    }
    const uint32_t n = copies[seed.z][pixel_index(seed.x, seed.y, width)];
    std::string why;
    Pixel_List low = endpoints_to_pixels(in, copies, width, height, in.endpoints_low, n, "first", why);
    Pixel_List high = why.empty() ? endpoints_to_pixels(in, copies, width, height, in.endpoints_high, n, "second", why) : Pixel_List{};
    if (!why.empty()) {
        // A terminal off its electrode would leave the extraction to terminals of its own choosing:
        // no value, and the user hears which terminal and where.
        std::cout << "Error: " << why << std::endl;
        failure = why;
        return 0.0;
    }

    const double r = resistance_of_conductor(copies, weights, width, height, seed, line, vertical, std::move(low),
                                             std::move(high));
    const auto ms =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count() /
        1000000;
    std::cout << "Resistance simulation time: " << in.electrode_name << ": " << ms << "ms" << std::endl;
    if (done) failure = "the extraction was cancelled";
    else if (failure.empty()) computed = true;  // a solve that did not converge gave no value
    return r;
}

double Resistance::solve_resistance(Conductor_Masks& masks, const Layer_Weights& weights, int32_t width,
                                    int32_t height, V3i a, V3i b, const Pixel_List& low_list,
                                    const Pixel_List& high_list, bool line, bool vertical) {
    const size_t plane = static_cast<size_t>(width) * static_cast<size_t>(height);
    Potential_Grid v(masks.size());
    for (size_t z = 0; z < masks.size(); ++z) v[z].assign(masks[z].size() < 2 ? 1 : plane, 0.5f);
    // The path estimates drop pixels they take for dead ends; they are a starting guess, and the
    // potential is solved on the whole conductor, where the currents really flow.
    const Conductor_Masks whole = masks;
    estimate_V_blended(masks, v, weights, width, height, a, b, low_list, high_list);
    const bool converged =
        solve_potential_iterative(whole, v, weights, width, height, a, b, line, vertical, low_list, high_list, 5);
    // The current leaving and entering the terminals: cuts across the board miss it wherever
    // the conductor folds back between the terminals.
    double r = 0.0;
    if (terminal_measured) {
        r = terminal_result.resistance;
    } else {
        double sigma = 0.0;
        r = estimate_resistance_from_cuts(whole, v, weights, width, height, a, b, sigma);
    }
    if (!converged && !done) {
        std::cout << "Did not converge with method #1 trying method #2 of 3 methods" << std::endl;
        // A potential that does not hold the current from terminal to terminal gives no
        // resistance: the conductor is left without a value, and the user hears why.
        std::ostringstream why;
        why << "the potential solve did not converge (" << terminal_result.iterations << " iterations)";
        failure = why.str();
        first_estimate = second_estimate = 0.0;
        return 0.0;
    }
    // One method ran: the inverse-spread weighted mean of its single estimate is that estimate.
    first_estimate = second_estimate = r;
    if (!done) computed = true;
    return r;
}
