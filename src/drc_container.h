// Design-rule settings of a touch layout, held by the simulation world. Lengths in inches.
#pragma once

#include <cstdint>

class Drc_Container {
public:
    bool keep_out = true;
    double keep_out_min_same = 0.00984251968503937;  // 0.25 mm
    double keep_out_min_diff = 0.00984251968503937;  // 0.25 mm
    bool angle = false;
    double angle_deg = 130.0;
    bool sensor_max_size = true;
    double sensor_max_size_val = 0.5905511811023623;   // 15 mm
    bool sensor_min_size = true;
    double sensor_min_size_val = 0.11811023622047245;  // 3 mm
    bool max_trace_width = true;
    double max_trace_width_val = 0.009;
    bool max_trace_length = true;
    double max_trace_length_val = 11.811023622047244;  // 300 mm
    bool max_number_of_via = true;
    int32_t max_number_of_via_val = 2;
};
