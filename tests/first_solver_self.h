// The partial self inductance of a world's first electrode on freshly built bins, as the
// window's extraction computes it: the sum over its current's pixel cells, without the field
// trees (its developer lines go to standard output).
#pragma once

#include "bin_builder.h"
#include "cube_overworld.h"
#include "inductance_run.h"
#include "inductance_simulation.h"

inline double first_solver_self(Cube_Overworld& cw) {
    cw.build_idir_bins({});
    Floating_Random_Walk& s = cw.solvers[0];
    s.inductance.electrode = s.electrode_index + 2;
    s.inductance.world = &cw;
    s.inductance.calculate_current_inductance(&cw);
    return partial_self_inductance(s.inductance);
}
