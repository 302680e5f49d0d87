// The solvers' developer lines (walk statistics, solver iterations, mesh statistics, inductance
// dumps) reach standard output only in verbose mode, while the lines a user acts on stay.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bin_test_world.h"
#include "capacitance_test_world.h"
#include "debug_output.h"
#include "inductance_run.h"
#include "model.h"
#include "resistance.h"

namespace {

std::string captured(const std::function<void()>& call) {
    testing::internal::CaptureStdout();
    call();
    return testing::internal::GetCapturedStdout();
}

// A 1 x 0.04 inch strip at 100 dpi on one layer: 25 squares between its ends.
void extract_strip_resistance() {
    const int32_t w = 120, h = 20;
    std::vector<int32_t> raster(size_t(w) * h, 0);
    for (int32_t y = 8; y < 12; ++y)
        for (int32_t x = 10; x < 110; ++x) raster[size_t(x) + size_t(w) * y] = 2;
    Resistance_Inputs in;
    in.maps.push_back({w, h, raster, 0.0005});
    in.x_max = w * 0.01;
    in.y_max = h * 0.01;
    in.electrode_name = "Strip";
    in.seed_pixel = {50, 9, 0};
    Resistance job;
    job.calculate_resistance(in, false, true);
}

// Two short parallel traces with a port at each end, extracted with the field trees.
void extract_trace_inductance() {
    auto cw = make_bin_world(32, 20, 50, {{0, 0.01, 1.0}, {1, 0.0, 1.0}, {0, 0.01, 1.0}},
                             {{1, 5, 5, 27, 6}, {1, 5, 12, 27, 13}});
    for (int row : {5, 12}) {
        add_io_port(*cw, 1, 5, row);
        add_io_port(*cw, 1, 26, row);
    }
    // With the field trees, whose job and matrices write the developer's lines.
    Inductance_Run_Hooks hooks;
    hooks.field_trees = true;
    ASSERT_EQ(run_inductance_extraction(*cw, hooks).status, Inductance_Run_Status::completed);
}

// A loaded model whose triangle soup holds a repeat and a degenerate face.
void clean_loaded_model() {
    Model m;
    *m.loaded_vertices = {V3d(0, 0, 0), V3d(1, 0, 0), V3d(0, 1, 0), V3d(0, 0, 0), V3d(1, 0, 0),
                          V3d(0, 1, 0), V3d(0, 0, 0), V3d(1, 0, 0), V3d(1, 0, 0)};
    for (int t = 0; t < 3; ++t) m.loaded_normals->push_back(V3d(0, 0, 1));
    m.clean_up_mesh();
}

// A plate's capacitance: the run that builds its surface, then one of 2000 walks.
void run_plate_capacitance() {
    capacitance_test::Plate_Walks p = capacitance_test::plate_walks(4.0);
    capacitance_test::simulate(*p.world, p.solver(), 2000);
}

}  // namespace

TEST(DeveloperLines, SolverRunsPrintThemOnlyInVerboseMode) {
    struct Case {
        const char* name;
        std::function<void()> call;
        std::vector<std::string> developer;  // lines of the run meant for the developer
        std::string user;                    // a line the user keeps, if the run has one
    };
    const std::vector<Case> cases = {
        {"resistance extraction", extract_strip_resistance, {"converged at i: "}, "Resistance simulation time: Strip: "},
        {"inductance extraction", extract_trace_inductance,
         {"width average ", " isolation_per_bin ", "get_inductance_matrix\n"}, ""},
        {"model clean-up", clean_loaded_model, {"--- TOPOLOGICAL DEDUPLICATION ---", "Degenerate faces: 1\n"}, ""},
        {"capacitance run", run_plate_capacitance, {"D E hit = "}, "Simulation time: electrode 1: "},
    };
    Verbose_Output_Scope quiet_mode(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string quiet = captured(c.call);
        for (const std::string& line : c.developer) EXPECT_EQ(quiet.find(line), std::string::npos) << quiet;
        if (!c.user.empty()) {
            EXPECT_NE(quiet.find(c.user), std::string::npos) << quiet;
        }
        std::string verbose;
        {
            Verbose_Output_Scope scope;
            verbose = captured(c.call);
        }
        for (const std::string& line : c.developer) EXPECT_NE(verbose.find(line), std::string::npos) << verbose;
        if (!c.user.empty()) {
            EXPECT_NE(verbose.find(c.user), std::string::npos) << verbose;
        }
        EXPECT_FALSE(verbose_output());  // the scope gave quiet mode back
    }
}
