// Time to the first walk of a script run. Writes the touch button with a finger (a 10 mm disc on
// 1.6 mm FR4 over ground, the finger 0.5 mm above it) at 508 pixels per inch as a project, then
// runs the real korvel program on it and reports wall-clock medians of
//   - an empty script: the program's start-up;
//   - "load <project>": start-up plus loading;
//   - "load <project>" + "start_simulation": the moment the first electrode's walks are
//     announced ("Extracting capacitance for ..."), and the whole run to the project's 1 %
//     stop target.
//
//   first_walk_bench <korvel binary> [runs=7] [folder]
//
// With a folder the project and the scripts are written there and kept (to profile a run).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "button_world.h"
#include "cube_overworld.h"
#include "persistence/root_archive.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Run_Times {
    double marker = -1;  // seconds to the first output line holding the marker; -1: never seen
    double total = 0;    // seconds to the program's exit
    double cpu = 0;      // user plus system seconds of the program, all threads
    int status = -1;
};

// Runs korvel on the script with its output on a pipe, timing the first line that holds
// `marker` (when given) and the exit.
Run_Times run_korvel(const std::string& korvel, const std::string& script, const std::string& marker) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        const int quiet = ::open("/dev/null", O_WRONLY);
        if (quiet >= 0) dup2(quiet, 2);
        close(fds[0]);
        close(fds[1]);
        execl(korvel.c_str(), korvel.c_str(), script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    Run_Times t;
    std::string pending;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
        if (t.marker >= 0 || marker.empty()) continue;
        pending.append(buffer, static_cast<size_t>(n));
        if (pending.find(marker) != std::string::npos)
            t.marker = std::chrono::duration<double>(Clock::now() - start).count();
        else if (pending.size() > marker.size()) pending.erase(0, pending.size() - marker.size());
    }
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    t.total = std::chrono::duration<double>(Clock::now() - start).count();
    t.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    t.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return t;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: first_walk_bench <korvel binary> [runs] [folder]" << std::endl;
        return 2;
    }
    const std::string korvel = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;

    Cube_Overworld button(bench_cases::button_world(508, true, 0.5));
    button.run();
    for (Floating_Random_Walk& s : button.solvers) s.enabled = false;
    if (button.solvers.empty()) {
        std::cerr << "The touch button has no electrodes" << std::endl;
        return 1;
    }
    // The disc (the smaller electrode) is simulated; the ground plane takes no walks of its own.
    size_t disc = 0;
    for (size_t k = 0; k < button.solvers.size(); ++k)
        if (button.solvers[k].gauss.pixel_count < button.solvers[disc].gauss.pixel_count) disc = k;
    button.solvers[disc].enabled = true;

    const bool keep = argc > 3;
    const std::filesystem::path folder =
        keep ? std::filesystem::path(argv[3])
             : std::filesystem::temp_directory_path() / ("korvel-first-walk-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string project = (folder / "button.korx").string();
    std::string reason;
    if (!save_project_file(button, project, reason)) {
        std::cerr << "Could not write " << project << ": " << reason << std::endl;
        return 1;
    }
    const std::string empty = (folder / "empty.txt").string(), load = (folder / "load.txt").string(),
                      simulate = (folder / "simulate.txt").string();
    std::ofstream(empty) << "";
    std::ofstream(load) << "load " << project << "\n";
    std::ofstream(simulate) << "load " << project << "\nstart_simulation\n";

    std::vector<double> start_up, loaded, first_walk, whole, start_up_cpu, loaded_cpu;
    int failures = 0;
    for (int r = 0; r < runs; ++r) {
        const Run_Times a = run_korvel(korvel, empty, "");
        const Run_Times b = run_korvel(korvel, load, "");
        const Run_Times c = run_korvel(korvel, simulate, "Extracting capacitance for");
        failures += (a.status != 0) + (b.status != 0) + (c.status != 0) + (c.marker < 0);
        start_up.push_back(a.total);
        loaded.push_back(b.total);
        start_up_cpu.push_back(a.cpu);
        loaded_cpu.push_back(b.cpu);
        first_walk.push_back(c.marker);
        whole.push_back(c.total);
    }
    if (!keep) std::filesystem::remove_all(folder);
    // On a busy machine the wall clock waits for cores; the processor time does not.
    std::printf("touch button at 508 ppi, %d runs each (medians)\n", runs);
    std::printf("start-up (empty script):            %.3f s wall, %.3f s processor\n", median(start_up),
                median(start_up_cpu));
    std::printf("start-up + load:                    %.3f s wall, %.3f s processor\n", median(loaded),
                median(loaded_cpu));
    std::printf("start-up + load to the first walk:  %.3f s\n", median(first_walk));
    std::printf("whole script to the 1 %% target:     %.3f s\n", median(whole));
    if (failures > 0) std::printf("%d runs failed or never announced a walk\n", failures);
    return failures > 0 ? 1 : 0;
}
