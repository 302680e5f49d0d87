// The inductance extraction of a world as the user starts it: once per world the electrodes'
// current-direction bins are built, then each enabled, inductance-enabled electrode's
// inductance job runs with its follow-ups (clearing the field inside the conductor, eddy
// currents, final extraction of the matrices), in solver order. A cancel between stages, or a
// fault, puts the world back as it was: no bins and no inductances of a partial run remain.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Cube_Overworld;
class Floating_Random_Walk;
class Inductance_Simulation;

// The item of an electrode's menus (in the view and in the electrode list) that places its IO
// ports; the run's notes name it.
inline constexpr const char* io_endpoints_menu_label = "Choose IO endpoints for electrode";

struct Inductance_Run_Result {
    int32_t electrode_index = 0;
    std::string name;
    double partial_self_inductance = 0.0;  // henries; not a number when not converged
    bool converged = true;  // false: the current's solve did not converge and there is no value
};

enum class Inductance_Run_Status { completed, cancelled, failed, not_enabled };

struct Inductance_Run_Outcome {
    Inductance_Run_Status status = Inductance_Run_Status::completed;
    std::string message;  // why a run failed or did nothing
    std::vector<Inductance_Run_Result> results;
    // Per electrode that asked for its inductance but got none, why and what to do.
    std::vector<std::string> notes;
};

// How far a run has come, for a reader on another thread (a progress dialog's timer) while the
// run works. The stages are weighed by their usual share of the run's time; within the stage in
// progress the share follows the counter that the stage's workers advance as they finish
// elements, trees or rows of pairs (atomic counters, no lock in their loops). The lock here is
// taken only when a stage begins or ends and when the reader asks.
class Inductance_Run_Progress {
public:
    // Share of the whole run done, 0 to 1.
    double fraction() const;
    // The stage in progress; empty before the first and after the last.
    std::string stage() const;

    // The run's side. A run starts with nothing done and `total`, the weight of the whole run;
    // `plan` sets the total again once the run knows better (the stages done keep their weight).
    void start(double total);
    void plan(double total);
    // A stage of the given weight begins; `counter` (may be null) goes from 0 to `count` during
    // it and must outlive the stage.
    void begin(const std::string& stage, double weight, const std::atomic<int32_t>* counter, double count);
    // The stage in progress is done: its whole weight counts.
    void end();

private:
    mutable std::mutex mutex_;
    std::string stage_;
    double total_ = 1.0, done_ = 0.0, weight_ = 0.0, count_ = 0.0;
    const std::atomic<int32_t>* counter_ = nullptr;
};

struct Inductance_Run_Hooks {
    // Stage text ("Building current bins", "Inductance of <name>", ...), value and maximum.
    std::function<void(const std::string& stage, int value, int maximum)> progress;
    // Asked between the builder's electrodes and between jobs; true stops the run.
    std::function<bool()> cancelled;
    // Followed by the run while it works, when given.
    Inductance_Run_Progress* live = nullptr;
    // The jobs' field trees with their follow-ups as well: the bin matrices (free, eddy and
    // delay-binned), the per-bin corrections and the eddy-current map behind them, kept in the
    // jobs' caches. They take most of a run's time and memory and give nothing the results show
    // (each partial inductance is the sum over the current's pixel cells), so a run leaves them
    // out unless asked.
    bool field_trees = false;
};

// What a completed run changed in the world, so that the run can still be discarded: a Cancel
// the run saw only after its last stage must leave no bins and no inductances either.
class Inductance_Run_Undo {
public:
    Inductance_Run_Undo();
    ~Inductance_Run_Undo();
    Inductance_Run_Undo(const Inductance_Run_Undo&) = delete;
    Inductance_Run_Undo& operator=(const Inductance_Run_Undo&) = delete;
    // True when a completed run handed over what it changed.
    bool holds_run() const { return snapshot != nullptr; }
    // Puts the world back as it was before the run; once, and only with a run handed over.
    void restore(Cube_Overworld& world);

    struct Snapshot;
    std::unique_ptr<Snapshot> snapshot;
};

// Runs the extraction on a world whose applied stack-up has its inductance flag set.
// `delay_step` (seconds) is the step of the delay-binned matrix of the final extraction. With
// `undo`, a completed run leaves there what it needs to be discarded later.
Inductance_Run_Outcome run_inductance_extraction(Cube_Overworld& world, const Inductance_Run_Hooks& hooks = {},
                                                 double delay_step = 1e-10, Inductance_Run_Undo* undo = nullptr);

// The electrode's partial self inductance (henries) for a current uniform over the cross-section
// of its pixels (low frequency): the sum over the pairs of its pixel cells when the job has
// computed it, else the sum of its free-space inductance matrix over its bins with the job's
// self and neighbour corrections. Not a number when the job's current did not converge.
double partial_self_inductance(Inductance_Simulation& job);

// The partial mutual inductance between the currents of two electrodes whose jobs have run
// (henries), for currents uniform over the cross-section of their pixels as the partial self
// inductance takes them: the sum over the pairs of one pixel cell of each. 0 when either job
// has not run since it was loaded; not a number when either current did not converge.
double partial_mutual_inductance(const Floating_Random_Walk& a, const Floating_Random_Walk& b);
