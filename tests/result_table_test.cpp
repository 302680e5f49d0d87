#include "result_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "debug_output.h"
#include "device_profile_adjustment.h"
#include "floating_elimination.h"
#include "maxwell_matrix.h"

namespace {

Simulation_result entry(int64_t index, double c, double u = 0.0, std::string name = "") {
    Simulation_result e;
    e.index = index;
    e.name = std::move(name);
    e.capacitance = c;
    e.capacitance_touched = c;
    e.uncertainty = u;
    e.uncertainty_touched = u;
    return e;
}

// A row of a symmetric capacitance table: couplings[j] for every conductor in `indices`.
Simulation_result row(int64_t index, const std::vector<int64_t>& indices, const std::vector<double>& couplings,
                      const std::vector<std::string>& names) {
    Simulation_result r = entry(index, 0.0, 0.0, names.at(index + 1));
    double self = 0.0;
    for (size_t k = 0; k < indices.size(); ++k)
        if (indices[k] != index) self += couplings[k];
    r.capacitance = r.capacitance_touched = self;
    for (size_t k = 0; k < indices.size(); ++k)
        r.children.push_back(entry(indices[k], indices[k] == index ? self : couplings[k], 0.01,
                                   names.at(indices[k] + 1)));
    return r;
}

const Simulation_result& child(const Simulation_result& r, int64_t index) {
    for (const auto& e : r.children)
        if (e.index == index) return e;
    throw std::runtime_error("no entry");
}

}  // namespace

TEST(MaxwellMatrix, IsItsOwnInverse) {
    const Matrix m{{1, 2}, {2, 3}};
    const Matrix w = to_maxwell_matrix(m);
    EXPECT_EQ(w, (Matrix{{3, -2}, {-2, 5}}));
    EXPECT_EQ(to_maxwell_matrix(w), m);
}

TEST(MaxwellMatrix, TransitionProbabilitiesOfTwoConductors) {
    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    const Matrix t = floating_transition_probabilities({1, 1}, {{0, 1}, {-1, 0}}, {2, 100});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NEAR(t[0][1], 1.0 / 3.0, 1e-15);
    EXPECT_NEAR(t[0][0], 2.0 / 3.0, 1e-15);
    EXPECT_NE(out.find("capacitor_matrix:\n1\t2\t\n2\t1\t\n"), std::string::npos);
}

TEST(MaxwellMatrix, UncoupledConductorStaysPut) {
    testing::internal::CaptureStdout();
    const Matrix t = floating_transition_probabilities({1, 1, 1}, {{0, 1}}, {2});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(t[2], (std::vector<double>{0, 0, 1}));
}

TEST(CombineValues, InverseVarianceWeighting) {
    EXPECT_EQ(combine_two_values(1, 3, 0, 2), std::make_pair(3.0, 2.0));
    EXPECT_EQ(combine_two_values(1, 3, 0, 0), std::make_pair(0.0, 0.0));
    // A single batch from a side leaves its error unknown: it never combines to (0, 0).
    const double unknown = std::numeric_limits<double>::quiet_NaN();
    for (const auto& [ea, eb, value, error] : {std::tuple{unknown, unknown, 2.0, unknown}, {unknown, 0.5, 3.0, 0.5},
                                               {0.5, unknown, 1.0, 0.5}, {unknown, 0.0, 1.0, unknown},
                                               {0.0, unknown, 3.0, unknown}}) {
        const auto [v, e] = combine_two_values(1, 3, ea, eb);
        EXPECT_EQ(v, value) << ea << " " << eb;
        if (std::isnan(error)) EXPECT_TRUE(std::isnan(e)) << ea << " " << eb;
        else EXPECT_EQ(e, error) << ea << " " << eb;
    }
    const auto [vs, es] = combine_two_measurements({1, 5}, {3, 7}, {unknown, 1}, {unknown, 1});
    EXPECT_EQ(vs[0], 2.0);
    EXPECT_TRUE(std::isnan(es[0]));
    EXPECT_EQ(vs[1], 6.0);
    const auto [v, e] = combine_two_values(1, 3, 1, 1);
    EXPECT_DOUBLE_EQ(v, 2.0);
    EXPECT_DOUBLE_EQ(e, std::sqrt(0.5));
    const auto [V, E] = combine_two_measurements({1}, {3}, {0}, {2});
    EXPECT_EQ(V, std::vector<double>{1});
    EXPECT_EQ(E, std::vector<double>{0});
    EXPECT_EQ(combine_nonzero_values(1, 0, 0.1, 5), std::make_pair(1.0, 0.1));
}

