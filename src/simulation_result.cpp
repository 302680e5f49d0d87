#include "simulation_result.h"

std::string get_conductor_name(uint64_t column, const std::vector<std::string>& electrode_names) {
    if (column == 0) return "Touch probe";
    if (column == 1) return "infinity";
    if (column - 2 < electrode_names.size()) return electrode_names[column - 2];
    return "NaN_REPLACE_0_1";
}
