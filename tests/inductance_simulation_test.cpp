#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <string>

#include "debug_output.h"
#include "inductance_elements.h"
#include "inductance_raster.h"
#include "inductance_simulation.h"
#include "inductance_test_world.h"

namespace {

constexpr double kMu0 = 1.2566370614359173e-6;
constexpr uint8_t kPlusX = 1, kPlusZ = 16, kMinusZ = 48;

// Runs a computation with standard output silenced (the job reports per bin).
template <class F>
void quietly(F f) {
    testing::internal::CaptureStdout();
    f();
    testing::internal::GetCapturedStdout();
}

// Grover's partial self inductance of a straight bar of length l, width w, thickness t (m).
double grover_bar(double l, double w, double t) {
    return 2e-7 * l * (std::log(2 * l / (w + t)) + 0.5 + 0.2235 * (w + t) / l);
}

// Field-energy mutual inductance of two antiparallel-free parallel filaments (see the element
// tests): Neumann's value less the end-charge term mu0/4pi (sqrt(l^2+d^2) - d).
double field_mutual_of_parallel_filaments(double l, double d) {
    return 2e-7 * (l * std::asinh(l / d) - std::sqrt(l * l + d * d) + d) - 1e-7 * (std::sqrt(l * l + d * d) - d);
}

}  // namespace

TEST(InductanceSimulation, NewJobHasDefaultsAndCopiesDeep) {
    Inductance_Simulation job(7);
    EXPECT_EQ(job.electrode, 7);
    EXPECT_EQ(job.world, nullptr);
    EXPECT_FALSE(job.done);
    EXPECT_EQ(job.get_progress_max(), 1000);
    job.free_trees.emplace_back(2.0, V3d{});
    job.neighbour_corrections[{1, 2}] = 3.0;
    Inductance_Simulation copy(job);
    copy.free_trees[0].split_node(0);
    EXPECT_EQ(job.free_trees[0].node_count(), 1u);
    EXPECT_EQ(copy.free_trees[0].node_count(), 9u);
    EXPECT_EQ(copy.neighbour_corrections.at({1, 2}), 3.0);
    Inductance_Simulation moved(std::move(copy));
    EXPECT_EQ(moved.free_trees[0].node_count(), 9u);
    EXPECT_EQ(moved.electrode, 7);
}

TEST(InductanceSimulation, RunWithoutWorldFinishesWithoutComputing) {
    Inductance_Simulation job;
    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    EXPECT_EQ(job.run(), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("no world"), std::string::npos);
    EXPECT_TRUE(job.done);
    EXPECT_TRUE(job.free_trees.empty());
}

TEST(InductanceSimulation, LateralElementsOfATraceOnAFace) {
    // A trace 7 pixels wide along x on the top face.
    for (double ppi : {1000.0, 2000.0}) {
        Test_Inductance_World t(20, 13, ppi, 0.0, 0.01);
        t.fill(2, 0, 3, 20, 10, 2, 1, kPlusX);
        t.bin_widths = {0.0, 7 / ppi};
        const auto elements = generate_current_elements(t.view(), 2);
        // nz = round(1.4) = 1 at 1000 ppi: one element per pixel; round(2.8) = 3 at 2000:
        // interior pixels in sub-layers 0 and 2, edge pixels in all three.
        const size_t per_column = ppi == 1000 ? 7 : 5 * 2 + 2 * 3;
        ASSERT_EQ(elements.size(), 20 * per_column) << ppi;
        for (const Current_Element& e : elements) {
            EXPECT_EQ(e.bin, 1u);
            EXPECT_DOUBLE_EQ(e.length, 1 / ppi);
            EXPECT_DOUBLE_EQ(e.width, 7 / ppi);
            EXPECT_DOUBLE_EQ(e.current.x, ppi == 1000 ? 1.0 / 7 : 1.0 / 16);
        }
        EXPECT_DOUBLE_EQ(elements[0].position.x, 0.5 / ppi);
        EXPECT_DOUBLE_EQ(elements[0].position.y, 3.5 / ppi);
        EXPECT_NEAR(elements[0].position.z, ppi == 1000 ? 0.01 : 0.01 - 0.0007 + 0.0014 / 6, 1e-15);
    }
}

TEST(InductanceSimulation, VerticalElementsOfAVia) {
    Test_Inductance_World t(11, 11, 1000, 0.0, 0.0625);
    t.fill(1, 3, 3, 8, 8, 2, 1, kMinusZ);
    const auto elements = generate_current_elements(t.view(), 2);
    ASSERT_EQ(elements.size(), 16u * 63);
    for (const Current_Element& e : elements) {
        EXPECT_DOUBLE_EQ(e.current.z, -1.0 / 16);
        EXPECT_DOUBLE_EQ(e.length, 0.0625 / 63);
        const int x = static_cast<int>(e.position.x * 1000), y = static_cast<int>(e.position.y * 1000);
        EXPECT_TRUE(x == 3 || x == 7 || y == 3 || y == 7);
    }
}

