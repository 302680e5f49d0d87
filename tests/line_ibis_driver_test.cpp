#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "debug_output.h"
#include "line_ibis_driver.h"

namespace {

TEST(IbisDriver, CornerTableInterpolation) {
    std::vector<VI> t{{0, 0, 10, 20}, {1, 1, 11, 21}, {2, 4, 12, 22}};
    EXPECT_DOUBLE_EQ(interpolate_corner_table(1.5, 0, t), 2.5);
    EXPECT_DOUBLE_EQ(interpolate_corner_table(-1, 0, t), 0.0);
    EXPECT_DOUBLE_EQ(interpolate_corner_table(0, 0, t), 0.0);
    EXPECT_DOUBLE_EQ(interpolate_corner_table(3, 0, t), 4.0);
    EXPECT_DOUBLE_EQ(interpolate_corner_table(1, 0, t), 1.0);
    EXPECT_DOUBLE_EQ(interpolate_corner_table(0.5, 1, t), 10.5);
    EXPECT_DOUBLE_EQ(interpolate_corner_table(0.5, 2, t), 20.5);
    EXPECT_DOUBLE_EQ(interpolate_corner_table(0.5, 7, t), 0.5);
    EXPECT_DOUBLE_EQ(interpolate_corner_table(std::nan(""), 0, t), 0.0);  // ends, first row
    std::vector<VI> descending{{2, 4, 0, 0}, {1, 1, 0, 0}, {0, 0, 0, 0}};
    EXPECT_TRUE(std::isfinite(interpolate_corner_table(0.5, 0, descending)));
    {
        // A developer line: it names a place in the code, nothing the user could change.
        Verbose_Output_Scope verbose;
        testing::internal::CaptureStdout();
        EXPECT_EQ(interpolate_corner_table(1.0, 0, std::vector<VI>{}), 0.0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Issue on 1268\n");
    }
}

TEST(IbisDriver, SwitchingCoefficientsAlongAnEdge) {
    Ibis_Driver d;
    d.rising_times = {0, 1e-9, 2e-9};
    d.rising_Ku = {0, 0.5, 1};
    d.rising_Kd = {1, 0.5, 0};
    const std::vector<std::pair<double, double>> cases{{1.5e-9, 0.75}, {-1e-9, 0.0}, {3e-9, 1.0}};
    for (auto [t, ku] : cases) {
        d.time_since_edge = t;
        EXPECT_NEAR(d.switching_coefficients().first, ku, 1e-12) << t;
        EXPECT_NEAR(d.switching_coefficients().second, 1 - ku, 1e-12) << t;
    }
    d.Ku_offset = 0.2;
    const std::vector<std::pair<double, double>> offset{{1.5e-9, 0.8}, {-1e-9, 0.2}, {3e-9, 1.0}};
    for (auto [t, ku] : offset) {
        d.time_since_edge = t;
        EXPECT_NEAR(d.switching_coefficients().first, ku, 1e-12) << t;
    }
}

// Linear pull-up and pull-down tables, no die capacitance, two fixtures of 50 ohm: pad voltages
// made from known Ku(t), Kd(t) by the balance Ku Ipu(Vcc - V) + Kd Ipd(V) = (Vfix - V) / R.
namespace {

// A driver of known switching coefficients Ku, Kd behind linear pull-up and pull-down tables of
// 100 and 20 ohm, with its four waveforms into 50 ohm.
constexpr double known_Vcc = 3.3, known_Rpu = 100.0, known_Rpd = 20.0, known_R = 50.0;
double known_Ku(double t) { return 0.5 - 0.5 * std::cos(M_PI * t / 1e-9); }
double known_Kd(double t) { return std::exp(-t / 0.3e-9); }

IBIS_Model known_driver() {
    const double Vcc = known_Vcc, Rpu = known_Rpu, Rpd = known_Rpd, R = known_R;
    IBIS_Model m;
    m.voltage_range = {true, Vcc, Vcc, Vcc};
    m.C_comp = {true, 0.0, 0.0, 0.0};
    for (double v : {-20.0, 0.0, 20.0}) {
        m.pullup.push_back({v, v / Rpu, v / Rpu, v / Rpu});
        m.pulldown.push_back({v, v / Rpd, v / Rpd, v / Rpd});
    }
    auto waveform = [&](double vfix, bool rising) {
        Waveform w;
        w.V_fixture = w.V_fixture_min = w.V_fixture_max = vfix;
        w.R_fixture = R;
        for (int i = 0; i <= 100; ++i) {
            const double t = i * 1e-11;
            const double ku = rising ? known_Ku(t) : known_Kd(t), kd = rising ? known_Kd(t) : known_Ku(t);
            const double V = (vfix / R - ku * Vcc / Rpu) / (kd / Rpd - ku / Rpu + 1.0 / R);
            w.table.push_back({t, V, V, V});
        }
        return w;
    };
    m.rising_waveforms = {waveform(0.0, true), waveform(Vcc, true)};
    m.falling_waveforms = {waveform(Vcc, false), waveform(0.0, false)};
    return m;
}

}  // namespace

TEST(IbisDriver, DerivedCoefficientsRecoverTheKnownOnes) {
    IBIS_Model m = known_driver();
    auto Ku = known_Ku;
    auto Kd = known_Kd;
    Ibis_Driver d;
    d.derive_switching_coefficients(m, 0);
    ASSERT_EQ(d.rising_times.size(), 101u);
    ASSERT_EQ(d.falling_Ku.size(), 101u);
    for (int i = 0; i <= 100; ++i) {
        const double t = i * 1e-11;
        EXPECT_NEAR(d.rising_Ku[i], Ku(t), 1e-9) << i;
        EXPECT_NEAR(d.rising_Kd[i], Kd(t), 1e-9) << i;
        EXPECT_NEAR(d.falling_Ku[i], Kd(t), 1e-9) << i;
        EXPECT_NEAR(d.falling_Kd[i], Ku(t), 1e-9) << i;
    }

    // Fewer than two waveforms: the falling edge is kept, the rising one fails.
    m.rising_waveforms.resize(1);
    // The error carries the reason; the printed copy and the coefficient dumps are developer lines.
    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    EXPECT_THROW(d.derive_switching_coefficients(m, 0), std::out_of_range);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Not enough waveforms?\n"), std::string::npos);
    EXPECT_EQ(d.falling_Ku.size(), 101u);
    EXPECT_TRUE(d.rising_Ku.empty());
    m.falling_waveforms.clear();
    testing::internal::CaptureStdout();
    EXPECT_THROW(d.derive_switching_coefficients(m, 0), std::out_of_range);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Not enough waveforms?\n");
    EXPECT_TRUE(d.falling_Ku.empty());
}

TEST(IbisDriver, BufferCurrentAndDenseSolve) {
    IBIS_Model m;
    m.voltage_range = {true, 3.0, 3.0, 3.0};
    Ibis_Driver d;
    d.high_impedance = true;
    testing::internal::CaptureStdout();
    EXPECT_EQ(d.buffer_current(1.0, m, 0), 0.0);
    testing::internal::GetCapturedStdout();
    m.pullup = {{-10, -1, -1, -1}, {10, 1, 1, 1}};    // 0.1 S
    m.pulldown = {{-10, -2, -2, -2}, {10, 2, 2, 2}};  // 0.2 S
    d.high_impedance = false;
    d.rising_times = {0.0};
    d.rising_Ku = {1.0};
    d.rising_Kd = {0.0};
    EXPECT_NEAR(d.buffer_current(1.0, m, 0), -0.2, 1e-12);  // -(1 * 0.1 * (3 - 1))

    std::vector<std::vector<double>> A{{0, 1}, {1, 0}};
    const auto x = solve_dense_system(A, {2, 3});
    EXPECT_EQ(x, (std::vector<double>{3, 2}));
}

}  // namespace

// The die capacitance of a file that gives only its split parts (IBIS 5.0) enters the derivation
// as their sum, exactly as the same total given as C_comp; and it does enter it.
TEST(IbisDriver, SplitDieCapacitanceActsAsItsSum) {
    IBIS_Model whole = known_driver(), split = known_driver(), none = known_driver();
    whole.C_comp = {true, 2e-12, 1.8e-12, 2.2e-12};
    split.C_comp = {};
    split.C_comp_power_clamp = {true, 1.2e-12, 1.0e-12, 1.3e-12};
    split.C_comp_gnd_clamp = {true, 0.8e-12, 0.8e-12, 0.9e-12};
    for (int tmm : {0, 1, 2}) {
        Ibis_Driver a, b, c;
        a.derive_switching_coefficients(whole, tmm);
        b.derive_switching_coefficients(split, tmm);
        c.derive_switching_coefficients(none, tmm);
        ASSERT_EQ(a.rising_Ku.size(), b.rising_Ku.size());
        double moved = 0.0;
        for (size_t i = 0; i < a.rising_Ku.size(); ++i) {
            EXPECT_NEAR(a.rising_Ku[i], b.rising_Ku[i], 1e-12) << tmm << " " << i;
            EXPECT_NEAR(a.falling_Kd[i], b.falling_Kd[i], 1e-12) << tmm << " " << i;
            moved = std::max(moved, std::fabs(a.rising_Ku[i] - c.rising_Ku[i]));
        }
        EXPECT_GT(moved, 1e-3) << tmm;
    }
}
