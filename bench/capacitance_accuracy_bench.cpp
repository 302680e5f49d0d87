// Accuracy of the capacitance solver against known values: for each case and resolution it runs
// the walk to a target relative standard error and prints the capacitance, its reported standard
// error and the deviation from the reference, in percent and in standard errors.
//
//   capacitance_accuracy_bench [--case plate|small_plate|disc|diamond|plates|button|slider|slider_thick|
//                               slider_uniform|slider_wide|all] [--dpi 25,50,100]
//                              [--sigma 0.1] [--walks N] [--offset K] [--repeat K]
//                              [--gauss pixel|layer] [--grow K|geometry|layers|toward|chosen] [--starts weighted|area]
//                             [--layers box|cube]
//
// --sigma is the target relative error in percent, --walks a walk budget instead (the run then
// stops at whichever comes first), --offset the first random-stream offset and --repeat the
// number of independent runs per row (offsets K, K+1, ...): with --repeat the spread of the runs
// is printed next to the mean reported error, which checks the error bars. --gauss layer places
// the top and bottom faces of the Gaussian surface half the neighbouring layer's thickness from
// the metal instead of at most one pixel (walks per error against the surface's distance).
// --grow K moves the whole Gaussian surface K pixels further out on all sides ("geometry": half
// the gap to the nearest other metal, board edge or layer; "layers": so in the plane, the top and
// bottom faces half the layers away; "toward": the standard outline with the face that looks
// across a dielectric at metal beyond it half that dielectric out; "chosen", the default, as the solver
// chooses by pilot walks; 0 the standard surface); the rows then also print the growth
// used, the wall time per walk, the cost of an error, sd/walk^2 x time per walk (what counts
// when comparing surfaces: time to a given error is proportional to it), and the first and pilot
// walks the choice made per run (walks that count in no value). --starts area draws the
// start points by area with uniform first directions (the sampling before weighted starts).
#include <omp.h>

#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/capacitance_test_world.h"
#include "cube_overworld.h"

namespace {

constexpr double eps0_per_inch = capacitance_factor;
constexpr double pi = 3.14159265358979323846;
constexpr double mm = 1.0 / 25.4;

Layer make_layer(int32_t type, double eps, int32_t w, int32_t h, double t, std::vector<uint8_t> px = {}) {
    if (px.empty()) px.assign(static_cast<size_t>(w) * h, 0);
    return Layer(type, eps, w, h, t, px, "bench-layer", false, DXF_settings(), Drill_settings());
}

template <class F>
std::vector<uint8_t> raster(int32_t n, double dpi, F metal) {
    std::vector<uint8_t> px(static_cast<size_t>(n) * n, 0);
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x) px[x + static_cast<size_t>(n) * y] = metal((x + 0.5) / dpi, (y + 0.5) / dpi) ? 1 : 0;
    return px;
}

struct Case {
    std::string name;
    World world;
    size_t electrode = 0;      // solver whose self capacitance is measured
    int32_t coupling = -1;     // entry of a coupling term printed too (-1 none)
    double reference = 0.0;    // farads
    double coupling_reference = 0.0;
    std::string note;
    double staircase = 0.0;    // capacitance of the exact pixel mask, farads (0: not known)
    double coupling_staircase = 0.0;  // the same for the coupling term
};

// Free-space capacitance of the disc's pixel mask (R = 0.5 in, centre 0.75 in, pixel centres
// tested as below), by the method of moments in bench/staircase_capacitance.py (panels of 1/1,
// 1/2 and 1/3 pixel, extrapolated in the panel size; the same program gives the square plate's
// exact value within 0.004 %).
double disc_staircase(double dpi) {
    struct Row { double dpi, pF; };
    static const Row rows[] = {{10, 0.879133}, {20, 0.909039}, {25, 0.907846}, {50, 0.897946}, {100, 0.901322}};
    for (const Row& r : rows)
        if (r.dpi == dpi) return r.pF * 1e-12;
    return 0.0;
}

// A zero-thickness conductor, metal where `metal(x, y)` holds (pixel centres, inches), on a square
// board of `side` inches with `air` inches of air above and below.
template <class F>
World in_air(double side, double dpi, double air, F metal) {
    const int32_t n = static_cast<int32_t>(std::lround(side * dpi));
    World w(0.0, side, 0.0, side, dpi, false);
    w.layers.push_back(make_layer(0, 1.0, n, n, air));
    w.layers.push_back(make_layer(1, 1.0, n, n, 0.0, raster(n, dpi, metal)));
    w.layers.push_back(make_layer(0, 1.0, n, n, air));
    return w;
}

