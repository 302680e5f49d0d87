// Where a run measures an electrode's inductance: between the copper its IO ports stand on, or
// not at all with the reason in a note. A second port past the copper's snap or on another
// electrode's copper was silently replaced by the far end of the copper, two ports on one end face
// printed 0.263 nH for 0.0262 (the bins' uniform currents), and one port gave the far-end value
// without saying so. A Cancel seen while the cells are summed ends the run there, with no value.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "bin_test_world.h"
#include "inductance_run.h"
#include "inductance_simulation.h"

namespace {

const std::vector<Bin_Test_Layer> kOneMetal = {{0, 0.01, 1.0}, {1, 0.0, 1.0}, {0, 0.01, 1.0}};

template <class F>
auto quietly(F f) {
    testing::internal::CaptureStdout();
    auto r = f();
    testing::internal::GetCapturedStdout();
    return r;
}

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

// A Cancel that comes while the electrode's cells are summed is seen there: the run ends
// cancelled, with no result and the electrode's job as before the run.
TEST(InductancePorts, CancelDuringTheSumsLeavesNoValue) {
    auto cw = trace_with_ports({{10, 12}, {309, 12}});
    Inductance_Run_Progress live;
    std::atomic<int> asked_in_job{0};
    Inductance_Run_Hooks hooks;
    hooks.live = &live;
    // Pressed once the electrode's stage has begun, the Cancel stays pressed.
    hooks.cancelled = [&] {
        if (asked_in_job == 0 && live.stage().rfind("Inductance of", 0) != 0) return false;
        ++asked_in_job;
        return true;
    };
    const Inductance_Run_Outcome o = quietly([&] { return run_inductance_extraction(*cw, hooks); });
    EXPECT_EQ(o.status, Inductance_Run_Status::cancelled);
    EXPECT_TRUE(o.results.empty());
    EXPECT_GE(asked_in_job.load(), 1);
    EXPECT_TRUE(cw->inductance_byte_tables.empty());
    EXPECT_TRUE(std::isnan(cw->solvers[0].inductance.cell_self_inductance));
}
