// Time to an error target for a touch button, the way a user runs it: read the project file,
// build the world, walk until the button's self capacitance reaches the target relative error.
//
// Case: a 10 mm disc button (zero thickness) on 1.6 mm of permittivity 4.8, 40 x 40 mm, over a
// full ground plane; a round finger of 12.7 mm diameter and 50.8 mm length stands --gap mm above
// the button. Boundary-element references (35 um copper, finger 0.5 mm above the laminate, so
// 0.465 mm above the copper's top): C_self(button) 4.383 pF, C_button-finger 1.790 pF,
// C_button-ground 2.601 pF; without the finger C_self 2.980 pF. The default gap is the
// references' 0.465 mm, so that "dev %" compares like with like (at --gap 0.5 it reads about
// 2 % low against them: the finger is further away).
//
//   button_finger_bench [--dpi 127] [--sigma 1,0.5] [--threads 0,1] [--repeat 3]
//                       [--finger both|yes|no] [--gap 0.465] [--offset 1] [--grow K|geometry|chosen]
//                       [--starts weighted|area|both]
//
// --threads 0 means all cores. Every row is the median wall time of --repeat runs with
// independent random streams (offsets --offset, --offset + 1, ...), their mean walk count and
// the mean of their values with that mean's error (one run's error over the root of --repeat);
// --starts area draws the start points by area with uniform first directions (the sampling
// before weighted starts), both runs the two in turns, row by row; under a finger a line below
// the row gives the untouched self value and the change on touch as the result table reads them
// (the run stops on the worse of the untouched and the touched error); "load" is the part spent
// reading the project and building the world. The machine may be shared: the load average is
// printed with the table. --grow moves the button's Gaussian surface K pixels out on all sides
// ("geometry": half the gap to the next metal, layer or finger; "layers": the faces above and
// below to half the layers; "chosen", the default, as the
// solver chooses by pilot walks; 0 the standard surface); "grow" is the growth used.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "button_world.h"
#include "cube_overworld.h"
#include "persistence/root_archive.h"

namespace {

constexpr double mm = 1.0 / 25.4;

struct Result {
    double seconds = 0, load_seconds = 0, C = 0, sigma = 0, Cf = 0, Cg = 0;
    // Under a finger: the untouched self value and the change on touch as the result table reads
    // them (the direct value combined with the couplings' sum), each with its error.
    Self_Estimate untouched, change;
    uint64_t walks = 0;
    int32_t grow = 0;
    Start_Surface_Choice choice;
};

int32_t grow_request = gauss_dilation_chosen;  // --grow: 0 the standard surface; by default the solver chooses
bool grow_given = false;
bool weighted_starts = true;
bool slab_steps = true;  // --layers cube: cube steps in thin layers instead of flat boxes

// Reads the project, builds the world and walks the button to the target; timed whole.
Result timed_run(const std::string& project, double sigma_percent, uint64_t offset, bool finger) {
    Result r;
    const auto t0 = std::chrono::steady_clock::now();
    std::string error;
    std::unique_ptr<Cube_Overworld> cw = load_project_file(project, error);
    if (!cw) {
        std::fprintf(stderr, "%s: cannot read (%s)\n", project.c_str(), error.c_str());
        std::exit(1);
    }
    cw->cubes.clear();
    cw->rebuild_world(false);
    r.load_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (cw->solvers.size() != 2) {
        std::fprintf(stderr, "%zu electrodes, expected 2\n", cw->solvers.size());
        std::exit(1);
    }
    cw->limit_seconds_per_electrode = cw->limit_minutes_per_electrode = cw->limit_shared_over_electrodes = false;
    cw->max_simulation_iterations = 4000000000ull;
    cw->min_relative_error = sigma_percent;
    cw->min_error = 0.0;
    auto& button = cw->solvers[1];  // electrodes count from the bottom layer up
    button.enabled = true;
    button.done = false;
    button.stream_offset = offset;
    button.gauss_dilation = grow_request;
    button.weighted_starts = weighted_starts;
    button.slab_steps = slab_steps;
    button.run();
    r.grow = button.gauss.dilation;
    r.choice = button.surface_choice;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const int32_t own = button.own_entry();
    r.walks = button.walk_count;
    if (finger) {
        r.C = button.get_capacitance_touched(own, false);
        r.sigma = button.get_capacitance_touched_error(own, false);
        r.Cf = button.get_capacitance_touched(0, false);
        r.Cg = button.get_capacitance_touched(2, false);
        r.untouched = button.get_self_capacitance(Sum_Family::untouched, false);
        r.change = button.get_self_capacitance_change(false);
    } else {
        r.C = button.get_capacitance(own, false);
        r.sigma = button.get_capacitance_error(own, false);
        r.Cg = button.get_capacitance(2, false);
    }
    return r;
}

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, ',')) out.push_back(item);
    return out;
}

