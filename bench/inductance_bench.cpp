// Time of the inductance extraction of two parallel traces 1 inch long and 10 mil wide, 0.1
// inch apart in free space, as the window runs it (current bins, eddy-current map, each
// trace's job with its follow-ups, the partial self inductances) plus the partial mutual
// inductance of the two traces. Argument: pixels per inch.
//
// `InductanceRun` times the whole run; `InductanceStages` runs it once more stage by stage and
// reports each stage's wall time as a counter (seconds), so that a change can be judged by
// where the time goes. Run both sides of a change in turns on a busy machine.
//
// `WideTraceSelf` (width in mil, pixels per inch, feed: 1 at the middle of the ends, 0 at the
// corners of their first row) extracts one of two traces 0.5 inch long and 0.15 inch apart and
// reports its partial self inductance and its deviation in per cent from Grover's bar formula
// for a uniform current: the cases too slow for the unit tests (800 pixels per inch, up to 32
// pixels across).
//
// `InductancePeakMemory` (pixels per inch) runs the two traces' whole extraction as
// `InductanceRun` does, in a fresh process (this program started again for the one case), and
// reports that process's peak resident memory (`peak_MB`, from the kernel's count of the child,
// the largest resident set it had) with its time for the extraction (`run_s`) and its values.
//
// `SpiralPeakMemory` (pixels per inch) does the same for one large conductor, a 3-turn square
// spiral 30 mil wide (about 6 inches of copper: 64 500 pixels at 600 dpi, 131 700 at 850), run
// stage by stage, and reports each stage's peak resident memory and time besides the whole run's,
// with the partial self inductance against the straight filaments along the spiral's legs.
#include <benchmark/benchmark.h>

#include "inductance_bench_support.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "../tests/bin_test_world.h"
#include "../tests/first_solver_self.h"
#include "../tests/manhattan_traces.h"
#include "bin_builder.h"
#include "cube_overworld_inductance.h"
#include "inductance_eddy_map.h"
#include "inductance_followup.h"
#include "inductance_run.h"
#include "inductance_simulation.h"

namespace {

// Two traces 1 inch long and 10 mil wide, 0.1 inch apart, fed at the corners of their ends.
std::unique_ptr<Cube_Overworld> two_traces(int dpi) { return make_trace_pair(dpi, 10, 1.0, 0.1, false); }

struct Run_Values {
    double self = 0, mutual = 0;
};

// The window's run on the two traces, then their mutual inductance.
Run_Values run_two_traces(Cube_Overworld& cw) {
    Quiet q;
    const Inductance_Run_Outcome o = run_inductance_extraction(cw);
    return {o.results.empty() ? 0.0 : o.results[0].partial_self_inductance,
            partial_mutual_inductance(cw.solvers[0], cw.solvers[1])};
}

void BM_InductanceRun(benchmark::State& state) {
    const int dpi = static_cast<int>(state.range(0));
    Run_Values v;
    for (auto _ : state) {
        state.PauseTiming();
        auto cw = two_traces(dpi);
        state.ResumeTiming();
        v = run_two_traces(*cw);
    }
    state.counters["self_nH"] = v.self * 1e9;
    state.counters["mutual_nH"] = v.mutual * 1e9;
}

// The children's sides of `InductancePeakMemory` and `SpiralPeakMemory`: one run, its time and
// values on standard output.
constexpr const char* kPeakCase = "--inductance-peak-case";
constexpr const char* kSpiralCase = "--inductance-spiral-case";

int peak_case(int dpi) {
    std::unique_ptr<Cube_Overworld> cw;
    {
        Quiet q;
        cw = two_traces(dpi);
    }
    const auto t0 = std::chrono::steady_clock::now();
    const Run_Values v = run_two_traces(*cw);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::cout << std::flush;
    std::printf("\npeak case %.17g %.17g %.17g\n", seconds, v.self, v.mutual);
    return 0;
}

// A 3-turn square spiral 30 mil wide, outer side 0.64 inch, 55 mil from turn to turn, in free
// space: about 6 inches of copper, one connected path from its outer end to its inner end.
Manhattan_Trace spiral_trace(int dpi) {
    return square_spiral(3, static_cast<int>(std::lround(0.64 * dpi)), static_cast<int>(std::lround(0.055 * dpi)),
                         static_cast<int>(std::lround(0.03 * dpi)));
}

// The process's resident memory now and its peak since the last reset (MB), from the kernel.
std::pair<double, double> resident_mb() {
    std::ifstream in("/proc/self/status");
    double now = 0, peak = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0) now = std::atof(line.c_str() + 6) / 1024;
        if (line.rfind("VmHWM:", 0) == 0) peak = std::atof(line.c_str() + 6) / 1024;
    }
    return {now, peak};
}
// The kernel's peak count starts again from the present resident set.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The stages of the window's run on one electrode, in order, after the world is built.
constexpr const char* kStages[] = {"world", "bins", "eddy_map", "job", "free_matrix", "clear", "eddy", "final"};