TEST(FloatingElimination, KronReductionOfOneFloatingConductor) {
    // A (0), F (1, floating, touched by a capacitor), B (2); couplings A-F 2, F-B 3, A-B 0.5,
    // each 1 to the far field. Eliminating F: C_AB' = 0.5 + 2*3/6 and C_A' = 3.5 - 4/6.
    const std::vector<std::string> names{"infinity", "A", "F", "B"};
    const std::vector<int64_t> idx{-1, 0, 1, 2};
    Result_table t{row(0, idx, {1, 0, 2, 0.5}, names), row(1, idx, {1, 2, 0, 3}, names),
                   row(2, idx, {1, 0.5, 3, 0}, names)};
    merge_connected_electrodes(t, {}, false, {"A", "F", "B"}, {false, true, false}, {false, true, false}, false);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_NEAR(child(t[0], 2).capacitance, 1.5, 1e-12);
    EXPECT_NEAR(child(t[0], -1).capacitance, 1.0 + 2.0 / 6.0, 1e-12);
    EXPECT_NEAR(t[0].capacitance, 3.5 - 4.0 / 6.0, 1e-12);
    EXPECT_NEAR(child(t[2], 0).capacitance, 1.5, 1e-12);  // reciprocity kept
    for (const auto& e : t[0].children) EXPECT_NE(e.index, 1);  // F's entries are gone
    EXPECT_EQ(series_capacitance(0, 5), 0.0);
    EXPECT_EQ(series_capacitance(-1, 5), 0.0);
    EXPECT_DOUBLE_EQ(series_capacitance(2, 2), 1.0);
}

TEST(ResultMerging, ResistorJoinsTwoElectrodesIntoOneNet) {
    const std::vector<std::string> names{"infinity", "TX1", "TX2", "RX"};
    const std::vector<int64_t> idx{-1, 0, 1, 2};
    Result_table t{row(0, idx, {1, 0, 2, 0.5}, names), row(1, idx, {1, 2, 0, 0.25}, names),
                   row(2, idx, {1, 0.5, 0.25, 0}, names)};
    const double c_aa = t[0].capacitance, c_bb = t[1].capacitance;
    merge_connected_electrodes(t, {{1, 100.0, 0, 1}}, false, {"TX1", "TX2", "RX"}, {false, false, false},
                               {false, false, false}, false);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].name, "TX1+TX2");
    EXPECT_NEAR(t[0].capacitance, (c_aa - 2) + (c_bb - 2), 1e-12);
    EXPECT_NEAR(child(t[0], 2).capacitance, 0.75, 1e-12);  // the net's coupling with RX
    EXPECT_NEAR(child(t[1], 0).capacitance, 0.75, 1e-12);  // RX sees one conductor
    EXPECT_EQ(child(t[1], 0).name, "TX1+TX2");
    EXPECT_EQ(t[1].children.size(), 3u);
}

TEST(ResultMerging, CapacitorRaisesSelfAndMutualValues) {
    const std::vector<std::string> names{"infinity", "A", "B"};
    const std::vector<int64_t> idx{-1, 0, 1};
    Result_table t{row(0, idx, {1, 0, 2}, names), row(1, idx, {1, 2, 0}, names)};
    merge_connected_electrodes(t, {{0, 5.0, 0, 1}, {0, 7.0, 1, 1}, {0, 9.0, 0, -3}}, true, {"A", "B"},
                               {false, false}, {false, false}, false);
    EXPECT_DOUBLE_EQ(t[0].capacitance, 3 + 5);
    EXPECT_DOUBLE_EQ(t[0].capacitance_touched, 3);  // deltas stay
    EXPECT_DOUBLE_EQ(child(t[0], 1).capacitance, 7);
    EXPECT_DOUBLE_EQ(child(t[1], 0).capacitance, 7);
}

