// The coil spring: the one parametric solid a model can be instead of a mesh. All
// coordinates are in the spring's own frame: axis along z, bottom at z = 0, winding starting
// on +x. Lengths in inches.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "v3d.h"

struct Walk_Random_State;

// Unit vector from the nearest point of the wire's centre line (or end) towards the query point,
// and the signed distance to the wire surface, negative inside the wire.
struct Spring_Distance {
    V3d direction;
    double distance;
};

class Primitive_Model {
public:
    int64_t spring_from_layer = 0;
    int64_t spring_to_layer = -1;
    double length = 1.0;
    double wire_diameter = 0.05;
    double diameter_bottom = 0.25;
    double diameter_top = 0.25;
    bool same_diameter = true;
    double distance_per_revolution = 0.25;
    double start_angle = 0.0;
    bool middle_diameter_enabled = false;
    double middle_fraction = 0.5;
    double middle_diameter = 0.25;
    bool square = false;
    bool plain_cylindrical = true;
    bool spiral_on_top = false;
    bool spiral_on_bottom = false;
    double spiral_on_top_size = 0.25;
    double spiral_on_bottom_size = 0.25;
    double spare_value = 0.0;
    int64_t electrical_connection = 0;  // 0 rim, 1 centre, 2 cross
    std::vector<std::pair<std::string, int64_t>> names;

    double get_surface_area() const;
    double get_grown_surface_area(double d) const;
    double bounding_distance(const V3d& p) const;
    Spring_Distance signed_distance(const V3d& p) const;
    bool is_inside(const V3d& p) const { return signed_distance(p).distance < 0.0; }
    double surface_distance(const V3d& p) const;
    Spring_Distance surface_normal(const V3d& p) const;
    void sample_surface_point(double d, V3d& point_out, V3d& normal_out, double& distance_out,
                              Walk_Random_State& random_state) const;
    double get_wire_diameter() const { return wire_diameter; }

    // Setting "Plain cylindrical spring" clears the shape options it excludes.
    void set_plain_cylindrical(bool value);

    // Diameter of the top end (the bottom one when both are equal).
    double top_diameter() const { return same_diameter ? diameter_bottom : diameter_top; }
    // Centre-line diameter at the height fraction s in [0, 1] of the winding.
    double diameter_at_fraction(double s) const;
    // Centre-line point at angle theta for coil diameter D on the circular or square path.
    V3d path_point(double theta, double D, double z) const;
};

// Area of a flat spiral of tube radius t from radius a over the radial extent b at pitch c.
double spiral_area(double a, double b, double c, double t);
// Point of the square winding path of side D at angle theta (z = 0).
V3d square_path_point(double theta, double D);

// Drawing mesh of a spring: three points per triangle, in the spring's frame.
using Float3 = std::array<float, 3>;
using Float2 = std::array<float, 2>;
std::vector<Float3> build_spring_mesh(const Primitive_Model& spring);
std::vector<Float3> build_spring_normals(const std::vector<Float3>& mesh);
std::vector<Float2> build_spring_shades(const Primitive_Model& spring);

// Clamps the layer indices into the stack-up (bottom first) and returns (z of the bottom,
// length) of the spring standing from the lower to the upper of the two layers.
std::pair<double, double> fit_spring_to_layer_thicknesses(Primitive_Model& spring,
                                                          const std::vector<double>& thicknesses);

// Fits a spring between its two layers: `world.layers[i].thickness`, bottom first.
template <class World_T, class Model_T>
void fit_spring_to_layers(Primitive_Model& spring, const World_T& world, Model_T& model) {
    std::vector<double> thicknesses;
    thicknesses.reserve(world.layers.size());
    for (const auto& layer : world.layers) thicknesses.push_back(layer.thickness);
    auto [z, length] = fit_spring_to_layer_thicknesses(spring, thicknesses);
    model.position.z = z;
    spring.length = length;
}

// Puts `model` at (x, y) and moves it along +x until no other model of `models` lies within
// the spring's diameter.
template <class Model_T, class List_T>
void place_without_overlap(const Primitive_Model& spring, double x, double y, Model_T& model, const List_T& models) {
    double c = spring.diameter_bottom;
    if (!spring.same_diameter && spring.diameter_top > c) c = spring.diameter_top;
    model.position.x = x;
    model.position.y = y;
    bool moved = true;
    while (moved) {
        moved = false;
        for (const auto& other : models) {
            if (&other == &model) continue;
            if (other.position.x > model.position.x - c && other.position.x < model.position.x + c &&
                other.position.y > y - c && other.position.y < y + c) {
                model.position.x += c;
                moved = true;
            }
        }
    }
}

bool same_spring_parameters(const Primitive_Model& a, const Primitive_Model& b);

// Indices of the springs in `models` with the same parameters as `spring`.
template <class List_T>
std::vector<uint64_t> find_identical_primitive_models(const Primitive_Model& spring, const List_T& models) {
    std::vector<uint64_t> result;
    uint64_t index = 0;
    for (const auto& m : models) {
        if (m.is_primitive && same_spring_parameters(spring, m.primitive)) result.push_back(index);
        ++index;
    }
    return result;
}
