// Archive record of a per-electrode capacitance solver with its Gaussian-surface summary,
// shrink/grow settings, IO endpoints and position-pair statistics.
#pragma once

#include "floating_random_walk.h"
#include "persistence/archive.h"
#include "shrink_grow.h"

CEREAL_CLASS_VERSION(Floating_Random_Walk, 31)
CEREAL_CLASS_VERSION(Gauss, 2)
CEREAL_CLASS_VERSION(ShrinkGrow, 1)
CEREAL_CLASS_VERSION(Position_to_position_results, 2)

void save(Output_Archive& ar, const Floating_Random_Walk& s, std::uint32_t version);
void load(Input_Archive& ar, Floating_Random_Walk& s, std::uint32_t version);
// Without its patches: they are rebuilt from the seed pixel.
void save(Output_Archive& ar, const Gauss& g, std::uint32_t version);
void load(Input_Archive& ar, Gauss& g, std::uint32_t version);
void save(Output_Archive& ar, const ShrinkGrow& s, std::uint32_t version);
void load(Input_Archive& ar, ShrinkGrow& s, std::uint32_t version);
void save(Output_Archive& ar, const Position_to_position_results& p, std::uint32_t version);
void load(Input_Archive& ar, Position_to_position_results& p, std::uint32_t version);

// Unversioned elements of the solver's IO-endpoint lists.
void put(Output_Archive& ar, const IO_Endpoint& e);
void get(Input_Archive& ar, IO_Endpoint& e);
void put(Output_Archive& ar, const IO_Endpoint_Pad& p);
void get(Input_Archive& ar, IO_Endpoint_Pad& p);