TEST(FoldFloating, CouplingThroughFloatingElectrode) {
    // R couples 2 to floating f; f's self value is 4 and its coupling to k is 1.
    Simulation_result r = entry(0, 0);
    r.children = {entry(0, 0), entry(1, 2), entry(2, 3)};
    Simulation_result f = entry(1, 4);
    f.children = {entry(0, 2), entry(1, 4), entry(2, 1)};
    Result_table t = fold_floating_electrodes({r, f}, {false, true, false});
    EXPECT_DOUBLE_EQ(child(t[0], 2).capacitance, 3.5);
    EXPECT_DOUBLE_EQ(child(t[0], 1).capacitance, 0.0);
    EXPECT_DOUBLE_EQ(t[0].capacitance, 3.5);
    EXPECT_EQ(t[1], f);  // the floating row stays
}

TEST(FingerEffect, FingerTiedToGroundThroughGMatchesTheCircuitSolvedForItsPotential) {
    // Electrode E, a second electrode K and the far field, with the finger F grounded. Couplings:
    // E-F a, E-K c, E-far d, F-K f, F-far h. With the finger tied to ground through g, E at 1 V
    // and everything else at 0 V, the finger floats at a / (a + f + h + g); E's charge is its
    // self capacitance, the charges drawn from K, the far field and g are its couplings.
    const double a = 4, c = 1, d = 2, f = 3, h = 5;
    const double C = a + c + d, p = a + f + h;
    Simulation_result r = entry(0, C);
    r.children = {entry(-2, a), entry(-1, d), entry(0, C), entry(1, c)};
    Simulation_result probe = entry(-2, p);
    probe.children = {entry(-2, p), entry(-1, h), entry(0, a), entry(1, f)};
    const double inf = std::numeric_limits<double>::infinity();
    for (const double g : {0.0, 10.0, inf}) {
        SCOPED_TRACE(g);
        const double v = std::isinf(g) ? 0.0 : a / (a + f + h + g);
        const Simulation_result t = calculate_effect_of_finger({r}, probe, g)[0];
        EXPECT_DOUBLE_EQ(t.capacitance_touched, a * (1 - v) + c + d);
        EXPECT_DOUBLE_EQ(child(t, 0).capacitance_touched, t.capacitance_touched);
        EXPECT_DOUBLE_EQ(child(t, 1).capacitance_touched, c + f * v);
        EXPECT_DOUBLE_EQ(child(t, -1).capacitance_touched, d + h * v);
        EXPECT_DOUBLE_EQ(child(t, -2).capacitance_touched, std::isinf(g) ? a : g * v);
        // The row still sums to its self capacitance.
        EXPECT_NEAR(child(t, -2).capacitance_touched + child(t, -1).capacitance_touched + child(t, 1).capacitance_touched,
                    t.capacitance_touched, 1e-12);
        EXPECT_EQ(t.capacitance, C);  // the untouched values stay
    }
}

TEST(FingerEffect, CouplingToTheFingerMeasuredFromBothSidesCountsBoth) {
    // The finger's walks read 3 +- 1, the electrode's 5 +- 1: both enter as one 4.
    Simulation_result r = entry(0, 9);
    r.children = {entry(-2, 5, 1), entry(-1, 4), entry(0, 9)};
    Simulation_result probe = entry(-2, 6);
    probe.children = {entry(-2, 6), entry(-1, 3), entry(0, 3, 1)};
    const Simulation_result t = calculate_effect_of_finger({r}, probe, 0.0)[0];
    EXPECT_DOUBLE_EQ(t.capacitance_touched, 9 - 4.0 * 4 / 6);
}

TEST(DeviceProfile, CountsConversion) {
    EXPECT_DOUBLE_EQ(capacitance_to_counts(10e-12, 10e-12, 20e-12, 0, 3), 512.0);
    EXPECT_NEAR(capacitance_to_counts(30e-12, 30e-12, 20e-12, 0, 0), 614.4, 1e-9);
    EXPECT_DOUBLE_EQ(capacitance_to_counts(10e-12, 10e-12, 20e-12, 1, 5), 1024.0);

    Device_Profile profile;
    profile.display_delta_capacitance_on_touch = false;
    profile.device_specific_options = "VUVO";
    profile.VUVO_display_counts = true;
    profile.max_capacitance = 20e-12;
    Simulation_result r = entry(0, 10e-12, 1e-13);
    EXPECT_DOUBLE_EQ(apply_device_profile(profile, r).capacitance, 512.0);
    profile.device_specific_options = "vuvo";
    EXPECT_DOUBLE_EQ(apply_device_profile(profile, r).capacitance, 10e-12);
}

