/*
 * Holds the spring primitive to numbers worked out by hand from its default shape: length 1, coil
 * radius 0.125, wire radius 0.025 and a rise of 0.25 per turn. The first tests measure one spring
 * by itself: area, distances, surface samples and mesh. The later ones put springs among layers,
 * other models and electrodes, where the calls under test write their results into the model, the
 * spring or the solvers' names. The last test runs in sequence on one world, so each step starts
 * from the names the step before left behind.
 */
#include <limits>
#include <gtest/gtest.h>

#include <cmath>

#include "cube_overworld.h"
#include "floating_random_walk.h"
#include "model.h"
#include "primitive_model.h"
#include "spring_contacts.h"
#include "walk_random.h"
#include "world.h"
#include "world_model.h"

// The area is that of a torus, 4 pi^2 R r, times 6. The bounding shape is a cylinder of radius
// 0.125 + 0.025 = 0.15, so a point at x = 0.5 is 0.35 away; a point within it gives 0, not a
// negative distance.
TEST(Spring, AreaAndBoundingDistanceOfTheDefaultSpring) {
    const Primitive_Model s;
    EXPECT_NEAR(s.get_surface_area(), 4 * M_PI * M_PI * 0.125 * 0.025 * 6, 1e-12);
    EXPECT_NEAR(s.get_surface_area(), 0.74022, 1e-5);
    EXPECT_NEAR(s.bounding_distance(V3d(0, 0, 1.3)), 0.3, 1e-12);
    EXPECT_NEAR(s.bounding_distance(V3d(0.5, 0, 0.5)), 0.5 - (0.25 + 0.05) / 2, 1e-12);
    EXPECT_EQ(s.bounding_distance(V3d(0.1, 0, 0.5)), 0.0);
}

TEST(Spring, SignedDistanceOnTheAxisAndOnTheWire) {
    const Primitive_Model s;
    // The centre line starts one wire radius above the bottom, hence z - rw in the angle below: z
    // = 0.4 gives 0.375 / 0.25 = 1.5 turns, the point (-0.125, 0, 0.4).
    const double rw = 0.025, R = 0.125;
    // On the axis the nearest centre-line point is at the point's own height.
    EXPECT_NEAR(s.signed_distance(V3d(0, 0, 0.5)).distance, R - rw, 1e-12);
    // On the centre line itself: minus the wire radius.
    const double z = 0.4, theta = 2 * M_PI * (z - rw) / 0.25;
    const Spring_Distance on = s.signed_distance(V3d(R * std::cos(theta), R * std::sin(theta), z));
    EXPECT_NEAR(on.distance, -rw, 1e-6);  // three Newton steps
    EXPECT_TRUE(s.is_inside(V3d(R * std::cos(theta), R * std::sin(theta), z)));
    EXPECT_FALSE(s.is_inside(V3d(0, 0, 0.5)));
    // Both ends spirals: a point between the ends still measures to the body.
    Primitive_Model spirals;
    spirals.spiral_on_top = spirals.spiral_on_bottom = true;
    EXPECT_NEAR(spirals.signed_distance(V3d(0, 0, 0.5)).distance, R - rw, 1e-12);
}

TEST(Spring, TaperedAndSquareSpringsMeasureToTheirCentreLine) {
    Primitive_Model s;
    s.same_diameter = false;
    s.diameter_top = 0.45;
    for (const bool square : {false, true}) {
        s.square = square;
        for (double z : {0.3, 0.55, 0.8}) {
            const double theta = 2 * M_PI * (z - 0.025) / 0.25;
            // The fraction runs along the centre line, which is two wire radii shorter than the
            // spring: 1 - 2 * 0.025 = 0.95.
            const double D = s.diameter_at_fraction((z - 0.025) / 0.95);
            const V3d c = s.path_point(theta, D, z);
            // The eight-round height search resolves the centre line to a few thousandths.
            EXPECT_NEAR(s.signed_distance(c).distance, -0.025, 5e-3) << square << " " << z;
        }
    }
}

