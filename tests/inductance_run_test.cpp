#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bin_builder.h"
#include "bin_test_world.h"
#include "cube_overworld_inductance.h"
#include "first_solver_self.h"
#include "inductance_eddy_map.h"
#include "inductance_followup.h"
#include "inductance_raster.h"
#include "manhattan_traces.h"
#include "inductance_run.h"
#include "inductance_simulation.h"
#include "overworld_manager.h"
#include "persistence/root_archive.h"

namespace {

// Free space: every layer has the permittivity of vacuum.
const std::vector<Bin_Test_Layer> kOneMetal = {{0, 0.01, 1.0}, {1, 0.0, 1.0}, {0, 0.01, 1.0}};

template <class F>
auto quietly(F f) {
    testing::internal::CaptureStdout();
    auto r = f();
    testing::internal::GetCapturedStdout();
    return r;
}

// Grover's partial self inductance of a straight bar (metres, henries).
double bar_self(double l, double w, double t) {
    return 2e-7 * l * (std::log(2 * l / (w + t)) + 0.5 + 0.2235 * (w + t) / l);
}

// Neumann's partial mutual inductance of two parallel filaments of length l at distance d.
double filament_mutual(double l, double d) {
    return 2e-7 * l * (std::log(l / d + std::sqrt(1 + l * l / (d * d))) - std::sqrt(1 + d * d / (l * l)) + d / l);
}

// Two parallel thin tapes of width w, centres d apart: the filament formula averaged over both
// widths (midpoint rule, 40 x 40 filaments).
double tape_mutual(double l, double w, double d) {
    constexpr int n = 40;
    double sum = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) sum += filament_mutual(l, d + w * ((i + 0.5) / n - (j + 0.5) / n));
    return sum / (n * n);
}

// Two parallel straight bars w wide and t thick in one plane, centres d apart: Neumann's
// filament formula averaged over both cross-sections (midpoint rule, 40 x 40 filaments across
// the widths, 4 x 4 through the thicknesses).
double bar_mutual(double l, double w, double t, double d) {
    constexpr int n = 40, m = 4;
    double sum = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int p = 0; p < m; ++p)
                for (int q = 0; q < m; ++q)
                    sum += filament_mutual(l, std::hypot(d + w * ((i + 0.5) / n - (j + 0.5) / n), t * ((p + 0.5) / m - (q + 0.5) / m)));
    return sum / (n * n * m * m);
}

std::unique_ptr<Cube_Overworld> two_traces(int dpi) { return make_trace_pair(dpi, 10, 1.0, 0.1, false); }

struct Trace_Values {
    double self[2] = {0, 0};
    double mutual = 0, mutual_reversed = 0;
};

Trace_Values extract(Cube_Overworld& cw) {
    quietly([&] {
        cw.build_idir_bins({});
        for (auto& s : cw.solvers) {
            s.inductance.electrode = s.electrode_index + 2;
            s.inductance.world = &cw;
            s.inductance.run();
        }
        return 0;
    });
    Trace_Values v;
    for (size_t k = 0; k < 2; ++k)
        v.self[k] = quietly([&] { return partial_self_inductance(cw.solvers[k].inductance); });
    v.mutual = partial_mutual_inductance(cw.solvers[0], cw.solvers[1]);
    v.mutual_reversed = partial_mutual_inductance(cw.solvers[1], cw.solvers[0]);
    return v;
}

// The partial self inductance of the first electrode's trace, on freshly built bins.
double first_trace_self(Cube_Overworld& cw) {
    return quietly([&] { return first_solver_self(cw); });
}

const double kLength = 0.0254, kWidth = 0.01 * 0.0254, kSheet = 1.4e-3 * 0.0254, kPitch = 0.1 * 0.0254;

}  // namespace

// On the builder's bins in free space, a 1 inch trace 10 mil wide (a 1.4 mil sheet) has
// Grover's partial self inductance of the bar (28.8 nH) and two such traces 0.1 inch apart the
// partial mutual inductance of two parallel tapes; the bins that meet get their corrections.
TEST(InductanceRun, TracesOnBuiltBinsMatchTheClosedForms) {
    auto cw = two_traces(100);
    ASSERT_EQ(cw->solvers.size(), 2u);
    const Trace_Values v = extract(*cw);
    EXPECT_NEAR(bar_self(kLength, kWidth, kSheet), 28.8e-9, 0.05e-9);
    EXPECT_NEAR(tape_mutual(kLength, kWidth, kPitch), 10.63e-9, 0.01e-9);
    for (size_t k = 0; k < 2; ++k) {
        const double L = bar_self(kLength, kWidth, kSheet);
        EXPECT_NEAR(v.self[k], L, 0.02 * L) << k;
        // Consecutive bins (those that share a junction) receive neighbour corrections.
        const Floating_Random_Walk& s = cw->solvers[k];
        const auto& ends = s.wire_path_end_ids;
        int shared = 0;
        for (size_t i = 1; i < ends.size(); ++i)
            for (size_t j = i + 1; j < ends.size(); ++j) {
                const bool meet = (ends[i].first != -1 && (ends[i].first == ends[j].first || ends[i].first == ends[j].second)) ||
                                  (ends[i].second != -1 && (ends[i].second == ends[j].first || ends[i].second == ends[j].second));
                if (!meet) continue;
                ++shared;
                EXPECT_TRUE(s.inductance.neighbour_corrections.count({i, j})) << i << "-" << j;
            }
        EXPECT_GE(shared, 5);
    }
    // One pixel wide, the trace's current runs along its centre line: the filaments' value.
    EXPECT_NEAR(v.mutual, filament_mutual(kLength, kPitch), 0.05 * filament_mutual(kLength, kPitch));
    EXPECT_EQ(v.mutual_reversed, v.mutual);
}