// The child's side of `SpiralPeakMemory`: the window's run on the spiral stage by stage, each
// stage's peak resident memory, the memory held after it and its time ("stage <name> <peak MB>
// <after MB> <s>"), then the run's time, value and size.
int spiral_case(int dpi) {
    std::unique_ptr<Cube_Overworld> cw;
    {
        Quiet q;
        cw = make_manhattan_world(spiral_trace(dpi), dpi, dpi / 10);
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::ostringstream stages;
    double self = 0;
    size_t bins = 0;
    {
        Quiet q;
        auto lap = t0;
        size_t next = 0;
        auto stage = [&]() {
            const auto [now, peak] = resident_mb();
            const auto t = std::chrono::steady_clock::now();
            stages << "stage " << kStages[next++] << ' ' << peak << ' ' << now << ' '
                   << std::chrono::duration<double>(t - lap).count() << '\n';
            lap = t;
            reset_peak();
        };
        stage();  // from the start of the process to the world built
        cw->build_idir_bins({});
        stage();
        Eddy_Current_Map eddy_map;
        generate_eddy_current_map(eddy_map, *cw, {});
        stage();
        Inductance_Simulation& j = cw->solvers[0].inductance;
        j.electrode = cw->solvers[0].electrode_index + 2;
        j.world = cw.get();
        j.calculate_inductance(cw.get(), false);
        stage();
        bins = j.free_trees.size();
        Inductance_Final_Extraction extraction(&j, 1e-10);
        j.hand_free_trees_to_eddy(&extraction);
        stage();
        Inductance_Clear_Poses_Inside_Conductor(&j).run();
        stage();
        Inductance_Eddy_Current_Contributions(&j, &eddy_map).run();
        stage();
        extraction.run();
        stage();
        self = partial_self_inductance(j);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::cout << stages.str();
    std::printf("\npeak case %.17g %.17g %zu %zu\n", seconds, self, copper_pixels(*cw), bins);
    return 0;
}

// Runs this program again as `flag` `dpi` for one case in a fresh process: its standard output
// and the kernel's peak resident set of it (kB). False when it failed.
bool run_case(const char* flag, const std::string& dpi, std::string& text, double& peak_kb) {
    int out[2];
    if (pipe(out) != 0) return false;
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl("/proc/self/exe", "inductance_bench", flag, dpi.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        text.rfind("peak case ") == std::string::npos)
        return false;
    peak_kb = static_cast<double>(usage.ru_maxrss);
    return true;
}

// The spiral's whole extraction in a fresh process (pixels per inch): its peak resident memory
// (`peak_MB`) and per stage its peak (`<stage>_MB`), the partial self inductance against the
// straight filaments along its legs (tests/manhattan_traces.h), the copper pixels, the bins and
// the time (`run_s`, and per stage `<stage>_s`).
void BM_SpiralPeakMemory(benchmark::State& state) {
    const int dpi = static_cast<int>(state.range(0));
    double seconds = 0, self = 0, peak_kb = 0;
    size_t pixels = 0, bins = 0;
    std::string text;
    for (auto _ : state) {
        text.clear();
        if (!run_case(kSpiralCase, std::to_string(dpi), text, peak_kb) ||
            std::sscanf(text.c_str() + text.rfind("peak case "), "peak case %lg %lg %zu %zu", &seconds, &self, &pixels,
                        &bins) != 4) {
            state.SkipWithError("the measuring process failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    // The kernel's count of the child's peak starts again at each stage: the run's peak is the
    // largest of the stages'.
    std::istringstream lines(text);
    double peak_mb = 0;
    for (std::string line; std::getline(lines, line);) {
        char name[32];
        double peak = 0, after = 0, s = 0;
        if (std::sscanf(line.c_str(), "stage %31s %lg %lg %lg", name, &peak, &after, &s) != 4) continue;
        state.counters[std::string(name) + "_MB"] = peak;
        if (std::strcmp(name, "world") != 0) state.counters[std::string(name) + "_s"] = s;
        peak_mb = std::max(peak_mb, peak);
    }
    const double reference = manhattan_reference_self(spiral_trace(dpi), dpi, 1.4e-3 * 0.0254);
    state.counters["peak_MB"] = std::max(peak_mb, peak_kb / 1024);
    state.counters["run_s"] = seconds;
    state.counters["pixels"] = static_cast<double>(pixels);
    state.counters["bins"] = static_cast<double>(bins);
    state.counters["self_nH"] = self * 1e9;
    state.counters["reference_nH"] = reference * 1e9;
    state.counters["deviation_percent"] = (self / reference - 1) * 100;
}

void BM_InductancePeakMemory(benchmark::State& state) {
    const std::string dpi = std::to_string(state.range(0));
    double seconds = 0, self = 0, mutual = 0, peak_kb = 0;
    for (auto _ : state) {
        std::string text;
        if (!run_case(kPeakCase, dpi, text, peak_kb) ||
            std::sscanf(text.c_str() + text.rfind("peak case "), "peak case %lg %lg %lg", &seconds, &self, &mutual) != 3) {
            state.SkipWithError("the measuring process failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["peak_MB"] = peak_kb / 1024;
    state.counters["run_s"] = seconds;
    state.counters["self_nH"] = self * 1e9;
    state.counters["mutual_nH"] = mutual * 1e9;
}

void BM_InductanceStages(benchmark::State& state) {
    const int dpi = static_cast<int>(state.range(0));
    using clock = std::chrono::steady_clock;
    double bins = 0, map = 0, job = 0, clear = 0, eddy = 0, final = 0, self = 0, mutual = 0;
    for (auto _ : state) {
        auto cw = two_traces(dpi);
        Quiet q;
        auto t = clock::now();
        auto lap = [&](double& into) {
            const auto now = clock::now();
            into += std::chrono::duration<double>(now - t).count();
            t = now;
        };
        cw->build_idir_bins({});
        lap(bins);
        Eddy_Current_Map eddy_map;
        generate_eddy_current_map(eddy_map, *cw, {});
        lap(map);
        for (Floating_Random_Walk& s : cw->solvers) {
            Inductance_Simulation& j = s.inductance;
            j.electrode = s.electrode_index + 2;
            j.world = cw.get();
            j.run();
            lap(job);
            Inductance_Clear_Poses_Inside_Conductor(&j).run();
            lap(clear);
            Inductance_Eddy_Current_Contributions(&j, &eddy_map).run();
            lap(eddy);
            Inductance_Final_Extraction(&j, 1e-10).run();
            lap(final);
            benchmark::DoNotOptimize(partial_self_inductance(j));
            lap(self);
        }
        benchmark::DoNotOptimize(partial_mutual_inductance(cw->solvers[0], cw->solvers[1]));
        lap(mutual);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["bins_s"] = bins / n;
    state.counters["eddy_map_s"] = map / n;
    state.counters["job_s"] = job / n;
    state.counters["clear_s"] = clear / n;
    state.counters["eddy_s"] = eddy / n;
    state.counters["final_s"] = final / n;
    state.counters["self_s"] = self / n;
    state.counters["mutual_s"] = mutual / n;
}

void BM_WideTraceSelf(benchmark::State& state) {
    const int mil = static_cast<int>(state.range(0)), dpi = static_cast<int>(state.range(1));
    const bool centred = state.range(2) != 0;
    double self = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto cw = make_trace_pair(dpi, mil, 0.5, 0.15, centred);
        state.ResumeTiming();
        Quiet q;
        self = first_solver_self(*cw);
    }
    const double l = 0.5 * 0.0254, w = mil * 1e-3 * 0.0254, t = 1.4e-3 * 0.0254;
    const double grover = 2e-7 * l * (std::log(2 * l / (w + t)) + 0.5 + 0.2235 * (w + t) / l);
    state.counters["self_nH"] = self * 1e9;
    state.counters["vs_bar_percent"] = (self / grover - 1) * 100;
}

}  // namespace

BENCHMARK(BM_WideTraceSelf)->ArgsProduct({{10, 20, 40}, {800}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_InductanceRun)->Arg(100)->Arg(200)->Arg(400)->Arg(800)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_InductanceStages)->Arg(400)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_InductancePeakMemory)->Arg(100)->Arg(200)->Arg(400)->Arg(800)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_SpiralPeakMemory)->Arg(300)->Arg(600)->Arg(800)->Arg(850)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], kPeakCase) == 0) return peak_case(std::atoi(argv[2]));
    if (argc == 3 && std::strcmp(argv[1], kSpiralCase) == 0) return spiral_case(std::atoi(argv[2]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
