#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "cube_overworld.h"
#include "cube_overworld_inductance.h"
#include "inductance_eddy_map.h"
#include "inductance_simulation.h"

namespace {

constexpr int32_t kW = 60, kH = 12;  // pixels at 100 ppi: a board 0.6 x 0.12 inch

Layer layer(int32_t type, double eps, double t, std::vector<uint8_t> px = {}) {
    if (px.empty()) px.assign(static_cast<size_t>(kW) * kH, 0);
    return Layer(type, eps, kW, kH, t, px, "test-layer", false, DXF_settings(), Drill_settings());
}

// A trace 50 x 4 pixels (rows 4..7) on the electric layer between two dielectrics.
std::unique_ptr<Cube_Overworld> trace_world() {
    std::vector<uint8_t> px(static_cast<size_t>(kW) * kH, 0);
    for (int y = 4; y < 8; ++y)
        for (int x = 5; x < 55; ++x) px[static_cast<size_t>(y) * kW + x] = 1;
    World w(0.0, kW / 100.0, 0.0, kH / 100.0, 100, false);
    w.layers.push_back(layer(0, 4.2, 0.06));
    w.layers.push_back(layer(1, 1.0, 0.0, px));
    w.layers.push_back(layer(0, 3.0, 0.04));
    auto cw = std::make_unique<Cube_Overworld>(w);
    cw->run();
    return cw;
}

}  // namespace

TEST(CubeOverworldInductance, JobReadsTheBinsOfABuiltWorld) {
    auto cw = trace_world();
    ASSERT_EQ(cw->solvers.size(), 1u);
    // The electric layer is the first cube's top face.
    const Inductance_World view = make_inductance_world(*cw, 2);
    ASSERT_EQ(view.rasters.size(), 3 * cw->cubes.size());
    EXPECT_DOUBLE_EQ(view.resolution, 100.0);
    const Inductance_Raster& face = view.rasters[2];
    EXPECT_EQ(face.kind, Inductance_Raster::Kind::top_face);
    ASSERT_EQ(face.width, kW);
    EXPECT_DOUBLE_EQ(face.z, 0.06);
    EXPECT_EQ(face.cells[static_cast<size_t>(5 * kW + 10)], 2);

    // The tables are per layer; the trace is on layer 1, the face of two regions, and its
    // current is counted once.
    EXPECT_EQ(face.layer, 1);
    cw->electrode_bin_tables.assign(3, {});
    cw->inductance_byte_tables.assign(3, {});
    cw->electrode_bin_tables[1] = Zeroed_Raster<int16_t>(static_cast<size_t>(kW) * kH);
    cw->inductance_byte_tables[1] = Zeroed_Raster<uint8_t>(static_cast<size_t>(kW) * kH, 1);  // +x everywhere
    for (int y = 4; y < 8; ++y)
        for (int x = 5; x < 55; ++x) cw->electrode_bin_tables[1][static_cast<size_t>(y) * kW + x] = 1;
    Floating_Random_Walk& solver = cw->solvers[0];
    solver.wire_path_widths = {0.0, 0.04};
    // Ports at the trace's two ends: the cells carry the current between them.
    for (int x : {5, 54}) {
        IO_Endpoint e;
        e.pixel_x = x;
        e.pixel_y = 5;
        e.position = V3d(x / 100.0, 0.0, 1);
        solver.io_endpoints.push_back(e);
    }

    Inductance_Simulation& job = solver.inductance;
    job.electrode = 2;
    job.world = cw.get();
    testing::internal::CaptureStdout();
    EXPECT_EQ(job.run(), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(job.done);
    ASSERT_EQ(job.free_trees.size(), 2u);
    EXPECT_EQ(job.poses.size(), 200u);
    for (const Pose& p : job.poses) EXPECT_NEAR(p.position.z, 0.06, 0.005);
    EXPECT_EQ(job.Idir[1], V3d(1, 0, 0));
    // The wire formula of a 0.5 inch trace 0.04 inch wide (a copper sheet of no thickness
    // stands for 0.0014 inch): Grover's bar. The bin's self term is that formula.
    const double l = 0.5 * 0.0254, w = 0.04 * 0.0254, t = 3.556e-5;
    const double grover = 2e-7 * l * (std::log(2 * l / (w + t)) + 0.5 + 0.2235 * (w + t) / l);
    const double wire = job.wire_self_inductances[1] + 1.2566370614359173e-6 * l / (8 * M_PI);
    EXPECT_NEAR(wire, grover, 2e-3 * grover);
    testing::internal::CaptureStdout();
    const double tree_self = job.free_trees[1].get_mutual_inductance(job.free_trees[1], 0.0);
    testing::internal::GetCapturedStdout();
    EXPECT_NEAR(tree_self + job.self_inductance_corrections[1], wire, 1e-9 * wire);

    // The mirror works on the same world.
    const double before = job.free_trees[1].get_mutual_inductance(job.free_trees[1], 0.0);
    testing::internal::CaptureStdout();
    job.apply_perfect_conductor_mirror(*cw, 0.0);
    const double after = job.free_trees[1].get_mutual_inductance(job.free_trees[1], 0.0);
    testing::internal::GetCapturedStdout();
    EXPECT_LT(after, before);
}

TEST(CubeOverworldInductance, EddyMapMarksTheConductorsOfTheWorld) {
    auto cw = trace_world();
    Eddy_Current_Map map;
    testing::internal::CaptureStdout();
    generate_eddy_current_map(map, *cw, {});
    testing::internal::GetCapturedStdout();
    EXPECT_DOUBLE_EQ(map.cell_size, 0.01);
    const int32_t on_trace = map.find_cell(V3d(0.205, 0.055, 0.06));
    EXPECT_EQ(map.coverage[static_cast<size_t>(on_trace)], 1.0f);
    EXPECT_DOUBLE_EQ(map.surface_z[static_cast<size_t>(on_trace)], 0.06);
    const int32_t beside = map.find_cell(V3d(0.205, 0.015, 0.06));
    EXPECT_EQ(map.coverage[static_cast<size_t>(beside)], 0.0f);
    // Metal of another electrode just above the trace lowers its isolation.
    EXPECT_DOUBLE_EQ(isolation_ratio(*cw, 2, V3d(0.205, 0.055, 0.05), 0.04, 100), 1.0);
    EXPECT_NEAR(isolation_ratio(*cw, 3, V3d(0.205, 0.055, 0.05), 0.04, 100), 0.01 / 0.06, 1e-9);
}
