// Speed and memory of the inductance extraction of one conductor, against another build of this
// program in the same run.
//
// `Extraction` (case, threads) runs the window's whole extraction (current bins, the steady
// current and the sum over its cells, the partial self inductance; a build from before the run
// left the field trees out also runs the eddy-current map and the job with its follow-ups) of
// one conductor in a fresh process,
// this program started again for the one case, and reports its time (`new_s`), its time per
// copper pixel of the conductor (`new_us_per_px`, microseconds), its peak resident memory
// (`new_MB`, the kernel's count of the child) and its value (`new_nH`). Given
// `--baseline=<program>` (the same bench built from another commit, see bench/baseline.sh), the
// two programs run the case in turns, `--rounds=<n>` times each (default 1), and the counters
// add the other build's figures (`base_s`, `base_us_per_px`, `base_MB`, `base_nH`), the ratio of the times
// (`time_ratio`, this build's over the other's, the faster of each side's rounds), the ratio of
// the processes' processor times (`cpu_ratio`, steadier on a shared machine) and the change of the
// value in per cent (`change_percent`). Run on a busy machine, only such ratios mean much.
//
// `FlowSolve` (case) times one steady-current solve of the conductor (the conjugate-gradient solve
// of its potential), `CellSum` (case) one sum over the pairs of its current cells, `PairTables`
// (case) the matrix of mutual inductances of its bins' trees.
//
// `DenseCellSum` (width, height, current, way) the sum over the cells of a dense sheet of width x
// height cells alone (`cell_sum_inductance`, one layer), in a fresh process as `Extraction`
// runs, on `--threads=<n>` threads (default 2): the current along x (0) or turning about the
// sheet's centre (1: both axes); the way the planner's (0) or one forced (1 tiles, 2 tree of
// boxes, 4 tree of squares). It reports the time, the peak memory, the value and the planner's
// count of the way's work (`work_per_cell`, pair terms); given `--baseline=<program>`, the
// planner's way is run by both programs in turns, as for `Extraction`.
//
// `--bins-fingerprint <case> <others>` prints a fingerprint of the case's bins (with the board's
// next <others> electrodes built beside it), to compare two builds' bins.
//
// `--inductance-suite-values <most pixels>` prints the job's value of every case of the suite up
// to that size, for a comparison of two builds case by case.
//
// The cases: conductors of the shared inductance reference suite (fixtures/inductance, read as
// PBM rasters with the ports of its cases.tsv) and drawn shapes of every kind: a 2 px straight
// trace, a 2 px trace with 1 px stubs on every second pixel, a 1 px serpentine; and a conductor
// of each of several real boards of the shared fixtures (fixtures/gerber), imported as the New
// Project wizard imports the board at 400 dpi (copper layers and drill file), its IO ports where a
// user clicks them: one port at a trace's end, both ends, a pad and an end, a side and an end.
#include <benchmark/benchmark.h>

#include "inductance_bench_support.h"

#include <omp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/bin_test_world.h"
#include "../tests/first_solver_self.h"
#include "../tests/imported_board.h"
#include "../tests/manhattan_traces.h"
#include "bin_builder.h"
#include "cube_overworld_inductance.h"
#include "inductance_cells.h"
#include "inductance_raster.h"
#include "inductance_run.h"
#include "inductance_simulation.h"
#include "inductance_world.h"

