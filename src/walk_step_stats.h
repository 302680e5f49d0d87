// A counting build of the walk's short step loop (cmake -DKORVEL_STEP_STATS=ON): where the steps
// go, by region, by the step's size against the region's thickness, and how many of them a flat
// box would fit (walk_slab_step.h); printed at exit. One walker thread only (plain counters). The
// normal build compiles the counting macros to nothing.
#pragma once

#if defined(KORVEL_STEP_STATS)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <tuple>

#include "cube_overworld.h"

struct Step_Stats {
    struct Row { uint64_t steps = 0, z_nearest = 0, slab_fits = 0, bins[6] = {}; double eps = 0, z0 = 0, z1 = 0; };
    std::map<const void*, Row> rows;
    uint64_t crossings = 0, general_passes = 0, slab_steps = 0, loop_entries = 0, loop_captures = 0;
    // Crossings the short loop took itself, and those it handed back to walk_once (the region
    // beyond not listed, or the finger near).
    uint64_t loop_crossings = 0, crossings_handed_back = 0;
    ~Step_Stats() {
        uint64_t all = 0;
        for (auto& [k, r] : rows) all += r.steps;
        std::fprintf(stderr, "STEPSTATS short-loop steps %llu, slab steps %llu, wall crossings %llu, short-loop entries %llu, captures there %llu, crossings there %llu, handed back %llu\n",
                     (unsigned long long)all, (unsigned long long)slab_steps, (unsigned long long)crossings,
                     (unsigned long long)loop_entries, (unsigned long long)loop_captures,
                     (unsigned long long)loop_crossings, (unsigned long long)crossings_handed_back);
        std::map<std::tuple<double, double, double>, Row> agg;
        for (auto& [k, r] : rows) {
            Row& a = agg[{r.eps, r.z0, r.z1}];
            a.eps = r.eps; a.z0 = r.z0; a.z1 = r.z1; a.steps += r.steps; a.z_nearest += r.z_nearest; a.slab_fits += r.slab_fits;
            for (int i = 0; i < 6; ++i) a.bins[i] += r.bins[i];
        }
        for (auto& [k, a] : agg)
            if (a.steps * 200 > all)
                std::fprintf(stderr, "STEPSTATS eps %.2f z %.4f..%.4f steps %.3f znear %.3f slabfits %.3f L/h <.01 %.3f <.03 %.3f <.1 %.3f <.3 %.3f <1 %.3f\n",
                             a.eps, a.z0, a.z1, double(a.steps) / all, double(a.z_nearest) / a.steps, double(a.slab_fits) / a.steps,
                             double(a.bins[0]) / a.steps, double(a.bins[1]) / a.steps, double(a.bins[2]) / a.steps,
                             double(a.bins[3]) / a.steps, double(a.bins[4]) / a.steps);
    }
};
inline Step_Stats step_stats;
inline void count_step(const Overworld_Cube& R, const double (&wd)[6], double L) {
    auto& r = step_stats.rows[&R];
    r.eps = R.permittivity; r.z0 = R.box_min.z; r.z1 = R.box_max.z;
    ++r.steps;
    const double dz = std::min(wd[2], wd[5]), lat = std::min({wd[0], wd[1], wd[3], wd[4]});
    r.z_nearest += dz <= lat;
    r.slab_fits += 3 * dz < lat;
    const double q = L / (R.box_max.z - R.box_min.z);
    ++r.bins[q < 0.01 ? 0 : q < 0.03 ? 1 : q < 0.1 ? 2 : q < 0.3 ? 3 : 4];
}
#define KORVEL_COUNT_STEP(R, wd, L) count_step(R, wd, L)
#define KORVEL_COUNT(x) ++step_stats.x
#else
#define KORVEL_COUNT_STEP(R, wd, L) ((void)0)
#define KORVEL_COUNT(x) ((void)0)
#endif