TEST(DeviceProfile, FullyEfficientShieldRemovesItsCoupling) {
    Device_Profile profile;
    profile.display_delta_capacitance_on_touch = false;
    profile.driven_shield_active = true;
    profile.driven_shield_efficiency = 1.0;
    Simulation_result r = entry(0, 10, 1);
    r.children = {entry(-1, 6, 0.5), entry(0, 10, 1), entry(1, 4, 0.5)};
    r.children[2].driven_shield = true;
    const Simulation_result a = apply_device_profile(profile, r);
    EXPECT_DOUBLE_EQ(a.capacitance, 6);
    EXPECT_DOUBLE_EQ(a.children[2].capacitance, 0);
    EXPECT_DOUBLE_EQ(a.children[1].capacitance, 6);  // self entry follows the row
    EXPECT_DOUBLE_EQ(a.uncertainty, 0.5);
}

TEST(DeviceProfile, LimitsAndUncertaintyFlags) {
    Device_Profile profile;  // delta display on by default
    profile.device_profile_active = true;
    profile.apply_limits_to_self_capacitance = true;
    profile.max_capacitance = 20;
    profile.min_detectable_capacitance = 0.5;
    Simulation_result r = entry(0, 10, 1);
    r.capacitance_touched = 10.2;  // change on touch 0.2 < 0.5: out of range
    Simulation_result a = apply_device_profile(profile, r);
    EXPECT_TRUE(a.out_of_range);
    EXPECT_FALSE(a.exceeds_max);
    EXPECT_NEAR(a.capacitance_touched, 0.2, 1e-12);
    r.uncertainty = 0.0;
    EXPECT_TRUE(apply_device_profile(profile, r).uncertainty_too_large);
}

TEST(ResultTable, ReciprocalCouplingsAreCombined) {
    Result_Inputs in;
    in.profile.display_delta_capacitance_on_touch = false;
    in.profile.uncertainty_display_percent = false;
    for (int i = 0; i < 2; ++i) {
        Electrode_Measurements m;
        m.name = i == 0 ? "A" : "B";
        m.enabled = true;
        m.walks = 1000;
        m.first_set_batches = 10;
        m.columns.resize(4);
        m.columns[1] = {3.0, 3.0, 0.1, 0.1, {}, {}, {}, {}};          // far field
        m.columns[2 + i] = {5.0, 5.0, 0.2, 0.2, {}, {}, {}, {}};      // self
        m.columns[3 - i] = {i == 0 ? 1.8 : 2.2, 0, 0.1, 0, {}, {}, {}, {}};  // the mutual coupling
        in.electrodes.push_back(m);
    }
    const Result_table t = build_result_table(in);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_NEAR(child(t[0], 1).capacitance, 2.0, 1e-12);
    EXPECT_NEAR(child(t[0], 1).uncertainty, 0.1 / std::sqrt(2.0), 1e-12);
    EXPECT_EQ(child(t[0], 1).name, "B");
    EXPECT_EQ(t[0].children.front().index, -1);  // no probe: entries start at the far field
    // Self measured directly (5 +- 0.2) and as the sum of couplings (3 + 2) by the same walks:
    // the sum adds nothing the direct value does not know, and the error stays the direct one.
    EXPECT_NEAR(t[0].capacitance, 5.0, 1e-12);
    EXPECT_NEAR(t[0].uncertainty, 0.2, 1e-12);
    EXPECT_EQ(child(t[0], 0).capacitance, t[0].capacitance);
    // Where the solver has combined the two with their covariance, the row and its own entry
    // show that, also when the reciprocal coupling changed the row's sum of couplings.
    in.electrodes[0].self = Conductor_Measurement{4.9, 5.1, 0.15, 0.16, {}, {}, {}, {}};
    const Result_table c = build_result_table(in);
    EXPECT_EQ(std::make_pair(c[0].capacitance, c[0].uncertainty), std::make_pair(4.9, 0.15));
    EXPECT_EQ(std::make_pair(c[0].capacitance_touched, c[0].uncertainty_touched), std::make_pair(5.1, 0.16));
    EXPECT_EQ(std::make_pair(child(c[0], 0).capacitance, child(c[0], 0).uncertainty), std::make_pair(4.9, 0.15));
}