double load_average() {
    std::ifstream f("/proc/loadavg");
    double a = -1;
    f >> a;
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    double dpi = 127, gap = 0.465;  // 127 dpi: the 40 mm board is 200 whole pixels
    std::string sigmas = "1,0.5", threads = "0,1", fingers = "both", starts = "weighted";
    int repeat = 3;
    uint64_t offset = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--dpi") dpi = std::atof(v.c_str());
        else if (a == "--sigma") sigmas = v;
        else if (a == "--threads") threads = v;
        else if (a == "--repeat") repeat = std::max(1, std::atoi(v.c_str()));
        else if (a == "--finger") fingers = v;
        else if (a == "--gap") gap = std::atof(v.c_str());
        else if (a == "--offset") offset = std::strtoull(v.c_str(), nullptr, 10);
        else if (a == "--starts") starts = v;
        else if (a == "--layers") slab_steps = v != "cube";
        else if (a == "--grow") {
            grow_request = v == "geometry" ? gauss_dilation_from_geometry : v == "layers" ? gauss_dilation_to_layers : v == "toward" ? gauss_dilation_toward_metal : v == "chosen" ? gauss_dilation_chosen : std::atoi(v.c_str());
            grow_given = true;
        }
    }
    // The solver's own messages would bury the table. The stream's own buffer is put back before
    // main returns: the exit flushes std::cout after `quiet` is gone.
    std::ofstream quiet("/dev/null");
    std::streambuf* const shown = std::cout.rdbuf(quiet.rdbuf());
    const int all = omp_get_num_procs();
    std::printf("button %g dpi, finger %g mm above the board; %d cores; load average %.2f at start\n", dpi, gap, all,
                load_average());
    std::printf("%-9s %-8s %7s %7s %11s %9s %9s %8s %8s %8s %8s %8s\n", "finger", "starts", "threads", "sigma%", "walks",
                "C_self pF", "sigma pF", "dev %", "C_bf pF", "C_bg pF", "load s", "time s");
    std::vector<bool> start_kinds;
    if (starts != "weighted") start_kinds.push_back(false);
    if (starts != "area") start_kinds.push_back(true);
    std::vector<bool> cases;
    if (fingers != "no") cases.push_back(true);
    if (fingers != "yes") cases.push_back(false);
    const std::string dir = std::filesystem::temp_directory_path().string();
    for (bool finger : cases) {
        // The project is written once; every timed run reads it from the file.
        const std::string project = dir + "/button_finger_bench_" + std::to_string(::getpid()) + (finger ? "_f" : "_n") + ".kor";
        {
            Cube_Overworld cw(bench_cases::button_world(dpi, finger, gap));
            cw.run();
            std::string reason;
            if (!save_project_file(cw, project, reason)) {
                std::fprintf(stderr, "%s: %s\n", project.c_str(), reason.c_str());
                std::cout.rdbuf(shown);
                return 1;
            }
        }
        const double ref = finger ? 4.383e-12 : 2.980e-12;
        for (const auto& t : split(threads)) {
            const int n = std::atoi(t.c_str());
            omp_set_num_threads(n > 0 ? n : all);
            for (const auto& s : split(sigmas))
                for (const bool weighted : start_kinds) {
                    weighted_starts = weighted;
                    const double target = std::atof(s.c_str());
                    std::vector<Result> runs;
                    // The values are the mean over all streams, not those of the run of median
                    // time: which stream that is changes from one launch to the next.
                    Result mean;
                    double variance = 0.0, walks = 0.0, untouched_variance = 0.0, change_variance = 0.0;
                    for (int k = 0; k < repeat; ++k) {
                        runs.push_back(timed_run(project, target, offset + static_cast<uint64_t>(k), finger));
                        const Result& r = runs.back();
                        mean.C += r.C / repeat;
                        mean.Cf += r.Cf / repeat;
                        mean.Cg += r.Cg / repeat;
                        variance += r.sigma * r.sigma;
                        mean.untouched.value += r.untouched.value / repeat;
                        mean.change.value += r.change.value / repeat;
                        untouched_variance += r.untouched.error * r.untouched.error;
                        change_variance += r.change.error * r.change.error;
                        walks += static_cast<double>(r.walks) / repeat;
                    }
                    mean.sigma = std::sqrt(variance) / repeat;
                    std::vector<Result> by_time = runs;
                    std::sort(by_time.begin(), by_time.end(), [](const Result& a, const Result& b) { return a.seconds < b.seconds; });
                    const Result& m = by_time[by_time.size() / 2];
                    std::printf("%-9s %-8s %7d %7g %11.0f %9.4f %9.4f %8.2f %8.4f %8.4f %8.3f %8.3f\n",
                                finger ? "yes" : "no", weighted ? "weighted" : "area", n > 0 ? n : all, target, walks,
                                mean.C * 1e12, mean.sigma * 1e12, (mean.C / ref - 1) * 100, mean.Cf * 1e12,
                                mean.Cg * 1e12, m.load_seconds, m.seconds);
                    if (finger)
                        std::printf("    untouched C_self %.4f +- %.4f pF, change on touch %.4f +- %.4f pF (mean of the "
                                    "streams)\n",
                                    mean.untouched.value * 1e12, std::sqrt(untouched_variance) / repeat * 1e12,
                                    mean.change.value * 1e12, std::sqrt(change_variance) / repeat * 1e12);
                    if (grow_given)
                        for (int k = 0; k < repeat; ++k) {
                            const Result& r = runs[static_cast<size_t>(k)];
                            std::printf("    stream %llu: grow %d px%s; pilot: %llu walks, cost of an error standard %.4g, "
                                        "grown %.4g, to the layers %.4g, toward the metal %.4g\n",
                                        static_cast<unsigned long long>(offset + static_cast<uint64_t>(k)), r.grow,
                                        r.choice.toward_metal ? " (toward the metal)" : r.choice.to_layers ? " (to the layers)" : "",
                                        static_cast<unsigned long long>(r.choice.pilot_walks), r.choice.standard_cost,
                                        r.choice.grown_cost, r.choice.layers_cost, r.choice.toward_cost);
                        }
                    std::fflush(stdout);
                }
        }
        std::filesystem::remove(project);
    }
    std::printf("load average %.2f at end; references C_self 4.383 pF (finger), 2.980 pF (none), C_bf 1.790, "
                "C_bg 2.601 pF\n", load_average());
    std::cout.rdbuf(shown);
    return 0;
}