TEST(InductanceSimulation, WhichPixelsGiveElements) {
    Test_Inductance_World t(10, 10, 1000, 0.0, 0.0);
    t.fill(2, 0, 0, 4, 1, 2, 1, 0);      // direction code 0: no element
    t.fill(2, 0, 2, 4, 3, 3, 1, kPlusX);  // another electrode
    t.fill(2, 0, 4, 4, 5, 2, 0, kPlusX);  // no bin
    t.fill(2, 0, 6, 4, 7, 2, 2, kPlusX);  // counts
    auto elements = generate_current_elements(t.view(), 2);
    ASSERT_EQ(elements.size(), 4u);
    EXPECT_EQ(elements[0].bin, 2u);
    EXPECT_EQ(elements[0].width, 0.0);  // no width for a bin beyond bin_widths

    // Three cubes: slots 0 (first bottom face) to 6; the other bottom faces take none.
    Inductance_World w = t.view();
    for (size_t cube = 1; cube < 3; ++cube)
        for (int k = 0; k < 3; ++k) {
            Inductance_Raster r = w.rasters[static_cast<size_t>(k)];
            r.cube = cube;
            w.rasters.push_back(r);
        }
    const auto slots = inductance_slot_rasters(w);
    ASSERT_EQ(slots.size(), 7u);
    EXPECT_EQ(slots[6], &w.rasters[8]);
    EXPECT_EQ(slots[1]->kind, Inductance_Raster::Kind::electrode_map);
    std::vector<std::vector<uint16_t>> bins(7, std::vector<uint16_t>(100, 0));
    std::vector<std::vector<uint8_t>> dirs(7, std::vector<uint8_t>(100, kPlusX));
    bins[6] = t.bins[2];
    w.bin_maps.assign(bins.begin(), bins.end());
    w.current_direction_maps.assign(dirs.begin(), dirs.end());
    elements = generate_current_elements(w, 2);
    EXPECT_EQ(elements.size(), 8u);  // slot 6 holds the top face of the third cube
    w.bin_maps.resize(6);
    EXPECT_EQ(generate_current_elements(w, 2).size(), 0u);
}