namespace {

std::string fixtures_dir() {
    if (const char* d = std::getenv("KORVEL_FIXTURES")) return d;
    for (const char* up : {"/../shared/fixtures", "/../../shared/fixtures"}) {
        const std::string d = std::string(KORVEL_SOURCE_DIR) + up;
        if (std::ifstream(d + "/inductance/cases.tsv")) return d;
    }
    return {};
}

// A raster of the reference suite: its copper as rows of runs and its two ports.
struct Suite_Case {
    int width = 0, height = 0, dpi = 0;
    std::vector<Bin_Test_Rect> copper;
    int port[2][2] = {};
};

bool read_suite_case(const std::string& name, Suite_Case& c) {
    const std::string dir = fixtures_dir() + "/inductance/";
    std::ifstream table(dir + "cases.tsv");
    std::string file;
    for (std::string line; std::getline(table, line);) {
        std::vector<std::string> f;
        std::istringstream in(line);
        for (std::string s; std::getline(in, s, '\t');) f.push_back(s);
        if (f.size() < 33 || f[0] != name) continue;
        c.dpi = std::stoi(f[5]);
        c.port[0][0] = std::stoi(f[11]), c.port[0][1] = std::stoi(f[12]);
        c.port[1][0] = std::stoi(f[15]), c.port[1][1] = std::stoi(f[16]);
        file = dir + f[32];
    }
    if (file.empty()) return false;
    gzFile g = gzopen(file.c_str(), "rb");  // reads plain files as they are
    if (g == nullptr) return false;
    std::string bytes;
    char buffer[1 << 16];
    for (int n; (n = gzread(g, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
    gzclose(g);
    std::istringstream in(bytes);
    std::string magic;
    in >> magic >> c.width >> c.height;
    in.get();
    if (magic != "P4" || c.width <= 0 || c.height <= 0) return false;
    const size_t row = static_cast<size_t>(c.width + 7) / 8, start = static_cast<size_t>(in.tellg());
    if (bytes.size() < start + row * static_cast<size_t>(c.height)) return false;
    for (int y = 0; y < c.height; ++y) {
        const unsigned char* r = reinterpret_cast<const unsigned char*>(bytes.data()) + start + row * static_cast<size_t>(y);
        auto on = [&](int x) { return ((r[x >> 3] >> (7 - (x & 7))) & 1) != 0; };
        for (int x = 0; x < c.width;) {
            if (!on(x)) {
                ++x;
                continue;
            }
            int e = x;
            while (e < c.width && on(e)) ++e;
            c.copper.push_back({1, x, y, e, y + 1});
            x = e;
        }
    }
    return true;
}

std::unique_ptr<Cube_Overworld> suite_world(const Suite_Case& c) {
    auto cw = make_bin_world(c.width, c.height, c.dpi, {{0, 0.01, 1.0}, {1, 0.0, 1.0}, {0, 0.01, 1.0}}, c.copper);
    for (const auto& p : c.port) add_io_port(*cw, 1, p[0], p[1]);
    return cw;
}

// A spine `length` x 2 pixels with, when `stub` > 0, a tooth 1 pixel wide and `stub` long on
// every second pixel of one side.
Manhattan_Trace stubbed_trace(int length, int stub) {
    Manhattan_Trace t{"2 px trace", 2, {{0, 0}, {length - 2, 0}}, {}};
    if (stub > 0)
        for (int x = 2; x + 2 < length; x += 2) t.stubs.push_back({1, x, 2, x + 1, 2 + stub});
    return t;
}

// A conductor of a real board of the shared fixtures, imported as the New Project wizard imports
// it (its copper layers, bottom first, and its drill file as the via file) at `dpi`, with its IO
// ports where a user clicks them on its layer of most copper.
enum class Ports { one_end, ends, pad_to_end, side_to_end };

struct Board_Conductor {
    const char* board;  // under fixtures/gerber/more-boards (or ../boards/<name>)
    std::vector<std::string> copper;
    const char* vias;
    double dpi;
    const char* electrode;  // its name in the window
    Ports ports;
};

const Board_Conductor kBoards[] = {
    // The trace: 9 281 pixels over four metals and three via layers, a 363 x 638 px span.
    {"kicad516-esp32poe",
     {"ESP32-PoE_Rev_L-B_Cu.gbr", "ESP32-PoE_Rev_L-In2_Cu.gbr", "ESP32-PoE_Rev_L-In1_Cu.gbr", "ESP32-PoE_Rev_L-F_Cu.gbr"},
     "ESP32-PoE_Rev_L-PTH.drl", 400, "electrode 36", Ports::one_end},
    {"kicad516-esp32poe",
     {"ESP32-PoE_Rev_L-B_Cu.gbr", "ESP32-PoE_Rev_L-In2_Cu.gbr", "ESP32-PoE_Rev_L-In1_Cu.gbr", "ESP32-PoE_Rev_L-F_Cu.gbr"},
     "ESP32-PoE_Rev_L-PTH.drl", 400, "electrode 36", Ports::ends},
    {"altium2282-ud31", {"UD3.1.GBL", "UD3.1.GP2", "UD3.1.GP1", "UD3.1.GTL"}, "UD3.1.TXT", 400, "electrode 32",
     Ports::pad_to_end},
    {"eagle71-rstemmatrix", {"LED_Matrix.GBL", "LED_Matrix.GTL"}, "LED_Matrix.TXT", 400, "electrode 2", Ports::side_to_end},
    {"../boards/mchck", {"mchck-B_Cu.pho", "mchck-F_Cu.pho"}, "mchck.drl", 400, "electrode 17", Ports::ends},
    // The board's ground net: 521 000 pixels over the four metals.
    {"kicad516-esp32poe",
     {"ESP32-PoE_Rev_L-B_Cu.gbr", "ESP32-PoE_Rev_L-In2_Cu.gbr", "ESP32-PoE_Rev_L-In1_Cu.gbr", "ESP32-PoE_Rev_L-F_Cu.gbr"},
     "ESP32-PoE_Rev_L-PTH.drl", 400, nullptr, Ports::ends},
};

// The pixels of one electrode's copper on one layer, and the steps along it from a pixel.
struct Layer_Copper {
    const electrode_map* map;
    int32_t value;
    bool on(int x, int y) const {
        return x >= 0 && y >= 0 && x < map->width && y < map->height && map->values[static_cast<size_t>(y) * map->width + x] == value;
    }
    // Steps (4-neighbours) from (x, y) to every pixel it reaches; -1 elsewhere.
    std::vector<int> steps_from(int x, int y) const {
        std::vector<int> d(map->values.size(), -1);
        std::deque<std::pair<int, int>> queue{{x, y}};
        d[static_cast<size_t>(y) * map->width + x] = 0;
        while (!queue.empty()) {
            const auto [px, py] = queue.front();
            queue.pop_front();
            for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                const int nx = px + dx, ny = py + dy;
                if (!on(nx, ny) || d[static_cast<size_t>(ny) * map->width + nx] >= 0) continue;
                d[static_cast<size_t>(ny) * map->width + nx] = d[static_cast<size_t>(py) * map->width + px] + 1;
                queue.emplace_back(nx, ny);
            }
        }
        return d;
    }
};

// The ports of `b` on the conductor's layer of most copper: the conductor's end (the pixel the
// most steps from its first pixel), the far end from there, its widest pad (the pixel the most
// steps from the copper's edge) or the edge pixel halfway along from the end to the far end.
bool place_ports(Cube_Overworld& cw, const Board_Conductor& b) {
    Floating_Random_Walk* s = nullptr;
    // No name: the conductor of most copper (a board's ground net).
    auto pixels_of = [&cw](const Floating_Random_Walk& f) {
        size_t n = 0;
        for (const auto& m : cw.electrode_maps)
            if (m) n += static_cast<size_t>(std::count(m->values.begin(), m->values.end(), f.electrode_index + 2));
        return n;
    };
    for (Floating_Random_Walk& f : cw.solvers)
        if (b.electrode != nullptr ? f.name == b.electrode : s == nullptr || pixels_of(f) > pixels_of(*s)) s = &f;
    for (Floating_Random_Walk& f : cw.solvers) f.enabled = &f == s;
    if (s == nullptr) return false;
    const int32_t v = s->electrode_index + 2;
    size_t layer = 0, most = 0;
    for (size_t l = 0; l < cw.electrode_maps.size(); ++l) {
        if (!cw.electrode_maps[l]) continue;
        const size_t n = static_cast<size_t>(std::count(cw.electrode_maps[l]->values.begin(), cw.electrode_maps[l]->values.end(), v));
        if (n > most) most = n, layer = l;
    }
    if (most == 0) return false;
    const Layer_Copper c{cw.electrode_maps[layer].get(), v};
    const int width = c.map->width;
    const size_t first = static_cast<size_t>(std::find(c.map->values.begin(), c.map->values.end(), v) - c.map->values.begin());
    auto farthest = [&](const std::vector<int>& d) {
        return static_cast<size_t>(std::max_element(d.begin(), d.end()) - d.begin());
    };
    const size_t end = farthest(c.steps_from(static_cast<int>(first) % width, static_cast<int>(first) / width));
    const std::vector<int> from_end = c.steps_from(static_cast<int>(end) % width, static_cast<int>(end) / width);
    const size_t far = farthest(from_end);
    size_t second = far;
    if (b.ports == Ports::pad_to_end || b.ports == Ports::side_to_end) {
        // Steps from the edge: a pass over the copper's pixels from those beside no copper.
        std::vector<int> depth(c.map->values.size(), -1);
        size_t best = far;
        int best_score = -1;
        for (size_t k = 0; k < depth.size(); ++k) {
            const int x = static_cast<int>(k) % width, y = static_cast<int>(k) / width;
            if (from_end[k] < 0) continue;
            const bool edge = !c.on(x + 1, y) || !c.on(x - 1, y) || !c.on(x, y + 1) || !c.on(x, y - 1);
            if (b.ports == Ports::side_to_end) {
                const int score = edge ? -std::abs(2 * from_end[k] - from_end[far]) : INT32_MIN;
                if (score > best_score || best_score == -1) best_score = score, best = k;
                continue;
            }
            int r = 0;  // the largest square of copper centred on the pixel
            while (c.on(x - r - 1, y - r - 1) && c.on(x + r + 1, y + r + 1) && c.on(x - r - 1, y + r + 1) &&
                   c.on(x + r + 1, y - r - 1) && c.on(x, y - r - 1) && c.on(x, y + r + 1) && c.on(x - r - 1, y) &&
                   c.on(x + r + 1, y))
                ++r;
            if (r > best_score) best_score = r, best = k;
        }
        second = best;
    }
    add_io_port(cw, static_cast<int>(layer), static_cast<int>(end) % width, static_cast<int>(end) / width);
    if (b.ports != Ports::one_end)
        add_io_port(cw, static_cast<int>(layer), static_cast<int>(second) % width, static_cast<int>(second) / width);
    return true;
}

std::shared_ptr<Cube_Overworld> board_world(const Board_Conductor& b) {
    std::string why_not;
    std::shared_ptr<Overworld_manager> m;
    {
        Quiet q;
        m = imported::board(b.board, b.copper, b.dpi, why_not, b.vias);
    }
    if (!m) return nullptr;
    Cube_Overworld* cw = m->get_overworld();
    cw->stackup.inductance_enabled = true;
    if (!place_ports(*cw, b)) return nullptr;
    return {m, cw};
}

struct Case {
    const char* name;
    const char* suite;  // the reference suite's case, or null for a drawn shape or a board's conductor
    int dpi;
    Manhattan_Trace (*draw)();
    const Board_Conductor* board = nullptr;
};

const Case kCases[] = {
    {"spiral_30_600", "spiral_30_600", 600, nullptr},
    {"spiral_30_400", "spiral_30_400", 400, nullptr},
    {"comb1000", "comb1000", 200, nullptr},
    {"m5stub_600", "m5stub_600", 600, nullptr},
    {"trace_2px_2004", nullptr, 200, [] { return stubbed_trace(1002, 0); }},
    {"comb_600_300x10", nullptr, 200, [] { return stubbed_trace(600, 10); }},
    {"stubs_2px_65k", nullptr, 600, [] { return stubbed_trace(6000, 18); }},
    {"serpentine_1px_60k", nullptr, 600, [] { return meander(60, 1000, 3, 1); }},
    {"serpentine_1px_18k", nullptr, 600, [] { return meander(30, 600, 3, 1); }},
    {"esp32poe_e36_one_port", nullptr, 400, nullptr, &kBoards[0]},
    {"esp32poe_e36_ends", nullptr, 400, nullptr, &kBoards[1]},
    {"ud31_e32_pad_to_end", nullptr, 400, nullptr, &kBoards[2]},
    {"rstemmatrix_e2_side_to_end", nullptr, 400, nullptr, &kBoards[3]},
    {"mchck_e17_ends", nullptr, 400, nullptr, &kBoards[4]},
    {"esp32poe_ground_ends", nullptr, 400, nullptr, &kBoards[5]},
    // Drawn shapes of the boards' conductors' sizes.
    {"serpentine_1px_9k", nullptr, 600, [] { return meander(20, 460, 3, 1); }},
    {"stubs_2px_9k", nullptr, 600, [] { return stubbed_trace(840, 18); }},
    {"serpentine_1px_5k", nullptr, 600, [] { return meander(10, 500, 3, 1); }},
};
constexpr int kCaseCount = static_cast<int>(sizeof kCases / sizeof kCases[0]);

// The conductor a case measures: the first enabled electrode.
const Floating_Random_Walk* measured(const Cube_Overworld& cw) {
    for (const Floating_Random_Walk& s : cw.solvers)
        if (s.enabled) return &s;
    return nullptr;
}

// The pixels of the maps that hold the measured conductor's copper.
size_t conductor_pixels(const Cube_Overworld& cw) {
    const Floating_Random_Walk* s = measured(cw);
    size_t n = 0;
    for (const auto& m : cw.electrode_maps)
        if (m && s) n += static_cast<size_t>(std::count(m->values.begin(), m->values.end(), s->electrode_index + 2));
    return n;
}

std::shared_ptr<Cube_Overworld> case_world(int k) {
    const Case& c = kCases[k];
    if (c.board != nullptr) return board_world(*c.board);
    Quiet q;
    if (c.suite == nullptr) return make_manhattan_world(c.draw(), c.dpi, 10);
    Suite_Case s;
    if (!read_suite_case(c.suite, s)) return nullptr;
    return suite_world(s);
}

constexpr const char* kChildFlag = "--inductance-speed-case";
constexpr const char* kSuiteFlag = "--inductance-suite-values";
constexpr const char* kBinsFlag = "--bins-fingerprint";

constexpr const char* kDenseFlag = "--dense-cell-sum";

// The child's side of `DenseCellSum`: one sum over a dense sheet on `threads` threads.
int child_dense(int width, int height, int current, int way, int threads) {
    omp_set_num_threads(threads);
    const double px = 0.001;
    std::vector<Current_Cell> cells;
    cells.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i) {
            const double x = i + 0.5 - width / 2.0, y = j + 0.5 - height / 2.0, r = std::hypot(x, y);
            // (The centre cell of an odd sheet carries none of the turning current.)
            const V3d I = current == 0 ? V3d(1.0 / height, 0, 0) : r == 0 ? V3d{} : V3d(-y / r, x / r, 0) * (1.0 / height);
            cells.push_back({V3d((i + 0.5) * px, (j + 0.5) * px, 0.0), I, V3d(px, px, 0.0014), 1});
        }
    const auto t0 = std::chrono::steady_clock::now();
#ifdef KORVEL_BASELINE_BUILD
    if (way != 0) return 4;
    const Cell_Sums s = cell_sum_inductance(cells, 0, {}, px);
#else
    const Cell_Sum_Ways ways = way == 0 ? Cell_Sum_Ways::any : static_cast<Cell_Sum_Ways>(way);
    const Cell_Sums s = cell_sum_inductance(cells, 0, {}, px, {}, kCellSumGridPoints, ways);
#endif
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
#ifdef KORVEL_BASELINE_BUILD
    const double work = 0;
#else
    const double work = cell_sum_way(cells, px, kCellSumGridPoints, ways).work;
#endif
    std::printf("\ndense sum %.17g %.17g %.17g\n", seconds, s.total, work / static_cast<double>(cells.size()));
    return 0;
}

struct Dense_Run {
    double seconds = 0, self = 0, work_per_cell = 0, peak_mb = 0;
};


// Every case of the reference suite of at most `largest` copper pixels: its partial self
// inductance as the job gives it ("value <case> <nH> <reference nH>"), for a comparison of two
// builds' values case by case (the two programs' lines side by side).
int suite_values(size_t largest) {
    std::ifstream table(fixtures_dir() + "/inductance/cases.tsv");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::vector<std::string> f;
        std::istringstream in(line);
        for (std::string s; std::getline(in, s, '\t');) f.push_back(s);
        if (f.size() < 33 || std::stoul(f[8]) > largest) continue;
        Suite_Case c;
        if (!read_suite_case(f[0], c)) continue;
        double self = 0;
        {
            Quiet q;
            auto cw = suite_world(c);
            self = first_solver_self(*cw);
        }
        std::printf("value %s %.9g %s\n", f[0].c_str(), self * 1e9, f[27].c_str());
        std::fflush(stdout);
    }
    return 0;
}

// A fingerprint of everything the bin builder stores (the world's bin and direction rasters, each
// solver's bin outputs), for a comparison of two builds: "bins <case> <electrodes> <hash>". With
// `others` the board's next electrodes by index are built too, each from a port at its first
// pixel, so that the shared rasters hold other conductors' bins.
int bins_fingerprint(int k, int others) {
    if (k < 0 || k >= kCaseCount) return 2;
    std::shared_ptr<Cube_Overworld> cw = case_world(k);
    if (!cw) return 3;
    int built = 1;
    for (Floating_Random_Walk& f : cw->solvers) {
        if (built > others || f.enabled) continue;
        const int32_t v = f.electrode_index + 2;
        for (size_t l = 0; l < cw->electrode_maps.size() && !f.enabled; ++l) {
            const electrode_map* m = cw->electrode_maps[l].get();
            if (!m || m->width <= 0) continue;
            const auto at = std::find(m->values.begin(), m->values.end(), v);
            if (at == m->values.end()) continue;
            const int i = static_cast<int>(at - m->values.begin());
            f.enabled = true;
            add_io_port(*cw, static_cast<int>(l), i % m->width, i / m->width);
            ++built;
        }
    }
    {
        Quiet q;
        cw->build_idir_bins({});
    }
    uint64_t h = 1469598103934665603ull;
    auto bytes = [&h](const void* p, size_t n) {
        for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const unsigned char*>(p)[i]) * 1099511628211ull;
    };
    auto all = [&bytes](const auto& v) {
        const size_t n = v.size();
        bytes(&n, sizeof n);
        if (n > 0) bytes(v.data(), n * sizeof v[0]);
    };
    for (const auto& t : cw->electrode_bin_tables) all(t);
    for (const auto& t : cw->inductance_byte_tables) all(t);
    for (const Floating_Random_Walk& f : cw->solvers) {
        all(f.current_io_bins);
        all(f.io_average_positions);
        all(f.inductance.Idir);
        all(f.wire_path_widths);
        all(f.wire_path_end_ids);
        all(f.wire_path_points);
        bytes(&f.time_per_bin, sizeof f.time_per_bin);
        bytes(&f.last_normal_bin, sizeof f.last_normal_bin);
    }
    std::printf("bins %s %d %016llx\n", kCases[k].name, built, static_cast<unsigned long long>(h));
    return 0;
}

