// Branches of the walk step checked through what they do to capacitances: the permittivity
// split at a dielectric wall, droplets on a button, and a gloved finger.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "capacitance_test_world.h"

namespace {

using namespace capacitance_test;

// Two 1 x 1 in plates with `lower` of permittivity 4 on the bottom plate and `upper` of air
// above it, under the top plate.
World layered_plates(double lower, double upper) {
    const double dpi = 50;
    World w(0.0, 1.0, 0.0, 1.0, dpi, false);
    std::vector<uint8_t> full(50 * 50, 1);
    w.layers.push_back(make_layer(0, 1.0, 50, 50, 0.1));
    w.layers.push_back(make_layer(1, 1.0, 50, 50, 0.0, full));
    w.layers.push_back(make_layer(0, 4.0, 50, 50, lower));
    w.layers.push_back(make_layer(0, 1.0, 50, 50, upper));
    w.layers.push_back(make_layer(1, 1.0, 50, 50, 0.0, full));
    w.layers.push_back(make_layer(0, 1.0, 50, 50, 0.1));
    return w;
}

TEST(WalkStepBranches, WallBetweenPermittivitiesFourAndOneSplitsLikeSeriesCapacitors) {
    // Walks cross the wall between the two layers from the dielectric side (those of the bottom
    // plate) and from the air side (those of the top plate). With the 0.8 / 0.2 split the pair
    // is two capacitors in series: eps0 A / (d1 / 4 + d2). An even split would give
    // eps0 A / (d1 + d2), 37 % less; a reversed one far more.
    const double d1 = 0.02, d2 = 0.02;
    auto cw = std::make_unique<Cube_Overworld>(layered_plates(d1, d2));
    cw->run();
    ASSERT_EQ(cw->solvers.size(), 2u);
    const double series = capacitance_factor / (d1 / 4 + d2);
    for (int e = 0; e < 2; ++e) {
        auto& s = cw->solvers[e];
        simulate(*cw, s, 300000);
        const int32_t other = e == 0 ? 3 : 2;
        const double c = s.get_capacitance(other, false), sigma = s.get_capacitance_error(other, false);
        std::printf("plate %d: coupling %.5g +- %.3g pF, series value %.5g pF\n", e, c * 1e12, sigma * 1e12,
                    series * 1e12);
        ASSERT_GT(sigma, 0.0);
        // Fringing beyond the plate edges adds a few percent; the discretisation up to 3 %.
        EXPECT_GE(c, series * 0.97 - 3 * sigma) << s.name;
        EXPECT_LE(c, series * 1.10 + 3 * sigma) << s.name;
    }
}

// A pad on the top and one on the bottom of a 0.1 in board joined by a via, and a strip on
// the top 0.04 in beside the via: the strip's walks reach the via through the board.
World via_world() {
    const int32_t n = 50;
    const double dpi = 50;
    World w(0.0, 1.0, 0.0, 1.0, dpi, false);
    auto px = [&](auto metal) {
        std::vector<uint8_t> p(static_cast<size_t>(n) * n, 0);
        for (int32_t y = 0; y < n; ++y)
            for (int32_t x = 0; x < n; ++x) p[x + static_cast<size_t>(n) * y] = metal(x, y) ? 1 : 0;
        return p;
    };
    auto pad = [](int32_t x, int32_t y) { return x >= 20 && x < 24 && y >= 20 && y < 30; };
    auto via = [](int32_t x, int32_t y) { return x >= 21 && x < 23 && y >= 24 && y < 26; };
    auto strip = [](int32_t x, int32_t y) { return x >= 26 && x < 30 && y >= 15 && y < 35; };
    w.layers.push_back(make_layer(0, 1.0, n, n, 0.1));
    w.layers.push_back(make_layer(1, 1.0, n, n, 0.0, px(pad)));
    Layer board = make_layer(0, 4.0, n, n, 0.1, px(via));
    board.via_drill_layer = true;
    w.layers.push_back(board);
    w.layers.push_back(make_layer(1, 1.0, n, n, 0.0, px([&](int32_t x, int32_t y) { return pad(x, y) || strip(x, y); })));
    w.layers.push_back(make_layer(0, 1.0, n, n, 0.1));
    return w;
}

TEST(WalkStepBranches, ViaTakesItsWalksAndCouplesTheSameFromBothSides) {
    auto cw = std::make_unique<Cube_Overworld>(via_world());
    cw->run();
    ASSERT_EQ(cw->solvers.size(), 2u);  // the two pads and the via are one electrode
    Value c[2];
    for (int e = 0; e < 2; ++e) {
        auto& s = cw->solvers[e];
        simulate(*cw, s, 100000);
        const int32_t other = e == 0 ? 3 : 2;
        c[e] = {s.get_capacitance(other, false), s.get_capacitance_error(other, false)};
        std::printf("%s: coupling %.5g +- %.3g pF\n", s.name.c_str(), c[e].C * 1e12, c[e].sigma * 1e12);
        ASSERT_GT(c[e].sigma, 0.0);
        EXPECT_GT(c[e].C, 3 * c[e].sigma);
    }
    EXPECT_LE(std::abs(c[0].C - c[1].C), 3 * std::hypot(c[0].sigma, c[1].sigma));
}

// The button world without a finger, with one round droplet of permittivity 80 that neither
// conducts nor grounds.
World wet_button(double droplet_x, double droplet_y, double diameter) {
    World w = button_world(50, 0.0, 0.0);
    w.finger_probe.enabled = false;
    w.probe_not_fixed_potential = false;
    w.droplet_layer.enabled = true;
    w.droplet_layer.positions = {V3d(droplet_x, droplet_y, 0.0)};
    w.droplet_layer.droplet_diameter = diameter;
    w.droplet_layer.droplet_height = 2 * mm;
    w.droplet_layer.droplet_permittivity = 80;
    w.droplet_layer.droplet_conductivity = 0;
    w.droplet_layer.droplet_conductivity_gnd = 0;
    return w;
}

struct Wet_Dry {
    Value wet, dry;
};

Wet_Dry wet_and_dry(const World& w, uint64_t walks) {
    auto cw = std::make_unique<Cube_Overworld>(w);
    cw->run();
    EXPECT_EQ(cw->solvers.size(), 2u);
    if (cw->solvers.size() != 2u) return {};
    auto& button = cw->solvers[1];
    simulate(*cw, button, walks);
    const int32_t own = button.own_entry();
    Wet_Dry r{{button.get_capacitance(own, true), button.get_capacitance_error(own, true)},
              {button.get_capacitance(own, false), button.get_capacitance_error(own, false)}};
    std::printf("button: wet %.4f +- %.4f pF, dry %.4f +- %.4f pF\n", r.wet.C * 1e12, r.wet.sigma * 1e12,
                r.dry.C * 1e12, r.dry.sigma * 1e12);
    return r;
}

TEST(WalkStepBranches, DropletOnAnExposedButtonRaisesItsCapacitance) {
    // A droplet of permittivity 80 over the button and 10 mm around it couples the button to the
    // ground plane through the board around it. (Walks stay long in the water: few of them.)
    const double c = 20 * mm;
    const Wet_Dry on = wet_and_dry(wet_button(c, c, 30 * mm), 40000);
    ASSERT_GT(on.wet.sigma, 0.0);
    ASSERT_GT(on.dry.sigma, 0.0);
    EXPECT_GT(on.wet.C - on.dry.C, 3 * std::hypot(on.wet.sigma, on.dry.sigma));

    // A droplet in the far corner of the board leaves the button as it was.
    const Wet_Dry off = wet_and_dry(wet_button(3 * mm, 3 * mm, 4 * mm), 300000);
    EXPECT_LE(std::abs(off.wet.C - off.dry.C), 3 * std::hypot(off.wet.sigma, off.dry.sigma));
}

// Button-to-finger coupling, seen from the button, for a finger whose body stands `body_gap`
// above the button, in a glove of the given thickness and permittivity (thickness 0: bare).
Value finger_coupling(double body_gap, double glove, double glove_eps, uint64_t walks) {
    World w = button_world(100, body_gap - glove, 0.0);
    w.probe_not_fixed_potential = false;
    w.finger_probe.glove_thickness = static_cast<float>(glove);
    w.finger_probe.glove_permittivity = static_cast<float>(glove_eps);
    auto cw = std::make_unique<Cube_Overworld>(w);
    cw->run();
    EXPECT_EQ(cw->solvers.size(), 2u);
    if (cw->solvers.size() != 2u) return {};
    auto& button = cw->solvers[1];
    simulate(*cw, button, walks);
    const Value v{button.get_capacitance_touched(0, false), button.get_capacitance_touched_error(0, false)};
    std::printf("glove %.3f in of permittivity %.1f: button to finger %.4f +- %.4f pF\n", glove, glove_eps, v.C * 1e12,
                v.sigma * 1e12);
    return v;
}

TEST(WalkStepBranches, GloveCouplesThroughItsPermittivity) {
    const double body_gap = 1.5 * mm, glove = 1 * mm;
    const Value bare = finger_coupling(body_gap, 0.0, 1.0, 400000);
    const Value air_glove = finger_coupling(body_gap, glove, 1.0, 800000);
    const Value glove3 = finger_coupling(body_gap, glove, 3.0, 800000);
    ASSERT_GT(bare.sigma, 0.0);
    ASSERT_GT(air_glove.sigma, 0.0);
    ASSERT_GT(glove3.sigma, 0.0);
    // A glove of permittivity 1 is no glove at all.
    EXPECT_LE(std::abs(air_glove.C - bare.C), 3 * std::hypot(air_glove.sigma, bare.sigma));
    // Filling the gap under the finger with permittivity 3 draws more field to the finger.
    EXPECT_GT(glove3.C - air_glove.C, 3 * std::hypot(glove3.sigma, air_glove.sigma));
}

}  // namespace
