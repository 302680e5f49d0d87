// Prepares the Gaussian surfaces of the floating electrodes before any electrode is simulated:
// walks that end on a floating conductor go on from its surface.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "threadable_object.h"

class Cube_Overworld;
class Floating_Random_Walk;

// Builds a floating solver's surface (when it has none) without walking; the solver's flags
// are restored afterwards. `keep_restamp` leaves the map erasure of the run switched on.
void prepare_floating_solver(Floating_Random_Walk& solver, bool keep_restamp = false);

class Floating_Electrode_Worker : public Threadable_Object {
public:
    // `electrodes`: (name, floating) per electrode in electrode order.
    Floating_Electrode_Worker(Cube_Overworld* world, std::vector<std::pair<std::string, bool>> electrodes);

    int run() override;
    int get_progress_max() override { return floating_count; }

    Cube_Overworld* world = nullptr;
    std::vector<std::pair<std::string, bool>> electrodes;
    int32_t floating_count = 0;
};
