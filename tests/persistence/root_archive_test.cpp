#include "persistence/root_archive.h"

#include <gtest/gtest.h>

#include <limits>
#include <zlib.h>

#include "archive_io.h"
#include "byte_fixture.h"
#include "persistence/probe_archive.h"
#include "persistence/solver_archive.h"
#include "persistence/solver_parts_archive.h"

namespace {

std::string zlib_compressed(const std::string& raw) {
    uLongf size = compressBound(raw.size());
    std::string out(size, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                       raw.size()),
              Z_OK);
    out.resize(size);
    return out;
}

// A version-0 solver: no probes, no batches, no wet sets.
std::string solver_v0(uint64_t walks, bool first_solver) {
    return f64(1e-6) + u64(3) + f64(0) + f64(-2) + f64(5) + u64(3) + f64(0) + f64(1) + f64(2) + u64(walks) +
           i32(1) + (first_solver ? u32(1) + u32(0) : std::string()) + i32(4) + i32(5) + i32(1) + f64(0.75) + u8(1) +
           str("electrode 2");
}

TEST(Solver_Archive, VersionZeroSolverGetsTheDefaultsOfLaterFields) {
    Floating_Random_Walk s;
    s.touched_sums = {9};
    s.io_endpoints = {IO_Endpoint(), IO_Endpoint()};
    read_with(u32(0) + solver_v0(1000, true), [&](Input_Archive& ar) { get(ar, s); });
    EXPECT_EQ(s.sums, (std::vector<double>{0, -2, 5}));
    EXPECT_EQ(s.touched_sums, (std::vector<double>{9, 0, 0}));
    EXPECT_EQ(s.touched_sums_of_squares, (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(uint64_t(s.walk_count), 1000u);
    EXPECT_EQ(s.gauss.seed, V3i(4, 5, 1));
    EXPECT_EQ(s.gauss.total_area, 0.75);
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.name, "electrode 2");
    EXPECT_FALSE(s.cube_step);
    EXPECT_EQ(s.batch_count, 1000u);
    EXPECT_EQ(s.fold_interval, 1);
    EXPECT_EQ(s.batch_count_2, 0u);
    EXPECT_EQ(s.sums_2, (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(s.touched_sums_of_squares_2, (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(s.electrode_count, 3);
    EXPECT_FALSE(s.is_probe_solver);
    EXPECT_EQ(s.probe_surface_offset, 1.0);
    EXPECT_FALSE(s.floating);
    EXPECT_EQ(s.io_pad_radii, (std::vector<float>{5.0f, 5.0f}));

    // A solver that never walked starts with no results.
    Floating_Random_Walk idle;
    read_with(u32(0) + solver_v0(0, true), [&](Input_Archive& ar) { get(ar, idle); });
    EXPECT_TRUE(idle.sums.empty());
    EXPECT_TRUE(idle.sums_2.empty());
    EXPECT_TRUE(idle.touched_sums.empty());
    EXPECT_EQ(idle.electrode_count, 0);
}

TEST(Root_Archive, OldestProjectLoadsWithTheDefaultsOfANewWorld) {
    // Older magic, root version 0: two solvers, two empty version-0 stack-ups.
    const std::string stackup_v0 = f64(0) + f64(2) + f64(0) + f64(1) + f64(100) + u64(0) + u8(0);
    const std::string root = u32(0) + i32(2) + u64(1234) + u32(0) + f64(-1) + f64(-1) + f64(-1) + f64(1) + f64(1) +
                             f64(1) + u64(2) + u32(0) + solver_v0(10, true) + solver_v0(0, false) + u32(0) +
                             stackup_v0 + stackup_v0;
    const std::string file = zlib_compressed("Korvel_Project_File" + root);
    std::string error_text = "untouched";
    testing::internal::CaptureStdout();
    std::unique_ptr<Cube_Overworld> w = load_project_from_memory(file.data(), file.size(), error_text);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(w);
    EXPECT_EQ(error_text, "untouched");
    EXPECT_EQ(out.find("Loading project saved with"), std::string::npos);
    EXPECT_EQ(w->electrode_count, 2u);
    EXPECT_EQ(w->max_simulation_iterations, 1234u);
    EXPECT_EQ(w->world_min, V3d(-1, -1, -1));
    ASSERT_EQ(w->solvers.size(), 2u);
    EXPECT_EQ(w->solvers[1].name, "electrode 2");
    EXPECT_EQ(w->stackup.x_max, 2);
    EXPECT_EQ(w->stackup.dpi, 100);
    EXPECT_EQ(w->min_error, 0.0);
    EXPECT_EQ(w->min_relative_error, 0.0);
    EXPECT_EQ(w->device_profile, Device_Profile());
    EXPECT_TRUE(w->custom_components.items.empty());
    EXPECT_TRUE(w->old_project_format);
    EXPECT_FALSE(w->solver_template.enabled);
    // The area probe's position moved from world to board coordinates.
    EXPECT_EQ(w->stackup.area_probe.position, V3d(0, 1, 0));
}

}  // namespace

namespace {

// The fields every solver record from version 11 on starts with, written field by field.
void put_solver_fields_to_v11(Output_Archive& ar) {
    const std::vector<double> three{0, -1, 2};
    put_all(ar, Finger_Probe(), three, three, true, false, ShrinkGrow(), Multi_Finger_Probe(),
            std::vector<std::vector<double>>{}, std::vector<std::vector<double>>{});
    put_all(ar, 1e-6, three, three, uint64_t{512}, int32_t{0}, Gauss(), true, std::string("e1"));
    put_all(ar, uint64_t{2}, int32_t{256});
    put_all(ar, uint64_t{0}, false, three, three, three, three, std::vector<std::vector<double>>{},
            std::vector<std::vector<double>>{});
    put_all(ar, int32_t{3}, false, 1.0, Resistance(), true);
}

// A solver of 40 batches over three entries, untouched and touched.
Floating_Random_Walk solver_with_sums() {
    Floating_Random_Walk s;
    s.gauss.total_area = 2.0;
    s.sums = {0.0, 1.0, -4.0};
    s.sums_of_squares = {0.0, 3.0, 2.5};
    s.touched_sums = {0.5, 1.0, -4.5};
    s.touched_sums_of_squares = {1.0, 3.0, 2.0};
    s.batch_count = 40;
    s.walk_count = 40 * 256;
    return s;
}

// The solver written at a record version and read back.
Floating_Random_Walk reread_as(const Floating_Random_Walk& s, uint32_t version) {
    const std::string bytes = write_with([&](Output_Archive& ar) { save(ar, s, version); });
    Floating_Random_Walk back;
    read_with(bytes, [&](Input_Archive& ar) { load(ar, back, version); });
    return back;
}

// The moments that combine the two measurements of the self capacitance are kept with the sums
// (in a list the record has held empty since version 20, which every reader skips). Sums written
// without them show the direct value and its own error, until the statistics start afresh.
TEST(Solver_Archive, CouplingSumMomentsAreKeptAndOlderSumsShowTheDirectValue) {
    Floating_Random_Walk s = solver_with_sums();
    s.coupling_sum_moments = {Coupling_Sum_Moments{2.0, -1.5}, Coupling_Sum_Moments{7.0, -6.0}};
    s.touched_coupling_sum_moments = {Coupling_Sum_Moments{3.0, -2.0}, Coupling_Sum_Moments{}};
    s.position_sums_2 = s.position_sums_of_squares_2 = {{0.0, 0.0, 1.0}, {0.0, 0.0, 1.0}};
    s.position_coupling_sum_moments[1] = {Coupling_Sum_Moments{1.0, 0.5}, Coupling_Sum_Moments{4.0, -0.25}};
    auto reread = [&s](uint32_t version) { return reread_as(s, version); };
    const Floating_Random_Walk now = reread(31);
    EXPECT_TRUE(now.coupling_sum_moments_known);
    EXPECT_EQ(now.coupling_sum_moments[1].squares, 7.0);
    EXPECT_EQ(now.coupling_sum_moments[1].cross, -6.0);
    EXPECT_EQ(now.touched_coupling_sum_moments[0].cross, -2.0);
    ASSERT_EQ(now.position_coupling_sum_moments[1].size(), 2u);
    EXPECT_EQ(now.position_coupling_sum_moments[1][1].cross, -0.25);
    // Direct 4 (variance 2.5), sum 1 (variance 2), covariance 1.5: the minimum-variance weights.
    const double f = 2.0 * capacitance_factor, per_batch = 1.0 / 39 / 40;
    const Self_Estimate e = now.get_self_capacitance(Sum_Family::untouched, false);
    const double w = (2.0 - 1.5) / (2.5 + 2.0 - 3.0);
    EXPECT_NEAR(e.value, (w * 4.0 + (1 - w) * 1.0) * f, 1e-12 * f);
    EXPECT_NEAR(e.error, std::sqrt((w * w * 2.5 + (1 - w) * (1 - w) * 2.0 + 2 * w * (1 - w) * 1.5) * per_batch) * f,
                1e-12 * f);

    Floating_Random_Walk old = reread(19);
    EXPECT_FALSE(old.coupling_sum_moments_known);
    for (const auto family : {Sum_Family::untouched, Sum_Family::touched}) {
        const Self_Estimate d = old.get_self_capacitance(family, false);
        const bool touched = family == Sum_Family::touched;
        EXPECT_EQ(d.value, touched ? old.get_capacitance_touched(2, false) : old.get_capacitance(2, false));
        EXPECT_EQ(d.error, touched ? old.get_capacitance_touched_error(2, false) : old.get_capacitance_error(2, false));
    }
    old.clear_statistics();
    EXPECT_TRUE(old.coupling_sum_moments_known);
}

// Moments no batch sums can have (not finite, a negative square, a cross term beyond what the
// two squares allow, a list for position slots the sums do not have) are not trusted: the sums
// show their direct value and error, and the moments are not kept to be written back.
TEST(Solver_Archive, ImpossibleCouplingSumMomentsAreNotTrusted) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        Coupling_Sum_Moments untouched;
        size_t position_entries;
    };
    // The own entry's squares are 2.5: a square of 2 allows a cross term up to sqrt(5) = 2.236.
    const Case cases[] = {
        {"not a number", {nan, -1.5}, 0},
        {"an infinite cross term", {2.0, -inf}, 0},
        {"a negative square", {-2.0, 0.0}, 0},
        {"a cross term beyond the squares", {2.0, -2.3}, 0},
        {"positions the sums do not have", {2.0, -1.5}, 100000},
    };
    for (const Case& c : cases) {
        Floating_Random_Walk s;
        s.gauss.total_area = 2.0;
        s.sums = {0.0, 1.0, -4.0};
        s.sums_of_squares = {0.0, 3.0, 2.5};
        s.batch_count = 40;
        s.walk_count = 40 * 256;
        s.coupling_sum_moments[0] = c.untouched;
        s.position_coupling_sum_moments[0].assign(c.position_entries, Coupling_Sum_Moments{1.0, 0.0});
        const std::string bytes = write_with([&](Output_Archive& ar) { save(ar, s, 31); });
        Floating_Random_Walk back;
        read_with(bytes, [&](Input_Archive& ar) { load(ar, back, 31); });
        EXPECT_FALSE(back.coupling_sum_moments_known) << c.what;
        EXPECT_TRUE(back.position_coupling_sum_moments[0].empty()) << c.what;
        const Self_Estimate e = back.get_self_capacitance(Sum_Family::untouched, false);
        EXPECT_EQ(e.value, back.get_capacitance(2, false)) << c.what;
        EXPECT_EQ(e.error, back.get_capacitance_error(2, false)) << c.what;
        EXPECT_GT(e.error, 0.0) << c.what;
    }
}

// The co-moments of the untouched and touched sums give the change on touch its own error; sums
// read without them bound it by the sum of the two errors (never less than it may be).
TEST(Solver_Archive, TouchChangeMomentsAreKeptAndOlderSumsBoundTheChangeError) {
    Floating_Random_Walk s = solver_with_sums();
    s.touch_change_moments[0] = Touch_Change_Moments{{0.0, 2.75, 2.0}, 0.5, -0.25, 0.125};
    s.touch_change_moments[1] = Touch_Change_Moments{{9.0}, 1.0, 2.0, 3.0};
    s.position_sums_of_squares = {{0.0, 2.0, 1.5}, {0.0, 3.0, 2.5}};
    s.position_sums = {{0.0, 1.0, -4.0}, {0.0, 1.0, -4.0}};
    s.position_change_moments[0] = {Touch_Change_Moments{{0.0, 1.5, 1.0}, 0.5, 0.25, 0.125},
                                    Touch_Change_Moments{{0.0, 0.5, 2.0}, 1.5, 1.25, 1.125}};
    auto reread = [&s](uint32_t version) { return reread_as(s, version); };
    const double f = 2.0 * capacitance_factor, per_batch = 1.0 / 39 / 40;
    const Floating_Random_Walk now = reread(31);
    EXPECT_TRUE(now.touch_change_moments_known);
    EXPECT_EQ(now.touch_change_moments[0].columns, (std::vector<double>{0.0, 2.75, 2.0}));
    EXPECT_EQ(now.touch_change_moments[1].own_untouched_sum_touched, 3.0);
    // Column 1: variances 3 and 3, co-moment 2.75: the change's variance is 3 + 3 - 2 * 2.75.
    EXPECT_NEAR(now.get_capacitance_change_error(1, false), std::sqrt(0.5 * per_batch) * f, 1e-12 * f);
    ASSERT_EQ(now.position_change_moments[0].size(), 2u);
    EXPECT_EQ(now.position_change_moments[0][1].own_untouched_sum_touched, 1.125);
    // Position slot 0, column 1: variances 3 (untouched) and 2 (at the position), co-moment 1.5.
    EXPECT_NEAR(now.get_capacitance_change_error_per_position(1, false)[0], std::sqrt(2.0 * per_batch) * f, 1e-12 * f);

    const Floating_Random_Walk old = reread(19);
    EXPECT_FALSE(old.touch_change_moments_known);
    EXPECT_EQ(old.get_capacitance_change_error(1, false),
              old.get_capacitance_error(1, false) + old.get_capacitance_touched_error(1, false));
}

TEST(Solver_Archive, OldEndpointsAndTheObsoleteBlockOfVersion17) {
    // Version 12: one endpoint per end, a negative height meaning none.
    const std::string v12 = write_with([&](Output_Archive& ar) {
        put(ar, uint32_t{12});
        put_solver_fields_to_v11(ar);
        put_all(ar, V3d(1, 1, -1), V3d(2, 2, 0.25), uint8_t{0x42});
    });
    Floating_Random_Walk s;
    s.resistance_end_points_1 = {{9, 9, 9}};
    uint8_t next = 0;
    read_with(v12, [&](Input_Archive& ar) { get_all(ar, s, next); });
    EXPECT_EQ(next, 0x42);
    EXPECT_EQ(s.resistance_end_points_1, (std::vector<V3d>{{9, 9, 9}}));
    EXPECT_EQ(s.resistance_end_points_2, (std::vector<V3d>{{2, 2, 0.25}}));
    EXPECT_TRUE(s.floating);
    EXPECT_EQ(s.electrode_count, 3);

    // Version 17: the obsolete block is read past; only its flag is kept.
    using Table = std::vector<std::vector<double>>;
    const Table t{{1, 2}};
    const std::vector<double> d{3};
    const std::vector<uint64_t> n{4};
    const std::string v17 = write_with([&](Output_Archive& ar) {
        put(ar, uint32_t{17});
        put_solver_fields_to_v11(ar);
        put_all(ar, std::vector<V3d>{}, std::vector<V3d>{{0, 0, 1}}, Model_Finger_Probe(), true, false);
        put_all(ar, true, true, uint64_t{7}, d, uint64_t{1}, uint64_t{2}, uint64_t{3}, d, d, d, d, t, t, d, d, d, d,
                t, t);
        put(ar, true);  // the flag that stays
        put_all(ar, n, t, t, n, t, t, uint8_t{0x43});
    });
    Floating_Random_Walk old;
    read_with(v17, [&](Input_Archive& ar) { get_all(ar, old, next); });
    EXPECT_EQ(next, 0x43);
    EXPECT_TRUE(old.flag_1);
    EXPECT_TRUE(old.restamp);
    EXPECT_TRUE(old.capacitor_link);
    EXPECT_FALSE(old.is_model_electrode);
    EXPECT_EQ(old.resistance_end_points_2, (std::vector<V3d>{{0, 0, 1}}));
    EXPECT_TRUE(old.inductance.self_inductances.empty());
}

}  // namespace