// A square board of `side` inches (a whole number of pixels) with metal layers and dielectrics
// listed bottom to top.
Case plate_case(double dpi) {
    const double side = 1.5;  // 0.25 in of air around the plate
    const World w = in_air(side, dpi, 0.2, [](double x, double y) {
        return x >= 0.25 && x < 1.25 && y >= 0.25 && y < 1.25;
    });
    // The plate's edges fall on pixel edges (1 in is a whole number of pixels): no staircase.
    const double exact = 0.3667874 * 4 * pi * eps0_per_inch;
    return {"plate", w, 0, -1, exact, 0.0, "1 in square, zero thickness", std::abs(dpi - std::round(dpi)) < 1e-9 ? exact : 0.0};
}

// The plate filling its whole board, with 0.1 in of air above and below.
Case board_plate_case(double dpi) {
    const World w = in_air(1.0, dpi, 0.1, [](double, double) { return true; });
    return {"board_plate", w, 0, -1, 0.3667874 * 4 * pi * eps0_per_inch, 0.0, "1 in square filling the board"};
}

// A small square (0.4 in) in the middle of a 4 in board with 1 in of air above and below: walks
// wander far from the plate before they come back, so what a long excursion leaves behind in the
// walk (its capture distance) shows here more than on the plate filling a third of its board.
Case small_plate_case(double dpi, double air = 1.0) {
    const double side = 4.0, a = 0.4;
    const World w = in_air(side, dpi, air, [&](double x, double y) {
        return std::abs(x - side / 2) < a / 2 && std::abs(y - side / 2) < a / 2;
    });
    const double exact = 0.3667874 * 4 * pi * eps0_per_inch * a;
    const bool whole = std::abs(a * dpi - std::round(a * dpi)) < 1e-9 && std::abs(side * dpi / 2 - std::round(side * dpi / 2)) < 1e-9;
    return {"small_plate", w, 0, -1, exact, 0.0, "0.4 in square on a 4 in board, 1 in of air above and below",
            whole ? exact : 0.0};
}

Case disc_case(double dpi) {
    const double side = 1.5, R = 0.5;
    const World w = in_air(side, dpi, 0.2, [&](double x, double y) {
        return (x - 0.75) * (x - 0.75) + (y - 0.75) * (y - 0.75) < R * R;
    });
    return {"disc", w, 0, -1, 8 * eps0_per_inch * R, 0.0, "R = 0.5 in, 8 eps0 R (pixel staircase not included)",
            disc_staircase(dpi)};
}

// The square of half-diagonal 0.5 in turned by 45 degrees: its edge is all staircase steps, half
// of them inner corners. Reference: the square of side 0.707 in.
Case diamond_case(double dpi) {
    const double side = 1.5, h = 0.5;
    const World w = in_air(side, dpi, 0.2, [&](double x, double y) {
        return std::abs(x - 0.75) + std::abs(y - 0.75) < h;
    });
    static const double stair[][2] = {{5, 0.674180}, {10, 0.739372}, {20, 0.716564}};
    double st = 0.0;
    for (const auto& r : stair)
        if (r[0] == dpi) st = r[1] * 1e-12;
    return {"diamond", w, 0, -1, 0.3667874 * 4 * pi * eps0_per_inch * std::sqrt(0.5), 0.0, "square turned by 45 degrees", st};
}

// Two 1 in plates on both faces of a 0.0625 in slab of permittivity 4.8, 2 in x 2 in.
Case plates_case(double dpi) {
    const double side = 2.0;
    const int32_t n = static_cast<int32_t>(std::lround(side * dpi));
    World w(0.0, side, 0.0, side, dpi, false);
    auto plate = raster(n, dpi, [](double x, double y) { return x >= 0.5 && x < 1.5 && y >= 0.5 && y < 1.5; });
    w.layers.push_back(make_layer(0, 1.0, n, n, 0.25));
    w.layers.push_back(make_layer(1, 1.0, n, n, 0.0, plate));
    w.layers.push_back(make_layer(0, 4.8, n, n, 0.0625));
    w.layers.push_back(make_layer(1, 1.0, n, n, 0.0, plate));
    w.layers.push_back(make_layer(0, 1.0, n, n, 0.25));
    // References for 35 um copper: C11 19.14 pF, Cm 18.48 pF; zero-thickness copper reads about
    // 0.4 % lower.
    // Zero-thickness plates on an unbounded slab in free space (method of moments with the two
    // faces' image series, bench/staircase_capacitance.py plates; panels of 1/2 to 1/4 pixel at
    // 40 dpi, extrapolated): C11 19.1523 pF, Cm 18.4741 pF. The board here ends 0.5 in beyond the
    // plates; the slab beyond it adds to the mode with both plates at one potential, by an
    // estimated 0.04-0.08 % of C11 (so the finite board reads that much lower, and Cm as much higher).
    Case k{"plates", w, 0, 3, 19.14e-12 * 0.996, 18.48e-12 * 0.996, "C11 and Cm, zero thickness (35 um refs - 0.4 %)"};
    if (std::abs(dpi / 2 - std::round(dpi / 2)) < 1e-9) {
        k.staircase = 19.1523e-12;
        k.coupling_staircase = 18.4741e-12;
    }
    return k;
}