// The same traces at 100 to 800 pixels per inch: the self inductance within 0.5 % of the bar's
// at every resolution (Grover's formula is within 0.02 % of the exact bar here), the mutual
// within 2 % of the tapes' once a trace is more than a pixel wide and closer at 800 than at
// 100 pixels per inch, and the mutual one value whichever trace is asked first. The self term
// of a bin used to grow with the resolution (+12 % at 400).
TEST(InductanceRun, TracesConvergeToTheClosedFormsAsThePixelShrinks) {
    const double L = bar_self(kLength, kWidth, kSheet), M = tape_mutual(kLength, kWidth, kPitch);
    double first_mutual_error = 0, last_mutual_error = 0;
    for (int dpi : {100, 200, 400, 800}) {
        auto cw = two_traces(dpi);
        ASSERT_EQ(cw->solvers.size(), 2u) << dpi;
        const Trace_Values v = extract(*cw);
        for (double self : v.self) EXPECT_NEAR(self, L, 0.005 * L) << dpi;
        EXPECT_NEAR(v.self[0], v.self[1], 0.002 * L) << dpi;
        if (dpi >= 200) {
            EXPECT_NEAR(v.mutual, M, 0.02 * M) << dpi;
        }
        EXPECT_EQ(v.mutual_reversed, v.mutual) << dpi;
        last_mutual_error = std::fabs(v.mutual - M) / M;
        if (dpi == 100) first_mutual_error = last_mutual_error;
    }
    EXPECT_LT(last_mutual_error, first_mutual_error);
    EXPECT_LT(last_mutual_error, 0.01);
}

// Two parallel traces of whole pixels, 10 to 40 mil wide and 0.03 to 0.2 inch apart (centre to
// centre), fed at the corners of their ends: the partial mutual inductance of their uniform
// currents is that of two bars of the sheet's thickness. The sum over pixel cells is exact for
// whole pixels but for the filament value of cells more than 8 pixels apart: well within 0.1 %
// at every resolution. The field integral over the bins' trees used to settle 0.5 % low (-0.45,
// -0.42, -0.50 % at 200, 400, 800 pixels per inch for 10 mil, 0.1 inch apart): a cell more than
// three of its edges from a current takes that current's field at its centre, and near the
// other trace that field, which varies across the cell, meets a field that peaks inside it.
TEST(InductanceRun, TwoTracesHaveTheMutualInductanceOfTwoBars) {
    const struct {
        int dpi, mil;
        double length, pitch;
    } cases[] = {{400, 10, 1.0, 0.1}, {800, 10, 1.0, 0.1}, {400, 10, 1.0, 0.03}, {400, 20, 0.5, 0.05},
                 {400, 40, 0.5, 0.05}, {400, 40, 1.0, 0.2}, {200, 20, 1.0, 0.1}};
    for (const auto& c : cases) {
        auto cw = make_trace_pair(c.dpi, c.mil, c.length, c.pitch, false);
        ASSERT_EQ(cw->solvers.size(), 2u) << c.dpi;
        const Trace_Values v = extract(*cw);
        const double M = bar_mutual(c.length * 0.0254, c.mil * 1e-3 * 0.0254, kSheet, c.pitch * 0.0254);
        EXPECT_NEAR(v.mutual, M, 0.001 * M) << c.mil << " mil, " << c.pitch << " in apart at " << c.dpi << " dpi";
        EXPECT_EQ(v.mutual_reversed, v.mutual);
    }
}

// Traces 0.5 inch long and 10, 20 and 40 mil wide (two of them 0.15 inch apart), fed at the
// middle of their ends, at 100 to 400 pixels per inch, up to 16 pixels across (800 pixels per
// inch, 32 across, in bench/inductance_bench, too slow here): the partial
// self inductance is the bar's for a uniform current at every width in pixels. Grover's
// formula lies within 0.2 % of the exact bar at 12.5 widths long and more, and the cells' sum
// is exact for whole pixels; the ends, where the bins turn the current towards the one-pixel
// ports, must not add to it. It used to drift away as the trace got more pixels across
// (20 mil: +2.6, +0.1, -1.0, -1.2 %).
TEST(InductanceRun, WideTracesHaveTheBarsSelfInductanceAtEveryResolution) {
    for (int mil : {10, 20, 40}) {
        const double L = bar_self(0.5 * 0.0254, mil * 1e-3 * 0.0254, kSheet);
        for (int dpi : {100, 200, 400}) {
            auto cw = make_trace_pair(dpi, mil, 0.5, 0.15, true);
            ASSERT_EQ(cw->solvers.size(), 2u) << dpi;
            const double self = first_trace_self(*cw);
            EXPECT_NEAR(self, L, 0.005 * L) << mil << " mil at " << dpi << " pixels per inch";
        }
    }
}

