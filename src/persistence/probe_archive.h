// Storage of the three touch probes in the project archive: the finger probe, the area probe
// and the model probe (a 3D model used as the finger).
#pragma once

#include <cstdint>

#include "finger_probe.h"
#include "model_finger_probe.h"
#include "multi_finger_probe.h"
#include "persistence/archive.h"

CEREAL_CLASS_VERSION(Finger_Probe, 7)
CEREAL_CLASS_VERSION(Multi_Finger_Probe, 7)
CEREAL_CLASS_VERSION(Model_Finger_Probe, 4)

// Field functions cereal calls with the class version; writers are always handed the current
// version. Every probe is stored by value: put(ar, probe) / get(ar, probe).
void save(Output_Archive& ar, const Finger_Probe& p, std::uint32_t version);
void load(Input_Archive& ar, Finger_Probe& p, std::uint32_t version);
void save(Output_Archive& ar, const Multi_Finger_Probe& p, std::uint32_t version);
void load(Input_Archive& ar, Multi_Finger_Probe& p, std::uint32_t version);
void save(Output_Archive& ar, const Model_Finger_Probe& p, std::uint32_t version);
void load(Input_Archive& ar, Model_Finger_Probe& p, std::uint32_t version);