// A 10 mm disc on 1.6 mm of permittivity 4.8, 40 x 40 mm, over a full ground plane.
Case button_case(double dpi) {
    const double side = 40 * mm;
    const int32_t n = static_cast<int32_t>(std::lround(side * dpi));
    World w(0.0, side, 0.0, side, dpi, false);
    const double c = side / 2, r = 5 * mm;
    w.layers.push_back(make_layer(0, 1.0, n, n, 0.25));
    w.layers.push_back(make_layer(1, 1.0, n, n, 0.0, std::vector<uint8_t>(static_cast<size_t>(n) * n, 1)));
    w.layers.push_back(make_layer(0, 4.8, n, n, 1.6 * mm));
    w.layers.push_back(make_layer(1, 1.0, n, n, 0.0, raster(n, dpi, [&](double x, double y) {
                                      return (x - c) * (x - c) + (y - c) * (y - c) < r * r;
                                  })));
    w.layers.push_back(make_layer(0, 1.0, n, n, 0.25));
    // The pixel mask's own capacitance on an unbounded slab over unbounded ground (method of
    // moments with the slab's image series, bench/staircase_capacitance.py; at 254 dpi from panels
    // of 1 and 1/2 pixel only). The 40 mm board here is finite, so this is close, not exact.
    const double stair = dpi == 64 ? 3.013830e-12 : dpi == 127 ? 3.010956e-12 : dpi == 254 ? 2.989126e-12 : 0.0;
    return {"button", w, 1, -1, 2.980e-12, 0.0, "C_self, 35 um copper reference", stair};
}

// Three 5 x 15 mm electrodes with 0.5 mm gaps between 1.6 mm of FR4 over ground and 1 mm of cover
// glass (capacitance_test::slider_world), 40 mm board: the middle electrode's self capacitance and
// its coupling to a neighbour. References: the method of moments with the stack's spectral
// Green's function (bench/layered_capacitance.py slider --length 15 --below 4.8, unbounded
// dielectrics and ground). "slider" has sheets on the interface between laminate and glass,
// "slider_thick" 35 um copper with glass between the electrodes.
Case slider_case(double dpi, bool thick, double side = 40 * mm) {
    const World w = capacitance_test::slider_world(dpi, thick ? 0.035 * mm : 0.0, side);
    if (thick)
        return {"slider_thick", w, 2, 3, 4.967e-12, 1.1235e-12, "middle electrode, 35 um copper"};
    return {"slider", w, 2, 3, 4.7724e-12, 1.0337e-12, "middle electrode, copper sheets on the interface"};
}

Case make_case(const std::string& name, double dpi) {
    if (name == "slider") return slider_case(dpi, false);
    if (name == "slider_thick") return slider_case(dpi, true);
    if (name == "slider_uniform") {  // the sheets with a cover of the laminate's permittivity
        Case k = slider_case(dpi, false);
        k.world = capacitance_test::slider_world(dpi, 0.0, 40 * mm, 4.8);
        k.name = name;
        k.reference = 4.2590e-12;
        k.coupling_reference = 0.8078e-12;
        return k;
    }
    if (name == "slider_wide") {  // the sheets on a 60 mm board: what the board's extent changes
        Case k = slider_case(dpi, false, 60 * mm);
        k.name = name;
        return k;
    }
    if (name == "plate") return plate_case(dpi);
    if (name == "disc") return disc_case(dpi);
    if (name == "diamond") return diamond_case(dpi);
    if (name == "board_plate") return board_plate_case(dpi);
    if (name == "small_plate") return small_plate_case(dpi);
    if (name == "thin_air_plate") {
        // The same square with one pixel of air above and below it: the walls where the board's
        // stack meets the open air above and below lie a pixel from the plate.
        Case k = small_plate_case(dpi, 1.0 / dpi);
        k.name = "thin_air_plate";
        return k;
    }
    if (name == "plates") return plates_case(dpi);
    return button_case(dpi);
}

