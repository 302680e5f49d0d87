// The resistance job of an electrode in a built simulation world, run as script mode runs it.
#include <gtest/gtest.h>

#include <memory>

#include "cube_overworld.h"
#include "debug_output.h"
#include "floating_random_walk.h"
#include "resistance_edge_terminals.h"

namespace {

Layer layer(int32_t type, int32_t w, int32_t h, double t, std::vector<uint8_t> px = {}) {
    if (px.empty()) px.assign(static_cast<size_t>(w) * h, 0);
    return Layer(type, 1.0, w, h, t, px, "test-layer", false, DXF_settings(), Drill_settings());
}

// A board of 120 x 20 pixels at 100 per inch with a trace 100 px long and 4 px wide; the copper
// layer's raster may be wider or taller than the others' (as editing fits it to the board).
std::unique_ptr<Cube_Overworld> board_with_trace(int32_t wider = 0, int32_t taller = 0) {
    World w(0.0, 1.2, 0.0, 0.2, 100, false);
    const int32_t copper_width = 120 + wider, copper_height = 20 + taller;
    std::vector<uint8_t> trace(static_cast<size_t>(copper_width) * copper_height, 0);
    for (int y = 8; y <= 11; ++y)
        for (int x = 10; x <= 109; ++x) trace[x + static_cast<size_t>(copper_width) * y] = 1;
    w.layers.push_back(layer(0, 120, 20, 0.06));
    w.layers.push_back(layer(1, copper_width, copper_height, 0.0, trace));
    w.layers.push_back(layer(0, 120, 20, 0.04));
    auto cw = std::make_unique<Cube_Overworld>(w);
    cw->run();
    return cw;
}

// Runs the first electrode's resistance job as script mode does; returns what it printed.
std::string run_first_electrodes_job(Cube_Overworld& world) {
    Resistance& job = world.solvers.at(0).resistance;
    job.world = &world;
    job.electrode = 0;
    testing::internal::CaptureStdout();
    run_job_on_console_thread(job, [](Threadable_Object&, int) {});
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(ResistanceJob, RunsOnTheWorldsElectrodeAndKeepsItsResult) {
    auto world = board_with_trace();
    ASSERT_EQ(world->solvers.size(), 1u);
    Resistance& job = world->solvers[0].resistance;
    const std::string out = run_first_electrodes_job(*world);
    EXPECT_NE(out.find("Resistance simulation time: electrode 1: "), std::string::npos) << out;
    EXPECT_TRUE(job.done);
    EXPECT_TRUE(job.computed);
    // Default terminals: (100 - 11) / 4 squares, 0.011125 ohm at the board's 0.0005 ohm/sq.
    const double ohms = job.stored_resistance() * world->stackup.sheet_resistance;
    EXPECT_NEAR(ohms, 0.011125, 0.02 * 0.011125);
    // A copy of the solver answers with the same result.
    const Floating_Random_Walk copy = world->solvers[0];
    EXPECT_EQ(copy.resistance.stored_resistance(), job.stored_resistance());
    EXPECT_TRUE(copy.resistance.computed);
}

// The copper raster two pixels wider (or taller) than the layers beside it, as "Draw on layer"
// leaves it: the extraction lines the rasters up at the top-left corner and measures the trace.
TEST(ResistanceJob, ACopperRasterLargerThanItsNeighboursIsExtracted) {
    for (const auto& [wider, taller] : {std::pair{2, 0}, std::pair{0, 2}, std::pair{3, 1}}) {
        auto world = board_with_trace(wider, taller);
        ASSERT_EQ(world->solvers.size(), 1u);
        ASSERT_EQ(world->electrode_maps.size(), 3u);
        ASSERT_TRUE(world->electrode_maps[0] && world->electrode_maps[1]);
        ASSERT_NE(world->electrode_maps[0]->width + world->electrode_maps[0]->height,
                  world->electrode_maps[1]->width + world->electrode_maps[1]->height)
            << "the world no longer holds rasters of different sizes";
        Resistance& job = world->solvers[0].resistance;
        const std::string out = run_first_electrodes_job(*world);
        EXPECT_TRUE(job.has_value()) << out << job.failure_reason();
        EXPECT_NEAR(job.stored_resistance() * world->stackup.sheet_resistance, 0.011125, 0.02 * 0.011125) << wider << taller;
    }
}

TEST(ResistanceJob, UserEndpointsAndEdgeTerminalsAreBoardPositions) {
    auto world = board_with_trace();
    Floating_Random_Walk& solver = world->solvers[0];
    // Edge terminals of the electrode: its first and last column, as board positions.
    find_edge_terminals(world.get(), solver.resistance_end_points_1, solver.resistance_end_points_2, 0, true);
    ASSERT_EQ(solver.resistance_end_points_1.size(), 4u);
    EXPECT_DOUBLE_EQ(solver.resistance_end_points_1[0].x, 0.1);
    EXPECT_DOUBLE_EQ(solver.resistance_end_points_2[0].x, 1.09);
    EXPECT_DOUBLE_EQ(solver.resistance_end_points_1[0].z, 1.0);
    testing::internal::CaptureStdout();
    const double squares = solver.resistance.calculate_resistance(world.get(), 0, false, true);
    testing::internal::GetCapturedStdout();
    EXPECT_NEAR(squares, 99.0 / 4.0, 0.02 * 99.0 / 4.0);  // potential 0 on column 10, 1 on 109
}

TEST(ResistanceJob, MissingWorldOrElectrode) {
    auto world = board_with_trace();
    Resistance job;
    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    EXPECT_EQ(job.calculate_resistance(nullptr, 0, false, true), 0.0);
    EXPECT_EQ(job.calculate_resistance(world.get(), 1, false, true), 0.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Could not open overworld in calculate_resistance\nElectrode no out of bounds in calculate_resistance\n");
    EXPECT_FALSE(job.computed);
}

TEST(ResistanceJob, NewSolverHoldsNoResistance) {
    const Floating_Random_Walk solver;
    const Resistance& job = solver.resistance;
    EXPECT_EQ(job.first_estimate, 0.0);
    EXPECT_EQ(job.second_estimate, 0.0);
    EXPECT_EQ(job.added_resistance, 0.0);
    EXPECT_EQ(job.resistance_error, 0.0);
    EXPECT_FALSE(job.computed);
    EXPECT_EQ(job.stored_resistance(), 0.0);
    EXPECT_EQ(Resistance().get_progress_max(), 10000);
}
