/*
 * Gives the electrodes flagged as floating a Gaussian surface before walks need one, by running
 * their solvers with walking switched off. Conductors still without a surface are first cleared
 * from the maps in one serial pass; the builds then run in parallel with each solver's own erasure
 * disabled. Once done is set, the remaining solvers are skipped.
 */
#include "floating_electrode_worker.h"

#include <omp.h>

#include <mutex>

#include "cube_overworld.h"
#include "debug_output.h"

void prepare_floating_solver(Floating_Random_Walk& s, bool keep_restamp) {
    const bool enabled = s.enabled, restamp = s.restamp;
    // With enabled off, run() builds a missing surface but makes no pilot or counted walks. It
    // still leaves the solver's done flag set.
    s.enabled = false;
    if (!keep_restamp) s.restamp = false;
    s.run();
    s.enabled = enabled;
    s.restamp = restamp;
}

Floating_Electrode_Worker::Floating_Electrode_Worker(Cube_Overworld* w, std::vector<std::pair<std::string, bool>> list)
    : world(w), electrodes(std::move(list)) {
    for (const auto& e : electrodes) floating_count += e.second ? 1 : 0;
}

int Floating_Electrode_Worker::run() {
    if (world == nullptr) {
        done = true;
        return -1;
    }
    const int64_t n = static_cast<int64_t>(electrodes.size());
    // Indexed by electrode, not by solver position. A map value v above 1 stands for electrode v -
    // 2, so pixels holding 5 are cleared when rebuild[3] is set.
    std::vector<bool> rebuild(static_cast<size_t>(n), false);
    auto& solvers = world->solvers;
    for (int64_t i = 0; i < n; ++i) {
        if (!electrodes[static_cast<size_t>(i)].second) continue;
        if (static_cast<size_t>(i) >= solvers.size() || solvers[static_cast<size_t>(i)].electrode_index < 0 ||
            solvers[static_cast<size_t>(i)].electrode_index >= n) {
            debug_out() << "Number out of range when generating gauss surface #1" << std::endl;
            continue;
        }
        const auto& s = solvers[static_cast<size_t>(i)];
        if (!s.is_probe_solver && !s.gauss.has_patches()) rebuild[static_cast<size_t>(s.electrode_index)] = true;
    }
    // The conductors to be rebuilt leave the maps first; their flood fills mark them again.
    for (auto& m : world->electrode_maps)
        if (m)
            for (int32_t& v : m->values)
                if (v > 1 && v - 2 < n && rebuild[static_cast<size_t>(v - 2)]) v = 0;
    std::mutex progress_lock;
    int32_t completed = 0;
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; ++i) {
        if (!electrodes[static_cast<size_t>(i)].second || done || static_cast<size_t>(i) >= solvers.size()) continue;
        prepare_floating_solver(solvers[static_cast<size_t>(i)]);
        std::lock_guard<std::mutex> g(progress_lock);
        progress = completed;
        ++completed;
    }
    done = true;
    return -1;
}
