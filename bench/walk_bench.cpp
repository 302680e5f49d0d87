// Walk throughput of the capacitance solver: walks per second, steps per walk and the
// speed-up from one thread to all cores, for a set of typical geometries. The walks start as
// a run's walks do once its start plan is known (a plan learnt from a short run of each scene);
// --starts=area starts them by area with uniform first directions (the sampling before),
// --starts=cosine by area with the weighted first directions (no plan). --air=walked crosses the
// open air above and below the board in cube steps instead of the jump onto its planes (the walks,
// and their fingerprints, of the builds before the jump); --layers=cube takes cube steps in thin
// layers instead of flat box steps (walk_slab_step.h).
#include <benchmark/benchmark.h>
#include <omp.h>
#include <time.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "button_world.h"
#include "cube_overworld.h"
#include "walk_random.h"

namespace {

Layer layer(int32_t type, double eps, int32_t w, int32_t h, double t, std::vector<uint8_t> px = {}) {
    if (px.empty()) px.assign(static_cast<size_t>(w) * h, 0);
    return Layer(type, eps, w, h, t, px, "bench-layer", false, DXF_settings(), Drill_settings());
}

template <class F>
std::vector<uint8_t> raster(int32_t w, int32_t h, double dpi, F metal) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h, 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) px[x + static_cast<size_t>(w) * y] = metal((x + 0.5) / dpi, (y + 0.5) / dpi);
    return px;
}

World plate_in_air() {
    World w(0.0, 1.0, 0.0, 1.0, 100, false);
    w.layers.push_back(layer(0, 1.0, 100, 100, 0.1));
    w.layers.push_back(layer(1, 1.0, 100, 100, 0.0, std::vector<uint8_t>(100 * 100, 1)));
    w.layers.push_back(layer(0, 1.0, 100, 100, 0.1));
    return w;
}

// Four copper layers (buttons on top, a trace layer, a hatched ground, a bottom trace layer)
// with thin dielectrics and an overlay, 2 in x 1.5 in at 300 pixels per inch.
World four_layer_board() {
    const double dpi = 300;
    const int32_t W = 600, H = 450;
    World w(0.0, 2.0, 0.0, 1.5, dpi, false);
    auto buttons = raster(W, H, dpi, [](double x, double y) {
        for (double cx : {0.4, 1.0, 1.6})
            for (double cy : {0.45, 1.05})
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < 0.18 * 0.18) return true;
        return false;
    });
    auto traces = raster(W, H, dpi, [](double x, double y) {
        for (double cy : {0.3, 0.6, 0.9, 1.2})
            if (std::abs(y - cy) < 0.01 && x > 0.1 && x < 1.9) return true;
        return false;
    });
    auto hatch = raster(W, H, dpi, [](double x, double y) {
        return std::fmod(x + y, 0.1) < 0.02 || std::fmod(x - y + 10, 0.1) < 0.02;
    });
    w.layers.push_back(layer(1, 1.0, W, H, 0.0, traces));
    w.layers.push_back(layer(0, 4.3, W, H, 0.008));
    w.layers.push_back(layer(1, 1.0, W, H, 0.0, hatch));
    w.layers.push_back(layer(0, 4.3, W, H, 0.04));
    w.layers.push_back(layer(1, 1.0, W, H, 0.0, traces));
    w.layers.push_back(layer(0, 4.3, W, H, 0.008));
    w.layers.push_back(layer(1, 1.0, W, H, 0.0, buttons));
    w.layers.push_back(layer(0, 3.0, W, H, 0.06));
    return w;
}

World with_finger(World w) {
    w.finger_probe.enabled = true;
    w.finger_probe.positions = {V3d(1.0, 0.45, 0.0)};
    w.finger_probe.diameter_bottom = w.finger_probe.diameter_top = 0.35f;
    return w;
}

World with_area_probe(World w) {
    w.area_probe.enabled = true;
    w.area_probe.position = V3d(1.0, 0.75, 0.0);
    w.area_probe.samples_x = w.area_probe.samples_y = 21;
    w.area_probe.size_x = w.area_probe.size_y = 1.2f;
    w.area_probe.diameter_bottom = w.area_probe.diameter_top = 0.3f;
    return w;
}

