// Archive records held inside every per-electrode solver: its inductance job and its
// resistance result.
#pragma once

#include "inductance_simulation.h"
#include "persistence/archive.h"
#include "resistance.h"

CEREAL_CLASS_VERSION(Inductance_Simulation, 8)
CEREAL_CLASS_VERSION(precalculated_total_inductance, 2)
CEREAL_CLASS_VERSION(Resistance, 2)

void save(Output_Archive& ar, const Inductance_Simulation& s, std::uint32_t version);
void load(Input_Archive& ar, Inductance_Simulation& s, std::uint32_t version);
void save(Output_Archive& ar, const precalculated_total_inductance& p, std::uint32_t version);
void load(Input_Archive& ar, precalculated_total_inductance& p, std::uint32_t version);
// Only the result: the job's world and electrode are set up anew.
void save(Output_Archive& ar, const Resistance& r, std::uint32_t version);
void load(Input_Archive& ar, Resistance& r, std::uint32_t version);