// A trace 28 pixels across and 12.5 widths long (Grover's formula within 0.2 % of the exact
// bar, the cells' sum exact for whole pixels) fed at the middle of its ends, at the corners of
// one side and at opposite corners: the partial self inductance of the uniform current is the
// bar's wherever on its ends the ports are. Fed at a corner, the bin that spreads the current
// from the port used to carry it across the trace instead of along it: it took the pixels
// that point across, with the trace's length for their cross-section, for the bin's current
// (-3.8 % here, -3.7 % at 32 pixels across).
TEST(InductanceRun, AWideTraceHasTheBarsSelfInductanceWhereverItsEndsAreFed) {
    const int dpi = 400, mil = 70, across = 28;
    const double length = 0.875, L = bar_self(length * 0.0254, mil * 1e-3 * 0.0254, kSheet);
    const struct {
        const char* feed;
        int left_row, right_row;
    } feeds[] = {{"centre", across / 2, across / 2},
                 {"corners of one side", 0, 0},
                 {"opposite corners", 0, across - 1}};
    for (const auto& f : feeds) {
        auto cw = make_fed_trace(dpi, mil, length, f.left_row, f.right_row);
        ASSERT_EQ(cw->solvers.size(), 1u) << f.feed;
        EXPECT_NEAR(first_trace_self(*cw), L, 0.005 * L) << f.feed;
    }
}

// An L 28 pixels wide at 400 pixels per inch, arms 350 and 300 pixels long over the corner:
// perpendicular currents do not couple, so its partial self inductance is the sum of the two
// arms' bars along the centre line, to the few per cent by which the bin at the bend, carrying
// one direction for a current that turns, misses it (1.5 % for these arms, less for equal
// ones). The bend bin used to carry the current along the first arm with the second arm's
// length for its cross-section: -8.7 %.
TEST(InductanceRun, AnLHasTheSumOfItsArmsSelfInductances) {
    const int dpi = 400, across = 28, along_x = 350, along_y = 300;
    const double px = 0.0254 / dpi, w = across * px;
    const double L = bar_self((along_x - across / 2.0) * px, w, kSheet) + bar_self((along_y - across / 2.0) * px, w, kSheet);
    auto cw = make_l_trace(dpi, across, along_x, along_y);
    ASSERT_EQ(cw->solvers.size(), 1u);
    EXPECT_NEAR(first_trace_self(*cw), L, 0.03 * L);
}

namespace {

// A short trace for the run's flow: two electrodes, quick to extract.
std::unique_ptr<Cube_Overworld> small_world() {
    auto cw = make_bin_world(32, 20, 50, kOneMetal, {{1, 5, 5, 27, 6}, {1, 5, 12, 27, 13}});
    for (int row : {5, 12}) {
        add_io_port(*cw, 1, 5, row);
        add_io_port(*cw, 1, 26, row);
    }
    return cw;
}

struct Recorder {
    std::vector<std::string> stages;
    int cancel_after = -1;  // cancel once this many stage reports have arrived
    bool field_trees = false;
    Inductance_Run_Hooks hooks() {
        Inductance_Run_Hooks h;
        h.field_trees = field_trees;
        h.progress = [this](const std::string& stage, int value, int maximum) {
            if (stages.empty() || stages.back() != stage + " " + std::to_string(value) + "/" + std::to_string(maximum))
                stages.push_back(stage + " " + std::to_string(value) + "/" + std::to_string(maximum));
        };
        h.cancelled = [this] { return cancel_after >= 0 && static_cast<int>(stages.size()) >= cancel_after; };
        return h;
    }
    size_t count_prefix(const std::string& p) const {
        size_t n = 0;
        for (const auto& s : stages) n += s.rfind(p, 0) == 0;
        return n;
    }
};

bool no_bins_left(const Cube_Overworld& cw) {
    if (!cw.inductance_byte_tables.empty() || !cw.electrode_bin_tables.empty()) return false;
    for (const auto& s : cw.solvers)
        if (!s.wire_path_end_ids.empty() || !s.inductance.free_trees.empty() || !s.inductance.free_matrix.empty() ||
            !s.inductance.current_cells.empty() || !std::isnan(s.inductance.cell_self_inductance))
            return false;
    return true;
}

}  // namespace

