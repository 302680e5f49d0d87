#include <gtest/gtest.h>

#include <cmath>

#include "debug_output.h"
#include "line_junction.h"

namespace {

Wire_Node one_segment_node(double L, double C) {
    std::vector<Line_Wire_Segment> segs(1);
    segs[0].L = 2 * L;  // the junction takes half of each segment
    segs[0].C = 2 * C;
    segs[0].R = 2.0;
    return Wire_Node({0}, segs);
}

TEST(LineJunction, OneSegmentCompanionStep) {
    const Junction_Solution r = solve_junction({2.0}, {1.0}, {1.0}, {0.0}, {0.0}, 3.0, 0.0, 0.0, 1.0, false);
    EXPECT_DOUBLE_EQ(r.VX, -1.0);
    EXPECT_EQ(r.VLout, (std::vector<double>{-3.0}));
    EXPECT_EQ(r.currents, (std::vector<double>{5.0}));
    // The source state has no influence.
    const Junction_Solution r2 = solve_junction({2.0}, {1.0}, {1.0}, {0.0}, {7.0}, 3.0, 0.0, 4.0, 1.0, false);
    EXPECT_EQ(r2.VLout, r.VLout);

    const Wire_Node node = one_segment_node(1.0, 3.0);
    Companion_State old;
    old.VLout = {0.0};
    old.LIeq = {0.0};
    const Companion_State next = companion_step(node, {2.0}, 1.0, old, old, false);
    EXPECT_EQ(next.VLout, (std::vector<double>{-3.0}));
    EXPECT_DOUBLE_EQ(next.VX, -1.0);
    EXPECT_EQ(next.LIeq, (std::vector<double>{5.0}));
    EXPECT_DOUBLE_EQ(next.CVeq, -1.0);

    // No segments: -(C/dt) X = 0.
    const Junction_Solution empty = solve_junction({}, {}, {}, {}, {}, 1.0, 0.5, 0.0, 1.0, false);
    EXPECT_EQ(empty.VX, 0.0);
    EXPECT_TRUE(empty.VLout.empty());
}

TEST(LineJunction, DiagnosticsAndNumericFailure) {
    // VX = 5 with the last VLin 1.0 prints although debug is off; with 0.5 it does not.
    // One segment, g = 1: (1 - C) X = VLin, so C = 0.8 gives X = 5 for VLin 1.
    // The dumps are developer lines, written in verbose mode.
    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    const Junction_Solution five = solve_junction({1.0}, {1.0}, {1.0}, {0.0}, {0.0}, 0.8, 0.0, 0.0, 1.0, false);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NEAR(five.VX, 5.0, 1e-12);
    EXPECT_NE(printed.find("ret.VX: "), std::string::npos) << printed;
    testing::internal::CaptureStdout();
    solve_junction({0.5}, {1.0}, {1.0}, {0.0}, {0.0}, 0.9, 0.0, 0.0, 1.0, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    solve_junction({0.0}, {1.0}, {1.0}, {0.0}, {0.0}, 0.9, 0.0, 0.0, 1.0, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // A junction variable that is not a number: printed, then an error instead of an exit.
    testing::internal::CaptureStdout();
    bool thrown = false;
    try {
        solve_junction({0.0}, {1.0}, {1.0}, {0.0}, {0.0}, 1.0, 0.0, 0.0, 1.0, false);  // 0 X = 0
    } catch (const Engine_Numeric_Error&) {
        thrown = true;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(thrown);
    EXPECT_NE(out.find("geqLs:"), std::string::npos);
}

// Each alternative form returns a solution of its own equations (two segments).
TEST(LineJunction, AlternativeFormsSolveTheirEquations) {
    const std::vector<double> VLin{0.7, -0.3}, R{2.0, 5.0}, L{1e-9, 3e-9}, LIeq{0.01, -0.02}, S{0.003, 0.001};
    const double C = 1e-12, CVeq = 0.2, s = 0.05, dt = 1e-11;
    const double g[2] = {dt / L[0], dt / L[1]};
    const double tol = 1e-9;
    {
        const auto r = solve_junction_resistive(VLin, R, L, LIeq, S, C, CVeq, s, dt);
        double sum_w = 0, sum_src = 0;
        for (int k = 0; k < 2; ++k) {
            const double u = r.VLout[k], w = r.currents[k];
            EXPECT_NEAR(u - r.VX, CVeq + s - VLin[k], tol);
            EXPECT_NEAR(-u / R[k] - w, LIeq[k] + S[k] - VLin[k] / R[k], tol);
            sum_w += w;
            sum_src += LIeq[k] + S[k];
        }
        EXPECT_NEAR(sum_w - C / dt * r.VX, -sum_src, tol);
    }
    {
        const auto r = solve_junction_series_rl(VLin, R, L, LIeq, S, C, CVeq, s, dt);
        double sum_w = 0, sum_src = 0;
        for (int k = 0; k < 2; ++k) {
            const double u = r.VLout[k], z = r.currents[k] / g[k] + r.VX + CVeq;
            const double w = g[k] * z - g[k] * r.VX - g[k] * (CVeq + s);
            EXPECT_NEAR(u - r.VX, CVeq + s - VLin[k], tol);
            EXPECT_NEAR(-u / R[k] - g[k] * z + g[k] * r.VX, LIeq[k] + S[k] - VLin[k] / R[k], 1e-6);
            sum_w += w;
            sum_src += LIeq[k] + S[k];
        }
        EXPECT_NEAR(sum_w - C / dt * r.VX, -sum_src, 1e-6);
    }
    {
        const auto r = solve_junction_branch_form(VLin, R, L, LIeq, S, C, CVeq, s, dt, false);
        double sum = 0;
        for (int k = 0; k < 2; ++k) {
            const double u = r.VLout[k], w = r.currents[k];
            EXPECT_NEAR(-u / R[k], LIeq[k] - VLin[k] / R[k], tol);
            EXPECT_NEAR(-u + (R[k] + 1 / g[k]) * w + r.VX, VLin[k] - CVeq - R[k] * LIeq[k], tol);
            sum += LIeq[k];
        }
        EXPECT_NEAR(-C / dt * r.VX, -sum, tol);
    }
    {
        const auto r = solve_junction_resistive_scaled(VLin, R, L, LIeq, S, C, CVeq, s, dt, false);
        double sum = 0;
        for (int k = 0; k < 2; ++k) {
            const double u = r.VLout[k], w = r.currents[k] / g[k];
            EXPECT_NEAR(u - r.VX, CVeq - VLin[k], tol);
            EXPECT_NEAR(-(u + w) / R[k], LIeq[k] - VLin[k] / R[k], tol);
            sum += LIeq[k];
        }
        EXPECT_NEAR(-C / dt * r.VX, -sum, tol);
    }
    {
        const auto r = solve_junction_rl(VLin, R, L, LIeq, S, C, CVeq, s, dt, false);
        double sum_w = 0, sum_src = 0;
        for (int k = 0; k < 2; ++k) {
            const double u = r.VLout[k], w = r.currents[k];
            EXPECT_NEAR(-u - w / g[k] - r.VX, CVeq - VLin[k], 1e-6);
            EXPECT_NEAR(-u / R[k] - w, LIeq[k] + S[k] - VLin[k] / R[k], tol);
            sum_w += w;
            sum_src += LIeq[k] + S[k];
        }
        EXPECT_NEAR(sum_w - C / dt * r.VX, -sum_src, 1e-6);
    }
    {
        const auto r = solve_junction_with_resistors(VLin, R, L, LIeq, S, C, CVeq, s, dt, false);
        double last = 0, rhs = 0, sum_g = 0;
        for (int k = 0; k < 2; ++k) {
            const double u = r.VLout[k];
            EXPECT_NEAR((g[k] - 1 / R[k]) * u - g[k] * r.VX, LIeq[k] - VLin[k] / R[k] + g[k] * (CVeq - VLin[k]), 1e-6);
            last += -g[k] * u;
            sum_g += g[k];
            rhs += g[k] * VLin[k] - g[k] * CVeq - LIeq[k];
        }
        EXPECT_NEAR(last + (sum_g - C / dt) * r.VX, rhs, 1e-6);
    }
    // The partial form leaves half of its rows empty: singular, reported by the "AA" dump.
    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    const auto p = solve_junction_partial(VLin, R, L, LIeq, S, C, CVeq, s, dt, false);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("AA:"), std::string::npos);
    EXPECT_EQ(p.VLout.size(), 2u);
}

TEST(LineJunction, AdaptiveSteps) {
    // All zero: X = 0, accepted at once, next step min(2 dt, T - t).
    Wire_Node node = one_segment_node(1e-9, 1e-12);
    double t = 0, dt = 1e-10;
    advance_adaptive_step(node, t, 1e-9, dt, 0.01, {0.0}, false);
    EXPECT_DOUBLE_EQ(t, 1e-10);
    EXPECT_DOUBLE_EQ(dt, 2e-10);
    // run_until over 1 ns with zero input: one step of the whole length.
    Wire_Node z = one_segment_node(1e-9, 1e-12);
    EXPECT_EQ(run_until(z, {0.0}, 1e-9), (std::vector<double>{0.0}));
    EXPECT_EQ(propose_time_step(z, 0, 1.0, 0.25, 0.01, {0.0}), 0.5);

    // A driven junction whose step halves and doubles never agree within the tolerance: the
    // attempts are bounded and the failure is an error, not an endless loop, and the junction
    // keeps its state.
    Wire_Node d = one_segment_node(1e-9, 1e-12);
    EXPECT_GT(step_doubling_error(d, {0.5}, 1e-10, 1e-9, 0.0), 0.01);
    testing::internal::CaptureStdout();
    EXPECT_THROW(run_until(d, {0.5}, 1e-9), Engine_Numeric_Error);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(d.state.CVeq, 0.0);
}

}  // namespace