// The child's side: the window's run of one case on `threads` threads.
int child_case(int k, int threads) {
    if (k < 0 || k >= kCaseCount) return 2;
    omp_set_num_threads(threads);
    std::shared_ptr<Cube_Overworld> cw = case_world(k);
    if (!cw) return 3;
    const auto t0 = std::chrono::steady_clock::now();
    Inductance_Run_Outcome o;
    {
        Quiet q;
        o = run_inductance_extraction(*cw);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double self = o.results.empty() ? 0.0 : o.results[0].partial_self_inductance;
    std::cout << std::flush;
    const Floating_Random_Walk* s = measured(*cw);
    std::printf("\nspeed case %.17g %.17g %zu %zu\n", seconds, self, conductor_pixels(*cw),
                s == nullptr ? size_t{0} : s->inductance.free_matrix.size());
    return 0;
}

struct Child_Run {
    double seconds = 0, self = 0, peak_mb = 0, cpu_s = 0;
    size_t pixels = 0, bins = 0;
};

// Runs `program` with `args` in a fresh process: its standard output and the kernel's count of
// its resources. False when it failed.
bool run_program(const std::string& program, const std::vector<std::string>& args, std::string& text, rusage& usage) {
    int out[2];
    if (pipe(out) != 0) return false;
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    return child >= 0 && wait4(child, &status, 0, &usage) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs `program`'s dense sum in a fresh process; its time is the sum's alone (the work's count
// after it is left out), its peak memory the process's.
bool run_dense_child(const std::string& program, const std::vector<std::string>& args, Dense_Run& r) {
    std::vector<std::string> all{kDenseFlag};
    all.insert(all.end(), args.begin(), args.end());
    std::string text;
    rusage usage{};
    if (!run_program(program, all, text, usage)) return false;
    const size_t at = text.rfind("dense sum ");
    if (at == std::string::npos || std::sscanf(text.c_str() + at, "dense sum %lg %lg %lg", &r.seconds, &r.self, &r.work_per_cell) != 3)
        return false;
    r.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024;
    return true;
}

// Runs `program` for case k on `threads` threads in a fresh process.
bool run_child(const std::string& program, int k, int threads, Child_Run& r) {
    std::string text;
    rusage usage{};
    if (!run_program(program, {kChildFlag, std::to_string(k), std::to_string(threads)}, text, usage)) return false;
    const size_t at = text.rfind("speed case ");
    if (at == std::string::npos ||
        std::sscanf(text.c_str() + at, "speed case %lg %lg %zu %zu", &r.seconds, &r.self, &r.pixels, &r.bins) != 4)
        return false;
    r.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024;
    // The whole process's processor time (building the world included): on a machine shared
    // with other builds it varies less than the wall time.
    r.cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    return true;
}

std::string g_baseline;
int g_rounds = 1;

void BM_Extraction(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0)), threads = static_cast<int>(state.range(1));
    state.SetLabel(kCases[k].name);
    Child_Run mine, base;
    mine.seconds = base.seconds = 1e300;
    for (auto _ : state) {
        for (int round = 0; round < g_rounds; ++round) {
            Child_Run r;
            if (!run_child("/proc/self/exe", k, threads, r)) {
                state.SkipWithError("the measuring process failed (a suite case needs the shared fixtures)");
                return;
            }
            if (r.seconds < mine.seconds) mine = r;
            if (g_baseline.empty()) continue;
            if (!run_child(g_baseline, k, threads, r)) {
                state.SkipWithError("the baseline program failed");
                return;
            }
            if (r.seconds < base.seconds) base = r;
        }
        state.SetIterationTime(mine.seconds);
    }
    state.counters["pixels"] = static_cast<double>(mine.pixels);
    state.counters["bins"] = static_cast<double>(mine.bins);
    state.counters["new_s"] = mine.seconds;
    state.counters["new_MB"] = mine.peak_mb;
    state.counters["new_nH"] = mine.self * 1e9;
    state.counters["new_cpu_s"] = mine.cpu_s;
    state.counters["new_us_per_px"] = mine.seconds / static_cast<double>(mine.pixels) * 1e6;
    if (g_baseline.empty()) return;
    state.counters["base_s"] = base.seconds;
    state.counters["base_MB"] = base.peak_mb;
    state.counters["base_nH"] = base.self * 1e9;
    state.counters["base_cpu_s"] = base.cpu_s;
    state.counters["base_us_per_px"] = base.seconds / static_cast<double>(base.pixels) * 1e6;
    state.counters["cpu_ratio"] = mine.cpu_s / base.cpu_s;
    state.counters["time_ratio"] = mine.seconds / base.seconds;
    state.counters["change_percent"] = (mine.self / base.self - 1) * 100;
}

// The world of case k with its current bins built, and the job's view of it.
struct Built_Case {
    std::shared_ptr<Cube_Overworld> cw;
    Inductance_World W;
    int32_t label = 0;
    size_t bins = 0;
    bool ok = false;
    explicit Built_Case(int k) : cw(case_world(k)) {
        if (!cw) return;
        Quiet q;
        cw->build_idir_bins({});
        label = measured(*cw)->electrode_index + 2;
        W = make_inductance_world(*cw, label);
        for (std::span<const uint16_t> slot : W.bin_maps)
            for (uint16_t b : slot) bins = std::max<size_t>(bins, size_t{b} + 1);
        ok = true;
    }
};

// The built case of the benchmark's argument, labelled; false (the benchmark skipped) when the
// case cannot be built here.
bool built_case(benchmark::State& state, const Built_Case& c) {
    state.SetLabel(kCases[state.range(0)].name);
    if (!c.ok) state.SkipWithError("no such case here (a suite case needs the shared fixtures)");
    return c.ok;
}

void BM_FlowSolve(benchmark::State& state) {
    const Built_Case c(static_cast<int>(state.range(0)));
    if (!built_case(state, c)) return;
    const std::vector<Conductor_Port> ports = locate_ports(c.W, c.label);
    double imbalance = 0;
    for (auto _ : state) {
        Quiet q;
        const Conductor_Flow f = conductor_potential_flows(c.W, c.label, ports);
        imbalance = f.imbalance;
    }
    state.counters["imbalance"] = imbalance;
}

void BM_CellSum(benchmark::State& state) {
    const Built_Case c(static_cast<int>(state.range(0)));
    if (!built_case(state, c)) return;
    std::vector<Current_Cell> cells;
    {
        Quiet q;
        cells = generate_current_cells(c.W, c.label);
    }
    // The cells lie on the grid of half pixels.
    const double pixel = 0.5 / c.W.resolution;
    Cell_Sums s;
    for (auto _ : state) s = cell_sum_inductance(cells, c.bins, {}, pixel);
    state.counters["cells"] = static_cast<double>(cells.size());
    state.counters["self_nH"] = s.total * 1e9;
#ifndef KORVEL_BASELINE_BUILD
    // The way of the conductor's whole sum: 0 tiles or pairs, 1 tree of boxes, 2 tree of squares.
    const Cell_Sum_Way way = cell_sum_way(cells, pixel);
    state.counters["way"] = way.square > 0 ? 2 : way.far_field ? 1 : 0;
#endif
}

void BM_PairTables(benchmark::State& state) {
    const Built_Case c(static_cast<int>(state.range(0)));
    if (!built_case(state, c)) return;
    Inductance_Simulation job(c.label);
    {
        Quiet q;
        job.calculate_inductance(c.W, false);
    }
    for (auto _ : state) {
        job.free_matrix.clear();
        Quiet q;
        benchmark::DoNotOptimize(job.get_inductance_matrix(false, nullptr));
    }
    state.counters["bins"] = static_cast<double>(job.free_trees.size());
}

int g_dense_threads = 2;

void BM_DenseCellSum(benchmark::State& state) {
    const std::vector<std::string> args{std::to_string(state.range(0)), std::to_string(state.range(1)),
                                        std::to_string(state.range(2)), std::to_string(state.range(3)),
                                        std::to_string(g_dense_threads)};
    const bool paired = !g_baseline.empty() && state.range(3) == 0;
    Dense_Run mine, base;
    mine.seconds = base.seconds = 1e300;
    for (auto _ : state) {
        for (int round = 0; round < g_rounds; ++round) {
            Dense_Run r;
            if (!run_dense_child("/proc/self/exe", args, r)) {
                state.SkipWithError("the measuring process failed");
                return;
            }
            if (r.seconds < mine.seconds) mine = r;
            if (!paired) continue;
            if (!run_dense_child(g_baseline, args, r)) {
                state.SkipWithError("the baseline program failed");
                return;
            }
            if (r.seconds < base.seconds) base = r;
        }
        state.SetIterationTime(mine.seconds);
    }
    const double cells = static_cast<double>(state.range(0)) * static_cast<double>(state.range(1));
    state.counters["cells"] = cells;
    state.counters["new_s"] = mine.seconds;
    state.counters["new_ns_per_cell"] = mine.seconds / cells * 1e9;
    state.counters["new_MB"] = mine.peak_mb;
    state.counters["new_nH"] = mine.self * 1e9;
    state.counters["work_per_cell"] = mine.work_per_cell;
    if (!paired) return;
    state.counters["base_s"] = base.seconds;
    state.counters["base_MB"] = base.peak_mb;
    state.counters["base_nH"] = base.self * 1e9;
    state.counters["time_ratio"] = mine.seconds / base.seconds;
    state.counters["change"] = mine.self / base.self - 1;
}

// Dense sheets up to one grid (1 000 cells a side), beyond it both ways, and long thin ones
// beyond it one way: each by the planner's way and by each way forced.
void dense_cases(benchmark::internal::Benchmark* b) {
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1000, 1000}, {1025, 1025}, {1500, 1500}, {2000, 2000},
                                                                {3000, 3000}, {3000, 200}, {6000, 300}})
        for (int current : {0, 1})
            for (int way : {0, 1, 2, 4}) b->Args({w, h, current, way});
}