TEST(InductanceRun, RunsEveryEnabledElectrodeInOrderAndBuildsBinsOnce) {
    // Without the field trees (the window's run) and with them and their follow-ups: the same
    // values, the trees' tables only when asked for.
    std::vector<double> values[2];
    for (const bool trees : {false, true}) {
        SCOPED_TRACE(trees ? "with the field trees" : "without the field trees");
        auto cw = small_world();
        cw->solvers[1].name = "second";
        Recorder r;
        r.field_trees = trees;
        const Inductance_Run_Outcome o = quietly([&] { return run_inductance_extraction(*cw, r.hooks()); });
        ASSERT_EQ(o.status, Inductance_Run_Status::completed) << o.message;
        ASSERT_EQ(o.results.size(), 2u);
        EXPECT_EQ(o.results[0].electrode_index, 0);
        EXPECT_EQ(o.results[1].name, "second");
        for (size_t k = 0; k < 2; ++k) {
            const Inductance_Simulation& job = cw->solvers[k].inductance;
            EXPECT_GT(o.results[k].partial_self_inductance, 0.0);
            EXPECT_EQ(job.final_extraction_done, trees);
            EXPECT_EQ(job.free_matrix.empty(), !trees);
            EXPECT_EQ(job.eddy_matrix.empty(), !trees);
            EXPECT_FALSE(job.current_cells.empty());
            EXPECT_TRUE(job.free_trees.empty() && job.eddy_trees.empty());
            EXPECT_DOUBLE_EQ(o.results[k].partial_self_inductance,
                             quietly([&] { return partial_self_inductance(cw->solvers[k].inductance); }));
            values[trees].push_back(o.results[k].partial_self_inductance);
        }
        // The bins first, then each electrode's job (and follow-ups) in solver order.
        const std::string steps = trees ? "/4" : "/1";
        ASSERT_FALSE(r.stages.empty());
        EXPECT_EQ(r.stages.front().rfind("Building current bins", 0), 0u);
        EXPECT_EQ(r.count_prefix("Eddy-current map") > 0, trees);
        const auto first = std::find(r.stages.begin(), r.stages.end(), "Inductance of electrode 1 " + steps.substr(1) + steps);
        const auto second = std::find(r.stages.begin(), r.stages.end(), "Inductance of second 0" + steps);
        EXPECT_NE(first, r.stages.end());
        EXPECT_LT(first, second);
        EXPECT_NE(second, r.stages.end());
    }
    // The same cells summed the same way: the same values bit for bit.
    EXPECT_EQ(values[0], values[1]);

    auto cw = small_world();
    const Inductance_Run_Outcome o = quietly([&] { return run_inductance_extraction(*cw); });
    ASSERT_EQ(o.status, Inductance_Run_Status::completed) << o.message;

    // A second run on the same world keeps its bins: the builder reports nothing.
    const auto tables = cw->electrode_bin_tables;
    Recorder again;
    const Inductance_Run_Outcome o2 = quietly([&] { return run_inductance_extraction(*cw, again.hooks()); });
    ASSERT_EQ(o2.status, Inductance_Run_Status::completed);
    EXPECT_EQ(again.count_prefix("Building current bins"), 0u);
    EXPECT_EQ(cw->electrode_bin_tables, tables);
    EXPECT_NEAR(o2.results[0].partial_self_inductance, o.results[0].partial_self_inductance,
                1e-9 * o.results[0].partial_self_inductance);

    // An electrode left out of the inductance extraction gets no result.
    auto cw2 = small_world();
    cw2->solvers[0].inductance_enabled = false;
    const Inductance_Run_Outcome o3 = quietly([&] { return run_inductance_extraction(*cw2); });
    ASSERT_EQ(o3.results.size(), 1u);
    EXPECT_EQ(o3.results[0].electrode_index, 1);
    EXPECT_TRUE(cw2->solvers[0].wire_path_end_ids.empty());
}

TEST(InductanceRun, LiveProgressMovesWithinTheLongStagesAndEndsComplete) {
    // Two traces at 200 dpi: each electrode's job makes 400 elements, the eddy pass and the
    // final extraction go through a few dozen bins, long enough for a reader on another thread
    // to look at the run while a stage works. Without the field trees each job is one stage
    // (elements, steady current, cell sums), with them four.
    for (const bool trees : {false, true}) {
        SCOPED_TRACE(trees ? "with the field trees" : "without the field trees");
        auto cw = make_trace_pair(200, 10, 1.0, 0.1, false);
        cw->solvers[0].name = "first";
        cw->solvers[1].name = "second";
        Inductance_Run_Progress live;
        // The share at each stage report of the run (between stages, and inside the builder).
        std::vector<std::pair<std::string, double>> at_reports;
        Inductance_Run_Hooks hooks;
        hooks.live = &live;
        hooks.field_trees = trees;
        hooks.progress = [&](const std::string& stage, int value, int maximum) {
            at_reports.emplace_back(stage + " " + std::to_string(value) + "/" + std::to_string(maximum), live.fraction());
        };
        // The reader: every share it sees, as a progress dialog's timer would read it.
        std::atomic<bool> running{true};
        std::vector<double> seen;
        std::thread reader([&] {
            while (running.load()) {
                const double f = live.fraction();
                if (seen.empty() || f != seen.back()) seen.push_back(f);
                std::this_thread::yield();
            }
        });
        const Inductance_Run_Outcome o = quietly([&] { return run_inductance_extraction(*cw, hooks); });
        running = false;
        reader.join();
        ASSERT_EQ(o.status, Inductance_Run_Status::completed) << o.message;
        EXPECT_DOUBLE_EQ(live.fraction(), 1.0);
        EXPECT_TRUE(live.stage().empty());

        // Never back: a bar that starts again at each stage is no progress of the run.
        ASSERT_FALSE(seen.empty());
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        std::vector<double> between;
        for (const auto& r : at_reports) between.push_back(r.second);
        EXPECT_TRUE(std::is_sorted(between.begin(), between.end()));
        // Each electrode's stages follow their counters: the reader saw shares strictly between
        // the reports that open and close an electrode's job (and eddy pass and final extraction).
        const std::string steps = trees ? "/4" : "/1";
        size_t inside = 0;
        for (const std::string name : {"first", "second"}) {
            for (int k : trees ? std::vector<int>{0, 2, 3} : std::vector<int>{0}) {
                // (Clearing the poses inside the conductor, stage 1, has no counter.)
                const auto open = std::find_if(at_reports.begin(), at_reports.end(), [&](const auto& r) {
                    return r.first == "Inductance of " + name + " " + std::to_string(k) + steps;
                });
                ASSERT_NE(open, at_reports.end()) << name << " " << k;
                ASSERT_NE(open + 1, at_reports.end());
                const double from = open->second, to = (open + 1)->second;
                EXPECT_LT(from, to);
                inside += static_cast<size_t>(std::count_if(seen.begin(), seen.end(), [&](double f) { return f > from && f < to; }));
            }
        }
        EXPECT_GT(inside, 0u) << "the reader saw the run only between its stages";
    }
}

