// Potential on a conductor's pixel grid by conjugate gradients with an aggregation multigrid
// preconditioner, and the resistance from the current that leaves and enters the terminals.
//
// The unknowns are the conductor pixels that are not terminal pixels and that are connected to a
// terminal; a step within a layer has the conductance 1 / weight of the layer, a step between two
// layers the conductance of half a pixel of each, 2 / (w_lower + w_upper). The current is summed
// over the terminal pixels' own edges, so it is measured where it really flows, whatever the shape
// of the conductor between the terminals.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "resistance_grid.h"

// Per pair of stacked layers z and z + 1 (index z) the conductance of the step between them, in
// the unit of 1 / weight; empty, or a value that is not a positive number: half a pixel of each.
using Layer_Links = std::vector<double>;

// Role of a pixel in the solve.
enum class Pixel_Role : int8_t { free = -1, low = 0, high = 1 };
// Per layer width*height roles (empty for a layer that takes no part).
using Role_Grid = std::vector<std::vector<Pixel_Role>>;

struct Terminal_Solve_Result {
    bool converged = false;
    bool cancelled = false;
    int64_t iterations = 0;
    double current_high = 0.0;  // current leaving the high terminal (potential difference 1)
    double current_low = 0.0;   // current entering the low terminal
    // 1 / mean current in the unit of the weights; no_current_resistance when no current flows.
    double resistance = no_current_resistance;
    double spread = 0.0;  // half the difference of 1 / current_high and 1 / current_low
};

// Threads of a pass over n items: one per `grain` items, at most the team size.
int resistance_threads_for(int64_t items, int team);
// The team size that the idle cores can carry: with the one-minute load average L of n cores,
// n - L + 1 threads (rounded), at least 1 and at most `team`.
int shared_machine_team(int team);

class Terminal_Potential_Solver {
public:
    Terminal_Potential_Solver(const Conductor_Masks& masks, const Layer_Weights& weights, int32_t width,
                              int32_t height, const Role_Grid& roles, const Layer_Links& between = {});
    ~Terminal_Potential_Solver();

    int64_t unknowns() const;
    int levels() const;

    // Conjugate gradients from the potentials given (terminal pixels are set to 0 and 1). The
    // iteration stops when the residual current of every pixel together is below `tolerance`
    // times the terminal current and the currents of the two terminals agree to `tolerance`, at
    // `max_iterations`, or when `keep_going(i, measure)` returns false (measure: progress towards
    // the tolerance, 0 .. 1). The potentials are written back in every case.
    Terminal_Solve_Result solve(Potential_Grid& potentials, double tolerance, int64_t max_iterations,
                                const std::function<bool(int64_t, double)>& keep_going);

    // The potential of a pixel after the last solve, in double precision: 0 or 1 on a terminal
    // pixel, not a number on a pixel that is no unknown (no conductor, or joined to no terminal)
    // and before any solve.
    double solved_potential(int32_t layer, int64_t pixel) const;

    // The terminal currents of a potential grid as it stands (no solve).
    Terminal_Solve_Result measure(const Potential_Grid& potentials) const;

    // Force the thread count of the passes (0: choose by timing, the default).
    void set_threads(int threads) { forced_threads_ = threads; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int forced_threads_ = 0;
};

// Roles from terminal lists: the low list first, then the high list (a pixel in both is high);
// only conductor pixels take a role. A and B join their terminal when no list holds them.
Role_Grid build_roles(const Conductor_Masks& masks, int32_t width, int32_t height, const Pixel_List& low,
                      const Pixel_List& high, V3i a, V3i b);