// The droplets' delta of two hand-made tables whose rows and couplings stand in different orders:
// values pair by electrode index at every level; what has no partner keeps its wet value.
TEST(ResultDifference, PairsRowsAndCouplingsByElectrodeIndex) {
    auto result = [](int64_t index, double c, double touched, std::vector<double> per_position) {
        Simulation_result r;
        r.index = index;
        r.name = "E" + std::to_string(index);
        r.capacitance = c;
        r.capacitance_touched = touched;
        r.capacitance_per_position = std::move(per_position);
        r.uncertainty = 0.125;
        return r;
    };
    Simulation_result wet_a = result(0, 5.0, 7.0, {1.0, 2.0, 3.0});
    Simulation_result wet_ab = result(1, 2.0, 2.5, {0.5, 0.75});
    wet_ab.children.push_back(result(0, 1.0, 1.0, {}));  // a coupling's own coupling, one level deeper
    wet_a.children = {result(3, 4.0, 4.0, {}), wet_ab};    // electrode 3: no dry partner
    const Result_table wet = {wet_a, result(2, 9.0, 9.0, {})};  // electrode 2: no dry row

    Simulation_result dry_a = result(0, 3.0, 4.0, {0.5, 1.0});  // one position fewer
    dry_a.uncertainty = 99.0;
    Simulation_result dry_ab = result(1, 1.5, 0.5, {0.25, 0.5});
    dry_ab.children.push_back(result(0, 0.25, 0.5, {}));
    dry_a.children = {result(7, 100.0, 100.0, {}), dry_ab};
    const Result_table dry = {result(5, 100.0, 100.0, {}), dry_a};

    const Result_table d = make_result_difference(wet, dry);
    ASSERT_EQ(d.size(), 2u);
    const Simulation_result& a = d[0];
    EXPECT_EQ(a.index, 0);
    EXPECT_EQ(a.capacitance, 2.0);
    EXPECT_EQ(a.capacitance_touched, 3.0);
    EXPECT_EQ(a.capacitance_per_position, (std::vector<double>{0.5, 1.0, 3.0}));
    EXPECT_EQ(a.uncertainty, 0.125);  // the wet run's statistics
    ASSERT_EQ(a.children.size(), 2u);
    EXPECT_EQ(a.children[0].index, 3);
    EXPECT_EQ(a.children[0].capacitance, 4.0);
    const Simulation_result& ab = a.children[1];
    EXPECT_EQ(ab.capacitance, 0.5);
    EXPECT_EQ(ab.capacitance_touched, 2.0);
    EXPECT_EQ(ab.capacitance_per_position, (std::vector<double>{0.25, 0.25}));
    ASSERT_EQ(ab.children.size(), 1u);
    EXPECT_EQ(ab.children[0].capacitance, 0.75);
    EXPECT_EQ(ab.children[0].capacitance_touched, 0.5);
    EXPECT_EQ(d[1].index, 2);
    EXPECT_EQ(d[1].capacitance, 9.0);
}