// A dielectric box (a 3D-printed cover) over the board, written as an STL file and loaded.
World with_stl_model(World w) {
    const std::string path = "/tmp/korvel_walk_bench_cover.stl";
    {
        std::ofstream f(path);
        const double x0 = 0.2, x1 = 1.8, y0 = 0.2, y1 = 1.3, z0 = 0.12, z1 = 0.2;
        const double v[8][3] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                                {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
        const int t[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                              {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
        f << "solid cover\n";
        for (const auto& tri : t) {
            f << " facet normal 0 0 0\n  outer loop\n";
            for (int k : tri) f << "   vertex " << v[k][0] << " " << v[k][1] << " " << v[k][2] << "\n";
            f << "  endloop\n endfacet\n";
        }
        f << "endsolid cover\n";
    }
    World_Model m;
    m.units_inches = true;
    if (m.load_model_file(path, false, false, false, false, false, 0.1, 0.5, "Z")) {
        m.run();
        m.is_dielectric = true;
        m.permittivity = 3.0;
        w.world_models.push_back(m);
        w.use_3D_models = true;
    }
    return w;
}

struct Scene {
    std::unique_ptr<Cube_Overworld> world;
    double steps_per_walk = 0.0;
    // The electrode simulated: the first button of the top layer, the plate, or the button.
    Floating_Random_Walk& solver() const {
        return world->solvers.back().is_model_electrode ? world->solvers.front() : world->solvers.back();
    }
};

bool weighted_starts = true;  // --starts=
bool start_plan = true;
bool air_jump = true;  // --air=walked: the open air above and below the board in cube steps
bool slab_steps = true;  // --layers=cube: cube steps in thin layers instead of flat boxes

// The context a walker thread builds for its walks.
Walk_Context make_context(Cube_Overworld& cw, const Floating_Random_Walk& s, Walk_Diagnostics& d) {
    Walk_Context ctx = capacitance_test::walk_context(cw);
    // As a walker thread runs them: the two walks of a pair one after the other.
    ctx.pairs_in_order = true;
    if (!air_jump) ctx.air_floor = INFINITY, ctx.air_ceiling = -INFINITY;
    ctx.slab_steps = slab_steps;
    ctx.start_plan_owner = &s;
    if (start_plan) ctx.start_plan = s.current_start_plan();
    ctx.models = cw.stackup.use_3D_models && !cw.stackup.world_models.empty();
    ctx.area_probe = cw.stackup.area_probe.enabled;
    ctx.position_slots = ctx.area_probe ? s.position_sums.size() : 0;
    ctx.diagnostics = &d;
    prepare_finger_gap(ctx, s.finger_probe);
    return ctx;
}

// Walks first .. first + n - 1 on this thread, as a walker thread starts them (without the
// result sums); adds their steps and folds them into the fingerprint (end, steps, first step,
// the random state left, the probe marks).
void run_walks(const Walk_Context& ctx, const Floating_Random_Walk& s, uint64_t first, uint64_t n, uint64_t& steps,
               uint64_t& fingerprint, uint64_t* touched = nullptr) {
    Walk_State st;
    for (uint64_t k = first; k < first + n; ++k) {
        st = Walk_State();
        st.touched_positions.assign(ctx.position_slots, false);
        Walk_Random_State rng;
        seed_walk_state(rng, k & ~uint64_t{1}, s.electrode_index, 0);
        s.walk_once(st, rng, ctx, false, true, -1.0, k, static_cast<int64_t>(k) + 1);
        steps += st.steps;
        if (touched) *touched += st.touched != 0 || !st.no_position_touched;
        uint64_t positions = 0;
        for (size_t i = 0; i < st.touched_positions.size(); ++i)
            if (st.touched_positions[i]) positions = (positions ^ i) * 0x100000001B3ull;
        for (uint64_t word : {static_cast<uint64_t>(st.end_code), st.steps, std::bit_cast<uint64_t>(st.first_projection),
                              rng.s0, rng.s1, uint64_t{st.touched}, uint64_t{st.no_position_touched}, positions})
            fingerprint = (fingerprint ^ word) * 0x100000001B3ull;
    }
}

// Average walk length from a fixed set of walks on one thread. Also prints a fingerprint of
// those walks (see run_walks): a change meant to keep every walk the same must keep it.
double measure_steps(const std::string& name, Cube_Overworld& cw, Floating_Random_Walk& s) {
    Walk_Diagnostics d;
    const Walk_Context ctx = make_context(cw, s, d);
    uint64_t steps = 0, fingerprint = 0xCBF29CE484222325ull, touched = 0;
    const uint64_t n = 2000;
    run_walks(ctx, s, 0, n, steps, fingerprint, &touched);
    std::fprintf(stderr, "%s: %llu walks on one thread, %.4f steps per walk, %llu touched a probe, fingerprint %016llx\n",
                 name.c_str(), static_cast<unsigned long long>(n), static_cast<double>(steps) / n,
                 static_cast<unsigned long long>(touched), static_cast<unsigned long long>(fingerprint));
    return static_cast<double>(steps) / n;
}

Scene& scene(const std::string& name) {
    static std::map<std::string, Scene> scenes;
    static std::mutex lock;
    std::lock_guard<std::mutex> g(lock);
    auto it = scenes.find(name);
    if (it != scenes.end()) return it->second;
    World w;
    if (name == "plate_in_air") w = plate_in_air();
    else if (name == "four_layer") w = four_layer_board();
    else if (name == "four_layer_finger") w = with_finger(four_layer_board());
    else if (name == "four_layer_area_probe") w = with_area_probe(four_layer_board());
    // The touch button of button_finger_bench at its 127 dpi, with and without the finger.
    else if (name == "button") w = bench_cases::button_world(127, false, 0.5);
    else if (name == "button_finger") w = bench_cases::button_world(127, true, 0.5);
    else w = with_stl_model(four_layer_board());
    Scene sc;
    sc.world = std::make_unique<Cube_Overworld>(w);
    sc.world->run();
    sc.world->limit_seconds_per_electrode = sc.world->limit_minutes_per_electrode = false;
    sc.world->limit_shared_over_electrodes = false;
    sc.world->min_relative_error = 0.0;
    Floating_Random_Walk& s = sc.solver();
    s.enabled = true;
    s.done = false;
    s.weighted_starts = weighted_starts;
    s.air_jump = air_jump;
    s.slab_steps = slab_steps;
    // The walk's own speed on the standard surface (the solver's choice of a grown one is
    // judged by the runs to a target, button_finger_bench and capacitance_accuracy_bench).
    s.gauss_dilation = 0;
    // Builds the surface and, with weighted starts, walks enough to know the start plan.
    sc.world->max_simulation_iterations = weighted_starts ? 20000 : 0;
    s.run();
    sc.steps_per_walk = measure_steps(name, *sc.world, s);
    if (std::getenv("WALK_FIT_DUMP")) {
        std::fprintf(stderr, "%s: %zu regions, %zu collections, strata pieces", name.c_str(), sc.world->cubes.size(), s.gauss.collections.size());
        for (const auto& S : s.gauss.strata) std::fprintf(stderr, " %zu", S.pieces.size());
        std::fprintf(stderr, "\n");
    }
    return scenes.emplace(name, std::move(sc)).first->second;
}

// Walks per thread in one timed run: --walks_per_thread=N (default 20 000, about 30 ms of
// walking on eight cores of the plate). Starting and ending a run costs tens of microseconds,
// so the default is long enough for the parallel efficiency; longer runs smooth out a busy
// machine.
uint64_t walks_per_thread = 20000;

std::map<std::string, double>& one_thread_rates() {
    static std::map<std::string, double> r;
    return r;
}

// Walks per second of CPU time on one thread, per scene. The ratio to the rate with all threads
// (cpu_efficiency) does not count the time the threads lost to other jobs on a busy machine:
// it shows what the walks themselves lose by running side by side (shared lines, memory,
// clock). Threads waiting at the end of a run spin and count as busy; OMP_WAIT_POLICY=passive
// leaves that out too.
std::map<std::string, double>& one_thread_cpu_rates() {
    static std::map<std::string, double> r;
    return r;
}

void BM_Walks(benchmark::State& state, const std::string& name) {
    Scene& sc = scene(name);
    Cube_Overworld& cw = *sc.world;
    Floating_Random_Walk& s = sc.solver();
    const int threads = static_cast<int>(state.range(0));
    omp_set_num_threads(threads);
    // Enough walks per timed run that the start of the parallel region does not count.
    const uint64_t batch = walks_per_thread * static_cast<uint64_t>(threads);
    uint64_t walks = 0;
    double seconds = 0.0, cpu_seconds = 0.0;
    auto process_cpu = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    };
    for (auto _ : state) {
        const uint64_t before = s.walk_count;
        cw.max_simulation_iterations = before + batch;
        s.done = false;
        const double c0 = process_cpu();
        const auto t0 = std::chrono::steady_clock::now();
        s.run();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu_seconds += process_cpu() - c0;
        walks += static_cast<uint64_t>(s.walk_count) - before;
    }
    const double rate = seconds > 0 ? walks / seconds : 0.0;
    const double cpu_rate = cpu_seconds > 0 ? walks / cpu_seconds : 0.0;
    if (threads == 1) {
        one_thread_rates()[name] = rate;
        one_thread_cpu_rates()[name] = cpu_rate;
    }
    state.counters["walks_per_s"] = rate;
    state.counters["walks_per_cpu_s"] = cpu_rate;
    if (one_thread_cpu_rates().count(name) && one_thread_cpu_rates()[name] > 0)
        state.counters["cpu_efficiency"] = cpu_rate / one_thread_cpu_rates()[name];
    state.counters["steps_per_walk"] = sc.steps_per_walk;
    const double base = one_thread_rates().count(name) ? one_thread_rates()[name] : 0.0;
    if (base > 0) {
        state.counters["speedup"] = rate / base;
        state.counters["parallel_efficiency"] = rate / base / threads;
    }
}

// Times walks first .. first + n - 1 (run_walks) and keeps the time in `best` if it is shorter.
void time_chunk(const Walk_Context& ctx, const Floating_Random_Walk& s, uint64_t first, uint64_t n, double& best,
                uint64_t& steps, uint64_t& fingerprint) {
    const auto t0 = std::chrono::steady_clock::now();
    run_walks(ctx, s, first, n, steps, fingerprint);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
}

// The cost of a walk as a + b * steps: its fixed part (start point, first step, the end code on
// a face and the capture) and the cost of one step. The walks first .. first + n - 1 are run once
// to learn their lengths and then, sorted by length, timed in chunks of 250 walks of nearly equal
// length (the fastest of nine passes, as below): the chunks' mean lengths then span the walks'
// whole range, and a least-squares line through (steps per walk, time per walk) gives both parts.
// The two walks of a pair run one after the other, as the walker threads run them (the second
// takes the first's start), and pairs are sorted by their two walks' steps; WALK_FIT_SINGLES=1 in
// the environment sorts and runs single walks instead (the fit of the builds before). WALK_FIT_DUMP=1
// prints the chunks.
struct Walk_Cost_Fit {
    double fixed_ns = 0.0, step_ns = 0.0, steps_per_walk = 0.0;
};

Walk_Cost_Fit fit_walk_cost(const Walk_Context& ctx, const Floating_Random_Walk& s, uint64_t first, uint64_t n) {
    // A unit is one walk or one pair (an even first walk and the next): (steps, first walk).
    const uint64_t unit = std::getenv("WALK_FIT_SINGLES") ? 1 : 2;
    std::vector<std::pair<uint64_t, uint64_t>> lengths;
    lengths.reserve(n / unit);
    for (uint64_t k = first; k + unit <= first + n; k += unit) {
        uint64_t steps = 0, fingerprint = 0;
        run_walks(ctx, s, k, unit, steps, fingerprint);
        lengths.emplace_back(steps, k);
    }
    std::sort(lengths.begin(), lengths.end());
    const size_t chunk = 250, per_chunk = chunk / unit, chunks = std::max<size_t>(1, lengths.size() / per_chunk);
    std::vector<double> best(chunks, INFINITY), mean_steps(chunks, 0.0);
    for (int pass = 0; pass < 9; ++pass)
        for (size_t c = 0; c < chunks; ++c) {
            uint64_t steps = 0, fingerprint = 0;
            const auto t0 = std::chrono::steady_clock::now();
            for (size_t i = c * per_chunk; i < (c + 1) * per_chunk; ++i)
                run_walks(ctx, s, lengths[i].second, unit, steps, fingerprint);
            best[c] = std::min(best[c], std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            benchmark::DoNotOptimize(fingerprint);
            mean_steps[c] = static_cast<double>(steps) / chunk;
        }
    if (std::getenv("WALK_FIT_DUMP"))
        for (size_t c = 0; c < chunks; c += std::max<size_t>(1, chunks / 16))
            std::fprintf(stderr, "chunk %zu: %.2f steps, %.1f ns per walk\n", c, mean_steps[c], best[c] / chunk * 1e9);
    // The line through the chunks up to three times the median length: the longest walks (far-
    // field returns, long excursions along the board) carry few chunks but would set the line's
    // slope alone, and a busy machine scatters their times most.
    const double longest = 3 * mean_steps[chunks / 2];
    double sx = 0, sy = 0, sxx = 0, sxy = 0, m = 0, all_steps = 0;
    for (size_t c = 0; c < chunks; ++c) {
        all_steps += mean_steps[c];
        if (mean_steps[c] > longest) continue;
        const double x = mean_steps[c], y = best[c] / chunk * 1e9;
        sx += x, sy += y, sxx += x * x, sxy += x * y, m += 1;
    }
    const double den = m * sxx - sx * sx;
    Walk_Cost_Fit f;
    f.step_ns = den > 0 ? (m * sxy - sx * sy) / den : 0.0;
    f.fixed_ns = m > 0 ? (sy - f.step_ns * sx) / m : 0.0;
    f.steps_per_walk = all_steps / static_cast<double>(chunks);
    return f;
}

// One thread's walking speed undisturbed by the rest of the machine: a fixed set of walks in
// chunks of 500, each chunk timed several times and its fastest time kept. A busy machine
// (other jobs, a neighbour on the same physical core) slows some passes of a chunk; the fastest
// pass is the one it left alone. Measures walk_once alone, without the walker thread's start
// and result sums (a few per cent of a walk).
void BM_Walk_Once_Best(benchmark::State& state, const std::string& name) {
    Scene& sc = scene(name);
    Cube_Overworld& cw = *sc.world;
    Floating_Random_Walk& s = sc.solver();
    Walk_Diagnostics d;
    const Walk_Context ctx = make_context(cw, s, d);
    const uint64_t chunk = 500, chunks = std::max<uint64_t>(1, walks_per_thread / chunk);
    std::vector<double> best(chunks, INFINITY);
    uint64_t steps = 0, fingerprint = 0;
    for (auto _ : state) {
        for (uint64_t c = 0; c < chunks; ++c) time_chunk(ctx, s, 1000000 + c * chunk, chunk, best[c], steps, fingerprint);
    }
    double total = 0.0;
    for (double t : best) total += t;
    benchmark::DoNotOptimize(fingerprint);
    state.counters["best_walks_per_s"] = static_cast<double>(chunks * chunk) / total;
    const Walk_Cost_Fit fit = fit_walk_cost(ctx, s, 1000000, chunks * chunk);
    state.counters["fixed_ns_per_walk"] = fit.fixed_ns;
    state.counters["ns_per_step"] = fit.step_ns;
    state.counters["steps_per_walk"] = fit.steps_per_walk;
}

// What the finger costs the walks of the touch button on one thread: the rate of the button
// with its finger over the rate without it (finger_rate_ratio). The two scenes' chunks of 500
// walks take turns, and each chunk keeps its fastest pass: a busy machine slows both alike
// instead of whichever scene ran while it was busy (timed one after the other, the ratio swung
// by a tenth from run to run). steps_ratio is the ratio of steps per walk over the same walks:
// at equal cost per step the rate ratio would be its inverse.
void BM_Finger_Cost(benchmark::State& state) {
    Scene& plain = scene("button");
    Scene& touched = scene("button_finger");
    Walk_Diagnostics d0, d1;
    const Walk_Context c0 = make_context(*plain.world, plain.solver(), d0);
    const Walk_Context c1 = make_context(*touched.world, touched.solver(), d1);
    const uint64_t chunk = 500, chunks = std::max<uint64_t>(1, walks_per_thread / chunk);
    std::vector<double> best0(chunks, INFINITY), best1(chunks, INFINITY);
    uint64_t steps0 = 0, steps1 = 0, fingerprint = 0;
    for (auto _ : state) {
        steps0 = steps1 = 0;
        for (uint64_t c = 0; c < chunks; ++c) {
            time_chunk(c0, plain.solver(), 1000000 + c * chunk, chunk, best0[c], steps0, fingerprint);
            time_chunk(c1, touched.solver(), 1000000 + c * chunk, chunk, best1[c], steps1, fingerprint);
        }
    }
    benchmark::DoNotOptimize(fingerprint);
    double t0 = 0.0, t1 = 0.0;
    for (uint64_t c = 0; c < chunks; ++c) {
        t0 += best0[c];
        t1 += best1[c];
    }
    state.counters["finger_rate_ratio"] = t0 / t1;
    state.counters["steps_ratio"] = static_cast<double>(steps1) / static_cast<double>(steps0);
    state.counters["button_walks_per_s"] = static_cast<double>(chunks * chunk) / t0;
    state.counters["finger_walks_per_s"] = static_cast<double>(chunks * chunk) / t1;
}

// Runs `chain(n)` on `threads` threads at once, each timed by its own CPU clock, and reports the
// mean rate per thread as `counter` and, against the rate of the same chain on one thread (the
// registration runs one thread first), its `clock_ratio`.
template <class Chain>
void per_thread_rate(benchmark::State& state, uint64_t n, const char* counter, double& one_thread, Chain chain) {
    const int threads = static_cast<int>(state.range(0));
    double rate_sum = 0.0;
    int runs = 0;
    for (auto _ : state) {
        double sum = 0.0, sink = 0.0;
#pragma omp parallel num_threads(threads) reduction(+ : sum, sink)
        {
            timespec t0{}, t1{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
            sink += chain(n);
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
            const double seconds = static_cast<double>(t1.tv_sec - t0.tv_sec) + 1e-9 * static_cast<double>(t1.tv_nsec - t0.tv_nsec);
            sum += seconds > 0 ? static_cast<double>(n) / seconds : 0.0;
        }
        benchmark::DoNotOptimize(sink);
        rate_sum += sum / threads;
        ++runs;
    }
    const double rate = runs ? rate_sum / runs : 0.0;
    if (threads == 1) one_thread = rate;
    state.counters[counter] = rate;
    if (one_thread > 0) state.counters["clock_ratio"] = rate / one_thread;
}

// A reference for the speed-up: a chain of dependent multiply-adds (no memory, nothing
// shared), on one thread and then on all threads at once. Its rate per thread with all threads
// busy over its rate alone (clock_ratio) is what the processor itself gives up when every core
// works (a lower all-core clock, cores shared with the host): the walks' own parallel
// efficiency cannot be better than that.
void BM_Clock_Reference(benchmark::State& state) {
    static double one_thread = 0.0;
    per_thread_rate(state, 40000000, "chain_steps_per_cpu_s", one_thread, [](uint64_t n) {
        // Start and factors read through volatile: the compiler must not fold the chain.
        volatile double start = 1.0, factor = 0.9999999, offset = 1e-7;
        double x = start;
        const double f = factor, o = offset;
        for (uint64_t i = 0; i < n; ++i) x = x * f + o;
        return x;
    });
}

// The same for work that keeps the whole core busy: eight independent chains (four random
// generators of the walk's kind and four multiply-add chains) that issue several instructions
// per cycle, as the walk's step does. A clock_ratio well below the latency-bound reference's
// means that the threads share more than the clock: cores that the host gives to two virtual
// processors at once (SMT siblings) or to other guests.
void BM_Issue_Reference(benchmark::State& state) {
    static double one_thread = 0.0;
    per_thread_rate(state, 20000000, "rounds_per_cpu_s", one_thread, [](uint64_t n) {
        volatile uint64_t seed = 0x9E3779B97F4A7C15ull;
        volatile double start = 1.0, factor = 0.9999999, offset = 1e-7;
        Walk_Random_State g[4];
        for (int k = 0; k < 4; ++k) g[k] = Walk_Random_State{seed + static_cast<uint64_t>(k), seed ^ 0xFFull};
        double x[4] = {start, start + 1, start + 2, start + 3};
        const double f = factor, o = offset;
        uint64_t mix = 0;
        for (uint64_t i = 0; i < n; ++i) {
            for (int k = 0; k < 4; ++k) mix ^= g[k].next_u64();
            for (int k = 0; k < 4; ++k) x[k] = x[k] * f + o;
        }
        return x[0] + x[1] + x[2] + x[3] + static_cast<double>(mix & 1);
    });
}

void register_all() {
    using Reference = void (*)(benchmark::State&);
    for (auto [name, fn] : {std::pair<const char*, Reference>{"clock_reference", BM_Clock_Reference},
                            std::pair<const char*, Reference>{"issue_reference", BM_Issue_Reference}}) {
        auto* b = benchmark::RegisterBenchmark(name, fn);
        b->Arg(1);
        if (omp_get_num_procs() > 1) b->Arg(omp_get_num_procs());
        b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
    }
    benchmark::RegisterBenchmark("finger_cost", BM_Finger_Cost)->Unit(benchmark::kMillisecond)->Iterations(9);
    for (const std::string name : {"plate_in_air", "four_layer", "four_layer_finger", "button", "button_finger"})
        benchmark::RegisterBenchmark(("walk_once_best/" + name).c_str(),
                                     [name](benchmark::State& st) { BM_Walk_Once_Best(st, name); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(9);
    const int all = omp_get_num_procs();
    for (const std::string name : {"plate_in_air", "four_layer", "four_layer_finger", "four_layer_area_probe",
                                   "four_layer_stl_model", "button", "button_finger"}) {
        auto* b = benchmark::RegisterBenchmark(("walks/" + name).c_str(), [name](benchmark::State& st) { BM_Walks(st, name); });
        b->Arg(1);
        if (all > 1) b->Arg(all);
        b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string flag = "--walks_per_thread=", starts = "--starts=", air = "--air=", layers = "--layers=";
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind(flag, 0) == 0 || std::string(argv[i]).rfind(starts, 0) == 0 ||
            std::string(argv[i]).rfind(air, 0) == 0 || std::string(argv[i]).rfind(layers, 0) == 0) {
            if (std::string(argv[i]).rfind(layers, 0) == 0)
                slab_steps = std::string(argv[i]).substr(layers.size()) != "cube";
            else if (std::string(argv[i]).rfind(air, 0) == 0)
                air_jump = std::string(argv[i]).substr(air.size()) != "walked";
            else if (std::string(argv[i]).rfind(flag, 0) == 0)
                walks_per_thread = std::max<uint64_t>(2, std::stoull(std::string(argv[i]).substr(flag.size())));
            else
            {
                weighted_starts = std::string(argv[i]).substr(starts.size()) != "area";
                start_plan = std::string(argv[i]).substr(starts.size()) == "weighted";
            }
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            --i;
        }
    register_all();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