TEST(InductanceRun, CancelLeavesNeitherBinsNorInductances) {
    // Cancel while the builder works, after the first job, and before the second job (with the
    // field trees after a follow-up of the second).
    for (const bool trees : {false, true}) {
        Recorder whole;
        whole.field_trees = trees;
        auto full = small_world();
        ASSERT_EQ(quietly([&] { return run_inductance_extraction(*full, whole.hooks()); }).status,
                  Inductance_Run_Status::completed);
        const int n = static_cast<int>(whole.stages.size());
        ASSERT_GT(n, 4);
        for (int after : trees ? std::vector<int>{0, 1, 3, 9, n - 2} : std::vector<int>{0, 1, n / 2, n - 2}) {
            auto cw = small_world();
            Recorder r;
            r.field_trees = trees;
            r.cancel_after = after;
            const Inductance_Run_Outcome o = quietly([&] { return run_inductance_extraction(*cw, r.hooks()); });
            EXPECT_EQ(o.status, Inductance_Run_Status::cancelled) << after << " " << trees;
            EXPECT_TRUE(o.results.empty());
            EXPECT_TRUE(no_bins_left(*cw)) << after << " " << trees;
        }
    }
}

TEST(InductanceRun, ACompletedRunCanStillBeDiscarded) {
    // A run on a fresh world: discarded, nothing of it remains.
    auto cw = small_world();
    Inductance_Run_Undo undo;
    const Inductance_Run_Outcome o = quietly([&] { return run_inductance_extraction(*cw, {}, 1e-10, &undo); });
    ASSERT_EQ(o.status, Inductance_Run_Status::completed) << o.message;
    ASSERT_TRUE(undo.holds_run());
    ASSERT_FALSE(no_bins_left(*cw));
    undo.restore(*cw);
    EXPECT_TRUE(no_bins_left(*cw));
    EXPECT_FALSE(undo.holds_run());

    // A run on a world that holds an earlier run's bins and inductances: discarded, those are back.
    ASSERT_EQ(quietly([&] { return run_inductance_extraction(*cw); }).status, Inductance_Run_Status::completed);
    const auto codes = cw->inductance_byte_tables;
    const auto bins = cw->electrode_bin_tables;
    std::vector<double> values;
    for (const auto& s : cw->solvers) values.push_back(s.inductance.cell_self_inductance);
    Inductance_Run_Undo again;
    ASSERT_EQ(quietly([&] { return run_inductance_extraction(*cw, {}, 1e-10, &again); }).status,
              Inductance_Run_Status::completed);
    // The second run computes the same values: marked, so that only a real restore passes.
    cw->inductance_byte_tables.clear();
    for (auto& s : cw->solvers) s.inductance.cell_self_inductance = 42.0;
    again.restore(*cw);
    EXPECT_EQ(cw->inductance_byte_tables, codes);
    EXPECT_EQ(cw->electrode_bin_tables, bins);
    for (size_t k = 0; k < cw->solvers.size(); ++k) EXPECT_EQ(cw->solvers[k].inductance.cell_self_inductance, values[k]) << k;
}

// The run holds one list of trees at a time (the free trees give their matrix, then become the
// eddy trees) and lets each electrode's trees go once its results are in: its tables and terms
// are those of the job followed by its follow-up jobs, which copy the free trees into the eddy
// trees, bit for bit.
TEST(InductanceRun, OneTreeListAtATimeGivesTheFollowUpJobsValues) {
    auto by_run = two_traces(100), by_jobs = two_traces(100), by_cells = two_traces(100);
    Inductance_Run_Hooks trees;
    trees.field_trees = true;
    ASSERT_EQ(quietly([&] { return run_inductance_extraction(*by_run, trees); }).status, Inductance_Run_Status::completed);
    ASSERT_EQ(quietly([&] { return run_inductance_extraction(*by_cells); }).status, Inductance_Run_Status::completed);
    quietly([&] {
        by_jobs->build_idir_bins({});
        Eddy_Current_Map map;
        generate_eddy_current_map(map, *by_jobs, {});
        for (Floating_Random_Walk& s : by_jobs->solvers) {
            Inductance_Simulation& j = s.inductance;
            j.electrode = s.electrode_index + 2;
            j.world = by_jobs.get();
            j.run();
            Inductance_Clear_Poses_Inside_Conductor(&j).run();
            Inductance_Eddy_Current_Contributions(&j, &map).run();
            Inductance_Final_Extraction(&j, 1e-10).run();
        }
        return 0;
    });
    for (size_t k = 0; k < 2; ++k) {
        const Inductance_Simulation& a = by_run->solvers[k].inductance;
        const Inductance_Simulation& b = by_jobs->solvers[k].inductance;
        ASSERT_FALSE(b.free_matrix.empty());
        EXPECT_EQ(a.free_matrix, b.free_matrix) << k;
        EXPECT_EQ(a.eddy_matrix, b.eddy_matrix) << k;
        EXPECT_EQ(a.delay_matrices, b.delay_matrices) << k;
        EXPECT_EQ(a.self_inductance_corrections, b.self_inductance_corrections) << k;
        EXPECT_EQ(a.neighbour_corrections, b.neighbour_corrections) << k;
        EXPECT_EQ(a.cell_self_inductance, b.cell_self_inductance) << k;
        EXPECT_TRUE(a.free_trees.empty() && a.eddy_trees.empty() && a.poses.empty()) << k;
        // A run without the trees: the same value of the current's cells, no tables.
        const Inductance_Simulation& c = by_cells->solvers[k].inductance;
        EXPECT_EQ(c.cell_self_inductance, b.cell_self_inductance) << k;
        EXPECT_TRUE(c.free_matrix.empty() && c.eddy_matrix.empty() && c.delay_matrices.empty()) << k;
    }
    EXPECT_EQ(partial_mutual_inductance(by_cells->solvers[0], by_cells->solvers[1]),
              partial_mutual_inductance(by_jobs->solvers[0], by_jobs->solvers[1]));
    EXPECT_EQ(partial_mutual_inductance(by_run->solvers[0], by_run->solvers[1]),
              partial_mutual_inductance(by_jobs->solvers[0], by_jobs->solvers[1]));
}

