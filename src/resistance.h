// The resistance job of one electrode: it solves the electric potential on the electrode's
// pixel grid between a low terminal (held at 0) and a high terminal (held at 1) and measures
// the current across the conductor. The result stays in the job, where the results table and
// the project file read it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "resistance_grid.h"
#include "resistance_pcg.h"
#include "threadable_object.h"
#include "v3d.h"

class Cube_Overworld;
struct Sub_Resistance_Record;

// One layer's electrode raster as the extraction reads it: a positive value is an electrode's
// number, zero or below no electrode (the world codes distances there).
struct Resistance_Map_View {
    int32_t width = 1;
    int32_t height = 1;
    std::span<const int32_t> values;
    double sheet_resistance = 0.0;  // ohms per square, used in per-layer mode
};

// Everything an extraction reads of the world, gathered so that it can run on plain rasters.
struct Resistance_Inputs {
    std::vector<Resistance_Map_View> maps;  // one per layer, in layer order
    double x_min = 0.0, x_max = 1.0, y_min = 0.0, y_max = 1.0;  // board extent, inches
    bool one_sheet_resistance = true;
    std::string electrode_name;
    V3i seed_pixel;
    std::vector<V3d> endpoints_low;   // x, y in inches (x from 0 at column 0), z = layer index
    std::vector<V3d> endpoints_high;
    double dpi = 0.0;  // the board's pixels per inch; 0: the first layer that has a raster is the board's
};

// The board's raster, width and height in pixels, on which a terminal's board position names its
// pixel on every layer (the layers' rasters stand at its top-left corner, pixel for pixel): the
// board extent at the board's resolution, or without one the first layer that has a raster.
// 0 x 0 when neither is known.
std::pair<int32_t, int32_t> board_raster_size(const Resistance_Inputs& in);
std::pair<int32_t, int32_t> board_raster_size(double x_min, double x_max, double y_min, double y_max, double dpi);

class Resistance : public Threadable_Object {
public:
    Resistance() = default;
    Resistance(const Resistance&) = default;
    Resistance& operator=(const Resistance&) = default;
    ~Resistance() override = default;

    int run() override;
    int get_progress_max() override { return 10000; }

    // The stored resistance: added_resistance + (first_estimate + second_estimate) / 2.
    double stored_resistance() const { return added_resistance + (first_estimate + second_estimate) * 0.5; }

    // A finished extraction that gave a resistance (one that found no way between its end points
    // gives exactly 0: no value).
    bool has_value() const { return computed && stored_resistance() != 0.0; }
    // Why there is no value, in words for the user.
    std::string failure_reason() const;

    // Returns the stored result when computed, else extracts the electrode's resistance.
    double calculate_resistance(Cube_Overworld* world, uint64_t electrode, bool line, bool vertical);
    // The same extraction on rasters gathered from a world.
    double calculate_resistance(const Resistance_Inputs& inputs, bool line, bool vertical);

    double resistance_of_conductor(const std::vector<std::vector<uint32_t>>& maps, const Layer_Weights& weights,
                                   int32_t width, int32_t height, V3i seed, bool line, bool vertical,
                                   Pixel_List low_list, Pixel_List high_list);

    double solve_resistance(Conductor_Masks& masks, const Layer_Weights& weights, int32_t width, int32_t height,
                            V3i a, V3i b, const Pixel_List& low_list, const Pixel_List& high_list, bool line,
                            bool vertical);

    bool solve_potential_iterative(const Conductor_Masks& masks, Potential_Grid& potentials,
                                   const Layer_Weights& weights, int32_t width, int32_t height, V3i a, V3i b,
                                   bool line, bool vertical, const Pixel_List& low_list,
                                   const Pixel_List& high_list, int stall_limit);

    void solve_potential_multigrid(const Conductor_Masks& masks, Potential_Grid& potentials,
                                   const Layer_Weights& weights, int32_t width, int32_t height, V3i a, V3i b);
    void solve_potential_on_level(const Conductor_Masks& masks, Potential_Grid& potentials,
                                  const Layer_Weights& weights, int32_t width, int32_t height, V3i a, V3i b,
                                  const Pixel_List& low_list, const Pixel_List& high_list);

    void preload_V_by_levels(const Conductor_Masks& masks, Potential_Grid& potentials, const Layer_Weights& weights,
                             int32_t width, int32_t height, const Pixel_List& low_list,
                             const Pixel_List& high_list);

    // Cuts the conductor into strips, solves each strip between its end cross-sections and
    // appends one record per strip; solved strips are removed from the mask.
    static void extract_sub_resistances(Resistance& job, Conductor_Masks& masks, const Layer_Weights& weights,
                                        int32_t width, int32_t height, const Pixel_List& a_list,
                                        const Pixel_List& b_list, std::vector<Sub_Resistance_Record>& records);

    // Result fields, stored in the project file in this order.
    double first_estimate = 0.0;
    double second_estimate = 0.0;
    double added_resistance = 0.0;
    bool computed = false;
    double resistance_error = 0.0;

    // Why the last extraction gave no value (empty when it gave one); not stored.
    std::string failure;

    // The most steps the potential solve may take, 0 for its own limit (tests lower it to follow
    // a solve that does not converge); not stored.
    int64_t iteration_limit = 0;

    // The terminal currents of the last potential solve; not stored.
    Terminal_Solve_Result terminal_result;
    bool terminal_measured = false;

    // Set by the runner before every run; not stored, not owned.
    Cube_Overworld* world = nullptr;
    uint64_t electrode = 0;
};
