// Where the walks' spread comes from on the Gaussian surface: pairs of walks started by area
// (one thread, the walk's own draws), their contributions to the self capacitance tallied by
// the start's outward normal and by that and a 16 x 16 grid of the surface's extent, and the
// variance that the best share of walks per stratum would leave (importance: strata drawn at
// random in proportion to area times the root of their mean square; stratified: fixed counts
// by area times their standard deviation), as a gain over starts by area. On a surface toward the
// metal across, the pairs that start in the box between the plates (walk_box_start.h) apart too.
//
//   start_strata_bench [button|plates|slider|board] [dpi] [pairs] [grow: 0|geometry|layers|toward|<pixels>]
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../tests/capacitance_test_world.h"
#include "button_world.h"
#include "cube_overworld.h"
#include "walk_random.h"

namespace {
using capacitance_test::mm;

struct Tally { double n = 0, s = 0, q = 0, steps = 0; };
}  // namespace

int main(int argc, char** argv) {
    const std::string which = argc > 1 ? argv[1] : "button";
    const double dpi = argc > 2 ? std::atof(argv[2]) : 508;
    const uint64_t pairs = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 200000;
    const std::string grow = argc > 4 ? argv[4] : "0";
    // "board": the 8-button board of board_to_target_bench (dpi 200), its first button.
    World w = which == "plates"   ? capacitance_test::plates_world(dpi)
              : which == "board"  ? bench_cases::button_board_world(8, 200)
              : which == "slider" ? capacitance_test::slider_world(dpi, 0.0)
                                  : capacitance_test::button_world(dpi, 2 * mm, 0.0);
    if (which == "button") w.finger_probe.enabled = false;
    size_t electrode = which == "plates" ? 0 : which == "slider" ? 2 : 1;  // the board: its first button
    omp_set_num_threads(1);
    auto cw = std::make_unique<Cube_Overworld>(w);
    cw->run();
    auto& s = cw->solvers.at(electrode);
    cw->max_simulation_iterations = 512;
    s.gauss_dilation = grow == "geometry" ? gauss_dilation_from_geometry : grow == "layers" ? gauss_dilation_to_layers : grow == "toward" ? gauss_dilation_toward_metal : std::atoi(grow.c_str());
    s.enabled = true;
    s.run();
    Walk_Context ctx = capacitance_test::walk_context(*cw);
    prepare_finger_gap(ctx, s.finger_probe);
    const int32_t own = s.own_entry();
    const Gauss& g = s.gauss;
    double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9, z0 = 1e9, z1 = -1e9;
    for (const auto& c : g.collections)
        for (const auto& p : c.points) {
            z0 = std::min(z0, p.position.z), z1 = std::max(z1, p.position.z);
            x0 = std::min(x0, p.position.x), x1 = std::max(x1, p.position.x + c.du);
            y0 = std::min(y0, p.position.y), y1 = std::max(y1, p.position.y + c.dv);
        }
    const int G = 16;
    std::map<int, Tally> by_dir, by_cell, by_height;
    Tally all, boxed;  // boxed: pairs whose first walk started in the box toward the metal across
    double steps = 0;
    for (uint64_t k = 0; k < pairs; ++k) {
        double X = 0, pair_steps = 0;
        bool box = false;
        int dir = 0, cell = 0, height = 0;
        for (uint64_t j = 0; j < 2; ++j) {
            const uint64_t wn = 2 * k + j;
            Walk_Random_State rng;
            seed_walk_state(rng, 2 * k, s.electrode_index, 0, 77);
            if (j == 0) {
                Walk_Random_State c = rng;
                (void)sample_unit_sphere_point(c);
                Gauss_Patch_Point gp;
                sample_gauss_surface_point(g, c, wn, gp, false);
                dir = gp.direction;
                const int cx = std::clamp(static_cast<int>((gp.position.x - x0) / (x1 - x0) * G), 0, G - 1);
                const int cy = std::clamp(static_cast<int>((gp.position.y - y0) / (y1 - y0) * G), 0, G - 1);
                cell = dir * 1000 + cx * G + cy;
                const int hz = std::clamp(static_cast<int>((gp.position.z - z0) / (z1 - z0 + 1e-12) * G), 0, G - 1);
                height = dir * 1000 + (gauss_direction_normal(gp.direction).z != 0 ? 0 : hz);
            }
            Walk_State st;
            st.box_across = -1;
            s.walk_once(st, rng, ctx, false, true, -1.0, wn, static_cast<int64_t>(wn + 1));
            steps += st.steps;
            pair_steps += st.steps;
            X += walk_entry_weight(st, own, own);
            if (j == 0) box = st.box_across >= 0;
        }
        X *= -0.5;
        for (Tally* t : {&by_dir[dir], &by_cell[cell], &by_height[height], &all})
            t->n += 1, t->s += X, t->q += X * X, t->steps += pair_steps / 2;
        if (box) boxed.n += 1, boxed.s += X, boxed.q += X * X, boxed.steps += pair_steps / 2;
    }
    const double A = g.get_area(), f = A * capacitance_factor;
    const double mean = all.s / all.n;
    const double var_u = all.q / all.n - mean * mean;
    std::printf("%s %g dpi: C %.5g pF, sd/pair %.3f (relative), steps/walk %.2f\n", which.c_str(), dpi,
                mean * f * 1e12, std::sqrt(var_u) / mean, steps / (2 * all.n));
    auto report = [&](const char* name, const std::map<int, Tally>& m) {
        // Area share of a stratum estimated by its share of uniform draws.
        double imp = 0, ney = 0;
        for (const auto& [key, t] : m) {
            const double a = t.n / all.n, m2 = t.q / t.n, mu = t.s / t.n;
            imp += a * std::sqrt(m2);
            ney += a * std::sqrt(std::max(0.0, m2 - mu * mu));
        }
        const double v_imp = imp * imp - mean * mean, v_ney = ney * ney;
        std::printf("  %s: %zu strata, variance gain importance %.2f, stratified (Neyman) %.2f\n", name, m.size(),
                    var_u / v_imp, var_u / v_ney);
    };
    for (const auto& [key, t] : by_dir)
        std::printf("  dir %d: area %.3f, mean share %.3f, second moment %.3g, sd %.3g, steps/walk %.1f\n", key,
                    t.n / all.n, t.s / all.s, t.q / t.n / (mean * mean),
                    std::sqrt(t.q / t.n - (t.s / t.n) * (t.s / t.n)) / mean, t.steps / t.n);
    // The side faces by height over the surface's extent in z (the top and bottom faces as one).
    for (const auto& [key, t] : by_height)
        std::printf("  dir %d height %d: area %.4f, mean share %.3f, second moment %.3g\n", key / 1000, key % 1000,
                        t.n / all.n, t.s / all.s, t.q / t.n / (mean * mean));
    if (boxed.n > 0)
        std::printf("  box starts: area %.3f, mean share %.3f, second moment %.3g, sd %.3g, steps/walk %.2f\n",
                    boxed.n / all.n, boxed.s / all.s, boxed.q / boxed.n / (mean * mean),
                    std::sqrt(boxed.q / boxed.n - (boxed.s / boxed.n) * (boxed.s / boxed.n)) / mean, boxed.steps / boxed.n);
    std::printf("  surface z %.5f..%.5f in, dilation %d, side step %.5f in\n", z0, z1, g.dilation, g.side_step);
    report("direction", by_dir);
    report("direction x 16x16 cells", by_cell);
    return 0;
}