void all_cases(benchmark::internal::Benchmark* b) {
    for (int k = 0; k < kCaseCount; ++k) b->Arg(k);
}

}  // namespace

BENCHMARK(BM_Extraction)
    ->ArgsProduct({benchmark::CreateDenseRange(0, kCaseCount - 1, 1), {2, 8}})
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_FlowSolve)->Apply(all_cases)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CellSum)->Apply(all_cases)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PairTables)->Apply(all_cases)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DenseCellSum)->Apply(dense_cases)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], kChildFlag) == 0) return child_case(std::atoi(argv[2]), std::atoi(argv[3]));
    if (argc == 3 && std::strcmp(argv[1], kSuiteFlag) == 0) return suite_values(std::stoul(argv[2]));
    if (argc == 4 && std::strcmp(argv[1], kBinsFlag) == 0) return bins_fingerprint(std::atoi(argv[2]), std::atoi(argv[3]));

    if (argc == 7 && std::strcmp(argv[1], kDenseFlag) == 0)
        return child_dense(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
    // The other build's program finds the suite where this one does.
    if (!std::getenv("KORVEL_FIXTURES") && !fixtures_dir().empty()) setenv("KORVEL_FIXTURES", fixtures_dir().c_str(), 1);
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--baseline=", 11) == 0) g_baseline = argv[i] + 11;
        else if (std::strncmp(argv[i], "--rounds=", 9) == 0) g_rounds = std::max(1, std::atoi(argv[i] + 9));
        else if (std::strncmp(argv[i], "--threads=", 10) == 0) g_dense_threads = std::max(1, std::atoi(argv[i] + 10));
        else rest.push_back(argv[i]);
    }
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    if (benchmark::ReportUnrecognizedArguments(n, rest.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
