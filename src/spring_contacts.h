// Which electrodes the two ends of a spring touch, and the common name that joins them.
#pragma once

#include <cstdint>
#include <vector>

#include "v3d.h"

class Primitive_Model;
class Model;
class World;
class World_Model;
class Cube_Overworld;

// Contact points of the spring's bottom and top end, in board coordinates.
std::vector<V3d> spring_bottom_contact_points(const Primitive_Model& spring, const Model& model);
std::vector<V3d> spring_top_contact_points(const Primitive_Model& spring, const Model& model);

// The electrode number (2 or more) met most often, at least twice; ties go to the first met.
// -1 when there is none.
int32_t majority_electrode(const std::vector<int32_t>& numbers);

// The electrodes (numbers, index + 2) that the spring's ends touch, bottom first; nothing changes.
std::vector<int32_t> spring_contact_electrodes(const Primitive_Model& spring, const World& stackup,
                                              const Cube_Overworld& world, const Model& model, bool convert);

// The electrodes connected by the spring's ends (bottom first). Gives every connected solver one
// common name after restoring the names the spring's previous connection changed. With
// `convert`, contact points go from board into world coordinates.
std::vector<int32_t> find_spring_contacts(Primitive_Model& spring, const World& stackup, Cube_Overworld& world,
                                          const World_Model& model, bool convert);