TEST(InductanceSimulation, JobResultsForOneBin) {
    Test_Inductance_World t(8, 5, 1000, 0.0, 0.0);
    t.fill(2, 1, 2, 6, 3, 2, 1, kPlusX);  // five pixels, one element each
    t.bin_widths = {0.0, 0.0};            // no width: no wire terms, isolation 1
    Inductance_Simulation job(2);
    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    job.calculate_inductance(t.view());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\n\nwidth average 0\n\n"), std::string::npos);
    EXPECT_NE(out.find("bin 1 isolation_per_bin 1\n"), std::string::npos);
    EXPECT_EQ(job.progress, 800);  // 0, 200, ..., 800 before each of the five elements
    ASSERT_EQ(job.free_trees.size(), 2u);
    ASSERT_EQ(job.eddy_trees.size(), 2u);
    EXPECT_EQ(job.poses.size(), 5u);
    EXPECT_EQ(job.Idir, (std::vector<V3d>{V3d{}, V3d(1, 0, 0)}));
    EXPECT_EQ(job.isolation_per_bin, (std::vector<double>{1.0, 1.0}));
    EXPECT_EQ(job.wire_self_inductances, (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(job.free_trees[1].b_field, job.eddy_trees[1].b_field);
    EXPECT_EQ(job.free_trees[1].root_size, 1048.576);
    const size_t nodes = job.free_trees[1].node_count();

    // A second run rebuilds the trees but appends to the poses.
    quietly([&] { job.calculate_inductance(t.view()); });
    EXPECT_EQ(job.poses.size(), 10u);
    EXPECT_EQ(job.free_trees[1].node_count(), nodes);

    // A world without bins: one tree per list, the width average 0/0.
    Test_Inductance_World empty(4, 4, 1000, 0.0, 0.0);
    Inductance_Simulation idle(2);
    testing::internal::CaptureStdout();
    idle.calculate_inductance(empty.view());
    const std::string idle_out = testing::internal::GetCapturedStdout();
    EXPECT_NE(idle_out.find("nan", idle_out.find("width average ")), std::string::npos);
    EXPECT_EQ(idle.free_trees.size(), 1u);
    EXPECT_EQ(idle.isolation_per_bin.size(), 1u);
    EXPECT_EQ(idle.self_inductance_corrections.size(), 1u);
}

// A straight strip 1 inch long and 0.1 inch wide (100 x 10 pixels at 100 ppi) on a face.
// Discretisation: the tree's self integral is the field energy of 10 sampled filaments; it
// lies below the strip's closed form by 6.5 %, 4.8 % and 3.8 % at 7, 10 and 14 pixels across
// (converging with the pixel count); 7 % is allowed here.
TEST(InductanceSimulation, StraightStripAgainstGrover) {
    Test_Inductance_World t(104, 14, 100, 0.0, 0.0);
    t.fill(2, 2, 2, 102, 12, 2, 1, kPlusX);
    t.bin_widths = {0.0, 0.1};
    t.ports = {{2, 2, 7}, {2, 101, 7}};
    Inductance_Simulation job(2);
    quietly([&] { job.calculate_inductance(t.view()); });
    const double l = 0.0254, w = 0.1 * 0.0254, thickness = 3.556e-5;
    // The bin's own term: Grover's bar (the face's 0.0014 inch sheet), a formula that lies
    // 0.28 % below the exact bar at ten widths long; the bin's cells give the exact bar.
    const double partial = grover_bar(l, w, thickness);
    const double wire = job.wire_self_inductances[1] + kMu0 * l / (8 * M_PI);
    EXPECT_NEAR(wire, partial * 1.0028, 1e-3 * partial);
    EXPECT_NEAR(job.cell_self_inductance, wire, 1e-12 * wire);
    // The field integral of an open strip is its partial inductance less the end-charge
    // term mu0 l / 4pi (exact for a straight segment).
    double tree_self = 0;
    quietly([&] { tree_self = job.free_trees[1].get_mutual_inductance(job.free_trees[1], 0.0); });
    const double field_form = grover_bar(l, w, 0.0) - 1e-7 * l;
    EXPECT_NEAR(tree_self, field_form, 0.07 * field_form);
    EXPECT_LT(tree_self, field_form);
    // The corrections replace the tree's whole self integral by the wire formula.
    EXPECT_NEAR(tree_self + job.self_inductance_corrections[1], wire, 1e-12 * wire);
    EXPECT_NEAR(tree_self + job.external_self_inductance_corrections[1], job.wire_self_inductances[1], 1e-12 * wire);
    EXPECT_NEAR(job.free_trees[1].anchor.x, 0.52, 1e-12);  // the mean position of the elements
    EXPECT_EQ(job.Idir[1], V3d(1, 0, 0));
}

// A strip cut into two collinear bins: each bin's corrected self term is its wire formula
// and the corrected coupling is the adjacent-segment formula, so the sum of the 2 x 2 matrix
// is the whole strip's partial inductance (Grover, within 1 %).
TEST(InductanceSimulation, NeighbourCorrectionJoinsCollinearBins) {
    Test_Inductance_World t(104, 9, 100, 0.0, 0.0);
    t.fill(2, 2, 2, 52, 7, 2, 1, kPlusX);
    t.fill(2, 52, 2, 102, 7, 2, 2, kPlusX);
    t.bin_widths = {0.0, 0.05, 0.05};
    t.bin_junctions = {{0, 0}, {0, 1}, {1, 0}};  // both bins name junction 1
    t.wire_segments = {{0.0, 0.0}, {0.5, 0.05}, {0.5, 0.05}};
    t.ports = {{2, 2, 4}, {2, 101, 4}};
    Inductance_Simulation job(2);
    quietly([&] { job.calculate_inductance(t.view()); });
    ASSERT_EQ(job.neighbour_corrections.size(), 2u);
    EXPECT_EQ(job.neighbour_corrections.at({1, 2}), job.neighbour_corrections.at({2, 1}));
    const double m12 = job.eddy_trees[1].get_mutual_inductance(job.eddy_trees[2], 0.0);
    const double coupling = m12 + job.neighbour_corrections.at({1, 2});
    const double self1 = job.wire_self_inductances[1] + kMu0 * 0.5 * 0.0254 / (8 * M_PI);
    const double self2 = job.wire_self_inductances[2] + kMu0 * 0.5 * 0.0254 / (8 * M_PI);
    const double whole = grover_bar(0.0254, 0.05 * 0.0254, 3.556e-5);
    EXPECT_NEAR(self1 + self2 + 2 * coupling, whole, 0.01 * whole);

    // A junction to a bin of unknown length (no width) gives no correction.
    t.bin_widths.resize(2);
    Inductance_Simulation short_list(2);
    quietly([&] { short_list.calculate_inductance(t.view()); });
    EXPECT_TRUE(short_list.neighbour_corrections.empty());
}

TEST(InductanceSimulation, MirrorElements) {
    // Lateral: a pixel of a bin 0.005 inch wide at 1000 ppi carries 0.2 of the unit current.
    Test_Inductance_World t(10, 10, 1000, 0.0, 0.01);
    t.fill(2, 2, 2, 3, 3, 2, 1, kPlusX);
    t.fill(2, 5, 5, 6, 6, 2, 1, 5);  // diagonal code (+x, +y)
    t.bin_widths = {0.0, 0.005};
    auto images = generate_mirror_elements(t.view(), 2, 0.0);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_DOUBLE_EQ(images[0].position.z, -0.01);
    EXPECT_DOUBLE_EQ(images[0].position.x, 0.0025);
    EXPECT_NEAR(images[0].current.x, -0.2, 1e-12);
    EXPECT_DOUBLE_EQ(images[0].length, 0.001);
    EXPECT_NEAR(images[1].current.x, -0.2, 1e-12);
    EXPECT_NEAR(images[1].current.y, -0.2, 1e-12);

    // Without a width, the share comes from the bin's pixels across the current.
    Test_Inductance_World u(10, 10, 1000, 0.0, 0.0);
    u.fill(2, 0, 3, 10, 7, 2, 1, kPlusX);
    images = generate_mirror_elements(u.view(), 2, 0.0);
    ASSERT_EQ(images.size(), 40u);
    EXPECT_DOUBLE_EQ(images[0].current.x, -0.25);

    // Vertical, no width, in a map of zero height: one element of one pixel at half a pixel
    // above the cube's bottom, its share from the four-neighbour fill, z current kept.
    Test_Inductance_World v(10, 10, 1000, 0.2, 0.2);
    v.fill(1, 4, 4, 6, 6, 2, 1, kPlusZ);
    images = generate_mirror_elements(v.view(), 2, 0.0);
    ASSERT_EQ(images.size(), 4u);
    EXPECT_DOUBLE_EQ(images[0].length, 0.001);
    EXPECT_DOUBLE_EQ(images[0].position.z, -(0.2 + 0.0005));
    EXPECT_DOUBLE_EQ(images[0].current.z, 0.25);
    // A vertical element of a bin with a width spreads the same way (finite current).
    v.bin_widths = {0.0, 0.004};
    images = generate_mirror_elements(v.view(), 2, 0.0);
    EXPECT_DOUBLE_EQ(images[0].current.z, 0.25);
}

// A strip 1 inch long, 3 pixels wide at 100 ppi over an ideal plane at depth h. The mirror
// takes away the mutual inductance of the strip and its image at distance 2h: the closed
// form for two antiparallel filaments predicts the drop within 3 % (measured 1.5 %).
TEST(InductanceSimulation, PerfectConductorMirrorLowersTheLoopInductance) {
    Test_Inductance_World t(104, 7, 100, 0.0, 0.0);
    t.fill(2, 2, 2, 102, 5, 2, 1, kPlusX);
    t.bin_widths = {0.0, 0.03};
    Inductance_Simulation job(2);
    double free_self = 0;
    quietly([&] {
        job.calculate_inductance(t.view());
        free_self = job.free_trees[1].get_mutual_inductance(job.free_trees[1], 0.0);
    });
    double previous = free_self;
    for (double h : {0.2, 0.1}) {
        Inductance_Simulation mirrored = job;
        Verbose_Output_Scope verbose;
        testing::internal::CaptureStdout();
        mirrored.apply_perfect_conductor_mirror(t.view(), -h);
        const double loop = mirrored.free_trees[1].get_mutual_inductance(mirrored.free_trees[1], 0.0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.rfind("Applying Perfect Conductor Mirror Effect at Z = -" + std::string(h == 0.2 ? "0.2" : "0.1") + "\n", 0), 0u);
        const double expected = free_self - field_mutual_of_parallel_filaments(0.0254, 2 * h * 0.0254);
        EXPECT_NEAR(loop, expected, 0.03 * expected) << h;
        EXPECT_LT(loop, previous);
        previous = loop;
        for (const auto* list : {&mirrored.free_trees, &mirrored.eddy_trees})
            for (const Bin_Octree& tree : *list)
                for (size_t k = 0; k < tree.node_count(); ++k)
                    if (tree.center(k).z < -h) {
                        ASSERT_EQ(tree.b_field[k], V3d{});
                    }
    }
}

TEST(InductanceSimulation, ClearBelowPlaneEmptiesBothLists) {
    Inductance_Simulation job;
    Bin_Octree t(2.0, V3d{});
    t.split_node(0);
    for (auto& b : t.b_field) b = V3d(1, 0, 0);
    job.free_trees.assign(3, t);
    job.eddy_trees.assign(2, t);
    job.clear_below_plane(0.25);  // the root (centre z = 0) and the lower children
    for (const auto* list : {&job.free_trees, &job.eddy_trees})
        for (const Bin_Octree& tree : *list) {
            EXPECT_EQ(field_at(tree, V3d(0.5, 0.5, -0.5)), V3d{});
            EXPECT_EQ(field_at(tree, V3d(0.5, 0.5, 0.5)), V3d(1, 0, 0));
        }
}
