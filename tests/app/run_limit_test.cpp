// The run limit of a script's simulation: a board with more electrodes than seconds in the
// shared limit still simulates every electrode, a run that simulates nothing fails the script,
// and a walk count asked for in the script replaces a time limit.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../persistence/temp_dir.h"
#include "cube_overworld.h"
#include "persistence/root_archive.h"
#include "run_korvel.h"
#include "world.h"

namespace {

constexpr int pads_per_side = 8;

// 64 one-pixel pads on a 0.06 in dielectric, named PAD_0 .. PAD_63.
World pad_stackup() {
    const int32_t n = 2 * pads_per_side + 2;
    World w(0.0, n / 10.0, 0.0, n / 10.0, 10, false);
    std::vector<uint8_t> metal(static_cast<size_t>(n) * n, 0);
    for (int j = 0; j < pads_per_side; ++j)
        for (int i = 0; i < pads_per_side; ++i) metal[(2 + 2 * i) + static_cast<size_t>(n) * (2 + 2 * j)] = 1;
    auto layer = [n](int32_t type, double eps, double t, std::vector<uint8_t> px) {
        if (px.empty()) px.assign(static_cast<size_t>(n) * n, 0);
        return Layer(type, eps, n, n, t, px, "pads", false, DXF_settings(), Drill_settings());
    };
    w.layers.push_back(layer(0, 4.2, 0.06, {}));
    w.layers.push_back(layer(1, 1.0, 0.0, metal));
    w.layers.push_back(layer(0, 1.0, 0.04, {}));
    return w;
}

// Saves the pad board with the given run limit; a loose error target stops each pad at its
// first check.
std::string save_pads(const Temp_Dir& dir, void (*limit)(Cube_Overworld&)) {
    const std::string project = dir.file("pads.korx");
    testing::internal::CaptureStdout();
    auto world = std::make_unique<Cube_Overworld>(pad_stackup());
    world->run();
    world->modified_stackup = pad_stackup();
    for (size_t k = 0; k < world->solvers.size(); ++k) {
        world->solvers[k].name = "PAD_" + std::to_string(k);
        world->solvers[k].enabled = true;
    }
    world->min_relative_error = 20.0;
    limit(*world);
    std::string reason;
    const bool saved = save_project_file(*world, project, reason);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(world->solvers.size(), static_cast<size_t>(pads_per_side * pads_per_side));
    EXPECT_TRUE(saved) << reason;
    return project;
}

// Result lines of the exported table: one per electrode, each with its walk count last.
std::vector<std::string> pad_lines(const std::string& csv) {
    std::vector<std::string> lines;
    std::istringstream in(csv);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("PAD_", 0) == 0) lines.push_back(line);
    return lines;
}

TEST(RunLimit, SharedDefaultLimitSimulatesEveryOneOf64Electrodes) {
    Temp_Dir dir;
    // The default: 60 s shared over the enabled electrodes, fewer seconds than electrodes.
    const std::string project = save_pads(dir, [](Cube_Overworld& w) {
        EXPECT_TRUE(w.limit_shared_over_electrodes);
        EXPECT_EQ(w.simulation_limit, 60u);
    });
    const std::string results = dir.file("results.csv");
    write_file(dir.file("s.txt"), "load " + project + "\nstart_simulation\nstore_results " + results + " 12 0 1 0\n");
    const Korvel_Run r = run_korvel(dir.file("home"), dir.file("s.txt"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(count(r.out, "refused"), 0) << r.out;
    EXPECT_EQ(pad_lines(read_file(results)).size(), static_cast<size_t>(pads_per_side * pads_per_side)) << r.out;
}

TEST(RunLimit, RunThatSimulatesNothingFailsTheScript) {
    Temp_Dir dir;
    const std::string project = save_pads(dir, [](Cube_Overworld& w) {
        w.limit_seconds_per_electrode = true;
        w.limit_shared_over_electrodes = false;
        w.simulation_limit = 0;
    });
    const std::string results = dir.file("results.csv");
    write_file(results, "old results");
    write_file(dir.file("s.txt"), "load " + project + "\nstart_simulation\nstore_results " + results + " 12 0 1 0\n");
    const Korvel_Run r = run_korvel(dir.file("home"), dir.file("s.txt"));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Error on line 2: no electrode was simulated"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(results), "old results");  // the export after the failure never ran
}

TEST(RunLimit, WalkCountInAScriptReplacesATimeLimit) {
    Temp_Dir dir;
    // Without the switch this run would walk for its time share, far beyond 4000 walks.
    const std::string project = save_pads(dir, [](Cube_Overworld& w) {
        w.limit_seconds_per_electrode = true;
        w.limit_shared_over_electrodes = false;
        w.simulation_limit = 600;
        w.min_relative_error = 0.0;
    });
    const std::string results = dir.file("results.csv");
    write_file(dir.file("s.txt"), "load " + project +
                                      "\nset_all_electrodes_disabled\nset_electrode_enabled PAD_9 1\n"
                                      "set_max_simulation_iterations 4000\nstart_simulation\nstore_results " +
                                      results + " 12 0 1 0\n");
    const Korvel_Run r = run_korvel(dir.file("home"), dir.file("s.txt"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(count(r.out, "The run limit is now 4000 walks per electrode"), 1) << r.out;
    const auto lines = pad_lines(read_file(results));
    ASSERT_EQ(lines.size(), 1u) << read_file(results);
    std::string last = lines[0];
    while (!last.empty() && (last.back() == ',' || last.back() == ' ')) last.pop_back();
    EXPECT_EQ(last.substr(last.rfind(',') + 1), " 4000") << lines[0];
}

}  // namespace
