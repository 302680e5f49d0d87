// A script that loads a project and runs it builds the world once, at the run: the world it
// runs on must be the one the load's build followed by the run's rebuild gives.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "../capacitance_test_world.h"
#include "persistence/root_archive.h"
#include "temp_dir.h"

namespace {

using namespace capacitance_test;

std::unique_ptr<Cube_Overworld> load(const std::string& path, bool build_world) {
    std::string error;
    testing::internal::CaptureStdout();
    auto w = load_project_file(path, error, build_world);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(w) << error;
    return w;
}

void expect_same_world(const Cube_Overworld& a, const Cube_Overworld& b, const std::string& what) {
    ASSERT_EQ(a.solvers.size(), b.solvers.size()) << what;
    for (size_t i = 0; i < a.solvers.size(); ++i) {
        EXPECT_EQ(a.solvers[i].gauss.total_area, b.solvers[i].gauss.total_area) << what << ", electrode " << i;
        EXPECT_EQ(a.solvers[i].gauss.pixel_count, b.solvers[i].gauss.pixel_count) << what << ", electrode " << i;
    }
    EXPECT_EQ(a.solver_template.gauss.total_area, b.solver_template.gauss.total_area) << what;
    ASSERT_EQ(a.electrode_maps.size(), b.electrode_maps.size()) << what;
    for (size_t i = 0; i < a.electrode_maps.size(); ++i) {
        ASSERT_TRUE(a.electrode_maps[i] && b.electrode_maps[i]) << what;
        EXPECT_EQ(a.electrode_maps[i]->values, b.electrode_maps[i]->values) << what << ", layer " << i;
    }
    ASSERT_EQ(a.cubes.size(), b.cubes.size()) << what;
    for (size_t i = 0; i < a.cubes.size(); ++i) {
        EXPECT_EQ(a.cubes[i].box_min, b.cubes[i].box_min) << what << ", region " << i;
        EXPECT_EQ(a.cubes[i].box_max, b.cubes[i].box_max) << what << ", region " << i;
        EXPECT_EQ(a.cubes[i].permittivity, b.cubes[i].permittivity) << what << ", region " << i;
    }
}

TEST(DeferredWorldBuild, RunAfterADeferredLoadSeesTheWorldOfALoadAndARebuild) {
    const struct {
        const char* what;
        std::function<void(Cube_Overworld&)> prepare;
    } cases[] = {
        {"never simulated", [](Cube_Overworld&) {}},
        {"button simulated", [](Cube_Overworld& w) { simulate(w, w.solvers[1], 4000); }},
        // Old files: walks stored without the surface area they were taken on.
        {"walks without a stored area",
         [](Cube_Overworld& w) {
             simulate(w, w.solvers[1], 4000);
             w.solvers[1].gauss.total_area = 0.0;
         }},
    };
    for (const auto& c : cases) {
        Temp_Dir dir;
        const std::string path = dir.file("button.korx");
        {
            testing::internal::CaptureStdout();
            auto world = std::make_unique<Cube_Overworld>(button_world(50, 0.465 * mm, 0.0));
            world->run();
            c.prepare(*world);
            std::string reason;
            const bool saved = save_project_file(*world, path, reason);
            testing::internal::GetCapturedStdout();
            ASSERT_TRUE(saved) << reason;
            ASSERT_EQ(world->solvers.size(), 2u);
        }
        auto built = load(path, true);
        auto deferred = load(path, false);
        ASSERT_TRUE(built && deferred);
        built->cubes.clear();
        built->rebuild_world(false);
        deferred->rebuild_world_for_run();
        expect_same_world(*built, *deferred, c.what);
        EXPECT_FALSE(deferred->world_build_deferred);
        // A command between the load and the run builds the world as the load would have.
        auto built_at_load = load(path, true);
        auto later = load(path, false);
        later->build_deferred_world();
        expect_same_world(*built_at_load, *later, std::string(c.what) + ", built later");
    }
}

}  // namespace
