// Archive records of a stack-up (World) with its water-droplet settings, and of the
// parametric sweep that every stack-up holds.
#pragma once

#include "parametric.h"
#include "persistence/archive.h"
#include "world.h"

CEREAL_CLASS_VERSION(World, 18)
CEREAL_CLASS_VERSION(Droplet_layer, 4)
CEREAL_CLASS_VERSION(Parametric_Sim_Container, 3)
CEREAL_CLASS_VERSION(Parameter, 3)

void save(Output_Archive& ar, const World& w, std::uint32_t version);
void load(Input_Archive& ar, World& w, std::uint32_t version);
void save(Output_Archive& ar, const Droplet_layer& d, std::uint32_t version);
void load(Input_Archive& ar, Droplet_layer& d, std::uint32_t version);
void save(Output_Archive& ar, const Parametric_Sim_Container& p, std::uint32_t version);
void load(Input_Archive& ar, Parametric_Sim_Container& p, std::uint32_t version);
void save(Output_Archive& ar, const Parameter& p, std::uint32_t version);
void load(Input_Archive& ar, Parameter& p, std::uint32_t version);

// The simulation worlds a sweep stores are whole root records, written and read with the
// layer and model caches of the file that holds them.
void save_stored_simulation(Output_Archive& ar, const Cube_Overworld& world);
std::shared_ptr<Cube_Overworld> load_stored_simulation(Input_Archive& ar);