TEST(InductanceRun, NothingRunsWithoutTheStackUpFlag) {
    auto cw = small_world();
    cw->stackup.inductance_enabled = false;
    const Inductance_Run_Outcome o = quietly([&] { return run_inductance_extraction(*cw); });
    EXPECT_EQ(o.status, Inductance_Run_Status::not_enabled);
    EXPECT_TRUE(no_bins_left(*cw));
}

TEST(InductanceRun, SavedBinsAreNotRebuiltAfterLoading) {
    auto cw = small_world();
    ASSERT_EQ(quietly([&] { return run_inductance_extraction(*cw); }).status, Inductance_Run_Status::completed);
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("korvel_bins_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "bins.korx").string();
    std::string reason, error;
    const bool saved = quietly([&] { return save_project_file(*cw, path, reason); });
    ASSERT_TRUE(saved) << reason;
    std::unique_ptr<Cube_Overworld> back = quietly([&] { return load_project_file(path, error); });
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(back) << error;
    ASSERT_FALSE(back->inductance_byte_tables.empty());
    Recorder r;
    const Inductance_Run_Outcome o = quietly([&] { return run_inductance_extraction(*back, r.hooks()); });
    ASSERT_EQ(o.status, Inductance_Run_Status::completed) << o.message;
    EXPECT_EQ(r.count_prefix("Building current bins"), 0u);
    ASSERT_EQ(o.results.size(), 2u);
    EXPECT_GT(o.results[0].partial_self_inductance, 0.0);
}

TEST(InductanceRun, TheManagerRunsItOnItsWorld) {
    Overworld_manager manager(small_world().release());
    const Inductance_Run_Outcome o = quietly([&] { return manager.run_inductance({}); });
    ASSERT_EQ(o.status, Inductance_Run_Status::completed) << o.message;
    EXPECT_EQ(o.results.size(), 2u);
    EXPECT_FALSE(manager.get_overworld()->inductance_byte_tables.empty());
}

// Bent Manhattan traces 20 mil wide at 200 and 400 pixels per inch against an independent
// value: straight bars along each leg's centre line split into filaments, Neumann's formula for
// every pair of parallel filaments (tests/manhattan_traces.h). The full table of shapes, widths
// and resolutions, and a leg swept pixel by pixel, is in bench/inductance_shapes_bench. The
// steady current crowds into the inner corner of a bend, which the filaments do not, by about
// 1 % here. A bin at a bend used to carry one direction for the whole bin: the 5-leg meander
// read -8.0 % at 200 and -4.2 % at 400 pixels per inch, the U -2.7 %. A comb's teeth carry no
// current, its value is its spine's: while they carried the bins' current it read 39 % high.
TEST(InductanceRun, BentTracesFollowTheFilamentsAlongTheirLegs) {
    // The filaments of one straight bar give Grover's formula.
    const Manhattan_Trace bar{"bar", 8, {{0, 0}, {392, 0}}, {}};
    const double grover = bar_self(0.0254, 8 * 0.0254 / 400, kSheet);
    EXPECT_NEAR(manhattan_reference_self(bar, 400, kSheet), grover, 0.001 * grover);
    for (int dpi : {200, 400}) {
        const int across = 20 * dpi / 1000, leg = 2 * dpi / 5;
        for (const Manhattan_Trace& t : {meander(5, leg, 3 * across, across), meander(2, leg, 3 * across, across),
                                         rectangular_loop(leg, 3 * leg / 4, 2 * across, across),
                                         comb(leg, 4, leg / 4, across)}) {
            auto cw = make_manhattan_world(t, dpi, dpi / 10);
            ASSERT_EQ(cw->solvers.size(), 1u) << t.name;
            const double L = manhattan_reference_self(t, dpi, kSheet);
            EXPECT_NEAR(first_trace_self(*cw), L, 0.015 * L) << t.name << " at " << dpi << " pixels per inch";
        }
    }
}

// Traces 40 mil wide, whose corner squares take a third of each joiner, against an independent
// value that holds the crowding of the steady current into the inner corners and into a tooth's
// root: the current solved on the trace's own pixels and summed pixel by pixel as filaments
// (tests/manhattan_traces.h), 0.16 % above Grover's bar. The straight filaments along the legs
// read 1.8 to 2.5 % above it here, the extraction within 0.8 %.
TEST(InductanceRun, WideBentTracesFollowTheirCrowdedCurrent) {
    // The crowded sum of a straight bar is Grover's formula.
    const Manhattan_Trace bar{"bar", 8, {{0, 0}, {192, 0}}, {}};
    const double grover = bar_self(0.0254, 8 * 0.0254 / 200, kSheet);
    EXPECT_NEAR(manhattan_crowded_self(bar, 200, kSheet), grover, 0.003 * grover);
    const int dpi = 200, across = 8, leg = 80;
    for (const Manhattan_Trace& t : {meander(3, leg, 3 * across, across), meander(2, leg, 3 * across, across),
                                     comb(leg, 4, leg / 4, across)}) {
        auto cw = make_manhattan_world(t, dpi, dpi / 10);
        ASSERT_EQ(cw->solvers.size(), 1u) << t.name;
        const double L = manhattan_crowded_self(t, dpi, kSheet);
        EXPECT_NEAR(first_trace_self(*cw), L, 0.015 * L) << t.name;
    }
}

// A current-flow solve cut short (one step) cannot hold the port current along the conductor:
// the run says so and gives no value, for an L in one plane (the conductor's whole flow) and
// for a conductor over two planes, bent on each, joined by a via (the flow of its bends). The
// same worlds with the solves' own limits converge to positive values.
TEST(InductanceRun, AFlowSolveCutShortGivesNoValueAndSaysWhy) {
    struct Case {
        const char* name;
        std::unique_ptr<Cube_Overworld> (*make)();
    };
    const Case cases[] = {
        {"an L in one plane", [] { return make_l_trace(200, 8, 300, 200); }},
        {"two planes bent on each",
         [] {
             const std::vector<Bin_Test_Layer> two_metals = {{0, 0.01, 1.0}, {1, 0.0, 1.0}, {0, 0.005, 1.0}, {1, 0.0, 1.0}, {0, 0.01, 1.0}};
             auto cw = make_bin_world(120, 70, 100, two_metals,
                                      {{1, 5, 8, 60, 13}, {1, 55, 8, 60, 60}, {2, 55, 55, 60, 60}, {3, 55, 55, 115, 60}});
             add_io_port(*cw, 1, 5, 10);
             add_io_port(*cw, 3, 114, 57);
             return cw;
         }},
    };
    struct Limit {
        explicit Limit(int64_t steps) { flow_solve_step_limit = steps; }
        ~Limit() { flow_solve_step_limit = 0; }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto cw = c.make();
            ASSERT_EQ(cw->solvers.size(), 1u);
            const Inductance_Run_Outcome o = quietly([&] { return run_inductance_extraction(*cw); });
            ASSERT_EQ(o.status, Inductance_Run_Status::completed) << o.message;
            ASSERT_EQ(o.results.size(), 1u);
            EXPECT_TRUE(o.results[0].converged);
            EXPECT_GT(o.results[0].partial_self_inductance, 0.0);
            EXPECT_TRUE(o.notes.empty());
        }
        const Limit one_step(1);
        auto cw = c.make();
        cw->solvers[0].name = "trace";
        const Inductance_Run_Outcome o = quietly([&] { return run_inductance_extraction(*cw); });
        ASSERT_EQ(o.status, Inductance_Run_Status::completed) << o.message;
        ASSERT_EQ(o.results.size(), 1u);
        EXPECT_FALSE(o.results[0].converged);
        EXPECT_TRUE(std::isnan(o.results[0].partial_self_inductance)) << o.results[0].partial_self_inductance;
        EXPECT_FALSE(cw->solvers[0].inductance.current_conserved);
        EXPECT_TRUE(std::isnan(partial_mutual_inductance(cw->solvers[0], cw->solvers[0])));
        ASSERT_EQ(o.notes.size(), 1u);
        EXPECT_NE(o.notes[0].find("The inductance of trace did not converge"), std::string::npos) << o.notes[0];
    }
}

