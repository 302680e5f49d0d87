// Do the reported standard errors mean what they say? Many runs of one case on independent random
// streams must scatter as their reported errors: for each reported value, the sum over the runs
// of (value - mean of the runs)^2 / error^2 follows a chi-square law with runs - 1 degrees of
// freedom, and must lie inside the band that holds all the table's cells together in 99 % of
// stream sets (see below). A self capacitance whose error leaves out that its
// two measurements (direct and sum of couplings) come from the same walks reads about twice the
// degrees of freedom. And runs stopped by a relative error target r must read within 2 r of the
// value the pooled runs converge to in at least 90 % of the streams.
//
// Each run walks on one thread, so that every run repeats itself exactly (the batches a walk
// falls in do not depend on the timing of threads, and error targets are judged at walk counts,
// not on the clock); the runs themselves share the machine's threads, each on a world of its own.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cube_overworld.h"
#include "error_bar_cases.h"

namespace {

using namespace error_bar_cases;

// Two-sided band of the chi-square law with k degrees of freedom that holds its value with the
// normal law's probability between -z and z (Wilson-Hilferty; within half a percent of the exact
// quantiles from k = 20 on). z = 2.5758293035489, the 99.5 % quantile, gives the 99 % band.
std::pair<double, double> chi_square_band(double k, double z) {
    auto q = [&](double zz) {
        const double a = 2.0 / (9.0 * k);
        return k * std::pow(1.0 - a + zz * std::sqrt(a), 3);
    };
    return {q(-z), q(z)};
}

class ErrorBars : public ::testing::TestWithParam<Case> {};

TEST_P(ErrorBars, StreamsScatterAsTheirErrorsAndStoppedRunsMeetTheirTarget) {
    const Case& c = GetParam();
    // The table checks 117 cells (table_cells); each holds its band with 1 - 0.01 / 117 (z = 3.93),
    // so that together they fail honest errors on one stream set in a hundred. A 99 % band for each
    // cell on 40 streams failed some cell on 12 of 20 stream sets of honest walks (800 streams of
    // every case, bench/error_bar_streams_bench: every cell's spread 0.94-1.06 of its error): any
    // change of the walks met a failing set more often than not. On 160 streams the table-wide
    // band is the narrower one: it fails, at even odds, errors reported 1.23 times too small or
    // 0.79 times too large, where the 99 % band on 40 streams let 1.31 and 0.72 pass.
    constexpr int K = table_streams;
    const auto runs = run_streams(c, K, 1, c.walks, 0.0);
    ASSERT_FALSE(runs.front().empty());
    const auto [low, high] = chi_square_band(K - 1, table_band_z);
    for (size_t v = 0; v < runs.front().size(); ++v) {
        const std::string& name = runs.front()[v].name;
        double mean = 0.0;
        for (const auto& r : runs) mean += r[v].value / K;
        double chi2 = 0.0, mean_error = 0.0;
        for (const auto& r : runs) {
            ASSERT_TRUE(std::isfinite(r[v].error) && r[v].error > 0) << c.name << " " << r[v].name;
            chi2 += std::pow((r[v].value - mean) / r[v].error, 2);
            mean_error += r[v].error / K;
        }
        std::printf("%s, %s: %.5g pF +- %.3g pF per run, chi2 %.1f on %d (band %.1f-%.1f)\n", c.name, name.c_str(),
                    mean * 1e12, mean_error * 1e12, chi2, K - 1, low, high);
        // A value that is too small to measure in these runs is skipped (its error is noise). Its
        // size decides, not its sign: most changes on touch are negative (a finger takes field
        // lines from the other conductors), and they are measured as well as the rest.
        if (std::abs(mean) < 10 * mean_error / std::sqrt(double(K))) continue;
        EXPECT_GT(chi2, low) << c.name << " " << name;
        EXPECT_LT(chi2, high) << c.name << " " << name;
    }

    // Runs on other streams, stopped by the relative target r. Each must have stopped on it (not
    // on its budget), within the few percent of walks past the point where its error met the
    // target that a check following the walks allows (error ~ 1/sqrt(walks): 10 % more walks
    // than needed read an error of 0.953 r), and read within 2 r of the value all the runs
    // converge to (the inverse-variance mean of every other run of both kinds). A target applies
    // only once 16 batches are folded (an error read from fewer is itself uncertain): a run that
    // meets it before (a surface whose walks spread little, as the grown one on the fine button)
    // stops at that first check, as far below the target as it is, and it cannot stop sooner.
    // 160 runs, of which 90 % must read within 2 r: honest errors (about 95.5 % within) fail that
    // on one case in a thousand, where 36 of 40 failed on one case in thirty (four table sets in
    // ten).
    constexpr int M = 160;
    std::vector<uint64_t> walks;
    const double r = c.target_percent / 100;
    const auto stopped = run_streams(c, M, 1000, 100 * c.walks, c.target_percent, &walks);
    constexpr uint64_t batches_before_a_target = 16, walks_per_batch = 256;  // one walker thread
    std::vector<double> ratios;
    double weights = 0.0, weighted = 0.0;
    for (const auto* list : {&runs, &stopped})
        for (const auto& run : *list) {
            weights += 1.0 / (run[0].error * run[0].error);
            weighted += run[0].value / (run[0].error * run[0].error);
        }
    int within = 0, at_first_check = 0;
    for (int k = 0; k < M; ++k) {
        const Reading& self = stopped[static_cast<size_t>(k)][0];
        const double w = 1.0 / (self.error * self.error);
        const double converged_value = (weighted - w * self.value) / (weights - w);
        ASSERT_LT(walks[static_cast<size_t>(k)], 100 * c.walks) << c.name << ": stopped by the budget";
        EXPECT_LE(self.error, r * self.value) << c.name << ": stopped before its target";
        if (walks[static_cast<size_t>(k)] <= batches_before_a_target * walks_per_batch) ++at_first_check;
        else ratios.push_back(self.error / (r * self.value));
        if (std::abs(self.value - converged_value) <= 2 * r * converged_value) ++within;
    }
    std::sort(ratios.begin(), ratios.end());
    ASSERT_GE(ratios.size(), static_cast<size_t>(M / 2)) << c.name << ": most runs stopped at their first check";
    // The lowest fortieth of the runs, as the lowest of 40 runs was: a few runs whose error, read
    // from their first few tens of batches, fell far between two checks reach below 0.9 on 160
    // runs (the button at 800 dpi: 0.881 once in 160, with 12 runs stopped at their first check).
    const double low_fortieth = ratios[(ratios.size() + 1) / 41 - 1];
    std::printf("%s: %d of %d runs stopped at %.1f %% read within %.1f %%; error at the stop %.3f-%.3f of the "
                "target, lowest fortieth %.3f, median %.3f (%d runs met it at their first check)\n",
                c.name, within, M, c.target_percent, 2 * c.target_percent, ratios.front(), ratios.back(),
                low_fortieth, ratios[ratios.size() / 2], at_first_check);
    EXPECT_GE(within, (9 * M + 9) / 10) << c.name;
    EXPECT_GE(ratios[ratios.size() / 2], 0.953) << c.name << ": runs go on well past their target";
    EXPECT_GE(low_fortieth, 0.9) << c.name << ": runs went on well past their target";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorBars, ::testing::ValuesIn(all_cases()),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace

// The stop check follows the walks, not the clock: on one thread and on all the machine's, a walk
// budget is made exactly (also where an unreachable target keeps the check busy), and an error
// target, relative or absolute, is met at the stop. On one thread the run stops within a few
// percent of the walks it needs (an error at the stop of 0.9 of the target means 23 % more walks
// than needed; the check allows about 5 %). On several threads the others walk on while one
// checks, and on a busy machine the checking thread may wait for its core for a while: how far
// they get then follows the machine's pace, so there only the target itself is judged.
TEST(StopRule, BudgetsAreExactAndTargetsStopWhereTheyAreMet) {
    auto cw = std::make_unique<Cube_Overworld>(plain_button_world(200, false));
    cw->run();
    auto& s = cw->solvers.at(1);
    struct Run {
        uint64_t budget;
        double relative, absolute;  // percent, farads
    };
    const double c = 2.98e-12;  // the button's self capacitance, near enough for a target
    for (const int threads : {1, omp_get_num_procs()})
    for (const Run& run : {Run{1000, 0, 0}, Run{77777, 0, 0}, Run{30001, 1e-3, 0}, Run{50000000, 2.0, 0},
                           Run{50000000, 0, 0.015 * c}}) {
        omp_set_num_threads(threads);
        s.clear_statistics();
        cw->limit_seconds_per_electrode = cw->limit_minutes_per_electrode = cw->limit_shared_over_electrodes = false;
        cw->max_simulation_iterations = run.budget;
        cw->min_relative_error = run.relative;
        cw->min_error = run.absolute;
        s.enabled = true;
        s.done = false;
        s.run();
        const Self_Estimate e = s.get_self_capacitance(Sum_Family::untouched, false);
        const double target = run.relative > 0 ? run.relative / 100 * e.value : run.absolute;
        std::printf("%d threads, budget %llu, targets %g %% and %g F: %llu walks, error %.3f of the target\n", threads,
                    static_cast<unsigned long long>(run.budget), run.relative, run.absolute,
                    static_cast<unsigned long long>(s.walk_count), target > 0 ? e.error / target : 0.0);
        if (run.budget < 1000000) {
            EXPECT_EQ(s.walk_count, run.budget);
            continue;
        }
        ASSERT_LT(s.walk_count, run.budget);
        // The other threads finish the walks in hand and fold them: a batch or two more than the
        // check saw, which moves the error by a fraction of a percent either way.
        EXPECT_LE(e.error, 1.005 * target) << threads << " threads";
        if (threads == 1) {
            EXPECT_GE(e.error, 0.9 * target);
        }
    }
    omp_set_num_threads(omp_get_num_procs());
}