struct Run {
    double C = 0, sigma = 0, Cm = 0, sigma_m = 0, seconds = 0;
    uint64_t walks = 0;
    uint64_t pilot_walks = 0;  // first and pilot walks of the start surface's choice (in no sum)
    double cpu_seconds = 0;    // of all threads together
};

int32_t grow_pixels = gauss_dilation_chosen;  // --grow: 0 the standard surface; by default the solver chooses
bool grow_given = false;  // --grow given (also 0): print the cost columns
int32_t grow_used = 0;    // growth the last run's surface was built with
bool grow_to_layers = false;  // ... and whether it was grown to the layers
bool grow_toward = false;     // ... or toward the metal across
bool weighted_starts = true;  // --starts
bool slab_steps = true;       // --layers cube: cube steps in thin layers instead of flat boxes

Run run_case(const Case& k, double sigma_percent, uint64_t walks, uint64_t offset, bool free_gauss) {
    World world = k.world;
    world.limit_gauss_offset_to_pixel = !free_gauss;
    Cube_Overworld cw(world);
    cw.run();
    cw.limit_seconds_per_electrode = cw.limit_minutes_per_electrode = cw.limit_shared_over_electrodes = false;
    cw.max_simulation_iterations = walks;
    cw.min_relative_error = sigma_percent;
    auto& s = cw.solvers.at(k.electrode);
    s.enabled = true;
    s.done = false;
    s.stream_offset = offset;
    s.gauss_dilation = grow_pixels;
    s.weighted_starts = weighted_starts;
    s.slab_steps = slab_steps;
    const auto t0 = std::chrono::steady_clock::now();
    const std::clock_t c0 = std::clock();
    s.run();
    Run r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.cpu_seconds = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
    r.walks = s.walk_count;
    r.pilot_walks = s.surface_choice.pilot_walks;
    grow_used = s.gauss.dilation;
    grow_to_layers = s.gauss.to_layers;
    grow_toward = s.gauss.toward_metal;
    r.C = s.get_capacitance(s.own_entry(), false);
    r.sigma = s.get_capacitance_error(s.own_entry(), false);
    if (k.coupling >= 0) {
        r.Cm = s.get_capacitance(k.coupling, false);
        r.sigma_m = s.get_capacitance_error(k.coupling, false);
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

}  // namespace

int main(int argc, char** argv) {
    std::string cases = "all", dpis;
    double sigma = 0.1;
    uint64_t walks = 2000000000ull, offset = 0;
    int repeat = 1;
    bool free_gauss = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--case") cases = v;
        else if (a == "--dpi") dpis = v;
        else if (a == "--sigma") sigma = std::atof(v.c_str());
        else if (a == "--walks") walks = std::strtoull(v.c_str(), nullptr, 10);
        else if (a == "--offset") offset = std::strtoull(v.c_str(), nullptr, 10);
        else if (a == "--repeat") repeat = std::max(1, std::atoi(v.c_str()));
        else if (a == "--gauss") free_gauss = v == "layer";
        else if (a == "--grow") grow_pixels = v == "geometry" ? gauss_dilation_from_geometry : v == "layers" ? gauss_dilation_to_layers : v == "toward" ? gauss_dilation_toward_metal : v == "chosen" ? gauss_dilation_chosen : std::atoi(v.c_str());
        if (a == "--grow") grow_given = true;
        if (a == "--starts") weighted_starts = v != "area";
        if (a == "--layers") slab_steps = v != "cube";
    }
    std::vector<std::string> names = cases == "all" ? std::vector<std::string>{"plate", "disc", "plates", "button"} : split(cases);
    // The solver's own messages would bury the table. The stream's own buffer is put back before
    // main returns: the exit flushes std::cout after `quiet` is gone.
    std::ofstream quiet("/dev/null");
    std::streambuf* const shown = std::cout.rdbuf(quiet.rdbuf());
    double load = -1;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = -1;
        std::fclose(f);
    }
    std::printf("threads %d; target sigma %.3g %%; Gaussian surface %s; load average %.1f (times are indicative)\n",
                omp_get_max_threads(), sigma, free_gauss ? "half a layer out" : "at most a pixel out", load);
    if (grow_given) {
        if (grow_pixels == gauss_dilation_chosen) std::printf("surface chosen by the solver from the standard and the grown one\n");
        else if (grow_pixels == gauss_dilation_from_geometry) std::printf("surface grown on all sides by half the gap to the nearest metal, edge or layer\n");
        else std::printf("surface grown on all sides by %d pixels where the geometry allows\n", grow_pixels);
    }
    // dev: against the case's reference (round disc, 35 um boundary-element values, ...); stair:
    // the capacitance of the exact pixel mask where known, and the deviation from it.
    std::printf("%-8s %5s %11s %11s %9s %8s %7s %10s %8s %9s %8s %8s\n", "case", "dpi", "walks", "C pF", "sigma pF",
                "dev %", "dev/sig", "stair pF", "dev_st %", "time s", "sd/walk", "spread/s");
    for (const auto& name : names) {
        std::vector<double> list;
        if (!dpis.empty()) for (const auto& d : split(dpis)) list.push_back(std::atof(d.c_str()));
        else if (name == "button") list = {254, 508};
        else if (name.rfind("slider", 0) == 0) list = {254};
        else list = {20, 50, 100};
        for (double dpi : list) {
            const Case k = make_case(name, dpi);
            // A board that is not a whole number of pixels wide is stretched onto whole pixels,
            // and the metal with it: 1.5 in at 25 dpi reads 1.3 % low for that alone.
            const double px = (k.world.x_max - k.world.x_min) * dpi;
            if (std::abs(px - std::round(px)) > 1e-9)
                std::printf("%-8s %5.0f skipped: the board is %.2f pixels wide, not a whole number\n", name.c_str(), dpi, px);
            if (std::abs(px - std::round(px)) > 1e-9) continue;
            std::vector<Run> runs;
            for (int r = 0; r < repeat; ++r) runs.push_back(run_case(k, sigma, walks, offset + static_cast<uint64_t>(r), free_gauss));
            auto summary = [&](const char* label, double ref, bool coupling, double stair) {
                double mean = 0, mean_sigma = 0, seconds = 0;
                uint64_t w = 0;
                for (const auto& r : runs) {
                    mean += coupling ? r.Cm : r.C;
                    mean_sigma += coupling ? r.sigma_m : r.sigma;
                    seconds += r.seconds;
                    w += r.walks;
                }
                const double n = static_cast<double>(runs.size());
                mean /= n;
                mean_sigma /= n;
                double var = 0;
                for (const auto& r : runs) var += std::pow((coupling ? r.Cm : r.C) - mean, 2);
                const double spread = runs.size() > 1 ? std::sqrt(var / (n - 1)) : 0.0;
                // The mean of the runs has the error of one run over sqrt(n).
                const double sig = mean_sigma / std::sqrt(n);
                char st[2][16] = {"-", "-"};
                if (stair > 0) {
                    std::snprintf(st[0], sizeof st[0], "%.5f", stair * 1e12);
                    std::snprintf(st[1], sizeof st[1], "%.3f", (mean / stair - 1) * 100);
                }
                std::printf("%-8s %5.0f %11llu %11.5f %9.5f %8.3f %7.2f %10s %8s %9.2f %8.2f", label, dpi,
                            static_cast<unsigned long long>(w / runs.size()), mean * 1e12, sig * 1e12,
                            (mean / ref - 1) * 100, (mean - ref) / sig, st[0], st[1], seconds / n,
                            // Relative standard deviation of one walk: walks per error ~ its square.
                            mean_sigma / mean * std::sqrt(static_cast<double>(w / runs.size())));
                if (runs.size() > 1) std::printf(" %8.3f", spread / mean_sigma);
                if (grow_given) {
                    // The cost counts processor time, which a shared machine disturbs less than
                    // wall time: one walk's CPU time x sd/walk^2 is the CPU time to a relative
                    // error of 1 (x 1e-6 for 0.1 %).
                    double cpu = 0;
                    uint64_t pilot = 0;
                    for (const auto& r : runs) cpu += r.cpu_seconds, pilot += r.pilot_walks;
                    const double sd_walk = mean_sigma / mean * std::sqrt(static_cast<double>(w / runs.size()));
                    const double us = seconds / static_cast<double>(std::max<uint64_t>(w, 1)) * 1e6;
                    const double cpu_us = cpu / static_cast<double>(std::max<uint64_t>(w, 1)) * 1e6;
                    std::printf("  grow %d px%s, %.3f us/walk, cpu %.3f us/walk, cost %.1f, first and pilot walks %llu",
                                grow_used, grow_toward ? " toward the metal" : grow_to_layers ? " to the layers" : "",
                                us, cpu_us, sd_walk * sd_walk * cpu_us,
                                static_cast<unsigned long long>(pilot / runs.size()));
                }
                std::printf("\n");
                std::fflush(stdout);
            };
            summary(name.c_str(), k.reference, false, k.staircase);
            if (k.coupling >= 0) summary((name + "_m").c_str(), k.coupling_reference, true, k.coupling_staircase);
        }
    }
    std::cout.rdbuf(shown);
    return 0;
}
