// A finger over a round button, checked against a boundary-element solution of the same
// geometry, and the finger-to-button coupling seen from both conductors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "capacitance_test_world.h"

namespace {

using namespace capacitance_test;

struct Finger_Case {
    Value self, finger, ground, from_finger;
};

Finger_Case run_case(double dpi, double gap, double shift, uint64_t walks) {
    auto cw = std::make_unique<Cube_Overworld>(button_world(dpi, gap, shift));
    cw->run();
    EXPECT_EQ(cw->solvers.size(), 2u);
    if (cw->solvers.size() != 2u) return {};
    // Electrodes are numbered from the bottom layer up: the ground plane, then the button.
    const size_t b = 1;
    std::printf("electrodes: %s, %s\n", cw->solvers[0].name.c_str(), cw->solvers[1].name.c_str());
    auto& button = cw->solvers[b];
    simulate(*cw, button, walks);
    const int32_t own = button.own_entry(), ground = static_cast<int32_t>(3 - b);
    Finger_Case r;
    r.self = {button.get_capacitance_touched(own, false), button.get_capacitance_touched_error(own, false)};
    r.finger = {button.get_capacitance_touched(0, false), button.get_capacitance_touched_error(0, false)};
    r.ground = {button.get_capacitance_touched(ground, false), button.get_capacitance_touched_error(ground, false)};
    auto& probe = cw->solver_template;
    EXPECT_TRUE(probe.is_probe_solver);
    simulate(*cw, probe, walks);
    r.from_finger = {probe.get_capacitance(own, false), probe.get_capacitance_error(own, false)};
    std::printf("button self %.4f +- %.4f pF, to finger %.4f +- %.4f pF, to ground %.4f +- %.4f pF; "
                "finger to button %.4f +- %.4f pF\n",
                r.self.C * 1e12, r.self.sigma * 1e12, r.finger.C * 1e12, r.finger.sigma * 1e12, r.ground.C * 1e12,
                r.ground.sigma * 1e12, r.from_finger.C * 1e12, r.from_finger.sigma * 1e12);
    return r;
}

// A walked value against an independent reference whose own error is `ref_error` of it: three
// standard errors of their difference.
void expect_matches_reference(const std::string& what, const Value& v, double ref, double ref_error) {
    ASSERT_GT(v.sigma, 0.0) << what;
    EXPECT_LE(std::abs(v.C - ref), 3 * std::hypot(v.sigma, ref_error * ref))
        << what << ": " << v.C * 1e12 << " +- " << v.sigma * 1e12 << " pF, reference " << ref * 1e12 << " pF";
}

void expect_reciprocal(const Finger_Case& r) {
    ASSERT_GT(r.finger.sigma, 0.0);
    ASSERT_GT(r.from_finger.sigma, 0.0);
    EXPECT_LE(std::abs(r.finger.C - r.from_finger.C), 3 * std::hypot(r.finger.sigma, r.from_finger.sigma));
}

TEST(FingerCoupling, ButtonUnderFingerMatchesBoundaryElementReference) {
    // Boundary-element values for 35 um copper; zero-thickness copper reads up to 0.5 % off.
    const Finger_Case r = run_case(200, 0.465 * mm, 0.0, 400000);
    const struct {
        const char* what;
        Value v;
        double ref;
    } checks[] = {{"self", r.self, 4.383e-12}, {"to finger", r.finger, 1.790e-12}, {"to ground", r.ground, 2.601e-12},
                  {"finger to button", r.from_finger, 1.790e-12}};
    for (const auto& k : checks) {
        ASSERT_GT(k.v.sigma, 0.0) << k.what;
        EXPECT_LE(std::abs(k.v.C - k.ref), 0.015 * k.ref + 3 * k.v.sigma) << k.what;
    }
    expect_reciprocal(r);
}

TEST(FingerCoupling, FingerAndButtonWalksGiveOneCouplingAndTouchRaisesTheSelfCapacitance) {
    // The coupling is one Maxwell coefficient, measured once by the finger's own walks and once
    // by the button's walks that meet the finger. At 50 dpi the finger's clearance (0.465 mm) is
    // below one pixel, so the button's surface must bend under the finger. A finger of 12.7 mm
    // length keeps the finger's walks affordable (its long side only adds walks that end at
    // infinity); 4 M walks a side put a 2 % difference beyond 3 sigma for the touching
    // positions (the raised finger's smaller coupling leaves a wider band;
    // bench/finger_reciprocity_bench runs the full finger at 20 M).
    const struct {
        const char* name;
        double gap, shift;
    } cases[] = {{"centred", 0.465 * mm, 0.0}, {"5 mm sideways", 0.465 * mm, 5 * mm}, {"raised 2 mm", 2.465 * mm, 0.0}};
    constexpr uint64_t walks = 4000000;
    for (const auto& k : cases) {
        World w = button_world(50, k.gap, k.shift);
        w.finger_probe.length = static_cast<float>(12.7 * mm);
        auto cw = std::make_unique<Cube_Overworld>(w);
        cw->run();
        ASSERT_EQ(cw->solvers.size(), 2u) << k.name;
        auto& button = cw->solvers[1];
        auto& probe = cw->solver_template;
        ASSERT_TRUE(probe.is_probe_solver);
        simulate(*cw, button, walks);
        simulate(*cw, probe, walks);
        const int32_t own = button.own_entry();
        const Value from_button{button.get_capacitance_touched(0, false), button.get_capacitance_touched_error(0, false)};
        const Value from_finger{probe.get_capacitance(own, false), probe.get_capacitance_error(own, false)};
        ASSERT_GT(from_button.sigma, 0.0) << k.name;
        ASSERT_GT(from_finger.sigma, 0.0) << k.name;
        EXPECT_LE(std::abs(from_button.C - from_finger.C), 3 * std::hypot(from_button.sigma, from_finger.sigma))
            << k.name << ": " << from_button.C * 1e12 << " pF from the button, " << from_finger.C * 1e12
            << " pF from the finger";
        // A grounded conductor brought near the button can only raise its self capacitance.
        const Value touched{button.get_capacitance_touched(own, false), button.get_capacitance_touched_error(own, false)};
        const Value alone{button.get_capacitance(own, false), button.get_capacitance_error(own, false)};
        EXPECT_GT(touched.C - alone.C, 3 * std::hypot(touched.sigma, alone.sigma))
            << k.name << ": touched " << touched.C * 1e12 << " pF, untouched " << alone.C * 1e12 << " pF";
    }
}

TEST(FingerCoupling, FingerThatOnlyMarksLeavesTheUntouchedRowOfTheButtonAlone) {
    // The button's walks go on through a bare finger and only note that they met it: the row
    // without touch is the button's row with no finger at all (a walk that met the finger
    // finishes as if there were none). Two runs of the same button, with and without the
    // finger, both near and off the button's axis.
    const struct {
        const char* name;
        double shift;
    } cases[] = {{"centred", 0.0}, {"5 mm sideways", 5 * mm}};
    constexpr uint64_t walks = 1000000;
    auto untouched_row = [&](double shift, bool finger, Value& self, Value& ground) {
        World w = button_world(100, 0.465 * mm, shift);
        w.finger_probe.enabled = finger;
        auto cw = std::make_unique<Cube_Overworld>(w);
        cw->run();
        ASSERT_EQ(cw->solvers.size(), 2u);
        auto& button = cw->solvers[1];
        simulate(*cw, button, walks);
        const int32_t own = button.own_entry(), ground_entry = 2;
        self = {button.get_capacitance(own, false), button.get_capacitance_error(own, false)};
        ground = {button.get_capacitance(ground_entry, false), button.get_capacitance_error(ground_entry, false)};
    };
    for (const auto& k : cases) {
        Value self_with, ground_with, self_alone, ground_alone;
        untouched_row(k.shift, true, self_with, ground_with);
        untouched_row(k.shift, false, self_alone, ground_alone);
        const struct {
            const char* what;
            Value with, alone;
        } rows[] = {{"self", self_with, self_alone}, {"to ground", ground_with, ground_alone}};
        for (const auto& r : rows) {
            ASSERT_GT(r.with.sigma, 0.0) << k.name << " " << r.what;
            ASSERT_GT(r.alone.sigma, 0.0) << k.name << " " << r.what;
            EXPECT_LE(std::abs(r.with.C - r.alone.C), 3 * std::hypot(r.with.sigma, r.alone.sigma))
                << k.name << " " << r.what << ": " << r.with.C * 1e12 << " pF with the finger, " << r.alone.C * 1e12
                << " pF without";
        }
    }
}

TEST(FingerCoupling, FingersOwnRowMatchesMethodOfMomentsOverAPlane) {
    // The finger as a conductor of its own over a round ground plane in air: its walks give its
    // self capacitance and its coupling to the plane; for the first finger the plane's walks
    // that meet it give the coupling once more. References: bench/round_body_capacitance.py
    // finger --n 40,80,160 with --length 12.7 --height 2.065, and with --length 3 --diameter 3
    // --height 1.62 (the refinements differ by 2e-4 and 3e-5 of the value, so the extrapolated
    // value is good to 1e-5). The second finger nearly touches the board: its walks start a
    // hundredth of a millimetre from its body.
    //
    // The tolerance is three standard errors of the difference: the walks' own reported error
    // and the reference's, 2e-4 of the value, which covers the extrapolation and the plane's
    // pixel outline (a 40 mm disc at 50 dpi: its area, and so its radius, scatters by a few
    // 1e-4, and the finger's values move by a tenth to a quarter of that).
    const struct {
        const char* name;
        double length, diameter, gap, self, coupling;
        uint64_t walks;
        bool plane_walks;
    } cases[] = {{"12.7 mm finger", 12.7 * mm, 12.7 * mm, 0.465 * mm, 1.7752e-12, 1.6011e-12, 4000000, true},
                 {"3 mm finger 0.02 mm over the board", 3 * mm, 3 * mm, 0.02 * mm, 0.28385e-12, 0.27058e-12, 2000000, false}};
    for (const auto& k : cases) {
        auto cw = std::make_unique<Cube_Overworld>(finger_over_plane_world(50, k.length, k.gap, k.diameter));
        cw->run();
        ASSERT_EQ(cw->solvers.size(), 1u) << k.name;
        auto& probe = cw->solver_template;
        auto& plane = cw->solvers[0];
        ASSERT_TRUE(probe.is_probe_solver) << k.name;
        simulate(*cw, probe, k.walks);
        const int32_t ground = plane.own_entry();
        struct Check {
            const char* what;
            Value v;
            double ref;
        };
        std::vector<Check> checks = {
            {"finger self", {probe.get_capacitance(0, false), probe.get_capacitance_error(0, false)}, k.self},
            {"finger to plane", {probe.get_capacitance(ground, false), probe.get_capacitance_error(ground, false)}, k.coupling}};
        if (k.plane_walks) {
            simulate(*cw, plane, k.walks);
            checks.push_back({"plane to finger",
                              {plane.get_capacitance_touched(0, false), plane.get_capacitance_touched_error(0, false)},
                              k.coupling});
        }
        for (const auto& c : checks) expect_matches_reference(std::string(k.name) + " " + c.what, c.v, c.ref, 2e-4);
    }
}

TEST(FingerCoupling, PlaneWalksMeetTheLongFingerAsOftenOnAFineRaster) {
    // The plane's walks that meet the 50.8 mm finger give the coupling of the method-of-moments
    // reference (bench/round_body_capacitance.py finger: 2.06636 pF) at 200 dpi too. Walks that
    // go round the plane's rim cross the walls beside the board, where the region under the
    // plane reads the wall through the plane's raster and the region beside the board has none:
    // a crossing whose ball was bounded by the chosen side alone stepped farther into the one
    // than into the other and read this coupling 2.0 % high at 200 dpi (1.4 % at 100 dpi, 0.06 %
    // at 25 dpi); 48 M walks put that beyond four standard errors.
    // Tolerance as above: three standard errors of the walks and the reference's 2e-4.
    constexpr double reference = 2.06636e-12;
    auto cw = std::make_unique<Cube_Overworld>(finger_over_plane_world(200, 50.8 * mm));
    cw->run();
    ASSERT_EQ(cw->solvers.size(), 1u);
    auto& plane = cw->solvers[0];
    simulate(*cw, plane, 48000000);
    const Value v{plane.get_capacitance_touched(0, false), plane.get_capacitance_touched_error(0, false)};
    std::printf("plane to finger %.4f +- %.4f pF (reference %.5f pF)\n", v.C * 1e12, v.sigma * 1e12, reference * 1e12);
    expect_matches_reference("plane to finger", v, reference, 2e-4);
}

TEST(FingerCoupling, ButtonRowUnderFingerInAirMatchesMethodOfMoments) {
    // The touch button with air in place of its FR4 and a round plane of 20 mm radius, so that
    // the three conductors are bodies of revolution: the finger 0.465 mm over a disc button
    // 1.6 mm over the plane. The button's walks (those that meet the finger end on it) against
    // bench/round_body_capacitance.py button --button 5.0027 --n 80,160 (extrapolated, good to
    // 1e-5): at 400 dpi the 5 mm button's pixel disc has the area of a 5.0027 mm disc. The
    // reference's error, 1e-3, stands for what the staircase outline adds beyond its area: its
    // extra fringe under the finger falls with the pixel, about a tenth of a per cent at this
    // one. In the FR4 world the same row read a boundary-element solver's coupling 1.4 % high at
    // 200 dpi; a bias of that size in air lies beyond three standard errors here.
    const struct {
        const char* what;
        int32_t entry;
        double ref;
    } rows[] = {{"button self", 3, 2.21165e-12},
                {"button to finger", 0, 1.70652e-12},
                {"button to plane", 2, 0.50500e-12}};
    auto cw =
        std::make_unique<Cube_Overworld>(finger_over_plane_world(400, 50.8 * mm, 0.465 * mm, 12.7 * mm, 20 * mm, 5 * mm));
    cw->run();
    ASSERT_EQ(cw->solvers.size(), 2u);
    auto& button = cw->solvers[1];  // electrodes count from the bottom layer up
    ASSERT_EQ(button.own_entry(), rows[0].entry);
    simulate(*cw, button, 16000000);
    for (const auto& r : rows) {
        const Value v{button.get_capacitance_touched(r.entry, false),
                      button.get_capacitance_touched_error(r.entry, false)};
        std::printf("%s %.4f +- %.4f pF (reference %.5f pF)\n", r.what, v.C * 1e12, v.sigma * 1e12, r.ref * 1e12);
        expect_matches_reference(r.what, v, r.ref, 1e-3);
    }
}

TEST(FingerCoupling, StartsWhoseBallMeetsACloseFingerKeepEveryValue) {
    // On a surface grown 0.8 mm round the button, the side starts next to the button's plane lie
    // less than their first step (0.8 mm) from a finger close above: their ball shrinks to clear
    // the finger. The references are 40 M walks from the same surface with the step along the
    // normal those starts took before (their errors beside them): untouched and touched self
    // values, the coupling to the finger and the change on touch agree within three standard
    // errors of the difference, under the finger, beside it and under one raised 0.5 mm. (The
    // standard surface's values lie 0.2-0.6 % above the grown one's at this raster, with either
    // first step: no reference for a test this tight.)
    struct Row {
        Value untouched, touched, finger, change;
    };
    const struct {
        const char* name;
        double gap, shift;
        Row reference;
    } cases[] = {{"centred", 0.465 * mm, 0.0, {{2.9871e-12, 1.5e-15}, {4.3961e-12, 1.5e-15}, {1.8011e-12, 1.3e-15}, {1.4090e-12, 1.1e-15}}},
                 {"5 mm sideways", 0.465 * mm, 5 * mm, {{2.9890e-12, 1.5e-15}, {3.9170e-12, 1.5e-15}, {1.1911e-12, 1.1e-15}, {0.9280e-12, 0.9e-15}}},
                 {"raised 0.5 mm", 0.965 * mm, 0.0, {{2.9880e-12, 1.4e-15}, {3.5793e-12, 1.3e-15}, {0.8932e-12, 0.9e-15}, {0.5913e-12, 0.7e-15}}}};
    constexpr double dpi = 254;
    for (const auto& k : cases) {
        const World w = button_world(dpi, k.gap, k.shift);
        auto cw = std::make_unique<Cube_Overworld>(w);
        cw->run();
        ASSERT_EQ(cw->solvers.size(), 2u) << k.name;
        auto& button = cw->solvers[1];
        button.gauss_dilation = 8;
        simulate(*cw, button, 2000000);
        // The side patches whose first ball (0.95 of the side step) reaches into the finger.
        int32_t near_finger = 0;
        for (const Gauss_Patch_Collection& c : button.gauss.collections)
            for (const Gauss_Patch_Point& q : c.points) {
                if (q.direction > 4) continue;
                const bool x_face = q.direction <= 2;
                const V3d top = q.position + (x_face ? V3d(0, c.du / 2, c.dv) : V3d(c.du / 2, 0, c.dv));
                bool inside = false;
                if (finger_walk_distance(w.finger_probe, top, inside) < 0.95 * button.gauss.side_step) ++near_finger;
            }
        EXPECT_GT(near_finger, 0) << k.name << ": no side start's ball meets the finger";
        const Self_Estimate u = button.get_self_capacitance(Sum_Family::untouched, false);
        const Self_Estimate t = button.get_self_capacitance(Sum_Family::touched, false);
        const Self_Estimate d = button.get_self_capacitance_change(false);
        const struct {
            const char* what;
            Value walked, reference;
        } cells[] = {{"untouched self", {u.value, u.error}, k.reference.untouched},
                     {"touched self", {t.value, t.error}, k.reference.touched},
                     {"to the finger",
                      {button.get_capacitance_touched(0, false), button.get_capacitance_touched_error(0, false)},
                      k.reference.finger},
                     {"change on touch", {d.value, d.error}, k.reference.change}};
        for (const auto& c : cells) {
            ASSERT_GT(c.walked.sigma, 0.0) << k.name << " " << c.what;
            EXPECT_LE(std::abs(c.walked.C - c.reference.C), 3 * std::hypot(c.walked.sigma, c.reference.sigma))
                << k.name << " " << c.what << ": " << c.walked.C * 1e12 << " +- " << c.walked.sigma * 1e12
                << " pF, reference " << c.reference.C * 1e12 << " pF";
        }
    }
}

}  // namespace
