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

#include <vector>

class Cube_Overworld;

// Work that reading a project leaves until the whole file has been read and checked, so that a
// damaged file is refused before any of it is done: the positions of area probes of the oldest
// version (which stored none) and the builds of the worlds read. While one exists on a thread,
// the readers there add to it; outside a project read they do the work at once.
class Deferred_read_work {
public:
    Deferred_read_work();
    ~Deferred_read_work();
    Deferred_read_work(const Deferred_read_work&) = delete;
    Deferred_read_work& operator=(const Deferred_read_work&) = delete;
    static Deferred_read_work* current();
    std::vector<Multi_Finger_Probe*> probes;
    std::vector<Cube_Overworld*> worlds;

private:
    Deferred_read_work* outer_;
};

// Field functions cereal calls with the class version; writers are always handed the current
// version. Every probe is stored by value: put(ar, probe) / get(ar, probe).
void save(Output_Archive& ar, const Finger_Probe& p, std::uint32_t version);
void load(Input_Archive& ar, Finger_Probe& p, std::uint32_t version);
void save(Output_Archive& ar, const Multi_Finger_Probe& p, std::uint32_t version);
void load(Input_Archive& ar, Multi_Finger_Probe& p, std::uint32_t version);
void save(Output_Archive& ar, const Model_Finger_Probe& p, std::uint32_t version);
void load(Input_Archive& ar, Model_Finger_Probe& p, std::uint32_t version);
