// The finger's own walks against the button's walks: the coupling between a floating finger and
// the touch button is one number, measured once from each side (the finger's solver walks from
// the finger, the button's walks count the ones that meet the finger). Case: the shared touch
// button (10 mm disc on 1.6 mm FR4 over ground, finger of 12.7 mm diameter and 50.8 mm length),
// the finger 0.465 mm above the copper and centred, moved 5 mm sideways, and raised by 2 mm.
// Prints both values, the difference in units of its standard error, and the finger's own
// self capacitance and coupling to ground.
//   finger_reciprocity_bench [walks per solver=20000000] [dpi=200] [finger length in mm=50.8]
//                            [cases=csr: c centred, s sideways, r raised]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "button_world.h"
#include "cube_overworld.h"

namespace {
constexpr double mm = 1.0 / 25.4;
}

int main(int argc, char** argv) {
    const uint64_t walks = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20000000;
    const double dpi = argc > 2 ? std::atof(argv[2]) : 200;
    const double length_mm = argc > 3 ? std::atof(argv[3]) : 50.8;
    const std::string chosen = argc > 4 ? argv[4] : "csr";
    const struct {
        char key;
        const char* name;
        double gap_mm, shift_mm;
    } cases[] = {{'c', "centred", 0.465, 0}, {'s', "5 mm sideways", 0.465, 5}, {'r', "raised 2 mm", 2.465, 0}};
    std::printf("%g M walks per solver, %g dpi, finger length %g mm\n", static_cast<double>(walks) / 1e6, dpi, length_mm);
    std::printf("%-14s %18s %18s %9s %18s %18s %7s %7s\n", "finger", "button walks [pF]", "finger walks [pF]",
                "diff/sig", "finger self [pF]", "finger-ground", "t_b [s]", "t_f [s]");
    for (const auto& k : cases) {
        if (chosen.find(k.key) == std::string::npos) continue;
        World w = bench_cases::button_world(dpi, true, k.gap_mm);
        w.probe_not_fixed_potential = true;
        w.finger_probe.positions[0].x += k.shift_mm * mm;
        w.finger_probe.length = static_cast<float>(length_mm * mm);
        auto cw = std::make_unique<Cube_Overworld>(w);
        cw->run();
        if (cw->solvers.size() != 2) {
            std::printf("%s: %zu electrodes, expected 2\n", k.name, cw->solvers.size());
            continue;
        }
        auto& button = cw->solvers[1];  // electrodes count from the bottom layer up
        auto& probe = cw->solver_template;
        const double tb = bench_cases::run_walks(*cw, button, walks), tf = bench_cases::run_walks(*cw, probe, walks);
        const int32_t own = button.own_entry(), ground = cw->solvers[0].own_entry();
        const double cb = button.get_capacitance_touched(0, false), sb = button.get_capacitance_touched_error(0, false);
        const double cf = probe.get_capacitance(own, false), sf = probe.get_capacitance_error(own, false);
        const double self = probe.get_capacitance(0, false), self_s = probe.get_capacitance_error(0, false);
        const double cg = probe.get_capacitance(ground, false), cg_s = probe.get_capacitance_error(ground, false);
        std::printf("%-14s %9.4f +- %.4f %9.4f +- %.4f %9.2f %9.4f +- %.4f %9.4f +- %.4f %7.1f %7.1f\n", k.name,
                    cb * 1e12, sb * 1e12, cf * 1e12, sf * 1e12, (cf - cb) / std::hypot(sb, sf), self * 1e12,
                    self_s * 1e12, cg * 1e12, cg_s * 1e12, tb, tf);
    }
    return 0;
}
