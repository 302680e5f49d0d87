// A board of round 6 mm buttons on a 10 mm grid (1.6 mm FR4 over a ground plane, 1 mm overlay of
// permittivity 3, 200 dpi), every button simulated in turn to a relative error target on the
// given number of threads: the time the board takes, the walks made, and each button's self
// capacitance with its reported error. With a reference file (written by an earlier run, of this
// or another build) it also prints how far each value lies from the reference, in combined
// errors, and the ratio of the two times.
//
//   board_to_target_bench [buttons=72] [threads=8] [target percent=1] [out.csv] [reference.csv]
//                         [starts=weighted|area] [air=jump|walked] [layers=box|cube] [choice=shared|own]
//                         [setup=ahead|serial]
//
// starts=area draws the start points by area with uniform first directions (the sampling before
// weighted starts); air=walked crosses the air above and below the board in cube steps instead of
// the jump onto its planes (walk_air_jump.h); layers=cube takes cube steps in the
// overlay and the laminate instead of flat box steps (walk_slab_step.h); choice=own has every button pilot its start
// surfaces on its own instead of taking what the pilots of buttons alike it showed; setup=serial has every button build
// its start surfaces when its run begins, where by default one thread builds them during the last walks of the button
// before it. Each button's line gives the start
// surface its run chose, the pilot's costs of an error and how many buttons' pilots they pool. The CPU time of the whole process is printed beside the wall time.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "button_world.h"
#include "cube_overworld.h"
#include "world.h"

namespace {

constexpr double dpi = 200;

struct Row {
    std::string name;
    double value = 0, error = 0;
    uint64_t walks = 0;
};

std::vector<Row> read_rows(const std::string& path, double& seconds) {
    std::vector<Row> rows;
    std::ifstream in(path);
    std::string line;
    seconds = 0;
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        std::string name;
        std::getline(ss, name, ',');
        if (name == "total seconds") {
            ss >> seconds;
            continue;
        }
        Row r;
        r.name = name;
        char comma;
        ss >> r.value >> comma >> r.error >> comma >> r.walks;
        rows.push_back(r);
    }
    return rows;
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 72;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
    const double target = argc > 3 ? std::atof(argv[3]) : 1.0;
    const std::string out_path = argc > 4 ? argv[4] : "";
    const std::string reference = argc > 5 ? argv[5] : "";
    const bool weighted_starts = !(argc > 6 && std::string(argv[6]) == "area");
    // "walked": the air above and below the board in cube steps, as before the jump (air_jump).
    const bool air_jump = !(argc > 7 && std::string(argv[7]) == "walked");
    const bool slab_steps = !(argc > 8 && std::string(argv[8]) == "cube");
    const bool shared_choice = !(argc > 9 && std::string(argv[9]) == "own");
    // "serial": each button builds its start surfaces when its run begins, as before.
    const bool ahead = !(argc > 10 && std::string(argv[10]) == "serial");

