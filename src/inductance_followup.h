// The jobs that continue an inductance extraction on the trees and poses it leaves behind:
// clearing the field inside the conductor, eddy-current cancellation with occlusion, and the
// final extraction of the cached inductance matrices.
#pragma once

#include <atomic>
#include <cstdint>

#include "inductance_octree.h"
#include "threadable_object.h"
#include "v3d.h"

class Inductance_Simulation;
class Eddy_Current_Map;

// One leaf chosen for an eddy cancellation.
struct Eddy_Candidate {
    int64_t node = 0;
    double magnitude = 0.0;
    int32_t level = 0;
    V3d field;
};

class Inductance_Clear_Poses_Inside_Conductor : public Threadable_Object {
public:
    explicit Inductance_Clear_Poses_Inside_Conductor(Inductance_Simulation* s = nullptr) : simulation(s) {}
    int run() override;
    int get_progress_max() override { return 0; }

    Inductance_Simulation* simulation = nullptr;
};

class Inductance_Eddy_Current_Contributions : public Threadable_Object {
public:
    Inductance_Eddy_Current_Contributions(Inductance_Simulation* s = nullptr, Eddy_Current_Map* m = nullptr)
        : simulation(s), eddy_map(m) {}
    int run() override;
    int get_progress_max() override;
    // One eddy tree's pass: cancels the field at leaves that lie at a conductor surface,
    // strongest field first.
    void apply_eddy_cancellation(int64_t d);

    Inductance_Simulation* simulation = nullptr;
    Eddy_Current_Map* eddy_map = nullptr;

    // Summary of the last run.
    std::atomic<int32_t> trees_started{0};
    std::atomic<int64_t> applied_cancellations{0};
    std::atomic<double> cancelled_total{0.0};
};

class Inductance_Final_Extraction : public Threadable_Object {
public:
    Inductance_Final_Extraction(Inductance_Simulation* s = nullptr, double dt_ = 0.0) : simulation(s), dt(dt_) {}
    int run() override;
    int get_progress_max() override;

    Inductance_Simulation* simulation = nullptr;
    double dt = 0.0;  // delay step of the delay-binned matrix, seconds
};

// Cancels the share x of leaf a's own field by an eddy current on the conductor surface at
// height t (the leaf centre's height when omitted); its field spreads to the rest of the tree
// and the nodes it hides from the anchor are marked occluded.
void apply_eddy_current(Bin_Octree& tree, int64_t a, double x, double t);
void apply_eddy_current(Bin_Octree& tree, int64_t a, double x);
