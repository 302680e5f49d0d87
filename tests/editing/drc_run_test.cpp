#include <gtest/gtest.h>

#include <string>

#include "debug_output.h"
#include "drc_test_world.h"
#include "editing/drc_run.h"

namespace {

Drc_Test_World three_layer_world() { return Drc_Test_World::three_layer_example(); }

std::vector<size_t> visible_sets(const Drc_Violation_Sets& sets) {
    std::vector<size_t> v;
    for (size_t i = 0; i < sets.size(); ++i)
        if (sets.visible(i)) v.push_back(i);
    return v;
}

}  // namespace

TEST(DrcRun, SevenSetsPerEnabledElectrodeWithOrWithoutRules) {
    for (bool rules_on : {true, false}) {
        auto t = three_layer_world();
        if (!rules_on) {
            auto& r = t.world->design_rules;
            r.keep_out = r.angle = r.sensor_max_size = r.sensor_min_size = false;
            r.max_trace_width = r.max_trace_length = r.max_number_of_via = false;
        }
        Drc_Violation_Sets sets;
        Drc_Results results;
        testing::internal::CaptureStdout();
        perform_design_rule_checks(*t.world, sets, results);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(sets.size(), 14u);
        for (size_t i = 0; i < sets.size(); ++i) {
            EXPECT_TRUE(sets.visible(i));
            EXPECT_EQ(sets.masks(i).size(), 3u);
        }
        // Size discs reaching past the raster are clipped without a line per position.
        EXPECT_EQ(out.find("out of range"), std::string::npos);
        // What was checked: the two enabled electrodes, the rules switched on (the corner rule
        // is off by default).
        EXPECT_EQ(results.checked_electrodes, 2u);
        EXPECT_EQ(results.checked_rules,
                  rules_on ? (std::vector<std::string>{"keep_out", "sensor_max_size", "sensor_min_size",
                                                       "max_trace_width", "max_trace_length", "max_number_of_via"})
                           : std::vector<std::string>{});
        if (!rules_on) {
            EXPECT_TRUE(results.electrodes.empty());
            continue;
        }
        ASSERT_EQ(results.electrodes.size(), 2u);
        const auto& a = results.electrodes[0];
        EXPECT_EQ(a.row_name(), "electrode_0");
        EXPECT_EQ(a.name, "Button A");
        EXPECT_EQ(a.value(), "3 violations found");
        ASSERT_EQ(a.rules.size(), 3u);
        EXPECT_EQ(a.rules[0].rule_key, "keep_out");
        EXPECT_EQ(a.rules[0].handle, 0);
        EXPECT_EQ(a.rules[1].rule_key, "sensor_min_size");
        EXPECT_EQ(a.rules[1].handle, 3);
        EXPECT_EQ(a.rules[2].rule_key, "max_number_of_via");
        EXPECT_EQ(a.rules[2].handle, 6);
        const auto& b = results.electrodes[1];
        EXPECT_EQ(b.row_name(), "electrode_1");
        EXPECT_EQ(b.value(), "1 violation found");
        ASSERT_EQ(b.rules.size(), 1u);
        EXPECT_EQ(b.rules[0].handle, 10);
        // Keep-out marks the electrode's column next to the neighbour, on layer 0.
        const auto& keep = sets.masks(0)[0];
        EXPECT_TRUE(keep[24 + 100 * 10]);
        EXPECT_FALSE(keep[5 + 100 * 10]);
        // Via pixels of all three blobs on the via layer.
        size_t via_bits = 0;
        for (bool bit : sets.masks(6)[1]) via_bits += bit;
        EXPECT_EQ(via_bits, 12u);
    }
}

TEST(DrcRun, CornerRuleOffByDefaultAndMissingElectrodeHasNoRow) {
    Drc_Test_World t(20, 20, {{1, 0.0}});
    t.add_electrode(5, "Ghost");
    Drc_Violation_Sets sets;
    Drc_Results results;
    {
        // A user's run says nothing on the console about the electrode without cells.
        Verbose_Output_Scope quiet(false);
        testing::internal::CaptureStdout();
        perform_design_rule_checks(*t.world, sets, results);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    perform_design_rule_checks(*t.world, sets, results);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "Could not find electrode in keep_out\n"
              "Could not find electrode in check_sensor_max_size\n"
              "Could not find electrode in check_sensor_min_size\n"
              "Could not find electrode in check_max_trace_width\n"
              "Could not find electrode in check_max_trace_length\n");
    EXPECT_EQ(sets.size(), 7u);
    EXPECT_TRUE(results.electrodes.empty());
}