namespace {

// A 300 x 4 px trace (columns 10 .. 309, rows 10 .. 13) at 300 dpi and a second trace 20 px below
// it, named "trace" and "other", with IO ports on the first at the given pixels.
std::unique_ptr<Cube_Overworld> trace_with_ports(const std::vector<std::pair<int, int>>& ports) {
    auto cw = make_bin_world(330, 50, 300, kOneMetal, {{1, 10, 10, 310, 14}, {1, 10, 34, 310, 38}});
    for (Floating_Random_Walk& s : cw->solvers) s.name = s.electrode_index == 0 ? "trace" : "other";
    for (Floating_Random_Walk& s : cw->solvers) s.inductance_enabled = s.name == "trace";
    Floating_Random_Walk& s = cw->solvers[0];
    for (const auto& [x, y] : ports) {
        IO_Endpoint e;
        e.pixel_x = x;
        e.pixel_y = y;
        e.position = V3d(x / cw->stackup.dpi, cw->stackup.y_max - y / cw->stackup.dpi, 1);
        s.io_endpoints.push_back(e);
    }
    return cw;
}

bool has_note(const Inductance_Run_Outcome& o, const std::string& text) {
    for (const std::string& n : o.notes)
        if (n.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace

// Where a run measures an electrode's inductance: between the copper its IO ports stand on, or
// not at all with the reason in a note. A second port past the copper's snap or on another
// electrode's copper was silently replaced by the far end of the copper, two ports on one end face
// printed 0.263 nH for 0.0262 (the bins' uniform currents), and one port gave the far-end value
// without saying so. A Cancel seen while the cells are summed ends the run there, with no value.
// Ports off the copper, on another's, on one face, or none joined: no value, the reason in a note
// naming the port's pixel; a port beside the copper's edge snaps to it and reads the value of the
// port on the copper.
TEST(InductancePorts, APortIsOnTheCopperOrTheRunSaysWhyNot) {
    const double on_copper = [] {
        auto cw = trace_with_ports({{10, 12}, {309, 12}});
        const Inductance_Run_Outcome o = quietly([&] { return run_inductance_extraction(*cw); });
        EXPECT_TRUE(o.notes.empty());
        return o.results.size() == 1 ? o.results[0].partial_self_inductance : 0.0;
    }();
    ASSERT_GT(on_copper, 0.0);
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> ports;
        const char* note;  // empty: a value
    };
    const Case cases[] = {
        {"second port 30 px past the end", {{10, 12}, {339 - 10, 12}}, "The second IO port of trace, at pixel (329, 12)"},
        {"second port on the other trace", {{10, 12}, {200, 35}}, "lies on the copper of other"},
        {"both ports on one end face", {{10, 11}, {10, 12}}, "lie on one face of its copper"},
        {"third port off the copper", {{10, 12}, {309, 12}, {150, 30}}, "The third IO port of trace"},
        {"second port 2 px beside the end", {{10, 12}, {311, 12}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cw = trace_with_ports(c.ports);
        const Inductance_Run_Outcome o = quietly([&] { return run_inductance_extraction(*cw); });
        ASSERT_EQ(o.status, Inductance_Run_Status::completed) << o.message;
        if (std::string(c.note).empty()) {
            ASSERT_EQ(o.results.size(), 1u);
            EXPECT_NEAR(o.results[0].partial_self_inductance, on_copper, 1e-3 * on_copper);
            EXPECT_TRUE(o.notes.empty());
            continue;
        }
        EXPECT_TRUE(o.results.empty()) << o.results[0].partial_self_inductance;
        EXPECT_TRUE(has_note(o, c.note)) << (o.notes.empty() ? std::string("no note") : o.notes[0]);
        EXPECT_TRUE(std::isnan(partial_self_inductance(cw->solvers[0].inductance)));
    }
}

// One port: the value is the trace's end to end and the note says to what it was measured.
TEST(InductancePorts, OnePortIsMeasuredToTheFarEndAndSaysSo) {
    auto both = trace_with_ports({{10, 12}, {309, 12}});
    const Inductance_Run_Outcome reference = quietly([&] { return run_inductance_extraction(*both); });
    ASSERT_EQ(reference.results.size(), 1u);
    auto cw = trace_with_ports({{10, 12}});
    const Inductance_Run_Outcome o = quietly([&] { return run_inductance_extraction(*cw); });
    ASSERT_EQ(o.results.size(), 1u);
    // The far end is a corner pixel of the trace's other end; its face is that whole end.
    EXPECT_NEAR(o.results[0].partial_self_inductance, reference.results[0].partial_self_inductance,
                1e-3 * reference.results[0].partial_self_inductance);
    EXPECT_TRUE(has_note(o, "The inductance of trace was measured from its IO port to the far end of its copper, pixel (309, "))
        << (o.notes.empty() ? std::string("no note") : o.notes[0]);
}

// A Cancel is asked all along the electrode's job, in its steady-current solve (after every step)
// and while its cells are summed (the job's progress passes 30 % between the two): pressed at
// the first ask of either stage, it ends the run there, cancelled, with no result and the
// electrode's job as before the run, asked at most a few more times on the way out.
TEST(InductancePorts, CancelDuringTheSolveOrTheSumsLeavesNoValue) {
    enum Stage { solve, sums, stages };
    auto stage_of = [](Inductance_Simulation& job) { return job.progress < job.get_progress_max() * 3 / 10 ? solve : sums; };
    std::array<int, stages> asked_unpressed{};
    {
        auto cw = trace_with_ports({{10, 12}, {309, 12}});
        Inductance_Run_Progress live;
        Inductance_Run_Hooks hooks;
        hooks.live = &live;
        hooks.cancelled = [&] {
            if (live.stage().rfind("Inductance of", 0) == 0) ++asked_unpressed[stage_of(cw->solvers[0].inductance)];
            return false;
        };
        const Inductance_Run_Outcome o = quietly([&] { return run_inductance_extraction(*cw, hooks); });
        ASSERT_EQ(o.status, Inductance_Run_Status::completed);
    }
    for (const Stage pressed : {solve, sums}) {
        SCOPED_TRACE(pressed == solve ? "in the solve" : "in the sums");
        EXPECT_GE(asked_unpressed[pressed], 3);
        auto cw = trace_with_ports({{10, 12}, {309, 12}});
        Inductance_Run_Progress live;
        int asked_after = 0;
        Inductance_Run_Hooks hooks;
        hooks.live = &live;
        // Pressed once the stage has begun, the Cancel stays pressed.
        hooks.cancelled = [&] {
            if (asked_after == 0 && (live.stage().rfind("Inductance of", 0) != 0 || stage_of(cw->solvers[0].inductance) != pressed))
                return false;
            ++asked_after;
            return true;
        };
        const Inductance_Run_Outcome o = quietly([&] { return run_inductance_extraction(*cw, hooks); });
        EXPECT_EQ(o.status, Inductance_Run_Status::cancelled);
        EXPECT_TRUE(o.results.empty());
        EXPECT_GE(asked_after, 1);
        EXPECT_LE(asked_after, 5);
        EXPECT_TRUE(cw->inductance_byte_tables.empty());
        EXPECT_TRUE(std::isnan(cw->solvers[0].inductance.cell_self_inductance));
        EXPECT_TRUE(cw->solvers[0].inductance.current_cells.empty());
    }
}