TEST(Spring, SamplesLieOnTheGrownWireAndTheGrowthIsLimited) {
    const Primitive_Model s;
    Walk_Random_State state{11, 13};
    int body = 0;
    for (int k = 0; k < 400; ++k) {
        V3d p, n;
        double d = 0;
        s.sample_surface_point(0.2, p, n, d, state);
        // A growth of 0.2 was asked for, but 0.1 comes back: the coil radius less the wire radius,
        // at which the grown wire just reaches the axis.
        EXPECT_EQ(d, 0.1);
        EXPECT_NEAR(n.length(), 1.0, 1e-12);
        if (p.z > 0.3 && p.z < 0.7 && std::hypot(p.x, p.y) > 0.125) {
            ++body;
            // Grown radially and in z, not across the tilted wire: within the pitch angle.
            EXPECT_NEAR(s.signed_distance(p).distance, 0.1, 0.01);
        }
    }
    // Without this count the distance check above could pass by never running, since its filter
    // drops the ends and the inner side.
    EXPECT_GT(body, 30);
}

TEST(Spring, MeshOfTheDefaultSpring) {
    const Primitive_Model s;
    const std::vector<Float3> mesh = build_spring_mesh(s);
    // 16 rings make a turn, so the body's 0.95 / 0.25 = 3.8 turns need 60.8, rounded up to 61.
    // Each ring has 12 triangles of 3 corners.
    EXPECT_EQ(mesh.size(), (16u + 61u + 16u) * 12u * 3u);
    float top = 0;
    for (const Float3& p : mesh) {
        EXPECT_LE(std::hypot(p[0], p[1]), 0.125 + 0.025 + 1e-6);
        top = std::max(top, p[2]);
    }
    // 61 steps of 0.25 / 16 above the start at 0.025 end at 0.978125. The highest corner of the
    // wire's cross-section sits at 60 degrees, so the mesh stays just below 1.
    EXPECT_NEAR(top, 0.978125 + 0.025 * std::sin(M_PI / 3), 1e-6);
    const auto normals = build_spring_normals(mesh);
    EXPECT_EQ(normals.size(), mesh.size() / 3);
    EXPECT_EQ(build_spring_shades(s).size(), mesh.size());
}

TEST(Spring, APitchFarBelowTheLengthGivesNoMeshInsteadOfEndlessRings) {
    Primitive_Model s;
    s.distance_per_revolution = 1e-12;  // 1.6e13 rings for the default length
    EXPECT_TRUE(build_spring_mesh(s).empty());
    // NaN compares false with everything, so a ring limit tested only as "too many" would let it
    // through.
    s.distance_per_revolution = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(build_spring_mesh(s).empty());
}

TEST(Spring, FittingBetweenLayers) {
    struct Layer_T {
        double thickness;
    };
    // A local type can be passed because the fitting function is a template; it needs only layers
    // with a thickness.
    struct World_T {
        std::vector<Layer_T> layers;
    } world{{{0.1}, {0}, {0.2}, {0}, {0.3}}};
    // Layer 1 lies at height 0.1 and layer 4 starts at 0.1 + 0.2 = 0.3, so the spring spans 0.2.
    // Naming the upper layer first gives the same fit.
    for (auto [from, to] : {std::pair<int64_t, int64_t>{1, -1}, {4, 1}}) {
        Model m;
        m.is_primitive = true;
        m.primitive.spring_from_layer = from;
        m.primitive.spring_to_layer = to;
        fit_spring_to_layers(m.primitive, world, m);
        EXPECT_NEAR(m.position.z, 0.1, 1e-12);
        EXPECT_NEAR(m.primitive.length, 0.2, 1e-12);
    }
    Model m;
    World_T none;
    fit_spring_to_layers(m.primitive, none, m);
    EXPECT_EQ(m.primitive.spring_to_layer, 0);
    EXPECT_EQ(m.primitive.length, 0.0);
}

TEST(Spring, PlacingAndFindingIdenticalSprings) {
    std::vector<Model> models(3);
    models[0].position = V3d(0, 0, 0);
    models[1].position = V3d(0.2, 0, 0);
    for (Model& m : models) m.is_primitive = true;
    place_without_overlap(models[2].primitive, 0.0, 0.0, models[2], models);
    // Each spring is 0.3 wide over the wire, so the first free place beside the one at 0.2 is 0.5.
    EXPECT_NEAR(models[2].position.x, 0.5, 1e-12);
    models[1].primitive.length = 3;
    models[1].primitive.electrical_connection = 2;
    models[0].primitive.wire_diameter = 0.07;
    // Length and electrical connection do not count for identity, the wire diameter does. The
    // spring asked about is in the result too.
    EXPECT_EQ(find_identical_primitive_models(models[2].primitive, models), (std::vector<uint64_t>{1, 2}));
}

