// The finger's own row against a method-of-moments reference: a round finger of 12.7 mm
// diameter and 50.8 mm length whose bottom stands 2.065 mm over a round ground plane of 40 mm
// radius, all in air (bench/round_body_capacitance.py finger: finger self 2.7743 pF,
// finger-ground 2.0664 pF, ground self 4.5208 pF). The finger is
// a conductor of its own (not connected to ground), so its walks give its self capacitance and
// its coupling to the plane; the plane's walks give that coupling a second time.
// With --length 12.7 the reference is finger self 1.7752 pF, finger-ground 1.6011 pF, ground
// self 4.2932 pF.
// --gap sets the finger's bottom over the board top (0.465 mm; the reference's --height is
// 1.6 mm more).
// --plane sets the plane's radius (40 mm); --plane 0 leaves the finger alone in free space on a
// 20 mm board without metal (reference with --plane 0: 1.5661 pF, with --length 12.7 0.8418 pF).
//   finger_plane_bench [walks per solver] [dpi ...] [--offset N] [--length mm] [--gap mm]
//                      [--diameter mm] [--permittivity e] [--plane mm] [--button mm]
// --permittivity fills the 1.6 mm under the board top with a dielectric (no reference then: the
// finger's walks and the plane's walks give the one coupling twice).
// --button R puts a disc button of radius R mm on the board top under the finger (the touch
// button in air, with a round plane: use --plane 20 for the touch button's board) and prints the
// rows of all three conductors, each coupling seen from both sides; the reference is
// bench/round_body_capacitance.py button --plane 20 --button 5 (finger self 3.99186 pF,
// finger-button 1.70481, finger-ground 1.26148, button self 2.20940, button-ground 0.50446,
// ground self 2.80235). The button's pixel disc holds the disc's area only to a few 1e-3 (-0.74 %
// at 100 dpi, +0.05 % at 200, +0.11 % at 400 on the 40 mm board): give the reference the disc
// of equal area for a like-for-like comparison.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "button_world.h"
#include "cube_overworld.h"

namespace {

// The finger with a button and a plane: every conductor's row (the electrodes' walks that meet
// the finger count as ending on it), so each coupling is printed from both of its sides.
void print_button_rows(Cube_Overworld& cw, double dpi, uint64_t walks, uint64_t offset) {
    auto& probe = cw.solver_template;
    auto& plane = cw.solvers[0];  // electrodes count from the bottom layer up
    auto& button = cw.solvers[1];
    const int32_t finger = 0, ground = plane.own_entry(), disc = button.own_entry();
    const struct {
        const char* who;
        Floating_Random_Walk& s;
        bool touched;
    } solvers[] = {{"finger", probe, false}, {"button", button, true}, {"ground", plane, true}};
    const struct {
        const char* name;
        int32_t entry;
    } entries[] = {{"finger", finger}, {"button", disc}, {"ground", ground}};
    for (const auto& k : solvers) {
        k.s.stream_offset = offset;
        const double t = bench_cases::run_walks(cw, k.s, walks);
        for (const auto& e : entries) {
            const double C = k.touched ? k.s.get_capacitance_touched(e.entry, false) : k.s.get_capacitance(e.entry, false);
            const double s =
                k.touched ? k.s.get_capacitance_touched_error(e.entry, false) : k.s.get_capacitance_error(e.entry, false);
            char name[32];
            if (!std::strcmp(k.who, e.name)) std::snprintf(name, sizeof name, "C_self(%s)", k.who);
            else std::snprintf(name, sizeof name, "C_%s-%s", k.who, e.name);
            std::printf("%-22s %6g %10.4f %10.4f %8.2f\n", name, dpi, C * 1e12, s * 1e12, t);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t walks = 4000000, offset = 0;
    double length_mm = 50.8, gap_mm = 0.465, diameter_mm = 12.7, permittivity = 1.0, plane_mm = 40,
           button_mm = 0;
    std::vector<double> dpis;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--offset") && i + 1 < argc) offset = std::strtoull(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "--length") && i + 1 < argc) length_mm = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--gap") && i + 1 < argc) gap_mm = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--diameter") && i + 1 < argc) diameter_mm = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--permittivity") && i + 1 < argc) permittivity = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--plane") && i + 1 < argc) plane_mm = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--button") && i + 1 < argc) button_mm = std::atof(argv[++i]);
        else if (i == 1) walks = std::strtoull(argv[i], nullptr, 10);
        else dpis.push_back(std::atof(argv[i]));
    }
    if (dpis.empty()) dpis = {50};
    std::printf("%-22s %6s %10s %10s %8s\n", "value", "dpi", "C [pF]", "sigma", "time [s]");
    for (double dpi : dpis) {
        World w = capacitance_test::finger_over_plane_world(dpi, length_mm * capacitance_test::mm, gap_mm * capacitance_test::mm,
                                                            diameter_mm * capacitance_test::mm, plane_mm * capacitance_test::mm,
                                                            button_mm * capacitance_test::mm);
        w.layers[1].permittivity = permittivity;
        auto cw = std::make_unique<Cube_Overworld>(w);
        cw->run();
        const size_t electrodes = (plane_mm > 0 ? 1 : 0) + (button_mm > 0 ? 1 : 0);
        if (cw->solvers.size() != electrodes) {
            std::printf("dpi %g: %zu electrodes, expected %zu\n", dpi, cw->solvers.size(), electrodes);
            continue;
        }
        if (button_mm > 0 && plane_mm > 0) {
            print_button_rows(*cw, dpi, walks, offset);
            continue;
        }
        auto& probe = cw->solver_template;
        probe.stream_offset = offset;
        const double tp = bench_cases::run_walks(*cw, probe, walks);
        if (!electrodes) {
            std::printf("%-22s %6g %10.4f %10.4f %8.2f\n", "C_self(finger)", dpi, probe.get_capacitance(0, false) * 1e12,
                        probe.get_capacitance_error(0, false) * 1e12, tp);
            continue;
        }
        auto& plane = cw->solvers[0];
        plane.stream_offset = offset;
        const double tg = bench_cases::run_walks(*cw, plane, walks);
        const int32_t own = plane.own_entry();
        const struct {
            const char* name;
            double C, s, t;
        } rows[] = {
            {"C_self(finger)", probe.get_capacitance(0, false), probe.get_capacitance_error(0, false), tp},
            {"C_finger-ground", probe.get_capacitance(own, false), probe.get_capacitance_error(own, false), tp},
            // The plane's walks that meet the finger count as ending on it.
            {"C_ground-finger", plane.get_capacitance_touched(0, false), plane.get_capacitance_touched_error(0, false), tg},
            {"C_self(ground)", plane.get_capacitance_touched(own, false), plane.get_capacitance_touched_error(own, false), tg},
        };
        for (const auto& r : rows)
            std::printf("%-22s %6g %10.4f %10.4f %8.2f\n", r.name, dpi, r.C * 1e12, r.s * 1e12, r.t);
    }
    return 0;
}