// The finger is absent from the untouched world: the untouched coupling to it is 0 without
// error in either display (never the touched coupling's error beside a 0), while the touched
// coupling keeps its own error, as a percentage of its own value. A coupling of 0 measured
// without error elsewhere is 0 % too, never 0/0.
TEST(ResultTable, UntouchedCouplingToTheAbsentFingerHasNoError) {
    for (const bool percent : {false, true}) {
        SCOPED_TRACE(percent ? "percent" : "farads");
        Result_Inputs in;
        in.profile.display_delta_capacitance_on_touch = false;
        in.profile.uncertainty_display_percent = percent;
        in.finger_probe_enabled = true;
        Electrode_Measurements m;
        m.name = "A";
        m.enabled = true;
        m.walks = 1000;
        m.first_set_batches = 10;
        m.columns.resize(3);
        // The solver's error query of the finger's column reads the touched sums: beside the
        // untouched 0 it gives the touched coupling's error.
        m.columns[0] = {0.0, 1.5, 0.06, 0.06, 0.06, {}, {}, {}};  // the finger
        m.columns[1] = {3.0, 2.0, 0.1, 0.1, 0.02, {}, {}, {}};   // far field
        m.columns[2] = {3.0, 3.5, 0.1, 0.12, 0.03, {}, {}, {}};  // self
        in.electrodes.push_back(m);
        const Result_table t = build_result_table(in);
        ASSERT_EQ(t.size(), 1u);
        const Simulation_result* finger = nullptr;
        for (const Simulation_result& e : t[0].children)
            if (e.index == touch_probe_index) finger = &e;
        ASSERT_NE(finger, nullptr);
        EXPECT_EQ(finger->capacitance, 0.0);
        EXPECT_EQ(finger->uncertainty, 0.0);
        EXPECT_NEAR(finger->uncertainty_touched, percent ? 100.0 * 0.06 / 1.5 : 0.06, 1e-12);
        EXPECT_NEAR(t[0].uncertainty, percent ? 100.0 * 0.1 / 3.0 : 0.1, 1e-12);
    }
}

// A change on touch that the finger does not make comes out of touched minus untouched as
// rounding, with a spread of rounding: it is 0 without error, in farads and in percent alike
// (not "0 ±27844083 %"). A change the walks measured keeps its error however small it is: one
// walk in a billion of the row's value is far above rounding.
TEST(ResultTable, AChangeThatIsZeroUpToRoundingHasNoError) {
    const double self = 4e-12;
    struct Case {
        const char* what;
        double change;  // of the far-field coupling, touched minus untouched
        double change_error;
        bool zero;
    } cases[] = {
        {"rounding of the row's value", self * 3e-17, 1e-23, true},
        {"rounding a few hundred ulps deep", -self * 1e-13, 3e-22, true},
        {"an exact zero with a stray error", 0.0, 2e-15, true},
        {"one walk in a billion", self * 1e-9, 2e-21, false},
        {"a real change", -self * 0.01, 1e-15, false},
    };
    for (const bool percent : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (percent ? ", percent" : ", farads"));
            Result_Inputs in;
            in.profile.display_delta_capacitance_on_touch = true;
            in.profile.uncertainty_display_percent = percent;
            in.finger_probe_enabled = true;
            Electrode_Measurements m;
            m.name = "A";
            m.enabled = true;
            m.walks = 100000;
            m.first_set_batches = 400;
            m.columns.resize(3);
            m.columns[0] = {0.0, 1e-12, 2e-14, 2e-14, 2e-14, {}, {}, {}};
            const double far = 0.5 * self;
            m.columns[1] = {far, far + c.change, 1e-14, 1e-14, c.change_error, {}, {}, {}};
            m.columns[2] = {self, self - 1e-12, 3e-14, 3e-14, 2e-14, {}, {}, {}};
            in.electrodes.push_back(m);
            const Result_table t = build_result_table(in);
            ASSERT_EQ(t.size(), 1u);
            const Simulation_result& f = child(t[0], far_field_index);
            if (c.zero) {
                EXPECT_EQ(f.capacitance_touched, 0.0);
                EXPECT_EQ(f.uncertainty_touched, 0.0);
                EXPECT_FALSE(f.uncertainty_too_large);
            } else {
                EXPECT_NEAR(f.capacitance_touched, c.change, 1e-6 * std::fabs(c.change));
                EXPECT_NEAR(f.uncertainty_touched, percent ? 100 * c.change_error / std::fabs(c.change) : c.change_error,
                            1e-6 * (percent ? 100 * c.change_error / std::fabs(c.change) : c.change_error));
            }
            // The untouched value beside it keeps its own error.
            const double untouched_error = percent ? 100 * 1e-14 / far : 1e-14;
            EXPECT_NEAR(f.uncertainty, untouched_error, 1e-9 * untouched_error);
        }
}
