// A run on one thread that its error target ends repeats itself bit for bit: whatever decides
// what is summed (the start surface and its pilots, the start plan, where the stop rule looks)
// follows the walks' own streams, never the clock, the order of earlier runs in the process or
// what a first run left behind.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "capacitance_test_world.h"
#include "cube_overworld.h"
#include "persistence/root_archive.h"

namespace {

using capacitance_test::mm;

struct Run_Outcome {
    double value = 0, error = 0, touched = 0, touched_error = 0;
    uint64_t walks = 0;
    Start_Surface_Choice choice;
};

// Reads the project and walks the button to 1 % on stream `offset`, as a script run does, with a
// stop check on the clock every `clock_check_ns`.
Run_Outcome run_from_file(const std::string& project, uint64_t offset, bool finger, int64_t clock_check_ns) {
    std::string error;
    std::unique_ptr<Cube_Overworld> cw = load_project_file(project, error);
    EXPECT_NE(cw, nullptr) << error;
    if (!cw) return {};
    cw->rebuild_world(false);
    cw->limit_seconds_per_electrode = cw->limit_minutes_per_electrode = cw->limit_shared_over_electrodes = false;
    cw->max_simulation_iterations = 4000000;
    cw->min_relative_error = 1.0;
    cw->min_error = 0.0;
    Floating_Random_Walk& s = cw->solvers[1];
    s.enabled = true;
    s.done = false;
    s.stream_offset = offset;
    s.clock_check_ns = clock_check_ns;
    s.run();
    const int32_t own = s.own_entry();
    Run_Outcome r;
    r.value = s.get_capacitance(own, false);
    r.error = s.get_capacitance_error(own, false);
    if (finger) {
        r.touched = s.get_capacitance_touched(own, false);
        r.touched_error = s.get_capacitance_touched_error(own, false);
    }
    r.walks = s.walk_count;
    r.choice = s.surface_choice;
    return r;
}

}  // namespace

// The button alone and under a finger, read back from its project file: stream 1 walked first in
// the process, and again after another stream with the clock's stop checks after every block of
// walks instead of every 50 ms; stream 2's value differs within their errors (so that the
// equality says something).
TEST(RepeatableRun, OneThreadRunToItsTargetRepeatsBitForBit) {
    struct Case {
        const char* what;
        World world;
        bool finger;
    };
    const Case cases[] = {{"button on its laminate", capacitance_test::button_on_laminate_world(), false},
                          {"button under a finger", capacitance_test::button_world(127, 0.465 * mm, 0.0), true}};
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string project = (std::filesystem::temp_directory_path() /
                                     ("repeatable_run_" + std::to_string(::getpid()) + ".kor")).string();
        {
            Cube_Overworld cw(c.world);
            cw.run();
            std::string reason;
            ASSERT_TRUE(save_project_file(cw, project, reason)) << reason;
        }
        const int64_t usual = Floating_Random_Walk{}.clock_check_ns;
        const Run_Outcome first = run_from_file(project, 1, c.finger, usual),
                          other = run_from_file(project, 2, c.finger, usual),
                          again = run_from_file(project, 1, c.finger, 0);
        std::filesystem::remove(project);
        EXPECT_EQ(again.value, first.value);
        EXPECT_EQ(again.error, first.error);
        EXPECT_EQ(again.touched, first.touched);
        EXPECT_EQ(again.touched_error, first.touched_error);
        EXPECT_EQ(again.walks, first.walks);
        EXPECT_EQ(again.choice.growth, first.choice.growth);
        EXPECT_EQ(again.choice.to_layers, first.choice.to_layers);
        EXPECT_EQ(again.choice.toward_metal, first.choice.toward_metal);
        EXPECT_EQ(again.choice.standard_cost, first.choice.standard_cost);
        EXPECT_EQ(again.choice.grown_cost, first.choice.grown_cost);
        EXPECT_EQ(again.choice.layers_cost, first.choice.layers_cost);
        EXPECT_EQ(again.choice.pilot_walks, first.choice.pilot_walks);
        // Stream 1 pilots its surfaces: the choice is part of what repeats.
        EXPECT_GT(first.choice.pilot_walks, 0u);
        EXPECT_NE(other.value, first.value);
        EXPECT_LT(std::abs(other.value - first.value), 4 * std::hypot(other.error, first.error));
        EXPECT_LE(first.error, 0.01 * first.value);
    }
    omp_set_num_threads(threads);
}