TEST(DrcRun, SelectionSwitchesSetsAndASecondRunStartsFresh) {
    auto t = three_layer_world();
    Drc_Violation_Sets sets;
    Drc_Results results;
    testing::internal::CaptureStdout();
    perform_design_rule_checks(*t.world, sets, results);
    const std::string rule_row = "3", electrode_row = "electrode_0", neither = "3x";
    results.select(&rule_row, sets);
    EXPECT_EQ(visible_sets(sets), (std::vector<size_t>{3}));
    results.select(&electrode_row, sets);
    EXPECT_EQ(visible_sets(sets), (std::vector<size_t>{0, 3, 6}));
    results.select(&neither, sets);
    EXPECT_TRUE(visible_sets(sets).empty());
    results.select(&electrode_row, sets);
    Drc_Results::hide_all(sets);
    EXPECT_TRUE(visible_sets(sets).empty());

    perform_design_rule_checks(*t.world, sets, results);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(sets.size(), 14u);
    EXPECT_EQ(visible_sets(sets).size(), 14u);
    ASSERT_EQ(results.electrodes.size(), 2u);
    EXPECT_EQ(results.electrodes[0].rules.size(), 3u);
}

TEST(DrcViolationSets, MismatchedMasksAreRefused) {
    auto t = three_layer_world();
    Drc_Violation_Sets sets;
    for (size_t n : {2u, 4u}) {
        Verbose_Output_Scope verbose;
        testing::internal::CaptureStdout();
        EXPECT_EQ(sets.set_rule_violations(Drc_Masks(n), *t.world), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Mismatching layer size in set_rule_violations\n");
    }
    EXPECT_EQ(sets.size(), 0u);
    EXPECT_EQ(sets.set_rule_violations(Drc_Masks(3), *t.world), 0);
    sets.clear();
    EXPECT_EQ(sets.set_rule_violations(Drc_Masks(3), *t.world), 0);
}

TEST(DrcViolationSets, HighlightFadesOverTwoAndAHalfSeconds) {
    int64_t now = 1'000'000'000'000;
    Drc_Violation_Sets sets;
    sets.clock = [&] { return now; };
    sets.set_visible(-1, true);  // no set: changes no flag, still restarts the fade
    struct Case { int64_t after_ms; float alpha; };
    for (const Case c : {Case{0, 1.0f}, Case{1000, 0.6f}, Case{2500, 0.0f}, Case{4000, 0.0f}, Case{-500, 1.0f}}) {
        const int64_t start = now;
        now = start + c.after_ms * 1'000'000;
        EXPECT_FLOAT_EQ(sets.highlight_alpha(), c.alpha) << c.after_ms << " ms";
        now = start;
    }
}

TEST(DrcResults, CountText) {
    EXPECT_EQ(violation_count_text(1), "1 violation found");
    EXPECT_EQ(violation_count_text(2), "2 violations found");
    EXPECT_EQ(violation_count_text(3), "3 violations found");
}

namespace {
// The window test written out: every bit of the (2r + 1)^2 window of each cell.
std::vector<bool> window_cells(const std::vector<bool>& mask, int w, int h, double bw, double bh, double dpi) {
    const int X = static_cast<int>(bw * 12.7), Y = static_cast<int>(bh * 12.7);
    const int r = static_cast<int>(1.25 * dpi / 12.7);
    std::vector<bool> cells(static_cast<size_t>(X) * Y, false);
    for (int k = 0; k < Y; ++k)
        for (int j = 0; j < X; ++j) {
            const int cx = static_cast<int>((j + 0.5) * dpi / 12.7), cy = static_cast<int>((k + 0.5) * dpi / 12.7);
            for (int y = cy - r; y <= cy + r; ++y)
                for (int x = cx - r; x <= cx + r; ++x)
                    if (x >= 0 && y >= 0 && x < w && y < h && mask[static_cast<size_t>(y) * w + x])
                        cells[static_cast<size_t>(k) * X + j] = true;
        }
    return cells;
}
}  // namespace

TEST(DrcHighlight, LitCellsMatchTheWindowTest) {
    struct Case { int w, h; double dpi; double bw, bh; int bits; };
    const Case cases[] = {
        {400, 300, 200.0, 2.0, 1.5, 5},      // sparse findings
        {400, 300, 200.0, 2.0, 1.5, 2000},   // dense findings
        {380, 290, 200.0, 2.03, 1.55, 40},   // board a little larger than the raster: edge cells
        {50, 50, 1000.0, 0.05, 0.05, 3},     // smaller than one cell: no cells at all
    };
    uint32_t seed = 12345;
    auto next = [&] { seed = seed * 1664525u + 1013904223u; return seed >> 8; };
    for (const Case& c : cases) {
        std::vector<bool> mask(static_cast<size_t>(c.w) * c.h, false);
        for (int i = 0; i < c.bits; ++i) mask[next() % mask.size()] = true;
        int32_t cols = -1, rows = -1;
        const auto cells = drc_highlight_cells(mask, c.w, c.h, c.bw, c.bh, c.dpi, cols, rows);
        EXPECT_EQ(cols, static_cast<int>(c.bw * 12.7));
        EXPECT_EQ(rows, static_cast<int>(c.bh * 12.7));
        EXPECT_EQ(cells, window_cells(mask, c.w, c.h, c.bw, c.bh, c.dpi)) << c.w << "x" << c.h << " " << c.bits;
    }
}

TEST(DrcHighlight, IsolatedFindingLightsTwoOrThreeCellsEachWay) {
    const int w = 1000, h = 1000;
    std::vector<bool> mask(static_cast<size_t>(w) * h, false);
    mask[static_cast<size_t>(500) * w + 500] = true;
    int32_t cols = 0, rows = 0;
    const auto cells = drc_highlight_cells(mask, w, h, 1.0, 1.0, 1000.0, cols, rows);
    int lit_cols = 0, lit_rows = 0;
    for (int j = 0; j < cols; ++j) lit_cols += cells[static_cast<size_t>(j) + static_cast<size_t>(cols) * 6];
    for (int k = 0; k < rows; ++k) lit_rows += cells[6 + static_cast<size_t>(cols) * k];
    EXPECT_GE(lit_cols, 2);
    EXPECT_LE(lit_cols, 3);
    EXPECT_GE(lit_rows, 2);
    EXPECT_LE(lit_rows, 3);
}

// The run as a progress job: it reports its share of checks done, and a stop request before a
// check ends it there; its sets replace the view's in one move.
TEST(DrcRun, JobReportsProgressAndStopsWhenAsked) {
    auto t = three_layer_world();
    std::vector<std::pair<size_t, size_t>> seen;
    Drc_Violation_Sets sets;
    Drc_Results results;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(perform_design_rule_checks(*t.world, sets, results, [&](size_t done, size_t total) {
        seen.emplace_back(done, total);
        return done < 9;  // stop before the tenth of 2 x 7 checks
    }));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(seen.size(), 10u);
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], std::make_pair(i, size_t{14}));
    EXPECT_EQ(sets.size(), 9u);

    Drc_Check_Job job(*t.world);
    testing::internal::CaptureStdout();
    while (job.run() >= 0) {
    }
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(job.finished);
    EXPECT_EQ(job.results.electrodes.size(), 2u);
    Drc_Violation_Sets view;
    const uint64_t before = view.revision();
    view.take_sets_of(std::move(job.sets));
    EXPECT_EQ(view.size(), 14u);
    EXPECT_GT(view.revision(), before);
    EXPECT_EQ(job.sets.size(), 0u);

    Drc_Check_Job stopped(*t.world);
    stopped.done = true;
    EXPECT_LT(stopped.run(), 0);
    EXPECT_FALSE(stopped.finished);
    EXPECT_EQ(stopped.sets.size(), 0u);
}
