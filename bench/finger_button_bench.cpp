// Accuracy of a finger over a round button against a boundary-element reference: a 10 mm disc
// button on 1.6 mm FR4 (permittivity 4.8, 40 x 40 mm) over a full ground plane, a round finger
// of 12.7 mm diameter and 50.8 mm length 0.465 mm above the button (0.5 mm above 35 um copper
// in the reference: C_self 4.383 pF, C_button-finger 1.790 pF, C_button-ground 2.601 pF).
// Prints value, standard error and deviation per pixel density; the finger's own walks give the
// button-finger coupling a second time.
//   finger_button_bench [walks per solver] [dpi ...]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "button_world.h"
#include "cube_overworld.h"

namespace {

constexpr double mm = 1.0 / 25.4;

// The shared button with the finger 0.465 mm above the copper, at a potential of its own.
World button_world(double dpi) {
    World w = bench_cases::button_world(dpi, true, 0.465);
    w.probe_not_fixed_potential = true;
    return w;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t walks = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 4000000;
    std::vector<double> dpis;
    for (int i = 2; i < argc; ++i) dpis.push_back(std::atof(argv[i]));
    if (dpis.empty()) dpis = {100, 200, 400};
    std::printf("%-22s %6s %10s %10s %9s %9s %8s\n", "value", "dpi", "C [pF]", "sigma", "dev [%]", "dev/sigma", "time [s]");
    for (double dpi : dpis) {
        auto cw = std::make_unique<Cube_Overworld>(button_world(dpi));
        cw->run();
        if (cw->solvers.size() != 2) {
            std::printf("dpi %g: %zu electrodes, expected 2\n", dpi, cw->solvers.size());
            continue;
        }
        auto& button = cw->solvers[1];  // electrodes count from the bottom layer up
        const double tb = bench_cases::run_walks(*cw, button, walks);
        const int32_t own = button.own_entry();
        auto& probe = cw->solver_template;
        const double tp = bench_cases::run_walks(*cw, probe, walks);
        const int32_t ground = 2;  // the ground plane is the first electrode
        // The ground's walks that meet the finger give the finger-ground coupling a second time.
        auto& plane = cw->solvers[0];
        const double tg = bench_cases::run_walks(*cw, plane, walks);
        const struct {
            const char* name;
            double C, s, ref, t;
        } rows[] = {
            {"C_self(button)", button.get_capacitance_touched(own, false), button.get_capacitance_touched_error(own, false), 4.383e-12, tb},
            {"C_button-finger", button.get_capacitance_touched(0, false), button.get_capacitance_touched_error(0, false), 1.790e-12, tb},
            {"C_button-ground", button.get_capacitance_touched(ground, false), button.get_capacitance_touched_error(ground, false), 2.601e-12, tb},
            {"C_finger-button", probe.get_capacitance(own, false), probe.get_capacitance_error(own, false), 1.790e-12, tp},
            // Without a reference: the untouched button and the finger's own row, for paired
            // comparisons of two builds (run both with the same walks).
            {"C_self(button) free", button.get_capacitance(own, false), button.get_capacitance_error(own, false), 0, tb},
            {"C_button-ground free", button.get_capacitance(ground, false), button.get_capacitance_error(ground, false), 0, tb},
            {"C_self(finger)", probe.get_capacitance(0, false), probe.get_capacitance_error(0, false), 0, tp},
            {"C_finger-ground", probe.get_capacitance(ground, false), probe.get_capacitance_error(ground, false), 0, tp},
            {"C_ground-finger", plane.get_capacitance_touched(0, false), plane.get_capacitance_touched_error(0, false), 0, tg},
        };
        for (const auto& r : rows) {
            if (r.ref > 0)
                std::printf("%-22s %6g %10.4f %10.4f %9.2f %9.1f %8.2f\n", r.name, dpi, r.C * 1e12, r.s * 1e12,
                            (r.C / r.ref - 1) * 100, (r.C - r.ref) / r.s, r.t);
            else
                std::printf("%-22s %6g %10.4f %10.4f %9s %9s %8.2f\n", r.name, dpi, r.C * 1e12, r.s * 1e12, "", "", r.t);
        }
    }
    return 0;
}
