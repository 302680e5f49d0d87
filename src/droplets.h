// Water droplets: the user's settings stored with each stack-up.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "v3d.h"

struct Droplet_layer {
    bool enabled = false;
    double droplet_height = 0.03937007874015748;     // 1 mm
    double droplet_diameter = 0.3937007874015748;    // 10 mm
    double droplet_conductivity = 0.5;               // fraction 0..1
    double droplet_conductivity_gnd = 0.0;           // grounding strength, fraction 0..1
    double droplet_coverage = 0.6;                   // fraction of the board to cover
    double droplet_permittivity = 80.0;
    bool coverage_mode = false;
    bool stop_droplets_at_3D_models = true;
    std::vector<V3d> positions;                      // centres in board coordinates (x, y)
    int32_t droplet_shape = 0;                       // 0 round ("Cylindrical"), 1 "Rectangular"
    double droplet_x_size = 0.3937007874015748;
    double droplet_y_size = 0.3937007874015748;
};

class World;
struct Walk_Random_State;

// The model height above the board at a point, as the simulation world answers it; droplets
// that follow the 3D models stand on it. A null function means no models (height 0).
struct Model_Height_Source {
    const void* world = nullptr;
    double (*height_above)(const void* world, const V3d& p) = nullptr;

    double at(const V3d& p) const { return height_above != nullptr ? height_above(world, p) : 0.0; }

    // Any simulation world type with get_model_height_above(V3d) -> double.
    template <class Sim_World>
    static Model_Height_Source of(const Sim_World& w) {
        return {&w, [](const void* p, const V3d& q) { return static_cast<const Sim_World*>(p)->get_model_height_above(q); }};
    }
};

// The simulation world's working copy of the droplets, in world coordinates (x from the
// board's x minimum, y from its y maximum downwards, z from the bottom of the stack-up).
// The queries run on every walker thread at once: they only read and allocate nothing.
class Water_Droplets {
public:
    std::vector<double> x_centres;
    std::vector<double> y_centres;
    double radius = 0.0;
    double height = 0.0;
    double permittivity = 0.0;
    double conductivity = 0.0;
    double base_z = 0.0;
    bool follow_models = false;
    int32_t shape = 0;  // 0 round, 1 rectangular, anything else neither
    double x_size = 0.0;
    double y_size = 0.0;
    std::vector<std::vector<uint64_t>> touching_positions;

    void set_from_world(const World& w);

    // Fills touching_positions from the probes of the applied stack-up.
    void find_touching_positions(const World& stackup, const Model_Height_Source& heights);
    template <class Sim_World>
    void find_touching_positions(const Sim_World& world) {
        find_touching_positions(world.stackup, Model_Height_Source::of(world));
    }

    bool is_inside(V3d p, const Model_Height_Source& heights) const;
    double distance_to_surface(V3d p, const Model_Height_Source& heights) const;
    V3d direction_to_surface(V3d p, double& distance, const Model_Height_Source& heights) const;
    double distance_to_nearest(V3d p, const Model_Height_Source& heights) const;
    V3d random_point_near_surface(V3d p, Walk_Random_State& state, const Model_Height_Source& heights,
                                  double margin) const;
    // A random point on droplet i's surface (every droplet taken as round). Throws
    // std::out_of_range ("outside droplets") for an index outside the list.
    V3d random_surface_point(uint64_t i, Walk_Random_State& state, const Model_Height_Source& heights) const;

    template <class Sim_World>
    bool is_inside(V3d p, const Sim_World& w) const { return is_inside(p, Model_Height_Source::of(w)); }
    template <class Sim_World>
    double distance_to_surface(V3d p, const Sim_World& w) const {
        return distance_to_surface(p, Model_Height_Source::of(w));
    }
    template <class Sim_World>
    V3d direction_to_surface(V3d p, double& distance, const Sim_World& w) const {
        return direction_to_surface(p, distance, Model_Height_Source::of(w));
    }
    template <class Sim_World>
    double distance_to_nearest(V3d p, const Sim_World& w) const {
        return distance_to_nearest(p, Model_Height_Source::of(w));
    }
    template <class Sim_World>
    V3d random_point_near_surface(V3d p, Walk_Random_State& state, const Sim_World& w, double margin) const {
        return random_point_near_surface(p, state, Model_Height_Source::of(w), margin);
    }
    template <class Sim_World>
    V3d random_surface_point(uint64_t i, Walk_Random_State& state, const Sim_World& w) const {
        return random_surface_point(i, state, Model_Height_Source::of(w));
    }

    size_t count() const { return std::min(x_centres.size(), y_centres.size()); }

private:
    double height_above_base(const V3d& p, const Model_Height_Source& heights) const;
    // Indices of the droplets connected to droplet i through chains of overlapping droplets.
    std::vector<size_t> group_of(size_t i) const;
};

// The random state with which droplet w is sampled when the touching probes are found.
Walk_Random_State droplet_sampling_state(uint64_t w);
