// A 3D model that belongs to the scene of a stack-up: an imported solid, a box, a bezel or a
// spring around or on the board, with how the simulation treats it and how it is placed.
#pragma once

#include <cstdint>
#include <vector>

#include "model.h"
#include "v3d.h"

class World;

class World_Model : public Model {
public:
    World_Model();
    World_Model(const World_Model&) = default;
    World_Model& operator=(const World_Model&) = default;
    ~World_Model() override = default;

    bool is_dielectric = true;        // false: metallic, joined to electrode_index
    double permittivity = 1.0;
    int32_t electrode_index = -1;     // -1 none
    int32_t move_together_with = -1;  // index of the model this one follows, -1 none
    bool lock_position = false;
    bool bezel_initialized = false;
    bool is_bezel = false;
    double bezel_width_x = 0.0;
    double bezel_width_y = 0.0;
    double aperture_size_x = 0.0;
    double aperture_size_y = 0.0;
    double board_width_seen = 0.0;
    double board_height_seen = 0.0;
    bool centered_aperture = true;
    double bezel_thickness = 0.2;
    double aperture_thickness = 0.1;
    double bevel_angle = 45.0;        // degrees from the horizontal
    double vertical_offset = 0.0;
    double extend_below = 0.0;
    bool rounded_edges = false;

    // Generates the mesh of a bezel (a frame around a rectangular opening) from its parameters
    // and the board extent of `world`; the caller then runs the model's preparation.
    void build_bezel(World& world, bool measure_from_board_corner);
    // The parts of a loaded mesh whose triangles are joined through exactly equal corners.
    static std::vector<World_Model> split_into_submodels(const Model& model);
    // Gives a split part a file path no other model of the list uses ("P", "P submodel 2", ...).
    static void make_submodel_name(World_Model& model, const std::vector<World_Model>& list);
};

// The loaded normals all lie within one half space (around their normalised sum).
bool normals_share_hemisphere(const Model& model);

// (b - a) x (c - a), normalised when its length is above 1e-6.
V3d triangle_normal(const V3d& a, const V3d& b, const V3d& c);