    Cube_Overworld cw(bench_cases::button_board_world(n, dpi));
    cw.run();
    omp_set_num_threads(threads);
    cw.limit_seconds_per_electrode = cw.limit_minutes_per_electrode = cw.limit_shared_over_electrodes = false;
    cw.max_simulation_iterations = 1000000000;
    cw.min_error = 0;
    cw.min_relative_error = target;
    // The ground plane (the largest surface) is not simulated.
    size_t ground = 0;
    for (size_t i = 0; i < cw.solvers.size(); ++i)
        if (cw.solvers[i].gauss.get_area() > cw.solvers[ground].gauss.get_area()) ground = i;
    std::vector<Row> rows;
    uint64_t walks = 0;
    double stop_error = 0;
    // The runs' own timers (Run_Timing), summed over the buttons.
    double run_s = 0, region_s = 0, busy_s = 0, thread_region_s = 0;
    int regions = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const std::clock_t c0 = std::clock();
    auto simulated = [&](size_t i) { return i != ground && cw.solvers[i].gauss.get_area() > 0; };
    for (size_t i = 0; i < cw.solvers.size(); ++i) {
        auto& s = cw.solvers[i];
        if (!simulated(i)) continue;
        // The next button's start surfaces are built while this one takes its last walks.
        size_t next = i + 1;
        while (next < cw.solvers.size() && !simulated(next)) ++next;
        s.next_in_run = ahead && next < cw.solvers.size() ? static_cast<int32_t>(next) : -1;
        s.weighted_starts = weighted_starts;
        s.air_jump = air_jump;
        s.slab_steps = slab_steps;
        s.share_surface_choice = shared_choice;
        s.enabled = true;
        s.done = false;
        s.run();
        walks += s.walk_count;
        const Start_Surface_Choice& ch = s.surface_choice;
        std::printf("%s: %llu walks on the surface grown by %d px%s; pilot %llu walks, cost of an error standard %.4g, "
                    "grown %.4g, to the layers %.4g, toward the metal %.4g (%s, pilots of %d buttons)\n",
                    s.name.c_str(), static_cast<unsigned long long>(s.walk_count), s.gauss.dilation,
                    s.gauss.toward_metal ? " toward the metal" : s.gauss.to_layers ? " to the layers" : "",
                    static_cast<unsigned long long>(ch.pilot_walks), ch.standard_cost, ch.grown_cost, ch.layers_cost,
                    ch.toward_cost, ch.shared ? "shared" : "own", ch.pooled);
        stop_error += s.error_estimate;
        const Run_Timing& t = s.run_timing;
        run_s += t.run_ns * 1e-9;
        region_s += t.region_ns * 1e-9;
        busy_s += static_cast<int64_t>(t.busy_ns) * 1e-9;
        thread_region_s += t.region_ns * 1e-9 * t.threads;
        regions += t.regions;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu_seconds = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
    // The direct value and its error: the same estimator in every build.
    for (size_t i = 0; i < cw.solvers.size(); ++i) {
        const auto& s = cw.solvers[i];
        if (i == ground || s.gauss.get_area() <= 0) continue;
        const int32_t own = s.electrode_index + 2;
        rows.push_back({s.name, s.get_capacitance(own, false), s.get_capacitance_error(own, false), s.walk_count});
    }
    std::printf("mean error at the stop as the run saw it: %.3f %%\n", stop_error / static_cast<double>(rows.size()));
    std::printf("%d buttons, %d threads, target %.2f %%, %s starts: %.3f s (CPU %.3f s), %llu walks (%.0f per "
                "electrode, %.3g walks/s)\n",
                n, threads, target, weighted_starts ? "weighted" : "area", seconds, cpu_seconds,
                static_cast<unsigned long long>(walks), static_cast<double>(walks) / static_cast<double>(rows.size()),
                static_cast<double>(walks) / seconds);
    // Serial: each run's time outside its parallel regions (surface builds, cost probes, folds);
    // between the runs: the bench's own loop; idle: threads of a region not in its work (waiting for
    // the region's start or its last thread).
    std::printf("runs' own timers: serial %.3f s (%.1f %% of the wall), between the runs %.3f s, %d parallel regions "
                "%.3f s, threads busy in them %.3f s of %.3f s (%.1f %%); cores busy (CPU / wall) %.2f\n",
                run_s - region_s, 100 * (run_s - region_s) / seconds, seconds - run_s, regions, region_s, busy_s,
                thread_region_s, thread_region_s > 0 ? 100 * busy_s / thread_region_s : 0.0, cpu_seconds / seconds);
    if (!out_path.empty()) {
        std::ofstream out(out_path);
        out.precision(10);
        out << "total seconds," << seconds << "\n";
        for (const Row& r : rows) out << r.name << "," << r.value << "," << r.error << "," << r.walks << "\n";
    }
    if (!reference.empty()) {
        double ref_seconds = 0;
        const std::vector<Row> ref = read_rows(reference, ref_seconds);
        double worst = 0, sum2 = 0;
        size_t compared = 0;
        for (const Row& r : rows)
            for (const Row& q : ref)
                if (q.name == r.name) {
                    const double z = (r.value - q.value) / std::hypot(r.error, q.error);
                    worst = std::max(worst, std::abs(z));
                    sum2 += z * z;
                    ++compared;
                }
        std::printf("against %s: %zu values, chi2 %.1f on %zu, largest deviation %.2f combined errors; time %.3f s "
                    "against %.3f s (ratio %.3f)\n",
                    reference.c_str(), compared, sum2, compared, worst, seconds, ref_seconds, seconds / ref_seconds);
    }
    return 0;
}
