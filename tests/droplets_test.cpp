/*
 * Tests the geometry of water droplets: containment, distance and direction to the surface, random
 * surface points, and which probe positions touch them. Droplets are either filled in by hand or
 * read from a World with set_from_world, and the queries then take a world argument that supplies
 * the model height beneath a droplet. Flat_Models stands in for that argument with one constant
 * height, while the last test passes a real Cube_Overworld. Sampling starts from a fixed state per
 * droplet, so the random tests repeat exactly.
 */
#include "droplets.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <stdexcept>

#include "cube_overworld.h"
#include "walk_random.h"
#include "world.h"

namespace {

// A simulation world as the droplets see it: the applied stack-up and a flat model height.
struct Flat_Models {
    World stackup;
    double model_height = 0.0;
    // The point is ignored, so a droplet that follows the models is raised by the same amount
    // wherever it stands.
    double get_model_height_above(const V3d&) const { return model_height; }
};

// Droplets of height 0.04 and radius 0.2 at the given world-coordinate centres, base at z = 0.
Water_Droplets round_droplets(std::vector<std::pair<double, double>> centres, int32_t shape = 0) {
    Water_Droplets d;
    for (auto [x, y] : centres) {
        d.x_centres.push_back(x);
        d.y_centres.push_back(y);
    }
    d.radius = 0.2;
    d.height = 0.04;
    d.conductivity = 0.5;
    d.shape = shape;
    // These sizes matter for shape 1, the box, which reaches 0.2 from its centre in x and 0.1 in
    // y; the round shape 0 goes by the radius.
    d.x_size = 0.4;
    d.y_size = 0.2;
    return d;
}

TEST(Droplets, SetFromWorldMovesCentresIntoWorldCoordinates) {
    World w(1.0, 5.0, 2.0, 6.0, 600, false);
    w.layers.emplace_back(0, 4.8, 1, 1, 0.06, std::vector<uint8_t>{0}, "", true, DXF_settings{}, Drill_settings{});
    // Centres are measured from x_min = 1 and downwards from y_max = 6: (1.5, 5.0) becomes (0.5,
    // 1.0), and (3.0, 2.5) becomes (2.0, 3.5). The third component does not enter the centres.
    w.droplet_layer.positions = {{1.5, 5.0, 9.0}, {3.0, 2.5, 0.0}};
    w.droplet_layer.droplet_height = 0.04;
    Water_Droplets d;
    d.set_from_world(w);
    EXPECT_EQ(d.x_centres, (std::vector<double>{0.5, 2.0}));
    EXPECT_EQ(d.y_centres, (std::vector<double>{1.0, 3.5}));
    EXPECT_EQ(d.radius, 0.3937007874015748 / 2);
    EXPECT_EQ(d.base_z, 0.06);
    EXPECT_TRUE(d.follow_models);
    // With the flag off the droplet hangs from z = 0, so its base is minus its height and it spans
    // -0.04 to 0. The flag takes effect only when set_from_world runs again.
    w.droplets_at_top_of_layout = false;
    d.set_from_world(w);
    EXPECT_EQ(d.base_z, -0.04);

    // Hanging below the board: a point under the centre at z = -0.02 is inside.
    d.follow_models = false;
    EXPECT_TRUE(d.is_inside({0.5, 1.0, -0.02}, Flat_Models{}));
    EXPECT_FALSE(d.is_inside({0.5, 1.0, 0.001}, Flat_Models{}));
}

TEST(Droplets, InsideTest) {
    const Water_Droplets round = round_droplets({{1.0, 1.0}});
    const Water_Droplets box = round_droplets({{1.0, 1.0}}, 1);
    const Water_Droplets neither = round_droplets({{1.0, 1.0}}, 7);
    struct Case { const Water_Droplets* d; V3d p; bool inside; };
    // The base plane z = 0 belongs to the droplet, while -1e-9 is already outside. For the box, y
    // = 1.09 is within the half size of 0.1 and 1.11 is not. Shape 7 is neither form and contains
    // nothing.
    for (const Case& c : {Case{&round, {1.0, 1.0, 0.02}, true}, Case{&round, {1.2, 1.0, 0.0}, true},
                          Case{&round, {1.0, 1.2 + 1e-6, 0.02}, false}, Case{&round, {1.0, 1.0, 0.0401}, false},
                          Case{&round, {1.0, 1.0, -1e-9}, false}, Case{&box, {1.19, 1.09, 0.01}, true},
                          Case{&box, {1.19, 1.11, 0.01}, false}, Case{&neither, {1.0, 1.0, 0.01}, false}})
        EXPECT_EQ(c.d->is_inside(c.p, Flat_Models{}), c.inside) << c.p.x << " " << c.p.y << " " << c.p.z;
    EXPECT_FALSE(Water_Droplets().is_inside({0, 0, 0}, Flat_Models{}));

    Water_Droplets on_models = round;
    on_models.follow_models = true;
    Flat_Models raised;
    raised.model_height = 0.5;
    // The model height lifts the span from 0..0.04 to 0.5..0.54, so the old inside point at 0.02
    // is now below the droplet.
    EXPECT_TRUE(on_models.is_inside({1.0, 1.0, 0.52}, raised));
    EXPECT_FALSE(on_models.is_inside({1.0, 1.0, 0.02}, raised));
}

TEST(Droplets, EmptyListGivesNeutralAnswers) {
    const Water_Droplets none;
    double d = 0;
    // The literal is DBL_MAX, so a caller taking the minimum over several distances is not
    // affected by an empty list. The direction is still a unit vector, and the sampled point comes
    // back unmoved.
    EXPECT_EQ(none.distance_to_nearest({1, 2, 3}, Flat_Models{}), 1.7976931348623157e308);
    EXPECT_EQ(none.distance_to_surface({1, 2, 3}, Flat_Models{}), DBL_MAX);
    EXPECT_EQ(none.direction_to_surface({1, 2, 3}, d, Flat_Models{}), V3d(0, 0, 1));
    EXPECT_EQ(d, DBL_MAX);
    Walk_Random_State state = droplet_sampling_state(0);
    EXPECT_EQ(none.random_point_near_surface({1, 2, 3}, state, Flat_Models{}, 0.01), V3d(1, 2, 3));
}

TEST(Droplets, DirectionToTheNearestSurface) {
    const Water_Droplets d = round_droplets({{1.0, 1.0}, {3.0, 1.0}});
    struct Case { V3d p; V3d direction; double distance; };
    // In the rim case the point is 0.6 - 0.2 = 0.4 out sideways and 0.34 - 0.04 = 0.3 above the
    // top, which gives a distance of 0.5 and the direction (0, -0.8, -0.6). Cases at x near 3 also
    // check that the second droplet is chosen as the nearest.
    for (const Case& c : {
             Case{{1.05, 1.0, 0.1}, {0, 0, -1}, 0.06},      // above the footprint
             Case{{1.05, 1.0, -0.3}, {0, 0, 1}, 0.3},       // below it
             Case{{1.5, 1.0, 0.02}, {-1, 0, 0}, 0.3},       // beside it, in the band
             Case{{3.0, 1.05, 0.035}, {0, 0, 1}, 0.005},    // inside, near the top
             Case{{3.0, 1.05, 0.004}, {0, 0, -1}, 0.004},   // inside, near the bottom
             Case{{3.19, 1.0, 0.02}, {1, 0, 0}, 0.01},      // inside, near the side
             Case{{1.0, 1.6, 0.34}, {0, -0.8, -0.6}, 0.5},  // outside, above and beside: to the rim
         }) {
        double distance = 0;
        const V3d dir = d.direction_to_surface(c.p, distance, Flat_Models{});
        EXPECT_NEAR(distance, c.distance, 1e-12) << c.p.x << " " << c.p.y << " " << c.p.z;
        EXPECT_NEAR(V3d::length(dir - c.direction), 0.0, 1e-12) << c.p.x << " " << c.p.y << " " << c.p.z;
        // Exact equality: both functions must arrive at the same floating-point result, not merely
        // a close one.
        EXPECT_EQ(d.distance_to_nearest(c.p, Flat_Models{}), distance);
    }
    const Water_Droplets box = round_droplets({{1.0, 1.0}}, 1);
    double distance = 0;
    EXPECT_EQ(box.direction_to_surface({1.5, 1.05, 0.02}, distance, Flat_Models{}), V3d(-1, 0, 0));
    EXPECT_NEAR(distance, 0.3, 1e-12);
    // The side face at y = 1.1, the top and the bottom are all nominally 0.02 away, and the side
    // is expected to win. A change in rounding or in the order of comparison can flip this answer.
    EXPECT_EQ(box.direction_to_surface({1.0, 1.08, 0.02}, distance, Flat_Models{}), V3d(0, 1, 0));
    EXPECT_NEAR(distance, 0.02, 1e-12);
}

TEST(Droplets, DistanceToSurfaceNeverOvershootsTheNearestFacePlanes) {
    const Water_Droplets round = round_droplets({{1.0, 1.0}});
    const Water_Droplets box = round_droplets({{1.0, 1.0}}, 1);
    struct Case { const Water_Droplets* d; V3d p; double distance; };
    // For the second case the rim is sqrt(0.3² + 0.16²) = 0.34 away, but the base plane is 0.2
    // below the point and limits the result. In the last case the side is 0.05 away and the face
    // planes 0.02, so 0.02 is returned.
    for (const Case& c : {Case{&round, {1.0, 1.0, 0.05}, 0.01},     // straight above
                          Case{&round, {1.5, 1.0, 0.2}, 0.2},       // beside and above: 0.34 to the rim, clamped
                          Case{&round, {1.19, 1.0, 0.02}, 0.02},    // inside near the side: face planes bound it
                          Case{&box, {1.0, 1.0, 0.07}, 0.03},
                          Case{&box, {1.25, 1.0, 0.02}, 0.02}}) {
        EXPECT_NEAR(c.d->distance_to_surface(c.p, Flat_Models{}), c.distance, 1e-12)
            << c.p.x << " " << c.p.y << " " << c.p.z;
    }
}

TEST(Droplets, SurfaceSamplesLieOnTheDroplet) {
    Water_Droplets d = round_droplets({{1.0, 1.0}, {2.0, 2.0}});
    // Puts the two faces at z = 0.06 and z = 0.10, the planes tested below; index 1 selects the
    // droplet centred on (2, 2).
    d.base_z = 0.06;
    Walk_Random_State state = droplet_sampling_state(3);
    int faces = 0, sides = 0;
    for (int i = 0; i < 2000; ++i) {
        const V3d p = d.random_surface_point(1, state, Flat_Models{});
        const double rho = std::hypot(p.x - 2.0, p.y - 2.0);
        const bool on_face = (std::fabs(p.z - 0.06) < 1e-12 || std::fabs(p.z - 0.10) < 1e-12) && rho <= 0.2 + 1e-12;
        const bool on_side = std::fabs(rho - 0.2) < 1e-12 && p.z >= 0.06 && p.z <= 0.10;
        EXPECT_TRUE(on_face || on_side) << p.x << " " << p.y << " " << p.z;
        faces += on_face;
        // A point on the rim satisfies both tests and is counted as a face point only. The
        // expected face share is 0.08 / 0.096, about 0.83, which holds only if faces and side are
        // drawn in proportion to their area.
        sides += on_side && !on_face;
    }
    // Area shares: two discs of 0.04 pi against a side of 0.016 pi.
    EXPECT_NEAR(faces / 2000.0, 0.08 / 0.096, 0.03);
    // Two droplets exist, so index 2 is the first invalid one and must throw.
    EXPECT_THROW(d.random_surface_point(2, state, Flat_Models{}), std::out_of_range);
}

// Candidates within reach of the droplet are pulled to 1.1 margins from its surface, on
// whichever side of it they landed.
TEST(Droplets, RandomPointNearSurfaceEndsShortOfTheSurface) {
    const Water_Droplets d = round_droplets({{1.0, 1.0}});
    Walk_Random_State state = droplet_sampling_state(0);
    const double margin = 0.001;
    for (int i = 0; i < 200; ++i) {
        const V3d q = d.random_point_near_surface({1.0, 1.0, 0.02}, state, Flat_Models{}, margin);
        EXPECT_LT(std::hypot(q.x - 1.0, q.y - 1.0), 0.2 + 2 * margin);
        // The distance carries no sign, so this holds for points left inside the surface as well
        // as outside it.
        EXPECT_NEAR(d.distance_to_nearest(q, Flat_Models{}), 1.1 * margin, 1e-9);
    }
}

TEST(Droplets, SamplingStateIsFixedPerDroplet) {
    const Walk_Random_State a = droplet_sampling_state(0), b = droplet_sampling_state(3);
    // The exact words are pinned because any change to how the state is derived from the droplet
    // index would change the sampled points.
    EXPECT_EQ(a.s0, 0x53aafacb2cd86fbfull);
    EXPECT_EQ(a.s1, 0xafaab46590948a4aull);
    EXPECT_EQ(b.s0, 0x71774c7151bf4badull);
    EXPECT_EQ(b.s1, 0x75f382f29796cbfcull);
}

TEST(Droplets, TouchingPositionsFollowOverlappingGroups) {
    Flat_Models world;
    // These two edges convert finger positions as they do droplet centres: finger 0 at (0.75, 4.0)
    // lands on (0.75, 1.0). That is 0.25 from droplet 0, within 0.2 + 0.1, but 0.55 from droplet
    // 1, which gets the finger only through its overlap with droplet 0.
    world.stackup.x_min = 0.0;
    world.stackup.y_max = 5.0;
    world.stackup.finger_probe.enabled = true;
    world.stackup.finger_probe.diameter_bottom = 0.2f;
    // Finger 0 touches droplet 0 only; droplets 0 and 1 overlap; droplet 2 stands apart.
    world.stackup.finger_probe.positions = {{0.75, 4.0, 0.01}, {4.0, 1.0, 0.01}};
    Water_Droplets d = round_droplets({{1.0, 1.0}, {1.3, 1.0}, {3.0, 3.0}});
    d.find_touching_positions(world);
    using Lists = std::vector<std::vector<uint64_t>>;
    EXPECT_EQ(d.touching_positions, (Lists{{0}, {0}, {}}));
    const Lists first = d.touching_positions;
    // A repeated call must rebuild the lists; appending to them would give {0, 0}.
    d.find_touching_positions(world);
    EXPECT_EQ(d.touching_positions, first);

    world.stackup.finger_probe.positions[0].z = 0.05;  // higher above the top than the droplets
    d.find_touching_positions(world);
    EXPECT_EQ(d.touching_positions, (Lists{{}, {}, {}}));

    world.stackup.finger_probe.enabled = false;
    world.stackup.area_probe.enabled = true;
    world.stackup.area_probe.diameter_bottom = 0.2f;
    // The grid holds six points, numbered so that (1, 1) is 0 and (3, 3) is 5. Its y values are
    // compared directly with the droplet centres, without the flip from y_max that finger
    // positions get.
    world.stackup.area_probe.grid_x = {1.0, 3.0};
    world.stackup.area_probe.grid_y = {1.0, 2.0, 3.0};
    d.find_touching_positions(world);
    EXPECT_EQ(d.touching_positions, (Lists{{0}, {0}, {5}}));

    world.stackup.area_probe.enabled = false;
    // With both probes disabled the earlier lists must be emptied, not left standing.
    d.find_touching_positions(world);
    EXPECT_EQ(d.touching_positions, (Lists{{}, {}, {}}));
}

TEST(Droplets, AnswerForASimulationWorld) {
    World w(0.0, 2.0, 0.0, 2.0, 10.0, false);
    w.layers.emplace_back(0, 4.8, 20, 20, 0.06, std::vector<uint8_t>(400, 0), "", true, DXF_settings{},
                          Drill_settings{});
    w.droplet_layer.positions = {{1.0, 1.0, 0.0}};
    Cube_Overworld sim(w);
    Water_Droplets d;
    // Reads the stack-up held by the simulation world, the same object the queries below are
    // given. The single layer is 0.06 thick, so the droplet's base is there and z = 0.05 lies
    // inside the board.
    d.set_from_world(sim.stackup);
    EXPECT_TRUE(d.is_inside({1.0, 1.0, 0.08}, sim));  // no models: the droplet stands on the board
    EXPECT_FALSE(d.is_inside({1.0, 1.0, 0.05}, sim));
    d.find_touching_positions(sim);
    EXPECT_EQ(d.touching_positions.size(), 1u);
}

}  // namespace