TEST(SpringContacts, ContactPointsAndMajority) {
    Model m;
    m.position = V3d(1, 2, 0.5);
    Primitive_Model s;
    EXPECT_EQ(spring_bottom_contact_points(s, m).size(), 32u);
    s.electrical_connection = 2;
    EXPECT_EQ(spring_top_contact_points(s, m).size(), 66u);
    EXPECT_EQ(spring_top_contact_points(s, m)[0].z, 1.5);
    s.electrical_connection = 1;
    EXPECT_EQ(spring_bottom_contact_points(s, m), std::vector<V3d>(4, V3d(1, 2, 0.5)));
    struct Case {
        std::vector<int32_t> numbers;
        int32_t expected;
    };
    // The values 0 and 1 do not win even with two votes each, and a single vote for 6 is not
    // enough.
    const Case cases[] = {{{5, 5, 5, 5}, 5},
                          {{9, 7, 7, 9, 7}, 7},
                          {{9, 7, 7, 9}, 9},  // a tie goes to the number met first
                          {{1, 1, 0, 0, 6}, -1},
                          {{6}, -1}};
    for (const Case& c : cases) EXPECT_EQ(majority_electrode(c.numbers), c.expected);
}

TEST(SpringContacts, ConnectedElectrodesShareOneName) {
    Cube_Overworld world;
    auto plane = [](int32_t value) { return Plane_Map(V3d(0, 0, 1), nullptr, 1.0, 1.0, value); };
    const Plane_Map blank = plane(0);
    // Two regions stacked: the spring's bottom lies on electrode 5, its top on electrode 14.
    world.cubes.emplace_back(V3d(0, 0, 0), V3d(4, 4, 1), 1.0, std::vector<Plane_Map>{blank, blank, plane(5)},
                             std::vector<Plane_Map>{blank, blank, plane(1)}, 0, blank);
    world.cubes.emplace_back(V3d(0, 0, 1), V3d(4, 4, 2), 1.0, std::vector<Plane_Map>{blank, blank, plane(14)},
                             std::vector<Plane_Map>{blank, blank, plane(1)}, 1, blank);
    // A plane's value is the solver's index plus 2: 5 means solver 3 and 14 means solver 12, so 13
    // solvers are needed. Solver 0 is the spring itself.
    world.solvers.resize(13);
    for (size_t k = 0; k < 13; ++k) world.solvers[k].name = "electrode " + std::to_string(k);
    world.solvers[0].name = "Spring";
    World stackup;
    World_Model model;
    model.is_primitive = true;
    model.electrode_index = 0;
    model.position = V3d(2, 2, 0);
    Primitive_Model& spring = model.primitive;
    spring.electrical_connection = 1;

    EXPECT_EQ(find_spring_contacts(spring, stackup, world, model, false), (std::vector<int32_t>{5, 14}));
    EXPECT_EQ(world.solvers[3].name, "Spring");
    EXPECT_EQ(world.solvers[12].name, "Spring");
    EXPECT_TRUE(world.solvers[12].name_fixed);
    // Calling again without a move changes nothing.
    find_spring_contacts(spring, stackup, world, model, false);
    EXPECT_EQ(world.solvers[3].name, "Spring");
    // The repeated call must not save "Spring" as an electrode's old name, or the real one would
    // be lost.
    EXPECT_EQ(spring.names.size(), 2u);
    EXPECT_EQ(spring.names[0].first, "electrode 3");
    // A custom name on a connected electrode wins; the old names come back first.
    world.solvers[3].name = "electrode 3";
    world.solvers[12].name = "Button A";
    // Dropping the saved names makes the next call take "Button A" as the old name of solver 12
    // instead of putting "electrode 12" back over it.
    spring.names.clear();
    find_spring_contacts(spring, stackup, world, model, false);
    EXPECT_EQ(world.solvers[3].name, "Button A");
    EXPECT_EQ(world.solvers[12].name, "Button A");
    // Moving the spring off the electrodes restores their names.
    model.position = V3d(9, 9, 0);
    EXPECT_TRUE(find_spring_contacts(spring, stackup, world, model, false).empty());
    EXPECT_EQ(world.solvers[3].name, "electrode 3");
    // Solver 12 returns to the name saved at the last connection, not to the one it had at the
    // start.
    EXPECT_EQ(world.solvers[12].name, "Button A");
}
