// The simple touch probe: a finger-shaped conductor (a vertical truncated cone with an optional
// glove, or a parallelepiped) at one or more positions. Lengths in inches.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "v3d.h"

struct Walk_Random_State;

class Finger_Probe {
public:
    std::vector<V3d> positions{V3d(0.0, 0.0, 0.0)};  // 1 .. 64 fingers
    float diameter_bottom = 0.5f;
    float diameter_top = 0.5f;
    float length = 2.0f;
    bool enabled = false;
    double glove_thickness = 0.0;
    double glove_permittivity = 3.0;
    bool glove_beneath_finger = false;
    double rotate_radius = 0.0;
    double rotate_angle = 0.0;  // degrees
    double x_width = 0.5;
    double y_width = 0.5;
    double x_offset_top = 0.0;
    double y_offset_top = 0.0;
    bool touch_from_bottom = false;
    int32_t touch_probe_type = 0;  // 0 "Round cylinder", 1 "Parallelepiped"

    static constexpr size_t max_positions = 64;

    // Area of the probe body grown by d.
    double get_surface_area(double d) const;
    // (name, value) pairs of the results export; millimetres unless in_inches.
    std::vector<std::pair<std::string, std::string>> get_parameter_table(bool in_inches) const;
    // Unit direction from `point` towards the nearest surface of the nearest finger body.
    V3d distance_and_normal(const V3d& point) const;
    // Random point on the surface of the probe grown by d with its outward unit normal.
    void sample_step_point(double d, V3d& point_out, V3d& normal_out, double& distance_out,
                           Walk_Random_State& random_state) const;

    // Axis point (x, y) of the body standing at `p`.
    void axis_of(const V3d& p, double& cx, double& cy) const;
    // Throws std::invalid_argument unless both diameters and the length are finite and
    // positive and the glove thickness is finite and not negative.
    void validate() const;
};
