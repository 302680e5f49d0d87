#include <iostream>

#include "resistance.h"

double Resistance::calculate_resistance(Cube_Overworld* w, uint64_t electrode_index, bool line, bool vertical) {
    (void)electrode_index;
    (void)line;
    (void)vertical;
    if (computed) return stored_resistance();
    if (w == nullptr) {
        std::cout << "Could not open overworld in calculate_resistance" << std::endl;
        return 0.0;
    }
    // Connected to the world's rasters once the world model is available.
    return 0.0;
}
